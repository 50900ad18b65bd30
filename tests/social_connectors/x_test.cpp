// The X connector's publishing against a fake X on loopback: media uploads,
// posts, and the renewal of an expired token with the whole attempt repeated.
// The sign-in, with its fixed redirect port, is in signin_test.cpp.
#include "TavixSocial/XConnector.h"

#include "TavixSocial/Adaptation.h"
#include "TavixSocial/RequestBodies.h"
#include "TavixSocial/WebRequests.h"
#include "TavixSocial/RateLimit.h"
#include "TavixSocial/WebRequests.h"
#include "social_test_util.h"
#include "tavix_social_fakes/FakeX.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>

namespace {

using namespace TavixSocial;
using social_test::MediaFile;
using social_test::Succeeded;
using social_test::TextPost;
using tavix_fake::FakeX;
using tavix_fake::HttpReply;
using tavix_fake::Json;

// Signs an account in to the loopback fake, publishes through the connector, and compares what
// came back with what the fake recorded. Publish reads its session from `credentials` and a
// renewal writes the new tokens back there, while `result` holds the outcome of the latest
// publish. Tests therefore change `credentials`, or call Save, before publishing and read both
// afterwards. Script puts a prepared reply ahead of the fake's own behaviour for one method and
// path, so a scripted request leaves no post or medium behind in these tests.
class X : public social_test::SignedInTest<FakeX, XConnector> {
protected:
    void SetUp() override
    {
        SignedInTest::SetUp();
        tokens = fake.IssueTokens(FakeX::kScopes);
        // The stored base address is what sends the connector to the fake. The user name ends up
        // in the link of a post, and the scope list decides how a refused upload is explained.
        Save(Json{{"api_base", fake.BaseUrl()},
                  {"client_id", fake.ClientId()},
                  {"access_token", tokens.accessToken},
                  {"refresh_token", tokens.refreshToken},
                  {"username", "owl42"},
                  {"scope", FakeX::kScopes}});
        account.id = "x-owl42";
    }

