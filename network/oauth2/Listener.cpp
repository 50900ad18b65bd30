// Loopback redirect listener: a one-shot HTTP/1.1 server for the browser's redirect.
#include "OAuth2Internal.h"

#include "TavixNetSocket.h"
#include "TavixNetUrl.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr std::size_t kReadChunk = 4096;
constexpr std::int64_t kReadTimeoutMs = 5000;
// Tested before each read, not after, so a buffer of 16383 bytes still gets one more chunk and can
// end at 16383 + 4096 = 20479 bytes.
constexpr std::size_t kHeadLimit = 16383;
// A pause after an accept that failed at once, so a broken listener cannot spin the loop.
constexpr milliseconds kAcceptRetryPause{20};

const char kHeadEnd[] = "\r\n\r\n";

// Whole milliseconds left before the deadline; 0 once it is less than one.
std::int64_t MillisecondsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<nanoseconds>(deadline - Clock::now()).count();
    // Rounds down: 2500000 ns gives 2, while 999999 ns or a deadline already past gives 0, which
    // callers treat as time run out.
    return left < 1000000 ? 0 : left / 1000000;
}

// One answer in one send; the outcome is not looked at.
void SendHttpResponse(std::uint64_t stream, const std::string& status, const std::string& body)
{
    std::string answer = "HTTP/1.1 " + status + "\r\n";
    answer += "Content-Type: text/html; charset=utf-8\r\n";
    // The length is counted in bytes, as HTTP requires, so a page with multi-byte UTF-8 characters
    // is still announced correctly.
    answer += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    answer += "Connection: close\r\n\r\n";
    answer += body;
    const TavixNetBytes bytes(answer.begin(), answer.end());
    std::int32_t sent = 0;
    TavixNet_TcpSend(stream, bytes, sent);
}

// Reads until the end of the head, the size limit, a failed or empty read, or the
// deadline: each read waits at most 5000 ms and never past the deadline.
std::string ReadRequestHead(std::uint64_t stream, Clock::time_point deadline)
{
    std::string buffer;
    std::size_t searchFrom = 0;
    for (;;) {
        if (buffer.size() > 3 && buffer.find(kHeadEnd, searchFrom) != std::string::npos)
            break;
        if (buffer.size() > kHeadLimit)
            break;
        // Steps back three bytes because the four-byte end mark may be split between reads. If 10
        // bytes end in "\r\n\r", the next search starts at 7 and finds the mark once "\n" arrives,
        // without scanning the earlier bytes again.
        searchFrom = buffer.size() < 3 ? 0 : buffer.size() - 3;
        const std::int64_t left = MillisecondsLeft(deadline);
        if (left < 1)
            break;
        const auto readMs = static_cast<std::int32_t>(std::min(left, kReadTimeoutMs));
        TavixNetBytes chunk;
        TavixNetResult r = TavixNet_TcpReceive(stream, chunk, static_cast<std::int32_t>(kReadChunk), readMs);
        // What has arrived so far is still returned; ReadRedirectRequest needs just the request
        // line, so a cut-off head can be enough.
        if (!r || chunk.empty())
            break;
        buffer.append(chunk.begin(), chunk.end());
    }
    return buffer;
}

// "+" is a space, then percent-decoding.
std::string DecodeQueryText(std::string text)
{
    // Must come before percent-decoding, or an encoded plus would turn into a space: "a+b%2Bc" has
    // to become "a b+c".
    std::replace(text.begin(), text.end(), '+', ' ');
    return TavixNet_UrlDecode(text);
}

// name=value pieces split at "&"; empty pieces skipped; a later name wins.
std::map<std::string, std::string> ReadQuery(const std::string& query)
{
    std::map<std::string, std::string> params;
    std::size_t pos = 0;
    while (pos < query.size()) {
        std::size_t amp = query.find('&', pos);
        if (amp == std::string::npos)
            amp = query.size();
        const std::string piece = query.substr(pos, amp - pos);
        // Moves past the "&" before the empty-piece check, so `continue` cannot loop on the same
        // spot. After the last piece it lies beyond the end and stops the loop.
        pos = amp + 1;
        if (piece.empty())
            continue;
        // Splits at the first "=" alone, so "code=ab==" keeps "ab==" as its value; a piece without
        // "=" becomes a name with an empty value.
        const std::size_t eq = piece.find('=');
        std::string name = eq == std::string::npos ? piece : piece.substr(0, eq);
        std::string value = eq == std::string::npos ? std::string() : piece.substr(eq + 1);
        // Decoding waits until the pieces are split, so an encoded "&" or "=" inside a value is
        // not taken for a separator.
        params[DecodeQueryText(std::move(name))] = DecodeQueryText(std::move(value));
    }
    return params;
}

