// The Facebook connector against a fake Graph API on loopback: the Page lookup,
// feed and photo posts, an encoded Page id, and a Page token that never travels
// in a URL nor comes back in a result.
#include "TavixSocial/FacebookConnector.h"

#include "TavixSocial/Adaptation.h"
#include "TavixSocial/RequestBodies.h"
#include "social_test_util.h"
#include "tavix_social_fakes/FakeFacebook.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// The Graph API version the connector names: the newest one the fake serves.
const std::string kGraph = std::string("/") + tavix_fake::FakeFacebook::kNewestVersion;

using namespace TavixSocial;
using social_test::MediaFile;
using social_test::NoSecretIn;
using social_test::TextPost;
using tavix_fake::FacebookPage;
using tavix_fake::FakeFacebook;
using tavix_fake::HttpReply;
using tavix_fake::Json;

// SetUp prepares a valid sign-in input but does not sign in. A test that publishes calls SignIn
// first, so account and credentials come from the connector's own Authenticate, while the sign-in
// tests change the input or call Authenticate themselves.
class Facebook : public social_test::SignedInTest<FakeFacebook, FacebookConnector> {
protected:
    void SetUp() override
    {
        SignedInTest::SetUp();
        // Every request goes to the address given here, so pointing it at the fake keeps the
        // lookup, and the posts that later use the stored address, on loopback.
        input.server = fake.BaseUrl();
        input.identifier = page.id;
        input.secret = page.token;
    }

    // ASSERT_TRUE needs a function returning void, and when it fails it leaves this helper alone,
    // not the test that called it.
    void SignIn()
    {
        const TavixNetResult r = connector.Authenticate(input, account, credentials);
        ASSERT_TRUE(r.ok) << r.message;
        // The lookup's GET is dropped from the log, so a test can count its own calls from zero:
        // one photo post after SignIn must give a CallCount of exactly 1.
        fake.ClearCalls();
    }

    // A publish that leaves the credentials as they were and no token in the result.
    TavixNetResult Publish(const std::string& text, std::vector<MediaAttachment> media = {})
    {
        // The copy is taken before the call because a publish gets the credentials in a form it
        // can rewrite, as the LinkedIn token renewal does. A Page token is not renewed here, so
        // the string must be the same afterwards, whether the post succeeded or failed.
        const std::string before = credentials;
        const TavixNetResult r = SignedInTest::Publish(text, std::move(media));
        EXPECT_EQ(credentials, before);
        EXPECT_TRUE(NoSecretIn(r, page.token));
        // The token travels form-encoded in a feed post. A result that echoed the request could
        // hold it in that spelling, which a search for the plain token misses wherever the two
        // differ.
        EXPECT_TRUE(NoSecretIn(r, TavixNet_UrlEncode(page.token)));
        return r;
    }

    // No call so far carried the token in its URL.
    void ExpectNoTokenInUrls()
    {
        // The log reaches back to the last ClearCalls, so a test that clears it must call this
        // beforehand if the earlier calls are to be checked.
        for (const tavix_fake::ApiCall& call : fake.Calls()) {
            // The parameter name is searched for as well as the value, so an access_token with an
            // empty or altered value in the URL fails too.
            EXPECT_EQ(call.query.find("access_token"), std::string::npos) << call.path << "?" << call.query;
            EXPECT_EQ(call.query.find(TavixNet_UrlEncode(page.token)), std::string::npos);
            EXPECT_EQ(call.path.find(page.token), std::string::npos);
        }
    }

    // The default Page has the id 987, which the paths and account ids in the tests spell out as
    // literals.
    FacebookPage page;
    AuthInput input;
};

TEST_F(Facebook, SignInFillsTheAccountAndCredentials)
{
    SignIn();
    // The account id is the network's name joined to the Page id, so the same number on another
    // network gives a different account.
    EXPECT_EQ(account.id, "facebook-987");
    EXPECT_EQ(account.network, SocialNetwork::Facebook);
    EXPECT_EQ(account.displayName, "Corner Cafe");
    // A Page has no user name to show, so the handle is its display name with "(Page)" added.
    EXPECT_EQ(account.handle, "Corner Cafe (Page)");
    EXPECT_EQ(account.server, fake.BaseUrl());
    // The whole object is compared, so a field stored in addition to these four fails the test as
    // surely as a missing one.
    EXPECT_EQ(
        Json::parse(credentials),
        (Json{
            {"server", fake.BaseUrl()}, {"page_id", "987"}, {"page_token", page.token}, {"page_name", "Corner Cafe"}}));
}

