// The file list's GTK views: details and list (tree views), the icon sizes (an
// icon view) and the drawing area of the drawn views; their cells, selection,
// renaming in place, keys and context menu.
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <map>
#include <set>
#include <utility>

#include "TavixCanvas/Clipboard.h"
#include "TavixCanvas/FileUtil.h"
#include "TavixCanvas/Window.h"
#include "TavixCanvas/WidgetStyle.h"
#include "BrowseCss.h"
#include "FilerImpl.h"
#include "FilerRowModel.h"
#include "FilerTextCell.h"

namespace TavixCanvas {

using namespace ui_internal;

namespace {

// A renderer's part of a row: a column of FilerColumns(), or the icon.
constexpr int kIconCell = -1;

void SetCellColumn(GtkCellRenderer* renderer, int column)
{
    g_object_set_data(G_OBJECT(renderer), "tc-column", GINT_TO_POINTER(column + 2));
}

int CellColumnOf(GtkCellRenderer* renderer)
{
    return GPOINTER_TO_INT(g_object_get_data(G_OBJECT(renderer), "tc-column")) - 2;
}

// What an icon renderer was last given.
struct IconCellShown {
    GdkPixbuf* icon = nullptr;
    bool cut = false;
    bool set = false;
};

IconCellShown& IconCellShownOf(GtkCellRenderer* renderer)
{
    static const GQuark quark = g_quark_from_static_string("tc-icon-shown");
    auto* shown = static_cast<IconCellShown*>(g_object_get_qdata(G_OBJECT(renderer), quark));
    if (!shown) {
        shown = new IconCellShown();
        g_object_set_qdata_full(G_OBJECT(renderer), quark, shown,
                                [](gpointer p) { delete static_cast<IconCellShown*>(p); });
    }
    return *shown;
}

void CellData(GtkCellRenderer* renderer, GtkTreeModel*, GtkTreeIter* iter, gpointer data)
{
    auto* impl = static_cast<TavixCanvasFilerWidget::Impl*>(data);
    const int index = FilerRowIndex(iter);
    if (index < 0 || static_cast<std::size_t>(index) >= impl->self->entries.size()) {
        return;
    }
    const int column = CellColumnOf(renderer);
    if (column == kIconCell) {
        // A surface made once per icon: a pixbuf would be turned into one
        // at every draw of every row. A cut entry's icon is dimmed from its
        // pixbuf, as GTK dims insensitive icons.
        // Rows of one type share an icon: the renderer is told only of a
        // change (it holds what it was given, so a pointer seen before is
        // still the same object).
        GdkPixbuf* icon = impl->RowIcon(index, impl->IconSize());
        const bool cut = impl->IsCut(index);
        IconCellShown& shown = IconCellShownOf(renderer);
        if (shown.set && shown.icon == icon && shown.cut == cut)
            return;
        FilerIconCellSet(renderer, icon, icon ? FilerIconSurface(icon) : nullptr, cut);
        shown = {icon, cut, true};
        return;
    }
    const FilerEntry& entry = impl->self->entries[static_cast<std::size_t>(index)];
    const FilerStyle& style = impl->look;
    const float alpha = impl->EntryAlpha(index);
    const Color base = column == 0 ? style.text : style.mutedText;
    const GdkRGBA color{base.r / 255.0, base.g / 255.0, base.b / 255.0, alpha};
    const std::string& text = impl->CellText(index, column);
    const bool strike = column == 0 && entry.isBrokenLink;
    FilerTextCellSet(renderer, text, color, strike);
}

void ColumnCellData(GtkTreeViewColumn*, GtkCellRenderer* renderer, GtkTreeModel* model, GtkTreeIter* iter,
                    gpointer data)
{
    CellData(renderer, model, iter, data);
}

int IndexOfPathString(const gchar* path)
{
    GtkTreePath* p = gtk_tree_path_new_from_string(path);
    const int index = p && gtk_tree_path_get_depth(p) == 1 ? gtk_tree_path_get_indices(p)[0] : -1;
    if (p) {
        gtk_tree_path_free(p);
    }
    return index;
}

} // namespace

// Selects the name without its extension, so typing replaces just that. The
// entry selects all of its text when it takes the focus, after this signal:
// the selection is made once that has happened.
void SelectStemLater(GtkEntry* entry, const std::string& name, bool folder)
{
    const std::string_view ext = ExtensionOfName(name);
    const glong length = g_utf8_strlen(name.c_str(), -1);
    const glong stem = ext.empty() || folder ? length : length - g_utf8_strlen(std::string(ext).c_str(), -1) - 1;
    g_object_set_data(G_OBJECT(entry), "tc-stem", GINT_TO_POINTER(static_cast<int>(stem)));
    g_idle_add(
        +[](gpointer data) -> gboolean {
            auto* e = GTK_ENTRY(data);
            if (gtk_widget_get_parent(GTK_WIDGET(e))) {
                gtk_editable_select_region(GTK_EDITABLE(e), 0,
                                           GPOINTER_TO_INT(g_object_get_data(G_OBJECT(e), "tc-stem")));
            }
            g_object_unref(e);
            return G_SOURCE_REMOVE;
        },
        g_object_ref(entry));
}

namespace {

// The text of a renamed entry arrived; the rename reloads the list, which is
// not done inside the view's own signal.
struct PendingRename {
    TavixCanvasFilerWidget::Impl* impl;
    int index;
    std::string name;
    std::weak_ptr<bool> alive;
};

void RenameEdited(GtkCellRendererText* renderer, gchar* path, gchar* text, gpointer data)
{
    auto* impl = static_cast<TavixCanvasFilerWidget::Impl*>(data);
    g_object_set(renderer, "editable", FALSE, nullptr);
    g_object_set_data(G_OBJECT(impl->stack), "tc-editable", nullptr);
    impl->RenameEnded();
    impl->FinishRenameLater(IndexOfPathString(path), text ? text : "");
}

} // namespace

void TavixCanvasFilerWidget::Impl::FinishRenameLater(int index, const std::string& newName)
{
    ++renamesFinishing;
    g_idle_add(
        +[](gpointer p) -> gboolean {
            auto* job = static_cast<PendingRename*>(p);
            if (!job->alive.expired()) {
                --job->impl->renamesFinishing;
                job->impl->FinishRename(job->index, job->name);
            }
            delete job;
            return G_SOURCE_REMOVE;
        },
        new PendingRename{this, index, newName, alive});
}

// ----- building

// Icons per icon name list and size, loaded once from the icon theme.
GdkPixbuf* FilerThemeIcon(GIcon* icon, int size)
{
    static auto* cache = new std::map<std::pair<std::string, int>, GdkPixbuf*>();
    if (!icon) {
        return nullptr;
    }
    gchar* name = g_icon_to_string(icon);
    const auto key = std::make_pair(std::string(name ? name : ""), size);
    g_free(name);
    auto it = cache->find(key);
    if (it != cache->end()) {
        return it->second;
    }
    GdkPixbuf* pixbuf = nullptr;
    GtkIconInfo* info =
        gtk_icon_theme_lookup_by_gicon(gtk_icon_theme_get_default(), icon, size, GTK_ICON_LOOKUP_FORCE_SIZE);
    if (info) {
        pixbuf = gtk_icon_info_load_icon(info, nullptr);
        g_object_unref(info);
    }
    cache->emplace(key, pixbuf); // a missing icon is remembered too
    return pixbuf;
}

void DrawLinkEmblem(cairo_t* cr, double x, double y, int size, bool broken)
{
    const double r = std::max(4.0, size * 0.17);
    const double cx = x + r + size * 0.02;
    const double cy = y + size - r - size * 0.02;
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
    if (broken) {
        cairo_set_source_rgb(cr, 0.80, 0.16, 0.14);
    } else {
        cairo_set_source_rgb(cr, 1.0, 1.0, 1.0);
    }
    cairo_fill_preserve(cr);
    cairo_set_line_width(cr, std::max(1.0, r * 0.16));
    cairo_set_source_rgb(cr, 0.35, 0.35, 0.38);
    cairo_stroke(cr);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_width(cr, std::max(1.2, r * 0.28));
    const double a = r * 0.45;
    if (broken) {
        cairo_set_source_rgb(cr, 1.0, 1.0, 1.0);
        cairo_move_to(cr, cx - a, cy - a);
        cairo_line_to(cr, cx + a, cy + a);
        cairo_move_to(cr, cx + a, cy - a);
        cairo_line_to(cr, cx - a, cy + a);
        cairo_stroke(cr);
    } else {
        // A bent arrow pointing up and right, as links are drawn on desktops.
        cairo_set_source_rgb(cr, 0.15, 0.15, 0.18);
        cairo_move_to(cr, cx - a, cy + a);
        cairo_curve_to(cr, cx - a, cy - a * 0.2, cx - a * 0.2, cy - a * 0.6, cx + a, cy - a * 0.6);
        cairo_stroke(cr);
        cairo_move_to(cr, cx + a * 0.25, cy - a * 1.3);
        cairo_line_to(cr, cx + a, cy - a * 0.6);
        cairo_line_to(cr, cx + a * 0.25, cy + a * 0.1);
        cairo_stroke(cr);
    }
    cairo_restore(cr);
}

cairo_surface_t* FilerIconSurface(GdkPixbuf* icon)
{
    static auto* cache = new std::unordered_map<GdkPixbuf*, cairo_surface_t*>();
    cairo_surface_t*& surface = (*cache)[icon];
    if (!surface) {
        surface = gdk_cairo_surface_create_from_pixbuf(icon, 1, nullptr);
    }
    return surface;
}

GdkPixbuf* FilerEmblemed(GdkPixbuf* icon, bool broken)
{
    static auto* cache = new std::map<std::pair<GdkPixbuf*, bool>, GdkPixbuf*>();
    const auto key = std::make_pair(icon, broken);
    if (const auto it = cache->find(key); it != cache->end()) {
        return it->second;
    }
    const int width = gdk_pixbuf_get_width(icon);
    const int height = gdk_pixbuf_get_height(icon);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    gdk_cairo_set_source_pixbuf(cr, icon, 0, 0);
    cairo_paint(cr);
    DrawLinkEmblem(cr, 0, 0, std::min(width, height), broken);
    cairo_destroy(cr);
    GdkPixbuf* marked = gdk_pixbuf_get_from_surface(surface, 0, 0, width, height);
    cairo_surface_destroy(surface);
    cache->emplace(key, marked); // the theme's icons live as long, so does this
    return marked;
}

namespace {

GtkWidget* Scrolled(GtkWidget* child, GtkAdjustment* vertical = nullptr)
{
    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, vertical);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
    gtk_style_context_add_class(gtk_widget_get_style_context(scroll), "tc-filer-scroll");
    gtk_container_add(GTK_CONTAINER(scroll), child);
    gtk_widget_show_all(scroll);
    return scroll;
}

} // namespace

