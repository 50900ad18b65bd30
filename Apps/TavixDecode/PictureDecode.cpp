#include "PictureDecode.h"

#include "PictureContainer.h"
#include "TavixCanvas/MediaRead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace TavixDecode {

using TavixCanvas::BoundedDecodeSize;
using TavixCanvas::kMostAnimationBytes;
using TavixCanvas::kMostDecodedBytes;
namespace picture_container = TavixCanvas::picture_container;

LoaderPicture::~LoaderPicture()
{
    if (loader) {
        g_object_unref(loader);
    }
}

GdkPixbuf* LoaderPicture::Pixbuf() const
{
    return loader && !tooLarge ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
}

GdkPixbufAnimation* LoaderPicture::Animation() const
{
    return loader && !tooLarge ? gdk_pixbuf_loader_get_animation(loader) : nullptr;
}

namespace {

std::uint64_t Bytes(std::uint64_t width, std::uint64_t height)
{
    return width * height * 4;
}

// Reads the regular file at `path` chunk by chunk into `take` (false: read no
// further): opened without blocking (a named pipe waits for no writer) and
// refused unless the opened descriptor is a regular file. A read that does
// not answer holds only this process, which the window kills. Returns the
// error, empty when read.
std::string ReadRegularFile(const std::string& path, std::uint64_t most,
                            const std::function<bool(const guchar*, std::size_t)>& take)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return std::strerror(errno);
    }
    struct stat st { };
    std::string error;
    if (::fstat(fd, &st) != 0) {
        error = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        error = "not a regular file";
    } else if (most != 0 && static_cast<std::uint64_t>(st.st_size) > most) {
        error = "the file is larger than " + std::to_string(most >> 20) + " MB";
    } else if (::fcntl(fd, F_SETFL, O_RDONLY) != 0) {
        error = std::strerror(errno);
    }
    std::vector<guchar> chunk(256 * 1024);
    while (error.empty()) {
        const ssize_t got = ::read(fd, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            error = std::strerror(errno);
        } else if (got == 0 || !take(chunk.data(), static_cast<std::size_t>(got))) {
            break;
        }
    }
    ::close(fd);
    return error;
}

// An attribute's number in the tag `tag` (`name="123"`, in pixels); 0 when none.
double SvgNumber(const std::string& tag, const char* name)
{
    const std::string key = std::string(name) + "=";
    for (std::size_t at = tag.find(key); at != std::string::npos; at = tag.find(key, at + 1)) {
        if (at == 0 || (tag[at - 1] != ' ' && tag[at - 1] != '\n' && tag[at - 1] != '\t' && tag[at - 1] != '\r')) {
            continue;
        }
        const std::size_t value = at + key.size() + 1;
        if (value >= tag.size() || (tag[value - 1] != '"' && tag[value - 1] != '\'')) {
            return 0;
        }
        char* end = nullptr;
        const double number = std::strtod(tag.c_str() + value, &end);
        const bool pixels = end && (*end == tag[value - 1] || std::strncmp(end, "px", 2) == 0);
        return pixels && number > 0 ? number : 0;
    }
    return 0;
}

// The size an SVG's root element claims, from the file's head; false when it claims none in pixels.
bool SvgClaim(const std::string& head, long& width, long& height)
{
    const std::size_t open = head.find("<svg");
    const std::size_t close = open == std::string::npos ? open : head.find('>', open);
    if (close == std::string::npos) {
        return false;
    }
    const std::string tag = head.substr(open, close - open);
    const double w = SvgNumber(tag, "width");
    const double h = SvgNumber(tag, "height");
    if (w < 1 || h < 1 || w > 1e12 || h > 1e12) {
        return false;
    }
    width = static_cast<long>(w);
    height = static_cast<long>(h);
    return true;
}

} // namespace

