// The layer's GTK container: places children at their elements' rectangles.
#include "gtk/TcBox.h"

#include <algorithm>
#include <vector>

#include "gtk/ElementAccess.h"

namespace TavixCanvas::ui_internal {
namespace {

struct TcChild {
    GtkWidget* widget;
    TavixCanvasUIElement* element; // kept equal to ElementOfWidget(widget) by TcBoxNoteElement
};

struct TcBoxData {
    std::vector<TcChild> children;
    TavixCanvasUIElement* element = nullptr; // the box's own element
    int naturalWidth = 0;
    int naturalHeight = 0;
};

struct TcBox {
    GtkContainer parent;
    TcBoxData* data;
};

struct TcBoxClass {
    GtkContainerClass parentClass;
};

G_DEFINE_TYPE(TcBox, tc_box, GTK_TYPE_CONTAINER)

TcBoxData* DataOf(GtkWidget* widget)
{
    return reinterpret_cast<TcBox*>(widget)->data;
}

std::vector<TcChild>::iterator FindChild(TcBoxData* data, GtkWidget* child)
{
    return std::find_if(data->children.begin(), data->children.end(),
                        [child](const TcChild& c) { return c.widget == child; });
}

void tc_box_init(TcBox* box)
{
    box->data = new TcBoxData();
    // Each box has its own (client-side) window: moving a box moves its children
    // with it, and the input windows of widgets such as buttons have only the
    // few siblings of their box.
    gtk_widget_set_has_window(GTK_WIDGET(box), TRUE);
}

// A hidden child stays in the accessible tree: realized with all it holds, it
// can tell a screen reader where it is (GTK asks its window) without an error.
void RealizeHidden(GtkWidget* widget)
{
    if (!gtk_widget_get_realized(widget)) {
        gtk_widget_realize(widget);
    }
    if (GTK_IS_CONTAINER(widget)) {
        gtk_container_forall(
            GTK_CONTAINER(widget), [](GtkWidget* child, gpointer) { RealizeHidden(child); }, nullptr);
    }
}

void TcBoxRealize(GtkWidget* widget)
{
    GtkAllocation a;
    gtk_widget_get_allocation(widget, &a);
    gtk_widget_set_realized(widget, TRUE);
    GdkWindowAttr attributes{};
    attributes.window_type = GDK_WINDOW_CHILD;
    attributes.x = a.x;
    attributes.y = a.y;
    attributes.width = std::max(1, a.width);
    attributes.height = std::max(1, a.height);
    attributes.wclass = GDK_INPUT_OUTPUT;
    attributes.visual = gtk_widget_get_visual(widget);
    attributes.event_mask = gtk_widget_get_events(widget) | GDK_EXPOSURE_MASK;
    GdkWindow* window =
        gdk_window_new(gtk_widget_get_parent_window(widget), &attributes, GDK_WA_X | GDK_WA_Y | GDK_WA_VISUAL);
    gtk_widget_set_window(widget, window);
    gtk_widget_register_window(widget, window);
    // Shown children are realized as they are mapped, hidden ones here.
    for (const TcChild& child : DataOf(widget)->children) {
        if (!gtk_widget_get_child_visible(child.widget)) {
            RealizeHidden(child.widget);
        }
    }
}

void TcBoxFinalize(GObject* object)
{
    delete reinterpret_cast<TcBox*>(object)->data;
    reinterpret_cast<TcBox*>(object)->data = nullptr;
    G_OBJECT_CLASS(tc_box_parent_class)->finalize(object);
}

void TcBoxAdd(GtkContainer* container, GtkWidget* child)
{
    TcBoxInsert(GTK_WIDGET(container), child, static_cast<std::size_t>(-1));
}

void TcBoxRemove(GtkContainer* container, GtkWidget* child)
{
    TcBoxData* data = DataOf(GTK_WIDGET(container));
    auto it = FindChild(data, child);
    if (it == data->children.end()) {
        return;
    }
    const bool wasVisible = gtk_widget_get_visible(child);
    data->children.erase(it);
    gtk_widget_unparent(child);
    if (wasVisible) {
        gtk_widget_queue_draw(GTK_WIDGET(container));
    }
}

void TcBoxForall(GtkContainer* container, gboolean, GtkCallback callback, gpointer userData)
{
    // The callback may remove children (destruction does): walk a copy.
    const std::vector<TcChild> children = DataOf(GTK_WIDGET(container))->children;
    for (const TcChild& child : children) {
        callback(child.widget, userData);
    }
}

GType TcBoxChildType(GtkContainer*)
{
    return GTK_TYPE_WIDGET;
}

void TcBoxPreferredWidth(GtkWidget* widget, gint* minimum, gint* natural)
{
    *minimum = 0;
    *natural = DataOf(widget)->naturalWidth;
}

void TcBoxPreferredHeight(GtkWidget* widget, gint* minimum, gint* natural)
{
    *minimum = 0;
    *natural = DataOf(widget)->naturalHeight;
}

bool SameRect(const GtkAllocation& a, const GdkRectangle& b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

void TcBoxSizeAllocate(GtkWidget* widget, GtkAllocation* allocation)
{
    gtk_widget_set_allocation(widget, allocation);
    if (gtk_widget_get_realized(widget)) {
        gdk_window_move_resize(gtk_widget_get_window(widget), allocation->x, allocation->y,
                               std::max(1, allocation->width), std::max(1, allocation->height));
    }
    TcBoxData* data = DataOf(widget);
    TavixCanvasUIElement* element = data->element;
    TavixCanvasWindowBase* window = element ? ElementAccess::Window(*element) : nullptr;
    TavixCanvasWindowBase* rootOf = window;
    const gint64 start = window ? g_get_monotonic_time() : 0;
    const bool ran = window && window->OnRootAllocated(allocation->width, allocation->height); // the layout pass
    if (!window && element) {
        window = element->GetWindow();
    }
    if (element) {
        ElementAccess::ClearPlaceBelow(*element);
    }
    // By index, not by iterator: a child's allocation runs other code, which
    // could add or remove children of this box.
    for (std::size_t i = 0; i < data->children.size(); ++i) {
        GtkWidget* child = data->children[i].widget;
        TavixCanvasUIElement* ce = data->children[i].element;
        if (!ce || !gtk_widget_get_visible(child)) {
            continue;
        }
        GdkRectangle r = ElementAccess::PlacedRect(*ce);
        const bool show = ElementAccess::Shown(*ce) && r.width > 0 && r.height > 0;
        if (gtk_widget_get_child_visible(child) != (show ? TRUE : FALSE)) {
            gtk_widget_set_child_visible(child, show);
        }
        if (!show) {
            if (gtk_widget_get_realized(widget) && !gtk_widget_get_realized(child)) {
                RealizeHidden(child);
            }
            continue;
        }
        // GTK wants a size request before each allocation (it is cached). A
        // size the element fixes is given as it is, whatever the fonts and theme
        // ask for (the widgets ellipsize their text); otherwise a rectangle
        // smaller than the widget can be drawn in gets the widget's minimum. The
        // painting is clipped to the rectangle (TcBoxDraw).
        gint minWidth = 0;
        gint minHeight = 0;
        gtk_widget_get_preferred_width(child, &minWidth, nullptr);
        // A check box lays out its mark and its label in a row, which GTK
        // cannot do in less than its minimum: it gets the minimum too (and
        // paints inside its rectangle).
        if (ce->GetWidth().unit != CSSLayout::DimensionUnit::Px || GTK_IS_CHECK_BUTTON(child)) {
            r.width = std::max(r.width, minWidth);
        }
        gtk_widget_get_preferred_height_for_width(child, r.width, &minHeight, nullptr); // wrapping text
        if (ce->GetHeight().unit != CSSLayout::DimensionUnit::Px) {
            r.height = std::max(r.height, minHeight);
        }
        GtkAllocation old;
        gtk_widget_get_allocation(child, &old);
        const bool moved = !SameRect(old, r);
        // A widget below this child got a new rectangle: the child is visited
        // although its own allocation stays the same. A box is placed again
        // here (GTK's way, gtk_widget_queue_allocate, repaints all of it).
        const bool placeAgain = ElementAccess::PlaceBelow(*ce) && !moved;
        const bool ownBox = placeAgain && G_TYPE_CHECK_INSTANCE_TYPE(child, tc_box_get_type());
        if (placeAgain && !ownBox) {
            gtk_widget_queue_allocate(child);
        }
        if (moved && window) {
            window->NoteAllocated();
        }
        if (moved && gtk_widget_get_realized(widget)) {
            // What the child covered and covers now is painted again (not the
            // whole window: a label whose text grew repaints the label).
            gtk_widget_queue_draw_area(widget, old.x, old.y, old.width, old.height);
            gtk_widget_queue_draw_area(widget, r.x, r.y, r.width, r.height);
        }
        gtk_widget_size_allocate(child, &r);
        if (ownBox) {
            TcBoxSizeAllocate(child, &r);
        }
    }
    if (ran) {
        rootOf->PassPlaced(static_cast<double>(g_get_monotonic_time() - start));
    }
}

gboolean TcBoxDraw(GtkWidget* widget, cairo_t* cr)
{
    GtkStyleContext* style = gtk_widget_get_style_context(widget);
    const int width = gtk_widget_get_allocated_width(widget);
    const int height = gtk_widget_get_allocated_height(widget);
    gtk_render_background(style, cr, 0, 0, width, height);
    gtk_render_frame(style, cr, 0, 0, width, height);
    for (const TcChild& c : DataOf(widget)->children) {
        GtkWidget* child = c.widget;
        TavixCanvasUIElement* ce = c.element;
        if (!ce || !gtk_widget_get_visible(child) || !gtk_widget_get_child_visible(child)) {
            continue;
        }
        // Each widget paints inside its element's rectangle only.
        const GdkRectangle a = ElementAccess::PlacedRect(*ce);
        cairo_save(cr);
        cairo_rectangle(cr, a.x, a.y, a.width, a.height);
        cairo_clip(cr);
        gtk_container_propagate_draw(GTK_CONTAINER(widget), child, cr);
        cairo_restore(cr);
    }
    return FALSE;
}

void tc_box_class_init(TcBoxClass* klass)
{
    G_OBJECT_CLASS(klass)->finalize = TcBoxFinalize;
    GtkWidgetClass* widgetClass = GTK_WIDGET_CLASS(klass);
    widgetClass->get_preferred_width = TcBoxPreferredWidth;
    widgetClass->get_preferred_height = TcBoxPreferredHeight;
    widgetClass->size_allocate = TcBoxSizeAllocate;
    widgetClass->realize = TcBoxRealize;
    widgetClass->draw = TcBoxDraw;
    GtkContainerClass* containerClass = GTK_CONTAINER_CLASS(klass);
    containerClass->add = TcBoxAdd;
    containerClass->remove = TcBoxRemove;
    containerClass->forall = TcBoxForall;
    containerClass->child_type = TcBoxChildType;
    gtk_widget_class_set_css_name(widgetClass, "tcbox");
}

} // namespace

GtkWidget* TcBoxNew()
{
    return GTK_WIDGET(g_object_new(tc_box_get_type(), nullptr));
}

bool IsTcBox(GtkWidget* widget)
{
    return widget && G_TYPE_CHECK_INSTANCE_TYPE(widget, tc_box_get_type());
}

void TcBoxInsert(GtkWidget* box, GtkWidget* child, std::size_t index)
{
    TcBoxData* data = DataOf(box);
    // Appended, then moved to its place (the child order is the focus order).
    data->children.push_back({child, ElementOfWidget(child)});
    if (index < data->children.size() - 1) {
        std::rotate(data->children.begin() + static_cast<std::ptrdiff_t>(index), data->children.end() - 1,
                    data->children.end());
    }
    gtk_widget_set_parent(child, box);
    // A box that is hidden itself allocates and maps nothing: what it gets
    // is realized now.
    if (gtk_widget_get_realized(box) && !gtk_widget_get_mapped(box)) {
        RealizeHidden(child);
    }
}

void TcBoxNoteElement(GtkWidget* widget, TavixCanvasUIElement* element)
{
    if (IsTcBox(widget)) {
        DataOf(widget)->element = element;
    }
    if (GtkWidget* parent = gtk_widget_get_parent(widget); IsTcBox(parent)) {
        TcBoxData* data = DataOf(parent);
        if (auto it = FindChild(data, widget); it != data->children.end()) {
            it->element = element;
        }
    }
}

void TcBoxSetNaturalSize(GtkWidget* box, int width, int height)
{
    DataOf(box)->naturalWidth = width;
    DataOf(box)->naturalHeight = height;
    gtk_widget_queue_resize(box);
}

} // namespace TavixCanvas::ui_internal
