// WebSocket connections against the loopback RFC 6455 server.
#include "tavix_test/WebSocketEvents.h"
#include "tavix_test/WebSocketServer.h"

#include "TavixNet.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

using namespace tavixnet_test;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Drives the library's public WebSocket calls against a server inside the test process. A test can
// replace the server's script or its upgrade answer, and so make it send good, broken or missing
// frames. Callbacks arrive on other threads and are collected in WsEvents, so tests wait with
// WaitUntil and then lock its mutex to read. The frames and requests that the server records show
// what the client put on the wire. WsLoopback bundles collector, server and connection; tests that
// must act before connecting set these up themselves. Callbacks and configuration are
// library-wide, so a test that changes them affects later connections.
Bytes ToBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// The script decides what the server does after the upgrade. The connection ends when it returns,
// which the test with an empty script relies on.
WsServerOptions WithScript(std::function<void(WsServerConnection&)> script)
{
    WsServerOptions options;
    options.script = std::move(script);
    return options;
}

// Compares the whole payload, so a reply that adds a reason to the expected code does not match.
bool IsClose(const WsServerFrame& f, const Bytes& payload)
{
    return f.opcode == kWsSrvClose && f.payload == payload;
}

// A close frame carrying `code`.
bool IsCloseWithCode(const WsServerFrame& f, int code)
{
    // The size check comes before the two reads, as a close frame may carry no code. The bytes
    // 0x03 0xEA give 3 * 256 + 234 = 1002.
    return f.opcode == kWsSrvClose && f.payload.size() >= 2 && ((f.payload[0] << 8) | f.payload[1]) == code;
}

// A server that runs `send` and then waits for the client's answer.
WsServerOptions SendThenAwaitReply(std::function<void(WsServerConnection&)> send)
{
    // Without the read at the end, the script would return and the connection would end, perhaps
    // before the client's reply was in. The reply is dropped here; tests find it among the
    // server's recorded frames.
    return WithScript([send = std::move(send)](WsServerConnection& c) {
        send(c);
        WsServerFrame reply;
        c.ReadFrame(reply);
    });
}

// Asks the kernel for the thread count of the whole process, so server and library threads are
// both in it. Gives -1 when the line is not found.
int ThreadCount()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The label is 8 characters long; stoi skips the white space in front of the number.
        if (line.starts_with("Threads:"))
            return std::stoi(line.substr(8));
    }
    return -1;
}

TEST(WebSocket, UnknownHandlesAreRefusedQuietly)
{
    WsEvents events;
    // 0 is what a failed connect returns; the other number has no connection behind it.
    for (std::uint64_t h : {std::uint64_t{0}, std::uint64_t{424242}}) {
        for (const TavixNetResult& r : {TavixNet_WebSocketSendText(h, "x"), TavixNet_WebSocketSendBinary(h, {1}),
                                        TavixNet_WebSocketPing(h, {}), TavixNet_WebSocketClose(h, 1000, "")}) {
            EXPECT_EQ(r.code, TavixNetResultCode::InvalidHandle);
            EXPECT_EQ(r.message, "no such WebSocket");
        }
        EXPECT_EQ(TavixNet_WebSocketGetState(h), TavixNetWebSocketState::Closed);
        EXPECT_FALSE(TavixNet_WebSocketIsOpen(h));
    }
    EXPECT_EQ(TavixNet_WebSocketConnect("", {}), 0u);
    // "Quietly" means that the refusals come back as results and none of them reaches the error
    // callback.
    std::lock_guard<std::mutex> lock(events.mutex);
    EXPECT_TRUE(events.errors.empty());
    EXPECT_TRUE(events.opened.empty());
}

TEST(WebSocket, ConnectStartsTheLibrary)
{
    TavixNet_Shutdown();
    EXPECT_FALSE(TavixNet_IsInitialized());
    // The connect itself fails, but it must have started the library all the same.
    EXPECT_EQ(TavixNet_WebSocketConnect("", {}), 0u);
    EXPECT_TRUE(TavixNet_IsInitialized());
}

