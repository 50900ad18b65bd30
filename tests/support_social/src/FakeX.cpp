// The fake X web site and API host.
#include "tavix_social_fakes/FakeX.h"

namespace tavix_fake {

namespace {

// The token endpoint answers in OAuth's error shape (error, error_description), unlike the
// title/detail body Problem builds for the API routes. The status is 400 for each error,
// "unauthorized_client" included.
HttpReply XTokenError(const std::string& error, const std::string& description)
{
    return FakeApi::JsonReply(400, Json{{"error", error}, {"error_description", description}});
}

} // namespace

FakeX::FakeX(FakeApiOptions options) : OAuthFakeApi(std::move(options), "x", true)
{
    // The constructor body runs after the bases and members are built, so a request answered from
    // here on finds a complete object.
    Serve();
}

FakeX::~FakeX()
{
    // Serving has to end before the members go, since Handle works on media_, segmented_ and
    // posts_, which are destroyed right after this body.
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

// Sets how a segmented upload behaves after it is finalized: `looks` is how many status requests
// it takes until processing is over, `fails` how it then ends. Finalize copies both into the
// medium, so a later call changes only media finalized after it.
void FakeX::SetProcessing(int looks, bool fails)
{
    std::lock_guard<std::mutex> lock(Mutex());
    processingLooks_ = looks;
    processingFails_ = fails;
}

// Gives the finished media in the order they were completed, which media_ alone does not record.
// Upload and Finalize write media_ and mediaOrder_ together; an id in the order without its entry
// would make at() throw here. Media that were initialized but not finalized are not in the list.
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

// Builds the JSON problem body of the API routes, with the HTTP status repeated inside it so that
// a client can read it from either place.
HttpReply FakeX::Problem(int status, const std::string& title, const std::string& detail)
{
    return JsonReply(status, Json{{"title", title}, {"detail", detail}, {"type", "about:blank"}, {"status", status}});
}

// The body is the usual problem; what tells a client how long to wait is the reset header. resetAt
// is written out as given, with no conversion.
HttpReply FakeX::RateLimited(std::int64_t resetAt)
{
    HttpReply reply = Problem(429, "Too Many Requests", "Too Many Requests");
    reply.headers.emplace_back("x-rate-limit-limit", "100");
    reply.headers.emplace_back("x-rate-limit-remaining", "0");
    reply.headers.emplace_back("x-rate-limit-reset", std::to_string(resetAt));
    return reply;
}

// Media and posts draw from the same counter, so a post's id is never also the id of a medium. The
// callers take an id only after their checks have passed, so a refused request uses none up.
std::string FakeX::NewId()
{
    return std::to_string(++counter_);
}

// Routes a request by method and path. The order matters: the consent page and the token endpoint
// come before the bearer check because a client has no access token yet when it calls them, and
// everything below needs a valid one.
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
    const std::string upload = "/2/media/upload";
    // The prefix test covers the upload path and all that begins with it, so initialize, append,
    // finalize and status need the media.write scope as well as the one-request upload.
    if (call.path.rfind(upload, 0) == 0 && !Book().HasScope(call.Bearer(), "media.write"))
        return Problem(403, "Forbidden", "Forbidden");
    if (call.method == "POST" && call.path == upload)
        return Upload(call);
    if (call.method == "GET" && call.path == upload)
        return Status(call);
    // Has to stand before the block below, which would take "initialize" for a media id and answer
    // 400.
    if (call.method == "POST" && call.path == upload + "/initialize")
        return Initialize(call);
    if (call.method == "POST" && call.path.rfind(upload + "/", 0) == 0) {
        // For "/2/media/upload/12/append" rest is "12/append", slash is 2, id is "12" and the part
        // after the slash is "append". Without a slash, find gives npos: id is then the whole
        // rest, and slash + 1 wraps to 0.
        const std::string rest = call.path.substr(upload.size() + 1);
        const std::size_t slash = rest.find('/');
        const std::string id = rest.substr(0, slash);
        // Append and Finalize look the medium up with operator[], which would create an empty one
        // for an unknown id; this check keeps that from happening. A known id with another verb
        // falls through to the 404.
        if (segmented_.count(id) == 0)
            return Problem(400, "Invalid Request", "The media id is not known.");
        if (rest.substr(slash + 1) == "append")
            return Append(call, id);
        if (rest.substr(slash + 1) == "finalize")
            return Finalize(id);
    }
    if (call.method == "POST" && call.path == "/2/tweets")
        return CreatePost(call);
    return Problem(404, "Not Found Error", "The requested resource was not found.");
}

// Stands for the consent page: a bad request gets an HTML page and is not redirected. A good one
// goes to the book, which answers as the current consent says.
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
    // The grant keeps the redirect, the scope and the challenge of this request, because Token
    // compares the first and the last with what the client sends later and issues tokens for the
    // scope.
    return Book().Answer(
        CurrentConsent(), call.QueryParam("state"),
        OAuthGrant{clientId_, kRedirectUri, call.QueryParam("scope"), call.QueryParam("code_challenge")});
}

