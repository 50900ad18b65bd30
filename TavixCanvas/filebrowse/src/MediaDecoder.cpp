// The media viewer's picture decoding: GdkPixbuf's loaders fed in chunks (so a
// decode can stop half way), scaled while decoding, turned as the picture's
// orientation says, and converted to a cairo surface before the UI thread sees
// it, so drawing is a plain copy.
#include "MediaDecoder.h"

#include "TavixCanvas/MediaRead.h"

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace TavixCanvas::ui_internal {

// A non-null surface belongs to this object. Copying is deleted, so it is destroyed exactly once.
DecodedPicture::~DecodedPicture()
{
    if (surface) {
        cairo_surface_destroy(surface);
    }
}

// Without a surface (an animation, or a decode that failed) the stored width stands in. For a
// reduced picture the two differ: the surface is narrower than `width`.
int DecodedPicture::SurfaceWidth() const
{
    return surface ? cairo_image_surface_get_width(surface) : width;
}

int DecodedPicture::SurfaceHeight() const
{
    return surface ? cairo_image_surface_get_height(surface) : height;
}

namespace {

// The pixbuf's pixels as a cairo surface (premultiplied, native byte order).
cairo_surface_t* SurfaceOf(GdkPixbuf* pixbuf)
{
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int sourceStride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* source = gdk_pixbuf_read_pixels(pixbuf);
    cairo_surface_t* surface =
        cairo_image_surface_create(alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, width, height);
    // Cairo reports failure by status, never by a null pointer, and even the error surface has to
    // be destroyed.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    // Cairo wants a flush before its pixels are written directly and a mark_dirty afterwards, or
    // it may go on using what it had cached.
    cairo_surface_flush(surface);
    unsigned char* target = cairo_image_surface_get_data(surface);
    const int targetStride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y) {
        // The two strides are kept apart because either side may pad its rows; the product is
        // widened first so that a tall picture does not overflow int.
        const guchar* in = source + static_cast<std::ptrdiff_t>(y) * sourceStride;
        auto* out = reinterpret_cast<std::uint32_t*>(target + static_cast<std::ptrdiff_t>(y) * targetStride);
        for (int x = 0; x < width; ++x, in += channels) {
            std::uint32_t r = in[0];
            std::uint32_t g = in[1];
            std::uint32_t b = in[2];
            std::uint32_t a = 255;
            if (alpha) {
                a = in[3];
                // Adding 127 rounds the division to the nearest value: 100 at alpha 129 gives
                // 13027 / 255 = 51, where plain division would give 50.
                r = (r * a + 127) / 255;
                g = (g * a + 127) / 255;
                b = (b * a + 127) / 255;
            }
            // Written as one 32-bit word, which is how cairo defines both formats, so the same
            // shifts hold on either byte order. RGB24 ignores the top byte.
            out[x] = a << 24 | r << 16 | g << 8 | b;
        }
    }
    cairo_surface_mark_dirty(surface);
    return surface;
}

} // namespace

AnimationFrame::~AnimationFrame()
{
    if (surface) {
        cairo_surface_destroy(surface);
    }
}

FramePlayer::FramePlayer(GdkPixbuf* first, int delay, std::shared_ptr<PictureFrames> frames)
    : first_(first), firstDelay_(delay), frames_(std::move(frames))
{ }

FramePlayer::~FramePlayer()
{
    if (first_) {
        g_object_unref(first_);
    }
}

// The lock is held through the helper's call as well, so a second caller waits instead of mixing
// two requests. Taking `first_` out by exchange hands the first frame out once; later calls go to
// `frames_`.
std::shared_ptr<AnimationFrame> FramePlayer::Next()
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto frame = std::make_shared<AnimationFrame>();
    GdkPixbuf* pixbuf = std::exchange(first_, nullptr);
    frame->delay = firstDelay_;
    if (!pixbuf && frames_) {
        pixbuf = frames_->Next(frame->delay);
    }
    if (!pixbuf) {
        return nullptr;
    }
    frame->surface = SurfaceOf(pixbuf);
    // SurfaceOf copied the pixels, so the pixbuf can go at once, whether or not a surface came
    // out.
    g_object_unref(pixbuf);
    return frame->surface ? frame : nullptr;
}

