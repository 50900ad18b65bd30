// What a screen reader finds in the drawn views (icon grid, size bars,
// treemap): every entry as an accessible child with its name, role and
// selected and focused states, its "activate" action (open), the view's
// selection, and the events as the selection and the keyboard's entry move
// (as GTK's own icon view does).
#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>

#include <algorithm>

#include "FilerImpl.h"
#include "TavixCanvas/WidgetStyle.h"

namespace TavixCanvas {

namespace {

// Each view carries a plain pointer to its Impl under this key. The view does not own it, so
// ForgetAccessibles has to clear it before the Impl goes away.
constexpr const char* kImplKey = "tc-filer-impl";

using Impl = TavixCanvasFilerWidget::Impl;

Impl* ImplOfView(GtkWidget* view)
{
    return view ? static_cast<Impl*>(g_object_get_data(G_OBJECT(view), kImplKey)) : nullptr;
}

// ----- one entry

struct TcFilerItem {
    // Must stay the first member: GObject treats a pointer to the item as a pointer to its parent
    // struct.
    AtkObject parent;
    GtkWidget* view; // weak: null once the view is gone
    int index;
    // Set by AccessibleChildrenChanged and not reset: a screen reader may still hold a reference
    // to the item after the list has dropped its own.
    bool gone; // the list showed other entries since
};
struct TcFilerItemClass {
    AtkObjectClass parent;
};

GType tc_filer_item_get_type();
void tc_filer_item_component_init(AtkComponentIface* iface);
void tc_filer_item_action_init(AtkActionIface* iface);
G_DEFINE_TYPE_WITH_CODE(TcFilerItem, tc_filer_item, ATK_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, tc_filer_item_component_init)
                            G_IMPLEMENT_INTERFACE(ATK_TYPE_ACTION, tc_filer_item_action_init))

TcFilerItem* ItemOf(gpointer object)
{
    return reinterpret_cast<TcFilerItem*>(object);
}

// The entry's list and index, or null when the entry or the view is gone.
Impl* ItemImpl(TcFilerItem* item)
{
    Impl* impl = ImplOfView(item->view);
    // An index alone proves nothing, since after a reload the same number may belong to another
    // entry. Hence the check of the flag as well as of the bounds. The item's answers to the
    // reader go through here first, except its parent and its index.
    if (!impl || item->gone || !impl->EntryAt(item->index)) {
        return nullptr;
    }
    return impl;
}

// Rows told of a change past those on the screen, each way.
constexpr int kRowsToldOffScreen = 64;

// Whether a row of a tree view shows the two entries alike.
bool ShownAlike(const FilerEntry& a, const FilerEntry& b)
{
    // A field that a cell is drawn from has to be compared here; otherwise AccessibleRowsReplaced
    // would take a changed row for an unchanged one and not tell the reader.
    return a.name == b.name && a.path == b.path && a.isDirectory == b.isDirectory && a.isSymlink == b.isSymlink &&
        a.isBrokenLink == b.isBrokenLink && a.isHidden == b.isHidden && a.size == b.size && a.modified == b.modified &&
        a.created == b.created && a.mode == b.mode && a.linkTarget == b.linkTarget && a.typeName == b.typeName;
}

bool IsSelected(const Impl& impl, int index)
{
    // A linear search, so asking about every item costs the number of items times the size of the
    // selection.
    const std::vector<int>& selected = impl.self->GetSelectedIndices();
    return std::find(selected.begin(), selected.end(), index) != selected.end();
}

// The entry's rectangle in the view's own coordinates.
GdkRectangle ItemRect(Impl& impl, int index)
{
    if (impl.ActiveView() == impl.icons) {
        // For example, a cell at content y 500 in a view scrolled down by 300 lies at 200 in the
        // view. A cell scrolled off the top gets a negative y, which callers must allow for.
        GdkRectangle r = impl.GridRect(index); // content coordinates: take the scrolling away
        r.x -= static_cast<int>(gtk_adjustment_get_value(gtk_scrollable_get_hadjustment(GTK_SCROLLABLE(impl.icons))));
        r.y -= static_cast<int>(gtk_adjustment_get_value(gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(impl.icons))));
        return r;
    }
    // Taken as it is, with no scrolling subtracted, unlike the grid's rectangle.
    return impl.DrawnRect(index);
}

void tc_filer_item_init(TcFilerItem* item)
{
    item->view = nullptr;
    item->index = -1;
    item->gone = false;
}