    // The pair issued at sign-in. A renewal changes `credentials` but not this copy, so tests can
    // compare old tokens with new ones.
    tavix_fake::OAuthTokens tokens;
};

// A GIF of `images` one-pixel images; more than one makes it animated.
std::string Gif(int images)
{
    // The lengths are given because the bytes contain zeros: built from the bare literal, the
    // string would stop after 7 bytes instead of 19. Change a literal and its count together.
    std::string gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff", 19);
    // A single image gets no loop block, so Gif(1) is 19 + 23 + 1 = 43 bytes and Gif(3) is 19 + 19
    // + 3 * 23 + 1 = 108.
    if (images > 1)
        gif += std::string("\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    for (int i = 0; i < images; ++i) {
        // A still GIF carries this delay too, so a delay alone must not make the connector treat a
        // file as animated.
        gif += std::string("\x21\xf9\x04\x00\x0a\x00\x00\x00", 8); // a delay between images
        gif += std::string("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00", 15);
    }
    return gif + "\x3b";
}

TEST_F(X, ATextPostMakesNoUpload)
{
    ASSERT_TRUE(Publish("just words").ok);
    // One call in total: neither an upload nor a renewal came before the post.
    ASSERT_EQ(fake.CallCount(), 1u);
    const tavix_fake::ApiCall call = fake.LastCall("POST", "/2/tweets");
    // The whole body is compared, so an empty "media" member sent along with plain text would fail
    // here.
    EXPECT_EQ(call.json, (Json{{"text", "just words"}}));
    EXPECT_EQ(call.Bearer(), tokens.accessToken);
    const std::string id = fake.Posts().at(0)["id"];
    EXPECT_EQ(result.accountId, "x-owl42");
    EXPECT_EQ(result.network, SocialNetwork::X);
    EXPECT_EQ(result.postId, id);
    EXPECT_EQ(result.url, "https://x.com/owl42/status/" + id);

    // Without a stored user name the post still succeeds, without a link.
    Json noName = saved;
    noName.erase("username");
    // Set directly rather than through Save, so that `saved` stays the complete session.
    credentials = noName.dump();
    ASSERT_TRUE(Publish("again").ok);
    EXPECT_FALSE(result.postId.empty());
    EXPECT_TRUE(result.url.empty());
}

TEST_F(X, MediaAreUploadedFirstAndReferredToInOrder)
{
    // The first file has an upper-case extension and no stated type; the second has an extension
    // that says nothing and a stated type. They must arrive as image/png and image/webp.
    const std::vector<MediaAttachment> media = {MediaFile(dir, "one.PNG", 300, "", "alt is not sent"),
                                                MediaFile(dir, "two.bin", 20, "image/webp")};
    ASSERT_TRUE(Publish("two pictures", media).ok);
    const std::vector<tavix_fake::ApiCall> uploads = fake.Calls("POST", "/2/media/upload");
    ASSERT_EQ(uploads.size(), 2u);
    const char* types[] = {"image/png", "image/webp"};
    for (std::size_t i = 0; i < 2; ++i) {
        ASSERT_TRUE(uploads[i].multipartValid);
        // Exactly two parts, which also shows that the alt text of the first picture was not added
        // as a third.
        ASSERT_EQ(uploads[i].parts.size(), 2u);
        EXPECT_EQ(uploads[i].parts[0].name, "media_category");
        EXPECT_EQ(uploads[i].parts[0].data, "tweet_image");
        EXPECT_EQ(uploads[i].parts[1].name, "media");
        EXPECT_EQ(uploads[i].parts[1].fileName, FileNameOf(media[i].path));
        EXPECT_EQ(uploads[i].parts[1].contentType, types[i]);
        EXPECT_EQ(uploads[i].parts[1].data, *tavix_test::ReadFile(media[i].path));
        EXPECT_EQ(uploads[i].Bearer(), tokens.accessToken);
    }
    // The fake lists media in the order they arrived, so stored[0] is one.PNG. The ids are checked
    // in the request as sent and again in the post the fake made from it.
    const std::vector<Json> stored = fake.Media();
    EXPECT_EQ(fake.LastCall("POST", "/2/tweets").json,
              (Json{{"text", "two pictures"}, {"media", {{"media_ids", {stored[0]["id"], stored[1]["id"]}}}}}));
    EXPECT_EQ(fake.Posts().at(0)["media_ids"], (Json{stored[0]["id"], stored[1]["id"]}));
}

TEST_F(X, UploadReplyShapes)
{
    const MediaAttachment image = MediaFile(dir, "i.jpg", 10);
    // An id at the top level, as "media_id_string", is accepted as well; "555" must then reach the
    // post unchanged.
    fake.Script("POST", "/2/media/upload", FakeX::JsonReply(200, Json{{"media_id_string", "555"}}));
    fake.Script("POST", "/2/tweets", FakeX::JsonReply(201, Json{{"data", {{"id", "9"}}}}));
    ASSERT_TRUE(Publish("x", {image}).ok);
    // The braces make an array of one element: a single id must still be sent as a list.
    EXPECT_EQ(fake.LastCall("POST", "/2/tweets").json["media"]["media_ids"], (Json{"555"}));

    // Status 200 is not enough: with no id to refer to, the publish ends as an HttpError before
    // the post.
    fake.Script("POST", "/2/media/upload", FakeX::JsonReply(200, Json{{"data", {{"size", 10}}}}));
    TavixNetResult r = Publish("x", {image});
    EXPECT_EQ(r.code, TavixNetResultCode::HttpError);
    EXPECT_EQ(r.message, "uploading “i.jpg”: media upload returned no id");
    // Still the one post of the first publish above.
    EXPECT_EQ(fake.CallCount("POST", "/2/tweets"), 1u);

    // X always names its post: a reply without one is not X's, and the post
    // may or may not be there.
    fake.Script("POST", "/2/tweets", FakeX::JsonReply(201, Json{{"data", {{"text", "x"}}}}));
    r = Publish("x");
    EXPECT_EQ(r.code, TavixNetResultCode::Unknown);
    EXPECT_EQ(r.message, "the answer to the post was not X's (no post id)");
    // The 201 suggests that a post was made, so repeating it could make a second one.
    EXPECT_EQ(result.retryRisk, RetryRisk::Duplicate);
    // Empty, not the "9" of the first publish: nothing is carried over from an earlier result.
    EXPECT_TRUE(result.postId.empty());
}

TEST_F(X, MediaFilesAreCheckedBeforeAnythingIsSent)
{
    MediaAttachment missing;
    missing.path = dir.File("gone.png");
    TavixNetResult r = Publish("x", {missing});
    EXPECT_EQ(r.code, TavixNetResultCode::FileReadFailed);
    EXPECT_EQ(r.message, "cannot read media file: " + missing.path);

    // One byte over 5 * 1024 * 1024 = 5242880. The limit itself is allowed, as exact.png shows
    // below.
    const MediaAttachment big = MediaFile(dir, "big.png", 5242881);
    r = Publish("x", {big});
    EXPECT_EQ(r.code, TavixNetResultCode::InvalidArgument);
    EXPECT_EQ(r.message, "media file over 5242880 bytes: " + big.path);
    // Covers both refusals above, the missing file and the one that is too big.
    EXPECT_EQ(fake.CallCount(), 0u);

    ASSERT_TRUE(Succeeded(Publish("x", {MediaFile(dir, "exact.png", 5242880)})));
}

TEST_F(X, VideosAndAnimatedGifsGoUpInSegmentsPicturesInOneRequest)
{
    fake.SetProcessing(2);
    // 2 MiB and 5 bytes make three segments: two full ones of 1 MiB and a last one of 5 bytes.
    const MediaAttachment video = MediaFile(dir, "clip.mp4", 2 * 1024 * 1024 + 5);
    const MediaAttachment animated{dir.Write("loop.gif", Gif(3)), "", ""};
    // Same format as loop.gif but with one image, so it must go up as a picture; the extension
    // cannot decide the route.
    const MediaAttachment still{dir.Write("still.gif", Gif(1)), "", ""};
    const MediaAttachment picture = MediaFile(dir, "p.png", 40);
    ASSERT_TRUE(Succeeded(Publish("four media", {video, animated, still, picture})));

    const std::vector<tavix_fake::ApiCall> inits = fake.Calls("POST", "/2/media/upload/initialize");
    // The video and the animated GIF only; the other two never start a segmented upload.
    ASSERT_EQ(inits.size(), 2u);
    EXPECT_EQ(
        inits[0].json,
        (Json{{"media_type", "video/mp4"}, {"total_bytes", 2 * 1024 * 1024 + 5}, {"media_category", "tweet_video"}}));
    EXPECT_EQ(inits[1].json,
              (Json{{"media_type", "image/gif"}, {"total_bytes", Gif(3).size()}, {"media_category", "tweet_gif"}}));
    const std::vector<Json> media = fake.Media();
    ASSERT_EQ(media.size(), 4u);
    // The id in the path ties the segments to their medium. media[0] is the video, because media
    // arrive in the order they were attached.
    const std::vector<tavix_fake::ApiCall> appends =
        fake.Calls("POST", "/2/media/upload/" + media[0]["id"].get<std::string>() + "/append");
    ASSERT_EQ(appends.size(), 3u); // segments of 1 MiB
    for (std::size_t i = 0; i < appends.size(); ++i) {
        // Indexes count from 0 and travel as text in a form part: "0", "1", "2".
        EXPECT_EQ(appends[i].Part("segment_index")->data, std::to_string(i));
        EXPECT_EQ(appends[i].Bearer(), tokens.accessToken);
    }
    const struct {
        const MediaAttachment* file;
        const char* category;
        int segments;
    } expected[] = {{&video, "tweet_video", 3},
                    {&animated, "tweet_gif", 1},
                    {&still, "tweet_image", 0},
                    {&picture, "tweet_image", 0}};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(expected[i].file->path);
        EXPECT_EQ(media[i]["media_category"], expected[i].category);
        EXPECT_EQ(media[i]["segments"], expected[i].segments);
        // The digest covers the medium as the fake put it together, so a lost, repeated or swapped
        // segment of the video shows up here.
        EXPECT_EQ(media[i]["sha256"],
                  tavix_fake::Base64Url(tavix_fake::Sha256(*tavix_test::ReadFile(expected[i].file->path))));
    }
    // Each medium in segments was looked at until processed, then posted in order.
    EXPECT_EQ(fake.CallCount("GET", "/2/media/upload"), 4u);
    EXPECT_EQ(fake.LastCall("POST", "/2/tweets").json["media"]["media_ids"],
              (Json{media[0]["id"], media[1]["id"], media[2]["id"], media[3]["id"]}));
    EXPECT_EQ(fake.Posts().size(), 1u);
}