namespace {

// Whether a stream of `caps` may be decoded: its frames fit the bound.
gboolean FramesFit(GstElement*, GstPad*, GstCaps* caps, gpointer)
{
    // Null caps, and structures without a plain integer width and height (sound, for one), pass.
    // Negative sizes count as 0, and the product is made in 64 bits: 30000 x 30000 x 4 is
    // 3,600,000,000, too much for an int.
    for (guint i = 0; caps && i < gst_caps_get_size(caps); ++i) {
        const GstStructure* s = gst_caps_get_structure(caps, i);
        int width = 0;
        int height = 0;
        if (gst_structure_get_int(s, "width", &width) && gst_structure_get_int(s, "height", &height) &&
            static_cast<std::uint64_t>(std::max(width, 0)) * static_cast<std::uint64_t>(std::max(height, 0)) * 4 >
                kMostDecodedBytes) {
            return FALSE;
        }
    }
    return TRUE;
}

void OnElementSetup(GstElement*, GstElement* element, gpointer)
{
    // Playbin reports all kinds of elements here; connecting to a signal that a type lacks would
    // only log a warning, so the type is asked first.
    if (g_signal_lookup("autoplug-continue", G_OBJECT_TYPE(element)) != 0) {
        g_signal_connect(element, "autoplug-continue", G_CALLBACK(FramesFit), nullptr);
    }
}

} // namespace

// The elements that choose decoders are made inside the playbin later on, so they are caught one
// by one as they are set up.
void BoundVideoFrames(GstElement* playbin)
{
    g_signal_connect(playbin, "element-setup", G_CALLBACK(OnElementSetup), nullptr);
}

std::string CheckMediaStreams(const std::string& path, const std::function<bool()>& cancelled)
{
    return ProbeStreamsApart(path, cancelled);
}

// Null means cancelled and nothing else. A failure gives a picture with `error` set, an animation
// one with `frames` and no surface, a still one with a surface. Callers tell the cases apart by
// these fields.
std::shared_ptr<DecodedPicture> DecodePicture(const std::string& path, DecodeBox box,
                                              const std::function<bool()>& cancelled)
{
    auto picture = std::make_shared<DecodedPicture>();
    picture->path = path;
    picture->box = box;
    // Decoded in the helper; the size is checked before any pixel is decoded.
    LoadedPicture loaded =
        LoadPicture(path, box.Full() ? 0 : box.width, box.Full() ? 0 : box.height, cancelled, 0, true);
    // Asked once more after loading, so a finished decode that nobody wants by now is dropped too.
    // `cancelled` must hold a callable: an empty function would throw here.
    if (loaded.cancelled || cancelled()) {
        return nullptr;
    }
    GdkPixbuf* pixbuf = loaded.Pixbuf();
    if (!pixbuf) {
        picture->error = loaded.error.empty() ? "could not be read" : loaded.error;
        return picture;
    }
    // The stored size is the one before turning, so a quarter turn swaps it: 4000 x 3000 becomes
    // 3000 x 4000.
    const int storedWidth = loaded.turned ? loaded.storedHeight : loaded.storedWidth;
    const int storedHeight = loaded.turned ? loaded.storedWidth : loaded.storedHeight;
    if (loaded.frames) {
        // FramePlayer gives up the reference it is handed, so it gets one of its own; the pixbuf
        // itself is never unreferenced in this function.
        picture->frames = std::make_shared<FramePlayer>(GDK_PIXBUF(g_object_ref(pixbuf)), loaded.frameDelay,
                                                        std::move(loaded.frames));
        picture->width = storedWidth;
        picture->height = storedHeight;
        picture->alpha = true;
        // Counts a single frame at the stored size, whatever the box.
        picture->bytes = static_cast<std::size_t>(picture->width) * static_cast<std::size_t>(picture->height) * 4;
        return picture;
    }
    // A picture cut short still shows what it holds.
    picture->surface = SurfaceOf(pixbuf);
    picture->alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    const int decodedWidth = gdk_pixbuf_get_width(pixbuf);
    const int decodedHeight = gdk_pixbuf_get_height(pixbuf);
    if (!picture->surface) {
        picture->error = "not enough memory for the picture";
        return picture;
    }
    picture->reduced = loaded.reduced;
    picture->width = storedWidth;
    picture->height = storedHeight;
    // Only a reduced raster picture keeps its stored size: a 6000 x 4000 photo decoded to 1500 x
    // 1000 still reports 6000 x 4000, while SurfaceWidth gives 1500. Otherwise the decoded size is
    // the picture's size.
    if (loaded.scalable || picture->width <= 0 || picture->height <= 0 || !loaded.reduced) {
        picture->width = decodedWidth;
        picture->height = decodedHeight;
    }
    picture->bytes = static_cast<std::size_t>(cairo_image_surface_get_stride(picture->surface)) *
        static_cast<std::size_t>(decodedHeight);
    if (!loaded.complete) {
        picture->incomplete = loaded.error.empty() ? "the file could not be decoded whole" : loaded.error;
    }
    return picture;
}