void tc_filer_item_finalize(GObject* object)
{
    TcFilerItem* item = ItemOf(object);
    if (item->view) {
        // The weak pointer writes into this item's memory. Left registered, it would have GObject
        // store a null into freed memory when the view dies later.
        g_object_remove_weak_pointer(G_OBJECT(item->view), reinterpret_cast<gpointer*>(&item->view));
    }
    G_OBJECT_CLASS(tc_filer_item_parent_class)->finalize(object);
}

const gchar* tc_filer_item_get_name(AtkObject* object)
{
    TcFilerItem* item = ItemOf(object);
    Impl* impl = ItemImpl(item);
    if (!impl) {
        return nullptr;
    }
    // Kept on the object: the caller does not own what it gets.
    const std::string name = ValidUtf8(impl->EntryAt(item->index)->name);
    // Setting the data again frees the string of the call before, so a returned name is good until
    // the next request for it or the end of the item.
    g_object_set_data_full(G_OBJECT(object), "tc-name", g_strdup(name.c_str()), g_free);
    return static_cast<const gchar*>(g_object_get_data(G_OBJECT(object), "tc-name"));
}

// In the size bars and the treemap: the size the entry's row or tile shows;
// in the icons: why an entry has no thumbnail.
const gchar* tc_filer_item_get_description(AtkObject* object)
{
    TcFilerItem* item = ItemOf(object);
    Impl* impl = ItemImpl(item);
    // The views that draw their entries themselves have something to add here; while another view
    // is active the item has no description.
    if (!impl || (impl->ActiveView() != impl->drawn && impl->ActiveView() != impl->icons)) {
        return nullptr;
    }
    const std::string text = impl->ActiveView() == impl->drawn ? impl->DrawnSizeText(item->index)
                                                               : ValidUtf8(impl->NoThumbnailText(item->index));
    if (text.empty()) {
        return nullptr;
    }
    g_object_set_data_full(G_OBJECT(object), "tc-description", g_strdup(text.c_str()), g_free);
    return static_cast<const gchar*>(g_object_get_data(G_OBJECT(object), "tc-description"));
}

AtkObject* tc_filer_item_get_parent(AtkObject* object)
{
    TcFilerItem* item = ItemOf(object);
    // Answered from the live view rather than a stored parent, so it turns null as soon as the
    // weak pointer is cleared. The reference stays with the widget.
    return item->view ? gtk_widget_get_accessible(item->view) : nullptr;
}

gint tc_filer_item_get_index_in_parent(AtkObject* object)
{
    // Still gives the old index once the item is gone; the defunct state is what tells a reader
    // not to use it.
    return ItemOf(object)->index;
}

AtkStateSet* tc_filer_item_ref_state_set(AtkObject* object)
{
    TcFilerItem* item = ItemOf(object);
    AtkStateSet* states = atk_state_set_new();
    Impl* impl = ItemImpl(item);
    // An item belongs to the view it was made for. When the list switches to another view, the
    // item counts as defunct even if its entry still exists.
    if (!impl || impl->ActiveView() != item->view) {
        atk_state_set_add_state(states, ATK_STATE_DEFUNCT);
        return states;
    }
    for (AtkStateType state :
         {ATK_STATE_ENABLED, ATK_STATE_SENSITIVE, ATK_STATE_VISIBLE, ATK_STATE_SELECTABLE, ATK_STATE_FOCUSABLE}) {
        atk_state_set_add_state(states, state);
    }
    const GdkRectangle r = ItemRect(*impl, item->index);
    GdkRectangle shown{0, 0, gtk_widget_get_allocated_width(item->view), gtk_widget_get_allocated_height(item->view)};
    // The grid scrolls, so an entry there shows when its rectangle meets the view's area. With a
    // height of 60, a cell at y -50 still shows its last 10 pixels and counts, while one at y -60
    // does not. For size bars and treemap a rectangle with some width and height is enough.
    if (impl->self->GetViewType() != FilerViewType::SizeBars && impl->self->GetViewType() != FilerViewType::Treemap) {
        GdkRectangle visible = r;
        if (gtk_widget_get_mapped(item->view) && gdk_rectangle_intersect(&r, &shown, &visible)) {
            atk_state_set_add_state(states, ATK_STATE_SHOWING);
        }
    } else if (gtk_widget_get_mapped(item->view) && r.width > 0 && r.height > 0) {
        atk_state_set_add_state(states, ATK_STATE_SHOWING);
    }
    if (IsSelected(*impl, item->index)) {
        atk_state_set_add_state(states, ATK_STATE_SELECTED);
    }
    // The entry under the keyboard cursor is active even while another widget has the focus; it is
    // focused only when the view itself has it. The cursor is separate from the selection, so an
    // entry can be active without being selected.
    if (impl->cursor == item->index) {
        atk_state_set_add_state(states, ATK_STATE_ACTIVE);
        if (gtk_widget_has_focus(item->view)) {
            atk_state_set_add_state(states, ATK_STATE_FOCUSED);
        }
    }
    return states;
}

