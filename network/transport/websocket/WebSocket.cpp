// WebSocket client connections behind handles: registry, process-wide callbacks,
// one receiver thread per connection, serialised sends and an orderly close.
#include "TavixNetWebSocket.h"

#include "core/HandleRegistry.h"
#include "core/Internal.h"
#include "transport/websocket/WebSocketInternal.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <thread>

using namespace tavixnet_internal;

namespace {

// Large reads and sends: each blocked read or send costs a wake-up, and on a
// busy machine every wake-up waits for a processor.
constexpr std::size_t kReceiveBufferSize = 256 * 1024;
constexpr std::size_t kSendChunkSize = 256 * 1024;
constexpr std::size_t kMaxUpgradeAnswer = 64 * 1024;
// Upgrade answer wait when the options leave the connect time-out to libcurl.
constexpr std::uint32_t kDefaultUpgradeTimeoutMs = 300000;
// After the closing handshake: how long the server gets to close TCP first.
constexpr auto kCloseLinger = std::chrono::seconds(2);

using State = TavixNetWebSocketState;

struct WsConnection {
    ~WsConnection()
    {
        running = false;
        if (receiver.joinable()) {
            if (receiver.get_id() == std::this_thread::get_id())
                receiver.detach();
            else
                receiver.join();
        }
    }

    std::uint64_t handle = 0;
    WsTransport transport;
    std::atomic<State> state{State::Closed};
    std::atomic<bool> running{false};

    std::mutex sendMutex; // one frame at a time
    bool broken = false; // under sendMutex: a frame went out only in part
    std::vector<std::uint8_t> sendBuffer; // under sendMutex: masked pieces of a frame

    std::mutex lifeMutex; // receiver start against close
    bool stopRequested = false; // under lifeMutex
    std::thread receiver; // under lifeMutex