// ----- the worker

namespace {

// A failed decode is still a result and goes on to the viewer with its error; only a cancelled one
// yields no value.
std::optional<std::shared_ptr<DecodedPicture>> DecodeJob(PictureDecoder::Job& job,
                                                         const std::function<bool()>& cancelled)
{
    std::shared_ptr<DecodedPicture> picture = DecodePicture(job.path, job.box, cancelled);
    if (!picture) {
        return std::nullopt; // no longer wanted
    }
    return picture;
}

} // namespace

// The queue's callback holds a bare `this` and uses `deliver_`, which is declared before `queue_`
// and so is built before it and destroyed after it.
PictureDecoder::PictureDecoder(std::function<void(std::shared_ptr<DecodedPicture>)> deliver)
    : deliver_(std::move(deliver)),
      queue_(DecodeJob, [this](std::shared_ptr<DecodedPicture> picture) { deliver_(std::move(picture)); })
{
    queue_.SetPlaceOfJobs([](const Job& job) { return job.path; });
}

// Both the queue and the idle source point back at this object, so both are let go before its
// members are destroyed.
PictureDecoder::~PictureDecoder()
{
    queue_.Release();
    if (idle_ != 0) {
        g_source_remove(idle_);
    }
}

// With jobs B, A, C the first Replace leaves B as the only one wanted, and the second puts A and C
// behind it. When Replace returns false the list is worked off by an idle source instead.
void PictureDecoder::SetWanted(std::vector<Job> jobs)
{
    // A decode running for another file than the one shown (the one left, now
    // a neighbour) is stopped first, its helper killed: the picture shown
    // never waits for it. Still wanted, it is decoded again afterwards.
    if (!jobs.empty() && queue_.Replace({jobs.front()}) && queue_.Replace(jobs)) {
        return;
    }
    if (jobs.empty() && queue_.Replace(jobs)) {
        return;
    }
    // No application object, so no background task: one decode per idle turn.
    idleWanted_ = std::move(jobs);
    // One source serves every list: if it is already installed it finds the new jobs on its next
    // turn. A list emptied meanwhile makes DecodeNow return at once, and the source then removes
    // itself.
    if (idle_ == 0 && !idleWanted_.empty()) {
        idle_ = g_idle_add(
            +[](gpointer self) -> gboolean {
                auto* decoder = static_cast<PictureDecoder*>(self);
                decoder->DecodeNow();
                if (decoder->idleWanted_.empty()) {
                    // Cleared as the source ends, so that the destructor does not remove a dead id
                    // and the next SetWanted installs a new source.
                    decoder->idle_ = 0;
                    return G_SOURCE_REMOVE;
                }
                return G_SOURCE_CONTINUE;
            },
            this);
    }
}

void PictureDecoder::DecodeNow()
{
    if (idleWanted_.empty()) {
        return;
    }
    // The job is copied and taken off the list before decoding, because `deliver_` may call
    // SetWanted and replace the list.
    const Job job = idleWanted_.front();
    idleWanted_.erase(idleWanted_.begin());
    // Nothing can cancel this decode: it holds the UI thread until it is done, which is why each
    // idle turn takes one job only.
    if (std::shared_ptr<DecodedPicture> picture = DecodePicture(job.path, job.box, [] { return false; })) {
        deliver_(std::move(picture));
    }
}

} // namespace TavixCanvas::ui_internal
