// The file list's icon views: a grid drawn by the list itself on a GtkLayout.
// Only the rows in view are drawn, and the grid's size follows from the number
// of entries, so a folder of any size costs nothing per entry to lay out.
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "TavixCanvas/WidgetStyle.h"
#include "FilerImpl.h"

namespace TavixCanvas {

using namespace ui_internal;

namespace {

PangoLayout* NameLayout(GtkWidget* widget, const FilerStyle& style)
{
    // The caller owns the layout. The text, width and alignment are left for it to set.
    PangoLayout* layout = gtk_widget_create_pango_layout(widget, nullptr);
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, style.fontFamily.c_str());
    pango_font_description_set_size(font, static_cast<gint>(style.fontSize * PANGO_SCALE));
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    // A file name may hold a line break; in this mode it does not start a new paragraph, which
    // would upset the line counting in DrawGridItem.
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    // A long name loses its middle: its start and its extension stay.
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_MIDDLE);
    // A name broken inside a word shows no hyphen that is not in it.
    PangoAttrList* attributes = pango_attr_list_new();
    // The list takes over the attribute, and the layout holds its own reference to the list, so
    // only the list is let go here.
    pango_attr_list_insert(attributes, pango_attr_insert_hyphens_new(FALSE));
    pango_layout_set_attributes(layout, attributes);
    pango_attr_list_unref(attributes);
    return layout;
}

// An event's position in the grid's content (the layout's bin window scrolls).
void ContentPoint(GtkWidget* grid, GdkWindow* window, double x, double y, double* cx, double* cy)
{
    *cx = x;
    *cy = y;
    // Events of the bin window already count from the content's corner. For any other window, or
    // none, the scroll position is added: y = 40 in a view scrolled by 300 is 340 in the content.
    if (window != gtk_layout_get_bin_window(GTK_LAYOUT(grid))) {
        *cx += gtk_adjustment_get_value(gtk_scrollable_get_hadjustment(GTK_SCROLLABLE(grid)));
        *cy += gtk_adjustment_get_value(gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(grid)));
    }
}

bool Overlaps(const GdkRectangle& r, double x0, double y0, double x1, double y1)
{
    // Edges that merely touch do not overlap, while a band without size still meets the item it
    // lies inside.
    return r.x < x1 && r.x + r.width > x0 && r.y < y1 && r.y + r.height > y0;
}

} // namespace

TavixCanvasFilerWidget::Impl::GridGeometry TavixCanvasFilerWidget::Impl::Grid() const
{
    // Worked out anew at each call from the view type, icon size, line height and width. Drawing,
    // hit testing and scrolling all start from here, so they agree as long as none of those
    // changes between the calls.
    GridGeometry g{};
    g.horizontal = self->viewType_ == FilerViewType::SmallIcons;
    g.icon = IconSize();
    g.padding = g.horizontal ? 2 : 4;
    g.margin = 6;
    g.columnSpacing = 4;
    g.rowSpacing = g.horizontal ? 0 : 4;
    g.nameLines = g.horizontal ? 1 : 2;
    g.lines = g.nameLines + (self->showingFileList_ ? 1 : 0); // a file list's entries tell their folder
    // The line height is zero until UpdateGridSize has measured it; taking at least 1 keeps the
    // height usable. Two lines of 17 give 38.
    g.textHeight = g.lines * std::max(gridLineHeight, 1) + 4;
    // Beside the icon the name needs a fixed width. Under it the item follows the icon but stays
    // at least 96 wide: an icon of 48 gives 96, one of 128 gives 152.
    const int inner = g.horizontal ? 200 : std::max(g.icon + 24, 96);
    g.itemWidth = inner + 2 * g.padding;
    // With the name under the icon the heights add up: an icon of 48 and a text of 38 give 8 + 48
    // + 38 = 94. Side by side, the taller one decides.
    g.itemHeight = 2 * g.padding + (g.horizontal ? std::max(g.icon, g.textHeight) : g.icon + g.textHeight);
    const int width = icons ? gtk_widget_get_allocated_width(icons) : 0;
    // One spacing is added because the last column has none after it: 600 wide with items of 104
    // gives 592 / 108 = 5. At least one column, since GridRect and UpdateGridSize divide by it.
    g.columns = std::max(1, (width - 2 * g.margin + g.columnSpacing) / (g.itemWidth + g.columnSpacing));
    return g;
}