TEST_F(Facebook, TheLookupCarriesNoTokenInItsUrl)
{
    // Authenticate is called directly because SignIn would clear the very call that is examined
    // here.
    ASSERT_TRUE(connector.Authenticate(input, account, credentials).ok);
    ASSERT_EQ(fake.CallCount(), 1u);
    const tavix_fake::ApiCall call = fake.Calls()[0];
    EXPECT_EQ(call.method, "GET");
    EXPECT_EQ(call.path, kGraph + "/987");
    EXPECT_EQ(call.query, "fields=id,name");
    EXPECT_EQ(call.Bearer(), page.token);
    // The fake records where it found the token. A single "header" entry means it was not sent a
    // second time in the query or a form.
    EXPECT_EQ(fake.TokenSources(), (std::vector<std::string>{"header"}));
}

TEST_F(Facebook, ThePageIdIsOnePathSegment)
{
    FacebookPage odd;
    // The id holds a slash, a question mark, an ampersand, a space and a hash, which unencoded
    // would add a path segment, start a query, split it, break the request line or cut the URL
    // off.
    odd.id = "12/feed?x=1&y #z";
    odd.name = "Odd Page";
    // The odd Page shares the default Page's token, so the token checks inside Publish still look
    // for the token that is really sent.
    odd.token = page.token;
    fake.AddPage(odd);
    input.identifier = odd.id;
    ASSERT_TRUE(connector.Authenticate(input, account, credentials).ok);
    EXPECT_EQ(fake.LastCall("GET", "*").path, kGraph + "/12%2Ffeed%3Fx%3D1%26y%20%23z");
    // In the account id each of these characters becomes one dash, and neighbours are not merged:
    // the space and the hash before "z" give two dashes.
    EXPECT_EQ(account.id, "facebook-12-feed-x-1-y--z");
    fake.ClearCalls();
    ASSERT_TRUE(Publish("hello odd page").ok);
    EXPECT_EQ(fake.LastCall("POST", "*").path, kGraph + "/12%2Ffeed%3Fx%3D1%26y%20%23z/feed");
    // The fake stores the id as it decoded it, so equality with the raw id shows that the encoding
    // was applied exactly once; encoded twice, "%2F" would arrive as "%252F".
    EXPECT_EQ(fake.Posts().at(0)["page"], odd.id);
}

TEST_F(Facebook, SignInFailures)
{
    // A case without a reply lets the fake answer by its own rules. The id "9870" is chosen
    // because it starts with "987": a comparison by prefix would accept it, so the ids must be
    // equal in full. A reply with the right id but no name is refused as well.
    const struct {
        const char* name;
        std::string id;
        std::string token;
        std::optional<HttpReply> reply;
        TavixNetResultCode code;
        std::string message;
    } cases[] = {
        {"no token", "987", "", std::nullopt, TavixNetResultCode::InvalidArgument,
         "Facebook needs the Page id and a Page access token (create a Meta app, grant it pages_manage_posts for "
         "your Page, and generate a long-lived Page token)"},
        {"no id", "", page.token, std::nullopt, TavixNetResultCode::InvalidArgument,
         "Facebook needs the Page id and a Page access token (create a Meta app, grant it pages_manage_posts for "
         "your Page, and generate a long-lived Page token)"},
        {"no name", "987", page.token, FakeFacebook::JsonReply(200, Json{{"id", "987"}}),
         TavixNetResultCode::AuthenticationFailed, "the token does not match this Page"},
        {"another id", "987", page.token, FakeFacebook::JsonReply(200, Json{{"id", "9870"}, {"name", "Other"}}),
         TavixNetResultCode::AuthenticationFailed, "the token does not match this Page"},
        {"wrong token", "987", "EAAGwrong", std::nullopt, TavixNetResultCode::HttpError,
         "OAuthException: Invalid OAuth access token - Cannot parse access token"},
        {"error naming the token", "987", page.token,
         FakeFacebook::Error(400, 190, "OAuthException", "token " + page.token + " expired"),
         TavixNetResultCode::HttpError, "OAuthException: token *** expired"},
    };
    for (const auto& c : cases) {
        // Cleared for each case, since the call count at the end of the loop is meant per case.
        fake.ClearCalls();
        if (c.reply)
            fake.Script("GET", "*", *c.reply);
        input.identifier = c.id;
        input.secret = c.token;
        // Both outputs start with old values to prove that a failed sign-in empties them, even
        // when it fails before any request is sent. Otherwise a caller could go on with the
        // previous account.
        account.id = "stale";
        credentials = "stale";
        const TavixNetResult r = connector.Authenticate(input, account, credentials);
        EXPECT_EQ(r.code, c.code) << c.name;
        EXPECT_EQ(r.message, c.message) << c.name;
        EXPECT_TRUE(account.id.empty()) << c.name;
        EXPECT_TRUE(credentials.empty()) << c.name;
        // The last case has the server quote the token in its error text; the connector must
        // replace it with "***" before the message reaches the result.
        EXPECT_TRUE(NoSecretIn(r, page.token)) << c.name;
        // An empty id or token is refused locally with 0 calls. The other cases take exactly 1
        // call, so a failed lookup is not repeated.
        EXPECT_EQ(fake.CallCount(), c.id.empty() || c.token.empty() ? 0u : 1u) << c.name;
    }

    input.identifier = page.id;
    input.secret = page.token;
    // The id and token are valid here, so the server address alone decides: plain http to a host
    // that is not loopback is refused before the token could cross the network unencrypted.
    input.server = "http://graph.example";
    const TavixNetResult r = connector.Authenticate(input, account, credentials);
    EXPECT_EQ(r.code, TavixNetResultCode::InvalidUrl);
}

