#include "PictureContainer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

namespace TavixCanvas::picture_container {

namespace {

// Bytes of a header field the scan waits for at most; a field no longer than
// this that has not come is a broken file.
constexpr std::size_t kLongestField = 64 * 1024;

unsigned Le16(const std::string& s, std::size_t at)
{
    return static_cast<unsigned char>(s[at]) | static_cast<unsigned>(static_cast<unsigned char>(s[at + 1])) << 8;
}

unsigned Le24(const std::string& s, std::size_t at)
{
    return Le16(s, at) | static_cast<unsigned>(static_cast<unsigned char>(s[at + 2])) << 16;
}

std::uint32_t Le32(const std::string& s, std::size_t at)
{
    return Le24(s, at) | static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}

void PutLe32(std::string& s, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        s[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

// GIF: where the scan is.
enum GifState { kGifHeader, kGifBlock, kGifExtensionLabel, kGifImage, kGifCodeSize, kGifSubBlock };
// WebP: the file header, then one chunk header after another.
enum WebPState { kWebPHeader, kWebPChunk, kWebPVp8x };

} // namespace

bool FrameScan::Take(const unsigned char* bytes, std::size_t size)
{
    while (!done_ && size > 0) {
        if (skip_ > 0 && pending_.empty()) {
            const std::size_t passed = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, size));
            skip_ -= passed;
            offset_ += passed;
            bytes += passed;
            size -= passed;
            continue;
        }
        // What is kept stays small: only the bytes of the fields still to read.
        const std::size_t taken = std::min(size, kLongestField - std::min(kLongestField, pending_.size()));
        pending_.append(reinterpret_cast<const char*>(bytes), taken);
        bytes += taken;
        size -= taken;
        Drain();
        if (!done_ && pending_.size() >= kLongestField) {
            Stop(); // a field longer than any real header
        }
    }
    return !done_;
}

void FrameScan::Consume(std::size_t n)
{
    pending_.erase(0, n);
    offset_ += n;
}

void FrameScan::Drain()
{
    while (!done_) {
        if (skip_ > 0) {
            if (pending_.empty()) {
                return;
            }
            const std::size_t passed = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, pending_.size()));
            skip_ -= passed;
            Consume(passed);
        } else if (!Step()) {
            return;
        }
    }
}

bool FrameScan::Step()
{
    if (kind_ == Container::Unknown) {
        if (pending_.size() < 12) {
            return false;
        }
        if (pending_.compare(0, 6, "GIF87a") == 0 || pending_.compare(0, 6, "GIF89a") == 0) {
            kind_ = Container::Gif;
        } else if (pending_.compare(0, 4, "RIFF") == 0 && pending_.compare(8, 4, "WEBP") == 0) {
            kind_ = Container::WebP;
        } else if (pending_.compare(0, 9, "/* XPM */") == 0) {
            kind_ = Container::Xpm;
        } else {
            kind_ = Container::Other;
            Stop();
            return false;
        }
    }
    switch (kind_) {
    case Container::Gif: return GifStep();
    case Container::WebP: return WebPStep();
    case Container::Xpm: return XpmStep();
    default: return false;
    }
}

// Header, colour table, then blocks: extensions and images, each followed by
// data sub-blocks, until the trailer.
bool FrameScan::GifStep()
{
    switch (state_) {
    case kGifHeader: {
        if (pending_.size() < 13) {
            return false;
        }
        width_ = static_cast<int>(Le16(pending_, 6));
        height_ = static_cast<int>(Le16(pending_, 8));
        const unsigned flags = static_cast<unsigned char>(pending_[10]);
        Consume(13);
        skip_ = (flags & 0x80) != 0 ? 3u << ((flags & 7) + 1) : 0;
        state_ = kGifBlock;
        return true;
    }
    case kGifBlock: {
        if (pending_.empty()) {
            return false;
        }
        const char introducer = pending_[0];
        Consume(1);
        if (introducer == '\x21') {
            state_ = kGifExtensionLabel;
        } else if (introducer == '\x2c') {
            state_ = kGifImage;
        } else {
            Stop(); // the trailer, or something no decoder reads on from
        }
        return !done_;
    }
    case kGifExtensionLabel:
        if (pending_.empty()) {
            return false;
        }
        Consume(1);
        state_ = kGifSubBlock;
        return true;
    case kGifImage: {
        if (pending_.size() < 9) {
            return false;
        }
        const unsigned flags = static_cast<unsigned char>(pending_[8]);
        Consume(9);
        skip_ = (flags & 0x80) != 0 ? 3u << ((flags & 7) + 1) : 0;
        ++frames_;
        animated_ = frames_ > 1;
        state_ = kGifCodeSize;
        return true;
    }
    case kGifCodeSize:
        if (pending_.empty()) {
            return false;
        }
        Consume(1);
        state_ = kGifSubBlock;
        return true;
    default: { // kGifSubBlock
        if (pending_.empty()) {
            return false;
        }
        const unsigned length = static_cast<unsigned char>(pending_[0]);
        Consume(1);
        if (length == 0) {
            if (frames_ == 1 && firstFrameEnd_ == 0) {
                firstFrameEnd_ = offset_; // an extension before the first image does not end it
            }
            state_ = kGifBlock;
        } else {
            skip_ = length;
        }
        return true;
    }
    }
}

