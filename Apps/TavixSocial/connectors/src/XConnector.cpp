// The X connector.
#include "TavixSocial/XConnector.h"

#include "TavixSocial/ConnectorFactory.h"

#include "TavixSocial/ConnectorSupport.h"
#include "TavixSocial/WebRequests.h"

#include "TavixNetOAuth2.h"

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

// One attempt: every medium uploaded, then the post created. `status` gets the
// HTTP status of the last request made, so that a 401 can be told apart.
TavixNetResult TryPublish(const std::string& apiBase, const std::string& accessToken, const AdaptedPost& post,
                          std::int64_t maxMediaBytes, JSONValue& reply, int& status)
{
    status = 0;
    JSONValue mediaIds = JSONValue::MakeArray();
    for (const MediaAttachment& media : post.draft.media) {
        TavixNetBytes data;
        TavixNetResult loaded = LoadFileBytes(media.path, data, maxMediaBytes);
        if (!loaded.ok)
            return loaded;
        JSONValue uploaded;
        TavixNetResult sent =
            MultipartPost(JoinUrl(apiBase, "/2/media/upload"), {{"media_category", "tweet_image"}},
                          {MediaFilePart("media", media, std::move(data))}, accessToken, uploaded, &status);
        if (!sent.ok)
            return sent;
        std::string mediaId = uploaded.Get("data").Get("id").GetString("");
        if (mediaId.empty())
            mediaId = uploaded.Get("media_id_string").GetString("");
        if (mediaId.empty())
            return TavixNetResult::Error(TavixNetResultCode::HttpError, "media upload returned no id");
        mediaIds.Append(mediaId);
    }
    TavixCanvas::JSONWriter body;
    body.BeginObject().Key("text").String(post.draft.text);
    if (mediaIds.GetSize() > 0)
        body.Key("media").BeginObject().Key("media_ids").Value(mediaIds).EndObject();
    body.EndObject();
    return JsonRequest(TavixNetHttpMethod::Post, JoinUrl(apiBase, "/2/tweets"), JsonText{body.Take()}, accessToken,
                       reply, &status);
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
    settings.scopes = {"tweet.read", "tweet.write", "users.read", "offline.access"};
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
    JSONValue saved = BrowserSessionCredentials(signIn, false, input.clientId, "", token);
    saved.Set("username", username);
    credentials = TavixCanvas::JSON::Serialize(saved);
    return TavixNetResult::Success();
}

TavixNetResult XConnector::PublishPost(const Account& account, std::string& credentials, const AdaptedPost& post,
                                       PostResult& result)
{
    result = PostResult{};
    StoredSession session = ReadStoredSession(credentials, account, "");
    const std::string& apiBase = session.apiBase;
    const std::string username = session.saved.Get("username").GetString("");
    if (session.accessToken.empty())
        return TavixNetResult::Error(TavixNetResultCode::AuthenticationFailed, "account has no stored session");
    TavixNetResult allowed = CheckServerUrl(apiBase);
    if (!allowed.ok)
        return allowed;

    const std::int64_t maxMediaBytes = Capabilities().maxMediaBytes;
    JSONValue reply;
    TavixNetResult attempt = AttemptWithOneRenewal(
        session, credentials, !session.refreshToken.empty() && !session.clientId.empty(),
        [&](const std::string& token, int& status) {
            return TryPublish(apiBase, token, post, maxMediaBytes, reply, status);
        },
        [&](TavixNetOAuth2Token& token) {
            return TavixNet_OAuth2Refresh(TokenConfig(apiBase, session.clientId), session.refreshToken, token);
        });
    if (!attempt.ok)
        return attempt;

    // A success without an id is still a post: it is reported without a link
    // rather than sent again.
    const std::string postId = reply.Get("data").Get("id").GetString("");
    result.accountId = account.id;
    result.network = SocialNetwork::X;
    result.postId = postId;
    if (!username.empty() && !postId.empty())
        result.url = std::string(kSiteBase) + "/" + username + "/status/" + postId;
    return TavixNetResult::Success();
}

std::shared_ptr<ISocialConnector> MakeXConnector()
{
    return std::make_shared<XConnector>();
}

} // namespace TavixSocial
