// Widgets of destroyed elements are destroyed from the main loop, never inside
// one of their own signals.
#pragma once

#include <gtk/gtk.h>

namespace TavixCanvas::ui_internal {

// Takes over one reference of `widget` and destroys it soon on the UI thread.
void BuryWidget(GtkWidget* widget);
// Destroys every buried widget now (application shutdown).
void FlushGraveyard();

} // namespace TavixCanvas::ui_internal
