// A scripted loopback server for the connector harnesses, and the properties
// every connector keeps whatever the replies say.
#include "ConnectorReplies.h"

#include "FuzzSupport.h"

#include "TavixCanvas/JSON.h"
#include "TavixNetCore.h"
#include "TavixNetUrl.h"
#include "TavixSocial/ConnectorFactory.h"
#include "tavix_test/HttpServer.h"
#include "tavix_test/TempDir.h"

#include <deque>
#include <memory>
#include <mutex>

namespace tavix_fuzz {

namespace {

using namespace TavixSocial;
using tavix_test::HttpReply;
using TavixCanvas::JSONValue;

constexpr std::string_view kSeparator = "\n---\n";
constexpr std::string_view kSecretMark = "$SECRET";

// The secret each connector is handed: characters that URL-encoding changes, so
// that both forms are looked for in failure texts.
std::string SecretOf(SocialNetwork network)
{
    switch (network) {
    case SocialNetwork::Telegram: return "123456:AAE-s3cr3t_tok";
    case SocialNetwork::Facebook: return "EAAB s3cr3t+page/tok=";
    default: return "s3cr3t:access/tok";
    }
}

// The networks that promise no failure text holds the secret they were given.
bool HidesSecret(SocialNetwork network)
{
    return network == SocialNetwork::Telegram || network == SocialNetwork::Facebook;
}

// The networks signed in without a browser.
bool SignsInDirectly(SocialNetwork network)
{
    return network == SocialNetwork::Mastodon || network == SocialNetwork::Bluesky ||
        network == SocialNetwork::Telegram || network == SocialNetwork::Facebook;
}

std::string Replace(std::string text, std::string_view mark, const std::string& with)
{
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + with.size()))
        text.replace(at, mark.size(), with);
    return text;
}

// Header lines the framing depends on are left to the server.
bool FramingHeader(std::string name)
{
    for (char& c : name)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return name == "content-length" || name == "transfer-encoding" || name == "connection";
}

HttpReply ReadReply(std::string_view piece, const std::string& secret)
{
    HttpReply reply;
    const std::size_t lineEnd = std::min(piece.find('\n'), piece.size());
    int status = 0;
    for (std::size_t i = 0; i < lineEnd && i < 3 && piece[i] >= '0' && piece[i] <= '9'; ++i)
        status = status * 10 + (piece[i] - '0');
    reply.status = status >= 200 && status <= 599 ? status : 200;
    std::string_view rest = piece.substr(std::min(lineEnd + 1, piece.size()));
    const std::size_t blank = rest.find("\n\n");
    if (blank != std::string_view::npos) {
        std::string_view head = rest.substr(0, blank + 1);
        rest.remove_prefix(blank + 2);
        while (!head.empty()) {
            const std::size_t end = head.find('\n');
            const std::string_view line = head.substr(0, end);
            head.remove_prefix(end + 1);
            const std::size_t colon = line.find(':');
            if (colon == 0 || colon == std::string_view::npos || line.find('\r') != std::string_view::npos ||
                line.find('\0') != std::string_view::npos || FramingHeader(std::string(line.substr(0, colon))))
                continue;
            const std::size_t value = line.find_first_not_of(' ', colon + 1);
            reply.headers.emplace_back(
                std::string(line.substr(0, colon)),
                Replace(std::string(line.substr(std::min(value, line.size()))), kSecretMark, secret));
        }
    }
    reply.body = Replace(std::string(rest), kSecretMark, secret);
    return reply;
}

