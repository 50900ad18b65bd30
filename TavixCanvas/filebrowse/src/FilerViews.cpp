// The file list's views: the stack of views, each made when first shown,
// their icons, styles, renaming in place, keys and geometry (the tree views
// are in FilerTreeView.cpp and FilerDetails.cpp).
#include <gtk/gtk.h>

#include <algorithm>
#include <map>
#include <utility>

#include "TavixCanvas/FileUtil.h"
#include "TavixCanvas/Window.h"
#include "TavixCanvas/WidgetStyle.h"
#include "BrowseCss.h"
#include "FilerImpl.h"

namespace TavixCanvas {

using namespace ui_internal;

// Selects the name without its extension, so typing replaces just that. The
// entry selects all of its text when it takes the focus, after this signal:
// the selection is made once that has happened.
void SelectStemLater(GtkEntry* entry, const std::string& name, bool folder)
{
    // Counted in characters, as GtkEditable does, not in bytes. "report.txt" has 10; less 3 for
    // the extension and 1 for its dot, the first 6 are selected. A folder or a name without an
    // extension is selected whole.
    const std::string_view ext = ExtensionOfName(name);
    const glong length = g_utf8_strlen(name.c_str(), -1);
    const glong stem = ext.empty() || folder ? length : length - g_utf8_strlen(std::string(ext).c_str(), -1) - 1;
    g_object_set_data(G_OBJECT(entry), "tc-stem", GINT_TO_POINTER(static_cast<int>(stem)));
    g_idle_add(
        +[](gpointer data) -> gboolean {
            auto* e = GTK_ENTRY(data);
            // An entry without a parent has already been taken out of its view: the edit ended
            // before this ran.
            if (gtk_widget_get_parent(GTK_WIDGET(e))) {
                gtk_editable_select_region(GTK_EDITABLE(e), 0,
                                           GPOINTER_TO_INT(g_object_get_data(G_OBJECT(e), "tc-stem")));
            }
            // Gives back the reference taken when the callback was added, which kept the entry
            // alive until now.
            g_object_unref(e);
            return G_SOURCE_REMOVE;
        },
        g_object_ref(entry));
}

// ----- building

// Icons per icon name list and size, loaded once from the icon theme.
GdkPixbuf* FilerThemeIcon(GIcon* icon, int size)
{
    // The pixbufs belong to this cache, which is never emptied: callers borrow them and must not
    // unref them. As they are never freed, their addresses can serve as keys in FilerIconSurface
    // and FilerEmblemed.
    static auto* cache = new std::map<std::pair<std::string, int>, GdkPixbuf*>();
    if (!icon) {
        return nullptr;
    }
    // The icon's text form is the key, so separate GIcon objects that describe the same icon share
    // one pixbuf.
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

// Draws a round badge in the lower left corner of an icon whose top left is at x, y: white with an
// arrow for a link, red with a cross for a broken one. All measures follow from the radius, so the
// badge grows with the icon.
void DrawLinkEmblem(cairo_t* cr, double x, double y, int size, bool broken)
{
    // At size 48 the radius is 8.16 and the centre lies 9.12 from the left and bottom edges. At 16
    // the share would be 2.72, too small to read, so 4 is used.
    const double r = std::max(4.0, size * 0.17);
    const double cx = x + r + size * 0.02;
    const double cy = y + size - r - size * 0.02;
    cairo_save(cr);
    // An arc is joined by a line to the current point, so a path left by the caller would show up
    // in the badge.
    cairo_new_path(cr);
    cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
    if (broken) {
        cairo_set_source_rgb(cr, 0.80, 0.16, 0.14);
    } else {
        cairo_set_source_rgb(cr, 1.0, 1.0, 1.0);
    }
    // Keeps the circle's path, which the stroke below draws again as the rim.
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
        // The arrow's head: two short lines that meet at the shaft's end.
        cairo_move_to(cr, cx + a * 0.25, cy - a * 1.3);
        cairo_line_to(cr, cx + a, cy - a * 0.6);
        cairo_line_to(cr, cx + a * 0.25, cy + a * 0.1);
        cairo_stroke(cr);
    }
    cairo_restore(cr);
}

// Gives a surface made once per icon and kept by the cache; callers must not destroy it. The key
// is the pixbuf's address and no reference is taken, so the icon has to live as long as the cache,
// as those of FilerThemeIcon do.
cairo_surface_t* FilerIconSurface(GdkPixbuf* icon)
{
    static auto* cache = new std::unordered_map<GdkPixbuf*, cairo_surface_t*>();
    // A reference to the map's slot, so the assignment below fills the cache itself.
    cairo_surface_t*& surface = (*cache)[icon];
    if (!surface) {
        surface = gdk_cairo_surface_create_from_pixbuf(icon, 1, nullptr);
    }
    return surface;
}

// Returns a copy of the icon with the link badge on it, made once for each icon and kind of link.
// The original is shared with entries that are no links, so it is not drawn on. The cache owns the
// copy.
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
    // Copies the pixels out, so the surface can go right after.
    GdkPixbuf* marked = gdk_pixbuf_get_from_surface(surface, 0, 0, width, height);
    cairo_surface_destroy(surface);
    cache->emplace(key, marked); // the theme's icons live as long, so does this
    return marked;
}

