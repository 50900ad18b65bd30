// TCP sockets behind handles, and the operations every socket kind shares.
#include "transport/sockets/SocketInternal.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>

using namespace tavixnet_internal;

namespace {

// Opens TCP streams and listeners and moves bytes over them, along with the time-out, endpoint and
// close calls that work on any socket kind. Connect, listen and accept each finish setting up a
// descriptor before registering it, and close it themselves if a step fails. Send and receive look
// up the entry, check its kind, and go through the attached TLS hooks if there are any, otherwise
// through the system call. Close removes the handle first, then marks the entry and wakes calls
// still using it.
constexpr int kListenBacklog = 64;
constexpr std::int32_t kDefaultReceiveCapacity = 65536;

TavixNetResult NotAStream()
{
    return TavixNetResult::Error(TavixNetResultCode::InvalidHandle, "not a TCP stream");
}

// Waits until fd reports one of events; > 0 ready, 0 time-out, < 0 error.
// timeoutMs < 0 waits for ever. Interrupted waits resume with the time left.
int PollFor(int fd, short events, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    // A fixed deadline keeps repeated signals from stretching the wait: with 500 ms asked and an
    // interruption after 200 ms, the next poll gets at most 300. For an endless wait the deadline
    // goes unused and wait stays -1.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        int wait = -1;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
        pollfd p{fd, events, 0};
        const int rc = ::poll(&p, 1, wait);
        if (rc >= 0 || errno != EINTR)
            return rc;
    }
}

// Blocking connect; an interrupted connect is finished by waiting for the outcome.
bool ConnectBlocking(int fd, const ResolvedAddress& address)
{
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) == 0)
        return true;
    if (errno != EINTR)
        return false;
    // After EINTR the kernel goes on connecting in the background, and calling connect again would
    // report EALREADY or EISCONN. The socket becomes writable on success and on failure alike, so
    // SO_ERROR has to tell which it was.
    if (PollFor(fd, POLLOUT, -1) <= 0)
        return false;
    int error = 0;
    socklen_t length = sizeof error;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

} // namespace

std::uint64_t TavixNet_TcpConnect(const std::string& host, std::int32_t port, const TavixNetSocketOptions& options)
{
    ResolvedAddress address;
    if (!ResolveAddress(host, port, options.ipv6, address))
        return TavixNetInvalidHandle;
    // The family follows the address that was resolved, not options.ipv6, because an unrestricted
    // lookup may return an IPv6 address.
    const int fd = ::socket(address.ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return TavixNetInvalidHandle;
    // Applied before connecting, since TCP buffer sizes influence the window scaling agreed in the
    // handshake. On Linux the send time-out also limits how long connect blocks.
    ApplySocketOptions(fd, options);
    SetSocketTimeouts(fd, options.sendTimeoutMs, options.receiveTimeoutMs);
    if (!ConnectBlocking(fd, address)) {
        ::close(fd);
        return TavixNetInvalidHandle;
    }
    return RegisterSocket(std::make_shared<SocketEntry>(fd, SocketKind::Stream, address.ipv6));
}

std::uint64_t TavixNet_TcpListen(std::int32_t port, const TavixNetSocketOptions& options)
{
    const int fd = CreateSocket(options.ipv6, SOCK_STREAM);
    if (fd < 0)
        return TavixNetInvalidHandle;
    // SO_REUSEADDR has an effect only if it is set before bind.
    ApplySocketOptions(fd, options);
    ResolvedAddress local;
    if (!BuildBindAddress(options.ipv6, options.bindAddress, port, local) ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&local.storage), local.length) != 0 ||
        ::listen(fd, kListenBacklog) != 0) {
        ::close(fd);
        return TavixNetInvalidHandle;
    }
    return RegisterSocket(std::make_shared<SocketEntry>(fd, SocketKind::Listener, options.ipv6));
}

