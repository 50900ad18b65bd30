// The Reddit connector's publishing against a fake Reddit on loopback: the
// submit form, Reddit's error list, and the renewal of an expired token. The
// sign-in, with its fixed redirect port, is in signin_test.cpp.
#include "TavixSocial/RedditConnector.h"

#include "TavixSocial/Adaptation.h"
#include "TavixSocial/WebRequests.h"
#include "TavixSocial/RateLimit.h"
#include "social_test_util.h"
#include "tavix_social_fakes/FakeReddit.h"

#include "TavixNetMime.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

using namespace TavixSocial;
using social_test::TextPost;
using tavix_fake::FakeReddit;
using tavix_fake::HttpReply;
using tavix_fake::Json;
using TavixCanvas::JSONValue;

// Fixture that skips the sign-in and writes the stored session by hand. Tests change copies of
// saved and put them into credentials, which Publish reads and, after a renewal, rewrites; result
// holds the outcome of the latest Publish.
class Reddit : public social_test::SignedInTest<FakeReddit, RedditConnector> {
protected:
    void SetUp() override
    {
        SignedInTest::SetUp();
        // Must come before Save, which copies both tokens into the stored session.
        tokens = fake.IssueTokens();
        // Both bases point to the same fake, so submits and token renewals are recorded in one
        // list of calls and can be counted together.
        Save(Json{{"auth_base", fake.BaseUrl()},
                  {"api_base", fake.BaseUrl()},
                  {"client_id", fake.ClientId()},
                  {"access_token", tokens.accessToken},
                  {"refresh_token", tokens.refreshToken},
                  {"subreddit", "cats"},
                  {"username", "owl42"}});
        // Set by hand since no sign-in runs here; the tests compare result.accountId with it.
        account.id = "reddit-owl42-cats";
    }

    // The first pair issued. It is not updated by a renewal, so tests can use it as the old value
    // to compare against.
    tavix_fake::OAuthTokens tokens;
};

// The text is cut at its first line break: "A\nB\nC" becomes the title "A" and the body "B\nC",
// with later breaks kept.
TEST_F(Reddit, SubmitsASelfPostWithTheFirstLineAsTitle)
{
    ASSERT_TRUE(Publish("A\nB\nC").ok);
    const tavix_fake::ApiCall call = fake.LastCall("POST", "/api/submit");
    // Compared as an ordered list of pairs, so an extra field, a missing one or a changed order
    // fails the test.
    const std::vector<std::pair<std::string, std::string>> form = {
        {"api_type", "json"}, {"sr", "cats"}, {"kind", "self"}, {"title", "A"}, {"text", "B\nC"}};
    EXPECT_EQ(call.form, form);
    EXPECT_EQ(call.Bearer(), tokens.accessToken);
    const Json post = fake.Posts().at(0);
    EXPECT_EQ(result.accountId, account.id);
    EXPECT_EQ(result.network, SocialNetwork::Reddit);
    // The id reported is the full name with its "t3_" prefix, while the fake stores the bare id.
    EXPECT_EQ(result.postId, "t3_" + post["id"].get<std::string>());
    EXPECT_EQ(result.url, post["url"]);

    const std::string longLine(310, 'w');
    // Edge cases of the split: no line break, nothing after the break, and a first line of 310
    // characters. In the last one the title is cut to 300 points and the 10 characters cut off are
    // not moved into the body, which itself may be longer than 300.
    const struct {
        std::string text;
        std::string title;
        std::string body;
    } cases[] = {
        {"all on one line", "all on one line", ""},
        {"title\n", "title", ""},
        {longLine + "\nrest " + longLine, TruncateToPoints(longLine, 300), "rest " + longLine},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(Publish(c.text).ok) << c.text;
        const tavix_fake::ApiCall sent = fake.LastCall("POST", "/api/submit");
        EXPECT_EQ(sent.FormValue("title"), c.title);
        EXPECT_EQ(sent.FormValue("text"), c.body);
        // The text field is sent even when the body is empty, as in the first two cases.
        EXPECT_TRUE(sent.HasFormValue("text"));
    }
    // The long line is the last case, so the newest post is the one with the cut title.
    EXPECT_EQ(CountTextPoints(fake.Posts().back()["title"].get<std::string>()), 300);
}

