// RFC 6455 framing for the client: masked frames out, server frames in.
#include "transport/websocket/WebSocketInternal.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <random>

namespace tavixnet_internal {

namespace {

// Frames from a server are never masked; the limit keeps a hostile length header from
// reserving memory before the payload has arrived.
constexpr std::size_t kMaxPreallocation = std::size_t{1} << 20;

// OpenSSL's generator fills the key; the standard random device steps in only when RAND_bytes does
// not report 1. Callers get no failure code to handle.
void RandomMaskKey(std::uint8_t key[4])
{
    if (RAND_bytes(key, 4) == 1)
        return;
    // One device per thread, built on the first fallback, so threads never share it and no lock is
    // needed.
    thread_local std::random_device device;
    const std::uint32_t value = device();
    std::memcpy(key, &value, 4);
}

bool IsControl(std::uint8_t opcode)
{
    // The top bit of the four-bit opcode marks control frames: close 0x8, ping 0x9 and pong 0xA
    // have it, while 0x0 to 0x2 do not.
    return (opcode & 0x8) != 0;
}

bool IsKnownOpcode(std::uint8_t opcode)
{
    switch (opcode) {
    case kWsContinuation:
    case kWsText:
    case kWsBinary:
    case kWsClose:
    case kWsPing:
    case kWsPong: return true;
    default: return false;
    }
}

} // namespace

// The offset lets a payload be masked in pieces: a piece that starts at payload byte 6 begins with
// key byte 2. XOR undoes itself, so a second call with the same key and offset restores the data.
void ApplyWsMask(std::uint8_t* data, std::size_t length, const std::uint8_t key[4], std::size_t offset)
{
    // Two rounds of the key fill eight bytes. Since 4 divides 8, the same pattern fits every chunk
    // without shifting.
    std::uint8_t rotated[8];
    for (std::size_t i = 0; i < 8; ++i)
        rotated[i] = key[(offset + i) % 4];
    std::uint64_t wide;
    std::memcpy(&wide, rotated, 8);
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        std::uint64_t chunk;
        // memcpy keeps this valid for unaligned data. Byte order does not matter, as the chunk and
        // the pattern are loaded the same way.
        std::memcpy(&chunk, data + i, 8);
        chunk ^= wide;
        std::memcpy(data + i, &chunk, 8);
    }
    // Here i is a multiple of 8, so the tail of at most seven bytes starts again at rotated[0].
    for (; i < length; ++i)
        data[i] ^= rotated[i % 8];
}

std::size_t BuildWsClientFrameHead(std::uint8_t opcode, std::size_t length, std::uint8_t key[4], std::uint8_t out[14])
{
    std::size_t n = 0;
    // FIN is set on each frame, so a message always goes out whole. The opcode is cut to four bits
    // to keep it out of the reserved ones.
    out[n++] = static_cast<std::uint8_t>(0x80 | (opcode & 0x0F));
    // The shortest length form is chosen; 0x80 in this byte is the mask bit. A length of 300 gives
    // 0xFE 0x01 0x2C, and 65536 is the first to need the eight-byte form.
    if (length <= 125) {
        out[n++] = static_cast<std::uint8_t>(0x80 | length);
    } else if (length <= 0xFFFF) {
        out[n++] = 0x80 | 126;
        out[n++] = static_cast<std::uint8_t>(length >> 8);
        out[n++] = static_cast<std::uint8_t>(length);
    } else {
        out[n++] = 0x80 | 127;
        // Widened to 64 bits first, because shifting a 32-bit size_t by 56 would be undefined.
        for (int shift = 56; shift >= 0; shift -= 8)
            out[n++] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(length) >> shift);
    }
    RandomMaskKey(key);
    std::memcpy(out + n, key, 4);
    return n + 4;
}

// The payload is copied behind the head and masked there, so the caller's bytes stay unchanged. It
// may be null when length is 0.
std::vector<std::uint8_t> BuildWsClientFrame(std::uint8_t opcode, const std::uint8_t* payload, std::size_t length)
{
    std::uint8_t head[14];
    std::uint8_t key[4];
    const std::size_t headLength = BuildWsClientFrameHead(opcode, length, key, head);
    std::vector<std::uint8_t> frame;
    frame.reserve(length + headLength);
    frame.insert(frame.end(), head, head + headLength);
    if (length > 0)
        frame.insert(frame.end(), payload, payload + length);
    ApplyWsMask(frame.data() + headLength, length, key);
    return frame;
}

