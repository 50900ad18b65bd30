// OAuth 2.0 checks: PKCE, state, authorization URL, token reader, token requests
// against a loopback token server, the redirect listener and the interactive flow.
#include "TavixNet.h"
#include "tavixnet_test.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// A minimal token endpoint on 127.0.0.1: answers connection N with canned body N
// and records each request body. Served by a thread of its own.
class FakeTokenServer {
public:
    // Opens the listener, asks the bound socket for its port and starts the thread last, because
    // Serve reads listener and responses straight away. If a step fails, no thread runs and port
    // stays 0, which is why the cases require port > 0 before they build an endpoint address.
    explicit FakeTokenServer(std::vector<std::string> bodies) : responses(std::move(bodies))
    {
        TavixNetSocketOptions options;
        options.bindAddress = "127.0.0.1";
        options.reuseAddress = true;
        options.connectTimeoutMs = 10000;
        // Port 0 lets the system pick a free port, so the server cannot clash with one already in
        // use.
        listener = TavixNet_TcpListen(0, options);
        if (listener == TavixNetInvalidHandle)
            return;
        TavixNetEndpoint local;
        if (!TavixNet_SocketLocalEndpoint(listener, local))
            return;
        port = local.port;
        thread = std::thread([this] { Serve(); });
    }

    // The thread holds a pointer to this object, so it must not be copied.
    FakeTokenServer(const FakeTokenServer&) = delete;
    FakeTokenServer& operator=(const FakeTokenServer&) = delete;

    // Covers a case that ends early: destroying a thread that was never joined would end the
    // program.
    ~FakeTokenServer() { Stop(); }

    // Waits until Serve has returned and closes the listener after that, since Serve accepts on it
    // until then. The cases call this before they read capturedBodies, which the thread fills
    // without a lock; the join makes the entries visible. A second call does nothing.
    void Stop()
    {
        if (thread.joinable())
            thread.join();
        if (listener != TavixNetInvalidHandle) {
            TavixNet_SocketClose(listener);
            listener = TavixNetInvalidHandle;
        }
    }

    std::uint64_t listener = TavixNetInvalidHandle;
    std::int32_t port = 0;
    std::thread thread;
    // Its length also sets how many connections Serve accepts before the thread ends.
    std::vector<std::string> responses;
    // Holds one entry per connection accepted, in order.
    std::vector<std::string> capturedBodies;

private:
    // Scans the raw request text for the header in two spellings and gives 0 when neither is
    // there. Digits are gathered one at a time: "42" gives 4, then 4 * 10 + 2 = 42, and the first
    // character that is no digit ends the number.
    static std::size_t ContentLength(const std::string& buffer)
    {
        std::size_t at = buffer.find("Content-Length:");
        if (at == std::string::npos)
            at = buffer.find("content-length:");
        if (at == std::string::npos)
            return 0;
        // 15 is the length of "Content-Length:" with its colon.
        std::size_t pos = at + 15;
        while (pos < buffer.size() && (buffer[pos] == ' ' || buffer[pos] == '\t'))
            ++pos;
        std::size_t length = 0;
        while (pos < buffer.size() && buffer[pos] >= '0' && buffer[pos] <= '9')
            length = length * 10 + static_cast<std::size_t>(buffer[pos++] - '0');
        return length;
    }