TEST_F(Reddit, AnyEntryOfTheErrorListIsAFailure)
{
    // An error entry is read as code, then message. Both give "CODE: what went wrong"; a code
    // without a message stands alone; a missing or empty code is replaced by "submit failed",
    // followed by the message if there is one. Entries of another shape, such as an empty list or
    // a bare string, still count as errors and give "submit failed".
    const struct {
        Json errors;
        std::string message;
    } cases[] = {
        {Json::array({Json::array({"CODE", "what went wrong", "field"})}), "CODE: what went wrong"},
        {Json::array({Json::array({"RATELIMIT", "", "ratelimit"})}), "RATELIMIT"},
        {Json::array({Json::array({"", "", ""})}), "submit failed"},
        {Json::array({Json::array({nullptr, "only a text"})}), "submit failed: only a text"},
        {Json::array({Json::array()}), "submit failed"},
        {Json::array({"not a list"}), "submit failed"},
    };
    for (const auto& c : cases) {
        // The reply also carries a post name, so the test shows that a non-empty error list wins
        // over an id that looks like success.
        fake.Script("POST", "/api/submit",
                    FakeReddit::JsonReply(200, Json{{"json", {{"errors", c.errors}, {"data", {{"name", "t3_x"}}}}}}));
        const TavixNetResult r = Publish("title\nbody");
        // HttpError although the HTTP status is 200: the failure is in the body, so looking at the
        // status alone would report a post that was not made.
        EXPECT_EQ(r.code, TavixNetResultCode::HttpError) << c.errors.dump();
        EXPECT_EQ(r.message, c.message) << c.errors.dump();
        EXPECT_TRUE(result.postId.empty());
    }

    // Reddit's own refusal of an empty title.
    const TavixNetResult r = Publish("\nonly a body");
    // Here the fake judges the submit itself. The text starts with a line break, so its first
    // line, and with it the title, is empty; the connector sends it anyway and passes on the
    // refusal.
    EXPECT_EQ(r.message, "NO_TEXT: we need something here");
    EXPECT_EQ(fake.LastCall("POST", "/api/submit").FormValue("title"), "");
    // Holds for the whole test, since scripted replies make no post on the fake.
    EXPECT_TRUE(fake.Posts().empty());
}

TEST_F(Reddit, PostIdFromNameThenId)
{
    // The name is preferred, the id is the fallback, and an empty name counts as missing: {"name":
    // "", "id": "c"} gives "c". A missing url is no failure and leaves result.url empty.
    const struct {
        Json data;
        std::string postId;
        std::string url;
    } cases[] = {
        {Json{{"name", "t3_a"}, {"id", "a"}, {"url", "u"}}, "t3_a", "u"},
        {Json{{"id", "b"}}, "b", ""},
        {Json{{"name", ""}, {"id", "c"}}, "c", ""},
        // Reddit always names its post: a reply without one is not Reddit's,
        // and the post may or may not be there.
        {Json{{"url", "u"}}, "", ""},
        {Json(nullptr), "", ""},
    };
    for (const auto& c : cases) {
        fake.Script("POST", "/api/submit",
                    FakeReddit::JsonReply(200, Json{{"json", {{"errors", Json::array()}, {"data", c.data}}}}));
        const TavixNetResult r = Publish("t");
        // Success depends on the post id alone: the error list is empty in all these replies, and
        // still the ones without an id fail.
        EXPECT_EQ(r.ok, !c.postId.empty()) << c.data.dump() << ": " << r.message;
        EXPECT_EQ(result.postId, c.postId);
        EXPECT_EQ(result.url, c.url);
        if (c.postId.empty()) {
            EXPECT_EQ(r.message, "the answer to the post was not Reddit's (no post id)");
            // Without an id the post can be neither confirmed nor ruled out, so the result warns
            // that sending it again may make a second one.
            EXPECT_EQ(result.retryRisk, RetryRisk::Duplicate);
        } else {
            EXPECT_EQ(result.accountId, account.id);
        }
    }
}

