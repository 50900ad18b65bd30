// RFC 6455 framing: client frames, the server-frame parser and message joining.
#include "tavix_test/WebSocketServer.h"
#include "transport/websocket/WebSocketInternal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tavixnet_internal;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Exercises the framing layer in memory, with no socket. The builder tests take apart frames and
// close payloads that the client code makes, while the parser tests feed it bytes from the test
// server's encoder or written out by hand. Parsing has two stages, tested apart: WsFrameParser
// turns a byte stream into single frames, and WsMessageAssembler then takes frames one at a time
// and joins fragments into messages. Both keep state between calls and report a refusal through
// Error(), so the refusal cases start with a fresh object.
Bytes B(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

Bytes ServerFrame(std::uint8_t opcode, const Bytes& payload, bool fin = true)
{
    return tavixnet_test::EncodeServerFrame(opcode, payload, fin);
}

TEST(WsClientFrame, LengthFormsAndMasking)
{
    // The sizes sit on both sides of each change of length form: 125 is the last to fit the 7-bit
    // field, 126 to 65535 take two more bytes, and 65536 is the first to take eight.
    for (std::size_t n : {0u, 1u, 125u, 126u, 65535u, 65536u, 100000u}) {
        Bytes payload(n);
        for (std::size_t i = 0; i < n; ++i)
            payload[i] = static_cast<std::uint8_t>(i * 31);
        const Bytes frame = BuildWsClientFrame(kWsBinary, payload.data(), n);
        // Two header bytes and a four-byte key make 6, the size of a masked frame with no payload.
        ASSERT_GE(frame.size(), 6u);
        EXPECT_EQ(frame[0], 0x82) << n; // FIN + binary
        EXPECT_EQ(frame[1] & 0x80, 0x80) << n; // masked
        std::size_t pos = 2;
        std::uint64_t length = frame[1] & 0x7F;
        if (length == 126) {
            // Big-endian: for n = 300 the bytes are 0x01 0x2C, giving 256 + 44.
            length = (frame[2] << 8) | frame[3];
            pos = 4;
            // This checks that the shortest form was chosen; a 16-bit length for a payload of 125
            // bytes or fewer would fail here.
            EXPECT_GE(n, 126u);
        } else if (length == 127) {
            length = 0;
            for (int i = 0; i < 8; ++i)
                length = (length << 8) | frame[2 + i];
            pos = 10;
            EXPECT_GT(n, 65535u);
        } else {
            EXPECT_LE(n, 125u);
        }
        ASSERT_EQ(length, n);
        const std::uint8_t key[4] = {frame[pos], frame[pos + 1], frame[pos + 2], frame[pos + 3]};
        pos += 4;
        ASSERT_EQ(frame.size(), pos + n);
        Bytes unmasked(frame.begin() + static_cast<std::ptrdiff_t>(pos), frame.end());
        // Masking is an XOR, so applying the same key again gives the payload back.
        for (std::size_t i = 0; i < n; ++i)
            unmasked[i] ^= key[i % 4];
        EXPECT_EQ(unmasked, payload) << n;
    }
}

TEST(WsClientFrame, MaskKeysDiffer)
{
    const Bytes a = BuildWsClientFrame(kWsText, nullptr, 0);
    const Bytes b = BuildWsClientFrame(kWsText, nullptr, 0);
    const Bytes c = BuildWsClientFrame(kWsText, nullptr, 0);
    // With no payload, the key is the one part of these frames that can differ. Three frames are
    // compared so that a chance match of two random keys does not fail the test.
    EXPECT_FALSE(a == b && b == c);
}

TEST(WsMask, OffsetContinuesTheKey)
{
    const std::uint8_t key[4] = {1, 2, 3, 4};
    Bytes whole(23, 0);
    ApplyWsMask(whole.data(), whole.size(), key);
    Bytes parts(23, 0);
    ApplyWsMask(parts.data(), 5, key);
    // The last argument is the position in the payload. Byte 5 must use key[5 % 4] = key[1];
    // starting again at key[0] would make the second piece differ from the mask made in one go.
    ApplyWsMask(parts.data() + 5, 18, key, 5);
    EXPECT_EQ(parts, whole);
    // Masking zeros leaves the key itself: index 4 holds key[0] = 1 and index 22 holds key[22 % 4]
    // = key[2] = 3.
    EXPECT_EQ(whole[4], 1);
    EXPECT_EQ(whole[22], 3);
}

TEST(WsUtf8Cut, NeverSplitsASequence)
{
    struct Case {
        std::string text;
        std::size_t limit;
        std::size_t expected;
    };
    // The limit is an upper bound in bytes. A limit beyond the text gives the text's own length,
    // and one that falls inside a character moves back to where that character starts.
    const Case cases[] = {
        {"abcdef", 10, 6},
        {"abcdef", 3, 3},
        {"ab\xC3\xA9", 3, 2}, // 2-byte sequence cut after its lead byte
        {"ab\xC3\xA9", 4, 4},
        {"a\xE2\x82\xAC", 2, 1}, // inside a 3-byte sequence
        {"a\xE2\x82\xAC", 3, 1},
        {"a\xF0\x9F\x98\x80z", 4, 1}, // inside a 4-byte sequence
        {"a\xF0\x9F\x98\x80z", 5, 5},
    };
    for (const Case& c : cases) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(c.text.data());
        EXPECT_EQ(Utf8CutLength(data, c.text.size(), c.limit), c.expected) << c.text;
    }
}

