// Top-level windows: the GTK window, its root container, the layout pass, key
// events and closing.
#include "TavixCanvas/Window.h"

#include <gtk/gtk.h>

#include <algorithm>

#include "TavixCanvas/Application.h"
#include "element/LayoutPass.h"
#include "gtk/ElementAccess.h"
#include "gtk/TcBox.h"
#include "util/Guarded.h"
#include "util/Icons.h"
#include "util/Keys.h"

namespace TavixCanvas {

using namespace ui_internal;

namespace {

// Wraps one GTK top-level window and the element tree shown inside it. The constructor builds the
// native window, adds the root container's widget and connects the signals; the static handlers
// below turn GTK input into TCEvent values and pass them to DispatchEvent, which offers them to
// the filters first and then to the elements from the target upwards. Layout changes only mark
// layoutPending_, and the pass itself runs when the root is given its allocation. Show and
// FinishClose form a pair around open_ and keepOpen_, so a shown window holds itself alive until
// it is closed.
gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer self)
{
    static_cast<TavixCanvasWindowBase*>(self)->HandleCloseRequest();
    return TRUE; // the window is hidden, not destroyed, by HandleCloseRequest
}

// Runs before GtkWindow's own key handling. TRUE stops the key there, so the focused widget never
// gets it; FALSE lets GTK deliver it as usual.
gboolean OnKey(GtkWidget* widget, GdkEventKey* key, gpointer self)
{
    auto* window = static_cast<TavixCanvasWindowBase*>(self);
    TCEvent event = KeyEventOf(*key);
    return window->DispatchEvent(event, gtk_window_get_focus(GTK_WINDOW(widget))) ? TRUE : FALSE;
}

// Mouse presses, seen by the window before the widget under the pointer.
void OnPointer(GtkGestureMultiPress* gesture, gint presses, gdouble x, gdouble y, gpointer self, bool pressed)
{
    auto* window = static_cast<TavixCanvasWindowBase*>(self);
    GdkEventSequence* sequence = gtk_gesture_single_get_current_sequence(GTK_GESTURE_SINGLE(gesture));
    const GdkEvent* gdkEvent = gtk_gesture_get_last_event(GTK_GESTURE(gesture), sequence);
    TCEvent event;
    // The press count matters only for presses: counts 1, 2, 3 give MouseDown, MouseDoubleClick,
    // MouseDown, and a release is MouseUp whatever its count.
    event.type = !pressed ? TCEventType::MouseUp
        : presses == 2    ? TCEventType::MouseDoubleClick
                          : TCEventType::MouseDown;
    event.x = static_cast<float>(x);
    event.y = static_cast<float>(y);
    const guint button = gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture));
    event.button = button == 1 ? TCMouseButton::Left
        : button == 2          ? TCMouseButton::Middle
        : button == 3          ? TCMouseButton::Right
                               : TCMouseButton::None;
    // Without a GDK event the modifiers keep the values TCEvent starts with and the target is
    // null, which makes DispatchEvent start at the root.
    GdkModifierType state = static_cast<GdkModifierType>(0);
    if (gdkEvent && gdk_event_get_state(gdkEvent, &state)) {
        event.shift = (state & GDK_SHIFT_MASK) != 0;
        event.ctrl = (state & GDK_CONTROL_MASK) != 0;
        event.alt = (state & GDK_MOD1_MASK) != 0;
    }
    GtkWidget* target = gdkEvent ? gtk_get_event_widget(const_cast<GdkEvent*>(gdkEvent)) : nullptr;
    if (window->DispatchEvent(event, target)) {
        // The gesture runs in the capture phase, so claiming the sequence here keeps the press
        // from the widgets below.
        gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED); // consumed
    }
}

void OnPressed(GtkGestureMultiPress* gesture, gint presses, gdouble x, gdouble y, gpointer self)
{
    OnPointer(gesture, presses, x, y, self, true);
}

void OnReleased(GtkGestureMultiPress* gesture, gint presses, gdouble x, gdouble y, gpointer self)
{
    OnPointer(gesture, presses, x, y, self, false);
}

} // namespace

