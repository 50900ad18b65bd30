// Steps the network connectors share: their fixed answers, reading credentials
// texts, preparing media uploads, and the keys that make a repeated publish
// recognisable.
#pragma once

#include "TavixSocial/Adaptation.h"
#include "TavixSocial/ConnectorFactory.h"
#include "TavixSocial/RequestBodies.h"
#include "TavixSocial/SocialTypes.h"

#include "TavixCanvas/JSON.h"
#include "TavixNetOAuth2.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace TavixSocial {

// How long a browser sign-in waits for the redirect.
constexpr std::int32_t kSignInWaitMs = 300000;

// What every connector answers alike: its network, the network's fixed
// capability row, and the validation of a post against exactly that row.
template <SocialNetwork kNetwork> class NetworkConnector : public ISocialConnector {
public:
    SocialNetwork Network() const override { return kNetwork; }
    SocialCapabilities Capabilities() const override { return CapabilitiesOf(kNetwork); }
    std::vector<std::string> ValidateDraft(const AdaptedPost& post) const override
    {
        return ValidateAdaptedPost(post, CapabilitiesOf(kNetwork));
    }
};

// A credentials text read leniently: a text that is no JSON reads as a value
// without members.
TavixCanvas::JSONValue ReadCredentials(const std::string& credentials);

// The media type an attachment is uploaded with: its own, or the one its file
// name suggests.
std::string MediaTypeOf(const MediaAttachment& media);

// The last component of a path as UTF-8 (RFC 7578): bytes that are not
// well-formed UTF-8 become U+FFFD; the path itself is left as it is.
std::string Utf8FileNameOf(const std::string& path);

// A text as well-formed UTF-8: each ill-formed part becomes U+FFFD.
std::string ValidUtf8(const std::string& text);

// The media type of an attachment by what its file holds: the desktop's type
// database judges the first bytes (`head`); when they say nothing definite,
// the attachment's own type, else the one its file name suggests. A file
// named "clip.jpg" that holds a QuickTime film is "video/quicktime".
std::string SniffedMediaType(const MediaAttachment& media, const std::uint8_t* head, std::size_t size);
// The same, reading the first bytes of the attachment's file, and its size
// into `size` when given. A file that is not a regular file or cannot be read
// fails with FileReadFailed "cannot read media file: <path>".
TavixNetResult ReadMediaType(const MediaAttachment& media, std::string& type, std::int64_t* size = nullptr);

// A medium as it is known before sending: its type by content (lower case)
// and its size in bytes (-1: not known yet).
struct MediaFacts {
    std::string path;
    std::string type;
    std::int64_t size = -1;
};

// Why a network refuses a medium of `type` (as ReadMediaType tells it, lower
// case) named `fileName`, before anything is sent; empty when it takes it.
// X takes JPEG, PNG, GIF and WebP pictures and MP4, MOV and WebM videos,
// Facebook a picture or a video; the others take any file their connector
// sends. The connectors refuse such a post with this text (InvalidArgument),
// and the compose view shows it as soon as the file's type is known.
std::string MediaTypeRefusal(SocialNetwork network, const std::string& type, const std::string& fileName);

// Every reason `network` refuses a post of these media before anything is
// sent, one text each: MediaTypeRefusal of each medium and, for Telegram,
// TelegramMediaRefusals. The compose view shows them as soon as the files'
// types and sizes are read; the connectors refuse such a post with the first.
std::vector<std::string> MediaRefusals(SocialNetwork network, const std::vector<MediaFacts>& media);

// The longest part of a server's answer a failed media step tells, in characters.
constexpr std::size_t kMediaAnswerMax = 300;

// A server's words about a medium as the user is told them: one line of at
// most kMediaAnswerMax characters, without query strings and credentials
// (UserText.h).
std::string MediaAnswerToTell(std::string_view words);

