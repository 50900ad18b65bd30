// The element base: one GTK widget per element, its look as CSS, and the
// hooks through which the layout engine measures and places it.
#include "TavixCanvas/UIElement.h"

#include <gtk/gtk.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <vector>

#include "TavixCanvas/Window.h"
#include "element/LayoutPass.h"
#include "gtk/ElementAccess.h"
#include "gtk/TcBox.h"
#include "TavixCanvas/WidgetStyle.h"
#include "util/WidgetGraveyard.h"

namespace TavixCanvas {

using namespace ui_internal;
namespace css = CSSLayout;

namespace ui_internal {

namespace {
// Reading and writing the element pointer both go through this one key. GLib keeps the address of
// a static string, so the argument has to stay a literal.
GQuark ElementQuark()
{
    static const GQuark quark = g_quark_from_static_string("tavixcanvas-element");
    return quark;
}
} // namespace

// The stored pointer owns nothing. A null widget, a widget without an element and one whose
// element has been destroyed give null; parents are not searched, which is left to
// ElementAtOrAbove.
TavixCanvasUIElement* ElementOfWidget(GtkWidget* widget)
{
    return widget ? static_cast<TavixCanvasUIElement*>(g_object_get_qdata(G_OBJECT(widget), ElementQuark())) : nullptr;
}

// The search starts at the widget itself, so a GTK part nested inside an element's widget resolves
// to the nearest element around it. It ends with null once it has passed the top of the widget
// tree.
TavixCanvasUIElement* ElementAtOrAbove(GtkWidget* widget)
{
    for (; widget; widget = gtk_widget_get_parent(widget)) {
        if (TavixCanvasUIElement* e = ElementOfWidget(widget)) {
            return e;
        }
    }
    return nullptr;
}

GdkRectangle ElementAccess::PlacedRect(const TavixCanvasUIElement& e)
{
    const css::Rect2D<int>& r = e.placedPixels_;
    return GdkRectangle{r.x, r.y, r.width, r.height};
}

void ElementAccess::SyncState(TavixCanvasUIElement& e)
{
    // Equal values mean the two disagree, since one says enabled and the other disabled: sensitive
    // true with disabled true calls for a change. When they already agree GTK is left alone.
    if (e.widget_ && (gtk_widget_get_sensitive(e.widget_) != 0) == e.disabled) {
        gtk_widget_set_sensitive(e.widget_, !e.disabled);
    }
}

// Passing null for the element clears the link, as the destructor does. The box code is told in
// the same step so that both records name the same element.
void AttachElementData(GtkWidget* widget, TavixCanvasUIElement* element)
{
    g_object_set_qdata(G_OBJECT(widget), ElementQuark(), element);
    TcBoxNoteElement(widget, element);
}

} // namespace ui_internal

// ----- life

TavixCanvasUIElement::TavixCanvasUIElement(const std::string& elementId, float x, float y, float w, float h)
    : CSSLayout::Element(elementId)
{
    SetBoxSizing(css::BoxSizing::BorderBox); // a 28 px button is 28 px with its padding and border
    // There is no widget yet. A subclass hands one to AttachWidget, as the container's constructor
    // does, and until then the methods that use widget_ have to allow for null.
    SetGeometry(x, y, w, h);
}

// The order matters: first the way back from the widget to this element is cut, then the signal
// handlers that carry `this`, then the links to child and parent widgets. The widget itself goes
// last, and our own reference keeps it valid through those steps.
TavixCanvasUIElement::~TavixCanvasUIElement()
{
    if (!widget_) {
        return;
    }
    AttachElementData(widget_, nullptr);
    for (const Connection& c : connections_) {
        // A handler may already be gone, and GLib logs a warning when asked to disconnect one that
        // is not there.
        if (g_signal_handler_is_connected(c.instance, c.handler)) {
            g_signal_handler_disconnect(c.instance, c.handler);
        }
    }
    // Children that live on keep their widgets: take them out of this one first.
    if (IsTcBox(widget_)) {
        // GTK returns a fresh list, so removing children while walking it is fine. g_list_free
        // releases the list, not the widgets.
        GList* kids = gtk_container_get_children(GTK_CONTAINER(widget_));
        for (GList* k = kids; k; k = k->next) {
            gtk_container_remove(GTK_CONTAINER(widget_), GTK_WIDGET(k->data));
        }
        g_list_free(kids);
    }
    if (GtkWidget* parent = gtk_widget_get_parent(widget_)) {
        gtk_container_remove(GTK_CONTAINER(parent), widget_);
    }
    if (cssProvider_) {
        g_object_unref(cssProvider_);
    }
    // The widget may be inside one of its own signals right now (an element
    // removed by its own notification): destroy it once that has returned.
    BuryWidget(widget_);
}

void TavixCanvasUIElement::AttachWidget(GtkWidget* widget)
{
    widget_ = widget;
    // Takes over the floating reference, so the element owns one reference of its own. DetachChild
    // and the destructor rely on it: removing the widget from its parent drops the parent's
    // reference and must not destroy the widget.
    g_object_ref_sink(widget_);
    AttachElementData(widget_, this);
    if (!id.empty()) {
        gtk_widget_set_name(widget_, id.c_str());
    }
    gtk_style_context_add_class(gtk_widget_get_style_context(widget_), "tc");
    // A widget that moves does not invalidate its old and new area itself: the
    // window repaints once after a layout pass that moved anything.
    gtk_widget_set_redraw_on_allocate(widget_, FALSE);
    // Noted before the handler below is connected, so that the first style update is not taken for
    // a change of theme.
    themeSerial_ = ThemeSerial();
    // GTK emits this for many style changes, not just a new theme. The cached insets are dropped
    // on each one, while ThemeChanged runs once per new serial. The serial is stored before that
    // call, so a style update raised from inside it does not call it again.
    Connect(widget_, "style-updated", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                auto* self = static_cast<TavixCanvasUIElement*>(data);
                self->insetH_ = -1;
                if (self->themeSerial_ != ThemeSerial()) {
                    self->themeSerial_ = ThemeSerial();
                    self->ThemeChanged();
                }
            }),
            true);
    gtk_widget_show(widget_);
    // Setters called before there was a widget stored their values but wrote no CSS, because
    // ApplyLook returns early without one. This call catches up on them.
    ApplyLook();
}

