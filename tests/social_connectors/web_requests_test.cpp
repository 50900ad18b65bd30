// JSON, form, raw and multipart requests against a loopback API: headers in
// order, bodies, the server's error text, redirects refused.
#include "TavixSocial/WebRequests.h"
#include "TavixSocial/ConnectorSupport.h"

#include "TavixSocial/RateLimit.h"
#include "social_test_util.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

namespace {

using namespace TavixSocial;
using social_test::SentHeaderNames;
using tavix_fake::FakeApi;
using tavix_fake::GenericFakeApi;
using tavix_fake::HttpReply;
using tavix_fake::Json;
using TavixCanvas::JSONValue;
using Names = std::vector<std::string>;

// Each test gets its own fixture, so scripts, recorded calls, reply and status start fresh. The
// last two are passed to the helpers as outputs.
class WebRequests : public social_test::NetTest {
protected:
    JSONValue Body()
    {
        // The smallest body that counts as one: a null JSONValue sends no body at all, so an
        // object is needed where the body matters.
        JSONValue body = JSONValue::MakeObject();
        body.Set("a", "b");
        return body;
    }

    GenericFakeApi api;
    JSONValue reply;
    // Starts at a value that differs from the 0 of a failed transfer, so a check for 0 shows that
    // the helper wrote it.
    int status = -1;
};

TEST_F(WebRequests, GetWithoutBodyOrTokenSendsOnlyAccept)
{
    const TavixNetResult r =
        JsonRequest(TavixNetHttpMethod::Get, api.BaseUrl() + "/x", JSONValue(), "", reply, &status);
    ASSERT_TRUE(r.ok) << r.message;
    const tavix_fake::ApiCall call = api.LastCall("GET", "/x");
    EXPECT_EQ(SentHeaderNames(call), (Names{"accept", "user-agent"}));
    EXPECT_EQ(call.Header("accept"), "application/json");
    EXPECT_TRUE(call.body.empty());
    EXPECT_EQ(status, 200);
    EXPECT_TRUE(reply.IsObject());
}

TEST_F(WebRequests, HeaderOrderTokenExtrasAndContentType)
{
    // The token comes first, then the extras in the order given, then the type of the body. An
    // extra Accept replaces the default application/json; an extra Content-Type gives way, since
    // the body is JSON: text/csv goes in and application/json is sent.
    JsonRequest(TavixNetHttpMethod::Post, api.BaseUrl() + "/a", Body(), "T0k", reply, nullptr,
                {{"X-One", "1"}, {"Accept", "text/plain"}, {"Content-Type", "text/csv"}});
    tavix_fake::ApiCall call = api.LastCall("POST", "/a");
    EXPECT_EQ(SentHeaderNames(call), (Names{"authorization", "x-one", "accept", "content-type", "user-agent"}));
    EXPECT_EQ(call.Header("authorization"), "Bearer T0k");
    EXPECT_EQ(call.Header("accept"), "text/plain");
    EXPECT_EQ(call.Header("content-type"), "application/json");
    EXPECT_EQ(call.json, (Json{{"a", "b"}}));

    // Without a body the extra content type stays, and nothing is sent.
    JsonRequest(TavixNetHttpMethod::Post, api.BaseUrl() + "/b", JSONValue(), "", reply, nullptr,
                {{"Content-Type", "text/csv"}});
    call = api.LastCall("POST", "/b");
    EXPECT_EQ(SentHeaderNames(call), (Names{"accept", "content-type", "user-agent"}));
    EXPECT_EQ(call.Header("content-type"), "text/csv");
    EXPECT_TRUE(call.body.empty());
}

TEST_F(WebRequests, PostWithNullBodyIsSentEmptyWithoutContentType)
{
    ASSERT_TRUE(JsonRequest(TavixNetHttpMethod::Post, api.BaseUrl() + "/p", JSONValue(), "tok", reply).ok);
    const tavix_fake::ApiCall call = api.LastCall("POST", "/p");
    EXPECT_EQ(call.method, "POST");
    EXPECT_TRUE(call.body.empty());
    EXPECT_FALSE(call.HasHeader("content-type"));
    // Without an Accept among the extras the default goes before the token; in the test above it
    // was an extra and came after it.
    EXPECT_EQ(SentHeaderNames(call), (Names{"accept", "authorization", "user-agent"}));
}

TEST_F(WebRequests, RepliesThatAreNoJsonLeaveTheReplyNull)
{
    // An empty success is the service's (201, 204); any other body that is no
    // JSON is not, and whether the request was carried out is unknown.
    for (const char* body : {"", "<html>hi</html>", "{\"unterminated\": "}) {
        // The three bodies have the same status and type, so the body alone decides: the empty one
        // is a success, the other two are not.
        api.Script("GET", "/p", HttpReply::Text(200, body, "text/html"));
        reply = JSONValue::MakeObject();
        const TavixNetResult r =
            JsonRequest(TavixNetHttpMethod::Get, api.BaseUrl() + "/p", JSONValue(), "", reply, &status);
        if (*body == '\0') {
            EXPECT_TRUE(r.ok);
        } else {
            EXPECT_EQ(r.code, TavixNetResultCode::Unknown) << body;
            EXPECT_EQ(r.message, "the answer was not the service's (HTTP 200, text/html, not JSON)");
            EXPECT_TRUE(OutcomeUnknown(r));
        }
        EXPECT_TRUE(reply.IsNull()) << body;
        EXPECT_EQ(status, 200);
    }
    // An error status with an unreadable body is still a refusal here: with no text to show, the
    // message falls back to the status, and the url goes into the context.
    api.Script("GET", "/p", HttpReply::Text(404, "<html>gone</html>", "text/html"));
    const std::string url = api.BaseUrl() + "/p";
    const TavixNetResult r = JsonRequest(TavixNetHttpMethod::Get, url, JSONValue(), "", reply, &status);
    EXPECT_EQ(r.code, TavixNetResultCode::HttpError);
    EXPECT_EQ(r.message, "HTTP 404");
    EXPECT_EQ(r.context, url);
    EXPECT_EQ(r.httpStatus, 404);
    EXPECT_TRUE(reply.IsNull());
    EXPECT_EQ(status, 404);
}

TEST_F(WebRequests, ServerErrorTextsByTheFirstShapeThatApplies)
{
    // The order of the shapes decides. A string error is joined with message, and with
    // error_description when there is no message, so the second row drops C. An error object gives
    // its type before its message, and keeps the colon when the message is missing. An empty error
    // object with a description, or an array, fits no shape.
    const struct {
        const char* body;
        const char* message; // nullptr: none the service's, so the outcome is unknown
    } cases[] = {
        {R"({"error":"A","error_description":"B"})", "A: B"},
        {R"({"error":"A","message":"B","error_description":"C"})", "A: B"},
        {R"({"error":{"message":"A","type":"B"}})", "B: A"},
        {R"({"error":{"message":"A"}})", "A"},
        {R"({"error":{"type":"B"}})", "B: "},
        {R"({"error":{},"description":"A"})", nullptr},
        {R"({"ok":false,"description":"A"})", "A"},
        {R"({"title":"A","detail":"B"})", "A: B"},
        {R"({"title":"A"})", "A"},
        {R"({"status":422,"code":"DUPLICATE_POST","message":"A"})", "A"}, // LinkedIn
        {R"({"error":"","message":"A"})", ": A"},
        {R"({"error":"ExpiredToken","message":"Token has expired"})", "ExpiredToken: Token has expired"},
        {R"({"error":42})", "42"},
        {R"([1,2])", nullptr},
    };
    for (const auto& c : cases) {
        api.Script("POST", "/e", HttpReply::Text(400, c.body, "application/json"));
        const std::string url = api.BaseUrl() + "/e";
        const TavixNetResult r = JsonRequest(TavixNetHttpMethod::Post, url, Body(), "", reply, &status);
        EXPECT_FALSE(r.ok);
        // An HTTP 400 whose JSON fits no shape is treated as not coming from the service, so the
        // POST behind it may have been carried out: the code is Unknown instead of HttpError.
        EXPECT_EQ(r.code, c.message ? TavixNetResultCode::HttpError : TavixNetResultCode::Unknown) << c.body;
        EXPECT_EQ(r.httpStatus, 400) << c.body;
        EXPECT_EQ(status, 400);
        EXPECT_FALSE(reply.IsNull()) << c.body; // the parsed error body is kept
        if (c.message == nullptr) {
            EXPECT_EQ(r.message, "the answer was not the service's (HTTP 400, application/json)") << c.body;
            EXPECT_EQ(r.context, url) << c.body;
        } else {
            EXPECT_EQ(r.message, c.message) << c.body;
            // The url goes into the context when the answer was not the service's; a text from the
            // service stands alone.
            EXPECT_TRUE(r.context.empty()) << c.body;
            EXPECT_EQ(r.seconds, 0) << c.body;
        }
    }
}

TEST_F(WebRequests, TransportFailureLeavesStatusZeroAndNullReply)
{
    // The fake takes a port and gives it back when the block ends, so nothing listens there and
    // the connection is refused.
    int port = 0;
    {
        GenericFakeApi gone;
        port = gone.Port();
    }
    reply = JSONValue::MakeObject();
    TavixNetHttpHeaders headers;
    headers.Add("Stale", "1");
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/x";
    const TavixNetResult r = JsonRequest(TavixNetHttpMethod::Get, url, JSONValue(), "", reply, &status, {}, &headers);
    EXPECT_EQ(r.code, TavixNetResultCode::ConnectFailed);
    EXPECT_EQ(r.context, url);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(reply.IsNull());
    EXPECT_TRUE(headers.Empty());
}

TEST_F(WebRequests, AFailureAfterTheWholeRequestIsJudgedByWhatWasSent)
{
    // Whatever ends the transfer once the request is out, without an answer
    // to read, leaves its outcome unknown, and says what happened.
    HttpReply longHeader = FakeApi::JsonReply(200, Json::object());
    longHeader.headers.emplace_back("x-padding", std::string(std::size_t{1} << 20, 'a'));
    const struct {
        const char* what;
        HttpReply answer;
        const char* message;
    } cases[] = {
        {"a header line of 1 MB", longHeader, "the reply's header is too large"},
        {"a header block of 2 MB",
         [] {
             // Forty lines of 50000 bytes make 2000000 in total. Each line is far below the 1 MB
             // of the case before, so it is the size of the whole block that is tested.
             HttpReply reply = FakeApi::JsonReply(200, Json::object());
             for (int i = 0; i < 40; ++i)
                 reply.headers.emplace_back("x-padding-" + std::to_string(i), std::string(50000, 'b'));
             return reply;
         }(),
         "the reply's header is too large"},
        {"the connection closed unanswered", HttpReply::Raw({}, tavix_test::After::Close), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        api.Script("POST", "/odd", c.answer);
        const TavixNetResult r = JsonRequest(TavixNetHttpMethod::Post, api.BaseUrl() + "/odd", Body(), "", reply);
        EXPECT_FALSE(r.ok);
        // The request was out in full in these cases, and even the status 200 in the oversized
        // headers does not count as an answer.
        EXPECT_TRUE(OutcomeUnknown(r)) << static_cast<int>(r.code) << " " << r.message;
        if (c.message != nullptr) {
            EXPECT_EQ(r.message, c.message);
        }
    }
    // Refused before anything was sent: a plain failure.
    int port = 0;
    {
        GenericFakeApi gone;
        port = gone.Port();
    }
    // No connection means that no byte of the request left, so a repeat cannot post twice and the
    // outcome is known.
    const TavixNetResult refused =
        JsonRequest(TavixNetHttpMethod::Post, "http://127.0.0.1:" + std::to_string(port) + "/x", Body(), "", reply);
    EXPECT_EQ(refused.code, TavixNetResultCode::ConnectFailed);
    EXPECT_FALSE(OutcomeUnknown(refused));
}

TEST_F(WebRequests, ResponseHeadersAreReplacedAlsoOnFailure)
{
    // The failing reply carries a header of its own, so the test sees both halves: r1 is there
    // after an HTTP 500 and the earlier Stale is gone, which means the list is replaced and not
    // added to.
    HttpReply failing = FakeApi::JsonReply(500, Json{{"error", "boom"}});
    failing.headers.emplace_back("X-Request-Id", "r1");
    api.Script("GET", "/h", failing);
    TavixNetHttpHeaders headers;
    headers.Add("Stale", "1");
    const TavixNetResult r =
        JsonRequest(TavixNetHttpMethod::Get, api.BaseUrl() + "/h", JSONValue(), "", reply, nullptr, {}, &headers);
    EXPECT_EQ(r.message, "boom");
    EXPECT_EQ(headers.Get("X-Request-Id"), "r1");
    EXPECT_FALSE(headers.Has("Stale"));
}

TEST_F(WebRequests, SlowRepliesWaitAndTimeOutsFail)
{
    // 300 ms lie within the fixture's time-out, so the reply is waited for. Below, the limit is
    // 200 ms and the reply takes 3000 ms.
    api.Delay("GET", "/slow", tavix_fake::Ms(300));
    ASSERT_TRUE(JsonRequest(TavixNetHttpMethod::Get, api.BaseUrl() + "/slow", JSONValue(), "", reply).ok);

    TavixNetConfig config = tavix_test::QuickConfig();
    config.timeoutMs = 200;
    ASSERT_TRUE(TavixNet_Initialize(config));
    api.Delay("GET", "/slow", tavix_fake::Ms(3000));
    const TavixNetResult r =
        JsonRequest(TavixNetHttpMethod::Get, api.BaseUrl() + "/slow", JSONValue(), "", reply, &status);
    EXPECT_EQ(r.code, TavixNetResultCode::Timeout);
    EXPECT_EQ(status, 0);
}

// Every helper refuses a redirect: nothing reaches the other server, and the
// credentials go nowhere else.
TEST_F(WebRequests, RedirectsAreRefusedAndNothingIsSentOn)
{
    // The target is a server of this test's own, so a followed redirect would show up as a
    // recorded call there.
    GenericFakeApi elsewhere;
    // 307 and 308 matter most: a client that follows them repeats the method and the body, which
    // would hand the form's password to the other server.
    for (int code : {301, 302, 303, 307, 308}) {
        api.Script("*", "/r", HttpReply::Redirect(code, elsewhere.BaseUrl() + "/stolen"), -1);
        const std::string url = api.BaseUrl() + "/r";
        std::vector<TavixNetResult> results;
        results.push_back(JsonRequest(TavixNetHttpMethod::Post, url, Body(), "secret-token", reply, &status));
        EXPECT_EQ(status, code);
        results.push_back(FormPost(url, {{"password", "pw"}}, "", "user", "basic-password", reply, &status));
        results.push_back(RawPost(url, tavix_test::Bytes("raw"), "image/png", "secret-token", reply, &status));
        results.push_back(MultipartPost(url, {{"a", "b"}}, {}, "secret-token", reply, &status));
        for (const TavixNetResult& r : results) {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.code, TavixNetResultCode::HttpError);
            EXPECT_EQ(r.message, "redirect refused (HTTP " + std::to_string(code) + ")");
            EXPECT_EQ(r.httpStatus, code);
            EXPECT_TRUE(reply.IsNull());
        }
        api.ClearScript();
    }
    EXPECT_EQ(elsewhere.CallCount(), 0u);
}

TEST_F(WebRequests, FormPostEncodesAndOrdersHeaders)
{
    // No fields still make a form: the body is empty but the content type is sent. With neither
    // token nor user there is no Authorization header.
    ASSERT_TRUE(FormPost(api.BaseUrl() + "/f", {}, "", "", "", reply, &status).ok);
    tavix_fake::ApiCall call = api.LastCall("POST", "/f");
    EXPECT_TRUE(call.body.empty());
    EXPECT_EQ(call.Header("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(SentHeaderNames(call), (Names{"accept", "content-type", "user-agent"}));

    // Both a token and a user are given, and the token wins. A space becomes %20 and not +, &
    // becomes %26 and = becomes %3D, while ~ stays as it is; the field with an empty value is sent
    // as k=.
    FormPost(api.BaseUrl() + "/f", {{"a b&", "x y&z=~"}, {"k", ""}}, "tok", "user", "pw", reply);
    call = api.LastCall("POST", "/f");
    EXPECT_EQ(call.body, "a%20b%26=x%20y%26z%3D~&k=");
    EXPECT_EQ(SentHeaderNames(call), (Names{"accept", "content-type", "authorization", "user-agent"}));
    EXPECT_EQ(call.Header("authorization"), "Bearer tok");
}

TEST_F(WebRequests, FormPostBasicAuthenticationWithAnEmptyPassword)
{
    const TavixNetResult r =
        FormPost(api.BaseUrl() + "/token", {{"grant_type", "client_credentials"}}, "", "client-id", "", reply);
    ASSERT_TRUE(r.ok) << r.message;
    const tavix_fake::ApiCall call = api.LastCall("POST", "/token");
    // An empty password does not turn Basic authentication off: the colon stays, so the user name
    // with a bare colon after it is what gets encoded.
    EXPECT_EQ(call.Header("authorization"), "Basic " + tavix_test::Base64Encode("client-id:"));
    EXPECT_EQ(call.FormValue("grant_type"), "client_credentials");
}

TEST_F(WebRequests, RawAndMultipartPostsCarryTheirBodies)
{
    // The length is given because the text starts with a zero byte; without it the string would be
    // empty, and the check that binary bodies arrive whole would be lost.
    const std::string bytes("\x00\x01png\xff", 6);
    ASSERT_TRUE(RawPost(api.BaseUrl() + "/blob", tavix_test::Bytes(bytes), "image/png", "tok", reply, &status).ok);
    tavix_fake::ApiCall call = api.LastCall("POST", "/blob");
    EXPECT_EQ(call.body, bytes);
    EXPECT_EQ(SentHeaderNames(call), (Names{"accept", "content-type", "authorization", "user-agent"}));
    EXPECT_EQ(call.Header("content-type"), "image/png");

    ASSERT_TRUE(MultipartPost(api.BaseUrl() + "/m", {}, {}, "", reply).ok);
    call = api.LastCall("POST", "/m");
    const std::string type = call.Header("content-type");
    // rfind with position 0 matches at the start alone, so this is a test for the prefix; the full
    // boundary is then read from the header.
    ASSERT_EQ(type.rfind("multipart/form-data; boundary=----TavixSocial", 0), 0u) << type;
    EXPECT_EQ(call.body, "--" + type.substr(type.find('=') + 1) + "--\r\n");
    EXPECT_FALSE(call.HasHeader("authorization"));

    // The quotes in the name would end the quoted file name in the part's header, so they go out
    // as %22. Fields come before files, which puts the description at index 0.
    MultipartFile file{"file", "a \"b\".png", "image/png", tavix_test::Bytes(bytes), {}};
    ASSERT_TRUE(MultipartPost(api.BaseUrl() + "/m", {{"description", "alt text"}}, {file}, "tok", reply).ok);
    call = api.LastCall("POST", "/m");
    ASSERT_TRUE(call.multipartValid);
    ASSERT_EQ(call.parts.size(), 2u);
    EXPECT_EQ(call.parts[0].name, "description");
    EXPECT_EQ(call.parts[0].data, "alt text");
    EXPECT_EQ(call.parts[1].fileName, "a %22b%22.png");
    EXPECT_EQ(call.parts[1].data, bytes);
    EXPECT_EQ(call.Header("authorization"), "Bearer tok");
}

TEST(RateLimitReset, TheHeadersOfTheNetworks)
{
    constexpr std::int64_t now = 2000000000; // Wed, 18 May 2033 03:33:20 GMT
    // The reset is the latest of the times that apply: 60, 600 and 30 s ahead give 600. Fractions
    // are cut (372.6 gives 372), and nothing goes beyond two days, so 99999999 s becomes 172800. A
    // day quota is left out while some of it remains: with 5 left, 1800 applies and not 60000.
    const struct {
        int status;
        HeaderPairs headers;
        // 0 means that no time is known: no header, a time already past, a wait of 0 or a value
        // that cannot be read.
        std::int64_t until;
    } cases[] = {
        {429, {}, 0},
        {429, {{"Retry-After", "120"}}, now + 120},
        {429, {{"Retry-After", "Wed, 18 May 2033 04:33:20 GMT"}}, now + 3600},
        {429, {{"x-rate-limit-reset", "2000000900"}}, now + 900}, // X: Unix seconds
        {429, {{"X-Ratelimit-Reset", "372"}}, now + 372}, // Reddit: seconds to go
        {429, {{"x-ratelimit-reset", "372.6"}}, now + 372},
        {429, {{"X-RateLimit-Reset", "2033-05-18T03:43:20.000Z"}}, now + 600}, // an ISO time
        {429, {{"retry-after", "60"}, {"x-ratelimit-reset", "600"}, {"x-rate-limit-reset", "2000000030"}}, now + 600},
        {429, {{"Retry-After", "0"}}, 0},
        {429, {{"x-rate-limit-reset", "1999999990"}}, 0}, // already passed
        {429, {{"Retry-After", "99999999"}}, now + 2 * 24 * 3600},
        // X: a daily quota's reset counts only once that quota is spent.
        {429,
         {{"x-rate-limit-remaining", "0"},
          {"x-rate-limit-reset", "2000001800"},
          {"x-user-limit-24hour-remaining", "5"},
          {"x-user-limit-24hour-reset", "2000060000"}},
         now + 1800},
        {429,
         {{"x-rate-limit-reset", "2000000900"},
          {"x-user-limit-24hour-remaining", "0"},
          {"x-user-limit-24hour-reset", "2000060000"},
          {"x-app-limit-24hour-remaining", "12"},
          {"x-app-limit-24hour-reset", "2000090000"}},
         now + 60000},
        {429,
         {{"x-rate-limit-reset", "2000000900"},
          {"x-user-limit-24hour-remaining", "3"},
          {"x-user-limit-24hour-reset", "2000060000"},
          {"x-app-limit-24hour-remaining", "0"},
          {"x-app-limit-24hour-reset", "2000090000"}},
         now + 90000},
        {429, {{"Retry-After", "soon"}, {"x-ratelimit-reset", "-5"}}, 0},
        {503, {{"Retry-After", "30"}}, now + 30},
        {503, {{"x-rate-limit-reset", "2000000900"}}, 0},
        {400, {{"Retry-After", "30"}}, 0},
        {200, {{"x-rate-limit-reset", "2000000900"}}, 0},
    };
    for (const auto& c : cases) {
        TavixNetHttpHeaders headers;
        for (const auto& [name, value] : c.headers)
            headers.Add(name, value);
        const std::string shown = c.headers.empty() ? "" : c.headers.front().first + ": " + c.headers.front().second;
        // The status decides which headers count: 429 takes each kind in the table, 503 takes
        // Retry-After but not x-rate-limit-reset, and the 400 and 200 rows give 0 in spite of
        // their headers.
        EXPECT_EQ(RateLimitResetOf(c.status, headers, now), c.until) << c.status << " " << shown;
    }
}

TEST_F(WebRequests, ARateLimitRefusalSaysUntilWhenAndNotesIt)
{
    const std::int64_t before = std::time(nullptr);
    HttpReply limited =
        HttpReply::Text(429, R"({"title":"Too Many Requests","detail":"Too Many Requests"})", "application/json");
    limited.headers.emplace_back("x-rate-limit-reset", std::to_string(before + 900));
    // The helpers are not handed the scope; it picks up the refusals of requests made while it is
    // open.
    RateLimitScope scope;
    {
        // A scope inside keeps its own notes.
        RateLimitScope inner;
        // A 429 without a reset header is called rate limited but names no time, and the inner
        // scope stays at 0.
        api.Script("POST", "/limited", HttpReply::Text(429, ""));
        const TavixNetResult r = JsonRequest(TavixNetHttpMethod::Post, api.BaseUrl() + "/limited", Body(), "", reply);
        EXPECT_EQ(r.httpStatus, 429);
        EXPECT_NE(r.message.find("(rate limited)"), std::string::npos) << r.message;
        EXPECT_EQ(inner.Until(), 0);
    }
    api.Script("POST", "/limited", limited);
    const TavixNetResult r = FormPost(api.BaseUrl() + "/limited", {{"a", "b"}}, "", "", "", reply, &status);
    EXPECT_EQ(status, 429);
    EXPECT_EQ(r.code, TavixNetResultCode::HttpError);
    // The message gives the time in UTC, so the expected text is formatted in the same way,
    // independent of the machine's time zone.
    const std::time_t until = static_cast<std::time_t>(before + 900);
    std::tm utc{};
    gmtime_r(&until, &utc);
    char when[40];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", &utc);
    EXPECT_EQ(r.message,
              std::string("Too Many Requests: Too Many Requests (rate limited; try again after ") + when + ")");
    EXPECT_EQ(scope.Until(), before + 900);

    // Other failures note nothing.
    api.Script("POST", "/limited", HttpReply::Text(500, ""));
    EXPECT_FALSE(FormPost(api.BaseUrl() + "/limited", {}, "", "", "", reply).ok);
    EXPECT_EQ(scope.Until(), before + 900);
}

} // namespace
