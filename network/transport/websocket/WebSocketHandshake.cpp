// The HTTP/1.1 Upgrade handshake of a WebSocket client (RFC 6455 section 4).
#include "transport/websocket/WebSocketInternal.h"
#include "TavixCanvas/StringUtil.h"

#include "core/CurlHandles.h"
#include "core/Internal.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <random>

namespace tavixnet_internal {

namespace {

// Fixed by RFC 6455; both sides must append exactly these characters or the accept values differ.
constexpr std::string_view kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

std::string Base64(const unsigned char* data, std::size_t length)
{
    // Four characters for each started group of three bytes, plus the NUL that EVP_EncodeBlock
    // writes and the resize drops. A 16-byte nonce needs 24 + 1.
    std::string out(4 * ((length + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(length));
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

// Returns a view into the caller's text, which must outlive it.
std::string_view Trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// Comma-separated list items, trimmed, empty ones dropped.
std::vector<std::string> SplitList(std::string_view text)
{
    std::vector<std::string> items;
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        // Without a comma, substr takes the whole rest and the loop ends below. "a, ,b" gives a
        // and b.
        const std::string_view item = Trim(text.substr(0, comma));
        if (!item.empty())
            items.emplace_back(item);
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    return items;
}

} // namespace

// Hashes the Base64 text of the key, not the bytes it encodes. The 20-byte digest becomes 28
// characters; a failed digest gives an empty string, which CheckWsUpgradeResponse has to allow
// for.
std::string WsAcceptFor(const std::string& key)
{
    const std::string input = key + std::string(kAcceptGuid);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha1(), nullptr) != 1)
        return {};
    return Base64(digest, length);
}

bool BuildWsUpgradeRequest(const std::string& url, const TavixNetWebSocketOptions& options, WsUpgradeRequest& request,
                           std::string& error)
{
    const std::string lower = TavixCanvas::AsciiLower(url.substr(0, 6));
    if (lower.starts_with("ws://"))
        request.httpUrl = "http://" + url.substr(5);
    else if (lower.starts_with("wss://"))
        request.httpUrl = "https://" + url.substr(6);
    else {
        error = curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL);
        return false;
    }

    CurlUrlPtr parsed(curl_url());
    if (!parsed) {
        error = curl_easy_strerror(CURLE_OUT_OF_MEMORY);
        return false;
    }
    std::string host;
    std::string path;
    if (curl_url_set(parsed.get(), CURLUPART_URL, request.httpUrl.c_str(), 0) != CURLUE_OK ||
        !CurlUrlPart(parsed.get(), CURLUPART_HOST, host) || host.empty() ||
        !CurlUrlPart(parsed.get(), CURLUPART_PATH, path)) {
        error = curl_easy_strerror(CURLE_URL_MALFORMAT);
        return false;
    }
    std::string port;
    std::string query;
    // Port and query may be absent, so their results are ignored and the strings stay empty.
    CurlUrlPart(parsed.get(), CURLUPART_PORT, port);
    CurlUrlPart(parsed.get(), CURLUPART_QUERY, query);
    if (path.empty())
        path = "/";

    // Extra headers, with the subprotocols as one Sec-WebSocket-Protocol header.
    TavixNetHttpHeaders headers = options.headers;
    if (!options.subprotocols.empty()) {
        std::string joined;
        for (const std::string& name : options.subprotocols) {
            if (!joined.empty())
                joined += ", ";
            joined += name;
        }
        // Stored among the headers, so the names pass the check below and are sent by the same
        // loop as the others.
        headers.Set("Sec-WebSocket-Protocol", joined);
    }
    // A line break inside a name or value would end its line early and let the rest pass as
    // another header; a colon in a name would move the split between name and value.
    for (const auto& [name, value] : headers.Entries()) {
        if (name.empty() || HasLineBreakOrNul(name) || HasLineBreakOrNul(value) ||
            name.find(':') != std::string::npos) {
            error = "header contains CR, LF, NUL or a bad name";
            return false;
        }
    }
    // Read back from the headers, so protocols the caller wrote directly into that header also
    // count as offered when the answer is checked.
    request.offeredProtocols = SplitList(headers.Get("Sec-WebSocket-Protocol"));

    unsigned char nonce[16];
    // A new nonce for each request ties the server's accept value to this handshake.
    if (RAND_bytes(nonce, sizeof nonce) != 1) {
        std::random_device device;
        for (unsigned char& b : nonce)
            b = static_cast<unsigned char>(device());
    }
    request.key = Base64(nonce, sizeof nonce);