void TavixCanvasFilerWidget::Impl::BuildViews()
{
    EnsureFileBrowsingCss();
    stack = gtk_stack_new();
    gtk_stack_set_transition_type(GTK_STACK(stack), GTK_STACK_TRANSITION_TYPE_NONE);
    gtk_stack_set_hhomogeneous(GTK_STACK(stack), FALSE);
    gtk_stack_set_vhomogeneous(GTK_STACK(stack), FALSE);
    detailsColumns.assign(FilerColumns().size(), nullptr); // none until details is made
    iconScroll = Scrolled(BuildGrid()); // the icon sizes: a drawn grid as wide as the list
    ConnectKeys(icons);
    gtk_stack_add_named(GTK_STACK(stack), iconScroll, "icons");
    gtk_widget_show_all(stack);
}

void TavixCanvasFilerWidget::Impl::EnsureView(FilerViewType type)
{
    const FilerStyle& style = self->GetStyle();
    switch (type) {
    case FilerViewType::Details:
        if (details) {
            return;
        }
        BuildDetails();
        ConnectTreeView(details);
        ConnectKeys(details);
        ConnectTreeRename(detailsName);
        gtk_stack_add_named(GTK_STACK(stack), detailsScroll, "details");
        StyleDetails(style);
        ShowFileListColumns();
        UpdateSortIndicators();
        break;
    case FilerViewType::List:
        if (list) {
            return;
        }
        BuildList();
        ConnectTreeView(list);
        ConnectKeys(list);
        ConnectTreeRename(listName);
        gtk_stack_add_named(GTK_STACK(stack), listScroll, "list");
        StyleList(style);
        break;
    case FilerViewType::SizeBars:
    case FilerViewType::Treemap:
        if (drawn) {
            return;
        }
        BuildDrawn();
        ConnectKeys(drawn);
        gtk_stack_add_named(GTK_STACK(stack), drawnScroll, "drawn");
        StyleDrawn();
        break;
    default: return; // the grid is always there
    }
    gtk_widget_queue_resize(stack);
}

namespace {

GtkWidget* NewTreeView()
{
    GtkWidget* view = gtk_tree_view_new();
    gtk_style_context_add_class(gtk_widget_get_style_context(view), "tc-filer-view");
    gtk_tree_view_set_enable_search(GTK_TREE_VIEW(view), FALSE);
    gtk_tree_view_set_rubber_banding(GTK_TREE_VIEW(view), TRUE);
    gtk_tree_selection_set_mode(gtk_tree_view_get_selection(GTK_TREE_VIEW(view)), GTK_SELECTION_MULTIPLE);
    return view;
}

// The entry's icon and name, as the name column of both tree views shows them.
GtkCellRenderer* PackIconAndName(GtkTreeViewColumn* column, gpointer impl)
{
    GtkCellRenderer* icon = FilerIconCellNew();
    SetCellColumn(icon, kIconCell);
    gtk_tree_view_column_pack_start(column, icon, FALSE);
    gtk_tree_view_column_set_cell_data_func(column, icon, ColumnCellData, impl, nullptr);
    GtkCellRenderer* name = FilerTextCellNew();
    g_object_set(name, "ellipsize", PANGO_ELLIPSIZE_MIDDLE, nullptr); // the extension stays
    SetCellColumn(name, 0);
    gtk_tree_view_column_pack_start(column, name, TRUE);
    gtk_tree_view_column_set_cell_data_func(column, name, ColumnCellData, impl, nullptr);
    return name;
}

} // namespace

