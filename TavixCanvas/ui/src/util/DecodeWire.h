// What the window's process and its decoding helper (TavixDecode) say to each
// other over their socket: a request names a file and what to make of it; a
// reply brings a picture's size, a finished frame (its pixels inline, or in a
// sealed memfd passed with the reply) or why there is none. The parent trusts
// none of a reply's numbers before checking them against its own bounds.
#pragma once

#include <cstdint>

namespace TavixCanvas::decode_wire {

inline constexpr std::uint32_t kMagic = 0x54444331; // "TDC1"

enum class Ask : std::uint32_t {
    Picture = 1, // decode `path` into the box
    NextFrame = 2, // the animation decoded last: its next frame
    Probe = 3, // count the streams of the video at `path`; the helper ends after its answer
    VideoFrame = 4, // a frame of the video at `path`, fitted into the box (its streams probed first)
};

struct Request {
    std::uint32_t magic = kMagic;
    Ask ask = Ask::Picture;
    std::int32_t boxWidth = 0;
    std::int32_t boxHeight = 0;
    std::uint64_t most = 0; // largest file taken; 0: any
    std::uint32_t animate = 0; // keep an animation's frames coming
    std::uint32_t pathBytes = 0; // the path follows
};

enum class Says : std::uint32_t {
    Size = 1, // the picture's size as stored, before its pixels are decoded
    Frame = 2, // a picture or a frame; pixels follow (or come as a memfd)
    Failed = 3, // text: why nothing was decoded
    Verdict = 4, // a probe's: text empty when the file may be played
};

inline constexpr std::uint32_t kReduced = 1;
inline constexpr std::uint32_t kScalable = 2;
inline constexpr std::uint32_t kTooLarge = 4;
inline constexpr std::uint32_t kComplete = 8;
inline constexpr std::uint32_t kFirstFrameOnly = 16;
inline constexpr std::uint32_t kAnimated = 32;
inline constexpr std::uint32_t kAlpha = 64;
inline constexpr std::uint32_t kInMemfd = 128;
inline constexpr std::uint32_t kTurned = 256; // turned by its orientation: stored width and height swap

struct Reply {
    std::uint32_t magic = kMagic;
    Says says = Says::Failed;
    std::int32_t width = 0; // of the pixels sent
    std::int32_t height = 0;
    std::int32_t storedWidth = 0;
    std::int32_t storedHeight = 0;
    std::int32_t delay = -1; // an animation frame's, ms
    std::uint32_t flags = 0;
    std::uint32_t textBytes = 0; // the text follows the reply
    std::uint32_t optionBytes = 0; // then a Frame's options: "key\0value\0" each (the picture's text fields)
    std::uint32_t channels = 0; // 3 or 4, 8 bits each, rows packed
    std::uint64_t pixelBytes = 0; // width x height x channels
};

inline constexpr std::uint32_t kMostText = 4096;
inline constexpr std::uint32_t kMostOptions = 16 * 1024;
inline constexpr std::uint32_t kMostPath = 64 * 1024;
// Pixels up to this many bytes come inline; larger ones in a memfd.
inline constexpr std::uint64_t kMostInline = 256 * 1024;

} // namespace TavixCanvas::decode_wire
