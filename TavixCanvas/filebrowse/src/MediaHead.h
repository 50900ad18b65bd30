// What a video file's head says before any demuxer or decoder reads it:
// Matroska's tracks counted, and the frame sizes that only a codec's own
// header states (Theora in Ogg, FLIC). Plain byte readers: nothing the file
// claims is trusted, every size is checked against the bytes read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace TavixCanvas::ui_internal {

// The most streams (video, audio, subtitles) a file may hold to be played: the
// player gives every stream a queue with a thread of its own, and a decoder.
inline constexpr int kMostMediaStreams = 16;

// Matroska's demuxer announces thousands of streams slowly (each new pad is
// compared with all before it): the tracks are counted from the bytes first.
inline constexpr std::size_t kMostMatroskaHead = 4u << 20; // bytes read for the count

enum class TrackCount { NotMatroska, NeedMore, Counted };

// The TrackEntry elements of the first Tracks element, up to `most` + 1.
TrackCount MatroskaTracks(const std::vector<unsigned char>& bytes, int most, int& tracks);

inline constexpr std::size_t kMostCodecHead = 256u << 10; // bytes read for the codec headers

// A video stream's frames as its codec header states them: the size a user
// knows, and the bytes a decoder takes for one frame.
struct CodecFrames {
    int width = 0;
    int height = 0;
    std::uint64_t bytes = 0;
};

enum class HeadScan { NeedMore, Done };

// Theora's identification header: the frames in blocks of 16 x 16 pixels (the
// decoder's buffers), then the picture within them (what is shown).
bool TheoraIdentFrames(const unsigned char* packet, std::size_t size, CodecFrames& frames);

// A JPEG picture's (a motion-JPEG frame's) size from its start-of-frame
// marker, read before any pixel; false when the bytes hold none before the
// scan starts.
bool JpegFrameSize(const unsigned char* bytes, std::size_t size, CodecFrames& frames);

// An Ogg file's first pages, one per stream, each holding its stream's first
// header: the frames its Theora streams state.
HeadScan OggTheoraFrames(const std::vector<unsigned char>& bytes, std::vector<CodecFrames>& found);

// A FLIC animation's header (its size, a magic number) and its first chunk
// (a frame or a prefix) after the 128 bytes of the header.
HeadScan FlicFrames(const std::vector<unsigned char>& bytes, std::vector<CodecFrames>& found);

std::string LargeVideoText(int width, int height);
std::string LargeVideoStreamsText(int streams, int widest, int highest);

// Why the frames the codec headers state cannot be decoded: one stream's, or
// all of them at once (the player decodes every video stream); empty when
// they fit.
std::string CodecFramesRefusal(const std::vector<CodecFrames>& found);

// The head of the file: Matroska's tracks counted, the codec headers read.
struct FileHead {
    std::vector<unsigned char> bytes;
    TrackCount counted = TrackCount::NeedMore;
    int tracks = 0;
    HeadScan scanned = HeadScan::NeedMore;
    std::vector<CodecFrames> frames;

    // Takes the next bytes; false once nothing more is wanted.
    bool Take(const unsigned char* more, std::size_t size);
};

} // namespace TavixCanvas::ui_internal