    // Takes one connection at a time: reads until the head and the announced body are in, records
    // the body, answers and closes. When no client comes within 5000 ms it returns without serving
    // the rest, which keeps Stop from waiting forever.
    void Serve()
    {
        for (const std::string& canned : responses) {
            TavixNetEndpoint peer;
            const std::uint64_t conn = TavixNet_TcpAccept(listener, peer, 5000);
            if (conn == TavixNetInvalidHandle)
                return;
            std::string buffer;
            bool headerFound = false;
            std::size_t bodyStart = 0;
            std::size_t contentLength = 0;
            for (;;) {
                // The blank line that ends the head takes four bytes. The whole buffer is searched
                // after each chunk, so a blank line split between two chunks is still found.
                if (!headerFound && buffer.size() > 3) {
                    const std::size_t end = buffer.find("\r\n\r\n");
                    if (end != std::string::npos) {
                        headerFound = true;
                        // With the blank line found at 120, the body starts at 124; a length of 50
                        // makes the request complete at 174 bytes.
                        bodyStart = end + 4;
                        contentLength = ContentLength(buffer);
                    }
                }
                // Tested before the next receive: when head and body came in one chunk, another
                // receive would sit waiting up to 3000 ms for data the client has no reason to
                // send.
                if (headerFound && buffer.size() >= bodyStart + contentLength)
                    break;
                TavixNetBytes chunk;
                // A failure, a timeout or an empty chunk ends the reading, and what has come so
                // far is still recorded and answered.
                if (!TavixNet_TcpReceive(conn, chunk, 4096, 3000) || chunk.empty())
                    break;
                buffer.append(chunk.begin(), chunk.end());
                if (buffer.size() >= 65536)
                    break;
            }
            // A request whose head never ended is recorded as an empty string, so the entries stay
            // in step with the connections.
            capturedBodies.push_back(headerFound ? buffer.substr(bodyStart) : std::string());
            // The length and "Connection: close" tell the client where the answer ends and that
            // the next request needs a new connection, as this one is closed below.
            const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                std::to_string(canned.size()) + "\r\nConnection: close\r\n\r\n" + canned;
            std::int32_t sent = 0;
            TavixNet_TcpSend(conn, TavixNetBytes(answer.begin(), answer.end()), sent);
            TavixNet_SocketClose(conn);
        }
    }
};

// GETs `url` until any HTTP answer arrives (up to 20 tries, 100 ms apart): the
// listener may still be opening on another thread.
TavixNetResult GetWithRetry(const std::string& url, TavixNetResponse& response)
{
    TavixNetHttpOptions options;
    options.timeoutMs = 3000;
    TavixNetResult result;
    for (int attempt = 0; attempt < 20; ++attempt) {
        result = TavixNet_HttpGet(url, response, options);
        // An error status ends the loop too: it shows that the listener is up, which is what the
        // retries wait for.
        if (result.ok || result.httpStatus != 0)
            break;
        // A refused connection fails at once, so in that case the 20 pauses give the listener
        // about 2 s to open.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return result;
}

// The raw (still encoded) value of a query parameter; empty when absent.
std::string RawQueryParam(const std::string& url, const std::string& key)
{
    const std::string needle = key + "=";
    std::size_t pos = url.find('?');
    if (pos == std::string::npos)
        return {};
    ++pos;
    for (;;) {
        // Compares only where a parameter begins, with the "=" included, so "code" matches neither
        // "code_challenge=" nor text inside another value.
        if (url.compare(pos, needle.size(), needle) == 0) {
            const std::size_t start = pos + needle.size();
            const std::size_t end = url.find('&', start);
            return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
        }
        const std::size_t amp = url.find('&', pos);
        if (amp == std::string::npos)
            return {};
        // After a trailing "&" this equals the length of the URL; compare accepts that position
        // and finds no match.
        pos = amp + 1;
    }
}

// One GET of the redirect, as a browser would send it; the answer is not looked at.
std::thread StartBrowser(std::string url)
{
    // The closure owns the URL, since the caller's string may be gone before the request is sent.
    // The caller has to join the returned thread.
    return std::thread([url = std::move(url)] {
        TavixNetHttpOptions options;
        options.timeoutMs = 3000;
        TavixNetResponse response;
        TavixNet_HttpGet(url, response, options);
    });
}

} // namespace

TAVIXNET_TEST(oauth2_pkce_rfc7636_vector)
{
    // The example pair from RFC 7636: the challenge is the SHA-256 of the verifier, written as
    // base64url without padding.
    TAVIXNET_REQUIRE_EQ(TavixNet_OAuth2ChallengeFromVerifier("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
                        std::string{"E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"});
}

TAVIXNET_TEST(oauth2_pkce_generation)
{
    TavixNetOAuth2Pkce a = TavixNet_OAuth2GeneratePkce();
    TavixNetOAuth2Pkce b = TavixNet_OAuth2GeneratePkce();
    TAVIXNET_REQUIRE(a.IsValid());
    // RFC 7636 sets the length at 43 to 128 characters and allows just the letters, digits and
    // four signs tested below.
    TAVIXNET_REQUIRE(a.codeVerifier.size() >= 43);
    TAVIXNET_REQUIRE(a.codeVerifier.size() <= 128);
    TAVIXNET_REQUIRE_EQ(a.method, std::string{"S256"});
    bool ok = true;
    for (char c : a.codeVerifier) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~';
        if (!unreserved) {
            ok = false;
            break;
        }
    }
    TAVIXNET_REQUIRE(ok);
    TAVIXNET_REQUIRE_EQ(a.codeChallenge, TavixNet_OAuth2ChallengeFromVerifier(a.codeVerifier));
    // Two calls must differ; a fixed verifier would satisfy the checks above.
    TAVIXNET_REQUIRE(a.codeVerifier != b.codeVerifier);
}

