// The LinkedIn connector's publishing against a fake LinkedIn on loopback: the
// versioned posts endpoint with its headers, the post id from "x-restli-id",
// and the renewal of an expired token. The sign-in, with its fixed redirect
// port, is in signin_test.cpp.
#include "TavixSocial/LinkedInConnector.h"

#include "TavixSocial/Adaptation.h"
#include "social_test_util.h"
#include "tavix_social_fakes/FakeLinkedIn.h"

#include <gtest/gtest.h>

namespace {

using namespace TavixSocial;
using social_test::SentHeaderNames;
using social_test::TextPost;
using tavix_fake::FakeLinkedIn;
using tavix_fake::HttpReply;
using tavix_fake::Json;

// The credentials are written by hand from tokens the fake issued, so these tests publish without
// a sign-in. Save leaves the JSON in "saved" and its text in "credentials"; tests derive broken
// variants from the first and compare against it afterwards.
class LinkedIn : public social_test::SignedInTest<FakeLinkedIn, LinkedInConnector> {
protected:
    void SetUp() override
    {
        SignedInTest::SetUp();
        tokens = fake.IssueTokens();
        Save(Json{{"auth_base", fake.BaseUrl()},
                  {"api_base", fake.BaseUrl()},
                  {"client_id", fake.ClientId()},
                  {"client_secret", fake.ClientSecret()},
                  {"access_token", tokens.accessToken},
                  {"refresh_token", tokens.refreshToken},
                  {"sub", "AbC_12"},
                  {"name", "Ada Lovelace"}});
        // The account id is in lower case while "sub" keeps its capitals, so a post whose author
        // was taken from the account id would differ from the expected body.
        account.id = "linkedin-abc_12";
    }

    tavix_fake::OAuthTokens tokens;
};

TEST_F(LinkedIn, PostsWithBothVersionHeadersAndReadsTheIdFromTheHeader)
{
    // The text has quotes, a backslash, a line break and characters of two and four UTF-8 bytes,
    // which must survive both the commentary's escaping and JSON's.
    const std::string text = "Quotes \" and \\ and\nline breaks, caf\xC3\xA9 \xF0\x9F\x98\x80";
    // The backslash is the text format's escape: it goes escaped itself.
    const std::string commentary = "Quotes \" and \\\\ and\nline breaks, caf\xC3\xA9 \xF0\x9F\x98\x80";
    // The attachment's path does not exist and the visibility asked for is "private". The post
    // still succeeds and goes out as PUBLIC without media, so the connector neither reads the file
    // nor passes the visibility on.
    AdaptedPost post = TextPost(SocialNetwork::LinkedIn, text, {MediaAttachment{"/never/read.png", "", ""}}, "private");
    ASSERT_TRUE(connector.PublishPost(account, credentials, post, result).ok);
    ASSERT_EQ(fake.CallCount(), 1u);
    const tavix_fake::ApiCall call = fake.LastCall("POST", "/rest/posts");
    // The list is complete, so an additional header fails as well as a missing one.
    EXPECT_EQ(SentHeaderNames(call),
              (std::vector<std::string>{"accept", "authorization", "linkedin-version", "x-restli-protocol-version",
                                        "content-type", "user-agent"}));
    EXPECT_EQ(call.Header("linkedin-version"), kLinkedInApiVersion);
    EXPECT_EQ(call.Header("x-restli-protocol-version"), "2.0.0");
    EXPECT_EQ(call.Bearer(), tokens.accessToken);
    // The body is compared byte for byte, including the order of the keys. The dump of the
    // commentary starts with a quote that the literal before it already has, so substr(1) removes
    // it and keeps the closing one.
    EXPECT_EQ(call.body,
              R"({"author":"urn:li:person:AbC_12","commentary":")" + Json(commentary).dump().substr(1) +
                  R"(,"visibility":"PUBLIC","distribution":{"feedDistribution":"MAIN_FEED",)"
                  R"("targetEntities":[],"thirdPartyDistributionChannels":[]},)"
                  R"("lifecycleState":"PUBLISHED","isReshareDisabledByAuthor":false})");
    EXPECT_EQ(call.json["commentary"], commentary);
    // The fake undoes the escaping to get the text a reader would see, and that must equal what
    // was typed.
    EXPECT_EQ(fake.Posts().at(0)["shown"], text);

