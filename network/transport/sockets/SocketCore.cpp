// Socket registry, name resolution, option helpers and error texts.
#include "transport/sockets/SocketInternal.h"
#include "core/HandleRegistry.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace tavixnet_internal {

namespace {

// Hands out numeric handles for sockets and holds the shared entries behind them, next to the
// address, option and error helpers the socket operations build on. An opener creates and
// configures a descriptor, wraps it in a SocketEntry and registers it; later calls look the entry
// up and keep their reference while they work. Unregistering drops only the registry's reference,
// so the destructor closes the descriptor once running calls have let go. The outcome helpers read
// the entry's closed flag to tell a local close from a network event.
std::atomic<std::uint64_t> g_nextHandle{1};

// Never destroyed: sockets still open at exit stay open until the process ends.
HandleRegistry<SocketEntry>& TheRegistry()
{
    static auto* registry = new HandleRegistry<SocketEntry>;
    return *registry;
}

// Splits milliseconds into whole seconds and the rest in microseconds: 1500 gives tv_sec 1 and
// tv_usec 500 * 1000 = 500000. The split is needed because tv_usec must stay below one million.
timeval MillisecondsToTimeval(std::int32_t ms)
{
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = static_cast<suseconds_t>(ms % 1000) * 1000;
    return tv;
}

void SetIntOption(int fd, int level, int name, int value)
{
    (void)::setsockopt(fd, level, name, &value, sizeof value);
}

} // namespace

// Runs when the last shared reference goes, so no lock is taken on tls. The TLS close hook comes
// before close so that it can still use the descriptor, for instance to send a farewell.
SocketEntry::~SocketEntry()
{
    if (tls.context != nullptr && tls.close != nullptr)
        tls.close(tls.context);
    if (fd >= 0)
        ::close(fd);
}

std::uint64_t RegisterSocket(const SocketPtr& entry)
{
    const std::uint64_t handle = g_nextHandle.fetch_add(1);
    // Set before Put, because other threads can find the entry as soon as it is in the registry.
    entry->handle = handle;
    TheRegistry().Put(handle, entry);
    return handle;
}

// Callers must keep the returned pointer for the whole operation, not just copy fd out of it: the
// reference is what stops a concurrent close from releasing the descriptor.
SocketPtr FindSocket(std::uint64_t handle)
{
    return TheRegistry().Find(handle);
}

SocketPtr UnregisterSocket(std::uint64_t handle)
{
    return TheRegistry().Take(handle);
}

TavixNetResult ResolveAddress(const std::string& host, std::int32_t port, bool preferIpv6, ResolvedAddress& out)
{
    const std::string service = std::to_string(port);
    addrinfo hints{};
    // With preferIpv6 a host that has only IPv4 addresses fails to resolve; there is no fallback
    // to the other family.
    hints.ai_family = preferIpv6 ? AF_INET6 : AF_UNSPEC;
    // Naming one socket type keeps getaddrinfo from listing each address once per type. UDP sends
    // can use the result too, since only the address and port are taken from it.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0 || list == nullptr) {
        if (list != nullptr)
            ::freeaddrinfo(list);
        const char* text = rc != 0 ? ::gai_strerror(rc) : "no address";
        return TavixNetResult::Error(TavixNetResultCode::ResolveFailed, text);
    }
    // The address must be copied before freeaddrinfo releases the list; sockaddr_storage has room
    // for either IP family.
    std::memcpy(&out.storage, list->ai_addr, list->ai_addrlen);
    out.length = list->ai_addrlen;
    out.ipv6 = list->ai_family == AF_INET6;
    ::freeaddrinfo(list);
    return TavixNetResult::Success();
}

void ApplySocketOptions(int fd, const TavixNetSocketOptions& options)
{
    if (options.reuseAddress)
        SetIntOption(fd, SOL_SOCKET, SO_REUSEADDR, 1);
    if (options.keepAlive)
        SetIntOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
    if (options.noDelay)
        SetIntOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    if (options.sendBufferSize > 0)
        SetIntOption(fd, SOL_SOCKET, SO_SNDBUF, options.sendBufferSize);
    if (options.receiveBufferSize > 0)
        SetIntOption(fd, SOL_SOCKET, SO_RCVBUF, options.receiveBufferSize);
}

