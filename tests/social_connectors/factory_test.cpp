// The connector factory: one new connector per call for each network of the
// table, none for any other value; each connector answers with its network's
// row and validates against exactly that row.
#include "TavixSocial/ConnectorFactory.h"

#include "TavixSocial/Adaptation.h"

#include <gtest/gtest.h>

#include <typeinfo>

namespace {

using namespace TavixSocial;

// Connectors are compared by identity, by dynamic type and by capabilities, so a factory that
// shared objects or mixed up two networks would fail.
TEST(ConnectorFactory, OneNewConnectorPerCallForEachNetwork)
{
    std::vector<std::shared_ptr<ISocialConnector>> all;
    for (const SocialNetwork network : kAllNetworks) {
        SCOPED_TRACE(ToString(network));
        const std::shared_ptr<ISocialConnector> first = CreateConnector(network);
        const std::shared_ptr<ISocialConnector> second = CreateConnector(network);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        // Both objects are alive at this point, so different addresses prove two objects; a freed
        // one could have lent its address to the next.
        EXPECT_NE(first.get(), second.get());
        EXPECT_EQ(typeid(*first), typeid(*second));
        EXPECT_EQ(first->Network(), network);
        const SocialCapabilities caps = first->Capabilities();
        const SocialCapabilities row = CapabilitiesOf(network);
        // The capabilities are compared field by field, so a failure names the limit that differs.
        // A field added to the struct needs its own line here.
        EXPECT_EQ(caps.maxTextPoints, row.maxTextPoints);
        EXPECT_EQ(caps.maxCaptionPoints, row.maxCaptionPoints);
        EXPECT_EQ(caps.maxMedia, row.maxMedia);
        EXPECT_EQ(caps.maxMediaBytes, row.maxMediaBytes);
        EXPECT_EQ(caps.maxAltTextPoints, row.maxAltTextPoints);
        EXPECT_EQ(caps.supportsVisibility, row.supportsVisibility);
        all.push_back(first);
    }
    // A class of its own for each network.
    for (std::size_t i = 0; i < all.size(); ++i)
        for (std::size_t j = i + 1; j < all.size(); ++j)
            EXPECT_NE(typeid(*all[i]), typeid(*all[j]));
}

TEST(ConnectorFactory, EachConnectorValidatesAgainstItsRow)
{
    for (const SocialNetwork network : kAllNetworks) {
        SCOPED_TRACE(ToString(network));
        const std::shared_ptr<ISocialConnector> connector = CreateConnector(network);
        ASSERT_NE(connector, nullptr);
        const SocialCapabilities row = CapabilitiesOf(network);
        AdaptedPost empty;
        empty.network = network;
        empty.draft.text.clear();
        // The list is compared whole, so an empty post gives this one problem and no other.
        EXPECT_EQ(connector->ValidateDraft(empty), std::vector<std::string>{"post is empty"});

        // Just over each limit of the row: refused, as the row says.
        std::vector<AdaptedPost> over;
        AdaptedPost post = empty;
        if (row.maxTextPoints > 0) {
            // One over the limit: a limit of 280 gives 281 letters. An ASCII letter is one byte
            // and one code point, so the count holds either way.
            post.draft.text.assign(static_cast<std::size_t>(row.maxTextPoints) + 1, 'a');
            over.push_back(post);
        }
        // The text is made short again, so that the next post breaks the media limit alone.
        post.draft.text = "a";
        // Zero counts as a real limit here, where one attachment is already too many; a negative
        // value gives nothing to exceed.
        if (row.maxMedia >= 0) {
            post.draft.media.assign(static_cast<std::size_t>(row.maxMedia) + 1, MediaAttachment{"/m.png", "", ""});
            over.push_back(post);
        }
        for (const AdaptedPost& refused : over) {
            const std::vector<std::string> problems = connector->ValidateDraft(refused);
            EXPECT_FALSE(problems.empty());
            EXPECT_EQ(problems, ValidateAdaptedPost(refused, row));
        }
        post.draft.media.clear();
        // With the text "a" and no media the same post passes, so the refusals above came from the
        // limits.
        EXPECT_TRUE(connector->ValidateDraft(post).empty());
    }
}

TEST(ConnectorFactory, NoConnectorOutsideTheTable)
{
    const auto count = static_cast<std::int32_t>(kNetworkCount);
    // The value equal to count is the first past the end. The negative values catch a range check
    // that looks at the upper end alone.
    for (const std::int32_t value : {count, count + 1, -1, -count, 1 << 30})
        EXPECT_EQ(CreateConnector(static_cast<SocialNetwork>(value)), nullptr) << value;
}

} // namespace