// A child that cannot scroll by itself is wrapped in a viewport by GTK when it is added. That is
// why RowRect and VerticalAdjustment look one parent further when they meet one.
GtkWidget* FilerScrolled(GtkWidget* child, GtkAdjustment* vertical)
{
    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, vertical);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
    gtk_style_context_add_class(gtk_widget_get_style_context(scroll), "tc-filer-scroll");
    gtk_container_add(GTK_CONTAINER(scroll), child);
    gtk_widget_show_all(scroll);
    return scroll;
}

// Makes the stack and the icon grid only; the other pages are added by EnsureView when they are
// first shown. `icons` has to be built before ConnectKeys can use it.
void TavixCanvasFilerWidget::Impl::BuildViews()
{
    EnsureFileBrowsingCss();
    stack = gtk_stack_new();
    gtk_stack_set_transition_type(GTK_STACK(stack), GTK_STACK_TRANSITION_TYPE_NONE);
    // The stack takes the size of the page shown, not of its largest page.
    gtk_stack_set_hhomogeneous(GTK_STACK(stack), FALSE);
    gtk_stack_set_vhomogeneous(GTK_STACK(stack), FALSE);
    detailsColumns.assign(FilerColumns().size(), nullptr); // none until details is made
    iconScroll = FilerScrolled(BuildGrid()); // the icon sizes: a drawn grid as wide as the list
    ConnectKeys(icons);
    gtk_stack_add_named(GTK_STACK(stack), iconScroll, "icons");
    gtk_widget_show_all(stack);
}

// Makes the view for `type` unless it exists. SetViewType calls it before it stores the new type,
// so ActiveView() still means the previous view in here, and the new one is named directly.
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
        // FilerScrolled has already shown the page; GTK switches a stack only to a visible child.
        gtk_stack_add_named(GTK_STACK(stack), detailsScroll, "details");
        // ApplyStyle passes over views not made yet, so a new one gets its style here.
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
    // Both types share one page and one drawing area, so going from one to the other builds
    // nothing.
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

// Size bars and treemap: one drawing area.
void TavixCanvasFilerWidget::Impl::BuildDrawn()
{
    drawn = FilerAccessibleView(false, this);
    // A drawing area takes no keyboard focus unless told to, and ConnectKeys depends on the focus.
    gtk_widget_set_can_focus(drawn, TRUE);
    gtk_widget_add_events(drawn, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_KEY_PRESS_MASK);
    drawnScroll = FilerScrolled(drawn);
    g_signal_connect(drawn, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer data) -> gboolean {
                         auto* impl = static_cast<Impl*>(data);
                         // The type is read at every draw, so switching between size bars and
                         // treemap needs only a redraw.
                         if (impl->self->viewType_ == FilerViewType::Treemap) {
                             impl->DrawTreemap(cr);
                         } else {
                             impl->DrawSizeBars(cr);
                         }
                         return FALSE;
                     }),
                     this);
    g_signal_connect(drawn, "size-allocate", G_CALLBACK(+[](GtkWidget*, GdkRectangle*, gpointer data) {
                         auto* impl = static_cast<Impl*>(data);
                         // Tiles are fitted to the area's size and are laid out again whenever
                         // that changes; size bars have no such layout to renew.
                         if (impl->self->viewType_ == FilerViewType::Treemap) {
                             impl->LayoutTiles();
                         }
                     }),
                     this);
    g_signal_connect(drawn, "button-press-event",
                     G_CALLBACK(+[](GtkWidget* w, GdkEventButton* e, gpointer data) -> gboolean {
                         auto* impl = static_cast<Impl*>(data);
                         // A click does not bring the focus to a drawing area by itself, and the
                         // arrow keys are expected to work after one.
                         gtk_widget_grab_focus(w);
                         const int index = impl->DrawnIndexAt(e->x, e->y);
                         gboolean done = FALSE;
                         // False means that LeftPress dealt with the press or that it is not ours;
                         // `done` then tells GTK which.
                         if (!impl->LeftPress(w, e, index, &done)) {
                             return done;
                         }
                         impl->ClickSelect(index, e->state);
                         return TRUE;
                     }),
                     this);
}