GdkRectangle TavixCanvasFilerWidget::Impl::GridRect(int index) const
{
    // An index outside the list gives an empty rectangle, not a place where nothing is.
    if (index < 0 || static_cast<std::size_t>(index) >= self->entries_.size()) {
        return {0, 0, 0, 0};
    }
    const GridGeometry g = Grid();
    // Entries fill row after row: with 5 columns, 104 x 94 items and spacings of 4, index 7 is row
    // 1, column 2, at x = 6 + 2 * 108 = 222 and y = 6 + 98 = 104.
    const int row = index / g.columns;
    const int column = index % g.columns;
    return {g.margin + column * (g.itemWidth + g.columnSpacing), g.margin + row * (g.itemHeight + g.rowSpacing),
            g.itemWidth, g.itemHeight};
}

GdkRectangle TavixCanvasFilerWidget::Impl::GridNameRect(int index) const
{
    const GridGeometry g = Grid();
    const GdkRectangle item = GridRect(index);
    // Beside the icon the text is centred in height and takes the width left over, 184 for an icon
    // of 16. Otherwise it sits right under the icon, as wide as the item inside its padding.
    if (g.horizontal) {
        const int x = item.x + g.padding + g.icon;
        return {x, item.y + (item.height - g.textHeight) / 2, item.x + item.width - g.padding - x, g.textHeight};
    }
    return {item.x + g.padding, item.y + g.padding + g.icon, item.width - 2 * g.padding, g.textHeight};
}

int TavixCanvasFilerWidget::Impl::GridIndexAt(double x, double y) const
{
    const GridGeometry g = Grid();
    const double cx = x - g.margin;
    const double cy = y - g.margin;
    // Caught before the casts, which cut towards zero and would put a point just outside the
    // margin into the first row or column.
    if (cx < 0 || cy < 0) {
        return -1;
    }
    const int column = static_cast<int>(cx) / (g.itemWidth + g.columnSpacing);
    const int row = static_cast<int>(cy) / (g.itemHeight + g.rowSpacing);
    // The remainder tells an item from the space after it: with items of 104 and a step of 108, x
    // = 105 falls in column 0 but past its item. Without the column test, a point right of the
    // last column would hit an entry of the next row.
    if (column >= g.columns || static_cast<int>(cx) - column * (g.itemWidth + g.columnSpacing) >= g.itemWidth ||
        static_cast<int>(cy) - row * (g.itemHeight + g.rowSpacing) >= g.itemHeight) {
        return -1; // in the space between items
    }
    // Multiplied in a wider type, as the row comes from a position that may lie far below the
    // entries. The last row may be part empty, hence the check against the count.
    const long long index = static_cast<long long>(row) * g.columns + column;
    return index < static_cast<long long>(self->entries_.size()) ? static_cast<int>(index) : -1;
}

void TavixCanvasFilerWidget::Impl::UpdateGridSize()
{
    // Measured when it is still zero and then kept. It has to come before Grid(), whose heights
    // build on it.
    if (!gridLineHeight) {
        PangoLayout* layout = NameLayout(icons, self->GetStyle());
        pango_layout_set_text(layout, "Ag", -1);
        pango_layout_get_pixel_size(layout, nullptr, &gridLineHeight);
        g_object_unref(layout);
    }
    const GridGeometry g = Grid();
    const int count = static_cast<int>(self->entries_.size());
    // Rounded up: 11 entries in 5 columns give 15 / 5 = 3 rows. With items of 94 and spacings of 4
    // that is 12 + 282 + 8 = 302 high.
    const int rows = (count + g.columns - 1) / g.columns;
    const int height = rows > 0 ? 2 * g.margin + rows * g.itemHeight + (rows - 1) * g.rowSpacing : 0;
    // Narrower than one item, the grid scrolls sideways.
    const int width = std::max(gtk_widget_get_allocated_width(icons), 2 * g.margin + g.itemWidth);
    gtk_layout_set_size(GTK_LAYOUT(icons), static_cast<guint>(width), static_cast<guint>(height));
}

