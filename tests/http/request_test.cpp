// Synchronous requests against the loopback server: answers, errors, redirects,
// limits, time-outs, callbacks, verb shortcuts and the automatic start.
#include "TavixNet.h"
#include "http_test_util.h"

#include "tavix_test/HttpServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <future>
#include <tuple>
#include <thread>
#include <utility>

namespace {

using namespace tavix_test;
using http_test::Bytes;
using http_test::Text;

class HttpRequestTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(TavixNet_Initialize(http_test::QuickConfig())); }
    void TearDown() override { TavixNet_SetTransferCallbacks({}); }

    HttpServer server;
};

TEST_F(HttpRequestTest, GetReturnsStatusBodyAndHeaders)
{
    TavixNetResponse response;
    const std::string url = server.Url("/hello");
    TavixNetResult r = TavixNet_HttpGet(url, response, {});
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.code, TavixNetResultCode::Ok);
    EXPECT_EQ(r.message, "");
    EXPECT_EQ(r.context, url);
    EXPECT_EQ(r.httpStatus, 200);
    EXPECT_GT(r.seconds, 0.0);
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_EQ(response.statusText, "OK");
    EXPECT_EQ(response.GetBodyAsString(), "hello");
    EXPECT_EQ(response.contentType, "text/plain");
    EXPECT_EQ(response.contentLength, 5);
    EXPECT_EQ(response.effectiveUrl, url);
    EXPECT_EQ(response.totalSeconds, r.seconds);
    EXPECT_EQ(response.headers.Get("content-length"), "5");
    EXPECT_EQ(server.LastRequest().method, "GET");
}

TEST_F(HttpRequestTest, NotFoundIsHttpErrorThatKeepsTheAnswer)
{
    TavixNetResponse response;
    const std::string url = server.Url("/status/404");
    TavixNetResult r = TavixNet_HttpGet(url, response, {});
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(static_cast<bool>(r));
    EXPECT_EQ(r.code, TavixNetResultCode::HttpError);
    EXPECT_EQ(static_cast<int>(r.code), 16);
    EXPECT_EQ(r.message, "HTTP 404");
    EXPECT_EQ(r.context, url);
    EXPECT_EQ(r.httpStatus, 404);
    EXPECT_EQ(response.statusCode, 404);
    EXPECT_EQ(response.statusText, "Not Found");
    EXPECT_EQ(response.GetBodyAsString(), "status 404");
    EXPECT_EQ(response.contentType, "text/plain");
}

TEST_F(HttpRequestTest, StatusesBelow400AreSuccesses)
{
    for (int status : {201, 204, 399}) {
        TavixNetResponse response;
        TavixNetResult r = TavixNet_HttpGet(server.Url("/status/" + std::to_string(status)), response, {});
        EXPECT_TRUE(r.ok) << status << ": " << r.message;
        EXPECT_EQ(r.httpStatus, status);
        EXPECT_EQ(response.statusCode, status);
    }
    TavixNetResponse response;
    TavixNetResult r = TavixNet_HttpGet(server.Url("/status/500"), response, {});
    EXPECT_EQ(r.code, TavixNetResultCode::HttpError);
    EXPECT_EQ(r.message, "HTTP 500");
}

TEST_F(HttpRequestTest, HeadReceivesHeadersWithoutBody)
{
    TavixNetResponse response;
    TavixNetResult r = TavixNet_HttpHead(server.Url("/bytes/100"), response, {});
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(server.LastRequest().method, "HEAD");
    EXPECT_TRUE(response.body.empty());
    EXPECT_EQ(response.contentLength, 100);
    EXPECT_EQ(response.statusCode, 200);
}

TEST_F(HttpRequestTest, RedirectsAreFollowedByDefault)
{
    TavixNetResponse response;
    const std::string url = server.Url("/redirect/3");
    TavixNetResult r = TavixNet_HttpGet(url, response, {});
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_EQ(response.GetBodyAsString(), "redirected");
    EXPECT_EQ(response.effectiveUrl, server.Url("/redirect/0"));
    EXPECT_EQ(r.context, url);
    EXPECT_FALSE(response.headers.Has("Location")); // only the last answer's headers
    EXPECT_EQ(server.RequestCount(), 4u);
}