// Passes `this` as the callback's data and records the handler so that the destructor can
// disconnect it. A signal connected some other way would keep a dangling pointer after the element
// is gone. A handler id of 0 means GLib refused the connection, so nothing is recorded.
void TavixCanvasUIElement::Connect(void* instance, const char* signal, void (*callback)(), bool after)
{
    const gulong handler = g_signal_connect_data(instance, signal, callback, this, nullptr,
                                                 after ? G_CONNECT_AFTER : static_cast<GConnectFlags>(0));
    if (handler != 0) {
        connections_.push_back({instance, handler});
    }
}

void TavixCanvasUIElement::ReportCallbackError(const char* what)
{
    std::fprintf(stderr, "TavixCanvas: a callback threw: %s\n", what ? what : "unknown exception");
}

// ----- tree

TavixCanvasUIElement* TavixCanvasUIElement::GetParentElement() const
{
    // The cast is unchecked and holds as long as the tree contains nothing but UI elements, which
    // AttachChild ensures through its parameter type.
    return static_cast<TavixCanvasUIElement*>(Parent());
}

// The window is read from the root of the tree; window_ on an element that has a parent is not
// looked at. The cost grows with the depth of the element.
TavixCanvasWindowBase* TavixCanvasUIElement::GetWindow() const
{
    const TavixCanvasUIElement* e = this;
    while (const TavixCanvasUIElement* p = e->GetParentElement()) {
        e = p;
    }
    return e->window_;
}

void TavixCanvasUIElement::AttachChild(std::size_t index, std::shared_ptr<TavixCanvasUIElement> child)
{
    if (!child || child.get() == this) {
        return;
    }
    for (const TavixCanvasUIElement* a = this; a; a = a->GetParentElement()) {
        if (a == child.get()) {
            return; // would make a cycle
        }
    }
    // The old parent gives up its reference here. The by-value `child` pointer keeps the element
    // alive until it is inserted again.
    if (TavixCanvasUIElement* old = child->GetParentElement()) {
        old->DetachChild(child.get());
    }
    // Clamped after the detach, because a move within the same parent has just shortened the list.
    // With three children, moving the first to index 3 leaves two, so 3 becomes 2 and the child
    // ends up last. The index therefore counts positions without the moved child.
    index = std::min(index, ChildCount());
    if (widget_ && child->widget_) {
        // The box receives the same index as the layout tree, so that both keep one order. This
        // comes before the insertion below, whose std::move leaves `child` empty.
        TcBoxInsert(widget_, child->widget_, index);
    }
    // Forgets the place it had under an earlier parent. Otherwise a child that computes the same
    // rectangle in its new parent, say 0, 0, 100 x 28, would look unmoved to Arrange and its new
    // ancestors would not be marked for placing.
    child->SetPlaced({-1.0f, -1.0f, -1.0f, -1.0f});
    CSSLayout::Element::InsertChild(index, std::move(child));
}

// Returns false for null and for an element that is not a direct child. The widget is taken out
// first, because RemoveChild may release the last reference and destroy the child.
bool TavixCanvasUIElement::DetachChild(const TavixCanvasUIElement* child)
{
    if (!child || child->GetParentElement() != this) {
        return false;
    }
    if (widget_ && child->widget_ && gtk_widget_get_parent(child->widget_) == widget_) {
        gtk_container_remove(GTK_CONTAINER(widget_), child->widget_);
    }
    return CSSLayout::Element::RemoveChild(child);
}

