// Helpers shared by the socket tests.
#include "socket_support.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <fstream>

namespace sockets_test {

// Makes and closes loopback TCP sockets through the library's handle API, and reads /proc to tell
// whether a thread is waiting in the kernel. MakeTcpPair chains listen, port lookup, connect and
// accept, and ClosePair undoes it; handle 0 stands for no socket throughout.
std::uint64_t ListenOnLoopback()
{
    TavixNetSocketOptions options;
    options.bindAddress = "127.0.0.1";
    return TavixNet_TcpListen(0, options);
}

TcpPair MakeTcpPair()
{
    TcpPair pair;
    pair.listener = ListenOnLoopback();
    EXPECT_NE(pair.listener, 0u);
    const std::int32_t port = LocalPort(pair.listener);
    EXPECT_GT(port, 0);
    // Connecting before accepting works on one thread because the kernel completes the handshake
    // in the listener's backlog.
    pair.client = TavixNet_TcpConnect("127.0.0.1", port, {});
    EXPECT_NE(pair.client, 0u);
    TavixNetEndpoint peer;
    pair.server = TavixNet_TcpAccept(pair.listener, peer, 5000);
    EXPECT_NE(pair.server, 0u);
    return pair;
}

void ClosePair(const TcpPair& pair)
{
    for (std::uint64_t h : {pair.client, pair.server, pair.listener}) {
        // A test that has closed one end itself zeroes that field to have it skipped here.
        if (h != 0)
            TavixNet_SocketClose(h);
    }
}

std::int32_t LocalPort(std::uint64_t handle)
{
    TavixNetEndpoint local;
    return TavixNet_SocketLocalEndpoint(handle, local) ? local.port : 0;
}

TavixNetBytes Bytes(const std::string& text)
{
    return TavixNetBytes(text.begin(), text.end());
}

bool BlockedInSocketCall(pid_t tid)
{
    // The number of the call the thread waits in; "running" when it runs.
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    if (!(in >> number))
        return false;
    for (const long blocking : {SYS_poll, SYS_ppoll, SYS_accept, SYS_accept4, SYS_recvfrom, SYS_recvmsg})
        if (number == blocking)
            return true;
    return false;
}

} // namespace sockets_test
