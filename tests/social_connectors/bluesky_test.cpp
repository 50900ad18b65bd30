// The Bluesky connector against a fake personal data server on loopback:
// sessions, blobs and records, and the renewal of an expired access token.
#include "TavixSocial/BlueskyConnector.h"

#include "TavixSocial/Adaptation.h"
#include "social_test_util.h"
#include "tavix_social_fakes/FakeBluesky.h"
#include "tavix_test/Certificates.h"

#include <gtest/gtest.h>

#include <ctime>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace TavixSocial;
using social_test::MediaFile;
using social_test::NoSecretIn;
using social_test::TextPost;
using tavix_fake::BlueskyAccount;
using tavix_fake::FakeBluesky;
using tavix_fake::HttpReply;
using tavix_fake::Json;

// These paths are used both to script replies and to count calls, so a check for zero calls means
// something only while they match what the connector really requests.
const char* const kCreateSession = "/xrpc/com.atproto.server.createSession";
const char* const kRefreshSession = "/xrpc/com.atproto.server.refreshSession";
const char* const kUploadBlob = "/xrpc/com.atproto.repo.uploadBlob";
const char* const kCreateRecord = "/xrpc/com.atproto.repo.createRecord";

// With the third argument false, text that does not parse gives a discarded value instead of a
// parse exception.
Json ParseBlueskyJson(const std::string& text)
{
    return Json::parse(text, nullptr, false);
}

// Each test gets its own fake server, connector and credentials. The credentials string is both
// input and output: Authenticate fills it, and PublishPost may rewrite it when it renews the
// session. Tests therefore copy or parse it before publishing and compare it with what is there
// afterwards. The fake records the requests, which lets a test check what was sent as well as what
// was returned.
class Bluesky : public social_test::NetTest {
protected:
    void SetUp() override
    {
        NetTest::SetUp();
        input.server = fake.BaseUrl();
        input.identifier = defaults.handle;
        input.secret = defaults.password;
    }

    // Drops the sign-in request from the record, so later counts cover only what the test itself
    // causes. The ASSERT leaves only this helper, not the test that called it, so a failed sign-in
    // also shows up as failures further down.
    void SignIn()
    {
        const TavixNetResult r = connector.Authenticate(input, account, credentials);
        ASSERT_TRUE(r.ok) << r.message;
        fake.ClearCalls();
    }

    // Passes the fixture's own credentials and result, so a renewal changes the credentials for
    // the next call too, and the result of an earlier post is still there when the next one
    // starts.
    TavixNetResult Publish(const AdaptedPost& post)
    {
        return connector.PublishPost(account, credentials, post, result);
    }

    // The fake is built without being given an account, so signing in works only because its
    // default account equals this default-built one.
    BlueskyAccount defaults;
    FakeBluesky fake;
    BlueskyConnector connector;
    tavix_test::TempDir dir;
    AuthInput input;
    Account account;
    std::string credentials;
    PostResult result;
};

TEST_F(Bluesky, SignsInByHandleOrEmail)
{
    // The handle and id must come from the server's reply and not from the typed text: signing in
    // with the email still has to give "alice.test" and "bluesky-alice.test".
    for (const std::string& identifier : {defaults.handle, defaults.email}) {
        input.identifier = identifier;
        const TavixNetResult r = connector.Authenticate(input, account, credentials);
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_EQ(account.network, SocialNetwork::Bluesky);
        EXPECT_EQ(account.id, "bluesky-alice.test");
        EXPECT_EQ(account.handle, "alice.test");
        EXPECT_EQ(account.displayName, "alice.test");
        EXPECT_EQ(account.server, fake.BaseUrl());
        const tavix_fake::ApiCall call = fake.LastCall("POST", kCreateSession);
        // Compares the whole body, so an additional field in the request fails the test as well as
        // a wrong one.
        EXPECT_EQ(call.json, (Json{{"identifier", identifier}, {"password", defaults.password}}));
        EXPECT_FALSE(call.HasHeader("authorization"));
        const Json saved = ParseBlueskyJson(credentials);
        EXPECT_EQ(saved["server"], fake.BaseUrl());
        EXPECT_EQ(saved["did"], defaults.did);
        EXPECT_EQ(saved["handle"], "alice.test");
        EXPECT_TRUE(saved["access_jwt"].is_string());
        EXPECT_TRUE(saved["refresh_jwt"].is_string());
        // Together with the five checks above this fixes the saved format: a new field in the
        // stored session has to be added here too.
        EXPECT_EQ(saved.size(), 5u);
    }
}

