// The details view: its columns and headers, their style and sort arrows.
#include <gtk/gtk.h>

#include <utility>

#include "TavixCanvas/WidgetStyle.h"
#include "FilerImpl.h"
#include "FilerTextCell.h"
#include "FilerTreeCells.h"

namespace TavixCanvas {

using namespace ui_internal;

namespace {

// The window the column headers are drawn in.
GdkWindow* HeaderWindow(GtkTreeView* view)
{
    // Null when there is no column yet or the headers are hidden; both scroll handlers check for
    // it.
    GtkTreeViewColumn* column = gtk_tree_view_get_column(view, 0);
    GtkWidget* button = column ? gtk_tree_view_column_get_button(column) : nullptr;
    return button && gtk_tree_view_get_headers_visible(view) ? gtk_widget_get_parent_window(button) : nullptr;
}

// At every vertical scroll GTK moves the header window to where it already
// is, and GDK repaints a window moved in place: the headers would be drawn
// again at every scroll. The repaint that move asks for is dropped; one the
// headers asked for before is kept. Connected before the view takes
// `vertical`, so that the first handler runs before the view's.
struct HeaderRepaint {
    GtkTreeView* view;
    // Set only between the two handlers of a scroll. An empty region means nothing was waiting,
    // null that nothing was taken.
    cairo_region_t* pending = nullptr; // the headers' own, taken before the view's handler
    // The header window's x before the view's handler, to tell a sideways move from a move in
    // place.
    int x = 0;
};

void KeepHeadersOnVerticalScroll(GtkTreeView* view, GtkAdjustment* vertical)
{
    // The view owns this record and frees it with itself; the handlers, connected with
    // g_signal_connect_object, end with the view too.
    auto* repaint = new HeaderRepaint{view};
    g_object_set_data_full(G_OBJECT(view), "tc-header-repaint", repaint, [](gpointer p) {
        auto* r = static_cast<HeaderRepaint*>(p);
        if (r->pending) {
            cairo_region_destroy(r->pending);
        }
        delete r;
    });
    g_signal_connect_object(vertical, "value-changed", G_CALLBACK(+[](GtkAdjustment*, gpointer data) {
                                auto* r =
                                    static_cast<HeaderRepaint*>(g_object_get_data(G_OBJECT(data), "tc-header-repaint"));
                                GdkWindow* header = HeaderWindow(r->view);
                                // A region already held is kept, as taking another would lose it.
                                if (!header || r->pending) {
                                    return;
                                }
                                gdk_window_get_position(header, &r->x, nullptr);
                                // This takes the waiting area away from the window, so whatever is
                                // there after the view's handler was asked for by that handler.
                                r->pending = gdk_window_get_update_area(header);
                                if (!r->pending) {
                                    r->pending = cairo_region_create();
                                }
                            }),
                            view, static_cast<GConnectFlags>(0));
    // The second half, connected to run after the view's own handler: it sorts out what the move
    // asked for and gives back what the first half took.
    g_signal_connect_object(vertical, "value-changed", G_CALLBACK(+[](GtkAdjustment*, gpointer data) {
                                auto* r =
                                    static_cast<HeaderRepaint*>(g_object_get_data(G_OBJECT(data), "tc-header-repaint"));
                                GdkWindow* header = HeaderWindow(r->view);
                                // Ownership moves to the local and the field is cleared, so that
                                // the next scroll starts afresh and the record cannot free the
                                // region again.
                                cairo_region_t* pending = std::exchange(r->pending, nullptr);
                                if (!header || !pending) {
                                    if (pending) {
                                        cairo_region_destroy(pending);
                                    }
                                    return;
                                }
                                int x = 0;
                                gdk_window_get_position(header, &x, nullptr);
                                cairo_region_t* moved = gdk_window_get_update_area(header);
                                // With x at -40 before and after, the new area is dropped; from
                                // -40 to -60 it is added to the pending one.
                                if (moved && x != r->x) {
                                    cairo_region_union(pending, moved); // it did move: all of it is new
                                }
                                if (moved) {
                                    cairo_region_destroy(moved);
                                }
                                if (!cairo_region_is_empty(pending)) {
                                    // TRUE takes in the child windows, where the column buttons
                                    // are.
                                    gdk_window_invalidate_region(header, pending, TRUE);
                                }
                                cairo_region_destroy(pending);
                            }),
                            view, G_CONNECT_AFTER);
}

} // namespace

// Details: a column per column of the table that has a width.
void TavixCanvasFilerWidget::Impl::BuildDetails()
{
    details = NewTreeView(this);
    const std::vector<FilerColumn>& columns = FilerColumns();
    // Both lists have a slot for every column of the table, null where the column has no width, so
    // that one index fits all three. Code that walks them must skip the nulls.
    detailsColumns.assign(columns.size(), nullptr);
    headerLabels.assign(columns.size(), nullptr);
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const FilerColumn& spec = columns[c];
        if (spec.width <= 0) {
            continue;
        }
        GtkTreeViewColumn* column = gtk_tree_view_column_new();
        detailsColumns[c] = column;
        // Fixed-height mode, turned on below, requires every column to have fixed sizing.
        gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_FIXED);
        gtk_tree_view_column_set_fixed_width(column, spec.width);
        gtk_tree_view_column_set_resizable(column, TRUE);
        gtk_tree_view_column_set_clickable(column, spec.sortField >= 0);
        headerLabels[c] = gtk_label_new(spec.title);
        gtk_widget_show(headerLabels[c]);
        gtk_tree_view_column_set_widget(column, headerLabels[c]);
        // The first column holds the icon and the name, packed by PackIconAndName; the others have
        // one text cell each.
        if (c == 0) {
            detailsName = PackIconAndName(column, this);
        } else {
            GtkCellRenderer* text = FilerTextCellNew();
            // Where the end matters the dots go at the start, and the end of the text stays
            // readable.
            g_object_set(text, "ellipsize", spec.keepEnd ? PANGO_ELLIPSIZE_START : PANGO_ELLIPSIZE_END, "xalign",
                         spec.xalign, nullptr);
            // The index in the table, not the place in the view: the two differ once a column has
            // been skipped.
            SetCellColumn(text, static_cast<int>(c));
            gtk_tree_view_column_pack_start(column, text, TRUE);
            gtk_tree_view_column_set_cell_data_func(column, text, ColumnCellData, this, nullptr);
        }
        gtk_tree_view_column_set_expand(column, c == 0);
        gtk_tree_view_append_column(GTK_TREE_VIEW(details), column);
        if (spec.sortField < 0) {
            continue;
        }
        // Stored one higher, because field 0 would be a null pointer, the same as no data. Field 0
        // is kept as 1 and read back as 0.
        g_object_set_data(G_OBJECT(column), "tc-sort-field", GINT_TO_POINTER(spec.sortField + 1));
        g_signal_connect(column, "clicked", G_CALLBACK(+[](GtkTreeViewColumn* col, gpointer data) {
                             auto* impl = static_cast<Impl*>(data);
                             const auto field = static_cast<FilerSortField>(
                                 GPOINTER_TO_INT(g_object_get_data(G_OBJECT(col), "tc-sort-field")) - 1);
                             // A click on the column sorted by turns the direction round; any
                             // other column starts ascending.
                             const bool ascending =
                                 impl->self->sortField_ == field ? !impl->self->sortAscending_ : true;
                             impl->self->SetSort(field, ascending);
                         }),
                         this);
    }
    gtk_tree_view_set_fixed_height_mode(GTK_TREE_VIEW(details), TRUE);
    // A second pass, once the columns are complete, tells each cell its column. The list of cells
    // is freed here, the cells themselves stay the column's.
    for (GtkTreeViewColumn* column : detailsColumns) {
        if (!column) {
            continue;
        }
        GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(column));
        for (GList* cell = cells; cell; cell = cell->next) {
            FilerCellSetColumn(GTK_CELL_RENDERER(cell->data), column);
        }
        g_list_free(cells);
    }
    // TRUE stops GTK's own drawing of the view; FALSE leaves it the frame, as when a name is being
    // edited or the cells' places are not known.
    g_signal_connect(details, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer data) -> gboolean {
                         return static_cast<Impl*>(data)->DrawDetailsRows(cr) ? TRUE : FALSE;
                     }),
                     this);
    // This handler and the next only note whether mouse or key came last, and return FALSE so that
    // the view still gets the event. DrawDetailsRow outlines the cursor's row only after a key.
    g_signal_connect(details, "button-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventButton*, gpointer data) -> gboolean {
                         static_cast<Impl*>(data)->detailsKeyFocus = false;
                         return FALSE;
                     }),
                     this);
    g_signal_connect(details, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey*, gpointer data) -> gboolean {
                         static_cast<Impl*>(data)->detailsKeyFocus = true;
                         return FALSE;
                     }),
                     this);
    // Made here rather than by GTK, so that the scroll handlers can be connected before the view
    // has it.
    GtkAdjustment* vertical = gtk_adjustment_new(0, 0, 0, 0, 0, 0);
    KeepHeadersOnVerticalScroll(GTK_TREE_VIEW(details), vertical);
    detailsScroll = FilerScrolled(details, vertical);
}

