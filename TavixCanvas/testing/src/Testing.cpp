// Helpers for tests: finding elements, user actions through GTK's own signals,
// dialogs and screenshots.
#include "TavixCanvas/Testing.h"

#include <gtk/gtk.h>

#include <filesystem>

#include "TavixCanvas/Widgets.h"
#include "ShownWhole.h"

namespace TavixCanvas::Testing {

// Drives a running GTK program from the thread of its main loop: finds elements, sends them input,
// answers dialogs and saves pictures. Waiting is done by turning the default main context in
// WaitUntil, on which the layout, file dialog and screenshot helpers rest, so the program's own
// handlers run inside these calls. The search here tests a child before its descendants and goes
// on to the next sibling after that, so with duplicate ids the first in that order wins. It does
// not test the root itself.
std::shared_ptr<TavixCanvasUIElement> FindElement(const TavixCanvasUIElement& root, const std::string& elementId)
{
    for (const auto& c : root.Children()) {
        auto* child = static_cast<TavixCanvasUIElement*>(c.get());
        if (child->id == elementId) {
            return std::static_pointer_cast<TavixCanvasUIElement>(c);
        }
        if (auto found = FindElement(*child, elementId)) {
            return found;
        }
    }
    return nullptr;
}

std::shared_ptr<TavixCanvasUIElement> FindElement(const TavixCanvasWindowBase& window, const std::string& elementId)
{
    auto root = window.GetRootContainer();
    if (!root) {
        return nullptr;
    }
    // The overload for elements looks only below its root, so the root container is compared here.
    if (root->id == elementId) {
        return root;
    }
    return FindElement(*root, elementId);
}

void ProcessEvents()
{
    // The cap ends the loop even when a source makes itself ready again each time it runs.
    for (int i = 0; i < 100000 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
}

// The condition is tested before the clock, so one that already holds returns true without running
// any event, even with a timeout of zero.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return done();
        }
        // Wake at least every 2 ms so the condition is looked at again.
        const guint tick = g_timeout_add(
            2, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr);
        // This call blocks until some source is ready; without the tick a quiet program would
        // sleep past the deadline.
        g_main_context_iteration(nullptr, TRUE);
        // If another source woke the loop, the tick is still attached and would pile up with each
        // round. If it fired, it is already gone, which is why it is looked up first.
        if (GSource* s = g_main_context_find_source_by_id(nullptr, tick)) {
            g_source_destroy(s);
        }
    }
    return true;
}

bool WaitForLayout(TavixCanvasWindowBase& window, std::chrono::milliseconds timeout)
{
    GtkWidget* w = window.GetGtkWindow();
    // A mapped window with no layout pending may still never have been laid out, so at least one
    // pass is required too. Without a GTK window the condition stays false until the time is up.
    const bool ok = WaitUntil(
        [&] {
            return w && gtk_widget_get_mapped(w) && !window.IsLayoutPending() && window.GetLayoutStats().passes > 0;
        },
        timeout);
    ProcessEvents();
    return ok;
}

bool Click(TavixCanvasUIElement& element)
{
    GtkWidget* widget = element.GetWidget();
    if (!widget || !gtk_widget_is_sensitive(widget)) {
        return false;
    }
    // Chips are handled before the button test, so a chip that cannot be closed reports false and
    // is neither pressed nor focused.
    if (auto* chip = dynamic_cast<TavixCanvasChip*>(&element)) {
        if (!chip->IsClosable()) {
            return false;
        }
        chip->ClickClose();
        return true;
    }
    if (GTK_IS_BUTTON(widget)) {
        gtk_widget_grab_focus(widget);
        gtk_button_clicked(GTK_BUTTON(widget));
        return true;
    }
    // Taking the focus does not count as an action: the result is false although the focus was
    // asked for.
    element.Focus();
    return false;
}

bool TypeText(TavixCanvasUIElement& element, const std::string& text)
{
    if (auto* area = dynamic_cast<TavixCanvasTextArea*>(&element)) {
        GtkTextView* view = GTK_TEXT_VIEW(area->GetTextView());
        gtk_widget_grab_focus(GTK_WIDGET(view));
        // The interactive insert respects text marked as not editable, as typing does. The length
        // is in bytes, not characters.
        gtk_text_buffer_insert_interactive_at_cursor(gtk_text_view_get_buffer(view), text.c_str(),
                                                     static_cast<gint>(text.size()), TRUE);
        return true;
    }
    GtkWidget* widget = element.GetWidget();
    if (widget && GTK_IS_ENTRY(widget) && gtk_widget_is_sensitive(widget)) {
        gtk_widget_grab_focus(widget);
        gint position = gtk_editable_get_position(GTK_EDITABLE(widget));
        // The insert moves `position` past the new text, and the cursor is then put there, so a
        // second call continues where this one ended. Positions count characters while the length
        // counts bytes: "é" in UTF-8 is passed as 2 bytes and moves the position by 1.
        gtk_editable_insert_text(GTK_EDITABLE(widget), text.c_str(), static_cast<gint>(text.size()), &position);
        gtk_editable_set_position(GTK_EDITABLE(widget), position);
        return true;
    }
    return false;
}

