// The loopback RFC 6455 server used by the WebSocket checks.
#include "tavix_test/WebSocketServer.h"
#include "TavixCanvas/StringUtil.h"

#include "TavixNet.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <chrono>

namespace tavixnet_test {

namespace {

using TavixCanvas::AsciiLower;

// Runs a WebSocket server on the loopback address for tests. Start opens the listener and a thread
// for AcceptLoop, which gives each accepted socket a worker running Serve; that does the handshake
// and then the test's script, or EchoScript without one. Connections log requests and frames into
// the server, where mutex_ guards them and changed_ wakes waiting tests. An accepted socket is
// closed by whoever takes it out of sockets_, either Serve or Stop, so it is closed once.
std::string AcceptValue(const std::string& key)
{
    // The fixed text comes from RFC 6455; the client does the same sum on its key to check the
    // answer.
    const std::string input = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha1(), nullptr);
    // The 20 bytes of SHA-1 become 28 Base64 characters and a NUL, so 64 bytes are ample.
    unsigned char text[64] = {};
    EVP_EncodeBlock(text, digest, static_cast<int>(length));
    return reinterpret_cast<const char*>(text);
}

std::vector<std::uint8_t> Bytes(const std::string& text)
{
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

} // namespace

// ---- WsServerConnection ------------------------------------------------------

bool WsServerConnection::Fill(std::int32_t timeoutMs)
{
    TavixNetBytes chunk;
    if (!TavixNet_TcpReceive(socket_, chunk, 65536, timeoutMs) || chunk.empty())
        return false;
    // Drop what was consumed once it is most of the buffer.
    if (inputPos_ > 0 && inputPos_ * 2 >= input_.size()) {
        // With 600 of 1000 bytes consumed, the other 400 move to the front. The bytes moved never
        // outnumber those dropped, which keeps the copying cheap.
        input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(inputPos_));
        inputPos_ = 0;
    }
    input_.insert(input_.end(), chunk.begin(), chunk.end());
    return true;
}

// All or nothing: on false nothing is consumed, and bytes already received stay in input_. The
// timeout applies to each Fill, not to the whole read.
bool WsServerConnection::ReadExact(std::size_t count, std::vector<std::uint8_t>& out, std::int32_t timeoutMs)
{
    while (input_.size() - inputPos_ < count) {
        if (!Fill(timeoutMs))
            return false;
    }
    // Taken only after the loop, since Fill may reallocate input_ and invalidate iterators.
    const auto begin = input_.begin() + static_cast<std::ptrdiff_t>(inputPos_);
    out.assign(begin, begin + static_cast<std::ptrdiff_t>(count));
    inputPos_ += count;
    return true;
}

// A failure after the first two bytes leaves the frame partly consumed, so the caller cannot
// resume at a frame boundary and should stop, as EchoScript does.
bool WsServerConnection::ReadFrame(WsServerFrame& frame, std::int32_t timeoutMs)
{
    std::vector<std::uint8_t> head;
    if (!ReadExact(2, head, timeoutMs))
        return false;
    frame = WsServerFrame{};
    // For the bytes 0x81 0x85 this gives a final frame, opcode 1, masked, with a length of 5.
    frame.fin = (head[0] & 0x80) != 0;
    frame.opcode = head[0] & 0x0F;
    frame.masked = (head[1] & 0x80) != 0;
    std::uint64_t length = head[1] & 0x7F;
    // 126 announces a length of two bytes and 127 one of eight, highest byte first: 0x01 0x00
    // becomes 256.
    if (length >= 126) {
        std::vector<std::uint8_t> ext;
        if (!ReadExact(length == 126 ? 2 : 8, ext, timeoutMs))
            return false;
        length = 0;
        for (std::uint8_t b : ext)
            length = (length << 8) | b;
    }
    std::vector<std::uint8_t> key(4, 0);
    if (frame.masked && !ReadExact(4, key, timeoutMs))
        return false;
    if (!ReadExact(static_cast<std::size_t>(length), frame.payload, timeoutMs))
        return false;
    // The key repeats every four bytes, so payload byte 5 uses key[1].
    for (std::size_t i = 0; i < frame.payload.size(); ++i)
        frame.payload[i] ^= key[i & 3];
    // Logged already unmasked and before the script sees it, control frames included.
    server_.Log(frame);
    return true;
}

bool WsServerConnection::SendRaw(const std::vector<std::uint8_t>& bytes)
{
    // In slices, so a partial send copies only what it tries next, not the
    // whole rest again.
    constexpr std::size_t kSlice = 256 * 1024;
    std::size_t offset = 0;
    TavixNetBytes slice;
    while (offset < bytes.size()) {
        // 600 KiB go out as slices of 256, 256 and 88 KiB.
        const std::size_t take = std::min(kSlice, bytes.size() - offset);
        slice.assign(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                     bytes.begin() + static_cast<std::ptrdiff_t>(offset + take));
        std::size_t done = 0;
        while (done < take) {
            std::int32_t sent = 0;
            // Sending nothing counts as failure too; otherwise the loop might never end.
            if (!TavixNet_TcpSend(
                    socket_,
                    done == 0 ? slice : TavixNetBytes(slice.begin() + static_cast<std::ptrdiff_t>(done), slice.end()),
                    sent) ||
                sent <= 0)
                return false;
            done += static_cast<std::size_t>(sent);
        }
        offset += take;
    }
    return true;
}

