// The cells of the tree views (details and list), shared by FilerTreeView.cpp,
// FilerDetails.cpp and FilerDetailsRows.cpp.
#pragma once

#include <gtk/gtk.h>

#include "FilerImpl.h"

namespace TavixCanvas {

// A renderer's part of a row: a column of FilerColumns(), or the icon.
constexpr int kIconCell = -1;

void SetCellColumn(GtkCellRenderer* renderer, int column);
int CellColumnOf(GtkCellRenderer* renderer);

// What an icon renderer was last given.
struct IconCellShown {
    GdkPixbuf* icon = nullptr;
    bool cut = false;
    bool set = false;
};

IconCellShown& IconCellShownOf(GtkCellRenderer* renderer);
// The cell data function of every renderer of the tree views (`data`: the Impl).
void ColumnCellData(GtkTreeViewColumn*, GtkCellRenderer* renderer, GtkTreeModel* model, GtkTreeIter* iter,
                    gpointer data);
GtkWidget* NewTreeView(TavixCanvasFilerWidget::Impl* impl);
// The entry's icon and name, as the name column of both tree views shows them.
GtkCellRenderer* PackIconAndName(GtkTreeViewColumn* column, gpointer impl);
void StyleNameCell(GtkCellRenderer* renderer, const FilerStyle& style);
std::string TreeViewCss(const FilerStyle& look);

} // namespace TavixCanvas