namespace {

// The window the column headers are drawn in.
GdkWindow* HeaderWindow(GtkTreeView* view)
{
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
    cairo_region_t* pending = nullptr; // the headers' own, taken before the view's handler
    int x = 0;
};

void KeepHeadersOnVerticalScroll(GtkTreeView* view, GtkAdjustment* vertical)
{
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
                                if (!header || r->pending) {
                                    return;
                                }
                                gdk_window_get_position(header, &r->x, nullptr);
                                r->pending = gdk_window_get_update_area(header);
                                if (!r->pending) {
                                    r->pending = cairo_region_create();
                                }
                            }),
                            view, static_cast<GConnectFlags>(0));
    g_signal_connect_object(vertical, "value-changed", G_CALLBACK(+[](GtkAdjustment*, gpointer data) {
                                auto* r =
                                    static_cast<HeaderRepaint*>(g_object_get_data(G_OBJECT(data), "tc-header-repaint"));
                                GdkWindow* header = HeaderWindow(r->view);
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
                                if (moved && x != r->x) {
                                    cairo_region_union(pending, moved); // it did move: all of it is new
                                }
                                if (moved) {
                                    cairo_region_destroy(moved);
                                }
                                if (!cairo_region_is_empty(pending)) {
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
    details = NewTreeView();
    const std::vector<FilerColumn>& columns = FilerColumns();
    detailsColumns.assign(columns.size(), nullptr);
    headerLabels.assign(columns.size(), nullptr);
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const FilerColumn& spec = columns[c];
        if (spec.width <= 0) {
            continue;
        }
        GtkTreeViewColumn* column = gtk_tree_view_column_new();
        detailsColumns[c] = column;
        gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_FIXED);
        gtk_tree_view_column_set_fixed_width(column, spec.width);
        gtk_tree_view_column_set_resizable(column, TRUE);
        gtk_tree_view_column_set_clickable(column, spec.sortField >= 0);
        headerLabels[c] = gtk_label_new(spec.title);
        gtk_widget_show(headerLabels[c]);
        gtk_tree_view_column_set_widget(column, headerLabels[c]);
        if (c == 0) {
            detailsName = PackIconAndName(column, this);
        } else {
            GtkCellRenderer* text = FilerTextCellNew();
            g_object_set(text, "ellipsize", spec.keepEnd ? PANGO_ELLIPSIZE_START : PANGO_ELLIPSIZE_END, "xalign",
                         spec.xalign, nullptr);
            SetCellColumn(text, static_cast<int>(c));
            gtk_tree_view_column_pack_start(column, text, TRUE);
            gtk_tree_view_column_set_cell_data_func(column, text, ColumnCellData, this, nullptr);
        }
        gtk_tree_view_column_set_expand(column, c == 0);
        gtk_tree_view_append_column(GTK_TREE_VIEW(details), column);
        if (spec.sortField < 0) {
            continue;
        }
        g_object_set_data(G_OBJECT(column), "tc-sort-field", GINT_TO_POINTER(spec.sortField + 1));
        g_signal_connect(column, "clicked", G_CALLBACK(+[](GtkTreeViewColumn* col, gpointer data) {
                             auto* impl = static_cast<Impl*>(data);
                             const auto field = static_cast<FilerSortField>(
                                 GPOINTER_TO_INT(g_object_get_data(G_OBJECT(col), "tc-sort-field")) - 1);
                             const bool ascending = impl->self->sortField == field ? !impl->self->sortAscending : true;
                             impl->self->SetSort(field, ascending);
                         }),
                         this);
    }
    gtk_tree_view_set_fixed_height_mode(GTK_TREE_VIEW(details), TRUE);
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
    g_signal_connect(details, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer data) -> gboolean {
                         return static_cast<Impl*>(data)->DrawDetailsRows(cr) ? TRUE : FALSE;
                     }),
                     this);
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
    GtkAdjustment* vertical = gtk_adjustment_new(0, 0, 0, 0, 0, 0);
    KeepHeadersOnVerticalScroll(GTK_TREE_VIEW(details), vertical);
    detailsScroll = Scrolled(details, vertical);
}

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

void TavixCanvasFilerWidget::Impl::ShowFileListColumns()
{
    const std::vector<FilerColumn>& columns = FilerColumns();
    for (std::size_t c = 0; c < columns.size(); ++c) {
        if (detailsColumns[c] && columns[c].fileListOnly) {
            gtk_tree_view_column_set_visible(detailsColumns[c], self->showingFileList);
        }
    }
}

// List: icon and name only; a file list's entries tell their folder in a tooltip.
void TavixCanvasFilerWidget::Impl::BuildList()
{
    list = NewTreeView();
    gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(list), FALSE);
    listColumn = gtk_tree_view_column_new();
    gtk_tree_view_column_set_sizing(listColumn, GTK_TREE_VIEW_COLUMN_FIXED);
    gtk_tree_view_column_set_expand(listColumn, TRUE);
    listName = PackIconAndName(listColumn, this);
    gtk_tree_view_append_column(GTK_TREE_VIEW(list), listColumn);
    gtk_tree_view_set_fixed_height_mode(GTK_TREE_VIEW(list), TRUE);
    gtk_widget_set_has_tooltip(list, TRUE);
    g_signal_connect(
        list, "query-tooltip",
        G_CALLBACK(+[](GtkWidget* w, gint x, gint y, gboolean keyboard, GtkTooltip* tooltip,
                       gpointer data) -> gboolean {
            auto* impl = static_cast<Impl*>(data);
            GtkTreePath* path = nullptr;
            if (!impl->self->showingFileList ||
                !gtk_tree_view_get_tooltip_context(GTK_TREE_VIEW(w), &x, &y, keyboard, nullptr, &path, nullptr)) {
                return FALSE;
            }
            const int index = gtk_tree_path_get_indices(path)[0];
            gtk_tree_view_set_tooltip_row(GTK_TREE_VIEW(w), tooltip, path);
            gtk_tree_path_free(path);
            if (index < 0 || static_cast<std::size_t>(index) >= impl->self->entries.size()) {
                return FALSE;
            }
            gtk_tooltip_set_text(tooltip, ValidUtf8(impl->self->entries[static_cast<std::size_t>(index)].path).c_str());
            return TRUE;
        }),
        this);
    listScroll = Scrolled(list);
}

