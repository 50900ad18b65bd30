// What the outbox makes of what a network says beyond a status: the wait a
// rate limit names wherever it names it (not a failed attempt, and the
// account's other entries wait too), a refusal no repeat can change, and an
// answer that is not the network's own. One account on each fake network.
#include "TavixSocial/ConnectorFactory.h"
#include "TavixSocial/ConnectorSupport.h"
#include "TavixSocial/WebRequests.h"

#include "social_test_util.h"
#include "tavix_social_fakes/FakeBluesky.h"
#include "tavix_social_fakes/FakeFacebook.h"
#include "tavix_social_fakes/FakeLinkedIn.h"
#include "tavix_social_fakes/FakeMastodon.h"
#include "tavix_social_fakes/FakeReddit.h"
#include "tavix_social_fakes/FakeTelegram.h"
#include "tavix_social_fakes/FakeX.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <limits>

namespace {

using namespace TavixSocial;
using tavix_fake::FakeApi;
using tavix_fake::HttpReply;
using tavix_fake::Json;

// Whole seconds. The tests read it once per case and give that one value to the queueing and to
// the flush, so the entry is due at once; after the flush they read it again, as the upper bound
// for times the program took from its own clock.
std::int64_t Now()
{
    return static_cast<std::int64_t>(std::time(nullptr));
}

// Add, Fake and PostPath each switch on the network and belong together: Add makes the account,
// Fake gives the server it talks to, PostPath the request to script there. In Fake and PostPath a
// network without its own case ends up as Mastodon, so a new network needs a case in both, and in
// Add if a plain SignIn is not enough for it.
class Outcomes : public social_test::StoredNetTest {
protected:
    Outcomes() : StoredNetTest("outcomes") { }

    // An account of `network` on its fake, in the store and the vault.
    Account Add(SocialNetwork network)
    {
        // Two ways lead out of here. X, Reddit and LinkedIn get their credentials written by hand
        // as JSON and are stored at the end; the others go through SignIn and return early. The
        // hand-made ids are fixed, so a second Add for the same network in one test uses the same
        // id again, with newly issued tokens.
        Account account;
        account.network = network;
        Json saved;
        switch (network) {
        case SocialNetwork::X: {
            // The tokens come from the fake itself, so they are ones it has issued, and the saved
            // base address sends the connector to the fake and not to the real service.
            const tavix_fake::OAuthTokens tokens = x.IssueTokens(tavix_fake::FakeX::kScopes);
            account.id = "x-owl42";
            saved = {{"api_base", x.BaseUrl()},
                     {"client_id", x.ClientId()},
                     {"access_token", tokens.accessToken},
                     {"refresh_token", tokens.refreshToken},
                     {"username", "owl42"},
                     {"scope", tavix_fake::FakeX::kScopes}};
            break;
        }
        case SocialNetwork::Reddit: {
            const tavix_fake::OAuthTokens tokens = reddit.IssueTokens();
            account.id = "reddit-owl42-cats";
            // Reddit has one address for tokens and one for the API; both point at the same fake,
            // so the calls to either are seen and scripted in one place. LinkedIn below is set up
            // the same way.
            saved = {{"auth_base", reddit.BaseUrl()},
                     {"api_base", reddit.BaseUrl()},
                     {"client_id", reddit.ClientId()},
                     {"access_token", tokens.accessToken},
                     {"refresh_token", tokens.refreshToken},
                     {"subreddit", "cats"},
                     {"username", "owl42"}};
            break;
        }
        case SocialNetwork::LinkedIn: {
            const tavix_fake::OAuthTokens tokens = linkedin.IssueTokens();
            account.id = "linkedin-abc_12";
            saved = {{"auth_base", linkedin.BaseUrl()},
                     {"api_base", linkedin.BaseUrl()},
                     {"client_id", linkedin.ClientId()},
                     {"client_secret", linkedin.ClientSecret()},
                     {"access_token", tokens.accessToken},
                     {"refresh_token", tokens.refreshToken},
                     {"sub", "AbC_12"},
                     {"name", "Ada Lovelace"}};
            break;
        }
        case SocialNetwork::Facebook: {
            // The Page id and its token both come from a default FacebookPage, so they belong
            // together. This path returns straight from SignIn and does not reach the storing
            // below.
            AuthInput input;
            input.server = facebook.BaseUrl();
            input.identifier = tavix_fake::FacebookPage{}.id;
            input.secret = tavix_fake::FacebookPage{}.token;
            return SignIn(network, input);
        }
        default: return SignIn(network);
        }
        // Only the hand-made accounts get here. The credentials are filed under the account's id,
        // which is also the key AFailedUploadNamesTheFileAndTheAnswer uses to read them back.
        account.displayName = account.id;
        account.server = Fake(network).BaseUrl();
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile
        // in a function that returns an Account.
        EXPECT_TRUE(vault.Store(account.id, saved.dump()));
        EXPECT_TRUE(store.UpsertAccount(account).ok);
        return account;
    }

    // A reference to the fixture's own server, so a script set through it stays for the following
    // cases until ClearScript is called.
    FakeApi& Fake(SocialNetwork network)
    {
        switch (network) {
        case SocialNetwork::X: return x;
        case SocialNetwork::Reddit: return reddit;
        case SocialNetwork::LinkedIn: return linkedin;
        case SocialNetwork::Facebook: return facebook;
        case SocialNetwork::Telegram: return telegram;
        case SocialNetwork::Bluesky: return bluesky;
        default: return mastodon;
        }
    }

    // The request that makes a text post.
    std::string PostPath(SocialNetwork network) const
    {
        // The path is what the tests give to Script, LoseAnswer and CallCount, so it has to match
        // the connector's request exactly or as a pattern. Telegram's holds the bot's token and
        // can therefore only be put together at run time.
        switch (network) {
        case SocialNetwork::X: return "/2/tweets";
        case SocialNetwork::Reddit: return "/api/submit";
        case SocialNetwork::LinkedIn: return "/rest/posts";
        // A pattern and not a path: a reply scripted for it answers the POST requests to Facebook
        // whatever they are for, so the photo case in UploadRefusals uses the same one.
        case SocialNetwork::Facebook: return "/*";
        case SocialNetwork::Telegram: return "/bot" + telegram.BotToken() + "/sendMessage";
        case SocialNetwork::Bluesky: return "/xrpc/com.atproto.repo.createRecord";
        default: return "/api/v1/statuses";
        }
    }