TAVIXNET_TEST(oauth2_state_generation)
{
    const std::string a = TavixNet_OAuth2GenerateState(32);
    const std::string b = TavixNet_OAuth2GenerateState(32);
    // 32 bytes are 256 bits, and at 6 bits a character base64url needs 43 characters for them
    // without padding.
    TAVIXNET_REQUIRE(a.size() >= 43);
    TAVIXNET_REQUIRE(a != b);
    // 22 characters are what 16 bytes need (128 / 6, rounded up), so a request for 1 has to be
    // raised to a minimum and not taken literally.
    TAVIXNET_REQUIRE(TavixNet_OAuth2GenerateState(1).size() >= 22);
}

TAVIXNET_TEST(oauth2_build_auth_url)
{
    TavixNetOAuth2Config config;
    config.authorizationEndpoint = "https://auth.example.com/oauth/authorize";
    // The space shows how values are escaped: "%20" is expected below, not "+".
    config.clientId = "my client";
    config.redirectUri = "http://127.0.0.1:7777/cb";
    config.scopes = {"read", "write"};
    config.extraAuthParams["access_type"] = "offline";
    TavixNetOAuth2Pkce pkce;
    pkce.codeVerifier = "v";
    pkce.codeChallenge = "CHALLENGE";
    pkce.method = "S256";
    const std::string url = TavixNet_OAuth2BuildAuthUrl(config, pkce, "PLUMB987");
    TAVIXNET_REQUIRE(url.rfind("https://auth.example.com/oauth/authorize?", 0) == 0);
    TAVIXNET_REQUIRE_EQ(RawQueryParam(url, "response_type"), std::string{"code"});
    TAVIXNET_REQUIRE_EQ(RawQueryParam(url, "client_id"), std::string{"my%20client"});
    // RawQueryParam does not decode, so the comparison covers the escapes themselves.
    TAVIXNET_REQUIRE_EQ(RawQueryParam(url, "redirect_uri"), std::string{"http%3A%2F%2F127.0.0.1%3A7777%2Fcb"});
    TAVIXNET_REQUIRE_EQ(RawQueryParam(url, "scope"), std::string{"read%20write"});
    TAVIXNET_REQUIRE_EQ(RawQueryParam(url, "state"), std::string{"PLUMB987"});
    TAVIXNET_REQUIRE_EQ(RawQueryParam(url, "code_challenge"), std::string{"CHALLENGE"});
    TAVIXNET_REQUIRE_EQ(RawQueryParam(url, "code_challenge_method"), std::string{"S256"});
    TAVIXNET_REQUIRE_EQ(RawQueryParam(url, "access_type"), std::string{"offline"});
}

TAVIXNET_TEST(oauth2_build_auth_url_endpoint_with_query)
{
    TavixNetOAuth2Config config;
    config.authorizationEndpoint = "https://auth.example.com/auth?tenant=t1";
    config.clientId = "c";
    // Left empty, like the state passed below: both have to be missing from the URL altogether,
    // not sent as empty parameters.
    TavixNetOAuth2Pkce pkce;
    const std::string url = TavixNet_OAuth2BuildAuthUrl(config, pkce, "");
    // The endpoint brings a query of its own, so the first parameter must be joined with "&" and
    // not with a second "?".
    TAVIXNET_REQUIRE(url.rfind("https://auth.example.com/auth?tenant=t1&response_type=code", 0) == 0);
    TAVIXNET_REQUIRE(url.find("code_challenge") == std::string::npos);
    TAVIXNET_REQUIRE(url.find("state=") == std::string::npos);
}

