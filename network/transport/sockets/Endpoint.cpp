// Socket address records.
#include "TavixNetSocket.h"

// Brackets keep IPv6 colons apart from the port's: "::1", 443 gives "[::1]:443".
std::string TavixNetEndpoint::ToString() const
{
    std::string text = isIPv6 ? "[" + address + "]" : address;
    text += ':';
    text += std::to_string(port);
    return text;
}