// Size bars and treemap: one drawing area.
void TavixCanvasFilerWidget::Impl::BuildDrawn()
{
    drawn = FilerAccessibleView(false, this);
    gtk_widget_set_can_focus(drawn, TRUE);
    gtk_widget_add_events(drawn, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_KEY_PRESS_MASK);
    drawnScroll = Scrolled(drawn);
    g_signal_connect(drawn, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer data) -> gboolean {
                         auto* impl = static_cast<Impl*>(data);
                         if (impl->self->viewType == FilerViewType::Treemap) {
                             impl->DrawTreemap(cr);
                         } else {
                             impl->DrawSizeBars(cr);
                         }
                         return FALSE;
                     }),
                     this);
    g_signal_connect(drawn, "size-allocate", G_CALLBACK(+[](GtkWidget*, GdkRectangle*, gpointer data) {
                         auto* impl = static_cast<Impl*>(data);
                         if (impl->self->viewType == FilerViewType::Treemap) {
                             impl->LayoutTiles();
                         }
                     }),
                     this);
    g_signal_connect(drawn, "button-press-event",
                     G_CALLBACK(+[](GtkWidget* w, GdkEventButton* e, gpointer data) -> gboolean {
                         auto* impl = static_cast<Impl*>(data);
                         gtk_widget_grab_focus(w);
                         const int index = impl->DrawnIndexAt(e->x, e->y);
                         gboolean done = FALSE;
                         if (!impl->LeftPress(w, e, index, &done)) {
                             return done;
                         }
                         impl->ClickSelect(index, e->state);
                         return TRUE;
                     }),
                     this);
}

void TavixCanvasFilerWidget::Impl::ConnectTreeView(GtkWidget* view)
{
    g_signal_connect(gtk_tree_view_get_selection(GTK_TREE_VIEW(view)), "changed",
                     G_CALLBACK(+[](GtkTreeSelection*, gpointer data) {
                         auto* impl = static_cast<Impl*>(data);
                         if (impl->quiet == 0) {
                             impl->PullSelection();
                         }
                     }),
                     this);
    g_signal_connect(view, "row-activated",
                     G_CALLBACK(+[](GtkTreeView*, GtkTreePath* path, GtkTreeViewColumn*, gpointer data) {
                         static_cast<Impl*>(data)->self->OpenEntry(gtk_tree_path_get_indices(path)[0]);
                     }),
                     this);
    // Right clicks (the drawn views take theirs).
    g_signal_connect(view, "button-press-event",
                     G_CALLBACK(+[](GtkWidget* w, GdkEventButton* e, gpointer data) -> gboolean {
                         auto* impl = static_cast<Impl*>(data);
                         if (e->type != GDK_BUTTON_PRESS || e->button != 3) {
                             return FALSE;
                         }
                         GtkTreePath* path = nullptr;
                         gtk_tree_view_get_path_at_pos(GTK_TREE_VIEW(w), static_cast<gint>(e->x),
                                                       static_cast<gint>(e->y), &path, nullptr, nullptr, nullptr);
                         int index = path ? gtk_tree_path_get_indices(path)[0] : -1;
                         if (path) {
                             gtk_tree_path_free(path);
                         }
                         if (static_cast<std::size_t>(index) >= impl->self->entries.size()) {
                             index = -1; // an empty row of a folder still read
                         }
                         impl->RightClick(w, index, e->x_root, e->y_root);
                         return TRUE;
                     }),
                     this);
}

void TavixCanvasFilerWidget::Impl::ConnectKeys(GtkWidget* view)
{
    g_signal_connect(view, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* e, gpointer data) -> gboolean {
                         auto* impl = static_cast<Impl*>(data);
                         if (impl->gridEntry && gtk_widget_is_focus(impl->gridEntry)) {
                             return FALSE; // keys the rename entry left
                         }
                         return impl->HandleKey(e) ? TRUE : FALSE;
                     }),
                     this);
}

void TavixCanvasFilerWidget::Impl::ConnectTreeRename(GtkCellRenderer* renderer)
{
    g_signal_connect(renderer, "editing-started",
                     G_CALLBACK(+[](GtkCellRenderer*, GtkCellEditable* editable, gchar*, gpointer data) {
                         auto* impl = static_cast<Impl*>(data);
                         impl->self->renaming_ = true;
                         g_object_set_data(G_OBJECT(impl->stack), "tc-editable", editable);
                         if (GTK_IS_ENTRY(editable) && impl->renameIndex >= 0) {
                             const FilerEntry& entry = impl->self->entries[static_cast<std::size_t>(impl->renameIndex)];
                             const std::string name = ValidUtf8(entry.name);
                             gtk_entry_set_text(GTK_ENTRY(editable), name.c_str());
                             SelectStemLater(GTK_ENTRY(editable), name, entry.isDirectory);
                         }
                     }),
                     this);
    g_signal_connect(renderer, "edited", G_CALLBACK(RenameEdited), this);
    g_signal_connect(renderer, "editing-canceled", G_CALLBACK(+[](GtkCellRenderer* r, gpointer data) {
                         auto* impl = static_cast<Impl*>(data);
                         g_object_set(r, "editable", FALSE, nullptr);
                         g_object_set_data(G_OBJECT(impl->stack), "tc-editable", nullptr);
                         impl->self->renaming_ = false;
                         impl->renameIndex = -1;
                     }),
                     this);
}

GtkWidget* TavixCanvasFilerWidget::Impl::ActiveView() const
{
    switch (self->viewType) {
    case FilerViewType::Details: return details;
    case FilerViewType::List: return list;
    case FilerViewType::SizeBars:
    case FilerViewType::Treemap: return drawn;
    default: return icons;
    }
}

int TavixCanvasFilerWidget::Impl::IconSize() const
{
    switch (self->viewType) {
    case FilerViewType::MediumIcons: return 48;
    case FilerViewType::LargeIcons: return 96;
    case FilerViewType::ExtraLargeIcons: return 160;
    default: return 16;
    }
}

