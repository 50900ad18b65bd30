// TavixNet WebSocket: client connections (RFC 6455) over ws and wss behind handles.
#pragma once

#include "TavixNetExport.h"

#include "TavixNetCore.h"
#include "TavixNetHttp.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct TavixNetWebSocketOptions {
    TavixNetHttpHeaders headers; // extra headers of the upgrade request
    std::vector<std::string> subprotocols; // one Sec-WebSocket-Protocol header, joined by ", "
    std::uint32_t connectTimeoutMs = 10000; // connect, TLS and upgrade; 0 = the backend's default
    bool verifyTls = true; // wss: check the server's certificate and name
};

enum class TavixNetWebSocketState : std::int32_t {
    Connecting = 0,
    Open = 1,
    Closing = 2,
    Closed = 3,
    Failed = 4,
};

// One process-wide set; every callback names the connection. Messages, pings, pongs,
// closes and receive errors arrive on the connection's receiver thread; onOpen and
// connect failures on the connecting thread. No library lock is held during a call.
struct TavixNetWebSocketCallbacks {
    std::function<void(std::uint64_t handle)> onOpen;
    std::function<void(std::uint64_t handle, const std::string& text)> onText;
    std::function<void(std::uint64_t handle, const TavixNetBytes& bytes)> onBinary;
    std::function<void(std::uint64_t handle, std::int32_t code, const std::string& reason)> onClose;
    std::function<void(std::uint64_t handle, const TavixNetBytes& payload)> onPing;
    std::function<void(std::uint64_t handle, const TavixNetBytes& payload)> onPong;
    std::function<void(std::uint64_t handle, const std::string& message)> onError;
};

// Blocks until the connection is open or has failed; 0 on any failure.
TAVIXNET_API std::uint64_t TavixNet_WebSocketConnect(const std::string& url,
                                                     const TavixNetWebSocketOptions& options = {});
TAVIXNET_API TavixNetResult TavixNet_WebSocketSendText(std::uint64_t handle, const std::string& text);
TAVIXNET_API TavixNetResult TavixNet_WebSocketSendBinary(std::uint64_t handle, const TavixNetBytes& bytes);
// Payloads over 125 bytes are cut to 125.
TAVIXNET_API TavixNetResult TavixNet_WebSocketPing(std::uint64_t handle, const TavixNetBytes& payload);
// Sends a close frame (a reason over 123 bytes is cut on a UTF-8 boundary), stops the
// receiver and forgets the handle. Safe to call from a callback.
TAVIXNET_API TavixNetResult TavixNet_WebSocketClose(std::uint64_t handle, std::int32_t code = 1000,
                                                    const std::string& reason = "");
TAVIXNET_API TavixNetWebSocketState TavixNet_WebSocketGetState(std::uint64_t handle);
TAVIXNET_API bool TavixNet_WebSocketIsOpen(std::uint64_t handle);
// Installs a new set and returns the previous one.
TAVIXNET_API TavixNetWebSocketCallbacks TavixNet_WebSocketSetCallbacks(const TavixNetWebSocketCallbacks& callbacks);
TAVIXNET_API TavixNetWebSocketCallbacks TavixNet_WebSocketGetCallbacks();
