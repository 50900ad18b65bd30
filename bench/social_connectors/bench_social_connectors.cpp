// Publishing a text post through each connector against its fake API on
// loopback, beside a bare request of the same size through the networking
// library (same method, path, headers and body bytes to the same fake), so that
// the difference is what the connector adds: reading its credentials, building
// and writing the JSON, checks, and reading the reply. Prints both times per
// post and the connector's overhead.
#include "TavixSocial/BlueskyConnector.h"
#include "TavixSocial/FacebookConnector.h"
#include "TavixSocial/LinkedInConnector.h"
#include "TavixSocial/MastodonConnector.h"
#include "TavixSocial/RedditConnector.h"
#include "TavixSocial/RequestBodies.h"
#include "TavixSocial/TelegramConnector.h"
#include "TavixSocial/XConnector.h"

#include "TavixNet.h"
#include "TavixNetOAuth2.h"
#include "tavix_social_fakes/FakeBluesky.h"
#include "tavix_social_fakes/FakeFacebook.h"
#include "tavix_social_fakes/FakeLinkedIn.h"
#include "tavix_social_fakes/FakeMastodon.h"
#include "tavix_social_fakes/FakeReddit.h"
#include "tavix_social_fakes/FakeTelegram.h"
#include "tavix_social_fakes/FakeX.h"

#include "Ratio.h"
#include "Timing.h"
#include "WorkDone.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace TavixSocial;
using tavix_fake::Json;

// The one text for both sides of the comparison: main puts it in the draft the connectors publish,
// and the builders below embed it in the bare bodies. A change here therefore keeps the two equal
// in size. For Reddit it goes out as the title, not as the text, so it also has to suit a title.
const std::string kText =
    "Benchmark post: a short text of the size people write, with a link https://example.org/a/b and a tag #tavix.";

// One network to measure. The builders' callables hold the connector and the fake by reference, so
// a Case must not outlive the objects main declares. Both publish and bare return false on
// failure, which ends the run in TimePost.
struct Case {
    std::string name;
    std::function<bool()> publish; // one post through the connector
    std::function<bool()> bare; // the same request through TavixNet_HttpRequest
    // Measure calls this after the warm-up and after each block, outside the timed calls, so the
    // log holds at most one block's calls and clearing it is charged to neither side.
    std::function<void()> reset; // forgets the calls the fake logged
};

// Prepares a JSON post once, at setup. Writing the JSON here keeps that cost out of the timed bare
// call, so on the connector's side it counts as overhead. An empty bearer leaves the authorization
// header out altogether, which Telegram uses because its token travels in the path.
TavixNetHttpRequest BareRequest(const std::string& url, const Json& body, const std::string& bearer)
{
    TavixNetHttpRequest request;
    request.url = url;
    request.method = TavixNetHttpMethod::Post;
    request.headers.Set("accept", "application/json");
    if (!bearer.empty())
        request.headers.Set("authorization", "Bearer " + bearer);
    const std::string text = body.dump();
    request.headers.Set("content-type", "application/json");
    request.body.assign(text.begin(), text.end());
    // With redirects off, one call stays one exchange, and a redirect cannot quietly add a second
    // request to the measured time.
    request.options.followRedirects = false;
    return request;
}

// The same exchange as a form post (bearer token optional).
TavixNetHttpRequest BareFormRequest(const std::string& url, const FormFields& fields, const std::string& bearer)
{
    TavixNetHttpRequest request;
    request.url = url;
    request.method = TavixNetHttpMethod::Post;
    request.headers.Set("accept", "application/json");
    request.headers.Set("content-type", "application/x-www-form-urlencoded");
    if (!bearer.empty())
        request.headers.Set("authorization", "Bearer " + bearer);
    // The form is encoded here at setup, like the JSON in BareRequest, so the timed bare call only
    // copies finished bytes.
    const std::string text = BuildFormBody(fields);
    request.body.assign(text.begin(), text.end());
    request.options.followRedirects = false;
    return request;
}

