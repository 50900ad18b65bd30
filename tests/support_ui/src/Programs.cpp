// Programs run as processes by desktop tests.
#include "tavix_test_ui/Programs.h"

#include "tavix_test_ui/XvfbEnvironment.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <glib.h>
#include <sys/wait.h>

namespace tavix_test_ui {

// Runs a program to its end and collects its output, and handles windows on the X display by their
// ids, including those of other processes. FindShownWindow turns a title into an id, with 0 for no
// match; the close and focus calls refuse 0, so its result can be passed straight on.
// ScreenshotOfShownWindow does that search itself. RunProgram blocks its caller, so the test's
// main loop does not run in the meantime.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args, bool display)
{
    std::vector<gchar*> argv = {const_cast<gchar*>(program.c_str())};
    for (const std::string& a : args) {
        argv.push_back(const_cast<gchar*>(a.c_str()));
    }
    // The array borrows the strings of `program` and `args`, which outlive the synchronous call;
    // the null marks its end.
    argv.push_back(nullptr);
    gchar** env = g_get_environ();
    if (!display) {
        // g_environ_unsetenv takes over the list and returns the one to use from then on, hence
        // the assignment.
        env = g_environ_unsetenv(env, "DISPLAY");
        env = g_environ_unsetenv(env, "WAYLAND_DISPLAY");
    }
    ProgramRun run;
    gint status = 0;
    gchar* out = nullptr;
    gchar* err = nullptr;
    GError* error = nullptr;
    if (g_spawn_sync(nullptr, argv.data(), env, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err, &status, &error)) {
        // An exit with 3 gives 3; a program ended by a signal has no exit code and gives -1.
        run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    } else {
        run.err = error ? error->message : "cannot start the program";
    }
    g_strfreev(env);
    if (error) {
        g_error_free(error);
    }
    if (out) {
        run.out = out;
    }
    if (err) {
        run.err = err;
    }
    g_free(out);
    g_free(err);
    return run;
}

unsigned long FindShownWindow(const std::string& title)
{
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) {
        return 0;
    }
    Display* dpy = gdk_x11_display_get_xdisplay(display);
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    ::Window found = 0;
    // Another program's window may go between the listing and the look at it.
    gdk_x11_display_error_trap_push(display);
    // Lists only the direct children of the root window, so a window that a window manager has put
    // into a frame is not among them.
    if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && !found; ++i) {
            char* name = nullptr;
            if (XFetchName(dpy, children[i], &name) && name) {
                XWindowAttributes attributes;
                // The title has to match exactly, and the window has to be viewable, not merely
                // exist.
                if (title == name && XGetWindowAttributes(dpy, children[i], &attributes) &&
                    attributes.map_state == IsViewable) {
                    found = children[i];
                }
                XFree(name);
            }
        }
        XFree(children);
    }
    gdk_x11_display_error_trap_pop_ignored(display);
    return found;
}

bool RequestCloseOfShownWindow(unsigned long window)
{
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display) || window == 0) {
        return false;
    }
    Display* dpy = gdk_x11_display_get_xdisplay(display);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window. That program decides what to do, so true means the request was sent, not that the
    // window has closed.
    XSendEvent(dpy, window, False, NoEventMask, &event);
    // Xlib buffers requests; without the flush the event could wait here until some later call.
    XFlush(dpy);
    return true;
}

bool FocusShownWindow(unsigned long window)
{
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display) || window == 0) {
        return false;
    }
    Display* dpy = gdk_x11_display_get_xdisplay(display);
    XRaiseWindow(dpy, window);
    XSetInputFocus(dpy, window, RevertToParent, CurrentTime);
    // Waits until the server has handled both requests, so keys sent afterwards meet the new
    // focus.
    XSync(dpy, False);
    return true;
}

std::string ScreenshotOfShownWindow(const std::string& title, const std::string& name)
{
    const unsigned long id = FindShownWindow(title);
    GdkDisplay* display = gdk_display_get_default();
    // A nonzero id already implies that there is a default display.
    if (id == 0 || !GDK_IS_X11_DISPLAY(display))
        return "";
    GdkWindow* window = gdk_x11_window_foreign_new_for_display(display, id);
    if (!window)
        return "";
    GdkPixbuf* picture =
        gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window), gdk_window_get_height(window));
    const std::string path = ScreenshotDir() + "/" + name + ".png";
    // A capture that failed or a file that could not be written both end in an empty path.
    const bool saved = picture && gdk_pixbuf_save(picture, path.c_str(), "png", nullptr, nullptr);
    if (picture)
        g_object_unref(picture);
    g_object_unref(window);
    return saved ? path : "";
}

} // namespace tavix_test_ui