// The automatic start keeps a configuration set before it (CA bundle, proxy,
// receive limit, ...), as every other transfer family's does.
TEST(WebSocket, ConnectKeepsAConfigurationSetBeforeTheStart)
{
    // Without the shutdown, the library could still be running from an earlier test, and the
    // connect below would start nothing.
    TavixNet_Shutdown();
    TavixNetConfig config = TavixNetConfig::Default();
    config.caBundlePath = "/nonexistent/ca.pem";
    config.maxReceiveSize = 4321;
    config.userAgent = "set-before-start";
    TavixNet_SetConfig(config);
    EXPECT_EQ(TavixNet_WebSocketConnect("", {}), 0u);
    EXPECT_TRUE(TavixNet_IsInitialized());
    const TavixNetConfig kept = TavixNet_GetConfig();
    // The configuration was copied into `kept` first, so the defaults can be put back before the
    // checks; later tests must not inherit the 4321-byte limit.
    TavixNet_SetConfig(TavixNetConfig::Default());
    EXPECT_EQ(kept.caBundlePath, "/nonexistent/ca.pem");
    EXPECT_EQ(kept.maxReceiveSize, 4321);
    EXPECT_EQ(kept.userAgent, "set-before-start");
}

TEST(WebSocket, FailedConnectReportsErrorWithItsHandle)
{
    WsEvents events;
    // A port nobody listens on.
    TavixNetSocketOptions so;
    so.bindAddress = "127.0.0.1";
    // Port 0 lets the system pick a free port. Closing the listener again leaves a port number
    // that should refuse connections.
    const std::uint64_t listener = TavixNet_TcpListen(0, so);
    TavixNetEndpoint local;
    ASSERT_TRUE(TavixNet_SocketLocalEndpoint(listener, local));
    TavixNet_SocketClose(listener);

    const std::string url = "ws://127.0.0.1:" + std::to_string(local.port) + "/";
    EXPECT_EQ(TavixNet_WebSocketConnect(url, {}), 0u);
    std::uint64_t failed = 0;
    {
        std::lock_guard<std::mutex> lock(events.mutex);
        ASSERT_EQ(events.errors.size(), 1u);
        failed = events.errorHandles[0];
        // The connect returned 0, so this callback is the one place where the attempt's handle can
        // be learned.
        EXPECT_NE(failed, 0u);
        EXPECT_FALSE(events.errors[0].empty());
    }
    EXPECT_EQ(TavixNet_WebSocketGetState(failed), TavixNetWebSocketState::Closed);

    EXPECT_EQ(TavixNet_WebSocketConnect("http://127.0.0.1:1/", {}), 0u);
    WsTestServer server;
    ASSERT_TRUE(server.Start());
    WsConnectionGuard conn;
    conn.handle = TavixNet_WebSocketConnect(server.Url(), {});
    // The refused http URL used up a handle as well. If `failed` is 7, that attempt took 8 and
    // this connection gets at least 9.
    EXPECT_GT(conn.handle, failed + 1);
    std::lock_guard<std::mutex> lock(events.mutex);
    ASSERT_EQ(events.errors.size(), 2u);
    EXPECT_EQ(events.errors[1], "Unsupported protocol");
}

TEST(WebSocket, UpgradeRequestCarriesSubprotocolsAndHeaders)
{
    TavixNetWebSocketOptions options;
    options.headers.Add("X-Trace", "abc");
    options.headers.Add("Sec-WebSocket-Protocol", "replaced");
    options.subprotocols = {"A", "B"};
    WsLoopback loopback;
    ASSERT_TRUE(loopback.Open(options, "/path?q=1"));
    auto& server = loopback.server;
    const std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string& head = requests[0];
    EXPECT_TRUE(head.starts_with("GET /path?q=1 HTTP/1.1\r\n"));
    EXPECT_NE(head.find("\r\nX-Trace: abc\r\n"), std::string::npos);
    EXPECT_NE(head.find("\r\nSec-WebSocket-Protocol: A, B\r\n"), std::string::npos);
    // The subprotocols list wins over a protocol header that the caller added.
    EXPECT_EQ(head.find("replaced"), std::string::npos);
}