TEST_F(Bluesky, SignInFailures)
{
    // A status of 0 marks the rows that are refused before a request is sent. Only the last row
    // gets an HTTP answer, the 401.
    const struct {
        const char* name;
        std::string identifier;
        std::string secret;
        std::string server;
        TavixNetResultCode code;
        std::string message;
        int status;
    } cases[] = {
        {"no identifier", "", "pw", fake.BaseUrl(), TavixNetResultCode::InvalidArgument,
         "Bluesky sign-in needs the handle (or email) and an app password", 0},
        {"no password", "alice.test", "", fake.BaseUrl(), TavixNetResultCode::InvalidArgument,
         "Bluesky sign-in needs the handle (or email) and an app password", 0},
        {"plain http elsewhere", "alice.test", "pw", "http://pds.example", TavixNetResultCode::InvalidUrl,
         "server URL must use https (http only on a loopback address)", 0},
        {"only slashes", "alice.test", "pw", "//", TavixNetResultCode::InvalidUrl, "server URL is not valid", 0},
        {"wrong password", "alice.test", "wrong-app-password", fake.BaseUrl(), TavixNetResultCode::HttpError,
         "AuthenticationRequired: Invalid identifier or password", 401},
    };
    for (const auto& c : cases) {
        input.identifier = c.identifier;
        input.secret = c.secret;
        input.server = c.server;
        // Both outputs start with old values to show that a failed sign-in clears them, so a
        // caller cannot go on with the account or tokens of an earlier one.
        account.id = "stale";
        credentials = "stale";
        const TavixNetResult r = connector.Authenticate(input, account, credentials);
        EXPECT_EQ(r.code, c.code) << c.name;
        EXPECT_EQ(r.message, c.message) << c.name;
        EXPECT_EQ(r.httpStatus, c.status) << c.name;
        EXPECT_TRUE(account.id.empty()) << c.name;
        EXPECT_TRUE(credentials.empty()) << c.name;
        EXPECT_TRUE(NoSecretIn(r, "wrong-app-password")) << c.name;
    }
    // Of the five rows only the wrong password reaches the server. A count above 1 would mean that
    // bad input or a refused URL was sent out anyway.
    EXPECT_EQ(fake.CallCount(), 1u);
}

TEST_F(Bluesky, SessionReplyShapes)
{
    // The DID and the access token are required in a session reply. The handle and the refresh
    // token may be absent, and the second half shows what takes their place.
    const Json full{{"did", "did:plc:x"}, {"handle", "x.test"}, {"accessJwt", "a"}, {"refreshJwt", "r"}};
    for (const char* missing : {"did", "accessJwt"}) {
        // A fresh copy each round keeps exactly one field missing, so each required field is
        // tested by itself.
        Json reply = full;
        reply.erase(missing);
        fake.Script("POST", kCreateSession, FakeBluesky::JsonReply(200, reply));
        const TavixNetResult r = connector.Authenticate(input, account, credentials);
        EXPECT_EQ(r.code, TavixNetResultCode::AuthenticationFailed) << missing;
        EXPECT_EQ(r.message, "createSession returned no session") << missing;
        EXPECT_TRUE(credentials.empty());
    }

    Json noRefresh = full;
    noRefresh.erase("refreshJwt");
    noRefresh.erase("handle");
    fake.Script("POST", kCreateSession, FakeBluesky::JsonReply(200, noRefresh));
    input.identifier = "Alice@Example.test";
    ASSERT_TRUE(connector.Authenticate(input, account, credentials).ok);
    EXPECT_EQ(account.handle, "Alice@Example.test");
    EXPECT_EQ(account.id, "bluesky-alice-example.test");
    const Json saved = ParseBlueskyJson(credentials);
    // A missing refresh token is saved as an explicit null rather than left out, so the stored
    // session has the same keys either way.
    EXPECT_TRUE(saved.contains("refresh_jwt"));
    EXPECT_TRUE(saved["refresh_jwt"].is_null());
}

