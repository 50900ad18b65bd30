// Real input through the X server: XTest for mouse and keyboard, and the
// client message a window manager sends to close a window.
#include "tavix_test_ui/RealInput.h"

// The layer's headers come before X11's, whose macros (None, Status) would
// clash with their names.
#include "TavixCanvas/Testing.h"
#include "TavixCanvas/UIElement.h"
#include "TavixCanvas/Window.h"

#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <chrono>

namespace tavix_test_ui {
namespace {

Display* XDisplayOfGdk()
{
    return gdk_x11_display_get_xdisplay(gdk_display_get_default());
}

void Settle()
{
    XSync(XDisplayOfGdk(), False);
    TavixCanvas::Testing::ProcessEvents();
}

void Key(Display* dpy, KeySym sym, bool press)
{
    const KeyCode code = XKeysymToKeycode(dpy, sym);
    if (code != 0) {
        XTestFakeKeyEvent(dpy, code, press ? True : False, CurrentTime);
    }
}

} // namespace

// Whether the pointer stands at (x, y) over `top`'s own X window.
static bool PointerOver(Display* dpy, GtkWidget* top, int x, int y)
{
    GdkWindow* topWindow = top ? gtk_widget_get_window(top) : nullptr;
    Window root = 0;
    Window child = 0;
    int rootX = 0;
    int rootY = 0;
    int winX = 0;
    int winY = 0;
    unsigned int mask = 0;
    XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &rootX, &rootY, &winX, &winY, &mask);
    return topWindow != nullptr && rootX == x && rootY == y && child == GDK_WINDOW_XID(topWindow);
}

bool ClickWithMouse(const TavixCanvas::TavixCanvasUIElement& element)
{
    Display* dpy = XDisplayOfGdk();
    GtkWidget* widget = element.GetWidget();
    GtkWidget* top = widget ? gtk_widget_get_toplevel(widget) : nullptr;
    // A window just shown, resized or re-laid out may still move the element:
    // the click waits until its place reads the same twice and the pointer,
    // moved there, is over its window. A window that stays covered there (a
    // modal dialog over it) gets the click where it is after a second.
    bool placed = false;
    int px = 0;
    int py = 0;
    for (int attempt = 0; attempt < 25; ++attempt) {
        Settle();
        const auto before = TavixCanvas::Testing::ScreenRect(element);
        // Two frames of the main loop: a pending layout or resize lands here.
        TavixCanvas::Testing::WaitUntil([] { return false; }, std::chrono::milliseconds(40));
        Settle();
        const auto r = TavixCanvas::Testing::ScreenRect(element);
        const bool steady = r.width > 0 && r.height > 0 && r.x == before.x && r.y == before.y &&
            r.width == before.width && r.height == before.height && gtk_widget_get_mapped(widget);
        if (steady) {
            placed = true;
            px = r.x + r.width / 2;
            py = r.y + r.height / 2;
            XTestFakeMotionEvent(dpy, -1, px, py, CurrentTime);
            Settle();
            if (PointerOver(dpy, top, px, py)) {
                break;
            }
        }
    }
    if (!placed) {
        return false;
    }
    // Released right after the press, as a hand does, however long the
    // program takes over the press.
    XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
    XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
    Settle();
    return true;
}

void TypeWithKeyboard(const std::string& text)
{
    Display* dpy = XDisplayOfGdk();
    for (const char c : text) {
        const guint keyval = gdk_unicode_to_keyval(static_cast<guint32>(static_cast<unsigned char>(c)));
        const KeyCode code = XKeysymToKeycode(dpy, keyval);
        if (code == 0) {
            continue;
        }
        // The character needs shift when it is the second symbol of its key.
        const bool shift =
            XkbKeycodeToKeysym(dpy, code, 0, 0) != keyval && XkbKeycodeToKeysym(dpy, code, 0, 1) == keyval;
        if (shift) {
            Key(dpy, XK_Shift_L, true);
        }
        XTestFakeKeyEvent(dpy, code, True, CurrentTime);
        XTestFakeKeyEvent(dpy, code, False, CurrentTime);
        if (shift) {
            Key(dpy, XK_Shift_L, false);
        }
        Settle();
    }
}

void PressKeyNamed(const std::string& keysymName)
{
    Display* dpy = XDisplayOfGdk();
    const KeySym sym = XStringToKeysym(keysymName.c_str());
    Key(dpy, sym, true);
    Settle();
    Key(dpy, sym, false);
    Settle();
}

void PressKeysNamed(const std::vector<std::string>& keysymNames)
{
    Display* dpy = XDisplayOfGdk();
    for (const std::string& name : keysymNames) {
        const KeySym sym = XStringToKeysym(name.c_str());
        Key(dpy, sym, true);
        Key(dpy, sym, false);
    }
    XSync(dpy, False);
}

void PressKeyCombo(const std::string& combo)
{
    Display* dpy = XDisplayOfGdk();
    std::vector<KeySym> keys;
    std::size_t start = 0;
    while (start <= combo.size()) {
        const std::size_t end = combo.find('+', start);
        const std::string name = combo.substr(start, end == std::string::npos ? std::string::npos : end - start);
        keys.push_back(XStringToKeysym(name.c_str()));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    for (const KeySym sym : keys) {
        Key(dpy, sym, true);
    }
    Settle();
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
        Key(dpy, *it, false);
    }
    Settle();
}

void RequestCloseAsWindowManager(const TavixCanvas::TavixCanvasWindowBase& window)
{
    GtkWidget* w = window.GetGtkWindow();
    if (!w || !gtk_widget_get_realized(w)) {
        return;
    }
    Display* dpy = XDisplayOfGdk();
    const Window xid = GDK_WINDOW_XID(gtk_widget_get_window(w));
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = xid;
    event.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, xid, False, NoEventMask, &event);
    Settle();
}

} // namespace tavix_test_ui