std::uint64_t TavixNet_TcpAccept(std::uint64_t listener, TavixNetEndpoint& peer, std::int32_t timeoutMs)
{
    SocketPtr entry = FindSocket(listener);
    if (!entry || entry->kind != SocketKind::Listener || entry->closed)
        return TavixNetInvalidHandle;
    // With a time-out of 0 or less the poll is skipped and accept4 itself does the waiting.
    // Time-out and poll error both end in the invalid handle, with peer untouched.
    if (timeoutMs > 0 && PollFor(entry->fd, POLLIN, timeoutMs) <= 0)
        return TavixNetInvalidHandle;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    int fd;
    do {
        // accept4 overwrites length with the size of the peer's address, so it is reset for each
        // attempt.
        length = sizeof address;
        fd = ::accept4(entry->fd, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return TavixNetInvalidHandle;
    // The listener may have been closed while this call was waiting; a connection that still got
    // through is dropped instead of being handed out.
    if (entry->closed) {
        ::close(fd);
        return TavixNetInvalidHandle;
    }
    EndpointFromSockaddr(reinterpret_cast<const sockaddr*>(&address), peer);
    return RegisterSocket(std::make_shared<SocketEntry>(fd, SocketKind::Stream, address.ss_family == AF_INET6));
}

TavixNetResult TavixNet_TcpSend(std::uint64_t handle, const TavixNetBytes& bytes, std::int32_t& sent)
{
    sent = 0;
    SocketPtr entry = FindSocket(handle);
    if (!entry || entry->kind != SocketKind::Stream)
        return NotAStream();
    if (bytes.empty())
        return TavixNetResult::Success();
    // Works on a copy, so tlsMutex is not held while the hook runs and a slow write does not block
    // attaching or querying TLS.
    const TlsAttachment tls = entry->Tls();
    if (tls.context != nullptr && tls.write != nullptr) {
        const std::int32_t n = tls.write(tls.context, bytes.data(), bytes.size());
        if (n < 0)
            return TavixNetResult::Error(TavixNetResultCode::SendFailed, "TLS write failed");
        sent = n;
        return TavixNetResult::Success();
    }
    // Keeps the count within the 32-bit sent. The kernel may also take less than offered, so
    // callers must compare sent with the size of bytes and send the rest.
    const std::size_t length = bytes.size() < INT_MAX ? bytes.size() : INT_MAX;
    ssize_t n;
    do {
        n = ::send(entry->fd, bytes.data(), length, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    TavixNetResult result = SendOutcome(*entry, n, errno);
    if (result)
        sent = static_cast<std::int32_t>(n);
    return result;
}

TavixNetResult TavixNet_TcpReceive(std::uint64_t handle, TavixNetBytes& out, std::int32_t maxBytes,
                                   std::int32_t timeoutMs)
{
    out.clear();
    SocketPtr entry = FindSocket(handle);
    if (!entry || entry->kind != SocketKind::Stream)
        return NotAStream();
    // This sets the socket's own receive time-out, which stays in force for later receives that
    // pass 0. The 0 for sending leaves that direction unchanged.
    if (timeoutMs > 0)
        SetSocketTimeouts(entry->fd, 0, timeoutMs);
    const std::int32_t capacity = maxBytes >= 1 ? maxBytes : kDefaultReceiveCapacity;
    // Sized to full capacity first because recv and the hook write straight into it; it is cut to
    // the received length afterwards.
    out.resize(static_cast<std::size_t>(capacity));
    const TlsAttachment tls = entry->Tls();
    if (tls.context != nullptr && tls.read != nullptr) {
        const std::int32_t n = tls.read(tls.context, out.data(), out.size(), timeoutMs);
        if (n < 0) {
            out.clear();
            return TavixNetResult::Error(TavixNetResultCode::ReceiveFailed, "TLS read failed");
        }
        // Clamped so that a hook reporting more than it was offered cannot make out grow past the
        // capacity.
        out.resize(static_cast<std::size_t>(n) < out.size() ? static_cast<std::size_t>(n) : out.size());
        return TavixNetResult::Success();
    }
    ssize_t n;
    do {
        n = ::recv(entry->fd, out.data(), out.size(), 0);
    } while (n < 0 && errno == EINTR);
    // An expired receive time-out arrives here as n < 0 with EAGAIN and is reported as
    // ReceiveFailed.
    return ReceiveOutcome(*entry, n, errno, out);
}

TavixNetResult TavixNet_SocketSetTimeout(std::uint64_t handle, std::int32_t sendTimeoutMs,
                                         std::int32_t receiveTimeoutMs)
{
    SocketPtr entry = FindSocket(handle);
    if (!entry)
        return TavixNetResult::Error(TavixNetResultCode::InvalidHandle, "no such socket");
    // A value of 0 or less leaves that direction's time-out as it was.
    SetSocketTimeouts(entry->fd, sendTimeoutMs, receiveTimeoutMs);
    return TavixNetResult::Success();
}

TavixNetResult TavixNet_SocketLocalEndpoint(std::uint64_t handle, TavixNetEndpoint& endpoint)
{
    SocketPtr entry = FindSocket(handle);
    if (!entry)
        return TavixNetResult::Error(TavixNetResultCode::InvalidHandle, "no such socket");
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(entry->fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return TavixNetResult::Error(TavixNetResultCode::Unknown, SocketErrorText(errno));
    // The conversion sets no dependable errno for a family it does not know, so a fixed error
    // supplies the text.
    if (!EndpointFromSockaddr(reinterpret_cast<const sockaddr*>(&address), endpoint))
        return TavixNetResult::Error(TavixNetResultCode::Unknown, SocketErrorText(EAFNOSUPPORT));
    return TavixNetResult::Success();
}

TavixNetResult TavixNet_SocketClose(std::uint64_t handle)
{
    // Taking the entry out first makes later lookups fail, so a second close of the same handle
    // gets InvalidHandle.
    SocketPtr entry = UnregisterSocket(handle);
    if (!entry)
        return TavixNetResult::Error(TavixNetResultCode::InvalidHandle, "no such socket");
    // Must be set before the shutdown below: a woken receive sees n == 0 and would otherwise
    // report an orderly end of stream.
    entry->closed = true;
    // Another thread still holds the socket: wake it now. The descriptor itself is
    // closed, after any TLS close hook, when the last holder lets go.
    if (entry.use_count() > 1)
        ::shutdown(entry->fd, SHUT_RDWR);
    return TavixNetResult::Success();
}