TEST_F(Reddit, EveryCallCarriesAUniqueDescriptiveUserAgent)
{
    // Forces a renewal, so that the agent is checked on the token request as well as on the
    // submits.
    fake.ExpireAccessTokens();
    ASSERT_TRUE(Publish("renewed").ok);
    // Built from the client id, the library version and the username in the stored session; the
    // colons separate its fields.
    const std::string agent = "linux:tavixsocial." + fake.ClientId() + ":" + TAVIX_SOCIAL_VERSION + " (by /u/owl42)";
    for (const tavix_fake::ApiCall& call : fake.Calls())
        EXPECT_EQ(call.Header("User-Agent"), agent) << call.path;
    EXPECT_EQ(fake.Calls().size(), 3u); // the refused post, the renewal, the post

    // Characters that would break the fields of the agent become '-'.
    Json odd = Json::parse(credentials);
    // Traced through the replacement, "a:b c/d" becomes "a-b-c-d": the colon, the space and the
    // slash each turn into one '-'. The session is taken from credentials and not from saved,
    // because saved still holds the expired access token.
    odd["client_id"] = "a:b c/d";
    credentials = odd.dump();
    ASSERT_TRUE(Publish("odd").ok);
    EXPECT_EQ(fake.LastCall("POST", "/api/submit").Header("User-Agent"),
              std::string("linux:tavixsocial.a-b-c-d:") + TAVIX_SOCIAL_VERSION + " (by /u/owl42)");

    // Reddit throttles what does not name its app and user.
    JSONValue reply;
    int status = 0;
    // Calls the request helper directly, past the connector that builds the agent.
    const TavixNetResult generic =
        FormPost(fake.BaseUrl() + "/api/submit", {{"sr", "cats"}}, tokens.accessToken, "", "", reply, &status);
    EXPECT_EQ(status, 429);
    EXPECT_EQ(generic.message, "429: Too Many Requests (rate limited)");
    Json anonymous = saved;
    anonymous.erase("username");
    credentials = anonymous.dump();
    // The session in saved has an expired token, yet the answer is 429 and not 401, so the fake
    // looks at the agent before the token. Without a username the connector still sends the
    // request but cannot name the user.
    EXPECT_EQ(Publish("who").httpStatus, 429);
    // The posts "renewed" and "odd"; the two throttled calls made none.
    EXPECT_EQ(fake.Posts().size(), 2u);
}

// Follows one renewal from end to end: a refused submit, a refresh with the stored refresh token,
// the repeated submit, and the session written back into credentials.
TEST_F(Reddit, AnExpiredTokenIsRenewedOnceWithTheAppsBasicCredentials)
{
    fake.ExpireAccessTokens();
    ASSERT_TRUE(Publish("after renewal").ok);
    EXPECT_EQ(fake.RefreshCount(), 1u);
    const tavix_fake::ApiCall refresh = fake.LastCall("POST", "/api/v1/access_token");
    const std::vector<std::pair<std::string, std::string>> form = {{"grant_type", "refresh_token"},
                                                                   {"refresh_token", tokens.refreshToken}};
    EXPECT_EQ(refresh.form, form);
    // Basic credentials are user and password joined by a colon. The app has no password here, so
    // the colon must stay at the end; leaving it out would change the encoded header.
    const std::string basic = fake.ClientId() + ":";
    EXPECT_EQ(refresh.Header("Authorization"),
              "Basic " + TavixNet_Base64Encode(TavixNetBytes(basic.begin(), basic.end()), false));

    // The renewed access token is in the rewritten credentials and was used for
    // the repeat; the refresh reply had no refresh token, so the old one stays.
    const Json now = Json::parse(credentials);
    const std::string renewed = fake.IssuedAccessTokens().back();
    EXPECT_EQ(now["access_token"], renewed);
    EXPECT_EQ(now["refresh_token"], tokens.refreshToken);
    // With the old access token put back, the session must equal the saved one, which shows that
    // the renewal changed that one field and lost none of the others, such as the subreddit or the
    // bases.
    Json rest = now;
    rest["access_token"] = saved["access_token"];
    EXPECT_EQ(rest, saved);
    const std::vector<tavix_fake::ApiCall> submits = fake.Calls("POST", "/api/submit");
    ASSERT_EQ(submits.size(), 2u);
    // The first submit went out with the old token and the second with the new one, so the renewal
    // is triggered by the refusal and not done ahead of time.
    EXPECT_EQ(submits[0].Bearer(), tokens.accessToken);
    EXPECT_EQ(submits[1].Bearer(), renewed);

    // A rotating server's new refresh token replaces the stored one.
    fake.SetRotateRefreshTokens(true);
    // Needed for a second renewal, as the token from the first one would otherwise still be
    // accepted.
    fake.ExpireAccessTokens();
    ASSERT_TRUE(Publish("again").ok);
    EXPECT_NE(Json::parse(credentials)["refresh_token"], tokens.refreshToken);
}

