// A Mastodon server on loopback: app registration, the OAuth 2.0 consent page
// and token endpoint (authorization code with PKCE S256), the signed-in
// account, media uploads with their processing and polling, and statuses with
// their idempotency keys.
//
// Endpoints: POST /api/v1/apps, GET /oauth/authorize, POST /oauth/token,
// GET /api/v1/accounts/verify_credentials, POST /api/v2/media,
// GET /api/v1/media/:id, POST /api/v1/statuses. Errors come as Mastodon sends
// them: {"error": text} (token endpoint: {"error", "error_description"}).
#pragma once

#include "FakeApi.h"

#include <map>
#include <string>
#include <vector>

namespace tavix_fake {

struct MastodonUser {
    std::string id = "109000000000000001";
    std::string username = "alice";
    std::string displayName = "Alice Example";
};

class FakeMastodon : public FakeApi {
public:
    enum class Consent { Approve, Deny };

    explicit FakeMastodon(FakeApiOptions options = {});
    ~FakeMastodon() override;

    // The account every sign-in and token belongs to.
    void SetUser(const MastodonUser& user);
    // A valid access token for the user, as a user would paste it.
    std::string IssueToken();
    // Every access token issued so far answers 401 from now on.
    void RevokeTokens();
    // What the user answers on the consent page (default: Approve).
    void SetConsent(Consent consent);
    // Registered apps get no client secret (public clients).
    void SetPublicClients(bool publicClients);

    // Media uploads answer `uploadStatus` (200, or 202 while processing). A
    // processing medium answers its polls with `pendingStatus` `pendingPolls`
    // times, then 200 with its URL.
    void SetMediaProcessing(int uploadStatus, int pendingPolls, int pendingStatus = 206);

    // What the server holds: registered apps, uploaded media and created
    // statuses as JSON objects (statuses also carry "idempotency_key" and
    // "media_ids" as sent).
    std::vector<Json> Apps() const;
    std::vector<Json> Media() const;
    std::vector<Json> Statuses() const;
    // Access tokens issued by the token endpoint.
    std::vector<std::string> IssuedTokens() const;

    // A Mastodon error reply: {"error": text}.
    static HttpReply Error(int status, const std::string& text);

protected:
    HttpReply Handle(const ApiCall& call) override;

private:
    struct App {
        std::string clientId;
        std::string clientSecret;
        std::string redirectUri;
        std::string scopes;
        Json record;
    };
    struct Grant {
        std::string clientId;
        std::string redirectUri;
        std::string challenge;
        std::string scope;
    };
    struct Medium {
        Json record;
        int pollsLeft = 0;
    };

    HttpReply RegisterApp(const ApiCall& call);
    HttpReply Authorize(const ApiCall& call);
    HttpReply Token(const ApiCall& call);
    HttpReply UploadMedia(const ApiCall& call);
    HttpReply PollMedia(const ApiCall& call);
    HttpReply CreateStatus(const ApiCall& call);
    bool Authorized(const ApiCall& call, HttpReply& denial) const;
    std::string NewId();

    MastodonUser user_;
    Consent consent_ = Consent::Approve;
    bool publicClients_ = false;
    int uploadStatus_ = 200;
    int pendingPolls_ = 0;
    int pendingStatus_ = 206;
    std::uint64_t counter_ = 0;
    std::vector<App> apps_;
    std::map<std::string, Grant> grants_;
    std::map<std::string, bool> tokens_; // token -> still valid
    std::vector<std::string> issued_;
    std::map<std::string, Medium> media_;
    std::vector<std::string> mediaOrder_;
    std::vector<Json> statuses_;
    std::map<std::string, std::size_t> byIdempotencyKey_; // the user's key -> status index
};

} // namespace tavix_fake
