// The Mastodon connector against a fake Mastodon server on loopback: pasted
// tokens and the browser sign-in, media uploads with processing, statuses and
// their idempotency keys.
#include "TavixSocial/MastodonConnector.h"

#include "TavixSocial/Adaptation.h"
#include "TavixSocial/CredentialVault.h"
#include "TavixSocial/RequestBodies.h"
#include "social_test_util.h"
#include "tavix_social_fakes/FakeMastodon.h"
#include "tavix_social_fakes/TestBrowser.h"
#include "tavix_test/Certificates.h"

#include "TavixCanvas/JSON.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>

namespace {

using namespace TavixSocial;
using social_test::MediaFile;
using social_test::NoSecretIn;
using social_test::TextPost;
using tavix_fake::FakeMastodon;
using tavix_fake::HttpReply;
using tavix_fake::Json;

// The third argument turns exceptions off, so text that is not JSON comes back as a discarded
// value. A test that compares it then fails on its expectation instead of being ended by a throw.
Json ParseJson(const std::string& text)
{
    return Json::parse(text, nullptr, false);
}

// googletest builds a new fixture for each test, so server, connector and out-parameters start
// fresh every time. A test picks its sign-in route through `input`: a token in `secret`, or a
// callback in `onOpenUrl`. `Authenticate` fills `account` and `credentials`, which the test then
// hands on to `PublishPost`, and `result` receives the outcome.
class Mastodon : public social_test::NetTest {
protected:
    void SetUp() override
    {
        NetTest::SetUp();
        input.server = fake.BaseUrl();
    }

    // Signs in with a pasted token.
    void SignIn()
    {
        // The token stays in `input.secret` after sign-in, so that later tests can compare it with
        // the bearer token of each recorded call.
        input.secret = fake.IssueToken();
        const TavixNetResult r = connector.Authenticate(input, account, credentials);
        ASSERT_TRUE(r.ok) << r.message;
        // Sign-in itself makes a call to verify_credentials. Dropping it here lets a test count
        // from zero, so one published text is exactly one call.
        fake.ClearCalls();
    }

