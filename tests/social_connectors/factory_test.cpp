// The connector factory: one new connector per call for each of the seven
// networks, none for any other value.
#include "TavixSocial/ConnectorFactory.h"

#include "TavixSocial/Adaptation.h"

#include <gtest/gtest.h>

#include <typeinfo>

namespace {

using namespace TavixSocial;

TEST(ConnectorFactory, OneNewConnectorPerCallForEachNetwork)
{
    for (const SocialNetwork network : kAllNetworks) {
        const std::shared_ptr<ISocialConnector> first = CreateConnector(network);
        const std::shared_ptr<ISocialConnector> second = CreateConnector(network);
        ASSERT_NE(first, nullptr) << ToString(network);
        ASSERT_NE(second, nullptr);
        EXPECT_NE(first.get(), second.get());
        EXPECT_EQ(typeid(*first), typeid(*second));
        EXPECT_EQ(first->Network(), network);
        const SocialCapabilities caps = first->Capabilities();
        const SocialCapabilities expected = CapabilitiesOf(network);
        EXPECT_EQ(caps.maxTextPoints, expected.maxTextPoints);
        EXPECT_EQ(caps.maxMedia, expected.maxMedia);
        EXPECT_EQ(caps.maxMediaBytes, expected.maxMediaBytes);
        AdaptedPost empty;
        empty.network = network;
        empty.draft.text.clear();
        EXPECT_EQ(first->ValidateDraft(empty), std::vector<std::string>{"post is empty"});
    }
    // Seven different classes.
    std::vector<std::shared_ptr<ISocialConnector>> all;
    for (const SocialNetwork network : kAllNetworks)
        all.push_back(CreateConnector(network));
    for (std::size_t i = 0; i < all.size(); ++i)
        for (std::size_t j = i + 1; j < all.size(); ++j)
            EXPECT_NE(typeid(*all[i]), typeid(*all[j]));
}

TEST(ConnectorFactory, NoConnectorOutsideTheSevenNetworks)
{
    for (const std::int32_t value : {7, 8, -1, -7, 1 << 30}) {
        EXPECT_EQ(CreateConnector(static_cast<SocialNetwork>(value)), nullptr) << value;
    }
}

} // namespace
