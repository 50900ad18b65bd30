// Our plug-in libraries' shared URL rules, and the RTP plug-in receiving real
// packets over loopback UDP.
#include "../../plugins/common/PluginSupport.h"
#include "TavixNetPluginProtocols.h"
#include "plugin_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace plugin_test;

namespace {

TEST(PluginUrl, ParsesTheFormsThePluginsAccept)
{
    struct Row {
        const char* text;
        bool opaque;
        bool ok;
        const char* scheme;
        const char* user;
        const char* host;
        int port;
        const char* path;
    };
    // The accepted rows show that the scheme is folded to lower case, the brackets of an IPv6 host
    // are dropped and a query stays in the path with its question mark. The rejected ones bound
    // the port to 1 through 65535 and refuse an empty scheme or one that starts with a digit.
    const Row rows[] = {
        {"IMAPS://user@mail.test:993/INBOX", false, true, "imaps", "user", "mail.test", 993, "/INBOX"},
        {"rtp://@:5004", false, true, "rtp", "", "", 5004, ""},
        {"rtp://[::1]:6000", false, true, "rtp", "", "::1", 6000, ""},
        {"mdns://", false, true, "mdns", "", "", -1, ""},
        {"ldap://host?cn", false, true, "ldap", "", "host", -1, "?cn"},
        {"sip:alice@pbx.test:5062", true, true, "sip", "alice", "pbx.test", 5062, ""},
        {"sip:alice@pbx.test", false, false, "", "", "", -1, ""},
        {"garbage", false, false, "", "", "", -1, ""},
        {"not-an-rtp-url", false, false, "", "", "", -1, ""},
        {"://host", false, false, "", "", "", -1, ""},
        {"1abc://host", false, false, "", "", "", -1, ""},
        {"rtp://host:0", false, false, "", "", "", -1, ""},
        {"rtp://host:65536", false, false, "", "", "", -1, ""},
        {"rtp://host:12a", false, false, "", "", "", -1, ""},
        {"rtp://[::1", false, false, "", "", "", -1, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        auto url = tavixnet_plugin::ParseUrl(row.text, row.opaque);
        ASSERT_EQ(url.has_value(), row.ok);
        // A rejected row ends here, so its remaining columns are only fillers.
        if (!url)
            continue;
        EXPECT_EQ(url->scheme, row.scheme);
        EXPECT_EQ(url->user, row.user);
        EXPECT_EQ(url->host, row.host);
        EXPECT_EQ(url->port, row.port);
        EXPECT_EQ(url->path, row.path);
    }
}

TEST(PluginUrl, ReservedNamesAreNeverLookedUp)
{
    // Only the last label counts, in any letter case and with or without a final dot.
    for (const char* host : {"jmap.example", "EXAMPLE", "a.b.invalid.", "invalid"})
        EXPECT_TRUE(tavixnet_plugin::IsReservedUnreachable(host)) << host;
    // The label must match as a whole, so myexample is not reserved, and it must come last, so
    // neither is invalid.org.
    for (const char* host : {"example.com", "localhost", "127.0.0.1", "myexample", "invalid.org"})
        EXPECT_FALSE(tavixnet_plugin::IsReservedUnreachable(host)) << host;
}

TEST(PluginUrl, ServerReachabilityUsesARealConnection)
{
    // A listening loopback socket is reachable; once closed, its port is not.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero, so the system picks a free one, and getsockname reads it back below.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const int port = ntohs(addr.sin_port);
    // No accept is needed, because the system completes the connection for a listening socket by
    // itself.
    EXPECT_TRUE(tavixnet_plugin::ReachServer("127.0.0.1", port, 2000).ok);
    ::close(listener);
    const TavixNetResult closed = tavixnet_plugin::ReachServer("127.0.0.1", port, 2000);
    EXPECT_FALSE(closed.ok);
    EXPECT_EQ(closed.code, TavixNetResultCode::PluginError);
}

// Loads a private copy of the RTP library through the registry for each case and sends packets to
// it from a plain UDP socket.
class RtpPluginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A copy of its own per case: a library is loaded once per process, and
        // every case needs a fresh registration.
        fs::copy_file(RTP_PLUGIN, dir_.path() / "tavixnet_rtp.so");
        TavixNet_SetPluginDirectory(dir_.path().string());
        // The refresh loads the copy from the folder set just above, so the lookup that follows
        // can succeed.
        TavixNet_RefreshPlugins();
        plugin_ = TavixNet_GetPlugin("rtp");
        ASSERT_NE(plugin_, nullptr);
        // This pointer owns nothing; it is valid as long as plugin_ holds the object.
        stream_ = dynamic_cast<IStreamingProtocolPlugin*>(plugin_.get());
        ASSERT_NE(stream_, nullptr);
        sender_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(sender_, 0);
    }
    void TearDown() override
    {
        // TearDown also runs when SetUp stopped at an assertion, in which case the socket may
        // never have been opened.
        if (sender_ >= 0)
            ::close(sender_);
        // The copy registers under the same name in every case, so it has to leave the registry
        // before the next one starts.
        TavixNet_UnregisterPlugin("TavixNet-RTP");
    }

