// WebSocket: the server's upgrade answer, then the frames it sends. The input
// is the answer's head up to its empty line, then the frame bytes; its first
// byte picks the chunk size the frames are also fed in.
#include "FuzzSupport.h"
#include "transport/websocket/WebSocketInternal.h"

using namespace tavixnet_internal;

namespace {

struct Reading {
    std::vector<WsFrame> frames;
    bool ok = true;
    std::string error;
};

Reading ReadFrames(const std::uint8_t* data, std::size_t size, std::size_t chunk)
{
    Reading r;
    WsFrameParser parser;
    for (std::size_t at = 0; at < size && r.ok; at += chunk)
        r.ok = parser.Feed(data + at, std::min(chunk, size - at), r.frames);
    r.error = parser.Error();
    return r;
}

bool SameFrames(const std::vector<WsFrame>& a, const std::vector<WsFrame>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].opcode != b[i].opcode || a[i].fin != b[i].fin || a[i].payload != b[i].payload)
            return false;
    }
    return true;
}

// The status code as RFC 9112 writes it: the second word of the status line,
// three digits, followed by a space.
std::string_view StatusCode(std::string_view head)
{
    const std::string_view line = head.substr(0, head.find("\r\n"));
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos || line.size() < space + 5 || line[space + 4] != ' ')
        return {};
    return line.substr(space + 1, 3);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    static constexpr std::size_t kChunks[] = {1, 2, 3, 5, 14, 127, 4096};
    const std::size_t chunk = kChunks[data[0] % std::size(kChunks)];
    const std::string_view rest = tavix_fuzz::AsText(data + 1, size - 1);

    // The head as the client cuts it: through the first empty line.
    const std::size_t headEnd = rest.find("\r\n\r\n");
    const std::size_t framesAt = headEnd == std::string_view::npos ? rest.size() : headEnd + 4;
    const std::string_view head = rest.substr(0, framesAt);
    WsUpgradeRequest request;
    request.key = "dGhlIHNhbXBsZSBub25jZQ==";
    request.offeredProtocols = {"chat", "superchat"};
    std::string error;
    if (CheckWsUpgradeResponse(head, request, error))
        FUZZ_CHECK(StatusCode(head) == "101");
    else
        FUZZ_CHECK(!error.empty());

    // Frames: the same frames and verdict whatever the chunks.
    const std::uint8_t* frameBytes = data + 1 + framesAt;
    const std::size_t frameSize = size - 1 - framesAt;
    Reading whole = ReadFrames(frameBytes, frameSize, std::max<std::size_t>(frameSize, 1));
    const Reading cut = ReadFrames(frameBytes, frameSize, chunk);
    FUZZ_CHECK(whole.ok == cut.ok && whole.error == cut.error);
    FUZZ_CHECK(SameFrames(whole.frames, cut.frames));

    WsMessageAssembler assembler;
    for (WsFrame& frame : whole.frames) {
        FUZZ_CHECK((frame.opcode & 0x8) == 0 || frame.payload.size() <= kWsMaxControlPayload);
        if (assembler.Take(frame) == WsMessageAssembler::Kind::Error) {
            FUZZ_CHECK(!assembler.Error().empty());
            break;
        }
    }

    // A client frame, unmasked as a server would, reads back as sent.
    static constexpr std::uint8_t kOpcodes[] = {kWsText, kWsBinary, kWsPing, kWsPong, kWsClose};
    const std::uint8_t opcode = kOpcodes[(data[0] >> 3) % std::size(kOpcodes)];
    const std::size_t length = (opcode & 0x8) ? std::min(frameSize, kWsMaxControlPayload) : frameSize;
    std::vector<std::uint8_t> frame = BuildWsClientFrame(opcode, frameBytes, length);
    FUZZ_CHECK(frame.size() >= 6 && (frame[1] & 0x80) != 0);
    const std::size_t keyAt = (frame[1] & 0x7F) == 126 ? 4 : (frame[1] & 0x7F) == 127 ? 10 : 2;
    std::uint8_t key[4];
    std::copy(frame.begin() + static_cast<std::ptrdiff_t>(keyAt),
              frame.begin() + static_cast<std::ptrdiff_t>(keyAt + 4), key);
    frame.erase(frame.begin() + static_cast<std::ptrdiff_t>(keyAt),
                frame.begin() + static_cast<std::ptrdiff_t>(keyAt + 4));
    frame[1] &= 0x7F;
    ApplyWsMask(frame.data() + keyAt, frame.size() - keyAt, key);
    const Reading echoed = ReadFrames(frame.data(), frame.size(), chunk);
    FUZZ_CHECK(echoed.ok && echoed.frames.size() == 1);
    FUZZ_CHECK(echoed.frames[0].opcode == opcode && echoed.frames[0].fin);
    FUZZ_CHECK(
        std::equal(echoed.frames[0].payload.begin(), echoed.frames[0].payload.end(), frameBytes, frameBytes + length));
    return 0;
}