TEST_F(Bluesky, ServerTextWithoutSchemeMeansHttps)
{
    tavix_test::TestPki pki;
    auto tls = std::make_shared<tavix_test::TlsServerSettings>();
    tls->identity = pki.Server();
    FakeBluesky secure(tavix_fake::FakeApiOptions{tls});
    // The client has to be initialized again with the test authority's certificate before signing
    // in, because the TLS fake presents a certificate that no system store knows.
    TavixNetConfig config = tavix_test::QuickConfig();
    config.caBundlePath = pki.CaPath();
    ASSERT_TRUE(TavixNet_Initialize(config));
    // Neither a scheme nor a clean end: the connector must put https in front and drop all three
    // slashes, and the account must keep that tidied form, not the typed one.
    input.server = "localhost:" + std::to_string(secure.Port()) + "///";
    const TavixNetResult r = connector.Authenticate(input, account, credentials);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(account.server, "https://localhost:" + std::to_string(secure.Port()));
    EXPECT_EQ(secure.CallCount("POST", kCreateSession), 1u);
}

TEST_F(Bluesky, TextPostCreatesOneRecord)
{
    SignIn();
    // Taken before publishing, so the record's time can be compared with the clock without knowing
    // it exactly.
    const std::time_t before = std::time(nullptr);
    ASSERT_TRUE(Publish(TextPost(SocialNetwork::Bluesky, "Hello sky")).ok);
    ASSERT_EQ(fake.CallCount(), 1u);
    const tavix_fake::ApiCall call = fake.LastCall("POST", kCreateRecord);
    const Json saved = ParseBlueskyJson(credentials);
    EXPECT_EQ(call.Bearer(), saved["access_jwt"]);
    EXPECT_EQ(call.json["repo"], defaults.did);
    EXPECT_EQ(call.json["collection"], "app.bsky.feed.post");
    const Json record = call.json["record"];
    EXPECT_EQ(record["$type"], "app.bsky.feed.post");
    EXPECT_EQ(record["text"], "Hello sky");
    EXPECT_FALSE(record.contains("embed"));
    std::tm parsed{};
    const std::string createdAt = record["createdAt"];
    // Twenty characters is the form "2030-01-02T03:04:05Z", without fractions of a second. The
    // length is checked separately because strptime accepts trailing text after a match.
    ASSERT_EQ(createdAt.size(), 20u) << createdAt;
    ASSERT_NE(strptime(createdAt.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parsed), nullptr);
    // timegm reads the parsed fields as UTC, which the final Z promises; mktime would shift them
    // by the machine's time zone. Five seconds leave room for a slow run.
    EXPECT_LE(std::abs(timegm(&parsed) - before), 5);

    const Json stored = fake.Records().at(0);
    // The post id is the full record URI, while the web address uses only its last part, the
    // record key, together with the account's handle.
    EXPECT_EQ(result.postId, stored["uri"]);
    EXPECT_EQ(result.url, "https://bsky.app/profile/alice.test/post/" + stored["rkey"].get<std::string>());
    EXPECT_EQ(result.accountId, account.id);
    EXPECT_EQ(result.network, SocialNetwork::Bluesky);
}