TEST_F(Facebook, ATextPostGoesToTheFeedWithTheTokenInTheForm)
{
    SignIn();
    ASSERT_TRUE(Publish("Open until 6 today & tomorrow").ok);
    const tavix_fake::ApiCall call = fake.LastCall("POST", kGraph + "/987/feed");
    // Comparing the full list of pairs fixes the order and the number of fields, so an extra field
    // fails too.
    const std::vector<std::pair<std::string, std::string>> form = {{"message", "Open until 6 today & tomorrow"},
                                                                   {"access_token", page.token}};
    EXPECT_EQ(call.form, form);
    // The lookup sends the token in a header, but a post sends it in the form, and it must not go
    // out in both places.
    EXPECT_FALSE(call.HasHeader("Authorization"));
    const Json post = fake.Posts().at(0);
    EXPECT_EQ(result.postId, post["id"]);
    // The link is built from the post id, so it is right only if the id was read correctly from
    // the reply.
    EXPECT_EQ(result.url, "https://www.facebook.com/" + post["id"].get<std::string>());
    EXPECT_EQ(result.accountId, "facebook-987");
    EXPECT_EQ(result.network, SocialNetwork::Facebook);

    // An empty text still sends the message field.
    ASSERT_TRUE(Publish("").ok);
    EXPECT_TRUE(fake.LastCall("POST", kGraph + "/987/feed").HasFormValue("message"));
    ExpectNoTokenInUrls();
}

TEST_F(Facebook, APhotoPostUploadsTheFirstAttachmentWithTheTextAsCaption)
{
    SignIn();
    // The first file carries an alt text and an upper-case extension, and a second picture
    // follows. The connector sends the first file alone, without its alt text, and still labels it
    // image/jpeg.
    const std::vector<MediaAttachment> media = {MediaFile(dir, "menu.JPEG", 400, "", "alt not sent"),
                                                MediaFile(dir, "second.png", 10)};
    ASSERT_TRUE(Publish("Today's menu", media).ok);
    ASSERT_EQ(fake.CallCount(), 1u);
    const tavix_fake::ApiCall call = fake.LastCall("POST", kGraph + "/987/photos");
    ASSERT_TRUE(call.multipartValid);
    // Exactly three parts: the token, the caption and the file. The alt text or the second picture
    // would make a fourth.
    ASSERT_EQ(call.parts.size(), 3u);
    EXPECT_EQ(call.parts[0].name, "access_token");
    EXPECT_EQ(call.parts[0].data, page.token);
    EXPECT_EQ(call.parts[1].name, "caption");
    EXPECT_EQ(call.parts[1].data, "Today's menu");
    EXPECT_EQ(call.parts[2].name, "source");
    EXPECT_EQ(call.parts[2].fileName, "menu.JPEG");
    EXPECT_EQ(call.parts[2].contentType, "image/jpeg");
    // The bytes are compared with the file on disk, so any conversion or cut on the way shows.
    EXPECT_EQ(call.parts[2].data, *tavix_test::ReadFile(media[0].path));
    EXPECT_EQ(result.postId, fake.Posts().at(0)["post_id"]); // "post_id" before "id"

    // Without text: no caption.
    ASSERT_TRUE(Publish("", {media[1]}).ok);
    const tavix_fake::ApiCall bare = fake.LastCall("POST", kGraph + "/987/photos");
    // An empty text drops the caption part altogether, unlike the feed post, which keeps an empty
    // message field.
    ASSERT_EQ(bare.parts.size(), 2u);
    EXPECT_EQ(bare.parts[0].name, "access_token");
    EXPECT_EQ(bare.parts[1].name, "source");
    ExpectNoTokenInUrls();

    // An unreadable attachment: nothing is sent.
    fake.ClearCalls();
    // The path names a file that was not created, so reading it fails. The read has to come before
    // the request, or an incomplete upload could go out.
    MediaAttachment missing;
    missing.path = dir.File("gone.jpg");
    const TavixNetResult r = Publish("x", {missing});
    EXPECT_EQ(r.code, TavixNetResultCode::FileReadFailed);
    EXPECT_EQ(fake.CallCount(), 0u);
}

