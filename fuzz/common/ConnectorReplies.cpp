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

// Both line breaks belong to the mark, so two marks in a row cannot share one: after "\n---\n" a
// directly following "---\n" is read as reply text.
constexpr std::string_view kSeparator = "\n---\n";
constexpr std::string_view kSecretMark = "$SECRET";

std::string Replace(std::string text, std::string_view mark, const std::string& with)
{
    // The search resumes behind the inserted text, so a replacement that itself contains the mark
    // is not expanded again and the loop ends.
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

// Cuts one piece into status line, headers and body. The secret is put into header values and the
// body, but not into header names.
HttpReply ReadReply(std::string_view piece, const std::string& secret)
{
    HttpReply reply;
    const std::size_t lineEnd = std::min(piece.find('\n'), piece.size());
    int status = 0;
    // Reads at most three leading digits, so the sum stays small: "4010" gives 401, while "20x"
    // gives 20, which is out of range and becomes 200.
    for (std::size_t i = 0; i < lineEnd && i < 3 && piece[i] >= '0' && piece[i] <= '9'; ++i)
        status = status * 10 + (piece[i] - '0');
    reply.status = status >= 200 && status <= 599 ? status : 200;
    // The clamp covers a piece without a line break, where lineEnd + 1 would lie past the end and
    // substr would throw.
    std::string_view rest = piece.substr(std::min(lineEnd + 1, piece.size()));
    const std::size_t blank = rest.find("\n\n");
    if (blank != std::string_view::npos) {
        // Keeps the line break of the last header, so every line in head ends in one and the find
        // in the loop cannot miss.
        std::string_view head = rest.substr(0, blank + 1);
        rest.remove_prefix(blank + 2);
        while (!head.empty()) {
            const std::size_t end = head.find('\n');
            const std::string_view line = head.substr(0, end);
            head.remove_prefix(end + 1);
            const std::size_t colon = line.find(':');
            // Skips lines without a name or a colon, and those with a CR or NUL, which could not
            // stand inside a single header line.
            if (colon == 0 || colon == std::string_view::npos || line.find('\r') != std::string_view::npos ||
                line.find('\0') != std::string_view::npos || FramingHeader(std::string(line.substr(0, colon))))
                continue;
            // A value that is empty or only spaces gives npos here; the clamp to line.size() below
            // turns that into an empty value.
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
        // The handler takes the front reply for each request, under the lock it shares with
        // Script(). It holds this, so the object must stay where it was built.
        server_->SetFallback([this](const tavix_test::ReceivedRequest&) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (replies_.empty())
                return HttpReply::Text(404, "");
            HttpReply next = std::move(replies_.front());
            replies_.pop_front();
            return next;
        });
        // The length is given because the bytes contain NULs: built from the literal alone, the
        // string would stop after the 8-byte signature instead of holding all 16.
        photo_ = media_.Write("photo.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    }

    // Replaces the whole queue, so replies the previous input left unused cannot leak into this
    // run.
    void Script(std::deque<HttpReply> replies)
    {
        server_->ClearRecords(); // the server keeps every request it answered
        std::lock_guard<std::mutex> lock(mutex_);
        replies_ = std::move(replies);
    }
    std::string BaseUrl() const { return server_->BaseUrl(); }
    const std::string& Photo() const { return photo_; }

private:
    // Members are destroyed in reverse order, so the server goes before the queue and mutex its
    // handler uses; keep these two declared ahead of it.
    std::mutex mutex_;
    std::deque<HttpReply> replies_;
    std::unique_ptr<tavix_test::HttpServer> server_;
    tavix_test::TempDir media_;
    std::string photo_;
};

bool IsObjectText(const std::string& text)
{
    TavixCanvas::JSONParseResult parsed;
    const JSONValue value = TavixCanvas::JSON::Parse(text, &parsed);
    return parsed.success && value.GetKind() == TavixCanvas::JSONKind::Object;
}

// Needs a non-empty secret, since an empty one would be found in any text and fail the check.
void CheckHidden(const TavixNetResult& result, const std::string& secret)
{
    const std::string encoded = TavixNet_UrlEncode(secret);
    for (const std::string* text : {&result.message, &result.context}) {
        FUZZ_CHECK(text->find(secret) == std::string::npos);
        FUZZ_CHECK(text->find(encoded) == std::string::npos);
    }
}

} // namespace

// Queues the scripted replies, then runs either one sign-in or one publish against them. A broken
// property aborts in FUZZ_CHECK, so returning 0 means that all checks reached have held.
int FuzzConnectorReplies(SocialNetwork network, const std::uint8_t* data, std::size_t size)
{
    // Built on the first call and reused by later ones, so the network setup runs once and only
    // the script changes between inputs.
    static ScriptedServer server;
    const std::string_view input = AsText(data, size);
    // The connector's own example secret: its characters change under
    // URL-encoding, so both forms are looked for in failure texts.
    const ConnectorProfile profile = ProfileOf(network);
    FUZZ_CHECK(profile.credentials != nullptr);
    const std::string& secret = profile.exampleSecret;

    // The first line's words, then the replies.
    const std::size_t first = std::min(input.find(kSeparator), input.size());
    const std::string_view words = input.substr(0, std::min(input.find('\n'), first));
    // Matches anywhere in the first line, not whole words: "media=12" also counts as "media=1".
    auto has = [&words](std::string_view word) { return words.find(word) != std::string_view::npos; };
    std::deque<HttpReply> replies;
    // Here at stands on a separator or at the end of input. For "renew\n---\n401\n---\n200" it
    // goes 5, 13, 21 and yields the pieces "401" and "200"; without a separator no reply is
    // queued.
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

    // For a connector with another kind of sign-in the word has no effect, and the input goes on
    // to the publish path.
    if (has("sign-in") && profile.signIn == SignInKind::Typed) {
        AuthInput auth;
        auth.server = base;
        auth.identifier = profile.exampleIdentifier;
        auth.secret = secret;
        Account account;
        std::string credentials;
        const TavixNetResult result = connector->Authenticate(auth, account, credentials);
        if (result.ok) {
            FUZZ_CHECK(account.network == network && !account.id.empty());
            FUZZ_CHECK(IsObjectText(credentials));
        } else {
            // A failed sign-in must not leave a half-filled account or credentials behind.
            FUZZ_CHECK(account.id.empty() && credentials.empty());
            if (profile.hidesSecret)
                CheckHidden(result, secret);
        }
        return 0;
    }

    // Publishing does not depend on a sign-in: the account and credentials are made up here, with
    // the loopback server as their address.
    Account account;
    account.id = MakeAccountId(network, "fuzz", "");
    account.network = network;
    account.server = base;
    account.handle = "fuzz";
    std::string credentials = profile.credentials(base, secret, has("renew") ? "refresh-tok" : "");
    AdaptedPost post;
    post.network = network;
    post.draft.text = "A title line\nand the rest of the post";
    post.draft.publishKey = "fuzz-publish-key";
    // A connector that pauses while a medium is processed gets none, so that a
    // run never waits.
    const std::size_t media = profile.pausesForMedia ? 0 : has("media=2") ? 2 : has("media=1") ? 1 : 0;
    for (std::size_t i = 0; i < media; ++i)
        post.draft.media.push_back({server.Photo(), "image/png", "alt " + std::to_string(i)});
    PostResult published;
    const TavixNetResult result = connector->PublishPost(account, credentials, post, published);
    // Checked before the outcome is looked at, so the credentials must still be a JSON object
    // after a failed publish too.
    FUZZ_CHECK(IsObjectText(credentials));
    if (result.ok) {
        // A post may come back without an id: it is posted all the same.
        FUZZ_CHECK(published.network == network && published.accountId == account.id);
    } else {
        // A failed publish must not report a post id or link, which would look like a post that
        // exists.
        FUZZ_CHECK(published.postId.empty() && published.url.empty());
        if (profile.hidesSecret)
            CheckHidden(result, secret);
    }
    return 0;
}

} // namespace tavix_fuzz