TEST_F(Reddit, RenewalHappensOnlyOnA401WithARefreshTokenAndAClientId)
{
    // A second 401 after the renewal ends the publish; one renewal only.
    fake.Script("POST", "/api/submit", FakeReddit::Error(401, "Unauthorized"), 2);
    // Two scripted refusals are used up here: the first triggers the renewal, the second meets the
    // repeated submit. Without a limit of one renewal a server that keeps answering 401 would hold
    // the connector in a loop.
    TavixNetResult r = Publish("x");
    EXPECT_EQ(r.httpStatus, 401);
    EXPECT_EQ(r.message, "401: Unauthorized");
    EXPECT_EQ(fake.RefreshCount(), 1u);

    // Without a refresh token or a client id the 401 is returned as it is.
    for (const char* missing : {"refresh_token", "client_id"}) {
        // Starts from saved on each pass, so exactly one key is missing at a time and the
        // rewritten session of the publish above is not carried over.
        Json partial = saved;
        partial.erase(missing);
        credentials = partial.dump();
        fake.Script("POST", "/api/submit", FakeReddit::Error(401, "Unauthorized"));
        r = Publish("x");
        EXPECT_EQ(r.httpStatus, 401) << missing;
        // With no renewal there is nothing to write back, so the session stays the same to the
        // byte.
        EXPECT_EQ(credentials, partial.dump());
    }
    // Still the one renewal from the first part of the test; the two passes of the loop added
    // none.
    EXPECT_EQ(fake.RefreshCount(), 1u);

    // Other failures are returned as they are.
    credentials = saved.dump();
    // A 403 refuses the action and not the token, so renewing would not help, even though the
    // session has all that a renewal needs.
    fake.Script("POST", "/api/submit", FakeReddit::Error(403, "Forbidden"));
    r = Publish("x");
    EXPECT_EQ(r.message, "403: Forbidden");
    EXPECT_EQ(fake.RefreshCount(), 1u);
}

// When the renewal fails, its error is what Publish returns, in place of the 401 that led to it,
// and the submit is not repeated.
TEST_F(Reddit, AFailedRenewalEndsThePublish)
{
    fake.ExpireAccessTokens();
    fake.Script("POST", "/api/v1/access_token", FakeReddit::JsonReply(400, Json{{"error", "invalid_grant"}}));
    TavixNetResult r = Publish("x");
    EXPECT_EQ(r.code, TavixNetResultCode::AuthenticationFailed);
    EXPECT_EQ(r.message, "token endpoint error: invalid_grant");
    // The status of the token endpoint, not the 401 of the submit.
    EXPECT_EQ(r.httpStatus, 400);
    // A failed renewal must not touch the session, or the next try would start without a usable
    // refresh token.
    EXPECT_EQ(credentials, saved.dump());

    // A token endpoint answering without JSON: not the service's answer.
    fake.Script("POST", "/api/v1/access_token", HttpReply::Text(502, "<html>bad gateway</html>", "text/html"));
    r = Publish("x");
    // Kept apart from AuthenticationFailed: a gateway's HTML page says nothing about whether the
    // refresh token is still good, so it must not be reported as a rejected sign-in.
    EXPECT_EQ(r.code, TavixNetResultCode::Unknown);
    EXPECT_EQ(r.message, "the answer was not the service's (HTTP 502, text/html)");
    // One refused submit for each of the two publishes and no repeat after the failed renewal.
    EXPECT_EQ(fake.CallCount("POST", "/api/submit"), 2u);
    EXPECT_TRUE(fake.Posts().empty());
}