    const std::string id = fake.Posts().at(0)["id"];
    EXPECT_EQ(result.postId, id);
    EXPECT_EQ(result.url, "https://www.linkedin.com/feed/update/" + id);
    EXPECT_EQ(result.accountId, account.id);
    EXPECT_EQ(result.network, SocialNetwork::LinkedIn);
}

TEST_F(LinkedIn, MarkupCharactersShowAsTyped)
{
    // Each reserved character of the commentary's text format goes behind a
    // backslash; LinkedIn shows the text as the user wrote it.
    const struct {
        // The last case shows why the escaping has to be done in one pass: a typed backslash and
        // bracket, two characters, become four, each behind its own backslash. Escaping brackets
        // first and backslashes second would double the backslash just added.
        std::string typed;
        std::string sent;
    } cases[] = {
        {"plain words, caf\xC3\xA9", "plain words, caf\xC3\xA9"},
        {"Launch (beta) today", "Launch \\(beta\\) today"},
        {"#news for @team", "\\#news for \\@team"},
        {"a|b {c} [d] <e>", "a\\|b \\{c\\} \\[d\\] \\<e\\>"},
        {"C:\\temp *bold* _it_ ~x~", "C:\\\\temp \\*bold\\* \\_it\\_ \\~x\\~"},
        {"\\(", "\\\\\\("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        ASSERT_TRUE(Publish(c.typed).ok);
        EXPECT_EQ(fake.LastCall("POST", "/rest/posts").json["commentary"], c.sent);
        EXPECT_EQ(fake.Posts().back()["shown"], c.typed);
    }
}

TEST_F(LinkedIn, ASuccessWithoutThePostIdIsNotLinkedInsAnswer)
{
    // LinkedIn names every post it makes: an answer without the id may come
    // from a proxy, and whether the post was made is unknown.
    fake.Script("POST", "/rest/posts", HttpReply::Text(201, ""));
    const TavixNetResult r = Publish("x");
    EXPECT_FALSE(r.ok);
    // The status is 201, yet the result is not ok: the missing id outweighs the success status.
    EXPECT_EQ(r.code, TavixNetResultCode::Unknown);
    EXPECT_EQ(r.message, "the answer to the post was not LinkedIn's (no post id)");
    EXPECT_EQ(result.retryRisk, RetryRisk::Duplicate);
    EXPECT_TRUE(result.postId.empty());
}

TEST_F(LinkedIn, RefusalsCarryLinkedInsOwnText)
{
    // The version sent is a YYYYMM that LinkedIn serves; once retired, every
    // post is refused with LinkedIn's words.
    const std::string version = kLinkedInApiVersion;
    ASSERT_EQ(version.size(), 6u);
    EXPECT_EQ(version.find_first_not_of("0123456789"), std::string::npos);
    // The last two characters are the month. Comparing them as strings is sound because both sides
    // are two digits long.
    EXPECT_GE(version.substr(4), "01");
    EXPECT_LE(version.substr(4), "12");
    // The oldest version served is now one above the connector's. From 202412 this gives 202413,
    // which is no month but still greater, and that is all the refusal needs.
    fake.SetActiveVersions(std::to_string(std::stoi(version) + 1), "209912");
    TavixNetResult r = Publish("x");
    EXPECT_EQ(r.code, TavixNetResultCode::HttpError);
    EXPECT_EQ(r.httpStatus, 426);
    EXPECT_EQ(r.message, "Requested version " + version + " is not active");
    // The range is narrowed to exactly the connector's version and the same post goes through, so
    // the version alone caused the refusal.
    fake.SetActiveVersions(version, version);
    ASSERT_TRUE(Publish("x").ok);

    fake.Script(
        "POST", "/rest/posts",
        FakeLinkedIn::Error(422, "DUPLICATE_POST", "Content is a duplicate of urn:li:share:7290000000000000001"));
    r = Publish("x");
    EXPECT_EQ(r.httpStatus, 422);
    EXPECT_EQ(r.message, "Content is a duplicate of urn:li:share:7290000000000000001");
    EXPECT_TRUE(result.postId.empty());
}

TEST_F(LinkedIn, AnExpiredTokenIsRenewedWithTheSecretInTheForm)
{
    fake.ExpireAccessTokens();
    // One Publish runs the whole chain: the post is refused with 401, the token is renewed, and
    // the post is sent again.
    ASSERT_TRUE(Publish("renewed").ok);
    EXPECT_EQ(fake.RefreshCount(), 1u);
    const tavix_fake::ApiCall refresh = fake.LastCall("POST", "/oauth/v2/accessToken");
    const std::vector<std::pair<std::string, std::string>> form = {{"grant_type", "refresh_token"},
                                                                   {"refresh_token", tokens.refreshToken},
                                                                   {"client_id", fake.ClientId()},
                                                                   {"client_secret", fake.ClientSecret()}};
    EXPECT_EQ(refresh.form, form);
    // The client id and secret go in the form, so they must not be sent in a Basic header too.
    EXPECT_FALSE(refresh.HasHeader("Authorization"));

    const Json now = Json::parse(credentials);
    const std::vector<tavix_fake::ApiCall> posts = fake.Calls("POST", "/rest/posts");
    // Two posts: the first with the expired token, the second with the renewed one.
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[1].Bearer(), now["access_token"]);
    EXPECT_NE(now["access_token"], tokens.accessToken);
    EXPECT_EQ(now["refresh_token"], tokens.refreshToken); // the reply had none: kept
    // With the old access token put back, the object must equal the saved one, which proves that
    // the renewal changed no other field.
    Json rest = now;
    rest["access_token"] = saved["access_token"];
    EXPECT_EQ(rest, saved);

    // Now the refresh answer brings a new refresh token, and it must replace the stored one;
    // keeping the old one could leave the next renewal with a token no longer accepted.
    fake.SetRotateRefreshTokens(true);
    fake.ExpireAccessTokens();
    ASSERT_TRUE(Publish("again").ok);
    EXPECT_NE(Json::parse(credentials)["refresh_token"], tokens.refreshToken);
}