void TavixCanvasUIElement::DetachAllChildren()
{
    for (const auto& c : Children()) {
        auto* child = static_cast<TavixCanvasUIElement*>(c.get());
        // The widget's real parent is checked, since gtk_container_remove expects a widget that is
        // inside that container. The elements are released after the loop, when their widgets are
        // already out.
        if (widget_ && child->widget_ && gtk_widget_get_parent(child->widget_) == widget_) {
            gtk_container_remove(GTK_CONTAINER(widget_), child->widget_);
        }
    }
    CSSLayout::Element::ClearChildren();
}

// ----- state

void TavixCanvasUIElement::SetDisabled(bool value)
{
    disabled = value;
    ElementAccess::SyncState(*this);
}

void TavixCanvasUIElement::SetVisible(bool visible)
{
    // More than a shortcut: hiding twice would otherwise store None as the display to return to,
    // and the element could not be shown again.
    if (visible == visible_) {
        return;
    }
    visible_ = visible;
    if (!visible) {
        shownDisplay_ = GetDisplay();
        SetDisplay(css::Display::None);
    } else {
        SetDisplay(shownDisplay_);
    }
}

void TavixCanvasUIElement::SetTooltip(const std::string& text)
{
    tooltip_ = text;
    if (widget_) {
        // A null text removes the tooltip, which is why an empty string is turned into null.
        gtk_widget_set_tooltip_text(widget_, text.empty() ? nullptr : ValidUtf8(text).c_str());
    }
    GtkWidget* target = FocusTarget();
    // The tooltip doubles as the accessible name of a control that has none, such as a button with
    // just an icon. tooltipNamed_ lets a later tooltip replace a name that came from an earlier
    // one, while a name given through SetAccessibleName stays. An empty tooltip leaves the name as
    // it was.
    if (target && !accessibleNameSet_ && !text.empty()) {
        AtkObject* accessible = gtk_widget_get_accessible(target);
        const char* name = atk_object_get_name(accessible);
        if (!name || !*name || tooltipNamed_) {
            atk_object_set_name(accessible, ValidUtf8(text).c_str());
            tooltipNamed_ = true;
        }
    }
}

void TavixCanvasUIElement::SetAccessibleName(const std::string& name)
{
    if (GtkWidget* target = FocusTarget()) {
        atk_object_set_name(gtk_widget_get_accessible(target), ValidUtf8(name).c_str());
        accessibleNameSet_ = true;
        if (widget_ && widget_ != target) {
            atk_object_set_name(gtk_widget_get_accessible(widget_),
                                ValidUtf8(name).c_str()); // its frame, as a scroller
        }
    }
}

std::string TavixCanvasUIElement::GetAccessibleName() const
{
    GtkWidget* target = FocusTarget();
    const char* name = target ? atk_object_get_name(gtk_widget_get_accessible(target)) : nullptr;
    return name ? name : "";
}

void TavixCanvasUIElement::SetLabelledBy(TavixCanvasUIElement& label)
{
    GtkWidget* target = FocusTarget();
    // The text may sit in a label inside the element's widget, so AlignmentTarget is preferred and
    // the widget itself is the fallback. If neither is a GtkLabel, nothing is linked.
    GtkWidget* text = label.AlignmentTarget() ? label.AlignmentTarget() : label.widget_;
    if (!target || !text || !GTK_IS_LABEL(text)) {
        return;
    }
    // GTK links the two both ways for the mnemonic widget; the label keeps the name up to date.
    gtk_label_set_mnemonic_widget(GTK_LABEL(text), target);
    // Copies the text as it is now, without markup or mnemonic underscores. It also counts as a
    // name set on purpose, so a later tooltip does not replace it.
    SetAccessibleName(gtk_label_get_text(GTK_LABEL(text)));
}

namespace {

constexpr const char* kInvalidKey = "tc-invalid-entry"; // on an accessible: set while it is refused
constexpr const char* kStatesKey = "tc-own-ref-state-set"; // on a class patched below: its own ref_state_set

using RefStateSet = AtkStateSet* (*)(AtkObject*);

// The class whose own ref_state_set runs for an object now: a patched
// class's own one chaining up to a patched class above runs
// StatesWithInvalid again, which goes on from the class above it.
struct StatesChain {
    AtkObject* object = nullptr;
    GType at = 0;
};
thread_local StatesChain t_statesChain;

// The states of an object whose class was patched: its own, and
// INVALID_ENTRY while it is refused.
AtkStateSet* StatesWithInvalid(AtkObject* object)
{
    // Say B derives from A and both are patched. The first call for a B object starts at B and
    // runs B's own function; if that chains up to A's slot, it arrives here again with `at` still
    // B and goes on from A. Starting at the object's type again would find B's function each time
    // and recurse without end.
    const GType from = t_statesChain.object == object ? g_type_parent(t_statesChain.at) : G_OBJECT_TYPE(object);
    RefStateSet own = nullptr;
    GType at = from;
    // A subclass made after its parent was patched copies the patched slot but has no entry under
    // the key. The walk up finds the function saved for the nearest patched ancestor.
    for (; at != 0; at = g_type_parent(at)) {
        own = reinterpret_cast<RefStateSet>(g_type_get_qdata(at, g_quark_from_static_string(kStatesKey)));
        if (own)
            break;
    }
    AtkStateSet* states = nullptr;
    if (own) {
        // Saved and put back around the call, because the class's function may ask another object
        // for its states, which passes through here too.
        const StatesChain outer = t_statesChain;
        t_statesChain = {object, at};
        states = own(object);
        t_statesChain = outer;
    }
    if (!states)
        states = atk_state_set_new();
    if (g_object_get_data(G_OBJECT(object), kInvalidKey))
        atk_state_set_add_state(states, ATK_STATE_INVALID_ENTRY);
    return states;
}

// Makes the class of `object` tell INVALID_ENTRY (once per class).
void TellInvalidOf(AtkObject* object)
{
    AtkObjectClass* klass = ATK_OBJECT_GET_CLASS(object);
    // Patching again would save StatesWithInvalid as the class's own function, and the real one
    // would be lost to the lookup. A subclass that copied the patched slot stops here as well.
    // Objects of the class that carry no mark keep their usual states.
    if (klass->ref_state_set == StatesWithInvalid)
        return;
    g_type_set_qdata(G_OBJECT_TYPE(object), g_quark_from_static_string(kStatesKey),
                     reinterpret_cast<gpointer>(klass->ref_state_set));
    klass->ref_state_set = StatesWithInvalid;
}

} // namespace

