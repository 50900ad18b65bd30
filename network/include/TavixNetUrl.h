// TavixNet URLs: parsing into components, building, query strings, percent-encoding.
#pragma once

#include "TavixNetExport.h"

#include "TavixNetCore.h"

#include <cstdint>
#include <map>
#include <string>

struct TavixNetUrlComponents {
    std::string scheme;
    std::string username; // as written, percent-encoding kept
    std::string password; // as written, percent-encoding kept
    std::string host; // an IPv6 literal keeps its brackets
    std::int32_t port = -1; // -1 when the URL names no port
    std::string path;
    std::string query; // raw, without '?'
    std::string fragment; // raw, without '#'
    std::map<std::string, std::string> queryParams; // decoded; the last of equal names wins
};

// Percent-encodes every byte but A-Z a-z 0-9 - . _ ~ (upper-case hex, space as %20).
// "" for empty input or on failure.
TAVIXNET_API std::string TavixNet_UrlEncode(const std::string& text);
// Undoes percent-encoding ('+' stays '+'; %00 gives a NUL byte). "" for empty input
// or on failure.
TAVIXNET_API std::string TavixNet_UrlDecode(const std::string& text);
// Splits a URL; the record is reset first, so after a failure it is empty with port -1.
TAVIXNET_API TavixNetResult TavixNet_ParseUrl(const std::string& url, TavixNetUrlComponents& components);
// name=value pairs, encoded, joined with '&' in the map's order.
TAVIXNET_API std::string TavixNet_BuildQueryString(const std::map<std::string, std::string>& params);
// Assembles a URL from already encoded parts; "" when none can be composed.
TAVIXNET_API std::string TavixNet_BuildUrl(const TavixNetUrlComponents& components);
