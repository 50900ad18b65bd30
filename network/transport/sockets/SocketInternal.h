// The socket registry and the helpers shared by the TCP, UDP and TLS-hook sources.
#pragma once

#include "TavixNetPluginKit.h"
#include "TavixNetSocket.h"

#include <sys/socket.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace tavixnet_internal {

enum class SocketKind : std::int32_t { Stream = 0, Listener = 1, Datagram = 2 };

struct TlsAttachment {
    void* context = nullptr;
    TlsReadHook read = nullptr;
    TlsWriteHook write = nullptr;
    TlsCloseHook close = nullptr;
};

// One open socket. Operations hold a shared reference while they run, so the
// descriptor is closed (after the TLS close hook) only when the last user is done
// and its number is never reused under a running call.
struct SocketEntry {
    SocketEntry(int fd, SocketKind kind, bool ipv6) : fd(fd), kind(kind), ipv6(ipv6) { }
    ~SocketEntry();
    SocketEntry(const SocketEntry&) = delete;
    SocketEntry& operator=(const SocketEntry&) = delete;

    TlsAttachment Tls() const
    {
        std::lock_guard<std::mutex> lock(tlsMutex);
        return tls;
    }

    std::uint64_t handle = 0;
    const int fd;
    const SocketKind kind;
    const bool ipv6;
    std::atomic<bool> closed{false}; // TavixNet_SocketClose was called

    mutable std::mutex tlsMutex;
    TlsAttachment tls;
};

using SocketPtr = std::shared_ptr<SocketEntry>;

std::uint64_t RegisterSocket(const SocketPtr& entry);
SocketPtr FindSocket(std::uint64_t handle);
// Removes the handle; the entry it held, or empty when unknown.
SocketPtr UnregisterSocket(std::uint64_t handle);

struct ResolvedAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
    bool ipv6 = false;
};

// First address getaddrinfo gives for host and port (stream hints; IPv6 only when
// preferIpv6). ResolveFailed with the resolver's text otherwise.
TavixNetResult ResolveAddress(const std::string& host, std::int32_t port, bool preferIpv6, ResolvedAddress& out);

// reuseAddress, keepAlive, noDelay and the buffer sizes; failures ignored.
void ApplySocketOptions(int fd, const TavixNetSocketOptions& options);
// SO_SNDTIMEO / SO_RCVTIMEO for the values > 0; failures ignored.
void SetSocketTimeouts(int fd, std::int32_t sendMs, std::int32_t receiveMs);

// Local address of the family for a listener or UDP socket: bindAddress (numeric
// only) or the any-address, and the port. False when bindAddress does not parse.
bool BuildBindAddress(bool ipv6, const std::string& bindAddress, std::int32_t port, ResolvedAddress& out);
// Creates a socket of the family and type, close-on-exec; IPv6 sockets are IPv6-only.
int CreateSocket(bool ipv6, int type);

bool EndpointFromSockaddr(const sockaddr* address, TavixNetEndpoint& endpoint);

// The system's text for an error number; "winsock error N" when it has none.
std::string SocketErrorText(int error);
// The outcome of one send system call that returned n, leaving error in errno.
TavixNetResult SendOutcome(const SocketEntry& entry, ssize_t n, int error);
// The same for a receive into out: a failure, or a handle closed under the call,
// clears out; otherwise out is shrunk to the n bytes received.
TavixNetResult ReceiveOutcome(const SocketEntry& entry, ssize_t n, int error, TavixNetBytes& out);

} // namespace tavixnet_internal
