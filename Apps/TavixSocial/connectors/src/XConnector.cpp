// The X connector.
#include "TavixSocial/XConnector.h"

#include "TavixSocial/ConnectorFactory.h"

#include "TavixSocial/ConnectorSupport.h"
#include "TavixSocial/UserText.h"
#include "TavixSocial/WebRequests.h"

#include "TavixCanvas/StringUtil.h"
#include "TavixNetHttp.h"
#include "TavixNetOAuth2.h"
#include "TavixNetUrl.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace TavixSocial {

namespace {

using TavixCanvas::JSONValue;

// The network's web site (consent page, public post links) and its API host
// (token endpoint and every call with a bearer token).
const char* const kSiteBase = "https://x.com";
const char* const kXApiBase = "https://api.x.com";

// The token endpoint of a public client: the client id travels as a form field.
TavixNetOAuth2Config TokenConfig(const std::string& apiBase, const std::string& clientId)
{
    TavixNetOAuth2Config config;
    config.tokenEndpoint = JoinUrl(apiBase, "/2/oauth2/token");
    config.clientId = clientId;
    config.usePkce = true;
    config.clientSecretInBody = false;
    return config;
}

// What a sign-in asks for: posting, reading the user, renewing the token, and
// uploading media.
const std::vector<std::string> kScopes = {"tweet.read", "tweet.write", "users.read", "offline.access", "media.write"};

// Videos go up in segments of this size.
constexpr std::size_t kSegmentBytes = 1024 * 1024;
// How long a processed medium is waited for, and the longest pause between two
// looks at it.
constexpr auto kLongestProcessing = std::chrono::minutes(10);
constexpr std::int64_t kLongestPollSeconds = 60;

// The media id of an upload reply: "data" -> "id", else the top-level
// "media_id_string"; empty when neither is there.
std::string MediaIdOf(const JSONValue& reply)
{
    std::string id = reply.Get("data").Get("id").GetString("");
    return id.empty() ? reply.Get("media_id_string").GetString("") : id;
}

// True for a GIF of more than one image (an animated one). Walks the blocks of
// the file; what does not parse counts as a still picture.
bool IsAnimatedGif(const TavixNetBytes& data)
{
    if (data.size() < 13 || std::memcmp(data.data(), "GIF", 3) != 0)
        return false;
    std::size_t at = 13;
    const auto skipColourTable = [&](std::uint8_t packed) {
        if ((packed & 0x80) != 0)
            at += std::size_t{3} << ((packed & 7) + 1);
    };
    const auto skipSubBlocks = [&] {
        while (at < data.size() && data[at] != 0)
            at += std::size_t{data[at]} + 1;
        ++at;
    };
    skipColourTable(data[10]);
    int images = 0;
    while (at < data.size()) {
        if (data[at] == 0x21) { // an extension: label, then sub-blocks
            at += 2;
            skipSubBlocks();
        } else if (data[at] == 0x2C && at + 10 <= data.size()) { // an image
            if (++images > 1)
                return true;
            const std::uint8_t packed = data[at + 9];
            at += 10;
            skipColourTable(packed);
            ++at; // the LZW code size
            skipSubBlocks();
        } else {
            break; // the trailer, or what does not parse
        }
    }
    return false;
}

// Whether the calling thread's transfers were told to stop
// (TavixNet_SetThreadCancelFlag), so that a wait between polls ends too.
bool ThreadCancelled()
{
    const std::atomic<bool>* flag = TavixNet_SetThreadCancelFlag(nullptr);
    TavixNet_SetThreadCancelFlag(flag);
    return flag != nullptr && flag->load();
}

// Waits `seconds`, in short steps that end early when the thread is cancelled.
void PauseUnlessCancelled(std::int64_t seconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until && !ThreadCancelled())
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// After the last segment X may still be processing the medium: its
// "processing_info" says when to look again, until "succeeded" or "failed".
TavixNetResult AwaitProcessing(const std::string& apiBase, const std::string& accessToken, const std::string& id,
                               const std::string& path, JSONValue info, int& status)
{
    const std::string fileName = "“" + OneLineOfAtMost(Utf8FileNameOf(path), kMediaAnswerMax) + "”";
    const auto deadline = std::chrono::steady_clock::now() + kLongestProcessing;
    for (;;) {
        const std::string state = info.Get("state").GetString("succeeded");
        if (state == "succeeded")
            return TavixNetResult::Success();
        if (state == "failed") {
            const std::string why = MediaAnswerToTell(info.Get("error").Get("message").GetString(""));
            TavixNetResult failed = TavixNetResult::Error(
                TavixNetResultCode::HttpError, "X could not process " + fileName + (why.empty() ? "" : ": " + why));
            // The same medium meets the same answer: told as a refusal for good.
            failed.httpStatus = 422;
            return failed;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return TavixNetResult::Error(TavixNetResultCode::Timeout,
                                         "X was still processing " + fileName + " after ten minutes");
        PauseUnlessCancelled(
            std::clamp<std::int64_t>(info.Get("check_after_secs").GetInteger(1), 1, kLongestPollSeconds));
        if (ThreadCancelled())
            return TavixNetResult::Error(TavixNetResultCode::Cancelled, "Cancelled");
        JSONValue reply;
        TavixNetResult polled =
            JsonRequest(TavixNetHttpMethod::Get,
                        JoinUrl(apiBase, "/2/media/upload?command=STATUS&media_id=" + TavixNet_UrlEncode(id)),
                        JSONValue(), accessToken, reply, &status);
        if (!polled.ok)
            return WithMediaNamed(std::move(polled), {path});
        info = reply.Get("data").Get("processing_info");
    }
}

// A video or an animated GIF in segments: initialized with its type, size and
// category, appended a segment at a time, finalized, then waited for.
TavixNetResult UploadInSegments(const std::string& apiBase, const std::string& accessToken,
                                const MediaAttachment& media, const std::string& category, const TavixNetBytes& data,
                                std::string& mediaId, int& status)
{
    TavixCanvas::JSONWriter init;
    init.BeginObject()
        .Key("media_type")
        .String(MediaTypeOf(media))
        .Key("total_bytes")
        .Integer(static_cast<std::int64_t>(data.size()))
        .Key("media_category")
        .String(category)
        .EndObject();
    JSONValue reply;
    TavixNetResult sent = JsonRequest(TavixNetHttpMethod::Post, JoinUrl(apiBase, "/2/media/upload/initialize"),
                                      JsonText{init.Take()}, accessToken, reply, &status);
    if (!sent.ok)
        return WithMediaNamed(std::move(sent), {media.path});
    const std::string id = MediaIdOf(reply);
    if (id.empty())
        return WithMediaNamed(TavixNetResult::Error(TavixNetResultCode::HttpError, "media upload returned no id"),
                              {media.path});
    const std::string upload = JoinUrl(apiBase, "/2/media/upload/" + TavixNet_UrlEncode(id));
    for (std::size_t start = 0, segment = 0; start < data.size(); start += kSegmentBytes, ++segment) {
        const auto first = data.begin() + static_cast<std::ptrdiff_t>(start);
        const auto last = data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), start + kSegmentBytes));
        sent = MultipartPost(upload + "/append", {{"segment_index", std::to_string(segment)}},
                             {MediaFilePart("media", media, TavixNetBytes(first, last))}, accessToken, reply, &status);
        if (!sent.ok)
            return WithMediaNamed(std::move(sent), {media.path});
    }
    sent = JsonRequest(TavixNetHttpMethod::Post, upload + "/finalize", JSONValue(), accessToken, reply, &status);
    if (!sent.ok)
        return WithMediaNamed(std::move(sent), {media.path});
    sent = AwaitProcessing(apiBase, accessToken, id, media.path, reply.Get("data").Get("processing_info"), status);
    if (sent.ok)
        mediaId = id;
    return sent;
}

