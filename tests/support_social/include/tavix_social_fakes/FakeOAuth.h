// The OAuth 2.0 provider side shared by the fakes of networks that sign in in
// the browser: the consent page's answer, authorization codes that work once,
// access and refresh tokens that can be expired, and renewal. The book is not
// locked itself: the owning fake's Mutex() guards it.
#pragma once

#include "FakeApi.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavix_fake {

enum class Consent { Approve, Deny };

// What one authorization code was given for.
struct OAuthGrant {
    std::string clientId;
    std::string redirectUri;
    std::string scope;
    std::string challenge; // PKCE S256 challenge; empty without PKCE
};

struct OAuthTokens {
    std::string accessToken;
    std::string refreshToken;
};

class OAuthBook {
public:
    explicit OAuthBook(std::string prefix) : prefix_(std::move(prefix)) { }

    // The consent page's answer to an accepted request: a 302 to the redirect URI
    // with a fresh code for `grant`, or with "error=access_denied" (and
    // `denialDescription` when not empty); the state comes back when it was sent.
    HttpReply Answer(Consent consent, const std::string& state, const OAuthGrant& grant,
                     const std::string& denialDescription = "");
    // The grant of a code, which then no longer works; nullopt for an unknown code.
    std::optional<OAuthGrant> Redeem(const std::string& code);

    // Tokens granted `scope` (the scopes the consent page was asked for,
    // blank-separated); renewals keep it.
    OAuthTokens Issue(const std::string& scope = "");
    // True for an access token issued and neither expired nor superseded.
    bool Valid(const std::string& accessToken) const;
    // True when the token was granted `scope`.
    bool HasScope(const std::string& accessToken, const std::string& scope) const;
    // Every access token issued so far stops working; refresh tokens stay valid.
    void ExpireAccessTokens();
    // A new access token for a valid refresh token (and, when `rotate`, a new
    // refresh token that replaces it; otherwise the reply carries none).
    std::optional<OAuthTokens> Renew(const std::string& refreshToken, bool rotate);

    std::size_t RenewCount() const { return renewals_; }
    std::vector<std::string> IssuedAccessTokens() const { return issued_; }

private:
    std::string NewValue(const std::string& kind);

    std::string prefix_;
    std::uint64_t counter_ = 0;
    std::size_t renewals_ = 0;
    std::map<std::string, OAuthGrant> codes_;
    std::map<std::string, bool> access_; // token -> still valid
    std::map<std::string, bool> refresh_;
    std::map<std::string, std::string> scopes_; // access or refresh token -> scope
    std::vector<std::string> issued_;
};

// The common part of the fakes of networks that sign in in the browser: the
// token book, the user's answer on the consent page, and whether a renewal
// replaces the refresh token. Derived fakes reach them with Mutex() held.
class OAuthFakeApi : public FakeApi {
public:
    void SetConsent(Consent consent);
    // Every access token issued so far answers 401 from now on.
    void ExpireAccessTokens();
    // Refresh replies carry a new refresh token that replaces the old one
    // (otherwise they carry none and the old one stays).
    void SetRotateRefreshTokens(bool rotate);
    // Tokens handed out as a sign-in asking for `scope` would, without the browser.
    OAuthTokens IssueTokens(const std::string& scope = "");
    std::size_t RefreshCount() const;
    std::vector<std::string> IssuedAccessTokens() const;

protected:
    OAuthFakeApi(FakeApiOptions options, std::string prefix, bool rotate);

    OAuthBook& Book() { return book_; }
    Consent CurrentConsent() const { return consent_; }
    bool Rotates() const { return rotate_; }

private:
    OAuthBook book_;
    Consent consent_ = Consent::Approve;
    bool rotate_;
};

// True when a PKCE verifier matches an S256 challenge.
bool VerifierMatches(const std::string& verifier, const std::string& challenge);

// The user name and password of an HTTP basic authorization header, as sent
// (not form-decoded); false when the header is missing or malformed.
bool BasicCredentials(const ApiCall& call, std::string& user, std::string& password);

// A small HTML page, as consent pages answer refused requests.
HttpReply HtmlPage(int status, const std::string& text);

} // namespace tavix_fake