void TavixCanvasFilerWidget::Impl::ShowModel(bool sameList)
{
    GtkWidget* view = ActiveView();
    ShowFileListColumns();
    // Rows named but not read yet draw empty in a tree view.
    const int rows =
        static_cast<int>(GTK_IS_TREE_VIEW(view) ? std::max(self->entries.size(), rowsComing) : self->entries.size());
    if (sameList && model && modelView == view && GTK_IS_TREE_VIEW(view)) {
        // Rows added or taken at the end keep the view's scrolling (a new
        // model would lose it).
        SetViewRows(rows);
        gtk_widget_queue_draw(view);
        return;
    }
    viewRows = rows;
    ++quiet; // models come and go without the user choosing anything
    if (modelView && modelView != view) {
        if (GTK_IS_TREE_VIEW(modelView)) {
            gtk_tree_view_set_model(GTK_TREE_VIEW(modelView), nullptr);
        }
    }
    // A tree view walks every row of a new model: it is given the first
    // rows, and the rest a step at a time.
    GtkTreeModel* fresh = FilerRowModelNew(GTK_IS_TREE_VIEW(view) ? std::min(rows, kNewModelRows) : rows);
    viewSelected.clear(); // a new model has nothing selected
    if (GTK_IS_TREE_VIEW(view)) {
        gtk_tree_view_set_model(GTK_TREE_VIEW(view), fresh);
    }
    --quiet;
    if (model) {
        g_object_unref(model);
    }
    model = fresh;
    modelView = view;
    SetViewRows(rows);
    if (view == drawn) {
        UpdateDrawnSize();
        LayoutTiles();
        gtk_widget_queue_draw(drawn);
    } else if (view == icons) {
        cursor = -1;
        UpdateGridSize();
        gtk_widget_queue_draw(icons);
    }
    UpdateSortIndicators(); // GTK drops a column's arrow with its model
    AccessibleChildrenChanged();
}

void TavixCanvasFilerWidget::Impl::SetViewRows(int rows)
{
    viewRows = std::max(rows, 0);
    if (!model || !GTK_IS_TREE_VIEW(modelView)) {
        return;
    }
    const int shown = gtk_tree_model_iter_n_children(model, nullptr);
    if (std::abs(viewRows - shown) <= kRowsAddedAtOnce) {
        StopViewRowsStep();
        ++quiet;
        FilerRowModelResize(model, viewRows);
        SelectShownRows(shown, viewRows);
        --quiet;
        return;
    }
    if (viewRowsStep == 0) {
        // Below redrawing and input: a step at a time while the window is idle.
        viewRowsStep = g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE,
            +[](gpointer data) -> gboolean {
                auto* impl = static_cast<Impl*>(data);
                if (impl->StepViewRows()) {
                    return G_SOURCE_CONTINUE;
                }
                impl->viewRowsStep = 0;
                impl->ReportListingProgress();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
    }
}

bool TavixCanvasFilerWidget::Impl::StepViewRows()
{
    // A step ends after a few milliseconds, however busy the machine: the
    // clock is read often, as a few hundred rows take milliseconds on a
    // machine whose cores are shared.
    constexpr gint64 kStepMicroseconds = 3000;
    constexpr int kRowsBetweenClocks = 64;
    if (!model || !GTK_IS_TREE_VIEW(modelView)) {
        return false;
    }
    const int from = gtk_tree_model_iter_n_children(model, nullptr);
    int shown = from;
    const gint64 end = g_get_monotonic_time() + kStepMicroseconds;
    ++quiet;
    while (shown != viewRows) {
        shown = shown < viewRows ? std::min(viewRows, shown + kRowsBetweenClocks)
                                 : std::max(viewRows, shown - kRowsBetweenClocks);
        FilerRowModelResize(model, shown);
        if (g_get_monotonic_time() >= end) {
            break;
        }
    }
    SelectShownRows(from, shown);
    --quiet;
    return shown != viewRows;
}

void TavixCanvasFilerWidget::Impl::StopViewRowsStep()
{
    if (viewRowsStep != 0) {
        g_source_remove(viewRowsStep);
        viewRowsStep = 0;
    }
}

void TavixCanvasFilerWidget::Impl::SelectShownRows(int from, int to)
{
    if (from >= to || !GTK_IS_TREE_VIEW(modelView)) {
        return;
    }
    GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(modelView));
    for (const int index : self->selectedIndices) {
        if (index >= from && index < to) {
            GtkTreePath* path = gtk_tree_path_new_from_indices(index, -1);
            gtk_tree_selection_select_path(selection, path);
            gtk_tree_path_free(path);
            viewSelected.push_back(index);
        }
    }
}

void TavixCanvasFilerWidget::SetViewType(FilerViewType type)
{
    const int value = static_cast<int>(type);
    if (value < 0 || value > 7) {
        return;
    }
    impl_->CancelRename();
    impl_->EnsureView(type);
    viewType = type;
    GtkWidget* page = impl_->ActiveView() == impl_->details ? impl_->detailsScroll
        : impl_->ActiveView() == impl_->list                ? impl_->listScroll
        : impl_->ActiveView() == impl_->icons               ? impl_->iconScroll
                                                            : impl_->drawnScroll;
    gtk_stack_set_visible_child(GTK_STACK(impl_->stack), page);
    if (impl_->drawnScroll) {
        gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(impl_->drawnScroll), GTK_POLICY_NEVER,
                                       type == FilerViewType::Treemap ? GTK_POLICY_NEVER : GTK_POLICY_AUTOMATIC);
    }
    impl_->ApplyIconSize();
    impl_->ShowModel();
    impl_->PushSelection();
    EnsureSelectionVisible();
    Notify([this, type] {
        if (onViewTypeChanged) {
            auto callback = onViewTypeChanged;
            callback(type);
        }
    });
}

void TavixCanvasFilerWidget::Impl::ApplyIconSize()
{
    gridLineHeight = 0; // measured again for the font
    if (gridNameLayout) {
        g_object_unref(gridNameLayout);
        gridNameLayout = nullptr;
    }
    UpdateGridSize();
    gtk_widget_queue_draw(icons);
}

FilerStyle ThemedFilerStyle(const FilerStyle& style)
{
    FilerStyle out = style;
    out.background = ThemedColor(style.background, ColorRole::Surface);
    out.selection = ThemedColor(style.selection, ColorRole::Surface);
    out.barTrack = ThemedColor(style.barTrack, ColorRole::Surface);
    out.tileBorder = ThemedColor(style.tileBorder, ColorRole::Surface);
    // Text keeps its contrast on the list and on a selected row.
    for (Color* ink : {&out.text, &out.mutedText}) {
        *ink = InkWithContrast(InkWithContrast(ThemedColor(*ink, ColorRole::Ink), out.background), out.selection);
    }
    return out;
}

void TavixCanvasFilerWidget::Impl::ApplyStyle()
{
    const FilerStyle& style = self->GetStyle();
    look = ThemedFilerStyle(style);
    if (details) {
        StyleDetails(style);
    }
    if (list) {
        StyleList(style);
    }
    if (drawn) {
        StyleDrawn();
    }
    ApplyIconSize(); // the grid's lines are as high as the font needs
    gtk_widget_queue_resize(stack);
}

namespace {

void StyleNameCell(GtkCellRenderer* renderer, const FilerStyle& style)
{
    g_object_set(renderer, "size-points", static_cast<double>(style.fontSize), "family", style.fontFamily.c_str(),
                 nullptr);
    FilerTextCellForget(renderer);
}

std::string TreeViewCss(const FilerStyle& look)
{
    return "treeview { background-color: " + CssColor(look.background) + "; color: " + CssColor(look.text) +
        "; } treeview:selected { background-color: " + CssColor(look.selection) + "; color: " + CssColor(look.text) +
        "; }";
}

} // namespace