bool IsValidUtf8(const std::uint8_t* data, std::size_t length)
{
    std::size_t i = 0;
    while (i < length) {
        // Plain ASCII eight bytes at a time.
        if (i + 8 <= length) {
            std::uint64_t chunk;
            std::memcpy(&chunk, data + i, 8);
            // A block with any high bit set drops to the step below for one character, then the
            // wide test is tried again.
            if ((chunk & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        const std::uint8_t b = data[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t extra;
        std::uint8_t low = 0x80, high = 0xBF; // allowed range of the second byte
        // C0 and C1 could only start overlong forms and 80 to BF cannot lead a sequence, so all of
        // them end in the refusal below.
        if (b >= 0xC2 && b <= 0xDF) {
            extra = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            extra = 2;
            if (b == 0xE0)
                low = 0xA0; // overlong
            else if (b == 0xED)
                high = 0x9F; // surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            extra = 3;
            if (b == 0xF0)
                low = 0x90; // overlong
            else if (b == 0xF4)
                high = 0x8F; // above U+10FFFF
        } else {
            return false;
        }
        // length - i counts the lead byte too, so this catches a sequence cut off by the end. Text
        // must therefore be checked as a whole message, not fragment by fragment.
        if (length - i <= extra)
            return false;
        if (data[i + 1] < low || data[i + 1] > high)
            return false;
        for (std::size_t k = 2; k <= extra; ++k) {
            if ((data[i + k] & 0xC0) != 0x80)
                return false;
        }
        i += extra + 1;
    }
    return true;
}

std::size_t Utf8CutLength(const std::uint8_t* data, std::size_t length, std::size_t limit)
{
    // Past this return limit is below length, which keeps data[cut] in bounds.
    if (length <= limit)
        return length;
    std::size_t cut = limit;
    // data[cut] is the first byte left out; a continuation byte there means the
    // sequence it belongs to straddles the cut.
    while (cut > 0 && (data[cut] & 0xC0) == 0x80)
        --cut;
    // For the bytes 61 C3 A9 and limit 2, data[2] is a continuation byte, so the cut moves back to
    // 1 and the whole two-byte character is left out.
    return cut;
}

std::vector<std::uint8_t> BuildWsClosePayload(std::int32_t code, const std::string& reason)
{
    const auto* text = reinterpret_cast<const std::uint8_t*>(reason.data());
    // The code takes 2 of the 125 bytes, leaving 123 for the reason. Code 1000 is written as 03
    // E8.
    const std::size_t keep = Utf8CutLength(text, reason.size(), kWsMaxControlPayload - 2);
    // Sized once: the code's two bytes, then the reason cut at a whole character.
    std::vector<std::uint8_t> payload(2 + keep);
    payload[0] = static_cast<std::uint8_t>((code >> 8) & 0xFF);
    payload[1] = static_cast<std::uint8_t>(code & 0xFF);
    std::copy(text, text + keep, payload.begin() + 2);
    return payload;
}

bool WsFrameParser::Fail(std::string text)
{
    // A non-empty error_ is what makes later Feed calls refuse at once, so text must never be
    // empty.
    error_ = std::move(text);
    return false;
}

// Called once headerNeeded_ bytes are in; may raise headerNeeded_ and return false
// when the header turns out to be longer.
bool WsFrameParser::HeaderComplete()
{
    const std::uint8_t b0 = header_[0];
    const std::uint8_t b1 = header_[1];
    const std::uint8_t len7 = b1 & 0x7F;
    const bool masked = (b1 & 0x80) != 0;
    // The first call comes with two bytes in. A 7-bit length of 126 without a mask needs 4, so
    // that call raises headerNeeded_ and the next one, at four bytes, goes through.
    const std::size_t needed = 2 + (len7 == 126 ? 2 : len7 == 127 ? 8 : 0) + (masked ? 4 : 0);
    if (headerLength_ < needed) {
        headerNeeded_ = needed;
        return false;
    }
    current_ = WsFrame{};
    current_.fin = (b0 & 0x80) != 0;
    current_.opcode = b0 & 0x0F;
    std::uint64_t length = len7;
    if (len7 == 126) {
        length = (std::uint64_t{header_[2]} << 8) | header_[3];
    } else if (len7 == 127) {
        length = 0;
        for (int i = 0; i < 8; ++i)
            length = (length << 8) | header_[2 + i];
    }
    remaining_ = length;
    return true;
}

// Input may be split anywhere, as header_, remaining_ and current_ carry the state between calls.
// Frames finished before a violation in the same call stay in frames.
bool WsFrameParser::Feed(const std::uint8_t* data, std::size_t length, std::vector<WsFrame>& frames)
{
    if (!error_.empty())
        return false;
    while (length > 0) {
        if (!inPayload_) {
            // Taken one byte at a time, so the header never swallows payload bytes.
            header_[headerLength_++] = *data++;
            --length;
            if (headerLength_ < headerNeeded_ || !HeaderComplete())
                continue;
            const std::uint8_t b0 = header_[0];
            const std::uint8_t b1 = header_[1];
            if ((b0 & 0x70) != 0)
                return Fail("reserved bits set without an extension");
            if ((b1 & 0x80) != 0)
                return Fail("masked frame from the server");
            if (!IsKnownOpcode(current_.opcode))
                return Fail("unknown opcode " + std::to_string(current_.opcode));
            if ((header_[1] & 0x7F) == 127 && (header_[2] & 0x80) != 0)
                return Fail("frame length out of range");
            if (IsControl(current_.opcode) && (!current_.fin || remaining_ > kWsMaxControlPayload))
                return Fail("fragmented or oversized control frame");
            headerLength_ = 0;
            headerNeeded_ = 2;
            // Only a frame with a payload takes the spare buffer, so an empty ping does not use it
            // up.
            if (remaining_ > 0 && spare_.capacity() > 0) {
                current_.payload = std::move(spare_);
                current_.payload.clear();
                spare_ = {};
            }
            // A larger payload grows past this reservation only as its bytes really arrive.
            current_.payload.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, kMaxPreallocation)));
            inPayload_ = true;
        } else {
            const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, length));
            current_.payload.insert(current_.payload.end(), data, data + take);
            data += take;
            length -= take;
            remaining_ -= take;
        }
        // Tested after both branches, so a frame with an empty payload completes with its header
        // instead of waiting for another byte.
        if (inPayload_ && remaining_ == 0) {
            frames.push_back(std::move(current_));
            current_ = WsFrame{};
            inPayload_ = false;
        }
    }
    return true;
}

