// A whole interactive sign-in: listener, consent URL, redirect, state check, code exchange.
#include "OAuth2Internal.h"

#include <exception>

namespace {

TavixNetResult Fail(TavixNetResultCode code, const std::string& message)
{
    return TavixNetResult::Error(code, message);
}

} // namespace

TavixNetResult TavixNet_OAuth2AuthorizeInteractive(const TavixNetOAuth2Config& config,
                                                   const std::function<void(const std::string&)>& onOpenUrl,
                                                   TavixNetOAuth2Token& token, std::int32_t timeoutMs)
{
    using namespace tavixnet_internal;
    return GuardResult([&]() -> TavixNetResult {
        // Cleared before any check, so a sign-in that stops before the code exchange does not
        // leave a token from an earlier call.
        token = TavixNetOAuth2Token{};
        if (config.authorizationEndpoint.empty() || config.clientId.empty())
            return Fail(TavixNetResultCode::InvalidArgument, "authorizationEndpoint and clientId are required");
        if (!onOpenUrl)
            return Fail(TavixNetResultCode::InvalidArgument,
                        "an onOpenUrl callback is required to show the consent page");

        std::string bindHost;
        bool ipv6 = false;
        std::int32_t port = 0;
        std::string path;
        TavixNetResult split = SplitLoopbackRedirect(config.redirectUri, bindHost, ipv6, port, path);
        if (!split)
            return split;

        // Listening before the browser opens: an early redirect waits in the queue.
        SocketCloser listener(OpenRedirectListener(bindHost, ipv6, port));
        if (listener.handle == 0)
            return ListenFailure(bindHost, port);

        // The consent URL and the code exchange both use this copy, because OAuth requires the
        // same redirect URI in both requests.
        TavixNetOAuth2Config working = config;
        // With port 0 the system picks the port, so the URI is rebuilt from the open socket: path
        // "/cb" and a picked port of 49731 end in ":49731/cb". A fixed port keeps the caller's URI
        // as written.
        if (port == 0) {
            TavixNetEndpoint local;
            TavixNetResult known = TavixNet_SocketLocalEndpoint(listener.handle, local);
            if (!known)
                return known;
            working.redirectUri =
                std::string("http://") + (ipv6 ? "[::1]" : "127.0.0.1") + ":" + std::to_string(local.port) + path;
        }

        TavixNetOAuth2Pkce pkce;
        if (config.usePkce) {
            pkce = TavixNet_OAuth2GeneratePkce();
            if (!pkce.IsValid())
                return Fail(TavixNetResultCode::Unknown, "no random source for the PKCE verifier");
        }
        const std::string state = TavixNet_OAuth2GenerateState(32);
        // An empty state must stop here: the URL builder would leave it out, and a redirect
        // without a state would then compare equal below.
        if (state.empty())
            return Fail(TavixNetResultCode::Unknown, "no random source for the state");
        const std::string consentUrl = TavixNet_OAuth2BuildAuthUrl(working, pkce, state);

        try {
            // Runs on the calling thread before the wait begins, so time spent in the callback
            // does not count against `timeoutMs`.
            onOpenUrl(consentUrl);
        } catch (const std::exception& e) {
            return Fail(TavixNetResultCode::Unknown, std::string("the onOpenUrl callback failed: ") + e.what());
        } catch (...) {
            return Fail(TavixNetResultCode::Unknown, "the onOpenUrl callback failed");
        }

        TavixNetOAuth2CallbackResult redirect;
        TavixNetResult waited = RunCallbackServer(listener.handle, path, timeoutMs, std::string(), redirect);
        // Closed by hand to release the port before the token request. Zeroing the handle keeps
        // the SocketCloser destructor from closing it a second time.
        TavixNet_SocketClose(listener.handle);
        listener.handle = 0;
        if (!waited)
            return waited;

        if (!redirect.error.empty()) {
            std::string message = "authorization denied: " + redirect.error;
            if (!redirect.errorDescription.empty())
                message += " \xE2\x80\x94 " + redirect.errorDescription;
            return Fail(TavixNetResultCode::AuthenticationFailed, message);
        }
        // Ties the redirect to this sign-in. A redirect without a state arrives here as an empty
        // string and fails, since `state` is known to be non-empty.
        if (!ConstantTimeEquals(redirect.state, state))
            return Fail(TavixNetResultCode::AuthenticationFailed,
                        "state mismatch in authorization redirect (possible CSRF)");
        // Takes `working`, not `config`, so the redirect URI matches the one in the consent URL
        // even after port 0 was resolved.
        return TavixNet_OAuth2ExchangeCode(working, redirect.code, pkce.codeVerifier, token);
    });
}