void TavixCanvasFilerWidget::Impl::ScrollGridTo(int index)
{
    // The content's size is set first, because an adjustment clamps its value to its range and an
    // old, shorter range would stop the scroll early.
    UpdateGridSize();
    // GTK gives a widget a size of 1 before its first layout. The index waits for the
    // size-allocate handler, and a later call replaces it.
    if (gtk_widget_get_allocated_width(icons) <= 1 || gtk_widget_get_allocated_height(icons) <= 1) {
        gridScrollPending = index; // placed once the grid has its size
        return;
    }
    const GdkRectangle r = GridRect(index);
    GtkAdjustment* a = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(icons));
    const double page = gtk_adjustment_get_page_size(a);
    const int margin = Grid().margin;
    // Moves no further than needed: an item above the view goes to its top, one below to its
    // bottom, and one in view stays. With a page of 200 at 0, an item at 300 that is 94 high
    // scrolls to 300 + 94 + 6 - 200 = 200.
    if (r.y - margin < gtk_adjustment_get_value(a)) {
        gtk_adjustment_set_value(a, r.y - margin);
    } else if (r.y + r.height + margin > gtk_adjustment_get_value(a) + page) {
        gtk_adjustment_set_value(a, r.y + r.height + margin - page);
    }
}

void TavixCanvasFilerWidget::Impl::DrawGrid(cairo_t* cr)
{
    const FilerStyle& style = look;
    SetSource(cr, style.background);
    cairo_paint(cr);
    double clipX0 = 0, clipY0 = 0, clipX1 = 0, clipY1 = 0;
    cairo_clip_extents(cr, &clipX0, &clipY0, &clipX1, &clipY1);
    const GridGeometry g = Grid();
    const int rowStride = g.itemHeight + g.rowSpacing;
    // The clip is in content coordinates, as the draw handler moved the origin to the bin window,
    // so dividing by the row step gives the rows to draw.
    const int firstRow = std::max(0, (static_cast<int>(clipY0) - g.margin) / rowStride);
    const int lastRow = std::max(0, (static_cast<int>(clipY1) - g.margin) / rowStride);
    const int first = firstRow * g.columns;
    // An empty list gives -1 and a clip below the last row gives less than `first`; either way no
    // item is drawn.
    const int last = std::min(static_cast<int>(self->entries_.size()) - 1, (lastRow + 1) * g.columns - 1);
    if (first <= last) {
        // Selected entries among those drawn; the selection may be long.
        gridSelected.assign(static_cast<std::size_t>(last - first + 1), 0);
        for (const int index : self->selectedIndices_) {
            if (index >= first && index <= last) {
                gridSelected[static_cast<std::size_t>(index - first)] = 1;
            }
        }
        // One layout serves all items and later draws, so DrawGridItem has to put back the
        // settings that the next item relies on.
        if (!gridNameLayout) {
            gridNameLayout = NameLayout(icons, style);
        }
        pango_layout_set_alignment(gridNameLayout, g.horizontal ? PANGO_ALIGN_LEFT : PANGO_ALIGN_CENTER);
        for (int i = first; i <= last; ++i) {
            DrawGridItem(cr, g, gridNameLayout, i, gridSelected[static_cast<std::size_t>(i - first)] != 0);
        }
    }
    // Drawn last so that it lies over the items. Its corners may be in any order, as the pointer
    // can go up or left of where it started.
    if (banding) {
        const double x = std::min(bandX0, bandX1);
        const double y = std::min(bandY0, bandY1);
        SetSource(cr, style.barFill, 0.18);
        cairo_rectangle(cr, x, y, std::abs(bandX1 - bandX0), std::abs(bandY1 - bandY0));
        // Keeps the path, so the stroke below outlines the same rectangle.
        cairo_fill_preserve(cr);
        SetSource(cr, style.barFill);
        cairo_set_line_width(cr, 1.0);
        cairo_stroke(cr);
    }
}