// A failure of a request that carried media files (an upload, a step of one,
// or a post that sends its files) told with them: "uploading “a.png”: Record
// not found (HTTP 404)"; several files as "“a.png”, “b.png”". Each file by its
// base name only (Utf8FileNameOf); the answer as MediaAnswerToTell, the HTTP
// status unless the answer names it, then the note of a rate limit. Only the
// text changes: a refusal stays a refusal, a rate limit keeps its wait, an
// unknown outcome stays unknown. A success, a file that could not be read
// (FileReadFailed: it names itself), a refusal before sending
// (InvalidArgument) and a cancel come back as they are.
TavixNetResult WithMediaNamed(TavixNetResult failed, const std::vector<std::string>& paths);

// A file part for an attachment: Utf8FileNameOf its path as file name,
// MediaTypeOf as content type; the file is read from the path as it is.
MultipartFile MediaFilePart(const std::string& partName, const MediaAttachment& media, TavixNetBytes data);
// The same part read from the attachment's file while it is sent.
MultipartFile StreamedMediaPart(const std::string& partName, const MediaAttachment& media);

// A key that is the same for every repeat of one post to one account and
// differs between posts: derived from the draft's publish key (set by the
// outbox for its entry), the account and the post's content. A draft without a
// publish key gets a fresh random key (22 base64url characters either way).
std::string IdempotencyKeyFor(const std::string& accountId, const PostDraft& draft);

// True when a failed request may have been carried out all the same: it went
// out and no answer tells (a time-out, the connection lost or the transfer
// stopped after sending). An HTTP answer, or a failure to reach the server,
// tells: false.
bool OutcomeUnknown(const TavixNetResult& sent);

// The retry risk after the request that makes the post failed: when its
// outcome is unknown, Duplicate if the network would not recognise a repeat and
// Recognised if it would; None when the failure was answered. A connector sets
// RetryRisk::None when it starts publishing (nothing is
// posted before that request) and this after that request fails.
RetryRisk RiskAfterPostRequest(const TavixNetResult& sent, bool repeatRecognised);

// Puts renewed tokens into a credentials object and writes it back into
// `credentials`: the access token always, the refresh token only when the
// renewal gave one (otherwise the stored one stays).
void StoreRenewedTokens(TavixCanvas::JSONValue& saved, std::string& credentials, const std::string& accessToken,
                        const std::string& refreshToken);

// The OAuth session a credentials text keeps: "auth_base" (`defaultAuthBase`
// when missing), "api_base" (the account's server when missing), "client_id",
// "access_token" and "refresh_token", with the whole object for a rewrite after
// a renewal.
struct StoredSession {
    TavixCanvas::JSONValue saved;
    std::string authBase;
    std::string apiBase;
    std::string clientId;
    std::string accessToken;
    std::string refreshToken;
};
StoredSession ReadStoredSession(const std::string& credentials, const Account& account,
                                const std::string& defaultAuthBase);

// One attempt with the session's access token and at most one renewal: when the
// attempt is refused with HTTP 401 (the service's own answer) and `canRenew`, `renew(token)` fills new tokens,
// which go into the credentials (StoreRenewedTokens), and the attempt is made
// once more with the new access token; its result decides. A failed renewal is
// the result. `attempt(accessToken, status)` sets the HTTP status of its last
// request.
template <typename Attempt, typename Renew>
TavixNetResult AttemptWithOneRenewal(StoredSession& session, std::string& credentials, bool canRenew, Attempt&& attempt,
                                     Renew&& renew)
{
    int status = 0;
    TavixNetResult result = attempt(session.accessToken, status);
    // An answer that was not the service's is no refusal of the token.
    if (result.ok || status != 401 || !canRenew || OutcomeUnknown(result))
        return result;
    TavixNetOAuth2Token token;
    TavixNetResult renewed = renew(token);
    if (!renewed.ok)
        return renewed;
    StoreRenewedTokens(session.saved, credentials, token.accessToken, token.refreshToken);
    return attempt(token.accessToken, status);
}

