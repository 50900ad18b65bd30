// Reading pictures and other media for decoding, with bounds: only regular
// files are read (opened without blocking, checked on the opened descriptor),
// a read that does not answer ends the decode instead of holding its queue,
// and a picture's size is known before any pixel is decoded, so the memory a
// file can make a program take stays bounded whatever its header claims.
// Used by the media viewer (and the file manager's preview), the thumbnails
// and the icons of files.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "TavixCanvas/UIExport.h"

namespace TavixCanvas {

// The most memory one decoded picture (or one frame of an animation or a
// video) may take, at 4 bytes a pixel: 256 MB, a picture of 64 megapixels.
// Larger ones are decoded at a reduced size where the format can do that
// while decoding, and refused otherwise.
inline constexpr std::uint64_t kMostDecodedBytes = 256ull << 20;

// The most memory the frames of one animation may take together, each frame a
// whole canvas at 4 bytes a pixel, where the format's loader decodes them all
// at once (WebP). A larger animation shows its first frame only.
inline constexpr std::uint64_t kMostAnimationBytes = kMostDecodedBytes;

// How long a read may go without any byte before the file is given up.
inline constexpr std::chrono::seconds kMediaReadStall{15};

// Streams the bytes of the regular file `path` to `take`, in chunks of at
// most 256 KB, as they are read. The file is opened without blocking (a named
// pipe does not wait for a writer) and refused unless the opened descriptor
// is a regular file ("not a regular file"); when `most` is not 0 a larger
// file is refused too. The reads run on a thread of their own: `cancelled`
// is asked at least every 100 ms, and a read that brings nothing for
// kMediaReadStall (a hung mount) ends the call; the read itself is left to
// finish on its own. While 16 such reads of one file system still wait for it,
// its files are refused at once ("the disk does not answer"); files of other
// file systems are read as ever. `take` returns false to stop early (not an
// error).
// Returns the error, empty when the file was read (or `take` stopped it);
// `*wasCancelled` says whether `cancelled` ended it.
TAVIXCANVAS_UI_API std::string ReadMediaFile(const std::string& path,
                                             const std::function<bool(const guchar*, std::size_t)>& take,
                                             const std::function<bool()>& cancelled = {}, std::uint64_t most = 0,
                                             bool* wasCancelled = nullptr,
                                             std::chrono::milliseconds stall = kMediaReadStall);

namespace decode_helper {
class Helper;
}

// Whose decode it is: what the user waits for (the viewer's picture, a
// preview) or background work (thumbnails, icons). Each has its own decoding
// helpers, a warm spare and a bound on helpers at work at once, so background
// work stuck on a share never holds the user's next picture.
enum class DecodeFor { User, Background };

// The further frames of an animation, made by the decoding helper that
// decoded its first one (which is kept for it until this is destroyed).
class TAVIXCANVAS_UI_API PictureFrames {
public:
    explicit PictureFrames(std::unique_ptr<decode_helper::Helper> helper);
    ~PictureFrames();
    PictureFrames(const PictureFrames&) = delete;
    PictureFrames& operator=(const PictureFrames&) = delete;

    // The next frame, fitted into the box the picture was asked for (a new
    // reference), and how long it stays in `delay` (ms, -1: for ever); null
    // when it could not be made in time. One call at a time, any thread.
    GdkPixbuf* Next(int& delay, const std::function<bool()>& cancelled = {});

private:
    std::unique_ptr<decode_helper::Helper> helper_;
};

// A picture decoded in the decoding helper from the file's bytes, its size
// checked before its pixels are decoded.
struct TAVIXCANVAS_UI_API LoadedPicture {
    LoadedPicture() = default;
    LoadedPicture(const LoadedPicture&) = delete;
    LoadedPicture& operator=(const LoadedPicture&) = delete;
    LoadedPicture(LoadedPicture&& other) noexcept;
    LoadedPicture& operator=(LoadedPicture&& other) noexcept;
    ~LoadedPicture();

    GdkPixbuf* pixbuf = nullptr; // owned: the picture, or an animation's first frame
    std::shared_ptr<PictureFrames> frames; // an animation asked for: its further frames
    int frameDelay = -1; // the first frame's, ms
    int storedWidth = 0; // as the file says, before any turn
    int storedHeight = 0;
    bool turned = false; // the pixbuf is turned by the picture's orientation (width and height swap)
    bool scalable = false; // drawn at any size (vector formats)
    bool reduced = false; // decoded smaller than stored
    bool tooLarge = false; // refused: over kMostDecodedBytes and not reducible
    bool cancelled = false;
    bool complete = false; // the whole file was decoded without error
    bool firstFrameOnly = false; // an animation too large as a whole: its first frame was decoded
    std::string error; // why nothing (or not all) was decoded

    GdkPixbuf* Pixbuf() const { return pixbuf; } // not a new reference; null when none
};

// The size to decode a picture of `width` x `height` in `format` at, fitted
// into `boxWidth` x `boxHeight` (never enlarged unless scalable; 0 x 0: as
// stored), so that decoding takes at most kMostDecodedBytes; nothing when the
// format cannot decode it that small. `scalable` formats are drawn at the box.
TAVIXCANVAS_UI_API std::optional<std::pair<int, int>> BoundedDecodeSize(GdkPixbufFormat* format, int width, int height,
                                                                        int boxWidth, int boxHeight);

// Decodes the picture at `path` into the box as BoundedDecodeSize says, in a
// decoding helper process (TavixDecode, beside the program) limited in
// address space and CPU time, which sends back the finished pixels; it is
// killed when `cancelled` says so (asked every 50 ms), when it does not
// answer within kMostDecodeTime, or dies at a limit: the error then says
// "took too long to decode", "too large to show (W x H)" or "could not be
// read". A picture too large for the bound is not decoded at all (tooLarge).
// An animation whose loader decodes every frame at once is decoded only after
// its frames are counted, and only its first frame when they would take more
// than kMostAnimationBytes; an XPM only after its header's size is checked.
// With `animate`, an animation's first frame comes with its `frames`. A
// decode waits for a helper of its class while the class has its most at
// work (until `cancelled`).
TAVIXCANVAS_UI_API LoadedPicture LoadPicture(const std::string& path, int boxWidth, int boxHeight,
                                             const std::function<bool()>& cancelled = {}, std::uint64_t most = 0,
                                             bool animate = false, DecodeFor decodeFor = DecodeFor::User);

// A frame about a third into the video at `path`, fitted into the box, made
// in the decoding helper as LoadPicture's pictures are (the same limits,
// kills and reasons): the helper probes the video's streams first (see
// ProbeStreamsApart) and answers a file the probe refuses with its refusal;
// it decodes the video alone and scales its frame into the box before it
// becomes RGB. Thumbnails' work: it takes a helper of DecodeFor::Background.
TAVIXCANVAS_UI_API LoadedPicture LoadVideoFrame(const std::string& path, int boxWidth, int boxHeight,
                                                const std::function<bool()>& cancelled = {});

// How long a decode may take before its helper is killed (the environment's
// TAVIX_DECODE_SECONDS, 1 to 600, replaces it).
inline constexpr std::chrono::seconds kMostDecodeTime{20};

// Looks at the streams of the video at `path` in a decoding helper of its
// own (see MediaDecoder.h, CheckMediaStreams): the refusal, empty when a
// player may try. A helper that does not answer in time is killed and the
// file refused ("its streams could not be counted in time").
TAVIXCANVAS_UI_API std::string ProbeStreamsApart(const std::string& path, const std::function<bool()>& cancelled);

} // namespace TavixCanvas