void TavixCanvasFilerWidget::Impl::StyleDetails(const FilerStyle& style)
{
    StyleNameCell(detailsName, style);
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

void TavixCanvasFilerWidget::Impl::StyleList(const FilerStyle& style)
{
    StyleNameCell(listName, style);
    SetWidgetCss(list, TreeViewCss(look));
    gtk_tree_view_columns_autosize(GTK_TREE_VIEW(list));
}

void TavixCanvasFilerWidget::Impl::StyleDrawn()
{
    SetWidgetCss(drawn, "* { background-color: " + CssColor(look.background) + "; }");
}

void TavixCanvasFilerWidget::Impl::UpdateSortIndicators()
{
    const std::vector<FilerColumn>& columns = FilerColumns();
    for (std::size_t c = 0; c < columns.size(); ++c) {
        if (!detailsColumns[c]) {
            continue;
        }
        const bool on = columns[c].sortField == static_cast<int>(self->sortField);
        gtk_tree_view_column_set_sort_indicator(detailsColumns[c], on);
        if (on) {
            gtk_tree_view_column_set_sort_order(detailsColumns[c],
                                                self->sortAscending ? GTK_SORT_ASCENDING : GTK_SORT_DESCENDING);
        }
    }
}

// ----- selection

void TavixCanvasFilerWidget::Impl::PushSelection(bool moveCursor)
{
    GtkWidget* view = ActiveView();
    ++quiet;
    if (GTK_IS_TREE_VIEW(view)) {
        GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(view));
        // Unselecting all walks every row: the rows selected are known.
        for (const int index : viewSelected) {
            GtkTreePath* path = gtk_tree_path_new_from_indices(index, -1);
            gtk_tree_selection_unselect_path(selection, path);
            gtk_tree_path_free(path);
        }
        if (moveCursor && !self->selectedIndices.empty()) {
            GtkTreePath* cursor = gtk_tree_path_new_from_indices(self->selectedIndices.back(), -1);
            gtk_tree_view_set_cursor(GTK_TREE_VIEW(view), cursor, nullptr, FALSE);
            gtk_tree_path_free(cursor);
            gtk_tree_selection_unselect_all(selection);
        }
        for (const int index : self->selectedIndices) {
            GtkTreePath* path = gtk_tree_path_new_from_indices(index, -1);
            gtk_tree_selection_select_path(selection, path);
            gtk_tree_path_free(path);
        }
        viewSelected = self->selectedIndices;
    } else {
        if (!self->selectedIndices.empty()) {
            cursor = self->selectedIndices.back();
        }
        gtk_widget_queue_draw(view);
    }
    --quiet;
}

void TavixCanvasFilerWidget::Impl::PullSelection()
{
    GtkWidget* view = ActiveView();
    std::set<int> now;
    GList* rows = nullptr;
    if (GTK_IS_TREE_VIEW(view)) {
        rows = gtk_tree_selection_get_selected_rows(gtk_tree_view_get_selection(GTK_TREE_VIEW(view)), nullptr);
    } else {
        return; // the drawn views keep the selection themselves
    }
    const int entries = static_cast<int>(self->entries.size());
    viewSelected.clear();
    for (GList* r = rows; r; r = r->next) {
        GtkTreePath* path = static_cast<GtkTreePath*>(r->data);
        const int index = gtk_tree_path_get_indices(path)[0];
        if (index < entries) {
            now.insert(index);
            viewSelected.push_back(index);
        } else {
            // An empty row of a folder still read holds no entry.
            ++quiet;
            gtk_tree_selection_unselect_path(gtk_tree_view_get_selection(GTK_TREE_VIEW(view)), path);
            --quiet;
        }
    }
    g_list_free_full(rows, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
    // Kept entries stay in their order; new ones follow, the cursor's last.
    std::vector<int> ordered;
    for (const int index : self->selectedIndices) {
        if (now.erase(index) != 0) {
            ordered.push_back(index);
        }
    }
    int cursorIndex = -1;
    GtkTreePath* cursorPath = nullptr;
    gtk_tree_view_get_cursor(GTK_TREE_VIEW(view), &cursorPath, nullptr);
    if (cursorPath) {
        cursorIndex = gtk_tree_path_get_indices(cursorPath)[0];
        gtk_tree_path_free(cursorPath);
    }
    for (const int index : now) {
        if (index != cursorIndex) {
            ordered.push_back(index);
        }
    }
    if (now.count(cursorIndex) != 0) {
        ordered.push_back(cursorIndex);
    }
    if (ordered == self->selectedIndices) {
        return;
    }
    self->selectedIndices = ordered;
    anchor = ordered.empty() ? -1 : ordered.back();
    ReportSelection();
}

void TavixCanvasFilerWidget::Impl::ScrollToIndex(int index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= self->entries.size()) {
        return;
    }
    GtkWidget* view = ActiveView();
    GtkTreePath* path = gtk_tree_path_new_from_indices(index, -1);
    if (GTK_IS_TREE_VIEW(view)) {
        gtk_tree_view_scroll_to_cell(GTK_TREE_VIEW(view), path, nullptr, FALSE, 0.0f, 0.0f);
    } else if (view == icons) {
        ScrollGridTo(index); // the whole item in view
    } else if (self->viewType == FilerViewType::SizeBars) {
        GtkAdjustment* a = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(drawnScroll));
        const double top = static_cast<double>(index) * SizeBarRowHeight();
        const double page = gtk_adjustment_get_page_size(a);
        if (top < gtk_adjustment_get_value(a)) {
            gtk_adjustment_set_value(a, top);
        } else if (top + SizeBarRowHeight() > gtk_adjustment_get_value(a) + page) {
            gtk_adjustment_set_value(a, top + SizeBarRowHeight() - page);
        }
    }
    gtk_tree_path_free(path);
}

// ----- renaming