void tc_filer_item_class_init(TcFilerItemClass* klass)
{
    G_OBJECT_CLASS(klass)->finalize = tc_filer_item_finalize;
    AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
    atk->get_name = tc_filer_item_get_name;
    atk->get_description = tc_filer_item_get_description;
    atk->get_parent = tc_filer_item_get_parent;
    atk->get_index_in_parent = tc_filer_item_get_index_in_parent;
    atk->ref_state_set = tc_filer_item_ref_state_set;
}

// Leaves all four values at -1 when the entry is gone or the view is not realized, since there is
// no window to measure against then.
void tc_filer_item_get_extents(AtkComponent* component, gint* x, gint* y, gint* width, gint* height,
                               AtkCoordType coords)
{
    *x = *y = *width = *height = -1;
    TcFilerItem* item = ItemOf(component);
    Impl* impl = ItemImpl(item);
    if (!impl || !gtk_widget_get_realized(item->view)) {
        return;
    }
    const GdkRectangle r = ItemRect(*impl, item->index);
    GtkWidget* toplevel = gtk_widget_get_toplevel(item->view);
    int wx = 0, wy = 0;
    // From the view's coordinates to the toplevel's, then to the screen's if asked. An entry at x
    // 20 in a view that starts at x 200 of a window placed at x 100 gives 220 in the window and
    // 320 on the screen.
    gtk_widget_translate_coordinates(item->view, toplevel, r.x, r.y, &wx, &wy);
    if (coords == ATK_XY_SCREEN) {
        int ox = 0, oy = 0;
        gdk_window_get_origin(gtk_widget_get_window(toplevel), &ox, &oy);
        wx += ox;
        wy += oy;
    }
    *x = wx;
    *y = wy;
    *width = r.width;
    *height = r.height;
}

gboolean tc_filer_item_grab_focus(AtkComponent* component)
{
    TcFilerItem* item = ItemOf(component);
    Impl* impl = ItemImpl(item);
    if (!impl) {
        return FALSE;
    }
    // The focus moves before the selection does, so that a notice about the new selection can find
    // the view focused and report the entry as focused too.
    gtk_widget_grab_focus(item->view);
    // Passes false where tc_filer_view_add_selection passes true; the result tells the reader
    // whether the entry could be selected.
    return impl->self->SelectIndex(item->index, false) ? TRUE : FALSE;
}

void tc_filer_item_component_init(AtkComponentIface* iface)
{
    iface->get_extents = tc_filer_item_get_extents;
    iface->grab_focus = tc_filer_item_grab_focus;
}

// One action, "activate": opens the entry as a double click does. It runs
// from the main loop, not inside the caller's request, as the entry's list
// may change with it.
gboolean tc_filer_item_do_action(AtkAction* action, gint i)
{
    TcFilerItem* item = ItemOf(action);
    // Checked now so that the reader gets an honest refusal, and again in the idle callback, as
    // the list may show other entries by the time that runs.
    if (i != 0 || !ItemImpl(item)) {
        return FALSE;
    }
    // The queued call holds its own reference to the item, released by the destroy notify, so the
    // item outlives a list change in between. TRUE therefore means the opening was queued, not
    // that it has happened.
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
            TcFilerItem* queued = ItemOf(data);
            if (Impl* impl = ItemImpl(queued)) {
                impl->self->OpenEntry(queued->index);
            }
            return G_SOURCE_REMOVE;
        },
        g_object_ref(item), g_object_unref);
    return TRUE;
}

gint tc_filer_item_get_n_actions(AtkAction*)
{
    return 1;
}

const gchar* tc_filer_item_get_action_name(AtkAction*, gint i)
{
    return i == 0 ? "activate" : nullptr;
}

const gchar* tc_filer_item_get_action_description(AtkAction*, gint i)
{
    return i == 0 ? "Activate item" : nullptr;
}

void tc_filer_item_action_init(AtkActionIface* iface)
{
    iface->do_action = tc_filer_item_do_action;
    iface->get_n_actions = tc_filer_item_get_n_actions;
    iface->get_name = tc_filer_item_get_action_name;
    iface->get_localized_name = tc_filer_item_get_action_name;
    iface->get_description = tc_filer_item_get_action_description;
}

