// The one GTK container of the layer: it gives each child widget exactly the
// rectangle the layout engine computed for the child's element, whatever size
// the widget would like, and paints its own element's background and border.
#pragma once

#include <gtk/gtk.h>

#include <cstddef>

namespace TavixCanvas {
class TavixCanvasUIElement;
}

namespace TavixCanvas::ui_internal {

GtkWidget* TcBoxNew();
bool IsTcBox(GtkWidget* widget);
// Inserts `child` at `index` in the box's child order (the order of focus and
// painting); an index past the end appends.
void TcBoxInsert(GtkWidget* box, GtkWidget* child, std::size_t index);
// `widget` now belongs to `element` (null: to none). Boxes keep the element of
// each child and their own beside the widget, so that a layout pass does not
// look them up.
void TcBoxNoteElement(GtkWidget* widget, TavixCanvasUIElement* element);
// Natural size the box reports to its window (the root box only).
void TcBoxSetNaturalSize(GtkWidget* box, int width, int height);

} // namespace TavixCanvas::ui_internal
