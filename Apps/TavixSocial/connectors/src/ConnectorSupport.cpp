// Steps the network connectors share.
#include "TavixSocial/ConnectorSupport.h"

#include "TavixSocial/UserText.h"

#include "TavixCanvas/Utf8.h"
#include "TavixNetMime.h"
#include "TavixNetOAuth2.h"
#include "TavixNetSocket.h"
#include "TavixNetUrl.h"

#include <openssl/sha.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <ctime>

namespace TavixSocial {

namespace {

// Sends the redirect listener on `port` a redirect that carries only an error,
// so that a wait no browser will end returns at once.
void WakeListener(std::int32_t port)
{
    // If nothing listens on the port any more, there is no wait to end and the function just
    // returns.
    const std::uint64_t stream = TavixNet_TcpConnect("127.0.0.1", port);
    if (stream == TavixNetInvalidHandle)
        return;
    const std::string request = "GET /callback?error=sign_in_abandoned HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::int32_t sent = 0;
    TavixNet_TcpSend(stream, TavixNetBytes(request.begin(), request.end()), sent);
    // The answer is read before the socket is closed, and its content is dropped.
    TavixNetBytes answer;
    TavixNet_TcpReceive(stream, answer, 0, 5000);
    TavixNet_SocketClose(stream);
}

// The wait for the browser's redirect, on a thread of its own. Start() returns
// once the listener is bound (true) or could not be (false). The thread is
// joined by Finish() and, on every other path, by the destructor.
class RedirectWait {
public:
    RedirectWait(std::string redirectUri, std::int32_t port) : redirectUri_(std::move(redirectUri)), port_(port) { }
    // The thread works on this object through its address, so it must not be copied.
    RedirectWait(const RedirectWait&) = delete;
    RedirectWait& operator=(const RedirectWait&) = delete;
    // Destroying a std::thread that is still joinable would terminate the program.
    ~RedirectWait() { Join(); }

    bool Start()
    {
        try {
            thread_ = std::thread([this] { Run(); });
        } catch (const std::exception&) {
            // No thread exists at this point, so the result is written without the lock, and
            // Finish() can return it because its join then does nothing.
            result_ = TavixNetResult::Error(TavixNetResultCode::OutOfResources,
                                            "cannot start waiting for the sign-in redirect");
            return false;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        // Waits for either outcome: Listening when the port is bound, or Done when the wait ended
        // without getting that far. Testing only for Listening would block forever after a failed
        // bind.
        changed_.wait(lock, [this] { return phase_ != Phase::Starting; });
        return phase_ == Phase::Listening;
    }

    // Ends a wait that no browser will end; Finish() then still has to be called.
    void Abandon()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (phase_ == Phase::Listening) {
            // Released before connecting, because Run() needs the same mutex to record its result.
            lock.unlock();
            WakeListener(port_);
        }
    }

    // Joins the thread and gives the listener's result and the redirect.
    TavixNetResult Finish(TavixNetOAuth2CallbackResult& callback)
    {
        // After the join no other thread touches the members, so they are read without the lock.
        Join();
        callback = callback_;
        return result_;
    }

private:
    // Moves forward only: Starting, Listening, Done, or straight from Starting to Done when the
    // listener could not be bound.
    enum class Phase { Starting, Listening, Done };

