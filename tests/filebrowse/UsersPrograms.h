// The desktop programs as users run them: the optimised build's programs (the
// folder ./build.sh test names in TAVIX_OPTIMISED_BIN) under an address-space
// limit a user may have; and a pixel of another program's shown window.
#pragma once

#include "TavixCanvas/Color.h"
#include "tavix_test_ui/Programs.h"

#include <gdk/gdkx.h>
#include <glib.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace browse_test {

// The address space (RLIMIT_AS) a user's session may give a program: 4 GB.
constexpr std::uint64_t kUsersAddressSpace = 4ull << 30;

// Said by a case that runs the optimised programs when there are none.
constexpr const char* kNoOptimisedPrograms =
    "TAVIX_OPTIMISED_BIN names no folder of optimised programs (./build.sh test sets it for the label optimised)";

// The optimised build's program `name` ("TavixViewer"), or "" when
// TAVIX_OPTIMISED_BIN is not set or holds no such program.
inline std::string OptimisedProgram(const char* name)
{
    const char* bin = std::getenv("TAVIX_OPTIMISED_BIN");
    if (bin == nullptr || *bin == '\0')
        return {};
    const std::string path = std::string(bin) + "/" + name;
    return g_file_test(path.c_str(), G_FILE_TEST_IS_EXECUTABLE) ? path : std::string();
}

// Whether the pixel of the shown window `title` (another program's) half way
// down, `across` of its width plus `offset` pixels from its left, is drawn in
// `colour`.
inline bool ShownPixelIs(const std::string& title, double across, int offset, TavixCanvas::Color colour)
{
    const unsigned long xid = tavix_test_ui::FindShownWindow(title);
    GdkWindow* window = xid ? gdk_x11_window_foreign_new_for_display(gdk_display_get_default(), xid) : nullptr;
    if (!window)
        return false;
    const int width = gdk_window_get_width(window);
    const int x = static_cast<int>(width * across) + offset;
    GdkPixbuf* pixel =
        x >= 0 && x < width ? gdk_pixbuf_get_from_window(window, x, gdk_window_get_height(window) / 2, 1, 1) : nullptr;
    g_object_unref(window);
    if (!pixel)
        return false;
    const guchar* p = gdk_pixbuf_read_pixels(pixel);
    const bool near =
        std::abs(p[0] - colour.r) < 24 && std::abs(p[1] - colour.g) < 24 && std::abs(p[2] - colour.b) < 24;
    g_object_unref(pixel);
    return near;
}

// Whether the middle of the shown window `title` is drawn in `colour`.
inline bool MiddleIs(const std::string& title, TavixCanvas::Color colour)
{
    return ShownPixelIs(title, 0.5, 0, colour);
}

} // namespace browse_test