    // These join the Telegram, Mastodon and Bluesky fakes of the base class. GoogleTest builds a
    // new fixture for each test, so calls, scripts and media do not carry over from one test to
    // the next, but they do from one case of a loop to the next.
    tavix_fake::FakeX x;
    tavix_fake::FakeReddit reddit;
    tavix_fake::FakeLinkedIn linkedin;
    tavix_fake::FakeFacebook facebook;
};

HttpReply WithHeaders(HttpReply reply, const std::vector<std::pair<std::string, std::string>>& headers)
{
    // The headers are added behind those the reply already has and replace none, so a name that is
    // already there would be sent twice. The reply is a copy; the caller's stays as it was.
    for (const auto& header : headers)
        reply.headers.emplace_back(header.first, header.second);
    return reply;
}

// The first second of the next UTC day after `now`.
std::int64_t NextUtcMidnight(std::int64_t now)
{
    // The integer division drops the time of day. For 100000 it gives day 1, and so 2 * 86400 =
    // 172800. Exactly at midnight the result is the following midnight and not the same moment:
    // 86400 also gives 172800.
    return (now / 86400 + 1) * 86400;
}

// A refusal for a rate limit as each network words it, with the time it names.
struct RateLimitCase {
    // Both functions get the same `now`. Some networks name a moment and others a length of time,
    // so the reply can only be made once the case runs, and the expected time has to be counted
    // from the very second the reply was made for.
    const char* what;
    SocialNetwork network;
    // The refusal, made at `now`.
    std::function<HttpReply(std::int64_t now)> refusal;
    // The earliest time the network takes the post again.
    std::function<std::int64_t(std::int64_t now)> until;
};

// Cases for ARateLimitIsWaitedForWhereverTheNetworkNamesIt. They differ in where the wait stands
// (a header, the body, a sentence), in its unit, and in whether it is named at all.
std::vector<RateLimitCase> RateLimitCases()
{
    return {
        {"Telegram: retry_after only in the body", SocialNetwork::Telegram,
         [](std::int64_t) {
             // The number is in seconds and stands under `parameters`; the expected time is now +
             // 5000.
             return FakeApi::JsonReply(429,
                                       Json{{"ok", false},
                                            {"error_code", 429},
                                            {"description", "Too Many Requests: retry after 5000"},
                                            {"parameters", {{"retry_after", 5000}}}});
         },
         [](std::int64_t now) { return now + 5000; }},
        {"X: the daily cap resets after the window", SocialNetwork::X,
         [](std::int64_t now) {
             // Two limits are named: the window ends after 900 s, the daily cap after 19 * 3600 =
             // 68400 s. None of the daily quota is left, so a post after the window would be
             // refused again, and the later time is the one that counts.
             return WithHeaders(
                 FakeApi::JsonReply(429, Json{{"title", "Too Many Requests"}, {"detail", "Too Many Requests"}}),
                 {{"x-rate-limit-reset", std::to_string(now + 900)},
                  {"x-user-limit-24hour-limit", "17"},
                  {"x-user-limit-24hour-remaining", "0"},
                  {"x-user-limit-24hour-reset", std::to_string(now + 19 * 3600)}});
         },
         [](std::int64_t now) { return now + 19 * 3600; }},
        {"Reddit: a 200 whose errors say take a break", SocialNetwork::Reddit,
         [](std::int64_t) {
             // The status says success, so the refusal is seen only by reading json.errors, and
             // the wait only by reading the sentence: 9 minutes are 540 s.
             return FakeApi::JsonReply(
                 200,
                 Json{{"json",
                       {{"errors",
                         Json::array({Json::array({"RATELIMIT",
                                                   "Looks like you've been doing that a lot. Take a "
                                                   "break for 9 minutes before trying again.",
                                                   "ratelimit"})})}}}});
         },
         [](std::int64_t now) { return now + 9 * 60; }},
        {"Reddit: the wait in seconds beside the errors", SocialNetwork::Reddit,
         [](std::int64_t) {
             // Here the wait is a number beside the errors and the sentence names none. The
             // expected 1234 is the lower bound for 1234.5; the test's 60 s of slack leave room
             // for rounding either way.
             return FakeApi::JsonReply(
                 200,
                 Json{{"json",
                       {{"ratelimit", 1234.5},
                        {"errors",
                         Json::array({Json::array({"RATELIMIT", "you are doing that too much", "ratelimit"})})}}}});
         },
         [](std::int64_t now) { return now + 1234; }},
        {"Facebook: the estimated time to regain access", SocialNetwork::Facebook,
         [](std::int64_t) {
             // The header's value is itself JSON: an object keyed by an id, holding a list of
             // usages. The estimate is in minutes, so 45 means 2700 s; read as seconds, the entry
             // would come due far before the expected time and the test would fail.
             return WithHeaders(
                 tavix_fake::FakeFacebook::Error(400, 32, "OAuthException", "(#32) Page request limit reached"),
                 {{"x-business-use-case-usage",
                   R"({"987":[{"type":"pages","call_count":100,"total_cputime":20,"total_time":30,)"
                   R"("estimated_time_to_regain_access":45}]})"}});
         },
         [](std::int64_t now) { return now + 45 * 60; }},
        {"X: the 15-minute window while the daily quota is left", SocialNetwork::X,
         [](std::int64_t now) {
             // The counterpart of the daily cap case: 5 of the 17 daily posts are left, so only
             // the window counts. Always taking the later reset would give now + 60000, far beyond
             // the now + 1800 and its 60 s of slack.
             return WithHeaders(
                 FakeApi::JsonReply(429, Json{{"title", "Too Many Requests"}, {"detail", "Too Many Requests"}}),
                 {{"x-rate-limit-limit", "100"},
                  {"x-rate-limit-remaining", "0"},
                  {"x-rate-limit-reset", std::to_string(now + 1800)},
                  {"x-user-limit-24hour-limit", "17"},
                  {"x-user-limit-24hour-remaining", "5"},
                  {"x-user-limit-24hour-reset", std::to_string(now + 60000)}});
         },
         [](std::int64_t now) { return now + 1800; }},
        {"Facebook: the Page throttle at HTTP 400 names no time", SocialNetwork::Facebook,
         [](std::int64_t) {
             // Neither a header nor the text gives a time, and the status is 400 and not 429. It
             // still has to count as a rate limit, by its code or its words, with a wait of one
             // hour.
             return tavix_fake::FakeFacebook::Error(
                 400, 80001, "OAuthException",
                 "(#80001) There have been too many calls to this Page account. Wait a bit and try again.");
         },
         [](std::int64_t now) { return now + 3600; }},
        {"Reddit: a wait in two units", SocialNetwork::Reddit,
         [](std::int64_t) {
             // Both units have to be added up: 2 * 60 + 30 = 150 s. Reading only the first number
             // would give 120 s, which is before the expected time.
             return FakeApi::JsonReply(
                 200,
                 Json{{"json",
                       {{"errors",
                         Json::array({Json::array({"RATELIMIT",
                                                   "Take a break for 2 minutes and 30 seconds before trying again.",
                                                   "ratelimit"})})}}}});
         },
         [](std::int64_t now) { return now + 150; }},
        {"LinkedIn: a daily throttle without Retry-After", SocialNetwork::LinkedIn,
         [](std::int64_t) {
             // Only the words in the message tell that this is a limit per day. With no time
             // given, the next UTC midnight is expected as its end.
             return FakeApi::JsonReply(429,
                                       Json{{"status", 429},
                                            {"code", "TOO_MANY_REQUESTS"},
                                            {"message",
                                             "Resource level throttle APPLICATION DAY limit for "
                                             "calls to this resource is reached."}});
         },
         [](std::int64_t now) { return NextUtcMidnight(now); }},
    };
}

// Two entries of one account are due at the same second and only the first is sent. Its refusal
// has to put off both, without counting as an attempt for either.
TEST_F(Outcomes, ARateLimitIsWaitedForWhereverTheNetworkNamesIt)
{
    for (const RateLimitCase& c : RateLimitCases()) {
        SCOPED_TRACE(c.what);
        // The cases share one store, and the entries of the case before are still queued, as they
        // should be. Left there, they would be counted in this case's outbox.
        for (const OutboxEntry& left : Outbox())
            store.RemoveOutbox(left.id);
        const Account account = Add(c.network);
        FakeApi& fake = Fake(c.network);
        // Several networks come up more than once and adding an account may itself send requests,
        // so the count of calls has to start at zero here for the check for exactly one post
        // request to hold.
        fake.ClearCalls();
        const std::int64_t now = Now();
        Enqueue(account, now, "first of two");
        Enqueue(account, now, "second of two");
        // The reply is made now, from the `now` the entries were queued with, so that the times in
        // its headers and c.until below agree.
        fake.Script("POST", PostPath(c.network), c.refusal(now));

        const FlushSummary summary = FlushDueOutbox(store, vault, now);
        const std::int64_t until = c.until(now);
        EXPECT_EQ(summary.failed, 0);
        EXPECT_EQ(summary.posted, 0);
        // Retried counts both entries, also the one that was never sent: it is the number put off
        // for later, not the number of requests.
        EXPECT_EQ(summary.retried, 2);
        EXPECT_EQ(fake.CallCount("POST", PostPath(c.network)), 1u) << "the second waits without asking";
        const std::vector<OutboxEntry> outbox = Outbox();
        EXPECT_EQ(outbox.size(), 2u) << "neither is given up nor posted";
        for (const OutboxEntry& entry : outbox) {
            SCOPED_TRACE(entry.draft.text);
            EXPECT_EQ(entry.state, OutboxState::Queued);
            EXPECT_EQ(entry.attempts, 0) << "a rate limit is no failed attempt";
            EXPECT_GE(entry.scheduledAt, until);
            // The program may count the wait from its own clock, which is a little later than
            // `now`. With until = now + 5000, times up to now + 5060 pass; if the case itself ran
            // past `until`, the slack is counted from the present moment.
            EXPECT_LE(entry.scheduledAt, std::max(until, Now()) + 60);
            EXPECT_NE(entry.lastError.find("rate limited"), std::string::npos) << entry.lastError;
        }
        EXPECT_TRUE(History().empty());
        // The fake lives on into the next case, which may be for the same network and must not
        // meet this refusal while it signs in or posts.
        fake.ClearScript();
    }
}

// The numbers here do not fit an integer, or overflow once the present time is added or minutes
// are turned into seconds. Each case has to end with the entry waiting exactly the longest time
// allowed, neither lost, nor due at once, nor due in the past.
TEST_F(Outcomes, NumbersAServiceSendsAreBoundedBeforeUse)
{
    // Waits no service means: each is cut to the longest wait, and the time
    // the user reads is that one.
    const std::string huge = "9223372036854775807";
    // 400 digits are too many for a 64-bit integer, which holds 19, and also for a double, which
    // ends near 1.8e308. A reader that turns the text into either one has to cope with the
    // failure.
    const std::string nines(400, '9');
    // Builds Reddit's refusal from a short form: `text` becomes the sentence inside `errors` and
    // is then removed, because the real answer has no such field. Whatever else was given, such as
    // `ratelimit`, stays beside `errors`. The answer comes in by value, so changing it touches
    // only the copy.
    auto redditRefusal = [](Json answer) {
        answer["errors"] = Json::array({Json::array({"RATELIMIT", answer.value("text", ""), "ratelimit"})});
        answer.erase("text");
        return FakeApi::JsonReply(200, Json{{"json", answer}});
    };
    // The replies are plain values here and not functions as in RateLimitCase, because none of
    // them names a moment that depends on `now`. The Facebook one puts the number into the header
    // as text: 2^63 - 1 minutes overflow as soon as they are multiplied by 60.
    const struct {
        const char* what;
        SocialNetwork network;
        HttpReply refusal;
    } cases[] = {
        {"Telegram: retry_after of 2^63 - 1", SocialNetwork::Telegram,
         FakeApi::JsonReply(429,
                            Json{{"ok", false},
                                 {"error_code", 429},
                                 {"description", "Too Many Requests"},
                                 {"parameters", {{"retry_after", std::numeric_limits<std::int64_t>::max()}}}})},
        {"Telegram: retry_after of 1e300", SocialNetwork::Telegram,
         FakeApi::JsonReply(
             429, Json{{"ok", false}, {"description", "Too Many"}, {"parameters", {{"retry_after", 1e300}}}})},
        {"Facebook: minutes to regain access of 2^63 - 1", SocialNetwork::Facebook,
         WithHeaders(tavix_fake::FakeFacebook::Error(400, 32, "OAuthException", "(#32) Page request limit reached"),
                     {{"x-page-usage", R"({"call_count":100,"estimated_time_to_regain_access":)" + huge + "}"}})},
        {"Reddit: ratelimit of 1e300 seconds", SocialNetwork::Reddit,
         redditRefusal(Json{{"ratelimit", 1e300}, {"text", "you are doing that too much"}})},
        {"Reddit: a break of 400 nines minutes", SocialNetwork::Reddit,
         redditRefusal(Json{{"text", "Take a break for " + nines + " minutes before trying again."}})},
        {"Reddit: a break of 100,000 digits", SocialNetwork::Reddit,
         redditRefusal(Json{{"text", "Take a break for " + std::string(100000, '7') + " seconds."}})},
        {"X: Retry-After beyond any integer", SocialNetwork::X,
         WithHeaders(FakeApi::JsonReply(429, Json{{"title", "Too Many Requests"}}), {{"retry-after", nines}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const OutboxEntry& left : Outbox())
            store.RemoveOutbox(left.id);
        const Account account = Add(c.network);
        const std::int64_t now = Now();
        Enqueue(account, now, "waits");
        Fake(c.network).Script("POST", PostPath(c.network), c.refusal);
        const FlushSummary summary = FlushDueOutbox(store, vault, now);
        Fake(c.network).ClearScript();
        EXPECT_EQ(summary.retried, 1);
        EXPECT_TRUE(summary.problems.empty());
        const std::vector<OutboxEntry> outbox = Outbox();
        // A fatal assertion would end the whole test at the first bad case. Reporting it and going
        // on still checks the other networks, and keeps outbox[0] from being read when there is
        // none.
        if (outbox.size() != 1u) {
            ADD_FAILURE() << "the entry is gone: " << outbox.size();
            continue;
        }
        EXPECT_EQ(outbox[0].attempts, 0);
        // Together with the next line this pins the wait to the limit itself: it may be counted
        // from the test's `now` or from the clock up to the present, but there is no further
        // slack.
        EXPECT_GE(outbox[0].scheduledAt, now + kLongestRateLimitWait);
        EXPECT_LE(outbox[0].scheduledAt, Now() + kLongestRateLimitWait);
        // The time in the text is built from the stored schedule, so the user reads the moment the
        // entry really comes due and not the number the service sent.
        EXPECT_NE(outbox[0].lastError.find("try again after " + UtcTimeText(outbox[0].scheduledAt)), std::string::npos)
            << outbox[0].lastError;
    }
}

// Two refusals with the same status, one after the other on a single entry: the first names a time
// and costs no attempt, the second names none and does.
TEST_F(Outcomes, RateLimitsWithoutEndKeepTheRetryLimit)
{
    // A wait far beyond any the networks name is cut to two days, and a 429
    // that names no time is an ordinary failed attempt.
    const Account account = Add(SocialNetwork::Telegram);
    const std::int64_t now = Now();
    Enqueue(account, now, "far");
    telegram.Script("POST", PostPath(SocialNetwork::Telegram),
                    FakeApi::JsonReply(429,
                                       Json{{"ok", false},
                                            {"error_code", 429},
                                            {"description", "Too Many Requests"},
                                            {"parameters", {{"retry_after", 90 * 86400}}}}));
    // The network asks for 90 days, 7776000 s. The checks below expect the cut to 2 * 86400 =
    // 172800 s and still no attempt counted.
    FlushDueOutbox(store, vault, now);
    std::vector<OutboxEntry> outbox = Outbox();
    ASSERT_EQ(outbox.size(), 1u);
    EXPECT_EQ(outbox[0].attempts, 0);
    EXPECT_GE(outbox[0].scheduledAt, now + 2 * 86400);
    EXPECT_LE(outbox[0].scheduledAt, Now() + 2 * 86400);

    telegram.Script("POST", PostPath(SocialNetwork::Telegram),
                    tavix_fake::FakeTelegram::Error(429, "Too Many Requests"));
    // The flush is told the time the entry was put off to, so the test need not wait two days.
    // With the first `now` the entry would not be due and nothing would be sent.
    FlushDueOutbox(store, vault, outbox[0].scheduledAt);
    outbox = Outbox();
    ASSERT_EQ(outbox.size(), 1u);
    EXPECT_EQ(outbox[0].attempts, 1);
}

// The status is 200, so only the body shows that the answer is not the network's. Since it cannot
// be known whether the request got through, the entry may neither count as posted nor be given up
// as refused.
TEST_F(Outcomes, AnAnswerThatIsNotTheNetworksIsNoPost)
{
    // A proxy or portal between the program and the network answers the post
    // request with its own page.
    const HttpReply page =
        HttpReply::Text(200, "<html><body>Welcome to the hotel network</body></html>", "text/html; charset=utf-8");
    for (const SocialNetwork network : kAllNetworks) {
        SCOPED_TRACE(ToString(network));
        for (const OutboxEntry& left : Outbox())
            store.RemoveOutbox(left.id);
        // History is not cleared between the cases, so each one compares with the number of rows
        // before it and not with zero.
        const std::size_t historyBefore = History().size();
        const Account account = Add(network);
        const std::int64_t now = Now();
        Enqueue(account, now, "behind a portal");
        Fake(network).Script("POST", PostPath(network), page);

        const FlushSummary summary = FlushDueOutbox(store, vault, now);
        Fake(network).ClearScript();
        EXPECT_EQ(summary.posted, 0);
        EXPECT_EQ(summary.failed, 0);
        const std::vector<OutboxEntry> outbox = Outbox();
        if (outbox.size() != 1u) {
            ADD_FAILURE() << "the entry is gone: " << outbox.size();
            continue;
        }
        const std::vector<HistoryEntry> history = History();
        // Sending again is harmless only where the network knows a repeat for what it is. There
        // the entry goes back into the queue without a history row; elsewhere one attempt ends it,
        // because a second could post twice.
        if (network == SocialNetwork::Mastodon || network == SocialNetwork::Bluesky) {
            // A repeat is recognised: retried, and remembered as unknown.
            EXPECT_EQ(summary.retried, 1);
            EXPECT_EQ(outbox[0].state, OutboxState::Queued);
            EXPECT_TRUE(outbox[0].outcomeUnknown);
            EXPECT_EQ(history.size(), historyBefore);
        } else {
            EXPECT_EQ(summary.mayHavePosted, 1);
            EXPECT_EQ(outbox[0].state, OutboxState::MayHavePosted);
            // An unknown outcome leaves its mark in two places: a history row, and the entry
            // itself, which stays in the outbox for the user to decide on. The two have to carry
            // the same text.
            EXPECT_EQ(history.size(), historyBefore + 1);
            if (history.size() == historyBefore + 1) {
                // Row 0 is read as the one just added, here and in the tests below, which relies
                // on the history coming newest first.
                EXPECT_FALSE(history[0].succeeded);
                EXPECT_TRUE(IsMayHavePostedText(history[0].error)) << history[0].error;
                EXPECT_EQ(outbox[0].lastError, history[0].error);
            }
        }
    }
}

TEST_F(Outcomes, AnAnswerTheProgramCannotReadIsNeverARefusal)
{
    // The post is made each time, but what comes back after the whole request
    // went out is not the network's answer: a proxy's or a gateway's page or
    // empty one, whatever its status, a reply without a status line, or one
    // whose header the transfer cannot take. Six flushes: a network that
    // would not recognise a repeat gets the post once, the others at most the
    // retry limit; no entry ends as a refusal.
    HttpReply longHeader = FakeApi::JsonReply(200, Json::object());
    // One header line of 1,048,576 bytes behind a good status and a readable body. The transfer
    // fails on the header, after the request has already gone out whole, so this failure must not
    // be taken for one where nothing was sent.
    longHeader.headers.emplace_back("x-padding", std::string(std::size_t{1} << 20, 'a'));
    const std::string gatewayPage = "<html><head><title>504 Gateway Time-out</title></head><body><center><h1>504 "
                                    "Gateway Time-out</h1></center></body></html>";
    // Every answer is tried on every network. They cover success statuses with nothing in them,
    // gateway errors that look like an ordinary server error, and replies that are broken as HTTP.
    const struct {
        const char* what;
        HttpReply answer;
    } answers[] = {
        {"200 {}", FakeApi::JsonReply(200, Json::object())},
        {"200 without a body", HttpReply::Text(200, "", "application/json")},
        {"204", HttpReply::Text(204, "", "application/json")},
        {"a header line of 1 MB", longHeader},
        {"a gateway's 504 page", HttpReply::Text(504, gatewayPage, "text/html")},
        {"a gateway's 502 page", HttpReply::Text(502, "<html><body>Bad Gateway</body></html>", "text/html")},
        {"500 without a body", HttpReply::Text(500, "", "application/json")},
        {"a reply without a status line", HttpReply::Raw({tavix_test::Piece{{}, "<html>busy</html>\r\n"}})},
    };
    for (const auto& answer : answers) {
        for (const SocialNetwork network : kAllNetworks) {
            SCOPED_TRACE(std::string(answer.what) + " from " + ToString(network));
            for (const OutboxEntry& left : Outbox())
                store.RemoveOutbox(left.id);
            const std::size_t historyBefore = History().size();
            const Account account = Add(network);
            FakeApi& fake = Fake(network);
            fake.ClearCalls();
            const std::int64_t now = Now();
            Enqueue(account, now, "answered oddly");
            // Unlike Script, which answers in place of the fake's own handling, this lets the post
            // be made and only spoils the reply. That is why a second send would be a real double
            // post, and why Bluesky can find the record later.
            fake.LoseAnswer("POST", PostPath(network), answer.answer, -1);
            // The time given moves on by a day with each flush, from `now` to now + 5 * 86400, so
            // that an entry put off after a failure is due again. Six is one more than the five
            // attempts allowed, so the last flush shows that sending has stopped.
            for (int flush = 0; flush < 6; ++flush)
                FlushDueOutbox(store, vault, now + flush * 86400);
            fake.ClearScript();

            const bool recognised = network == SocialNetwork::Mastodon || network == SocialNetwork::Bluesky;
            const std::size_t sends = fake.CallCount("POST", PostPath(network));
            // At most five and not exactly five: a network that can be asked for the post may
            // settle the entry before the attempts are used up.
            if (recognised)
                EXPECT_LE(sends, 5u);
            else
                EXPECT_EQ(sends, 1u) << "a repeat would be a second post";
            const std::vector<HistoryEntry> history = History();
            // However many attempts were made, the entry gets one row for its final outcome; the
            // attempts in between must not leave rows of their own.
            if (history.size() != historyBefore + 1) {
                ADD_FAILURE() << "history rows: " << history.size() - historyBefore;
                continue;
            }
            // Bluesky reads the record back: the post is found.
            if (network == SocialNetwork::Bluesky) {
                // Although no answer could be read, the record that is found settles it: the row
                // says succeeded and nothing is left in the outbox.
                EXPECT_TRUE(history[0].succeeded) << history[0].error;
                EXPECT_TRUE(Outbox().empty());
                continue;
            }
            const std::vector<OutboxEntry> outbox = Outbox();
            if (outbox.size() != 1u) {
                ADD_FAILURE() << "the entry is gone: " << outbox.size();
                continue;
            }
            // By now both kinds have come to the same end: Mastodon after its attempts ran out,
            // the others after a single send.
            EXPECT_EQ(outbox[0].state, OutboxState::MayHavePosted) << outbox[0].lastError;
            EXPECT_FALSE(history[0].succeeded);
            EXPECT_TRUE(history[0].mayHavePosted);
            EXPECT_TRUE(IsMayHavePostedText(history[0].error)) << history[0].error;
            EXPECT_EQ(outbox[0].lastError, history[0].error);
        }
    }
}

// The tests above check that the outcome is unknown; this one checks the words. The reason has to
// be the one of the fault met, and the same in the row, in the entry and in what PublishOne
// returns.
TEST_F(Outcomes, AnUnknownOutcomeTellsWhatHappened)
{
    // Whatever ends "may have been posted" names what the attempt met, in the
    // history row, in the outbox entry the user decides on, and after Post now.
    HttpReply longHeader = FakeApi::JsonReply(200, Json::object());
    longHeader.headers.emplace_back("x-padding", std::string(std::size_t{1} << 20, 'a'));
    const struct {
        const char* what;
        HttpReply answer;
        // Only a stretch of the text that is typical for the fault, so the rest of the wording may
        // change without breaking the test.
        const char* told; // a part of the reason
    } faults[] = {
        {"a header line of 1 MB", longHeader, "header is too large"},
        {"a portal's page", HttpReply::Text(200, "<html><body>Welcome</body></html>", "text/html"),
         "not the service's (HTTP 200"},
        {"the connection closed after the post was made", HttpReply::Raw({}, tavix_test::After::Close),
         "returned nothing"},
    };
    for (const auto& fault : faults) {
        for (const SocialNetwork network : kAllNetworks) {
            SCOPED_TRACE(std::string(fault.what) + " from " + ToString(network));
            for (const OutboxEntry& left : Outbox())
                store.RemoveOutbox(left.id);
            const std::size_t historyBefore = History().size();
            const Account account = Add(network);
            const std::int64_t now = Now();
            Enqueue(account, now, "told why");
            Fake(network).LoseAnswer("POST", PostPath(network), fault.answer, -1);
            // A network that recognises a repeat gives up after the fifth attempt.
            for (int flush = 0; flush < 6; ++flush)
                FlushDueOutbox(store, vault, now + flush * 86400);
            Fake(network).ClearScript();
            const std::vector<HistoryEntry> history = History();
            const std::vector<OutboxEntry> outbox = Outbox();
            // Also taken when the expected row is missing. The outbox has to be empty here, so an
            // entry that is still waiting without a row fails the test and does not slip past.
            if (history.size() != historyBefore + 1 || history[0].succeeded) {
                // Asked afterwards, the network showed the post.
                EXPECT_TRUE(outbox.empty());
                continue;
            }
            ASSERT_EQ(outbox.size(), 1u);
            EXPECT_EQ(outbox[0].state, OutboxState::MayHavePosted);
            const std::string& error = history[0].error;
            // Searching backwards from position 0 can match only at the very front, so a result of
            // 0 means that the text starts with this. The bracket has to follow directly, which
            // shows that a reason was added to the fixed sentence.
            EXPECT_EQ(error.rfind(MayHavePostedText(network, "") + " (", 0), 0u) << error;
            EXPECT_NE(error.find(fault.told), std::string::npos) << error;
            EXPECT_EQ(outbox[0].lastError, error) << "the entry says the same";
            // The bot's token is part of the path of each Telegram request, so a transfer error
            // that quotes the address would show it to the user.
            EXPECT_EQ(error.find(telegram.BotToken()), std::string::npos);
            // Post now tells the same.
            Fake(network).LoseAnswer("POST", PostPath(network), fault.answer, 1);
            PostDraft draft;
            draft.text = "told why, now";
            // Posts directly, without the queue, and hands back the history entry it made, so the
            // text is checked on that and not read from the store. The fault was set once more
            // above because ClearScript had ended the first.
            const HistoryEntry posted = PublishOne(store, vault, account, draft);
            Fake(network).ClearScript();
            EXPECT_EQ(posted.error.rfind(MayHavePostedText(network, "") + " (", 0), 0u) << posted.error;
            EXPECT_NE(posted.error.find(fault.told), std::string::npos) << posted.error;
        }
    }
}

// The refusals here must end the entry on the first flush with the network's own reason. The
// server error at the end of the table is the counterpart, which has to stay queued.
TEST_F(Outcomes, ARefusalNoRepeatCanChangeEndsAtOnce)
{
    struct Case {
        const char* what;
        SocialNetwork network;
        // What sets up the refusal. It is a function because the ways differ: a scripted reply, a
        // setting of the fake, or nothing at all when the program refuses the file itself. It runs
        // only when its case does.
        std::function<void()> refuse;
        // The attached file's name and content; no name: none.
        const char* fileName;
        std::string content;
        std::string error; // empty: retried
    };
    // The lambdas below hold this by reference. They are called inside this test only, so it
    // outlives them.
    const std::string telegramPath = PostPath(SocialNetwork::Telegram);
    const Case cases[] = {
        {"X cannot process the video", SocialNetwork::X, [this] { x.SetProcessing(1, true); }, "clip.mp4",
         social_test::Mp4Film(), "X could not"},
        // Refused by the program itself before anything is sent.
        {"X does not take a text named .mp4", SocialNetwork::X, [] {}, "notes.mp4", "plain words, not a film\n",
         "X takes JPEG, PNG, GIF and WebP pictures"},
        {"Telegram: the chat is not there", SocialNetwork::Telegram,
         [&] {
             telegram.Script("POST", telegramPath, tavix_fake::FakeTelegram::Error(400, "Bad Request: chat not found"));
         },
         nullptr, "", "Bad Request: chat not found"},
        {"Mastodon: the status is invalid", SocialNetwork::Mastodon,
         [this] {
             mastodon.Script("POST", "/api/v1/statuses",
                             FakeApi::JsonReply(422, Json{{"error", "Validation failed: Text is too long"}}));
         },
         nullptr, "", "Validation failed: Text is too long"},
        {"Telegram: a server error is tried again", SocialNetwork::Telegram,
         [&] { telegram.Script("POST", telegramPath, tavix_fake::FakeTelegram::Error(500, "Internal Server Error")); },
         nullptr, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const OutboxEntry& left : Outbox())
            store.RemoveOutbox(left.id);
        const std::size_t historyBefore = History().size();
        const Account account = Add(c.network);
        OutboxEntry entry;
        entry.accountId = account.id;
        entry.network = account.network;
        entry.draft.text = "refused";
        if (c.fileName != nullptr)
            entry.draft.media.push_back({dir.Write(c.fileName, c.content), "", ""});
        const std::int64_t now = Now();
        entry.scheduledAt = now;
        ASSERT_TRUE(store.EnqueuePost(entry).ok);
        // Called after the account is made and the entry is queued, right before the flush, so
        // that the refusal meets the post and nothing sent earlier.
        c.refuse();

        const FlushSummary summary = FlushDueOutbox(store, vault, now);
        Fake(c.network).ClearScript();
        const std::vector<HistoryEntry> history = History();
        // A post that is to be tried again is not decided yet, so it gets no history row.
        if (c.error.empty()) {
            EXPECT_EQ(summary.retried, 1);
            EXPECT_EQ(history.size(), historyBefore);
            continue;
        }
        EXPECT_EQ(summary.failed, 1);
        EXPECT_EQ(summary.retried, 0);
        // A refused entry leaves the outbox at once and the history row alone keeps the reason,
        // unlike an unknown outcome, where the entry stays as well.
        EXPECT_TRUE(Outbox().empty());
        if (history.size() != historyBefore + 1) {
            ADD_FAILURE() << "no history row";
            continue;
        }
        EXPECT_FALSE(history[0].succeeded);
        EXPECT_EQ(history[0].error.rfind(c.error, 0), 0u) << history[0].error;
        // Those words would tell of attempts that ran out. The post was refused on its first
        // attempt, so the text may give only the reason.
        EXPECT_EQ(history[0].error.find("gave up"), std::string::npos) << history[0].error;
    }
    // Counted over the whole loop, since the fake keeps what it received. X has two cases; the one
    // with the text file must add nothing, and the one with the video must not upload it again.
    EXPECT_EQ(x.Media().size(), 1u) << "the video was uploaded once";
}

// What becomes of a post whose media step was refused.
enum class UploadEnd {
    Refused, // given up at once
    Retried, // a failed attempt, tried again later
    RateLimited, // waits for the time the network named, no failed attempt
    MayHavePosted, // the files went with the post and no answer tells
};

// A post with media whose upload the network answers with `answer`.
struct UploadRefusal {
    const char* what;
    SocialNetwork network;
    std::vector<std::pair<const char*, std::string>> files; // name, content
    // Given to Script as it stands. Only this request is answered with the refusal; others the
    // connector makes for the post reach the fake as usual.
    std::string path; // the request answered
    HttpReply answer;
    std::vector<std::string> told; // parts of the text besides the files' names
    UploadEnd end;
};

// Both arguments are known only at run time. resetAt goes into X's reply and into the text
// expected from it, so the two name the same second; working it out twice could give different
// ones.
std::vector<UploadRefusal> UploadRefusals(const std::string& telegramBot, std::int64_t resetAt)
{
    using tavix_fake::FakeBluesky;
    using tavix_fake::FakeTelegram;
    const std::string png = social_test::PngPicture();
    // A long answer that names the address it stored the file at.
    const std::string longAnswer =
        "could not store at https://storage.example/up/blob?X-Signature=c2lnbmVk&expires=99 " + std::string(5000, 'z');
    const std::string blob = "/xrpc/com.atproto.repo.uploadBlob";
    // The ending follows from what the answer proves. A clear 400 or 404 is final, Bluesky's 502
    // is worth another try, and a 429 is waited for. Telegram sends the file and the post in one
    // request, so a portal's page there leaves open whether the post was made, while elsewhere the
    // upload comes before the post.
    return {
        {"Mastodon: the medium is not found",
         SocialNetwork::Mastodon,
         {{"pic.png", png}},
         "/api/v2/media",
         tavix_fake::FakeMastodon::Error(404, "Record not found"),
         {"Record not found", "HTTP 404"},
         UploadEnd::Refused},
        {"Bluesky: the blob is refused",
         SocialNetwork::Bluesky,
         {{"pic.png", png}},
         blob,
         FakeBluesky::Error(400, "InvalidRequest", "Blob is not an accepted image"),
         {"Blob is not an accepted image", "HTTP 400"},
         UploadEnd::Refused},
        {"Bluesky: a long answer naming a signed address",
         SocialNetwork::Bluesky,
         {{"pic.png", png}},
         blob,
         FakeBluesky::Error(502, "UpstreamFailure", longAnswer),
         {"could not store at https://storage.example/up/blob?", "HTTP 502"},
         UploadEnd::Retried},
        {"X: a picture is refused",
         SocialNetwork::X,
         {{"pic.png", png}},
         "/2/media/upload",
         tavix_fake::FakeX::Problem(400, "Invalid Request", "The image dimensions are not supported."),
         {"The image dimensions are not supported.", "HTTP 400"},
         UploadEnd::Refused},
        {"X: the start of a segmented upload meets the rate limit",
         SocialNetwork::X,
         {{"clip.mp4", social_test::Mp4Film()}},
         "/2/media/upload/initialize",
         tavix_fake::FakeX::RateLimited(resetAt),
         {"Too Many Requests", "HTTP 429; rate limited; try again after " + UtcTimeText(resetAt)},
         UploadEnd::RateLimited},
        {"Telegram: a photo is refused",
         SocialNetwork::Telegram,
         {{"pic.png", png}},
         telegramBot + "/sendPhoto",
         FakeTelegram::Error(400, "Bad Request: PHOTO_INVALID_DIMENSIONS"),
         {"Bad Request: PHOTO_INVALID_DIMENSIONS", "HTTP 400"},
         UploadEnd::Refused},
        {"Telegram: an album is refused",
         SocialNetwork::Telegram,
         {{"one.png", png}, {"two.png", png}},
         telegramBot + "/sendMediaGroup",
         FakeTelegram::Error(400, "Bad Request: wrong file identifier"),
         {"Bad Request: wrong file identifier", "HTTP 400"},
         UploadEnd::Refused},
        {"Telegram: a portal answers the photo",
         SocialNetwork::Telegram,
         {{"pic.png", png}},
         telegramBot + "/sendPhoto",
         HttpReply::Text(200, "<html><body>Welcome</body></html>", "text/html"),
         {"not the service's (HTTP 200"},
         UploadEnd::MayHavePosted},
        {"Facebook: the photo is refused",
         SocialNetwork::Facebook,
         {{"pic.png", png}},
         "/*",
         tavix_fake::FakeFacebook::Error(400, 324, "OAuthException", "(#324) Requires upload file"),
         {"OAuthException: (#324) Requires upload file", "HTTP 400"},
         UploadEnd::Refused},
    };
}

// The text names the files and the answer in one short line, and shows
// neither their folder, nor a signed address, nor a credential the account
// keeps (`credentials`, whatever its network calls them).
void ExpectToldAsUser(const std::string& told, const UploadRefusal& c, const std::string& folder,
                      const std::string& credentials)
{
    // Builds the list as the user sees it, each name in curly quotes with commas between. For the
    // album the text has to contain: uploading “one.png”, “two.png”: and then the answer.
    std::string names;
    for (const auto& file : c.files)
        names += (names.empty() ? "" : ", ") + std::string("“") + file.first + "”";
    EXPECT_NE(told.find("uploading " + names + ": "), std::string::npos) << told;
    for (const std::string& part : c.told)
        EXPECT_NE(told.find(part), std::string::npos) << part << " in " << told;
    EXPECT_EQ(told.find('\n'), std::string::npos) << told;
    // The limit covers the whole text with names, answer and status, so the answer of more than
    // 5000 characters cannot be in it whole.
    EXPECT_LE(told.size(), 700u) << "a long answer is cut";
    // This word and the next one stand only in the query of the address in the long answer, so
    // finding either means that the query was shown.
    EXPECT_EQ(told.find("Signature"), std::string::npos) << told;
    EXPECT_EQ(told.find("expires"), std::string::npos) << told;
    EXPECT_EQ(told.find(folder), std::string::npos) << "the files' folder: " << told;
    const Json saved = Json::parse(credentials);
    for (const auto& [key, value] : saved.items()) {
        // The saved fields have different names from network to network, so they are picked by a
        // part of the name: access_token and refresh_token both count, username does not.
        const bool credential = key.find("token") != std::string::npos || key.find("jwt") != std::string::npos;
        // Only strings are compared, since reading another type as a string throws. Values under 8
        // characters are left out because they could turn up in an ordinary sentence by chance.
        if (credential && value.is_string() && value.get<std::string>().size() >= 8) {
            EXPECT_EQ(told.find(value.get<std::string>()), std::string::npos) << key << " in " << told;
        }
    }
}

// Media are sent in a step of their own on some networks and with the post on others. In both
// cases the user has to learn which file was concerned and what the network said about it.
TEST_F(Outcomes, AFailedUploadNamesTheFileAndTheAnswer)
{
    // Taken once, before the table is built, and 15 minutes ahead, so that it still lies in the
    // future when the X case has its turn.
    const std::int64_t resetAt = Now() + 900;
    for (const UploadRefusal& c : UploadRefusals("/bot" + telegram.BotToken(), resetAt)) {
        SCOPED_TRACE(c.what);
        for (const OutboxEntry& left : Outbox())
            store.RemoveOutbox(left.id);
        const std::size_t historyBefore = History().size();
        const Account account = Add(c.network);
        std::vector<MediaAttachment> media;
        for (const auto& [name, content] : c.files)
            media.push_back({dir.Write(name, content), "", ""});
        const std::int64_t now = Now();
        Enqueue(account, now, "with media", media);
        Fake(c.network).Script("POST", c.path, c.answer);

        const FlushSummary summary = FlushDueOutbox(store, vault, now);
        Fake(c.network).ClearScript();
        const std::vector<OutboxEntry> outbox = Outbox();
        const std::vector<HistoryEntry> history = History();
        std::string told;
        // Where the text is kept depends on the ending: a refused entry is gone and only its
        // history row has it, while an entry that waits or is undecided carries it as its last
        // error.
        if (c.end == UploadEnd::Refused) {
            EXPECT_EQ(summary.failed, 1);
            EXPECT_TRUE(outbox.empty());
            ASSERT_EQ(history.size(), historyBefore + 1);
            told = history[0].error;
        } else {
            ASSERT_EQ(outbox.size(), 1u);
            told = outbox[0].lastError;
            // Only the server error counts as a failed attempt. Waiting for a rate limit and an
            // unknown outcome both leave the count at 0.
            EXPECT_EQ(outbox[0].attempts, c.end == UploadEnd::Retried ? 1 : 0);
            EXPECT_GE(outbox[0].scheduledAt, c.end == UploadEnd::RateLimited ? resetAt : now);
            const bool unknown = c.end == UploadEnd::MayHavePosted;
            EXPECT_EQ(outbox[0].state, unknown ? OutboxState::MayHavePosted : OutboxState::Queued);
            if (unknown) {
                EXPECT_EQ(told.rfind(MayHavePostedText(c.network, "") + " (", 0), 0u) << told;
            }
        }
        // Read from the vault after the flush, not remembered from Add, so the check uses the
        // credentials the account has now, also if the flush renewed a token.
        std::string credentials;
        ASSERT_TRUE(vault.Retrieve(account.id, credentials));
        ExpectToldAsUser(told, c, dir.File(""), credentials);
    }
}

} // namespace

namespace {

// A text this long must not reach the store or the screen whole. The same words go through each
// connector's own way of reading an error, so a connector that passes its text on uncut shows up
// here.
TEST_F(Outcomes, AServicesLongTextIsKeptAsABoundedExcerpt)
{
    // A refusal whose text is 2 MB, in each network's own words: the history
    // row or the entry's error keeps its beginning and says how long it was.
    const std::string big = "Bad things: " + std::string(2000000, 'w');
    // Each refusal has the shape of its network, with the long text where that network puts its
    // message. Reddit's comes with status 200 and is a refusal only by its errors list.
    const struct {
        SocialNetwork network;
        HttpReply refusal;
    } cases[] = {
        {SocialNetwork::Telegram, tavix_fake::FakeTelegram::Error(400, big)},
        {SocialNetwork::X, FakeApi::JsonReply(403, Json{{"title", "Forbidden"}, {"detail", big}})},
        {SocialNetwork::Facebook, tavix_fake::FakeFacebook::Error(400, 100, "OAuthException", big)},
        {SocialNetwork::Reddit,
         FakeApi::JsonReply(200, Json{{"json", {{"errors", Json::array({Json::array({"BAD", big, "text"})})}}}})},
        {SocialNetwork::LinkedIn,
         FakeApi::JsonReply(422, Json{{"status", 422}, {"code", "UNPROCESSABLE_ENTITY"}, {"message", big}})},
        {SocialNetwork::Mastodon, FakeApi::JsonReply(422, Json{{"error", big}})},
        {SocialNetwork::Bluesky, FakeApi::JsonReply(400, Json{{"error", "InvalidRequest"}, {"message", big}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ToString(c.network));
        for (const OutboxEntry& left : Outbox())
            store.RemoveOutbox(left.id);
        const std::size_t historyBefore = History().size();
        const Account account = Add(c.network);
        const std::int64_t now = Now();
        Enqueue(account, now, "refused at length");
        Fake(c.network).Script("POST", PostPath(c.network), c.refusal);
        FlushDueOutbox(store, vault, now);
        Fake(c.network).ClearScript();
        const std::vector<HistoryEntry> history = History();
        const std::vector<OutboxEntry> outbox = Outbox();
        // Whether a refusal is final is not the subject here, so the text is taken from the new
        // history row or, without one, from the waiting entry. If there is neither, it stays empty
        // and the checks below fail.
        std::string told;
        if (history.size() == historyBefore + 1)
            told = history[0].error;
        else if (outbox.size() == 1u)
            told = outbox[0].lastError;
        // The first letters of the filler show that the excerpt starts at the beginning of the
        // message. The failure message prints 200 characters only, since an uncut text would put 2
        // MB into the test's log.
        EXPECT_NE(told.find("Bad things: www"), std::string::npos) << told.substr(0, 200);
        EXPECT_NE(told.find(" bytes in all)"), std::string::npos) << told.substr(0, 200);
        // The limit is for the whole text: the excerpt, the note on the full length, and what the
        // connector adds around them.
        EXPECT_LE(told.size(), 1000u);
    }
}

} // namespace
