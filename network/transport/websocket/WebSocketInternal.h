// WebSocket client internals: RFC 6455 framing, the upgrade handshake and the
// libcurl connect-only transport underneath.
#pragma once

#include "TavixNetWebSocket.h"
#include "core/CurlHandles.h"

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tavixnet_internal {

// ---- Framing ---------------------------------------------------------------

enum WsOpcode : std::uint8_t {
    kWsContinuation = 0x0,
    kWsText = 0x1,
    kWsBinary = 0x2,
    kWsClose = 0x8,
    kWsPing = 0x9,
    kWsPong = 0xA,
};

inline constexpr std::size_t kWsMaxControlPayload = 125;

// One client frame: FIN set, payload masked with a fresh random key.
std::vector<std::uint8_t> BuildWsClientFrame(std::uint8_t opcode, const std::uint8_t* payload, std::size_t length);

// The head of a client frame (FIN, opcode, length, mask key) into `out`;
// returns its size (at most 14). `key` receives a fresh random mask key.
std::size_t BuildWsClientFrameHead(std::uint8_t opcode, std::size_t length, std::uint8_t key[4], std::uint8_t out[14]);

// XORs data with the 4-byte key, starting at key position offset % 4.
void ApplyWsMask(std::uint8_t* data, std::size_t length, const std::uint8_t key[4], std::size_t offset = 0);

// Whether the bytes are well-formed UTF-8 (RFC 3629: shortest forms only, no
// surrogates, nothing above U+10FFFF), as RFC 6455 requires of text.
bool IsValidUtf8(const std::uint8_t* data, std::size_t length);

// The longest prefix of at most limit bytes that does not end inside a UTF-8 sequence.
std::size_t Utf8CutLength(const std::uint8_t* data, std::size_t length, std::size_t limit);

// Close payload: the code's low 16 bits big-endian, then the reason cut so the whole
// payload fits a control frame.
std::vector<std::uint8_t> BuildWsClosePayload(std::int32_t code, const std::string& reason);

struct WsFrame {
    std::uint8_t opcode = 0;
    bool fin = true;
    std::vector<std::uint8_t> payload;
};

// Incremental parser of the frames a server sends. Refuses what RFC 6455 forbids a
// server to send: reserved bits, masked frames, unknown opcodes, fragmented or long
// control frames, oversized lengths.
class WsFrameParser {
public:
    // Appends every frame completed by these bytes to frames. False on a protocol
    // violation (see Error()); the parser is then unusable.
    bool Feed(const std::uint8_t* data, std::size_t length, std::vector<WsFrame>& frames);
    const std::string& Error() const { return error_; }
    // Gives a payload buffer back; the next frame's payload reuses its storage.
    void Recycle(std::vector<std::uint8_t>&& buffer)
    {
        if (buffer.capacity() > spare_.capacity())
            spare_ = std::move(buffer);
    }

private:
    bool HeaderComplete();
    bool Fail(std::string text);

    std::uint8_t header_[14] = {};
    std::size_t headerLength_ = 0;
    std::size_t headerNeeded_ = 2;
    bool inPayload_ = false;
    std::uint64_t remaining_ = 0;
    WsFrame current_;
    std::vector<std::uint8_t> spare_;
    std::string error_;
};

// Joins data frames into messages; control frames pass through between fragments.
class WsMessageAssembler {
public:
    enum class Kind { None, Text, Binary, Control, Error };
    // Takes a frame. Text/Binary: a message is complete in message; Control: the
    // frame is a control frame (in frame); None: a fragment was kept; Error: error().
    Kind Take(WsFrame& frame);
    std::vector<std::uint8_t>& Message() { return message_; }
    const std::string& Error() const { return error_; }

private:
    std::uint8_t inProgress_ = 0; // opcode of the message being joined, 0 when none
    std::vector<std::uint8_t> fragments_;
    std::vector<std::uint8_t> message_;
    std::string error_;
};

// ---- Handshake -------------------------------------------------------------

struct WsUpgradeRequest {
    std::string httpUrl; // the http(s) form of the ws(s) URL, for libcurl
    std::string text; // the whole request, ending with the empty line
    std::string key; // Sec-WebSocket-Key
    std::vector<std::string> offeredProtocols;
};

// Maps ws/wss to http/https and builds the upgrade request. False with a message
// for an unsupported scheme, a malformed URL or unsafe header text.
bool BuildWsUpgradeRequest(const std::string& url, const TavixNetWebSocketOptions& options, WsUpgradeRequest& request,
                           std::string& error);

// Base64 of SHA-1 over key and the RFC 6455 GUID.
std::string WsAcceptFor(const std::string& key);

// Checks the server's answer (its header block, up to and including the empty
// line): status 101, Upgrade and Connection, Sec-WebSocket-Accept, and no
// subprotocol or extension that was not offered.
bool CheckWsUpgradeResponse(std::string_view head, const WsUpgradeRequest& request, std::string& error);

// ---- Transport -------------------------------------------------------------

// Options of the connect-only easy handle: time-out, TLS checks and CA trust.
// One place, meant to give way to the library's shared easy-handle set-up.
void ConfigureWebSocketEasyHandle(CURL* easy, const TavixNetWebSocketOptions& options);

// A connected libcurl easy handle in connect-only mode. Every libcurl call on it is
// made under one lock, so sending and receiving threads never race; waits happen
// outside that lock, on the socket and on a wake-up descriptor.
class WsTransport {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    WsTransport() = default;
    ~WsTransport();
    WsTransport(const WsTransport&) = delete;
    WsTransport& operator=(const WsTransport&) = delete;

    bool Create(); // the easy handle; false when libcurl gives none
    // Connects (and runs TLS) to httpUrl. False with libcurl's text.
    bool Connect(const std::string& httpUrl, const TavixNetWebSocketOptions& options, std::string& error);

    // Sends every byte, waiting for room as needed. Fails when woken by Wake(), when
    // the deadline passes (a default deadline never passes) or on a libcurl error.
    bool SendAll(const std::uint8_t* data, std::size_t length, std::string& error, Deadline deadline = Deadline::max());

    enum class ReadStatus { Data, Again, Closed, Failed };
    // One non-blocking read of at most capacity bytes.
    ReadStatus ReadSome(std::uint8_t* buffer, std::size_t capacity, std::size_t& got, std::string& error);

    // Waits until the socket is readable (true), or until Wake() or the deadline (false).
    bool WaitReadable(Deadline deadline = Deadline::max());

    // Ends the TCP connection (both directions) without releasing the handle.
    void Shutdown();

    // Makes every present and later wait return at once.
    void Wake();
    bool Woken() const;

private:
    enum class WaitResult { Ready, Woken, TimedOut };
    WaitResult Wait(short events, Deadline deadline);

    CurlEasyPtr easy_;
    int fd_ = -1; // the connection's socket (libcurl owns it)
    int wakeFd_ = -1; // eventfd, readable once Wake() was called
    std::mutex ioMutex_;
};

} // namespace tavixnet_internal