TEST_F(X, AMediumGoesUpAsWhatItsContentIs)
{
    const struct {
        std::string name;
        std::string content;
        const char* type; // as uploaded
        const char* category;
    } cases[] = {
        {"IMG_0042.MOV", social_test::QuickTimeFilm(), "video/quicktime", "tweet_video"}, // what phones record
        {"clip.mov", social_test::QuickTimeFilm(), "video/quicktime", "tweet_video"},
        {"film", social_test::QuickTimeFilm(), "video/quicktime", "tweet_video"}, // no extension
        {"holiday.jpg", social_test::Mp4Film(), "video/mp4", "tweet_video"}, // mislabelled
        {"still.mov", social_test::PngPicture(), "image/png", "tweet_image"}, // mislabelled
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.ClearCalls();
        // No type is stated, so the connector has only the name and the bytes, and where these
        // disagree the bytes must win.
        const MediaAttachment media{dir.Write(c.name, c.content), "", ""};
        ASSERT_TRUE(Succeeded(Publish("as it is", {media})));
        // The newest medium is the one from this round, whatever earlier rounds left in the list.
        const Json uploaded = fake.Media().back();
        EXPECT_EQ(uploaded["content_type"], c.type);
        EXPECT_EQ(uploaded["media_category"], c.category);
        EXPECT_EQ(uploaded["sha256"], tavix_fake::Base64Url(tavix_fake::Sha256(c.content)));
        const bool video = std::string(c.category) == "tweet_video";
        // Together with the next check: each medium takes one route and not the other.
        EXPECT_EQ(fake.CallCount("POST", "/2/media/upload/initialize"), video ? 1u : 0u);
        EXPECT_EQ(fake.CallCount("POST", "/2/media/upload"), video ? 0u : 1u);
        if (video) {
            EXPECT_EQ(fake.LastCall("POST", "/2/media/upload/initialize").json["media_type"], c.type);
        }
        EXPECT_EQ(fake.LastCall("POST", "/2/tweets").json["media"]["media_ids"], (Json{uploaded["id"]}));
    }

    // What X does not take is refused before anything is sent, a second
    // medium too.
    const struct {
        std::string name;
        std::string content;
        std::string message;
    } refused[] = {
        {"notes.mp4", "meeting at ten\n", "notes.mp4 is text/plain"},
        {"page.png", "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n", "page.png is application/pdf"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        fake.ClearCalls();
        // The good picture comes first on purpose of the check below: zero calls means that the
        // second file was examined before the first was uploaded.
        const MediaAttachment fine{dir.Write("fine.png", social_test::PngPicture()), "", ""};
        const MediaAttachment media{dir.Write(c.name, c.content), "", ""};
        const TavixNetResult r = Publish("x", {fine, media});
        EXPECT_EQ(r.code, TavixNetResultCode::InvalidArgument);
        EXPECT_EQ(r.message, "X takes JPEG, PNG, GIF and WebP pictures and MP4, MOV and WebM videos; " + c.message);
        EXPECT_EQ(fake.CallCount(), 0u);
    }

    // A pipe in a file's place is no medium: refused at once, not waited on.
    const std::string pipe = dir.File("pipe.mov");
    // Opening a pipe with no writer for reading normally blocks, so a connector that did so would
    // hang here. The result of mkfifo is asserted because a missing file gives the same code and
    // message, and the test would pass without a pipe.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const TavixNetResult r = Publish("x", {MediaAttachment{pipe, "", ""}});
    EXPECT_EQ(r.code, TavixNetResultCode::FileReadFailed);
    EXPECT_EQ(r.message, "cannot read media file: " + pipe);
    EXPECT_EQ(fake.CallCount(), 0u);
}

TEST_F(X, AMediumXCannotProcessEndsThePublish)
{
    // With the second argument true, processing ends in failure. The upload itself succeeds, so
    // the error can only come from looking at the medium's state.
    fake.SetProcessing(1, true);
    const TavixNetResult r = Publish("x", {MediaFile(dir, "clip.mp4", 100)});
    EXPECT_EQ(r.code, TavixNetResultCode::HttpError);
    EXPECT_EQ(r.message, "X could not process “clip.mp4”: Unsupported video format");
    EXPECT_EQ(fake.CallCount("POST", "/2/tweets"), 0u);

    // X refuses a video, and an animated GIF, sent as a picture.
    for (const std::pair<std::string, std::string>& file :
         {std::pair<std::string, std::string>{"v.mp4", "video/mp4"}, {"a.gif", "image/gif"}}) {
        TavixCanvas::JSONValue reply;
        int status = 0;
        // Sent without the connector, which would choose segments. This checks that the fake
        // itself refuses the short route, so the routing tests above could not pass by using it.
        // Both rounds send the same GIF bytes; only the file name and type differ.
        const TavixNetResult shortcut =
            MultipartPost(fake.BaseUrl() + "/2/media/upload", {{"media_category", "tweet_image"}},
                          {MultipartFile{"media", file.first, file.second, tavix_test::Bytes(Gif(2)), {}}},
                          tokens.accessToken, reply, &status);
        EXPECT_EQ(status, 400) << file.first;
        EXPECT_EQ(shortcut.message, "Invalid Request: Videos and animated GIFs must be uploaded in segments.");
    }
}

TEST_F(X, AnUploadRefusedForWantOfMediaWriteAsksForANewSignIn)
{
    const std::string older = "tweet.read tweet.write users.read offline.access";
    // Tokens the fake really issued without media.write, so the 403 comes from its own scope check
    // and not from a script.
    const tavix_fake::OAuthTokens before = fake.IssueTokens(older);
    Json signedInBefore = saved;
    signedInBefore["access_token"] = before.accessToken;
    signedInBefore["refresh_token"] = before.refreshToken;
    signedInBefore.erase("scope");
    // First the session has no scope entry at all, then one that lacks media.write. Both must lead
    // to the advice to sign in again.
    for (const bool listed : {false, true}) {
        if (listed)
            signedInBefore["scope"] = older;
        Save(signedInBefore);
        // One picture and one video, so that the refusal is met on the single request and on the
        // segmented route.
        for (const MediaAttachment& media : {MediaFile(dir, "p.png", 10), MediaFile(dir, "v.mp4", 10)}) {
            const TavixNetResult r = Publish("x", {media});
            EXPECT_EQ(r.httpStatus, 403);
            EXPECT_EQ(r.message,
                      "X refused the upload: this account was signed in without the media.write "
                      "permission; remove it and add it again to sign in anew (uploading “" +
                          FileNameOf(media.path) + "”: Forbidden: Forbidden (HTTP 403))");
        }
    }
    // Text still goes out; and a refusal of an account that has the permission is X's own.
    EXPECT_TRUE(Succeeded(Publish("words only")));
    Json permitted = saved;
    // With media.write in the stored scope, the same status 403 must be passed on as it is:
    // signing in again would not help.
    permitted["scope"] = FakeX::kScopes;
    Save(permitted);
    fake.Script("POST", "/2/media/upload", FakeX::Problem(403, "Forbidden", "Your account is suspended"));
    EXPECT_EQ(Publish("x", {MediaFile(dir, "p.png", 10)}).message,
              "uploading “p.png”: Forbidden: Your account is suspended (HTTP 403)");
    EXPECT_EQ(fake.Media().size(), 0u);
}

TEST_F(X, AnUploadAnswered401RenewsOnceAndUploadsEverythingAgain)
{
    const std::vector<MediaAttachment> media = {MediaFile(dir, "a.png", 50), MediaFile(dir, "b.png", 60)};
    // The stored token is now refused, so the first upload gets a 401 before anything is stored.
    fake.ExpireAccessTokens();
    ASSERT_TRUE(Publish("renewed", media).ok);
    EXPECT_EQ(fake.RefreshCount(), 1u);

    // The refresh of a public client: the client id as a form field, no basic
    // authentication.
    const tavix_fake::ApiCall refresh = fake.LastCall("POST", "/2/oauth2/token");
    const std::vector<std::pair<std::string, std::string>> form = {
        {"grant_type", "refresh_token"}, {"refresh_token", tokens.refreshToken}, {"client_id", fake.ClientId()}};
    // Names, values and order are compared as a whole, so an extra field would fail too.
    EXPECT_EQ(refresh.form, form);
    EXPECT_FALSE(refresh.HasHeader("Authorization"));

    // The first upload failed; both media went up again with the new token.
    const std::vector<tavix_fake::ApiCall> uploads = fake.Calls("POST", "/2/media/upload");
    // a.png with the old token, then a.png and b.png with the new one: 1 + 2 = 3.
    ASSERT_EQ(uploads.size(), 3u);
    EXPECT_EQ(uploads[0].Bearer(), tokens.accessToken);
    // The renewed tokens must be in `credentials` after the publish. With rotation the old refresh
    // token is replaced, and losing the new one would cost the account its session.
    const Json now = Json::parse(credentials);
    EXPECT_NE(now["access_token"], tokens.accessToken);
    EXPECT_NE(now["refresh_token"], tokens.refreshToken); // the server rotated it
    EXPECT_EQ(uploads[1].Bearer(), now["access_token"]);
    EXPECT_EQ(uploads[2].Bearer(), now["access_token"]);
    EXPECT_EQ(uploads[1].parts[1].data, *tavix_test::ReadFile(media[0].path));
    EXPECT_EQ(fake.LastCall("POST", "/2/tweets").Bearer(), now["access_token"]);
    EXPECT_EQ(fake.Media().size(), 2u);
    // A renewal replaces the tokens and leaves the other stored entries alone.
    EXPECT_EQ(now["api_base"], saved["api_base"]);
    EXPECT_EQ(now["username"], saved["username"]);
}

TEST_F(X, APostAnswered401RepeatsTheUploadsAfterTheRenewal)
{
    fake.SetRotateRefreshTokens(false);
    // One scripted 401; the repeated post then reaches the fake's normal handling and succeeds.
    fake.Script("POST", "/2/tweets", FakeX::Problem(401, "Unauthorized", "Unauthorized"));
    ASSERT_TRUE(Publish("x", {MediaFile(dir, "a.png", 5)}).ok);
    EXPECT_EQ(fake.RefreshCount(), 1u);
    // One upload in each attempt: the id from the first attempt is not reused.
    EXPECT_EQ(fake.CallCount("POST", "/2/media/upload"), 2u);
    EXPECT_EQ(fake.CallCount("POST", "/2/tweets"), 2u);
    EXPECT_EQ(Json::parse(credentials)["refresh_token"], tokens.refreshToken); // none in the reply: kept
}

TEST_F(X, RenewalOnlyOnce401AndWithWhatItNeeds)
{
    // Two refusals, one for the first attempt and one for the repeat. The second 401 is returned
    // instead of starting another renewal.
    fake.Script("POST", "/2/tweets", FakeX::Problem(401, "Unauthorized", "Unauthorized"), 2);
    TavixNetResult r = Publish("x");
    EXPECT_EQ(r.httpStatus, 401);
    EXPECT_EQ(r.message, "Unauthorized: Unauthorized");
    EXPECT_EQ(fake.RefreshCount(), 1u);

    // A renewal needs both entries. With either one gone the 401 is returned at once and the
    // stored session stays as it was.
    for (const char* missing : {"refresh_token", "client_id"}) {
        Json partial = saved;
        partial.erase(missing);
        credentials = partial.dump();
        fake.Script("POST", "/2/tweets", FakeX::Problem(401, "Unauthorized", "Unauthorized"));
        r = Publish("x");
        EXPECT_EQ(r.httpStatus, 401) << missing;
        EXPECT_EQ(credentials, partial.dump());
    }
    // Unchanged from the first part, so neither incomplete session reached the token endpoint.
    EXPECT_EQ(fake.RefreshCount(), 1u);

    // A refused renewal is the result, not the 401.
    credentials = saved.dump();
    fake.ExpireAccessTokens();
    fake.Script(
        "POST", "/2/oauth2/token",
        FakeX::JsonReply(
            400, Json{{"error", "invalid_request"}, {"error_description", "Value passed for the token was invalid."}}));
    r = Publish("x");
    EXPECT_EQ(r.code, TavixNetResultCode::AuthenticationFailed);
    EXPECT_EQ(r.message, "token endpoint error: invalid_request \xE2\x80\x94 Value passed for the token was invalid.");
    // A failed renewal must not touch the stored session, not even partly.
    EXPECT_EQ(credentials, saved.dump());
}

TEST_F(X, StoredCredentialsAreChecked)
{
    // Text that is not JSON and a session without an access token give the same answer.
    for (const std::string& text : {std::string("not json"), Json{{"api_base", fake.BaseUrl()}}.dump()}) {
        credentials = text;
        const TavixNetResult r = Publish("x");
        EXPECT_EQ(r.code, TavixNetResultCode::AuthenticationFailed);
        EXPECT_EQ(r.message, "account has no stored session");
    }
    Json plain = saved;
    plain["api_base"] = "http://x.example";
    credentials = plain.dump();
    EXPECT_EQ(Publish("x").code, TavixNetResultCode::InvalidUrl);
    EXPECT_EQ(fake.CallCount(), 0u);

    Json noBase = saved;
    // Unlike the access token, the base address may be absent and the publish still succeeds.
    noBase.erase("api_base");
    credentials = noBase.dump();
    EXPECT_TRUE(Publish("x").ok);
}

TEST_F(X, ARedirectIsRefusedAndTheTokenGoesNowhereElse)
{
    tavix_fake::GenericFakeApi elsewhere;
    // A 308 keeps the method and the body, so a client that followed it would send the picture on
    // to the other server.
    fake.Script("POST", "/2/media/upload", HttpReply::Redirect(308, elsewhere.BaseUrl() + "/2/media/upload"));
    const TavixNetResult r = Publish("x", {MediaFile(dir, "a.png", 5)});
    EXPECT_EQ(r.message, "uploading “a.png”: redirect refused (HTTP 308)");
    EXPECT_EQ(elsewhere.CallCount(), 0u);
    EXPECT_EQ(fake.CallCount("POST", "/2/tweets"), 0u);
}

// A post whose answer never came may be there, and must not be sent again
// blindly; a lost upload or a refusal made no post.
TEST_F(X, APostWithoutAnAnswerMayHavePosted)
{
    const MediaAttachment picture = MediaFile(dir, "p.png", 10);
    // The fake handles the request and then closes the connection without a reply, which is why
    // the post exists although the publish fails.
    fake.LoseAnswer("POST", "/2/tweets", HttpReply::Raw({}, tavix_test::After::Close));
    TavixNetResult r = Publish("x", {picture});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(result.retryRisk, RetryRisk::Duplicate) << r.message;
    EXPECT_EQ(fake.Posts().size(), 1u);

    fake.LoseAnswer("POST", "/2/media/upload", HttpReply::Raw({}, tavix_test::After::Close));
    r = Publish("x", {picture});
    EXPECT_FALSE(r.ok);
    // The answer was lost here too, but before any post was attempted, so trying again cannot
    // duplicate one.
    EXPECT_EQ(result.retryRisk, RetryRisk::None) << r.message;
    fake.Script("POST", "/2/tweets", FakeX::Problem(503, "Service Unavailable", "Service Unavailable"));
    r = Publish("x", {picture});
    EXPECT_EQ(r.httpStatus, 503);
    // A 503 is an answer: the post was refused, unlike the 201 without an id, which counts as a
    // possible duplicate.
    EXPECT_EQ(result.retryRisk, RetryRisk::None);
    // Still the one post from the first part; the two later publishes added none.
    EXPECT_EQ(fake.Posts().size(), 1u);
}

TEST_F(X, ARateLimitRefusalNamesWhenToTryAgain)
{
    const std::int64_t resetAt = std::time(nullptr) + 900;
    fake.Script("POST", "/2/media/upload", FakeX::RateLimited(resetAt));
    // Never handed to Publish, yet it holds the reset time afterwards, so it has to be created
    // before the call and still exist when Until() is read.
    RateLimitScope scope;
    const TavixNetResult r = Publish("too soon", {MediaFile(dir, "p.png", 10)});
    EXPECT_EQ(r.httpStatus, 429);
    // rfind from position 0 tests only the beginning of the message; the time that follows differs
    // from run to run.
    EXPECT_EQ(r.message.rfind("uploading “p.png”: Too Many Requests: Too Many Requests (HTTP 429; rate limited; "
                              "try again after ",
                              0),
              0u)
        << r.message;
    EXPECT_EQ(scope.Until(), resetAt);
    EXPECT_EQ(fake.CallCount("POST", "/2/tweets"), 0u);
}

} // namespace