// One loopback server for the whole run, answering from the current script.
class ScriptedServer {
public:
    ScriptedServer()
    {
        tavix_test::EnsureLoopbackNoProxy();
        TavixNetConfig config = TavixNetConfig::Default();
        config.timeoutMs = 10000;
        config.connectTimeoutMs = 5000;
        TavixNet_Initialize(config);
        tavix_test::HttpServerOptions options;
        options.builtinRoutes = false;
        server_ = std::make_unique<tavix_test::HttpServer>(options);
        server_->SetFallback([this](const tavix_test::ReceivedRequest&) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (replies_.empty())
                return HttpReply::Text(404, "");
            HttpReply next = std::move(replies_.front());
            replies_.pop_front();
            return next;
        });
        photo_ = media_.Write("photo.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    }

    void Script(std::deque<HttpReply> replies)
    {
        server_->ClearRecords(); // the server keeps every request it answered
        std::lock_guard<std::mutex> lock(mutex_);
        replies_ = std::move(replies);
    }
    std::string BaseUrl() const { return server_->BaseUrl(); }
    const std::string& Photo() const { return photo_; }

private:
    std::mutex mutex_;
    std::deque<HttpReply> replies_;
    std::unique_ptr<tavix_test::HttpServer> server_;
    tavix_test::TempDir media_;
    std::string photo_;
};

// The credentials text a signed-in account of the network keeps.
std::string StoredCredentials(SocialNetwork network, const std::string& base, const std::string& secret, bool renew)
{
    JSONValue saved = JSONValue::MakeObject();
    const std::string refresh = renew ? "refresh-tok" : "";
    switch (network) {
    case SocialNetwork::Mastodon:
        saved.Set("server", base);
        saved.Set("access_token", secret);
        break;
    case SocialNetwork::Bluesky:
        saved.Set("server", base);
        saved.Set("did", "did:plc:fuzz");
        saved.Set("handle", "fuzz.bsky.test");
        saved.Set("access_jwt", secret);
        saved.Set("refresh_jwt", refresh);
        break;
    case SocialNetwork::Telegram:
        saved.Set("server", base);
        saved.Set("bot_token", secret);
        saved.Set("chat_id", "@fuzzchannel");
        saved.Set("chat_username", "fuzzchannel");
        break;
    case SocialNetwork::Facebook:
        saved.Set("server", base);
        saved.Set("page_id", "1234567890");
        saved.Set("page_token", secret);
        saved.Set("page_name", "Fuzz Page");
        break;
    default: // the OAuth sessions of Reddit, X and LinkedIn
        saved.Set("auth_base", base);
        saved.Set("api_base", base);
        saved.Set("client_id", "fuzz-client");
        saved.Set("client_secret", "fuzz-client-secret");
        saved.Set("access_token", secret);
        saved.Set("refresh_token", refresh);
        saved.Set("subreddit", "fuzz");
        saved.Set("username", "fuzzer");
        saved.Set("sub", "fuzz-member");
        saved.Set("name", "Fuzz Member");
        break;
    }
    return TavixCanvas::JSON::Serialize(saved);
}

bool IsObjectText(const std::string& text)
{
    TavixCanvas::JSONParseResult parsed;
    const JSONValue value = TavixCanvas::JSON::Parse(text, &parsed);
    return parsed.success && value.GetKind() == TavixCanvas::JSONKind::Object;
}

void CheckHidden(const TavixNetResult& result, const std::string& secret)
{
    const std::string encoded = TavixNet_UrlEncode(secret);
    for (const std::string* text : {&result.message, &result.context}) {
        FUZZ_CHECK(text->find(secret) == std::string::npos);
        FUZZ_CHECK(text->find(encoded) == std::string::npos);
    }
}

} // namespace

int FuzzConnectorReplies(SocialNetwork network, const std::uint8_t* data, std::size_t size)
{
    static ScriptedServer server;
    const std::string_view input = AsText(data, size);
    const std::string secret = SecretOf(network);

    // The first line's words, then the replies.
    const std::size_t first = std::min(input.find(kSeparator), input.size());
    const std::string_view words = input.substr(0, std::min(input.find('\n'), first));
    auto has = [&words](std::string_view word) { return words.find(word) != std::string_view::npos; };
    std::deque<HttpReply> replies;
    for (std::size_t at = first; at < input.size();) {
        const std::size_t start = at + kSeparator.size();
        const std::size_t end = std::min(input.find(kSeparator, start), input.size());
        replies.push_back(ReadReply(input.substr(std::min(start, input.size()), end - std::min(start, end)), secret));
        at = end;
    }
    server.Script(std::move(replies));

    const std::shared_ptr<ISocialConnector> connector = CreateConnector(network);
    FUZZ_CHECK(connector != nullptr);
    const std::string base = server.BaseUrl();

    if (has("sign-in") && SignsInDirectly(network)) {
        AuthInput auth;
        auth.server = base;
        auth.identifier = network == SocialNetwork::Facebook ? "1234567890"
            : network == SocialNetwork::Telegram             ? "@fuzzchannel"
                                                             : "fuzz.bsky.test";
        auth.secret = secret;
        Account account;
        std::string credentials;
        const TavixNetResult result = connector->Authenticate(auth, account, credentials);
        if (result.ok) {
            FUZZ_CHECK(account.network == network && !account.id.empty());
            FUZZ_CHECK(IsObjectText(credentials));
        } else {
            FUZZ_CHECK(account.id.empty() && credentials.empty());
            if (HidesSecret(network))
                CheckHidden(result, secret);
        }
        return 0;
    }

    Account account;
    account.id = MakeAccountId(network, "fuzz", "");
    account.network = network;
    account.server = base;
    account.handle = "fuzz";
    std::string credentials = StoredCredentials(network, base, secret, has("renew"));
    AdaptedPost post;
    post.network = network;
    post.draft.text = "A title line\nand the rest of the post";
    post.draft.publishKey = "fuzz-publish-key";
    // Mastodon polls a medium still being processed with pauses; its uploads are
    // left out so that a run never waits.
    const std::size_t media = network == SocialNetwork::Mastodon ? 0 : has("media=2") ? 2 : has("media=1") ? 1 : 0;
    for (std::size_t i = 0; i < media; ++i)
        post.draft.media.push_back({server.Photo(), "image/png", "alt " + std::to_string(i)});
    PostResult published;
    const TavixNetResult result = connector->PublishPost(account, credentials, post, published);
    FUZZ_CHECK(IsObjectText(credentials));
    if (result.ok) {
        // A post may come back without an id: it is posted all the same.
        FUZZ_CHECK(published.network == network && published.accountId == account.id);
    } else {
        FUZZ_CHECK(published.postId.empty() && published.url.empty());
        if (HidesSecret(network))
            CheckHidden(result, secret);
    }
    return 0;
}

} // namespace tavix_fuzz
