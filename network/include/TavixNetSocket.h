// TavixNet sockets: endpoints, TCP and UDP sockets behind handles.
#pragma once

#include "TavixNetExport.h"

#include "TavixNetCore.h"

#include <cstdint>
#include <string>

// A socket address: numeric address text (IPv6 without brackets), port, family.
struct TAVIXNET_API TavixNetEndpoint {
    std::string address;
    std::int32_t port = 0;
    bool isIPv6 = false;

    std::string ToString() const;
};

// Settings of a socket; declare one and set the fields you need.
struct TavixNetSocketOptions {
    std::int32_t connectTimeoutMs = 10000; // carried; connect uses the system's own limit
    std::int32_t sendTimeoutMs = 0; // SO_SNDTIMEO when > 0 (connect, UDP open)
    std::int32_t receiveTimeoutMs = 0; // SO_RCVTIMEO when > 0 (connect, UDP open)
    bool keepAlive = false;
    bool noDelay = false;
    bool reuseAddress = false;
    std::int32_t sendBufferSize = 0; // SO_SNDBUF when > 0
    std::int32_t receiveBufferSize = 0; // SO_RCVBUF when > 0
    bool ipv6 = false; // listen/UDP: IPv6 socket (IPv6 only); connect: IPv6 addresses only
    std::string bindAddress; // numeric address to bind; empty = any address
};

// TCP. Handle-returning calls give 0 on any failure.
TAVIXNET_API std::uint64_t TavixNet_TcpConnect(const std::string& host, std::int32_t port,
                                               const TavixNetSocketOptions& options = {});
TAVIXNET_API std::uint64_t TavixNet_TcpListen(std::int32_t port, const TavixNetSocketOptions& options = {});
// timeoutMs <= 0 waits for ever.
TAVIXNET_API std::uint64_t TavixNet_TcpAccept(std::uint64_t listener, TavixNetEndpoint& peer,
                                              std::int32_t timeoutMs = 0);
// One send; a partial send is a success with sent < bytes.size().
TAVIXNET_API TavixNetResult TavixNet_TcpSend(std::uint64_t handle, const TavixNetBytes& bytes, std::int32_t& sent);
// One receive of at most maxBytes (65536 when < 1); ok with nothing means the peer closed.
// timeoutMs > 0 sets the socket's receive time-out, which stays for later calls.
TAVIXNET_API TavixNetResult TavixNet_TcpReceive(std::uint64_t handle, TavixNetBytes& out, std::int32_t maxBytes = 0,
                                                std::int32_t timeoutMs = 0);

// Any kind of socket handle.
TAVIXNET_API TavixNetResult TavixNet_SocketSetTimeout(std::uint64_t handle, std::int32_t sendTimeoutMs,
                                                      std::int32_t receiveTimeoutMs);
TAVIXNET_API TavixNetResult TavixNet_SocketLocalEndpoint(std::uint64_t handle, TavixNetEndpoint& endpoint);
// Wakes any call blocked on the socket at once; the handle is unknown afterwards.
TAVIXNET_API TavixNetResult TavixNet_SocketClose(std::uint64_t handle);

// UDP. port < 1 with an empty bindAddress leaves the socket unbound until its first send.
TAVIXNET_API std::uint64_t TavixNet_UdpOpen(std::int32_t port, const TavixNetSocketOptions& options = {});
TAVIXNET_API TavixNetResult TavixNet_UdpSend(std::uint64_t handle, const std::string& host, std::int32_t port,
                                             const TavixNetBytes& bytes);
TAVIXNET_API TavixNetResult TavixNet_UdpReceive(std::uint64_t handle, TavixNetBytes& out, TavixNetEndpoint& from,
                                                std::int32_t timeoutMs = 0);
