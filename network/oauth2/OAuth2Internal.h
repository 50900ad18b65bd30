// Functions shared by the OAuth 2.0 modules of libtavixnet; not part of the public interface.
#pragma once

#include "TavixNetCore.h"
#include "TavixNetOAuth2.h"
#include "TavixNetSocket.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <string>

namespace tavixnet_internal {

// One 32-bit draw of a random source; false when the source failed.
using RandomDraw = bool (*)(std::uint32_t& value);
// Fills a whole buffer from a random source; false when the source failed.
using RandomFill = bool (*)(std::uint8_t* buffer, std::size_t count);

// The system's random source: getrandom(2).
bool SystemRandomDraw(std::uint32_t& value);
// The standard library's non-deterministic device, opened once per call, one draw per byte.
bool DeviceRandomFill(std::uint8_t* buffer, std::size_t count);

// Fills `count` bytes four at a time from `primary`; on its first failed draw the
// whole buffer is refilled from `fallback`. False (buffer zeroed) when both fail.
bool FillRandomFrom(std::uint8_t* buffer, std::size_t count, RandomDraw primary, RandomFill fallback);
// FillRandomFrom with the system source first and the device as fallback.
bool FillRandom(std::uint8_t* buffer, std::size_t count);

// base64url (RFC 4648 section 5) without padding or line breaks.
std::string Base64Url(const std::uint8_t* bytes, std::size_t count);

// SHA-256 digest of a message held in memory.
void Sha256(const std::uint8_t* message, std::size_t length, std::uint8_t digest[32]);

// Equality of two texts in time that depends only on the length of `expected`.
bool ConstantTimeEquals(const std::string& actual, const std::string& expected);

// Checks a redirect URI (http on 127.0.0.1, localhost, ::1 or [::1]) and gives the
// address to bind, the family, the port (80 when none, 0 when ":0") and the path
// ("/" when empty). The outputs are written only on success.
TavixNetResult SplitLoopbackRedirect(const std::string& redirectUri, std::string& bindHost, bool& ipv6,
                                     std::int32_t& port, std::string& path);

// Accepts connections on an open listener one at a time until one asks for
// `expectedPath` with a code or an error in its query, or `timeoutMs` has passed
// (Timeout). Every connection gets one answer and is closed; the listener is not.
// An empty `successHtml` shows the built-in page. `result` is written only on success.
TavixNetResult RunCallbackServer(std::uint64_t listener, const std::string& expectedPath, std::int32_t timeoutMs,
                                 const std::string& successHtml, TavixNetOAuth2CallbackResult& result);

// What the head of one request to the redirect listener asks for: no request line
// (400), another path (404), the expected path without a code or an error in its
// query (400), or an authorization response.
enum class RedirectRequest { Malformed, OtherPath, NoAnswer, Accepted };

// Reads the request line of `head`; `result` is written only for Accepted.
RedirectRequest ReadRedirectRequest(const std::string& head, const std::string& expectedPath,
                                    TavixNetOAuth2CallbackResult& result);

// The built-in page shown after an accepted redirect.
const std::string& BuiltinSuccessPage();

// Opens the redirect listener on the bind host and port; 0 on failure.
std::uint64_t OpenRedirectListener(const std::string& bindHost, bool ipv6, std::int32_t port);

// The failure of OpenRedirectListener: "cannot listen on HOST:PORT (port in use?)".
TavixNetResult ListenFailure(const std::string& bindHost, std::int32_t port);

// Closes a socket handle when it goes out of scope (0: nothing to close).
struct SocketCloser {
    std::uint64_t handle = 0;
    explicit SocketCloser(std::uint64_t h) : handle(h) { }
    SocketCloser(const SocketCloser&) = delete;
    SocketCloser& operator=(const SocketCloser&) = delete;
    ~SocketCloser()
    {
        if (handle != 0)
            TavixNet_SocketClose(handle);
    }
};

// Runs `body` (returning TavixNetResult) so that no exception leaves the library:
// out of memory becomes OutOfResources, anything else Unknown.
template <typename Body> TavixNetResult GuardResult(Body&& body) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return TavixNetResult::Error(TavixNetResultCode::OutOfResources, "out of memory");
    } catch (const std::exception& e) {
        return TavixNetResult::Error(TavixNetResultCode::Unknown, e.what());
    } catch (...) {
        return TavixNetResult::Error(TavixNetResultCode::Unknown, "unexpected failure");
    }
}

// Runs `body` and gives `fallback` when an exception escapes it.
template <typename Value, typename Body> Value GuardValue(Body&& body, Value fallback) noexcept
{
    try {
        return body();
    } catch (...) {
        return fallback;
    }
}

} // namespace tavixnet_internal
