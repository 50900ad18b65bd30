// URL parsing, building, query strings and percent-encoding over libcurl.
#include "TavixNetUrl.h"
#include "TavixCanvas/StringUtil.h"
#include "core/CurlHandles.h"

#include <curl/curl.h>

#include <limits>
#include <memory>
#include <string_view>

namespace {

using UrlHandle = tavixnet_internal::CurlUrlPtr;
using EasyHandle = tavixnet_internal::CurlEasyPtr;

using tavixnet_internal::TakeCurlText;

// One part of a parsed URL, "" when the URL lacks it.
std::string GetUrlPart(CURLU* handle, CURLUPart part)
{
    std::string text;
    tavixnet_internal::CurlUrlPart(handle, part, text);
    return text;
}

// Texts longer than the escape functions take are refused rather than cut.
bool FitsEscapeLength(const std::string& text)
{
    return text.size() <= static_cast<std::size_t>(std::numeric_limits<int>::max());
}

void SplitQuery(const std::string& query, std::map<std::string, std::string>& params)
{
    std::size_t pos = 0;
    while (pos < query.size()) {
        std::size_t amp = query.find('&', pos);
        if (amp == std::string::npos)
            amp = query.size();
        const std::string segment = query.substr(pos, amp - pos);
        const std::size_t eq = segment.find('=');
        std::string name = eq == std::string::npos ? segment : segment.substr(0, eq);
        std::string value = eq == std::string::npos ? std::string{} : segment.substr(eq + 1);
        params[TavixNet_UrlDecode(name)] = TavixNet_UrlDecode(value);
        pos = amp + 1;
    }
}

} // namespace

std::string TavixNet_UrlEncode(const std::string& text)
{
    if (text.empty() || !FitsEscapeLength(text))
        return {};
    // The unreserved characters of RFC 3986 stay, every other byte becomes %XX,
    // as libcurl's escaping does, without a transfer handle per call.
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (const char byte : text) {
        const auto c = static_cast<unsigned char>(byte);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += byte;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

std::string TavixNet_UrlDecode(const std::string& text)
{
    if (text.empty() || !FitsEscapeLength(text))
        return {};
    return TavixCanvas::PercentDecode(text);
}

TavixNetResult TavixNet_ParseUrl(const std::string& url, TavixNetUrlComponents& components)
{
    components = TavixNetUrlComponents{};
    if (url.empty())
        return TavixNetResult::Error(TavixNetResultCode::InvalidUrl, "empty URL");
    UrlHandle handle(curl_url());
    if (!handle)
        return TavixNetResult::Error(TavixNetResultCode::OutOfResources, "curl_url() failed");
    if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return TavixNetResult::Error(TavixNetResultCode::InvalidUrl, "invalid URL");

    TavixNetUrlComponents parsed;
    parsed.scheme = GetUrlPart(handle.get(), CURLUPART_SCHEME);
    parsed.username = GetUrlPart(handle.get(), CURLUPART_USER);
    parsed.password = GetUrlPart(handle.get(), CURLUPART_PASSWORD);
    parsed.host = GetUrlPart(handle.get(), CURLUPART_HOST);
    parsed.path = GetUrlPart(handle.get(), CURLUPART_PATH);
    parsed.query = GetUrlPart(handle.get(), CURLUPART_QUERY);
    parsed.fragment = GetUrlPart(handle.get(), CURLUPART_FRAGMENT);
    const std::string port = GetUrlPart(handle.get(), CURLUPART_PORT);
    if (!port.empty()) {
        // libcurl has already checked the number (at most 65535).
        std::int32_t value = 0;
        for (char c : port)
            value = value * 10 + (c - '0');
        parsed.port = value;
    }
    if (!parsed.query.empty())
        SplitQuery(parsed.query, parsed.queryParams);
    components = std::move(parsed);
    return TavixNetResult::Success();
}

std::string TavixNet_BuildQueryString(const std::map<std::string, std::string>& params)
{
    std::string out;
    bool first = true;
    for (const auto& [name, value] : params) {
        if (!first)
            out += '&';
        first = false;
        out += TavixNet_UrlEncode(name);
        out += '=';
        out += TavixNet_UrlEncode(value);
    }
    return out;
}

std::string TavixNet_BuildUrl(const TavixNetUrlComponents& components)
{
    // The parts are joined as they are and the whole is checked by a parse: set one
    // by one, libcurl would rewrite their percent-encoding ("%3A" to "%3a"), take
    // spaces and drop a port it refuses. A part holding a character that would end
    // it early makes no URL.
    auto holds = [](const std::string& part, std::string_view characters) {
        return part.find_first_of(characters) != std::string::npos;
    };
    const std::string& user = components.username;
    const std::string& password = components.password;
    if (components.scheme.empty() || holds(components.scheme, ":/?#@") || holds(user, ":/?#@") ||
        holds(password, "/?#@") || holds(components.host, "/?#@") || holds(components.path, "?#") ||
        holds(components.query, "#"))
        return {};
    std::string url = components.scheme + "://";
    if (!user.empty() || !password.empty())
        url += user + (password.empty() ? "" : ":" + password) + "@";
    // libcurl hands the host out percent-decoded ("a%2541" reads as "a%41"), so a
    // '%' in it is written as "%25"; joined as it is, "%41" would become "A".
    for (const char c : components.host)
        url += c == '%' ? std::string_view("%25") : std::string_view(&c, 1);
    if (components.port >= 0)
        url += ":" + std::to_string(components.port);
    if (!components.path.empty() && components.path.front() != '/')
        url += '/';
    url += components.path;
    const std::string query =
        components.query.empty() ? TavixNet_BuildQueryString(components.queryParams) : components.query;
    if (!query.empty())
        url += "?" + query;
    if (!components.fragment.empty())
        url += "#" + components.fragment;

    UrlHandle handle(curl_url());
    if (!handle || url.find('\0') != std::string::npos ||
        curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return {};
    return GetUrlPart(handle.get(), CURLUPART_URL);
}