// Routes a view's keys to HandleKey ahead of GTK's own handling; a key it does not take goes on to
// the view, so the tree views keep GTK's arrow keys.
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

// A view other than the grid is null until EnsureView has made it, which is why SetViewType makes
// the view before it stores the type.
GtkWidget* TavixCanvasFilerWidget::Impl::ActiveView() const
{
    switch (self->viewType_) {
    case FilerViewType::Details: return details;
    case FilerViewType::List: return list;
    case FilerViewType::SizeBars:
    case FilerViewType::Treemap: return drawn;
    default: return icons;
    }
}

int TavixCanvasFilerWidget::Impl::IconSize() const
{
    switch (self->viewType_) {
    case FilerViewType::MediumIcons: return 48;
    case FilerViewType::LargeIcons: return 96;
    case FilerViewType::ExtraLargeIcons: return 160;
    default: return 16;
    }
}

// Switches the view in a fixed order: end the rename, make the view, store the type, show its
// page, then give it rows and selection. From the moment viewType_ is stored, ActiveView() and
// IconSize() answer for the new view, and the later steps depend on that.
void TavixCanvasFilerWidget::SetViewType(FilerViewType type)
{
    const int value = static_cast<int>(type);
    // An enum can carry any number cast to it, so values outside the known types are ignored.
    if (value < 0 || value > 7) {
        return;
    }
    // Done while the old view is still active, as the editor belongs to it.
    impl_->CancelRename();
    impl_->EnsureView(type);
    viewType_ = type;
    GtkWidget* page = impl_->ActiveView() == impl_->details ? impl_->detailsScroll
        : impl_->ActiveView() == impl_->list                ? impl_->listScroll
        : impl_->ActiveView() == impl_->icons               ? impl_->iconScroll
                                                            : impl_->drawnScroll;
    gtk_stack_set_visible_child(GTK_STACK(impl_->stack), page);
    if (impl_->drawnScroll) {
        // The treemap fits its tiles into the visible area and never scrolls; size bars scroll up
        // and down. Neither scrolls sideways.
        gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(impl_->drawnScroll), GTK_POLICY_NEVER,
                                       type == FilerViewType::Treemap ? GTK_POLICY_NEVER : GTK_POLICY_AUTOMATIC);
    }
    impl_->ApplyIconSize();
    impl_->ShowModel();
    // After ShowModel, since a new model starts with nothing selected.
    impl_->PushSelection();
    EnsureSelectionVisible();
    Notify([this, type] {
        if (onViewTypeChanged) {
            // A copy, as the handler may replace or clear onViewTypeChanged while it runs, which
            // would destroy the function being called.
            auto callback = onViewTypeChanged;
            callback(type);
        }
    });
}

void TavixCanvasFilerWidget::Impl::ApplyIconSize()
{
    gridLineHeight = 0; // measured again for the font
    // The layout may still carry the former font, so it is dropped together with the line height.
    if (gridNameLayout) {
        g_object_unref(gridNameLayout);
        gridNameLayout = nullptr;
    }
    UpdateGridSize();
    gtk_widget_queue_draw(icons);
}

// Maps the given colours to the theme in use and leaves the rest of the style as it is. The
// backgrounds come first because the inks are then adjusted against the mapped list and selection
// colours, not the original ones.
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

// Sets `look` before anything else, since the Style functions take their colours from it. Views
// not made yet are skipped; EnsureView styles them when it makes them.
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