// An external root is held only as a raw pointer, so its owner must keep it alive until
// ReleaseRoot has run; otherwise the window makes and owns a root itself.
TavixCanvasWindowBase::TavixCanvasWindowBase(const WindowConfig& config, TavixCanvasContainer* externalRoot)
    : config_(config)
{
    // A constructor cannot return a failure, so it leaves the object without a native window; the
    // other methods test window_ or root_ before use for this reason.
    if (gdk_display_get_default() == nullptr) {
        return; // the framework is not started
    }
    if (externalRoot) {
        root_ = externalRoot;
    } else {
        ownedRoot_ = std::make_shared<TavixCanvasContainer>("window-root");
        root_ = ownedRoot_.get();
    }
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // GTK holds its own reference to a top-level window. This one belongs to the object, keeps
    // window_ valid even after GTK lets go, and is given back at the end of the destructor.
    g_object_ref_sink(window_);
    GtkWindow* w = GTK_WINDOW(window_);
    gtk_window_set_title(w, config_.title.c_str());
    gtk_window_set_default_size(w, std::max(1, config_.width), std::max(1, config_.height));
    gtk_window_set_resizable(w, config_.resizable);
    gtk_window_set_deletable(w, config_.closable);
    gtk_window_set_keep_above(w, config_.alwaysOnTop);
    gtk_window_set_skip_taskbar_hint(w, !config_.showInTaskbar);
    gtk_window_set_modal(w, config_.modal);
    if (!config_.role.empty()) {
        gtk_window_set_role(w, config_.role.c_str());
    }
    if (config_.modal) {
        gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_DIALOG);
    }
    if (config_.parentWindow && config_.parentWindow->window_) {
        gtk_window_set_transient_for(w, GTK_WINDOW(config_.parentWindow->window_));
        // Each window object destroys its own native window, so the parent's destruction must not
        // take this one with it.
        gtk_window_set_destroy_with_parent(w, FALSE);
        // Over its parent unless a place was asked for.
        if (config_.x < 0 && config_.y < 0) {
            gtk_window_set_position(w, GTK_WIN_POS_CENTER_ON_PARENT);
        }
    }
    // A negative coordinate means not set. One given coordinate is enough to move the window, and
    // the other then becomes 0: x = 50, y = -1 moves it to (50, 0).
    if (config_.x >= 0 || config_.y >= 0) {
        gtk_window_move(w, std::max(0, config_.x), std::max(0, config_.y));
    }
    GdkGeometry hints{};
    int mask = 0;
    // One limit is enough to set the hint, and the missing one is filled with a value that hardly
    // restricts: minWidth 200 with minHeight 0 gives a minimum of 200 by 1, and maxWidth 800 with
    // maxHeight 0 a maximum of 800 by G_MAXSHORT.
    if (config_.minWidth > 0 || config_.minHeight > 0) {
        hints.min_width = std::max(1, config_.minWidth);
        hints.min_height = std::max(1, config_.minHeight);
        mask |= GDK_HINT_MIN_SIZE;
    }
    if (config_.maxWidth > 0 || config_.maxHeight > 0) {
        hints.max_width = config_.maxWidth > 0 ? config_.maxWidth : G_MAXSHORT;
        hints.max_height = config_.maxHeight > 0 ? config_.maxHeight : G_MAXSHORT;
        mask |= GDK_HINT_MAX_SIZE;
    }
    if (mask) {
        gtk_window_set_geometry_hints(w, nullptr, &hints, static_cast<GdkWindowHints>(mask));
    }
    if (config_.opacity < 1.0f) {
        gtk_widget_set_opacity(window_, std::clamp(config_.opacity, 0.0f, 1.0f));
    }
    std::string icon = config_.iconPath;
    if (icon.empty()) {
        if (TavixCanvasApplicationBase* app = TavixCanvasApplicationBase::GetCurrent()) {
            icon = app->iconPath;
        }
    }
    if (!icon.empty()) {
        // Shown when decoded; the window does not wait for it.
        constexpr int kIconPixels = 128;
        iconLoads_ = std::make_unique<IconLoads>();
        iconLoads_->Load("window", icon, kIconPixels, kIconPixels, [w](GdkPixbuf* pixbuf) {
            if (pixbuf) {
                gtk_window_set_icon(w, pixbuf);
            }
        });
    }

    root_->SetBackgroundColor(config_.backgroundColor);
    ElementAccess::SetWindow(*root_, this);
    TcBoxSetNaturalSize(root_->GetWidget(), config_.width, config_.height);
    gtk_container_add(GTK_CONTAINER(window_), root_->GetWidget());

    g_signal_connect(window_, "delete-event", G_CALLBACK(OnDelete), this);
    g_signal_connect(window_, "key-press-event", G_CALLBACK(OnKey), this);
    g_signal_connect(window_, "key-release-event", G_CALLBACK(OnKey), this);
    GtkGesture* press = gtk_gesture_multi_press_new(window_);
    // Button 0 makes the gesture listen to every button; the default is the primary one only.
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(press), 0);
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(press), GTK_PHASE_CAPTURE);
    g_signal_connect(press, "pressed", G_CALLBACK(OnPressed), this);
    g_signal_connect(press, "released", G_CALLBACK(OnReleased), this);
    pointerGesture_ = press;
}