void TavixCanvasUIElement::SetInvalid(TavixCanvasUIElement* message)
{
    SetInvalidOn(FocusTarget(), message);
}

// Replaces the message tied to `target`: the old relation is undone in both directions, the new
// one made in both, then the mark is updated and the change announced. A null message, or one
// without a widget, makes the field valid again.
void TavixCanvasUIElement::SetInvalidOn(GtkWidget* target, TavixCanvasUIElement* message)
{
    if (!target)
        return;
    AtkObject* field = gtk_widget_get_accessible(target);
    TellInvalidOf(field);
    // Read before the mark is overwritten, so that a field that was valid and stays valid sends no
    // notification.
    const bool was = g_object_get_data(G_OBJECT(field), kInvalidKey) != nullptr;
    // The message it had (a relation's targets go with their objects).
    AtkRelationSet* relations = atk_object_ref_relation_set(field);
    if (AtkRelation* old = atk_relation_set_get_relation_by_type(relations, ATK_RELATION_ERROR_MESSAGE)) {
        GPtrArray* targets = atk_relation_get_target(old);
        // The targets are copied first, because removing a relationship changes the array being
        // walked. The extra reference keeps each target alive until both directions are undone.
        std::vector<AtkObject*> gone;
        for (guint i = 0; targets && i < targets->len; ++i)
            gone.push_back(static_cast<AtkObject*>(g_object_ref(g_ptr_array_index(targets, i))));
        for (AtkObject* before : gone) {
            atk_object_remove_relationship(field, ATK_RELATION_ERROR_MESSAGE, before);
            atk_object_remove_relationship(before, ATK_RELATION_ERROR_FOR, field);
            g_object_unref(before);
        }
    }
    g_object_unref(relations);
    GtkWidget* text = message ? (message->AlignmentTarget() ? message->AlignmentTarget() : message->widget_) : nullptr;
    if (text) {
        AtkObject* shown = gtk_widget_get_accessible(text);
        atk_object_set_role(shown, ATK_ROLE_ALERT);
        atk_object_add_relationship(field, ATK_RELATION_ERROR_MESSAGE, shown);
        atk_object_add_relationship(shown, ATK_RELATION_ERROR_FOR, field);
    }
    // Set before the notification, since a listener that asks for the states in response gets them
    // from StatesWithInvalid, which reads this mark.
    g_object_set_data(G_OBJECT(field), kInvalidKey, text ? GINT_TO_POINTER(1) : nullptr);
    // Told again for a new message too: a screen reader reads the field anew.
    if (was || text)
        atk_object_notify_state_change(field, ATK_STATE_INVALID_ENTRY, text ? TRUE : FALSE);
}

// Looks at the focus target alone; a mark put on another widget through SetInvalidOn does not show
// here.
bool TavixCanvasUIElement::IsInvalid() const
{
    GtkWidget* target = FocusTarget();
    return target && g_object_get_data(G_OBJECT(gtk_widget_get_accessible(target)), kInvalidKey) != nullptr;
}

void TavixCanvasUIElement::SetNotificationRole()
{
    if (widget_)
        atk_object_set_role(gtk_widget_get_accessible(widget_), ATK_ROLE_NOTIFICATION);
}

void TavixCanvasUIElement::Announce(const std::string& text)
{
    GtkWidget* target = FocusTarget();
    if (!target || text.empty())
        return;
    // The signal is looked up first because ATK releases differ in having it, and emitting an
    // unknown signal makes GLib log a warning. Without it the announcement is silently dropped.
    AtkObject* accessible = gtk_widget_get_accessible(target);
    // The bridge sends it to the readers as "object:announcement".
    if (g_signal_lookup("announcement", G_OBJECT_TYPE(accessible)) != 0)
        g_signal_emit_by_name(accessible, "announcement", ValidUtf8(text).c_str());
}

