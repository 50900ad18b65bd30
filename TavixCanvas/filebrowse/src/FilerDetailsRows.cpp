// The details view's rows, drawn in one pass at the places GTK gave their cells.
#include <gtk/gtk.h>

#include <algorithm>

#include "FilerImpl.h"
#include "FilerTextCell.h"
#include "FilerTreeCells.h"

namespace TavixCanvas {

namespace {

// Where GTK would place `renderer` of `column` in the first row, whose
// background area is `row`, before it drew any: the column's cell area, the
// renderer's part of it as the column's cell area lays it out (the last
// renderer taking the rest, others clipped to it), less the area's focus
// border. False where GTK would not draw it so (grid lines, right to left, a
// hidden renderer or one past the column's end).
bool PredictCellPlace(GtkTreeView* view, GtkTreeViewColumn* column, GtkCellRenderer* renderer, bool last,
                      const GdkRectangle& row, GdkRectangle* place)
{
    if (gtk_tree_view_get_grid_lines(view) != GTK_TREE_VIEW_GRID_LINES_NONE ||
        gtk_widget_get_direction(GTK_WIDGET(view)) == GTK_TEXT_DIR_RTL || !gtk_cell_renderer_get_visible(renderer)) {
        return false;
    }
    GdkRectangle cellArea{0, 0, 0, 0};
    GtkTreePath* path = gtk_tree_path_new_from_indices(0, -1);
    gtk_tree_view_get_cell_area(view, path, column, &cellArea);
    gtk_tree_path_free(path);
    int offset = 0;
    int width = 0;
    if (cellArea.width <= 0 || cellArea.height <= 0 ||
        !gtk_tree_view_column_cell_get_position(column, renderer, &offset, &width)) {
        return false;
    }
    GdkRectangle cell{cellArea.x + offset, cellArea.y, width, cellArea.height};
    const int end = cellArea.x + cellArea.width;
    if (cell.x > end || cell.x + cell.width < cellArea.x) {
        return false; // GTK stops before it
    }
    cell.width = last ? end - cell.x : std::min(cell.width, end - cell.x);
    GdkRectangle inner{0, 0, 0, 0};
    gtk_cell_area_inner_cell_area(gtk_cell_layout_get_area(GTK_CELL_LAYOUT(column)), GTK_WIDGET(view), &cell, &inner);
    if (inner.width <= 0 || inner.height <= 0) {
        return false;
    }
    *place = {inner.x, inner.y - row.y, inner.width, inner.height};
    return true;
}

} // namespace

// A visible column's cells and where they go in a row.
struct FilerPlacedCell {
    GtkCellRenderer* renderer;
    int column; // of FilerColumns(), or kIconCell
    GdkRectangle area;
};

// A frame of the details rows: where they are, and what it draws them with.
struct FilerDetailsFrame {
    GtkTreeView* view = nullptr;
    GdkWindow* bin = nullptr;
    int rows = 0;
    GdkRectangle first{0, 0, 0, 0}; // the first row's background area
    int height = 0; // of every row (fixed-height mode)
    std::vector<FilerPlacedCell> cells;
    // Set once the cairo context is in the rows' window.
    GdkRectangle clip{0, 0, 0, 0};
    GtkStyleContext* context = nullptr;
    int width = 0;
    GtkStateFlags plain = GTK_STATE_FLAG_NORMAL; // the state of a row neither selected nor the cursor's
    GtkTreeSelection* selection = nullptr;
    int cursor = -1;
    bool showFocus = false;
};

bool TavixCanvasFilerWidget::Impl::PlaceDetailsRows(cairo_t* cr, FilerDetailsFrame& frame)
{
    GtkTreeView* view = GTK_TREE_VIEW(details);
    GdkWindow* bin = gtk_tree_view_get_bin_window(view);
    // An editor in the rows is GTK's to draw (these frames draw no children),
    // whatever started it.
    bool editor = false;
    gtk_container_foreach(
        GTK_CONTAINER(details), [](GtkWidget*, gpointer any) { *static_cast<bool*>(any) = true; }, &editor);
    if (!bin || !gtk_cairo_should_draw_window(cr, bin) || !model || modelView != details || self->renaming_ || editor ||
        gtk_tree_view_is_rubber_banding_active(view)) {
        return false;
    }
    const int rows = std::min(gtk_tree_model_iter_n_children(model, nullptr), static_cast<int>(self->entries_.size()));
    GtkTreePath* drop = nullptr;
    gtk_tree_view_get_drag_dest_row(view, &drop, nullptr);
    if (drop) {
        gtk_tree_path_free(drop);
        return false; // GTK marks the drop
    }
    if (rows == 0) {
        return false;
    }
    frame.view = view;
    frame.bin = bin;
    frame.rows = rows;
    // Rows are of one height (fixed-height mode): the first row's place gives every row's.
    GtkTreePath* path = gtk_tree_path_new_from_indices(0, -1);
    gtk_tree_view_get_background_area(view, path, nullptr, &frame.first);
    gtk_tree_path_free(path);
    frame.height = frame.first.height;
    if (frame.height <= 0) {
        return false;
    }
    for (int n = 0; GtkTreeViewColumn* column = gtk_tree_view_get_column(view, n); ++n) {
        if (!gtk_tree_view_column_get_visible(column)) {
            continue;
        }
        GList* renderers = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(column));
        bool placed = true;
        for (GList* r = renderers; r && placed; r = r->next) {
            auto* renderer = GTK_CELL_RENDERER(r->data);
            GdkRectangle area{0, 0, 0, 0};
            // A new view's cells, never drawn by GTK: where it would place them.
            placed = FilerCellPlace(renderer, frame.height, &area) ||
                PredictCellPlace(view, column, renderer, r->next == nullptr, frame.first, &area);
            frame.cells.push_back({renderer, CellColumnOf(renderer), area});
        }
        g_list_free(renderers);
        if (!placed) {
            return false; // GTK draws this frame and places the cells
        }
    }
    return true;
}