TEST_F(Facebook, AFilmGoesToTheVideosWithTheTextAsDescription)
{
    SignIn();
    // The content of the file decides, not its name: an MP4 called holiday.jpg goes to "videos" as
    // video/mp4, and a PNG called still.mov goes to "photos". The edge in turn decides the name of
    // the text field, "description" for a video and "caption" for a photo.
    const struct {
        std::string name;
        std::string content;
        const char* edge;
        const char* type;
        const char* textField;
    } cases[] = {
        {"IMG_0042.MOV", social_test::QuickTimeFilm(), "videos", "video/quicktime", "description"},
        {"clip.mp4", social_test::Mp4Film(), "videos", "video/mp4", "description"},
        {"holiday.jpg", social_test::Mp4Film(), "videos", "video/mp4", "description"}, // mislabelled
        {"still.mov", social_test::PngPicture(), "photos", "image/png", "caption"}, // mislabelled
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.ClearCalls();
        const MediaAttachment media{dir.Write(c.name, c.content), "", ""};
        ASSERT_TRUE(Publish("Our new film", {media}).ok);
        ASSERT_EQ(fake.CallCount(), 1u);
        const tavix_fake::ApiCall call = fake.LastCall("POST", kGraph + "/987/" + c.edge);
        // If the connector chose the other edge, no call matches the expected path; the message
        // then shows the path that was really used.
        ASSERT_TRUE(call.multipartValid) << fake.Calls().at(0).path;
        ASSERT_EQ(call.parts.size(), 3u);
        EXPECT_EQ(call.parts[0].name, "access_token");
        EXPECT_EQ(call.parts[1].name, c.textField);
        EXPECT_EQ(call.parts[1].data, "Our new film");
        EXPECT_EQ(call.parts[2].name, "source");
        // A mislabelled file keeps its name in the upload; the content type alone is corrected.
        EXPECT_EQ(call.parts[2].fileName, c.name);
        EXPECT_EQ(call.parts[2].contentType, c.type);
        EXPECT_EQ(call.parts[2].data, c.content);
        const Json post = fake.Posts().back();
        EXPECT_EQ(post["edge"], c.edge);
        // A stored post may have both ids, and "post_id" goes first, just as in the connector's
        // own reading of the reply.
        const std::string id = post.contains("post_id") ? post["post_id"] : post["id"];
        EXPECT_EQ(result.postId, id);
        EXPECT_EQ(result.url, "https://www.facebook.com/" + id);
    }

    // A film without text has no description.
    ASSERT_TRUE(Publish("", {MediaAttachment{dir.Write("quiet.mov", social_test::QuickTimeFilm()), "", ""}}).ok);
    // Two parts are left, the token and the file.
    EXPECT_EQ(fake.LastCall("POST", kGraph + "/987/videos").parts.size(), 2u);

    // What is neither a picture nor a film is refused before anything is sent.
    fake.ClearCalls();
    // The name says MP4 but the content is plain text, and the message names the type found in the
    // content.
    const TavixNetResult r = Publish("x", {MediaAttachment{dir.Write("notes.mp4", "meeting at ten\n"), "", ""}});
    EXPECT_EQ(r.code, TavixNetResultCode::InvalidArgument);
    EXPECT_EQ(r.message, "Facebook takes a photo or a video; notes.mp4 is text/plain");
    EXPECT_EQ(fake.CallCount(), 0u);
}

TEST_F(Facebook, PostIdShapes)
{
    SignIn();
    const struct {
        Json reply;
        std::string postId;
    } cases[] = {
        {Json{{"id", "1"}, {"post_id", "987_2"}}, "987_2"},
        {Json{{"id", "987_3"}}, "987_3"},
        // The Graph API always names what it made: a reply without an id is
        // not its own, and the post may or may not be there.
        {Json{{"success", true}}, ""},
    };
    for (const auto& c : cases) {
        // A scripted reply is used up by one request, so each case scripts its own.
        fake.Script("POST", "*", FakeFacebook::JsonReply(200, c.reply));
        const TavixNetResult r = Publish("x");
        // Status 200 is not enough for success: without an id in the reply the publish fails.
        EXPECT_EQ(r.ok, !c.postId.empty()) << r.message;
        EXPECT_EQ(result.postId, c.postId);
        EXPECT_EQ(result.url, c.postId.empty() ? "" : "https://www.facebook.com/" + c.postId);
        if (c.postId.empty()) {
            // The request was accepted by something, so sending it again could post twice, and the
            // result has to say so.
            EXPECT_EQ(result.retryRisk, RetryRisk::Duplicate);
        }
    }
}