// Also brings the widget's sensitivity in line with `disabled`, so code that writes that field
// directly sees it take effect with the next redraw request.
void TavixCanvasUIElement::RequestRedraw()
{
    ElementAccess::SyncState(*this);
    if (widget_) {
        gtk_widget_queue_draw(widget_);
    }
}

void TavixCanvasUIElement::Focus()
{
    if (GtkWidget* target = FocusTarget()) {
        gtk_widget_grab_focus(target);
    }
}

bool TavixCanvasUIElement::HasFocus() const
{
    GtkWidget* target = FocusTarget();
    // True while the widget holds the keyboard focus globally; being the focus widget of an
    // inactive window is not enough.
    return target && gtk_widget_has_focus(target);
}

// ----- geometry

void TavixCanvasUIElement::SetPosition(float x, float y)
{
    // SetGeometry overwrites the size too, so the old one is kept and put back afterwards. It is
    // kept as dimensions, because the float version of SetSize could not restore a size that is
    // neither pixels nor automatic.
    const css::Dimension w = GetWidth();
    const css::Dimension h = GetHeight();
    SetGeometry(x, y, 0.0f, 0.0f);
    CSSLayout::Element::SetSize(w, h);
}

// Zero or less means automatic: SetSize(120, 0) gives a width of 120 px and a height that follows
// the content.
void TavixCanvasUIElement::SetSize(float w, float h)
{
    CSSLayout::Element::SetSize(w > 0.0f ? css::Dimension::Px(w) : css::Dimension::Auto(),
                                h > 0.0f ? css::Dimension::Px(h) : css::Dimension::Auto());
}

void TavixCanvasUIElement::SetWidth(css::Dimension value)
{
    CSSLayout::Element::SetWidth(value);
}

void TavixCanvasUIElement::SetHeight(css::Dimension value)
{
    CSSLayout::Element::SetHeight(value);
}

css::Rect2D<float> TavixCanvasUIElement::GetBounds() const
{
    return GetRootRect();
}

// ----- box and look

void TavixCanvasUIElement::SetPadding(float all)
{
    SetPadding(all, all, all, all);
}

void TavixCanvasUIElement::SetPadding(float top, float right, float bottom, float left)
{
    CSSLayout::Element::SetPadding(css::Edges<css::Dimension>{css::Dimension::Px(top), css::Dimension::Px(right),
                                                              css::Dimension::Px(bottom), css::Dimension::Px(left)});
    // Padding lives in two places: the layout engine reserves the room and the CSS makes GTK draw
    // inside it. Leaving either out would put the two at odds; borders work the same way.
    ApplyLook();
}

// No CSS is written here, as the engine alone applies margins. ApplyLook pins the GTK margin to 0
// so that it is not counted twice.
void TavixCanvasUIElement::SetMargin(float top, float right, float bottom, float left)
{
    CSSLayout::Element::SetMargin(css::Edges<css::Dimension>{css::Dimension::Px(top), css::Dimension::Px(right),
                                                             css::Dimension::Px(bottom), css::Dimension::Px(left)});
}

void TavixCanvasUIElement::SetBorderWidth(float all)
{
    SetBorderWidths(all, all, all, all);
}

void TavixCanvasUIElement::SetBorderWidths(float top, float right, float bottom, float left)
{
    CSSLayout::Element::SetBorder(css::Edges<float>{top, right, bottom, left});
    ApplyLook();
}

void TavixCanvasUIElement::SetBorderColor(Color color)
{
    look_.border = color;
    ApplyLook();
}

void TavixCanvasUIElement::SetBorder(float w, Color color)
{
    // Stored first, so that the single ApplyLook reached through SetBorderWidth writes width and
    // color together.
    look_.border = color;
    SetBorderWidth(w);
}

void TavixCanvasUIElement::SetCornerRadius(float radius)
{
    look_.cornerRadius = radius;
    ApplyLook();
}

void TavixCanvasUIElement::SetBackgroundColor(Color color)
{
    look_.background = color;
    ApplyLook();
}

void TavixCanvasUIElement::ClearBackgroundColor()
{
    look_.background.reset();
    ApplyLook();
}

void TavixCanvasUIElement::SetTextColor(Color color)
{
    look_.text = color;
    ApplyLook();
}

void TavixCanvasUIElement::SetFontSize(float points)
{
    fontSize_ = points;
    ApplyLook();
    // The font changes the size of the text, so the element has to be measured again, not just
    // redrawn. SetBold needs this for the same reason.
    ContentChanged();
}

void TavixCanvasUIElement::SetBold(bool bold)
{
    look_.bold = bold;
    ApplyLook();
    ContentChanged();
}

void TavixCanvasUIElement::SetTextAlignment(TextAlignment horizontal, TextVerticalAlignment vertical)
{
    look_.hAlign = horizontal;
    look_.vAlign = vertical;
    look_.alignmentSet = true;
    ApplyLook();
}