WsMessageAssembler::Kind WsMessageAssembler::Take(WsFrame& frame)
{
    // Returns before inProgress_ is touched, so a ping between two fragments does not disturb the
    // message being joined.
    if (IsControl(frame.opcode))
        return Kind::Control;
    if (frame.opcode == kWsContinuation) {
        // 0 is also the continuation opcode, which never starts a message, so it can stand for
        // none in progress.
        if (inProgress_ == 0) {
            error_ = "continuation frame without a message";
            return Kind::Error;
        }
        fragments_.insert(fragments_.end(), frame.payload.begin(), frame.payload.end());
    } else {
        if (inProgress_ != 0) {
            error_ = "new message before the last one ended";
            return Kind::Error;
        }
        if (frame.fin) {
            // The frame takes the last message's storage back to its parser.
            message_.swap(frame.payload);
            return frame.opcode == kWsText ? Kind::Text : Kind::Binary;
        }
        inProgress_ = frame.opcode;
        fragments_.clear();
        fragments_.insert(fragments_.end(), frame.payload.begin(), frame.payload.end());
    }
    if (!frame.fin)
        return Kind::None;
    // Saved before the reset, because the last frame's own opcode is only continuation.
    const std::uint8_t opcode = inProgress_;
    inProgress_ = 0;
    // The swap leaves the previous message's storage in fragments_ for reuse. What Message()
    // returned earlier is overwritten here.
    message_.swap(fragments_);
    fragments_.clear();
    return opcode == kWsText ? Kind::Text : Kind::Binary;
}

} // namespace tavixnet_internal