    std::vector<std::uint8_t> leftover; // bytes that came with the upgrade answer
};

using ConnectionPtr = std::shared_ptr<WsConnection>;

std::atomic<std::uint64_t> g_nextWsHandle{1};

std::mutex g_cbMutex;
TavixNetWebSocketCallbacks g_callbacks;

TavixNetWebSocketCallbacks CallbacksSnapshot()
{
    std::lock_guard<std::mutex> lock(g_cbMutex);
    return g_callbacks;
}

// Registry and receiver count are never destroyed: connections still open at exit
// are stopped by an exit handler, not torn down under running receivers.
HandleRegistry<WsConnection>& WsRegistry()
{
    static auto* registry = new HandleRegistry<WsConnection>;
    return *registry;
}

struct ReceiverCount {
    std::mutex mutex;
    std::condition_variable idle;
    int live = 0;
};

ReceiverCount& Receivers()
{
    static ReceiverCount* count = new ReceiverCount;
    return *count;
}

ConnectionPtr FindConnection(std::uint64_t handle)
{
    return WsRegistry().Find(handle);
}

// Stops the receiver of a connection. A receiver is never joined by itself.
// Tells the receiver to stop and takes its thread out of the connection.
std::thread TakeReceiver(WsConnection& conn)
{
    conn.running = false;
    conn.transport.Wake();
    std::lock_guard<std::mutex> lock(conn.lifeMutex);
    conn.stopRequested = true;
    return std::move(conn.receiver);
}

void StopReceiver(WsConnection& conn, bool join)
{
    std::thread receiver = TakeReceiver(conn);
    if (!receiver.joinable())
        return;
    if (join && receiver.get_id() != std::this_thread::get_id())
        receiver.join();
    else
        receiver.detach();
}

// At exit: every receiver is told to stop and given a moment to finish, so none
// runs on while the process tears down libcurl, TLS and the callbacks. Once all
// have left their loops they are joined, so none is still ending its thread
// while the process exits; one held up (say, in a callback) is left behind.
void StopReceiversAtExit()
{
    std::vector<std::thread> threads;
    for (const ConnectionPtr& conn : WsRegistry().All()) {
        std::thread t = TakeReceiver(*conn);
        if (t.joinable())
            threads.push_back(std::move(t));
    }
    ReceiverCount& count = Receivers();
    bool allStopped;
    {
        std::unique_lock<std::mutex> lock(count.mutex);
        allStopped = count.idle.wait_for(lock, std::chrono::seconds(2), [&] { return count.live == 0; });
    }
    for (std::thread& t : threads) {
        if (allStopped && t.get_id() != std::this_thread::get_id())
            t.join();
        else
            t.detach();
    }
}

TavixNetResult NotOpen()
{
    return TavixNetResult::Error(TavixNetResultCode::InvalidArgument, "WebSocket not open");
}

TavixNetResult NoSuchWebSocket()
{
    return TavixNetResult::Error(TavixNetResultCode::InvalidHandle, "no such WebSocket");
}

// Sends one whole frame, whatever the state. The payload is masked piece by
// piece into the connection's send buffer, so a large message costs neither an
// allocation nor a second copy of itself.
TavixNetResult SendFrameAnyState(WsConnection& conn, std::uint8_t opcode, const std::uint8_t* payload,
                                 std::size_t length)
{
    std::lock_guard<std::mutex> lock(conn.sendMutex);
    if (conn.broken)
        return TavixNetResult::Error(TavixNetResultCode::SendFailed, curl_easy_strerror(CURLE_SEND_ERROR));
    std::uint8_t key[4];
    std::uint8_t head[14];
    const std::size_t headLength = BuildWsClientFrameHead(opcode, length, key, head);
    std::vector<std::uint8_t>& buffer = conn.sendBuffer;
    buffer.resize(std::min(headLength + length, kSendChunkSize));
    std::memcpy(buffer.data(), head, headLength);
    std::size_t filled = headLength;
    std::size_t sent = 0;
    std::string error;
    do {
        const std::size_t take = std::min(length - sent, buffer.size() - filled);
        if (take > 0) {
            std::memcpy(buffer.data() + filled, payload + sent, take);
            ApplyWsMask(buffer.data() + filled, take, key, sent);
        }
        if (!conn.transport.SendAll(buffer.data(), filled + take, error)) {
            conn.broken = true;
            return TavixNetResult::Error(TavixNetResultCode::SendFailed, error);
        }
        sent += take;
        filled = 0;
    } while (sent < length);
    return TavixNetResult::Success();
}

TavixNetResult SendFrame(std::uint64_t handle, std::uint8_t opcode, const std::uint8_t* payload, std::size_t length)
{
    ConnectionPtr conn = FindConnection(handle);
    if (!conn)
        return NoSuchWebSocket();
    if (conn->state != State::Open)
        return NotOpen();
    return SendFrameAnyState(*conn, opcode, payload, length);
}

// Sends the request and reads the answer's header block; bytes after it are kept.
bool Upgrade(WsConnection& conn, const WsUpgradeRequest& request, const TavixNetWebSocketOptions& options,
             std::string& error)
{
    const std::uint32_t ms = options.connectTimeoutMs > 0 ? options.connectTimeoutMs : kDefaultUpgradeTimeoutMs;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    const auto* text = reinterpret_cast<const std::uint8_t*>(request.text.data());
    if (!conn.transport.SendAll(text, request.text.size(), error, deadline))
        return false;
    std::string answer;
    std::uint8_t buffer[4096];
    for (;;) {
        std::size_t got = 0;
        switch (conn.transport.ReadSome(buffer, sizeof buffer, got, error)) {
        case WsTransport::ReadStatus::Again:
            if (!conn.transport.WaitReadable(deadline)) {
                error = curl_easy_strerror(CURLE_OPERATION_TIMEDOUT);
                return false;
            }
            continue;
        case WsTransport::ReadStatus::Closed:
            error = "WebSocket upgrade failed: connection closed by the server";
            return false;
        case WsTransport::ReadStatus::Failed: return false;
        case WsTransport::ReadStatus::Data: break;
        }
        const std::size_t searchFrom = answer.size() >= 3 ? answer.size() - 3 : 0;
        answer.append(reinterpret_cast<const char*>(buffer), got);
        const std::size_t end = answer.find("\r\n\r\n", searchFrom);
        if (end != std::string::npos) {
            const std::size_t bodyStart = end + 4;
            conn.leftover.assign(answer.begin() + static_cast<std::ptrdiff_t>(bodyStart), answer.end());
            return CheckWsUpgradeResponse(std::string_view(answer).substr(0, bodyStart), request, error);
        }
        if (answer.size() > kMaxUpgradeAnswer) {
            error = "WebSocket upgrade failed: answer headers too large";
            return false;
        }
    }
}

// What the receiver does after a frame.
enum class Next { Continue, Stop, PeerClosed };

// Fails the connection after a frame RFC 6455 does not allow: 1002, or 1007
// for text that is not UTF-8 (section 8.1).
Next ProtocolFailure(WsConnection& conn, const std::string& what, std::int32_t code = 1002)
{
    State expected = State::Open;
    if (conn.state.compare_exchange_strong(expected, State::Closing)) {
        const std::vector<std::uint8_t> payload =
            BuildWsClosePayload(code, code == 1007 ? "invalid UTF-8" : "protocol error");
        SendFrameAnyState(conn, kWsClose, payload.data(), payload.size());
    }
    conn.transport.Shutdown();
    conn.state = State::Closed;
    const TavixNetWebSocketCallbacks cb = CallbacksSnapshot();
    if (cb.onError)
        cb.onError(conn.handle, "WebSocket protocol error: " + what);
    return Next::Stop;
}

// The closing handshake is complete: give the server a moment to close the TCP
// connection first, as RFC 6455 prefers, then close it from this side.
void FinishClosingHandshake(WsConnection& conn)
{
    const auto deadline = std::chrono::steady_clock::now() + kCloseLinger;
    std::uint8_t scratch[1024];
    while (conn.running) {
        std::size_t got = 0;
        std::string error;
        const WsTransport::ReadStatus status = conn.transport.ReadSome(scratch, sizeof scratch, got, error);
        if (status == WsTransport::ReadStatus::Data)
            continue;
        if (status != WsTransport::ReadStatus::Again || !conn.transport.WaitReadable(deadline))
            break;
    }
    conn.transport.Shutdown();
}

Next Dispatch(WsConnection& conn, WsMessageAssembler& assembler, WsFrame& frame)
{
    const WsMessageAssembler::Kind kind = assembler.Take(frame);
    switch (kind) {
    case WsMessageAssembler::Kind::None: return Next::Continue;
    case WsMessageAssembler::Kind::Error: return ProtocolFailure(conn, assembler.Error());
    case WsMessageAssembler::Kind::Text: {
        const std::vector<std::uint8_t>& message = assembler.Message();
        if (!IsValidUtf8(message.data(), message.size()))
            return ProtocolFailure(conn, "text message is not valid UTF-8", 1007);
        const TavixNetWebSocketCallbacks cb = CallbacksSnapshot();
        if (cb.onText)
            cb.onText(conn.handle, std::string(message.begin(), message.end()));
        return Next::Continue;
    }
    case WsMessageAssembler::Kind::Binary: {
        const TavixNetWebSocketCallbacks cb = CallbacksSnapshot();
        if (cb.onBinary)
            cb.onBinary(conn.handle, assembler.Message());
        return Next::Continue;
    }
    case WsMessageAssembler::Kind::Control: break;
    }

    if (frame.opcode == kWsPing) {
        if (conn.state == State::Open)
            SendFrameAnyState(conn, kWsPong, frame.payload.data(), frame.payload.size());
        const TavixNetWebSocketCallbacks cb = CallbacksSnapshot();
        if (cb.onPing)
            cb.onPing(conn.handle, frame.payload);
        return Next::Continue;
    }
    if (frame.opcode == kWsPong) {
        const TavixNetWebSocketCallbacks cb = CallbacksSnapshot();
        if (cb.onPong)
            cb.onPong(conn.handle, frame.payload);
        return Next::Continue;
    }
    // Close: answer with a close frame carrying the same code, then report it.
    const std::vector<std::uint8_t>& payload = frame.payload;
    std::int32_t code = 1005;
    std::string reason;
    if (payload.size() >= 2) {
        code = (payload[0] << 8) | payload[1];
        reason.assign(payload.begin() + 2, payload.end());
        if (!IsValidUtf8(payload.data() + 2, payload.size() - 2))
            return ProtocolFailure(conn, "close reason is not valid UTF-8", 1007);
    }
    State expected = State::Open;
    if (conn.state.compare_exchange_strong(expected, State::Closing))
        SendFrameAnyState(conn, kWsClose, payload.data(), payload.size() >= 2 ? 2 : 0);
    conn.state = State::Closed;
    const TavixNetWebSocketCallbacks cb = CallbacksSnapshot();
    if (cb.onClose)
        cb.onClose(conn.handle, code, reason);
    return Next::PeerClosed;
}

void ReceiverLoop(ConnectionPtr conn)
{
    WsFrameParser parser;
    WsMessageAssembler assembler;
    std::vector<WsFrame> frames;
    // Feeds received bytes through parser and dispatch.
    auto process = [&](const std::uint8_t* data, std::size_t length) {
        frames.clear();
        const bool parsed = parser.Feed(data, length, frames);
        for (WsFrame& frame : frames) {
            if (!conn->running)
                return Next::Stop;
            const Next next = Dispatch(*conn, assembler, frame);
            parser.Recycle(std::move(frame.payload));
            if (next != Next::Continue)
                return next;
        }
        return parsed ? Next::Continue : ProtocolFailure(*conn, parser.Error());
    };

    Next next = conn->leftover.empty() ? Next::Continue : process(conn->leftover.data(), conn->leftover.size());
    conn->leftover.clear();
    std::vector<std::uint8_t> buffer(kReceiveBufferSize);
    while (next == Next::Continue && conn->running) {
        std::size_t got = 0;
        std::string error;
        switch (conn->transport.ReadSome(buffer.data(), buffer.size(), got, error)) {
        case WsTransport::ReadStatus::Again: conn->transport.WaitReadable(); break;
        case WsTransport::ReadStatus::Data: next = process(buffer.data(), got); break;
        case WsTransport::ReadStatus::Closed: error = "connection closed by peer"; [[fallthrough]];
        case WsTransport::ReadStatus::Failed:
            if (conn->running) {
                conn->state = State::Closed;
                const TavixNetWebSocketCallbacks cb = CallbacksSnapshot();
                if (cb.onError)
                    cb.onError(conn->handle, error);
            }
            next = Next::Stop;
            break;
        }
    }
    if (next == Next::PeerClosed)
        FinishClosingHandshake(*conn);
    conn.reset();
    ReceiverCount& count = Receivers();
    std::lock_guard<std::mutex> lock(count.mutex);
    --count.live;
    count.idle.notify_all();
}

void StartReceiver(const ConnectionPtr& conn)
{
    std::lock_guard<std::mutex> lock(conn->lifeMutex);
    if (conn->stopRequested || conn->state != State::Open)
        return;
    conn->running = true;
    {
        std::lock_guard<std::mutex> countLock(Receivers().mutex);
        ++Receivers().live;
    }
    try {
        conn->receiver = std::thread(ReceiverLoop, conn);
    } catch (...) {
        conn->running = false;
        conn->state = State::Closed;
        std::lock_guard<std::mutex> countLock(Receivers().mutex);
        --Receivers().live;
    }
}

} // namespace