void TavixCanvasUIElement::SetTextAlignment(int horizontal, int vertical)
{
    // Out-of-range numbers go to the nearest end, so 7 becomes 2. ApplyLook uses these values as
    // indexes into a table of three entries.
    SetTextAlignment(static_cast<TextAlignment>(std::clamp(horizontal, 0, 2)),
                     static_cast<TextVerticalAlignment>(std::clamp(vertical, 0, 2)));
}

// Rebuilds the full rule text from the stored settings and loads it if it differs from what was
// loaded last. A setting that is unset adds no rule, which leaves that property to the theme.
void TavixCanvasUIElement::ApplyLook()
{
    if (!widget_) {
        return;
    }
    // Padding in another unit is written as 0 here, since this code has no size to resolve it
    // against.
    auto px = [](const css::Dimension& d) { return d.unit == css::DimensionUnit::Px ? d.value : 0.0f; };
    std::ostringstream out;
    // ".tc" is only on the widget's own node, not on the nodes inside it (the
    // box of a check button, the scroll bars of a text area).
    out << ".tc { min-width: 0; min-height: 0; margin: 0;";
    const css::Edges<css::Dimension>& padding = GetPadding();
    const css::Edges<float>& border = GetBorder();
    out << " padding: " << CssPx(px(padding.top)) << ' ' << CssPx(px(padding.right)) << ' ' << CssPx(px(padding.bottom))
        << ' ' << CssPx(px(padding.left)) << ';';
    out << " border-width: " << CssPx(border.top) << ' ' << CssPx(border.right) << ' ' << CssPx(border.bottom) << ' '
        << CssPx(border.left) << ';';
    if (look_.border) {
        out << " border-style: solid; border-color: " << CssColor(ThemedColor(*look_.border, ColorRole::Line)) << ';';
    }
    if (look_.cornerRadius > 0.0f) {
        out << " border-radius: " << CssPx(look_.cornerRadius) << ';';
    }
    // Themes often paint widgets with a gradient image that would cover a plain color, so the
    // image and shadow are switched off along with it.
    if (look_.background) {
        out << " background-color: " << CssColor(ThemedColor(*look_.background, ColorRole::Surface))
            << "; background-image: none; box-shadow: none;";
    }
    if (look_.text) {
        // The ink is adjusted against the surface the text will stand on, so the color written may
        // differ from the one that was set.
        const Color ink = InkWithContrast(ThemedColor(*look_.text, ColorRole::Ink), SurfaceBehind());
        out << " color: " << CssColor(ink) << "; text-shadow: none; -gtk-icon-shadow: none;";
    }
    if (fontSize_ > 0.0f) {
        out << " font-size: " << CssNumber(fontSize_) << "pt;";
    }
    if (look_.bold) {
        out << " font-weight: bold;";
    }
    out << " } " << ExtraCss();
    std::string cssText = out.str();
    // Loading CSS makes GTK restyle the widget, so identical text is skipped. The provider is
    // created once and reloaded afterwards, and each load replaces its earlier rules.
    if (cssText != appliedCss_) {
        if (!cssProvider_) {
            cssProvider_ = gtk_css_provider_new();
            gtk_style_context_add_provider(gtk_widget_get_style_context(widget_), GTK_STYLE_PROVIDER(cssProvider_),
                                           GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 50);
        }
        gtk_css_provider_load_from_data(GTK_CSS_PROVIDER(cssProvider_), cssText.c_str(),
                                        static_cast<gssize>(cssText.size()), nullptr);
        appliedCss_ = std::move(cssText);
        // The new text may change padding or border, so MeasureContent has to ask the style again.
        insetH_ = -1;
    }
    // Labels keep the alignment they were created with until SetTextAlignment has been called.
    if (look_.alignmentSet) {
        if (GtkWidget* label = AlignmentTarget(); label && GTK_IS_LABEL(label)) {
            const float xs[] = {0.0f, 0.5f, 1.0f};
            gtk_label_set_xalign(GTK_LABEL(label), xs[static_cast<int>(look_.hAlign)]);
            gtk_label_set_yalign(GTK_LABEL(label), xs[static_cast<int>(look_.vAlign)]);
            // Justification lines up the rows of a multi-line text with one another, while xalign
            // above moves the block as a whole, so both are needed.
            gtk_label_set_justify(GTK_LABEL(label),
                                  look_.hAlign == TextAlignment::Center      ? GTK_JUSTIFY_CENTER
                                      : look_.hAlign == TextAlignment::Right ? GTK_JUSTIFY_RIGHT
                                                                             : GTK_JUSTIFY_LEFT);
        }
    }
}

Color TavixCanvasUIElement::SurfaceBehind() const
{
    for (const TavixCanvasUIElement* e = this; e; e = e->GetParentElement()) {
        // Translucent backgrounds are passed over: one with alpha 128 lets what lies behind show
        // through, so the search goes on to the parent and finally to the window's color.
        if (e->look_.background && e->look_.background->a == 255) {
            return ThemedColor(*e->look_.background, ColorRole::Surface);
        }
    }
    return ThemeWindowBackground();
}

