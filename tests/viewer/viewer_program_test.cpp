// TavixViewer as a program: its exit codes, the fatal-error path without a
// display, its window on the tests' display, and what it shows for a folder,
// a file and a list.
#include "TavixCanvas/MediaViewer.h"
#include "TavixCanvas/Testing.h"
#include "TavixViewerWindow.h"
#include "tavix_test/TempDir.h"
#include "tavix_test_ui/XvfbEnvironment.h"

#include <X11/Xlib.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdkx.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#ifndef TAVIX_VIEWER_PROGRAM
#error "TAVIX_VIEWER_PROGRAM names the program"
#endif

namespace {

namespace T = TavixCanvas;
using tavix_test::TempDir;

struct ProgramRun {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs the program to its end with these arguments; `display` false removes
// the display from its environment. No shell is involved.
ProgramRun RunViewer(const std::vector<std::string>& args, bool display) {
    std::vector<gchar*> argv = {const_cast<gchar*>(TAVIX_VIEWER_PROGRAM)};
    for (const std::string& a : args) {
        argv.push_back(const_cast<gchar*>(a.c_str()));
    }
    argv.push_back(nullptr);
    gchar** env = g_get_environ();
    if (!display) {
        env = g_environ_unsetenv(env, "DISPLAY");
        env = g_environ_unsetenv(env, "WAYLAND_DISPLAY");
    }
    ProgramRun run;
    gint status = 0;
    gchar* out = nullptr;
    gchar* err = nullptr;
    GError* error = nullptr;
    const gboolean ok =
        g_spawn_sync(nullptr, argv.data(), env, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err, &status, &error);
    g_strfreev(env);
    EXPECT_TRUE(ok) << (error ? error->message : "");
    if (error) {
        g_error_free(error);
    }
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = out ? out : "";
    run.err = err ? err : "";
    g_free(out);
    g_free(err);
    return run;
}

void SavePng(const std::string& path, guint32 rgba) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 64, 48);
    gdk_pixbuf_fill(pixbuf, rgba);
    ASSERT_TRUE(gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr));
    g_object_unref(pixbuf);
}

// A top-level X window with this title, or 0.
::Window FindWindowTitled(const std::string& title) {
    Display* dpy = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    ::Window found = 0;
    if (XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && !found; ++i) {
            char* name = nullptr;
            if (XFetchName(dpy, children[i], &name) && name) {
                if (title == name) {
                    XWindowAttributes attributes;
                    if (XGetWindowAttributes(dpy, children[i], &attributes) && attributes.map_state == IsViewable) {
                        found = children[i];
                    }
                }
                XFree(name);
            }
        }
        XFree(children);
    }
    return found;
}

// Saves the window once GTK has given every widget its size.
void Shot(T::TavixCanvasWindowBase& window, const std::string& name) {
    T::Testing::ProcessEvents();
    gtk_container_check_resize(GTK_CONTAINER(window.GetGtkWindow()));
    EXPECT_TRUE(T::Testing::SaveScreenshot(window, tavix_test_ui::ScreenshotDir() + "/" + name + ".png"));
}

}  // namespace

TEST(ViewerProgram, SwitchesEndItSilentlyWithTheirExitCodes) {
    const struct {
        std::vector<std::string> args;
        int code;
    } cases[] = {
        {{"-h"}, 0}, {{"--help"}, 0}, {{"-v"}, 0}, {{"--version"}, 0},
        {{"/some/picture.png", "-v"}, 0}, {{"-"}, 1}, {{"--HELP"}, 1}, {{"-x", "-h"}, 1},
    };
    for (const auto& c : cases) {
        const ProgramRun run = RunViewer(c.args, false);
        EXPECT_EQ(run.code, c.code) << c.args[0];
        EXPECT_TRUE(run.out.empty()) << run.out;
        EXPECT_TRUE(run.err.empty()) << run.err;
    }
}

TEST(ViewerProgram, WithoutADisplayTheFatalErrorGoesToStandardError) {
    const ProgramRun run = RunViewer({"/tmp"}, false);
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("TavixViewer - Fatal Error: Failed to initialize TavixCanvas application"),
              std::string::npos)
        << run.err;
}

TEST(ViewerProgram, OpensItsWindowOnTheDisplay) {
    tavix_test_ui::App();
    TempDir dir;
    SavePng(dir.File("one.png"), 0x3080c0ff);
    std::vector<gchar*> argv = {const_cast<gchar*>(TAVIX_VIEWER_PROGRAM), const_cast<gchar*>(dir.Path().c_str()),
                                nullptr};
    gchar** env = g_get_environ();
    env = g_environ_setenv(env, "ASAN_OPTIONS", "detect_leaks=0", TRUE);
    GPid pid = 0;
    GError* error = nullptr;
    ASSERT_TRUE(g_spawn_async(nullptr, argv.data(), env, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, &error))
        << (error ? error->message : "");
    g_strfreev(env);
    const bool shown = T::Testing::WaitUntil([] { return FindWindowTitled("TavixViewer") != 0; }, std::chrono::seconds(20));
    int status = 0;
    const bool stillRunning = waitpid(pid, &status, WNOHANG) == 0;
    kill(pid, SIGTERM);
    waitpid(pid, &status, 0);
    EXPECT_TRUE(shown);
    EXPECT_TRUE(stillRunning);
}