TEST(WsClosePayload, CodeAndCutReason)
{
    EXPECT_EQ(BuildWsClosePayload(1000, "bye"), (Bytes{0x03, 0xE8, 'b', 'y', 'e'}));
    EXPECT_EQ(BuildWsClosePayload(1000, ""), (Bytes{0x03, 0xE8}));
    EXPECT_EQ(BuildWsClosePayload(0x12345, "x"), (Bytes{0x23, 0x45, 'x'})); // low 16 bits
    std::string accents;
    for (int i = 0; i < 100; ++i)
        accents += "\xC3\xA9"; // 200 bytes
    // A control frame holds 125 bytes and the code takes 2, leaving 123 for the reason. That would
    // be 61 characters and one lone lead byte, so 122 bytes remain.
    const Bytes cut = BuildWsClosePayload(4000, accents);
    EXPECT_EQ(cut.size(), 124u); // 2 + 122: the 123rd byte would start a split sequence
    // A lead byte in the last place but one means that the final two-byte character is whole.
    EXPECT_EQ(cut[cut.size() - 2], 0xC3);
}

TEST(WsFrameParser, WholeAndByteByByteGiveTheSameFrames)
{
    Bytes stream;
    // 70000 bytes need the 64-bit length and 300 the 16-bit one, so the small steps below also
    // split extended length fields.
    const Bytes big(70000, 'b');
    const Bytes mid(300, 'm');
    for (const Bytes& f : {ServerFrame(kWsText, B("hi")), ServerFrame(kWsBinary, mid), ServerFrame(kWsPing, B("")),
                           ServerFrame(kWsText, B("frag"), false), ServerFrame(kWsContinuation, big),
                           ServerFrame(kWsClose, B("\x03\xE8"))})
        stream.insert(stream.end(), f.begin(), f.end());

    // The first step hands over the stream in one call; 1 and 7 cut through headers as well as
    // payloads, so the parser has to carry a half-read header over to the next call.
    for (std::size_t step : {stream.size(), std::size_t{1}, std::size_t{7}, std::size_t{8192}}) {
        WsFrameParser parser;
        std::vector<WsFrame> frames;
        for (std::size_t pos = 0; pos < stream.size(); pos += step)
            ASSERT_TRUE(parser.Feed(stream.data() + pos, std::min(step, stream.size() - pos), frames));
        ASSERT_EQ(frames.size(), 6u) << step;
        EXPECT_EQ(frames[0].opcode, kWsText);
        EXPECT_EQ(frames[0].payload, B("hi"));
        EXPECT_EQ(frames[1].payload, mid);
        EXPECT_EQ(frames[2].opcode, kWsPing);
        EXPECT_TRUE(frames[2].payload.empty());
        // The parser reports fragments as they come and does not join them; that is left to the
        // assembler.
        EXPECT_FALSE(frames[3].fin);
        EXPECT_EQ(frames[4].opcode, kWsContinuation);
        EXPECT_EQ(frames[4].payload, big);
        EXPECT_EQ(frames[5].opcode, kWsClose);
    }
}