TAVIXNET_TEST(oauth2_parse_token_success)
{
    // The unknown members, one an object holding an array that holds another object, must be
    // passed over without upsetting the fields that are wanted.
    const std::string body =
        R"({"access_token":"QD","token_type":"Bearer","expires_in":3600,"refresh_token":"KF",)"
        R"("scope":"read write","id_token":"YMV","nested":{"ignored":[1,2,{"x":"y"}]},"extra":true})";
    TavixNetOAuth2Token token;
    TavixNetResult r = TavixNet_OAuth2ParseTokenResponse(body, token);
    TAVIXNET_REQUIRE(bool(r));
    TAVIXNET_REQUIRE_EQ(token.accessToken, std::string{"QD"});
    TAVIXNET_REQUIRE_EQ(token.tokenType, std::string{"Bearer"});
    TAVIXNET_REQUIRE_EQ(token.refreshToken, std::string{"KF"});
    TAVIXNET_REQUIRE_EQ(token.scope, std::string{"read write"});
    TAVIXNET_REQUIRE_EQ(token.idToken, std::string{"YMV"});
    TAVIXNET_REQUIRE_EQ(token.expiresInSeconds, int64_t{3600});
    TAVIXNET_REQUIRE(token.IsValid());
    TAVIXNET_REQUIRE(!token.raw.empty());
}

TAVIXNET_TEST(oauth2_parse_token_expires_in_as_string)
{
    TavixNetOAuth2Token token;
    // The number is in quotes here and has to give the same kind of integer as a bare one.
    TavixNetResult r = TavixNet_OAuth2ParseTokenResponse(R"({"access_token":"QD","expires_in":"7200"})", token);
    TAVIXNET_REQUIRE(bool(r));
    TAVIXNET_REQUIRE_EQ(token.expiresInSeconds, int64_t{7200});
}

TAVIXNET_TEST(oauth2_parse_token_escapes)
{
    TavixNetOAuth2Token token;
    TavixNetResult r =
        TavixNet_OAuth2ParseTokenResponse(R"({"access_token":"k\u0069m\n\"z\"","token_type":"bearer"})", token);
    TAVIXNET_REQUIRE(bool(r));
    TAVIXNET_REQUIRE_EQ(token.accessToken, std::string{"kim\n\"z\""});
}

TAVIXNET_TEST(oauth2_parse_token_error_response)
{
    TavixNetOAuth2Token token;
    TavixNetResult r =
        TavixNet_OAuth2ParseTokenResponse(R"({"error":"invalid_grant","error_description":"code expired"})", token);
    TAVIXNET_REQUIRE(!r);
    // The text is well-formed JSON, so the failure must come from its "error" member; the message
    // has to carry both the code and the description.
    TAVIXNET_REQUIRE(r.code == TavixNetResultCode::AuthenticationFailed);
    TAVIXNET_REQUIRE(r.message.find("invalid_grant") != std::string::npos);
    TAVIXNET_REQUIRE(r.message.find("code expired") != std::string::npos);
}

TAVIXNET_TEST(oauth2_parse_token_malformed)
{
    TavixNetOAuth2Token token;
    // Four inputs without a usable token: no JSON at all, text cut off after a colon, an empty
    // object, and an object lacking access_token.
    TAVIXNET_REQUIRE(!TavixNet_OAuth2ParseTokenResponse("not json at all", token));
    TAVIXNET_REQUIRE(!TavixNet_OAuth2ParseTokenResponse("{\"access_token\":", token));
    TAVIXNET_REQUIRE(!TavixNet_OAuth2ParseTokenResponse("{}", token));
    TAVIXNET_REQUIRE(!TavixNet_OAuth2ParseTokenResponse(R"({"token_type":"Bearer"})", token));
}

TAVIXNET_TEST(oauth2_socket_local_endpoint_ephemeral_port)
{
    TavixNetSocketOptions options;
    options.bindAddress = "127.0.0.1";
    options.reuseAddress = true;
    options.connectTimeoutMs = 10000;
    const std::uint64_t listener = TavixNet_TcpListen(0, options);
    TAVIXNET_REQUIRE(listener != TavixNetInvalidHandle);
    TavixNetEndpoint local;
    TAVIXNET_REQUIRE(bool(TavixNet_SocketLocalEndpoint(listener, local)));
    // The port asked for was 0, so a positive one shows that the call reports what the system
    // assigned. FakeTokenServer depends on this.
    TAVIXNET_REQUIRE(local.port > 0);
    TAVIXNET_REQUIRE_EQ(local.address, std::string{"127.0.0.1"});
    TavixNet_SocketClose(listener);
}