HttpReply FakeX::Token(const ApiCall& call)
{
    // The app counts as a public client: it names itself by client_id in the form and proves
    // itself by the code verifier, so a request with an Authorization header is refused.
    if (call.HasHeader("Authorization"))
        return XTokenError("unauthorized_client", "Missing valid authorization header");
    if (call.FormValue("client_id") != clientId_)
        return XTokenError("invalid_request", "Missing required parameter [client_id].");
    const std::string grantType = call.FormValue("grant_type");
    if (grantType == "authorization_code") {
        const std::optional<OAuthGrant> grant = Book().Redeem(call.FormValue("code"));
        // The redirect must equal the one of the authorize request, and the verifier must match
        // the challenge kept with the grant. An unknown code gets the same answer as a mismatch.
        if (!grant || grant->redirectUri != call.FormValue("redirect_uri") ||
            !VerifierMatches(call.FormValue("code_verifier"), grant->challenge))
            return XTokenError("invalid_request", "Value passed for the authorization code was invalid.");
        const OAuthTokens tokens = Book().Issue(grant->scope);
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
            return XTokenError("invalid_request", "Value passed for the token was invalid.");
        Json reply{{"token_type", "bearer"}, {"expires_in", 7200}, {"access_token", tokens->accessToken}};
        // The key is left out, not sent empty, when the renewal gives no new refresh token.
        if (!tokens->refreshToken.empty())
            reply["refresh_token"] = tokens->refreshToken;
        return JsonReply(200, reply);
    }
    return XTokenError("invalid_request", "Value passed for the grant type was invalid.");
}

HttpReply FakeX::Upload(const ApiCall& call)
{
    // Parts are asked for only when the body parsed as multipart; a null file then covers both a
    // bad body and a missing part.
    const MultipartPart* file = call.multipartValid ? call.Part("media") : nullptr;
    if (file == nullptr || !file->hasFileName)
        return Problem(400, "Invalid Request", "One or more parameters to your request was invalid.");
    if (file->data.size() > kMaxMediaBytes)
        return Problem(400, "Invalid Request", "File size exceeds the limit.");
    // One request takes pictures only.
    const bool animated = file->contentType == "image/gif" && file->data.find("NETSCAPE2.0") != std::string::npos;
    if (file->contentType.rfind("video/", 0) == 0 || animated)
        return Problem(400, "Invalid Request", "Videos and animated GIFs must be uploaded in segments.");
    // X looks at what it is given: a picture type it takes, and a file that is
    // no film whatever it is called.
    const std::string& type = file->contentType;
    if (type != "image/jpeg" && type != "image/png" && type != "image/gif" && type != "image/webp")
        return Problem(400, "Invalid Request", "The media type " + type + " is not supported.");
    // The declared type is checked against the bytes. A film called image/png gets the answer
    // about segments, a JPEG called image/png the one about the mismatch, and bytes without a
    // known signature pass on their declared type.
    const std::string holds = MediaSignature(file->data);
    if (holds.rfind("video/", 0) == 0)
        return Problem(400, "Invalid Request", "Videos and animated GIFs must be uploaded in segments.");
    if (!holds.empty() && holds != type)
        return Problem(400, "Invalid Request", "The media type does not match the file.");
    const MultipartPart* category = call.Part("media_category");
    const std::string id = NewId();
    // A segment count of 0 marks a medium that came in one request; Finalize stores the real
    // count, which is at least 1.
    media_[id] = Json{{"id", id},
                      {"media_category", category != nullptr ? category->data : ""},
                      {"file_name", file->fileName},
                      {"content_type", file->contentType},
                      {"size", file->data.size()},
                      {"segments", 0},
                      {"sha256", Base64Url(Sha256(file->data))}};
    mediaOrder_.push_back(id);
    return JsonReply(
        200,
        Json{{"data",
              {{"id", id}, {"media_key", "3_" + id}, {"size", file->data.size()}, {"expires_after_secs", 86400}}}});
}

