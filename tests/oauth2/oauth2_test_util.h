// Helpers shared by the OAuth 2.0 tests: raw loopback clients and free ports.
#pragma once

#include "TavixNet.h"
#include "tavix_test/TestValues.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace oauth2_test {

using tavix_test::Bytes;
using tavix_test::QuickConfig;

// True when a new listener (with address reuse, as answered connections may
// linger in TIME_WAIT) can take 127.0.0.1:port, that is when nobody listens there.
inline bool PortIsFree(std::int32_t port)
{
    TavixNetSocketOptions options;
    options.bindAddress = "127.0.0.1";
    options.reuseAddress = true;
    const std::uint64_t probe = TavixNet_TcpListen(port, options);
    if (probe == 0)
        return false;
    TavixNet_SocketClose(probe);
    return true;
}

// A port on 127.0.0.1 that was free a moment ago.
inline std::int32_t FreePort()
{
    TavixNetSocketOptions options;
    options.bindAddress = "127.0.0.1";
    const std::uint64_t listener = TavixNet_TcpListen(0, options);
    TavixNetEndpoint local;
    TavixNet_SocketLocalEndpoint(listener, local);
    TavixNet_SocketClose(listener);
    return local.port;
}

// Local port of a socket handle, 0 when unknown.
inline std::int32_t LocalPort(std::uint64_t handle)
{
    TavixNetEndpoint local;
    return TavixNet_SocketLocalEndpoint(handle, local) ? local.port : 0;
}

// Reads until the peer closes (or 5 s of silence) and returns everything.
inline std::string ReadToClose(std::uint64_t stream)
{
    std::string all;
    for (;;) {
        TavixNetBytes chunk;
        if (!TavixNet_TcpReceive(stream, chunk, 4096, 5000) || chunk.empty())
            return all;
        all.append(chunk.begin(), chunk.end());
    }
}

// Sends `request` in one piece to host:port and returns the whole answer.
inline std::string Exchange(std::int32_t port, const std::string& request, const std::string& host = "127.0.0.1")
{
    const std::uint64_t stream = TavixNet_TcpConnect(host, port);
    if (stream == 0)
        return "<no connection>";
    std::int32_t sent = 0;
    TavixNet_TcpSend(stream, Bytes(request), sent);
    std::string answer = ReadToClose(stream);
    TavixNet_SocketClose(stream);
    return answer;
}

// The answer the listener gives for a status and a body.
inline std::string ListenerAnswer(const std::string& status, const std::string& body)
{
    return "HTTP/1.1 " + status +
        "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n\r\n" + body;
}

inline double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace oauth2_test