// ----- the view: the grid's (a GtkLayout: its accessible must come from the
// container's) and the drawing area's share their children and selection

GtkWidget* ViewOf(gpointer accessible)
{
    // Null once the widget is destroyed, which an accessible held by a reader can outlive;
    // ImplOfView accepts that null.
    return gtk_accessible_get_widget(GTK_ACCESSIBLE(accessible));
}

// The list behind the accessible, while it shows this view.
Impl* ShownImpl(gpointer accessible)
{
    GtkWidget* view = ViewOf(accessible);
    Impl* impl = ImplOfView(view);
    // The same Impl is stored on several views. Without this comparison a hidden view would report
    // the entries of the one on the screen as its own.
    return impl && impl->ActiveView() == view ? impl : nullptr;
}

gint tc_filer_view_get_n_children(AtkObject* object)
{
    Impl* impl = ShownImpl(object);
    // Entries take the indices from 0 and the rename editor comes last: 12 entries with an editor
    // make 13 children, the editor being number 12. tc_filer_view_ref_child and
    // AccessibleEditorShown count on the same layout.
    return impl ? impl->EntryCount() + (impl->RenameEditor() ? 1 : 0) : 0;
}

AtkObject* tc_filer_view_ref_child(AtkObject* object, gint index)
{
    Impl* impl = ShownImpl(object);
    if (!impl) {
        return nullptr;
    }
    if (index == impl->EntryCount() && impl->RenameEditor()) {
        return ATK_OBJECT(g_object_ref(gtk_widget_get_accessible(impl->RenameEditor())));
    }
    // ItemAccessible indexes its slots without a check, so an index that has no entry must be
    // turned away here.
    if (!impl->EntryAt(index)) {
        return nullptr;
    }
    // The caller gets a reference of its own to release; the one held in the slot stays with the
    // list.
    return ATK_OBJECT(g_object_ref(impl->ItemAccessible(index)));
}

void InstallViewChildren(AtkObjectClass* atk)
{
    // Replaces the parent class's answers, so the children are the entries rather than the widgets
    // the view holds. It is shared because the two view classes have different parents and cannot
    // inherit it from one place.
    atk->get_n_children = tc_filer_view_get_n_children;
    atk->ref_child = tc_filer_view_ref_child;
}

void tc_filer_view_selection_init(AtkSelectionIface* iface);

struct TcFilerGridView {
    GtkContainerAccessible parent;
};
struct TcFilerGridViewClass {
    GtkContainerAccessibleClass parent;
};
GType tc_filer_grid_view_get_type();
G_DEFINE_TYPE_WITH_CODE(TcFilerGridView, tc_filer_grid_view, GTK_TYPE_CONTAINER_ACCESSIBLE,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_SELECTION, tc_filer_view_selection_init))
void tc_filer_grid_view_init(TcFilerGridView*)
{ }
void tc_filer_grid_view_initialize(AtkObject* object, gpointer data)
{
    // The parent's set-up runs first, so that the role set after it is the one that stays.
    ATK_OBJECT_CLASS(tc_filer_grid_view_parent_class)->initialize(object, data);
    object->role = ATK_ROLE_LAYERED_PANE; // as GTK's icon view
}
void tc_filer_grid_view_class_init(TcFilerGridViewClass* klass)
{
    ATK_OBJECT_CLASS(klass)->initialize = tc_filer_grid_view_initialize;
    // The selection interface counts by the same child indices, so the two have to agree on the
    // numbering.
    InstallViewChildren(ATK_OBJECT_CLASS(klass));
}

struct TcFilerDrawnView {
    GtkWidgetAccessible parent;
};
struct TcFilerDrawnViewClass {
    GtkWidgetAccessibleClass parent;
};
GType tc_filer_drawn_view_get_type();
G_DEFINE_TYPE_WITH_CODE(TcFilerDrawnView, tc_filer_drawn_view, GTK_TYPE_WIDGET_ACCESSIBLE,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_SELECTION, tc_filer_view_selection_init))
void tc_filer_drawn_view_init(TcFilerDrawnView*)
{ }
void tc_filer_drawn_view_initialize(AtkObject* object, gpointer data)
{
    ATK_OBJECT_CLASS(tc_filer_drawn_view_parent_class)->initialize(object, data);
    object->role = ATK_ROLE_LAYERED_PANE;
}
void tc_filer_drawn_view_class_init(TcFilerDrawnViewClass* klass)
{
    ATK_OBJECT_CLASS(klass)->initialize = tc_filer_drawn_view_initialize;
    InstallViewChildren(ATK_OBJECT_CLASS(klass));
}

