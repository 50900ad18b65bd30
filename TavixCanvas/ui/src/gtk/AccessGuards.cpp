// GTK's text accessibles (labels, entries, text views) place characters by
// their widget's window and ask for it even when the widget has none yet (a
// hidden one, never realized): a screen reader asking where such a text's
// characters are got a GDK CRITICAL line each time. Their answers are taken
// only from a widget that has its window; else the text is nowhere.
//
// A notebook's tab accessible asks the notebook for its tab label while the
// notebook tells that the page was removed (the page is no longer there): a
// GTK CRITICAL line for each tab closed or destroyed with its window.
//
// A window's or a popover's accessible kept by a reader after its widget went
// (a dialog closed) asked GTK about the widget that is gone: CRITICAL lines.
//
// A field kept its "labelled by" relation to a label destroyed since (a
// reader still held the label's accessible), or one without targets once the
// accessible went; while the field had one, GTK looked for no label anew.
// Relations drop targets whose widget is gone, and go when none is left.
//
// A tree view's cell asked for its row headers (or its column headers once
// its view is gone) answered no list at all, which the bridge freed with a
// CRITICAL line for each cell asked: such a cell answers an empty list.
#include "AccessGuards.h"

#include <gtk/gtk-a11y.h>

#include <array>
#include <vector>

