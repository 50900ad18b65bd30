// The status line of the server's upgrade answer: the code is exactly three
// digits followed by a space, and only 101 switches protocols.
#include "transport/websocket/WebSocketInternal.h"

#include <gtest/gtest.h>

#include <string>

using namespace tavixnet_internal;

namespace {

// Joins a table of status lines to one set of valid headers and checks both the verdict and the
// error text of CheckWsUpgradeResponse. As the headers never change, the status line alone decides
// the outcome of a case.
TEST(WsUpgradeStatusLine, CodeIsThreeDigitsThenASpace)
{
    WsUpgradeRequest request;
    request.key = "dGhlIHNhbXBsZSBub25jZQ==";
    // The leading line break ends the status line put in front of it. The accept value belongs to
    // the key above, so a good status line passes the later checks too.
    const std::string headers = "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";
    struct Case {
        const char* statusLine;
        bool ok;
        const char* errorPart;
    };
    // "1010" would get past code that reads three digits and stops, and "+10" past a number
    // conversion that takes a sign.
    const Case cases[] = {
        {"HTTP/1.1 101 Switching Protocols", true, ""},
        {"HTTP/1.0 101 Switching Protocols", true, ""},
        {"HTTP/1.1 101 ", true, ""},
        {"HTTP/1.1 1010 Switching Protocols", false, "malformed status line"},
        {"HTTP/1.1 101x", false, "malformed status line"},
        {"HTTP/1.1 101x Switching Protocols", false, "malformed status line"},
        {"HTTP/1.1 101", false, "malformed status line"},
        {"HTTP/1.1 10 1 Switching", false, "malformed status line"},
        {"HTTP/1.1 +10 Switching", false, "malformed status line"},
        {"HTTP/1.1  101 Switching", false, "malformed status line"},
        {"HTTP/1.1 200 OK", false, "HTTP 200"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(CheckWsUpgradeResponse(c.statusLine + headers, request, error), c.ok) << c.statusLine;
        EXPECT_NE(error.find(c.errorPart), std::string::npos) << c.statusLine << ": " << error;
    }
}

} // namespace
