// The details view's rows, drawn in one pass at the places GTK gave their cells.
#include <gtk/gtk.h>

#include <algorithm>

#include "FilerImpl.h"
#include "FilerTextCell.h"
#include "FilerTreeCells.h"

namespace TavixCanvas {

namespace {

// A visible column's cells and where they go in a row.
struct PlacedCell {
    GtkCellRenderer* renderer;
    int column; // of FilerColumns(), or kIconCell
    GdkRectangle area;
};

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

bool TavixCanvasFilerWidget::Impl::DrawDetailsRows(cairo_t* cr)
{
    GtkTreeView* view = GTK_TREE_VIEW(details);
    GdkWindow* bin = gtk_tree_view_get_bin_window(view);
    if (!bin || !gtk_cairo_should_draw_window(cr, bin) || !model || modelView != details || self->renaming_ ||
        gtk_tree_view_is_rubber_banding_active(view)) {
        return false;
    }
    const int rows = std::min(gtk_tree_model_iter_n_children(model, nullptr), static_cast<int>(self->entries.size()));
    GtkTreePath* drop = nullptr;
    gtk_tree_view_get_drag_dest_row(view, &drop, nullptr);
    if (drop) {
        gtk_tree_path_free(drop);
        return false; // GTK marks the drop
    }
    if (rows == 0) {
        return false;
    }
    // Rows are of one height (fixed-height mode): the first row's place gives every row's.
    GdkRectangle first{0, 0, 0, 0};
    GtkTreePath* path = gtk_tree_path_new_from_indices(0, -1);
    gtk_tree_view_get_background_area(view, path, nullptr, &first);
    gtk_tree_path_free(path);
    const int height = first.height;
    if (height <= 0) {
        return false;
    }
    std::vector<PlacedCell> cells;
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
            placed = FilerCellPlace(renderer, height, &area) ||
                PredictCellPlace(view, column, renderer, r->next == nullptr, first, &area);
            cells.push_back({renderer, CellColumnOf(renderer), area});
        }
        g_list_free(renderers);
        if (!placed) {
            return false; // GTK draws this frame and places the cells
        }
    }

    cairo_save(cr);
    gtk_cairo_transform_to_window(cr, details, bin);
    GdkRectangle clip{0, 0, 0, 0};
    const int shown = gdk_cairo_get_clip_rectangle(cr, &clip) ? rows : 0; // none: all is clipped
    GtkStyleContext* context = gtk_widget_get_style_context(details);
    const int width = gdk_window_get_width(bin);
    // One background for every row in their plain state; a row in another
    // state (selected, the cursor's) gets its own over it.
    const GtkStateFlags plain = gtk_cell_renderer_get_state(nullptr, details, static_cast<GtkCellRendererState>(0));
    gtk_style_context_save(context);
    gtk_style_context_add_class(context, GTK_STYLE_CLASS_CELL);
    gtk_style_context_set_state(context, plain);
    gtk_render_background(context, cr, clip.x, clip.y, clip.width, clip.height);
    gtk_style_context_restore(context);

    int cursor = -1;
    GtkTreePath* cursorPath = nullptr;
    gtk_tree_view_get_cursor(view, &cursorPath, nullptr);
    if (cursorPath) {
        cursor = gtk_tree_path_get_indices(cursorPath)[0];
        gtk_tree_path_free(cursorPath);
    }
    const bool showFocus = detailsKeyFocus && gtk_widget_has_visible_focus(details);
    GtkTreeSelection* selection = gtk_tree_view_get_selection(view);
    const FilerStyle& style = look;
    const int top = std::max(0, (clip.y - first.y) / height);
    FilerTextBatch batch;
    for (int index = top; index < shown; ++index) {
        const int y = first.y + index * height;
        if (y >= clip.y + clip.height) {
            break;
        }
        GtkTreeIter iter;
        if (!gtk_tree_model_iter_nth_child(model, &iter, nullptr, index)) {
            break;
        }
        const bool selected = gtk_tree_selection_iter_is_selected(selection, &iter);
        unsigned flags = selected ? GTK_CELL_RENDERER_SELECTED : 0;
        if (index == cursor) {
            flags |= GTK_CELL_RENDERER_FOCUSED;
        }
        const GtkStateFlags state =
            gtk_cell_renderer_get_state(nullptr, details, static_cast<GtkCellRendererState>(flags));
        const bool own = state != plain;
        if (own) {
            // Selected text takes the context's colour in this state.
            gtk_style_context_save(context);
            gtk_style_context_add_class(context, GTK_STYLE_CLASS_CELL);
            gtk_style_context_set_state(context, state);
            gtk_render_background(context, cr, 0, y, width, height);
        }
        const FilerEntry& entry = self->entries[static_cast<std::size_t>(index)];
        const float alpha = EntryAlpha(index);
        for (const PlacedCell& cell : cells) {
            GdkRectangle area = cell.area;
            area.y += y;
            if (area.x >= clip.x + clip.width || area.x + area.width <= clip.x) {
                continue;
            }
            if (cell.column == kIconCell) {
                GdkPixbuf* icon = RowIcon(index, IconSize());
                if (!icon) {
                    continue;
                }
                if (IsCut(index)) {
                    // A dimmed icon as GTK's renderer dims it.
                    FilerIconCellSet(cell.renderer, icon, nullptr, true);
                    IconCellShownOf(cell.renderer).set = false;
                    GdkRectangle background{0, y, width, height};
                    gtk_cell_renderer_render(cell.renderer, cr, details, &background, &area,
                                             static_cast<GtkCellRendererState>(flags));
                } else {
                    FilerIconCellDraw(cell.renderer, cr, details, area, FilerIconSurface(icon));
                }
                continue;
            }
            const Color base = cell.column == 0 ? style.text : style.mutedText;
            const GdkRGBA color{base.r / 255.0, base.g / 255.0, base.b / 255.0, alpha};
            FilerTextCellDraw(cell.renderer, cr, details, area, CellText(index, cell.column), color,
                              cell.column == 0 && entry.isBrokenLink, selected, &batch);
        }
        batch.Draw(cr); // the row's texts, under its focus
        if (index == cursor && showFocus) {
            if (!own) {
                gtk_style_context_save(context);
                gtk_style_context_set_state(context, state);
            }
            gtk_render_focus(context, cr, 0, y, width, height);
            if (!own) {
                gtk_style_context_restore(context);
            }
        }
        if (own) {
            gtk_style_context_restore(context);
        }
    }
    cairo_restore(cr);
    if (gtk_cairo_should_draw_window(cr, gtk_widget_get_window(details))) {
        // Drawn whole, not by the window system (a picture of the window):
        // the headers too, as GTK draws them.
        gtk_style_context_save(context);
        gtk_style_context_remove_class(context, GTK_STYLE_CLASS_VIEW);
        for (int n = 0; GtkTreeViewColumn* column = gtk_tree_view_get_column(view, n); ++n) {
            if (gtk_tree_view_column_get_visible(column)) {
                gtk_container_propagate_draw(GTK_CONTAINER(details), gtk_tree_view_column_get_button(column), cr);
            }
        }
        gtk_style_context_restore(context);
    }
    return true;
}

} // namespace TavixCanvas