// Opens a segmented upload by declaring its type, category and total size; the bytes follow
// through Append, and only Finalize puts the medium into media_. Nothing is stored for a refused
// request.
HttpReply FakeX::Initialize(const ApiCall& call)
{
    if (!call.jsonValid || !call.json.is_object() || !call.json.contains("total_bytes") ||
        !call.json["total_bytes"].is_number_unsigned())
        return Problem(400, "Invalid Request", "One or more parameters to your request was invalid.");
    Segmented medium;
    medium.type = call.json.value("media_type", "");
    medium.category = call.json.value("media_category", "");
    medium.total = call.json["total_bytes"].get<std::size_t>();
    const bool video = medium.type == "video/mp4" || medium.type == "video/quicktime" || medium.type == "video/webm";
    // The category has to fit the type: a video type goes with "tweet_video", image/gif with
    // "tweet_gif". So video/mp4 with "tweet_gif" is refused, and so is any still picture type.
    if ((!video && medium.type != "image/gif") || medium.category != (video ? "tweet_video" : "tweet_gif"))
        return Problem(400, "Invalid Request", "The media type and category do not match.");
    if (medium.total == 0 || medium.total > kMaxMediaBytes)
        return Problem(400, "Invalid Request", "File size exceeds the limit.");
    const std::string id = NewId();
    segmented_[id] = std::move(medium);
    return JsonReply(200, Json{{"data", {{"id", id}, {"media_key", "7_" + id}, {"expires_after_secs", 86400}}}});
}

HttpReply FakeX::Append(const ApiCall& call, const std::string& id)
{
    Segmented& medium = segmented_[id];
    const MultipartPart* index = call.multipartValid ? call.Part("segment_index") : nullptr;
    const MultipartPart* file = call.multipartValid ? call.Part("media") : nullptr;
    // looksLeft is the state of the upload: below zero it still takes segments, from zero up it
    // was finalized and takes no more. Empty index data needs its own test, as find_first_not_of
    // finds nothing wrong with an empty string.
    if (medium.looksLeft >= 0 || index == nullptr || file == nullptr || index->data.empty() ||
        index->data.find_first_not_of("0123456789") != std::string::npos)
        return Problem(400, "Invalid Request", "One or more parameters to your request was invalid.");
    // Segments are kept by index, so they may arrive in any order, and sending an index again
    // replaces its data. The file name is that of the latest segment.
    medium.segments[std::stoul(index->data)] = file->data;
    medium.fileName = file->fileName;
    return HttpReply::Text(204, "");
}