void TavixCanvasFilerWidget::Impl::DrawGridItem(cairo_t* cr, const GridGeometry& g, PangoLayout* name, int index,
                                                bool selected)
{
    const FilerStyle& style = look;
    const FilerEntry& entry = self->entries_[static_cast<std::size_t>(index)];
    const GdkRectangle item = GridRect(index);
    const double alpha = EntryAlpha(index);
    if (selected) {
        SetSource(cr, style.selection);
        cairo_rectangle(cr, item.x, item.y, item.width, item.height);
        cairo_fill(cr);
    }
    // The icon's box; a thumbnail sits centred in it, on the box's floor.
    const double boxX = g.horizontal ? item.x + g.padding : item.x + (item.width - g.icon) / 2.0;
    const double boxY = g.horizontal ? item.y + (item.height - g.icon) / 2.0 : item.y + g.padding;
    if (cairo_surface_t* thumbnail = Thumbnail(index, g.icon)) {
        const int width = cairo_image_surface_get_width(thumbnail);
        const int height = cairo_image_surface_get_height(thumbnail);
        // A thumbnail of 48 x 30 in a box of 48 starts 18 below the box's top. Rounding to whole
        // pixels keeps the picture from being blurred.
        const double x = std::floor(boxX + (g.icon - width) / 2.0);
        const double y = std::floor(boxY + g.icon - height);
        cairo_set_source_surface(cr, thumbnail, x, y);
        cairo_paint_with_alpha(cr, alpha);
        cairo_set_source_rgba(cr, 0, 0, 0, 0.25 * alpha); // a thin frame, as photos get
        cairo_set_line_width(cr, 1.0);
        // The path runs half a pixel outside the picture, so the line fills the pixels around it
        // and covers none of its own.
        cairo_rectangle(cr, x - 0.5, y - 0.5, width + 1, height + 1);
        cairo_stroke(cr);
        if (entry.isSymlink) {
            DrawLinkEmblem(cr, boxX, boxY, g.icon, entry.isBrokenLink);
        }
    } else if (GdkPixbuf* icon = RowIcon(index, g.icon)) {
        cairo_set_source_surface(cr, FilerIconSurface(icon), boxX, boxY);
        cairo_paint_with_alpha(cr, alpha);
    }
    const GdkRectangle text = GridNameRect(index);
    const std::string& label = CellText(index, 0);
    pango_layout_set_text(name, label.data(), static_cast<int>(label.size()));
    // 4 less than the text's place: the 2 pixels the text is moved in below, on both sides.
    pango_layout_set_width(name, (text.width - 4) * PANGO_SCALE);
    // A long name wraps (between words, else anywhere); what does not fit is
    // cut from the middle of its last line, so the extension stays.
    pango_layout_set_wrap(name, PANGO_WRAP_WORD_CHAR);
    // A negative height counts lines to Pango, not pixels: -2 allows two lines before the name is
    // cut.
    pango_layout_set_height(name, -g.nameLines);
    const Color under = selected ? style.selection : style.background;
    SetSource(cr, EntryInk(index, style.text, under));
    cairo_move_to(cr, text.x + 2, text.y + 2);
    pango_cairo_show_layout(cr, name);
    // Counted while the line limit still holds. The folder's line goes right under the name, so
    // after a name of one line it stands on the second, not the third.
    const int nameLines = std::min(pango_layout_get_line_count(name), g.nameLines);
    // Back to one line before the folder is set, which must not wrap.
    pango_layout_set_height(name, -1);
    if (g.lines > g.nameLines) {
        const std::string& folder = CellText(index, locationColumn);
        pango_layout_set_text(name, folder.data(), static_cast<int>(folder.size()));
        pango_layout_set_ellipsize(name, PANGO_ELLIPSIZE_START); // the folder's own name stays
        SetSource(cr, EntryInk(index, style.mutedText, under));
        cairo_move_to(cr, text.x + 2, text.y + 2 + nameLines * std::max(gridLineHeight, 1));
        pango_cairo_show_layout(cr, name);
        // The layout is shared, so the next item's name would otherwise lose its start.
        pango_layout_set_ellipsize(name, PANGO_ELLIPSIZE_MIDDLE);
    }
    if (index == cursor && gtk_widget_has_visible_focus(icons)) {
        DrawFocusMark(cr, item.x, item.y, item.width, item.height);
    }
}