void TavixCanvasFilerWidget::Impl::StyleDrawn()
{
    SetWidgetCss(drawn, "* { background-color: " + CssColor(look.background) + "; }");
}

// ----- selection

void TavixCanvasFilerWidget::Impl::ScrollToIndex(int index)
{
    // An index from before a reload, or -1 for none, scrolls nowhere.
    if (index < 0 || static_cast<std::size_t>(index) >= self->entries_.size()) {
        return;
    }
    GtkWidget* view = ActiveView();
    GtkTreePath* path = gtk_tree_path_new_from_indices(index, -1);
    if (GTK_IS_TREE_VIEW(view)) {
        // Without alignment GTK scrolls only as far as needed, and not at all when the row is in
        // view.
        gtk_tree_view_scroll_to_cell(GTK_TREE_VIEW(view), path, nullptr, FALSE, 0.0f, 0.0f);
    } else if (view == icons) {
        ScrollGridTo(index); // the whole item in view
    } else if (self->viewType_ == FilerViewType::SizeBars) {
        GtkAdjustment* a = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(drawnScroll));
        // With rows of 24, a page of 240 and the list at its top, row 12 spans 288 to 312. That is
        // past 240, so the list moves to 72 and the row sits at the bottom edge. The treemap has
        // no branch, as it does not scroll.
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
    // Set before any editor opens: the "editing-started" handler reads it to find the entry's
    // name.
    renameIndex = index;
    // The views place their rows when they are allocated; editing needs the
    // row's place, so a pending allocation is done first.
    if (GtkWidget* top = gtk_widget_get_toplevel(view); GTK_IS_WINDOW(top) && gtk_widget_get_realized(top)) {
        gtk_container_check_resize(GTK_CONTAINER(top));
    }
    // A view not realized has no window to put an editor in, so the rename is refused.
    if (!gtk_widget_get_realized(view)) {
        renameIndex = -1;
        return false;
    }
    GtkTreePath* path = gtk_tree_path_new_from_indices(index, -1);
    gtk_widget_grab_focus(view);
    if (view == details || view == list) {
        GtkCellRenderer* renderer = view == details ? detailsName : listName;
        GtkTreeViewColumn* column = view == details ? detailsColumns.front() : listColumn;
        // Names are editable only for this one edit, so that a plain click never starts one; the
        // handlers of ConnectTreeRename turn it off again.
        g_object_set(renderer, "editable", TRUE, nullptr);
        gtk_tree_view_scroll_to_cell(GTK_TREE_VIEW(view), path, nullptr, FALSE, 0.0f, 0.0f);
        // The last argument starts the edit, and "editing-started" runs within this call.
        gtk_tree_view_set_cursor_on_cell(GTK_TREE_VIEW(view), path, column, renderer, TRUE);
    } else if (view == icons) {
        BeginGridRename(index);
    } else {
        BeginDrawnRename(index);
    }
    gtk_tree_path_free(path);
    // True only if an editor has really opened, since the flag is set where each editor starts.
    return self->renaming_;
}

