// TavixNet OAuth 2.0 client: the authorization-code grant (RFC 6749) with PKCE
// S256 (RFC 7636), a loopback redirect listener and the token requests.
#pragma once

#include "TavixNetExport.h"

#include "TavixNetCore.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

// Client settings; read only by the library.
struct TavixNetOAuth2Config {
    std::string authorizationEndpoint; // may already carry a query
    std::string tokenEndpoint; // https, or http on a loopback host only
    std::string clientId;
    std::string clientSecret; // empty for a public client
    std::vector<std::string> scopes; // joined with spaces, in this order
    std::string redirectUri; // http on 127.0.0.1, localhost or [::1]
    std::map<std::string, std::string> extraAuthParams; // appended to the authorization URL
    std::map<std::string, std::string> extraTokenParams; // added to every token request form
    bool usePkce = true; // the interactive flow makes a PKCE pair
    bool clientSecretInBody = false; // "client_secret" form field instead of HTTP Basic
};

struct TavixNetOAuth2Pkce {
    std::string codeVerifier;
    std::string codeChallenge;
    std::string method = "S256";

    bool IsValid() const { return !codeVerifier.empty() && !codeChallenge.empty(); }
};

struct TavixNetOAuth2Token {
    std::string accessToken;
    std::string tokenType;
    std::string refreshToken;
    std::string scope;
    std::string idToken; // kept as text, never decoded
    std::int64_t expiresInSeconds = 0; // 0 when the answer named no lifetime
    std::string raw; // the whole body of the last answer

    bool IsValid() const { return !accessToken.empty(); }
};

// What the browser's redirect carried, percent-decoded.
struct TavixNetOAuth2CallbackResult {
    std::string code;
    std::string state;
    std::string error;
    std::string errorDescription;

    bool HasCode() const { return !code.empty() && error.empty(); }
};

// base64url (no padding) of `bytes` random bytes, the count clamped to 16..128:
// 22 characters for 16 bytes, 43 for 32. Empty only when no random source works.
TAVIXNET_API std::string TavixNet_OAuth2GenerateState(std::int32_t bytes);

// A 43-character verifier with its S256 challenge and method "S256". Verifier and
// challenge are empty (IsValid() false) only when no random source works.
TAVIXNET_API TavixNetOAuth2Pkce TavixNet_OAuth2GeneratePkce();

// base64url (no padding) of SHA-256 over the verifier's bytes; always 43 characters.
TAVIXNET_API std::string TavixNet_OAuth2ChallengeFromVerifier(const std::string& verifier);

// The authorization request URL: response_type, client_id, redirect_uri, scope,
// state, code_challenge, code_challenge_method, then the extra parameters.
TAVIXNET_API std::string TavixNet_OAuth2BuildAuthUrl(const TavixNetOAuth2Config& config, const TavixNetOAuth2Pkce& pkce,
                                                     const std::string& state);

// Reads a token endpoint answer into `token` (reset first; `raw` = body). Error
// answers, unreadable bodies and answers without an access token fail with
// AuthenticationFailed.
TAVIXNET_API TavixNetResult TavixNet_OAuth2ParseTokenResponse(const std::string& body, TavixNetOAuth2Token& token);

// Trades an authorization code (and the PKCE verifier, when not empty) for tokens.
// The request never follows redirects.
TAVIXNET_API TavixNetResult TavixNet_OAuth2ExchangeCode(const TavixNetOAuth2Config& config, const std::string& code,
                                                        const std::string& codeVerifier, TavixNetOAuth2Token& token);

// Trades a refresh token for new tokens; when the answer carries no refresh token,
// the one sent stays in `token`.
TAVIXNET_API TavixNetResult TavixNet_OAuth2Refresh(const TavixNetOAuth2Config& config, const std::string& refreshToken,
                                                   TavixNetOAuth2Token& token);

// Listens on the redirect URI (explicit port, loopback host) until a redirect with
// a code or an error arrives or `timeoutMs` has passed. An empty `successHtml`
// shows the built-in page. A denial is a success with `error` filled.
// `onListening`, when set, is called once on the waiting thread as soon as the
// listener is bound (never when the listen fails), so that another thread may
// open the consent page only then.
TAVIXNET_API TavixNetResult TavixNet_OAuth2WaitForCallback(const std::string& redirectUri,
                                                           TavixNetOAuth2CallbackResult& result, std::int32_t timeoutMs,
                                                           const std::string& successHtml = {},
                                                           const std::function<void()>& onListening = {});

// A whole sign-in: opens the listener (port 0 lets the system choose), hands the
// consent URL to `onOpenUrl`, waits up to `timeoutMs` for the redirect, checks
// the state and exchanges the code.
TAVIXNET_API TavixNetResult TavixNet_OAuth2AuthorizeInteractive(
    const TavixNetOAuth2Config& config, const std::function<void(const std::string&)>& onOpenUrl,
    TavixNetOAuth2Token& token, std::int32_t timeoutMs);
