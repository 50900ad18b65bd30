// Network names, account ids and the capability table.
#include "TavixSocial/Adaptation.h"
#include "TavixSocial/SocialTypes.h"

#include <gtest/gtest.h>

using namespace TavixSocial;

TEST(SocialNetworkNames, TextFormsBothWays)
{
    const struct {
        SocialNetwork network;
        int value;
        const char* text;
    } table[] = {
        {SocialNetwork::Mastodon, 0, "mastodon"},
        {SocialNetwork::Bluesky, 1, "bluesky"},
        {SocialNetwork::Telegram, 2, "telegram"},
        {SocialNetwork::Reddit, 3, "reddit"},
        {SocialNetwork::X, 4, "x"},
        {SocialNetwork::LinkedIn, 5, "linkedin"},
        {SocialNetwork::Facebook, 6, "facebook"},
    };
    for (const auto& row : table) {
        EXPECT_EQ(static_cast<int>(row.network), row.value);
        EXPECT_EQ(ToString(row.network), row.text);
        EXPECT_EQ(SocialNetworkFromString(row.text), row.network);
    }
    EXPECT_EQ(ToString(static_cast<SocialNetwork>(7)), "mastodon");
    EXPECT_EQ(ToString(static_cast<SocialNetwork>(-1)), "mastodon");
    for (const char* other : {"X", " x", "x ", "", "Mastodon", "twitter"})
        EXPECT_EQ(SocialNetworkFromString(other), SocialNetwork::Mastodon) << '"' << other << '"';
}

TEST(SocialNetworkNames, AccountIds)
{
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

TEST(SocialCapabilityRows, FixedPerNetwork)
{
    const struct {
        SocialNetwork network;
        SocialCapabilities caps;
    } table[] = {
        {SocialNetwork::Mastodon, {500, 0, 4, 103809024, 1500, true}},
        {SocialNetwork::Bluesky, {300, 0, 4, 1000000, 2000, false}},
        {SocialNetwork::Telegram, {4096, 1024, 10, 0, 0, false}},
        {SocialNetwork::Reddit, {40000, 0, 0, 0, 0, false}},
        {SocialNetwork::X, {280, 0, 4, 5242880, 0, false}},
        {SocialNetwork::LinkedIn, {3000, 0, 0, 0, 0, false}},
        {SocialNetwork::Facebook, {60000, 0, 1, 4194304, 0, false}},
    };
    ASSERT_EQ(std::size(table), kAllNetworks.size());
    for (std::size_t i = 0; i < std::size(table); ++i) {
        const SocialCapabilities caps = CapabilitiesOf(table[i].network);
        const SocialCapabilities& want = table[i].caps;
        SCOPED_TRACE(ToString(table[i].network));
        EXPECT_EQ(kAllNetworks[i], table[i].network);
        EXPECT_EQ(caps.maxTextPoints, want.maxTextPoints);
        EXPECT_EQ(caps.maxCaptionPoints, want.maxCaptionPoints);
        EXPECT_EQ(caps.maxMedia, want.maxMedia);
        EXPECT_EQ(caps.maxMediaBytes, want.maxMediaBytes);
        EXPECT_EQ(caps.maxAltTextPoints, want.maxAltTextPoints);
        EXPECT_EQ(caps.supportsVisibility, want.supportsVisibility);
    }
}

TEST(SocialRecords, Defaults)
{
    EXPECT_EQ(PostDraft().visibility, "public");
    EXPECT_EQ(OutboxEntry().id, 0);
    EXPECT_EQ(HistoryEntry().createdAt, 0);
    EXPECT_EQ(Account().network, SocialNetwork::Mastodon);
}