gboolean tc_filer_view_add_selection(AtkSelection* selection, gint index)
{
    Impl* impl = ShownImpl(selection);
    // An index of the rename editor, one past the entries, reaches SelectIndex as well; its result
    // decides the answer.
    return impl && impl->self->SelectIndex(index, true) ? TRUE : FALSE;
}

gboolean tc_filer_view_clear_selection(AtkSelection* selection)
{
    Impl* impl = ShownImpl(selection);
    if (!impl) {
        return FALSE;
    }
    impl->self->ClearSelection();
    return TRUE;
}

gboolean tc_filer_view_select_all(AtkSelection* selection)
{
    Impl* impl = ShownImpl(selection);
    if (!impl) {
        return FALSE;
    }
    impl->self->SelectAll();
    return TRUE;
}

gint tc_filer_view_get_selection_count(AtkSelection* selection)
{
    Impl* impl = ShownImpl(selection);
    return impl ? static_cast<gint>(impl->self->GetSelectedIndices().size()) : 0;
}

gboolean tc_filer_view_is_child_selected(AtkSelection* selection, gint index)
{
    Impl* impl = ShownImpl(selection);
    return impl && IsSelected(*impl, index) ? TRUE : FALSE;
}

AtkObject* tc_filer_view_ref_selection(AtkSelection* selection, gint i)
{
    Impl* impl = ShownImpl(selection);
    // Here i is a place within the selection, not the index of an entry, so it is checked against
    // the number of selected entries.
    if (!impl || i < 0 || static_cast<std::size_t>(i) >= impl->self->GetSelectedIndices().size()) {
        return nullptr;
    }
    // Sorts a copy, which leaves the list's own order alone. With 7, 2 and 5 selected, i = 1 gives
    // entry 5.
    std::vector<int> selected = impl->self->GetSelectedIndices();
    std::sort(selected.begin(), selected.end()); // in the order of the children
    return ATK_OBJECT(g_object_ref(impl->ItemAccessible(selected[static_cast<std::size_t>(i)])));
}

void tc_filer_view_selection_init(AtkSelectionIface* iface)
{
    iface->add_selection = tc_filer_view_add_selection;
    iface->clear_selection = tc_filer_view_clear_selection;
    iface->select_all_selection = tc_filer_view_select_all;
    iface->get_selection_count = tc_filer_view_get_selection_count;
    iface->is_child_selected = tc_filer_view_is_child_selected;
    iface->ref_selection = tc_filer_view_ref_selection;
}

// The two drawn widgets, with the view's accessible type.
struct TcFilerGrid {
    GtkLayout parent;
};
struct TcFilerGridClass {
    GtkLayoutClass parent;
};
GType tc_filer_grid_get_type();
G_DEFINE_TYPE(TcFilerGrid, tc_filer_grid, GTK_TYPE_LAYOUT)
void tc_filer_grid_init(TcFilerGrid*)
{ }
void tc_filer_grid_class_init(TcFilerGridClass* klass)
{
    // Has to be set on the class, before GTK makes the accessible of a first instance: a widget
    // keeps the accessible it once got.
    gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass), tc_filer_grid_view_get_type());
}

struct TcFilerDrawn {
    GtkDrawingArea parent;
};
struct TcFilerDrawnClass {
    GtkDrawingAreaClass parent;
};
GType tc_filer_drawn_get_type();
G_DEFINE_TYPE(TcFilerDrawn, tc_filer_drawn, GTK_TYPE_DRAWING_AREA)
void tc_filer_drawn_init(TcFilerDrawn*)
{ }
void tc_filer_drawn_class_init(TcFilerDrawnClass* klass)
{
    gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass), tc_filer_drawn_view_get_type());
}