// RFC 9110 section 15.4: after 301, 302 and 303 a POST continues as a GET
// without a body; 307 and 308 repeat the method with its body. PUT, PATCH and
// DELETE keep their method and body on 301, 302, 307 and 308 and continue as
// a GET without a body after 303. Synchronous, asynchronous and session
// requests alike.
TEST_F(HttpRequestTest, RedirectsChangeTheMethodAsRfc9110Says)
{
    struct Case {
        std::int32_t method;
        const char* verb;
        int status;
        const char* expectedVerb;
        const char* expectedBody;
    };
    std::vector<Case> cases;
    for (int status : {301, 302, 303, 307, 308}) {
        const bool toGet = status == 301 || status == 302 || status == 303;
        cases.push_back({TavixNetHttpMethod::Post, "POST", status, toGet ? "GET" : "POST", toGet ? "" : "payload"});
    }
    for (const auto& [method, verb] :
         {std::pair{TavixNetHttpMethod::Put, "PUT"}, std::pair{TavixNetHttpMethod::Patch, "PATCH"},
          std::pair{TavixNetHttpMethod::Delete, "DELETE"}}) {
        for (int status : {301, 302, 307, 308})
            cases.push_back({method, verb, status, verb, "payload"});
        cases.push_back({method, verb, 303, "GET", ""});
    }
    const TavixNetHandle session = TavixNet_CreateSession({});
    ASSERT_NE(session, TavixNetInvalidHandle);
    for (const Case& c : cases) {
        for (const char* road : {"sync", "async", "session"}) {
            const bool async = std::string(road) == "async";
            if (std::string(road) == "session" && c.method != TavixNetHttpMethod::Post)
                continue; // sessions send GET and POST only
            SCOPED_TRACE(std::string(c.verb) + " " + std::to_string(c.status) + " " + road);
            TavixNetHttpRequest request;
            request.url = server.Url("/redirect-to?location=/echo-body&status=" + std::to_string(c.status));
            request.method = c.method;
            request.body = Bytes("payload");
            request.headers.Add("Content-Type", "text/plain");
            TavixNetResponse response;
            TavixNetResult r;
            if (async) {
                std::promise<TavixNetResponse> done;
                ASSERT_NE(
                    TavixNet_HttpRequestAsync(request, [&](const TavixNetResponse& resp) { done.set_value(resp); }),
                    TavixNetInvalidHandle);
                response = done.get_future().get();
                r = TavixNetResult::Success();
            } else if (std::string(road) == "session") {
                TavixNetHttpOptions options;
                options.headers.Add("Content-Type", "text/plain");
                r = TavixNet_SessionHttpPost(session, request.url, request.body, response, options);
            } else {
                r = TavixNet_HttpRequest(request, response);
            }
            ASSERT_TRUE(r.ok) << r.message;
            EXPECT_EQ(response.statusCode, 200);
            const ReceivedRequest seen = server.LastRequest();
            EXPECT_EQ(seen.path, "/echo-body");
            EXPECT_EQ(seen.method, c.expectedVerb);
            EXPECT_EQ(seen.body, c.expectedBody);
            EXPECT_EQ(response.GetBodyAsString(), c.expectedBody);
            if (!async) {
                EXPECT_EQ(r.context, request.url);
            }
        }
    }
    TavixNet_DestroySession(session);
}

// An upload answered with 303 goes on as a GET without a body; with 307 the
// file is sent again.
TEST_F(HttpRequestTest, UploadFollowsRedirectsAsRfc9110Says)
{
    const std::string path = ::testing::TempDir() + "/upload-redirect.txt";
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("file body", f);
        std::fclose(f);
    }
    for (const auto& [status, verb, body] : {std::tuple{303, "GET", ""}, std::tuple{307, "PUT", "file body"}}) {
        SCOPED_TRACE(status);
        TavixNetResponse response;
        const TavixNetResult r = TavixNet_HttpUploadFile(
            server.Url("/redirect-to?location=/echo-body&status=" + std::to_string(status)), path, response, {});
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_EQ(server.LastRequest().method, verb);
        EXPECT_EQ(server.LastRequest().body, body);
    }
    std::remove(path.c_str());
}