bool TavixCanvasFilerWidget::Impl::BeginRename(int index)
{
    GtkWidget* view = ActiveView();
    renameIndex = index;
    // The views place their rows when they are allocated; editing needs the
    // row's place, so a pending allocation is done first.
    if (GtkWidget* top = gtk_widget_get_toplevel(view); GTK_IS_WINDOW(top) && gtk_widget_get_realized(top)) {
        gtk_container_check_resize(GTK_CONTAINER(top));
    }
    if (!gtk_widget_get_realized(view)) {
        renameIndex = -1;
        return false;
    }
    GtkTreePath* path = gtk_tree_path_new_from_indices(index, -1);
    gtk_widget_grab_focus(view);
    if (view == details || view == list) {
        GtkCellRenderer* renderer = view == details ? detailsName : listName;
        GtkTreeViewColumn* column = view == details ? detailsColumns.front() : listColumn;
        g_object_set(renderer, "editable", TRUE, nullptr);
        gtk_tree_view_scroll_to_cell(GTK_TREE_VIEW(view), path, nullptr, FALSE, 0.0f, 0.0f);
        gtk_tree_view_set_cursor_on_cell(GTK_TREE_VIEW(view), path, column, renderer, TRUE);
    } else if (view == icons) {
        BeginGridRename(index);
    } else {
        if (!renamePopover) {
            renamePopover = gtk_popover_new(drawn);
            renameEntry = gtk_entry_new();
            gtk_container_add(GTK_CONTAINER(renamePopover), renameEntry);
            gtk_widget_show(renameEntry);
            g_signal_connect(renameEntry, "activate", G_CALLBACK(+[](GtkEntry* entry, gpointer data) {
                                 auto* impl = static_cast<Impl*>(data);
                                 const int target = impl->renameIndex;
                                 const std::string name = gtk_entry_get_text(entry);
                                 impl->renameIndex = -1;
                                 gtk_popover_popdown(GTK_POPOVER(impl->renamePopover));
                                 impl->FinishRename(target, name);
                             }),
                             this);
            g_signal_connect(renamePopover, "closed", G_CALLBACK(+[](GtkPopover*, gpointer data) {
                                 auto* impl = static_cast<Impl*>(data);
                                 impl->self->renaming_ = false;
                                 impl->renameIndex = -1;
                             }),
                             this);
        }
        ScrollToIndex(index);
        const GdkRectangle rect = DrawnRect(index);
        gtk_popover_set_pointing_to(GTK_POPOVER(renamePopover), &rect);
        const std::string& name = self->entries[static_cast<std::size_t>(index)].name;
        gtk_entry_set_text(GTK_ENTRY(renameEntry), name.c_str());
        gtk_popover_popup(GTK_POPOVER(renamePopover));
        gtk_widget_grab_focus(renameEntry);
        SelectStemLater(GTK_ENTRY(renameEntry), name, self->entries[static_cast<std::size_t>(index)].isDirectory);
        self->renaming_ = true;
    }
    gtk_tree_path_free(path);
    return self->renaming_;
}

void TavixCanvasFilerWidget::Impl::CancelRename()
{
    if (!self->renaming_) {
        return;
    }
    if (auto* editable = static_cast<GtkCellEditable*>(g_object_get_data(G_OBJECT(stack), "tc-editable"))) {
        g_object_set(editable, "editing-canceled", TRUE, nullptr);
        gtk_cell_editable_editing_done(editable);
        gtk_cell_editable_remove_widget(editable);
    }
    if (renamePopover && gtk_widget_get_visible(renamePopover)) {
        renameIndex = -1;
        gtk_popover_popdown(GTK_POPOVER(renamePopover));
    }
    EndGridRename(false);
    self->renaming_ = false;
    renameIndex = -1;
}

// ----- keys and the context menu

bool TavixCanvasFilerWidget::Impl::HandleKey(GdkEventKey* key)
{
    if (RunKeyCommand(*key)) {
        return true;
    }
    switch (key->keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
        if ((ActiveView() == drawn || ActiveView() == icons) && (cursor >= 0 || anchor >= 0)) {
            self->OpenEntry(cursor >= 0 ? cursor : anchor);
            return true;
        }
        return false;
    default: return MoveKey(key);
    }
}

bool TavixCanvasFilerWidget::Impl::LeftPress(GtkWidget* widget, GdkEventButton* e, int index, gboolean* handled)
{
    *handled = TRUE;
    if (e->type == GDK_2BUTTON_PRESS && e->button == 1) {
        if (index >= 0) {
            self->OpenEntry(index);
        }
        return false;
    }
    if (e->type == GDK_BUTTON_PRESS && e->button == 3) {
        RightClick(widget, index, e->x_root, e->y_root);
        return false;
    }
    if (e->type != GDK_BUTTON_PRESS || e->button != 1) {
        *handled = FALSE;
        return false;
    }
    return true;
}

void TavixCanvasFilerWidget::Impl::ClickSelect(int index, unsigned modifiers)
{
    if (index < 0) {
        self->ClearSelection();
        return;
    }
    auto& selected = self->selectedIndices;
    if ((modifiers & GDK_SHIFT_MASK) && anchor >= 0) {
        // From the anchor to here, the anchor first.
        selected.clear();
        const int step = index >= anchor ? 1 : -1;
        for (int i = anchor;; i += step) {
            selected.push_back(i);
            if (i == index) {
                break;
            }
        }
        cursor = index;
        PushSelection();
        ReportSelection();
    } else if (modifiers & GDK_CONTROL_MASK) {
        const auto it = std::find(selected.begin(), selected.end(), index);
        if (it != selected.end()) {
            selected.erase(it);
            PushSelection();
            ReportSelection();
        } else {
            self->SelectIndex(index, true);
        }
        anchor = index;
        cursor = index;
    } else {
        self->SelectIndex(index, false);
    }
}

bool TavixCanvasFilerWidget::Impl::MoveKey(GdkEventKey* key)
{
    GtkWidget* view = ActiveView();
    const int count = static_cast<int>(self->entries.size());
    if ((view != icons && view != drawn) || count == 0) {
        return false;
    }
    const bool grid = view == icons;
    // The treemap's tiles are walked in their order, by either pair of arrows.
    const bool sideways = grid || self->viewType == FilerViewType::Treemap;
    const int across = grid ? Grid().columns : 1;
    const int rowHeight = grid ? Grid().itemHeight + Grid().rowSpacing : SizeBarRowHeight();
    GtkAdjustment* a = grid ? gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(icons))
                            : gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(drawnScroll));
    const int pageRows = std::max(1, static_cast<int>(gtk_adjustment_get_page_size(a)) / std::max(1, rowHeight));
    const int from = cursor >= 0 && cursor < count ? cursor : -1;
    int to = from;
    switch (key->keyval) {
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left:
        if (!sideways) {
            return false;
        }
        to = from - 1;
        break;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right:
        if (!sideways) {
            return false;
        }
        to = from + 1;
        break;
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up: to = from - across; break;
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down:
        // Below the last item of a shorter last row: the last item.
        to = from + across < count ? from + across : from / across < (count - 1) / across ? count - 1 : from;
        break;
    case GDK_KEY_Page_Up:
    case GDK_KEY_KP_Page_Up: to = std::max(from % across, from - pageRows * across); break;
    case GDK_KEY_Page_Down:
    case GDK_KEY_KP_Page_Down: to = std::min(count - 1, from + pageRows * across); break;
    case GDK_KEY_Home:
    case GDK_KEY_KP_Home: to = 0; break;
    case GDK_KEY_End:
    case GDK_KEY_KP_End: to = count - 1; break;
    case GDK_KEY_space:
        if (!(key->state & GDK_CONTROL_MASK) || from < 0) {
            return false;
        }
        ClickSelect(from, GDK_CONTROL_MASK); // Control+Space: the entry in or out
        return true;
    default: return false;
    }
    if (from < 0) {
        to = 0; // the first key picks the first entry
    }
    to = std::clamp(to < 0 ? from : to, 0, count - 1);
    if (key->state & GDK_SHIFT_MASK) {
        if (anchor < 0) {
            anchor = std::max(from, 0);
        }
        ClickSelect(to, GDK_SHIFT_MASK);
        ScrollToIndex(to);
    } else if (key->state & GDK_CONTROL_MASK) {
        cursor = to; // the keyboard's entry moves, the selection stays
        ScrollToIndex(to);
        gtk_widget_queue_draw(view);
        AccessibleSelectionMoved();
    } else {
        self->SelectIndex(to, false);
    }
    return true;
}