std::uint64_t TavixNet_WebSocketConnect(const std::string& url, const TavixNetWebSocketOptions& options)
{
    // The same automatic start as every transfer: a configuration set before the
    // first call stays in force. A failed start shows as a failed connection.
    (void)tavixnet_internal::EnsureStarted();
    if (url.empty())
        return TavixNetInvalidHandle;

    auto conn = std::make_shared<WsConnection>();
    if (!conn->transport.Create())
        return TavixNetInvalidHandle;
    const std::uint64_t handle = g_nextWsHandle.fetch_add(1);
    conn->handle = handle;
    conn->state = State::Connecting;

    std::string error;
    WsUpgradeRequest request;
    if (!BuildWsUpgradeRequest(url, options, request, error) ||
        !conn->transport.Connect(request.httpUrl, options, error) || !Upgrade(*conn, request, options, error)) {
        conn->state = State::Failed;
        const TavixNetWebSocketCallbacks cb = CallbacksSnapshot();
        if (cb.onError)
            cb.onError(handle, error);
        return TavixNetInvalidHandle;
    }

    static std::once_flag exitHook;
    std::call_once(exitHook, [] { std::atexit(StopReceiversAtExit); });

    conn->state = State::Open;
    WsRegistry().Put(handle, conn);
    const TavixNetWebSocketCallbacks cb = CallbacksSnapshot();
    if (cb.onOpen)
        cb.onOpen(handle);
    // onOpen may have closed the connection already; then no receiver starts.
    StartReceiver(conn);
    return handle;
}