TEST_F(LinkedIn, RenewalRules)
{
    // A refresh answer without an access token: the credentials stay as they were.
    fake.ExpireAccessTokens();
    // The refresh answers 200 but holds no token, so the status alone must not count as a renewal.
    fake.Script("POST", "/oauth/v2/accessToken", FakeLinkedIn::JsonReply(200, Json{{"expires_in", 10}}));
    TavixNetResult r = Publish("x");
    EXPECT_EQ(r.code, TavixNetResultCode::AuthenticationFailed);
    EXPECT_EQ(r.message, "token refresh returned no token");
    // The text itself is compared, so even a rewrite with equal content but another layout would
    // fail.
    EXPECT_EQ(credentials, saved.dump());

    // A refused refresh is returned as the form post gives it.
    fake.Script("POST", "/oauth/v2/accessToken",
                FakeLinkedIn::JsonReply(400, Json{{"error", "invalid_request"}, {"error_description", "bad token"}}));
    r = Publish("x");
    EXPECT_EQ(r.code, TavixNetResultCode::HttpError);
    EXPECT_EQ(r.message, "invalid_request: bad token");

    // No refresh token: the 401 as it came.
    Json noRefresh = saved;
    // An empty refresh token is treated as none. The stored access token is still expired, so the
    // post does meet a 401.
    noRefresh["refresh_token"] = "";
    credentials = noRefresh.dump();
    // The count is taken beforehand because the earlier cases have already called the token
    // endpoint.
    const std::size_t refreshes = fake.CallCount("POST", "/oauth/v2/accessToken");
    r = Publish("x");
    EXPECT_EQ(r.httpStatus, 401);
    EXPECT_EQ(fake.CallCount("POST", "/oauth/v2/accessToken"), refreshes);

    // A second 401 after the renewal: one refresh only.
    credentials = saved.dump();
    // Two scripted refusals: the first triggers the renewal, the second meets the repeated post. A
    // third attempt would reach the fake's normal handling with a fresh token and leave a post, so
    // the empty list at the end shows there was none.
    fake.Script("POST", "/rest/posts", FakeLinkedIn::Error(401, "INVALID_ACCESS_TOKEN", "Invalid access token"), 2);
    const std::size_t renewals = fake.RefreshCount();
    r = Publish("x");
    EXPECT_EQ(r.httpStatus, 401);
    EXPECT_EQ(fake.RefreshCount(), renewals + 1);
    EXPECT_TRUE(fake.Posts().empty());
}

