// Request headers on the wire: merge order, User-Agent, Authorization, HTTP
// authentication, configuration switches, and refusal of unsafe header text.
#include "TavixNet.h"
#include "http_test_util.h"

#include "tavix_test/HttpServer.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace tavix_test;
using http_test::Bytes;

// Each test gets a new fixture object, hence its own server with counters at zero. SetUp
// initializes the library with QuickConfig every time, which lets single tests change the
// configuration without putting it back.
class HttpHeadersTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(TavixNet_Initialize(http_test::QuickConfig())); }

    // Names of the headers the server received, without those the backend adds itself.
    static std::string OwnHeaderNames(const ReceivedRequest& request)
    {
        // The names are compared in exactly this spelling, so a header sent as "host" would stay
        // in the list. The order of arrival is kept, because the merge order is what the caller
        // checks.
        HeaderList own;
        for (const auto& h : request.headers) {
            const std::string n = h.first;
            if (n != "Host" && n != "Accept" && n != "Accept-Encoding" && n != "Content-Length" && n != "Content-Type")
                own.push_back(h);
        }
        return http_test::NamesInOrder(own);
    }

    HttpServer server;
};

TEST_F(HttpHeadersTest, OptionHeadersReplaceRequestHeadersAndGeneratedOnesComeLast)
{
    TavixNetHttpRequest request;
    request.url = server.Url("/echo");
    request.headers.Add("X-First", "1");
    request.headers.Add("X-Shared", "from-request");
    request.headers.Add("X-Second", "2");
    // Differs from the earlier X-Shared only in letter case. The option header below must remove
    // both lines, not just the one that matches first.
    request.headers.Add("x-shared", "again-from-request");
    request.options.headers.Add("X-SHARED", "from-options");
    request.options.headers.Add("X-Option", "o");
    request.options.authType = TavixNetAuthType::Bearer;
    request.options.credentials.token = "tok123";
    TavixNetResponse response;
    ASSERT_TRUE(TavixNet_HttpRequest(request, response).ok);

    const ReceivedRequest seen = server.LastRequest();
    // The replaced header does not keep its old place between X-First and X-Second: it moves
    // behind the remaining request headers, at the head of the option headers. User-Agent and
    // Authorization follow as the generated ones.
    EXPECT_EQ(OwnHeaderNames(seen), "x-first,x-second,x-shared,x-option,user-agent,authorization");
    EXPECT_EQ(seen.Header("X-Shared"), "from-options");
    EXPECT_EQ(seen.Header("User-Agent"), "TavixNet/0.1");
    EXPECT_EQ(seen.Header("Authorization"), "Bearer tok123");
    // The exact bytes as they reached the server.
    EXPECT_NE(seen.raw.find("\r\nX-SHARED: from-options\r\nX-Option: o\r\nUser-Agent: TavixNet/0.1\r\n"
                            "Authorization: Bearer tok123\r\n"),
              std::string::npos)
        << seen.raw;
}

TEST_F(HttpHeadersTest, UserAgentOfTheRequestWinsInAnyLetterCase)
{
    TavixNetHttpRequest request;
    request.url = server.Url("/echo");
    request.headers.Add("user-AGENT", "Mine/2");
    TavixNetResponse response;
    ASSERT_TRUE(TavixNet_HttpRequest(request, response).ok);
    const ReceivedRequest seen = server.LastRequest();
    EXPECT_EQ(seen.Header("User-Agent"), "Mine/2");
    int count = 0;
    // Counts both the caller's spelling and the generated one. A lookup by name yields a single
    // value and would not reveal a second User-Agent line.
    for (const auto& h : seen.headers)
        count += (h.first == "user-AGENT" || h.first == "User-Agent") ? 1 : 0;
    EXPECT_EQ(count, 1);
}

TEST_F(HttpHeadersTest, EmptyConfiguredUserAgentSendsNone)
{
    TavixNetConfig config = http_test::QuickConfig();
    config.userAgent.clear();
    // Replaces the configuration set in SetUp; the next request must already follow it.
    TavixNet_SetConfig(config);
    TavixNetResponse response;
    ASSERT_TRUE(TavixNet_HttpGet(server.Url("/echo"), response, {}).ok);
    EXPECT_FALSE(server.LastRequest().HasHeader("User-Agent"));
}

