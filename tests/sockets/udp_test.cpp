// UDP sockets behind handles.
#include "socket_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

using namespace sockets_test;

namespace {

// Exercises UDP handles over loopback: opening, sending, receiving, error codes and closing.
// Sockets open on port 0, so the system picks a free port and tests ask for it through LocalPort
// or the local endpoint before sending. A handle of 0 means that opening failed. Tests share no
// sockets; each opens its own.
std::uint64_t OpenBoundUdp()
{
    TavixNetSocketOptions options;
    options.bindAddress = "127.0.0.1";
    return TavixNet_UdpOpen(0, options);
}

TEST(Udp, UnboundUntilFirstSend)
{
    const std::uint64_t a = TavixNet_UdpOpen(0, {});
    ASSERT_NE(a, 0u);
    // No bind address was given, so the socket has no port yet; the system assigns one during the
    // first send, as checked below.
    EXPECT_EQ(LocalPort(a), 0);
    const std::uint64_t b = OpenBoundUdp();
    ASSERT_NE(b, 0u);
    ASSERT_TRUE(TavixNet_UdpSend(a, "127.0.0.1", LocalPort(b), sockets_test::Bytes("hi")));
    EXPECT_GT(LocalPort(a), 0);
    TavixNet_SocketClose(a);
    TavixNet_SocketClose(b);
}

TEST(Udp, RoundTripReportsSender)
{
    const std::uint64_t a = OpenBoundUdp();
    const std::uint64_t b = OpenBoundUdp();
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    TavixNetEndpoint local;
    ASSERT_TRUE(TavixNet_SocketLocalEndpoint(b, local));
    EXPECT_EQ(local.address, "127.0.0.1");

    // The byte pattern wraps every 256 positions, so index 256 holds 0 again and the last, 1399,
    // holds 119; truncated or shifted data would not compare equal.
    TavixNetBytes payload(1400);
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<std::uint8_t>(i);
    ASSERT_TRUE(TavixNet_UdpSend(a, "127.0.0.1", local.port, payload));
    TavixNetBytes out;
    TavixNetEndpoint from;
    ASSERT_TRUE(TavixNet_UdpReceive(b, out, from, 5000));
    EXPECT_EQ(out, payload);
    EXPECT_EQ(from.address, "127.0.0.1");
    EXPECT_EQ(from.port, LocalPort(a));
    EXPECT_FALSE(from.isIPv6);

    // The answer goes back to where the datagram came from; an empty one arrives empty.
    ASSERT_TRUE(TavixNet_UdpSend(b, from.address, from.port, {}));
    ASSERT_TRUE(TavixNet_UdpReceive(a, out, from, 5000));
    // out still held the 1400 bytes of the first receive, so this also shows that an empty
    // datagram replaces old content and counts as success.
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(from.port, local.port);
    TavixNet_SocketClose(a);
    TavixNet_SocketClose(b);
}

TEST(Udp, ReceiveTimeOut)
{
    const std::uint64_t a = OpenBoundUdp();
    // Both outputs start with marker values because they are treated differently on a timeout: the
    // bytes are cleared, the sender is left alone.
    TavixNetBytes out{1, 2};
    TavixNetEndpoint from{"unchanged", 1, false};
    TavixNetResult r = TavixNet_UdpReceive(a, out, from, 100);
    EXPECT_EQ(r.code, TavixNetResultCode::ReceiveFailed);
    EXPECT_EQ(r.message, "Resource temporarily unavailable");
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(from.address, "unchanged");
    TavixNet_SocketClose(a);
}

TEST(Udp, WrongHandleKinds)
{
    TcpPair pair = MakeTcpPair();
    // A connected stream, a listener and the null handle all get the same code and message, for
    // sending as well as receiving.
    for (std::uint64_t h : {pair.client, pair.listener, std::uint64_t{0}}) {
        TavixNetResult r = TavixNet_UdpSend(h, "127.0.0.1", 9, sockets_test::Bytes("x"));
        EXPECT_EQ(r.code, TavixNetResultCode::InvalidHandle);
        EXPECT_EQ(r.message, "not a UDP socket");
        TavixNetBytes out;
        TavixNetEndpoint from;
        r = TavixNet_UdpReceive(h, out, from, 10);
        EXPECT_EQ(r.code, TavixNetResultCode::InvalidHandle);
        EXPECT_EQ(r.message, "not a UDP socket");
    }
    ClosePair(pair);
}

TEST(Udp, UnresolvedTargetLeavesHandleUsable)
{
    const std::uint64_t a = OpenBoundUdp();
    const std::uint64_t b = OpenBoundUdp();
    // Both fail inside the resolver, without asking any name server.
    for (const auto& [host, port] : {std::pair<std::string, int>{"", 9}, {"127.0.0.1", -1}}) {
        TavixNetResult r = TavixNet_UdpSend(a, host, port, sockets_test::Bytes("x"));
        EXPECT_EQ(r.code, TavixNetResultCode::ResolveFailed) << host << ":" << port;
        EXPECT_FALSE(r.message.empty());
    }
    // The same socket then delivers normally, so a failed lookup neither closes it nor leaves an
    // error behind.
    ASSERT_TRUE(TavixNet_UdpSend(a, "127.0.0.1", LocalPort(b), sockets_test::Bytes("still")));
    TavixNetBytes out;
    TavixNetEndpoint from;
    ASSERT_TRUE(TavixNet_UdpReceive(b, out, from, 5000));
    EXPECT_EQ(out, sockets_test::Bytes("still"));
    TavixNet_SocketClose(a);
    TavixNet_SocketClose(b);
}

TEST(Udp, Ipv6SocketTakesOnlyIpv6Targets)
{
    TavixNetSocketOptions options;
    options.ipv6 = true;
    const std::uint64_t a = TavixNet_UdpOpen(0, options);
    if (a == 0)
        GTEST_SKIP() << "no IPv6 here";
    // An IPv4 literal has no IPv6 form for this socket, so it already fails at address resolution,
    // not at the send.
    TavixNetResult r = TavixNet_UdpSend(a, "127.0.0.1", 9, sockets_test::Bytes("x"));
    EXPECT_EQ(r.code, TavixNetResultCode::ResolveFailed);
    // ipv6 is still set in options; only the bind address is added for the receiving socket.
    options.bindAddress = "::1";
    const std::uint64_t b = TavixNet_UdpOpen(0, options);
    ASSERT_NE(b, 0u);
    ASSERT_TRUE(TavixNet_UdpSend(a, "::1", LocalPort(b), sockets_test::Bytes("six")));
    TavixNetBytes out;
    TavixNetEndpoint from;
    ASSERT_TRUE(TavixNet_UdpReceive(b, out, from, 5000));
    EXPECT_EQ(out, sockets_test::Bytes("six"));
    EXPECT_TRUE(from.isIPv6);
    EXPECT_EQ(from.address, "::1");
    TavixNet_SocketClose(a);
    TavixNet_SocketClose(b);
}

TEST(Udp, MalformedBindAddressGivesZero)
{
    TavixNetSocketOptions options;
    options.bindAddress = "not-an-address";
    // UdpOpen returns just a handle, so a bad bind address shows only as 0.
    EXPECT_EQ(TavixNet_UdpOpen(0, options), 0u);
    options.bindAddress = "::1"; // IPv6 text on an IPv4 socket
    EXPECT_EQ(TavixNet_UdpOpen(0, options), 0u);
}

TEST(Udp, CloseWakesBlockedReceive)
{
    const std::uint64_t a = OpenBoundUdp();
    const TavixNetResult r = CloseWhileBlocked(a, [&] {
        TavixNetBytes out;
        TavixNetEndpoint from;
        return TavixNet_UdpReceive(a, out, from, 0);
    });
    // A receive ended by closing reports the same code as one that timed out.
    EXPECT_EQ(r.code, TavixNetResultCode::ReceiveFailed);
}

} // namespace