    void Run()
    {
        // The results are collected in locals and moved into the members under the lock, so it is
        // not held during the long wait.
        TavixNetOAuth2CallbackResult callback;
        TavixNetResult result;
        try {
            // The last argument is called once the listener is bound; it is what lets Start()
            // return and the browser open.
            result = TavixNet_OAuth2WaitForCallback(redirectUri_, callback, kSignInWaitMs, std::string(), [this] {
                std::lock_guard<std::mutex> lock(mutex_);
                phase_ = Phase::Listening;
                changed_.notify_all();
            });
        } catch (...) {
            // An exception leaving a thread's function would terminate the program, so it becomes
            // a result, and the phase still reaches Done.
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

    const std::string redirectUri_;
    const std::int32_t port_;
    std::mutex mutex_;
    std::condition_variable changed_;
    Phase phase_ = Phase::Starting;
    TavixNetOAuth2CallbackResult callback_;
    TavixNetResult result_;
    std::thread thread_;
};

} // namespace

// Checks the input and fills in the addresses before anything is opened or sent. The redirect
// address is set first because the message about missing client data quotes it.
TavixNetResult StartBrowserSignIn(SocialNetwork network, const AuthInput& input, const BrowserSignInTexts& texts,
                                  bool needsSecret, const std::string& defaultAuthBase,
                                  const std::string& defaultApiBase, BrowserSignIn& signIn)
{
    signIn = BrowserSignIn{};
    signIn.redirectUri = RedirectUriOf(network);
    const std::string label = texts.label;
    if (input.clientId.empty() || (needsSecret && input.secret.empty()))
        return TavixNetResult::Error(TavixNetResultCode::InvalidArgument,
                                     label + " sign-in needs " + texts.needs + " (" + texts.registration + " " +
                                         signIn.redirectUri + ")");
    if (!input.onOpenUrl)
        return TavixNetResult::Error(TavixNetResultCode::InvalidArgument,
                                     label + " sign-in needs a browser callback (onOpenUrl)");
    // One server given by the user serves for both sign-in and API; without one, each has its own
    // default.
    signIn.authBase = input.server.empty() ? defaultAuthBase : input.server;
    signIn.apiBase = input.server.empty() ? defaultApiBase : input.server;
    return CheckServerUrls({signIn.authBase, signIn.apiBase});
}

// Runs the browser part of the sign-in in a fixed order: make the verifier and state, bind the
// listener, open the browser, wait, then check the redirect. The code and verifier are filled in
// only when all of it succeeded.
TavixNetResult AwaitBrowserConsent(const AuthInput& input, const TavixNetOAuth2Config& settings, bool withPkce,
                                   std::string& code, std::string& codeVerifier)
{
    code.clear();
    codeVerifier.clear();
    TavixNetOAuth2Pkce pkce;
    if (withPkce) {
        pkce = TavixNet_OAuth2GeneratePkce();
        if (!pkce.IsValid())
            return TavixNetResult::Error(TavixNetResultCode::Unknown, "no random source for the PKCE verifier");
    }
    // A fresh value for each sign-in, compared below with the one the redirect brings back.
    const std::string state = TavixNet_OAuth2GenerateState(32);
    if (state.empty())
        return TavixNetResult::Error(TavixNetResultCode::Unknown, "no random source for the state");
    const std::string consentUrl = TavixNet_OAuth2BuildAuthUrl(settings, pkce, state);

    // The browser opens only once the listener is bound.
    TavixNetUrlComponents redirect;
    // The port is needed only to wake the listener when the browser could not be opened.
    const std::int32_t port = TavixNet_ParseUrl(settings.redirectUri, redirect).ok ? redirect.port : 0;
    RedirectWait wait(settings.redirectUri, port);
    TavixNetOAuth2CallbackResult callback;
    // Finish() returns the reason why the listener did not start.
    if (!wait.Start())
        return wait.Finish(callback);
    std::string failure;
    // The callback belongs to the caller and may throw anything; the exception is kept as text so
    // that the waiting thread can be ended first.
    try {
        input.onOpenUrl(consentUrl);
    } catch (const std::exception& error) {
        failure = std::string("the browser could not be opened: ") + error.what();
    } catch (...) {
        failure = "the browser could not be opened";
    }
    if (!failure.empty()) {
        // Without this, Finish() would block until kSignInWaitMs had run out, as no browser will
        // send the redirect.
        wait.Abandon();
        wait.Finish(callback);
        return TavixNetResult::Error(TavixNetResultCode::Unknown, failure);
    }
    TavixNetResult waited = wait.Finish(callback);
    if (!waited.ok)
        return waited;
    // A refusal is reported with its own reason before the state is compared; either way no code
    // is handed out.
    if (!callback.error.empty()) {
        std::string message = "authorization denied: " + callback.error;
        if (!callback.errorDescription.empty())
            message += " \xE2\x80\x94 " + callback.errorDescription;
        return TavixNetResult::Error(TavixNetResultCode::AuthenticationFailed, message);
    }
    // A redirect that does not carry this sign-in's state belongs to another request, so its code
    // is not used.
    if (callback.state != state)
        return TavixNetResult::Error(TavixNetResultCode::AuthenticationFailed,
                                     "state mismatch in authorization redirect (possible CSRF)");
    code = callback.code;
    codeVerifier = pkce.codeVerifier;
    return TavixNetResult::Success();
}

// The token is requested only after consent gave a code; a failed consent leaves the token
// argument untouched.
TavixNetResult ConsentAndExchange(const AuthInput& input, const TavixNetOAuth2Config& settings, bool withPkce,
                                  TavixNetOAuth2Token& token)
{
    std::string code;
    std::string verifier;
    const TavixNetResult consented = AwaitBrowserConsent(input, settings, withPkce, code, verifier);
    if (!consented.ok)
        return consented;
    return TavixNet_OAuth2ExchangeCode(settings, code, verifier, token);
}

TavixCanvas::JSONValue BrowserSessionCredentials(const BrowserSignIn& signIn, bool keepAuthBase,
                                                 const std::string& clientId, const std::string& clientSecret,
                                                 const TavixNetOAuth2Token& token)
{
    TavixCanvas::JSONValue saved = TavixCanvas::JSONValue::MakeObject();
    // When the sign-in address is not kept, ReadStoredSession() later uses the default its caller
    // gives.
    if (keepAuthBase)
        saved.Set("auth_base", signIn.authBase);
    saved.Set("api_base", signIn.apiBase);
    saved.Set("client_id", clientId);
    // A client without a secret gets no such field, while the other fields are written even when
    // empty.
    if (!clientSecret.empty())
        saved.Set("client_secret", clientSecret);
    saved.Set("access_token", token.accessToken);
    saved.Set("refresh_token", token.refreshToken);
    return saved;
}

TavixCanvas::JSONValue ReadCredentials(const std::string& credentials)
{
    return TavixCanvas::JSON::Parse(credentials);
}

std::string MediaTypeOf(const MediaAttachment& media)
{
    // A type stated with the attachment wins over the guess made from its path.
    return media.mime.empty() ? GuessMimeType(media.path) : media.mime;
}

std::string Utf8FileNameOf(const std::string& path)
{
    return ValidUtf8(FileNameOf(path));
}

// Copies well-formed characters byte for byte and replaces each ill-formed part with U+FFFD, so
// "a", the byte 0xFF and "b" become "a", U+FFFD and "b".
std::string ValidUtf8(const std::string& name)
{
    std::string text;
    text.reserve(name.size());
    char32_t point = 0;
    for (std::size_t i = 0; i < name.size();) {
        std::size_t bad = 1;
        const std::size_t length = TavixCanvas::DecodeUtf8(name, i, point, &bad);
        if (length == 0) {
            text += "\xEF\xBF\xBD"; // U+FFFD for the ill-formed part
            // Moves on by at least one byte, without which the loop could stand still.
            i += std::max<std::size_t>(bad, 1);
            continue;
        }
        text.append(name, i, length);
        i += length;
    }
    return text;
}

MultipartFile MediaFilePart(const std::string& partName, const MediaAttachment& media, TavixNetBytes data)
{
    MultipartFile file;
    file.name = partName;
    file.fileName = Utf8FileNameOf(media.path);
    file.contentType = MediaTypeOf(media);
    file.data = std::move(data);
    return file;
}

MultipartFile StreamedMediaPart(const std::string& partName, const MediaAttachment& media)
{
    // The part is built with no data and given the path instead, so the content does not have to
    // be held in memory here.
    MultipartFile file = MediaFilePart(partName, media, {});
    file.path = media.path;
    return file;
}

namespace {

// The longest file name a failed media step tells, in characters.
constexpr std::size_t kMediaNameMax = 120;

// "“a.png”, “b.png”": base names only, each one short line.
std::string QuotedFileNames(const std::vector<std::string>& paths)
{
    std::string names;
    for (const std::string& path : paths)
        names +=
            (names.empty() ? "" : ", ") + std::string("“") + OneLineOfAtMost(Utf8FileNameOf(path), kMediaNameMax) + "”";
    return names;
}

} // namespace

std::string MediaAnswerToTell(std::string_view words)
{
    // Shortening comes last, so that the two removals see the whole text and not a query string or
    // secret cut in half.
    return OneLineOfAtMost(WithoutSecrets(WithoutQueryStrings(words)), kMediaAnswerMax);
}

// Rewrites a failure's message to name the files concerned, leaving its code and status as they
// are. Successes, unreadable files, invalid arguments and cancellations pass through unchanged.
// With status 429, "Too Many Requests (rate limited; try again after T)" for a.png becomes
// "uploading “a.png”: Too Many Requests (HTTP 429; rate limited; try again after T)".
TavixNetResult WithMediaNamed(TavixNetResult failed, const std::vector<std::string>& paths)
{
    if (failed.ok || paths.empty() || failed.code == TavixNetResultCode::FileReadFailed ||
        failed.code == TavixNetResultCode::InvalidArgument || failed.code == TavixNetResultCode::Cancelled)
        return failed;
    // The note of a rate limit at the end ("rate limited; try again after
    // <time>") is the program's own and keeps its time whole.
    std::string_view answer = failed.message;
    std::string_view note;
    // Only a match within the last 64 characters counts as the note; an earlier one is part of the
    // answer. The note is split off so that the shortening below does not touch it.
    if (const std::size_t at = answer.rfind("rate limited"); at != std::string_view::npos && answer.size() - at <= 64) {
        const std::size_t start = at >= 2 && answer.substr(at - 2, 2) == " (" ? at - 2 : at;
        note = answer.substr(start);
        answer = answer.substr(0, start);
    }
    std::string told = MediaAnswerToTell(answer);
    // The status and the note in one pair of parentheses: "Too Many Requests
    // (HTTP 429; rate limited; try again after <time>)".
    std::string tail;
    const std::string status = "HTTP " + std::to_string(failed.httpStatus);
    // A status already told in the answer is not repeated, and a failure without an HTTP status
    // gets none.
    if (failed.httpStatus > 0 && told.find(status) == std::string::npos)
        tail = status;
    // Drops the leading " (" and the closing ")", three characters in all. For an empty note the
    // first test fails, so back() is not called on it.
    if (note.substr(0, 2) == " (" && note.back() == ')')
        note = note.substr(2, note.size() - 3);
    if (!note.empty())
        tail += (tail.empty() ? "" : "; ") + std::string(note);
    // With no answer left to tell, the status and note stand alone without parentheses.
    if (!tail.empty())
        told = told.empty() ? tail : told + " (" + tail + ")";
    // The message is replaced last because answer and note are views into it.
    failed.message = "uploading " + QuotedFileNames(paths) + ": " + told;
    return failed;
}

// With a publish key the result depends only on the inputs, so a repeat gives the same key;
// without one, each call gives a new random key.
std::string IdempotencyKeyFor(const std::string& accountId, const PostDraft& draft)
{
    if (draft.publishKey.empty())
        return TavixNet_OAuth2GenerateState(16);
    // Each text is preceded by its length, so that no two inputs run together.
    std::string input;
    // "ab" and "c" become "2:ab1:c", while "a" and "bc" become "1:a2:bc"; joined without lengths,
    // both would read "abc".
    auto add = [&input](const std::string& text) {
        input += std::to_string(text.size());
        input += ':';
        input += text;
    };
    // The order and choice of these inputs decide the key, so changing them gives a waiting draft
    // a different key from its earlier attempt. Media count by path and alt text, not by file
    // content.
    add(draft.publishKey);
    add(accountId);
    add(draft.text);
    add(draft.visibility);
    for (const MediaAttachment& media : draft.media) {
        add(media.path);
        add(media.alt);
    }
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
    // 16 digest bytes in base64url without padding: 22 characters.
    std::string key = TavixNet_Base64Encode(TavixNetBytes(digest, digest + 16), false);
    // The two characters of plain base64 that have a meaning in URLs are exchanged for their
    // base64url forms.
    for (char& c : key)
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    // Sixteen bytes encode to 24 characters, the last two being padding, which this cuts off.
    key.resize(22);
    return key;
}

// Tells whether a failed request may still have taken effect at the server: it may have arrived
// although no answer came back. Other codes, HttpError among them, count as a known failure.
bool OutcomeUnknown(const TavixNetResult& sent)
{
    if (sent.ok)
        return false;
    switch (sent.code) {
    case TavixNetResultCode::Timeout:
    case TavixNetResultCode::ReceiveFailed:
    case TavixNetResultCode::Cancelled:
    case TavixNetResultCode::Unknown: return true;
    default: return false;
    }
}

// A request known to have failed carries no risk. After a timeout, a repeat is Recognised if it
// can be matched with the first, and otherwise may post a Duplicate.
RetryRisk RiskAfterPostRequest(const TavixNetResult& sent, bool repeatRecognised)
{
    if (!OutcomeUnknown(sent))
        return RetryRisk::None;
    return repeatRecognised ? RetryRisk::Recognised : RetryRisk::Duplicate;
}

void StoreRenewedTokens(TavixCanvas::JSONValue& saved, std::string& credentials, const std::string& accessToken,
                        const std::string& refreshToken)
{
    saved.Set("access_token", accessToken);
    // A renewal that brings no new refresh token keeps the stored one, so that the next renewal
    // still has a token to use.
    if (!refreshToken.empty())
        saved.Set("refresh_token", refreshToken);
    credentials = TavixCanvas::JSON::Serialize(saved);
}

StoredSession ReadStoredSession(const std::string& credentials, const Account& account,
                                const std::string& defaultAuthBase)
{
    StoredSession session;
    // The whole parsed object is kept beside the single fields, so that StoreRenewedTokens() can
    // change the tokens and write the rest, such as a client secret, back unchanged.
    session.saved = ReadCredentials(credentials);
    const TavixCanvas::JSONValue& saved = session.saved;
    session.authBase = saved.Get("auth_base").GetString(defaultAuthBase);
    // Without a stored API address the account's server is used.
    session.apiBase = saved.Get("api_base").GetString(account.server);
    session.clientId = saved.Get("client_id").GetString("");
    session.accessToken = saved.Get("access_token").GetString("");
    session.refreshToken = saved.Get("refresh_token").GetString("");
    return session;
}

ConnectorProfile BrowserSignInProfile(
    std::function<std::string(const BrowserSignIn& signIn, const TavixNetOAuth2Token& token)> credentials)
{
    ConnectorProfile profile;
    profile.exampleSecret = "s3cr3t:access/tok";
    // The given function is moved into the lambda, so the profile owns it and can outlive this
    // call. It is handed a token made from the two strings, so each connector's own credential
    // format is used.
    profile.credentials = [credentials = std::move(credentials)](const std::string& server, const std::string& secret,
                                                                 const std::string& refreshToken) {
        TavixNetOAuth2Token token;
        token.accessToken = secret;
        token.refreshToken = refreshToken;
        return credentials({server, server, ""}, token);
    };
    return profile;
}

TavixNetResult CheckServerUrls(std::initializer_list<std::string_view> urls)
{
    for (auto it = urls.begin(); it != urls.end(); ++it) {
        // A URL given twice (one server for sign-in and API) is checked once.
        if (std::find(urls.begin(), it, *it) != it)
            continue;
        TavixNetResult allowed = CheckServerUrl(*it);
        if (!allowed.ok)
            return allowed;
    }
    return TavixNetResult::Success();
}

std::string UtcTimestampNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    // gmtime_r writes into the local struct, where gmtime would use storage shared between
    // threads.
    gmtime_r(&now, &utc);
    char text[32];
    // Whole seconds in UTC, such as "1970-01-01T00:00:00Z" for time 0: 20 characters and the
    // closing zero, which fit the 32 bytes.
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

} // namespace TavixSocial