// Posts without a publish key made at once, on two threads: every one gets a
// record key of its own (the same microsecond gives the next key).
TEST_F(Bluesky, PostsWithoutAPublishKeyGetKeysOfTheirOwn)
{
    SignIn();
    constexpr int kEach = 40;
    std::vector<std::string> failures[2];
    std::vector<std::thread> threads;
    for (auto& failed : failures) {
        // Each thread copies the credentials, since PublishPost takes them by non-const reference
        // and a shared string could be written by both. The connector and account are shared on
        // purpose. Each thread also has its own failure list, so no lock is needed.
        threads.emplace_back([&, saved = credentials]() mutable {
            for (int i = 0; i < kEach; ++i) {
                PostResult made;
                const TavixNetResult r =
                    connector.PublishPost(account, saved, TextPost(SocialNetwork::Bluesky, "Quick"), made);
                if (!r.ok)
                    failed.push_back(r.message);
            }
        });
    }
    // Both threads must have ended before their failure lists and the fake's records are read.
    for (std::thread& t : threads)
        t.join();
    for (const auto& failed : failures)
        EXPECT_EQ(failed, std::vector<std::string>{});
    std::set<std::string> keys;
    for (const Json& stored : fake.Records())
        keys.insert(stored["rkey"].get<std::string>());
    // The set drops duplicates, so it reaches 80 only if all 2 x 40 posts were stored under
    // different keys.
    EXPECT_EQ(keys.size(), 2u * kEach);
}

TEST_F(Bluesky, ImagesBecomeBlobsThenOneEmbed)
{
    SignIn();
    // The first file has no stated type, so "image/jpeg" must follow from its .jpg name. The
    // second has a name that says nothing, so its stated "image/png" must be used.
    const std::vector<MediaAttachment> media = {
        MediaFile(dir, "a.jpg", 3000, "", "first alt"),
        MediaFile(dir, "b.bin", 10, "image/png", ""),
    };
    ASSERT_TRUE(Publish(TextPost(SocialNetwork::Bluesky, "two", media)).ok);
    const std::vector<tavix_fake::ApiCall> uploads = fake.Calls("POST", kUploadBlob);
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(uploads[0].Header("content-type"), "image/jpeg");
    EXPECT_EQ(uploads[1].Header("content-type"), "image/png");
    EXPECT_EQ(uploads[0].body, *tavix_test::ReadFile(media[0].path));
    // The embed must keep the order of the attachments, because each alt text belongs to the blob
    // at the same index. An image without alt text still carries the key, with an empty string.
    const Json images = fake.LastCall("POST", kCreateRecord).json["record"]["embed"];
    EXPECT_EQ(images["$type"], "app.bsky.embed.images");
    ASSERT_EQ(images["images"].size(), 2u);
    EXPECT_EQ(images["images"][0]["alt"], "first alt");
    EXPECT_EQ(images["images"][1]["alt"], "");
    EXPECT_EQ(images["images"][0]["image"]["ref"]["$link"], fake.Blobs()[0]["link"]);
    EXPECT_EQ(images["images"][0]["image"]["$type"], "blob");
}

TEST_F(Bluesky, ImagesOverTheLimitOrUnreadableAreRefusedBeforeUploading)
{
    SignIn();
    // The limit is inclusive: 1000000 bytes pass and 1000001 are refused. Files are checked one at
    // a time as their turn comes, so the exact one is already uploaded when the second stops the
    // post, and no record is created.
    const MediaAttachment exact = MediaFile(dir, "exact.png", 1000000);
    const MediaAttachment over = MediaFile(dir, "over.png", 1000001);
    TavixNetResult r = Publish(TextPost(SocialNetwork::Bluesky, "big", {exact, over}));
    EXPECT_EQ(r.code, TavixNetResultCode::InvalidArgument);
    EXPECT_EQ(r.message, "media file over 1000000 bytes: " + over.path);
    EXPECT_EQ(fake.CallCount("POST", kUploadBlob), 1u); // the exact one only
    EXPECT_EQ(fake.CallCount("POST", kCreateRecord), 0u);

    // Only the path differs from a file that was accepted, so the refusal can come from nothing
    // but the unreadable file.
    MediaAttachment missing = exact;
    missing.path = dir.File("missing.png");
    r = Publish(TextPost(SocialNetwork::Bluesky, "x", {missing}));
    EXPECT_EQ(r.code, TavixNetResultCode::FileReadFailed);
    EXPECT_EQ(r.message, "cannot read media file: " + missing.path);
}