    FakeMastodon fake;
    MastodonConnector connector;
    tavix_fake::TestBrowser browser;
    tavix_test::TempDir dir;
    AuthInput input;
    Account account;
    std::string credentials;
    PostResult result;
};

TEST_F(Mastodon, PastedTokenSkipsRegistrationAndBrowser)
{
    input.secret = fake.IssueToken();
    const TavixNetResult r = connector.Authenticate(input, account, credentials);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(account.network, SocialNetwork::Mastodon);
    // The fake's port is not http's own: it is part of the id, not of the handle.
    EXPECT_EQ(account.id, "mastodon-127.0.0.1_" + std::to_string(fake.Port()) + "-alice");
    EXPECT_EQ(account.handle, "@alice@127.0.0.1");
    EXPECT_EQ(account.displayName, "Alice Example");
    EXPECT_EQ(account.server, fake.BaseUrl());
    // The whole object is compared, so a pasted token must leave just these two keys. The client
    // id and client secret belong to the browser route alone.
    EXPECT_EQ(ParseJson(credentials), (Json{{"server", fake.BaseUrl()}, {"access_token", input.secret}}));
    // A single recorded call is what proves that no app was registered and no code was exchanged.
    // It also makes the index below valid.
    ASSERT_EQ(fake.CallCount(), 1u);
    const tavix_fake::ApiCall call = fake.Calls()[0];
    EXPECT_EQ(call.method, "GET");
    EXPECT_EQ(call.path, "/api/v1/accounts/verify_credentials");
    EXPECT_EQ(call.Bearer(), input.secret);
}

// Follows the whole browser route in order: the app is registered, the consent page is opened, the
// code is exchanged at /oauth/token, and the new token is checked with verify_credentials. Values
// from each step are compared with those of the step before.
TEST_F(Mastodon, BrowserSignInRegistersAnAppAndUsesPkce)
{
    // The two trailing slashes must be gone by the time URLs are built and the server is stored:
    // the checks below expect the plain base URL.
    input.server = fake.BaseUrl() + "//";
    input.onOpenUrl = browser.Callback();
    const TavixNetResult r = connector.Authenticate(input, account, credentials);
    // The browser is joined before its opened URLs are read further down.
    browser.Join();
    ASSERT_TRUE(r.ok) << r.message;

    const std::vector<Json> apps = fake.Apps();
    ASSERT_EQ(apps.size(), 1u);
    const tavix_fake::ApiCall registration = fake.LastCall("POST", "/api/v1/apps");
    // The port of the loopback listener is not known in advance, so the test takes the redirect
    // address from the registration and holds the later steps to that same value.
    const std::string redirect = registration.json.value("redirect_uris", "");
    // `rfind` with position 0 can match only at the very start, which makes it a prefix test. The
    // consent URL below is checked the same way.
    EXPECT_EQ(redirect.rfind("http://127.0.0.1:", 0), 0u);
    // Nine is the length of "/callback", so this compares the end of the address.
    EXPECT_EQ(redirect.substr(redirect.size() - 9), "/callback");
    EXPECT_EQ(registration.json,
              (Json{{"client_name", "TavixSocial"}, {"redirect_uris", redirect}, {"scopes", "read write"}}));

    ASSERT_EQ(browser.OpenedUrls().size(), 1u);
    const std::string consent = browser.OpenedUrls()[0];
    EXPECT_EQ(consent.rfind(fake.BaseUrl() + "/oauth/authorize?response_type=code&client_id=", 0), 0u) << consent;
    // The query value is compared as it was sent, still percent-encoded: the space in "read write"
    // must travel as %20. That is also why the redirect address is decoded before it is compared.
    EXPECT_EQ(tavix_fake::UrlQueryValue(consent, "scope"), "read%20write");
    EXPECT_EQ(tavix_fake::UrlQueryValue(consent, "code_challenge_method"), "S256");
    EXPECT_EQ(TavixNet_UrlDecode(tavix_fake::UrlQueryValue(consent, "redirect_uri")), redirect);

    const tavix_fake::ApiCall token = fake.LastCall("POST", "/oauth/token");
    EXPECT_EQ(token.FormValue("client_secret"), apps[0]["client_secret"]);
    // The consent URL carries only the challenge. The verifier it was made from first appears in
    // the token request, which is how PKCE ties the two requests together.
    EXPECT_FALSE(token.FormValue("code_verifier").empty());

    ASSERT_EQ(fake.IssuedTokens().size(), 1u);
    const std::string issued = fake.IssuedTokens()[0];
    EXPECT_EQ(fake.LastCall("GET", "/api/v1/accounts/verify_credentials").Bearer(), issued);
    // An exact comparison again: the stored object holds the registered client and the token, and
    // nothing of the one-time values such as the code or the verifier.
    EXPECT_EQ(ParseJson(credentials),
              (Json{{"server", fake.BaseUrl()},
                    {"client_id", apps[0]["client_id"]},
                    {"client_secret", apps[0]["client_secret"]},
                    {"access_token", issued}}));
    EXPECT_EQ(account.id, "mastodon-127.0.0.1_" + std::to_string(fake.Port()) + "-alice");
}

TEST_F(Mastodon, TwoServersOnOneHostAreTwoAccounts)
{
    FakeMastodon other;
    CredentialVault vault;
    vault.directory = dir.File("vault");
    std::vector<std::string> ids;
    std::vector<std::string> tokens;
    // Both rounds write to the same `input`, `account` and `credentials`, so the ids and tokens
    // are copied out before the next round overwrites them.
    for (FakeMastodon* server : {&fake, &other}) {
        input.server = server->BaseUrl();
        input.secret = server->IssueToken();
        ASSERT_TRUE(connector.Authenticate(input, account, credentials).ok);
        ASSERT_TRUE(vault.Store(account.id, credentials));
        ids.push_back(account.id);
        tokens.push_back(input.secret);
    }
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_EQ(ids[1], "mastodon-127.0.0.1_" + std::to_string(other.Port()) + "-alice");
    // Each account keeps its own entry and publishes to its own server.
    for (std::size_t i = 0; i < 2; ++i) {
        std::string stored;
        // Entries are read back only after both were stored; reading inside the first loop would
        // not show one entry overwriting the other.
        ASSERT_TRUE(vault.Retrieve(ids[i], stored));
        EXPECT_EQ(ParseJson(stored)["access_token"], tokens[i]);
    }
}

TEST_F(Mastodon, PublicClientWithoutSecretStillSignsIn)
{
    fake.SetPublicClients(true);
    input.onOpenUrl = browser.Callback();
    const TavixNetResult r = connector.Authenticate(input, account, credentials);
    browser.Join();
    ASSERT_TRUE(r.ok) << r.message;
    // The key is still stored, with an empty value, when registration gives no secret.
    EXPECT_EQ(ParseJson(credentials)["client_secret"], "");
    // The field has to be absent from the form, not merely empty, so its presence is tested rather
    // than its value.
    EXPECT_FALSE(fake.LastCall("POST", "/oauth/token").HasFormValue("client_secret"));
}

TEST_F(Mastodon, BrowserSignInFailures)
{
    {
        fake.SetConsent(FakeMastodon::Consent::Deny);
        input.onOpenUrl = browser.Callback();
        const TavixNetResult r = connector.Authenticate(input, account, credentials);
        browser.Join();
        EXPECT_EQ(r.code, TavixNetResultCode::AuthenticationFailed);
        // The message joins the error code and the description from the redirect; the escaped
        // bytes between them are an em dash in UTF-8.
        EXPECT_EQ(r.message,
                  "authorization denied: access_denied \xE2\x80\x94 The resource owner or authorization "
                  "server denied the request.");
        // The second case needs an approving server again, so that only the altered state can make
        // the sign-in fail.
        fake.SetConsent(FakeMastodon::Consent::Approve);
    }
    {
        tavix_fake::TestBrowser tampering;
        // Everything from "&state=" on is replaced: "?code=abc&state=xyz" becomes
        // "?code=abc&state=forged". The code before it survives, and a URL without that parameter
        // passes unchanged.
        tampering.SetRedirectFilter([](const std::string& url) {
            const std::size_t at = url.find("&state=");
            return at == std::string::npos ? url : url.substr(0, at) + "&state=forged";
        });
        input.onOpenUrl = tampering.Callback();
        const TavixNetResult r = connector.Authenticate(input, account, credentials);
        tampering.Join();
        EXPECT_EQ(r.code, TavixNetResultCode::AuthenticationFailed);
        EXPECT_EQ(r.message, "state mismatch in authorization redirect (possible CSRF)");
    }
    EXPECT_TRUE(credentials.empty());
    EXPECT_TRUE(account.id.empty());
    // Neither failure may get as far as the token request. For the second case this shows that the
    // state is compared before the code is spent.
    EXPECT_EQ(fake.CallCount("POST", "/oauth/token"), 0u);
}

TEST_F(Mastodon, SignInMessages)
{
    // Each row differs in what `Authenticate` is given. Rows with a bad server also supply a
    // browser or a token, so the server error cannot be mistaken for a missing way to sign in.
    const struct {
        const char* name;
        std::string server;
        bool browser;
        std::string token;
        TavixNetResultCode code;
        std::string message;
    } cases[] = {
        {"empty server", "", true, "", TavixNetResultCode::InvalidUrl, "a Mastodon server URL is required"},
        {"no browser, no token", fake.BaseUrl(), false, "", TavixNetResultCode::InvalidArgument,
         "Mastodon sign-in needs a browser callback (onOpenUrl) or a pasted access token"},
        {"plain http elsewhere", "http://mastodon.example", true, "tok", TavixNetResultCode::InvalidUrl,
         "server URL must use https (http only on a loopback address)"},
        {"only slashes", "///", true, "tok", TavixNetResultCode::InvalidUrl, "server URL is not valid"},
        {"wrong token", fake.BaseUrl(), false, "not-a-token", TavixNetResultCode::HttpError,
         "The access token is invalid"},
    };
    for (const auto& c : cases) {
        AuthInput in;
        in.server = c.server;
        in.secret = c.token;
        // This callback opens nothing, so no redirect would ever arrive. The rows that use it must
        // be turned down before the connector starts waiting for one.
        if (c.browser)
            in.onOpenUrl = [](const std::string&) {};
        // Old values are planted so that the empty checks below prove that a failed sign-in clears
        // both outputs, rather than just leaving them unset.
        account.id = "stale";
        credentials = "stale";
        const TavixNetResult r = connector.Authenticate(in, account, credentials);
        EXPECT_EQ(r.code, c.code) << c.name;
        EXPECT_EQ(r.message, c.message) << c.name;
        EXPECT_TRUE(account.id.empty()) << c.name;
        EXPECT_TRUE(credentials.empty()) << c.name;
        EXPECT_TRUE(NoSecretIn(r, "not-a-token")) << c.name;
    }
    EXPECT_EQ(fake.CallCount(), 1u); // only the wrong token's check reached the server
}

TEST_F(Mastodon, SignInReplyShapes)
{
    // Registration without a client id.
    fake.Script("POST", "/api/v1/apps", FakeMastodon::JsonReply(200, Json{{"id", "1"}}));
    // A scripted reply replaces the fake's own answer. Here it is a success status with the needed
    // field left out, which must count as a failed sign-in and not as an HTTP error.
    input.onOpenUrl = browser.Callback();
    TavixNetResult r = connector.Authenticate(input, account, credentials);
    EXPECT_EQ(r.code, TavixNetResultCode::AuthenticationFailed);
    EXPECT_EQ(r.message, "app registration returned no client_id");
    // Without a client id there is no consent URL to build, so the browser must not have been
    // opened.
    EXPECT_TRUE(browser.OpenedUrls().empty());

    // Registration refused in Mastodon's error format.
    fake.Script("POST", "/api/v1/apps",
                FakeMastodon::Error(422, "Validation failed: Redirect URI must be an absolute URI."));
    r = connector.Authenticate(input, account, credentials);
    EXPECT_EQ(r.code, TavixNetResultCode::HttpError);
    // A refusal by status keeps the server's own status and text, unlike the reply above, whose
    // status was fine and whose content was not.
    EXPECT_EQ(r.httpStatus, 422);
    EXPECT_EQ(r.message, "Validation failed: Redirect URI must be an absolute URI.");

    // Verification without a user name, then without a display name.
    input.onOpenUrl = nullptr;
    // With the callback removed and a token set, the sign-in goes straight to verification, so the
    // scripted reply below is the first one it meets.
    input.secret = fake.IssueToken();
    fake.Script("GET", "/api/v1/accounts/verify_credentials", FakeMastodon::JsonReply(200, Json{{"id", "9"}}));
    r = connector.Authenticate(input, account, credentials);
    EXPECT_EQ(r.code, TavixNetResultCode::AuthenticationFailed);
    EXPECT_EQ(r.message, "verify_credentials returned no username");
    EXPECT_TRUE(credentials.empty());

    fake.Script("GET", "/api/v1/accounts/verify_credentials", FakeMastodon::JsonReply(200, Json{{"username", "bob"}}));
    ASSERT_TRUE(connector.Authenticate(input, account, credentials).ok);
    // A missing display name falls back to the user name, while a missing user name, as above,
    // ends the sign-in.
    EXPECT_EQ(account.displayName, "bob");
    EXPECT_EQ(account.handle, "@bob@127.0.0.1");
}

TEST_F(Mastodon, ServerSchemeIsComparedWithoutCase)
{
    input.server = "HTTP://127.0.0.1:" + std::to_string(fake.Port()) + "/";
    input.secret = fake.IssueToken();
    const TavixNetResult r = connector.Authenticate(input, account, credentials);
    ASSERT_TRUE(r.ok) << r.message;
    // The stored form is the normal one, with a lower-case scheme and no trailing slash, so
    // differently typed addresses give the same account server.
    EXPECT_EQ(account.server, fake.BaseUrl());
}

TEST_F(Mastodon, SignsInOverHttpsWithoutAScheme)
{
    tavix_test::TestPki pki;
    auto tls = std::make_shared<tavix_test::TlsServerSettings>();
    tls->identity = pki.Server();
    FakeMastodon secure(tavix_fake::FakeApiOptions{tls});
    TavixNetConfig config = tavix_test::QuickConfig();
    // The server's certificate comes from a test authority, so the client has to be given that
    // authority's certificate or the TLS handshake would fail verification.
    config.caBundlePath = pki.CaPath();
    ASSERT_TRUE(TavixNet_Initialize(config));

    // No scheme is given: the connector has to choose https by itself, even for a loopback name,
    // where plain http would be allowed.
    input.server = "localhost:" + std::to_string(secure.Port());
    input.onOpenUrl = browser.Callback();
    const TavixNetResult r = connector.Authenticate(input, account, credentials);
    browser.Join();
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(account.server, "https://localhost:" + std::to_string(secure.Port()));
    EXPECT_EQ(account.id, "mastodon-localhost_" + std::to_string(secure.Port()) + "-alice");

    // Publishing afterwards shows that the completed https address, not the typed text, is what
    // later calls use.
    ASSERT_TRUE(connector.PublishPost(account, credentials, TextPost(SocialNetwork::Mastodon, "over TLS"), result).ok);
    EXPECT_EQ(secure.Statuses().size(), 1u);
}

TEST_F(Mastodon, TextPost)
{
    SignIn();
    ASSERT_TRUE(connector
                    .PublishPost(account, credentials,
                                 TextPost(SocialNetwork::Mastodon, "Hello fediverse", {}, "unlisted"), result)
                    .ok);
    ASSERT_EQ(fake.CallCount(), 1u);
    const tavix_fake::ApiCall call = fake.LastCall("POST", "/api/v1/statuses");
    // Comparing the whole body also shows that no media list is sent for a post without media.
    EXPECT_EQ(call.json, (Json{{"status", "Hello fediverse"}, {"visibility", "unlisted"}}));
    EXPECT_EQ(call.Bearer(), input.secret);
    const std::string key = call.Header("idempotency-key");
    EXPECT_EQ(key.size(), 22u);
    const Json status = fake.Statuses().at(0);
    EXPECT_EQ(result.accountId, account.id);
    EXPECT_EQ(result.network, SocialNetwork::Mastodon);
    EXPECT_EQ(result.postId, status["id"]);
    EXPECT_EQ(result.url, status["url"]);

    // No visibility: no key.
    ASSERT_TRUE(connector.PublishPost(account, credentials, TextPost(SocialNetwork::Mastodon, "again"), result).ok);
    EXPECT_EQ(fake.LastCall("POST", "/api/v1/statuses").json, (Json{{"status", "again"}}));
    // A different post must get a different key. With the old one the server would take it for a
    // repeat and answer with the first status.
    EXPECT_NE(fake.LastCall("POST", "/api/v1/statuses").Header("idempotency-key"), key);
}

TEST_F(Mastodon, MediaAreUploadedInOrderWithTheirDescriptions)
{
    SignIn();
    // The three files cover the type rules: a type from the extension, a given type that wins over
    // the extension (.jpg sent as image/webp), and an upper-case extension. The last one is also
    // empty and must still be uploaded.
    std::vector<MediaAttachment> media = {
        MediaFile(dir, "one.png", 2000, "", "A cat on a mat"),
        MediaFile(dir, "two.jpg", 10, "image/webp", ""),
        MediaFile(dir, "three.GIF", 0, "", "empty file"),
    };
    ASSERT_TRUE(
        connector.PublishPost(account, credentials, TextPost(SocialNetwork::Mastodon, "pics", media, "public"), result)
            .ok);
    const std::vector<tavix_fake::ApiCall> uploads = fake.Calls("POST", "/api/v2/media");
    ASSERT_EQ(uploads.size(), 3u);
    const char* types[] = {"image/png", "image/webp", "image/gif"};
    for (std::size_t i = 0; i < 3; ++i) {
        const tavix_fake::ApiCall& up = uploads[i];
        ASSERT_TRUE(up.multipartValid);
        EXPECT_EQ(up.Bearer(), input.secret);
        const tavix_fake::MultipartPart* file = up.Part("file");
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->fileName, FileNameOf(media[i].path));
        EXPECT_EQ(file->contentType, types[i]);
        EXPECT_EQ(file->data, *tavix_test::ReadFile(media[i].path));
        const tavix_fake::MultipartPart* description = up.Part("description");
        // An empty description means that the part is left out altogether, not sent with no
        // content.
        if (media[i].alt.empty()) {
            EXPECT_EQ(description, nullptr);
        } else {
            ASSERT_NE(description, nullptr);
            EXPECT_EQ(description->data, media[i].alt);
        }
    }
    const std::vector<Json> stored = fake.Media();
    const Json body = fake.LastCall("POST", "/api/v1/statuses").json;
    // JSON arrays compare in order, so the ids must follow the order of the attachments, which is
    // the order shown on the post.
    EXPECT_EQ(body["media_ids"], (Json{stored[0]["id"], stored[1]["id"], stored[2]["id"]}));
    EXPECT_EQ(fake.CallCount("GET", "/api/v1/media/*"), 0u); // 200 uploads are used at once
}