std::string Lookup(const std::map<std::string, std::string>& params, const char* name)
{
    // Uses find because the map is const. A missing name and an empty value look the same to the
    // caller.
    auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
}

} // namespace

namespace tavixnet_internal {

RedirectRequest ReadRedirectRequest(const std::string& head, const std::string& expectedPath,
                                    TavixNetOAuth2CallbackResult& result)
{
    // The target lies between the first two spaces: in "GET /cb?code=x HTTP/1.1" they are at 3 and
    // 14, which gives the ten characters "/cb?code=x".
    const std::size_t firstSpace = head.find(' ');
    const std::size_t secondSpace = firstSpace == std::string::npos || firstSpace + 1 >= head.size()
        ? std::string::npos
        : head.find(' ', firstSpace + 1);
    if (secondSpace == std::string::npos)
        return RedirectRequest::Malformed;
    const std::string target = head.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    const std::size_t question = target.find('?');
    // Without a "?" `question` is npos and substr takes the whole target. The path is compared as
    // sent, without decoding, so a browser's request for an icon ends up as OtherPath.
    if (target.substr(0, question) != expectedPath)
        return RedirectRequest::OtherPath;
    const std::map<std::string, std::string> params =
        question == std::string::npos ? std::map<std::string, std::string>{} : ReadQuery(target.substr(question + 1));
    std::string code = Lookup(params, "code");
    std::string error = Lookup(params, "error");
    // An empty "code=" counts as no code, so the server goes on waiting for a real answer.
    if (code.empty() && error.empty())
        return RedirectRequest::NoAnswer;
    result.code = std::move(code);
    result.state = Lookup(params, "state");
    result.error = std::move(error);
    result.errorDescription = Lookup(params, "error_description");
    return RedirectRequest::Accepted;
}

const std::string& BuiltinSuccessPage()
{
    // Built on first use and kept until the program ends, so RunCallbackServer can hold a
    // reference to it.
    static const std::string page =
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>Authorization complete</title>"
        "</head><body style=\"font-family:sans-serif;text-align:center;margin-top:15%\">"
        "<h2>Authorization complete</h2><p>You can close this window and return to the "
        "application.</p></body></html>";
    return page;
}

TavixNetResult SplitLoopbackRedirect(const std::string& redirectUri, std::string& bindHost, bool& ipv6,
                                     std::int32_t& port, std::string& path)
{
    TavixNetUrlComponents parts;
    TavixNetResult parsed = TavixNet_ParseUrl(redirectUri, parts);
    if (!parsed)
        return parsed;
    // Stays empty for a wrong scheme as well as for a host that is not loopback, so one check
    // below rejects both.
    std::string host;
    bool isIpv6 = false;
    if (parts.scheme == "http") {
        if (parts.host == "127.0.0.1" || parts.host == "localhost") {
            // "localhost" is mapped to the IPv4 address here, so no name lookup decides which
            // family is bound.
            host = "127.0.0.1";
        } else if (parts.host == "::1" || parts.host == "[::1]") {
            host = "::1";
            isIpv6 = true;
        }
    }
    if (host.empty())
        return TavixNetResult::Error(
            TavixNetResultCode::InvalidUrl,
            "redirect URI must be http:// on a loopback host (127.0.0.1, localhost or [::1]): " + redirectUri);
    bindHost = host;
    ipv6 = isIpv6;
    // A negative port means the URI named none and gives the HTTP default. Zero is passed on,
    // because the interactive sign-in resolves it and TavixNet_OAuth2WaitForCallback refuses it.
    port = parts.port >= 0 ? parts.port : 80;
    path = parts.path.empty() ? std::string("/") : parts.path;
    return TavixNetResult::Success();
}

std::uint64_t OpenRedirectListener(const std::string& bindHost, bool ipv6, std::int32_t port)
{
    TavixNetSocketOptions options;
    options.connectTimeoutMs = 10000;
    options.reuseAddress = true;
    options.ipv6 = ipv6;
    options.bindAddress = bindHost;
    return TavixNet_TcpListen(port, options);
}

TavixNetResult ListenFailure(const std::string& bindHost, std::int32_t port)
{
    return TavixNetResult::Error(TavixNetResultCode::ConnectFailed,
                                 "cannot listen on " + bindHost + ":" + std::to_string(port) + " (port in use?)");
}

TavixNetResult RunCallbackServer(std::uint64_t listener, const std::string& expectedPath, std::int32_t timeoutMs,
                                 const std::string& successHtml, TavixNetOAuth2CallbackResult& result)
{
    // One deadline covers all connections, so stray requests do not extend the wait. The cast
    // comes before the multiplication because 300000 ms is already 300000000000 ns, too large for
    // 32 bits.
    const Clock::time_point deadline = Clock::now() + nanoseconds(static_cast<std::int64_t>(timeoutMs) * 1000000);
    const std::string& page = successHtml.empty() ? BuiltinSuccessPage() : successHtml;

    for (;;) {
        const std::int64_t left = MillisecondsLeft(deadline);
        if (left < 1)
            return TavixNetResult::Error(TavixNetResultCode::Timeout,
                                         "no authorization redirect received before the timeout");
        const auto waitMs = static_cast<std::int32_t>(left);
        TavixNetEndpoint peer;
        const Clock::time_point acceptStarted = Clock::now();
        SocketCloser connection{TavixNet_TcpAccept(listener, peer, waitMs)};
        if (connection.handle == 0) {
            // Tells a failed accept from one that used up its wait. With 8000 ms to wait, a
            // failure after 1 ms pauses for 20 ms, or for the time left if that is shorter; a full
            // wait goes straight back to the deadline check.
            if (Clock::now() - acceptStarted < milliseconds(waitMs))
                std::this_thread::sleep_for(
                    std::min<nanoseconds>(kAcceptRetryPause, nanoseconds(MillisecondsLeft(deadline) * 1000000)));
            continue;
        }

        // Connections are served one after another, so one that sends nothing holds up the next
        // for at most the 5000 ms read limit; its empty head is then answered as Malformed.
        const std::string head = ReadRequestHead(connection.handle, deadline);
        TavixNetOAuth2CallbackResult answer;
        switch (ReadRedirectRequest(head, expectedPath, answer)) {
        case RedirectRequest::Malformed:
            SendHttpResponse(connection.handle, "400 Bad Request", "<html>bad request</html>");
            // Inside the switch, `continue` acts on the outer loop: `connection` goes out of scope
            // and is closed, and the server waits for the next request.
            continue;
        case RedirectRequest::OtherPath:
            SendHttpResponse(connection.handle, "404 Not Found", "<html>not found</html>");
            continue;
        case RedirectRequest::NoAnswer:
            SendHttpResponse(connection.handle, "400 Bad Request", "<html>missing authorization response</html>");
            continue;
        // Leaves just the switch, so an accepted redirect falls through to the success page.
        case RedirectRequest::Accepted: break;
        }
        SendHttpResponse(connection.handle, "200 OK", page);
        TavixNet_SocketClose(connection.handle);
        // Marks the handle as closed, so the destructor does not close it again on return.
        connection.handle = 0;
        result = std::move(answer);
        return TavixNetResult::Success();
    }
}

} // namespace tavixnet_internal