// A publish case whose account is made from stored credentials (no sign-in).
template <typename Connector>
std::function<bool()> PublishWith(Connector& connector, const std::string& server, const std::string& accountId,
                                  const Json& credentials, const AdaptedPost& post)
{
    // std::function copies its callable, so the account and the credentials sit behind shared
    // pointers: copies of the lambda use the same two objects, which live as long as the last
    // copy. It also lets a lambda that is not mutable pass them on as modifiable objects, so a
    // change made to them during one post is there for the next.
    auto account = std::make_shared<Account>();
    account->id = accountId;
    account->network = connector.Network();
    account->server = server;
    auto saved = std::make_shared<std::string>(credentials.dump());
    // The connector is captured by reference and has to outlive the callable, while the post is
    // copied in. The result is new for each call, so nothing from an earlier post is left in it.
    return [&connector, account, saved, post] {
        PostResult result;
        return connector.PublishPost(*account, *saved, post, result).ok;
    };
}

// A bare request as any caller of the networking library makes one: its
// request filled from bytes at hand (a copy of the prepared one), sent, and the
// reply received.
bool Send(const TavixNetHttpRequest& prepared)
{
    const TavixNetHttpRequest request = prepared;
    TavixNetResponse response;
    // An empty body counts as a failure even when the call is ok, so a sample stands for a reply
    // that really arrived. A network that answers without a body needs its own check, as LinkedIn
    // has.
    return TavixNet_HttpRequest(request, response).ok && !response.body.empty();
}

using tavix_bench::Samples;

// One post timed; a failed one ends the program.
void TimePost(Samples& samples, const Case& c, bool throughConnector)
{
    // The check runs inside the timed callable, and its message is put together on every call,
    // even a successful one, because arguments are evaluated first. Both sides pay this same small
    // cost, so it hardly moves the difference.
    samples.Time(
        [&] { tavix_bench::Require(throughConnector ? c.publish() : c.bare(), c.name + ": a request failed"); });
}

// Mastodon: a post through the connector and the same request made bare.
std::unique_ptr<Case> MastodonCase(tavix_fake::FakeMastodon& mastodon, MastodonConnector& mastodonConnector,
                                   const AdaptedPost& post)
{
    // Signing in happens here, once and untimed. Authenticate fills the account and the
    // credentials that the publish lambda then uses for its posts, and the bare request carries
    // the same issued token.
    AuthInput input;
    input.server = mastodon.BaseUrl();
    input.secret = mastodon.IssueToken();
    auto account = std::make_shared<Account>();
    auto credentials = std::make_shared<std::string>();
    tavix_bench::Require(mastodonConnector.Authenticate(input, *account, *credentials).ok, "mastodon: sign-in failed");
    // Visibility is set on a copy, so the shared post stays as it is for the other networks. It
    // has to agree with the field in the bare body below, or the two sides would send different
    // content.
    AdaptedPost visible = post;
    visible.draft.visibility = "public";
    const Json body{{"status", kText}, {"visibility", "public"}};
    const TavixNetHttpRequest bare = BareRequest(mastodon.BaseUrl() + "/api/v1/statuses", body, input.secret);
    return std::make_unique<Case>(
        Case{"Mastodon",
             [&mastodonConnector, account, credentials, visible] {
                 PostResult result;
                 return mastodonConnector.PublishPost(*account, *credentials, visible, result).ok;
             },
             [bare] {
                 TavixNetHttpRequest request = bare;
                 // Mastodon answers a repeated idempotency key with the status it already made
                 // instead of posting again. A new key for each call makes each bare request a
                 // real post, and generating it belongs to the timed work.
                 request.headers.Set("idempotency-key", TavixNet_OAuth2GenerateState(16));
                 TavixNetResponse response;
                 return TavixNet_HttpRequest(request, response).ok && !response.body.empty();
             },
             [&mastodon] { mastodon.ClearCalls(); }});
}

