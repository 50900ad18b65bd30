// The OAuth 2.0 provider side of the fake networks.
#include "tavix_social_fakes/FakeOAuth.h"

#include "TavixNetMime.h"
#include "TavixNetUrl.h"

namespace tavix_fake {

std::string OAuthBook::NewValue(const std::string& kind)
{
    // One counter serves every kind of value, so no two values from a book are equal: with the
    // prefix "reddit" and counter_ at 0, a code is "reddit-code-1" and the token pair issued next
    // is "reddit-access-2" and "reddit-refresh-3".
    return prefix_ + "-" + kind + "-" + std::to_string(++counter_);
}

HttpReply OAuthBook::Answer(Consent consent, const std::string& state, const OAuthGrant& grant,
                            const std::string& denialDescription)
{
    const std::string& redirect = grant.redirectUri;
    std::string location = redirect + (redirect.find('?') == std::string::npos ? "?" : "&");
    if (consent == Consent::Deny) {
        location += "error=access_denied";
        if (!denialDescription.empty())
            location += "&error_description=" + TavixNet_UrlEncode(denialDescription);
    } else {
        const std::string code = NewValue("code");
        // The whole grant is kept under its code until Redeem() takes it out, which lets the token
        // step compare the redirect URI and read the scope. A denial stores nothing and uses up no
        // number.
        codes_[code] = grant;
        location += "code=" + code;
    }
    // The state goes back on approval and on denial alike; an empty one is left out altogether.
    if (!state.empty())
        location += "&state=" + TavixNet_UrlEncode(state);
    return HttpReply::Redirect(302, location);
}

std::optional<OAuthGrant> OAuthBook::Redeem(const std::string& code)
{
    const auto it = codes_.find(code);
    if (it == codes_.end())
        return std::nullopt;
    OAuthGrant grant = it->second;
    // Erasing the entry makes a code good for one exchange; a second Redeem() of it finds nothing.
    codes_.erase(it);
    return grant;
}

OAuthTokens OAuthBook::Issue(const std::string& scope)
{
    OAuthTokens tokens{NewValue("access"), NewValue("refresh")};
    access_[tokens.accessToken] = true;
    refresh_[tokens.refreshToken] = true;
    scopes_[tokens.accessToken] = scope;
    scopes_[tokens.refreshToken] = scope;
    issued_.push_back(tokens.accessToken);
    return tokens;
}

bool OAuthBook::HasScope(const std::string& accessToken, const std::string& scope) const
{
    const auto it = scopes_.find(accessToken);
    if (it == scopes_.end())
        return false;
    // Blanks around both strings make the search match whole scope names: "read" is not found in "
    // readonly ", but is in " read submit ". Whether the token is still valid is Valid()'s
    // question, not this one's.
    const std::string spaced = " " + it->second + " ";
    return spaced.find(" " + scope + " ") != std::string::npos;
}

bool OAuthBook::Valid(const std::string& accessToken) const
{
    const auto it = access_.find(accessToken);
    return it != access_.end() && it->second;
}

void OAuthBook::ExpireAccessTokens()
{
    // Entries are switched off, not erased, and refresh_ is left alone, so Renew() still works
    // afterwards.
    for (auto& [token, valid] : access_)
        valid = false;
}

std::optional<OAuthTokens> OAuthBook::Renew(const std::string& refreshToken, bool rotate)
{
    const auto it = refresh_.find(refreshToken);
    if (it == refresh_.end() || !it->second)
        return std::nullopt;
    ++renewals_;
    const std::string scope = scopes_[refreshToken];
    OAuthTokens tokens{NewValue("access"), ""};
    access_[tokens.accessToken] = true;
    scopes_[tokens.accessToken] = scope;
    issued_.push_back(tokens.accessToken);
    // Without rotation the returned refresh token is empty, which tells the caller to keep the old
    // one. With it the old token stops working and the new one takes over its scope.
    if (rotate) {
        it->second = false;
        tokens.refreshToken = NewValue("refresh");
        refresh_[tokens.refreshToken] = true;
        scopes_[tokens.refreshToken] = scope;
    }
    return tokens;
}

OAuthFakeApi::OAuthFakeApi(FakeApiOptions options, std::string prefix, bool rotate)
    : FakeApi(std::move(options)), book_(std::move(prefix)), rotate_(rotate)
{ }

void OAuthFakeApi::SetConsent(Consent consent)
{
    std::lock_guard<std::mutex> lock(Mutex());
    consent_ = consent;
}

void OAuthFakeApi::ExpireAccessTokens()
{
    std::lock_guard<std::mutex> lock(Mutex());
    book_.ExpireAccessTokens();
}

void OAuthFakeApi::SetRotateRefreshTokens(bool rotate)
{
    std::lock_guard<std::mutex> lock(Mutex());
    rotate_ = rotate;
}

OAuthTokens OAuthFakeApi::IssueTokens(const std::string& scope)
{
    // OAuthBook does no locking of its own, so these wrappers hold the mutex around each use of
    // it.
    std::lock_guard<std::mutex> lock(Mutex());
    return book_.Issue(scope);
}

std::size_t OAuthFakeApi::RefreshCount() const
{
    std::lock_guard<std::mutex> lock(Mutex());
    return book_.RenewCount();
}

std::vector<std::string> OAuthFakeApi::IssuedAccessTokens() const
{
    std::lock_guard<std::mutex> lock(Mutex());
    return book_.IssuedAccessTokens();
}

bool VerifierMatches(const std::string& verifier, const std::string& challenge)
{
    // An empty challenge matches no verifier, so a caller that allows requests without one has to
    // leave out this check.
    return !challenge.empty() && Base64Url(Sha256(verifier)) == challenge;
}

bool BasicCredentials(const ApiCall& call, std::string& user, std::string& password)
{
    const std::string header = call.Header("Authorization");
    if (header.rfind("Basic ", 0) != 0)
        return false;
    TavixNetBytes decoded;
    if (!TavixNet_Base64Decode(header.substr(6), decoded))
        return false;
    const std::string text(decoded.begin(), decoded.end());
    // Only the first colon separates, so "id:a:b" gives the user "id" and the password "a:b". The
    // two outputs are written only when all checks have passed.
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos)
        return false;
    user = text.substr(0, colon);
    password = text.substr(colon + 1);
    return true;
}

HttpReply HtmlPage(int status, const std::string& text)
{
    return HttpReply::Text(status, "<html><body><p>" + text + "</p></body></html>", "text/html; charset=utf-8");
}

} // namespace tavix_fake
