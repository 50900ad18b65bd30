// UDP sockets behind handles.
#include "transport/sockets/SocketInternal.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

using namespace tavixnet_internal;

namespace {

// Opens UDP sockets and sends and receives single datagrams through handles. Opening configures
// the descriptor, binds it if a port or address is given, and registers it. Send and receive look
// up the entry, check that it is a datagram socket, repeat the system call when a signal
// interrupts it, and let the shared outcome helpers turn the count and errno into a result.
constexpr std::size_t kDatagramCapacity = 65536;

TavixNetResult NotUdp()
{
    return TavixNetResult::Error(TavixNetResultCode::InvalidHandle, "not a UDP socket");
}

} // namespace

std::uint64_t TavixNet_UdpOpen(std::int32_t port, const TavixNetSocketOptions& options)
{
    const int fd = CreateSocket(options.ipv6, SOCK_DGRAM);
    if (fd < 0)
        return TavixNetInvalidHandle;
    // TCP_NODELAY does not apply to a UDP socket; if noDelay is set, that one call fails and is
    // ignored.
    ApplySocketOptions(fd, options);
    SetSocketTimeouts(fd, options.sendTimeoutMs, options.receiveTimeoutMs);
    // With neither a port nor an address the socket stays unbound, and the system assigns a local
    // port at the first send.
    if (port >= 1 || !options.bindAddress.empty()) {
        ResolvedAddress local;
        if (!BuildBindAddress(options.ipv6, options.bindAddress, port < 0 ? 0 : port, local) ||
            ::bind(fd, reinterpret_cast<const sockaddr*>(&local.storage), local.length) != 0) {
            ::close(fd);
            return TavixNetInvalidHandle;
        }
    }
    return RegisterSocket(std::make_shared<SocketEntry>(fd, SocketKind::Datagram, options.ipv6));
}

TavixNetResult TavixNet_UdpSend(std::uint64_t handle, const std::string& host, std::int32_t port,
                                const TavixNetBytes& bytes)
{
    SocketPtr entry = FindSocket(handle);
    if (!entry || entry->kind != SocketKind::Datagram)
        return NotUdp();
    ResolvedAddress target;
    // The host is resolved anew for each datagram, so a name can make a send wait for the
    // resolver.
    TavixNetResult resolved = ResolveAddress(host, port, entry->ipv6, target);
    if (!resolved)
        return resolved;
    const std::size_t length = bytes.size() < INT_MAX ? bytes.size() : INT_MAX;
    ssize_t n;
    do {
        n = ::sendto(entry->fd, bytes.data(), length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&target.storage),
                     target.length);
    } while (n < 0 && errno == EINTR);
    return SendOutcome(*entry, n, errno);
}

TavixNetResult TavixNet_UdpReceive(std::uint64_t handle, TavixNetBytes& out, TavixNetEndpoint& from,
                                   std::int32_t timeoutMs)
{
    out.clear();
    SocketPtr entry = FindSocket(handle);
    if (!entry || entry->kind != SocketKind::Datagram)
        return NotUdp();
    if (timeoutMs > 0)
        SetSocketTimeouts(entry->fd, 0, timeoutMs);
    // The UDP length field is 16 bits wide, so an ordinary datagram's payload is below 65536 bytes
    // and is not truncated.
    out.resize(kDatagramCapacity);
    sockaddr_storage sender{};
    socklen_t length;
    ssize_t n;
    do {
        length = sizeof sender;
        n = ::recvfrom(entry->fd, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&sender), &length);
    } while (n < 0 && errno == EINTR);
    // An empty datagram on an open socket is a success with empty out; from is filled in only on
    // success.
    TavixNetResult result = ReceiveOutcome(*entry, n, errno, out);
    if (result)
        EndpointFromSockaddr(reinterpret_cast<const sockaddr*>(&sender), from);
    return result;
}
