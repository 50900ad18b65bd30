// TLS attachment hooks, driven by counting fake hooks.
#include "socket_support.h"

#include "TavixNetPluginKit.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

using namespace sockets_test;
using tavixnet_internal::AttachTlsToSocket;
using tavixnet_internal::GetTcpFd;
using tavixnet_internal::IsTlsAttached;

namespace {

// Checks how TCP handles route traffic through attached TLS hooks, with no real TLS involved. A
// test attaches a FakeTls as context, calls the public send, receive or close function, then reads
// the fake's counters and last arguments to see which hook ran and how its result was passed on.
// The hooks are static and reach their object only through the context pointer, so a fake has to
// live until its handle is closed. Results such as readResult must be set before the call that
// uses them.
struct FakeTls {
    std::atomic<int> reads{0};
    std::atomic<int> writes{0};
    std::atomic<int> closes{0};
    std::atomic<int> inside{0}; // threads inside read or write right now
    std::atomic<bool> closedInside{false}; // close hook ran while one was inside
    std::int32_t readResult = 0;
    std::int32_t writeResult = 0;
    std::uint64_t lastLength = 0;
    std::int32_t lastTimeout = 0;
    std::string lastWritten;
    void* closedContext = nullptr;

    // A read can be held inside the hook until released.
    bool holdRead = false;
    // Guards readEntered and readReleased, the handshake between a held read and the test thread;
    // holdRead is set before the reader starts and needs no lock.
    std::mutex mutex;
    std::condition_variable cv;
    bool readEntered = false;
    bool readReleased = false;

