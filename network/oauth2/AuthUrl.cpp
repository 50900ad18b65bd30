// The authorization request URL.
#include "OAuth2Internal.h"

#include "TavixNetUrl.h"

namespace {

// "?" before the first parameter, "&" before every other; key and value encoded.
void AppendParam(std::string& url, bool& first, const std::string& key, const std::string& value)
{
    // Callers share one `first` flag across the whole URL, so the separator stays right even when
    // optional parameters are skipped.
    url += first ? '?' : '&';
    first = false;
    url += TavixNet_UrlEncode(key);
    url += '=';
    url += TavixNet_UrlEncode(value);
}

} // namespace

// An exception while the URL is being built is turned into an empty string by GuardValue, so
// callers never get a half-built URL.
std::string TavixNet_OAuth2BuildAuthUrl(const TavixNetOAuth2Config& config, const TavixNetOAuth2Pkce& pkce,
                                        const std::string& state)
{
    return tavixnet_internal::GuardValue(
        [&]() -> std::string {
            std::string url = config.authorizationEndpoint;
            // An endpoint that already has a query is continued, not restarted: "/auth?a=1" grows
            // to "/auth?a=1&response_type=code", while "/auth" becomes "/auth?response_type=code".
            bool first = url.find('?') == std::string::npos;
            AppendParam(url, first, "response_type", "code");
            AppendParam(url, first, "client_id", config.clientId);
            AppendParam(url, first, "redirect_uri", config.redirectUri);
            if (!config.scopes.empty()) {
                std::string joined;
                for (const std::string& scope : config.scopes) {
                    if (!joined.empty())
                        joined += ' ';
                    joined += scope;
                }
                // All scopes travel as one value: "mail" and "files" are joined to "mail files"
                // before encoding, so the space is encoded along with the rest.
                AppendParam(url, first, "scope", joined);
            }
            if (!state.empty())
                AppendParam(url, first, "state", state);
            // A challenge is sent just when its verifier is there too, since the code exchange has
            // to present that verifier.
            if (!pkce.codeVerifier.empty() && !pkce.codeChallenge.empty()) {
                AppendParam(url, first, "code_challenge", pkce.codeChallenge);
                AppendParam(url, first, "code_challenge_method", pkce.method);
            }
            for (const auto& [key, value] : config.extraAuthParams)
                AppendParam(url, first, key, value);
            return url;
        },
        std::string{});
}