TEST_F(Mastodon, ProcessingMediaArePolledWhileTheyAnswer202)
{
    SignIn();
    const MediaAttachment video = MediaFile(dir, "clip.mp4", 64);
    const auto post = TextPost(SocialNetwork::Mastodon, "clip", {video});

    // The arguments are the status of the upload, the number of polls still answered as
    // unfinished, and the status of those polls. Two unfinished answers and the final 200 make the
    // three polls counted below.
    fake.SetMediaProcessing(202, 2, 202);
    ASSERT_TRUE(connector.PublishPost(account, credentials, post, result).ok);
    EXPECT_EQ(fake.CallCount("GET", "/api/v1/media/*"), 3u); // 202, 202, then 200 ends the wait
    EXPECT_EQ(fake.CallCount("POST", "/api/v1/statuses"), 1u);

    fake.ClearCalls();
    fake.SetMediaProcessing(202, 5, 206);
    ASSERT_TRUE(connector.PublishPost(account, credentials, post, result).ok);
    EXPECT_EQ(fake.LastCall("GET", "/api/v1/media/*").Bearer(), input.secret);
}

TEST_F(Mastodon, PartialContentMeansStillProcessing)
{
    SignIn();
    // The upload answers 202, the polls 206, 206 and then 200; the fake refuses
    // a status whose medium is not ready, as a server does.
    fake.SetMediaProcessing(202, 2, 206);
    ASSERT_TRUE(connector
                    .PublishPost(account, credentials,
                                 TextPost(SocialNetwork::Mastodon, "clip", {MediaFile(dir, "clip.mp4", 64)}), result)
                    .ok);
    // Each path is cut at its last slash, which removes the changing media id: "/api/v1/media/7"
    // becomes "/api/v1/media". The same cut turns "/api/v2/media" into "/api/v2" and
    // "/api/v1/statuses" into "/api/v1", hence the shortened names expected here.
    std::vector<std::string> order;
    for (const tavix_fake::ApiCall& call : fake.Calls())
        order.push_back(call.method + " " + call.path.substr(0, call.path.rfind('/')));
    EXPECT_EQ(order,
              (std::vector<std::string>{"POST /api/v2", "GET /api/v1/media", "GET /api/v1/media", "GET /api/v1/media",
                                        "POST /api/v1"}));
    ASSERT_EQ(fake.Statuses().size(), 1u);
    EXPECT_EQ(fake.Statuses()[0]["media_ids"].size(), 1u);
}