TEST_F(Facebook, StoredCredentialsAndErrorsHoldNoToken)
{
    SignIn();
    // No server stored: the account's server is used.
    const std::string full = credentials;
    // Each variant is cut from the full credentials, so exactly one field is missing at a time.
    Json noServer = Json::parse(full);
    noServer.erase("server");
    credentials = noServer.dump();
    account.server = fake.BaseUrl();
    ASSERT_TRUE(Publish("x").ok);

    // Either missing field gives the same message, since neither the token nor the Page id is of
    // use without the other.
    for (const char* missing : {"page_token", "page_id"}) {
        Json partial = Json::parse(full);
        partial.erase(missing);
        credentials = partial.dump();
        const TavixNetResult r = Publish("x");
        EXPECT_EQ(r.code, TavixNetResultCode::AuthenticationFailed);
        EXPECT_EQ(r.message, "account has no stored Page token");
    }
    // The one call is the first publish. Both incomplete credentials were refused before any
    // request was made.
    EXPECT_EQ(fake.CallCount(), 1u);

    credentials = full;
    // The error text quotes the token, as a server's answer may, and the connector masks it on the
    // publish path as it does at sign-in.
    fake.Script("POST", "*", FakeFacebook::Error(400, 190, "OAuthException", "The token " + page.token + " expired"));
    TavixNetResult r = Publish("x");
    EXPECT_EQ(r.message, "OAuthException: The token *** expired");

    fake.RevokeTokens();
    // A photo takes the upload path, whose errors name the file and the HTTP status; the feed
    // error above has neither.
    r = Publish("x", {MediaFile(dir, "p.png", 5)});
    EXPECT_EQ(r.code, TavixNetResultCode::HttpError);
    EXPECT_EQ(r.httpStatus, 400);
    EXPECT_EQ(r.message,
              "uploading “p.png”: OAuthException: Invalid OAuth access token - Cannot parse access token "
              "(HTTP 400)");
    ExpectNoTokenInUrls();
}

TEST_F(Facebook, ARedirectIsRefusedAndTheTokenGoesNowhereElse)
{
    SignIn();
    // A second server stands as the redirect target, so its call count shows directly whether a
    // redirect was followed.
    tavix_fake::GenericFakeApi elsewhere;
    // A 307 asks the client to repeat the same method and body, and here the body holds the Page
    // token. Following it would hand the token to another host.
    fake.Script("POST", "*", HttpReply::Redirect(307, elsewhere.BaseUrl() + "/feed"));
    EXPECT_EQ(Publish("x").message, "redirect refused (HTTP 307)");
    // The lookup carries the token in its Authorization header, so its redirect must be refused as
    // well.
    fake.Script("GET", "*", HttpReply::Redirect(302, elsewhere.BaseUrl() + "/page"));
    EXPECT_EQ(connector.Authenticate(input, account, credentials).message, "redirect refused (HTTP 302)");
    EXPECT_EQ(elsewhere.CallCount(), 0u);
}

// A post whose answer never came may be there, and must not be sent again
// blindly; a refusal tells.
TEST_F(Facebook, APostWithoutAnAnswerMayHavePosted)
{
    SignIn();
    // The fake takes the post and then closes the connection without answering, which to the
    // connector looks like a network failure.
    fake.LoseAnswer("POST", "*", HttpReply::Raw({}, tavix_test::After::Close));
    TavixNetResult r = Publish("lost answer");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(result.retryRisk, RetryRisk::Duplicate) << r.message;
    // Exactly one post is stored: it was made although the publish reports failure, and the
    // connector did not send it again by itself.
    EXPECT_EQ(fake.Posts().size(), 1u);

    // A 500 with a Graph error is still an answer. It says that the post was refused, so a new
    // attempt carries no risk of a duplicate.
    fake.Script("POST", "*", FakeFacebook::Error(500, 2, "OAuthException", "An unexpected error has occurred."));
    r = Publish("refused");
    EXPECT_EQ(r.httpStatus, 500);
    EXPECT_EQ(result.retryRisk, RetryRisk::None);
}

} // namespace