TEST_F(Bluesky, ExpiredTokenIsRenewedOnceAndTheWholeAttemptRepeated)
{
    // An expired token may be reported with status 400 or 401, and both must lead to a renewal.
    // Signing in again each round gives fresh tokens and clears the call record, so the counts
    // below are per round.
    for (int expiredStatus : {400, 401}) {
        SignIn();
        const Json before = ParseBlueskyJson(credentials);
        fake.ExpireAccessTokens(expiredStatus);
        const MediaAttachment image = MediaFile(dir, "p.png", 100);
        const TavixNetResult r = Publish(TextPost(SocialNetwork::Bluesky, "after renewal", {image}));
        ASSERT_TRUE(r.ok) << r.message;

        const std::vector<tavix_fake::ApiCall> refreshes = fake.Calls("POST", kRefreshSession);
        ASSERT_EQ(refreshes.size(), 1u);
        // The renewal request carries the refresh token as its bearer, not the expired access
        // token, and has neither a body nor a content type.
        EXPECT_EQ(refreshes[0].Bearer(), before["refresh_jwt"]);
        EXPECT_TRUE(refreshes[0].body.empty());
        EXPECT_FALSE(refreshes[0].HasHeader("content-type"));
        // The expired upload, then the whole attempt again: upload and record.
        EXPECT_EQ(fake.CallCount("POST", kUploadBlob), 2u);
        EXPECT_EQ(fake.CallCount("POST", kCreateRecord), 1u);

        const Json after = ParseBlueskyJson(credentials);
        // Both tokens are replaced, while the identity and server carry over. The record must then
        // be sent with the new access token, which shows that the repeat did not reuse the old
        // one.
        EXPECT_NE(after["access_jwt"], before["access_jwt"]);
        EXPECT_NE(after["refresh_jwt"], before["refresh_jwt"]);
        EXPECT_EQ(after["did"], before["did"]);
        EXPECT_EQ(after["server"], before["server"]);
        EXPECT_EQ(fake.LastCall("POST", kCreateRecord).Bearer(), after["access_jwt"]);
    }
}

TEST_F(Bluesky, RenewalNeverTwice)
{
    SignIn();
    // The renewed token is refused as expired as well: no second renewal.
    fake.ExpireAccessTokens();
    // The count of 2 covers the first try and the repeat after the renewal. A third record request
    // would no longer meet this reply, and the counts below rule it out.
    fake.Script("POST", kCreateRecord, FakeBluesky::Error(400, "ExpiredToken", "Token has expired"), 2);
    const TavixNetResult r = Publish(TextPost(SocialNetwork::Bluesky, "x"));
    EXPECT_EQ(r.code, TavixNetResultCode::HttpError);
    EXPECT_EQ(r.message, "ExpiredToken: Token has expired");
    EXPECT_EQ(fake.CallCount("POST", kRefreshSession), 1u);
    EXPECT_EQ(fake.CallCount("POST", kCreateRecord), 2u);
    // The renewed tokens are in the credentials although the repeat failed.
    EXPECT_EQ(ParseBlueskyJson(credentials)["access_jwt"], fake.LastCall("POST", kCreateRecord).Bearer());
}