TEST_F(Mastodon, AtMostTwentyPollsThreeHundredMillisecondsApart)
{
    SignIn();
    // A thousand unfinished answers are far more than the connector asks for, so its own limit has
    // to end the wait.
    fake.SetMediaProcessing(202, 1000, 202);
    const auto start = std::chrono::steady_clock::now();
    const TavixNetResult r = connector.PublishPost(
        account, credentials, TextPost(SocialNetwork::Mastodon, "slow", {MediaFile(dir, "v.mp4", 8)}), result);
    // Twenty polls at 300 ms give at least 6000 ms, so there is one pause for every poll and not
    // only between them. Only the lower bound is checked, because a busy machine may take longer.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20 * 300));
    EXPECT_EQ(fake.CallCount("GET", "/api/v1/media/*"), 20u);
    // After the last poll the status is tried anyway; this server still refuses it.
    EXPECT_EQ(fake.CallCount("POST", "/api/v1/statuses"), 1u);
    EXPECT_EQ(r.httpStatus, 422);
}

TEST_F(Mastodon, MediaFailuresEndThePublishBeforeThePost)
{
    SignIn();
    const MediaAttachment image = MediaFile(dir, "i.png", 16);

    // The upload has to answer 202 here, or the connector would never poll and the scripted 404
    // would not be reached.
    fake.SetMediaProcessing(202, 3, 202);
    fake.Script("GET", "/api/v1/media/*", FakeMastodon::Error(404, "Record not found"));
    TavixNetResult r =
        connector.PublishPost(account, credentials, TextPost(SocialNetwork::Mastodon, "x", {image}), result);
    EXPECT_EQ(r.code, TavixNetResultCode::HttpError);
    // Which file, and the answer: not the server's words alone.
    EXPECT_EQ(r.message, "uploading “i.png”: Record not found (HTTP 404)");
    EXPECT_EQ(r.httpStatus, 404);

    fake.SetMediaProcessing(200, 0);
    fake.Script("POST", "/api/v2/media", FakeMastodon::JsonReply(200, Json{{"type", "image"}}));
    r = connector.PublishPost(account, credentials, TextPost(SocialNetwork::Mastodon, "x", {image}), result);
    EXPECT_EQ(r.code, TavixNetResultCode::HttpError);
    EXPECT_EQ(r.message, "uploading “i.png”: media upload returned no id");

    // Clears the uploads of the two cases above, so that the count below covers this publish
    // alone.
    fake.ClearCalls();
    // The copy keeps all other fields of the good image and only points to a path that was never
    // created.
    MediaAttachment missing = image;
    missing.path = dir.File("gone.png");
    r = connector.PublishPost(account, credentials, TextPost(SocialNetwork::Mastodon, "x", {image, missing}), result);
    EXPECT_EQ(r.code, TavixNetResultCode::FileReadFailed);
    EXPECT_EQ(r.message, "cannot read media file: " + missing.path);
    EXPECT_EQ(fake.CallCount("POST", "/api/v2/media"), 1u); // the first was uploaded, then the read failed

    // Checked once for all three cases: a failed medium must not lead to a post without it.
    EXPECT_EQ(fake.Statuses().size(), 0u);
    EXPECT_TRUE(result.postId.empty());
}