bool Select(TavixCanvasUIElement& element, int index)
{
    GtkWidget* widget = element.GetWidget();
    if (!widget || !gtk_widget_is_sensitive(widget)) {
        return false;
    }
    if (GTK_IS_COMBO_BOX(widget)) {
        gtk_combo_box_set_active(GTK_COMBO_BOX(widget), index);
        return true;
    }
    // A radio button is itself one choice, so it is clicked and `index` plays no part.
    if (GTK_IS_RADIO_BUTTON(widget)) {
        gtk_button_clicked(GTK_BUTTON(widget));
        return true;
    }
    return false;
}

namespace {

void SendKey(GtkWidget* toplevel, GdkEventType type, guint keyval)
{
    GdkWindow* gdkWindow = gtk_widget_get_window(toplevel);
    GdkEvent* event = gdk_event_new(type);
    // gdk_event_free drops a reference on the window, so the event needs one of its own.
    event->key.window = GDK_WINDOW(g_object_ref(gdkWindow));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    event->key.state = 0;
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    // Key handling may look at the hardware key code as well as the keyval, so the first key that
    // yields the keyval is filled in. When the keymap has none, code and group stay zero.
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_window_get_display(gdkWindow)), keyval, &keys,
                                          &count) &&
        count > 0) {
        event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
        event->key.group = static_cast<guint8>(keys[0].group);
    }
    g_free(keys);
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdkWindow));
    // GTK asks an event for its device when it looks for grabs, so a hand-made event has to be
    // given the seat's keyboard.
    gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
    gtk_main_do_event(event);
    gdk_event_free(event);
}

} // namespace

void PressKey(TavixCanvasWindowBase& window, unsigned int keyval)
{
    GtkWidget* w = window.GetGtkWindow();
    if (!w) {
        return;
    }
    // The events need a GdkWindow, which exists only once the widget is realized.
    gtk_widget_realize(w);
    // Handlers of the press may destroy the window; the reference keeps the widget object until
    // both events are sent.
    g_object_ref(w);
    SendKey(w, GDK_KEY_PRESS, keyval);
    SendKey(w, GDK_KEY_RELEASE, keyval);
    g_object_unref(w);
}

void CloseLikeWindowManager(TavixCanvasWindowBase& window)
{
    GtkWidget* w = window.GetGtkWindow();
    if (!w) {
        return;
    }
    gtk_widget_realize(w);
    GdkEvent* event = gdk_event_new(GDK_DELETE);
    event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(w)));
    event->any.send_event = TRUE;
    // GTK emits "delete-event" for this and destroys the window unless a handler stops it, so a
    // program's closing checks run as for a real close.
    gtk_main_do_event(event);
    gdk_event_free(event);
}

CSSLayout::Rect2D<int> WidgetRect(const TavixCanvasUIElement& element)
{
    GtkWidget* widget = element.GetWidget();
    if (!widget) {
        return {};
    }
    GtkAllocation a;
    gtk_widget_get_allocation(widget, &a);
    GtkWidget* parent = gtk_widget_get_parent(widget);
    // GTK 3 allocations are relative to the nearest GdkWindow. A parent without its own shares
    // that origin with the child, so its offset is taken off: a child at (30, 50) in a parent at
    // (10, 20) gives (20, 30). A parent with its own window is already the origin.
    if (parent && !GTK_IS_WINDOW(parent) && !gtk_widget_get_has_window(parent)) {
        GtkAllocation p;
        gtk_widget_get_allocation(parent, &p);
        a.x -= p.x;
        a.y -= p.y;
    }
    return {a.x, a.y, a.width, a.height};
}

CSSLayout::Rect2D<int> ScreenRect(const TavixCanvasUIElement& element)
{
    GtkWidget* widget = element.GetWidget();
    GtkWidget* top = widget ? gtk_widget_get_toplevel(widget) : nullptr;
    if (!top || !gtk_widget_get_realized(top)) {
        return {};
    }
    int x = 0;
    int y = 0;
    // The widget's corner is found inside the toplevel first, then the toplevel's origin on the
    // root window is added: (15, 40) in a window at (100, 200) gives (115, 240).
    gtk_widget_translate_coordinates(widget, top, 0, 0, &x, &y);
    int ox = 0;
    int oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
    return {ox + x, oy + y, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget)};
}

std::vector<MessageBoxInfo> OpenMessageBoxes()
{
    std::vector<MessageBoxInfo> out;
    for (const auto& r : ShownMessageBoxes()) {
        out.push_back({r.title, r.message, r.kind});
    }
    return out;
}

bool AnswerMessageBox(std::size_t index, DialogResult result)
{
    return AnswerShownMessageBox(index, result);
}

