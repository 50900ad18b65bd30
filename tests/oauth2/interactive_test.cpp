// The interactive sign-in against a loopback token endpoint, with a thread that
// plays the browser.
#include "OAuth2Internal.h"
#include "TavixNet.h"
#include "oauth2_test_util.h"

#include "tavix_test/HttpServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using namespace tavix_test;
using tavix_test::Bytes; // as oauth2_test names it

// The raw value of a query parameter of a URL; empty when absent.
std::string QueryValue(const std::string& url, const std::string& key)
{
    const std::size_t question = url.find('?');
    if (question == std::string::npos)
        return {};
    std::size_t pos = question + 1;
    // A URL that ends in an ampersand makes pos equal to the size; substr then returns an empty
    // piece and the next step ends the loop.
    while (pos <= url.size()) {
        std::size_t amp = url.find('&', pos);
        if (amp == std::string::npos)
            amp = url.size();
        const std::string piece = url.substr(pos, amp - pos);
        // The equals sign is part of the comparison, so "code" does not match code_challenge=x.
        // The value comes back still encoded, and callers decode it where they need the plain
        // text.
        if (piece.rfind(key + "=", 0) == 0)
            return piece.substr(key.size() + 1);
        pos = amp + 1;
    }
    return {};
}

// The browser: one GET of the redirect on a thread of its own.
struct Browser {
    // The thread writes status and body without a lock, so they may be read only after Join.
    std::thread thread;
    int status = 0;
    std::string body;

    void Open(const std::string& url)
    {
        // The URL is copied because the caller's string may be gone before the thread reads it.
        // Assigning to a thread that is still joinable ends the process, so a Join must come
        // between two calls of Open.
        thread = std::thread([this, url] {
            TavixNetHttpOptions options;
            options.timeoutMs = 5000;
            TavixNetResponse response;
            TavixNet_HttpGet(url, response, options);
            status = response.statusCode;
            body = response.GetBodyAsString();
        });
    }
    void Join()
    {
        // The check lets Join run twice, or without an Open, as happens when the destructor
        // follows Run.
        if (thread.joinable())
            thread.join();
    }
    // Joining here, before the members are destroyed, keeps the thread from writing into a dead
    // object.
    ~Browser() { Join(); }
};

// Plays a whole sign-in on one machine. Run starts the flow, which passes the consent URL to the
// handler made by BrowserWith; the handler sends the Browser thread to the redirect URI, and the
// flow then trades the code at the /token route of the local server. The browser needs its own
// thread because the flow answers the redirect only after the handler has returned.
class OAuth2Interactive : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(TavixNet_Initialize(oauth2_test::QuickConfig()));
        // The default answer of the token endpoint; a test that needs a failure sets the route
        // again.
        server.Route("/token", [](const ReceivedRequest&) {
            return HttpReply::Text(200, R"({"access_token":"AT","token_type":"Bearer","refresh_token":"RT"})",
                                   "application/json");
        });
        config_.authorizationEndpoint = "https://auth.example.com/authorize";
        config_.tokenEndpoint = server.Url("/token");
        config_.clientId = "cid";
        // Port 0 asks for a free port, and the consent URL then carries the real one.
        config_.redirectUri = "http://127.0.0.1:0/callback";
        config_.scopes = {"read", "write"};
    }

    // A consent handler that keeps the URL and sends the browser to the redirect
    // URI with `query`, where {state} stands for the state of the consent URL.
    std::function<void(const std::string&)> BrowserWith(const std::string& query)
    {
        // The query is captured by value, since the handler runs after BrowserWith has returned.
        return [this, query](const std::string& url) {
            ++opened;
            consentUrl = url;
            std::string q = query;
            // The placeholder is 7 characters long and only its first occurrence is replaced. A
            // query without it goes out unchanged, which the mismatch cases use.
            const std::size_t at = q.find("{state}");
            if (at != std::string::npos)
                q.replace(at, 7, QueryValue(url, "state"));
            browser.Open(TavixNet_UrlDecode(QueryValue(url, "redirect_uri")) + "?" + q);
        };
    }

    TavixNetResult Run(const std::function<void(const std::string&)>& onOpenUrl, std::int32_t timeoutMs = 8000)
    {
        TavixNetResult r = TavixNet_OAuth2AuthorizeInteractive(config_, onOpenUrl, token, timeoutMs);
        // Joined on success and failure alike, so that tests can read the browser's answer and
        // open it again.
        browser.Join();
        return r;
    }

    HttpServer server;
    TavixNetOAuth2Config config_;
    TavixNetOAuth2Token token;
    Browser browser;
    std::string consentUrl;
    int opened = 0;
};