// Bluesky: a post through the connector and the same request made bare.
std::unique_ptr<Case> BlueskyCase(tavix_fake::FakeBluesky& bluesky, BlueskyConnector& blueskyConnector,
                                  const AdaptedPost& post)
{
    // The handle and password come from a default-made account of the fake. If the fake did not
    // accept them, the Require below would stop the program before anything is measured.
    AuthInput input;
    input.server = bluesky.BaseUrl();
    input.identifier = tavix_fake::BlueskyAccount{}.handle;
    input.secret = tavix_fake::BlueskyAccount{}.password;
    auto account = std::make_shared<Account>();
    auto credentials = std::make_shared<std::string>();
    tavix_bench::Require(blueskyConnector.Authenticate(input, *account, *credentials).ok, "bluesky: sign-in failed");
    // Authenticate leaves the credentials as JSON text. The bare request takes its repository and
    // token from there, so both sides post to the same account with the same session.
    const Json saved = Json::parse(*credentials);
    // The connector names the record (a 13-character key, new for every
    // post); the bare request sends a key of the same length, numbered.
    const std::string placeholder(13, '2');
    const Json body{
        {"repo", saved["did"]},
        {"collection", "app.bsky.feed.post"},
        {"rkey", placeholder},
        {"record", {{"$type", "app.bsky.feed.post"}, {"text", kText}, {"createdAt", "2026-03-02T09:05:03Z"}}}};
    const TavixNetHttpRequest bare =
        BareRequest(bluesky.BaseUrl() + "/xrpc/com.atproto.repo.createRecord", body, saved["access_jwt"]);
    const std::string sent(bare.body.begin(), bare.body.end());
    // Searching for the key with its quotes finds the whole value rather than a run of 2s inside
    // something else. Adding 1 steps over the opening quote, so keyAt is the index of the key's
    // first character in the body.
    const std::size_t keyAt = sent.find("\"" + placeholder + "\"") + 1;
    return std::make_unique<Case>(Case{"Bluesky",
                                       [&blueskyConnector, account, credentials, post] {
                                           PostResult result;
                                           return blueskyConnector.PublishPost(*account, *credentials, post, result).ok;
                                       },
                                       [bare, keyAt, counter = std::uint64_t{0}]() mutable {
                                           TavixNetHttpRequest request = bare;
                                           static const char alphabet[] = "234567abcdefghijklmnopqrstuvwxyz";
                                           // Counting starts at 1 because 0 would give the
                                           // placeholder itself. The counter lives in the mutable
                                           // lambda and goes on through the warm-up and all
                                           // blocks, so keys do not repeat within a run.
                                           std::uint64_t n = ++counter;
                                           // Writes the number in base 32 from the last character
                                           // leftwards, with '2' as digit zero. Post 1 changes
                                           // only the last character to '3'; post 33 is 1 * 32 + 1
                                           // and ends in "33". The body is a new copy for each
                                           // post, so untouched places still hold '2' as leading
                                           // zeros. The loop stops before index 0, which leaves
                                           // the first character at '2', and the key keeps its
                                           // length, so the body size never changes.
                                           for (std::size_t i = 12; i >= 1 && n > 0; --i, n /= 32)
                                               request.body[keyAt + i] = static_cast<std::uint8_t>(alphabet[n % 32]);
                                           TavixNetResponse response;
                                           return TavixNet_HttpRequest(request, response).ok && !response.body.empty();
                                       },
                                       [&bluesky] { bluesky.ClearCalls(); }});
}

// Telegram: a post through the connector and the same request made bare.
std::unique_ptr<Case> TelegramCase(tavix_fake::FakeTelegram& telegram, TelegramConnector& telegramConnector,
                                   const AdaptedPost& post)
{
    AuthInput input;
    input.server = telegram.BaseUrl();
    // The chat is addressed by its public name with a leading @, and the same string becomes
    // chat_id in the bare body.
    input.identifier = "@" + tavix_fake::TelegramChat{}.username;
    input.secret = telegram.BotToken();
    auto account = std::make_shared<Account>();
    auto credentials = std::make_shared<std::string>();
    tavix_bench::Require(telegramConnector.Authenticate(input, *account, *credentials).ok, "telegram: sign-in failed");
    const Json body{{"chat_id", input.identifier}, {"text", kText}};
    // Telegram's bot API takes the token in the path, hence the empty bearer, which makes
    // BareRequest send no authorization header.
    const TavixNetHttpRequest bare = BareRequest(telegram.BaseUrl() + "/bot" + input.secret + "/sendMessage", body, "");
    return std::make_unique<Case>(
        Case{"Telegram",
             [&telegramConnector, account, credentials, post] {
                 PostResult result;
                 return telegramConnector.PublishPost(*account, *credentials, post, result).ok;
             },
             [bare] { return Send(bare); }, [&telegram] { telegram.ClearCalls(); }});
}