namespace TavixCanvas::ui_internal {

namespace {

struct GuardedText {
    GType type = 0;
    void (*characterExtents)(AtkText*, gint, gint*, gint*, gint*, gint*, AtkCoordType) = nullptr;
    gint (*offsetAtPoint)(AtkText*, gint, gint, AtkCoordType) = nullptr;
    void (*rangeExtents)(AtkText*, gint, gint, AtkCoordType, AtkTextRectangle*) = nullptr;
};

// The entry of `guards` for `object`'s class or for the nearest class above it.
template <class Guards> const typename Guards::value_type* NearestGuard(gpointer object, const Guards& guards)
{
    for (GType type = G_OBJECT_TYPE(object); type != 0; type = g_type_parent(type)) {
        for (const auto& g : guards) {
            if (g.type == type)
                return &g;
        }
    }
    return nullptr;
}

std::array<GuardedText, 3> g_guarded;

const GuardedText* GuardOf(AtkText* text)
{
    return NearestGuard(text, g_guarded);
}

// Whether the accessible's widget has the window its text is placed in.
bool Placed(AtkText* text)
{
    GtkWidget* widget = GTK_IS_ACCESSIBLE(text) ? gtk_accessible_get_widget(GTK_ACCESSIBLE(text)) : nullptr;
    if (!widget || !gtk_widget_get_realized(widget))
        return false;
    if (GTK_IS_TEXT_VIEW(widget))
        return gtk_text_view_get_window(GTK_TEXT_VIEW(widget), GTK_TEXT_WINDOW_WIDGET) != nullptr;
    return gtk_widget_get_window(widget) != nullptr;
}

void CharacterExtents(AtkText* text, gint offset, gint* x, gint* y, gint* width, gint* height, AtkCoordType coords)
{
    const GuardedText* g = GuardOf(text);
    if (g && g->characterExtents && Placed(text)) {
        g->characterExtents(text, offset, x, y, width, height, coords);
        return;
    }
    *x = *y = *width = *height = -1;
}

gint OffsetAtPoint(AtkText* text, gint x, gint y, AtkCoordType coords)
{
    const GuardedText* g = GuardOf(text);
    return g && g->offsetAtPoint && Placed(text) ? g->offsetAtPoint(text, x, y, coords) : -1;
}

void RangeExtents(AtkText* text, gint start, gint end, AtkCoordType coords, AtkTextRectangle* rect)
{
    const GuardedText* g = GuardOf(text);
    if (g && g->rangeExtents && Placed(text)) {
        g->rangeExtents(text, start, end, coords, rect);
        return;
    }
    rect->x = rect->y = rect->width = rect->height = -1;
}

// A notebook tab's states and name, as GTK gives them.
AtkStateSet* (*g_tabStates)(AtkObject*) = nullptr;
const gchar* (*g_tabName)(AtkObject*) = nullptr;

// Whether the tab's page has left its notebook (the notebook has not yet
// told the tab's accessible so).
bool TabGone(AtkObject* tab)
{
    AtkObject* page = atk_object_ref_accessible_child(tab, 0);
    GtkWidget* widget = page && GTK_IS_ACCESSIBLE(page) ? gtk_accessible_get_widget(GTK_ACCESSIBLE(page)) : nullptr;
    if (page)
        g_object_unref(page);
    return !widget || !GTK_IS_NOTEBOOK(gtk_widget_get_parent(widget));
}

AtkStateSet* TabStates(AtkObject* tab)
{
    if (!TabGone(tab))
        return g_tabStates(tab);
    AtkStateSet* states = atk_state_set_new();
    atk_state_set_add_state(states, ATK_STATE_DEFUNCT);
    return states;
}

const gchar* TabName(AtkObject* tab)
{
    return tab->name || !TabGone(tab) ? g_tabName(tab) : nullptr;
}

void (*g_tabExtents)(AtkComponent*, gint*, gint*, gint*, gint*, AtkCoordType) = nullptr;

void TabExtents(AtkComponent* tab, gint* x, gint* y, gint* width, gint* height, AtkCoordType coords)
{
    if (!TabGone(ATK_OBJECT(tab))) {
        g_tabExtents(tab, x, y, width, height, coords);
        return;
    }
    *x = *y = *width = *height = -1;
}

// A window's or a popover's accessible outlives its widget while a reader
// holds it: GTK then asks the widget that is gone (its type hint, children,
// modality). Such an object is defunct, with no children or attributes.
AtkStateSet* (*g_popoverStates)(AtkObject*) = nullptr;
AtkAttributeSet* (*g_windowAttributes)(AtkObject*) = nullptr;
gint (*g_windowChildCount)(AtkObject*) = nullptr;
AtkObject* (*g_windowChild)(AtkObject*, gint) = nullptr;

bool WidgetGone(AtkObject* object)
{
    return !GTK_IS_ACCESSIBLE(object) || gtk_accessible_get_widget(GTK_ACCESSIBLE(object)) == nullptr;
}

AtkStateSet* PopoverStates(AtkObject* popover)
{
    if (!WidgetGone(popover))
        return g_popoverStates(popover);
    AtkStateSet* states = atk_state_set_new();
    atk_state_set_add_state(states, ATK_STATE_DEFUNCT);
    return states;
}

AtkAttributeSet* WindowAttributes(AtkObject* window)
{
    return WidgetGone(window) ? nullptr : g_windowAttributes(window);
}

gint WindowChildCount(AtkObject* window)
{
    return WidgetGone(window) ? 0 : g_windowChildCount(window);
}

AtkObject* WindowChild(AtkObject* window, gint index)
{
    return WidgetGone(window) ? nullptr : g_windowChild(window, index);
}

// The values of ranges and paned (a chooser's scroll bars and side pane)
// whose widget is gone: nothing.
struct GuardedValue {
    GType type = 0;
    void (*current)(AtkValue*, GValue*) = nullptr;
    void (*maximum)(AtkValue*, GValue*) = nullptr;
    void (*minimum)(AtkValue*, GValue*) = nullptr;
    void (*increment)(AtkValue*, GValue*) = nullptr;
    void (*valueAndText)(AtkValue*, gdouble*, gchar**) = nullptr;
    AtkRange* (*range)(AtkValue*) = nullptr;
    gdouble (*step)(AtkValue*) = nullptr;
};

std::array<GuardedValue, 2> g_guardedValues;

const GuardedValue* ValueGuardOf(AtkValue* value)
{
    return WidgetGone(ATK_OBJECT(value)) ? nullptr : NearestGuard(value, g_guardedValues);
}

template <void (*GuardedValue::*Member)(AtkValue*, GValue*)> void ValueOrNothing(AtkValue* value, GValue* out)
{
    const GuardedValue* g = ValueGuardOf(value);
    if (g && g->*Member)
        (g->*Member)(value, out);
}

void ValueAndText(AtkValue* value, gdouble* number, gchar** text)
{
    const GuardedValue* g = ValueGuardOf(value);
    if (g && g->valueAndText) {
        g->valueAndText(value, number, text);
        return;
    }
    if (number)
        *number = 0;
    if (text)
        *text = nullptr;
}

AtkRange* ValueRange(AtkValue* value)
{
    const GuardedValue* g = ValueGuardOf(value);
    return g && g->range ? g->range(value) : nullptr;
}

gdouble ValueStep(AtkValue* value)
{
    const GuardedValue* g = ValueGuardOf(value);
    return g && g->step ? g->step(value) : 0;
}

void GuardGoneValues()
{
    const GType types[] = {GTK_TYPE_RANGE_ACCESSIBLE, GTK_TYPE_PANED_ACCESSIBLE};
    std::size_t i = 0;
    for (GType type : types) {
        auto* iface = static_cast<AtkValueIface*>(g_type_interface_peek(g_type_class_ref(type), ATK_TYPE_VALUE));
        if (!iface)
            continue;
        g_guardedValues[i++] = {type,
                                iface->get_current_value,
                                iface->get_maximum_value,
                                iface->get_minimum_value,
                                iface->get_minimum_increment,
                                iface->get_value_and_text,
                                iface->get_range,
                                iface->get_increment};
        iface->get_current_value = ValueOrNothing<&GuardedValue::current>;
        iface->get_maximum_value = ValueOrNothing<&GuardedValue::maximum>;
        iface->get_minimum_value = ValueOrNothing<&GuardedValue::minimum>;
        iface->get_minimum_increment = ValueOrNothing<&GuardedValue::increment>;
        iface->get_value_and_text = ValueAndText;
        iface->get_range = ValueRange;
        iface->get_increment = ValueStep;
    }
}

// A cell's header cells as GTK gives them, by the cell classes' interface.
struct GuardedCell {
    GType type = 0;
    GPtrArray* (*columnHeaders)(AtkTableCell*) = nullptr;
    GPtrArray* (*rowHeaders)(AtkTableCell*) = nullptr;
};

std::vector<GuardedCell> g_guardedCells;

const GuardedCell* CellGuardOf(AtkTableCell* cell)
{
    return WidgetGone(ATK_OBJECT(cell)) ? nullptr : NearestGuard(cell, g_guardedCells);
}

template <GPtrArray* (*GuardedCell::*Member)(AtkTableCell*)> GPtrArray* HeadersOrEmpty(AtkTableCell* cell)
{
    const GuardedCell* g = CellGuardOf(cell);
    GPtrArray* headers = g && g->*Member ? (g->*Member)(cell) : nullptr;
    return headers ? headers : g_ptr_array_new_with_free_func(g_object_unref);
}

void GuardCellHeaders()
{
    // Every cell class GTK has: each gets its own copy of the interface when
    // it is made, so each copy is guarded; classes made later copy a guard.
    for (GType type :
         {GTK_TYPE_RENDERER_CELL_ACCESSIBLE, GTK_TYPE_TEXT_CELL_ACCESSIBLE, GTK_TYPE_BOOLEAN_CELL_ACCESSIBLE,
          GTK_TYPE_IMAGE_CELL_ACCESSIBLE, GTK_TYPE_CONTAINER_CELL_ACCESSIBLE})
        g_type_class_ref(type);
    std::vector<GType> types{GTK_TYPE_CELL_ACCESSIBLE};
    for (std::size_t at = 0; at < types.size(); ++at) {
        guint count = 0;
        GType* children = g_type_children(types[at], &count);
        types.insert(types.end(), children, children + count);
        g_free(children);
    }
    for (GType type : types) {
        auto* iface =
            static_cast<AtkTableCellIface*>(g_type_interface_peek(g_type_class_ref(type), ATK_TYPE_TABLE_CELL));
        // A class that shares its parent's interface has the guard already.
        if (!iface || iface->get_column_header_cells == HeadersOrEmpty<&GuardedCell::columnHeaders>)
            continue;
        g_guardedCells.push_back({type, iface->get_column_header_cells, iface->get_row_header_cells});
        iface->get_column_header_cells = HeadersOrEmpty<&GuardedCell::columnHeaders>;
        iface->get_row_header_cells = HeadersOrEmpty<&GuardedCell::rowHeaders>;
    }
}

AtkRelationSet* (*g_widgetRelations)(AtkObject*) = nullptr;

// Takes out of `relations` the targets whose widget is gone and the relations
// left without a target.
void DropGoneTargets(AtkRelationSet* relations)
{
    if (!relations)
        return;
    std::vector<AtkRelation*> empty;
    for (gint i = 0; i < atk_relation_set_get_n_relations(relations); ++i) {
        AtkRelation* relation = atk_relation_set_get_relation(relations, i);
        GPtrArray* targets = atk_relation_get_target(relation);
        std::vector<AtkObject*> gone;
        for (guint t = 0; targets && t < targets->len; ++t) {
            auto* target = static_cast<AtkObject*>(g_ptr_array_index(targets, t));
            if (GTK_IS_ACCESSIBLE(target) && WidgetGone(target))
                gone.push_back(target);
        }
        for (AtkObject* target : gone)
            atk_relation_remove_target(relation, target);
        if (!targets || targets->len == 0)
            empty.push_back(relation);
    }
    for (AtkRelation* relation : empty)
        atk_relation_set_remove(relations, relation);
}

AtkRelationSet* WidgetRelations(AtkObject* object)
{
    // Before GTK looks for the label anew: a label that came since is found.
    DropGoneTargets(object->relation_set);
    AtkRelationSet* relations = g_widgetRelations(object);
    DropGoneTargets(relations);
    return relations;
}

// Before the widget accessibles' subclasses are made (they copy the class),
// and for those made already that took GTK's own.
void GuardGoneLabels()
{
    auto* widget = ATK_OBJECT_CLASS(g_type_class_ref(GTK_TYPE_WIDGET_ACCESSIBLE));
    if (!widget->ref_relation_set)
        return;
    g_widgetRelations = widget->ref_relation_set;
    std::vector<GType> types{GTK_TYPE_WIDGET_ACCESSIBLE};
    for (std::size_t at = 0; at < types.size(); ++at) {
        if (auto* klass = static_cast<AtkObjectClass*>(g_type_class_peek(types[at]));
            klass && klass->ref_relation_set == g_widgetRelations)
            klass->ref_relation_set = WidgetRelations;
        guint count = 0;
        GType* children = g_type_children(types[at], &count);
        types.insert(types.end(), children, children + count);
        g_free(children);
    }
}

void GuardGoneWindows()
{
    auto* popover = ATK_OBJECT_CLASS(g_type_class_ref(GTK_TYPE_POPOVER_ACCESSIBLE));
    if (popover->ref_state_set) {
        g_popoverStates = popover->ref_state_set;
        popover->ref_state_set = PopoverStates;
    }
    auto* window = ATK_OBJECT_CLASS(g_type_class_ref(GTK_TYPE_WINDOW_ACCESSIBLE));
    if (window->get_attributes && window->get_n_children && window->ref_child) {
        g_windowAttributes = window->get_attributes;
        g_windowChildCount = window->get_n_children;
        g_windowChild = window->ref_child;
        window->get_attributes = WindowAttributes;
        window->get_n_children = WindowChildCount;
        window->ref_child = WindowChild;
    }
}

void GuardTexts()
{
    // Before any of their subclasses is made: a subclass copies its parent's
    // interface when its class is made.
    const GType types[] = {GTK_TYPE_LABEL_ACCESSIBLE, GTK_TYPE_ENTRY_ACCESSIBLE, GTK_TYPE_TEXT_VIEW_ACCESSIBLE};
    std::size_t i = 0;
    for (GType type : types) {
        gpointer klass = g_type_class_ref(type);
        auto* iface = static_cast<AtkTextIface*>(g_type_interface_peek(klass, ATK_TYPE_TEXT));
        if (iface) {
            g_guarded[i] = {type, iface->get_character_extents, iface->get_offset_at_point, iface->get_range_extents};
            if (iface->get_character_extents)
                iface->get_character_extents = CharacterExtents;
            if (iface->get_offset_at_point)
                iface->get_offset_at_point = OffsetAtPoint;
            if (iface->get_range_extents)
                iface->get_range_extents = RangeExtents;
            ++i;
        }
        // The class stays: its interface now holds the guards.
    }
}

void GuardNotebookTabs()
{
    auto* klass = ATK_OBJECT_CLASS(g_type_class_ref(GTK_TYPE_NOTEBOOK_PAGE_ACCESSIBLE));
    if (klass->ref_state_set && klass->get_name) {
        g_tabStates = klass->ref_state_set;
        g_tabName = klass->get_name;
        klass->ref_state_set = TabStates;
        klass->get_name = TabName;
    }
    auto* component = static_cast<AtkComponentIface*>(g_type_interface_peek(klass, ATK_TYPE_COMPONENT));
    if (component && component->get_extents) {
        g_tabExtents = component->get_extents;
        component->get_extents = TabExtents;
    }
}

} // namespace

void GuardGtkAccessibles()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    GuardTexts();
    GuardNotebookTabs();
    GuardGoneWindows();
    GuardGoneValues();
    GuardCellHeaders();
    GuardGoneLabels();
}

} // namespace TavixCanvas::ui_internal