// ----- flex settings

void TavixCanvasUIElement::SetFlexDirection(int direction)
{
    // Setting the display of a hidden element would bring it back into the layout. While hidden,
    // the choice is just remembered for SetVisible.
    if (visible_) {
        SetDisplay(css::Display::Flex);
    }
    shownDisplay_ = css::Display::Flex;
    CSSLayout::Element::SetFlexDirection(static_cast<css::FlexDirection>(std::clamp(direction, 0, 3)));
}

void TavixCanvasUIElement::SetFlexWrap(int wrap)
{
    // Numbers outside the range go to its nearest end before the cast, so -1 becomes 0 and 9
    // becomes 2. The other integer setters here do the same with their own limits.
    CSSLayout::Element::SetFlexWrap(static_cast<css::FlexWrap>(std::clamp(wrap, 0, 2)));
}

void TavixCanvasUIElement::SetJustifyContent(int value)
{
    CSSLayout::Element::SetJustifyContent(static_cast<css::JustifyContent>(std::clamp(value, 0, 10)));
}

void TavixCanvasUIElement::SetFlexAlignItems(int value)
{
    SetAlignItems(static_cast<css::AlignItems>(std::clamp(value, 0, 4)));
}

void TavixCanvasUIElement::SetFlexGap(float pixels)
{
    SetGap(pixels, pixels);
}

void TavixCanvasUIElement::SetFlexGrow(float grow)
{
    CSSLayout::Element::SetFlexGrow(grow);
}

void TavixCanvasUIElement::SetFlexShrink(float shrink)
{
    CSSLayout::Element::SetFlexShrink(shrink);
}

void TavixCanvasUIElement::SetFlexBasis(css::Dimension basis)
{
    CSSLayout::Element::SetFlexBasis(basis);
}

void TavixCanvasUIElement::SetAlignSelf(int value)
{
    CSSLayout::Element::SetAlignSelf(static_cast<css::AlignSelf>(std::clamp(value, 0, 5)));
}

// ----- layout engine

void TavixCanvasUIElement::InvalidateLayout()
{
    CSSLayout::Element::InvalidateLayout(); // marks every ancestor, up to the root
    // An element that has a parent schedules nothing itself, and a root without a window has
    // nobody to ask.
    if (!Parent() && window_) {
        window_->ScheduleLayout();
    }
}

void TavixCanvasUIElement::ContentChanged()
{
    ui_internal::MarkContentChanged(*this);
    if (widget_) {
        // New content may measure the same as the old, in which case nothing moves and no layout
        // pass would repaint it.
        gtk_widget_queue_draw(widget_);
    }
}

// GTK's sizes include padding and border, while the result here is the content alone. The insets
// are therefore added to the offered width before asking GTK and taken off its answer.
css::Size2D<float> TavixCanvasUIElement::MeasureContent(std::optional<float> availableWidth)
{
    if (!widget_) {
        return {0.0f, 0.0f};
    }
    // A negative insetH_ marks both cached insets as stale, so insetV_ must not be used without
    // this check.
    if (insetH_ < 0) {
        // Asking the style is slow next to the sizes GTK caches: keep the
        // answer until the look or the widget's style changes.
        GtkStyleContext* style = gtk_widget_get_style_context(widget_);
        const GtkStateFlags state = gtk_widget_get_state_flags(widget_);
        GtkBorder pad;
        GtkBorder bor;
        gtk_style_context_get_padding(style, state, &pad);
        gtk_style_context_get_border(style, state, &bor);
        insetH_ = pad.left + pad.right + bor.left + bor.right;
        insetV_ = pad.top + pad.bottom + bor.top + bor.bottom;
    }
    const int boxH = insetH_;
    const int boxV = insetV_;
    gint minW = 0;
    gint natW = 0;
    gint minH = 0;
    gint natH = 0;
    gtk_widget_get_preferred_width(widget_, &minW, &natW);
    if (availableWidth) {
        // With 8 px padding and a 1 px border per side, boxH is 18, so 99.2 px on offer becomes
        // 100 + 18 = 118. The minimum width wins if it is larger. A natural width of 70 stays 70
        // and is returned as 52.
        const int forWidth = std::max(minW, static_cast<int>(std::ceil(*availableWidth)) + boxH);
        gtk_widget_get_preferred_height_for_width(widget_, forWidth, &minH, &natH);
        natW = std::min(natW, forWidth);
    } else {
        gtk_widget_get_preferred_height(widget_, &minH, &natH);
    }
    // A natural size smaller than the insets would come out negative, hence the floor at 0.
    return {static_cast<float>(std::max(0, natW - boxH)), static_cast<float>(std::max(0, natH - boxV))};
}

css::Size2D<float> TavixCanvasUIElement::MeasureOwnContent(std::optional<float> availableWidth,
                                                           const css::LayoutContext&)
{
    // The engine may measure an element several times in one pass with different widths; comparing
    // pass numbers reports it to the window once.
    if (TavixCanvasWindowBase* w = GetWindow(); w && measuredInPass_ != w->PassNumber()) {
        measuredInPass_ = w->PassNumber();
        w->NoteMeasured();
    }
    return MeasureContent(availableWidth);
}

