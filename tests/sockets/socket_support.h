// Helpers shared by the socket tests.
#pragma once

#include "TavixNet.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <thread>

namespace sockets_test {

// A TCP listener on 127.0.0.1 on an ephemeral port; 0 when that fails.
std::uint64_t ListenOnLoopback();

// A connected pair on 127.0.0.1: client from connect, server from accept.
struct TcpPair {
    std::uint64_t listener = 0;
    std::uint64_t client = 0;
    std::uint64_t server = 0;
};
// Fails the calling test (ASSERT-style) when the pair cannot be made.
TcpPair MakeTcpPair();
void ClosePair(const TcpPair& pair);

// Local port of a socket handle, 0 when unknown.
std::int32_t LocalPort(std::uint64_t handle);

TavixNetBytes Bytes(const std::string& text);

// Whether thread `tid` of this process waits in the kernel in one of the calls
// a socket operation blocks in (poll, accept, receive).
bool BlockedInSocketCall(pid_t tid);

// Runs call on another thread, waits until it blocks in the kernel, closes
// handle, and returns what call returned; the call must end within 5 s of the close.
template <typename Call> auto CloseWhileBlocked(std::uint64_t handle, Call call) -> decltype(call())
{
    std::atomic<pid_t> tid{0};
    auto blocked = std::async(std::launch::async, [&] {
        tid = ::gettid();
        return call();
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!(tid != 0 && BlockedInSocketCall(tid)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(tid != 0 && BlockedInSocketCall(tid)) << "the call never blocked";
    EXPECT_TRUE(TavixNet_SocketClose(handle));
    if (blocked.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
        ADD_FAILURE() << "the blocked call did not end after the close";
    return blocked.get();
}

} // namespace sockets_test