// ----- renaming in place: an entry over the item's name

bool TavixCanvasFilerWidget::Impl::BeginGridRename(int index)
{
    // First, because it also measures the line height that GridNameRect needs below. The index has
    // to be a valid one: the entry is read without a check.
    ScrollGridTo(index);
    // Made at the first rename and then kept hidden between renames; later ones only move it and
    // change its text.
    if (!gridEntry) {
        gridEntry = gtk_entry_new();
        gtk_entry_set_width_chars(GTK_ENTRY(gridEntry), 1); // as wide as the name's place
        gtk_layout_put(GTK_LAYOUT(icons), gridEntry, 0, 0);
        g_signal_connect(gridEntry, "activate",
                         G_CALLBACK(+[](GtkEntry*, gpointer data) { static_cast<Impl*>(data)->EndGridRename(true); }),
                         this);
        g_signal_connect(gridEntry, "key-press-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEventKey* e, gpointer data) -> gboolean {
                             if (e->keyval != GDK_KEY_Escape) {
                                 return FALSE;
                             }
                             static_cast<Impl*>(data)->EndGridRename(false);
                             // The key ends here, so an Escape that cancels the rename does
                             // nothing else in the window.
                             return TRUE;
                         }),
                         this);
        // The focus moved elsewhere in the window (a click beside the entry):
        // the name typed so far is kept. A window losing the focus leaves the
        // entry as its focus widget, and the rename goes on.
        g_signal_connect(
            gridEntry, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                auto* impl = static_cast<Impl*>(data);
                // Put off to an idle turn, when it is settled where the focus went. The source
                // holds a reference to the entry, so the widget outlasts the wait even if the view
                // is gone by then.
                g_idle_add_full(
                    G_PRIORITY_DEFAULT_IDLE,
                    +[](gpointer p) -> gboolean {
                        auto* alive = static_cast<std::weak_ptr<bool>*>(g_object_get_data(G_OBJECT(p), "tc-alive"));
                        auto* impl = static_cast<Impl*>(g_object_get_data(G_OBJECT(p), "tc-impl"));
                        // `alive` is asked before `impl` is used, since the list may be gone. A
                        // hidden entry means that Enter or Escape has ended the rename already,
                        // and an entry that is still its window's focus widget means just the
                        // window lost the focus.
                        if (alive && !alive->expired() && impl && gtk_widget_get_visible(GTK_WIDGET(p)) &&
                            !gtk_widget_is_focus(GTK_WIDGET(p))) {
                            impl->EndGridRename(true);
                        }
                        return G_SOURCE_REMOVE;
                    },
                    g_object_ref(impl->gridEntry), g_object_unref);
                // Lets the entry's own handling of the lost focus run.
                return FALSE;
            }),
            this);
        g_object_set_data(G_OBJECT(gridEntry), "tc-impl", this);
        // A weak pointer of its own, deleted together with the entry; it tells whether the list
        // still exists without keeping anything of it alive.
        g_object_set_data_full(
            G_OBJECT(gridEntry), "tc-alive", new std::weak_ptr<bool>(alive),
            +[](gpointer p) { delete static_cast<std::weak_ptr<bool>*>(p); });
    }
    // Taken after the scroll and the measuring above. The place is in content coordinates, so the
    // entry scrolls along with its item.
    const GdkRectangle text = GridNameRect(index);
    const FilerEntry& entry = self->entries_[static_cast<std::size_t>(index)];
    const std::string name = ValidUtf8(entry.name);
    gtk_entry_set_alignment(GTK_ENTRY(gridEntry), Grid().horizontal ? 0.0f : 0.5f);
    gtk_widget_set_size_request(gridEntry, text.width, -1);
    gtk_layout_move(GTK_LAYOUT(icons), gridEntry, text.x, text.y);
    gtk_entry_set_text(GTK_ENTRY(gridEntry), name.c_str());
    self->renaming_ = true;
    gtk_widget_show(gridEntry);
    AccessibleEditorShown(gridEntry, true); // told of before it takes the focus
    gtk_widget_grab_focus(gridEntry);
    // Comes after the focus, as a GtkEntry selects its whole text when it grabs it, which would
    // undo a selection made earlier.
    SelectStemLater(GTK_ENTRY(gridEntry), entry.name, entry.isDirectory);
    return true;
}