TavixNetResult TavixNet_WebSocketSendText(std::uint64_t handle, const std::string& text)
{
    return SendFrame(handle, kWsText, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

TavixNetResult TavixNet_WebSocketSendBinary(std::uint64_t handle, const TavixNetBytes& bytes)
{
    return SendFrame(handle, kWsBinary, bytes.data(), bytes.size());
}

TavixNetResult TavixNet_WebSocketPing(std::uint64_t handle, const TavixNetBytes& payload)
{
    const std::size_t length = Utf8CutLength(payload.data(), payload.size(), kWsMaxControlPayload);
    return SendFrame(handle, kWsPing, payload.data(), length);
}

TavixNetResult TavixNet_WebSocketClose(std::uint64_t handle, std::int32_t code, const std::string& reason)
{
    ConnectionPtr conn = FindConnection(handle);
    if (!conn)
        return NoSuchWebSocket();
    TavixNetResult result = NotOpen();
    State expected = State::Open;
    if (conn->state.compare_exchange_strong(expected, State::Closing)) {
        const std::vector<std::uint8_t> payload = BuildWsClosePayload(code, reason);
        result = SendFrameAnyState(*conn, kWsClose, payload.data(), payload.size());
    }
    StopReceiver(*conn, true);
    conn->state = State::Closed;
    WsRegistry().Take(handle);
    return result;
}

TavixNetWebSocketState TavixNet_WebSocketGetState(std::uint64_t handle)
{
    ConnectionPtr conn = FindConnection(handle);
    return conn ? conn->state.load() : State::Closed;
}

bool TavixNet_WebSocketIsOpen(std::uint64_t handle)
{
    return TavixNet_WebSocketGetState(handle) == State::Open;
}

TavixNetWebSocketCallbacks TavixNet_WebSocketSetCallbacks(const TavixNetWebSocketCallbacks& callbacks)
{
    std::lock_guard<std::mutex> lock(g_cbMutex);
    TavixNetWebSocketCallbacks previous = std::move(g_callbacks);
    g_callbacks = callbacks;
    return previous;
}

TavixNetWebSocketCallbacks TavixNet_WebSocketGetCallbacks()
{
    return CallbacksSnapshot();
}