TEST_F(OAuth2Interactive, SignsInWithPkceOnAChosenPort)
{
    TavixNetResult r = Run(BrowserWith("code=K1&state={state}"));
    ASSERT_TRUE(r.ok) << r.message;
    // A successful sign-in reports status 0, although the token endpoint answered 200.
    EXPECT_EQ(r.httpStatus, 0);
    EXPECT_EQ(token.accessToken, "AT");
    EXPECT_EQ(token.refreshToken, "RT");
    EXPECT_EQ(opened, 1);

    const std::string redirect = TavixNet_UrlDecode(QueryValue(consentUrl, "redirect_uri"));
    ASSERT_EQ(redirect.rfind("http://127.0.0.1:", 0), 0u) << redirect;
    EXPECT_EQ(redirect.find(":0/"), std::string::npos);
    EXPECT_GT(std::stoi(redirect.substr(17)), 0);
    EXPECT_EQ(redirect.substr(redirect.rfind('/')), "/callback");
    EXPECT_EQ(consentUrl.rfind("https://auth.example.com/authorize?response_type=code&client_id=cid&redirect_uri=", 0),
              0u);
    EXPECT_EQ(QueryValue(consentUrl, "scope"), "read%20write");
    EXPECT_EQ(QueryValue(consentUrl, "state").size(), 43u);
    EXPECT_EQ(QueryValue(consentUrl, "code_challenge_method"), "S256");

    ASSERT_EQ(server.RequestCount(), 1u);
    const std::string body = server.LastRequest().body;
    // The form body has the syntax of a query without its question mark, so one is put in front
    // for QueryValue.
    const std::string verifier = QueryValue("?" + body, "code_verifier");
    // 43 is the shortest verifier that PKCE allows.
    EXPECT_EQ(verifier.size(), 43u);
    // The verifier differs from run to run and is therefore read back from the body. Comparing the
    // whole text then fixes the order of the fields and rules out extra ones.
    EXPECT_EQ(body,
              "grant_type=authorization_code&code=K1&redirect_uri=" + TavixNet_UrlEncode(redirect) +
                  "&client_id=cid&code_verifier=" + verifier);
    // Ties the two halves together: the challenge shown to the consent page must derive from the
    // verifier sent with the code.
    EXPECT_EQ(TavixNet_OAuth2ChallengeFromVerifier(verifier), QueryValue(consentUrl, "code_challenge"));

    EXPECT_EQ(browser.status, 200);
    EXPECT_EQ(browser.body, tavixnet_internal::BuiltinSuccessPage());
}

TEST_F(OAuth2Interactive, WithoutPkceNoChallengeAndNoVerifier)
{
    config_.usePkce = false;
    // The state comes before the code here, so the order of the redirect parameters must not
    // matter.
    ASSERT_TRUE(Run(BrowserWith("state={state}&code=K2")).ok);
    EXPECT_EQ(consentUrl.find("code_challenge"), std::string::npos);
    EXPECT_EQ(server.LastRequest().body.find("code_verifier"), std::string::npos);
    EXPECT_NE(server.LastRequest().body.find("code=K2"), std::string::npos);
}