    // A loopback UDP port that was free a moment ago.
    static int FreePort()
    {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        ::close(fd);
        return ntohs(addr.sin_port);
    }

    void Send(int port, const std::vector<std::uint8_t>& packet)
    {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A failed assertion leaves only this helper, and the case that called it goes on.
        ASSERT_EQ(::sendto(sender_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr),
                  static_cast<ssize_t>(packet.size()));
    }

    DirectoryRestorer restore_;
    // Members are destroyed in reverse order, so plugin_ is released before this folder and its
    // library are removed.
    TempDir dir_;
    std::shared_ptr<ITavixNetPlugin> plugin_;
    IStreamingProtocolPlugin* stream_ = nullptr;
    int sender_ = -1;
};

TEST_F(RtpPluginTest, ReceivesPayloadsOverLoopback)
{
    const int port = FreePort();
    TavixNetStreamOptions options;
    // The long limit leaves room for loopback delivery, as this value also bounds the wait in
    // Receive.
    options.connectTimeoutMs = 5000;
    const TavixNetHandle h = stream_->OpenStream("rtp://127.0.0.1:" + std::to_string(port), options);
    ASSERT_NE(h, TavixNetInvalidHandle);

    struct Row {
        const char* what;
        std::vector<std::uint8_t> packet;
        bool ok;
        std::vector<std::uint8_t> payload;
    };
    // The fixed RTP header takes 12 bytes. One CSRC adds 4, so that payload starts at byte 16; the
    // extension adds a 4-byte header and one 4-byte word, so it starts at byte 20. The padding row
    // has 16 bytes, and its last byte says 3 are padding, which leaves 16 - 12 - 3 = 1. In the
    // last row 15 CSRC entries would need 72 bytes, but only 13 arrive.
    const std::vector<Row> rows = {
        {"plain", {0x80, 96, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 'a', 'b', 'c'}, true, {'a', 'b', 'c'}},
        {"one CSRC", {0x81, 96, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1, 9, 9, 9, 9, 'x'}, true, {'x'}},
        {"extension",
         {0x90, 96, 0, 3, 0, 0, 0, 0, 0, 0, 0, 1, 0xbe, 0xde, 0, 1, 7, 7, 7, 7, 'y', 'z'},
         true,
         {'y', 'z'}},
        {"padding", {0xa0, 96, 0, 4, 0, 0, 0, 0, 0, 0, 0, 1, 'p', 0, 0, 3}, true, {'p'}},
        {"empty payload", {0x80, 96, 0, 5, 0, 0, 0, 0, 0, 0, 0, 1}, true, {}},
        {"version 1", {0x40, 96, 0, 6, 0, 0, 0, 0, 0, 0, 0, 1, 'a'}, false, {}},
        {"short", {0x80, 96, 0}, false, {}},
        {"padding past the header", {0xa0, 96, 0, 7, 0, 0, 0, 0, 0, 0, 0, 1, 40}, false, {}},
        {"CSRC list past the end", {0x8f, 96, 0, 8, 0, 0, 0, 0, 0, 0, 0, 1, 'a'}, false, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Send(port, row.packet);
        // The buffer starts with a stray byte, so the row with an empty payload proves that
        // Receive replaces the content and does not append to it.
        TavixNetBytes data = {0xff};
        // One packet is sent and one received per row. A malformed packet must be used up as well,
        // or the next row would read it.
        const TavixNetResult r = stream_->Receive(h, data);
        EXPECT_EQ(r.ok, row.ok);
        if (row.ok)
            EXPECT_EQ(data, row.payload);
        else
            EXPECT_EQ(r.code, TavixNetResultCode::ReceiveFailed);
    }
}

TEST_F(RtpPluginTest, TimesOutAndForgetsHandlesAtShutdown)
{
    TavixNetStreamOptions options;
    // Nothing is sent to this port, so the short limit alone decides how long Receive waits.
    options.connectTimeoutMs = 50;
    const TavixNetHandle h = stream_->OpenStream("rtp://127.0.0.1:" + std::to_string(FreePort()), options);
    ASSERT_NE(h, TavixNetInvalidHandle);
    TavixNetBytes data;
    EXPECT_EQ(stream_->Receive(h, data).code, TavixNetResultCode::Timeout);
    // A URL of another scheme and a host name in place of a numeric address are both refused when
    // the stream is opened.
    EXPECT_EQ(stream_->OpenStream("http://127.0.0.1:5004", options), TavixNetInvalidHandle);
    EXPECT_EQ(stream_->OpenStream("rtp://not-numeric.invalid:5004", options), TavixNetInvalidHandle);
    // Shutdown is called directly while the plug-in is still registered. The unregistration in
    // TearDown shuts it down again, so the plug-in has to bear a second call.
    plugin_->Shutdown();
    EXPECT_EQ(stream_->Receive(h, data).code, TavixNetResultCode::InvalidHandle);
}

} // namespace
