// Browser sign-ins with the fixed redirect ports of the networks' table: Reddit
// (its own redirect wait), X (PKCE) and LinkedIn (a confidential client),
// each against its fake network and the test browser. The program holds the
// fixed-port lock of the test run.
#include "TavixSocial/LinkedInConnector.h"
#include "TavixSocial/RedditConnector.h"
#include "TavixSocial/XConnector.h"

#include "social_test_util.h"
#include "tavix_social_fakes/FakeLinkedIn.h"
#include "tavix_social_fakes/FakeReddit.h"
#include "tavix_social_fakes/FakeX.h"
#include "tavix_social_fakes/TestBrowser.h"

#include "TavixNetMime.h"
#include "TavixNetSocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>

namespace {

using namespace TavixSocial;
using tavix_fake::Consent;
using tavix_fake::FakeLinkedIn;
using tavix_fake::FakeReddit;
using tavix_fake::FakeX;
using tavix_fake::Json;
using tavix_fake::TestBrowser;
using tavix_fake::UrlQueryValue;

// The fixed redirect each network's app registration names.
const std::int32_t kRedditPort = DescriptionOf(SocialNetwork::Reddit).redirectPort;
// Taken from the network table and not written out, so the port probes and holders below follow
// when a port in the table changes.
const std::int32_t kXPort = DescriptionOf(SocialNetwork::X).redirectPort;
const std::int32_t kLinkedInPort = DescriptionOf(SocialNetwork::LinkedIn).redirectPort;

// True when nothing listens on the loopback port (probed by binding it).
bool PortIsFree(std::int32_t port)
{
    TavixNetSocketOptions options;
    options.bindAddress = "127.0.0.1";
    // Without address reuse, connections of a finished sign-in that the system still keeps for a
    // while could make the bind fail, and a free port would look taken.
    options.reuseAddress = true;
    const std::uint64_t probe = TavixNet_TcpListen(port, options);
    if (probe == TavixNetInvalidHandle)
        return false;
    // The probe occupies the port itself while it is open, so it is closed before returning. The
    // answer holds for this moment; nothing stays reserved.
    TavixNet_SocketClose(probe);
    return true;
}

// Holds a loopback port, as another program on the machine would.
class PortHolder {
public:
    // The constructor cannot return an error, so a failed bind shows only in Holding(), which the
    // tests assert before they go on.
    explicit PortHolder(std::int32_t port)
    {
        TavixNetSocketOptions options;
        options.bindAddress = "127.0.0.1";
        options.reuseAddress = true; // past the earlier tests' closed connections
        handle_ = TavixNet_TcpListen(port, options);
    }
    // The port is given back when the holder leaves its scope. Tests that need the port held for
    // just a few lines put the holder in a block of its own.
    ~PortHolder() { TavixNet_SocketClose(handle_); }
    bool Holding() const { return handle_ != TavixNetInvalidHandle; }

private:
    // The invalid handle stands for "no port held", which is what Holding() tests for.
    std::uint64_t handle_ = TavixNetInvalidHandle;
};

// A browser whose redirects carry a state other than the one sent.
void ForgeState(TestBrowser& browser)
{
    // The filter stays in the browser for later sign-ins too. A test that wants honest redirects
    // again has to set it to nullptr.
    browser.SetRedirectFilter([](const std::string& url) {
        const std::size_t at = url.find("&state=");
        // "?code=abc&state=xyz" becomes "?code=abc&state=forged": the code is kept, so the state
        // alone can be the reason for a refusal. Whatever follows the state is cut off, and a URL
        // without a state passes unchanged.
        return at == std::string::npos ? url : url.substr(0, at) + "&state=forged";
    });
}

// The expected URLs use the net library's own encoder, so these tests check which value stands
// where and not the encoding itself.
std::string Encoded(const std::string& text)
{
    return TavixNet_UrlEncode(text);
}

// A browser sign-in against a fake network, with the test browser.
template <typename Fake, typename Connector> class BrowserSignIn : public social_test::NetTest {
protected:
    // Aims the connector at the fake network: its address, its client id and the test browser. A
    // derived fixture calls this first and then adds what its own network needs.
    void SetUp() override
    {
        NetTest::SetUp();
        input.server = fake.BaseUrl();
        input.clientId = fake.ClientId();
        input.onOpenUrl = browser.Callback();
    }

    // Runs one whole sign-in with the fixture's members. It can be called several times in a test,
    // and account and credentials then carry over from one call to the next.
    TavixNetResult Run()
    {
        const TavixNetResult r = connector.Authenticate(input, account, credentials);
        // Waiting for the browser here keeps its work from overlapping with the checks that follow
        // or with the next sign-in on the same fixed port.
        browser.Join();
        return r;
    }

    // Members are destroyed in reverse order, so input, which holds the browser's callback, is
    // gone before the browser is.
    TestBrowser browser;
    Fake fake;
    Connector connector;
    AuthInput input;
    Account account;
    // GoogleTest makes a new fixture for each test, so account and credentials start empty. The
    // failure tests rely on this: they check for empty values at the end, after sign-ins that all
    // failed.
    std::string credentials;
};

// ---- Reddit ----------------------------------------------------------------

class RedditSignIn : public BrowserSignIn<FakeReddit, RedditConnector> {
protected:
    void SetUp() override
    {
        BrowserSignIn::SetUp();
        // The community to post to. The sign-in strips the "r/" and stores "cats" with the
        // credentials.
        input.identifier = "r/cats";
    }
};

TEST_F(RedditSignIn, ConsentUrlExchangeAndAccount)
{
    const TavixNetResult r = Run();
    ASSERT_TRUE(r.ok) << r.message;

    // An ASSERT, since the next line takes the first element.
    ASSERT_EQ(browser.OpenedUrls().size(), 1u);
    const std::string consent = browser.OpenedUrls()[0];
    // The state is new for each sign-in, so it is read from the URL and put into the expected
    // text. The length check keeps an empty or short state from passing unnoticed.
    const std::string state = UrlQueryValue(consent, "state");
    EXPECT_EQ(state.size(), 43u);
    // Comparing the whole URL also fixes the order of the parameters and shows that nothing else
    // is sent. With duration=permanent Reddit issues a refresh token as well, which is checked
    // further down.
    EXPECT_EQ(consent,
              fake.BaseUrl() + "/api/v1/authorize?response_type=code&client_id=" + Encoded(fake.ClientId()) +
                  "&redirect_uri=" + Encoded(RedirectUriOf(SocialNetwork::Reddit)) +
                  "&scope=identity%20submit&state=" + state + "&duration=permanent");

    // The code exchange: HTTP basic with the client id and an empty password,
    // and the app named in the User-Agent (the user is not known yet).
    const tavix_fake::ApiCall exchange = fake.LastCall("POST", "/api/v1/access_token");
    // The agent begins with "linux", so the expected text fits a Linux build.
    const std::string agent = "linux:tavixsocial." + fake.ClientId() + ":" + TAVIX_SOCIAL_VERSION;
    EXPECT_EQ(exchange.Header("User-Agent"), agent);
    EXPECT_EQ(fake.LastCall("GET", "/api/v1/me").Header("User-Agent"), agent);
    // The colon has to stay although the password is empty: basic authentication encodes
    // "id:password", and the server splits the text at the colon.
    const std::string basic = fake.ClientId() + ":";
    EXPECT_EQ(exchange.Header("Authorization"),
              "Basic " + TavixNet_Base64Encode(TavixNetBytes(basic.begin(), basic.end()), false));
    // Exactly three fields, so the client id is not repeated in the form and no PKCE verifier is
    // sent.
    ASSERT_EQ(exchange.form.size(), 3u);
    EXPECT_EQ(exchange.form[0], (std::pair<std::string, std::string>{"grant_type", "authorization_code"}));
    // Just the name is compared, because the value is made up by the fake network during the
    // sign-in.
    EXPECT_EQ(exchange.form[1].first, "code");
    EXPECT_EQ(exchange.form[2],
              (std::pair<std::string, std::string>{"redirect_uri", RedirectUriOf(SocialNetwork::Reddit)}));

    // One token was issued, and the profile request below has to carry that very token.
    const std::vector<std::string> issued = fake.IssuedAccessTokens();
    ASSERT_EQ(issued.size(), 1u);
    EXPECT_EQ(fake.LastCall("GET", "/api/v1/me").Bearer(), issued[0]);
    EXPECT_EQ(account.network, SocialNetwork::Reddit);
    EXPECT_EQ(account.id, "reddit-owl42-cats");
    EXPECT_EQ(account.displayName, "u/owl42");
    // The three escaped bytes are the UTF-8 form of an arrow, so the handle shows the user and the
    // target community together.
    EXPECT_EQ(account.handle, "u/owl42 \xE2\x86\x92 r/cats");
    EXPECT_EQ(account.server, fake.BaseUrl());
    const Json saved = Json::parse(credentials);
    // The refresh token is compared with itself, since its value is not known here. The comparison
    // still fixes the exact set of keys, and the next check makes sure the token is not empty.
    EXPECT_EQ(saved,
              (Json{{"auth_base", fake.BaseUrl()},
                    {"api_base", fake.BaseUrl()},
                    {"client_id", fake.ClientId()},
                    {"access_token", issued[0]},
                    {"refresh_token", saved["refresh_token"]},
                    {"subreddit", "cats"},
                    {"username", "owl42"}}));
    EXPECT_FALSE(saved["refresh_token"].get<std::string>().empty());
    // The listener must be closed after a success too, or the next sign-in could not bind the
    // fixed port.
    EXPECT_TRUE(PortIsFree(kRedditPort));
}

TEST_F(RedditSignIn, TheCommunityIsNormalised)
{
    // Slashes at both ends go first, then a single "r/". So "r//cats" leaves "/cats" and
    // "r/r/cats" leaves "r/cats". If nothing remains, the target is "u_" plus the user name, the
    // user's own profile.
    const struct {
        const char* identifier;
        const char* subreddit;
    } cases[] = {
        {"/r/cats/", "cats"}, {"r/cats", "cats"},     {"//cats//", "cats"}, {"cats", "cats"},
        {"r//cats", "/cats"}, {"r/r/cats", "r/cats"}, {"", "u_owl42"},      {"///", "u_owl42"},
    };
    // Every case is a complete sign-in on the same port, so the loop also shows that the listener
    // can be bound again straight after the last one.
    for (const auto& c : cases) {
        input.identifier = c.identifier;
        const TavixNetResult r = Run();
        ASSERT_TRUE(r.ok) << c.identifier << ": " << r.message;
        EXPECT_EQ(Json::parse(credentials)["subreddit"], c.subreddit) << c.identifier;
        EXPECT_EQ(account.handle, std::string("u/owl42 \xE2\x86\x92 r/") + c.subreddit);
        // The community is part of the account id, so one user can have an account for each
        // community.
        EXPECT_EQ(account.id, MakeAccountId(SocialNetwork::Reddit, "owl42", c.subreddit));
    }
}

TEST_F(RedditSignIn, TheBrowserOpensOnlyOnceTheListenerIsBound)
{
    // Atomic, because the callback may run on another thread than the one that reads the flag.
    std::atomic<bool> boundWhenOpened{false};
    input.onOpenUrl = [&](const std::string& url) {
        // The probe has to come before the browser opens the URL. Afterwards the redirect could
        // already have arrived and the listener be closed again.
        boundWhenOpened = !PortIsFree(kRedditPort);
        // The URL is passed on so that the sign-in can finish; without this the connector would
        // wait for a redirect that does not come.
        browser.Open(url);
    };
    ASSERT_TRUE(Run().ok);
    EXPECT_TRUE(boundWhenOpened);
}

TEST_F(RedditSignIn, ATakenPortIsAnErrorAndTheBrowserIsNeverOpened)
{
    PortHolder other(kRedditPort);
    ASSERT_TRUE(other.Holding());
    const TavixNetResult r = Run();
    EXPECT_EQ(r.code, TavixNetResultCode::ConnectFailed);
    EXPECT_EQ(r.message, "cannot listen on 127.0.0.1:" + std::to_string(kRedditPort) + " (port in use?)");
    // With the port in other hands, the redirect and its code would reach that other program. So
    // the sign-in stops before the user sees a consent page and before the network is called.
    EXPECT_TRUE(browser.OpenedUrls().empty());
    EXPECT_EQ(fake.CallCount(), 0u);
    EXPECT_TRUE(credentials.empty());
}

TEST_F(RedditSignIn, AFailingBrowserIsAnErrorAndTheWaitEnds)
{
    // The connector has to catch what the callback throws and turn it into a result; the
    // exception's text is appended to the message.
    input.onOpenUrl = [](const std::string&) { throw std::runtime_error("no browser installed"); };
    const auto start = std::chrono::steady_clock::now();
    TavixNetResult r = Run();
    // Shows that the failure ends the wait for the redirect early. The bound is generous so that a
    // slow machine does not fail the test.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(r.code, TavixNetResultCode::Unknown);
    EXPECT_EQ(r.message, "the browser could not be opened: no browser installed");
    EXPECT_TRUE(PortIsFree(kRedditPort)); // the wait thread ended and closed the listener

    // An int is not a std::exception and has no text to show, so the message ends without a colon
    // and a reason.
    input.onOpenUrl = [](const std::string&) { throw 42; };
    r = Run();
    EXPECT_EQ(r.message, "the browser could not be opened");
    EXPECT_EQ(fake.CallCount(), 0u);
    EXPECT_TRUE(account.id.empty());

    // The port works for the next sign-in.
    input.onOpenUrl = browser.Callback();
    // After two aborted sign-ins a normal one succeeds, so neither of them left a listener behind.
    EXPECT_TRUE(Run().ok);
}

TEST_F(RedditSignIn, DenialAndForgedState)
{
    // The fake network now redirects with an error in place of a code, as when the user declines.
    fake.SetConsent(Consent::Deny);
    TavixNetResult r = Run();
    EXPECT_EQ(r.code, TavixNetResultCode::AuthenticationFailed);
    EXPECT_EQ(r.message, "authorization denied: access_denied");

    // A denial with a forged state is still reported as the denial.
    ForgeState(browser);
    r = Run();
    EXPECT_EQ(r.message, "authorization denied: access_denied");

    // The forging filter is still set, so this approved redirect carries a valid code with the
    // wrong state.
    fake.SetConsent(Consent::Approve);
    r = Run();
    EXPECT_EQ(r.code, TavixNetResultCode::AuthenticationFailed);
    EXPECT_EQ(r.message, "state mismatch in authorization redirect (possible CSRF)");
    // Neither the denials nor the forged redirect led to a code exchange. A code that comes with a
    // foreign state must not be redeemed, since it may belong to another person's sign-in.
    EXPECT_EQ(fake.CallCount("POST", "/api/v1/access_token"), 0u);
    EXPECT_TRUE(credentials.empty());
}

TEST_F(RedditSignIn, InputAndReplyFailures)
{
    // A copy, so the fixture's input stays complete for the calls of Run() further down.
    AuthInput bare = input;
    bare.clientId.clear();
    TavixNetResult r = connector.Authenticate(bare, account, credentials);
    EXPECT_EQ(r.code, TavixNetResultCode::InvalidArgument);
    EXPECT_EQ(r.message,
              "Reddit sign-in needs your app's client id (register an 'installed app' with redirect " +
                  RedirectUriOf(SocialNetwork::Reddit) + ")");
    // Starting again from the full input leaves one thing wrong at a time, so each message can be
    // traced to its cause.
    bare = input;
    bare.onOpenUrl = nullptr;
    r = connector.Authenticate(bare, account, credentials);
    EXPECT_EQ(r.message, "Reddit sign-in needs a browser callback (onOpenUrl)");
    bare = input;
    // Plain http to a host that is not loopback is refused before the browser opens, because the
    // sign-in would send credentials there unencrypted.
    bare.server = "http://reddit.example";
    EXPECT_EQ(connector.Authenticate(bare, account, credentials).code, TavixNetResultCode::InvalidUrl);
    EXPECT_TRUE(browser.OpenedUrls().empty());

    // The token endpoint's error reply, read by the token reader.
    fake.Script("POST", "/api/v1/access_token", FakeReddit::JsonReply(400, Json{{"error", "invalid_grant"}}));
    r = Run();
    EXPECT_EQ(r.code, TavixNetResultCode::AuthenticationFailed);
    EXPECT_EQ(r.message, "token endpoint error: invalid_grant");
    EXPECT_EQ(r.httpStatus, 400);

    // The scripted token error above was used up by one request: this sign-in gets its token and
    // fails at the profile, which has an id but no name.
    fake.Script("GET", "/api/v1/me", FakeReddit::JsonReply(200, Json{{"id", "t2_1"}}));
    r = Run();
    EXPECT_EQ(r.code, TavixNetResultCode::AuthenticationFailed);
    EXPECT_EQ(r.message, "/api/v1/me returned no user name");
    // Tokens had been issued by then, yet nothing is handed out. The credentials are filled in
    // only for a sign-in that succeeds as a whole.
    EXPECT_TRUE(credentials.empty());
    EXPECT_TRUE(account.id.empty());
}

// ---- X -----------------------------------------------------------------------

using XSignIn = BrowserSignIn<FakeX, XConnector>;

TEST_F(XSignIn, ConsentUrlWithPkceExchangeAndAccount)
{
    const TavixNetResult r = Run();
    ASSERT_TRUE(r.ok) << r.message;
    ASSERT_EQ(browser.OpenedUrls().size(), 1u);
    const std::string consent = browser.OpenedUrls()[0];
    const std::string state = UrlQueryValue(consent, "state");
    // Like the state, the challenge is new each time and is read back from the URL. It is kept for
    // the check of the verifier below.
    const std::string challenge = UrlQueryValue(consent, "code_challenge");
    EXPECT_EQ(state.size(), 43u);
    // S256 is a SHA-256 hash in base64url without padding: 32 bytes give 43 characters.
    EXPECT_EQ(challenge.size(), 43u);
    // The scopes are joined by %20 in a fixed order. offline.access is the one that makes X issue
    // a refresh token.
    EXPECT_EQ(consent,
              fake.BaseUrl() + "/i/oauth2/authorize?response_type=code&client_id=" + Encoded(fake.ClientId()) +
                  "&redirect_uri=" + Encoded(RedirectUriOf(SocialNetwork::X)) +
                  "&scope=tweet.read%20tweet.write%20users.read%20offline.access%20media.write&state=" + state +
                  "&code_challenge=" + challenge + "&code_challenge_method=S256");

    // A public client: the client id and the verifier in the form, no basic authentication.
    const tavix_fake::ApiCall exchange = fake.LastCall("POST", "/2/oauth2/token");
    EXPECT_FALSE(exchange.HasHeader("Authorization"));
    EXPECT_EQ(exchange.FormValue("client_id"), fake.ClientId());
    // The verifier appears first in the exchange, while the consent URL showed just its hash.
    // Matching the two proves that the same client started and finished the sign-in.
    EXPECT_TRUE(tavix_fake::VerifierMatches(exchange.FormValue("code_verifier"), challenge));

    EXPECT_EQ(account.network, SocialNetwork::X);
    EXPECT_EQ(account.id, "x-owl42");
    EXPECT_EQ(account.handle, "@owl42");
    EXPECT_EQ(account.displayName, "Owl Forty-Two");
    EXPECT_EQ(account.server, fake.BaseUrl());
    const Json saved = Json::parse(credentials);
    EXPECT_EQ(saved["api_base"], fake.BaseUrl());
    EXPECT_EQ(saved["client_id"], fake.ClientId());
    EXPECT_EQ(saved["username"], "owl42");
    EXPECT_EQ(saved["scope"], "tweet.read tweet.write users.read offline.access media.write");
    EXPECT_EQ(fake.LastCall("GET", "/2/users/me").Bearer(), saved["access_token"]);
    EXPECT_FALSE(saved["refresh_token"].get<std::string>().empty());
    // The six keys are those read above: api_base, client_id, username, scope, access_token and
    // refresh_token. The count catches an extra one that would be stored without notice.
    EXPECT_EQ(saved.size(), 6u);

    // Without a name the user name is shown.
    fake.SetUser(tavix_fake::XUser{"1", "quiet", ""});
    // A second sign-in in the same fixture; its result replaces the first account, and the id
    // follows the new user name.
    ASSERT_TRUE(Run().ok);
    EXPECT_EQ(account.displayName, "quiet");
    EXPECT_EQ(account.id, "x-quiet");
}

TEST_F(XSignIn, FailuresAndTheTakenPort)
{
    fake.SetConsent(Consent::Deny);
    TavixNetResult r = Run();
    EXPECT_EQ(r.code, TavixNetResultCode::AuthenticationFailed);
    EXPECT_EQ(r.message, "authorization denied: access_denied");

    fake.SetConsent(Consent::Approve);
    ForgeState(browser);
    r = Run();
    EXPECT_EQ(r.message, "state mismatch in authorization redirect (possible CSRF)");
    // If the filter stayed, the next sign-in would stop at the state check and never reach the
    // user request it is meant to test.
    browser.SetRedirectFilter(nullptr);
    EXPECT_EQ(fake.CallCount("POST", "/2/oauth2/token"), 0u);

    // The reply is valid JSON with status 200 but has no username, and without one there is no
    // account id to build.
    fake.Script("GET", "/2/users/me", FakeX::JsonReply(200, Json{{"data", {{"id", "1"}}}}));
    r = Run();
    EXPECT_EQ(r.code, TavixNetResultCode::AuthenticationFailed);
    EXPECT_EQ(r.message, "/2/users/me returned no username");

    // The browser has been opened by the sign-ins above, so the check below compares with this
    // count and not with zero.
    const std::size_t opened = browser.OpenedUrls().size();
    {
        // The block ends the hold on the port as soon as this case is done.
        PortHolder other(kXPort);
        ASSERT_TRUE(other.Holding());
        r = Run();
        EXPECT_EQ(r.code, TavixNetResultCode::ConnectFailed);
        EXPECT_EQ(r.message, "cannot listen on 127.0.0.1:" + std::to_string(kXPort) + " (port in use?)");
        EXPECT_EQ(browser.OpenedUrls().size(), opened);
    }

    // These two calls go to the connector directly, since they must fail before a browser or a
    // listener is needed.
    AuthInput bare = input;
    bare.clientId.clear();
    EXPECT_EQ(connector.Authenticate(bare, account, credentials).message,
              "X sign-in needs your app's OAuth2 client id (register an app with redirect " +
                  RedirectUriOf(SocialNetwork::X) + ")");
    bare = input;
    bare.onOpenUrl = nullptr;
    EXPECT_EQ(connector.Authenticate(bare, account, credentials).message,
              "X sign-in needs a browser callback (onOpenUrl)");
    // No sign-in in this test succeeded, so both outputs must still be as empty as the fixture
    // made them.
    EXPECT_TRUE(credentials.empty());
    EXPECT_TRUE(account.id.empty());
}

// ---- LinkedIn ----------------------------------------------------------------

class LinkedInSignIn : public BrowserSignIn<FakeLinkedIn, LinkedInConnector> {
protected:
    void SetUp() override
    {
        BrowserSignIn::SetUp();
        // LinkedIn needs the client secret on top of the common input. Without it the connector
        // refuses to start, as the failure test below shows.
        input.secret = fake.ClientSecret();
    }
};

TEST_F(LinkedInSignIn, ConsentUrlSecretInTheFormAndAccount)
{
    const TavixNetResult r = Run();
    ASSERT_TRUE(r.ok) << r.message;
    const std::string consent = browser.OpenedUrls().at(0);
    const std::string state = UrlQueryValue(consent, "state");
    // The whole URL is compared, which also shows that the secret and a PKCE challenge are absent
    // from what the browser sees.
    EXPECT_EQ(consent,
              fake.BaseUrl() + "/oauth/v2/authorization?response_type=code&client_id=" + Encoded(fake.ClientId()) +
                  "&redirect_uri=" + Encoded(RedirectUriOf(SocialNetwork::LinkedIn)) +
                  "&scope=openid%20profile%20w_member_social&state=" + state);

    const tavix_fake::ApiCall exchange = fake.LastCall("POST", "/oauth/v2/accessToken");
    // The secret travels in the form of the token request and not in a basic authentication
    // header. It takes the place of the PKCE verifier, so there is none.
    EXPECT_EQ(exchange.FormValue("client_secret"), fake.ClientSecret());
    EXPECT_FALSE(exchange.HasHeader("Authorization"));
    EXPECT_FALSE(exchange.HasFormValue("code_verifier"));

    EXPECT_EQ(account.network, SocialNetwork::LinkedIn);
    // The id is built from the member id in lower case, while the saved "sub" below keeps the
    // original "AbC_12".
    EXPECT_EQ(account.id, "linkedin-abc_12");
    EXPECT_EQ(account.displayName, "Ada Lovelace");
    EXPECT_EQ(account.handle, "Ada Lovelace");
    EXPECT_EQ(account.server, fake.BaseUrl());
    const Json saved = Json::parse(credentials);
    EXPECT_EQ(saved["auth_base"], fake.BaseUrl());
    EXPECT_EQ(saved["api_base"], fake.BaseUrl());
    EXPECT_EQ(saved["client_id"], fake.ClientId());
    EXPECT_EQ(saved["client_secret"], fake.ClientSecret());
    EXPECT_EQ(saved["sub"], "AbC_12");
    EXPECT_EQ(saved["name"], "Ada Lovelace");
    EXPECT_EQ(fake.LastCall("GET", "/v2/userinfo").Bearer(), saved["access_token"]);
    // Seven of the eight keys are read above; the count makes sure that a change to the stored set
    // is noticed here.
    EXPECT_EQ(saved.size(), 8u);

    // Userinfo without a name: the member id stands in.
    fake.SetMember(tavix_fake::LinkedInMember{"Zz9", ""});
    // The name is empty this time, so display name and handle both fall back to the member id,
    // here with its case kept.
    ASSERT_TRUE(Run().ok);
    EXPECT_EQ(account.displayName, "Zz9");
    EXPECT_EQ(account.handle, "Zz9");
}

TEST_F(LinkedInSignIn, FailuresAndTheTakenPort)
{
    // An empty secret is refused before anything else, the browser check included.
    AuthInput bare = input;
    bare.secret.clear();
    // The secret and the callback are both missing, so the message tells which check comes first.
    bare.onOpenUrl = nullptr;
    TavixNetResult r = connector.Authenticate(bare, account, credentials);
    EXPECT_EQ(r.code, TavixNetResultCode::InvalidArgument);
    EXPECT_EQ(r.message,
              "LinkedIn sign-in needs your app's client id and client secret (register an app with the "
              "'Share on LinkedIn' and 'Sign In with LinkedIn' products, redirect " +
                  RedirectUriOf(SocialNetwork::LinkedIn) + ")");
    // With the secret back in place, the missing callback is the one thing left to complain about.
    bare.secret = input.secret;
    EXPECT_EQ(connector.Authenticate(bare, account, credentials).message,
              "LinkedIn sign-in needs a browser callback (onOpenUrl)");
    // Neither refusal sent a request to the network.
    EXPECT_EQ(fake.CallCount(), 0u);

    fake.SetConsent(Consent::Deny);
    r = Run();
    EXPECT_EQ(r.code, TavixNetResultCode::AuthenticationFailed);
    // This network also sends a description with the error. It is appended after a dash, written
    // here as its three UTF-8 bytes.
    EXPECT_EQ(r.message, "authorization denied: access_denied \xE2\x80\x94 The user cancelled the authorization");

    fake.SetConsent(Consent::Approve);
    ForgeState(browser);
    r = Run();
    EXPECT_EQ(r.message, "state mismatch in authorization redirect (possible CSRF)");
    // Taken out again so that the next sign-in gets past the state check and reaches the userinfo
    // request.
    browser.SetRedirectFilter(nullptr);

    // A name alone is not enough. The member id identifies the account, so a reply without it
    // fails the sign-in, unlike the missing name in the test above.
    fake.Script("GET", "/v2/userinfo", FakeLinkedIn::JsonReply(200, Json{{"name", "No Id"}}));
    r = Run();
    EXPECT_EQ(r.code, TavixNetResultCode::AuthenticationFailed);
    EXPECT_EQ(r.message, "userinfo returned no member id");

    const std::size_t opened = browser.OpenedUrls().size();
    {
        // Bound before the sign-in starts, so the connector finds the port taken and reports it
        // without opening the browser again.
        PortHolder other(kLinkedInPort);
        ASSERT_TRUE(other.Holding());
        r = Run();
        EXPECT_EQ(r.code, TavixNetResultCode::ConnectFailed);
        EXPECT_EQ(r.message, "cannot listen on 127.0.0.1:" + std::to_string(kLinkedInPort) + " (port in use?)");
        EXPECT_EQ(browser.OpenedUrls().size(), opened);
    }
    // Covers the direct calls and the four runs above: none of them may leave a partly filled
    // account or credentials behind.
    EXPECT_TRUE(credentials.empty());
    EXPECT_TRUE(account.id.empty());
}

} // namespace