void TavixCanvasFilerWidget::Impl::RightClick(GtkWidget* widget, int index, double screenX, double screenY)
{
    const std::vector<int>& selected = self->selectedIndices;
    if (index >= 0 && std::find(selected.begin(), selected.end(), index) == selected.end()) {
        self->SelectIndex(index, false);
    }
    int ox = 0;
    int oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(gtk_widget_get_toplevel(widget)), &ox, &oy);
    ShowContextMenu(index, screenX - ox, screenY - oy);
}

void TavixCanvasFilerWidget::Impl::ShowContextMenu(int index, double windowX, double windowY)
{
    TavixCanvasWindowBase* window = self->GetWindow();
    if (!window) {
        return;
    }
    if (windowX < 0.0 || windowY < 0.0) {
        const CSSLayout::Rect2D<int> r = index >= 0 ? RowRect(index) : CSSLayout::Rect2D<int>{0, 0, 0, 0};
        int x = r.x + 24;
        int y = r.y + r.height / 2;
        gtk_widget_translate_coordinates(self->GetWidget(), window->GetGtkWindow(), x, y, &x, &y);
        windowX = x;
        windowY = y;
    }
    TavixCanvasFilerWidget* s = self;
    const std::vector<MenuItemData> items = ContextMenuItems(index);
    if (!contextMenu) {
        contextMenu = std::make_shared<TavixCanvasMenu>(s->GetId() + "-menu", 0.0f, 0.0f, 200.0f, 0.0f);
        contextMenu->SetMenuType(MenuType::Popup);
        contextMenu->onClosed = [this] { menuOpen = false; };
    }
    contextMenu->ClearItems();
    for (const MenuItemData& item : items) {
        contextMenu->AddItem(item);
    }
    PopupSettings settings;
    settings.owner = s;
    menuOpen = contextMenu->OpenMenu(static_cast<float>(windowX), static_cast<float>(windowY), window, settings);
}

// ----- geometry for real input

CSSLayout::Rect2D<int> TavixCanvasFilerWidget::Impl::RowRect(int index) const
{
    CSSLayout::Rect2D<int> out{0, 0, 0, 0};
    if (index < 0 || static_cast<std::size_t>(index) >= self->entries.size()) {
        return out;
    }
    GtkWidget* view = ActiveView();
    if (!gtk_widget_get_realized(view)) {
        return out;
    }
    GdkRectangle rect{0, 0, 0, 0};
    int x = 0;
    int y = 0;
    GtkTreePath* path = gtk_tree_path_new_from_indices(index, -1);
    if (GTK_IS_TREE_VIEW(view)) {
        gtk_tree_view_get_background_area(GTK_TREE_VIEW(view), path, nullptr, &rect);
        gtk_tree_view_convert_bin_window_to_widget_coords(GTK_TREE_VIEW(view), rect.x, rect.y, &x, &y);
        rect.width = gtk_widget_get_allocated_width(view);
    } else if (view == icons) {
        // The grid's content scrolls under the widget.
        rect = GridRect(index);
        x = rect.x - static_cast<int>(gtk_adjustment_get_value(gtk_scrollable_get_hadjustment(GTK_SCROLLABLE(icons))));
        y = rect.y - static_cast<int>(gtk_adjustment_get_value(gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(icons))));
    } else {
        rect = DrawnRect(index);
        x = rect.x;
        y = rect.y;
    }
    gtk_tree_path_free(path);
    if (rect.height <= 0 || rect.width <= 0) {
        return out;
    }
    // Only what the scrolled window shows counts.
    GtkWidget* scroll = gtk_widget_get_parent(view);
    if (GTK_IS_VIEWPORT(scroll)) {
        scroll = gtk_widget_get_parent(scroll);
    }
    int sx = 0;
    int sy = 0;
    gtk_widget_translate_coordinates(view, scroll, x, y, &sx, &sy);
    const int visibleHeight = gtk_widget_get_allocated_height(scroll);
    if (sy + rect.height <= 0 || sy >= visibleHeight) {
        return out;
    }
    int ex = 0;
    int ey = 0;
    gtk_widget_translate_coordinates(view, self->GetWidget(), x, y, &ex, &ey);
    return {ex, ey, rect.width, rect.height};
}

CSSLayout::Rect2D<int> TavixCanvasFilerWidget::GetEntryRect(int index) const
{
    return impl_->RowRect(index);
}

GtkWidget* TavixCanvasFilerWidget::GetViewWidget() const
{
    return impl_->ActiveView();
}

GtkWidget* TavixCanvasFilerWidget::FocusTarget() const
{
    return impl_ ? impl_->ActiveView() : nullptr;
}

bool TavixCanvasFilerWidget::OpenContextMenu(int index)
{
    if (index >= 0 && std::find(selectedIndices.begin(), selectedIndices.end(), index) == selectedIndices.end()) {
        SelectIndex(index, false);
    }
    impl_->ShowContextMenu(index, -1.0, -1.0);
    return impl_->menuOpen;
}

namespace {

GtkAdjustment* VerticalAdjustment(GtkWidget* view)
{
    GtkWidget* parent = gtk_widget_get_parent(view);
    if (GTK_IS_VIEWPORT(parent)) {
        parent = gtk_widget_get_parent(parent);
    }
    return GTK_IS_SCROLLED_WINDOW(parent) ? gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(parent)) : nullptr;
}

} // namespace

double TavixCanvasFilerWidget::GetScrollPosition() const
{
    GtkAdjustment* a = VerticalAdjustment(impl_->ActiveView());
    return a ? gtk_adjustment_get_value(a) : 0.0;
}

double TavixCanvasFilerWidget::GetScrollRange() const
{
    GtkAdjustment* a = VerticalAdjustment(impl_->ActiveView());
    return a ? std::max(0.0, gtk_adjustment_get_upper(a) - gtk_adjustment_get_page_size(a)) : 0.0;
}

void TavixCanvasFilerWidget::ScrollTo(double position)
{
    if (GtkAdjustment* a = VerticalAdjustment(impl_->ActiveView())) {
        gtk_adjustment_set_value(a, position);
    }
}

} // namespace TavixCanvas