// The size bars' and treemap's editor: an entry in a popover at the entry's
// row or tile, a child of the view for a screen reader while it is open.
void TavixCanvasFilerWidget::Impl::BeginDrawnRename(int index)
{
    // Made at the first rename and used again for later ones; the handlers therefore take the
    // entry's index from renameIndex and not from this call.
    if (!renamePopover) {
        renamePopover = gtk_popover_new(drawn);
        renameEntry = gtk_entry_new();
        gtk_container_add(GTK_CONTAINER(renamePopover), renameEntry);
        gtk_widget_show(renameEntry);
        g_signal_connect(renameEntry, "activate", G_CALLBACK(+[](GtkEntry* entry, gpointer data) {
                             auto* impl = static_cast<Impl*>(data);
                             // Index and text are taken first, because closing the popover runs
                             // DrawnRenameClosed, which clears renameIndex.
                             const int target = impl->renameIndex;
                             const std::string name = gtk_entry_get_text(entry);
                             impl->renameIndex = -1;
                             impl->RenameEnded();
                             gtk_popover_popdown(GTK_POPOVER(impl->renamePopover));
                             // Comes last, after the editor's state is cleared, as a rename may
                             // reload the list.
                             impl->FinishRename(target, name);
                         }),
                         this);
        g_signal_connect(renamePopover, "closed", G_CALLBACK(+[](GtkPopover*, gpointer data) {
                             auto* impl = static_cast<Impl*>(data);
                             impl->DrawnRenameClosed();
                         }),
                         this);
    }
    // Scrolled before the name's rectangle is asked for, so that the popover points to a place in
    // view.
    ScrollToIndex(index);
    // Below the name it edits (above where there is no room).
    const GdkRectangle rect = DrawnNameRect(index);
    gtk_popover_set_pointing_to(GTK_POPOVER(renamePopover), &rect);
    gtk_popover_set_position(GTK_POPOVER(renamePopover), GTK_POS_BOTTOM);
    const FilerEntry& entry = self->entries_[static_cast<std::size_t>(index)];
    const std::string name = ValidUtf8(entry.name);
    gtk_entry_set_text(GTK_ENTRY(renameEntry), name.c_str());
    self->renaming_ = true;
    gtk_popover_popup(GTK_POPOVER(renamePopover));
    AccessibleEditorShown(renameEntry, true); // told of before it takes the focus
    gtk_widget_grab_focus(renameEntry);
    SelectStemLater(GTK_ENTRY(renameEntry), entry.name, entry.isDirectory);
}

// However the popover closed (Return, Escape, a click away): the keyboard
// goes back to the view, on the entry it named.
void TavixCanvasFilerWidget::Impl::DrawnRenameClosed()
{
    // Escape and a click away come here straight from the popover, so the state is cleared here as
    // well as in the "activate" handler.
    self->renaming_ = false;
    renameIndex = -1;
    AccessibleEditorShown(renameEntry, false);
    // Unless a click away put it elsewhere.
    GtkWidget* top = gtk_widget_get_toplevel(drawn);
    // The focus is taken back when it is nowhere, still in the entry or already on the view; any
    // other widget that has it was chosen by the user.
    GtkWidget* focus = GTK_IS_WINDOW(top) ? gtk_window_get_focus(GTK_WINDOW(top)) : nullptr;
    if (!focus || focus == renameEntry || focus == drawn) {
        gtk_widget_grab_focus(drawn);
    }
}

// Closes whichever editor is open, in a tree view, the popover or the grid, without renaming. With
// none open it does nothing, so SetViewType can call it at any time.
void TavixCanvasFilerWidget::Impl::CancelRename()
{
    // A tree view's editor goes with the rows it edits, flagged or not.
    auto* editable = static_cast<GtkCellEditable*>(g_object_get_data(G_OBJECT(stack), "tc-editable"));
    if (!self->renaming_ && !editable) {
        return;
    }
    if (editable) {
        // With this property set, finishing the edit makes the renderer emit "editing-canceled"
        // and not "edited". That handler forgets the editor and renames nothing.
        g_object_set(editable, "editing-canceled", TRUE, nullptr);
        gtk_cell_editable_editing_done(editable);
        // Finishing does not take the entry out of the view; this does.
        gtk_cell_editable_remove_widget(editable);
    }
    if (renamePopover && gtk_widget_get_visible(renamePopover)) {
        renameIndex = -1;
        gtk_popover_popdown(GTK_POPOVER(renamePopover));
    }
    EndGridRename(false);
    // Cleared here as well, whatever the handlers of the closed editor have already done.
    self->renaming_ = false;
    renameIndex = -1;
}

// ----- keys

bool TavixCanvasFilerWidget::Impl::HandleKey(GdkEventKey* key)
{
    // Commands come first, so a shortcut that uses an arrow key or Return is not taken for moving
    // or opening.
    if (RunKeyCommand(*key)) {
        return true;
    }
    switch (key->keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
        // In the tree views Return is left to GTK, whose "row-activated" opens the entry; handling
        // it here too would open it twice. The cursor counts before the anchor, as Control with an
        // arrow moves the cursor alone.
        if ((ActiveView() == drawn || ActiveView() == icons) && (cursor >= 0 || anchor >= 0)) {
            self->OpenEntry(cursor >= 0 ? cursor : anchor);
            return true;
        }
        return false;
    default: return MoveKey(key);
    }
}