// The tree views (details and list): GTK's accessible, with the rename
// editor after the cells while it is shown (GTK's leaves it out).
struct TcFilerTreeView {
    GtkTreeViewAccessible parent;
};
struct TcFilerTreeViewClass {
    GtkTreeViewAccessibleClass parent;
};
GType tc_filer_tree_view_get_type();
G_DEFINE_TYPE(TcFilerTreeView, tc_filer_tree_view, GTK_TYPE_TREE_VIEW_ACCESSIBLE)
void tc_filer_tree_view_init(TcFilerTreeView*)
{ }
void tc_filer_tree_view_initialize(AtkObject* object, gpointer data)
{
    // The data argument is the widget itself. The mark left on it is what FilerTreeAccessibleMade
    // looks for, so it appears when a reader or other code first asks for this accessible.
    ATK_OBJECT_CLASS(tc_filer_tree_view_parent_class)->initialize(object, data);
    // From now on GTK keeps cells of the rows a screen reader asks about.
    g_object_set_data(G_OBJECT(data), "tc-accessible-made", GINT_TO_POINTER(1));
}
// The editor of the list shown in this view, or null.
GtkWidget* TreeEditor(AtkObject* object)
{
    // Works for the tree views because FilerAccessibleTreeView stores the Impl under the same key
    // as the drawn views do.
    Impl* impl = ShownImpl(object);
    return impl ? impl->RenameEditor() : nullptr;
}
gint tc_filer_tree_view_get_n_children(AtkObject* object)
{
    // Asks the parent class directly, so this is the count without the editor.
    const gint cells = ATK_OBJECT_CLASS(tc_filer_tree_view_parent_class)->get_n_children(object);
    return cells + (TreeEditor(object) ? 1 : 0);
}
AtkObject* tc_filer_tree_view_ref_child(AtkObject* object, gint index)
{
    GtkWidget* editor = TreeEditor(object);
    // The editor's index equals the parent's count: with 40 children from GTK, the editor is child
    // 40 and the total is 41. Lower indices go to GTK unchanged.
    if (editor && index == ATK_OBJECT_CLASS(tc_filer_tree_view_parent_class)->get_n_children(object)) {
        return ATK_OBJECT(g_object_ref(gtk_widget_get_accessible(editor)));
    }
    return ATK_OBJECT_CLASS(tc_filer_tree_view_parent_class)->ref_child(object, index);
}
void tc_filer_tree_view_class_init(TcFilerTreeViewClass* klass)
{
    AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
    atk->initialize = tc_filer_tree_view_initialize;
    atk->get_n_children = tc_filer_tree_view_get_n_children;
    atk->ref_child = tc_filer_tree_view_ref_child;
}

struct TcFilerTree {
    GtkTreeView parent;
};
struct TcFilerTreeClass {
    GtkTreeViewClass parent;
};
GType tc_filer_tree_get_type();
G_DEFINE_TYPE(TcFilerTree, tc_filer_tree, GTK_TYPE_TREE_VIEW)
void tc_filer_tree_init(TcFilerTree*)
{ }
void tc_filer_tree_class_init(TcFilerTreeClass* klass)
{
    gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass), tc_filer_tree_view_get_type());
}

} // namespace

GtkWidget* FilerAccessibleTreeView(TavixCanvasFilerWidget::Impl* impl)
{
    // The accessible is not asked for here, unlike in FilerAccessibleView. Until something does,
    // the mark stays unset and the AccessibleRows methods return at once, which spares the view
    // their cost. The new widget's reference is floating, for its container to take.
    GtkWidget* view = GTK_WIDGET(g_object_new(tc_filer_tree_get_type(), nullptr));
    g_object_set_data(G_OBJECT(view), kImplKey, impl);
    return view;
}

bool FilerTreeAccessibleMade(GtkWidget* view)
{
    return view && g_object_get_data(G_OBJECT(view), "tc-accessible-made") != nullptr;
}

GtkWidget* FilerAccessibleView(bool grid, TavixCanvasFilerWidget::Impl* impl)
{
    GtkWidget* view = GTK_WIDGET(g_object_new(grid ? tc_filer_grid_get_type() : tc_filer_drawn_get_type(), nullptr));
    g_object_set_data(G_OBJECT(view), kImplKey, impl);
    // This call creates the accessible straight away, after the Impl is in place for its
    // callbacks.
    atk_object_set_name(gtk_widget_get_accessible(view), "Files");
    return view;
}

AtkObject* TavixCanvasFilerWidget::Impl::ItemAccessible(int index)
{
    // Items are made on demand, one slot for each entry, and a slot is null until somebody asks
    // for it. The index must be that of an existing entry. The caller gets a borrowed pointer and
    // must add a reference to keep it or hand it out.
    if (accessibleItems.size() != self->entries_.size()) {
        accessibleItems.resize(self->entries_.size());
    }
    auto& slot = accessibleItems[static_cast<std::size_t>(index)];
    if (!slot) {
        // The item is tied to the view active at this moment, which must exist.
        GtkWidget* view = ActiveView();
        TcFilerItem* item = ItemOf(g_object_new(tc_filer_item_get_type(), nullptr));
        item->view = view;
        item->index = index;
        // Pairs with the removal in tc_filer_item_finalize. The address registered is that of the
        // member inside the item, so the item must not be moved or copied.
        g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&item->view));
        AtkObject* object = ATK_OBJECT(item);
        object->role = ATK_ROLE_ICON;
        atk_object_set_parent(object, gtk_widget_get_accessible(view));
        // The slot keeps the reference that came with creation; AccessibleChildrenChanged drops
        // it.
        slot = object;
    }
    return slot;
}

