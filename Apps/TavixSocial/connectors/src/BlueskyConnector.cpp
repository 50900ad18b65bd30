// The Bluesky connector.
#include "TavixSocial/BlueskyConnector.h"

#include "TavixSocial/ConnectorFactory.h"

#include "TavixSocial/ConnectorSupport.h"
#include "TavixSocial/WebRequests.h"

namespace TavixSocial {

namespace {

using TavixCanvas::JSONValue;

// The network's public service and web addresses.
const char* const kDefaultServiceUrl = "https://bsky.social";
const char* const kPublicWebUrl = "https://bsky.app";

// One whole attempt: every image uploaded as a blob, then the post record
// created. `failureBody` receives the reply of a failed upload or creation.
TavixNetResult TryPublish(const std::string& server, const std::string& accessToken, const std::string& did,
                          const AdaptedPost& post, std::int64_t maxMediaBytes, JSONValue& created,
                          JSONValue& failureBody)
{
    JSONValue images = JSONValue::MakeArray();
    for (const MediaAttachment& media : post.draft.media) {
        TavixNetBytes data;
        TavixNetResult loaded = LoadFileBytes(media.path, data, maxMediaBytes);
        if (!loaded.ok)
            return loaded;
        JSONValue uploaded;
        TavixNetResult sent = RawPost(JoinUrl(server, "/xrpc/com.atproto.repo.uploadBlob"), data, MediaTypeOf(media),
                                      accessToken, uploaded);
        if (!sent.ok) {
            failureBody = uploaded;
            return sent;
        }
        if (!uploaded.Contains("blob"))
            return TavixNetResult::Error(TavixNetResultCode::HttpError, "uploadBlob returned no blob ref");
        JSONValue image = JSONValue::MakeObject();
        image.Set("image", uploaded.Get("blob"));
        image.Set("alt", media.alt);
        images.Append(std::move(image));
    }

    TavixCanvas::JSONWriter body;
    body.BeginObject()
        .Key("repo")
        .String(did)
        .Key("collection")
        .String("app.bsky.feed.post")
        .Key("record")
        .BeginObject()
        .Key("$type")
        .String("app.bsky.feed.post")
        .Key("text")
        .String(post.draft.text)
        .Key("createdAt")
        .String(UtcTimestampNow());
    if (images.GetSize() > 0) {
        body.Key("embed")
            .BeginObject()
            .Key("$type")
            .String("app.bsky.embed.images")
            .Key("images")
            .Value(images)
            .EndObject();
    }
    body.EndObject().EndObject();
    TavixNetResult made = JsonRequest(TavixNetHttpMethod::Post, JoinUrl(server, "/xrpc/com.atproto.repo.createRecord"),
                                      JsonText{body.Take()}, accessToken, created);
    if (!made.ok)
        failureBody = created;
    return made;
}

} // namespace

TavixNetResult BlueskyConnector::Authenticate(const AuthInput& input, Account& account, std::string& credentials)
{
    account = Account{};
    credentials.clear();
    if (input.identifier.empty() || input.secret.empty())
        return TavixNetResult::Error(TavixNetResultCode::InvalidArgument,
                                     "Bluesky sign-in needs the handle (or email) and an app password");
    const std::string server =
        input.server.empty() ? std::string(kDefaultServiceUrl) : NormalizeServerUrl(input.server);
    TavixNetResult allowed = CheckServerUrl(server);
    if (!allowed.ok)
        return allowed;

    JSONValue signIn = JSONValue::MakeObject();
    signIn.Set("identifier", input.identifier);
    signIn.Set("password", input.secret);
    JSONValue session;
    TavixNetResult created = JsonRequest(
        TavixNetHttpMethod::Post, JoinUrl(server, "/xrpc/com.atproto.server.createSession"), signIn, "", session);
    if (!created.ok)
        return created;
    const std::string did = session.Get("did").GetString("");
    const std::string handle = session.Get("handle").GetString(input.identifier);
    if (did.empty() || session.Get("accessJwt").GetString("").empty())
        return TavixNetResult::Error(TavixNetResultCode::AuthenticationFailed, "createSession returned no session");

    account.network = SocialNetwork::Bluesky;
    account.id = MakeAccountId(SocialNetwork::Bluesky, handle, "");
    account.displayName = handle;
    account.handle = handle;
    account.server = server;
    JSONValue saved = JSONValue::MakeObject();
    saved.Set("server", server);
    saved.Set("did", did);
    saved.Set("handle", handle);
    saved.Set("access_jwt", session.Get("accessJwt"));
    saved.Set("refresh_jwt", session.Get("refreshJwt"));
    credentials = TavixCanvas::JSON::Serialize(saved);
    return TavixNetResult::Success();
}

TavixNetResult BlueskyConnector::PublishPost(const Account& account, std::string& credentials, const AdaptedPost& post,
                                             PostResult& result)
{
    result = PostResult{};
    JSONValue saved = ReadCredentials(credentials);
    const std::string server = saved.Get("server").GetString(account.server);
    const std::string did = saved.Get("did").GetString("");
    const std::string accessToken = saved.Get("access_jwt").GetString("");
    const std::string refreshToken = saved.Get("refresh_jwt").GetString("");
    const std::string handle = saved.Get("handle").GetString(account.handle);
    if (did.empty() || accessToken.empty())
        return TavixNetResult::Error(TavixNetResultCode::AuthenticationFailed, "account has no stored session");
    TavixNetResult allowed = CheckServerUrl(server);
    if (!allowed.ok)
        return allowed;

    const std::int64_t maxMediaBytes = Capabilities().maxMediaBytes;
    JSONValue created;
    JSONValue failureBody;
    TavixNetResult attempt = TryPublish(server, accessToken, did, post, maxMediaBytes, created, failureBody);
    if (!attempt.ok && (attempt.httpStatus == 400 || attempt.httpStatus == 401) &&
        failureBody.Get("error").GetString("") == "ExpiredToken" && !refreshToken.empty()) {
        JSONValue renewed;
        TavixNetResult refresh =
            JsonRequest(TavixNetHttpMethod::Post, JoinUrl(server, "/xrpc/com.atproto.server.refreshSession"),
                        JSONValue(), refreshToken, renewed);
        if (!refresh.ok)
            return refresh;
        const std::string newAccess = renewed.Get("accessJwt").GetString("");
        const std::string newRefresh = renewed.Get("refreshJwt").GetString(refreshToken);
        if (newAccess.empty())
            return TavixNetResult::Error(TavixNetResultCode::AuthenticationFailed,
                                         "refreshSession returned no session");
        saved.Set("access_jwt", newAccess);
        saved.Set("refresh_jwt", newRefresh);
        credentials = TavixCanvas::JSON::Serialize(saved);
        attempt = TryPublish(server, newAccess, did, post, maxMediaBytes, created, failureBody);
    }
    if (!attempt.ok)
        return attempt;

    const std::string uri = created.Get("uri").GetString("");
    if (uri.empty())
        return TavixNetResult::Error(TavixNetResultCode::HttpError, "createRecord returned no post id");
    result.accountId = account.id;
    result.network = SocialNetwork::Bluesky;
    result.postId = uri;
    const std::size_t slash = uri.rfind('/');
    if (slash != std::string::npos && slash + 1 < uri.size() && !handle.empty())
        result.url = std::string(kPublicWebUrl) + "/profile/" + handle + "/post/" + uri.substr(slash + 1);
    return TavixNetResult::Success();
}

std::shared_ptr<ISocialConnector> MakeBlueskyConnector()
{
    return std::make_shared<BlueskyConnector>();
}

} // namespace TavixSocial
