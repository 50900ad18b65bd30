// Whether the X server shows all of a window. Apart from the other sources:
// the X headers define names (None, Success) the layer's enums use.
#include "ShownWhole.h"

#include <gdk/gdkx.h>

namespace TavixCanvas::ui_internal {

bool ShownWhole(GdkWindow* window, int width, int height)
{
    GdkDisplay* display = gdk_window_get_display(window);
    if (!GDK_IS_X11_DISPLAY(display) || !gdk_window_is_viewable(window)) {
        return false;
    }
    int x = 0;
    int y = 0;
    gdk_window_get_origin(window, &x, &y);
    GdkWindow* root = gdk_screen_get_root_window(gdk_window_get_screen(window));
    if (x < 0 || y < 0 || x + width > gdk_window_get_width(root) || y + height > gdk_window_get_height(root)) {
        return false;
    }
    // Ours among the root's children (a window manager's frame holds it),
    // which come bottom to top: any shown one above it that meets it covers
    // part of it.
    Display* xdisplay = gdk_x11_display_get_xdisplay(display);
    const ::Window rootXid = gdk_x11_window_get_xid(root);
    ::Window own = gdk_x11_window_get_xid(gdk_window_get_toplevel(window));
    ::Window rootId = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    for (;;) {
        if (!XQueryTree(xdisplay, own, &rootId, &parent, &children, &count)) {
            return false;
        }
        if (children) {
            XFree(children);
            children = nullptr;
        }
        if (parent == rootXid || parent == 0) {
            break;
        }
        own = parent;
    }
    if (!XQueryTree(xdisplay, rootXid, &rootId, &parent, &children, &count)) {
        return false;
    }
    bool above = false;
    bool covered = false;
    for (unsigned i = 0; i < count && !covered; ++i) {
        if (children[i] == own) {
            above = true;
            continue;
        }
        XWindowAttributes a;
        if (above && XGetWindowAttributes(xdisplay, children[i], &a) && a.map_state == IsViewable &&
            a.c_class == InputOutput) {
            covered = a.x < x + width && x < a.x + a.width + 2 * a.border_width && a.y < y + height &&
                y < a.y + a.height + 2 * a.border_width;
        }
    }
    if (children) {
        XFree(children);
    }
    return above && !covered;
}

} // namespace TavixCanvas::ui_internal
