// A small picture of one colour for a test's folder. Header only; the test
// links gdk-pixbuf.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <string>

namespace tavix_test {

// Saves a PNG of width x height filled with `rgba` (0xRRGGBBAA), with an alpha
// channel or without; false when it could not be saved.
inline bool SaveSolidPng(const std::string& path, int width, int height, std::uint32_t rgba, bool alpha = false)
{
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha ? TRUE : FALSE, 8, width, height);
    if (!pixbuf) {
        return false;
    }
    gdk_pixbuf_fill(pixbuf, rgba);
    const bool saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr) != FALSE;
    g_object_unref(pixbuf);
    return saved;
}

} // namespace tavix_test
