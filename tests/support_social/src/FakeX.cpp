// The fake X web site and API host.
#include "tavix_social_fakes/FakeX.h"

namespace tavix_fake {

namespace {

HttpReply TokenError(const std::string& error, const std::string& description)
{
    return FakeApi::JsonReply(400, Json{{"error", error}, {"error_description", description}});
}

} // namespace

FakeX::FakeX(FakeApiOptions options) : OAuthFakeApi(std::move(options), "x", true)
{
    Serve();
}

FakeX::~FakeX()
{
    StopServing();
}

std::string FakeX::ClientId() const
{
    std::lock_guard<std::mutex> lock(Mutex());
    return clientId_;
}

void FakeX::SetUser(const XUser& user)
{
    std::lock_guard<std::mutex> lock(Mutex());
    user_ = user;
}

std::vector<Json> FakeX::Media() const
{
    std::lock_guard<std::mutex> lock(Mutex());
    std::vector<Json> out;
    for (const std::string& id : mediaOrder_)
        out.push_back(media_.at(id));
    return out;
}

std::vector<Json> FakeX::Posts() const
{
    std::lock_guard<std::mutex> lock(Mutex());
    return posts_;
}

HttpReply FakeX::Problem(int status, const std::string& title, const std::string& detail)
{
    return JsonReply(status, Json{{"title", title}, {"detail", detail}, {"type", "about:blank"}, {"status", status}});
}

std::string FakeX::NewId()
{
    return std::to_string(++counter_);
}

HttpReply FakeX::Handle(const ApiCall& call)
{
    if (call.method == "GET" && call.path == "/i/oauth2/authorize")
        return Authorize(call);
    if (call.method == "POST" && call.path == "/2/oauth2/token")
        return Token(call);
    if (!Book().Valid(call.Bearer()))
        return Problem(401, "Unauthorized", "Unauthorized");
    if (call.method == "GET" && call.path == "/2/users/me")
        return JsonReply(200, Json{{"data", {{"id", user_.id}, {"name", user_.name}, {"username", user_.username}}}});
    if (call.method == "POST" && call.path == "/2/media/upload")
        return Upload(call);
    if (call.method == "POST" && call.path == "/2/tweets")
        return CreatePost(call);
    return Problem(404, "Not Found Error", "The requested resource was not found.");
}

HttpReply FakeX::Authorize(const ApiCall& call)
{
    if (call.QueryParam("client_id") != clientId_)
        return HtmlPage(400, "Something went wrong: the app is not known.");
    if (call.QueryParam("redirect_uri") != kRedirectUri)
        return HtmlPage(400, "Something went wrong: the redirect does not match the app.");
    if (call.QueryParam("response_type") != "code" || call.QueryParam("state").empty() ||
        call.QueryParam("scope").empty())
        return HtmlPage(400, "Something went wrong: a required parameter is missing.");
    if (call.QueryParam("code_challenge_method") != "S256" || call.QueryParam("code_challenge").empty())
        return HtmlPage(400, "Something went wrong: a code challenge is required.");
    return Book().Answer(
        CurrentConsent(), call.QueryParam("state"),
        OAuthGrant{clientId_, kRedirectUri, call.QueryParam("scope"), call.QueryParam("code_challenge")});
}

HttpReply FakeX::Token(const ApiCall& call)
{
    if (call.HasHeader("Authorization"))
        return TokenError("unauthorized_client", "Missing valid authorization header");
    if (call.FormValue("client_id") != clientId_)
        return TokenError("invalid_request", "Missing required parameter [client_id].");
    const std::string grantType = call.FormValue("grant_type");
    if (grantType == "authorization_code") {
        const std::optional<OAuthGrant> grant = Book().Redeem(call.FormValue("code"));
        if (!grant || grant->redirectUri != call.FormValue("redirect_uri") ||
            !VerifierMatches(call.FormValue("code_verifier"), grant->challenge))
            return TokenError("invalid_request", "Value passed for the authorization code was invalid.");
        const OAuthTokens tokens = Book().Issue();
        return JsonReply(200,
                         Json{{"token_type", "bearer"},
                              {"expires_in", 7200},
                              {"access_token", tokens.accessToken},
                              {"scope", grant->scope},
                              {"refresh_token", tokens.refreshToken}});
    }
    if (grantType == "refresh_token") {
        const std::optional<OAuthTokens> tokens = Book().Renew(call.FormValue("refresh_token"), Rotates());
        if (!tokens)
            return TokenError("invalid_request", "Value passed for the token was invalid.");
        Json reply{{"token_type", "bearer"}, {"expires_in", 7200}, {"access_token", tokens->accessToken}};
        if (!tokens->refreshToken.empty())
            reply["refresh_token"] = tokens->refreshToken;
        return JsonReply(200, reply);
    }
    return TokenError("invalid_request", "Value passed for the grant type was invalid.");
}

HttpReply FakeX::Upload(const ApiCall& call)
{
    const MultipartPart* file = call.multipartValid ? call.Part("media") : nullptr;
    if (file == nullptr || !file->hasFileName)
        return Problem(400, "Invalid Request", "One or more parameters to your request was invalid.");
    if (file->data.size() > kMaxMediaBytes)
        return Problem(400, "Invalid Request", "File size exceeds the limit.");
    const MultipartPart* category = call.Part("media_category");
    const std::string id = NewId();
    media_[id] = Json{{"id", id},
                      {"media_category", category != nullptr ? category->data : ""},
                      {"file_name", file->fileName},
                      {"content_type", file->contentType},
                      {"size", file->data.size()}};
    mediaOrder_.push_back(id);
    return JsonReply(
        200,
        Json{{"data",
              {{"id", id}, {"media_key", "3_" + id}, {"size", file->data.size()}, {"expires_after_secs", 86400}}}});
}

HttpReply FakeX::CreatePost(const ApiCall& call)
{
    if (!call.jsonValid || !call.json.is_object())
        return Problem(400, "Invalid Request", "One or more parameters to your request was invalid.");
    const std::string text = call.json.value("text", "");
    Json mediaIds = Json::array();
    if (call.json.contains("media")) {
        const Json& media = call.json["media"];
        if (!media.is_object() || !media.contains("media_ids") || !media["media_ids"].is_array())
            return Problem(400, "Invalid Request", "One or more parameters to your request was invalid.");
        for (const Json& id : media["media_ids"]) {
            if (!id.is_string() || media_.count(id.get<std::string>()) == 0)
                return Problem(400, "Invalid Request", "Your media IDs are invalid.");
            mediaIds.push_back(id);
        }
    }
    if (text.empty() && mediaIds.empty())
        return Problem(400, "Invalid Request", "Post text or media is required.");
    const std::string id = NewId();
    posts_.push_back(Json{{"id", id}, {"text", text}, {"media_ids", mediaIds}});
    return JsonReply(201, Json{{"data", {{"id", id}, {"text", text}, {"edit_history_tweet_ids", Json::array({id})}}}});
}

} // namespace tavix_fake