bool TavixCanvasFilerWidget::Impl::DrawDetailsRows(cairo_t* cr)
{
    FilerDetailsFrame frame;
    if (!PlaceDetailsRows(cr, frame)) {
        return false;
    }
    cairo_save(cr);
    gtk_cairo_transform_to_window(cr, details, frame.bin);
    const int shown = gdk_cairo_get_clip_rectangle(cr, &frame.clip) ? frame.rows : 0; // none: all is clipped
    frame.context = gtk_widget_get_style_context(details);
    frame.width = gdk_window_get_width(frame.bin);
    // One background for every row in their plain state; a row in another
    // state (selected, the cursor's) gets its own over it.
    frame.plain = gtk_cell_renderer_get_state(nullptr, details, static_cast<GtkCellRendererState>(0));
    gtk_style_context_save(frame.context);
    gtk_style_context_add_class(frame.context, GTK_STYLE_CLASS_CELL);
    gtk_style_context_set_state(frame.context, frame.plain);
    gtk_render_background(frame.context, cr, frame.clip.x, frame.clip.y, frame.clip.width, frame.clip.height);
    gtk_style_context_restore(frame.context);

    GtkTreePath* cursorPath = nullptr;
    gtk_tree_view_get_cursor(frame.view, &cursorPath, nullptr);
    if (cursorPath) {
        frame.cursor = gtk_tree_path_get_indices(cursorPath)[0];
        gtk_tree_path_free(cursorPath);
    }
    frame.showFocus = detailsKeyFocus && gtk_widget_has_visible_focus(details);
    frame.selection = gtk_tree_view_get_selection(frame.view);
    const int top = std::max(0, (frame.clip.y - frame.first.y) / frame.height);
    FilerTextBatch batch;
    for (int index = top; index < shown; ++index) {
        if (frame.first.y + index * frame.height >= frame.clip.y + frame.clip.height ||
            !DrawDetailsRow(cr, frame, index, batch)) {
            break;
        }
    }
    cairo_restore(cr);
    if (gtk_cairo_should_draw_window(cr, gtk_widget_get_window(details))) {
        DrawDetailsHeaders(cr);
    }
    return true;
}