void TavixCanvasFilerWidget::Impl::EndGridRename(bool keep)
{
    // A rename may be ended twice, by Enter and then by the focus leaving; the second call finds
    // the entry hidden and does nothing.
    if (!gridEntry || !gtk_widget_get_visible(gridEntry)) {
        return;
    }
    // Index, text and focus are read before anything changes, since hiding the entry takes its
    // focus away. BeginGridRename does not set `renameIndex`, so it has to be set outside it; with
    // -1 the typed name is dropped.
    const int index = renameIndex;
    const std::string name = gtk_entry_get_text(GTK_ENTRY(gridEntry));
    const bool hadFocus = gtk_widget_is_focus(gridEntry);
    renameIndex = -1;
    gtk_widget_hide(gridEntry); // first: the focus leaving it ends nothing more
    RenameEnded();
    AccessibleEditorShown(gridEntry, false);
    // The focus goes back to the grid only if the entry still had it; after a click elsewhere it
    // stays where the user put it.
    if (hadFocus) {
        gtk_widget_grab_focus(icons);
    }
    // Comes last, when the rename's state is already cleared. On Escape `keep` is false and the
    // text is dropped.
    if (keep && index >= 0) {
        FinishRenameLater(index, name);
    }
}

// ----- the widget

GtkWidget* TavixCanvasFilerWidget::Impl::BuildGrid()
{
    // This has to be a GtkLayout: the code here casts it to one, scrolls it and places the rename
    // entry on it.
    icons = FilerAccessibleView(true, this);
    gtk_style_context_add_class(gtk_widget_get_style_context(icons), "tc-filer-view");
    gtk_widget_set_can_focus(icons, TRUE);
    // Motion is asked for just while the left button is down, which is all the rubber band needs.
    gtk_widget_add_events(icons,
                          GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_BUTTON1_MOTION_MASK |
                              GDK_KEY_PRESS_MASK | GDK_FOCUS_CHANGE_MASK);
    // The first column marked for file lists gives the second line; without one it stays 0, the
    // column the name is read from.
    locationColumn = 0;
    for (std::size_t c = 0; c < FilerColumns().size(); ++c) {
        if (FilerColumns()[c].fileListOnly) {
            locationColumn = static_cast<int>(c); // a file list's second line
            break;
        }
    }
    ConnectGridDrawing();
    ConnectGridPointer();
    return icons;
}

