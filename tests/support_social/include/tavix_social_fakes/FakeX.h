// X's web site and API host on loopback (one server plays both): the consent
// page and token endpoint of a public client with PKCE S256, the signed-in user,
// media uploads and posts.
//
// Endpoints: GET /i/oauth2/authorize, POST /2/oauth2/token (grant types
// authorization_code and refresh_token; the client id as a form field),
// GET /2/users/me, POST /2/media/upload (multipart "media" and
// "media_category"), POST /2/tweets (JSON). Errors come as X sends them: the
// token endpoint {"error", "error_description"}, the API a problem object
// {"title", "detail", "type", "status"}. A renewal replaces the refresh token.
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

    // Uploaded media: {"id", "media_category", "file_name", "content_type", "size"}.
    std::vector<Json> Media() const;
    // Posts: {"id", "text", "media_ids"}.
    std::vector<Json> Posts() const;

    // An API problem reply.
    static HttpReply Problem(int status, const std::string& title, const std::string& detail);

protected:
    HttpReply Handle(const ApiCall& call) override;

private:
    HttpReply Authorize(const ApiCall& call);
    HttpReply Token(const ApiCall& call);
    HttpReply Upload(const ApiCall& call);
    HttpReply CreatePost(const ApiCall& call);
    std::string NewId();

    std::string clientId_ = "T2hGcHVibGljQ2xpZW50:1:ci";
    XUser user_;
    std::uint64_t counter_ = 1880000000000000000ULL;
    std::map<std::string, Json> media_;
    std::vector<std::string> mediaOrder_;
    std::vector<Json> posts_;
};

} // namespace tavix_fake
