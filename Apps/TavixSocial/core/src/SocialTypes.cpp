// Network names, account ids and the capability table.
#include "TavixSocial/SocialTypes.h"

namespace TavixSocial {

namespace {

constexpr const char* kNames[] = {"mastodon", "bluesky", "telegram", "reddit", "x", "linkedin", "facebook"};

// Indexed by the network's value, in the order of the enumeration.
constexpr SocialCapabilities kCapabilities[] = {
    // text, caption, media, media bytes, alt text, visibility
    {500, 0, 4, 103809024, 1500, true},     // Mastodon (99 MiB: a server's video limit)
    {300, 0, 4, 1000000, 2000, false},      // Bluesky
    {4096, 1024, 10, 0, 0, false},          // Telegram
    {40000, 0, 0, 0, 0, false},             // Reddit
    {280, 0, 4, 5242880, 0, false},         // X
    {3000, 0, 0, 0, 0, false},              // LinkedIn
    {60000, 0, 1, 4194304, 0, false},       // Facebook (4 MiB photos)
};

// The value as an index of the tables; negative values wrap to large ones.
std::uint32_t IndexOf(SocialNetwork network)
{
    const auto index = static_cast<std::uint32_t>(static_cast<std::int32_t>(network));
    return index < 7 ? index : 0;
}

bool KeptInId(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

} // namespace

std::string ToString(SocialNetwork network)
{
    return kNames[IndexOf(network)];
}

SocialNetwork SocialNetworkFromString(const std::string& text)
{
    for (std::int32_t i = 0; i < 7; ++i)
        if (text == kNames[i])
            return static_cast<SocialNetwork>(i);
    return SocialNetwork::Mastodon;
}

std::string MakeAccountId(SocialNetwork network, const std::string& first, const std::string& second)
{
    std::string id = ToString(network);
    for (const std::string* part : {&first, &second}) {
        if (part->empty())
            continue;
        id += '-';
        for (const char byte : *part) {
            const auto c = static_cast<unsigned char>(byte);
            if (!KeptInId(c))
                id += '-';
            else if (c >= 'A' && c <= 'Z')
                id += static_cast<char>(c - 'A' + 'a');
            else
                id += static_cast<char>(c);
        }
    }
    return id;
}

SocialCapabilities CapabilitiesOf(SocialNetwork network)
{
    return kCapabilities[IndexOf(network)];
}

} // namespace TavixSocial