void TavixCanvasFilerWidget::Impl::ConnectGridDrawing()
{
    g_signal_connect(icons, "draw", G_CALLBACK(+[](GtkWidget* w, cairo_t* cr, gpointer data) -> gboolean {
                         GdkWindow* bin = gtk_layout_get_bin_window(GTK_LAYOUT(w));
                         // The signal covers all of the widget's windows. The items belong on the
                         // bin window, and moving the origin to it lets DrawGrid use content
                         // coordinates whatever the scroll position.
                         if (gtk_cairo_should_draw_window(cr, bin)) {
                             cairo_save(cr);
                             gtk_cairo_transform_to_window(cr, w, bin);
                             static_cast<Impl*>(data)->DrawGrid(cr);
                             cairo_restore(cr);
                         }
                         return FALSE; // then the layout draws the rename entry
                     }),
                     this);
    g_signal_connect(icons, "size-allocate", G_CALLBACK(+[](GtkWidget*, GdkRectangle*, gpointer data) {
                         auto* impl = static_cast<Impl*>(data);
                         // A new width can change the number of columns, and with it the rows and
                         // the content's height.
                         impl->UpdateGridSize();
                         if (impl->gridScrollPending >= 0) {
                             const int index = impl->gridScrollPending;
                             // Cleared before the call, because ScrollGridTo stores the index
                             // again if the grid is still too small; clearing afterwards would
                             // lose it.
                             impl->gridScrollPending = -1;
                             impl->ScrollGridTo(index);
                         }
                     }),
                     this);
    for (const char* signal : {"focus-in-event", "focus-out-event"}) {
        g_signal_connect(icons, signal, G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
                             gtk_widget_queue_draw(w); // the keyboard's entry shows its focus
                             return FALSE;
                         }),
                         nullptr);
    }
    // A file list's entries tell their whole path; an entry without its
    // thumbnail tells why.
    gtk_widget_set_has_tooltip(icons, TRUE);
    g_signal_connect(icons, "query-tooltip",
                     G_CALLBACK(+[](GtkWidget* w, gint x, gint y, gboolean keyboard, GtkTooltip* tooltip,
                                    gpointer data) -> gboolean {
                         auto* impl = static_cast<Impl*>(data);
                         // Asked for by keyboard, the tooltip has no pointer position to find an
                         // item by.
                         if (keyboard) {
                             return FALSE;
                         }
                         double cx = 0;
                         double cy = 0;
                         // Tooltip positions count from the widget, not from the bin window, so no
                         // window is passed and the scroll position gets added.
                         ContentPoint(w, nullptr, x, y, &cx, &cy);
                         const int index = impl->GridIndexAt(cx, cy);
                         if (index < 0) {
                             return FALSE;
                         }
                         std::string text = impl->self->showingFileList_
                             ? impl->self->entries_[static_cast<std::size_t>(index)].path
                             : std::string();
                         const std::string none = impl->NoThumbnailText(index);
                         // The line break stands only between two texts, not before or after a
                         // single one.
                         text += (text.empty() || none.empty() ? "" : "\n") + none;
                         if (text.empty()) {
                             return FALSE;
                         }
                         gtk_tooltip_set_text(tooltip, ValidUtf8(text).c_str());
                         return TRUE;
                     }),
                     this);
}

void TavixCanvasFilerWidget::Impl::ConnectGridPointer()
{
    g_signal_connect(icons, "button-press-event",
                     G_CALLBACK(+[](GtkWidget* w, GdkEventButton* e, gpointer data) -> gboolean {
                         return static_cast<Impl*>(data)->GridPress(w, e) ? TRUE : FALSE;
                     }),
                     this);
    g_signal_connect(icons, "motion-notify-event",
                     G_CALLBACK(+[](GtkWidget* w, GdkEventMotion* e, gpointer data) -> gboolean {
                         auto* impl = static_cast<Impl*>(data);
                         if (!impl->banding) {
                             return FALSE;
                         }
                         double x = 0;
                         double y = 0;
                         ContentPoint(w, e->window, e->x, e->y, &x, &y);
                         impl->GridBandTo(x, y);
                         return TRUE;
                     }),
                     this);
    g_signal_connect(icons, "button-release-event",
                     G_CALLBACK(+[](GtkWidget* w, GdkEventButton* e, gpointer data) -> gboolean {
                         auto* impl = static_cast<Impl*>(data);
                         // Other buttons let go during a drag do not end the band.
                         if (!impl->banding || e->button != 1) {
                             return FALSE;
                         }
                         impl->banding = false;
                         // The selection stays as the last motion left it; just the band's own
                         // state is cleared. The anchor moves to the index picked last, or to -1
                         // with nothing selected.
                         impl->bandBase.clear();
                         const auto& s = impl->self->selectedIndices_;
                         impl->anchor = s.empty() ? -1 : s.back();
                         gtk_widget_queue_draw(w);
                         return TRUE;
                     }),
                     this);
}