TEST(WsFrameParser, RefusesWhatAServerMayNotSend)
{
    struct Case {
        Bytes bytes;
        const char* error;
    };
    // Each entry breaks one rule. 0xC1 is a final text frame with one reserved bit added, 0x09 is
    // a ping without the FIN bit, and 0x89 0x7E announces a ping of 126 bytes, one too many. The
    // last one sets the top bit of the 64-bit length. Several entries carry no payload, so the
    // refusal has to come from the header alone.
    const Case cases[] = {
        {{0xC1, 0x00}, "reserved bits set without an extension"},
        {{0x81, 0x81, 1, 2, 3, 4, 'x'}, "masked frame from the server"},
        {{0x83, 0x00}, "unknown opcode 3"},
        {{0x8B, 0x00}, "unknown opcode 11"},
        {{0x09, 0x00}, "fragmented or oversized control frame"},
        {{0x89, 0x7E, 0x00, 0x7E}, "fragmented or oversized control frame"},
        {{0x82, 0x7F, 0x80, 0, 0, 0, 0, 0, 0, 1}, "frame length out of range"},
    };
    for (const Case& c : cases) {
        WsFrameParser parser;
        std::vector<WsFrame> frames;
        EXPECT_FALSE(parser.Feed(c.bytes.data(), c.bytes.size(), frames)) << c.error;
        EXPECT_EQ(parser.Error(), c.error);
        // A refused parser takes nothing more.
        const Bytes good = ServerFrame(kWsText, B("x"));
        EXPECT_FALSE(parser.Feed(good.data(), good.size(), frames));
        EXPECT_TRUE(frames.empty());
    }
}

TEST(WsMessageAssembler, JoinsFragmentsAroundControlFrames)
{
    WsMessageAssembler assembler;
    std::vector<WsFrame> frames = {
        {kWsText, false, B("Hel")},          {kWsPing, true, B("p")},
        {kWsContinuation, false, B("lo ")},  {kWsPong, true, B("q")},
        {kWsContinuation, true, B("world")},
    };
    using Kind = WsMessageAssembler::Kind;
    // A fragment that leaves the message open gives None, and a control frame is reported at once
    // without disturbing it. The last fragment gives Text, the type of the first frame, although
    // its own opcode is continuation.
    const Kind expected[] = {Kind::None, Kind::Control, Kind::None, Kind::Control, Kind::Text};
    for (std::size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(assembler.Take(frames[i]), expected[i]) << i;
    EXPECT_EQ(assembler.Message(), B("Hello world"));

    // The next message starts clean, and a single frame is a message of its own.
    WsFrame binary{kWsBinary, true, Bytes{1, 2, 3}};
    EXPECT_EQ(assembler.Take(binary), Kind::Binary);
    EXPECT_EQ(assembler.Message(), (Bytes{1, 2, 3}));
}

TEST(WsMessageAssembler, RefusesBrokenSequences)
{
    using Kind = WsMessageAssembler::Kind;
    {
        WsMessageAssembler assembler;
        WsFrame orphan{kWsContinuation, true, B("x")};
        EXPECT_EQ(assembler.Take(orphan), Kind::Error);
        EXPECT_EQ(assembler.Error(), "continuation frame without a message");
    }
    {
        WsMessageAssembler assembler;
        WsFrame first{kWsText, false, B("a")};
        // This frame would be a complete message by itself; it is refused because the text message
        // before it is still open.
        WsFrame second{kWsBinary, true, B("b")};
        EXPECT_EQ(assembler.Take(first), Kind::None);
        EXPECT_EQ(assembler.Take(second), Kind::Error);
        EXPECT_EQ(assembler.Error(), "new message before the last one ended");
    }
}

} // namespace