// The videos X takes (MediaTypeRefusal), sent in segments; its pictures go in
// one request.
bool IsXVideo(const std::string& type)
{
    return type == "video/mp4" || type == "video/quicktime" || type == "video/webm";
}

// Every attachment with the type its content shows, checked before anything
// is sent: a file X does not take is refused here, not by X after uploads.
TavixNetResult TypedMedia(const std::vector<MediaAttachment>& media, std::vector<MediaAttachment>& typed)
{
    typed = media;
    for (MediaAttachment& medium : typed) {
        std::string type;
        TavixNetResult read = ReadMediaType(medium, type);
        if (!read.ok)
            return read;
        medium.mime = TavixCanvas::AsciiLower(type);
        const std::string refusal = MediaTypeRefusal(SocialNetwork::X, medium.mime, medium.path);
        if (!refusal.empty())
            return TavixNetResult::Error(TavixNetResultCode::InvalidArgument, refusal);
    }
    return TavixNetResult::Success();
}

// One medium, typed by TypedMedia: a picture in one request, a video or an
// animated GIF in segments.
TavixNetResult UploadOneMedium(const std::string& apiBase, const std::string& accessToken, const MediaAttachment& media,
                               std::int64_t maxMediaBytes, std::string& mediaId, int& status)
{
    TavixNetBytes data;
    TavixNetResult loaded = LoadFileBytes(media.path, data, maxMediaBytes);
    if (!loaded.ok)
        return loaded;
    const std::string& type = media.mime;
    if (IsXVideo(type))
        return UploadInSegments(apiBase, accessToken, media, "tweet_video", data, mediaId, status);
    if (type == "image/gif" && IsAnimatedGif(data))
        return UploadInSegments(apiBase, accessToken, media, "tweet_gif", data, mediaId, status);
    JSONValue reply;
    TavixNetResult sent = MultipartPost(JoinUrl(apiBase, "/2/media/upload"), {{"media_category", "tweet_image"}},
                                        {MediaFilePart("media", media, std::move(data))}, accessToken, reply, &status);
    if (!sent.ok)
        return WithMediaNamed(std::move(sent), {media.path});
    mediaId = MediaIdOf(reply);
    if (mediaId.empty())
        return WithMediaNamed(TavixNetResult::Error(TavixNetResultCode::HttpError, "media upload returned no id"),
                              {media.path});
    return sent;
}

