// A small RFC 6455 server on 127.0.0.1 for checking the WebSocket client, built on
// the library's own TCP sockets. Each accepted connection runs a script on a thread
// of its own; the default script echoes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavixnet_test {

enum WsServerOpcode : std::uint8_t {
    kWsSrvContinuation = 0x0,
    kWsSrvText = 0x1,
    kWsSrvBinary = 0x2,
    kWsSrvClose = 0x8,
    kWsSrvPing = 0x9,
    kWsSrvPong = 0xA,
};

struct WsServerFrame {
    std::uint8_t opcode = 0;
    bool fin = true;
    bool masked = false; // frames from a client must be
    std::vector<std::uint8_t> payload;

    std::string Text() const { return std::string(payload.begin(), payload.end()); }
};

// One frame as a server writes it: unmasked, with the shortest length form.
std::vector<std::uint8_t> EncodeServerFrame(std::uint8_t opcode, const std::vector<std::uint8_t>& payload,
                                            bool fin = true);

class WsTestServer;

// The server's side of one connection, as a script sees it.
class WsServerConnection {
public:
    WsServerConnection(WsTestServer& server, std::uint64_t socket) : server_(server), socket_(socket) { }

    // Reads one frame, unmasked, and logs it with the server. timeoutMs <= 0 waits
    // until a frame comes or the socket is closed. False on end of stream or error.
    bool ReadFrame(WsServerFrame& frame, std::int32_t timeoutMs = 0);
    // Sends one unmasked frame.
    bool SendFrame(std::uint8_t opcode, const std::string& payload, bool fin = true);
    bool SendFrame(std::uint8_t opcode, const std::vector<std::uint8_t>& payload, bool fin = true);
    bool SendRaw(const std::vector<std::uint8_t>& bytes);
    bool SendRaw(const std::string& bytes);

    // The upgrade request as received, up to its empty line.
    const std::string& RequestHead() const { return requestHead_; }
    // A request header's value (first of that name, any case), empty when absent.
    std::string RequestHeader(const std::string& name) const;
    std::uint64_t Socket() const { return socket_; }

private:
    friend class WsTestServer;
    bool ReadExact(std::size_t count, std::vector<std::uint8_t>& out, std::int32_t timeoutMs);
    bool Fill(std::int32_t timeoutMs);

    WsTestServer& server_;
    std::uint64_t socket_;
    std::string requestHead_;
    std::vector<std::uint8_t> input_;
    std::size_t inputPos_ = 0;
};

struct WsServerOptions {
    // Runs after accept and before the handshake, e.g. to attach TLS; false drops
    // the connection.
    std::function<bool(std::uint64_t socket)> onAccept;
    // Replaces the whole handshake answer (given the request and the right accept
    // value); empty means the regular 101 answer, which picks the first offered
    // subprotocol.
    std::function<std::string(const WsServerConnection& conn, const std::string& accept)> answer;
    // Runs once the handshake is done; EchoScript when empty. The connection is
    // closed when the script returns.
    std::function<void(WsServerConnection& conn)> script;
    // Keep a copy of every frame read, for Frames() and WaitForFrame().
    bool logFrames = true;
};

// Echoes text and binary messages (fragments joined), answers pings with pongs and a
// close with a close, then returns.
void EchoScript(WsServerConnection& conn);

class WsTestServer {
public:
    explicit WsTestServer(WsServerOptions options = {});
    ~WsTestServer();
    WsTestServer(const WsTestServer&) = delete;
    WsTestServer& operator=(const WsTestServer&) = delete;

    // Listens on 127.0.0.1 on an ephemeral port. False when that fails.
    bool Start();
    // Closes the listener and every connection and waits for their threads.
    void Stop();

    int Port() const { return port_; }
    std::string Url(const std::string& scheme = "ws", const std::string& path = "/") const;

    // Every frame read on any connection so far, in order.
    std::vector<WsServerFrame> Frames() const;
    // Waits until a frame satisfying match was read; false after timeoutMs.
    bool WaitForFrame(const std::function<bool(const WsServerFrame&)>& match, std::int32_t timeoutMs = 5000) const;
    // Upgrade requests seen so far, in order.
    std::vector<std::string> Requests() const;
    // Waits until count connections have ended their scripts.
    bool WaitForFinished(int count, std::int32_t timeoutMs = 5000) const;

private:
    friend class WsServerConnection;
    void AcceptLoop();
    void Serve(std::uint64_t socket);
    bool Handshake(WsServerConnection& conn);
    void Log(const WsServerFrame& frame);

    WsServerOptions options_;
    std::uint64_t listener_ = 0;
    int port_ = 0;
    std::thread acceptThread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    std::vector<std::uint64_t> sockets_;
    std::vector<std::thread> workers_;
    std::vector<WsServerFrame> frames_;
    std::vector<std::string> requests_;
    int finished_ = 0;
};

} // namespace tavixnet_test
