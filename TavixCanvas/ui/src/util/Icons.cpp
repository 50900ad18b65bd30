/*
 * Turns picture files into pixbufs ready to draw. A load starts a background task that decodes and
 * fits the picture, and the result travels to the caller's callback in a holder shared by both
 * steps. The task stays in the map under its key, so asking again for that key drops the earlier
 * one. Recolouring is a separate step on an icon already made.
 */
#include "util/Icons.h"

#include "TavixCanvas/MediaRead.h"
#include "util/DecodeHelper.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace TavixCanvas::ui_internal {

namespace {

constexpr std::uint64_t kLargestIcon = 4u << 20; // bytes of the file

// The decoded icon fitted into width x height, its shape kept, enlarged too (a new reference).
GdkPixbuf* FittedIcon(GdkPixbuf* decoded, int width, int height)
{
    const int w = gdk_pixbuf_get_width(decoded);
    const int h = gdk_pixbuf_get_height(decoded);
    // The tighter side decides: 64x32 into 24x24 gives min(0.375, 0.75), so 24x12.
    const double scale = std::min(static_cast<double>(width) / w, static_cast<double>(height) / h);
    // A very thin picture could round to 0, which cannot be scaled to: 1000x1 into 16x16 would get
    // height 0, and is held at 1.
    const int fitW = std::clamp(static_cast<int>(std::lround(w * scale)), 1, width);
    const int fitH = std::clamp(static_cast<int>(std::lround(h * scale)), 1, height);
    return fitW == w && fitH == h ? GDK_PIXBUF(g_object_ref(decoded))
                                  : gdk_pixbuf_scale_simple(decoded, fitW, fitH, GDK_INTERP_BILINEAR);
}

// Owns the fitted pixbuf and frees it with the last closure holding it, even if the callback never
// runs. A callback that keeps the icon must take its own reference.
struct IconMade {
    GdkPixbuf* pixbuf = nullptr;
    ~IconMade()
    {
        if (pixbuf) {
            g_object_unref(pixbuf);
        }
    }
};

} // namespace

void IconLoads::Load(const std::string& key, const std::string& path, int width, int height, Show show)
{
    // Needed before the emplace below, which would leave an existing entry in place and discard
    // the new task.
    tasks_.erase(key);
    if (path.empty() || width <= 0 || height <= 0) {
        show(nullptr);
        return;
    }
    auto made = std::make_shared<IconMade>();
    BackgroundTask task = BackgroundTask::StartOn(
        path,
        [path, width, height, made](TaskContext& context) {
            const LoadedPicture picture = decode_helper::LoadPictureWithin(
                path, width, height, context.CancelCheck(), kLargestIcon, DecodeFor::Background, kMostIconPixels);
            if (picture.complete && picture.Pixbuf()) {
                made->pixbuf = FittedIcon(picture.Pixbuf(), width, height);
            } else if (!picture.cancelled) {
                std::fprintf(stderr, "The icon %s is left out: %s\n", path.c_str(),
                             picture.error.empty() ? "it could not be read" : picture.error.c_str());
            }
        },
        [made, show = std::move(show)](TaskEnd end, const std::string&) {
            // A failed decode can still finish, and then shows null; a task that ends otherwise
            // shows nothing.
            if (end == TaskEnd::Finished) {
                show(made->pixbuf);
            }
        });
    tasks_.emplace(key, std::move(task));
}

GdkPixbuf* MaskedIcon(GdkPixbuf* icon, const Color& mask)
{
    // Makes a copy with four channels, which the step of 4 below relies on, and leaves the
    // caller's icon untouched.
    GdkPixbuf* rgba = gdk_pixbuf_add_alpha(icon, FALSE, 0, 0, 0);
    if (!rgba) {
        return nullptr;
    }
    const int rows = gdk_pixbuf_get_height(rgba);
    const int cols = gdk_pixbuf_get_width(rgba);
    const int stride = gdk_pixbuf_get_rowstride(rgba);
    guchar* pixels = gdk_pixbuf_get_pixels(rgba);
    for (int y = 0; y < rows; ++y) {
        // Rows may be padded, so each start comes from the stride and not from the width.
        guchar* p = pixels + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = 0; x < cols; ++x, p += 4) {
            p[0] = mask.r;
            p[1] = mask.g;
            p[2] = mask.b;
            // Opacities multiply: 200 under a mask alpha of 128 gives 100.
            p[3] = static_cast<guchar>(p[3] * mask.a / 255);
        }
    }
    return rgba;
}

} // namespace TavixCanvas::ui_internal