bool TavixCanvasFilerWidget::Impl::GridPress(GtkWidget* widget, GdkEventButton* e)
{
    // Also ends a rename under way: the entry loses the focus, and its handler keeps the typed
    // name.
    gtk_widget_grab_focus(widget);
    double x = 0;
    double y = 0;
    ContentPoint(widget, e->window, e->x, e->y, &x, &y);
    const int index = GridIndexAt(x, y);
    gboolean done = FALSE;
    // On false there is nothing left to do here, and `done` holds the answer for the signal.
    if (!LeftPress(widget, e, index, &done)) {
        return done != FALSE;
    }
    if (index >= 0) {
        ClickSelect(index, e->state);
        return true;
    }
    // A press beside the items starts a rubber band; with Shift or Control
    // it adds to the selection.
    const bool adding = (e->state & (GDK_SHIFT_MASK | GDK_CONTROL_MASK)) != 0;
    // The selection the drag starts from. GridBandTo builds on it at each motion, so items fall
    // out again when the band shrinks away from them.
    bandBase = adding ? self->selectedIndices_ : std::vector<int>{};
    if (!adding) {
        self->ClearSelection();
    }
    banding = true;
    // Both corners start at the press, in content coordinates, so the start stays with the items
    // when the view scrolls.
    bandX0 = bandX1 = x;
    bandY0 = bandY1 = y;
    return true;
}

void TavixCanvasFilerWidget::Impl::GridBandTo(double x, double y)
{
    bandX1 = x;
    bandY1 = y;
    const double x0 = std::min(bandX0, bandX1);
    const double x1 = std::max(bandX0, bandX1);
    const double y0 = std::min(bandY0, bandY1);
    const double y1 = std::max(bandY0, bandY1);
    // Only the rows the band crosses are looked at.
    const GridGeometry g = Grid();
    const int stride = g.itemHeight + g.rowSpacing;
    const int count = static_cast<int>(self->entries_.size());
    // Whole rows, from the one at the band's top to the one at its bottom: with 5 columns, a step
    // of 98 and a margin of 6, a band from 150 to 310 covers rows 1 to 3, so entries 5 to 19. The
    // exact test follows for each of them.
    const int first = std::max(0, (static_cast<int>(y0) - g.margin) / stride * g.columns);
    const int last = std::min(count - 1, ((static_cast<int>(y1) - g.margin) / stride + 1) * g.columns - 1);
    // Flags save a search through the base for each entry, and keep one that is in the base from
    // being added twice.
    std::vector<char> inBase(static_cast<std::size_t>(std::max(count, 0)), 0);
    for (const int i : bandBase) {
        if (i >= 0 && i < count) {
            inBase[static_cast<std::size_t>(i)] = 1;
        }
    }
    // The base comes first and stays chosen whether or not the band touches it; what the band
    // meets follows in the list's order.
    std::vector<int> chosen = bandBase;
    for (int i = first; i <= last; ++i) {
        if (!inBase[static_cast<std::size_t>(i)] && Overlaps(GridRect(i), x0, y0, x1, y1)) {
            chosen.push_back(i);
        }
    }
    // Motion events come in quick succession, so the selection is reported only when it really
    // changed.
    if (chosen != self->selectedIndices_) {
        self->selectedIndices_ = std::move(chosen);
        if (!self->selectedIndices_.empty()) {
            // An empty selection leaves the cursor where it was, so the keyboard keeps its place.
            cursor = self->selectedIndices_.back();
        }
        ReportSelection();
    }
    // Drawn even with the same selection, since the band itself has moved.
    gtk_widget_queue_draw(icons);
}

} // namespace TavixCanvas
