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

DecodedPicture::~DecodedPicture()
{
    if (surface) {
        cairo_surface_destroy(surface);
    }
    if (animation) {
        g_object_unref(animation);
    }
}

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
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    cairo_surface_flush(surface);
    unsigned char* target = cairo_image_surface_get_data(surface);
    const int targetStride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y) {
        const guchar* in = source + static_cast<std::ptrdiff_t>(y) * sourceStride;
        auto* out = reinterpret_cast<std::uint32_t*>(target + static_cast<std::ptrdiff_t>(y) * targetStride);
        for (int x = 0; x < width; ++x, in += channels) {
            std::uint32_t r = in[0];
            std::uint32_t g = in[1];
            std::uint32_t b = in[2];
            std::uint32_t a = 255;
            if (alpha) {
                a = in[3];
                r = (r * a + 127) / 255;
                g = (g * a + 127) / 255;
                b = (b * a + 127) / 255;
            }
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

FramePlayer::FramePlayer(GdkPixbufAnimation* animation, DecodeBox box)
    : animation_(GDK_PIXBUF_ANIMATION(g_object_ref(animation))), box_(box)
{ }

FramePlayer::~FramePlayer()
{
    if (iter_) {
        g_object_unref(iter_);
    }
    g_object_unref(animation_);
}

std::shared_ptr<AnimationFrame> FramePlayer::Next()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!iter_) {
        iter_ = gdk_pixbuf_animation_get_iter(animation_, nullptr);
    } else {
        gdk_pixbuf_animation_iter_advance(iter_, nullptr);
    }
    GdkPixbuf* pixbuf = iter_ ? gdk_pixbuf_animation_iter_get_pixbuf(iter_) : nullptr;
    if (!pixbuf) {
        return nullptr;
    }
    auto frame = std::make_shared<AnimationFrame>();
    frame->delay = gdk_pixbuf_animation_iter_get_delay_time(iter_);
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    const double scale = box_.Full()
        ? 1.0
        : std::min({1.0, static_cast<double>(box_.width) / width, static_cast<double>(box_.height) / height});
    if (scale < 1.0) {
        GdkPixbuf* fitted =
            gdk_pixbuf_scale_simple(pixbuf, std::max(1, static_cast<int>(std::lround(width * scale))),
                                    std::max(1, static_cast<int>(std::lround(height * scale))), GDK_INTERP_BILINEAR);
        frame->surface = fitted ? SurfaceOf(fitted) : nullptr;
        if (fitted) {
            g_object_unref(fitted);
        }
    } else {
        frame->surface = SurfaceOf(pixbuf);
    }
    return frame->surface ? frame : nullptr;
}

namespace {

// Whether a stream of `caps` may be decoded: its frames fit the bound.
gboolean FramesFit(GstElement*, GstPad*, GstCaps* caps, gpointer)
{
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
    if (g_signal_lookup("autoplug-continue", G_OBJECT_TYPE(element)) != 0) {
        g_signal_connect(element, "autoplug-continue", G_CALLBACK(FramesFit), nullptr);
    }
}

} // namespace

void BoundVideoFrames(GstElement* playbin)
{
    g_signal_connect(playbin, "element-setup", G_CALLBACK(OnElementSetup), nullptr);
}

std::shared_ptr<DecodedPicture> DecodePicture(const std::string& path, DecodeBox box,
                                              const std::function<bool()>& cancelled)
{
    auto picture = std::make_shared<DecodedPicture>();
    picture->path = path;
    picture->box = box;
    // Read through the bounded reader; the size is checked before any pixel is decoded.
    LoadedPicture loaded = LoadPicture(path, box.Full() ? 0 : box.width, box.Full() ? 0 : box.height, cancelled);
    // Asked for its picture, a loader may decode it once more (a WebP's frames
    // are made anew): not for a picture no longer wanted.
    if (loaded.cancelled || cancelled()) {
        return nullptr;
    }
    const int storedWidth = loaded.storedWidth;
    const int storedHeight = loaded.storedHeight;
    GdkPixbufAnimation* animation = loaded.Animation();
    GdkPixbuf* pixbuf = loaded.Pixbuf();
    if (animation && !gdk_pixbuf_animation_is_static_image(animation) && loaded.complete && !loaded.firstFrameOnly) {
        picture->animation = GDK_PIXBUF_ANIMATION(g_object_ref(animation));
        picture->frames = std::make_shared<FramePlayer>(animation, box);
        picture->width = gdk_pixbuf_animation_get_width(animation);
        picture->height = gdk_pixbuf_animation_get_height(animation);
        picture->alpha = true;
        picture->bytes = static_cast<std::size_t>(picture->width) * static_cast<std::size_t>(picture->height) * 4;
    } else if (pixbuf) {
        // A picture cut short still shows what it holds.
        GdkPixbuf* oriented = gdk_pixbuf_apply_embedded_orientation(pixbuf);
        const char* orientation = gdk_pixbuf_get_option(pixbuf, "orientation");
        const bool turned = orientation && std::atoi(orientation) >= 5;
        picture->surface = cancelled() ? nullptr : SurfaceOf(oriented);
        picture->alpha = gdk_pixbuf_get_has_alpha(oriented);
        const int decodedWidth = gdk_pixbuf_get_width(oriented);
        const int decodedHeight = gdk_pixbuf_get_height(oriented);
        g_object_unref(oriented);
        if (!picture->surface) {
            if (cancelled()) {
                return nullptr;
            }
            picture->error = "not enough memory for the picture";
            return picture;
        }
        picture->reduced = loaded.reduced;
        picture->width = turned ? storedHeight : storedWidth;
        picture->height = turned ? storedWidth : storedHeight;
        if (loaded.scalable || picture->width <= 0 || picture->height <= 0 || !loaded.reduced) {
            picture->width = decodedWidth;
            picture->height = decodedHeight;
        }
        picture->bytes = static_cast<std::size_t>(cairo_image_surface_get_stride(picture->surface)) *
            static_cast<std::size_t>(decodedHeight);
        if (!loaded.complete)
            picture->incomplete = loaded.error.empty() ? "the file could not be decoded whole" : loaded.error;
    } else {
        picture->error = loaded.error.empty() ? "the file could not be decoded" : loaded.error;
    }
    return picture;
}

// ----- the worker

namespace {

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

PictureDecoder::PictureDecoder(std::function<void(std::shared_ptr<DecodedPicture>)> deliver)
    : deliver_(std::move(deliver)),
      queue_(DecodeJob, [this](std::shared_ptr<DecodedPicture> picture) { deliver_(std::move(picture)); })
{
    queue_.SetPlaceOfJobs([](const Job& job) { return job.path; });
}

PictureDecoder::~PictureDecoder()
{
    queue_.Release();
    if (idle_ != 0) {
        g_source_remove(idle_);
    }
}

void PictureDecoder::SetWanted(std::vector<Job> jobs)
{
    if (queue_.Replace(jobs)) {
        return;
    }
    // No application object, so no background task: one decode per idle turn.
    idleWanted_ = std::move(jobs);
    if (idle_ == 0 && !idleWanted_.empty()) {
        idle_ = g_idle_add(
            +[](gpointer self) -> gboolean {
                auto* decoder = static_cast<PictureDecoder*>(self);
                decoder->DecodeNow();
                if (decoder->idleWanted_.empty()) {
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
    const Job job = idleWanted_.front();
    idleWanted_.erase(idleWanted_.begin());
    if (std::shared_ptr<DecodedPicture> picture = DecodePicture(job.path, job.box, [] { return false; })) {
        deliver_(std::move(picture));
    }
}

} // namespace TavixCanvas::ui_internal
