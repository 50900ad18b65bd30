// X's web site and API host on loopback (one server plays both): the consent
// page and token endpoint of a public client with PKCE S256, the signed-in user,
// media uploads and posts.
//
// Endpoints: GET /i/oauth2/authorize, POST /2/oauth2/token (grant types
// authorization_code and refresh_token; the client id as a form field),
// GET /2/users/me, POST /2/media/upload (pictures in one request: multipart
// "media" and "media_category"), the upload of videos and animated GIFs in
// segments: POST /2/media/upload/initialize (JSON "media_type", "total_bytes",
// "media_category" tweet_video or tweet_gif), POST /2/media/upload/<id>/append
// (multipart "segment_index" and "media"), POST /2/media/upload/<id>/finalize,
// GET /2/media/upload?command=STATUS&media_id=<id> while it is processed, and
// POST /2/tweets (JSON). Uploads need a token granted "media.write" (403
// otherwise). Errors come as X sends them: the token endpoint {"error",
// "error_description"}, the API a problem object {"title", "detail", "type",
// "status"}. A renewal replaces the refresh token. Like X, the fake takes
// JPEG, PNG, GIF and WebP pictures in one request and MP4, QuickTime and WebM
// films in segments, and refuses a file whose signature is of another type
// than the one it was sent as.
#pragma once

#include "FakeOAuth.h"

#include <map>
#include <string>
#include <vector>

namespace tavix_fake {

struct XUser {
    std::string id = "1790000000000000042";
    std::string username = "owl42";
    std::string name = "Owl Forty-Two";
};

class FakeX : public OAuthFakeApi {
public:
    static constexpr const char* kRedirectUri = "http://127.0.0.1:17996/callback";
    static constexpr std::size_t kMaxMediaBytes = 5 * 1024 * 1024;

    explicit FakeX(FakeApiOptions options = {});
    ~FakeX() override;

    // The app's client id (a public client registered with kRedirectUri).
    std::string ClientId() const;
    void SetUser(const XUser& user);

    // The scopes a token of a sign-in without the browser is granted.
    static constexpr const char* kScopes = "tweet.read tweet.write users.read offline.access media.write";
    // How many looks (STATUS) a medium uploaded in segments takes to be
    // processed after its finalize (0: ready at once), and whether processing
    // then fails.
    void SetProcessing(int looks, bool fails = false);

    // Uploaded media: {"id", "media_category", "file_name", "content_type",
    // "size", "segments" (0 for a picture in one request), "sha256"}.
    std::vector<Json> Media() const;
    // Posts: {"id", "text", "media_ids"}.
    std::vector<Json> Posts() const;

    // X's refusal for its rate limit: 429 with the Unix time the window resets
    // in "x-rate-limit-reset".
    static HttpReply RateLimited(std::int64_t resetAt);
    // An API problem reply.
    static HttpReply Problem(int status, const std::string& title, const std::string& detail);

protected:
    HttpReply Handle(const ApiCall& call) override;

private:
    HttpReply Authorize(const ApiCall& call);
    HttpReply Token(const ApiCall& call);
    HttpReply Upload(const ApiCall& call);
    HttpReply Initialize(const ApiCall& call);
    HttpReply Append(const ApiCall& call, const std::string& id);
    HttpReply Finalize(const std::string& id);
    HttpReply Status(const ApiCall& call);
    HttpReply CreatePost(const ApiCall& call);
    // The "processing_info" of a medium uploaded in segments.
    Json ProcessingInfo(const std::string& id) const;
    std::string NewId();

    // A medium being uploaded in segments, or processed.
    struct Segmented {
        std::string type;
        std::string category;
        std::size_t total = 0;
        std::map<std::size_t, std::string> segments;
        std::string fileName;
        int looksLeft = -1; // -1: not finalized yet
        bool fails = false;
    };

    std::string clientId_ = "T2hGcHVibGljQ2xpZW50:1:ci";
    XUser user_;
    std::uint64_t counter_ = 1880000000000000000ULL;
    int processingLooks_ = 1;
    bool processingFails_ = false;
    std::map<std::string, Segmented> segmented_;
    std::map<std::string, Json> media_;
    std::vector<std::string> mediaOrder_;
    std::vector<Json> posts_;
};

} // namespace tavix_fake