// A GET after a 303 that the library follows itself carries credentials only
// to the same origin, as the backend's own redirects do.
TEST_F(HttpRequestTest, SeeOtherToAnotherOriginDropsTheCredentials)
{
    const std::string sameOrigin = server.Url("/echo");
    std::string otherOrigin = sameOrigin;
    otherOrigin.replace(otherOrigin.find("127.0.0.1"), 9, "localhost");
    for (const std::string& target : {sameOrigin, otherOrigin}) {
        SCOPED_TRACE(target);
        TavixNetHttpRequest request;
        request.url = server.Url("/redirect-to?status=303&location=" + target);
        request.method = TavixNetHttpMethod::Put;
        request.body = Bytes("payload");
        request.headers.Add("Authorization", "Bearer secret");
        request.headers.Add("X-Kept", "yes");
        TavixNetResponse response;
        const TavixNetResult r = TavixNet_HttpRequest(request, response);
        ASSERT_TRUE(r.ok) << r.message;
        const ReceivedRequest seen = server.LastRequest();
        EXPECT_EQ(seen.method, "GET");
        EXPECT_EQ(seen.Header("X-Kept"), "yes");
        EXPECT_EQ(seen.HasHeader("Authorization"), target == sameOrigin);
    }
}

// A POST without a body says so with its length and names no content type.
TEST_F(HttpRequestTest, EmptyPostSendsALengthOfZeroAndNoContentType)
{
    TavixNetResponse response;
    ASSERT_TRUE(TavixNet_HttpPost(server.Url("/echo-body"), {}, response, {}).ok);
    const ReceivedRequest seen = server.LastRequest();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.Header("Content-Length"), "0");
    EXPECT_FALSE(seen.HasHeader("Content-Type"));
}

// The body is sized from Content-Length, but a length the server claims and
// never sends costs nothing, and the receive limit still holds.
TEST_F(HttpRequestTest, ClaimedContentLengthIsOnlyAHint)
{
    server.Route("/liar", [](const ReceivedRequest&) {
        return HttpReply::Raw({Piece{Ms(0), "HTTP/1.1 200 OK\r\nContent-Length: 9000000000000000\r\n\r\nhello"}},
                              After::Close);
    });
    TavixNetResponse response;
    TavixNetResult r = TavixNet_HttpGet(server.Url("/liar"), response, {});
    EXPECT_FALSE(r.ok); // the connection closed early
    EXPECT_EQ(response.GetBodyAsString(), "hello");
    EXPECT_LT(response.body.capacity(), std::size_t{1} << 20);

    TavixNetHttpOptions limited;
    limited.maxReceiveSize = 3;
    r = TavixNet_HttpGet(server.Url("/bytes/100000"), response, limited);
    EXPECT_EQ(r.code, TavixNetResultCode::ReceiveFailed);
    EXPECT_TRUE(response.body.empty());
    r = TavixNet_HttpGet(server.Url("/bytes/100000"), response, {});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(response.body.size(), 100000u);
}