TEST_F(Mastodon, AReplyWithoutIdIsNoPost)
{
    SignIn();
    fake.Script("POST", "/api/v1/statuses", FakeMastodon::JsonReply(200, Json{{"url", "https://x/@a/1"}}));
    TavixNetResult r = connector.PublishPost(account, credentials, TextPost(SocialNetwork::Mastodon, "x"), result);
    EXPECT_EQ(r.code, TavixNetResultCode::Unknown);
    EXPECT_EQ(r.message, "Mastodon returned no post id");
    EXPECT_TRUE(result.postId.empty());
    // The result stays wholly empty, not just without its post id, so a caller cannot take it for
    // a published post.
    EXPECT_TRUE(result.accountId.empty());

    fake.Script("POST", "/api/v1/statuses", FakeMastodon::JsonReply(200, Json{{"id", "77"}}));
    ASSERT_TRUE(connector.PublishPost(account, credentials, TextPost(SocialNetwork::Mastodon, "x"), result).ok);
    EXPECT_EQ(result.postId, "77");
    // Only the id is required of a successful reply; a missing address leaves the URL empty.
    EXPECT_TRUE(result.url.empty());
}

TEST_F(Mastodon, RepeatsOfOnePostKeepTheirKeyAndPostOnce)
{
    SignIn();
    PostDraft draft;
    draft.text = "scheduled";
    draft.publishKey = "outbox-17";
    std::vector<std::string> warnings;
    // The draft goes through `AdaptDraft`, as the key has to survive adaptation before the
    // connector can make use of it.
    const AdaptedPost post = AdaptDraft(draft, SocialNetwork::Mastodon, connector.Capabilities(), warnings);
    ASSERT_EQ(post.draft.publishKey, "outbox-17");

    // The first answer is lost on the way back: the flush retries the entry.
    fake.Script("POST", "/api/v1/statuses", FakeMastodon::Error(502, "Bad Gateway"));
    EXPECT_FALSE(connector.PublishPost(account, credentials, post, result).ok);
    ASSERT_TRUE(connector.PublishPost(account, credentials, post, result).ok);
    const std::string first = result.postId;
    // Of the three publishes so far, the first got the scripted 502, the second created the
    // status, and this third one gets the same id back because its key is known to the server.
    ASSERT_TRUE(connector.PublishPost(account, credentials, post, result).ok);
    EXPECT_EQ(result.postId, first);
    EXPECT_EQ(fake.Statuses().size(), 1u);

    // A set keeps equal keys once, so three calls with one key leave a size of one.
    std::set<std::string> keys;
    for (const tavix_fake::ApiCall& call : fake.Calls("POST", "/api/v1/statuses"))
        keys.insert(call.Header("idempotency-key"));
    EXPECT_EQ(keys.size(), 1u);

    // Another entry, another account or another text: another key.
    AdaptedPost other = post;
    other.draft.publishKey = "outbox-18";
    ASSERT_TRUE(connector.PublishPost(account, credentials, other, result).ok);
    Account second = account;
    // Only the id changes while the credentials stay the same, so the new key can come only from
    // the account id.
    second.id = "mastodon-127.0.0.1-bob";
    ASSERT_TRUE(connector.PublishPost(second, credentials, post, result).ok);
    for (const tavix_fake::ApiCall& call : fake.Calls("POST", "/api/v1/statuses"))
        keys.insert(call.Header("idempotency-key"));
    // All five calls are recorded: three under the first key, one for the other entry and one for
    // the other account. That makes three keys, and one status for each.
    EXPECT_EQ(keys.size(), 3u);
    EXPECT_EQ(fake.Statuses().size(), 3u);
}