TEST_F(Bluesky, OtherFailuresGetNoRenewal)
{
    SignIn();
    // A renewal needs both the right status and the right error name: 403 with ExpiredToken has
    // only the name, 400 with InvalidRequest only the status. The renewal count at the end of the
    // test covers these rows too, since no calls are cleared in between.
    const struct {
        const char* name;
        HttpReply reply;
        std::string message;
    } cases[] = {
        {"403 expired", FakeBluesky::Error(403, "ExpiredToken", "Token has expired"),
         "ExpiredToken: Token has expired"},
        {"400 other", FakeBluesky::Error(400, "InvalidRequest", "bad record"), "InvalidRequest: bad record"},
        {"500 no json", HttpReply::Text(500, "oops"), "the answer was not the service's (HTTP 500, text/plain)"},
    };
    for (const auto& c : cases) {
        fake.Script("POST", kCreateRecord, c.reply);
        const TavixNetResult r = Publish(TextPost(SocialNetwork::Bluesky, "x"));
        EXPECT_EQ(r.message, c.message) << c.name;
    }
    // Without a stored refresh token an expiry is returned as it is.
    Json saved = ParseBlueskyJson(credentials);
    // The same null that a sign-in without a refresh token stores.
    saved["refresh_jwt"] = nullptr;
    credentials = saved.dump();
    fake.ExpireAccessTokens();
    EXPECT_EQ(Publish(TextPost(SocialNetwork::Bluesky, "x")).message, "ExpiredToken: Token has expired");
    EXPECT_EQ(fake.CallCount("POST", kRefreshSession), 0u);
}

TEST_F(Bluesky, RenewalReplies)
{
    SignIn();
    const std::string original = credentials;
    fake.ExpireAccessTokens();

    fake.Script("POST", kRefreshSession, FakeBluesky::Error(400, "ExpiredToken", "Token has been revoked"));
    TavixNetResult r = Publish(TextPost(SocialNetwork::Bluesky, "x"));
    // The caller sees why the renewal failed, not the expiry that started it, and the stored
    // session stays as it was.
    EXPECT_EQ(r.message, "ExpiredToken: Token has been revoked");
    EXPECT_EQ(credentials, original);

    // This reply has a new refresh token but no access token. It must be refused as a whole:
    // saving "r2" beside the old access token would leave a mixed session.
    fake.Script("POST", kRefreshSession, FakeBluesky::JsonReply(200, Json{{"refreshJwt", "r2"}}));
    r = Publish(TextPost(SocialNetwork::Bluesky, "x"));
    EXPECT_EQ(r.code, TavixNetResultCode::AuthenticationFailed);
    EXPECT_EQ(r.message, "refreshSession returned no session");
    EXPECT_EQ(credentials, original);

    // A renewal without a new refresh token keeps the old one.
    fake.SetRefreshOmitsRefreshToken(true);
    // No new expiry is needed here. Both failed renewals left the credentials alone, so they still
    // hold the expired token, and with the scripted replies used up the fake answers the renewal
    // itself.
    r = Publish(TextPost(SocialNetwork::Bluesky, "x"));
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(ParseBlueskyJson(credentials)["refresh_jwt"], ParseBlueskyJson(original)["refresh_jwt"]);
    EXPECT_NE(ParseBlueskyJson(credentials)["access_jwt"], ParseBlueskyJson(original)["access_jwt"]);
}