// Sorts out a press on a drawn view. It returns true only for a single left press, which the
// caller then handles; double clicks and right clicks are dealt with here. When it returns false,
// `handled` is what the caller must return to GTK.
bool TavixCanvasFilerWidget::Impl::LeftPress(GtkWidget* widget, GdkEventButton* e, int index, gboolean* handled)
{
    *handled = TRUE;
    // GDK sends the single presses of a double click first, so the entry has already been selected
    // by then.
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

// Applies a click, or a key standing for one, to the selection. Shift takes the range from the
// anchor, Control adds or removes one entry, and no modifier selects just this one. Shift is
// tested first, so it wins when both are held.
void TavixCanvasFilerWidget::Impl::ClickSelect(int index, unsigned modifiers)
{
    // A click on empty space clears the selection, whatever modifiers are held.
    if (index < 0) {
        self->ClearSelection();
        return;
    }
    auto& selected = self->selectedIndices_;
    if ((modifiers & GDK_SHIFT_MASK) && anchor >= 0) {
        // From the anchor to here, the anchor first.
        selected.clear();
        // Runs in either direction and includes both ends: anchor 5 and index 2 give 5, 4, 3, 2.
        // The anchor is not moved, so the next Shift click measures from the same entry.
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
        // Set last, because PushSelection puts a drawn view's cursor on the last entry still
        // selected. With 1 and 4 selected, taking out 4 would leave the cursor on 1, though the
        // user is at 4.
        anchor = index;
        cursor = index;
    } else {
        self->SelectIndex(index, false);
    }
}

// The treemap's entry nearest `index` that has a tile (an empty folder, a
// broken link weigh nothing and have none), looking onwards first; -1: none.
int TavixCanvasFilerWidget::Impl::TileNear(int index, bool onwards)
{
    const int count = static_cast<int>(self->entries_.size());
    // A tile count that differs from the entries means a layout from before a reload; its indices
    // would not fit.
    if (tiles.size() != self->entries_.size()) {
        LayoutTiles();
    }
    const auto shown = [this](int i) {
        const GdkRectangle& r = tiles[static_cast<std::size_t>(i)];
        return r.width > 0 && r.height > 0;
    };
    // If 3 and 4 have no tile, looking onwards from 3 finds 5. Only when nothing is found up to
    // the end does the second loop search the other way, from 2 down.
    const int step = onwards ? 1 : -1;
    for (int i = index; i >= 0 && i < count; i += step) {
        if (shown(i)) {
            return i;
        }
    }
    for (int i = index - step; i >= 0 && i < count; i -= step) {
        if (shown(i)) {
            return i;
        }
    }
    return -1;
}

// Moves through the grid and the drawn views by keyboard: first it works out the target `to`, then
// applies it by modifier. Shift extends the selection, Control moves only the cursor, and a bare
// key selects. Returning false leaves the key to GTK, as for the tree views, which move by
// themselves.
bool TavixCanvasFilerWidget::Impl::MoveKey(GdkEventKey* key)
{
    GtkWidget* view = ActiveView();
    const int count = static_cast<int>(self->entries_.size());
    if ((view != icons && view != drawn) || count == 0) {
        return false;
    }
    const bool grid = view == icons;
    // The treemap's tiles are walked in their order, by either pair of arrows.
    const bool sideways = grid || self->viewType_ == FilerViewType::Treemap;
    // How many entries one row holds, and so how far Up and Down move; a list of size bars has one
    // in each row.
    const int across = grid ? Grid().columns : 1;
    const int rowHeight = grid ? Grid().itemHeight + Grid().rowSpacing : SizeBarRowHeight();
    GtkAdjustment* a = grid ? gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(icons))
                            : gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(drawnScroll));
    // At least one row, so that Page Up and Page Down still move in a very low window; the inner
    // limit avoids dividing by zero.
    const int pageRows = std::max(1, static_cast<int>(gtk_adjustment_get_page_size(a)) / std::max(1, rowHeight));
    // A cursor left beyond the end of a list that has shrunk counts as none.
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
    // With 4 columns and 10 entries, Down from 7 would reach 11. Row 7/4 = 1 is above the last row
    // 9/4 = 2, so it lands on 9; from 9, already in the last row, it stays.
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down:
        // Below the last item of a shorter last row: the last item.
        to = from + across < count ? from + across : from / across < (count - 1) / across ? count - 1 : from;
        break;
    case GDK_KEY_Page_Up:
    // Stops at the top row in the same column: with 4 columns and 3 rows to a page, 10 goes to 10
    // % 4 = 2 rather than to -2.
    case GDK_KEY_KP_Page_Up: to = std::max(from % across, from - pageRows * across); break;
    case GDK_KEY_Page_Down:
    case GDK_KEY_KP_Page_Down: to = std::min(count - 1, from + pageRows * across); break;
    case GDK_KEY_Home:
    case GDK_KEY_KP_Home: to = 0; break;
    case GDK_KEY_End:
    case GDK_KEY_KP_End: to = count - 1; break;
    case GDK_KEY_space:
        // Space without Control, or with no current entry, is left for others to handle.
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
    // A move past the start stays where it was, so Up in the first row does not jump to entry 0; a
    // move past the end stops at the last entry.
    to = std::clamp(to < 0 ? from : to, 0, count - 1);
    if (self->viewType_ == FilerViewType::Treemap) {
        // Looks on in the direction of the move, so entries without a tile are stepped over and do
        // not stop the walk.
        to = TileNear(to, to >= from);
        if (to < 0) {
            return true; // nothing has a tile: nothing to go to
        }
    }
    if (key->state & GDK_SHIFT_MASK) {
        // ClickSelect takes a range only from a valid anchor, so the range begins where the cursor
        // was, or at the first entry.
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

// ----- geometry for real input

CSSLayout::Rect2D<int> TavixCanvasFilerWidget::Impl::RowRect(int index) const
{
    // The empty rectangle is the answer for every failure: an index outside the list, a view not
    // realized, an entry without a tile or one scrolled out of sight.
    CSSLayout::Rect2D<int> out{0, 0, 0, 0};
    if (index < 0 || static_cast<std::size_t>(index) >= self->entries_.size()) {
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
        // GTK gives the row's place in the window that holds the rows, which leaves out the column
        // headers and the scrolling; this brings it to the widget's coordinates.
        gtk_tree_view_convert_bin_window_to_widget_coords(GTK_TREE_VIEW(view), rect.x, rect.y, &x, &y);
        rect.width = gtk_widget_get_allocated_width(view);
    } else if (view == icons) {
        // The grid's content scrolls under the widget.
        rect = GridRect(index);
        x = rect.x - static_cast<int>(gtk_adjustment_get_value(gtk_scrollable_get_hadjustment(GTK_SCROLLABLE(icons))));
        y = rect.y - static_cast<int>(gtk_adjustment_get_value(gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(icons))));
    } else {
        // No scroll offset is taken off here: the drawing area is moved as a whole by its
        // viewport, and translating the coordinates below accounts for that.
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
    // An entry partly in view still counts: one 24 high at -10 is reported, at -24 it is not. The
    // full rectangle is returned, not cut to the visible part.
    if (sy + rect.height <= 0 || sy >= visibleHeight) {
        return out;
    }
    int ex = 0;
    int ey = 0;
    // The answer is relative to the whole widget, not to the scrolled area used for the test
    // above.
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

// Unlike the getters beside it, this allows for a widget that has no Impl and then answers null.
GtkWidget* TavixCanvasFilerWidget::FocusTarget() const
{
    return impl_ ? impl_->ActiveView() : nullptr;
}

namespace {

// Finds the scroll bar of whichever view is active, so the three functions below need no case for
// each. Null when the view is not in a scrolled window: they then report 0 or do nothing.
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

// The largest value ScrollTo can reach: content of 1000 in a page of 300 gives 700. Content
// shorter than the page gives 0, not a negative number.
double TavixCanvasFilerWidget::GetScrollRange() const
{
    GtkAdjustment* a = VerticalAdjustment(impl_->ActiveView());
    return a ? std::max(0.0, gtk_adjustment_get_upper(a) - gtk_adjustment_get_page_size(a)) : 0.0;
}

void TavixCanvasFilerWidget::ScrollTo(double position)
{
    if (GtkAdjustment* a = VerticalAdjustment(impl_->ActiveView())) {
        // GTK limits the value to the adjustment's range, so a position too large ends at the
        // bottom.
        gtk_adjustment_set_value(a, position);
    }
}

} // namespace TavixCanvas