TEST_F(Mastodon, StoredCredentialsAreChecked)
{
    SignIn();
    const struct {
        std::string credentials;
        TavixNetResultCode code;
        std::string message;
    } cases[] = {
        {"", TavixNetResultCode::AuthenticationFailed, "account has no stored access token"},
        {"not json", TavixNetResultCode::AuthenticationFailed, "account has no stored access token"},
        {R"({"server":"x"})", TavixNetResultCode::AuthenticationFailed, "account has no stored access token"},
        {R"({"server":"http://mastodon.example","access_token":"tok"})", TavixNetResultCode::InvalidUrl,
         "server URL must use https (http only on a loopback address)"},
    };
    for (const auto& c : cases) {
        // `PublishPost` is given a copy, which is compared with the original afterwards: a refused
        // publish must not rewrite the stored credentials.
        std::string text = c.credentials;
        const TavixNetResult r = connector.PublishPost(account, text, TextPost(SocialNetwork::Mastodon, "x"), result);
        EXPECT_EQ(r.code, c.code) << c.credentials;
        EXPECT_EQ(r.message, c.message) << c.credentials;
        EXPECT_EQ(text, c.credentials);
    }
    // The account's server stands in for a missing one.
    std::string text = R"({"access_token":")" + input.secret + R"("})";
    EXPECT_TRUE(connector.PublishPost(account, text, TextPost(SocialNetwork::Mastodon, "x"), result).ok);
    // The one call is the publish just above, so none of the four refused credentials led to a
    // request.
    EXPECT_EQ(fake.CallCount(), 1u);
}

