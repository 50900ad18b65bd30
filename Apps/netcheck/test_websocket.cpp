// WebSocket checks against the loopback RFC 6455 server on 127.0.0.1.
#include "tavix_test/WebSocketEvents.h"
#include "tavix_test/WebSocketServer.h"
#include "tavixnet_test.h"

#include "TavixNet.h"

#include <mutex>

using tavixnet_test::WsLoopback;
using tavixnet_test::WsServerFrame;

TAVIXNET_TEST(ws_loopback_connect_open_close)
{
    WsLoopback loopback;
    TAVIXNET_REQUIRE(loopback.Open());
    auto& [events, server, conn] = loopback;
    TAVIXNET_CHECK(TavixNet_WebSocketIsOpen(conn.handle));
    {
        std::lock_guard<std::mutex> lock(events.mutex);
        TAVIXNET_CHECK(events.opened.size() == 1 && events.opened[0] == conn.handle);
    }
    TavixNetResult r = TavixNet_WebSocketClose(conn.handle, 1000, "done");
    const std::uint64_t closed = conn.handle;
    conn.handle = 0;
    TAVIXNET_CHECK(bool(r));
    TAVIXNET_CHECK(TavixNet_WebSocketGetState(closed) == TavixNetWebSocketState::Closed);
    const bool sawClose = server.WaitForFrame([](const WsServerFrame& f) {
        return f.opcode == tavixnet_test::kWsSrvClose && f.masked &&
            f.payload == TavixNetBytes{0x03, 0xE8, 'd', 'o', 'n', 'e'};
    });
    TAVIXNET_CHECK(sawClose);
    TAVIXNET_CHECK(TavixNet_WebSocketClose(closed, 1000, "").code == TavixNetResultCode::InvalidHandle);
}

TAVIXNET_TEST(ws_loopback_text_round_trip)
{
    WsLoopback loopback;
    TAVIXNET_REQUIRE(loopback.Open());
    auto& [events, server, conn] = loopback;
    const std::string text = "hello, websocket \xE2\x9C\x93";
    TAVIXNET_REQUIRE(bool(TavixNet_WebSocketSendText(conn.handle, text)));
    TAVIXNET_REQUIRE(events.WaitUntil([&] { return !events.texts.empty(); }));
    std::lock_guard<std::mutex> lock(events.mutex);
    TAVIXNET_REQUIRE_EQ(events.texts.size(), static_cast<std::size_t>(1));
    TAVIXNET_REQUIRE_EQ(events.texts[0], text);
}

TAVIXNET_TEST(ws_loopback_binary_round_trip)
{
    WsLoopback loopback;
    TAVIXNET_REQUIRE(loopback.Open());
    auto& [events, server, conn] = loopback;
    // Every byte value, and longer than one receive buffer.
    TavixNetBytes bytes(20000);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
    TAVIXNET_REQUIRE(bool(TavixNet_WebSocketSendBinary(conn.handle, bytes)));
    TAVIXNET_REQUIRE(events.WaitUntil([&] { return !events.binaries.empty(); }));
    std::lock_guard<std::mutex> lock(events.mutex);
    TAVIXNET_REQUIRE_EQ(events.binaries.size(), static_cast<std::size_t>(1));
    TAVIXNET_CHECK(events.binaries[0] == bytes);
}

TAVIXNET_TEST(ws_loopback_server_initiated_close_fires_callback)
{
    tavixnet_test::WsServerOptions options;
    options.script = [](tavixnet_test::WsServerConnection& c) {
        c.SendFrame(tavixnet_test::kWsSrvClose,
                    std::string("\x03\xE8"
                                "bye",
                                5));
        WsServerFrame reply;
        c.ReadFrame(reply);
    };
    WsLoopback loopback(options);
    TAVIXNET_REQUIRE(loopback.Open());
    auto& [events, server, conn] = loopback;
    TAVIXNET_REQUIRE(events.WaitUntil([&] { return !events.closes.empty(); }));
    {
        std::lock_guard<std::mutex> lock(events.mutex);
        TAVIXNET_CHECK(events.closes[0].handle == conn.handle);
        TAVIXNET_REQUIRE_EQ(events.closes[0].code, 1000);
        TAVIXNET_REQUIRE_EQ(events.closes[0].reason, std::string("bye"));
    }
    TAVIXNET_CHECK(TavixNet_WebSocketGetState(conn.handle) == TavixNetWebSocketState::Closed);
    // The client answered with a close frame of the same code.
    TAVIXNET_CHECK(server.WaitForFrame([](const WsServerFrame& f) {
        return f.opcode == tavixnet_test::kWsSrvClose && f.payload == TavixNetBytes{0x03, 0xE8};
    }));
    TAVIXNET_CHECK(TavixNet_WebSocketSendText(conn.handle, "late").code == TavixNetResultCode::InvalidArgument);
    TAVIXNET_CHECK(TavixNet_WebSocketClose(conn.handle, 1000, "").code == TavixNetResultCode::InvalidArgument);
    TAVIXNET_CHECK(TavixNet_WebSocketClose(conn.handle, 1000, "").code == TavixNetResultCode::InvalidHandle);
    conn.handle = 0;
}

TAVIXNET_TEST(ws_loopback_invalid_handle_send_fails_cleanly)
{
    TavixNetResult r = TavixNet_WebSocketSendText(TavixNetInvalidHandle, "x");
    TAVIXNET_CHECK(!bool(r));
    if (r.code != TavixNetResultCode::InvalidHandle)
        ::tavixnet_test::RecordFail(__FILE__, __LINE__,
                                    ::tavixnet_test::EqMessage("r.code == TavixNetResultCode::InvalidHandle",
                                                               static_cast<long long>(r.code), 23));
}