TEST(WebSocket, UnsafeHeaderIsRefusedBeforeConnecting)
{
    WsEvents events;
    WsTestServer server;
    ASSERT_TRUE(server.Start());
    TavixNetWebSocketOptions options;
    options.headers.Add("X-Note", "a\r\nX-Injected: 1");
    EXPECT_EQ(TavixNet_WebSocketConnect(server.Url(), options), 0u);
    // No request reached the server, so the error comes from the client's own check and not from
    // an answer.
    EXPECT_TRUE(server.Requests().empty());
    std::lock_guard<std::mutex> lock(events.mutex);
    EXPECT_EQ(events.errors.size(), 1u);
}

TEST(WebSocket, RefusedOrWrongUpgradeFails)
{
    struct Case {
        // The second argument is the accept value that fits this connection's key, so an answer
        // can use it or send a wrong one.
        std::function<std::string(const WsServerConnection&, const std::string&)> answer;
        const char* errorPart;
    };
    const Case cases[] = {
        {[](const WsServerConnection&, const std::string&) {
             return std::string("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
         },
         "HTTP 404"},
        {[](const WsServerConnection&, const std::string&) {
             // This accept value belongs to a fixed example key, not to the key that the client
             // made for this connection.
             return std::string("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                "Connection: Upgrade\r\nSec-WebSocket-Accept: "
                                "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
         },
         "Sec-WebSocket-Accept"},
        {[](const WsServerConnection&, const std::string& accept) {
             // The accept value is right here, which leaves the protocol nobody asked for as the
             // reason to refuse.
             return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                    "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
                 accept + "\r\nSec-WebSocket-Protocol: unasked\r\n\r\n";
         },
         "unasked"},
    };
    for (const Case& c : cases) {
        // A new collector for each case, so that the count of one error below covers this connect
        // alone.
        WsEvents events;
        WsServerOptions options;
        options.answer = c.answer;
        WsTestServer server(options);
        ASSERT_TRUE(server.Start());
        EXPECT_EQ(TavixNet_WebSocketConnect(server.Url(), {}), 0u);
        std::lock_guard<std::mutex> lock(events.mutex);
        ASSERT_EQ(events.errors.size(), 1u) << c.errorPart;
        EXPECT_NE(events.errors[0].find(c.errorPart), std::string::npos) << events.errors[0];
        EXPECT_TRUE(events.opened.empty());
    }
}

TEST(WebSocket, FramesRightBehindTheUpgradeAnswerArrive)
{
    WsServerOptions options;
    // The two bytes after the blank line are the header of a final text frame with 5 bytes of
    // payload. The literal is split after \x05 because "e" and "a" are hex digits and would be
    // read as part of the escape.
    options.answer = [](const WsServerConnection&, const std::string& accept) {
        // The answer and a first message in one write.
        return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
               "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
            accept + "\r\n\r\n\x81\x05" + "early";
    };
    WsLoopback loopback(options);
    ASSERT_TRUE(loopback.Open());
    auto& events = loopback.events;
    // The client may read these bytes together with the answer, so whatever follows the blank line
    // has to go to the frame parser and not be dropped.
    ASSERT_TRUE(events.WaitUntil([&] { return !events.texts.empty(); }));
    std::lock_guard<std::mutex> lock(events.mutex);
    EXPECT_EQ(events.texts[0], "early");
}

TEST(WebSocket, FragmentedTextWithPingBetweenIsOneMessage)
{
    WsLoopback loopback(WithScript([](WsServerConnection& c) {
        // The false marks a frame that does not end the message, so the ping below falls into the
        // middle of the text.
        c.SendFrame(kWsSrvText, "Hel", false);
        c.SendFrame(kWsSrvPing, "p1");
        c.SendFrame(kWsSrvContinuation, "lo ", false);
        c.SendFrame(kWsSrvContinuation, "world", true);
        // Goes on reading, which keeps the connection open and takes in the client's pong.
        EchoScript(c);
    }));
    ASSERT_TRUE(loopback.Open());
    auto& [events, server, conn] = loopback;
    ASSERT_TRUE(events.WaitUntil([&] { return !events.texts.empty(); }));
    {
        std::lock_guard<std::mutex> lock(events.mutex);
        EXPECT_EQ(events.texts, std::vector<std::string>{"Hello world"});
        ASSERT_EQ(events.pings.size(), 1u);
        EXPECT_EQ(events.pings[0], ToBytes("p1"));
    }
    // The ping was answered with a pong carrying its payload.
    EXPECT_TRUE(server.WaitForFrame(
        [](const WsServerFrame& f) { return f.opcode == kWsSrvPong && f.payload == ToBytes("p1"); }));
}

TEST(WebSocket, MessagesLargerThanTheReceiveBufferArriveWhole)
{
    const std::string bigText(100000, 't');
    Bytes bigBinary(60000);
    // 251 does not divide the piece size: the second piece starts at 20000 % 251 = 171 and not at
    // 0, so swapped or lost pieces would show.
    for (std::size_t i = 0; i < bigBinary.size(); ++i)
        bigBinary[i] = static_cast<std::uint8_t>(i % 251);
    // The script refers to both messages from the server's side, so they are declared before the
    // loopback and outlive it.
    WsLoopback loopback(WithScript([&](WsServerConnection& c) {
        c.SendFrame(kWsSrvText, bigText);
        const Bytes a(bigBinary.begin(), bigBinary.begin() + 20000);
        const Bytes b(bigBinary.begin() + 20000, bigBinary.begin() + 40000);
        const Bytes d(bigBinary.begin() + 40000, bigBinary.end());
        c.SendFrame(kWsSrvBinary, a, false);
        c.SendFrame(kWsSrvContinuation, b, false);
        c.SendFrame(kWsSrvContinuation, d, true);
        EchoScript(c);
    }));
    ASSERT_TRUE(loopback.Open());
    auto& [events, server, conn] = loopback;
    // The binary message was sent after the text, so once it is here bigText is texts[0] and the
    // echo below becomes texts[1].
    ASSERT_TRUE(events.WaitUntil([&] { return !events.binaries.empty(); }));
    // Our own big message goes out whole too, and comes back whole.
    const std::string mine(50000, 'm');
    ASSERT_TRUE(TavixNet_WebSocketSendText(conn.handle, mine));
    ASSERT_TRUE(events.WaitUntil([&] { return events.texts.size() == 2; }));
    std::lock_guard<std::mutex> lock(events.mutex);
    EXPECT_EQ(events.texts[0], bigText);
    EXPECT_EQ(events.texts[1], mine);
    ASSERT_EQ(events.binaries.size(), 1u);
    EXPECT_EQ(events.binaries[0], bigBinary);
}

TEST(WebSocket, ServerCloseCodes)
{
    struct Case {
        Bytes payload;
        std::int32_t code;
        std::string reason;
        Bytes reply;
    };
    // 0x03 0xE8 is 1000 and 0x0F 0xA0 is 15 * 256 + 160 = 4000. A payload of no bytes or a single
    // one holds no code: the callback gets 1005, the value for a missing status, and the reply is
    // an empty close frame because 1005 may not be sent.
    const Case cases[] = {
        {{0x03, 0xE8, 'b', 'y', 'e'}, 1000, "bye", {0x03, 0xE8}},
        {{0x0F, 0xA0}, 4000, "", {0x0F, 0xA0}},
        {{}, 1005, "", {}},
        {{0x03}, 1005, "", {}},
    };
    for (const Case& c : cases) {
        WsLoopback loopback(SendThenAwaitReply([&](WsServerConnection& s) { s.SendFrame(kWsSrvClose, c.payload); }));
        ASSERT_TRUE(loopback.Open());
        auto& [events, server, conn] = loopback;
        ASSERT_TRUE(events.WaitUntil([&] { return !events.closes.empty(); }));
        {
            std::lock_guard<std::mutex> lock(events.mutex);
            EXPECT_EQ(events.closes[0].handle, conn.handle);
            EXPECT_EQ(events.closes[0].code, c.code);
            EXPECT_EQ(events.closes[0].reason, c.reason);
        }
        EXPECT_EQ(TavixNet_WebSocketGetState(conn.handle), TavixNetWebSocketState::Closed);
        // The client's reply repeats the code but not the reason.
        EXPECT_TRUE(server.WaitForFrame([&](const WsServerFrame& f) { return IsClose(f, c.reply); })) << c.code;
        // The handle is still known after the server's close, so the refusal is InvalidArgument
        // and not InvalidHandle.
        EXPECT_EQ(TavixNet_WebSocketSendText(conn.handle, "x").code, TavixNetResultCode::InvalidArgument);
        EXPECT_EQ(TavixNet_WebSocketSendText(conn.handle, "x").message, "WebSocket not open");
        // The first close finds nothing left to close but releases the handle, which is why the
        // same call on the next line gets a different code.
        EXPECT_EQ(TavixNet_WebSocketClose(conn.handle, 1000, "").code, TavixNetResultCode::InvalidArgument);
        EXPECT_EQ(TavixNet_WebSocketClose(conn.handle, 1000, "").code, TavixNetResultCode::InvalidHandle);
        conn.handle = 0;
    }
}

TEST(WebSocket, ClientCloseSendsCodeAndReason)
{
    WsEvents events;
    WsTestServer server;
    ASSERT_TRUE(server.Start());
    const std::uint64_t handle = TavixNet_WebSocketConnect(server.Url(), {});
    ASSERT_NE(handle, 0u);
    EXPECT_TRUE(TavixNet_WebSocketIsOpen(handle));
    EXPECT_TRUE(TavixNet_WebSocketClose(handle, 1000, "four"));
    // No wait is needed: the state has changed by the time the close call returns.
    EXPECT_EQ(TavixNet_WebSocketGetState(handle), TavixNetWebSocketState::Closed);
    EXPECT_TRUE(server.WaitForFrame([](const WsServerFrame& f) {
        return IsClose(f, {0x03, 0xE8, 'f', 'o', 'u', 'r'});
    }));
    // GetState gives Closed for an unknown handle too, so it takes this second close to show that
    // the handle is gone.
    EXPECT_EQ(TavixNet_WebSocketClose(handle, 1000, "").code, TavixNetResultCode::InvalidHandle);
    // RFC 6455 requires a client to mask each frame it sends.
    for (const WsServerFrame& f : server.Frames())
        EXPECT_TRUE(f.masked);
}

TEST(WebSocket, ControlPayloadsAreCutTo125Bytes)
{
    WsEvents events;
    WsTestServer server;
    ASSERT_TRUE(server.Start());
    const std::uint64_t handle = TavixNet_WebSocketConnect(server.Url(), {});
    ASSERT_NE(handle, 0u);
    // The server's pong returns the payload it received, so the collected pong shows how the
    // client cut the ping.
    ASSERT_TRUE(TavixNet_WebSocketPing(handle, Bytes(200, 'p')));
    ASSERT_TRUE(events.WaitUntil([&] { return !events.pongs.empty(); }));
    {
        std::lock_guard<std::mutex> lock(events.mutex);
        EXPECT_EQ(events.pongs[0], Bytes(125, 'p'));
    }
    std::string reason;
    for (int i = 0; i < 80; ++i)
        reason += "\xE2\x82\xAC"; // 240 bytes of three-byte characters
    EXPECT_TRUE(TavixNet_WebSocketClose(handle, 1001, reason));
    ASSERT_TRUE(server.WaitForFrame([](const WsServerFrame& f) { return f.opcode == kWsSrvClose; }));
    for (const WsServerFrame& f : server.Frames()) {
        // The ping is among the recorded frames as well.
        if (f.opcode != kWsSrvClose)
            continue;
        // The code takes 2 of the 125 bytes. The 123 left are exactly 41 characters of three
        // bytes, so nothing more is lost to the character boundary.
        EXPECT_EQ(f.payload.size(), 2u + 123u); // 41 whole characters
        EXPECT_EQ(f.payload[0], 0x03);
        // 0x03 0xE9 is 3 * 256 + 233 = 1001.
        EXPECT_EQ(f.payload[1], 0xE9);
        EXPECT_EQ(std::string(f.payload.begin() + 2, f.payload.end()), reason.substr(0, 123));
    }
}

TEST(WebSocket, ProtocolViolationFailsTheConnection)
{
    WsLoopback loopback(SendThenAwaitReply([](WsServerConnection& c) {
        // The payload byte is masked correctly with the first key byte, so the mask bit itself is
        // the only thing wrong with the frame.
        c.SendRaw(Bytes{0x81, 0x81, 1, 2, 3, 4, 'x' ^ 1}); // masked: not allowed from a server
    }));
    ASSERT_TRUE(loopback.Open());
    auto& [events, server, conn] = loopback;
    ASSERT_TRUE(events.WaitUntil([&] { return !events.errors.empty(); }));
    {
        std::lock_guard<std::mutex> lock(events.mutex);
        // The text after the colon is the frame parser's own error message.
        EXPECT_EQ(events.errors[0], "WebSocket protocol error: masked frame from the server");
        EXPECT_TRUE(events.texts.empty());
    }
    EXPECT_EQ(TavixNet_WebSocketGetState(conn.handle), TavixNetWebSocketState::Closed);
    EXPECT_TRUE(server.WaitForFrame([](const WsServerFrame& f) { return IsCloseWithCode(f, 1002); }));
}

// RFC 6455 section 8.1: text that is not UTF-8 fails the connection with
// 1007 and is never delivered; valid text around it is.
TEST(WebSocket, InvalidUtf8TextFailsTheConnectionWith1007)
{
    // The surrogate bytes would decode to U+D800 and the next entry to U+110000, one past the last
    // code point. The cut-off entry has two bytes of a three-byte character and is wrong only
    // because the message ends there.
    const struct {
        const char* what;
        Bytes payload;
        bool fragmented;
    } cases[] = {
        {"stray continuation byte", Bytes{'a', 0x80, 'b'}, false},
        {"overlong slash", Bytes{0xC0, 0xAF}, false},
        {"surrogate", Bytes{0xED, 0xA0, 0x80}, false},
        {"above U+10FFFF", Bytes{0xF4, 0x90, 0x80, 0x80}, false},
        {"cut-off sequence at the end", Bytes{'o', 'k', 0xE2, 0x82}, false},
        {"bad byte in the second fragment", Bytes{'f', 'i', 'r', 's', 't', 0xFF}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WsLoopback loopback(SendThenAwaitReply([&](WsServerConnection& conn) {
            // The valid message has a two-byte and a four-byte character, so a check that refused
            // everything beyond ASCII would fail here.
            conn.SendFrame(kWsSrvText, std::string("caf\xC3\xA9 \xF0\x9F\x98\x80"));
            if (c.fragmented) {
                // The first fragment is "fir", valid on its own; the bad byte comes in the second.
                // The text expected below shows that the good part is not delivered by itself.
                conn.SendFrame(kWsSrvText, Bytes(c.payload.begin(), c.payload.begin() + 3), false);
                conn.SendFrame(kWsSrvContinuation, Bytes(c.payload.begin() + 3, c.payload.end()), true);
            } else {
                conn.SendFrame(kWsSrvText, c.payload);
            }
        }));
        ASSERT_TRUE(loopback.Open());
        auto& [events, server, conn] = loopback;
        ASSERT_TRUE(events.WaitUntil([&] { return !events.errors.empty(); }));
        {
            std::lock_guard<std::mutex> lock(events.mutex);
            EXPECT_EQ(events.texts, std::vector<std::string>{"caf\xC3\xA9 \xF0\x9F\x98\x80"});
            EXPECT_EQ(events.errors[0], "WebSocket protocol error: text message is not valid UTF-8");
        }
        EXPECT_EQ(TavixNet_WebSocketGetState(conn.handle), TavixNetWebSocketState::Closed);
        EXPECT_TRUE(server.WaitForFrame([](const WsServerFrame& f) { return IsCloseWithCode(f, 1007); }));
    }
}

TEST(WebSocket, CloseReasonThatIsNotUtf8FailsWith1007)
{
    WsLoopback loopback(SendThenAwaitReply([](WsServerConnection& c) {
        // The code 1000 is fine; the fault is 0xFE, a byte that never occurs in UTF-8.
        c.SendFrame(kWsSrvClose, Bytes{0x03, 0xE8, 'b', 0xFE, 'd'});
    }));
    ASSERT_TRUE(loopback.Open());
    auto& [events, server, conn] = loopback;
    ASSERT_TRUE(events.WaitUntil([&] { return !events.errors.empty(); }));
    {
        std::lock_guard<std::mutex> lock(events.mutex);
        // A close frame with a bad reason counts as a protocol error, so the close callback must
        // stay silent.
        EXPECT_TRUE(events.closes.empty());
    }
    EXPECT_TRUE(server.WaitForFrame([](const WsServerFrame& f) { return IsCloseWithCode(f, 1007); }));
}

TEST(WebSocket, ConnectionLostWithoutCloseFrameIsAnError)
{
    // The script returns at once, so the server drops the connection without sending a close
    // frame.
    WsLoopback loopback(WithScript([](WsServerConnection&) {}));
    ASSERT_TRUE(loopback.Open());
    auto& [events, server, conn] = loopback;
    ASSERT_TRUE(events.WaitUntil([&] { return !events.errors.empty(); }));
    EXPECT_EQ(TavixNet_WebSocketGetState(conn.handle), TavixNetWebSocketState::Closed);
    std::lock_guard<std::mutex> lock(events.mutex);
    EXPECT_EQ(events.errors[0], "connection closed by peer");
    // A lost connection is reported through the error callback alone.
    EXPECT_TRUE(events.closes.empty());
}

TEST(WebSocket, CloseInsideOnOpenStartsNoReceiver)
{
    WsEvents events;
    WsTestServer server;
    ASSERT_TRUE(server.Start());
    // Counted once the server is running and before the connect, so that a receiver thread left
    // behind would raise the number.
    const int before = ThreadCount();
    // Starting from the current set keeps the collector's close and error callbacks, which the
    // last two checks depend on.
    TavixNetWebSocketCallbacks cb = TavixNet_WebSocketGetCallbacks();
    cb.onOpen = [](std::uint64_t h) { TavixNet_WebSocketClose(h, 1000, "at once"); };
    TavixNet_WebSocketSetCallbacks(cb);
    const std::uint64_t handle = TavixNet_WebSocketConnect(server.Url(), {});
    // The connect still counts as a success and returns its handle, although the callback has
    // already closed it.
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(TavixNet_WebSocketGetState(handle), TavixNetWebSocketState::Closed);
    EXPECT_EQ(TavixNet_WebSocketClose(handle, 1000, "").code, TavixNetResultCode::InvalidHandle);
    ASSERT_TRUE(server.WaitForFinished(1));
    // Only the server's own threads ever came and went, and nothing was received
    // on the closed connection (such as the server's answer to our close frame).
    for (int i = 0; i < 200 && ThreadCount() != before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The loop above allows up to 200 * 10 ms = 2 seconds, since threads that are ending may still
    // be counted for a moment.
    EXPECT_EQ(ThreadCount(), before);
    std::lock_guard<std::mutex> lock(events.mutex);
    EXPECT_TRUE(events.closes.empty());
    EXPECT_TRUE(events.errors.empty());
}

TEST(WebSocket, CloseFromReceiverCallbackDoesNotDeadlock)
{
    WsEvents events;
    WsTestServer server;
    ASSERT_TRUE(server.Start());
    // -1 means that the callback has not run; the value is atomic because it is written on the
    // receiving thread.
    std::atomic<int> closeResult{-1};
    TavixNetWebSocketCallbacks cb = TavixNet_WebSocketGetCallbacks();
    // Keeps the collector's own callback, which the replacement has to call for the text to be
    // recorded.
    auto record = cb.onText;
    cb.onText = [&, record](std::uint64_t h, const std::string& t) {
        // The close comes before the recording, so once the test sees the text, closeResult is
        // already set.
        closeResult = static_cast<int>(TavixNet_WebSocketClose(h, 1000, "from callback").code);
        record(h, t);
    };
    TavixNet_WebSocketSetCallbacks(cb);
    const std::uint64_t handle = TavixNet_WebSocketConnect(server.Url(), {});
    ASSERT_NE(handle, 0u);
    ASSERT_TRUE(TavixNet_WebSocketSendText(handle, "close me"));
    ASSERT_TRUE(events.WaitUntil([&] { return !events.texts.empty(); }));
    EXPECT_EQ(closeResult, 0);
    EXPECT_EQ(TavixNet_WebSocketGetState(handle), TavixNetWebSocketState::Closed);
    // The close made inside the callback has released the handle, even though the receiver was
    // still running at that time.
    EXPECT_EQ(TavixNet_WebSocketClose(handle, 1000, "").code, TavixNetResultCode::InvalidHandle);
    // The library keeps working afterwards.
    TavixNet_WebSocketSetCallbacks(events.previous);
    // The callbacks were put back first, as the replacement refers to this test's closeResult.
    WsConnectionGuard next;
    next.handle = TavixNet_WebSocketConnect(server.Url(), {});
    // Handles keep rising; the released one is not given out again.
    EXPECT_GT(next.handle, handle);
}

TEST(WebSocket, SetCallbacksReturnsPreviousAndWorksInsideACallback)
{
    TavixNetWebSocketCallbacks first;
    int marker = 0;
    first.onOpen = [&](std::uint64_t) { marker = 1; };
    TavixNet_WebSocketSetCallbacks(first);
    TavixNetWebSocketCallbacks second;
    TavixNetWebSocketCallbacks previous = TavixNet_WebSocketSetCallbacks(second);
    ASSERT_TRUE(previous.onOpen);
    // Calling the returned callback directly shows that it is the first set, with no connection
    // needed.
    previous.onOpen(0);
    EXPECT_EQ(marker, 1);
    EXPECT_FALSE(TavixNet_WebSocketGetCallbacks().onOpen);

    WsTestServer server;
    ASSERT_TRUE(server.Start());
    std::atomic<bool> swapped{false};
    TavixNetWebSocketCallbacks swapping;
    swapping.onOpen = [&](std::uint64_t) {
        // This replaces the callback that is running. The library must not hold a lock that
        // SetCallbacks needs, and must keep the running function alive, since the next line still
        // uses its captured reference.
        TavixNet_WebSocketSetCallbacks(TavixNetWebSocketCallbacks{});
        swapped = true;
    };
    TavixNet_WebSocketSetCallbacks(swapping);
    WsConnectionGuard conn;
    conn.handle = TavixNet_WebSocketConnect(server.Url(), {});
    ASSERT_NE(conn.handle, 0u);
    // Checked without waiting: onOpen has run by the time the connect returns.
    EXPECT_TRUE(swapped);
    EXPECT_FALSE(TavixNet_WebSocketGetCallbacks().onOpen);
}

// Several threads send while the receiver takes the echoes: frames never interleave.
TEST(WebSocket, ConcurrentSendersAndReceiver)
{
    WsLoopback loopback;
    ASSERT_TRUE(loopback.Open());
    auto& [events, server, conn] = loopback;
    constexpr int kThreads = 4;
    constexpr int kEach = 100;
    std::vector<std::thread> senders;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop changes t while earlier threads
        // are running.
        senders.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Mixed sizes, some beyond one receive buffer.
                const std::size_t size = (i % 10 == 0) ? 9000 + i : 10 + i;
                std::string text = std::to_string(t) + ":" + std::to_string(i) + ":";
                // Message 10 of thread 2 is "2:10:" filled up with "c" to 9010 bytes. The smallest
                // size is 11 and a prefix has at most 5 characters, so resize never cuts the
                // prefix.
                text.resize(size, static_cast<char>('a' + t));
                if (!TavixNet_WebSocketSendText(conn.handle, text))
                    ++failures;
                // True for i = 0, 25, 50 and 75, which makes the 4 pings per thread that the wait
                // below counts on.
                if (i % 25 == 0 && !TavixNet_WebSocketPing(conn.handle, ToBytes("k")))
                    ++failures;
            }
        });
    }
    for (std::thread& s : senders)
        s.join();
    EXPECT_EQ(failures, 0);
    ASSERT_TRUE(
        events.WaitUntil([&] { return events.texts.size() == kThreads * kEach && events.pongs.size() == kThreads * 4; },
                         std::chrono::seconds(20)));
    std::set<std::string> seen;
    std::lock_guard<std::mutex> lock(events.mutex);
    for (const std::string& text : events.texts) {
        const std::size_t colon = text.find(':');
        ASSERT_NE(colon, std::string::npos);
        // The thread number in front gives the letter that the rest must consist of: 2 gives "c".
        const char fill = static_cast<char>('a' + std::stoi(text.substr(0, colon)));
        const std::size_t second = text.find(':', colon + 1);
        // Any other letter after the second colon would be bytes from another thread's message.
        EXPECT_EQ(text.find_first_not_of(fill, second + 1), std::string::npos);
        seen.insert(text.substr(0, second));
    }
    // 400 texts arrived, so 400 different "thread:number" pairs mean that none was lost or came
    // twice.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kEach));
    EXPECT_EQ(events.pongs.size(), static_cast<std::size_t>(kThreads * 4));
}

} // namespace