TEST_F(Reddit, StoredCredentialsAreChecked)
{
    // An access token and a subreddit are both required, and a session that cannot be parsed is
    // treated like one that lacks them. Both bases are checked up front, auth_base too, although
    // it would be needed only for a renewal.
    const struct {
        Json credentials;
        TavixNetResultCode code;
        std::string message;
    } cases[] = {
        {Json(nullptr), TavixNetResultCode::AuthenticationFailed, "account has no stored session"},
        {Json{{"access_token", "t"}}, TavixNetResultCode::AuthenticationFailed, "account has no stored session"},
        {Json{{"subreddit", "cats"}}, TavixNetResultCode::AuthenticationFailed, "account has no stored session"},
        {Json{{"access_token", "t"}, {"subreddit", "cats"}, {"api_base", "http://reddit.example"}},
         TavixNetResultCode::InvalidUrl, "server URL must use https (http only on a loopback address)"},
        {Json{{"access_token", "t"}, {"subreddit", "cats"}, {"auth_base", "http://reddit.example"}},
         TavixNetResultCode::InvalidUrl, "server URL must use https (http only on a loopback address)"},
    };
    for (const auto& c : cases) {
        // A null in the table stands for text that is not JSON at all, which a Json value could
        // not express.
        credentials = c.credentials.is_null() ? "not json" : c.credentials.dump();
        const TavixNetResult r = Publish("x");
        EXPECT_EQ(r.code, c.code) << credentials;
        EXPECT_EQ(r.message, c.message) << credentials;
    }
    // The cases fail on the stored data itself, before a request goes out.
    EXPECT_EQ(fake.CallCount(), 0u);

    // The account's server stands in for a missing API base.
    Json noBase = saved;
    noBase.erase("api_base");
    credentials = noBase.dump();
    EXPECT_TRUE(Publish("x").ok);
}

TEST_F(Reddit, ARedirectIsRefusedAndTheTokenGoesNowhereElse)
{
    tavix_fake::GenericFakeApi elsewhere;
    // A 307 asks the client to repeat the same method and body at the new address, so following it
    // would carry the form to another server.
    fake.Script("POST", "/api/submit", HttpReply::Redirect(307, elsewhere.BaseUrl() + "/api/submit"));
    const TavixNetResult r = Publish("x");
    EXPECT_EQ(r.message, "redirect refused (HTTP 307)");
    // The second server counts its calls, which proves that it was not contacted at all; the error
    // message alone would not show that.
    EXPECT_EQ(elsewhere.CallCount(), 0u);
}

// Reddit knows no repeats: a submit whose answer never came may be there, and
// must not be sent again blindly; a refusal tells.
TEST_F(Reddit, ASubmitWithoutAnAnswerMayHavePosted)
{
    // The fake makes the post, then closes the connection without sending a byte, so the client
    // sees a transport failure while the post exists.
    fake.LoseAnswer("POST", "/api/submit", HttpReply::Raw({}, tavix_test::After::Close));
    TavixNetResult r = Publish("lost\nanswer");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(result.retryRisk, RetryRisk::Duplicate) << r.message;
    EXPECT_EQ(fake.Posts().size(), 1u);

    // Script, unlike LoseAnswer, replaces the handling of the request, so no post is made. The 500
    // is an answer from the service, which settles the matter: retryRisk is None and a new try
    // cannot double the post.
    fake.Script("POST", "/api/submit", FakeReddit::Error(500, "Internal Server Error"));
    r = Publish("refused");
    EXPECT_EQ(r.httpStatus, 500);
    EXPECT_EQ(result.retryRisk, RetryRisk::None);
}

TEST_F(Reddit, ARateLimitRefusalNamesWhenToTryAgain)
{
    fake.Script("POST", "/api/submit", FakeReddit::RateLimited(600));
    // Read before the request, as a lower bound for the moment from which the 600 s are counted.
    const std::int64_t before = std::time(nullptr);
    // Has to exist before Publish runs, because it picks up the retry time while the request is
    // handled.
    RateLimitScope scope;
    const TavixNetResult r = Publish("too soon");
    EXPECT_EQ(r.httpStatus, 429);
    // Finding the text at position 0 makes this a prefix check; the time that follows in the
    // message changes from run to run and is tested through scope instead.
    EXPECT_EQ(r.message.rfind("429: Too Many Requests (rate limited; try again after ", 0), 0u) << r.message;
    EXPECT_GE(scope.Until(), before + 600);
    // The upper bound reads the clock again, so a slow run does not fail: the retry time lies
    // between 600 s after the start and 600 s after now.
    EXPECT_LE(scope.Until(), std::int64_t{std::time(nullptr)} + 600);
    EXPECT_EQ(result.retryRisk, RetryRisk::None);
    EXPECT_TRUE(fake.Posts().empty());
}

} // namespace