void TavixCanvasUIElement::ComputeIntrinsicSizes(const css::LayoutContext& ctx)
{
    CSSLayout::Element::ComputeIntrinsicSizes(ctx);
}

void TavixCanvasUIElement::Arrange(const css::Rect2D<float>& rect, const css::LayoutContext& ctx)
{
    CSSLayout::Element::Arrange(rect, ctx);
    // Computed by the call above. An unchanged rectangle ends here, so nothing is reported to the
    // window and no ancestor is marked.
    if (ComputedRect() == placed_) {
        return;
    }
    SetPlaced(ComputedRect());
    TavixCanvasUIElement* parent = GetParentElement();
    if (TavixCanvasWindowBase* w = GetWindow()) {
        w->NoteArranged();
    }
    // Marks the path up to the root as having something to place below. The walk stops at the
    // first marked ancestor, which relies on those above it being marked too; clearing a mark
    // higher up while leaving this one would cut later walks short.
    for (TavixCanvasUIElement* p = parent; p && !p->placeBelow_; p = p->GetParentElement()) {
        p->placeBelow_ = true;
    }
}

void TavixCanvasUIElement::SetPlaced(const css::Rect2D<float>& rect)
{
    placed_ = rect;
    // Edges rounded, so that neighbours share their pixel edge.
    const long x0 = std::lround(rect.x);
    const long y0 = std::lround(rect.y);
    // For x 10.4 and width 20.3 the edges are 10.4 and 30.7, rounded to 10 and 31, so the width is
    // 21 and a neighbour starting at 30.7 begins at 31. Rounding the width by itself would give 20
    // and leave a gap of one pixel.
    placedPixels_ = {static_cast<int>(x0), static_cast<int>(y0),
                     static_cast<int>(std::lround(rect.x + rect.width) - x0),
                     static_cast<int>(std::lround(rect.y + rect.height) - y0)};
}

// ----- container

TavixCanvasContainer::TavixCanvasContainer(const std::string& elementId, float x, float y, float w, float h)
    : TavixCanvasUIElement(elementId, x, y, w, h)
{
    SetDisplay(css::Display::Flex);
    EditLayout().EnsureFlex();
    // Children depend on this being a TcBox: AttachChild inserts their widgets into it, and the
    // base destructor takes children out of no other kind of widget.
    AttachWidget(TcBoxNew());
}

void TavixCanvasContainer::AddChild(std::shared_ptr<TavixCanvasUIElement> child)
{
    AttachChild(ChildCount(), std::move(child));
}

void TavixCanvasContainer::InsertChild(std::size_t index, std::shared_ptr<TavixCanvasUIElement> child)
{
    AttachChild(index, std::move(child));
}

bool TavixCanvasContainer::RemoveChild(const TavixCanvasUIElement* child)
{
    return DetachChild(child);
}

void TavixCanvasContainer::ClearChildren()
{
    DetachAllChildren();
}

std::shared_ptr<TavixCanvasUIElement> TavixCanvasContainer::AddStretchSpacer(float weight)
{
    // In a container named "row" the ids run "row-spacer0", "row-spacer1" and so on. The counter
    // does not go back when a spacer is removed, so ids are not reused.
    auto spacer = std::make_shared<TavixCanvasContainer>(id + "-spacer" + std::to_string(spacers_++));
    // With a basis of 0 the free space is shared purely by weight: weights 1 and 3 split 200 px
    // into 50 and 150. A weight of zero or less counts as 1.
    spacer->EditItem()
        .SetFlexGrow(weight > 0.0f ? weight : 1.0f)
        .SetFlexShrink(1.0f)
        .SetFlexBasis(css::Dimension::Px(0));
    AddChild(spacer);
    return spacer;
}

// A container has no content of its own, as its size comes from its children through the layout
// engine. Asking the GTK box would mix in the child widgets, and the window is not told of a
// measurement either.
css::Size2D<float> TavixCanvasContainer::MeasureOwnContent(std::optional<float>, const css::LayoutContext&)
{
    return {0.0f, 0.0f};
}

std::shared_ptr<TavixCanvasUIElement> TavixCanvasContainer::GetChildElement(std::size_t index) const
{
    // An index past the end gives null rather than failing, so callers have to check the result.
    if (index >= ChildCount()) {
        return nullptr;
    }
    return std::static_pointer_cast<TavixCanvasUIElement>(GetChild(index));
}

// The result is a copy that shares ownership, so a caller may add or remove children while walking
// it.
std::vector<std::shared_ptr<TavixCanvasUIElement>> TavixCanvasContainer::GetChildElements() const
{
    std::vector<std::shared_ptr<TavixCanvasUIElement>> out;
    out.reserve(ChildCount());
    for (const auto& c : Children()) {
        out.push_back(std::static_pointer_cast<TavixCanvasUIElement>(c));
    }
    return out;
}

} // namespace TavixCanvas