// Runs a sign-in so that a failure leaves `account` and `credentials` reset and
// no text of the result holds `secret` (a token that travels in a URL or may
// come back in a server's error text).
template <typename SignIn>
TavixNetResult SignInHidingSecret(const std::string& secret, Account& account, std::string& credentials,
                                  SignIn&& signIn)
{
    account = Account{};
    credentials.clear();
    TavixNetResult result = signIn();
    if (!result.ok) {
        account = Account{};
        credentials.clear();
    }
    ScrubSecret(result, secret);
    return result;
}

// A browser sign-in through the redirect the user registered with the
// network's app (RedirectUriOf: a fixed loopback port).
struct BrowserSignIn {
    std::string authBase; // consent page and token endpoint
    std::string apiBase; // the API
    std::string redirectUri; // RedirectUriOf the network
};

// The texts of a browser sign-in's opening checks.
struct BrowserSignInTexts {
    const char* label; // "Reddit"
    const char* needs; // "your app's client id"
    const char* registration; // "register an 'installed app' with redirect"
};

// The opening steps, in order: the client id (and the client secret when
// `needsSecret`) must be given, else InvalidArgument "<label> sign-in needs
// <needs> (<registration> <redirect URL>)"; a browser callback must be given,
// else InvalidArgument "<label> sign-in needs a browser callback (onOpenUrl)";
// the bases (the input's server replaces both when given) must pass
// CheckServerUrl.
TavixNetResult StartBrowserSignIn(SocialNetwork network, const AuthInput& input, const BrowserSignInTexts& texts,
                                  bool needsSecret, const std::string& defaultAuthBase,
                                  const std::string& defaultApiBase, BrowserSignIn& signIn);

// Shows the consent page of `settings` (authorization endpoint, client id,
// scopes, extra parameters, the sign-in's redirect; a fresh state, and a PKCE
// challenge when `withPkce`) once the redirect listener is bound, waits up to
// kSignInWaitMs for the redirect and checks it. A browser that cannot be opened
// (onOpenUrl throws) ends the wait at once and frees the port ("the browser
// could not be opened: <reason>"); a denial fails with AuthenticationFailed
// "authorization denied: <error>[ — <description>]", another state with
// "state mismatch in authorization redirect (possible CSRF)". On success gives
// the code and the PKCE verifier (empty without PKCE).
TavixNetResult AwaitBrowserConsent(const AuthInput& input, const TavixNetOAuth2Config& settings, bool withPkce,
                                   std::string& code, std::string& codeVerifier);

// AwaitBrowserConsent, then the code exchanged at the settings' token endpoint.
TavixNetResult ConsentAndExchange(const AuthInput& input, const TavixNetOAuth2Config& settings, bool withPkce,
                                  TavixNetOAuth2Token& token);

// The stored session a browser sign-in keeps, in this order: "auth_base" (when
// `keepAuthBase`), "api_base", "client_id", "client_secret" (when not empty),
// "access_token", "refresh_token". The connector adds its own members after.
TavixCanvas::JSONValue BrowserSessionCredentials(const BrowserSignIn& signIn, bool keepAuthBase,
                                                 const std::string& clientId, const std::string& clientSecret,
                                                 const TavixNetOAuth2Token& token);

// The profile of a connector whose accounts sign in in the browser: an OAuth
// access token as example secret, and credentials made by `credentials` from a
// sign-in whose bases are both the server and the token of the secret and
// refresh token.
ConnectorProfile BrowserSignInProfile(
    std::function<std::string(const BrowserSignIn& signIn, const TavixNetOAuth2Token& token)> credentials);

// Every base URL passes CheckServerUrl; the first that does not gives its failure.
TavixNetResult CheckServerUrls(std::initializer_list<std::string_view> urls);

// The current time in UTC as "YYYY-MM-DDTHH:MM:SSZ".
std::string UtcTimestampNow();

} // namespace TavixSocial