// Hides or shows the columns meant for a file list only, without rebuilding any. It needs the
// slots BuildDetails fills.
void TavixCanvasFilerWidget::Impl::ShowFileListColumns()
{
    const std::vector<FilerColumn>& columns = FilerColumns();
    for (std::size_t c = 0; c < columns.size(); ++c) {
        if (detailsColumns[c] && columns[c].fileListOnly) {
            gtk_tree_view_column_set_visible(detailsColumns[c], self->showingFileList_);
        }
    }
}

// Sizes and font come from `style`, colours from `look`, which must therefore be up to date before
// the call.
void TavixCanvasFilerWidget::Impl::StyleDetails(const FilerStyle& style)
{
    StyleNameCell(detailsName, style);
    // Starts at 1 because StyleNameCell has dealt with the first column's name cell.
    for (std::size_t c = 1; c < detailsColumns.size(); ++c) {
        if (!detailsColumns[c]) {
            continue;
        }
        GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(detailsColumns[c]));
        for (GList* cell = cells; cell; cell = cell->next) {
            g_object_set(cell->data, "size-points", static_cast<double>(style.fontSize), "family",
                         style.fontFamily.c_str(), nullptr);
            FilerTextCellForget(GTK_CELL_RENDERER(cell->data));
        }
        g_list_free(cells);
    }
    for (GtkWidget* label : headerLabels) {
        if (label) {
            // The theme's header text may be too faint on the list: it takes the list's muted text.
            SetWidgetCss(label,
                         "label { font-size: " + CssNumber(style.headerFontSize) +
                             "pt; color: " + CssColor(look.mutedText) + "; }");
        }
    }
    SetWidgetCss(details, TreeViewCss(look));
    // Rows as high as the font needs; fixed-height mode measures one row.
    gtk_tree_view_columns_autosize(GTK_TREE_VIEW(details));
}

void TavixCanvasFilerWidget::Impl::UpdateSortIndicators()
{
    const std::vector<FilerColumn>& columns = FilerColumns();
    for (std::size_t c = 0; c < columns.size(); ++c) {
        if (!detailsColumns[c]) {
            continue;
        }
        // Set on every column, on or off, so that the column sorted by before loses its arrow.
        const bool on = columns[c].sortField == static_cast<int>(self->sortField_);
        gtk_tree_view_column_set_sort_indicator(detailsColumns[c], on);
        if (on) {
            gtk_tree_view_column_set_sort_order(detailsColumns[c],
                                                self->sortAscending_ ? GTK_SORT_ASCENDING : GTK_SORT_DESCENDING);
        }
    }
}

} // namespace TavixCanvas