// Whether the middle of the picture the viewer shows has the colour `rgb`
// in the window's screenshot `name`.
bool ShowsColour(T::TavixViewerWindow& viewer, const std::string& name, guint32 rgb) {
    const auto r = viewer.mediaViewer->GetPictureRect();
    int x = 0;
    int y = 0;
    if (r.width <= 0 || !gtk_widget_translate_coordinates(viewer.mediaViewer->GetWidget(), viewer.window->GetGtkWindow(),
                                                          r.x + r.width / 2, r.y + r.height / 2, &x, &y)) {
        return false;
    }
    GdkPixbuf* shot = gdk_pixbuf_new_from_file((tavix_test_ui::ScreenshotDir() + "/" + name + ".png").c_str(), nullptr);
    if (!shot) {
        return false;
    }
    const guchar* p = gdk_pixbuf_get_pixels(shot) + y * gdk_pixbuf_get_rowstride(shot) + x * gdk_pixbuf_get_n_channels(shot);
    const bool same = std::abs(p[0] - static_cast<int>(rgb >> 16 & 0xFF)) <= 2 &&
                      std::abs(p[1] - static_cast<int>(rgb >> 8 & 0xFF)) <= 2 &&
                      std::abs(p[2] - static_cast<int>(rgb & 0xFF)) <= 2;
    g_object_unref(shot);
    return same;
}

TEST(ViewerProgram, AFolderAFileAndAList) {
    tavix_test_ui::App();
    TempDir dir;
    SavePng(dir.File("b.png"), 0x20a040ff);
    SavePng(dir.File("a10.png"), 0xc03030ff);
    SavePng(dir.File("a9.png"), 0x3030c0ff);
    dir.Write("notes.txt", "not media");
    {
        T::TavixViewerWindow viewer;
        ASSERT_TRUE(viewer.Initialize({dir.Path()}));
        viewer.Show();
        T::Testing::WaitForLayout(*viewer.window);
        EXPECT_EQ(viewer.window->GetTitle(), "TavixViewer");
        EXPECT_EQ(viewer.mediaViewer->GetId(), "tvw-viewer");
        EXPECT_EQ(viewer.mediaViewer->GetFiles(),
                  (std::vector<std::string>{dir.File("a9.png"), dir.File("a10.png"), dir.File("b.png")}));
        EXPECT_EQ(viewer.mediaViewer->GetCurrentPath(), dir.File("a9.png"));
        Shot(*viewer.window, "viewer-folder");
        EXPECT_TRUE(ShowsColour(viewer, "viewer-folder", 0x3030c0)) << "a9.png is shown";
        viewer.window->Close();
    }
    {
        T::TavixViewerWindow viewer;
        ASSERT_TRUE(viewer.Initialize({dir.File("b.png")}));
        viewer.Show();
        T::Testing::WaitForLayout(*viewer.window);
        EXPECT_EQ(viewer.mediaViewer->GetCurrentPath(), dir.File("b.png"));
        EXPECT_EQ(viewer.mediaViewer->GetState(), T::MediaViewerState::Image);
        Shot(*viewer.window, "viewer-file");
        EXPECT_TRUE(ShowsColour(viewer, "viewer-file", 0x20a040)) << "b.png is shown";
        viewer.window->Close();
    }
    {
        // A list is taken as it is: not sorted, not filtered, starting at its first.
        T::TavixViewerWindow viewer;
        const std::vector<std::string> list = {dir.File("b.png"), dir.File("notes.txt"), dir.File("a9.png")};
        ASSERT_TRUE(viewer.Initialize(list));
        viewer.Show();
        T::Testing::WaitForLayout(*viewer.window);
        EXPECT_EQ(viewer.mediaViewer->GetFiles(), list);
        EXPECT_EQ(viewer.mediaViewer->GetCurrentIndex(), 0);
        Shot(*viewer.window, "viewer-list");
        EXPECT_TRUE(ShowsColour(viewer, "viewer-list", 0x20a040)) << "b.png is shown";
        viewer.mediaViewer->ShowNext();
        EXPECT_EQ(viewer.mediaViewer->GetState(), T::MediaViewerState::Message);
        viewer.window->Close();
    }
    {
        // A path that does not exist is opened as a file: the viewer says so.
        T::TavixViewerWindow viewer;
        ASSERT_TRUE(viewer.Initialize({dir.File("gone.png")}));
        EXPECT_EQ(viewer.mediaViewer->GetState(), T::MediaViewerState::Message);
        viewer.window->Close();
    }
    T::Testing::ProcessEvents();
}
