// The upgrade request a client sends and the checks on the server's answer.
#include "transport/websocket/WebSocketInternal.h"

#include <gtest/gtest.h>

using namespace tavixnet_internal;

namespace {

// Checks both halves of the client's opening handshake as plain text, without a connection.
// BuildWsUpgradeRequest turns a URL and options into a WsUpgradeRequest, which holds the text to
// send along with the key and the offered protocols. CheckWsUpgradeResponse later judges the
// server's answer against that key and those protocols, so the response test fills in these two
// fields by hand. HeaderLine cuts one header out of a request, name included, and gives an empty
// string when it is missing; it compares the name with case.
std::string HeaderLine(const std::string& request, const std::string& name)
{
    // The line break in front ties the match to the start of a line, so the name cannot match
    // inside another header's name or value.
    const std::size_t at = request.find("\r\n" + name + ": ");
    if (at == std::string::npos)
        return {};
    // Skips that line break; otherwise the search for the end of the line would stop on it at
    // once.
    const std::size_t start = at + 2;
    return request.substr(start, request.find("\r\n", start) - start);
}

TEST(WsAccept, MatchesTheRfcExample)
{
    // The response checks below use this same pair as their fixed key and accept value.
    EXPECT_EQ(WsAcceptFor("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WsUpgradeRequest, MapsSchemesAndTargets)
{
    struct Case {
        const char* url;
        const char* httpUrl;
        const char* requestLine;
        const char* host;
    };
    // The schemes map to http and https whatever their case, and a missing path becomes "/". A
    // fragment stays in httpUrl but is not sent in the request line, and Host names a port where
    // the URL does.
    const Case cases[] = {
        {"ws://127.0.0.1:8080/chat?room=1", "http://127.0.0.1:8080/chat?room=1", "GET /chat?room=1 HTTP/1.1",
         "Host: 127.0.0.1:8080"},
        {"wss://example.test/", "https://example.test/", "GET / HTTP/1.1", "Host: example.test"},
        {"WS://example.test", "http://example.test", "GET / HTTP/1.1", "Host: example.test"},
        {"ws://[::1]:9000/x#frag", "http://[::1]:9000/x#frag", "GET /x HTTP/1.1", "Host: [::1]:9000"},
    };
    for (const Case& c : cases) {
        WsUpgradeRequest request;
        std::string error;
        ASSERT_TRUE(BuildWsUpgradeRequest(c.url, {}, request, error)) << c.url << ": " << error;
        EXPECT_EQ(request.httpUrl, c.httpUrl);
        EXPECT_TRUE(request.text.starts_with(std::string(c.requestLine) + "\r\n")) << request.text;
        EXPECT_EQ(HeaderLine(request.text, "Host"), c.host) << c.url;
        EXPECT_EQ(HeaderLine(request.text, "Upgrade"), "Upgrade: websocket");
        EXPECT_EQ(HeaderLine(request.text, "Connection"), "Connection: Upgrade");
        EXPECT_EQ(HeaderLine(request.text, "Sec-WebSocket-Version"), "Sec-WebSocket-Version: 13");
        // Base64 turns 16 bytes into 24 characters, padding included.
        EXPECT_EQ(request.key.size(), 24u);
        EXPECT_EQ(HeaderLine(request.text, "Sec-WebSocket-Key"), "Sec-WebSocket-Key: " + request.key);
        EXPECT_TRUE(request.text.ends_with("\r\n\r\n"));
    }
}

TEST(WsUpgradeRequest, RefusesOtherSchemesAndBadUrls)
{
    // The last URL has the right scheme but no host, and "example.test" has no scheme at all.
    for (const char* url : {"http://example.test/", "ftp://x/", "example.test", "ws://"}) {
        WsUpgradeRequest request;
        std::string error;
        EXPECT_FALSE(BuildWsUpgradeRequest(url, {}, request, error)) << url;
        EXPECT_FALSE(error.empty());
    }
}

TEST(WsUpgradeRequest, SubprotocolsAndExtraHeaders)
{
    TavixNetWebSocketOptions options;
    options.headers.Add("X-First", "1");
    // Written in lower case, so the header has to be found without regard to case when the
    // subprotocols list replaces it.
    options.headers.Add("sec-websocket-protocol", "old");
    options.headers.Add("X-Last", "2");
    options.subprotocols = {"chat.v2", "chat.v1"};
    WsUpgradeRequest request;
    std::string error;
    ASSERT_TRUE(BuildWsUpgradeRequest("ws://h/", options, request, error)) << error;
    // One protocol header, the joined names, after the other extra headers.
    EXPECT_EQ(request.text.find("old"), std::string::npos);
    const std::size_t first = request.text.find("X-First: 1\r\n");
    const std::size_t last = request.text.find("X-Last: 2\r\n");
    const std::size_t proto = request.text.find("Sec-WebSocket-Protocol: chat.v2, chat.v1\r\n");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(proto, std::string::npos);
    EXPECT_LT(first, last);
    // This also proves that X-Last was found: npos is the largest value, so a missing header could
    // not come before proto.
    EXPECT_LT(last, proto);
    EXPECT_EQ(request.offeredProtocols, (std::vector<std::string>{"chat.v2", "chat.v1"}));

    // Without subprotocols a caller's own header goes out unchanged.
    TavixNetWebSocketOptions plain;
    plain.headers.Add("Sec-WebSocket-Protocol", "mine");
    ASSERT_TRUE(BuildWsUpgradeRequest("ws://h/", plain, request, error));
    EXPECT_NE(request.text.find("\r\nSec-WebSocket-Protocol: mine\r\n"), std::string::npos);
    // The request object is used a second time, so the names from the first build must be gone.
    EXPECT_EQ(request.offeredProtocols, (std::vector<std::string>{"mine"}));
}

TEST(WsUpgradeRequest, RefusesHeaderInjection)
{
    // The explicit length 3 keeps the NUL byte in the value; built from the plain literal, the
    // string would end after "a". Line breaks are refused in names as well as values, and so is a
    // colon in a name.
    const std::pair<std::string, std::string> bad[] = {
        {"X-Ok", "a\r\nX-Evil: 1"}, {"X-Ok", std::string("a\0b", 3)}, {"X-Bad\n", "v"}, {"", "v"}, {"X:Y", "v"},
    };
    for (const auto& [name, value] : bad) {
        TavixNetWebSocketOptions options;
        options.headers.Add(name, value);
        WsUpgradeRequest request;
        std::string error;
        EXPECT_FALSE(BuildWsUpgradeRequest("ws://h/", options, request, error)) << name;
    }
    // Subprotocol names end up in a header line too, so the same rule holds for them.
    TavixNetWebSocketOptions options;
    options.subprotocols = {"a\r\nb"};
    WsUpgradeRequest request;
    std::string error;
    EXPECT_FALSE(BuildWsUpgradeRequest("ws://h/", options, request, error));
}

TEST(WsUpgradeRequest, CredentialsInUrlBecomeBasicAuthorization)
{
    WsUpgradeRequest request;
    std::string error;
    // The %40 is decoded to "@" before the encoding, so 9 bytes become the 12 characters expected
    // below.
    ASSERT_TRUE(BuildWsUpgradeRequest("ws://user:p%40ss@h/", {}, request, error));
    // base64("user:p@ss")
    EXPECT_EQ(HeaderLine(request.text, "Authorization"), "Authorization: Basic dXNlcjpwQHNz");
}

TEST(WsUpgradeResponse, Checks)
{
    WsUpgradeRequest request;
    request.key = "dGhlIHNhbXBsZSBub25jZQ==";
    request.offeredProtocols = {"chat"};
    // The capitals in "WebSocket" and the list in Connection are deliberate: the first must match
    // without regard to case, the second by one of its items. The blank line is left off so that
    // cases can add headers.
    const std::string good = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: WebSocket\r\n"
                             "Connection: keep-alive, Upgrade\r\n"
                             "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n";
    struct Case {
        std::string head;
        bool ok;
        const char* errorPart;
    };
    // "chat" was offered and passes, while "other" was not. An extension is refused because the
    // request did not ask for one. The last four answers have status 101 but each lacks one
    // required header or carries a wrong accept value, and the error must name that header.
    const Case cases[] = {
        {good + "\r\n", true, ""},
        {good + "Sec-WebSocket-Protocol: chat\r\n\r\n", true, ""},
        {good + "Sec-WebSocket-Protocol: other\r\n\r\n", false, "subprotocol 'other'"},
        {good + "Sec-WebSocket-Extensions: permessage-deflate\r\n\r\n", false, "extension"},
        {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", false, "HTTP 404"},
        {"HTTP/1.1 200 OK\r\n\r\n", false, "HTTP 200"},
        {"SSH-2.0-x\r\n\r\n", false, "not an HTTP/1.1 answer"},
        {"HTTP/1.1 101 OK\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: "
         "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n",
         false, "Upgrade"},
        {"HTTP/1.1 101 OK\r\nUpgrade: websocket\r\nSec-WebSocket-Accept: "
         "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n",
         false, "Connection"},
        {"HTTP/1.1 101 OK\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Accept: AAAAAAAAAAAAAAAAAAAAAAAAAAA=\r\n\r\n",
         false, "Sec-WebSocket-Accept"},
        {"HTTP/1.1 101 OK\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n", false, "Sec-WebSocket-Accept"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(CheckWsUpgradeResponse(c.head, request, error), c.ok) << c.head;
        EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
    }
}

} // namespace