TEST_F(OAuth2Interactive, PortZeroRedirectIsRewrittenToTheNumericAddress)
{
    // The host becomes the numeric address, and both the query and the fragment are dropped: only
    // /cb is left after the port.
    config_.redirectUri = "http://localhost:0/cb?x=1#frag";
    ASSERT_TRUE(Run(BrowserWith("code=K3&state={state}")).ok);
    const std::string redirect = TavixNet_UrlDecode(QueryValue(consentUrl, "redirect_uri"));
    EXPECT_EQ(redirect.rfind("http://127.0.0.1:", 0), 0u) << redirect;
    EXPECT_EQ(redirect.substr(redirect.rfind('/')), "/cb");
    // The token request must repeat the redirect URI of the consent URL. The closing ampersand
    // makes this a match of the whole value.
    EXPECT_NE(server.LastRequest().body.find("redirect_uri=" + TavixNet_UrlEncode(redirect) + "&"), std::string::npos);
}

TEST_F(OAuth2Interactive, FixedPortRedirectIsSentAsWritten)
{
    const std::int32_t port = oauth2_test::FreePort();
    config_.redirectUri = "http://localhost:" + std::to_string(port) + "/cb";
    ASSERT_TRUE(Run(BrowserWith("code=K4&state={state}")).ok);
    // With a port given, the name localhost stays as written, unlike in the port 0 case.
    EXPECT_EQ(TavixNet_UrlDecode(QueryValue(consentUrl, "redirect_uri")), config_.redirectUri);
}