// A body of several 2 MiB pages, neither end on a page boundary, sized from
// its Content-Length: every byte arrives in order.
TEST_F(HttpRequestTest, LargeSizedBodyArrivesIntact)
{
    std::string pattern((std::size_t{6} << 20) + 12345, '\0');
    for (std::size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<char>((i * 131 + i / 4093) & 0xFF);
    server.Route("/pattern", [pattern](const ReceivedRequest&) {
        return HttpReply::Text(200, pattern, "application/octet-stream");
    });
    // Bounded by its progress, not by a total time: a slow build on a busy
    // machine takes long over 6 MiB, but it keeps moving.
    TavixNetHttpOptions options;
    options.timeoutMs = 300000;
    options.stallTimeoutMs = 10000;
    TavixNetResponse response;
    const TavixNetResult r = TavixNet_HttpGet(server.Url("/pattern"), response, options);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(response.contentLength, static_cast<std::int64_t>(pattern.size()));
    ASSERT_EQ(response.body.size(), pattern.size());
    EXPECT_TRUE(std::equal(pattern.begin(), pattern.end(), response.body.begin(),
                           [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));
}

TEST_F(HttpRequestTest, RedirectsAreNotFollowedWhenEitherSwitchIsOff)
{
    struct Case {
        const char* name;
        bool requestFollows;
        bool configFollows;
    };
    for (const Case& c : {Case{"request off", false, true}, Case{"config off", true, false}}) {
        TavixNetConfig config = http_test::QuickConfig();
        config.followRedirects = c.configFollows;
        TavixNet_SetConfig(config);
        TavixNetHttpOptions options;
        options.followRedirects = c.requestFollows;
        TavixNetResponse response;
        TavixNetResult r = TavixNet_HttpGet(server.Url("/redirect/2"), response, options);
        EXPECT_TRUE(r.ok) << c.name << ": " << r.message;
        EXPECT_EQ(response.statusCode, 302) << c.name;
        EXPECT_EQ(response.headers.Get("Location"), "/redirect/1") << c.name;
        EXPECT_EQ(response.GetBodyAsString(), "redirect") << c.name;
    }
}

TEST_F(HttpRequestTest, RedirectLimitStopsTheTransfer)
{
    TavixNetHttpOptions options;
    options.maxRedirects = 2;
    TavixNetResponse response;
    TavixNetResult r = TavixNet_HttpGet(server.Url("/redirect/5"), response, options);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.code, TavixNetResultCode::Unknown); // too many redirects has no code of its own
    EXPECT_EQ(server.RequestCount(), 3u);
}

TEST_F(HttpRequestTest, OnlyHttpAndHttpsAreAccepted)
{
    // A listener that would show any connection made for a refused scheme.
    const std::string port = std::to_string(server.Port());
    for (const std::string& url :
         std::vector<std::string>{"ftp://127.0.0.1:" + port + "/file", "file:///etc/hostname",
                                  "dict://127.0.0.1:" + port + "/word", "gopher://127.0.0.1:" + port + "/"}) {
        TavixNetResponse response;
        TavixNetResult r = TavixNet_HttpGet(url, response, {});
        EXPECT_EQ(r.code, TavixNetResultCode::UnsupportedScheme) << url << ": " << r.message;
        EXPECT_EQ(r.context, url);
        EXPECT_TRUE(response.body.empty()) << url;
    }
    EXPECT_EQ(server.AcceptCount(), 0u);
}

TEST_F(HttpRequestTest, RedirectToAnotherSchemeIsRefused)
{
    for (const std::string target : {"file:///etc/hostname", "ftp://127.0.0.1:1/x"}) {
        TavixNetResponse response;
        TavixNetResult r = TavixNet_HttpGet(server.Url("/redirect-to?location=" + target), response, {});
        EXPECT_EQ(r.code, TavixNetResultCode::UnsupportedScheme) << target << ": " << r.message;
        EXPECT_TRUE(response.body.empty() || response.GetBodyAsString() == "redirect") << target;
    }
}

TEST_F(HttpRequestTest, ReceiveLimitStopsTheTransfer)
{
    TavixNetHttpOptions options;
    options.maxReceiveSize = 100;
    TavixNetResponse response;
    TavixNetResult r = TavixNet_HttpGet(server.Url("/bytes/100000"), response, options);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.code, TavixNetResultCode::ReceiveFailed);
    EXPECT_EQ(r.message, "the server's reply is larger than 100 bytes");
    EXPECT_EQ(r.context, "");
    EXPECT_EQ(r.httpStatus, 0);
    EXPECT_EQ(r.seconds, 0.0);
    EXPECT_EQ(response.statusCode, 200); // the status that arrived stays visible
    EXPECT_LE(response.body.size(), 100u);
}

TEST_F(HttpRequestTest, ReceiveLimitComesFromTheConfigurationWhenTheRequestHasNone)
{
    TavixNetConfig config = http_test::QuickConfig();
    config.maxReceiveSize = 50;
    TavixNet_SetConfig(config);
    TavixNetResponse response;
    EXPECT_EQ(TavixNet_HttpGet(server.Url("/bytes/51"), response, {}).code, TavixNetResultCode::ReceiveFailed);
    // A body of exactly the limit is accepted whole.
    TavixNetResult r = TavixNet_HttpGet(server.Url("/bytes/50"), response, {});
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_EQ(response.body.size(), 50u);
    // The request's own limit wins over the configuration's.
    TavixNetHttpOptions options;
    options.maxReceiveSize = 1000;
    EXPECT_TRUE(TavixNet_HttpGet(server.Url("/bytes/500"), response, options).ok);
}

