// The media viewer's position slider: a GtkScale over seconds whose value a
// screen reader reads as a time ("1:05 of 3:20"), not as seconds.
#pragma once

#include <gtk/gtk.h>

namespace TavixCanvas::ui_internal {

// A horizontal scale over 0..1 s (the viewer sets the length), whole seconds.
GtkWidget* NewSeekScale();

} // namespace TavixCanvas::ui_internal
