// Network names, account ids and the capability table.
#include "TavixSocial/SocialTypes.h"

namespace TavixSocial {

namespace {

// The text forms and capability rows, indexed by the network's value.
constexpr auto kNames = [] {
    // This runs at compile time over the shared network table, so the names stay in the order of
    // its rows. Every lookup below relies on a network's value being its row number.
    std::array<const char*, kNetworkCount> names{};
    for (std::size_t i = 0; i < kNetworkCount; ++i)
        names[i] = kNetworkTable[i].textForm;
    return names;
}();
constexpr auto kCapabilities = [] {
    std::array<SocialCapabilities, kNetworkCount> rows{};
    for (std::size_t i = 0; i < kNetworkCount; ++i)
        rows[i] = kNetworkTable[i].capabilities;
    return rows;
}();

// The value as an index of the tables; negative values wrap to large ones.
std::uint32_t IndexOf(SocialNetwork network)
{
    const auto index = static_cast<std::uint32_t>(static_cast<std::int32_t>(network));
    // A value past the end falls back to row 0, so a caller gets a real row whatever was cast to
    // the enum: -1 becomes 4294967295 and reads row 0.
    return index < kNetworkCount ? index : 0;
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

std::string DisplayNameOf(SocialNetwork network)
{
    return DescriptionOf(network).displayName;
}

SocialNetwork SocialNetworkFromString(const std::string& text)
{
    for (std::size_t i = 0; i < kNetworkCount; ++i)
        if (text == kNames[i])
            return static_cast<SocialNetwork>(i);
    // Text that equals no name exactly, case included, reads as Mastodon, so a caller can't tell
    // an unknown network from a stored Mastodon one.
    return SocialNetwork::Mastodon;
}

// Joins the network's name and the non-empty parts with '-', in ASCII lower case. The mapping is
// per byte: "Ann B" adds "-ann-b", and a two-byte UTF-8 letter adds two dashes.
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

const NetworkDescription& DescriptionOf(SocialNetwork network)
{
    return kNetworkTable[IndexOf(network)];
}

std::string RedirectUriOf(SocialNetwork network)
{
    const std::int32_t port = DescriptionOf(network).redirectPort;
    // A port of 0 or less gives an empty string, which stands for a network without a redirect
    // address.
    return port > 0 ? "http://127.0.0.1:" + std::to_string(port) + "/callback" : std::string();
}

} // namespace TavixSocial