// A reply without a length keeps the chunks accepted before the limit; one
// whose Content-Length is above it is refused before its first byte is kept.
TEST_F(HttpRequestTest, ReceiveLimitKeepsTheChunksAcceptedBeforeIt)
{
    server.Route("/two-chunks", [](const ReceivedRequest&) {
        return HttpReply::Raw({Piece{Ms(0), "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\naaaaaa\r\n"},
                               Piece{Ms(50), "6\r\nbbbbbb\r\n0\r\n\r\n"}});
    });
    server.Route("/claimed", [](const ReceivedRequest&) {
        return HttpReply::Raw(
            {Piece{Ms(0), "HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\naaaaaa"}, Piece{Ms(50), "bbbbbb"}});
    });
    TavixNetHttpOptions options;
    options.maxReceiveSize = 10;
    TavixNetResponse response;
    TavixNetResult r = TavixNet_HttpGet(server.Url("/two-chunks"), response, options);
    EXPECT_EQ(r.code, TavixNetResultCode::ReceiveFailed);
    EXPECT_EQ(response.GetBodyAsString(), "aaaaaa");
    r = TavixNet_HttpGet(server.Url("/claimed"), response, options);
    EXPECT_EQ(r.code, TavixNetResultCode::ReceiveFailed);
    EXPECT_EQ(r.message, "the server's reply is larger than 10 bytes");
    EXPECT_EQ(response.GetBodyAsString(), "");
}

TEST_F(HttpRequestTest, StallingServerTimesOut)
{
    struct Case {
        const char* path;
        bool viaConfig;
    };
    for (const Case& c : {Case{"/stall", false}, Case{"/stall-body", false}, Case{"/stall", true}}) {
        TavixNetConfig config = http_test::QuickConfig();
        TavixNetHttpOptions options;
        if (c.viaConfig)
            config.timeoutMs = 300;
        else
            options.timeoutMs = 300;
        TavixNet_SetConfig(config);
        TavixNetResponse response;
        const std::string url = server.Url(c.path);
        TavixNetResult r = TavixNet_HttpGet(url, response, options);
        EXPECT_EQ(r.code, TavixNetResultCode::Timeout) << c.path << ": " << r.message;
        EXPECT_EQ(r.context, url);
    }
}

TEST_F(HttpRequestTest, ClosedPortFailsToConnect)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd); // bound, never listened: nothing accepts on this port
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
    TavixNetResponse response;
    TavixNetResult r = TavixNet_HttpGet(url, response, {});
    EXPECT_EQ(r.code, TavixNetResultCode::ConnectFailed);
    EXPECT_EQ(r.context, url);
    EXPECT_FALSE(r.message.empty());
    EXPECT_EQ(response.statusCode, 0);
}

TEST_F(HttpRequestTest, MalformedAndEmptyUrls)
{
    TavixNetResponse response;
    response.statusCode = 7;
    response.contentLength = 99;
    response.body = Bytes("stale");
    TavixNetResult r = TavixNet_HttpGet("", response, {});
    EXPECT_EQ(r.code, TavixNetResultCode::InvalidUrl);
    EXPECT_EQ(r.message, "URL is empty");
    EXPECT_EQ(r.context, "");
    EXPECT_EQ(response.statusCode, 0);
    EXPECT_EQ(response.contentLength, -1);
    EXPECT_TRUE(response.body.empty());

    r = TavixNet_HttpGet("http://", response, {});
    EXPECT_EQ(r.code, TavixNetResultCode::InvalidUrl) << r.message;
}

TEST_F(HttpRequestTest, EveryRequestStartsFromAResetResponse)
{
    TavixNetResponse response;
    ASSERT_TRUE(TavixNet_HttpGet(server.Url("/status/404"), response, {}).code == TavixNetResultCode::HttpError);
    ASSERT_TRUE(TavixNet_HttpHead(server.Url("/bytes/3"), response, {}).ok);
    EXPECT_TRUE(response.body.empty());
    EXPECT_EQ(response.statusText, "OK");
    EXPECT_EQ(response.headers.GetAll("Content-Type").size(), 1u);
}

