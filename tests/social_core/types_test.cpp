// Network names, account ids and the capability table.
#include "TavixSocial/Adaptation.h"
#include "TavixSocial/SocialTypes.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace TavixSocial;

// For the first row the round trip through SocialNetworkFromString proves little, because unknown
// text gives that row too; the other rows need a real match.
TEST(SocialNetworkNames, EachRowNamesItsNetworkOnce)
{
    std::set<std::string> texts;
    std::set<std::string> names;
    for (std::size_t i = 0; i < kAllNetworks.size(); ++i) {
        const SocialNetwork network = kAllNetworks[i];
        SCOPED_TRACE(ToString(network));
        EXPECT_EQ(static_cast<std::size_t>(network), i); // numbered in the table's order
        const std::string text = ToString(network);
        EXPECT_EQ(text, DescriptionOf(network).textForm);
        EXPECT_EQ(SocialNetworkFromString(text), network);
        EXPECT_FALSE(text.empty());
        // This leaves out the hyphen, which MakeAccountId puts after the network text, so the
        // first hyphen of an id ends its network part.
        EXPECT_EQ(text.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos);
        EXPECT_EQ(DisplayNameOf(network), DescriptionOf(network).displayName);
        EXPECT_FALSE(DisplayNameOf(network).empty());
        // insert reports false for a value already in the set, so two networks sharing a text or a
        // display name fail here.
        EXPECT_TRUE(texts.insert(text).second);
        EXPECT_TRUE(names.insert(DisplayNameOf(network)).second);
    }
    // Outside the table: the first row.
    const SocialNetwork first = kAllNetworks.front();
    // One past the last row and one below the first, so both ends of the range are covered.
    for (const std::int32_t value : {static_cast<std::int32_t>(kNetworkCount), -1}) {
        EXPECT_EQ(ToString(static_cast<SocialNetwork>(value)), ToString(first));
        EXPECT_EQ(DisplayNameOf(static_cast<SocialNetwork>(value)), DisplayNameOf(first));
    }
    // Matching is exact, without case folding or trimming: "X" and " x" do not find the row of
    // "x".
    for (const char* other : {"X", " x", "x ", "", "Mastodon", "twitter"})
        EXPECT_EQ(SocialNetworkFromString(other), first) << '"' << other << '"';
}

TEST(SocialNetworkNames, AccountIds)
{
    // The rule behind the rows: capitals become lower case, letters, digits, '.', '_' and '-'
    // stay, each other byte becomes '-', and an empty part is left out together with its hyphen.
    // The last letter of "Zo\xC3\xAB" is two bytes, hence "zo--"; two blanks and "++" give
    // "bluesky" plus 1+2+1+2 = 6 hyphens.
    const struct {
        SocialNetwork network;
        std::string first;
        std::string second;
        std::string id;
    } table[] = {
        {SocialNetwork::Reddit, "Night Owl", "Cats+Dogs", "reddit-night-owl-cats-dogs"},
        {SocialNetwork::X, "Tester", "", "x-tester"},
        {SocialNetwork::X, "", "", "x"},
        {SocialNetwork::Mastodon, "", "Zo\xC3\xAB", "mastodon-zo--"},
        {SocialNetwork::Telegram, "A.B_c-1", "@chan", "telegram-a.b_c-1--chan"},
        {SocialNetwork::Bluesky, "  ", "++", "bluesky------"},
        {SocialNetwork::Facebook, "ABCXYZ", "0189", "facebook-abcxyz-0189"},
        {static_cast<SocialNetwork>(9), "a", "", "mastodon-a"},
    };
    for (const auto& row : table)
        EXPECT_EQ(MakeAccountId(row.network, row.first, row.second), row.id);
}

TEST(SocialCapabilityRows, EveryRowIsAUsableLimit)
{
    for (const SocialNetwork network : kAllNetworks) {
        SCOPED_TRACE(ToString(network));
        const SocialCapabilities caps = CapabilitiesOf(network);
        const SocialCapabilities& row = DescriptionOf(network).capabilities;
        EXPECT_EQ(caps.maxTextPoints, row.maxTextPoints);
        EXPECT_EQ(caps.maxMedia, row.maxMedia);
        EXPECT_EQ(caps.maxMediaBytes, row.maxMediaBytes);
        // Some text always fits; a caption limit, when set, is the smaller one.
        EXPECT_GT(caps.maxTextPoints, 0);
        EXPECT_GE(caps.maxCaptionPoints, 0);
        EXPECT_LE(caps.maxCaptionPoints, caps.maxTextPoints);
        EXPECT_GE(caps.maxMediaBytes, 0);
        EXPECT_GE(caps.maxAltTextPoints, 0);
        // Without media, no media limits.
        if (caps.maxMedia == 0) {
            EXPECT_EQ(caps.maxMediaBytes, 0);
            EXPECT_EQ(caps.maxAltTextPoints, 0);
            EXPECT_EQ(caps.maxCaptionPoints, 0);
        }
    }
    // A value outside the table takes the first row's limits, just as it takes that row's names.
    const SocialCapabilities outside = CapabilitiesOf(static_cast<SocialNetwork>(kNetworkCount));
    EXPECT_EQ(outside.maxTextPoints, CapabilitiesOf(kAllNetworks.front()).maxTextPoints);
}

TEST(SocialRecords, Defaults)
{
    // "public" has to be set by the type itself, whereas the zeros below could also come from the
    // empty parentheses, which value-initialise the record.
    EXPECT_EQ(PostDraft().visibility, "public");
    EXPECT_EQ(OutboxEntry().id, 0);
    EXPECT_EQ(HistoryEntry().createdAt, 0);
    EXPECT_EQ(Account().network, SocialNetwork::Mastodon);
}