bool WsServerConnection::SendRaw(const std::string& bytes)
{
    return SendRaw(Bytes(bytes));
}

// The mask bit stays clear, as RFC 6455 demands of a server. `opcode` must fit the low four bits,
// since it is combined with the fin bit unchecked.
std::vector<std::uint8_t> EncodeServerFrame(std::uint8_t opcode, const std::vector<std::uint8_t>& payload, bool fin)
{
    std::vector<std::uint8_t> frame;
    // The longest header is 2 bytes plus an 8-byte length.
    frame.reserve(payload.size() + 10);
    frame.push_back(static_cast<std::uint8_t>((fin ? 0x80 : 0) | opcode));
    const std::uint64_t length = payload.size();
    // The shortest form is chosen: 125 fits in the length byte, 126 becomes 126, 0, 126, and 65536
    // needs the 8-byte form.
    if (length < 126) {
        frame.push_back(static_cast<std::uint8_t>(length));
    } else if (length <= 0xFFFF) {
        frame.push_back(126);
        frame.push_back(static_cast<std::uint8_t>(length >> 8));
        frame.push_back(static_cast<std::uint8_t>(length));
    } else {
        frame.push_back(127);
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.push_back(static_cast<std::uint8_t>(length >> shift));
    }
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

bool WsServerConnection::SendFrame(std::uint8_t opcode, const std::vector<std::uint8_t>& payload, bool fin)
{
    return SendRaw(EncodeServerFrame(opcode, payload, fin));
}

bool WsServerConnection::SendFrame(std::uint8_t opcode, const std::string& payload, bool fin)
{
    return SendFrame(opcode, Bytes(payload), fin);
}

// Starts after the first line break, so the request line is not searched. The first header that
// matches wins, without regard to case. A missing header and an empty one both give an empty
// string.
std::string WsServerConnection::RequestHeader(const std::string& name) const
{
    const std::string wanted = AsciiLower(name);
    std::size_t start = requestHead_.find("\r\n");
    while (start != std::string::npos) {
        start += 2;
        const std::size_t end = requestHead_.find("\r\n", start);
        // On the last round `end` is npos; the difference is still larger than what remains, so
        // substr takes the rest.
        const std::string line = requestHead_.substr(start, end - start);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos && AsciiLower(line.substr(0, colon)) == wanted) {
            std::size_t v = colon + 1;
            while (v < line.size() && (line[v] == ' ' || line[v] == '\t'))
                ++v;
            return line.substr(v);
        }
        start = end;
    }
    return {};
}

// Gathers fragments until one has fin set and sends them back as a single frame with the opcode of
// the first. Pings are answered between fragments without touching the message gathered so far.
void EchoScript(WsServerConnection& conn)
{
    std::uint8_t messageOpcode = 0;
    std::vector<std::uint8_t> message;
    WsServerFrame frame;
    while (conn.ReadFrame(frame)) {
        switch (frame.opcode) {
        case kWsSrvText:
        case kWsSrvBinary:
            messageOpcode = frame.opcode;
            message = std::move(frame.payload);
            break;
        case kWsSrvContinuation: message.insert(message.end(), frame.payload.begin(), frame.payload.end()); break;
        case kWsSrvPing: conn.SendFrame(kWsSrvPong, frame.payload); continue;
        case kWsSrvClose: {
            // Only the two-byte status code is returned, not the reason text after it.
            const std::size_t keep = frame.payload.size() >= 2 ? 2 : 0;
            conn.SendFrame(kWsSrvClose, std::vector<std::uint8_t>(frame.payload.begin(), frame.payload.begin() + keep));
            return;
        }
        default: continue;
        }
        if (frame.fin && !conn.SendFrame(messageOpcode, message))
            return;
    }
}

// ---- WsTestServer ------------------------------------------------------------

WsTestServer::WsTestServer(WsServerOptions options) : options_(std::move(options))
{ }

WsTestServer::~WsTestServer()
{
    Stop();
}

// Port 0 lets the system pick a free port, which is then read back for Url. The thread starts
// last, because AcceptLoop uses listener_.
bool WsTestServer::Start()
{
    TavixNetSocketOptions options;
    options.bindAddress = "127.0.0.1";
    listener_ = TavixNet_TcpListen(0, options);
    if (listener_ == 0)
        return false;
    TavixNetEndpoint local;
    if (!TavixNet_SocketLocalEndpoint(listener_, local)) {
        TavixNet_SocketClose(listener_);
        listener_ = 0;
        return false;
    }
    port_ = local.port;
    acceptThread_ = std::thread([this] { AcceptLoop(); });
    return true;
}

