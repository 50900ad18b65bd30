// A flat GtkTreeModel of N rows whose only column is the row's index. The file
// list draws every cell from its own entries through cell data functions, so
// a folder of any size costs the views nothing per row until it is shown.
#pragma once

#include <gtk/gtk.h>

namespace TavixCanvas::ui_internal {

// A new model with `rows` rows (one reference for the caller).
GtkTreeModel* FilerRowModelNew(int rows);
// Grows or shrinks the model to `rows` rows at its end, telling its views
// row by row (the rows before keep their place, and a view its scrolling).
void FilerRowModelResize(GtkTreeModel* model, int rows);
// The index of the row at `iter`.
int FilerRowIndex(GtkTreeIter* iter);

} // namespace TavixCanvas::ui_internal
