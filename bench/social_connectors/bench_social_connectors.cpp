// Publishing a text post through each connector against its fake API on
// loopback, beside a bare request of the same size through the networking
// library (same method, path, headers and body bytes to the same fake), so that
// the difference is what the connector adds: reading its credentials, building
// and writing the JSON, checks, and reading the reply. Prints both times per
// post and the connector's overhead.
#include "TavixSocial/BlueskyConnector.h"
#include "TavixSocial/MastodonConnector.h"
#include "TavixSocial/TelegramConnector.h"

#include "TavixNet.h"
#include "TavixNetOAuth2.h"
#include "tavix_social_fakes/FakeBluesky.h"
#include "tavix_social_fakes/FakeMastodon.h"
#include "tavix_social_fakes/FakeTelegram.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace TavixSocial;
using Clock = std::chrono::steady_clock;
using tavix_fake::Json;

const std::string kText =
    "Benchmark post: a short text of the size people write, with a link https://example.org/a/b and a tag #tavix.";

struct Case {
    std::string name;
    std::function<bool()> publish; // one post through the connector
    std::function<bool()> bare;    // the same request through TavixNet_HttpRequest
    std::function<void()> reset;   // forgets the fake's records
};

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
    request.options.followRedirects = false;
    return request;
}

bool Send(const TavixNetHttpRequest& request)
{
    TavixNetResponse response;
    return TavixNet_HttpRequest(request, response).ok && !response.body.empty();
}

double Run(int count, const std::function<bool()>& call, const std::string& what)
{
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        if (!call()) {
            std::fprintf(stderr, "%s: request %d failed\n", what.c_str(), i);
            std::exit(1);
        }
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const int posts = argc > 1 ? std::atoi(argv[1]) : 2000;
    if (!TavixNet_Initialize(TavixNetConfig::Default()))
        return 1;

    tavix_fake::FakeMastodon mastodon;
    tavix_fake::FakeBluesky bluesky;
    tavix_fake::FakeTelegram telegram;
    MastodonConnector mastodonConnector;
    BlueskyConnector blueskyConnector;
    TelegramConnector telegramConnector;
    std::vector<std::unique_ptr<Case>> cases;

    AdaptedPost post;
    post.draft.text = kText;

    {
        AuthInput input;
        input.server = mastodon.BaseUrl();
        input.secret = mastodon.IssueToken();
        auto account = std::make_shared<Account>();
        auto credentials = std::make_shared<std::string>();
        if (!mastodonConnector.Authenticate(input, *account, *credentials).ok)
            return 1;
        AdaptedPost visible = post;
        visible.draft.visibility = "public";
        const Json body{{"status", kText}, {"visibility", "public"}};
        const TavixNetHttpRequest bare = BareRequest(mastodon.BaseUrl() + "/api/v1/statuses", body, input.secret);
        cases.push_back(std::make_unique<Case>(Case{
            "Mastodon",
            [&mastodonConnector, account, credentials, visible] {
                PostResult result;
                return mastodonConnector.PublishPost(*account, *credentials, visible, result).ok;
            },
            [bare] {
                TavixNetHttpRequest request = bare;
                request.headers.Set("idempotency-key", TavixNet_OAuth2GenerateState(16));
                return Send(request);
            },
            [&mastodon] { mastodon.ClearCalls(); }}));
    }
    {
        AuthInput input;
        input.server = bluesky.BaseUrl();
        input.identifier = tavix_fake::BlueskyAccount{}.handle;
        input.secret = tavix_fake::BlueskyAccount{}.password;
        auto account = std::make_shared<Account>();
        auto credentials = std::make_shared<std::string>();
        if (!blueskyConnector.Authenticate(input, *account, *credentials).ok)
            return 1;
        const Json saved = Json::parse(*credentials);
        const Json body{{"repo", saved["did"]},
                        {"collection", "app.bsky.feed.post"},
                        {"record", {{"$type", "app.bsky.feed.post"}, {"text", kText}, {"createdAt", "2026-03-02T09:05:03Z"}}}};
        const TavixNetHttpRequest bare =
            BareRequest(bluesky.BaseUrl() + "/xrpc/com.atproto.repo.createRecord", body, saved["access_jwt"]);
        cases.push_back(std::make_unique<Case>(Case{
            "Bluesky",
            [&blueskyConnector, account, credentials, post] {
                PostResult result;
                return blueskyConnector.PublishPost(*account, *credentials, post, result).ok;
            },
            [bare] { return Send(bare); },
            [&bluesky] { bluesky.ClearCalls(); }}));
    }
    {
        AuthInput input;
        input.server = telegram.BaseUrl();
        input.identifier = "@" + tavix_fake::TelegramChat{}.username;
        input.secret = telegram.BotToken();
        auto account = std::make_shared<Account>();
        auto credentials = std::make_shared<std::string>();
        if (!telegramConnector.Authenticate(input, *account, *credentials).ok)
            return 1;
        const Json body{{"chat_id", input.identifier}, {"text", kText}};
        const TavixNetHttpRequest bare =
            BareRequest(telegram.BaseUrl() + "/bot" + input.secret + "/sendMessage", body, "");
        cases.push_back(std::make_unique<Case>(Case{
            "Telegram",
            [&telegramConnector, account, credentials, post] {
                PostResult result;
                return telegramConnector.PublishPost(*account, *credentials, post, result).ok;
            },
            [bare] { return Send(bare); },
            [&telegram] { telegram.ClearCalls(); }}));
    }

    std::printf("text post (%zu bytes of text) per connector against its fake API on loopback, %d posts each;\n"
                "median time of one post, the connector and the bare request taking turns\n",
                kText.size(), posts);
    std::printf("%-10s %14s %14s %10s\n", "network", "connector us", "bare us", "overhead");
    for (const auto& c : cases) {
        Run(100, c->publish, c->name);
        Run(100, c->bare, c->name);
        c->reset();
        // Taking turns post by post, so that the load of the machine hits both alike.
        std::vector<double> connector, bare;
        for (int i = 0; i < posts; ++i) {
            connector.push_back(Run(1, c->publish, c->name) * 1e6);
            bare.push_back(Run(1, c->bare, c->name) * 1e6);
            if (i % 500 == 499)
                c->reset();
        }
        const double connectorUs = Median(connector);
        const double bareUs = Median(bare);
        std::printf("%-10s %14.1f %14.1f %9.1f%% (goal: under 10%%)\n", c->name.c_str(), connectorUs, bareUs,
                    (connectorUs / bareUs - 1.0) * 100.0);
    }
    TavixNet_Shutdown();
    return 0;
}
