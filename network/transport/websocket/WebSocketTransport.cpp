// The byte stream under a WebSocket: libcurl in connect-only mode on the http(s)
// form of the URL, so name resolution, proxies, TLS and certificate checks are
// libcurl's, and curl_easy_send / curl_easy_recv move the bytes.
#include "transport/websocket/WebSocketInternal.h"

#include "core/Internal.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

namespace tavixnet_internal {

// Connects with libcurl and then moves raw bytes over that connection without blocking inside
// libcurl. Create must succeed before Connect, which stores the socket that Wait polls beside an
// eventfd. SendAll and ReadSome call libcurl under ioMutex_; when it answers CURLE_AGAIN, the
// waiting is done outside the lock, so a waiting sender does not hold up a reader. Wake makes the
// eventfd readable, and since no method here reads it back, the transport stays woken from then
// on.
void ConfigureWebSocketEasyHandle(CURL* easy, const TavixNetWebSocketOptions& options)
{
    const TavixNetConfig config = TavixNet_GetConfig();
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeoutMs));
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, options.verifyTls ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, options.verifyTls ? 2L : 0L);
    // Settings 1 to 4 become libcurl's constants by adding 3: 1 gives 4 (TLS 1.0) and 4 gives 7
    // (TLS 1.3). Other values leave the minimum to libcurl.
    const long tls = config.minTlsVersion >= 1 && config.minTlsVersion <= 4
        ? static_cast<long>(config.minTlsVersion) + 3
        : static_cast<long>(CURL_SSLVERSION_DEFAULT);
    curl_easy_setopt(easy, CURLOPT_SSLVERSION, tls);
    // The same CA trust as the library's HTTP transfers.
    const std::string& bundle = config.caBundlePath.empty() ? DiscoverCaTrust() : config.caBundlePath;
    if (!bundle.empty())
        curl_easy_setopt(easy, CURLOPT_CAINFO, bundle.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
}

// Only the eventfd is closed here: fd_ belongs to the curl handle, and closing it too would close
// one descriptor twice.
WsTransport::~WsTransport()
{
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

bool WsTransport::Create()
{
    easy_.reset(curl_easy_init());
    if (easy_ == nullptr)
        return false;
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return wakeFd_ >= 0;
}

bool WsTransport::Connect(const std::string& httpUrl, const TavixNetWebSocketOptions& options, std::string& error)
{
    curl_easy_setopt(easy_.get(), CURLOPT_URL, httpUrl.c_str());
    // curl_easy_perform then returns once the connection is up, without sending a request.
    curl_easy_setopt(easy_.get(), CURLOPT_CONNECT_ONLY, 1L);
    // TLS must not agree on HTTP/2: the upgrade is an HTTP/1.1 exchange.
    curl_easy_setopt(easy_.get(), CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // Through an HTTP proxy the connection has to be a tunnel to the server.
    curl_easy_setopt(easy_.get(), CURLOPT_HTTPPROXYTUNNEL, 1L);
    ConfigureWebSocketEasyHandle(easy_.get(), options);
    const CURLcode rc = curl_easy_perform(easy_.get());
    if (rc != CURLE_OK) {
        error = curl_easy_strerror(rc);
        return false;
    }
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(easy_.get(), CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK || socket == CURL_SOCKET_BAD) {
        error = curl_easy_strerror(CURLE_COULDNT_CONNECT);
        return false;
    }
    fd_ = socket;
    return true;
}

WsTransport::WaitResult WsTransport::Wait(short events, Deadline deadline)
{
    for (;;) {
        int timeout = -1;
        if (deadline != Deadline::max()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return WaitResult::TimedOut;
            // The cast cuts off fractions, so 1 is added: 2.7 ms left polls for 3 ms and does not
            // end early. With 0.4 ms left the count is 0, which already timed out above.
            timeout = static_cast<int>(left.count()) + 1;
        }
        pollfd fds[2] = {{fd_, events, 0}, {wakeFd_, POLLIN, 0}};
        const int rc = ::poll(fds, 2, timeout);
        if (rc < 0 && errno == EINTR)
            continue;
        // Checked before the socket, so a wake wins even when data is ready too. A failed poll
        // ends the wait in the same way.
        if (rc < 0 || fds[1].revents != 0)
            return WaitResult::Woken;
        // Errors and hang-ups count as ready even though they were not asked for; the next libcurl
        // call reports them.
        if (fds[0].revents != 0)
            return WaitResult::Ready;
    }
}

bool WsTransport::SendAll(const std::uint8_t* data, std::size_t length, std::string& error, Deadline deadline)
{
    std::size_t offset = 0;
    while (offset < length) {
        std::size_t n = 0;
        CURLcode rc;
        {
            // The lock covers one attempt, not the whole buffer, so callers must send one message
            // at a time to keep their bytes together.
            std::lock_guard<std::mutex> lock(ioMutex_);
            rc = curl_easy_send(easy_.get(), data + offset, length - offset, &n);
        }
        if (rc == CURLE_OK) {
            // libcurl may take only a part: of 10 bytes with n = 4, the next turn sends 6 from
            // offset 4.
            offset += n;
            continue;
        }
        if (rc != CURLE_AGAIN) {
            error = curl_easy_strerror(rc);
            return false;
        }
        const WaitResult waited = Wait(POLLOUT, deadline);
        if (waited == WaitResult::Woken) {
            error = "WebSocket connection is closing";
            return false;
        }
        if (waited == WaitResult::TimedOut) {
            error = curl_easy_strerror(CURLE_OPERATION_TIMEDOUT);
            return false;
        }
    }
    return true;
}

// Makes one attempt and does not wait. Read until Again before calling WaitReadable, because TLS
// may already hold bytes that poll cannot see on the socket.
WsTransport::ReadStatus WsTransport::ReadSome(std::uint8_t* buffer, std::size_t capacity, std::size_t& got,
                                              std::string& error)
{
    got = 0;
    CURLcode rc;
    {
        std::lock_guard<std::mutex> lock(ioMutex_);
        rc = curl_easy_recv(easy_.get(), buffer, capacity, &got);
    }
    if (rc == CURLE_AGAIN)
        return ReadStatus::Again;
    if (rc != CURLE_OK) {
        error = curl_easy_strerror(rc);
        return ReadStatus::Failed;
    }
    return got == 0 ? ReadStatus::Closed : ReadStatus::Data;
}

// False means time-out or wake; Woken tells the two apart.
bool WsTransport::WaitReadable(Deadline deadline)
{
    return Wait(POLLIN, deadline) == WaitResult::Ready;
}

// Ends both directions, which also makes a poll in another thread return. The descriptor stays
// open, so its number cannot be reused meanwhile.
void WsTransport::Shutdown()
{
    std::lock_guard<std::mutex> lock(ioMutex_);
    if (fd_ >= 0)
        ::shutdown(fd_, SHUT_RDWR);
}

// Takes no lock, so it works while another thread is inside libcurl.
void WsTransport::Wake()
{
    const std::uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
}

bool WsTransport::Woken() const
{
    pollfd p{wakeFd_, POLLIN, 0};
    // Time-out 0 only looks; the wake is not used up.
    return ::poll(&p, 1, 0) > 0;
}

} // namespace tavixnet_internal
