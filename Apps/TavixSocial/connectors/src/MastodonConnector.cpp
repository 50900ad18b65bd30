// The Mastodon connector.
#include "TavixSocial/MastodonConnector.h"

#include "TavixSocial/ConnectorFactory.h"

#include "TavixSocial/ConnectorSupport.h"
#include "TavixSocial/WebRequests.h"

#include "TavixNetOAuth2.h"
#include "TavixNetSocket.h"
#include "TavixNetUrl.h"

#include <chrono>
#include <thread>

namespace TavixSocial {

namespace {

using TavixCanvas::JSONValue;

// With the interval below, the waits add up to at most 20 * 300 ms = 6 s for one medium, not
// counting the time the requests take.
constexpr int kMaxMediaPolls = 20;
constexpr auto kMediaPollInterval = std::chrono::milliseconds(300);

// A free port on 127.0.0.1 for the OAuth redirect; 0 when none can be had.
std::int32_t ProbeLoopbackPort()
{
    TavixNetSocketOptions options;
    options.bindAddress = "127.0.0.1";
    options.reuseAddress = true;
    // Port 0 lets the system pick a free port; the number it chose is then read back from the
    // socket.
    const std::uint64_t listener = TavixNet_TcpListen(0, options);
    if (listener == TavixNetInvalidHandle)
        return 0;
    TavixNetEndpoint local;
    const std::int32_t port = TavixNet_SocketLocalEndpoint(listener, local).ok ? local.port : 0;
    // The probe must let go of the port, because the sign-in listens on it for the redirect. The
    // number was read above, while the socket was still open.
    TavixNet_SocketClose(listener);
    return port;
}

// The server as an account names it: the host for the handle; for the id also
// the port when it is not the scheme's own, so that two servers on one host are
// two accounts. The port follows an '_', which no host name holds.
struct ServerName {
    std::string host;
    std::string idPart; // "host" or "host_port"
};

ServerName ServerNameOf(const std::string& server)
{
    TavixNetUrlComponents parts;
    // A server that does not parse stands for itself in both fields, so it still gives a usable
    // name.
    if (!TavixNet_ParseUrl(server, parts).ok)
        return {server, server};
    // A negative port means that the URL names none. Over https, port 443 or no port gives "host",
    // while 8443 gives "host_8443"; over http the port left out is 80.
    const std::int32_t defaultPort = HasScheme(server, "http") ? 80 : 443;
    if (parts.port < 0 || parts.port == defaultPort)
        return {parts.host, parts.host};
    return {parts.host, parts.host + "_" + std::to_string(parts.port)};
}

// Uploads one medium and waits while the server processes it.
TavixNetResult UploadMedium(const std::string& server, const std::string& token, const MediaAttachment& media,
                            std::string& mediaId)
{
    std::vector<MultipartField> fields;
    // The alternative text is sent as the description; without one the field is left out and not
    // sent empty.
    if (!media.alt.empty())
        fields.push_back({"description", media.alt});
    JSONValue reply;
    int status = 0;
    // The file is measured against the limit first, then read while it is sent.
    TavixNetResult uploaded =
        MultipartPost(JoinUrl(server, "/api/v2/media"), fields, {StreamedMediaPart("file", media)}, token, reply,
                      &status, CapabilitiesOf(SocialNetwork::Mastodon).maxMediaBytes);
    if (!uploaded.ok)
        return uploaded;
    // Taken before the polling, which reuses reply for its own answers; the id stays valid even
    // when a poll's answer holds none.
    mediaId = reply.Get("id").GetString("");
    if (mediaId.empty())
        return TavixNetResult::Error(TavixNetResultCode::HttpError, "media upload returned no id");
    // A status other than 202 on a successful upload means that the medium can be attached at
    // once.
    if (status != 202)
        return TavixNetResult::Success();
    // 202: still processing. A server answers its polls with 202 or 206 until
    // the medium is ready (200); after the last poll it is used as it is.
    for (int poll = 0; poll < kMaxMediaPolls; ++poll) {
        // The wait comes before the poll, since the upload's answer has just said that the medium
        // is not ready.
        std::this_thread::sleep_for(kMediaPollInterval);
        int pollStatus = 0;
        TavixNetResult polled = JsonRequest(TavixNetHttpMethod::Get, JoinUrl(server, "/api/v1/media/" + mediaId),
                                            JSONValue(), token, reply, &pollStatus);
        // A failed poll fails the whole upload, unlike running out of polls, which still counts as
        // success.
        if (!polled.ok)
            return polled;
        // Answers of 206, 206 and 200 leave the loop at the third poll, after about 900 ms of
        // waiting.
        if (pollStatus != 202 && pollStatus != 206)
            break;
    }
    return TavixNetResult::Success();
}

} // namespace

// Two ways in: a pasted access token is used directly, while an empty secret registers an app with
// the server and runs the browser consent. Both meet at verify_credentials, and the account and
// credentials are filled only after that succeeds.
TavixNetResult MastodonConnector::Authenticate(const AuthInput& input, Account& account, std::string& credentials)
{
    account = Account{};
    credentials.clear();
    if (input.server.empty())
        return TavixNetResult::Error(TavixNetResultCode::InvalidUrl, "a Mastodon server URL is required");
    // Normalised before the check, so that the URL checked is the same one that is called and
    // stored.
    const std::string server = NormalizeServerUrl(input.server);
    TavixNetResult allowed = CheckServerUrl(server);
    if (!allowed.ok)
        return allowed;

    JSONValue saved = JSONValue::MakeObject();
    saved.Set("server", server);
    std::string token = input.secret;

    if (token.empty()) {
        if (!input.onOpenUrl)
            return TavixNetResult::Error(
                TavixNetResultCode::InvalidArgument,
                "Mastodon sign-in needs a browser callback (onOpenUrl) or a pasted access token");
        // The port has to be known before the app is registered, because the redirect address is
        // part of the registration.
        const std::int32_t port = ProbeLoopbackPort();
        if (port == 0)
            return TavixNetResult::Error(TavixNetResultCode::ConnectFailed,
                                         "no free loopback port for the OAuth redirect");
        const std::string redirectUri = "http://127.0.0.1:" + std::to_string(port) + "/callback";

        JSONValue app = JSONValue::MakeObject();
        app.Set("client_name", "TavixSocial");
        // The server compares the redirect of the consent request with the one registered here, so
        // both use the same redirectUri string.
        app.Set("redirect_uris", redirectUri);
        // The consent can ask only for scopes registered here; config.scopes below has to stay
        // within this list.
        app.Set("scopes", "read write");
        JSONValue registered;
        TavixNetResult registration =
            JsonRequest(TavixNetHttpMethod::Post, JoinUrl(server, "/api/v1/apps"), app, "", registered);
        if (!registration.ok)
            return registration;
        const std::string clientId = registered.Get("client_id").GetString("");
        const std::string clientSecret = registered.Get("client_secret").GetString("");
        // Only the client id is insisted on; the secret is passed on as received.
        if (clientId.empty())
            return TavixNetResult::Error(TavixNetResultCode::AuthenticationFailed,
                                         "app registration returned no client_id");

        TavixNetOAuth2Config config;
        config.authorizationEndpoint = JoinUrl(server, "/oauth/authorize");
        config.tokenEndpoint = JoinUrl(server, "/oauth/token");
        config.clientId = clientId;
        config.clientSecret = clientSecret;
        config.scopes = {"read", "write"};
        config.redirectUri = redirectUri;
        config.usePkce = true;
        config.clientSecretInBody = true;
        TavixNetOAuth2Token granted;
        TavixNetResult signedIn = TavixNet_OAuth2AuthorizeInteractive(config, input.onOpenUrl, granted, kSignInWaitMs);
        if (!signedIn.ok)
            return signedIn;
        token = granted.accessToken;
        // Stored only for a browser sign-in. Credentials from a pasted token have no client keys,
        // and PublishPost does not need them.
        saved.Set("client_id", clientId);
        saved.Set("client_secret", clientSecret);
    }

    JSONValue me;
    // Proves that the token works and tells whose it is; with a pasted token this is the first
    // request that uses it.
    TavixNetResult verified = JsonRequest(
        TavixNetHttpMethod::Get, JoinUrl(server, "/api/v1/accounts/verify_credentials"), JSONValue(), token, me);
    if (!verified.ok)
        return verified;
    const std::string username = me.Get("username").GetString("");
    if (username.empty())
        return TavixNetResult::Error(TavixNetResultCode::AuthenticationFailed,
                                     "verify_credentials returned no username");

    const ServerName name = ServerNameOf(server);
    account.network = SocialNetwork::Mastodon;
    // Host part and username together make the id, so the same username on two servers gives two
    // accounts. The handle shows the host without the port.
    account.id = MakeAccountId(SocialNetwork::Mastodon, name.idPart, username);
    account.handle = "@" + username + "@" + name.host;
    account.displayName = me.Get("display_name").GetString("");
    // An empty display name is normal on Mastodon, so the username stands in.
    if (account.displayName.empty())
        account.displayName = username;
    account.server = server;
    saved.Set("access_token", token);
    credentials = TavixCanvas::JSON::Serialize(saved);
    return TavixNetResult::Success();
}

// Uploads the media first, then creates the status that refers to them by id. Failures up to that
// last request leave retryRisk at None, because no status can exist yet.
TavixNetResult MastodonConnector::PublishPost(const Account& account, std::string& credentials, const AdaptedPost& post,
                                              PostResult& result)
{
    result = PostResult{};
    result.retryRisk = RetryRisk::None;
    const JSONValue saved = ReadCredentials(credentials);
    const std::string server = saved.Get("server").GetString(account.server);
    const std::string token = saved.Get("access_token").GetString("");
    if (server.empty() || token.empty())
        return TavixNetResult::Error(TavixNetResultCode::AuthenticationFailed, "account has no stored access token");
    TavixNetResult allowed = CheckServerUrl(server);
    if (!allowed.ok)
        return allowed;

    JSONValue mediaIds = JSONValue::MakeArray();
    // One at a time and in the draft's order, which is the order of media_ids in the status. The
    // first failure ends the publish, and the error is tied to that file's path.
    for (const MediaAttachment& media : post.draft.media) {
        std::string mediaId;
        TavixNetResult uploaded = UploadMedium(server, token, media, mediaId);
        if (!uploaded.ok)
            return WithMediaNamed(std::move(uploaded), {media.path});
        mediaIds.Append(mediaId);
    }

    TavixCanvas::JSONWriter status;
    status.BeginObject().Key("status").String(post.draft.text);
    // Left out when the draft names none, so the server applies the account's own default.
    if (!post.draft.visibility.empty())
        status.Key("visibility").String(post.draft.visibility);
    // A text-only post carries no media_ids key at all, not an empty list.
    if (mediaIds.GetSize() > 0)
        status.Key("media_ids").Value(mediaIds);
    status.EndObject();
    JSONValue created;
    // The key is derived from the account and the draft, so that the server can answer a repeated
    // request with the status it already made instead of a second one.
    TavixNetResult posted =
        JsonRequest(TavixNetHttpMethod::Post, JoinUrl(server, "/api/v1/statuses"), JsonText{status.Take()}, token,
                    created, nullptr, {{"idempotency-key", IdempotencyKeyFor(account.id, post.draft)}});
    // A repeat carries the same key only when the draft has a publish key, and
    // the server keeps keys for a while only: a transfer stopped by a cancel
    // (the program closing) is repeated at the next start, perhaps too late.
    const bool repeatRecognised = !post.draft.publishKey.empty();
    if (!posted.ok) {
        // A timeout on a draft with a publish key counts as recognisable, but a cancelled request
        // does not, even with the key.
        result.retryRisk =
            RiskAfterPostRequest(posted, repeatRecognised && posted.code != TavixNetResultCode::Cancelled);
        return posted;
    }
    const std::string postId = created.Get("id").GetString("");
    if (postId.empty()) {
        // The request succeeded but its answer lacks an id, so the status may exist. The publish
        // key decides whether a repeat would be recognised or could post twice.
        result.retryRisk = repeatRecognised ? RetryRisk::Recognised : RetryRisk::Duplicate;
        return TavixNetResult::Error(TavixNetResultCode::Unknown, "Mastodon returned no post id");
    }
    result.accountId = account.id;
    result.network = SocialNetwork::Mastodon;
    result.postId = postId;
    // Taken from the server's answer and left empty when that has none; a missing link does not
    // make the publish fail.
    result.url = created.Get("url").GetString("");
    return TavixNetResult::Success();
}

std::shared_ptr<ISocialConnector> MakeMastodonConnector()
{
    return std::make_shared<MastodonConnector>();
}

ConnectorProfile MastodonProfile()
{
    ConnectorProfile profile;
    profile.signIn = SignInKind::Typed; // with a pasted access token
    profile.exampleSecret = "s3cr3t:access/tok";
    profile.pausesForMedia = true;
    // Holds the same two keys that Authenticate stores for a pasted token, which are also the ones
    // PublishPost reads.
    profile.credentials = [](const std::string& server, const std::string& secret, const std::string&) {
        JSONValue saved = JSONValue::MakeObject();
        saved.Set("server", server);
        saved.Set("access_token", secret);
        return TavixCanvas::JSON::Serialize(saved);
    };
    return profile;
}

} // namespace TavixSocial