// Reddit: a post through the connector and the same request made bare.
std::unique_ptr<Case> RedditCase(tavix_fake::FakeReddit& reddit, RedditConnector& redditConnector,
                                 const AdaptedPost& post)
{
    // No sign-in takes place: the fake issues tokens directly and the credentials are written by
    // hand below. The key names have to be those the connector reads, and the bare request uses
    // the same access token.
    const tavix_fake::OAuthTokens tokens = reddit.IssueTokens();
    const Json saved{{"auth_base", reddit.BaseUrl()},
                     {"api_base", reddit.BaseUrl()},
                     {"client_id", reddit.ClientId()},
                     {"access_token", tokens.accessToken},
                     {"refresh_token", tokens.refreshToken},
                     {"subreddit", "cats"},
                     {"username", "owl42"}};
    // The subreddit here must equal the one in the saved credentials, since that is where the
    // connector's post goes. The text is the title and the body field is sent empty, so the bytes
    // match a post that has only a title.
    TavixNetHttpRequest bare = BareFormRequest(
        reddit.BaseUrl() + "/api/submit",
        {{"api_type", "json"}, {"sr", "cats"}, {"kind", "self"}, {"title", kText}, {"text", ""}}, tokens.accessToken);
    bare.headers.Set("user-agent", "linux:tavixsocial.bench:1 (by /u/owl42)");
    return std::make_unique<Case>(Case{"Reddit",
                                       PublishWith(redditConnector, reddit.BaseUrl(), "reddit-owl42-cats", saved, post),
                                       [bare] { return Send(bare); }, [&reddit] { reddit.ClearCalls(); }});
}

// X: a post through the connector and the same request made bare.
std::unique_ptr<Case> XCase(tavix_fake::FakeX& x, XConnector& xConnector, const AdaptedPost& post)
{
    // The same access token goes into the saved credentials and the bare request, so both sides
    // post as the same user.
    const tavix_fake::OAuthTokens tokens = x.IssueTokens();
    const Json saved{{"api_base", x.BaseUrl()},
                     {"client_id", x.ClientId()},
                     {"access_token", tokens.accessToken},
                     {"refresh_token", tokens.refreshToken},
                     {"username", "owl42"}};
    const TavixNetHttpRequest bare = BareRequest(x.BaseUrl() + "/2/tweets", Json{{"text", kText}}, tokens.accessToken);
    return std::make_unique<Case>(Case{"X", PublishWith(xConnector, x.BaseUrl(), "x-owl42", saved, post),
                                       [bare] { return Send(bare); }, [&x] { x.ClearCalls(); }});
}

// LinkedIn: a post through the connector and the same request made bare.
std::unique_ptr<Case> LinkedInCase(tavix_fake::FakeLinkedIn& linkedin, LinkedInConnector& linkedinConnector,
                                   const AdaptedPost& post)
{
    const tavix_fake::OAuthTokens tokens = linkedin.IssueTokens();
    const Json saved{{"auth_base", linkedin.BaseUrl()},
                     {"api_base", linkedin.BaseUrl()},
                     {"client_id", linkedin.ClientId()},
                     {"client_secret", linkedin.ClientSecret()},
                     {"access_token", tokens.accessToken},
                     {"refresh_token", tokens.refreshToken},
                     {"sub", "AbC_12"},
                     {"name", "Ada Lovelace"}};
    // The author is made from the "sub" value of the saved credentials, with its capitals kept, so
    // the two must be changed together. The empty lists are written as Json::array() so that they
    // are sent as [] and not as some other empty value.
    const Json body{{"author", "urn:li:person:AbC_12"},
                    {"commentary", kText},
                    {"visibility", "PUBLIC"},
                    {"distribution",
                     {{"feedDistribution", "MAIN_FEED"},
                      {"targetEntities", Json::array()},
                      {"thirdPartyDistributionChannels", Json::array()}}},
                    {"lifecycleState", "PUBLISHED"},
                    {"isReshareDisabledByAuthor", false}};
    TavixNetHttpRequest bare = BareRequest(linkedin.BaseUrl() + "/rest/posts", body, tokens.accessToken);
    // The version comes from the connector library's own constant, so the bare request follows
    // along when that constant changes.
    bare.headers.Set("linkedin-version", kLinkedInApiVersion);
    bare.headers.Set("x-restli-protocol-version", "2.0.0");
    return std::make_unique<Case>(
        Case{"LinkedIn", PublishWith(linkedinConnector, linkedin.BaseUrl(), "linkedin-abc_12", saved, post),
             [bare] {
                 const TavixNetHttpRequest request = bare;
                 TavixNetResponse response;
                 // LinkedIn returns the id of a new post in this header and not in the body. Send
                 // would take the empty body for a failure, so this case does its own exchange and
                 // checks the header instead.
                 return TavixNet_HttpRequest(request, response).ok && !response.headers.Get("x-restli-id").empty();
             },
             [&linkedin] { linkedin.ClearCalls(); }});
}