TEST_F(Bluesky, ReplyShapesOfUploadsAndRecords)
{
    SignIn();
    // A 200 reply without a blob reference counts as a failed upload and stops the post before a
    // record is made. The message names the file without its folder.
    fake.Script("POST", kUploadBlob, FakeBluesky::JsonReply(200, Json{{"size", 1}}));
    TavixNetResult r = Publish(TextPost(SocialNetwork::Bluesky, "x", {MediaFile(dir, "a.png", 4)}));
    EXPECT_EQ(r.code, TavixNetResultCode::HttpError);
    EXPECT_EQ(r.message, "uploading “a.png”: uploadBlob returned no blob ref");
    EXPECT_EQ(fake.CallCount("POST", kCreateRecord), 0u);

    // The web address is built from what follows the last slash of the URI, here "3kabc". If
    // nothing follows, or there is no slash, the post still counts as made and only the address
    // stays empty. Without a URI it fails.
    const struct {
        Json reply;
        bool ok;
        std::string postId;
        std::string url;
    } cases[] = {
        {Json{{"uri", "at://did:plc:a/app.bsky.feed.post/3kabc"}}, true, "at://did:plc:a/app.bsky.feed.post/3kabc",
         "https://bsky.app/profile/alice.test/post/3kabc"},
        {Json{{"uri", "at://did:plc:a/app.bsky.feed.post/"}}, true, "at://did:plc:a/app.bsky.feed.post/", ""},
        {Json{{"uri", "no-slash"}}, true, "no-slash", ""},
        {Json{{"cid", "bafy"}}, false, "", ""},
    };
    for (const auto& c : cases) {
        fake.Script("POST", kCreateRecord, FakeBluesky::JsonReply(200, c.reply));
        r = Publish(TextPost(SocialNetwork::Bluesky, "x"));
        EXPECT_EQ(r.ok, c.ok) << c.reply;
        if (!c.ok) {
            EXPECT_EQ(r.code, TavixNetResultCode::Unknown);
            EXPECT_EQ(r.message, "createRecord returned no post id");
        }
        // The result is shared by all rows, so the last one also shows that a failed post clears
        // the id "no-slash" left by the row before.
        EXPECT_EQ(result.postId, c.postId);
        EXPECT_EQ(result.url, c.url);
    }
}

TEST_F(Bluesky, StoredSessionIsChecked)
{
    // Empty text, broken JSON and sessions with only one of the needed fields all give the same
    // error. The text must come back unchanged, and no request may be sent with it.
    for (const std::string& text : {std::string(), std::string("{not json"), std::string(R"({"did":"d"})"),
                                    std::string(R"({"access_jwt":"a"})")}) {
        std::string creds = text;
        const TavixNetResult r = connector.PublishPost(account, creds, TextPost(SocialNetwork::Bluesky, "x"), result);
        EXPECT_EQ(r.code, TavixNetResultCode::AuthenticationFailed) << text;
        EXPECT_EQ(r.message, "account has no stored session") << text;
        EXPECT_EQ(creds, text);
    }
    EXPECT_EQ(fake.CallCount(), 0u);
}

TEST_F(Bluesky, RedirectsAreRefusedAndNothingIsResent)
{
    // A second server that counts its calls. Statuses 307 and 308 ask the client to repeat the
    // same method and body, so following them would hand the password or the token to this other
    // address.
    tavix_fake::GenericFakeApi elsewhere;
    fake.Script("POST", kCreateSession, HttpReply::Redirect(307, elsewhere.BaseUrl() + kCreateSession));
    TavixNetResult r = connector.Authenticate(input, account, credentials);
    EXPECT_EQ(r.message, "redirect refused (HTTP 307)");
    EXPECT_TRUE(NoSecretIn(r, defaults.password));

    // The scripted redirect was used up by the first attempt, so this sign-in gets the fake's
    // normal answer.
    SignIn();
    fake.Script("POST", kUploadBlob, HttpReply::Redirect(308, elsewhere.BaseUrl() + kUploadBlob));
    r = Publish(TextPost(SocialNetwork::Bluesky, "x", {MediaFile(dir, "a.png", 4)}));
    EXPECT_EQ(r.message, "uploading “a.png”: redirect refused (HTTP 308)");
    EXPECT_EQ(elsewhere.CallCount(), 0u);
    const Json saved = ParseBlueskyJson(credentials);
    EXPECT_TRUE(NoSecretIn(r, saved["access_jwt"]));
    EXPECT_TRUE(NoSecretIn(r, saved["refresh_jwt"]));
}

} // namespace