    static std::int32_t Read(void* ctx, std::uint8_t* buffer, std::uint64_t capacity, std::int32_t timeoutMs)
    {
        auto* self = static_cast<FakeTls*>(ctx);
        // Raised before the possible hold below, so a close hook running during a held read sees a
        // count above 0 and sets closedInside.
        ++self->inside;
        ++self->reads;
        self->lastLength = capacity;
        self->lastTimeout = timeoutMs;
        if (self->holdRead) {
            std::unique_lock<std::mutex> lock(self->mutex);
            self->readEntered = true;
            self->cv.notify_all();
            // The predicate makes the order harmless: a release that came before this wait is
            // still seen, and a spurious wakeup goes back to waiting.
            self->cv.wait(lock, [&] { return self->readReleased; });
        }
        // A result of 4 writes "abcd"; 0 and -1 write nothing. Capacity is not consulted here, so
        // a test must keep readResult within the size it asks for.
        for (std::int32_t i = 0; i < self->readResult; ++i)
            buffer[i] = static_cast<std::uint8_t>('a' + i);
        --self->inside;
        return self->readResult;
    }
    static std::int32_t Write(void* ctx, const std::uint8_t* bytes, std::uint64_t length)
    {
        auto* self = static_cast<FakeTls*>(ctx);
        ++self->inside;
        ++self->writes;
        self->lastLength = length;
        // Copied, because the pointer belongs to the sender and the test looks at the bytes after
        // the call has returned.
        self->lastWritten.assign(reinterpret_cast<const char*>(bytes), length);
        --self->inside;
        // The scripted value is returned whatever the length was, which lets a test play a short
        // write or a failure.
        return self->writeResult;
    }
    static void Close(void* ctx)
    {
        auto* self = static_cast<FakeTls*>(ctx);
        if (self->inside > 0)
            self->closedInside = true;
        ++self->closes;
        self->closedContext = ctx;
    }
};

bool Attach(std::uint64_t handle, FakeTls& fake)
{
    return AttachTlsToSocket(handle, &fake, &FakeTls::Read, &FakeTls::Write, &FakeTls::Close);
}

TEST(TlsHooks, OnlyStreamsTakeAnAttachment)
{
    TcpPair pair = MakeTcpPair();
    const std::uint64_t udp = TavixNet_UdpOpen(0, {});
    FakeTls fake;
    EXPECT_FALSE(Attach(pair.listener, fake));
    EXPECT_FALSE(Attach(udp, fake));
    EXPECT_FALSE(Attach(0, fake));
    EXPECT_FALSE(IsTlsAttached(pair.listener));
    EXPECT_FALSE(IsTlsAttached(udp));
    // The handle value is kept so that the checks below use a number that was valid once, unlike
    // the plain 0 tried above.
    const std::uint64_t closed = pair.client;
    TavixNet_SocketClose(closed);
    EXPECT_FALSE(Attach(closed, fake));
    EXPECT_FALSE(IsTlsAttached(closed));
    EXPECT_TRUE(Attach(pair.server, fake));
    EXPECT_TRUE(IsTlsAttached(pair.server));
    TavixNet_SocketClose(udp);
    // The client is already closed, so it is cleared before the pair is cleaned up.
    pair.client = 0;
    ClosePair(pair);
    // Five attachments were tried with this fake and only the server's was accepted; a count of 1
    // shows that the refused ones left no close hook behind.
    EXPECT_EQ(fake.closes, 1);
}

TEST(TlsHooks, SendGoesThroughWriteHook)
{
    TcpPair pair = MakeTcpPair();
    FakeTls fake;
    // Less than the five bytes of "hello", so the check on sent tells the hook's return value
    // apart from the length passed in.
    fake.writeResult = 3;
    ASSERT_TRUE(Attach(pair.client, fake));
    std::int32_t sent = 0;
    ASSERT_TRUE(TavixNet_TcpSend(pair.client, sockets_test::Bytes("hello"), sent));
    EXPECT_EQ(fake.writes, 1);
    EXPECT_EQ(fake.lastLength, 5u);
    EXPECT_EQ(fake.lastWritten, "hello");
    EXPECT_EQ(sent, 3);
    // An empty send never reaches the hook.
    ASSERT_TRUE(TavixNet_TcpSend(pair.client, {}, sent));
    EXPECT_EQ(fake.writes, 1);
    // A negative hook result becomes SendFailed with a fixed message, and sent is 0 rather than
    // -1.
    fake.writeResult = -1;
    TavixNetResult r = TavixNet_TcpSend(pair.client, sockets_test::Bytes("x"), sent);
    EXPECT_EQ(r.code, TavixNetResultCode::SendFailed);
    EXPECT_EQ(r.message, "TLS write failed");
    EXPECT_EQ(sent, 0);
    // Nothing went over the native socket.
    TavixNetBytes out;
    // Had any payload bypassed the hook, the peer would find it here; instead the receive gives up
    // after 100 ms.
    EXPECT_FALSE(TavixNet_TcpReceive(pair.server, out, 0, 100));
    ClosePair(pair);
}

TEST(TlsHooks, ReceiveGoesThroughReadHook)
{
    TcpPair pair = MakeTcpPair();
    FakeTls fake;
    ASSERT_TRUE(Attach(pair.client, fake));
    struct Case {
        std::int32_t hookResult;
        std::int32_t maxBytes;
        bool ok;
        std::size_t size;
    };
    // Each row scripts one hook result: zero is success without data, a negative value is an
    // error, and a maxBytes of 0 asks the hook for 65536 bytes.
    const Case cases[] = {
        {0, 10, true, 0}, // nothing: ok and empty
        {4, 10, true, 4}, // some bytes
        {4, 0, true, 4}, // default capacity
        {-1, 10, false, 0}, // failure
    };
    for (const Case& c : cases) {
        fake.readResult = c.hookResult;
        // Starts with two stale bytes, so the rows expecting size 0 prove that the output is
        // cleared on an empty read and on failure too.
        TavixNetBytes out{9, 9};
        TavixNetResult r = TavixNet_TcpReceive(pair.client, out, c.maxBytes, 250);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(out.size(), c.size);
        EXPECT_EQ(fake.lastLength, c.maxBytes > 0 ? std::uint64_t(c.maxBytes) : 65536u);
        EXPECT_EQ(fake.lastTimeout, 250);
        if (!c.ok) {
            EXPECT_EQ(r.code, TavixNetResultCode::ReceiveFailed);
            EXPECT_EQ(r.message, "TLS read failed");
        }
        if (c.size == 4) {
            EXPECT_EQ(out, sockets_test::Bytes("abcd"));
        }
    }
    EXPECT_EQ(fake.reads, 4);
    ClosePair(pair);
}

TEST(TlsHooks, NullContextMeansNoTls)
{
    TcpPair pair = MakeTcpPair();
    FakeTls fake;
    // The call succeeds although the context is null; the hooks passed along are then ignored, and
    // data takes the native path in both directions.
    ASSERT_TRUE(AttachTlsToSocket(pair.client, nullptr, &FakeTls::Read, &FakeTls::Write, &FakeTls::Close));
    EXPECT_FALSE(IsTlsAttached(pair.client));
    std::int32_t sent = 0;
    ASSERT_TRUE(TavixNet_TcpSend(pair.client, sockets_test::Bytes("plain"), sent));
    TavixNetBytes out;
    ASSERT_TRUE(TavixNet_TcpReceive(pair.server, out, 0, 5000));
    EXPECT_EQ(out, sockets_test::Bytes("plain"));
    ClosePair(pair);
    EXPECT_EQ(fake.reads + fake.writes + fake.closes, 0);
}

TEST(TlsHooks, ContextWithoutHookUsesNativeSocket)
{
    TcpPair pair = MakeTcpPair();
    FakeTls fake;
    // Each side gets only the hook for the direction it does not use below: the client can write
    // but receives, the server can read but sends. Both calls must therefore fall back to the
    // native socket.
    ASSERT_TRUE(AttachTlsToSocket(pair.client, &fake, nullptr, &FakeTls::Write, nullptr));
    ASSERT_TRUE(AttachTlsToSocket(pair.server, &fake, &FakeTls::Read, nullptr, nullptr));
    std::int32_t sent = 0;
    ASSERT_TRUE(TavixNet_TcpSend(pair.server, sockets_test::Bytes("native"), sent));
    TavixNetBytes out;
    ASSERT_TRUE(TavixNet_TcpReceive(pair.client, out, 0, 5000));
    EXPECT_EQ(out, sockets_test::Bytes("native"));
    EXPECT_EQ(fake.reads + fake.writes, 0);
    ClosePair(pair); // no close hook: nothing to call
    EXPECT_EQ(fake.closes, 0);
}

TEST(TlsHooks, CloseCallsCloseHookOnceWithContext)
{
    TcpPair pair = MakeTcpPair();
    FakeTls first;
    FakeTls second;
    ASSERT_TRUE(Attach(pair.client, first));
    ASSERT_TRUE(Attach(pair.client, second)); // replaces without closing the first
    EXPECT_EQ(first.closes, 0);
    ASSERT_TRUE(TavixNet_SocketClose(pair.client));
    // With no call inside a hook, the close hook has already run when SocketClose returns.
    EXPECT_EQ(second.closes, 1);
    EXPECT_EQ(second.closedContext, &second);
    // A replaced context is never closed through the handle, so whoever attached it remains
    // responsible for it.
    EXPECT_EQ(first.closes, 0);
    EXPECT_FALSE(IsTlsAttached(pair.client));
    EXPECT_EQ(TavixNet_SocketClose(pair.client).code, TavixNetResultCode::InvalidHandle);
    EXPECT_EQ(second.closes, 1);
    pair.client = 0;
    ClosePair(pair);
}

TEST(TlsHooks, GetTcpFdOnlyForStreams)
{
    TcpPair pair = MakeTcpPair();
    const std::uint64_t udp = TavixNet_UdpOpen(0, {});
    const std::int64_t fd = GetTcpFd(pair.client);
    ASSERT_GE(fd, 0);
    // It is the socket behind the handle: same local port.
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&address), &length), 0);
    // The port is in network byte order in the address, hence ntohs before comparing it with
    // LocalPort.
    EXPECT_EQ(ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port), LocalPort(pair.client));
    // A listener is refused like a UDP handle: only connected streams give out their descriptor.
    EXPECT_EQ(GetTcpFd(pair.listener), -1);
    EXPECT_EQ(GetTcpFd(udp), -1);
    EXPECT_EQ(GetTcpFd(0), -1);
    TavixNet_SocketClose(udp);
    ClosePair(pair);
}