// "RIFF" size "WEBP", then chunks: a first VP8X says whether it is an
// animation and its canvas; each ANMF is a frame.
bool FrameScan::WebPStep()
{
    if (state_ == kWebPHeader) {
        Consume(12);
        state_ = kWebPChunk;
        return true;
    }
    if (state_ == kWebPVp8x) {
        if (pending_.size() < 10) {
            return false;
        }
        animated_ = (static_cast<unsigned char>(pending_[0]) & 0x02) != 0;
        width_ = static_cast<int>(Le24(pending_, 4)) + 1;
        height_ = static_cast<int>(Le24(pending_, 7)) + 1;
        Consume(10);
        skip_ = chunkRest_ - 10;
        state_ = kWebPChunk;
        if (!animated_) {
            Stop();
        }
        return animated_;
    }
    if (pending_.size() < 8) {
        return false;
    }
    const bool first = offset_ == 12;
    const bool vp8x = pending_.compare(0, 4, "VP8X") == 0;
    const bool frame = pending_.compare(0, 4, "ANMF") == 0;
    const std::uint64_t length = Le32(pending_, 4);
    const std::uint64_t padded = length + (length & 1);
    Consume(8);
    if (first) {
        if (!vp8x || length < 10) {
            Stop(); // a still picture: its first chunk is VP8 or VP8L
            return false;
        }
        chunkRest_ = padded;
        state_ = kWebPVp8x;
        return true;
    }
    if (frame) {
        ++frames_;
        if (frames_ == 2) {
            firstFrameEnd_ = offset_ - 8;
        }
    }
    skip_ = padded;
    return true;
}

namespace {

// Where the first string outside comments opens in `text` from `from`;
// npos when the text ends first (in a comment, or before any string).
std::size_t FirstStringOutsideComments(const std::string& text, std::size_t from)
{
    std::size_t at = from;
    while (at < text.size()) {
        if (text[at] == '"') {
            return at;
        }
        if (text.compare(at, 2, "/*") == 0) {
            const std::size_t end = text.find("*/", at + 2);
            if (end == std::string::npos) {
                return std::string::npos;
            }
            at = end + 2;
        } else if (text.compare(at, 2, "//") == 0) {
            const std::size_t end = text.find('\n', at + 2);
            if (end == std::string::npos) {
                return std::string::npos;
            }
            at = end + 1;
        } else {
            ++at;
        }
    }
    return std::string::npos;
}

} // namespace

// "/* XPM */", then C: the first string outside comments holds "width height
// colours chars" (a comment may hold strings of its own).
bool FrameScan::XpmStep()
{
    const std::size_t open = FirstStringOutsideComments(pending_, 9);
    const std::size_t close = open == std::string::npos ? open : pending_.find('"', open + 1);
    if (close == std::string::npos) {
        return false;
    }
    long width = 0;
    long height = 0;
    long colours = 0;
    long chars = 0;
    const std::string values = pending_.substr(open + 1, close - open - 1);
    if (std::sscanf(values.c_str(), "%ld %ld %ld %ld", &width, &height, &colours, &chars) == 4 && width > 0 &&
        height > 0 && width <= 1L << 24 && height <= 1L << 24 && chars > 0 && chars <= 31) {
        width_ = static_cast<int>(width);
        height_ = static_cast<int>(height);
        frames_ = 1;
        charsPerPixel_ = static_cast<int>(chars);
    }
    Stop();
    return false;
}

std::uint64_t FrameScan::WholeBytes() const
{
    // A frame is at most 2^50 bytes (sides below 2^24); many frames of it
    // stay at the largest number rather than wrap to a small one.
    const std::uint64_t frame =
        static_cast<std::uint64_t>(std::max(width_, 0)) * static_cast<std::uint64_t>(std::max(height_, 0)) * 4;
    const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    return frames_ != 0 && frame > most / frames_ ? most : frame * frames_;
}

std::string FrameScan::FirstFrameOnly(std::string head) const
{
    if (kind_ == Container::Gif) {
        head.push_back('\x3b');
    } else if (kind_ == Container::WebP && head.size() >= 12) {
        PutLe32(head, 4, static_cast<std::uint32_t>(head.size() - 8));
    }
    return head;
}

} // namespace TavixCanvas::picture_container