bool AnswerFileDialog(const std::string& path)
{
    GtkWidget* chooser = nullptr;
    GList* tops = gtk_window_list_toplevels();
    for (GList* t = tops; t; t = t->next) {
        GtkWidget* w = GTK_WIDGET(t->data);
        // The loop runs on after a match, so with several visible choosers the last in GTK's list
        // is taken.
        if (GTK_IS_FILE_CHOOSER_DIALOG(w) && gtk_widget_get_visible(w)) {
            chooser = w;
        }
    }
    g_list_free(tops);
    if (!chooser) {
        return false;
    }
    if (path.empty()) {
        gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
        return true;
    }
    gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(chooser), path.c_str());
    // The folder loads in the background; the selection holds once it has.
    const bool selected = WaitUntil([&] {
        // The comparison is exact and GTK returns an absolute name, so `path` has to be absolute
        // and spelled the same way. Otherwise the wait runs out and the dialog stays open,
        // unanswered.
        gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
        const bool same = file && path == file;
        g_free(file);
        return same;
    });
    if (!selected) {
        return false;
    }
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    return true;
}

std::vector<std::shared_ptr<TavixCanvasModalDialog>> OpenModalDialogs()
{
    return ShownModalDialogs();
}

namespace {

// Runs the loop until the window has been painted once more.
void WaitForPaint(GtkWidget* top)
{
    // The frame clock comes with realizing; without one there is no paint to wait for.
    GdkFrameClock* clock = gtk_widget_get_frame_clock(top);
    if (!clock) {
        return;
    }
    bool painted = false;
    const gulong handler = g_signal_connect(
        clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer flag) { *static_cast<bool*>(flag) = true; }),
        &painted);
    // The handler is connected before the redraw is asked for, so that paint cannot be missed. A
    // window that does not paint holds the caller for 2 seconds at most.
    gtk_widget_queue_draw(top);
    WaitUntil([&] { return painted; }, std::chrono::seconds(2));
    // The handler writes to a local variable, so it must be gone before this function returns,
    // also after a timeout.
    g_signal_handler_disconnect(clock, handler);
    // Waits until the display server has handled the drawing requests, since the pixels may be
    // read back from it next.
    gdk_display_sync(gtk_widget_get_display(top));
}

} // namespace

bool SaveScreenshot(GtkWidget* w, const std::string& pngPath)
{
    if (!w || !gtk_widget_get_realized(w)) {
        return false;
    }
    // Pending layout is run before the size is read, so the picture gets the window's current
    // size.
    ProcessEvents();
    const int width = gtk_widget_get_allocated_width(w);
    const int height = gtk_widget_get_allocated_height(w);
    // GTK reports 1 by 1 for a widget that has not been given a size yet.
    if (width <= 1 || height <= 1) {
        return false;
    }
    std::error_code ec;
    const std::filesystem::path target(pngPath);
    // A bare file name has no parent to create. A failure to create the folder is not reported
    // here; it shows when the write below fails and returns false.
    if (target.has_parent_path()) {
        std::filesystem::create_directories(target.parent_path(), ec);
    }
    // What the display shows when it shows all of the window (child windows
    // that paint by themselves, as column headers do, included); otherwise
    // (partly off the screen, covered) the window drawn by itself.
    GdkWindow* gdkWindow = gtk_widget_get_window(w);
    if (gtk_widget_get_mapped(w)) {
        WaitForPaint(w);
        if (ui_internal::ShownWhole(gdkWindow, width, height)) {
            // When the pixels cannot be read the result is null, and control falls through to the
            // drawing below.
            if (GdkPixbuf* shown = gdk_pixbuf_get_from_window(gdkWindow, 0, 0, width, height)) {
                const bool ok = gdk_pixbuf_save(shown, pngPath.c_str(), "png", nullptr, nullptr) != FALSE;
                g_object_unref(shown);
                return ok;
            }
        }
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    // This draws the widgets straight into the image, so it does not depend on the window's place
    // or on what covers it.
    gtk_widget_draw(w, cr);
    cairo_destroy(cr);
    const bool ok = cairo_surface_write_to_png(surface, pngPath.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return ok;
}

bool SaveScreenshot(TavixCanvasWindowBase& window, const std::string& pngPath)
{
    return SaveScreenshot(window.GetGtkWindow(), pngPath);
}

bool SaveMessageBoxScreenshot(std::size_t index, const std::string& pngPath)
{
    const auto boxes = ShownMessageBoxes();
    if (index >= boxes.size()) {
        return false;
    }
    // A box just shown is saved once it is mapped at its size.
    GtkWidget* box = boxes[index].dialog;
    // The result of the wait is not needed: a box that is still not realized makes SaveScreenshot
    // return false.
    WaitUntil([box] { return gtk_widget_get_mapped(box) != FALSE; });
    return SaveScreenshot(box, pngPath);
}

} // namespace TavixCanvas::Testing