TEST_F(HttpRequestTest, ChunkedAnswerHasNoContentLength)
{
    TavixNetResponse response;
    ASSERT_TRUE(TavixNet_HttpGet(server.Url("/chunked/5000"), response, {}).ok);
    ASSERT_EQ(response.body.size(), 5000u);
    EXPECT_EQ(response.body[4999], static_cast<std::uint8_t>('a' + 4999 % 26));
    EXPECT_EQ(response.contentLength, -1);
    EXPECT_EQ(response.headers.Get("Transfer-Encoding"), "chunked");
}

TEST_F(HttpRequestTest, ContentLengthIsReadAsADecimalNumber)
{
    struct Case {
        const char* header;
        std::int64_t expected;
    };
    for (const Case& c : {Case{"Content-Length: 42\r\n", 42}, Case{"", -1}, Case{"Content-Length: 0\r\n", 0}}) {
        server.Route("/length", [&](const ReceivedRequest&) {
            std::string head = std::string("HTTP/1.1 200 OK\r\n") + c.header + "Connection: close\r\n\r\n";
            return HttpReply::Raw({Piece{Ms(0), head}}, After::Close);
        });
        TavixNetResponse response;
        TavixNetHttpOptions options;
        options.timeoutMs = 20000; // a guard only: the peer closes after the head
        TavixNet_HttpHead(server.Url("/length"), response, options);
        EXPECT_EQ(response.contentLength, c.expected) << c.header;
    }
}

