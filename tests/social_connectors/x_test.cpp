// The X connector's publishing against a fake X on loopback: media uploads,
// posts, and the renewal of an expired token with the whole attempt repeated.
// The sign-in, with its fixed redirect port, is in signin_test.cpp.
#include "TavixSocial/XConnector.h"

#include "TavixSocial/Adaptation.h"
#include "TavixSocial/RequestBodies.h"
#include "social_test_util.h"
#include "tavix_social_fakes/FakeX.h"

#include <gtest/gtest.h>

namespace {

using namespace TavixSocial;
using social_test::MediaFile;
using social_test::TextPost;
using tavix_fake::FakeX;
using tavix_fake::HttpReply;
using tavix_fake::Json;

class X : public social_test::NetTest {
protected:
    void SetUp() override
    {
        NetTest::SetUp();
        tokens = fake.IssueTokens();
        saved = Json{{"api_base", fake.BaseUrl()},
                     {"client_id", fake.ClientId()},
                     {"access_token", tokens.accessToken},
                     {"refresh_token", tokens.refreshToken},
                     {"username", "owl42"}};
        credentials = saved.dump();
        account.id = "x-owl42";
        account.network = SocialNetwork::X;
        account.server = fake.BaseUrl();
    }

    TavixNetResult Publish(const std::string& text, std::vector<MediaAttachment> media = {})
    {
        return connector.PublishPost(account, credentials, TextPost(SocialNetwork::X, text, std::move(media)), result);
    }

