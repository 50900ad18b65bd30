// The fake LinkedIn web and API hosts.
#include "tavix_social_fakes/FakeLinkedIn.h"

namespace tavix_fake {

namespace {

// What members see of a commentary: a character behind a backslash as it
// is; the text ends at a reserved character that is not escaped (the network
// drops the rest of a commentary it cannot read as markup).
std::string RenderLittleText(const std::string& commentary)
{
    // The backslash is in the set itself, so it too must be escaped to be shown.
    const std::string reserved = "|{}@[]()<>#\\*_~";
    std::string shown;
    for (std::size_t i = 0; i < commentary.size(); ++i) {
        const char c = commentary[i];
        // An escaped character is copied and skipped in one step, so it never reaches the test
        // below. "a\#b#c" shows as "a#b": the first # is escaped, the second ends the text. A
        // backslash at the very end, or before an ordinary character such as n, is not an escape
        // and ends the text as well.
        if (c == '\\' && i + 1 < commentary.size() && reserved.find(commentary[i + 1]) != std::string::npos) {
            shown += commentary[++i];
            continue;
        }
        if (reserved.find(c) != std::string::npos)
            break;
        shown += c;
    }
    return shown;
}

// Token errors use the flat OAuth 2.0 shape with "error" and "error_description", unlike the body
// that Error builds for the API calls.
HttpReply LinkedInTokenError(int status, const std::string& error, const std::string& description)
{
    return FakeApi::JsonReply(status, Json{{"error", error}, {"error_description", description}});
}

} // namespace

FakeLinkedIn::FakeLinkedIn(FakeApiOptions options) : OAuthFakeApi(std::move(options), "linkedin", false)
{
    // Last step of construction, so that this class's members are ready when the first request is
    // handled.
    Serve();
}

FakeLinkedIn::~FakeLinkedIn()
{
    // Stops requests before the members that Handle reads are destroyed.
    StopServing();
}

std::string FakeLinkedIn::ClientId() const
{
    std::lock_guard<std::mutex> lock(Mutex());
    return clientId_;
}

std::string FakeLinkedIn::ClientSecret() const
{
    std::lock_guard<std::mutex> lock(Mutex());
    return clientSecret_;
}

void FakeLinkedIn::SetMember(const LinkedInMember& member)
{
    std::lock_guard<std::mutex> lock(Mutex());
    // Also decides who may post: CreatePost compares the author with the sub set here, so a post
    // written for the previous sub gets 403.
    member_ = member;
}

void FakeLinkedIn::SetActiveVersions(const std::string& oldest, const std::string& newest)
{
    std::lock_guard<std::mutex> lock(Mutex());
    // Both ends are inclusive. They are compared as text with a six-digit version, so they need
    // six digits as well.
    oldestVersion_ = oldest;
    newestVersion_ = newest;
}

std::vector<Json> FakeLinkedIn::Posts() const
{
    std::lock_guard<std::mutex> lock(Mutex());
    return posts_;
}

HttpReply FakeLinkedIn::Error(int status, const std::string& code, const std::string& message)
{
    // The HTTP status is repeated in the body and "serviceErrorCode" is the same for every error,
    // so callers tell errors apart by status and "code".
    return JsonReply(status, Json{{"status", status}, {"serviceErrorCode", 100}, {"code", code}, {"message", message}});
}

HttpReply FakeLinkedIn::Handle(const ApiCall& call)
{
    // Consent and token exchange come before the token check, since a client has no access token
    // yet at that stage.
    if (call.method == "GET" && call.path == "/oauth/v2/authorization")
        return Authorize(call);
    if (call.method == "POST" && call.path == "/oauth/v2/accessToken")
        return Token(call);
    // Guards all that follows, including unknown paths: without a valid token they answer 401, not
    // 404.
    if (!Book().Valid(call.Bearer()))
        return Error(401, "INVALID_ACCESS_TOKEN", "Invalid access token");
    if (call.method == "GET" && call.path == "/v2/userinfo") {
        Json info{{"sub", member_.sub}, {"email_verified", true}, {"locale", {{"country", "US"}, {"language", "en"}}}};
        // A member without a name leaves the field out altogether, so clients must cope with its
        // absence.
        if (!member_.name.empty())
            info["name"] = member_.name;
        return JsonReply(200, info);
    }
    if (call.method == "POST" && call.path == "/rest/posts")
        return CreatePost(call);
    return Error(404, "NOT_FOUND", "No virtual resource found");
}

HttpReply FakeLinkedIn::Authorize(const ApiCall& call)
{
    // These failures answer with a page and do not redirect, as the client and its redirect
    // address have not been matched yet.
    if (call.QueryParam("client_id") != clientId_)
        return HtmlPage(400, "The passed in client_id is invalid");
    if (call.QueryParam("redirect_uri") != kRedirectUri)
        return HtmlPage(400, "The redirect_uri does not match the registered value");
    if (call.QueryParam("response_type") != "code")
        return HtmlPage(400, "Invalid response type");
    // The grant keeps the redirect address and scope of this request; Token compares the first
    // with its own form value and returns the second.
    return Book().Answer(CurrentConsent(), call.QueryParam("state"),
                         OAuthGrant{clientId_, kRedirectUri, call.QueryParam("scope"), ""},
                         "The user cancelled the authorization");
}

HttpReply FakeLinkedIn::Token(const ApiCall& call)
{
    // The client must identify itself in the form body. An Authorization header is refused even
    // when both form values are right.
    if (call.FormValue("client_id") != clientId_ || call.FormValue("client_secret") != clientSecret_ ||
        call.HasHeader("Authorization"))
        return LinkedInTokenError(401, "invalid_client", "Client authentication failed");
    const std::string grantType = call.FormValue("grant_type");
    if (grantType == "authorization_code") {
        const std::optional<OAuthGrant> grant = Book().Redeem(call.FormValue("code"));
        // An unknown code and a different redirect_uri share one answer, so the client cannot tell
        // which was wrong.
        if (!grant || grant->redirectUri != call.FormValue("redirect_uri"))
            return LinkedInTokenError(
                400, "invalid_request",
                "Unable to retrieve access token: appid/redirect uri/code verifier does not match "
                "authorization code. Or authorization code expired.");
        const OAuthTokens tokens = Book().Issue();
        // Lifetimes are in seconds and one short of a round span: 5183999 is 60 days less a
        // second, 31535999 is 365 days less a second.
        return JsonReply(200,
                         Json{{"access_token", tokens.accessToken},
                              {"expires_in", 5183999},
                              {"refresh_token", tokens.refreshToken},
                              {"refresh_token_expires_in", 31535999},
                              {"scope", grant->scope},
                              {"token_type", "Bearer"},
                              {"id_token", "eyJ.fake.idtoken"}});
    }
    if (grantType == "refresh_token") {
        const std::optional<OAuthTokens> tokens = Book().Renew(call.FormValue("refresh_token"), Rotates());
        if (!tokens)
            return LinkedInTokenError(400, "invalid_request", "The provided refresh token is invalid");
        Json reply{{"access_token", tokens->accessToken}, {"expires_in", 5183999}};
        // Without a new refresh token the key is left out, not sent empty, and a client has to go
        // on using the one it holds.
        if (!tokens->refreshToken.empty())
            reply["refresh_token"] = tokens->refreshToken;
        return JsonReply(200, reply);
    }
    return LinkedInTokenError(400, "unsupported_grant_type", "Grant type is not supported");
}

HttpReply FakeLinkedIn::CreatePost(const ApiCall& call)
{
    const std::string version = call.Header("LinkedIn-Version");
    // The length check makes text order agree with number order: "202412" sorts before "202501",
    // whereas a bare "9" would sort after both.
    const bool wellFormed = version.size() == 6 && version.find_first_not_of("0123456789") == std::string::npos;
    if (!wellFormed || version < oldestVersion_ || version > newestVersion_)
        return Error(426, "NONEXISTENT_VERSION", "Requested version " + version + " is not active");
    if (call.Header("X-Restli-Protocol-Version") != "2.0.0")
        return Error(400, "UNSUPPORTED_PROTOCOL", "Rest.li protocol version 2.0.0 is required");
    if (!call.jsonValid || !call.json.is_object())
        return Error(400, "BAD_REQUEST", "Malformed request body");
    const Json& body = call.json;
    if (body.value("author", "") != "urn:li:person:" + member_.sub)
        return Error(403, "ACCESS_DENIED", "Not enough permissions to post as this author");
    // Checking that the commentary is a string is what lets it be read as one below. For
    // "distribution" mere presence is enough.
    if (!body.contains("commentary") || !body["commentary"].is_string() || body.value("visibility", "") != "PUBLIC" ||
        body.value("lifecycleState", "") != "PUBLISHED" || !body.contains("distribution"))
        return Error(422, "UNPROCESSABLE_ENTITY", "Invalid post content");
    const std::string id = "urn:li:share:" + std::to_string(++nextPost_);
    // Keeps the commentary as sent next to "shown", the text readers would see, so a test can spot
    // a missing escape by comparing the two.
    posts_.push_back(Json{{"id", id},
                          {"author", body["author"]},
                          {"commentary", body["commentary"]},
                          {"shown", RenderLittleText(body["commentary"].get<std::string>())},
                          {"visibility", body["visibility"]},
                          {"body", body}});
    // The reply body is empty; the new id travels only in the headers, so a client has to read it
    // from there.
    HttpReply reply = HttpReply::Text(201, "", "application/json");
    reply.headers.emplace_back("x-restli-id", id);
    reply.headers.emplace_back("x-linkedin-id", id);
    return reply;
}

} // namespace tavix_fake
