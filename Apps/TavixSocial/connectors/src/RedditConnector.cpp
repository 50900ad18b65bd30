// The Reddit connector.
#include "TavixSocial/RedditConnector.h"

#include "TavixSocial/ConnectorSupport.h"
#include "TavixSocial/WebRequests.h"

#include "TavixNetOAuth2.h"
#include "TavixNetSocket.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace TavixSocial {

namespace {

using TavixCanvas::JSONValue;

// The network's web site (consent page, token endpoint) and its OAuth API host.
const char* const kWebBase = "https://www.reddit.com";
const char* const kApiBase = "https://oauth.reddit.com";
// The redirect every user registers for the app.
const char* const kRedirectUri = "http://127.0.0.1:17995/callback";
constexpr std::int32_t kRedirectPort = 17995;
constexpr std::int32_t kMaxTitlePoints = 300;

// Sends the redirect listener a redirect that carries only an error, so that a
// wait no browser will end returns at once.
void WakeListener()
{
    const std::uint64_t stream = TavixNet_TcpConnect("127.0.0.1", kRedirectPort);
    if (stream == TavixNetInvalidHandle)
        return;
    const std::string request = "GET /callback?error=sign_in_abandoned HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::int32_t sent = 0;
    TavixNet_TcpSend(stream, TavixNetBytes(request.begin(), request.end()), sent);
    TavixNetBytes answer;
    TavixNet_TcpReceive(stream, answer, 0, 5000);
    TavixNet_SocketClose(stream);
}

// The wait for the browser's redirect, on a thread of its own. Start() returns
// once the listener is bound (true) or could not be (false). The thread is
// joined by Finish() and, on every other path, by the destructor.
class RedirectWait {
public:
    RedirectWait() = default;
    RedirectWait(const RedirectWait&) = delete;
    RedirectWait& operator=(const RedirectWait&) = delete;
    ~RedirectWait() { Join(); }

    bool Start()
    {
        try {
            thread_ = std::thread([this] { Run(); });
        } catch (const std::exception&) {
            result_ = TavixNetResult::Error(TavixNetResultCode::OutOfResources, "cannot start waiting for the sign-in redirect");
            return false;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return phase_ != Phase::Starting; });
        return phase_ == Phase::Listening;
    }

    // Ends a wait that no browser will end; Finish() then still has to be called.
    void Abandon()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (phase_ == Phase::Listening) {
            lock.unlock();
            WakeListener();
        }
    }

    // Joins the thread and gives the listener's result and the redirect.
    TavixNetResult Finish(TavixNetOAuth2CallbackResult& callback)
    {
        Join();
        callback = callback_;
        return result_;
    }

private:
    enum class Phase { Starting, Listening, Done };

    void Run()
    {
        TavixNetOAuth2CallbackResult callback;
        TavixNetResult result;
        try {
            result = TavixNet_OAuth2WaitForCallback(kRedirectUri, callback, kSignInWaitMs, std::string(), [this] {
                std::lock_guard<std::mutex> lock(mutex_);
                phase_ = Phase::Listening;
                changed_.notify_all();
            });
        } catch (...) {
            result = TavixNetResult::Error(TavixNetResultCode::Unknown, "the wait for the sign-in redirect failed");
        }
        std::lock_guard<std::mutex> lock(mutex_);
        callback_ = std::move(callback);
        result_ = std::move(result);
        phase_ = Phase::Done;
        changed_.notify_all();
    }

    void Join()
    {
        if (thread_.joinable())
            thread_.join();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    Phase phase_ = Phase::Starting;
    TavixNetOAuth2CallbackResult callback_;
    TavixNetResult result_;
    std::thread thread_;
};

// A token request (code exchange or refresh) at the web site's token endpoint,
// as the app itself: HTTP basic with the client id and an empty password. An
// error reply of the endpoint is reported through the token reader.
TavixNetResult ExchangeOrRefresh(const std::string& authBase, const std::string& clientId, const FormFields& fields,
                                 TavixNetOAuth2Token& token)
{
    token = TavixNetOAuth2Token{};
    JSONValue reply;
    int status = 0;
    TavixNetResult posted =
        FormPost(JoinUrl(authBase, "/api/v1/access_token"), fields, "", clientId, "", reply, &status);
    if (!posted.ok && reply.IsNull())
        return posted;
    TavixNetResult read = TavixNet_OAuth2ParseTokenResponse(TavixCanvas::JSON::Serialize(reply), token);
    if (!read.ok) {
        read.httpStatus = status;
        return read;
    }
    if (!posted.ok) {
        // A failed exchange whose body happens to hold a token is still no token.
        token = TavixNetOAuth2Token{};
        return posted;
    }
    return read;
}