// Facebook: a post through the connector and the same request made bare.
std::unique_ptr<Case> FacebookCase(tavix_fake::FakeFacebook& facebook, FacebookConnector& facebookConnector,
                                   const AdaptedPost& post)
{
    const tavix_fake::FacebookPage page;
    const Json saved{
        {"server", facebook.BaseUrl()}, {"page_id", page.id}, {"page_token", page.token}, {"page_name", page.name}};
    // The page token travels as a form field, so no bearer is passed and no authorization header
    // is sent. The version in the path is the fake's newest one.
    const TavixNetHttpRequest bare =
        BareFormRequest(facebook.BaseUrl() + "/" + tavix_fake::FakeFacebook::kNewestVersion + "/" + page.id + "/feed",
                        {{"message", kText}, {"access_token", page.token}}, "");
    return std::make_unique<Case>(Case{"Facebook",
                                       PublishWith(facebookConnector, facebook.BaseUrl(), "facebook-987", saved, post),
                                       [bare] { return Send(bare); }, [&facebook] { facebook.ClearCalls(); }});
}

// Posts go in blocks; within a block the connector and the bare request take
// turns, each going first every other time, so that the load of the machine
// hits both alike. Each block gives one overhead (its medians); their spread
// over the blocks gives the noise of the result: the half-width of a 95%
// interval of their mean, which must stay below the distance to the goal.
void Measure(const Case& c, int blocks, int perBlock)
{
    // These 200 posts are timed but their samples are never read. They take first-use costs, such
    // as opening connections and filling caches, out of the results.
    Samples warm;
    for (int i = 0; i < 100; ++i) {
        TimePost(warm, c, true);
        TimePost(warm, c, false);
    }
    c.reset();
    // These two collect the samples of all blocks for the printed times, while the pair inside the
    // loop starts empty for each block and gives that block's overhead.
    Samples connector, bare;
    std::vector<double> blockOverheads;
    for (int block = 0; block < blocks; ++block) {
        Samples blockConnector, blockBare;
        for (int i = 0; i < perBlock; ++i) {
            // Even rounds start with the connector and odd ones with the bare request. With 100
            // rounds, each side goes first 50 times, so an advantage of going second cancels out.
            const bool connectorFirst = i % 2 == 0;
            // The flag picks both the request and the sample set, and the two must agree: true
            // means the connector and blockConnector. The next line makes the opposite choice, so
            // every round adds one sample to each set.
            TimePost(connectorFirst ? blockConnector : blockBare, c, connectorFirst);
            TimePost(connectorFirst ? blockBare : blockConnector, c, !connectorFirst);
        }
        c.reset();
        // A block with medians of 330 us and 300 us gives 330 / 300 - 1 = 0.10, an overhead of
        // 10%.
        blockOverheads.push_back(blockConnector.MedianSeconds() / blockBare.MedianSeconds() - 1.0);
        connector.Add(blockConnector);
        bare.Add(blockBare);
    }
    double mean = 0;
    for (const double o : blockOverheads)
        mean += o;
    mean /= static_cast<double>(blockOverheads.size());
    double variance = 0;
    for (const double o : blockOverheads)
        variance += (o - mean) * (o - mean);
    // Dividing by one less than the number of blocks gives the sample variance, which needs at
    // least two blocks; main never passes fewer than four.
    variance /= static_cast<double>(blockOverheads.size() - 1);
    // The standard error of the mean times 1.96, the normal factor for 95%. Block overheads of
    // 0.08, 0.10, 0.12 and 0.10 have a mean of 0.10 and a variance of 0.0008 / 3, so the noise is
    // 1.96 * sqrt(0.000267 / 4), about 0.016 or 1.6%.
    const double noise = 1.96 * std::sqrt(variance / static_cast<double>(blockOverheads.size()));

    const double connectorUs = connector.MedianSeconds() * 1e6;
    const double bareUs = bare.MedianSeconds() * 1e6;
    // The reported overhead comes from the medians over all samples, not from the mean of the
    // block overheads. The blocks supply only the width of the interval around it.
    const double overhead = connectorUs / bareUs - 1.0;
    tavix_bench::RatioResult ratio;
    ratio.median = 1.0 + overhead;
    ratio.low = ratio.median - noise;
    ratio.high = ratio.median + noise;
    // The goal is written as a ratio, so 1.10 means at most 10% overhead. An overhead of 0.07 with
    // noise of 0.016 gives a range from 1.054 to 1.086, which lies wholly below it.
    const char* verdict = tavix_bench::Verdict(ratio, 1.10, tavix_bench::Goal::AtMost);
    // The column widths must match the header line in main; a percent sign takes one place, so
    // %8.1f%% fills the 9 places of "overhead". Wall times are medians, while processor times are
    // means.
    std::printf("%-10s %12.1f %10.1f %8.1f%% %7.1f%% %13.1f %10.1f  %s\n", c.name.c_str(), connectorUs, bareUs,
                overhead * 100.0, noise * 100.0, connector.MeanCpuSeconds() * 1e6, bare.MeanCpuSeconds() * 1e6,
                verdict);
}

} // namespace