TavixNetResult TavixNet_OAuth2WaitForCallback(const std::string& redirectUri, TavixNetOAuth2CallbackResult& result,
                                              std::int32_t timeoutMs, const std::string& successHtml,
                                              const std::function<void()>& onListening)
{
    return tavixnet_internal::GuardResult([&]() -> TavixNetResult {
        // Both texts are copied before `result` is cleared, since a caller may pass strings that
        // live inside `result`; the copies also stay fixed if `onListening` changes the originals.
        const std::string uri = redirectUri;
        const std::string page = successHtml;
        result = TavixNetOAuth2CallbackResult{};
        std::string bindHost;
        bool ipv6 = false;
        std::int32_t port = 0;
        std::string path;
        TavixNetResult split = tavixnet_internal::SplitLoopbackRedirect(uri, bindHost, ipv6, port, path);
        if (!split)
            return split;
        // A port picked by the system could not be reported back to the caller, who needs it for
        // the consent URL.
        if (port == 0)
            return TavixNetResult::Error(TavixNetResultCode::InvalidUrl,
                                         "redirect URI needs an explicit port here; port 0 is only resolved "
                                         "by TavixNet_OAuth2AuthorizeInteractive");
        tavixnet_internal::SocketCloser listener{tavixnet_internal::OpenRedirectListener(bindHost, ipv6, port)};
        if (listener.handle == 0)
            return tavixnet_internal::ListenFailure(bindHost, port);
        // The socket is already listening, so this is the point where the caller can open the
        // browser. The timeout starts after the callback returns; if it throws, the listener is
        // closed and GuardResult reports the failure.
        if (onListening)
            onListening();
        return tavixnet_internal::RunCallbackServer(listener.handle, path, timeoutMs, page, result);
    });
}