TEST_F(Mastodon, ErrorsInMastodonsFormatAndNoTokenInThem)
{
    SignIn();
    fake.Script("POST", "/api/v1/statuses", FakeMastodon::Error(422, "Validation failed: Text can't be blank"));
    TavixNetResult r = connector.PublishPost(account, credentials, TextPost(SocialNetwork::Mastodon, " "), result);
    EXPECT_EQ(r.message, "Validation failed: Text can't be blank");
    EXPECT_EQ(r.httpStatus, 422);
    // The message comes from the server and is passed on, so it is checked for the token as well.
    EXPECT_TRUE(NoSecretIn(r, input.secret));

    fake.RevokeTokens();
    r = connector.PublishPost(account, credentials, TextPost(SocialNetwork::Mastodon, "x"), result);
    EXPECT_EQ(r.code, TavixNetResultCode::HttpError);
    EXPECT_EQ(r.httpStatus, 401);
    EXPECT_EQ(r.message, "The access token was revoked");
    EXPECT_TRUE(NoSecretIn(r, input.secret));
}

TEST_F(Mastodon, ARedirectIsRefusedAndTheTokenGoesNowhereElse)
{
    SignIn();
    tavix_fake::GenericFakeApi elsewhere;
    // A 307 asks the client to repeat the same method and body at the new address, so following it
    // would carry the post, and possibly the token, to another server.
    fake.Script("POST", "/api/v1/statuses", HttpReply::Redirect(307, elsewhere.BaseUrl() + "/api/v1/statuses"));
    const TavixNetResult r =
        connector.PublishPost(account, credentials, TextPost(SocialNetwork::Mastodon, "x"), result);
    EXPECT_EQ(r.code, TavixNetResultCode::HttpError);
    EXPECT_EQ(r.message, "redirect refused (HTTP 307)");
    EXPECT_EQ(elsewhere.CallCount(), 0u);
    EXPECT_TRUE(result.postId.empty());

    // Sign-in is held to the same rule with a GET and a 302, a redirect that HTTP clients commonly
    // follow.
    fake.Script("GET", "/api/v1/accounts/verify_credentials", HttpReply::Redirect(302, elsewhere.BaseUrl() + "/me"));
    EXPECT_EQ(connector.Authenticate(input, account, credentials).message, "redirect refused (HTTP 302)");
    EXPECT_EQ(elsewhere.CallCount(), 0u);
}

} // namespace
