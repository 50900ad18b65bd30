// The frame structure of animated pictures (GIF, WebP) and the size XPM's
// header claims, read from the file's bytes as they arrive, before a loader
// decodes them: GdkPixbuf's WebP loader decodes every frame of an animation
// into a whole canvas when it is closed, and XPM's decodes the whole file
// before it tells the size, so what they will take is judged here first.
// Nothing the file claims is trusted: the scan only counts what it has seen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace TavixCanvas::picture_container {

enum class Container { Unknown, Other, Gif, WebP, Xpm };

// Scans a file's bytes as they come, keeping none of them but what it still
// has to read a field from.
class FrameScan {
public:
    // The next bytes of the file; false once nothing more is to be learnt
    // (the file is of another kind, broken, or scanned to its end).
    bool Take(const unsigned char* bytes, std::size_t size);

    Container Kind() const { return kind_; }
    bool Animated() const { return animated_; }
    int CanvasWidth() const { return width_; }
    int CanvasHeight() const { return height_; }
    std::uint64_t Frames() const { return frames_; } // seen so far
    // Bytes from the file's start to the end of its first frame; 0 until the
    // first frame has ended.
    std::uint64_t FirstFrameEnd() const { return firstFrameEnd_; }
    // XPM: characters a pixel takes, as its header says; 0 when unread.
    int CharsPerPixel() const { return charsPerPixel_; }
    // The decoded bytes of every frame seen so far, at 4 bytes a pixel.
    std::uint64_t WholeBytes() const;
    // The file cut after its first frame, from its first FirstFrameEnd()
    // bytes: a GIF gets its trailer, a WebP's RIFF size is set to match.
    std::string FirstFrameOnly(std::string head) const;

private:
    void Drain(); // reads fields from pending_ while it holds them
    bool Step(); // reads one field from pending_; false: needs more bytes or is done
    bool GifStep();
    bool WebPStep();
    bool XpmStep();
    void Stop() { done_ = true; }
    void Consume(std::size_t n);

    Container kind_ = Container::Unknown;
    bool animated_ = false;
    bool done_ = false;
    int width_ = 0;
    int height_ = 0;
    std::uint64_t frames_ = 0;
    std::uint64_t firstFrameEnd_ = 0;
    std::string pending_; // bytes not yet read
    std::uint64_t offset_ = 0; // of pending_'s first byte in the file
    std::uint64_t skip_ = 0; // bytes to pass over before reading again
    int state_ = 0; // where in its format the scan is
    std::uint64_t chunkRest_ = 0; // WebP: the VP8X chunk's bytes after its header
    int charsPerPixel_ = 0;
};

} // namespace TavixCanvas::picture_container
