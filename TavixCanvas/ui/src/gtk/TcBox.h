// The one GTK container of the layer: it gives each child widget exactly the
// rectangle the layout engine computed for the child's element, whatever size
// the widget would like, and paints its own element's background and border.
#pragma once

#include <gtk/gtk.h>

namespace TavixCanvas::ui_internal {

GtkWidget* TcBoxNew();
bool IsTcBox(GtkWidget* widget);
// Inserts `child` at `index` in the box's child order (the order of focus and
// painting); an index past the end appends.
void TcBoxInsert(GtkWidget* box, GtkWidget* child, std::size_t index);
// Natural size the box reports to its window (the root box only).
void TcBoxSetNaturalSize(GtkWidget* box, int width, int height);

}  // namespace TavixCanvas::ui_internal
