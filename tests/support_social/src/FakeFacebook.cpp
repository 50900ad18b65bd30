// The fake Graph API.
#include "tavix_social_fakes/FakeFacebook.h"

namespace tavix_fake {

// A default-built FacebookPage goes in before Serve(), so the first request already finds a page
// to post to. Serve() is called last and from this class, when its own members exist for Handle to
// use.
FakeFacebook::FakeFacebook(FakeApiOptions options) : FakeApi(std::move(options))
{
    pages_.push_back(FacebookPage{});
    Serve();
}

FakeFacebook::~FakeFacebook()
{
    // Serving ends here, while pages_, posts_ and sources_ still exist; members are destroyed
    // after this body, and a request still running then would touch dead objects.
    StopServing();
}

void FakeFacebook::AddPage(const FacebookPage& page)
{
    std::lock_guard<std::mutex> lock(Mutex());
    // A page added under an id already in the list takes over that id, because Handle keeps the
    // last match.
    pages_.push_back(page);
}

void FakeFacebook::RevokeTokens()
{
    std::lock_guard<std::mutex> lock(Mutex());
    // Nothing here sets the flag back, so from now on a token sent for a known page gets error
    // 190, even the right one.
    revoked_ = true;
}

std::vector<Json> FakeFacebook::Posts() const
{
    std::lock_guard<std::mutex> lock(Mutex());
    // Returns a copy made under the lock, so the caller can read it while further requests add
    // posts.
    return posts_;
}

std::vector<std::string> FakeFacebook::TokenSources() const
{
    std::lock_guard<std::mutex> lock(Mutex());
    // Holds one entry for each call that reached Handle, refused ones too: "header", "body",
    // "query", or an empty string when no token was found.
    return sources_;
}

HttpReply FakeFacebook::Error(int status, int code, const std::string& type, const std::string& message)
{
    return JsonReply(
        status, Json{{"error", {{"message", message}, {"type", type}, {"code", code}, {"fbtrace_id", "AbCdEf123"}}}});
}

std::string FakeFacebook::TokenOf(const ApiCall& call, std::string& source)
{
    // Places are tried in a fixed order, header, form field, multipart part, query, and the first
    // hit wins. A header with another scheme falls through to the next place.
    const std::string header = call.Header("Authorization");
    for (const char* scheme : {"Bearer ", "OAuth "}) {
        // rfind with position 0 can match only at the start, so this is a prefix test. "Bearer
        // abc" loses its first seven characters and yields "abc".
        if (header.rfind(scheme, 0) == 0) {
            source = "header";
            return header.substr(std::string(scheme).size());
        }
    }
    if (call.HasFormValue("access_token")) {
        source = "body";
        return call.FormValue("access_token");
    }
    // A part carrying a file name is an upload, not a field, and is not taken as a token.
    if (const MultipartPart* part = call.Part("access_token"); part != nullptr && !part->hasFileName) {
        source = "body";
        return part->data;
    }
    if (call.query.find("access_token=") != std::string::npos) {
        source = "query";
        return call.QueryParam("access_token");
    }
    source.clear();
    return {};
}

HttpReply FakeFacebook::Handle(const ApiCall& call)
{
    std::string source;
    const std::string token = TokenOf(call, source);
    // Recorded before any check, so a request that is refused below still shows where its token
    // came from.
    sources_.push_back(source);
    // "/<version>/<page>[/<edge>]", the version one that stays served.
    const std::size_t versionEnd = call.path.find('/', 1);
    // The search for the second slash starts at 1 to skip the leading one. For "/v1.0/123/feed" it
    // is found at 5, giving version "v1.0", page "123" and edge "feed".
    if (call.path.rfind("/v", 0) != 0 || versionEnd == std::string::npos)
        return Error(400, 2500, "OAuthException", "Unknown path components: " + call.path);
    const std::string version = call.path.substr(1, versionEnd - 1);
    bool served = false;
    for (const char* current : kServedVersions)
        served = served || version == current;
    if (!served)
        return Error(400, 2635, "OAuthException",
                     "(#2635) You are calling a deprecated version of the Graph API. Please update to the latest "
                     "version: " +
                         std::string(kNewestVersion) + ".");
    const std::string rest = call.path.substr(versionEnd + 1);
    const std::size_t slash = rest.find('/');
    // Decoding comes after the split, so an escaped slash stays inside the page id. With no slash
    // the length is npos and the whole rest is the id.
    const std::string pageId = PercentDecode(rest.substr(0, slash), false);
    const std::string edge = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
    // A missing token is reported before the page is looked up, so it gives 104 even for an
    // unknown page.
    if (token.empty())
        return Error(400, 104, "OAuthException", "An access token is required to request this resource.");

    const FacebookPage* page = nullptr;
    for (const FacebookPage& candidate : pages_)
        if (candidate.id == pageId)
            page = &candidate;
    if (page == nullptr)
        return Error(404, 803, "OAuthException", "(#803) Some of the aliases you requested do not exist: " + pageId);
    // A revoked token and a wrong one get the same answer, as does the token of another page if
    // the two differ.
    if (revoked_ || token != page->token)
        return Error(400, 190, "OAuthException", "Invalid OAuth access token - Cannot parse access token");

    if (call.method == "GET" && edge.empty()) {
        Json reply = Json::object();
        const std::string fields = call.QueryParam("fields");
        // The id is part of each reply here, while the name is added only when asked for.
        if (fields.find("name") != std::string::npos)
            reply["name"] = page->name;
        reply["id"] = page->id;
        return JsonReply(200, reply);
    }
    if (call.method == "POST" && edge == "feed")
        return Feed(call, *page, source);
    if (call.method == "POST" && edge == "photos")
        return Photo(call, *page, source);
    if (call.method == "POST" && edge == "videos")
        return Video(call, *page, source);
    return Error(400, 100, "GraphMethodException", "Unsupported " + call.method + " request.");
}

HttpReply FakeFacebook::Feed(const ApiCall& call, const FacebookPage& page, const std::string& source)
{
    if (!call.HasFormValue("message") && !call.HasFormValue("link"))
        return Error(400, 100, "OAuthException", "(#100) The parameter message or link is required");
    // The counter is raised before use and shared by all three edges: with nextId_ at 41, page "7"
    // gets "7_42". A feed post has one id, so "id" and "post_id" are equal.
    const std::string id = page.id + "_" + std::to_string(++nextId_);
    posts_.push_back(Json{{"page", page.id},
                          {"edge", "feed"},
                          {"id", id},
                          {"post_id", id},
                          {"message", call.FormValue("message")},
                          {"token_from", source}});
    return JsonReply(200, Json{{"id", id}});
}

HttpReply FakeFacebook::Photo(const ApiCall& call, const FacebookPage& page, const std::string& source)
{
    // A malformed multipart body is treated as a missing file, so both end in error 324.
    const MultipartPart* file = call.multipartValid ? call.Part("source") : nullptr;
    if (file == nullptr || !file->hasFileName || file->data.empty())
        return Error(400, 324, "OAuthException", "(#324) Requires upload file");
    // A photo is a picture, by what the file holds and by what it is sent as.
    const std::string holds = MediaSignature(file->data);
    // The declared type must be an image. The bytes can only veto: an empty result from
    // MediaSignature leaves the decision to the declared type, while a recognised video sent as
    // "image/png" is refused.
    if (file->contentType.rfind("image/", 0) != 0 || (!holds.empty() && holds.rfind("image/", 0) != 0))
        return Error(400, 324, "OAuthException", "(#324) Missing or invalid image file");
    // A photo uses up two numbers, one for the picture and one for the post about it: from 10 they
    // are "11" and the page id followed by "_12".
    const std::string photoId = std::to_string(++nextId_);
    const std::string postId = page.id + "_" + std::to_string(++nextId_);
    Json record{{"page", page.id},
                {"edge", "photos"},
                {"id", photoId},
                {"post_id", postId},
                {"file_name", file->fileName},
                {"content_type", file->contentType},
                {"size", file->data.size()},
                {"token_from", source}};
    // The key is set only if the part was sent, so a test can tell no caption from an empty one.
    if (const MultipartPart* caption = call.Part("caption"); caption != nullptr)
        record["caption"] = caption->data;
    posts_.push_back(record);
    return JsonReply(200, Json{{"id", photoId}, {"post_id", postId}});
}

} // namespace tavix_fake

