// Collects the WebSocket client callbacks while a check runs, and restores the
// callbacks installed before it when it ends.
#pragma once

#include "tavix_test/WebSocketServer.h"

#include "TavixNetWebSocket.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace tavixnet_test {

struct WsEvents {
    struct Close {
        std::uint64_t handle;
        std::int32_t code;
        std::string reason;
    };

    WsEvents()
    {
        TavixNetWebSocketCallbacks cb;
        cb.onOpen = [this](std::uint64_t h) { Add([&] { opened.push_back(h); }); };
        cb.onText = [this](std::uint64_t, const std::string& t) { Add([&] { texts.push_back(t); }); };
        cb.onBinary = [this](std::uint64_t, const TavixNetBytes& b) { Add([&] { binaries.push_back(b); }); };
        cb.onClose = [this](std::uint64_t h, std::int32_t code, const std::string& reason) {
            Add([&] { closes.push_back({h, code, reason}); });
        };
        cb.onPing = [this](std::uint64_t, const TavixNetBytes& p) { Add([&] { pings.push_back(p); }); };
        cb.onPong = [this](std::uint64_t, const TavixNetBytes& p) { Add([&] { pongs.push_back(p); }); };
        cb.onError = [this](std::uint64_t h, const std::string& m) {
            Add([&] {
                errorHandles.push_back(h);
                errors.push_back(m);
            });
        };
        previous = TavixNet_WebSocketSetCallbacks(cb);
    }
    ~WsEvents() { TavixNet_WebSocketSetCallbacks(previous); }
    WsEvents(const WsEvents&) = delete;
    WsEvents& operator=(const WsEvents&) = delete;

    template <typename F> void Add(F change)
    {
        std::lock_guard<std::mutex> lock(mutex);
        change();
        changed.notify_all();
    }

    // Waits (5 s at most) until done() holds; done runs under the lock.
    template <typename P> bool WaitUntil(P done, std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, limit, done);
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::uint64_t> opened;
    std::vector<std::string> texts;
    std::vector<TavixNetBytes> binaries;
    std::vector<Close> closes;
    std::vector<TavixNetBytes> pings;
    std::vector<TavixNetBytes> pongs;
    std::vector<std::uint64_t> errorHandles;
    std::vector<std::string> errors;
    TavixNetWebSocketCallbacks previous;
};

// Closes a connection when a check ends early, before its server and events go.
struct WsConnectionGuard {
    std::uint64_t handle = 0;
    ~WsConnectionGuard()
    {
        if (handle != 0)
            TavixNet_WebSocketClose(handle, 1000, "");
    }
};

// One check's set-up: callbacks collected, a loopback server, one connection to it.
// Torn down in reverse: the connection closes, the server stops, the callbacks go
// back. Bind its parts with: auto& [events, server, conn] = loopback;
struct WsLoopback {
    explicit WsLoopback(WsServerOptions options = {}) : server(std::move(options)) { }

    // Starts the server and connects to it; false when either fails.
    bool Open(const TavixNetWebSocketOptions& options = {}, const std::string& path = "/")
    {
        if (!server.Start())
            return false;
        conn.handle = TavixNet_WebSocketConnect(server.Url("ws", path), options);
        return conn.handle != 0;
    }

    WsEvents events;
    WsTestServer server;
    WsConnectionGuard conn;
};

} // namespace tavixnet_test
