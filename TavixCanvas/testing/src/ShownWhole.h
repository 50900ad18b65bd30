// Whether the display shows all of a window (for screenshots).
#pragma once

#include <gdk/gdk.h>

namespace TavixCanvas::ui_internal {

// Mapped, wholly on the screen and under no other window; false where the
// display server cannot tell (not X11).
bool ShownWhole(GdkWindow* window, int width, int height);

} // namespace TavixCanvas::ui_internal
