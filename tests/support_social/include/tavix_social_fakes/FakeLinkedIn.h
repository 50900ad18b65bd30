// LinkedIn's web host and API host on loopback (one server plays both): the
// consent page and token endpoint of a confidential client (the secret as a form
// field), the OpenID userinfo and the versioned posts endpoint, which answers 201
// with an empty body and the new post's id in the "x-restli-id" header.
//
// Endpoints: GET /oauth/v2/authorization, POST /oauth/v2/accessToken (grant
// types authorization_code and refresh_token), GET /v2/userinfo,
// POST /rest/posts (needs an active "LinkedIn-Version" and
// "X-Restli-Protocol-Version").
// Errors come as LinkedIn sends them: the token endpoint {"error",
// "error_description"}, the API {"status", "serviceErrorCode", "code",
// "message"}. A renewal keeps the refresh token.
#pragma once

#include "FakeOAuth.h"

#include <string>
#include <vector>

namespace tavix_fake {

struct LinkedInMember {
    std::string sub = "AbC_12";
    std::string name = "Ada Lovelace"; // empty: userinfo carries no "name"
};

class FakeLinkedIn : public OAuthFakeApi {
public:
    static constexpr const char* kRedirectUri = "http://127.0.0.1:17997/callback";

    explicit FakeLinkedIn(FakeApiOptions options = {});
    ~FakeLinkedIn() override;

    std::string ClientId() const;
    std::string ClientSecret() const;
    void SetMember(const LinkedInMember& member);
    // The API versions served (YYYYMM, both ends included); a call naming
    // another is refused with 426 NONEXISTENT_VERSION, as LinkedIn refuses a
    // retired one. From the start: the year up to 202612.
    void SetActiveVersions(const std::string& oldest, const std::string& newest);

    // Posts: {"id", "author", "commentary", "shown", "visibility", "body"}.
    // "shown" is the commentary as members see it: its text format ("little
    // text") read, each escaped character as it is, the text cut at the first
    // reserved character (| { } @ [ ] ( ) < > # \ * _ ~) not escaped.
    std::vector<Json> Posts() const;

    // An API error reply.
    static HttpReply Error(int status, const std::string& code, const std::string& message);

protected:
    HttpReply Handle(const ApiCall& call) override;

private:
    HttpReply Authorize(const ApiCall& call);
    HttpReply Token(const ApiCall& call);
    HttpReply CreatePost(const ApiCall& call);

    std::string clientId_ = "86abcdefgh1234";
    std::string clientSecret_ = "WPL_AP1.fakeSecret.Zq9w==";
    LinkedInMember member_;
    std::string oldestVersion_ = "202601";
    std::string newestVersion_ = "202612";
    std::uint64_t nextPost_ = 7290000000000000000ULL;
    std::vector<Json> posts_;
};

} // namespace tavix_fake