TAVIXNET_TEST(oauth2_wait_for_callback_rejects_non_loopback)
{
    TavixNetOAuth2CallbackResult cb;
    // The listener is for plain http on the local machine: this URL breaks the rule by its host,
    // the next one by its https scheme.
    TavixNetResult r = TavixNet_OAuth2WaitForCallback("http://auth.example.com:9/cb", cb, 100, "");
    TAVIXNET_REQUIRE(!r);
    TAVIXNET_REQUIRE(r.code == TavixNetResultCode::InvalidUrl);
    TavixNetResult r2 = TavixNet_OAuth2WaitForCallback("https://127.0.0.1:9/cb", cb, 100, "");
    TAVIXNET_REQUIRE(!r2);
}

TAVIXNET_TEST(oauth2_wait_for_callback_times_out)
{
    TavixNetOAuth2CallbackResult cb;
    // Nothing connects here, so the 300 ms run out. The cases that wait for a redirect each use a
    // port of their own and cannot get in one another's way.
    TavixNetResult r = TavixNet_OAuth2WaitForCallback("http://127.0.0.1:18471/cb", cb, 300, "");
    TAVIXNET_REQUIRE(!r);
    TAVIXNET_REQUIRE(r.code == TavixNetResultCode::Timeout);
}

TAVIXNET_TEST(oauth2_wait_for_callback_receives_redirect)
{
    TavixNet_Initialize(TavixNetConfig::Default());
    TavixNetOAuth2CallbackResult cb;
    // Starts as a failure, so a result that was never assigned cannot pass.
    TavixNetResult waitResult = TavixNetResult::Error(TavixNetResultCode::Unknown, "not finished");
    // The wait blocks, so it has a thread of its own while this one acts as the browser. Until the
    // join, waitResult and cb belong to that thread.
    std::thread waiter(
        [&] { waitResult = TavixNet_OAuth2WaitForCallback("http://127.0.0.1:18472/callback", cb, 8000, ""); });
    TavixNetResponse probe;
    // Browsers may ask for an icon as well; a request for another path must not end the wait. The
    // retries also cover the time until the listener is open.
    GetWithRetry("http://127.0.0.1:18472/favicon.ico", probe);
    TavixNetResponse redirect;
    // The code holds an escaped slash: "pd%2F574" must arrive in cb decoded as "pd/574".
    TavixNetResult get = GetWithRetry("http://127.0.0.1:18472/callback?code=pd%2F574&state=kw7", redirect);
    // Joined ahead of the checks, since leaving the case with the thread still joinable would end
    // the program.
    waiter.join();
    TAVIXNET_REQUIRE(bool(get));
    TAVIXNET_REQUIRE_EQ(redirect.statusCode, 200);
    TAVIXNET_REQUIRE(bool(waitResult));
    TAVIXNET_REQUIRE_EQ(cb.code, std::string{"pd/574"});
    TAVIXNET_REQUIRE_EQ(cb.state, std::string{"kw7"});
    TAVIXNET_REQUIRE(cb.HasCode());
}

TAVIXNET_TEST(oauth2_wait_for_callback_reports_denial)
{
    TavixNet_Initialize(TavixNetConfig::Default());
    TavixNetOAuth2CallbackResult cb;
    TavixNetResult waitResult = TavixNetResult::Error(TavixNetResultCode::Unknown, "not finished");
    std::thread waiter([&] { waitResult = TavixNet_OAuth2WaitForCallback("http://127.0.0.1:18473/cb", cb, 8000, ""); });
    TavixNetResponse response;
    GetWithRetry("http://127.0.0.1:18473/cb?error=access_denied&error_description=nope", response);
    waiter.join();
    // A refusal is still a redirect that arrived, so the wait succeeds and cb tells of the denial.
    TAVIXNET_REQUIRE(bool(waitResult));
    TAVIXNET_REQUIRE(!cb.HasCode());
    TAVIXNET_REQUIRE_EQ(cb.error, std::string{"access_denied"});
    TAVIXNET_REQUIRE_EQ(cb.errorDescription, std::string{"nope"});
}