bool TavixCanvasFilerWidget::Impl::DrawDetailsRow(cairo_t* cr, const FilerDetailsFrame& frame, int index,
                                                  FilerTextBatch& batch)
{
    GtkTreeIter iter;
    if (!gtk_tree_model_iter_nth_child(model, &iter, nullptr, index)) {
        return false;
    }
    const int y = frame.first.y + index * frame.height;
    GtkStyleContext* context = frame.context;
    const bool selected = gtk_tree_selection_iter_is_selected(frame.selection, &iter);
    unsigned flags = selected ? GTK_CELL_RENDERER_SELECTED : 0;
    if (index == frame.cursor) {
        flags |= GTK_CELL_RENDERER_FOCUSED;
    }
    const GtkStateFlags state = gtk_cell_renderer_get_state(nullptr, details, static_cast<GtkCellRendererState>(flags));
    const bool own = state != frame.plain;
    if (own) {
        // Selected text takes the context's colour in this state.
        gtk_style_context_save(context);
        gtk_style_context_add_class(context, GTK_STYLE_CLASS_CELL);
        gtk_style_context_set_state(context, state);
        gtk_render_background(context, cr, 0, y, frame.width, frame.height);
    }
    const FilerEntry& entry = self->entries_[static_cast<std::size_t>(index)];
    for (const FilerPlacedCell& cell : frame.cells) {
        GdkRectangle area = cell.area;
        area.y += y;
        if (area.x >= frame.clip.x + frame.clip.width || area.x + area.width <= frame.clip.x) {
            continue;
        }
        if (cell.column != kIconCell) {
            const Color ink = EntryInk(index, cell.column == 0 ? look.text : look.mutedText, look.background);
            const GdkRGBA color{ink.r / 255.0, ink.g / 255.0, ink.b / 255.0, 1.0};
            FilerTextCellDraw(cell.renderer, cr, details, area, CellText(index, cell.column), color,
                              cell.column == 0 && entry.isBrokenLink, selected, &batch);
        } else if (GdkPixbuf* icon = RowIcon(index, IconSize()); icon && IsCut(index)) {
            // A dimmed icon as GTK's renderer dims it.
            FilerIconCellSet(cell.renderer, icon, nullptr, true);
            IconCellShownOf(cell.renderer).set = false;
            GdkRectangle background{0, y, frame.width, frame.height};
            gtk_cell_renderer_render(cell.renderer, cr, details, &background, &area,
                                     static_cast<GtkCellRendererState>(flags));
        } else if (icon) {
            FilerIconCellDraw(cell.renderer, cr, details, area, FilerIconSurface(icon));
        }
    }
    batch.Draw(cr); // the row's texts, under its focus
    if (index == frame.cursor && frame.showFocus) {
        if (!own) {
            gtk_style_context_save(context);
            gtk_style_context_set_state(context, state);
        }
        gtk_render_focus(context, cr, 0, y, frame.width, frame.height);
        if (!own) {
            gtk_style_context_restore(context);
        }
    }
    if (own) {
        gtk_style_context_restore(context);
    }
    return true;
}

// Drawn whole, not by the window system (a picture of the window): the
// headers too, as GTK draws them.
void TavixCanvasFilerWidget::Impl::DrawDetailsHeaders(cairo_t* cr)
{
    GtkStyleContext* context = gtk_widget_get_style_context(details);
    gtk_style_context_save(context);
    gtk_style_context_remove_class(context, GTK_STYLE_CLASS_VIEW);
    for (int n = 0; GtkTreeViewColumn* column = gtk_tree_view_get_column(GTK_TREE_VIEW(details), n); ++n) {
        if (gtk_tree_view_column_get_visible(column)) {
            gtk_container_propagate_draw(GTK_CONTAINER(details), gtk_tree_view_column_get_button(column), cr);
        }
    }
    gtk_style_context_restore(context);
}

} // namespace TavixCanvas