// One attempt: every medium uploaded, then the post created. `status` gets the
// HTTP status of the last request made, so that a 401 can be told apart; an
// upload refused with 403 sets `uploadRefused`; `risk` tells whether a failed
// post request may have made the post (X knows no repeats).
TavixNetResult TryPublishTweet(const std::string& apiBase, const std::string& accessToken, const AdaptedPost& post,
                               std::int64_t maxMediaBytes, JSONValue& reply, int& status, bool& uploadRefused,
                               RetryRisk& risk)
{
    status = 0;
    uploadRefused = false;
    risk = RetryRisk::None;
    JSONValue mediaIds = JSONValue::MakeArray();
    for (const MediaAttachment& media : post.draft.media) {
        std::string mediaId;
        TavixNetResult uploaded = UploadOneMedium(apiBase, accessToken, media, maxMediaBytes, mediaId, status);
        if (!uploaded.ok) {
            uploadRefused = status == 403;
            return uploaded;
        }
        mediaIds.Append(mediaId);
    }
    TavixCanvas::JSONWriter body;
    body.BeginObject().Key("text").String(post.draft.text);
    if (mediaIds.GetSize() > 0)
        body.Key("media").BeginObject().Key("media_ids").Value(mediaIds).EndObject();
    body.EndObject();
    const TavixNetResult posted = JsonRequest(TavixNetHttpMethod::Post, JoinUrl(apiBase, "/2/tweets"),
                                              JsonText{body.Take()}, accessToken, reply, &status);
    risk = RiskAfterPostRequest(posted, false);
    return posted;
}

// The scopes asked for, blank-separated as a token reply lists them.
std::string Joined(const std::vector<std::string>& scopes)
{
    std::string text;
    for (const std::string& scope : scopes)
        text += (text.empty() ? "" : " ") + scope;
    return text;
}

// True when a blank-separated scope list holds `scope`.
bool HasScope(const std::string& scopes, const std::string& scope)
{
    return (" " + scopes + " ").find(" " + scope + " ") != std::string::npos;
}

// The credentials text of a signed-in account: its session, its name and
// what it may do (`scope`).
std::string XCredentials(const BrowserSignIn& signIn, const std::string& clientId, const TavixNetOAuth2Token& token,
                         const std::string& username, const std::string& scope)
{
    JSONValue saved = BrowserSessionCredentials(signIn, false, clientId, "", token);
    saved.Set("username", username);
    saved.Set("scope", scope);
    return TavixCanvas::JSON::Serialize(saved);
}

} // namespace