// Closing while another thread is inside the read hook: the close hook waits until
// that read has returned, and the descriptor stays reserved until then.
TEST(TlsHooks, CloseHookNeverRunsUnderARunningRead)
{
    TcpPair pair = MakeTcpPair();
    FakeTls fake;
    fake.holdRead = true;
    fake.readResult = 0;
    ASSERT_TRUE(Attach(pair.client, fake));
    // Taken before the close, since the handle no longer leads to the descriptor afterwards.
    const std::int64_t fd = GetTcpFd(pair.client);
    // The async policy forces a separate thread; a deferred call would not start until get, and
    // the wait for readEntered would time out.
    auto reader = std::async(std::launch::async, [&] {
        TavixNetBytes out;
        return TavixNet_TcpReceive(pair.client, out, 0, 0);
    });
    {
        std::unique_lock<std::mutex> lock(fake.mutex);
        // Ensures that the close below really happens while the read is inside the hook. The scope
        // then drops the mutex, which the held read needs to wake up.
        ASSERT_TRUE(fake.cv.wait_for(lock, std::chrono::seconds(5), [&] { return fake.readEntered; }));
    }
    ASSERT_TRUE(TavixNet_SocketClose(pair.client));
    // SocketClose returns without waiting for the reader: the handle is detached at once, but the
    // close hook is still pending.
    EXPECT_EQ(fake.closes, 0);
    EXPECT_FALSE(IsTlsAttached(pair.client));
    // A socket opened now cannot get the descriptor the running read still uses.
    const std::uint64_t other = TavixNet_UdpOpen(0, {});
    // dup hands out the lowest free descriptor number, so getting fd here would mean it had been
    // released under the read.
    const int probe = ::dup(0);
    EXPECT_NE(probe, fd);
    ::close(probe);
    {
        std::lock_guard<std::mutex> lock(fake.mutex);
        fake.readReleased = true;
        fake.cv.notify_all();
    }
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    reader.get();
    // The postponed close hook has run by the time the reader's receive has finished, and exactly
    // once.
    EXPECT_EQ(fake.closes, 1);
    EXPECT_FALSE(fake.closedInside);
    TavixNet_SocketClose(other);
    pair.client = 0;
    ClosePair(pair);
}

} // namespace