// Repeated calls, and calls without a successful Start, return at once. stopping_ is set before
// the listener closes so that the woken AcceptLoop sees it. That thread is joined before the lists
// are taken, so none can be added later. Must not be called from a script, as a worker would then
// join itself.
void WsTestServer::Stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_ || listener_ == 0)
            return;
        stopping_ = true;
    }
    TavixNet_SocketClose(listener_); // wakes the blocked accept
    if (acceptThread_.joinable())
        acceptThread_.join();
    std::vector<std::uint64_t> sockets;
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Once the list is emptied, a worker that finishes now finds no entry and leaves the
        // closing to Stop.
        sockets.swap(sockets_);
        workers.swap(workers_);
    }
    for (std::uint64_t socket : sockets)
        TavixNet_SocketClose(socket);
    // Joined without the lock, which each worker needs at the end of Serve.
    for (std::thread& worker : workers)
        worker.join();
}

std::string WsTestServer::Url(const std::string& scheme, const std::string& path) const
{
    return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
}

void WsTestServer::AcceptLoop()
{
    for (;;) {
        TavixNetEndpoint peer;
        const std::uint64_t socket = TavixNet_TcpAccept(listener_, peer, 0);
        std::lock_guard<std::mutex> lock(mutex_);
        // A connection that slips in while Stop is under way is closed here and never gets a
        // worker.
        if (stopping_) {
            if (socket != 0)
                TavixNet_SocketClose(socket);
            return;
        }
        if (socket == 0)
            continue;
        sockets_.push_back(socket);
        workers_.emplace_back([this, socket] { Serve(socket); });
    }
}

void WsTestServer::Serve(std::uint64_t socket)
{
    {
        WsServerConnection conn(*this, socket);
        if ((!options_.onAccept || options_.onAccept(socket)) && Handshake(conn)) {
            if (options_.script)
                options_.script(conn);
            else
                EchoScript(conn);
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find(sockets_.begin(), sockets_.end(), socket);
    if (it != sockets_.end()) {
        sockets_.erase(it);
        TavixNet_SocketClose(socket);
    }
    // Also counts connections that onAccept turned away or whose handshake failed.
    ++finished_;
    changed_.notify_all();
}

bool WsTestServer::Handshake(WsServerConnection& conn)
{
    std::size_t end;
    for (;;) {
        const std::string seen(conn.input_.begin(), conn.input_.end());
        end = seen.find("\r\n\r\n");
        if (end != std::string::npos)
            break;
        // A head that has not ended after more than 65536 bytes is given up.
        if (conn.input_.size() > 65536 || !conn.Fill(0))
            return false;
    }
    conn.requestHead_.assign(conn.input_.begin(), conn.input_.begin() + static_cast<std::ptrdiff_t>(end + 4));
    // Frames sent together with the request stay in input_ behind this position, where ReadFrame
    // finds them.
    conn.inputPos_ = end + 4;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Recorded before the checks below, so refused requests can be seen in Requests too.
        requests_.push_back(conn.requestHead_);
        changed_.notify_all();
    }
    const std::string key = conn.RequestHeader("Sec-WebSocket-Key");
    if (!conn.requestHead_.starts_with("GET ") || key.empty() ||
        AsciiLower(conn.RequestHeader("Upgrade")) != "websocket" ||
        conn.RequestHeader("Sec-WebSocket-Version") != "13") {
        conn.SendRaw(std::string("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n"));
        return false;
    }
    const std::string accept = AcceptValue(key);
    std::string answer;
    // The test's answer replaces the whole response. One that is not a 101 is still sent, but the
    // script does not run.
    if (options_.answer) {
        answer = options_.answer(conn, accept);
    } else {
        answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                 "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
            accept + "\r\n";
        // Picks the first protocol offered: "chat, superchat" is answered with "chat".
        const std::string offered = conn.RequestHeader("Sec-WebSocket-Protocol");
        if (!offered.empty())
            answer += "Sec-WebSocket-Protocol: " + offered.substr(0, offered.find(',')) + "\r\n";
        answer += "\r\n";
    }
    return conn.SendRaw(answer) && answer.starts_with("HTTP/1.1 101");
}

void WsTestServer::Log(const WsServerFrame& frame)
{
    if (!options_.logFrames)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.push_back(frame);
    changed_.notify_all();
}

std::vector<WsServerFrame> WsTestServer::Frames() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
}

std::vector<std::string> WsTestServer::Requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

// Frames logged before the call count as well. `match` runs with mutex_ held, so it must not call
// Frames or other methods that lock it. Without logFrames no frame is stored and the wait times
// out.
bool WsTestServer::WaitForFrame(const std::function<bool(const WsServerFrame&)>& match, std::int32_t timeoutMs) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return std::any_of(frames_.begin(), frames_.end(), match); });
}

// `count` is the total since the server was made, not since this call.
bool WsTestServer::WaitForFinished(int count, std::int32_t timeoutMs) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return finished_ >= count; });
}

} // namespace tavixnet_test