TEST_F(HttpHeadersTest, AuthorizationHeaderByAuthenticationKind)
{
    struct Case {
        const char* name;
        // A plain integer, so that the table can hold 6 and 99 next to the named kinds.
        std::int32_t authType;
        std::string token;
        std::string callerHeader; // Authorization set by the caller, empty: none
        std::string expected; // empty: no Authorization header at all
    };
    // The token decides in the bearer and raw cases: with one, the generated value takes the place
    // of the caller's header; without one, the caller's header goes out unchanged. The last three
    // rows have a token but a kind that must not use it.
    const std::vector<Case> cases = {
        {"bearer replaces the caller's", TavixNetAuthType::Bearer, "abc", "Custom x", "Bearer abc"},
        {"raw token alone", TavixNetAuthType::RawAuthorization, "Token t-1", "", "Token t-1"},
        {"bearer without token keeps the caller's", TavixNetAuthType::Bearer, "", "Custom x", "Custom x"},
        {"raw without token keeps the caller's", TavixNetAuthType::RawAuthorization, "", "Custom y", "Custom y"},
        {"kind 6 sets nothing", 6, "abc", "", ""},
        {"unknown kind sets nothing", 99, "abc", "", ""},
        {"none", TavixNetAuthType::None, "abc", "", ""},
    };
    for (const Case& c : cases) {
        TavixNetHttpOptions options;
        options.authType = c.authType;
        options.credentials.token = c.token;
        if (!c.callerHeader.empty())
            options.headers.Add("Authorization", c.callerHeader);
        TavixNetResponse response;
        ASSERT_TRUE(TavixNet_HttpGet(server.Url("/echo"), response, options).ok) << c.name;
        const ReceivedRequest seen = server.LastRequest();
        // The presence check tells a missing header from one sent with an empty value.
        EXPECT_EQ(seen.HasHeader("Authorization"), !c.expected.empty()) << c.name;
        EXPECT_EQ(seen.Header("Authorization"), c.expected) << c.name;
    }
}

TEST_F(HttpHeadersTest, BasicAuthentication)
{
    TavixNetHttpOptions options;
    options.authType = TavixNetAuthType::Basic;
    options.credentials.username = "alice";
    options.credentials.password = "s3cret";
    TavixNetResponse response;
    TavixNetResult r = TavixNet_HttpGet(server.Url("/basic-auth/alice/s3cret"), response, options);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(response.GetBodyAsString(), "authenticated");

    // The same response object is used again, so the status 401 below also shows that the earlier
    // result was overwritten. An HTTP error still fills in the response.
    options.credentials.password = "wrong";
    r = TavixNet_HttpGet(server.Url("/basic-auth/alice/s3cret"), response, options);
    EXPECT_EQ(r.code, TavixNetResultCode::HttpError);
    EXPECT_EQ(r.httpStatus, 401);
    EXPECT_EQ(response.statusCode, 401);
}

TEST_F(HttpHeadersTest, DigestAuthentication)
{
    TavixNetHttpOptions options;
    options.authType = TavixNetAuthType::Digest;
    options.credentials.username = "bob";
    options.credentials.password = "pa55";
    TavixNetResponse response;
    TavixNetResult r = TavixNet_HttpGet(server.Url("/digest-auth/bob/pa55?x=1"), response, options);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(response.GetBodyAsString(), "authenticated");
    const auto seen = server.Requests();
    ASSERT_EQ(seen.size(), 2u); // challenge, then the answer to it
    // A digest is computed with the nonce from the server's challenge, so the first request cannot
    // carry an answer yet.
    EXPECT_FALSE(seen[0].HasHeader("Authorization"));
    const std::string answer = seen[1].Header("Authorization");
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(answer.rfind("Digest ", 0), 0u);
    EXPECT_NE(answer.find("username=\"bob\""), std::string::npos);
    // The uri field has to include the query, because the digest covers the whole request target
    // and not just the path.
    EXPECT_NE(answer.find("uri=\"/digest-auth/bob/pa55?x=1\""), std::string::npos);

    options.credentials.password = "wrong";
    r = TavixNet_HttpGet(server.Url("/digest-auth/bob/pa55"), response, options);
    EXPECT_EQ(r.code, TavixNetResultCode::HttpError);
    EXPECT_EQ(r.httpStatus, 401);
}

TEST_F(HttpHeadersTest, CompressionSwitchOffersEncodingsOnlyWhenOn)
{
    TavixNetResponse response;
    ASSERT_TRUE(TavixNet_HttpGet(server.Url("/echo"), response, {}).ok);
    EXPECT_NE(server.LastRequest().Header("Accept-Encoding").find("gzip"), std::string::npos);

    // Starts from a new QuickConfig, so the compression switch is the only difference from the
    // request above.
    TavixNetConfig config = http_test::QuickConfig();
    config.enableCompression = false;
    TavixNet_SetConfig(config);
    ASSERT_TRUE(TavixNet_HttpGet(server.Url("/echo"), response, {}).ok);
    EXPECT_FALSE(server.LastRequest().HasHeader("Accept-Encoding"));
}

