// A video file's head (MediaHead.h): Matroska's tracks counted, Theora's
// frames in Ogg, FLIC's and a JPEG frame's read. The head taken in pieces,
// as the bounded reader gives it, reads as the whole bytes do, and the
// counts stay bounded.
#include "FuzzSupport.h"
#include "MediaHead.h"

#include "TavixCanvas/MediaRead.h"

#include <cstdint>
#include <vector>

namespace {

using namespace TavixCanvas::ui_internal;

// The head fed in pieces of 1, 2, ... `most` bytes until it wants no more.
FileHead Taken(const std::uint8_t* data, std::size_t size, std::size_t most)
{
    FileHead head;
    std::size_t at = 0;
    std::size_t piece = 1;
    while (at < size) {
        const std::size_t n = std::min(piece, size - at);
        if (!head.Take(data + at, n)) {
            break;
        }
        at += n;
        piece = piece % most + 1;
    }
    return head;
}

bool SameFrames(const std::vector<CodecFrames>& a, const std::vector<CodecFrames>& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].width != b[i].width || a[i].height != b[i].height || a[i].bytes != b[i].bytes) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<unsigned char> bytes(data, data + size);

    int tracks = 0; // as the head starts: a Cluster before any Tracks counts none
    const TrackCount counted = MatroskaTracks(bytes, kMostMediaStreams, tracks);
    FUZZ_CHECK(counted != TrackCount::Counted || (tracks >= 0 && tracks <= kMostMediaStreams + 1));

    std::vector<CodecFrames> frames;
    const HeadScan ogg = OggTheoraFrames(bytes, frames);
    FUZZ_CHECK(frames.size() <= static_cast<std::size_t>(kMostMediaStreams) + 1);
    const HeadScan flic = FlicFrames(bytes, frames);
    const std::string refusal = CodecFramesRefusal(frames);
    std::uint64_t total = 0;
    bool large = false;
    for (const CodecFrames& f : frames) {
        FUZZ_CHECK(f.width >= 0 && f.height >= 0);
        large = large || f.bytes > TavixCanvas::kMostDecodedBytes;
        total += f.bytes;
    }
    FUZZ_CHECK(refusal.empty() == (!large && total <= TavixCanvas::kMostDecodedBytes));

    // A motion-JPEG frame's header: its size as stated, within 16 bits.
    CodecFrames jpeg;
    if (JpegFrameSize(data, size, jpeg)) {
        FUZZ_CHECK(jpeg.width >= 0 && jpeg.width <= 65535 && jpeg.height >= 0 && jpeg.height <= 65535);
        FUZZ_CHECK(jpeg.bytes == static_cast<std::uint64_t>(jpeg.width) * static_cast<std::uint64_t>(jpeg.height) * 4);
    }

    // Pieces as small as one byte: what the head settles on is what the whole
    // bytes say (once settled, more bytes change nothing).
    for (const std::size_t most : {std::size_t{1}, std::size_t{13}}) {
        if (size > 65536 && most == 1) {
            continue;
        }
        const FileHead head = Taken(data, size, most);
        FUZZ_CHECK(head.bytes.size() <= std::max(kMostMatroskaHead, kMostCodecHead) + most);
        if (head.counted == TrackCount::Counted) {
            FUZZ_CHECK(counted == TrackCount::Counted && head.tracks == tracks);
        }
        if (head.scanned == HeadScan::Done) {
            FUZZ_CHECK(ogg == HeadScan::Done && flic == HeadScan::Done && SameFrames(head.frames, frames));
        }
    }
    return 0;
}
