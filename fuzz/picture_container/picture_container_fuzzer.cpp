// The frame scan of animated pictures and XPM headers (PictureContainer.h):
// the bytes read whole, one at a time and in uneven pieces give the same
// reading, and what it reports stays within what it has seen.
#include "FuzzSupport.h"
#include "PictureContainer.h"

#include <cstdint>
#include <string>

namespace {

using TavixCanvas::picture_container::Container;
using TavixCanvas::picture_container::FrameScan;

// Feeds `data` in pieces of 1, 2, ... `most` bytes over and over (`most` 0:
// all at once), until the scan wants no more.
FrameScan Scanned(const std::uint8_t* data, std::size_t size, std::size_t most)
{
    FrameScan scan;
    std::size_t at = 0;
    std::size_t piece = 1;
    while (at < size) {
        const std::size_t n = most == 0 ? size - at : std::min(piece, size - at);
        if (!scan.Take(data + at, n)) {
            break;
        }
        at += n;
        piece = piece % std::max<std::size_t>(most, 1) + 1;
    }
    return scan;
}

bool SameReading(const FrameScan& a, const FrameScan& b)
{
    return a.Kind() == b.Kind() && a.Animated() == b.Animated() && a.CanvasWidth() == b.CanvasWidth() &&
        a.CanvasHeight() == b.CanvasHeight() && a.Frames() == b.Frames() && a.FirstFrameEnd() == b.FirstFrameEnd() &&
        a.CharsPerPixel() == b.CharsPerPixel();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const FrameScan whole = Scanned(data, size, 0);
    FUZZ_CHECK(SameReading(whole, Scanned(data, size, 7)));
    if (size <= 16384) {
        FUZZ_CHECK(SameReading(whole, Scanned(data, size, 1)));
    }

    // Only what was seen: no frame ends past the bytes, a GIF frame is at
    // least its image descriptor, and an XPM is one frame.
    FUZZ_CHECK(whole.FirstFrameEnd() <= size);
    FUZZ_CHECK(whole.Kind() != Container::Gif || whole.Frames() <= size / 10);
    FUZZ_CHECK(whole.Kind() != Container::Xpm || whole.Frames() <= 1);
    FUZZ_CHECK(whole.CharsPerPixel() >= 0 && whole.CharsPerPixel() <= 31);
    FUZZ_CHECK(whole.Animated() == (whole.Frames() > 1) || whole.Kind() == Container::WebP);
    // Every frame's bytes, or the largest number: never a sum wrapped round.
    const std::uint64_t frame = static_cast<std::uint64_t>(std::max(whole.CanvasWidth(), 0)) *
        static_cast<std::uint64_t>(std::max(whole.CanvasHeight(), 0)) * 4;
    FUZZ_CHECK(whole.Frames() == 0 || whole.WholeBytes() / whole.Frames() == frame || whole.WholeBytes() == UINT64_MAX);
    FUZZ_CHECK(whole.WholeBytes() >= frame * std::min<std::uint64_t>(whole.Frames(), 1));

    // The first frame alone: a GIF gains its trailer, a WebP keeps its length
    // and states it in its RIFF header.
    if (whole.FirstFrameEnd() > 0) {
        const std::string head(reinterpret_cast<const char*>(data), static_cast<std::size_t>(whole.FirstFrameEnd()));
        const std::string cut = whole.FirstFrameOnly(head);
        FUZZ_CHECK(cut.compare(0, std::min<std::size_t>(head.size(), 4), head, 0, 4) == 0);
        FUZZ_CHECK(cut.size() == head.size() + (whole.Kind() == Container::Gif ? 1 : 0));
    }
    return 0;
}
