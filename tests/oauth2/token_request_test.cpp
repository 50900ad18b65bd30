// Code exchange and refresh against a loopback token endpoint: the form, client
// authentication, outcome merging, refused redirects and refused plain-http endpoints.
#include "TavixNet.h"
#include "oauth2_test_util.h"

#include "tavix_test/HttpServer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace tavix_test;

// Exercises TavixNet_OAuth2ExchangeCode and TavixNet_OAuth2Refresh against an in-process
// HttpServer. SetUp initializes the library, installs a 200 answer on /token and points config_ at
// it; a test then changes config_ or swaps the answer through Answer before it makes the call.
// What is checked is the returned result, the token record and the request the server recorded.
// Tests of failures mostly start from Stale(), so a field that the call did not clear shows up as
// "stale". The IPv6 test at the end builds a server of its own and does not use the fixture.
const std::string kTokenJson = R"({"access_token":"AT","token_type":"Bearer","refresh_token":"RT2"})";

// Googletest builds a new fixture object for each test, so changes to config_ and the server's
// request records do not carry over from one test to the next.
class OAuth2TokenRequest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes googletest skip the test body, so no request is tried on
        // a library that did not initialize.
        ASSERT_TRUE(TavixNet_Initialize(oauth2_test::QuickConfig()));
        Answer(200, kTokenJson);
        config_.tokenEndpoint = server.Url("/token");
        config_.clientId = "cid";
        // The redirect URI only has to appear as text in the posted form, so nothing needs to
        // listen on port 7777.
        config_.redirectUri = "http://127.0.0.1:7777/cb";
    }

    // Calling this again replaces the earlier answer for /token, which lets one test play several
    // server replies in turn.
    void Answer(int status, const std::string& body)
    {
        // The handler runs when a request arrives, after Answer has returned, so status and body
        // are captured by value. Capturing the body by reference could leave it dangling.
        server.Route("/token", [status, body](const ReceivedRequest&) {
            return HttpReply::Text(status, body, "application/json");
        });
    }

    // A token record that a failed call must not leave as it was.
    static TavixNetOAuth2Token Stale()
    {
        TavixNetOAuth2Token token;
        // Only these three fields are seeded, so a test that starts from this record can show that
        // they are cleared, but says nothing about scope or expiry.
        token.accessToken = "stale";
        token.refreshToken = "stale";
        token.raw = "stale";
        return token;
    }

    HttpServer server;
    TavixNetOAuth2Config config_;
};