TEST_F(HttpRequestTest, StatusTextComesFromTheLastStatusLineOnly)
{
    struct Case {
        const char* name;
        std::string answer;
        std::string expectedText;
    };
    const std::vector<Case> cases = {
        {"final line without phrase after 100 Continue",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200\r\nContent-Length: 2\r\n\r\nok", ""},
        {"phrase with blanks", "HTTP/1.1 200 All Good Here\r\nContent-Length: 2\r\n\r\nok", "All Good Here"},
        {"interim then phrase", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 Fine\r\nContent-Length: 2\r\n\r\nok",
         "Fine"},
    };
    for (const Case& c : cases) {
        server.Route("/status-line", [&](const ReceivedRequest&) {
            return HttpReply::Raw({Piece{Ms(0), c.answer}}, After::Close);
        });
        TavixNetResponse response;
        TavixNetResult r = TavixNet_HttpGet(server.Url("/status-line"), response, {});
        EXPECT_TRUE(r.ok) << c.name << ": " << r.message;
        EXPECT_EQ(response.statusCode, 200) << c.name;
        EXPECT_EQ(response.statusText, c.expectedText) << c.name;
        EXPECT_EQ(response.GetBodyAsString(), "ok") << c.name;
    }
}

TEST_F(HttpRequestTest, RedirectHopPhraseDoesNotShowThroughAPhraselessFinalAnswer)
{
    server.Route("/bare", [](const ReceivedRequest&) {
        HttpReply r = HttpReply::Text(200, "bare");
        r.noReason = true;
        return r;
    });
    TavixNetResponse response;
    ASSERT_TRUE(TavixNet_HttpGet(server.Url("/redirect-to?location=/bare&status=301"), response, {}).ok);
    EXPECT_EQ(response.GetBodyAsString(), "bare");
    EXPECT_EQ(response.statusText, "");
}

TEST_F(HttpRequestTest, HeaderLinesKeepDuplicatesAndTrailingBlanks)
{
    server.Route("/odd-headers", [](const ReceivedRequest&) {
        return HttpReply::Raw({Piece{Ms(0),
                                     "HTTP/1.1 200 OK\r\nX-Pad:  \t value \r\nX-Twice: 1\r\n"
                                     "X-Twice: 2\r\nX-Empty:\r\nContent-Length: 0\r\n\r\n"}},
                              After::Close);
    });
    TavixNetResponse response;
    ASSERT_TRUE(TavixNet_HttpGet(server.Url("/odd-headers"), response, {}).ok);
    EXPECT_EQ(response.headers.Get("X-Pad"), "value ");
    EXPECT_EQ(response.headers.GetAll("x-twice"), (std::vector<std::string>{"1", "2"}));
    EXPECT_TRUE(response.headers.Has("X-Empty"));
    EXPECT_EQ(response.headers.Get("X-Empty"), "");
}

TEST_F(HttpRequestTest, DataCallbackReceivesTheBodyOnTheCallingThread)
{
    TavixNetHttpRequest request;
    request.url = server.Url("/chunked/20000");
    std::string collected;
    bool otherThread = false;
    const auto caller = std::this_thread::get_id();
    request.onData = [&](const TavixNetBytes& chunk) {
        collected += Text(chunk);
        otherThread = otherThread || std::this_thread::get_id() != caller;
    };
    TavixNetResponse response;
    ASSERT_TRUE(TavixNet_HttpRequest(request, response).ok);
    EXPECT_TRUE(response.body.empty());
    EXPECT_EQ(collected.size(), 20000u);
    EXPECT_EQ(collected.substr(0, 3), "abc");
    EXPECT_FALSE(otherThread);
}

TEST_F(HttpRequestTest, RequestProgressCallbacksSeeBothDirections)
{
    TavixNetHttpRequest request;
    request.url = server.Url("/echo-body");
    request.method = TavixNetHttpMethod::Post;
    request.body = TavixNetBytes(30000, 'q');
    std::int64_t lastDown = 0, downTotal = 0, lastUp = 0, upTotal = 0;
    bool zeroReported = false;
    request.onDownloadProgress = [&](std::int64_t now, std::int64_t total) {
        zeroReported = zeroReported || now <= 0;
        lastDown = now;
        downTotal = total;
    };
    request.onUploadProgress = [&](std::int64_t now, std::int64_t total) {
        zeroReported = zeroReported || now <= 0;
        lastUp = now;
        upTotal = total;
    };
    TavixNetResponse response;
    ASSERT_TRUE(TavixNet_HttpRequest(request, response).ok);
    EXPECT_EQ(response.body.size(), 30000u);
    EXPECT_FALSE(zeroReported);
    EXPECT_EQ(lastUp, 30000);
    EXPECT_EQ(upTotal, 30000);
    EXPECT_EQ(lastDown, 30000);
    EXPECT_EQ(downTotal, 30000);
}

TEST_F(HttpRequestTest, ProcessWideProgressCallbacksRunForShortcuts)
{
    std::int64_t lastDown = 0, combinedNow = 0, third = -1;
    int combinedCalls = 0;
    bool zeroReported = false;
    TavixNetTransferCallbacks callbacks;
    callbacks.onDownloadProgress = [&](std::int64_t now, std::int64_t) {
        zeroReported = zeroReported || now <= 0;
        lastDown = now;
    };
    callbacks.onUploadProgress = [&](std::int64_t now, std::int64_t) { zeroReported = zeroReported || now <= 0; };
    callbacks.onProgress = [&](std::int64_t now, std::int64_t, std::int64_t reserved) {
        ++combinedCalls;
        combinedNow = now;
        third = reserved;
    };
    TavixNet_SetTransferCallbacks(callbacks);
    TavixNetResponse response;
    ASSERT_TRUE(TavixNet_HttpPost(server.Url("/echo-body"), TavixNetBytes(5000, 'p'), response, {}).ok);
    EXPECT_FALSE(zeroReported);
    EXPECT_EQ(lastDown, 5000);
    EXPECT_GT(combinedCalls, 0);
    EXPECT_EQ(combinedNow, 10000); // download and upload figures added
    EXPECT_EQ(third, 0);
}

TEST_F(HttpRequestTest, VerbShortcutsSendTheirMethodAndBody)
{
    using BodyCall =
        TavixNetResult (*)(const std::string&, const TavixNetBytes&, TavixNetResponse&, const TavixNetHttpOptions&);
    using PlainCall = TavixNetResult (*)(const std::string&, TavixNetResponse&, const TavixNetHttpOptions&);
    struct Case {
        const char* method;
        BodyCall withBody;
        PlainCall plain;
    };
    const std::vector<Case> cases = {
        {"GET", nullptr, &TavixNet_HttpGet},     {"DELETE", nullptr, &TavixNet_HttpDelete},
        {"POST", &TavixNet_HttpPost, nullptr},   {"PUT", &TavixNet_HttpPut, nullptr},
        {"PATCH", &TavixNet_HttpPatch, nullptr},
    };
    TavixNetHttpOptions options;
    options.headers.Add("X-Option", "yes");
    for (const Case& c : cases) {
        TavixNetResponse response;
        TavixNetResult r = c.withBody ? c.withBody(server.Url("/echo-body"), Bytes("payload"), response, options)
                                      : c.plain(server.Url("/echo-body"), response, options);
        ASSERT_TRUE(r.ok) << c.method << ": " << r.message;
        const ReceivedRequest seen = server.LastRequest();
        EXPECT_EQ(seen.method, c.method);
        EXPECT_EQ(seen.Header("X-Option"), "yes") << c.method;
        EXPECT_EQ(seen.body, c.withBody ? "payload" : "") << c.method;
    }
}

TEST_F(HttpRequestTest, PostWithEmptyBodySendsNoBody)
{
    TavixNetResponse response;
    ASSERT_TRUE(TavixNet_HttpPost(server.Url("/echo-body"), {}, response, {}).ok);
    const ReceivedRequest seen = server.LastRequest();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.body, "");
    EXPECT_FALSE(seen.HasHeader("Transfer-Encoding"));
}