void TavixCanvasFilerWidget::Impl::AccessibleChildrenChanged()
{
    for (AtkObject* item : accessibleItems) {
        if (item) {
            // Flagged before the notice goes out, so that a reader which asks back from its
            // handler already finds the item defunct. The unref comes last, as the notice still
            // needs the object.
            ItemOf(item)->gone = true;
            atk_object_notify_state_change(item, ATK_STATE_DEFUNCT, TRUE);
            g_object_unref(item);
        }
    }
    // From here on ItemAccessible makes fresh items, so an old object is never reused for another
    // entry.
    accessibleItems.clear();
    for (GtkWidget* view : {icons, drawn}) {
        // Tells readers to look at the children again. A view that is not realized is skipped, and
        // its accessible is not created for nothing.
        if (view && gtk_widget_get_realized(view)) {
            g_signal_emit_by_name(gtk_widget_get_accessible(view), "visible-data-changed");
        }
    }
}

void TavixCanvasFilerWidget::Impl::AccessibleSelectionMoved()
{
    GtkWidget* view = ActiveView();
    if (view != icons && view != drawn) {
        return; // GTK's tree views speak for themselves
    }
    AtkObject* accessible = gtk_widget_get_accessible(view);
    g_signal_emit_by_name(accessible, "selection-changed");
    // Goes to the items that exist, changed or not; an entry without an object has had nobody
    // asking about it. The slot number is the entry's index.
    for (std::size_t i = 0; i < accessibleItems.size(); ++i) {
        if (accessibleItems[i]) {
            atk_object_notify_state_change(accessibleItems[i], ATK_STATE_SELECTED,
                                           IsSelected(*this, static_cast<int>(i)) ? TRUE : FALSE);
        }
    }
    // The cursor can be negative or point past a list that has become shorter, and ItemAccessible
    // would not catch either.
    if (cursor >= 0 && static_cast<std::size_t>(cursor) < self->entries_.size()) {
        AtkObject* item = ItemAccessible(cursor);
        if (gtk_widget_has_focus(view)) {
            atk_object_notify_state_change(item, ATK_STATE_FOCUSED, TRUE);
        }
        // The focus stays on the view widget while the cursor moves among entries it draws itself,
        // so this signal is how a reader learns which child the keyboard is on. It goes out
        // without the focus too.
        g_signal_emit_by_name(accessible, "active-descendant-changed", item);
    }
}

void TavixCanvasFilerWidget::Impl::ForgetAccessibles()
{
    // The keys are cleared first: AccessibleChildrenChanged sends signals, and a question that
    // comes back in answer must find no Impl. Accessibles that outlive the list then report no
    // children, and their items report themselves defunct.
    for (GtkWidget* view : {icons, drawn, details, list}) {
        if (view) {
            g_object_set_data(G_OBJECT(view), kImplKey, nullptr);
        }
    }
    AccessibleChildrenChanged();
}

GtkWidget* TavixCanvasFilerWidget::Impl::RenameEditor() const
{
    // Each kind of view keeps its editor elsewhere. An editor that exists but is hidden does not
    // count for the drawn views, so the child counts drop as soon as it is hidden.
    GtkWidget* view = ActiveView();
    if (!self->renaming_ || !view) {
        return nullptr;
    }
    if (view == drawn) { // the entry of its popover
        return renamePopover && gtk_widget_get_visible(renamePopover) ? renameEntry : nullptr;
    }
    if (view == icons) {
        return gridEntry && gtk_widget_get_visible(gridEntry) ? gridEntry : nullptr;
    }
    // A tree view's editor is told of as GTK starts the editing, before it
    // puts the editor in place.
    return static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(stack), "tc-editable"));
}