int main(int argc, char** argv)
{
    // Arguments: the number of posts per network (3000), then the networks to
    // measure (all when none is named).
    const int posts = argc > 1 ? std::atoi(argv[1]) : 3000;
    // The names start at the third element of argv, so a count has to come before them. With no
    // arguments, min(1, 2) makes both ends argv + 1 and the list is empty; with a count and two
    // names it covers argv + 2 up to argv + 4.
    const std::vector<std::string> only(argv + std::min(argc, 2), argv + argc);
    // The networking library has to be running before the cases are built, because some builders
    // sign in over the network.
    tavix_bench::Require(TavixNet_Initialize(TavixNetConfig::Default()).ok, "TavixNet did not start");

    // Fakes and connectors are declared before the cases that refer to them. Locals are destroyed
    // in reverse order, so the cases go first and no callable is left pointing at a destroyed
    // object.
    tavix_fake::FakeMastodon mastodon;
    tavix_fake::FakeBluesky bluesky;
    tavix_fake::FakeTelegram telegram;
    tavix_fake::FakeReddit reddit;
    tavix_fake::FakeX x;
    tavix_fake::FakeLinkedIn linkedin;
    tavix_fake::FakeFacebook facebook;
    MastodonConnector mastodonConnector;
    BlueskyConnector blueskyConnector;
    TelegramConnector telegramConnector;
    RedditConnector redditConnector;
    XConnector xConnector;
    LinkedInConnector linkedinConnector;
    FacebookConnector facebookConnector;
    AdaptedPost post;
    post.draft.text = kText;
    std::vector<std::unique_ptr<Case>> cases;
    // All cases are built, even when only some networks were named, so a failed sign-in ends the
    // program whichever networks are to be measured.
    cases.push_back(MastodonCase(mastodon, mastodonConnector, post));
    cases.push_back(BlueskyCase(bluesky, blueskyConnector, post));
    cases.push_back(TelegramCase(telegram, telegramConnector, post));
    cases.push_back(RedditCase(reddit, redditConnector, post));
    cases.push_back(XCase(x, xConnector, post));
    cases.push_back(LinkedInCase(linkedin, linkedinConnector, post));
    cases.push_back(FacebookCase(facebook, facebookConnector, post));

    const int perBlock = 100;
    // Whole blocks only, and at least four so that the spread between them can be estimated. 3000
    // posts give 30 blocks; 250 would give 2 and is raised to 4, which is 400 posts each. The
    // heading prints the number really used.
    const int blocks = std::max(4, posts / perBlock);
    std::printf("text post (%zu bytes of text) per connector against its fake API on loopback, %d posts each\n"
                "(connector and bare request taking turns, in %d blocks of %d); wall: median of one post;\n"
                "noise: 95%% interval of the overhead over the blocks; cpu: this thread's processor time per post\n",
                kText.size(), blocks * perBlock, blocks, perBlock);
    std::printf("%-10s %12s %10s %9s %8s %13s %10s  %s\n", "network", "connector us", "bare us", "overhead", "noise",
                "connector cpu", "bare cpu", "goal: at most 10%");
    for (const auto& c : cases) {
        // Names are compared exactly, capitals included, with those the builders set, such as
        // "LinkedIn" or "X". Networks run in the order they were added, not in the order of the
        // arguments.
        if (only.empty() || std::find(only.begin(), only.end(), c->name) != only.end())
            Measure(*c, blocks, perBlock);
    }
    TavixNet_Shutdown();
    return 0;
}
