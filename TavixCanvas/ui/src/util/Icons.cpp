#include "util/Icons.h"

#include "TavixCanvas/MediaRead.h"

#include <cstdint>

namespace TavixCanvas::ui_internal {

GdkPixbuf* LoadIcon(const std::string& path, int width, int height, const Color* mask)
{
    if (path.empty() || width <= 0 || height <= 0) {
        return nullptr;
    }
    constexpr std::uint64_t kLargestIcon = 4u << 20; // bytes
    const LoadedPicture picture = LoadPicture(path, width, height, {}, kLargestIcon);
    GdkPixbuf* decoded = picture.complete ? picture.Pixbuf() : nullptr;
    if (!decoded) {
        return nullptr;
    }
    GdkPixbuf* loaded = gdk_pixbuf_get_width(decoded) == width && gdk_pixbuf_get_height(decoded) == height
        ? GDK_PIXBUF(g_object_ref(decoded))
        : gdk_pixbuf_scale_simple(decoded, width, height, GDK_INTERP_BILINEAR);
    if (!loaded) {
        return nullptr;
    }
    if (!mask) {
        return loaded;
    }
    GdkPixbuf* rgba = gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
    g_object_unref(loaded);
    if (!rgba) {
        return nullptr;
    }
    const int rows = gdk_pixbuf_get_height(rgba);
    const int cols = gdk_pixbuf_get_width(rgba);
    const int stride = gdk_pixbuf_get_rowstride(rgba);
    guchar* pixels = gdk_pixbuf_get_pixels(rgba);
    for (int y = 0; y < rows; ++y) {
        guchar* p = pixels + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = 0; x < cols; ++x, p += 4) {
            p[0] = mask->r;
            p[1] = mask->g;
            p[2] = mask->b;
            p[3] = static_cast<guchar>(p[3] * mask->a / 255);
        }
    }
    return rgba;
}

} // namespace TavixCanvas::ui_internal
