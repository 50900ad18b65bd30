// Reddit's web site and OAuth API host on loopback (one server plays both): the
// consent page and token endpoint of an "installed app" (HTTP basic with the
// client id and an empty password, no PKCE), the signed-in user and text
// submissions into communities.
//
// Endpoints: GET /api/v1/authorize, POST /api/v1/access_token (grant types
// authorization_code and refresh_token), GET /api/v1/me, POST /api/submit.
// Errors come as Reddit sends them: the token endpoint {"error": name}, the API
// {"message": text, "error": status}, and a refused submission as 200 with
// {"json": {"errors": [[code, text, field], ...]}}. A renewal keeps the
// refresh token. Every call needs a unique, descriptive User-Agent
// "<platform>:<app id>:<version>", and a post one that ends in
// " (by /u/<user>)"; any other is throttled with 429.
#pragma once

#include "FakeOAuth.h"

#include <set>
#include <string>
#include <vector>

namespace tavix_fake {

class FakeReddit : public OAuthFakeApi {
public:
    static constexpr const char* kRedirectUri = "http://127.0.0.1:17995/callback";

    explicit FakeReddit(FakeApiOptions options = {});
    ~FakeReddit() override;

    // The installed app's client id (registered with kRedirectUri) and the user.
    std::string ClientId() const;
    void SetUser(const std::string& name);
    // Communities that take posts ("cats" and "u_<user>" from the start).
    void AddSubreddit(const std::string& name);

    // Posts made: {"sr", "title", "text", "id", "name", "url"}.
    std::vector<Json> Posts() const;

    // The API's error reply.
    static HttpReply Error(int status, const std::string& message);
    // Reddit's refusal for its rate limit: 429 with the seconds until the
    // window resets in "x-ratelimit-reset".
    static HttpReply RateLimited(int secondsToReset);
    // A submission refused with one [code, text, field] entry.
    static HttpReply SubmitError(const std::string& code, const std::string& text, const std::string& field);

protected:
    HttpReply Handle(const ApiCall& call) override;

private:
    HttpReply Authorize(const ApiCall& call);
    HttpReply Token(const ApiCall& call);
    HttpReply Submit(const ApiCall& call);

    std::string clientId_ = "Fq3rInstalledApp9";
    std::string user_ = "owl42";
    std::set<std::string> subreddits_{"cats"};
    std::uint64_t nextPost_ = 1000;
    std::vector<Json> posts_;
};

} // namespace tavix_fake