TEST_F(OAuth2Interactive, DenialIsReportedBeforeTheStateAndNothingIsExchanged)
{
    const std::string dash = " \xE2\x80\x94 ";
    // The second row has a code and a wrong state, and the third has no state at all, yet all
    // three must report the denial. Without a description the message ends after the error name,
    // with no dash.
    const struct {
        const char* query;
        std::string message;
    } cases[] = {
        {"error=access_denied&error_description=User+said+no&state={state}",
         "authorization denied: access_denied" + dash + "User said no"},
        {"code=K&error=access_denied&error_description=User+said+no&state=wrong",
         "authorization denied: access_denied" + dash + "User said no"},
        {"error=access_denied", "authorization denied: access_denied"},
    };
    for (const auto& c : cases) {
        TavixNetResult r = Run(BrowserWith(c.query));
        EXPECT_EQ(r.code, TavixNetResultCode::AuthenticationFailed) << c.query;
        EXPECT_EQ(r.message, c.message);
        EXPECT_FALSE(token.IsValid());
        EXPECT_EQ(browser.status, 200); // the browser is answered before the redirect is judged
    }
    EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(OAuth2Interactive, StateMismatchStopsBeforeTheExchange)
{
    for (const char* query :
         {"code=K&state=GLYPH", "code=K", "code=K&state=", "code=K&state={state}x", "code=K&state=x{state}"}) {
        // Set anew in each pass, so the check below shows that a failed sign-in clears the
        // caller's old token.
        token.accessToken = "stale";
        TavixNetResult r = Run(BrowserWith(query));
        EXPECT_EQ(r.code, TavixNetResultCode::AuthenticationFailed) << query;
        EXPECT_EQ(r.message, "state mismatch in authorization redirect (possible CSRF)") << query;
        EXPECT_FALSE(token.IsValid());
        EXPECT_EQ(browser.status, 200);
    }
    EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(OAuth2Interactive, ArgumentsAreCheckedBeforeAnythingOpens)
{
    const struct {
        const char* field;
        const char* value;
        TavixNetResultCode code;
        std::string message;
    } cases[] = {
        {"authorizationEndpoint", "", TavixNetResultCode::InvalidArgument,
         "authorizationEndpoint and clientId are required"},
        {"clientId", "", TavixNetResultCode::InvalidArgument, "authorizationEndpoint and clientId are required"},
        {"redirectUri", "https://127.0.0.1:9/cb", TavixNetResultCode::InvalidUrl,
         "redirect URI must be http:// on a loopback host (127.0.0.1, localhost or [::1]): https://127.0.0.1:9/cb"},
        {"redirectUri", "http://192.168.0.1:9/cb", TavixNetResultCode::InvalidUrl,
         "redirect URI must be http:// on a loopback host (127.0.0.1, localhost or [::1]): http://192.168.0.1:9/cb"},
        {"redirectUri", "", TavixNetResultCode::InvalidUrl, "empty URL"},
    };
    for (const auto& c : cases) {
        // Each row changes its own copy, so one bad field does not carry over into the next row.
        TavixNetOAuth2Config config = config_;
        const std::string field = c.field;
        if (field == "authorizationEndpoint")
            config.authorizationEndpoint = c.value;
        else if (field == "clientId")
            config.clientId = c.value;
        else
            config.redirectUri = c.value;
        TavixNetOAuth2Token stale;
        stale.accessToken = "stale";
        int calls = 0;
        TavixNetResult r = TavixNet_OAuth2AuthorizeInteractive(
            config, [&](const std::string&) { ++calls; }, stale, 100);
        EXPECT_EQ(r.code, c.code) << c.field << "=" << c.value;
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(calls, 0);
        EXPECT_FALSE(stale.IsValid());
    }
    token.accessToken = "stale";
    // An empty std::function stands for the missing callback; the config itself is valid, so
    // nothing else can cause the error.
    TavixNetResult r = TavixNet_OAuth2AuthorizeInteractive(config_, {}, token, 100);
    EXPECT_EQ(r.code, TavixNetResultCode::InvalidArgument);
    EXPECT_EQ(r.message, "an onOpenUrl callback is required to show the consent page");
    EXPECT_FALSE(token.IsValid());
}

TEST_F(OAuth2Interactive, TakenPortIsReportedWithoutOpeningTheBrowser)
{
    TavixNetSocketOptions options;
    options.bindAddress = "127.0.0.1";
    // The holder keeps its port open until the end of the test, so the flow cannot listen there.
    // No opened browser means that listening comes before the callback.
    const std::uint64_t holder = TavixNet_TcpListen(0, options);
    ASSERT_NE(holder, 0u);
    const std::int32_t port = oauth2_test::LocalPort(holder);
    config_.redirectUri = "http://127.0.0.1:" + std::to_string(port) + "/cb";
    TavixNetResult r = Run(BrowserWith("code=K"));
    EXPECT_EQ(r.code, TavixNetResultCode::ConnectFailed);
    EXPECT_EQ(r.message, "cannot listen on 127.0.0.1:" + std::to_string(port) + " (port in use?)");
    EXPECT_EQ(opened, 0);
    TavixNet_SocketClose(holder);
}

TEST_F(OAuth2Interactive, TimeOutAndThrowingCallbackCloseTheListener)
{
    // A fixed port is needed here: the test has to know the number to check afterwards that the
    // listener is gone.
    const std::int32_t port = oauth2_test::FreePort();
    config_.redirectUri = "http://127.0.0.1:" + std::to_string(port) + "/cb";

    // This handler sends no browser, so the 100 ms run out.
    TavixNetResult r = Run([&](const std::string&) { ++opened; }, 100);
    EXPECT_EQ(r.code, TavixNetResultCode::Timeout);
    EXPECT_EQ(r.message, "no authorization redirect received before the timeout");
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(oauth2_test::PortIsFree(port));

    r = Run([](const std::string&) { throw std::runtime_error("no browser"); });
    EXPECT_EQ(r.code, TavixNetResultCode::Unknown);
    EXPECT_EQ(r.message, "the onOpenUrl callback failed: no browser");
    EXPECT_TRUE(oauth2_test::PortIsFree(port));

    // An int carries no text, so the message ends without a reason. Neither exception may leave
    // the call; both come back as a result.
    r = Run([](const std::string&) { throw 42; });
    EXPECT_EQ(r.code, TavixNetResultCode::Unknown);
    EXPECT_EQ(r.message, "the onOpenUrl callback failed");
    EXPECT_TRUE(oauth2_test::PortIsFree(port));
    EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(OAuth2Interactive, TheWaitStartsWhenTheCallbackReturns)
{
    std::uint64_t stream = 0;
    // The callback sleeps 400 ms and the wait is 250 ms. A clock started before the callback would
    // have run out by the time it returns.
    auto slowBrowser = [&](const std::string& url) {
        // The redirect is queued at once; the callback then takes longer than the wait.
        const std::string redirect = TavixNet_UrlDecode(QueryValue(url, "redirect_uri"));
        const int port = std::stoi(redirect.substr(17));
        // The flow is still inside the callback and accepts nothing yet, so the connection and its
        // request wait in the listener's queue.
        stream = TavixNet_TcpConnect("127.0.0.1", port);
        std::int32_t sent = 0;
        TavixNet_TcpSend(
            stream, Bytes("GET /callback?code=slow&state=" + QueryValue(url, "state") + " HTTP/1.1\r\n\r\n"), sent);
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    };
    TavixNetResult r = Run(slowBrowser, 250);
    ASSERT_NE(stream, 0u);
    // The answer can be read after Run because the stream stays open on this side until it is
    // closed below.
    EXPECT_EQ(oauth2_test::ReadToClose(stream),
              oauth2_test::ListenerAnswer("200 OK", tavixnet_internal::BuiltinSuccessPage()));
    TavixNet_SocketClose(stream);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_NE(server.LastRequest().body.find("code=slow"), std::string::npos);
}

TEST_F(OAuth2Interactive, ExchangeFailuresComeAfterTheBrowserStep)
{
    server.Route("/token", [](const ReceivedRequest&) {
        return HttpReply::Text(400, R"({"error":"invalid_grant"})", "application/json");
    });
    TavixNetResult r = Run(BrowserWith("code=K&state={state}"));
    EXPECT_EQ(r.code, TavixNetResultCode::AuthenticationFailed);
    EXPECT_EQ(r.message, "token endpoint error: invalid_grant");
    // Unlike the redirect failures, this one comes from the token endpoint, so its HTTP status and
    // raw body are kept for the caller.
    EXPECT_EQ(r.httpStatus, 400);
    EXPECT_EQ(token.raw, R"({"error":"invalid_grant"})");
    EXPECT_EQ(browser.status, 200);

    // An empty token endpoint is noticed only at the exchange, after the browser was opened once.
    // The counter is reset because the first sign-in already raised it.
    config_.tokenEndpoint.clear();
    opened = 0;
    r = Run(BrowserWith("code=K&state={state}"));
    EXPECT_EQ(r.code, TavixNetResultCode::InvalidUrl);
    EXPECT_EQ(r.message, "tokenEndpoint is empty");
    EXPECT_EQ(opened, 1);
}

TEST_F(OAuth2Interactive, TwoSignInsAtOnce)
{
    TavixNetResult results[2];
    TavixNetOAuth2Token tokens[2];
    std::thread flows[2];
    for (int i = 0; i < 2; ++i) {
        flows[i] = std::thread([&, i] {
            // Each flow has its own browser, token and result, because the fixture holds just one
            // of each. The config is shared but only read, and its port 0 gives each flow a
            // listener of its own.
            Browser own;
            auto open = [&own](const std::string& url) {
                own.Open(TavixNet_UrlDecode(QueryValue(url, "redirect_uri")) + "?code=C" +
                         "&state=" + QueryValue(url, "state"));
            };
            results[i] = TavixNet_OAuth2AuthorizeInteractive(config_, open, tokens[i], 8000);
            own.Join();
        });
    }
    // Both threads must end before the results they write are read.
    for (auto& flow : flows)
        flow.join();
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(results[i].ok) << results[i].message;
        EXPECT_EQ(tokens[i].accessToken, "AT");
    }
    EXPECT_EQ(server.RequestCount(), 2u);
}

} // namespace