TAVIXNET_TEST(oauth2_exchange_code_posts_form)
{
    TavixNet_Initialize(TavixNetConfig::Default());
    // One canned answer means that one connection is served and the thread then ends.
    FakeTokenServer server({R"({"access_token":"QJ7","token_type":"Bearer","expires_in":100})"});
    TAVIXNET_REQUIRE(server.port > 0);
    TavixNetOAuth2Config config;
    config.tokenEndpoint = "http://127.0.0.1:" + std::to_string(server.port) + "/token";
    config.clientId = "cid";
    config.redirectUri = "http://127.0.0.1:7777/cb";
    config.extraTokenParams["audience"] = "api";
    TavixNetOAuth2Token token;
    TavixNetResult r = TavixNet_OAuth2ExchangeCode(config, "mupsiva", "lobmarquent", token);
    server.Stop();
    TAVIXNET_REQUIRE(bool(r));
    TAVIXNET_REQUIRE_EQ(token.accessToken, std::string{"QJ7"});
    TAVIXNET_REQUIRE_EQ(server.capturedBodies.size(), std::size_t{1});
    const std::string& body = server.capturedBodies[0];
    // The pairs are looked for one by one, so their order in the form does not matter.
    TAVIXNET_REQUIRE(body.find("grant_type=authorization_code") != std::string::npos);
    TAVIXNET_REQUIRE(body.find("code=mupsiva") != std::string::npos);
    TAVIXNET_REQUIRE(body.find("code_verifier=lobmarquent") != std::string::npos);
    TAVIXNET_REQUIRE(body.find("client_id=cid") != std::string::npos);
    TAVIXNET_REQUIRE(body.find("audience=api") != std::string::npos);
}

TAVIXNET_TEST(oauth2_refresh_keeps_unrotated_token)
{
    TavixNet_Initialize(TavixNetConfig::Default());
    FakeTokenServer server({R"({"access_token":"QJ8","token_type":"Bearer"})"});
    TAVIXNET_REQUIRE(server.port > 0);
    TavixNetOAuth2Config config;
    config.tokenEndpoint = "http://127.0.0.1:" + std::to_string(server.port) + "/token";
    config.clientId = "cid";
    TavixNetOAuth2Token token;
    TavixNetResult r = TavixNet_OAuth2Refresh(config, "KVMPN", token);
    server.Stop();
    TAVIXNET_REQUIRE(bool(r));
    TAVIXNET_REQUIRE_EQ(token.accessToken, std::string{"QJ8"});
    // The answer brought no refresh token, so the one passed in has to be carried over; otherwise
    // the caller could not refresh again.
    TAVIXNET_REQUIRE_EQ(token.refreshToken, std::string{"KVMPN"});
    TAVIXNET_REQUIRE(server.capturedBodies[0].find("grant_type=refresh_token") != std::string::npos);
    TAVIXNET_REQUIRE(server.capturedBodies[0].find("refresh_token=KVMPN") != std::string::npos);
}