    FakeX fake;
    XConnector connector;
    tavix_test::TempDir dir;
    tavix_fake::OAuthTokens tokens;
    Json saved;
    std::string credentials;
    Account account;
    PostResult result;
};

TEST_F(X, FixedRow)
{
    EXPECT_EQ(connector.Network(), SocialNetwork::X);
    const SocialCapabilities caps = connector.Capabilities();
    EXPECT_EQ(caps.maxTextPoints, 280);
    EXPECT_EQ(caps.maxMedia, 4);
    EXPECT_EQ(caps.maxMediaBytes, 5242880);
    const AdaptedPost post = TextPost(SocialNetwork::X, std::string(281, 'a'));
    EXPECT_EQ(connector.ValidateDraft(post), ValidateAdaptedPost(post, caps));
}

TEST_F(X, ATextPostMakesNoUpload)
{
    ASSERT_TRUE(Publish("just words").ok);
    ASSERT_EQ(fake.CallCount(), 1u);
    const tavix_fake::ApiCall call = fake.LastCall("POST", "/2/tweets");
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
    credentials = noName.dump();
    ASSERT_TRUE(Publish("again").ok);
    EXPECT_FALSE(result.postId.empty());
    EXPECT_TRUE(result.url.empty());
}

TEST_F(X, MediaAreUploadedFirstAndReferredToInOrder)
{
    const std::vector<MediaAttachment> media = {MediaFile(dir, "one.PNG", 300, "", "alt is not sent"),
                                                MediaFile(dir, "two.bin", 20, "image/webp")};
    ASSERT_TRUE(Publish("two pictures", media).ok);
    const std::vector<tavix_fake::ApiCall> uploads = fake.Calls("POST", "/2/media/upload");
    ASSERT_EQ(uploads.size(), 2u);
    const char* types[] = {"image/png", "image/webp"};
    for (std::size_t i = 0; i < 2; ++i) {
        ASSERT_TRUE(uploads[i].multipartValid);
        ASSERT_EQ(uploads[i].parts.size(), 2u);
        EXPECT_EQ(uploads[i].parts[0].name, "media_category");
        EXPECT_EQ(uploads[i].parts[0].data, "tweet_image");
        EXPECT_EQ(uploads[i].parts[1].name, "media");
        EXPECT_EQ(uploads[i].parts[1].fileName, FileNameOf(media[i].path));
        EXPECT_EQ(uploads[i].parts[1].contentType, types[i]);
        EXPECT_EQ(uploads[i].parts[1].data, *tavix_test::ReadFile(media[i].path));
        EXPECT_EQ(uploads[i].Bearer(), tokens.accessToken);
    }
    const std::vector<Json> stored = fake.Media();
    EXPECT_EQ(fake.LastCall("POST", "/2/tweets").json,
              (Json{{"text", "two pictures"}, {"media", {{"media_ids", {stored[0]["id"], stored[1]["id"]}}}}}));
    EXPECT_EQ(fake.Posts().at(0)["media_ids"], (Json{stored[0]["id"], stored[1]["id"]}));
}

TEST_F(X, UploadReplyShapes)
{
    const MediaAttachment image = MediaFile(dir, "i.jpg", 10);
    fake.Script("POST", "/2/media/upload", FakeX::JsonReply(200, Json{{"media_id_string", "555"}}));
    fake.Script("POST", "/2/tweets", FakeX::JsonReply(201, Json{{"data", {{"id", "9"}}}}));
    ASSERT_TRUE(Publish("x", {image}).ok);
    EXPECT_EQ(fake.LastCall("POST", "/2/tweets").json["media"]["media_ids"], (Json{"555"}));

    fake.Script("POST", "/2/media/upload", FakeX::JsonReply(200, Json{{"data", {{"size", 10}}}}));
    TavixNetResult r = Publish("x", {image});
    EXPECT_EQ(r.code, TavixNetResultCode::HttpError);
    EXPECT_EQ(r.message, "media upload returned no id");
    EXPECT_EQ(fake.CallCount("POST", "/2/tweets"), 1u);

    // Posted, but the reply names no post: success without a link.
    fake.Script("POST", "/2/tweets", FakeX::JsonReply(201, Json{{"data", {{"text", "x"}}}}));
    r = Publish("x");
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_TRUE(result.postId.empty());
    EXPECT_TRUE(result.url.empty());
    EXPECT_EQ(result.accountId, account.id);
}

TEST_F(X, MediaFilesAreCheckedBeforeAnythingIsSent)
{
    MediaAttachment missing;
    missing.path = dir.File("gone.png");
    TavixNetResult r = Publish("x", {missing});
    EXPECT_EQ(r.code, TavixNetResultCode::FileReadFailed);
    EXPECT_EQ(r.message, "cannot read media file: " + missing.path);

    const MediaAttachment big = MediaFile(dir, "big.png", 5242881);
    r = Publish("x", {big});
    EXPECT_EQ(r.code, TavixNetResultCode::InvalidArgument);
    EXPECT_EQ(r.message, "media file over 5242880 bytes: " + big.path);
    EXPECT_EQ(fake.CallCount(), 0u);

    ASSERT_TRUE(Publish("x", {MediaFile(dir, "exact.png", 5242880)}).ok);
}

TEST_F(X, AnUploadAnswered401RenewsOnceAndUploadsEverythingAgain)
{
    const std::vector<MediaAttachment> media = {MediaFile(dir, "a.png", 50), MediaFile(dir, "b.png", 60)};
    fake.ExpireAccessTokens();
    ASSERT_TRUE(Publish("renewed", media).ok);
    EXPECT_EQ(fake.RefreshCount(), 1u);

    // The refresh of a public client: the client id as a form field, no basic
    // authentication.
    const tavix_fake::ApiCall refresh = fake.LastCall("POST", "/2/oauth2/token");
    const std::vector<std::pair<std::string, std::string>> form = {
        {"grant_type", "refresh_token"}, {"refresh_token", tokens.refreshToken}, {"client_id", fake.ClientId()}};
    EXPECT_EQ(refresh.form, form);
    EXPECT_FALSE(refresh.HasHeader("Authorization"));

    // The first upload failed; both media went up again with the new token.
    const std::vector<tavix_fake::ApiCall> uploads = fake.Calls("POST", "/2/media/upload");
    ASSERT_EQ(uploads.size(), 3u);
    EXPECT_EQ(uploads[0].Bearer(), tokens.accessToken);
    const Json now = Json::parse(credentials);
    EXPECT_NE(now["access_token"], tokens.accessToken);
    EXPECT_NE(now["refresh_token"], tokens.refreshToken); // the server rotated it
    EXPECT_EQ(uploads[1].Bearer(), now["access_token"]);
    EXPECT_EQ(uploads[2].Bearer(), now["access_token"]);
    EXPECT_EQ(uploads[1].parts[1].data, *tavix_test::ReadFile(media[0].path));
    EXPECT_EQ(fake.LastCall("POST", "/2/tweets").Bearer(), now["access_token"]);
    EXPECT_EQ(fake.Media().size(), 2u);
    EXPECT_EQ(now["api_base"], saved["api_base"]);
    EXPECT_EQ(now["username"], saved["username"]);
}

TEST_F(X, APostAnswered401RepeatsTheUploadsAfterTheRenewal)
{
    fake.SetRotateRefreshTokens(false);
    fake.Script("POST", "/2/tweets", FakeX::Problem(401, "Unauthorized", "Unauthorized"));
    ASSERT_TRUE(Publish("x", {MediaFile(dir, "a.png", 5)}).ok);
    EXPECT_EQ(fake.RefreshCount(), 1u);
    EXPECT_EQ(fake.CallCount("POST", "/2/media/upload"), 2u);
    EXPECT_EQ(fake.CallCount("POST", "/2/tweets"), 2u);
    EXPECT_EQ(Json::parse(credentials)["refresh_token"], tokens.refreshToken); // none in the reply: kept
}

TEST_F(X, RenewalOnlyOnce401AndWithWhatItNeeds)
{
    fake.Script("POST", "/2/tweets", FakeX::Problem(401, "Unauthorized", "Unauthorized"), 2);
    TavixNetResult r = Publish("x");
    EXPECT_EQ(r.httpStatus, 401);
    EXPECT_EQ(r.message, "Unauthorized: Unauthorized");
    EXPECT_EQ(fake.RefreshCount(), 1u);

    for (const char* missing : {"refresh_token", "client_id"}) {
        Json partial = saved;
        partial.erase(missing);
        credentials = partial.dump();
        fake.Script("POST", "/2/tweets", FakeX::Problem(401, "Unauthorized", "Unauthorized"));
        r = Publish("x");
        EXPECT_EQ(r.httpStatus, 401) << missing;
        EXPECT_EQ(credentials, partial.dump());
    }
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
    EXPECT_EQ(credentials, saved.dump());
}

TEST_F(X, StoredCredentialsAreChecked)
{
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
    noBase.erase("api_base");
    credentials = noBase.dump();
    EXPECT_TRUE(Publish("x").ok);
}

TEST_F(X, ARedirectIsRefusedAndTheTokenGoesNowhereElse)
{
    tavix_fake::GenericFakeApi elsewhere;
    fake.Script("POST", "/2/media/upload", HttpReply::Redirect(308, elsewhere.BaseUrl() + "/2/media/upload"));
    const TavixNetResult r = Publish("x", {MediaFile(dir, "a.png", 5)});
    EXPECT_EQ(r.message, "redirect refused (HTTP 308)");
    EXPECT_EQ(elsewhere.CallCount(), 0u);
    EXPECT_EQ(fake.CallCount("POST", "/2/tweets"), 0u);
}

} // namespace