void SetSocketTimeouts(int fd, std::int32_t sendMs, std::int32_t receiveMs)
{
    if (sendMs > 0) {
        const timeval tv = MillisecondsToTimeval(sendMs);
        (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    }
    if (receiveMs > 0) {
        const timeval tv = MillisecondsToTimeval(receiveMs);
        (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
}

// On false, out is only partly filled and its length is still 0, so it must not be passed to bind.
// Port 0 lets the system pick a free port.
bool BuildBindAddress(bool ipv6, const std::string& bindAddress, std::int32_t port, ResolvedAddress& out)
{
    out = ResolvedAddress{};
    out.ipv6 = ipv6;
    const auto netPort = htons(static_cast<std::uint16_t>(port));
    if (ipv6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&out.storage);
        a->sin6_family = AF_INET6;
        a->sin6_port = netPort;
        // The any-address is the default, which inet_pton overwrites when bindAddress is given. It
        // accepts numeric text only, so "::1" parses and "localhost" returns false.
        a->sin6_addr = in6addr_any;
        if (!bindAddress.empty() && ::inet_pton(AF_INET6, bindAddress.c_str(), &a->sin6_addr) != 1)
            return false;
        out.length = sizeof(sockaddr_in6);
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&out.storage);
        a->sin_family = AF_INET;
        a->sin_port = netPort;
        a->sin_addr.s_addr = htonl(INADDR_ANY);
        if (!bindAddress.empty() && ::inet_pton(AF_INET, bindAddress.c_str(), &a->sin_addr) != 1)
            return false;
        out.length = sizeof(sockaddr_in);
    }
    return true;
}

int CreateSocket(bool ipv6, int type)
{
    const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, type | SOCK_CLOEXEC, 0);
    // Set explicitly so the result does not depend on the system default, and an IPv4 socket can
    // be bound to the same port alongside this one.
    if (fd >= 0 && ipv6)
        SetIntOption(fd, IPPROTO_IPV6, IPV6_V6ONLY, 1);
    return fd;
}

bool EndpointFromSockaddr(const sockaddr* address, TavixNetEndpoint& endpoint)
{
    // Larger than the longest IPv6 text, which needs 46 bytes with its terminator.
    char text[65] = {};
    if (address->sa_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(address);
        if (::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text) == nullptr)
            return false;
        endpoint.address = text;
        endpoint.port = ntohs(a->sin_port);
        endpoint.isIPv6 = false;
        return true;
    }
    if (address->sa_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(address);
        if (::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text) == nullptr)
            return false;
        endpoint.address = text;
        endpoint.port = ntohs(a->sin6_port);
        endpoint.isIPv6 = true;
        return true;
    }
    return false;
}

std::string SocketErrorText(int error)
{
    char buffer[256];
    // GNU strerror_r: returns the text, in buffer or a static string.
    const char* text = ::strerror_r(error, buffer, sizeof buffer);
    // EBADF gives "Bad file descriptor", while an unassigned number such as 9999 comes back as
    // "Unknown error 9999" and becomes "winsock error 9999".
    if (text == nullptr || *text == '\0' || std::string_view(text).starts_with("Unknown error"))
        return "winsock error " + std::to_string(error);
    return text;
}

TavixNetResult SendOutcome(const SocketEntry& entry, ssize_t n, int error)
{
    // A short send counts as success too; a caller that cares must look at n itself.
    if (n >= 0)
        return TavixNetResult::Success();
    // A handle closed under the call fails as its closed descriptor would.
    return TavixNetResult::Error(TavixNetResultCode::SendFailed, SocketErrorText(entry.closed ? EBADF : error));
}

// With n == 0 and the socket still open the result is success with an empty out: the peer ended
// the stream, or an empty datagram arrived. out must come in at least n bytes long, so that the
// resize only cuts it.
TavixNetResult ReceiveOutcome(const SocketEntry& entry, ssize_t n, int error, TavixNetBytes& out)
{
    // Closing shuts the socket down, which ends a blocked receive as if the peer
    // had closed; that is reported as the failure it is.
    if (n < 0 || (n == 0 && entry.closed)) {
        out.clear();
        return TavixNetResult::Error(TavixNetResultCode::ReceiveFailed, SocketErrorText(entry.closed ? EBADF : error));
    }
    out.resize(static_cast<std::size_t>(n));
    return TavixNetResult::Success();
}

} // namespace tavixnet_internal