TavixNetResult XConnector::Authenticate(const AuthInput& input, Account& account, std::string& credentials)
{
    account = Account{};
    credentials.clear();
    BrowserSignIn signIn;
    TavixNetResult started = StartBrowserSignIn(SocialNetwork::X, input,
                                                {"X", "your app's OAuth2 client id", "register an app with redirect"},
                                                false, kSiteBase, kXApiBase, signIn);
    if (!started.ok)
        return started;
    const std::string& apiBase = signIn.apiBase;

    TavixNetOAuth2Config settings = TokenConfig(apiBase, input.clientId);
    settings.authorizationEndpoint = JoinUrl(signIn.authBase, "/i/oauth2/authorize");
    settings.scopes = kScopes;
    settings.redirectUri = signIn.redirectUri;
    TavixNetOAuth2Token token;
    const TavixNetResult signedIn = ConsentAndExchange(input, settings, true, token);
    if (!signedIn.ok)
        return signedIn;

    JSONValue me;
    TavixNetResult identified =
        JsonRequest(TavixNetHttpMethod::Get, JoinUrl(apiBase, "/2/users/me"), JSONValue(), token.accessToken, me);
    if (!identified.ok)
        return identified;
    const JSONValue& user = me.Get("data");
    const std::string username = user.Get("username").GetString("");
    if (username.empty())
        return TavixNetResult::Error(TavixNetResultCode::AuthenticationFailed, "/2/users/me returned no username");

    account.network = SocialNetwork::X;
    account.id = MakeAccountId(SocialNetwork::X, username, "");
    account.handle = "@" + username;
    account.displayName = user.Get("name").GetString("");
    if (account.displayName.empty())
        account.displayName = username;
    account.server = apiBase;
    // An account signed in before media.write was asked for has no "scope".
    credentials = XCredentials(signIn, input.clientId, token, username,
                               token.scope.empty() ? Joined(settings.scopes) : token.scope);
    return TavixNetResult::Success();
}

TavixNetResult XConnector::PublishPost(const Account& account, std::string& credentials, const AdaptedPost& post,
                                       PostResult& result)
{
    result = PostResult{};
    result.retryRisk = RetryRisk::None;
    StoredSession session = ReadStoredSession(credentials, account, "");
    const std::string& apiBase = session.apiBase;
    const std::string username = session.saved.Get("username").GetString("");
    if (session.accessToken.empty())
        return TavixNetResult::Error(TavixNetResultCode::AuthenticationFailed, "account has no stored session");
    TavixNetResult allowed = CheckServerUrl(apiBase);
    if (!allowed.ok)
        return allowed;

    const std::int64_t maxMediaBytes = Capabilities().maxMediaBytes;
    AdaptedPost typed = post;
    TavixNetResult checked = TypedMedia(post.draft.media, typed.draft.media);
    if (!checked.ok)
        return checked;
    JSONValue reply;
    bool uploadRefused = false;
    TavixNetResult attempt = AttemptWithOneRenewal(
        session, credentials, !session.refreshToken.empty() && !session.clientId.empty(),
        [&](const std::string& token, int& status) {
            return TryPublishTweet(apiBase, token, typed, maxMediaBytes, reply, status, uploadRefused,
                                   result.retryRisk);
        },
        [&](TavixNetOAuth2Token& token) {
            return TavixNet_OAuth2Refresh(TokenConfig(apiBase, session.clientId), session.refreshToken, token);
        });
    if (!attempt.ok) {
        // Uploads need media.write, which sign-ins of older versions did not ask for.
        if (uploadRefused && !HasScope(session.saved.Get("scope").GetString(""), "media.write"))
            attempt.message = "X refused the upload: this account was signed in without the media.write "
                              "permission; remove it and add it again to sign in anew (" +
                attempt.message + ")";
        return attempt;
    }

    // X always names the post it made: an answer without its id is not X's
    // (a proxy's page, say), and whether the post was made is unknown.
    const std::string postId = reply.Get("data").Get("id").GetString("");
    if (postId.empty()) {
        result.retryRisk = RetryRisk::Duplicate;
        return TavixNetResult::Error(TavixNetResultCode::Unknown, "the answer to the post was not X's (no post id)");
    }
    result.accountId = account.id;
    result.network = SocialNetwork::X;
    result.postId = postId;
    if (!username.empty())
        result.url = std::string(kSiteBase) + "/" + username + "/status/" + postId;
    return TavixNetResult::Success();
}

std::shared_ptr<ISocialConnector> MakeXConnector()
{
    return std::make_shared<XConnector>();
}

ConnectorProfile XProfile()
{
    return BrowserSignInProfile([](const BrowserSignIn& signIn, const TavixNetOAuth2Token& token) {
        return XCredentials(signIn, "example-client", token, "example_user", Joined(kScopes));
    });
}

} // namespace TavixSocial