    std::string& text = request.text;
    text = "GET " + path + (query.empty() ? "" : "?" + query) + " HTTP/1.1\r\n";
    // A Host header from the caller takes the place of this one; otherwise the port is added only
    // if the URL gave one.
    if (!headers.Has("Host"))
        text += "Host: " + host + (port.empty() ? "" : ":" + port) + "\r\n";
    text += "Upgrade: websocket\r\n";
    text += "Connection: Upgrade\r\n";
    text += "Sec-WebSocket-Key: " + request.key + "\r\n";
    text += "Sec-WebSocket-Version: 13\r\n";
    std::string user;
    // Credentials in the URL count only when the caller set no Authorization header, so the two
    // are never both sent. They are percent-decoded first: user a with password b becomes "a:b",
    // sent as YTpi.
    if (!headers.Has("Authorization") && CurlUrlPart(parsed.get(), CURLUPART_USER, user, CURLU_URLDECODE) &&
        !user.empty()) {
        std::string password;
        CurlUrlPart(parsed.get(), CURLUPART_PASSWORD, password, CURLU_URLDECODE);
        const std::string credentials = user + ":" + password;
        text += "Authorization: Basic " +
            Base64(reinterpret_cast<const unsigned char*>(credentials.data()), credentials.size()) + "\r\n";
    }
    for (const auto& [name, value] : headers.Entries())
        text += name + ": " + value + "\r\n";
    // The empty line ends the request; without it the server would go on waiting for headers.
    text += "\r\n";
    return true;
}

// Expects the same request object that was sent, since its key and offered protocols decide the
// result. The first failed check sets error and ends the call.
bool CheckWsUpgradeResponse(std::string_view head, const WsUpgradeRequest& request, std::string& error)
{
    // The header loop below goes on from this position. With no line break at all, the whole head
    // is the status line and the loop does not run.
    std::size_t lineEnd = head.find("\r\n");
    const std::string_view status = head.substr(0, lineEnd);
    // "HTTP/1.1 101 Switching Protocols"
    const std::size_t space = status.find(' ');
    if (!status.starts_with("HTTP/1.") || space == std::string_view::npos) {
        error = "WebSocket upgrade failed: not an HTTP/1.1 answer";
        return false;
    }
    // RFC 9112: the status code is exactly three digits, then a space.
    const std::string_view code = status.substr(space + 1, 3);
    const bool threeDigits =
        code.size() == 3 && std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
    // The size test keeps the index in range. In "HTTP/1.1 101 " the space is at 8, so 13
    // characters are needed and the one at 12 must be a space.
    if (!threeDigits || status.size() < space + 5 || status[space + 4] != ' ') {
        error = "WebSocket upgrade failed: malformed status line";
        return false;
    }
    if (code != "101") {
        error = "WebSocket upgrade refused: HTTP " + std::string(code);
        return false;
    }

    std::string upgrade;
    std::string connection;
    std::string accept;
    std::string protocol;
    std::string extensions;
    bool sawAccept = false;
    // Each pass starts behind the last line break. The closing empty line has no colon and is
    // skipped like any other line without one.
    while (lineEnd != std::string_view::npos) {
        const std::size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string_view line =
            head.substr(start, lineEnd == std::string_view::npos ? head.npos : lineEnd - start);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        // Names are compared in lower case. Of the values, only Upgrade and Connection are
        // lowered; the accept value and subprotocol must match exactly.
        const std::string name = TavixCanvas::AsciiLower(Trim(line.substr(0, colon)));
        const std::string_view value = Trim(line.substr(colon + 1));
        if (name == "upgrade")
            upgrade = TavixCanvas::AsciiLower(value);
        else if (name == "connection")
            connection += TavixCanvas::AsciiLower(value) + ",";
        else if (name == "sec-websocket-accept") {
            accept = std::string(value);
            sawAccept = true;
        } else if (name == "sec-websocket-protocol")
            protocol = std::string(value);
        else if (name == "sec-websocket-extensions")
            extensions += std::string(value);
    }
    if (upgrade != "websocket") {
        error = "WebSocket upgrade failed: no Upgrade: websocket";
        return false;
    }
    // Repeated Connection headers were joined with commas, so "keep-alive, Upgrade" yields the
    // tokens keep-alive and upgrade, and the trailing comma adds none.
    const std::vector<std::string> tokens = SplitList(connection);
    if (std::find(tokens.begin(), tokens.end(), "upgrade") == tokens.end()) {
        error = "WebSocket upgrade failed: no Connection: Upgrade";
        return false;
    }
    // sawAccept keeps a missing header from matching the empty string that WsAcceptFor returns
    // when hashing fails.
    if (!sawAccept || accept != WsAcceptFor(request.key)) {
        error = "WebSocket upgrade failed: wrong Sec-WebSocket-Accept";
        return false;
    }
    // An answer without a subprotocol is accepted even if some were offered.
    if (!protocol.empty() &&
        std::find(request.offeredProtocols.begin(), request.offeredProtocols.end(), protocol) ==
            request.offeredProtocols.end()) {
        error = "WebSocket upgrade failed: server chose subprotocol '" + protocol + "' that was not offered";
        return false;
    }
    // WsFrameParser fails on reserved bits, which extensions may use, so any extension named here
    // ends the handshake.
    if (!Trim(extensions).empty()) {
        error = "WebSocket upgrade failed: server chose an unsupported extension";
        return false;
    }
    return true;
}

} // namespace tavixnet_internal