TavixCanvasWindowBase::~TavixCanvasWindowBase()
{
    // The icon callback holds the raw GtkWindow pointer, so the loads go before the window is
    // destroyed.
    iconLoads_.reset();
    if (!window_) {
        return;
    }
    // FinishClose clears open_ before it reports to the application, so a window closed that way
    // is not reported a second time here.
    if (TavixCanvasApplicationBase* app = TavixCanvasApplicationBase::GetCurrent(); app && open_) {
        app->WindowClosed(this, config_.type == WindowType::Main);
    }
    // The handlers carry this as their data. They are disconnected before the widget is destroyed,
    // so no signal sent during destruction reaches a half-destroyed object.
    g_signal_handlers_disconnect_matched(window_, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
    if (pointerGesture_) {
        g_signal_handlers_disconnect_matched(pointerGesture_, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
        g_object_unref(pointerGesture_);
    }
    ReleaseRoot();
    gtk_widget_destroy(window_);
    g_object_unref(window_);
}

// A second call finds root_ null and does nothing. The back pointer to this window is cleared as
// well, so elements that live on do not point at a destroyed window.
void TavixCanvasWindowBase::ReleaseRoot()
{
    if (!root_) {
        return;
    }
    // The elements outlive the native window only when someone still holds them:
    // keep their widgets out of its destruction.
    if (window_ && root_->GetWidget() && gtk_widget_get_parent(root_->GetWidget()) == window_) {
        gtk_container_remove(GTK_CONTAINER(window_), root_->GetWidget());
    }
    ElementAccess::SetWindow(*root_, nullptr);
    root_ = nullptr;
}

std::shared_ptr<TavixCanvasWindowBase> CreateWindow(const WindowConfig& config)
{
    // The window must be owned by a shared_ptr: Show and DispatchEvent get their own reference
    // through weak_from_this, which yields null otherwise.
    auto window = std::make_shared<TavixCanvasWindowBase>(config, nullptr);
    if (!window->IsCreated()) {
        return nullptr;
    }
    return window;
}

// ----- showing and closing

void TavixCanvasWindowBase::Show()
{
    if (!window_) {
        return;
    }
    // Only the first Show after creation or a close registers the window; later calls just bring
    // it forward. keepOpen_ is a deliberate reference to itself, so the window stays up when the
    // caller drops its pointer, and FinishClose breaks the cycle.
    if (!open_) {
        open_ = true;
        keepOpen_ = weak_from_this().lock();
        if (TavixCanvasApplicationBase* app = TavixCanvasApplicationBase::GetCurrent()) {
            app->WindowOpened(this, config_.type == WindowType::Main);
        }
    }
    gtk_widget_show(window_);
    gtk_window_present(GTK_WINDOW(window_));
}

// Leaves open_ and keepOpen_ alone: a hidden window still counts as open, stays alive and can be
// shown or closed later.
void TavixCanvasWindowBase::Hide()
{
    if (window_) {
        gtk_widget_hide(window_);
    }
}

// Closes even when config_.closable is false; that setting holds back only requests that come
// through HandleCloseRequest.
void TavixCanvasWindowBase::Close()
{
    FinishClose();
}

void TavixCanvasWindowBase::HandleCloseRequest()
{
    // OnDelete returns TRUE in this case too, so GTK does not destroy the window and it stays on
    // screen.
    if (!config_.closable) {
        return;
    }
    FinishClose();
}

void TavixCanvasWindowBase::FinishClose()
{
    if (!window_ || !open_) {
        return;
    }
    // Cleared before the callback runs, so a Close from inside the callback returns at once
    // instead of running it again. A window that was never shown also stops at the test above,
    // without a callback.
    open_ = false;
    // Keep this window alive until the close is finished, even when the
    // callback drops the last outside reference.
    std::shared_ptr<TavixCanvasWindowBase> self = std::move(keepOpen_);
    gtk_widget_hide(window_);
    if (closeCallback_) {
        // Runs a copy, so the callback may replace closeCallback_ without destroying the function
        // being executed.
        std::function<void()> callback = closeCallback_;
        RunGuarded(callback);
    }
    if (TavixCanvasApplicationBase* app = TavixCanvasApplicationBase::GetCurrent()) {
        app->WindowClosed(this, config_.type == WindowType::Main);
    }
}

void TavixCanvasWindowBase::SetTitle(const std::string& title)
{
    config_.title = title;
    if (window_) {
        gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
    }
}

void TavixCanvasWindowBase::SetBackgroundColor(Color color)
{
    config_.backgroundColor = color;
    if (root_) {
        root_->SetBackgroundColor(color);
    }
}

// Gives the width of the root's allocation, not the requested config_.width, and 0 once the root
// is gone.
int TavixCanvasWindowBase::GetWidth() const
{
    return root_ && root_->GetWidget() ? gtk_widget_get_allocated_width(root_->GetWidget()) : 0;
}

int TavixCanvasWindowBase::GetHeight() const
{
    return root_ && root_->GetWidget() ? gtk_widget_get_allocated_height(root_->GetWidget()) : 0;
}

// ----- content

std::shared_ptr<TavixCanvasContainer> TavixCanvasWindowBase::GetRootContainer() const
{
    if (!root_) {
        return nullptr;
    }
    return std::static_pointer_cast<TavixCanvasContainer>(root_->shared_from_this());
}

CSSLayout::Layout& TavixCanvasWindowBase::GetLayout()
{
    if (!root_) {
        // One object serves all windows without a root, so values written to it remain visible to
        // the next such caller.
        static CSSLayout::Layout detached; // the root is gone: settings go nowhere
        return detached;
    }
    return root_->EditLayout(); // every change through it invalidates the layout
}

void TavixCanvasWindowBase::AddChild(std::shared_ptr<TavixCanvasUIElement> child)
{
    if (root_) {
        root_->AddChild(std::move(child));
    }
}

bool TavixCanvasWindowBase::RemoveChild(const TavixCanvasUIElement* child)
{
    return root_ && root_->RemoveChild(child);
}

void TavixCanvasWindowBase::ClearChildren()
{
    if (root_) {
        root_->ClearChildren();
    }
}

// ----- layout

void TavixCanvasWindowBase::ScheduleLayout()
{
    // Set even when there is no widget to queue, and needed because the size often stays the same:
    // without it OnRootAllocated would skip the pass.
    layoutPending_ = true;
    if (root_ && root_->GetWidget()) {
        // Not gtk_widget_queue_allocate, which repaints the whole window: the
        // pass repaints what it moves (TcBoxSizeAllocate).
        gtk_widget_queue_resize_no_redraw(root_->GetWidget());
    }
}

// Returns whether a pass ran. After a pass at 800 by 600, a second allocation of that size returns
// false unless a layout is pending, while 801 by 600 runs again.
bool TavixCanvasWindowBase::OnRootAllocated(int width, int height)
{
    if (!layoutPending_ && width == laidOutWidth_ && height == laidOutHeight_) {
        return false;
    }
    // Cleared before the pass, so a ScheduleLayout made during it is kept for the next allocation.
    layoutPending_ = false;
    laidOutWidth_ = width;
    laidOutHeight_ = height;
    pendingArranged_ = 0;
    pendingMeasured_ = 0;
    pendingAllocated_ = 0;
    const gint64 start = g_get_monotonic_time();
    RunLayoutPass(*root_, static_cast<float>(width), static_cast<float>(height));
    // Covers RunLayoutPass alone, in microseconds; the time for the whole pass comes in through
    // PassPlaced.
    stats_.lastEngineMicros = static_cast<double>(g_get_monotonic_time() - start);
    return true;
}

// Publishes the pending counters, which OnRootAllocated set to zero at the start of the pass.
void TavixCanvasWindowBase::PassPlaced(double micros)
{
    ++stats_.passes;
    stats_.lastPassMicros = micros;
    stats_.lastMeasured = pendingMeasured_;
    stats_.lastArranged = pendingArranged_;
    stats_.lastAllocated = pendingAllocated_;
}

// Runs a pending layout now instead of waiting for GTK, within the allocation the root already
// has. Before the window is realized it does nothing and the layout stays pending.
void TavixCanvasWindowBase::UpdateLayout()
{
    if (!window_ || !root_) {
        return;
    }
    GtkWidget* box = root_->GetWidget();
    if (!box || !gtk_widget_get_realized(window_)) {
        return;
    }
    GtkAllocation a;
    gtk_widget_get_allocation(box, &a);
    if (layoutPending_) {
        // GTK may skip an allocation that equals the current one; marking the box first makes the
        // call below take effect.
        gtk_widget_queue_allocate(box);
        gtk_widget_size_allocate(box, &a);
    }
}

// ----- events

void TavixCanvasWindowBase::SetEventCallback(TCEventCallback callback)
{
    if (root_) {
        // The callback sits on the root element, so it runs after those of the elements below it,
        // and only if none of them consumed the event.
        root_->SetEventCallback(std::move(callback));
    }
}

void TavixCanvasWindowBase::InstallEventFilter(const std::string& filterId, TCEventCallback filter,
                                               std::vector<TCEventType> types)
{
    // Keeps ids unique. Installing an id again replaces the filter and moves it to the end of the
    // running order.
    RemoveEventFilter(filterId);
    filters_.push_back({filterId, std::move(filter), std::move(types)});
}

bool TavixCanvasWindowBase::RemoveEventFilter(const std::string& filterId)
{
    auto it = std::find_if(filters_.begin(), filters_.end(), [&](const Filter& f) { return f.id == filterId; });
    if (it == filters_.end()) {
        return false;
    }
    filters_.erase(it);
    return true;
}

std::shared_ptr<TavixCanvasUIElement> TavixCanvasWindowBase::GetFocusedElement() const
{
    if (!window_) {
        return nullptr;
    }
    TavixCanvasUIElement* e = ElementAtOrAbove(gtk_window_get_focus(GTK_WINDOW(window_)));
    return e ? e->weak_from_this().lock() : nullptr;
}

// Returns true as soon as one callback consumes the event, and nothing after that one sees it.
bool TavixCanvasWindowBase::DispatchEvent(const TCEvent& incoming, GtkWidget* target)
{
    // Holds the window while callbacks run, since one of them may close it and drop the last other
    // reference.
    std::shared_ptr<TavixCanvasWindowBase> self = weak_from_this().lock();
    TCEvent event = incoming;
    event.window = self;
    auto run = [](const TCEventCallback& callback, const TCEvent& e) {
        bool consumed = false;
        RunGuarded([&] { consumed = callback && callback(e); });
        return consumed;
    };
    // Filters may install or remove filters: run over a copy.
    const std::vector<Filter> filters = filters_;
    for (const Filter& f : filters) {
        // An empty type list means the filter wants every type.
        if (f.types.empty() || std::find(f.types.begin(), f.types.end(), event.type) != f.types.end()) {
            if (run(f.callback, event)) {
                return true;
            }
        }
    }
    TavixCanvasUIElement* start = ElementAtOrAbove(target);
    // A target with no element, or with one from another window, falls back to the root. With no
    // root either, the chain is empty and the result is false.
    if (!start || start->GetWindow() != this) {
        start = root_;
    }
    // The path is fixed and held before any callback runs, so a callback may remove or release
    // elements without breaking the walk; those removed still get this event.
    std::vector<std::shared_ptr<TavixCanvasUIElement>> chain;
    for (TavixCanvasUIElement* e = start; e; e = e->GetParentElement()) {
        if (auto held = e->weak_from_this().lock()) {
            chain.push_back(std::move(held));
        }
    }
    for (const auto& e : chain) {
        if (run(e->GetEventCallback(), event)) {
            return true;
        }
    }
    return false;
}

} // namespace TavixCanvas