namespace {

struct Fitting {
    int boxWidth = 0;
    int boxHeight = 0;
    LoaderPicture* picture = nullptr;
    const std::function<void(int, int)>* sized = nullptr;
};

void OnSizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer data)
{
    auto* fitting = static_cast<Fitting*>(data);
    LoaderPicture& picture = *fitting->picture;
    picture.storedWidth = width;
    picture.storedHeight = height;
    if (fitting->sized && *fitting->sized) {
        (*fitting->sized)(width, height);
    }
    GdkPixbufFormat* format = gdk_pixbuf_loader_get_format(loader);
    picture.scalable = format && gdk_pixbuf_format_is_scalable(format);
    const auto size = BoundedDecodeSize(format, width, height, fitting->boxWidth, fitting->boxHeight);
    if (!size) {
        picture.tooLarge = true;
        gdk_pixbuf_loader_set_size(loader, 0, 0); // the loader stops before taking any memory
        return;
    }
    if (size->first != width || size->second != height) {
        gdk_pixbuf_loader_set_size(loader, size->first, size->second);
        picture.reduced = !picture.scalable && (size->first < width || size->second < height);
    }
}

} // namespace

namespace {

// Bytes of an animation held back from the loader while its frames are
// counted; past this, it is cut after its first frame.
constexpr std::size_t kMostHeldBytes = 64u << 20;

// Gives a file's bytes to the loader as they are read, except where the
// container must be known first: an animated WebP is held until its frames
// are counted (its loader decodes them all at once), an XPM until its
// header's size is checked (its loader decodes before telling the size).
struct PictureFeed {
    LoaderPicture& picture;
    picture_container::FrameScan scan;
    std::string held; // read but not yet given to the loader
    bool holding = true;
    std::string decodeError;