TEST_F(OAuth2TokenRequest, PublicClientExchangePostsTheFormInOrder)
{
    // "b" is inserted before "audience", yet the expected form has audience first: extra
    // parameters go out in key order, not in insertion order.
    config_.extraTokenParams["b"] = "2";
    config_.extraTokenParams["audience"] = "api x";
    TavixNetOAuth2Token token;
    // The code holds a slash and a space to pin the encoding: "c/d e" must arrive as c%2Fd%20e,
    // with the space as %20 and not as a plus sign.
    TavixNetResult r = TavixNet_OAuth2ExchangeCode(config_, "c/d e", "ver", token);
    ASSERT_TRUE(r.ok) << r.message;
    // On success the status stays 0 although the server answered 200; httpStatus is filled in for
    // failures only.
    EXPECT_EQ(r.httpStatus, 0);
    EXPECT_EQ(r.context, "");
    EXPECT_EQ(token.accessToken, "AT");
    EXPECT_EQ(token.refreshToken, "RT2");
    EXPECT_EQ(token.raw, kTokenJson);

    // The count is asserted before LastRequest is read, so the checks below run on the single
    // request this call made.
    ASSERT_EQ(server.RequestCount(), 1u);
    const ReceivedRequest request = server.LastRequest();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/token");
    EXPECT_EQ(request.body,
              "grant_type=authorization_code&code=c%2Fd%20e&redirect_uri=http%3A%2F%2F127.0.0.1%3A7777%2Fcb"
              "&client_id=cid&code_verifier=ver&audience=api%20x&b=2");
    EXPECT_EQ(request.Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(request.Header("Accept"), "application/json");
    // config_ has no client secret here, so the client identifies itself by client_id in the form
    // alone.
    EXPECT_FALSE(request.HasHeader("Authorization"));
}

TEST_F(OAuth2TokenRequest, EmptyVerifierAndEmptyFieldsStillSent)
{
    config_.redirectUri.clear();
    config_.clientId.clear();
    TavixNetOAuth2Token token;
    ASSERT_TRUE(TavixNet_OAuth2ExchangeCode(config_, "abc", "", token).ok);
    // The two empty settings are still sent as "redirect_uri=" and "client_id=", while an empty
    // verifier drops code_verifier from the form altogether.
    EXPECT_EQ(server.LastRequest().body, "grant_type=authorization_code&code=abc&redirect_uri=&client_id=");
}

TEST_F(OAuth2TokenRequest, SecretInBodyGoesLast)
{
    config_.clientSecret = "s e/c";
    config_.clientSecretInBody = true;
    // With an extra parameter present, the expected body shows that client_secret follows the
    // extras too, and not just the fixed fields.
    config_.extraTokenParams["z"] = "1";
    TavixNetOAuth2Token token;
    ASSERT_TRUE(TavixNet_OAuth2ExchangeCode(config_, "abc", "v", token).ok);
    const ReceivedRequest request = server.LastRequest();
    EXPECT_EQ(request.body,
              "grant_type=authorization_code&code=abc&redirect_uri=http%3A%2F%2F127.0.0.1%3A7777%2Fcb"
              "&client_id=cid&code_verifier=v&z=1&client_secret=s%20e%2Fc");
    // The secret travels one way at a time: once it is in the body, no Basic header may repeat it.
    EXPECT_FALSE(request.HasHeader("Authorization"));
}

TEST_F(OAuth2TokenRequest, BasicAuthenticationCarriesFormEncodedCredentials)
{
    // id and secret are the raw settings; user and password are the same values percent-encoded
    // one by one before they are joined with a colon. "my app:1" becomes my%20app%3A1, so a colon
    // inside the id cannot be taken for the separator. The last row shows that an empty id with a
    // secret still sends a header, built from ":x%3Ay".
    const struct {
        const char* id;
        const char* secret;
        const char* user;
        const char* password;
    } cases[] = {
        {"cid", "s3cret", "cid", "s3cret"},
        {"my app:1", "p@ss word/+", "my%20app%3A1", "p%40ss%20word%2F%2B"},
        {"", "x:y", "", "x%3Ay"},
    };
    for (const auto& c : cases) {
        config_.clientId = c.id;
        config_.clientSecret = c.secret;
        TavixNetOAuth2Token token;
        ASSERT_TRUE(TavixNet_OAuth2Refresh(config_, "R1", token).ok) << c.id;
        const ReceivedRequest request = server.LastRequest();
        EXPECT_EQ(request.Header("Authorization"), "Basic " + Base64Encode(std::string(c.user) + ":" + c.password))
            << c.id;
        EXPECT_EQ(request.body.find("client_secret"), std::string::npos);
        // The client id stays in the form even though the header carries it as well. Searching for
        // the name with its equals sign also matches the row with the empty id.
        EXPECT_NE(request.body.find("&client_id="), std::string::npos);
    }
}

TEST_F(OAuth2TokenRequest, RefreshPostsItsThreeFieldsAndKeepsAnUnrotatedToken)
{
    // The expected form is compared whole, so a refresh that sent this URI would fail the test.
    config_.redirectUri = "http://127.0.0.1:1/never-sent";
    // This answer carries no refresh_token, which is how a server says that the old one stays in
    // use.
    Answer(200, R"({"access_token":"AT3"})");
    TavixNetOAuth2Token token = Stale();
    TavixNetResult r = TavixNet_OAuth2Refresh(config_, "R 1", token);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(server.LastRequest().body, "grant_type=refresh_token&refresh_token=R%201&client_id=cid");
    EXPECT_EQ(token.accessToken, "AT3");
    // The kept value is the argument in its unencoded form, not the "stale" that the record held
    // before the call.
    EXPECT_EQ(token.refreshToken, "R 1");

    // Now the server does rotate, and its RT2 must win over the argument.
    Answer(200, kTokenJson);
    ASSERT_TRUE(TavixNet_OAuth2Refresh(config_, "R 1", token).ok);
    EXPECT_EQ(token.refreshToken, "RT2");
}

TEST_F(OAuth2TokenRequest, RefreshMayBeGivenTheRecordsOwnRefreshToken)
{
    Answer(200, R"({"access_token":"AT4"})");
    TavixNetOAuth2Token token;
    token.refreshToken = "KEEP";
    // The same string is the input and a part of the record being filled. It has to outlive the
    // reset of that record: KEEP must reach the form and then come back as the kept refresh token.
    TavixNetResult r = TavixNet_OAuth2Refresh(config_, token.refreshToken, token);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(server.LastRequest().body, "grant_type=refresh_token&refresh_token=KEEP&client_id=cid");
    EXPECT_EQ(token.accessToken, "AT4");
    EXPECT_EQ(token.refreshToken, "KEEP");
}

TEST_F(OAuth2TokenRequest, FailedRefreshKeepsNoOldRefreshToken)
{
    Answer(400, R"({"error":"invalid_grant"})");
    TavixNetOAuth2Token token;
    TavixNetResult r = TavixNet_OAuth2Refresh(config_, "R1", token);
    EXPECT_FALSE(r.ok);
    // The argument is copied into the record on success only. After a failure the caller has to
    // hold on to its own copy of "R1" if it wants to try again.
    EXPECT_EQ(token.refreshToken, "");
}

TEST_F(OAuth2TokenRequest, OutcomesOfTheAnswer)
{
    const std::string dash = " \xE2\x80\x94 ";
    // Each row shows how the body and the HTTP status are merged. An error object wins over the
    // status, so the first row is AuthenticationFailed with 400. A 200 with an unusable body
    // reports the reader's complaint. A 500 stays an HttpError even when its body holds a token,
    // and a 400 with an empty body is an HttpError too, not a malformed response.
    const struct {
        int status;
        std::string body;
        TavixNetResultCode code;
        std::string message;
        int httpStatus;
        const char* accessToken;
    } cases[] = {
        {400, R"({"error":"invalid_grant","error_description":"bad code"})", TavixNetResultCode::AuthenticationFailed,
         "token endpoint error: invalid_grant" + dash + "bad code", 400, ""},
        {200, "<html>not json</html>", TavixNetResultCode::AuthenticationFailed,
         "token endpoint returned a malformed response", 200, ""},
        {200, R"({"token_type":"Bearer"})", TavixNetResultCode::AuthenticationFailed,
         "token endpoint response carries no access_token", 200, ""},
        {500, R"({"access_token":"AT5"})", TavixNetResultCode::HttpError, "HTTP 500", 500, "AT5"},
        {400, "", TavixNetResultCode::HttpError, "HTTP 400", 400, ""},
    };
    for (const auto& c : cases) {
        Answer(c.status, c.body);
        TavixNetOAuth2Token token = Stale();
        TavixNetResult r = TavixNet_OAuth2ExchangeCode(config_, "abc", "v", token);
        EXPECT_FALSE(r.ok) << c.body;
        EXPECT_EQ(r.code, c.code) << c.body;
        EXPECT_EQ(r.message, c.message) << c.body;
        EXPECT_EQ(r.httpStatus, c.httpStatus) << c.body;
        // The 500 row leaves AT5 in the record although the call failed, so callers must test r.ok
        // and not whether a token is present.
        EXPECT_EQ(token.accessToken, c.accessToken) << c.body;
        EXPECT_EQ(token.raw, c.body) << c.body;
        EXPECT_EQ(token.refreshToken, "");
    }
}

TEST_F(OAuth2TokenRequest, UnreachableEndpointGivesTheTransportFailure)
{
    // The test counts on nothing listening on this port, so that the connection attempt itself
    // fails.
    config_.tokenEndpoint = "http://127.0.0.1:" + std::to_string(oauth2_test::FreePort()) + "/token";
    TavixNetOAuth2Token token = Stale();
    TavixNetResult r = TavixNet_OAuth2ExchangeCode(config_, "abc", "v", token);
    EXPECT_EQ(r.code, TavixNetResultCode::ConnectFailed) << r.message;
    EXPECT_EQ(r.context, config_.tokenEndpoint);
    EXPECT_EQ(r.httpStatus, 0);
    // No answer arrived, so raw is empty, whereas a bad answer would have been stored there.
    EXPECT_EQ(token.raw, "");
    EXPECT_FALSE(token.IsValid());
}

TEST_F(OAuth2TokenRequest, ArgumentChecksComeFirstAndSendNothing)
{
    TavixNetOAuth2Token token = Stale();
    // Leaving both the endpoint and the code empty makes the order of the checks visible: the
    // message names the code, so that check runs before the one on the endpoint.
    TavixNetOAuth2Config noEndpoint = config_;
    noEndpoint.tokenEndpoint.clear();

    TavixNetResult r = TavixNet_OAuth2ExchangeCode(noEndpoint, "", "v", token);
    EXPECT_EQ(r.code, TavixNetResultCode::InvalidArgument);
    EXPECT_EQ(r.message, "authorization code is empty");
    EXPECT_EQ(token.accessToken, "");

    token = Stale();
    r = TavixNet_OAuth2Refresh(noEndpoint, "", token);
    EXPECT_EQ(r.code, TavixNetResultCode::InvalidArgument);
    EXPECT_EQ(r.message, "refresh token is empty");
    EXPECT_EQ(token.refreshToken, "");

    // The record is seeded again because the previous call cleared it; without this the check on
    // accessToken would pass by itself.
    token = Stale();
    r = TavixNet_OAuth2ExchangeCode(noEndpoint, "abc", "v", token);
    EXPECT_EQ(r.code, TavixNetResultCode::InvalidUrl);
    EXPECT_EQ(r.message, "tokenEndpoint is empty");
    EXPECT_EQ(token.accessToken, "");
    r = TavixNet_OAuth2Refresh(noEndpoint, "R", token);
    EXPECT_EQ(r.message, "tokenEndpoint is empty");
    EXPECT_EQ(token.refreshToken, ""); // not filled in from the argument on failure

    EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(OAuth2TokenRequest, RedirectsAreNotFollowed)
{
    for (int status : {301, 302, 303, 307, 308}) {
        // Drops the requests of the previous round, so the count of 1 below belongs to this status
        // alone.
        server.ClearRecords();
        server.Route("/token", [status](const ReceivedRequest&) {
            HttpReply reply = HttpReply::Redirect(status, "/elsewhere");
            // A usable token in the redirect's own body must be ignored as well: raw stays empty
            // and the record stays invalid.
            reply.body = R"({"access_token":"FROM-REDIRECT"})";
            return reply;
        });
        // The target would answer with a valid token, so a client that followed the redirect would
        // succeed and be noticed. With 307 and 308 it would even post the authorization code
        // again.
        server.Route("/elsewhere", [](const ReceivedRequest&) {
            return HttpReply::Text(200, R"({"access_token":"LEAKED"})", "application/json");
        });
        TavixNetOAuth2Token token = Stale();
        TavixNetResult r = TavixNet_OAuth2ExchangeCode(config_, "abc", "v", token);
        EXPECT_FALSE(r.ok) << status;
        EXPECT_EQ(r.code, TavixNetResultCode::HttpError) << status;
        EXPECT_EQ(r.httpStatus, status);
        // rfind with position 0 returns 0 only when the message starts with this prefix; the
        // wording after the colon is left open.
        EXPECT_EQ(r.message.rfind("HTTP " + std::to_string(status) + ": ", 0), 0u) << r.message;
        EXPECT_EQ(r.context, config_.tokenEndpoint);
        EXPECT_FALSE(token.IsValid());
        EXPECT_EQ(token.raw, "");
        ASSERT_EQ(server.RequestCount(), 1u) << status;
        EXPECT_EQ(server.LastRequest().path, "/token");
    }
}

TEST_F(OAuth2TokenRequest, PlainHttpOnlyOnLoopbackHosts)
{
    const std::string refused = "tokenEndpoint must use https; plain http is allowed only on a loopback host";
    for (const char* endpoint : {"http://example.com/token", "http://10.0.0.1:8080/token",
                                 "http://127.0.0.1.example.com/token", "http://[::ffff:127.0.0.1]/token",
                                 "http://[fe80::1]/token", "ftp://127.0.0.1/token", "HTTP://192.168.1.1/t"}) {
        config_.tokenEndpoint = endpoint;
        TavixNetOAuth2Token token;
        TavixNetResult r = TavixNet_OAuth2ExchangeCode(config_, "abc", "v", token);
        EXPECT_EQ(r.code, TavixNetResultCode::InvalidUrl) << endpoint;
        EXPECT_EQ(r.message, refused) << endpoint;
        // Refresh must refuse the same endpoints with the same text as the code exchange.
        r = TavixNet_OAuth2Refresh(config_, "R", token);
        EXPECT_EQ(r.message, refused) << endpoint;
    }
    config_.tokenEndpoint = "127.0.0.1/token"; // no scheme: refused, not guessed
    TavixNetOAuth2Token token;
    TavixNetResult r = TavixNet_OAuth2ExchangeCode(config_, "abc", "v", token);
    EXPECT_EQ(r.code, TavixNetResultCode::InvalidUrl);
    EXPECT_EQ(r.message, "tokenEndpoint is not a valid URL");
    EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(OAuth2TokenRequest, LoopbackHttpAndHttpsPassTheCheck)
{
    // localhost and another 127 address over plain http reach the transport.
    config_.tokenEndpoint = "http://localhost:" + std::to_string(server.Port()) + "/token";
    TavixNetOAuth2Token token;
    EXPECT_TRUE(TavixNet_OAuth2ExchangeCode(config_, "abc", "v", token).ok);
    const std::string freePort = std::to_string(oauth2_test::FreePort());
    // ConnectFailed is the proof here: the endpoint check would have answered InvalidUrl, so the
    // call got as far as opening a connection.
    for (const std::string& endpoint :
         {"http://127.0.0.2:" + freePort + "/token", "https://127.0.0.1:" + freePort + "/token"}) {
        config_.tokenEndpoint = endpoint;
        TavixNetResult r = TavixNet_OAuth2ExchangeCode(config_, "abc", "v", token);
        EXPECT_EQ(r.code, TavixNetResultCode::ConnectFailed) << endpoint << ": " << r.message;
    }
}

TEST(OAuth2TokenRequestIpv6, LoopbackIpv6EndpointIsAccepted)
{
    HttpServerOptions options;
    options.ipv6 = true;
    // Held by pointer so that construction can sit inside the try block while the server lives
    // until the end of the test.
    std::unique_ptr<HttpServer> server;
    try {
        server = std::make_unique<HttpServer>(options);
    } catch (const std::exception& e) {
        // GTEST_SKIP also returns from the test, so a machine without IPv6 reports a skip and the
        // null server is not used below.
        GTEST_SKIP() << "no IPv6 loopback: " << e.what();
    }
    server->Route("/token", [](const ReceivedRequest&) {
        return HttpReply::Text(200, R"({"access_token":"V6"})", "application/json");
    });
    TavixNetOAuth2Config config;
    config.tokenEndpoint = server->Url("/token");
    config.clientId = "cid";
    TavixNetOAuth2Token token;
    TavixNetResult r = TavixNet_OAuth2ExchangeCode(config, "abc", "", token);
    ASSERT_TRUE(r.ok) << config.tokenEndpoint << ": " << r.message;
    EXPECT_EQ(token.accessToken, "V6");
}

} // namespace