void TavixCanvasFilerWidget::Impl::AccessibleEditorShown(GtkWidget* editor, bool shown)
{
    GtkWidget* view = ActiveView();
    if (!editor || !view) {
        return;
    }
    // The name is set before the signal, so a reader that reacts to the new child can read it at
    // once.
    if (shown) {
        const FilerEntry* entry = EntryAt(renameIndex);
        atk_object_set_name(gtk_widget_get_accessible(editor),
                            entry && entry->isDirectory ? "Folder name" : "File name");
    }
    // After the view's cells (or entries): the index a reader counts it at.
    AtkObject* accessible = gtk_widget_get_accessible(view);
    // With 12 entries, an editor just shown makes the count 13 and its index 12; once it is gone
    // the count is 12, which is the index it had. So call this after RenameEditor has begun to
    // return the editor, or after it has stopped.
    const gint index = atk_object_get_n_accessible_children(accessible) - (shown ? 1 : 0);
    g_signal_emit_by_name(accessible, shown ? "children-changed::add" : "children-changed::remove", index,
                          gtk_widget_get_accessible(editor));
}

void TavixCanvasFilerWidget::Impl::AccessibleRowsReplaced(const std::vector<FilerEntry>& before)
{
    if (!model || !GTK_IS_TREE_VIEW(modelView) || !FilerTreeAccessibleMade(modelView)) {
        return;
    }
    const std::vector<FilerEntry>& after = self->entries_;
    const std::size_t common = std::min(before.size(), after.size());
    std::size_t first = 0;
    // Skips the rows alike at the front. If both lists are the same throughout, first and end meet
    // and no row is told.
    while (first < common && ShownAlike(before[first], after[first])) {
        ++first;
    }
    // Rows past the shorter list held no entry, or hold none now.
    std::size_t end = std::max(before.size(), after.size());
    // Only with equal lengths can the rows at the back be compared in place: A B C D becoming A X
    // C D gives rows 1 up to 2. When the lengths differ, say 5 and 7 with the first difference at
    // 3, later rows may have shifted, so everything from 3 up to 7 counts as changed.
    if (before.size() == after.size()) {
        while (end > first && ShownAlike(before[end - 1], after[end - 1])) {
            --end;
        }
    }
    AccessibleRowsChanged(static_cast<int>(first), static_cast<int>(end));
}

void TavixCanvasFilerWidget::Impl::AccessibleRowsChanged(int from, int to)
{
    if (!model || !GTK_IS_TREE_VIEW(modelView) || !FilerTreeAccessibleMade(modelView)) {
        return;
    }
    // The range is half open, from up to but not including to. It is cut to the rows the model has
    // now, as AccessibleRowsReplaced may pass the length of a longer, earlier list.
    to = std::min(to, gtk_tree_model_iter_n_children(model, nullptr));
    from = std::max(from, 0);
    // A screen reader reads the rows on the screen (and the keyboard's): only
    // those around them are told, not every row of a large folder, each of
    // which costs the view a revalidation.
    int first = 0;
    // Used when the view has no visible range to give: the top of the list then stands for the
    // screen.
    int last = kRowsToldOffScreen;
    GtkTreePath* start = nullptr;
    GtkTreePath* end = nullptr;
    if (gtk_tree_view_get_visible_range(GTK_TREE_VIEW(modelView), &start, &end)) {
        // The first number of a path is the top-level row. Both paths belong to this method and
        // have to be freed.
        first = gtk_tree_path_get_indices(start)[0];
        last = gtk_tree_path_get_indices(end)[0];
        gtk_tree_path_free(start);
        gtk_tree_path_free(end);
    }
    // The margin is the span of the screen but at least 64 rows. With rows 100 to 140 visible it
    // is 64, so a change to the whole folder is told for rows 36 to 204.
    const int around = std::max(last - first, kRowsToldOffScreen);
    const auto tell = [this](int lo, int hi) {
        for (int index = lo; index < hi; ++index) {
            GtkTreePath* path = gtk_tree_path_new_from_indices(index, -1);
            GtkTreeIter iter;
            if (gtk_tree_model_get_iter(model, &iter, path)) {
                // Changes no data; it only announces the row, which makes the view and its
                // accessible read the cells again.
                gtk_tree_model_row_changed(model, path, &iter);
            }
            gtk_tree_path_free(path);
        }
    };
    const int lo = std::max(from, first - around);
    const int hi = std::min(to, last + 1 + around);
    // If the change lies wholly away from the screen, lo is not below hi and the loop does
    // nothing.
    tell(lo, hi);
    // The cursor's row is told by itself when it changed but fell outside the rows just told, so
    // it is not announced twice.
    if (cursor >= from && cursor < to && (cursor < lo || cursor >= hi)) {
        tell(cursor, cursor + 1);
    }
}

} // namespace TavixCanvas