TEST_F(HttpRequestTest, RequestMethodsIncludingCustomVerbs)
{
    struct Case {
        std::int32_t method;
        std::string custom;
        std::string expected;
    };
    for (const Case& c :
         {Case{TavixNetHttpMethod::Options, "", "OPTIONS"}, Case{TavixNetHttpMethod::Trace, "", "TRACE"},
          Case{TavixNetHttpMethod::Custom, "PURGE", "PURGE"}, Case{42, "", "GET"}}) {
        TavixNetHttpRequest request;
        request.url = server.Url("/echo");
        request.method = c.method;
        request.customMethod = c.custom;
        TavixNetResponse response;
        ASSERT_TRUE(TavixNet_HttpRequest(request, response).ok) << c.expected;
        EXPECT_EQ(server.LastRequest().method, c.expected);
    }
}

TEST_F(HttpRequestTest, EachSynchronousRequestUsesAConnectionOfItsOwn)
{
    TavixNetResponse response;
    ASSERT_TRUE(TavixNet_HttpGet(server.Url("/hello"), response, {}).ok);
    ASSERT_TRUE(TavixNet_HttpGet(server.Url("/hello"), response, {}).ok);
    EXPECT_EQ(server.AcceptCount(), 2u);
    const auto seen = server.Requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[0].connection, seen[1].connection);
}

TEST(HttpAutomaticStart, StartKeepsAConfigurationSetBeforeIt)
{
    HttpServer server;
    TavixNet_Shutdown();
    ASSERT_FALSE(TavixNet_IsInitialized());
    TavixNetConfig config = TavixNetConfig::Default();
    config.userAgent = "SetBeforeStart/1.0";
    config.enableCompression = false;
    TavixNet_SetConfig(config);

    TavixNetResponse response;
    TavixNetResult r = TavixNet_HttpGet(server.Url("/hello"), response, {});
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_TRUE(TavixNet_IsInitialized());
    EXPECT_EQ(server.LastRequest().Header("User-Agent"), "SetBeforeStart/1.0");
    EXPECT_FALSE(server.LastRequest().HasHeader("Accept-Encoding"));
    EXPECT_EQ(TavixNet_GetConfig().userAgent, "SetBeforeStart/1.0");
    TavixNet_SetConfig(TavixNetConfig::Default());
}

TEST(HttpAutomaticStart, EmptyUrlStillStartsTheLibrary)
{
    TavixNet_Shutdown();
    TavixNetResponse response;
    EXPECT_EQ(TavixNet_HttpGet("", response, {}).code, TavixNetResultCode::InvalidUrl);
    EXPECT_TRUE(TavixNet_IsInitialized());
}

} // namespace
