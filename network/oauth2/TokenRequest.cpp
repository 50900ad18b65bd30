// Token requests: authorization code exchange and refresh.
#include "OAuth2Internal.h"
#include "TavixCanvas/StringUtil.h"

#include "TavixNetHttp.h"
#include "TavixNetUrl.h"

#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace {

// "&" between fields; key and value percent-encoded; an empty value gives "key=".
void AppendFormField(std::string& body, const std::string& key, const std::string& value)
{
    if (!body.empty())
        body += '&';
    body += TavixNet_UrlEncode(key);
    body += '=';
    body += TavixNet_UrlEncode(value);
}

bool EqualsIgnoringAsciiCase(const std::string& a, const char* b)
{
    return TavixCanvas::AsciiEqualsIgnoreCase(a, b);
}

// localhost, 127.0.0.0/8 or [::1], with the host as the URL parser gives it.
bool IsLoopbackHost(const std::string& host)
{
    if (EqualsIgnoringAsciiCase(host, "localhost"))
        return true;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        const std::string bare = host.substr(1, host.size() - 2);
        in6_addr address{};
        return ::inet_pton(AF_INET6, bare.c_str(), &address) == 1 && IN6_IS_ADDR_LOOPBACK(&address);
    }
    in_addr address{};
    return ::inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

// The code, the verifier and the client secret travel in clear over plain http,
// so plain http is only for the machine itself.
TavixNetResult CheckTokenEndpoint(const std::string& endpoint)
{
    TavixNetUrlComponents parts;
    TavixNetResult parsed = TavixNet_ParseUrl(endpoint, parts);
    if (!parsed) {
        if (parsed.code == TavixNetResultCode::InvalidUrl)
            parsed.message = "tokenEndpoint is not a valid URL";
        return parsed;
    }
    if (parts.scheme == "https" || (parts.scheme == "http" && IsLoopbackHost(parts.host)))
        return TavixNetResult::Success();
    return TavixNetResult::Error(TavixNetResultCode::InvalidUrl,
                                 "tokenEndpoint must use https; plain http is allowed only on a loopback host");
}

constexpr std::int64_t kMaxTokenReplyBytes = std::int64_t{1} << 20;

// Adds the extra fields and the client authentication, posts the form and reads the answer.
TavixNetResult PostTokenRequest(const TavixNetOAuth2Config& config, std::string body, TavixNetOAuth2Token& token)
{
    if (config.tokenEndpoint.empty())
        return TavixNetResult::Error(TavixNetResultCode::InvalidUrl, "tokenEndpoint is empty");
    TavixNetResult endpointOk = CheckTokenEndpoint(config.tokenEndpoint);
    if (!endpointOk)
        return endpointOk;

    for (const auto& [key, value] : config.extraTokenParams)
        AppendFormField(body, key, value);
    if (!config.clientSecret.empty() && config.clientSecretInBody)
        AppendFormField(body, "client_secret", config.clientSecret);

    TavixNetHttpOptions options;
    options.headers.Set("content-type", "application/x-www-form-urlencoded");
    options.headers.Set("accept", "application/json");
    // The form carries the code, the verifier and maybe the secret: never re-posted elsewhere.
    options.followRedirects = false;
    // A token answer is a small JSON object: a reply without end is refused.
    options.maxReceiveSize = kMaxTokenReplyBytes;
    if (!config.clientSecret.empty() && !config.clientSecretInBody) {
        // Client id and secret are form-encoded before they go into HTTP Basic.
        options.authType = TavixNetAuthType::Basic;
        options.credentials.kind = 1;
        options.credentials.username = TavixNet_UrlEncode(config.clientId);
        options.credentials.password = TavixNet_UrlEncode(config.clientSecret);
        if (options.credentials.password.empty() || (options.credentials.username.empty() && !config.clientId.empty()))
            return TavixNetResult::Error(TavixNetResultCode::OutOfResources, "cannot encode the client credentials");
    }

    TavixNetResponse response;
    const TavixNetBytes bytes(body.begin(), body.end());
    TavixNetResult http = TavixNet_HttpPost(config.tokenEndpoint, bytes, response, options);

    if (http && response.statusCode >= 300 && response.statusCode < 400) {
        TavixNetResult refused =
            TavixNetResult::Error(TavixNetResultCode::HttpError,
                                  "HTTP " + std::to_string(response.statusCode) +
                                      ": the token endpoint redirected; token requests do not follow redirects");
        refused.context = http.context;
        refused.httpStatus = response.statusCode;
        refused.seconds = http.seconds;
        return refused;
    }

    const std::string text = response.GetBodyAsString();
    // Only an answer that came whole can tell the server's error.
    if (!http && (text.empty() || http.code != TavixNetResultCode::HttpError))
        return http;
    TavixNetResult read = TavixNet_OAuth2ParseTokenResponse(text, token);
    if (!read) {
        read.httpStatus = response.statusCode;
        return read;
    }
    if (!http)
        return http;
    return read;
}

} // namespace

TavixNetResult TavixNet_OAuth2ExchangeCode(const TavixNetOAuth2Config& config, const std::string& code,
                                           const std::string& codeVerifier, TavixNetOAuth2Token& token)
{
    return tavixnet_internal::GuardResult([&]() -> TavixNetResult {
        // Copies first: the arguments may live in the record that is reset.
        const std::string codeCopy = code;
        const std::string verifier = codeVerifier;
        token = TavixNetOAuth2Token{};
        if (codeCopy.empty())
            return TavixNetResult::Error(TavixNetResultCode::InvalidArgument, "authorization code is empty");
        std::string body;
        AppendFormField(body, "grant_type", "authorization_code");
        AppendFormField(body, "code", codeCopy);
        AppendFormField(body, "redirect_uri", config.redirectUri);
        AppendFormField(body, "client_id", config.clientId);
        if (!verifier.empty())
            AppendFormField(body, "code_verifier", verifier);
        return PostTokenRequest(config, std::move(body), token);
    });
}

TavixNetResult TavixNet_OAuth2Refresh(const TavixNetOAuth2Config& config, const std::string& refreshToken,
                                      TavixNetOAuth2Token& token)
{
    return tavixnet_internal::GuardResult([&]() -> TavixNetResult {
        // A copy first: callers may pass the record's own refresh token.
        const std::string sent = refreshToken;
        token = TavixNetOAuth2Token{};
        if (sent.empty())
            return TavixNetResult::Error(TavixNetResultCode::InvalidArgument, "refresh token is empty");
        std::string body;
        AppendFormField(body, "grant_type", "refresh_token");
        AppendFormField(body, "refresh_token", sent);
        AppendFormField(body, "client_id", config.clientId);
        TavixNetResult result = PostTokenRequest(config, std::move(body), token);
        if (result && token.refreshToken.empty())
            token.refreshToken = sent;
        return result;
    });
}