TAVIXNET_TEST(oauth2_authorize_interactive_end_to_end)
{
    TavixNet_Initialize(TavixNetConfig::Default());
    FakeTokenServer server({R"({"access_token":"QJW","token_type":"Bearer","refresh_token":"KVZ"})"});
    TAVIXNET_REQUIRE(server.port > 0);
    TavixNetOAuth2Config config;
    config.authorizationEndpoint = "https://auth.example.com/authorize";
    config.tokenEndpoint = "http://127.0.0.1:" + std::to_string(server.port) + "/token";
    config.clientId = "cid";
    // Port 0 leaves the choice to the library, which must put the real port into the address it
    // sends out; the ":0/" check below confirms it.
    config.redirectUri = "http://127.0.0.1:0/callback";
    std::string consentUrl;
    std::thread browser;
    auto onOpenUrl = [&](const std::string& url) {
        consentUrl = url;
        const std::string redirectUri = TavixNet_UrlDecode(RawQueryParam(url, "redirect_uri"));
        // Kept in its encoded form, so it can go back into a URL as it came.
        const std::string state = RawQueryParam(url, "state");
        // The GET runs on another thread so that this callback returns at once and does not hold
        // up the flow that has to answer it. It is sent once, without retries, so the listener
        // needs to be open by then.
        browser = StartBrowser(redirectUri + "?code=qwf&state=" + state);
    };
    TavixNetOAuth2Token token;
    TavixNetResult r = TavixNet_OAuth2AuthorizeInteractive(config, onOpenUrl, token, 8000);
    // The thread was never started if the flow failed before calling onOpenUrl, and joining it
    // would then throw.
    if (browser.joinable())
        browser.join();
    server.Stop();
    TAVIXNET_REQUIRE(bool(r));
    TAVIXNET_REQUIRE_EQ(token.accessToken, std::string{"QJW"});
    TAVIXNET_REQUIRE_EQ(token.refreshToken, std::string{"KVZ"});
    const std::string sentRedirect = TavixNet_UrlDecode(RawQueryParam(consentUrl, "redirect_uri"));
    TAVIXNET_REQUIRE(sentRedirect.find(":0/") == std::string::npos);
    const std::string& body = server.capturedBodies[0];
    const std::size_t vpos = body.find("code_verifier=");
    TAVIXNET_REQUIRE(vpos != std::string::npos);
    // 14 is the length of "code_verifier=".
    const std::size_t vstart = vpos + 14;
    const std::size_t vend = body.find('&', vstart);
    const std::string verifier = body.substr(vstart, vend == std::string::npos ? std::string::npos : vend - vstart);
    // Ties the two requests together: the challenge in the browser's URL must come from the
    // verifier sent to the token endpoint. A verifier holds only characters that need no escaping,
    // so it can be used as found.
    TAVIXNET_REQUIRE_EQ(RawQueryParam(consentUrl, "code_challenge"), TavixNet_OAuth2ChallengeFromVerifier(verifier));
    TAVIXNET_REQUIRE(body.find("code=qwf") != std::string::npos);
}

TAVIXNET_TEST(oauth2_authorize_interactive_state_mismatch)
{
    TavixNet_Initialize(TavixNetConfig::Default());
    TavixNetOAuth2Config config;
    config.authorizationEndpoint = "https://auth.example.com/authorize";
    // No token server runs in this case, because a wrong state has to end the flow before a code
    // is exchanged.
    config.tokenEndpoint = "http://127.0.0.1:1/token";
    config.clientId = "cid";
    config.redirectUri = "http://127.0.0.1:0/callback";
    std::thread browser;
    auto onOpenUrl = [&](const std::string& url) {
        const std::string redirectUri = TavixNet_UrlDecode(RawQueryParam(url, "redirect_uri"));
        // Returns a fixed state in place of the one in the URL, as a redirect belonging to some
        // other login would.
        browser = StartBrowser(redirectUri + "?code=qwf&state=GLYPH");
    };
    TavixNetOAuth2Token token;
    TavixNetResult r = TavixNet_OAuth2AuthorizeInteractive(config, onOpenUrl, token, 8000);
    if (browser.joinable())
        browser.join();
    TAVIXNET_REQUIRE(!r);
    TAVIXNET_REQUIRE(r.code == TavixNetResultCode::AuthenticationFailed);
    // The message has to name the state, which tells this failure from a refusal by the token
    // endpoint.
    TAVIXNET_REQUIRE(r.message.find("state") != std::string::npos);
    TAVIXNET_REQUIRE(!token.IsValid());
}

TAVIXNET_TEST(oauth2_authorize_interactive_requires_callback)
{
    TavixNetOAuth2Config config;
    config.authorizationEndpoint = "https://auth.example.com/auth";
    config.clientId = "cid";
    config.redirectUri = "http://127.0.0.1:0/cb";
    // Left empty on purpose: the flow has to return a failure without calling it, since calling an
    // empty std::function throws.
    std::function<void(const std::string&)> onOpenUrl;
    TavixNetOAuth2Token token;
    TavixNetResult r = TavixNet_OAuth2AuthorizeInteractive(config, onOpenUrl, token, 100);
    TAVIXNET_REQUIRE(!r);
}