// The community as the user typed it, without leading and trailing slashes and
// one leading "r/"; the user's own community "u_<name>" when nothing is left.
std::string NormalizeSubreddit(const std::string& text, const std::string& name)
{
    const std::size_t start = text.find_first_not_of('/');
    std::string subreddit = start == std::string::npos ? std::string() : text.substr(start);
    if (subreddit.rfind("r/", 0) == 0)
        subreddit.erase(0, 2);
    while (!subreddit.empty() && subreddit.back() == '/')
        subreddit.pop_back();
    return subreddit.empty() ? "u_" + name : subreddit;
}

// Opens the consent page once the redirect listener is bound and waits for the
// redirect. The wait thread is joined on every path; the browser is never
// opened when the listener could not be bound.
TavixNetResult AwaitConsent(const AuthInput& input, const std::string& consentUrl,
                            TavixNetOAuth2CallbackResult& callback)
{
    RedirectWait wait;
    if (!wait.Start())
        return wait.Finish(callback);
    try {
        input.onOpenUrl(consentUrl);
    } catch (const std::exception& error) {
        wait.Abandon();
        wait.Finish(callback);
        return TavixNetResult::Error(TavixNetResultCode::Unknown, std::string("the browser could not be opened: ") + error.what());
    } catch (...) {
        wait.Abandon();
        wait.Finish(callback);
        return TavixNetResult::Error(TavixNetResultCode::Unknown, "the browser could not be opened");
    }
    return wait.Finish(callback);
}

} // namespace

TavixNetResult RedditConnector::Authenticate(const AuthInput& input, Account& account, std::string& credentials)
{
    account = Account{};
    credentials.clear();
    if (input.clientId.empty())
        return TavixNetResult::Error(TavixNetResultCode::InvalidArgument,
                    "Reddit sign-in needs your app's client id (register an 'installed app' with redirect "
                    "http://127.0.0.1:17995/callback)");
    if (!input.onOpenUrl)
        return TavixNetResult::Error(TavixNetResultCode::InvalidArgument, "Reddit sign-in needs a browser callback (onOpenUrl)");
    const std::string authBase = input.server.empty() ? std::string(kWebBase) : input.server;
    const std::string apiBase = input.server.empty() ? std::string(kApiBase) : input.server;
    TavixNetResult allowed = CheckServerUrls({authBase, apiBase});
    if (!allowed.ok)
        return allowed;

    TavixNetOAuth2Config settings;
    settings.authorizationEndpoint = JoinUrl(authBase, "/api/v1/authorize");
    settings.clientId = input.clientId;
    settings.redirectUri = kRedirectUri;
    settings.scopes = {"identity", "submit"};
    settings.extraAuthParams = {{"duration", "permanent"}};
    const std::string state = TavixNet_OAuth2GenerateState(32);
    if (state.empty())
        return TavixNetResult::Error(TavixNetResultCode::Unknown, "no random source for the state");
    const std::string consentUrl = TavixNet_OAuth2BuildAuthUrl(settings, TavixNetOAuth2Pkce{}, state);

    TavixNetOAuth2CallbackResult callback;
    TavixNetResult waited = AwaitConsent(input, consentUrl, callback);
    if (!waited.ok)
        return waited;
    if (!callback.error.empty())
        return TavixNetResult::Error(TavixNetResultCode::AuthenticationFailed, "authorization denied: " + callback.error);
    if (callback.state != state)
        return TavixNetResult::Error(TavixNetResultCode::AuthenticationFailed, "state mismatch in authorization redirect (possible CSRF)");

    TavixNetOAuth2Token token;
    TavixNetResult exchanged = ExchangeOrRefresh(
        authBase, input.clientId,
        {{"grant_type", "authorization_code"}, {"code", callback.code}, {"redirect_uri", kRedirectUri}}, token);
    if (!exchanged.ok)
        return exchanged;

    JSONValue me;
    TavixNetResult identified =
        JsonRequest(TavixNetHttpMethod::Get, JoinUrl(apiBase, "/api/v1/me"), JSONValue(), token.accessToken, me);
    if (!identified.ok)
        return identified;
    const std::string name = me.Get("name").GetString("");
    if (name.empty())
        return TavixNetResult::Error(TavixNetResultCode::AuthenticationFailed, "/api/v1/me returned no user name");
    const std::string subreddit = NormalizeSubreddit(input.identifier, name);

    account.network = SocialNetwork::Reddit;
    account.id = MakeAccountId(SocialNetwork::Reddit, name, subreddit);
    account.displayName = "u/" + name;
    account.handle = "u/" + name + " \xE2\x86\x92 r/" + subreddit;
    account.server = apiBase;
    JSONValue saved = JSONValue::MakeObject();
    saved.Set("auth_base", authBase);
    saved.Set("api_base", apiBase);
    saved.Set("client_id", input.clientId);
    saved.Set("access_token", token.accessToken);
    saved.Set("refresh_token", token.refreshToken);
    saved.Set("subreddit", subreddit);
    saved.Set("username", name);
    credentials = TavixCanvas::JSON::Serialize(saved);
    return TavixNetResult::Success();
}