// Joins the segments and checks them before anything changes, so after a refusal the client can
// append what was missing and finalize again.
HttpReply FakeX::Finalize(const std::string& id)
{
    Segmented& medium = segmented_[id];
    std::string data;
    std::size_t expected = 0;
    for (const auto& [index, segment] : medium.segments) {
        // Indexes must run 0, 1, 2 without a gap: with segments 0 and 2 only, the second round
        // meets index 2 while 1 is expected.
        if (index != expected++)
            return Problem(400, "Invalid Request", "A segment is missing.");
        data += segment;
    }
    // A second finalize is refused here, which keeps the id from entering mediaOrder_ twice. An
    // upload without segments fails too: its size is 0, and Initialize takes no total of 0.
    if (medium.looksLeft >= 0 || data.size() != medium.total)
        return Problem(400, "Invalid Request", "Segments do not add up to provided total file size.");
    const std::string holds = MediaSignature(data);
    if (!holds.empty() && holds != medium.type)
        return Problem(400, "Invalid Request", "The media type does not match the file.");
    medium.looksLeft = processingLooks_;
    medium.fails = processingFails_;
    media_[id] = Json{{"id", id},
                      {"media_category", medium.category},
                      {"file_name", medium.fileName},
                      {"content_type", medium.type},
                      {"size", data.size()},
                      {"segments", medium.segments.size()},
                      {"sha256", Base64Url(Sha256(data))}};
    mediaOrder_.push_back(id);
    Json reply{{"id", id}, {"media_key", "7_" + id}, {"size", data.size()}, {"expires_after_secs", 86400}};
    // With no looks left to wait for, processing_info is absent and the client need not ask for
    // the status.
    if (medium.looksLeft > 0)
        reply["processing_info"] = ProcessingInfo(id);
    return JsonReply(200, Json{{"data", reply}});
}

// Work in progress comes first, so a medium set to fail shows its failure only once its looks are
// used up. The id must be in segmented_, or at() throws.
Json FakeX::ProcessingInfo(const std::string& id) const
{
    const Segmented& medium = segmented_.at(id);
    if (medium.looksLeft > 0)
        return Json{{"state", "in_progress"}, {"check_after_secs", 1}, {"progress_percent", 50}};
    if (medium.fails)
        return Json{{"state", "failed"},
                    {"error", {{"code", 1}, {"name", "InvalidMedia"}, {"message", "Unsupported video format"}}}};
    return Json{{"state", "succeeded"}, {"progress_percent", 100}};
}

HttpReply FakeX::Status(const ApiCall& call)
{
    const std::string id = call.QueryParam("media_id");
    const auto it = segmented_.find(id);
    if (call.QueryParam("command") != "STATUS" || it == segmented_.end() || it->second.looksLeft < 0)
        return Problem(400, "Invalid Request", "One or more parameters to your request was invalid.");
    // The look is counted before the answer is made. With SetProcessing(2, false), Finalize
    // reports in_progress, the first status request brings 2 to 1 and still says in_progress, the
    // second brings 1 to 0 and says succeeded. At 0 it stays, so further requests repeat the final
    // state.
    if (it->second.looksLeft > 0)
        --it->second.looksLeft;
    return JsonReply(200, Json{{"data", {{"id", id}, {"processing_info", ProcessingInfo(id)}}}});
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
            // Media enter media_ when they are complete, so an id that was initialized but not
            // finalized is refused here as unknown.
            if (!id.is_string() || media_.count(id.get<std::string>()) == 0)
                return Problem(400, "Invalid Request", "Your media IDs are invalid.");
            // Pictures from Upload are not in segmented_ and need no processing. A segmented
            // medium must have reached 0 looks without failing; one that failed gets this same
            // answer for good.
            const auto medium = segmented_.find(id.get<std::string>());
            if (medium != segmented_.end() && (medium->second.looksLeft != 0 || medium->second.fails))
                return Problem(400, "Invalid Request", "Your media IDs are not processed yet.");
            mediaIds.push_back(id);
        }
    }
    // Either one is enough: a post may have media and no text, or text and no media.
    if (text.empty() && mediaIds.empty())
        return Problem(400, "Invalid Request", "Post text or media is required.");
    const std::string id = NewId();
    posts_.push_back(Json{{"id", id}, {"text", text}, {"media_ids", mediaIds}});
    return JsonReply(201, Json{{"data", {{"id", id}, {"text", text}, {"edit_history_tweet_ids", Json::array({id})}}}});
}

} // namespace tavix_fake
