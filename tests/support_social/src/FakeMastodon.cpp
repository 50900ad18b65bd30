// The fake Mastodon server.
#include "tavix_social_fakes/FakeMastodon.h"
#include "tavix_social_fakes/FakeOAuth.h"

#include <algorithm>
#include <sstream>

namespace tavix_fake {

namespace {

// Splits at whitespace of any length, so " read  write " gives two words and an empty text gives
// none.
std::vector<std::string> Words(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string word;
    while (in >> word)
        out.push_back(word);
    return out;
}

// Adds a description to the error code, as OAuth 2.0 does, where FakeMastodon::Error sends a
// single text.
HttpReply OAuthError(int status, const std::string& error, const std::string& description)
{
    return FakeApi::JsonReply(status, Json{{"error", error}, {"error_description", description}});
}

} // namespace

FakeMastodon::FakeMastodon(FakeApiOptions options) : FakeApi(std::move(options))
{
    // Comes after all members are built, because requests handled from here on use them.
    Serve();
}

FakeMastodon::~FakeMastodon()
{
    // Has to happen in this destructor: once its body ends, the maps and lists used by Handle are
    // gone.
    StopServing();
}

void FakeMastodon::SetUser(const MastodonUser& user)
{
    std::lock_guard<std::mutex> lock(Mutex());
    user_ = user;
}

std::string FakeMastodon::IssueToken()
{
    std::lock_guard<std::mutex> lock(Mutex());
    const std::string token = "pasted-token-" + NewId();
    // Entered as valid at once, without app or consent, but not added to issued_, so IssuedTokens
    // lists only tokens handed out by the OAuth exchange.
    tokens_[token] = true;
    return token;
}

void FakeMastodon::RevokeTokens()
{
    std::lock_guard<std::mutex> lock(Mutex());
    // Tokens are marked, not erased, so Authorized can tell a revoked one from an unknown one.
    // Tokens made after this call are valid again.
    for (auto& [token, valid] : tokens_)
        valid = false;
}

void FakeMastodon::SetConsent(Consent consent)
{
    std::lock_guard<std::mutex> lock(Mutex());
    // Read when Authorize runs, so it affects the next consent request and leaves codes already
    // given out alone.
    consent_ = consent;
}

void FakeMastodon::SetPublicClients(bool publicClients)
{
    std::lock_guard<std::mutex> lock(Mutex());
    // Applies to apps registered from now on; an app registered earlier keeps the secret it was
    // given.
    publicClients_ = publicClients;
}

void FakeMastodon::SetMediaProcessing(int uploadStatus, int pendingPolls, int pendingStatus)
{
    std::lock_guard<std::mutex> lock(Mutex());
    // The upload status and poll count are read at upload time, so media already stored keep their
    // count. The pending status is read at each poll and so changes for them too.
    uploadStatus_ = uploadStatus;
    pendingPolls_ = pendingPolls;
    pendingStatus_ = pendingStatus;
}

std::vector<Json> FakeMastodon::Apps() const
{
    std::lock_guard<std::mutex> lock(Mutex());
    std::vector<Json> out;
    for (const App& app : apps_)
        out.push_back(app.record);
    return out;
}

std::vector<Json> FakeMastodon::Media() const
{
    std::lock_guard<std::mutex> lock(Mutex());
    std::vector<Json> out;
    // mediaOrder_ supplies the order of upload, which the lookup by id does not promise.
    // UploadMedia fills both together, so at() finds each id; operator[] could insert and is not
    // allowed in a const method.
    for (const std::string& id : mediaOrder_)
        out.push_back(media_.at(id).record);
    return out;
}

std::vector<Json> FakeMastodon::Statuses() const
{
    std::lock_guard<std::mutex> lock(Mutex());
    return statuses_;
}

std::vector<std::string> FakeMastodon::IssuedTokens() const
{
    std::lock_guard<std::mutex> lock(Mutex());
    return issued_;
}

HttpReply FakeMastodon::Error(int status, const std::string& text)
{
    return JsonReply(status, Json{{"error", text}});
}

std::string FakeMastodon::NewId()
{
    // One counter serves apps, secrets, tokens, codes, media and statuses, so no two share a
    // number: with counter_ at 4 the next is "110000000000000005". Such values are beyond what a
    // double holds exactly, which is why ids are sent as strings. No lock is taken here, since
    // IssueToken calls this while holding the mutex, which cannot be locked twice.
    return std::to_string(110000000000000000ULL + ++counter_);
}

HttpReply FakeMastodon::Handle(const ApiCall& call)
{
    // The three steps that lead to a token come first and ask for none.
    if (call.method == "POST" && call.path == "/api/v1/apps")
        return RegisterApp(call);
    if (call.method == "GET" && call.path == "/oauth/authorize")
        return Authorize(call);
    if (call.method == "POST" && call.path == "/oauth/token")
        return Token(call);

    // Filled by Authorized when it returns false. Each route below makes that check itself, so an
    // unknown path or method gets 404 whether or not a token was sent.
    HttpReply denial;
    if (call.path == "/api/v1/accounts/verify_credentials" && call.method == "GET") {
        if (!Authorized(call, denial))
            return denial;
        return JsonReply(200,
                         Json{{"id", user_.id},
                              {"username", user_.username},
                              {"acct", user_.username},
                              {"display_name", user_.displayName},
                              {"url", BaseUrl() + "/@" + user_.username}});
    }
    if (call.path == "/api/v2/media" && call.method == "POST") {
        if (!Authorized(call, denial))
            return denial;
        return UploadMedia(call);
    }
    if (PathMatches("/api/v1/media/*", call.path) && call.method == "GET") {
        if (!Authorized(call, denial))
            return denial;
        return PollMedia(call);
    }
    if (call.path == "/api/v1/statuses" && call.method == "POST") {
        if (!Authorized(call, denial))
            return denial;
        return CreateStatus(call);
    }
    return Error(404, "Record not found");
}

bool FakeMastodon::Authorized(const ApiCall& call, HttpReply& denial) const
{
    // Only a token that is present and still marked true passes; on success denial is left
    // untouched.
    const auto it = tokens_.find(call.Bearer());
    if (it != tokens_.end() && it->second)
        return true;
    denial = Error(401, it == tokens_.end() ? "The access token is invalid" : "The access token was revoked");
    return false;
}

HttpReply FakeMastodon::RegisterApp(const ApiCall& call)
{
    // A body that is not a JSON object gets the same answer as a missing name, the first field to
    // be checked.
    if (!call.jsonValid || !call.json.is_object())
        return Error(422, "Validation failed: Name can't be blank");
    const Json& body = call.json;
    if (!body.contains("client_name") || !body["client_name"].is_string() || body["client_name"] == "")
        return Error(422, "Validation failed: Name can't be blank");
    if (!body.contains("redirect_uris") || !body["redirect_uris"].is_string() || body["redirect_uris"] == "")
        return Error(422, "Validation failed: Redirect URI must be an absolute URI.");
    App app;
    app.clientId = "client-" + NewId();
    // A public client gets an empty secret, and Token later compares the form value with it, so
    // such a client must not send a secret of its own.
    app.clientSecret = publicClients_ ? "" : "secret-" + NewId();
    app.redirectUri = body["redirect_uris"].get<std::string>();
    // Missing or non-string scopes fall back to "read", which then limits what Authorize accepts
    // for this app.
    app.scopes = body.contains("scopes") && body["scopes"].is_string() ? body["scopes"].get<std::string>() : "read";
    app.record = Json{{"id", NewId()},
                      {"name", body["client_name"]},
                      {"website", nullptr},
                      {"redirect_uri", app.redirectUri},
                      {"scopes", app.scopes},
                      {"client_id", app.clientId},
                      {"client_secret", app.clientSecret},
                      {"vapid_key", "BFAKEVAPIDKEY"}};
    // Removes the key entirely, so a client sees no secret at all instead of an empty one.
    if (publicClients_)
        app.record.erase("client_secret");
    apps_.push_back(app);
    return JsonReply(200, app.record);
}

HttpReply FakeMastodon::Authorize(const ApiCall& call)
{
    const App* app = nullptr;
    for (const App& candidate : apps_)
        if (candidate.clientId == call.QueryParam("client_id"))
            app = &candidate;
    if (app == nullptr)
        return HtmlPage(400, "Client authentication failed due to unknown client.");
    const std::string redirect = call.QueryParam("redirect_uri");
    // The match is on the exact text, so even an extra slash at the end is refused. The answer is
    // a page, because an address that does not match must not be redirected to.
    if (redirect != app->redirectUri)
        return HtmlPage(400, "The redirect uri included is not valid.");
    if (call.QueryParam("response_type") != "code")
        return HtmlPage(400, "The authorization server does not support this response type.");
    const std::vector<std::string> allowed = Words(app->scopes);
    // Each requested scope must be among those registered: an app with "read write" may ask for
    // "read", but "read follow" is refused. Asking for no scope passes.
    for (const std::string& scope : Words(call.QueryParam("scope")))
        if (std::find(allowed.begin(), allowed.end(), scope) == allowed.end())
            return HtmlPage(400, "The requested scope is invalid, unknown, or malformed.");
    // PKCE is required, and only with S256. The challenge is kept in the grant, for Token to hold
    // against the verifier.
    if (call.QueryParam("code_challenge_method") != "S256" || call.QueryParam("code_challenge").empty())
        return HtmlPage(400, "Code challenge is required.");

    const std::string state = call.QueryParam("state");
    // A redirect address that already has a query is extended with "&": "cb?x=1" becomes
    // "cb?x=1&code=...", while plain "cb" gets "?".
    std::string location = redirect + (redirect.find('?') == std::string::npos ? "?" : "&");
    // A refusal is still a redirect, carrying an error and no code, and no grant is stored for it.
    if (consent_ == Consent::Deny) {
        location += "error=access_denied&error_description=The%20resource%20owner%20or%20authorization%20server"
                    "%20denied%20the%20request.";
    } else {
        const std::string code = "code-" + NewId();
        // Ties the code to the client, address, challenge and scope of this request, so it cannot
        // be redeemed under other terms.
        grants_[code] = Grant{app->clientId, redirect, call.QueryParam("code_challenge"), call.QueryParam("scope")};
        location += "code=" + code;
    }
    // The state goes back on consent and on refusal alike, so the client can match the answer to
    // its request; it is left out if none was sent.
    if (!state.empty())
        location += "&state=" + state;
    return HttpReply::Redirect(302, location);
}

HttpReply FakeMastodon::Token(const ApiCall& call)
{
    if (call.FormValue("grant_type") != "authorization_code")
        return OAuthError(400, "unsupported_grant_type",
                          "The authorization grant type is not supported by the authorization server.");
    const App* app = nullptr;
    for (const App& candidate : apps_)
        if (candidate.clientId == call.FormValue("client_id"))
            app = &candidate;
    // Unknown client and wrong secret are reported alike, before the code is looked at, so this
    // failure does not use up the code.
    if (app == nullptr || call.FormValue("client_secret") != app->clientSecret)
        return OAuthError(401, "invalid_client",
                          "Client authentication failed due to unknown client, no client authentication "
                          "included, or unsupported authentication method.");
    const auto grant = grants_.find(call.FormValue("code"));
    const std::string invalidGrant =
        "The provided authorization grant is invalid, expired, revoked, does not match the redirection URI "
        "used in the authorization request, or was issued to another client.";
    // The code must come back from the same client with the same redirect address. A mismatch here
    // leaves the grant in place.
    if (grant == grants_.end() || grant->second.clientId != app->clientId ||
        grant->second.redirectUri != call.FormValue("redirect_uri"))
        return OAuthError(400, "invalid_grant", invalidGrant);
    // A wrong verifier does use up the code: a second try with the right one fails as an unknown
    // grant.
    if (!VerifierMatches(call.FormValue("code_verifier"), grant->second.challenge)) {
        grants_.erase(grant);
        return OAuthError(400, "invalid_grant", invalidGrant);
    }
    // Copied before the erase, which invalidates the iterator. Erasing makes the code good for one
    // exchange only.
    const std::string scope = grant->second.scope;
    grants_.erase(grant);
    const std::string token = "oauth-token-" + NewId();
    // The token goes into tokens_ so that Authorized accepts it, and into issued_ so that a test
    // can see it.
    tokens_[token] = true;
    issued_.push_back(token);
    return JsonReply(
        200, Json{{"access_token", token}, {"token_type", "Bearer"}, {"scope", scope}, {"created_at", 1700000000}});
}

HttpReply FakeMastodon::UploadMedia(const ApiCall& call)
{
    if (!call.multipartValid)
        return Error(422, "Validation failed: File can't be blank");
    const MultipartPart* file = call.Part("file");
    if (file == nullptr || !file->hasFileName)
        return Error(422, "Validation failed: File can't be blank");
    // The kind follows from the declared content type alone; the bytes are not looked at.
    // "image/gif" becomes "gifv", other images "image", videos "video", and anything else is
    // refused.
    const std::string& type = file->contentType;
    std::string kind = "unknown";
    if (type.rfind("image/", 0) == 0)
        kind = type == "image/gif" ? "gifv" : "image";
    else if (type.rfind("video/", 0) == 0)
        kind = "video";
    if (kind == "unknown")
        return Error(422, "Validation failed: File content type is invalid, File is invalid");
    const MultipartPart* description = call.Part("description");
    const std::string id = NewId();
    Medium medium;
    // A description that was not sent is null, while an empty one stays an empty string. The url
    // stays null until the medium is ready.
    medium.record = Json{{"id", id},
                         {"type", kind},
                         {"url", nullptr},
                         {"description", description != nullptr ? Json(description->data) : Json(nullptr)},
                         {"file_name", file->fileName},
                         {"content_type", type},
                         {"size", file->data.size()}};
    // Only status 202 means processing. With two pending polls set, the first two polls answer
    // with the pending status and the third gives 200 with the url. Under another status the url
    // is there at once and the poll count is ignored.
    const bool processing = uploadStatus_ == 202;
    medium.pollsLeft = processing ? pendingPolls_ : 0;
    if (!processing)
        medium.record["url"] = BaseUrl() + "/system/media/" + id;
    media_[id] = medium;
    mediaOrder_.push_back(id);
    return JsonReply(uploadStatus_, medium.record);
}

HttpReply FakeMastodon::PollMedia(const ApiCall& call)
{
    // Handle has matched the path against the media pattern, so the prefix is there and the rest
    // is the id.
    const std::string id = call.path.substr(std::string("/api/v1/media/").size());
    const auto it = media_.find(id);
    if (it == media_.end())
        return Error(404, "Record not found");
    Medium& medium = it->second;
    // Each pending poll counts down by one, so progress depends on how often the client asks, not
    // on time.
    if (medium.pollsLeft > 0) {
        --medium.pollsLeft;
        return JsonReply(pendingStatus_, medium.record);
    }
    medium.record["url"] = BaseUrl() + "/system/media/" + id;
    return JsonReply(200, medium.record);
}

HttpReply FakeMastodon::CreateStatus(const ApiCall& call)
{
    if (!call.jsonValid || !call.json.is_object())
        return Error(422, "Validation failed: Text can't be blank");
    const Json& body = call.json;
    const std::string key = call.Header("Idempotency-Key");
    // A repeated key returns the first status before the new body's fields are checked, so a retry
    // creates no second post even if its text differs. Requests without a key are never matched
    // up.
    if (!key.empty()) {
        const auto seen = byIdempotencyKey_.find(key);
        if (seen != byIdempotencyKey_.end())
            return JsonReply(200, statuses_[seen->second]);
    }
    Json mediaIds = Json::array();
    if (body.contains("media_ids")) {
        if (!body["media_ids"].is_array())
            return Error(422, "Validation failed: media_ids must be an array");
        for (const Json& id : body["media_ids"]) {
            // The id is looked up with count first, so the operator[] below finds an existing
            // entry and does not create an empty one.
            if (!id.is_string() || media_.count(id.get<std::string>()) == 0)
                return Error(422, "Validation failed: Media ids are invalid");
            // The client has to poll until the count is down to zero before it may attach the
            // medium; one unfinished medium refuses the whole status.
            if (media_[id.get<std::string>()].pollsLeft > 0)
                return Error(422, "Cannot attach files that have not finished processing. Try again in a moment!");
            mediaIds.push_back(id);
        }
    }
    // A status that is missing or not a string counts as empty, which is allowed only when at
    // least one medium is attached.
    const std::string text =
        body.contains("status") && body["status"].is_string() ? body["status"].get<std::string>() : "";
    if (text.empty() && mediaIds.empty())
        return Error(422, "Validation failed: Text can't be blank");
    // Used when the field is absent; a value that is sent must be one of the four names.
    // "has_visibility" below records whether the client chose it or got this default.
    std::string visibility = "public";
    if (body.contains("visibility")) {
        if (!body["visibility"].is_string())
            return Error(422, "Validation failed: Visibility is not included in the list");
        visibility = body["visibility"].get<std::string>();
        if (visibility != "public" && visibility != "unlisted" && visibility != "private" && visibility != "direct")
            return Error(422, "Validation failed: Visibility is not included in the list");
    }
    const std::string id = NewId();
    // Besides the usual fields, the record keeps the raw text, the key and two flags for which
    // fields were sent, so tests can check the request itself.
    Json status{{"id", id},
                {"uri", BaseUrl() + "/users/" + user_.username + "/statuses/" + id},
                {"url", BaseUrl() + "/@" + user_.username + "/" + id},
                {"content", "<p>" + text + "</p>"},
                {"visibility", visibility},
                {"text", text},
                {"media_ids", mediaIds},
                {"idempotency_key", key},
                {"has_visibility", body.contains("visibility")},
                {"has_media_ids", body.contains("media_ids")}};
    statuses_.push_back(status);
    // Stored only after the push, so size() - 1 is this status. An index stays right when the
    // vector grows, where a pointer could dangle. Refused requests return earlier, so their key
    // can be used again.
    if (!key.empty())
        byIdempotencyKey_[key] = statuses_.size() - 1;
    return JsonReply(200, status);
}

} // namespace tavix_fake