TEST_F(HttpHeadersTest, PlainHttpStaysOnHttp11WithHttp2Enabled)
{
    TavixNetResponse response;
    ASSERT_TRUE(TavixNet_HttpGet(server.Url("/echo"), response, {}).ok);
    EXPECT_EQ(server.LastRequest().version, "HTTP/1.1");
    // A client that tries to move a clear-text connection to HTTP/2 by upgrade announces it with
    // this header, while the request itself is still HTTP/1.1. The version check alone would miss
    // that.
    EXPECT_FALSE(server.LastRequest().HasHeader("Upgrade"));
}

// Header text with CR, LF or NUL would let a caller's data write extra header
// lines or a second request; such requests are refused before any byte is sent.
TEST_F(HttpHeadersTest, UnsafeHeaderTextIsRefusedBeforeAnythingIsSent)
{
    struct Case {
        const char* name;
        // Puts one bad text into an otherwise valid request, so a refusal can be traced to that
        // field.
        std::function<void(TavixNetHttpRequest&)> spoil;
    };
    // The length is given explicitly, because a string built from the literal alone would end at
    // the NUL and hold just "a".
    const std::string nul("a\0b", 3);
    const std::vector<Case> cases = {
        {"CR LF in a request header value",
         [](TavixNetHttpRequest& r) { r.headers.Add("X-Note", "ok\r\nX-Injected: 1"); }},
        {"LF in a request header name", [](TavixNetHttpRequest& r) { r.headers.Add("X-Bad\nName", "v"); }},
        {"NUL in an option header value", [&](TavixNetHttpRequest& r) { r.options.headers.Add("X-Nul", nul); }},
        {"CR in an option header name", [](TavixNetHttpRequest& r) { r.options.headers.Add("X\rY", "v"); }},
        {"CR LF in a custom method",
         [](TavixNetHttpRequest& r) {
             r.method = TavixNetHttpMethod::Custom;
             // The method opens the request line, so this text would complete one request and
             // start a second.
             r.customMethod = "GET / HTTP/1.1\r\nHost: x\r\n\r\nGET";
         }},
        {"LF in a bearer token",
         [](TavixNetHttpRequest& r) {
             r.options.authType = TavixNetAuthType::Bearer;
             // The token is placed behind "Bearer " in a header value, so its line feed would
             // begin a new header line.
             r.options.credentials.token = "t\nX-Injected: 1";
         }},
        {"CR LF in a raw authorization token",
         [](TavixNetHttpRequest& r) {
             r.options.authType = TavixNetAuthType::RawAuthorization;
             // Nothing follows the line break here, but together with the one that ends the header
             // it would form the empty line that closes the header block early.
             r.options.credentials.token = "Basic x\r\n";
         }},
    };
    for (const Case& c : cases) {
        TavixNetHttpRequest request;
        request.url = server.Url("/echo");
        c.spoil(request);
        TavixNetResponse response;
        TavixNetResult r = TavixNet_HttpRequest(request, response);
        EXPECT_EQ(r.code, TavixNetResultCode::InvalidArgument) << c.name;
        // Pins the numeric value too, so renumbering the enumeration fails here even though the
        // comparison by name still passes.
        EXPECT_EQ(static_cast<int>(r.code), 24) << c.name;
        EXPECT_EQ(response.statusCode, 0) << c.name;
    }
    // Through the shortcuts, the upload and the download as well.
    TavixNetHttpOptions options;
    options.headers.Add("X-Note", "a\r\nb");
    TavixNetResponse response;
    EXPECT_EQ(TavixNet_HttpGet(server.Url("/echo"), response, options).code, TavixNetResultCode::InvalidArgument);
    EXPECT_EQ(TavixNet_HttpPost(server.Url("/echo"), Bytes("x"), response, options).code,
              TavixNetResultCode::InvalidArgument);
    EXPECT_EQ(TavixNet_HttpUploadFile(server.Url("/echo"), "/etc/hostname", response, options).code,
              TavixNetResultCode::InvalidArgument);
    // The folder does not exist, which by itself would be reported as a write failure. Getting
    // InvalidArgument shows that the headers are checked before the local file is opened.
    EXPECT_EQ(TavixNet_HttpDownloadFile(server.Url("/echo"), "/nonexistent-dir/x", options).code,
              TavixNetResultCode::InvalidArgument);

    // Accepted connections are counted apart from requests. Zero here means that no connection was
    // even opened, which zero requests alone would not prove.
    EXPECT_EQ(server.AcceptCount(), 0u);
    EXPECT_EQ(server.RequestCount(), 0u);
    // The same server answers a clean request normally.
    ASSERT_TRUE(TavixNet_HttpGet(server.Url("/echo"), response, {}).ok);
    // The counter does move for a good request, so the zeros above mean something.
    EXPECT_EQ(server.AcceptCount(), 1u);
}

} // namespace