namespace tavix_fake {

HttpReply FakeFacebook::Video(const ApiCall& call, const FacebookPage& page, const std::string& source)
{
    const MultipartPart* file = call.multipartValid ? call.Part("source") : nullptr;
    if (file == nullptr || !file->hasFileName || file->data.empty())
        return Error(400, 390, "OAuthException", "(#390) There was a problem uploading your video file.");
    // The file checks mirror those in Photo, but a missing file (390) and a wrong format (352)
    // have separate codes here.
    const std::string holds = MediaSignature(file->data);
    if (file->contentType.rfind("video/", 0) != 0 || (!holds.empty() && holds.rfind("video/", 0) != 0))
        return Error(400, 352, "OAuthException",
                     "(#352) Sorry, the video file you selected is in a format that we don't support.");
    // The text of a video belongs in "description". Sending either of these parts is an error even
    // when it is empty, so a client that reuses its photo fields is caught.
    if (call.Part("caption") != nullptr || call.Part("message") != nullptr)
        return Error(400, 100, "OAuthException", "(#100) Param caption is not a field of a video");
    const std::string videoId = std::to_string(++nextId_);
    // Unlike the photo record, this one has no "post_id", and neither has the reply; only the size
    // of the file is kept, not its bytes.
    Json record{{"page", page.id},
                {"edge", "videos"},
                {"id", videoId},
                {"file_name", file->fileName},
                {"content_type", file->contentType},
                {"size", file->data.size()},
                {"token_from", source}};
    if (const MultipartPart* description = call.Part("description"); description != nullptr)
        record["description"] = description->data;
    posts_.push_back(record);
    return JsonReply(200, Json{{"id", videoId}});
}

} // namespace tavix_fake
