// TCP sockets behind handles: connect, listen, accept, send, receive, close.
#include "socket_support.h"
#include "transport/sockets/SocketInternal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <cerrno>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

using namespace sockets_test;

namespace {

// Checks TCP sockets through the public handle API on loopback, mostly on connected pairs from
// MakeTcpPair. Listen, connect and accept report failure as handle 0, while send, receive, close
// and the time-out setter return a result with a code and a message. Several tests preset an
// output argument to a value the call should not leave, or should not touch, so that the check
// shows what the call wrote. A test that closes one end of a pair sets that field to 0 before
// ClosePair.
TEST(Endpoint, ToStringForms)
{
    struct Case {
        TavixNetEndpoint endpoint;
        const char* expected;
    };
    const Case cases[] = {
        {{"127.0.0.1", 8080, false}, "127.0.0.1:8080"},
        {{"::1", 8080, true}, "[::1]:8080"},
        {{"::1", 8080, false}, "::1:8080"}, // only the flag decides the brackets
        {{"10.0.0.1", -5, false}, "10.0.0.1:-5"},
        {{"", 0, false}, ":0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.endpoint.ToString(), c.expected);
}

TEST(SocketErrorText, SystemTextOrWinsockFallback)
{
    EXPECT_EQ(tavixnet_internal::SocketErrorText(ECONNREFUSED), "Connection refused");
    EXPECT_EQ(tavixnet_internal::SocketErrorText(EPIPE), "Broken pipe");
    // The system has no text for 98765 or -3, so the number itself goes into the fallback message,
    // sign included.
    EXPECT_EQ(tavixnet_internal::SocketErrorText(98765), "winsock error 98765");
    EXPECT_EQ(tavixnet_internal::SocketErrorText(-3), "winsock error -3");
}

TEST(TcpListen, EphemeralPortOnLoopback)
{
    TavixNetSocketOptions options;
    options.bindAddress = "127.0.0.1";
    options.reuseAddress = true;
    const std::uint64_t listener = TavixNet_TcpListen(0, options);
    ASSERT_NE(listener, 0u);
    TavixNetEndpoint local;
    ASSERT_TRUE(TavixNet_SocketLocalEndpoint(listener, local));
    EXPECT_EQ(local.address, "127.0.0.1");
    EXPECT_GT(local.port, 0);
    EXPECT_FALSE(local.isIPv6);
    EXPECT_TRUE(TavixNet_SocketClose(listener));
}

TEST(TcpListen, HostNameAsBindAddressIsRefused)
{
    TavixNetSocketOptions options;
    // The bind address must be a numeric one: a name is not resolved even when it would lead to
    // loopback, and 300 is too large for an IPv4 octet.
    options.bindAddress = "localhost";
    EXPECT_EQ(TavixNet_TcpListen(0, options), 0u);
    options.bindAddress = "127.0.0.300";
    EXPECT_EQ(TavixNet_TcpListen(0, options), 0u);
}

TEST(TcpListen, Ipv6ListenerIsIpv6Only)
{
    TavixNetSocketOptions options;
    options.ipv6 = true;
    options.bindAddress = "::";
    const std::uint64_t listener = TavixNet_TcpListen(0, options);
    // A machine without IPv6 cannot make this listener, so the test is skipped there and not
    // failed.
    if (listener == 0)
        GTEST_SKIP() << "no IPv6 here";
    TavixNetEndpoint local;
    ASSERT_TRUE(TavixNet_SocketLocalEndpoint(listener, local));
    EXPECT_TRUE(local.isIPv6);
    EXPECT_EQ(local.address, "::");
    // An IPv4 client cannot reach it; an IPv6 one can.
    EXPECT_EQ(TavixNet_TcpConnect("127.0.0.1", local.port, {}), 0u);
    const std::uint64_t client = TavixNet_TcpConnect("::1", local.port, {});
    ASSERT_NE(client, 0u);
    TavixNetEndpoint peer;
    const std::uint64_t server = TavixNet_TcpAccept(listener, peer, 5000);
    ASSERT_NE(server, 0u);
    EXPECT_EQ(peer.address, "::1");
    EXPECT_TRUE(peer.isIPv6);
    // The peer the listener sees is the client's own local endpoint, so the ports must match. The
    // brackets come from the isIPv6 flag that accept filled in.
    EXPECT_EQ(peer.ToString(), "[::1]:" + std::to_string(LocalPort(client)));
    TavixNet_SocketClose(server);
    TavixNet_SocketClose(client);
    TavixNet_SocketClose(listener);
}

TEST(TcpAccept, TimesOutWithoutClient)
{
    const std::uint64_t listener = ListenOnLoopback();
    ASSERT_NE(listener, 0u);
    // Preset values show that an accept that times out leaves the caller's endpoint alone.
    TavixNetEndpoint peer{"unchanged", 7, false};
    EXPECT_EQ(TavixNet_TcpAccept(listener, peer, 100), 0u);
    EXPECT_EQ(peer.address, "unchanged");
    TavixNet_SocketClose(listener);
}

TEST(TcpAccept, RefusesStreamsAndUnknownHandles)
{
    TcpPair pair = MakeTcpPair();
    TavixNetEndpoint peer;
    EXPECT_EQ(TavixNet_TcpAccept(pair.client, peer, 0), 0u); // would block for ever if tried
    EXPECT_EQ(TavixNet_TcpAccept(987654321, peer, 0), 0u);
    ClosePair(pair);
}

TEST(TcpAccept, FillsPeerEndpoint)
{
    TcpPair pair = MakeTcpPair();
    TavixNetEndpoint local;
    ASSERT_TRUE(TavixNet_SocketLocalEndpoint(pair.client, local));
    // The pair's own connection has already been accepted and its peer endpoint dropped, so a
    // second client is needed to look at one.
    const std::uint64_t second = TavixNet_TcpConnect("127.0.0.1", LocalPort(pair.listener), {});
    ASSERT_NE(second, 0u);
    TavixNetEndpoint peer;
    const std::uint64_t accepted = TavixNet_TcpAccept(pair.listener, peer, 5000);
    ASSERT_NE(accepted, 0u);
    EXPECT_EQ(peer.address, "127.0.0.1");
    EXPECT_EQ(peer.port, LocalPort(second));
    EXPECT_FALSE(peer.isIPv6);
    TavixNet_SocketClose(accepted);
    TavixNet_SocketClose(second);
    ClosePair(pair);
}

TEST(TcpConnect, FailuresGiveHandleZero)
{
    // A port nobody listens on: take one, then free it.
    const std::uint64_t listener = ListenOnLoopback();
    // The port has to be read before the close, since the handle no longer names a socket
    // afterwards.
    const std::int32_t port = LocalPort(listener);
    TavixNet_SocketClose(listener);
    EXPECT_EQ(TavixNet_TcpConnect("127.0.0.1", port, {}), 0u);
    EXPECT_EQ(TavixNet_TcpConnect("127.0.0.1", -1, {}), 0u); // does not resolve
    EXPECT_EQ(TavixNet_TcpConnect("", 80, {}), 0u);
}

TEST(TcpSendReceive, RoundTripAndPartialReads)
{
    TcpPair pair = MakeTcpPair();
    std::int32_t sent = -1;
    ASSERT_TRUE(TavixNet_TcpSend(pair.client, sockets_test::Bytes("0123456789"), sent));
    EXPECT_EQ(sent, 10);
    TavixNetBytes out;
    // The limit of 5 takes half of the ten bytes and leaves the rest in the stream. The second
    // receive replaces the contents of out and does not append, so it holds just "56789".
    ASSERT_TRUE(TavixNet_TcpReceive(pair.server, out, 5, 5000));
    EXPECT_EQ(out, sockets_test::Bytes("01234"));
    ASSERT_TRUE(TavixNet_TcpReceive(pair.server, out, 5, 5000));
    EXPECT_EQ(out, sockets_test::Bytes("56789"));
    ClosePair(pair);
}

TEST(TcpSendReceive, MaxBytesBelowOneReadsUpTo65536)
{
    TcpPair pair = MakeTcpPair();
    // 100000 bytes exceed the 65536 limit, so at least two receives are needed, for example 65536
    // and then 34464. Everything is sent before anything is read, on one thread, so the kernel's
    // socket buffers must hold it all; otherwise a send would stall with nobody reading.
    const TavixNetBytes big(100000, 0x5A);
    std::size_t total = 0;
    while (total < big.size()) {
        std::int32_t sent = 0;
        // A send may take only part of its input, so each round sends what is left from total
        // onwards.
        const TavixNetBytes rest(big.begin() + static_cast<std::ptrdiff_t>(total), big.end());
        ASSERT_TRUE(TavixNet_TcpSend(pair.client, rest, sent));
        total += static_cast<std::size_t>(sent);
    }
    std::size_t received = 0;
    while (received < big.size()) {
        TavixNetBytes out;
        ASSERT_TRUE(TavixNet_TcpReceive(pair.server, out, 0, 5000));
        // An OK but empty receive means the peer has closed; stopping here keeps the loop from
        // spinning without progress.
        ASSERT_FALSE(out.empty());
        EXPECT_LE(out.size(), 65536u);
        received += out.size();
    }
    EXPECT_EQ(received, big.size());
    ClosePair(pair);
}

TEST(TcpSendReceive, EmptySendIsOkAndSendsNothing)
{
    TcpPair pair = MakeTcpPair();
    std::int32_t sent = -1;
    TavixNetResult r = TavixNet_TcpSend(pair.client, {}, sent);
    EXPECT_TRUE(r);
    EXPECT_EQ(sent, 0);
    TavixNetBytes out;
    // The receive must time out. An OK result would mean that the empty send had looked like a
    // close to the other end.
    EXPECT_FALSE(TavixNet_TcpReceive(pair.server, out, 0, 100)); // nothing arrives
    ClosePair(pair);
}

TEST(TcpSendReceive, WrongHandleKinds)
{
    TcpPair pair = MakeTcpPair();
    const std::uint64_t udp = TavixNet_UdpOpen(0, {});
    ASSERT_NE(udp, 0u);
    // Two live sockets of the wrong kind, the zero handle and a number not handed out must all get
    // the same answer.
    for (std::uint64_t handle : {pair.listener, udp, std::uint64_t{0}, std::uint64_t{999999}}) {
        std::int32_t sent = -1;
        TavixNetResult r = TavixNet_TcpSend(handle, sockets_test::Bytes("x"), sent);
        EXPECT_EQ(r.code, TavixNetResultCode::InvalidHandle);
        EXPECT_EQ(r.message, "not a TCP stream");
        EXPECT_EQ(sent, 0);
        // The three old bytes must be gone after the failure, so a caller cannot take them for
        // received data.
        TavixNetBytes out{1, 2, 3};
        r = TavixNet_TcpReceive(handle, out, 0, 10);
        EXPECT_EQ(r.code, TavixNetResultCode::InvalidHandle);
        EXPECT_EQ(r.message, "not a TCP stream");
        EXPECT_TRUE(out.empty());
    }
    TavixNet_SocketClose(udp);
    ClosePair(pair);
}

TEST(TcpSendReceive, ReceiveAfterPeerClosedIsOkAndEmpty)
{
    TcpPair pair = MakeTcpPair();
    ASSERT_TRUE(TavixNet_SocketClose(pair.client));
    TavixNetBytes out{1};
    // The end of the stream is a success with no bytes, which sets it apart from a time-out,
    // reported as ReceiveFailed.
    TavixNetResult r = TavixNet_TcpReceive(pair.server, out, 0, 5000);
    EXPECT_TRUE(r) << r.message;
    EXPECT_TRUE(out.empty());
    pair.client = 0;
    ClosePair(pair);
}

TEST(TcpSendReceive, ReceiveTimeOutIsReceiveFailedWithSystemText)
{
    TcpPair pair = MakeTcpPair();
    TavixNetBytes out;
    TavixNetResult r = TavixNet_TcpReceive(pair.server, out, 0, 100);
    EXPECT_EQ(r.code, TavixNetResultCode::ReceiveFailed);
    // This is the system's text for EAGAIN, so the check depends on the C library's wording.
    EXPECT_EQ(r.message, "Resource temporarily unavailable");
    EXPECT_TRUE(out.empty());
    ClosePair(pair);
}

TEST(TcpSendReceive, SendAfterPeerClosedFailsWithoutSigpipe)
{
    TcpPair pair = MakeTcpPair();
    ASSERT_TRUE(TavixNet_SocketClose(pair.server));
    pair.server = 0;
    const TavixNetBytes chunk(65536, 1);
    TavixNetResult r;
    // The first sends can still succeed, because the kernel accepts data until the peer's reset
    // comes back. The loop therefore goes on until one fails, with a ceiling of 200 chunks, about
    // 13 MB. It relies on a fresh TavixNetResult having ok set, or it would not run at all.
    for (int i = 0; i < 200 && r.ok; ++i) {
        std::int32_t sent = 0;
        r = TavixNet_TcpSend(pair.client, chunk, sent);
    }
    // Still alive: the broken pipe came back as a result, not as a signal.
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.code, TavixNetResultCode::SendFailed);
    EXPECT_FALSE(r.message.empty());
    ClosePair(pair);
}

TEST(SocketClose, SecondCloseAndUnknownHandles)
{
    TcpPair pair = MakeTcpPair();
    EXPECT_TRUE(TavixNet_SocketClose(pair.client));
    TavixNetResult r = TavixNet_SocketClose(pair.client);
    EXPECT_EQ(r.code, TavixNetResultCode::InvalidHandle);
    EXPECT_EQ(r.message, "no such socket");
    TavixNetEndpoint e;
    // The calls that take a socket of any kind say "no such socket" for a closed handle, while
    // send looks for a stream and says "not a TCP stream".
    EXPECT_EQ(TavixNet_SocketLocalEndpoint(pair.client, e).message, "no such socket");
    EXPECT_EQ(TavixNet_SocketSetTimeout(pair.client, 10, 10).message, "no such socket");
    std::int32_t sent = 0;
    EXPECT_EQ(TavixNet_TcpSend(pair.client, sockets_test::Bytes("x"), sent).message, "not a TCP stream");
    pair.client = 0;
    ClosePair(pair);
}

TEST(SocketClose, HandlesAreNeverReused)
{
    const std::uint64_t first = ListenOnLoopback();
    ASSERT_NE(first, 0u);
    TavixNet_SocketClose(first);
    const std::uint64_t second = TavixNet_UdpOpen(0, {});
    // The numbers keep growing across socket kinds, so a stale TCP handle cannot come to name a
    // newer UDP socket. Kernel descriptors give no such guarantee, as a closed number is soon
    // handed out again.
    ASSERT_GT(second, first);
    TavixNet_SocketClose(second);
}

TEST(SocketClose, WakesThreadBlockedInReceive)
{
    TcpPair pair = MakeTcpPair();
    // The helper closes the handle only once the other thread is seen waiting in the kernel, so
    // the close lands under the receive and not before it.
    const TavixNetResult r = CloseWhileBlocked(pair.server, [&] {
        TavixNetBytes out;
        return TavixNet_TcpReceive(pair.server, out, 0, 0); // no time-out
    });
    // Closed under the call: a failure, not "peer closed".
    EXPECT_EQ(r.code, TavixNetResultCode::ReceiveFailed);
    // Zeroed only after the call has returned, because the lambda reads pair.server by reference
    // on the other thread.
    pair.server = 0;
    ClosePair(pair);
}

TEST(SocketClose, WakesThreadBlockedInAccept)
{
    const std::uint64_t listener = ListenOnLoopback();
    ASSERT_NE(listener, 0u);
    const std::uint64_t accepted = CloseWhileBlocked(listener, [&] {
        TavixNetEndpoint peer;
        return TavixNet_TcpAccept(listener, peer, 0);
    });
    // Accept has no result code to return, so being woken by the close looks the same as any other
    // failure.
    EXPECT_EQ(accepted, 0u);
}

TEST(SocketSetTimeout, WorksOnEveryKind)
{
    TcpPair pair = MakeTcpPair();
    const std::uint64_t udp = TavixNet_UdpOpen(0, {});
    for (std::uint64_t h : {pair.client, pair.listener, udp})
        EXPECT_TRUE(TavixNet_SocketSetTimeout(h, 100, 100));
    // The receive time-out set this way applies to a receive that sets none.
    TavixNetBytes out;
    // The last argument 0 sets no limit for this call, and the server end sends nothing, so only
    // the 100 ms stored on the socket can end it.
    EXPECT_EQ(TavixNet_TcpReceive(pair.client, out, 0, 0).code, TavixNetResultCode::ReceiveFailed);
    TavixNet_SocketClose(udp);
    ClosePair(pair);
}

// Descriptors above FD_SETSIZE (1024) must work: waits use poll, not select.
TEST(TcpAccept, TimedAcceptWithMoreThan1100OpenDescriptors)
{
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    // 1300 leaves room for the 1100 fillers, the sockets and whatever the process already has
    // open.
    if (limit.rlim_cur < 1300) {
        rlimit raised = limit;
        // The soft limit can be raised only as far as the hard one without privileges. With a soft
        // limit of 1024 and a hard limit of 1048576, it becomes 4096.
        raised.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
        if (raised.rlim_cur < 1300 || setrlimit(RLIMIT_NOFILE, &raised) != 0)
            GTEST_SKIP() << "cannot open 1300 descriptors here";
    }
    std::vector<int> filler;
    // The kernel hands out the lowest free descriptor, so holding 1100 of them open pushes the
    // sockets made afterwards above 1024.
    for (int i = 0; i < 1100; ++i) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        filler.push_back(fd);
    }
    const std::uint64_t listener = ListenOnLoopback();
    ASSERT_NE(listener, 0u);
    TavixNetEndpoint peer;
    // First a wait that runs out, then below one that finds a client, both on a listener with a
    // high descriptor.
    EXPECT_EQ(TavixNet_TcpAccept(listener, peer, 100), 0u);
    const std::uint64_t client = TavixNet_TcpConnect("127.0.0.1", LocalPort(listener), {});
    ASSERT_NE(client, 0u);
    // Confirms that the fillers did their work; with a low descriptor the rest would pass without
    // testing anything new.
    EXPECT_GT(tavixnet_internal::GetTcpFd(client), 1024);
    const std::uint64_t server = TavixNet_TcpAccept(listener, peer, 5000);
    EXPECT_NE(server, 0u);
    std::int32_t sent = 0;
    ASSERT_TRUE(TavixNet_TcpSend(client, sockets_test::Bytes("high"), sent));
    TavixNetBytes out;
    ASSERT_TRUE(TavixNet_TcpReceive(server, out, 0, 5000));
    EXPECT_EQ(out, sockets_test::Bytes("high"));
    TavixNet_SocketClose(server);
    TavixNet_SocketClose(client);
    TavixNet_SocketClose(listener);
    for (int fd : filler)
        ::close(fd);
}

} // namespace