TavixNetResult RedditConnector::PublishPost(const Account& account, std::string& credentials, const AdaptedPost& post,
                                            PostResult& result)
{
    result = PostResult{};
    StoredSession session = ReadStoredSession(credentials, account, kWebBase);
    const std::string subreddit = session.saved.Get("subreddit").GetString("");
    if (session.accessToken.empty() || subreddit.empty())
        return TavixNetResult::Error(TavixNetResultCode::AuthenticationFailed, "account has no stored session");
    TavixNetResult allowed = CheckServerUrls({session.authBase, session.apiBase});
    if (!allowed.ok)
        return allowed;

    const std::string& text = post.draft.text;
    const std::size_t lineEnd = text.find('\n');
    const std::string firstLine = text.substr(0, lineEnd);
    const std::string rest = lineEnd == std::string::npos ? std::string() : text.substr(lineEnd + 1);
    const FormFields form = {{"api_type", "json"},
                             {"sr", subreddit},
                             {"kind", "self"},
                             {"title", TruncateToPoints(firstLine, kMaxTitlePoints)},
                             {"text", rest}};
    const std::string submitUrl = JoinUrl(session.apiBase, "/api/submit");
    JSONValue reply;
    TavixNetResult submitted = AttemptWithOneRenewal(
        session, credentials, !session.refreshToken.empty() && !session.clientId.empty(),
        [&](const std::string& token, int& status) { return FormPost(submitUrl, form, token, "", "", reply, &status); },
        [&](TavixNetOAuth2Token& token) {
            return ExchangeOrRefresh(session.authBase, session.clientId,
                                     {{"grant_type", "refresh_token"}, {"refresh_token", session.refreshToken}}, token);
        });
    if (!submitted.ok)
        return submitted;

    // Reddit answers a refused post with 200 and a list of [code, text, field]
    // entries: any entry is a failure, whatever it says.
    const JSONValue& answer = reply.Get("json");
    const JSONValue& errors = answer.Get("errors");
    if (errors.GetSize() > 0) {
        const JSONValue& first = errors.At(0);
        std::string message = first.At(0).GetString("");
        if (message.empty())
            message = "submit failed";
        const std::string detail = first.At(1).GetString("");
        if (!detail.empty())
            message += ": " + detail;
        return TavixNetResult::Error(TavixNetResultCode::HttpError, message);
    }
    const JSONValue& data = answer.Get("data");
    std::string postId = data.Get("name").GetString("");
    if (postId.empty())
        postId = data.Get("id").GetString("");
    if (postId.empty())
        return TavixNetResult::Error(TavixNetResultCode::HttpError, "Reddit returned no post id");
    result.accountId = account.id;
    result.network = SocialNetwork::Reddit;
    result.postId = postId;
    result.url = data.Get("url").GetString("");
    return TavixNetResult::Success();
}

} // namespace TavixSocial
