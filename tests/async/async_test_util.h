// Helpers shared by the asynchronous, session and event-stream tests.
#pragma once

#include "TavixNet.h"
#include "tavix_test/TestValues.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace async_test {

using namespace std::chrono_literals;

// Generous: only a broken library ever waits this long.
constexpr auto kWait = 10s;

using tavix_test::Bytes;
using tavix_test::QuickConfig;

// The answer of one asynchronous request, shared with its callback so that a
// late callback after a failed assertion still has somewhere to write.
struct Answer {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    int calls = 0;
    TavixNetResponse response;
    std::thread::id thread;

    void Set(const TavixNetResponse& r)
    {
        std::lock_guard<std::mutex> lock(mutex);
        response = r;
        thread = std::this_thread::get_id();
        ++calls;
        done = true;
        cv.notify_all();
    }
    bool Wait(std::chrono::milliseconds timeout = kWait)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, timeout, [this] { return done; });
    }
    TavixNetResponse Response()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return response;
    }
};

// Makes an Answer whose callback keeps it alive.
inline std::pair<std::shared_ptr<Answer>, TavixNetCompletionCallback> NewAnswer()
{
    auto answer = std::make_shared<Answer>();
    return {answer, [answer](const TavixNetResponse& r) { answer->Set(r); }};
}

// Waits until `condition` holds, looking every 5 ms, for at most kWait.
template <typename Condition> bool WaitFor(Condition condition, std::chrono::milliseconds timeout = kWait)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A gate a callback can wait at until the test opens it.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    bool reached = false;

    void Pass()
    {
        std::unique_lock<std::mutex> lock(mutex);
        reached = true;
        cv.notify_all();
        cv.wait_for(lock, kWait, [this] { return open; });
    }
    bool WaitReached()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, kWait, [this] { return reached; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        cv.notify_all();
    }
};

// A port on 127.0.0.1 that nothing listens on (bound once, then closed).
inline int ClosedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

} // namespace async_test
