// Recording HTTP proxy that forwards to loopback origins.
#include "tavix_test/HttpProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>

namespace tavix_test {

namespace {

bool IsLoopbackHost(const std::string& host)
{
    // Handle keeps the brackets of an IPv6 host from a URL, while SetDefaultOrigin may be given
    // the bare address, so both spellings count.
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1";
}

// Sends `request` to host:port and reads the answer until the origin closes.
bool Exchange(const std::string& host, int port, const std::string& request, std::string& answer)
{
    const bool v6 = host == "[::1]" || host == "::1";
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // Ten seconds for each blocking send or receive, so a silent origin ends in a failure instead
    // of holding up the proxy for good.
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    int rc;
    if (v6) {
        sockaddr_in6 addr{};
        addr.sin6_family = AF_INET6;
        addr.sin6_addr = in6addr_loopback;
        addr.sin6_port = htons(static_cast<std::uint16_t>(port));
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    } else {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    bool ok = rc == 0;
    std::size_t sent = 0;
    while (ok && sent < request.size()) {
        // send may take only part of the data, hence the offset. MSG_NOSIGNAL turns a closed
        // connection into an error return instead of a SIGPIPE.
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            ok = false;
        else
            sent += static_cast<std::size_t>(n);
    }
    char buffer[16384];
    while (ok) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // Zero is the origin's close and the normal end; a negative result is a failure or the
        // timeout. What arrived before stays in `answer`.
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ok;
}

} // namespace

HttpProxy::HttpProxy() : server_(HttpServerOptions{false, false, nullptr})
{
    // No route is registered here, so requests reach Handle through the fallback. The handler
    // keeps `this`, so the proxy has to stay at its address.
    server_.SetFallback([this](const ReceivedRequest& r) { return Handle(r); });
}

void HttpProxy::RequireAuth(const std::string& user, const std::string& password)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Stored as the complete header value, so Handle only compares strings: user "u" with password
    // "p" gives "Basic dTpw".
    expectedAuth_ = "Basic " + Base64Encode(user + ":" + password);
}

void HttpProxy::SetDefaultOrigin(const std::string& host, int port)
{
    std::lock_guard<std::mutex> lock(mutex_);
    defaultHost_ = host;
    defaultPort_ = port;
}

std::vector<ProxiedRequest> HttpProxy::Requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::size_t HttpProxy::RequestCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.size();
}

// Runs on the thread of server_, so one exchange with an origin finishes before the next request
// is handled.
HttpReply HttpProxy::Handle(const ReceivedRequest& request)
{
    std::string expectedAuth, defaultHost;
    int defaultPort;
    {
        // Requests are recorded before any check, so refused ones appear in Requests too. The
        // settings are copied so that the lock is not held during the exchange, which can take
        // seconds.
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back({request.method, request.target, request.Header("Proxy-Authorization"), request.raw});
        expectedAuth = expectedAuth_;
        defaultHost = defaultHost_;
        defaultPort = defaultPort_;
    }
    auto closing = [](HttpReply r) {
        r.after = After::Close;
        return r;
    };
    if (request.method == "CONNECT")
        return closing(HttpReply::Text(501, "tunnels are not offered"));
    // An empty expectedAuth means that RequireAuth was not called, and all clients are let
    // through.
    if (!expectedAuth.empty() && request.Header("Proxy-Authorization") != expectedAuth) {
        HttpReply r = HttpReply::Text(407, "proxy authentication required");
        r.headers.emplace_back("Proxy-Authenticate", "Basic realm=\"tavix-proxy\"");
        return closing(r);
    }
    if (request.target.rfind("http://", 0) != 0)
        return closing(HttpReply::Text(400, "absolute-form target expected"));

    // http://host[:port]/path
    const std::size_t authorityStart = 7;
    const std::size_t slash = request.target.find('/', authorityStart);
    // Without a slash the length is still larger than what remains, so substr takes the rest of
    // the target.
    const std::string authority = request.target.substr(authorityStart, slash - authorityStart);
    const std::string originForm = slash == std::string::npos ? "/" : request.target.substr(slash);
    std::string host = authority;
    int port = 80;
    const std::size_t colon = authority.rfind(':');
    // The last colon starts a port only if no ']' follows it: "[::1]:8080" splits into "[::1]" and
    // 8080, while "[::1]" stays whole and keeps port 80.
    if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
        host = authority.substr(0, colon);
        port = std::atoi(authority.c_str() + colon + 1);
    }
    // A default origin stands in for all other hosts. Host and port are replaced together, and the
    // path is kept.
    if (!IsLoopbackHost(host)) {
        if (defaultHost.empty())
            return closing(HttpReply::Text(502, "origin is not on loopback"));
        host = defaultHost;
        port = defaultPort;
    }

    std::string forwarded = request.method + " " + originForm + " HTTP/1.1\r\n";
    for (const auto& [name, value] : request.headers) {
        // These headers concern only the link between client and proxy; the proxy writes its own
        // Connection header below.
        if (strcasecmp(name.c_str(), "Proxy-Authorization") == 0 || strcasecmp(name.c_str(), "Proxy-Connection") == 0 ||
            strcasecmp(name.c_str(), "Connection") == 0)
            continue;
        // The server has already removed any chunked framing from the body, so the old framing
        // headers no longer fit; the length is written anew below.
        if (strcasecmp(name.c_str(), "Transfer-Encoding") == 0 || strcasecmp(name.c_str(), "Content-Length") == 0)
            continue;
        forwarded += name + ": " + value + "\r\n";
    }
    if (!request.body.empty() || request.method == "POST" || request.method == "PUT")
        forwarded += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
    // Exchange reads until the origin closes, so the origin has to be asked to close.
    forwarded += "Connection: close\r\n\r\n" + request.body;

    std::string answer;
    // An answer that broke off is still passed on as far as it came; only an empty one becomes a
    // 502.
    if (!Exchange(host, port, forwarded, answer) && answer.empty())
        return closing(HttpReply::Text(502, "origin unreachable"));
    // Sent unchanged, with the origin's own status line and headers. Closing marks the end
    // whatever framing the origin used.
    return HttpReply::Raw({Piece{Ms(0), answer}}, After::Close);
}

} // namespace tavix_test