TEST_F(LinkedIn, StoredCredentialsAreChecked)
{
    // Without "sub" there is no author for the post, so its absence is treated like a missing
    // token.
    for (const char* missing : {"access_token", "sub"}) {
        Json partial = saved;
        partial.erase(missing);
        credentials = partial.dump();
        const TavixNetResult r = Publish("x");
        EXPECT_EQ(r.code, TavixNetResultCode::AuthenticationFailed);
        EXPECT_EQ(r.message, "account has no stored session");
    }
    Json plain = saved;
    // The API address is still the fake's and the token is valid, yet the publish is refused: the
    // sign-in address is checked up front, not first when a renewal needs it.
    plain["auth_base"] = "http://linkedin.example";
    credentials = plain.dump();
    EXPECT_EQ(Publish("x").code, TavixNetResultCode::InvalidUrl);
    // Zero calls for all three variants: stored credentials are checked before anything is sent.
    EXPECT_EQ(fake.CallCount(), 0u);
}

TEST_F(LinkedIn, ARedirectIsRefusedAndTheTokenGoesNowhereElse)
{
    tavix_fake::GenericFakeApi elsewhere;
    fake.Script("POST", "/rest/posts", HttpReply::Redirect(307, elsewhere.BaseUrl() + "/rest/posts"));
    EXPECT_EQ(Publish("x").message, "redirect refused (HTTP 307)");
    // Expiry forces a renewal, whose form holds the refresh token and the client secret. A 307
    // would have the client repeat that form at the other host, so it is refused on this request
    // too.
    fake.ExpireAccessTokens();
    fake.Script("POST", "/oauth/v2/accessToken", HttpReply::Redirect(307, elsewhere.BaseUrl() + "/token"));
    EXPECT_EQ(Publish("x").message, "redirect refused (HTTP 307)");
    EXPECT_EQ(elsewhere.CallCount(), 0u);
}

// A post whose answer never came may be there, and must not be sent again
// blindly; a refusal tells.
TEST_F(LinkedIn, APostWithoutAnAnswerMayHavePosted)
{
    fake.LoseAnswer("POST", "/rest/posts", HttpReply::Raw({}, tavix_test::After::Close));
    TavixNetResult r = Publish("lost answer");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(result.retryRisk, RetryRisk::Duplicate) << r.message;
    // The fake kept the post although its answer was lost, and there is one, not two: the
    // connector does not repeat a post by itself when no answer comes.
    EXPECT_EQ(fake.Posts().size(), 1u);

    fake.Script("POST", "/rest/posts", FakeLinkedIn::Error(500, "INTERNAL_SERVER_ERROR", "Internal Server Error"));
    r = Publish("refused");
    EXPECT_EQ(r.httpStatus, 500);
    // A 500 from LinkedIn is an answer that the post was refused, so the caller may try again
    // without fear of a duplicate.
    EXPECT_EQ(result.retryRisk, RetryRisk::None);
}

} // namespace