    bool Write(const guchar* bytes, std::size_t size);
    bool Release(); // gives the loader what is held
    bool Take(const guchar* bytes, std::size_t size); // false: read no further
    bool TakeXpm();
    bool TakeAnimation();
};

bool PictureFeed::Write(const guchar* bytes, std::size_t size)
{
    GError* failure = nullptr;
    if (size == 0 || gdk_pixbuf_loader_write(picture.loader, bytes, size, &failure)) {
        return !picture.tooLarge;
    }
    decodeError = !failure                                                          ? "the file could not be decoded"
        : g_error_matches(failure, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_UNKNOWN_TYPE) ? "not a picture in a known format"
                                                                                    : failure->message;
    if (failure) {
        g_error_free(failure);
    }
    return false;
}

bool PictureFeed::Release()
{
    holding = false;
    const std::string bytes = std::move(held);
    held.clear();
    return Write(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
}

bool PictureFeed::Take(const guchar* bytes, std::size_t size)
{
    const bool scanning = scan.Take(bytes, size);
    if (!holding) {
        return Write(bytes, size);
    }
    held.append(reinterpret_cast<const char*>(bytes), size);
    switch (scan.Kind()) {
    case picture_container::Container::Unknown: return true;
    case picture_container::Container::Xpm: return scanning || TakeXpm();
    case picture_container::Container::WebP:
        // Each frame is decoded onto a whole canvas: a canvas over the bound
        // is refused before its first frame.
        if (scan.CanvasWidth() > 0 &&
            Bytes(static_cast<std::uint64_t>(scan.CanvasWidth()), static_cast<std::uint64_t>(scan.CanvasHeight())) >
                kMostDecodedBytes) {
            picture.storedWidth = scan.CanvasWidth();
            picture.storedHeight = scan.CanvasHeight();
            picture.tooLarge = true;
            return false;
        }
        if (scan.Animated() || scanning) {
            return TakeAnimation();
        }
        return Release();
    default: return Release();
    }
}

bool PictureFeed::TakeXpm()
{
    if (scan.CanvasWidth() <= 0) {
        decodeError = "its size cannot be read before decoding it";
        return false;
    }
    picture.storedWidth = scan.CanvasWidth();
    picture.storedHeight = scan.CanvasHeight();
    if (Bytes(static_cast<std::uint64_t>(scan.CanvasWidth()), static_cast<std::uint64_t>(scan.CanvasHeight())) >
        kMostDecodedBytes) {
        picture.tooLarge = true;
        return false;
    }
    return Release();
}

bool PictureFeed::TakeAnimation()
{
    const bool tooMuch = scan.WholeBytes() > kMostAnimationBytes || held.size() > kMostHeldBytes;
    if (!tooMuch) {
        return true; // the loader gets it once the frames are counted (Finish)
    }
    if (scan.FirstFrameEnd() == 0) {
        return Release(); // one frame so far: bounded by the canvas alone
    }
    picture.firstFrameOnly = true;
    held = scan.FirstFrameOnly(held.substr(0, static_cast<std::size_t>(scan.FirstFrameEnd())));
    Release();
    return false;
}

} // namespace

void DecodeFile(LoaderPicture& picture, const std::string& path, int boxWidth, int boxHeight, std::uint64_t most,
                const std::function<void(int, int)>& sized)
{
    picture.loader = gdk_pixbuf_loader_new();
    Fitting fitting{boxWidth, boxHeight, &picture, &sized};
    const gulong handler = g_signal_connect(picture.loader, "size-prepared", G_CALLBACK(OnSizePrepared), &fitting);
    PictureFeed feed{picture, {}, {}, true, {}};
    bool anyBytes = false;
    std::string head; // the first bytes, where a vector picture's size is
    constexpr std::size_t kHead = 64 * 1024;
    std::string error = ReadRegularFile(path, most, [&](const guchar* bytes, std::size_t size) {
        anyBytes = true;
        head.append(reinterpret_cast<const char*>(bytes), std::min(size, kHead - head.size()));
        return feed.Take(bytes, size);
    });
    if (feed.holding && error.empty() && !picture.tooLarge && feed.decodeError.empty()) {
        feed.Release(); // all of it read: an animation within the bound, or a file too short to tell
    }
    GError* failure = nullptr;
    // A picture refused is not closed: the loader would decode what it holds.
    const bool closed = !picture.tooLarge && gdk_pixbuf_loader_close(picture.loader, &failure) != FALSE;
    g_signal_handler_disconnect(picture.loader, handler);
    long claimedWidth = 0;
    long claimedHeight = 0;
    if (!closed && picture.storedWidth <= 0 && picture.scalable == false &&
        SvgClaim(head, claimedWidth, claimedHeight) &&
        Bytes(static_cast<std::uint64_t>(claimedWidth), static_cast<std::uint64_t>(claimedHeight)) >
            kMostDecodedBytes) {
        picture.storedWidth = static_cast<int>(std::min<long>(claimedWidth, INT32_MAX));
        picture.storedHeight = static_cast<int>(std::min<long>(claimedHeight, INT32_MAX));
    }
    if (picture.tooLarge) {
        error = "too large to show (" + std::to_string(picture.storedWidth) + " x " +
            std::to_string(picture.storedHeight) + ")";
    } else if (error.empty() && !feed.decodeError.empty()) {
        error = feed.decodeError;
    } else if (error.empty() && !closed && picture.storedWidth > 0 &&
               Bytes(static_cast<std::uint64_t>(picture.storedWidth),
                     static_cast<std::uint64_t>(picture.storedHeight)) > kMostDecodedBytes) {
        // A loader that fails on a picture larger than the bound (a vector
        // one drawn smaller) says little of why: its size does.
        error = "too large to show (" + std::to_string(picture.storedWidth) + " x " +
            std::to_string(picture.storedHeight) + ")";
    } else if (error.empty() && !closed) {
        error = !anyBytes ? std::string("the file is empty")
            : !failure    ? std::string("the file could not be decoded")
            : g_error_matches(failure, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_UNKNOWN_TYPE)
            ? std::string("not a picture in a known format")
            : std::string(failure->message);
    }
    if (failure) {
        g_error_free(failure);
    }
    picture.complete = error.empty() && closed;
    picture.error = std::move(error);
}

} // namespace TavixDecode
