#include "BrowseTestUtil.h"

// The layer's headers come before X11's, whose macros would clash with them.
#include "TavixCanvas/Testing.h"
#include "tavix_test_ui/XvfbEnvironment.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <memory>

namespace browse_test {

namespace {

Display* XDisplay() {
    return gdk_x11_display_get_xdisplay(gdk_display_get_default());
}

void Sync() {
    XSync(XDisplay(), False);
    T::Testing::ProcessEvents();
}

// Screen position of a point of a GTK widget.
bool ScreenPoint(GtkWidget* widget, int x, int y, int& sx, int& sy) {
    GtkWidget* top = widget ? gtk_widget_get_toplevel(widget) : nullptr;
    if (!top || !gtk_widget_get_realized(top)) {
        return false;
    }
    int tx = 0;
    int ty = 0;
    if (!gtk_widget_translate_coordinates(widget, top, x, y, &tx, &ty)) {
        return false;
    }
    int ox = 0;
    int oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
    sx = ox + tx;
    sy = oy + ty;
    return true;
}

void MoveTo(int sx, int sy) {
    XTestFakeMotionEvent(XDisplay(), -1, sx, sy, CurrentTime);
    Sync();
}

void Button(int button, bool press) {
    XTestFakeButtonEvent(XDisplay(), static_cast<unsigned>(button), press ? True : False, CurrentTime);
    Sync();
}

void DragScreen(int fx, int fy, int tx, int ty) {
    MoveTo(fx, fy);
    Button(1, true);
    const int steps = 12;
    for (int i = 1; i <= steps; ++i) {
        MoveTo(fx + (tx - fx) * i / steps, fy + (ty - fy) * i / steps);
    }
    Button(1, false);
}

}  // namespace

namespace {

// GTK allocates on the next frame; drawing before that finds the widgets
// without their new sizes. This runs the pending allocation now.
void Allocate(T::TavixCanvasWindowBase& window) {
    T::Testing::ProcessEvents();
    if (GtkWidget* w = window.GetGtkWindow(); w && gtk_widget_get_realized(w)) {
        gtk_container_check_resize(GTK_CONTAINER(w));
    }
}

}  // namespace

bool OpenFolder(T::TavixCanvasFilerWidget& filer, const std::string& path) {
    auto opened = std::make_shared<int>(-1);
    if (!filer.SetPath(path, [opened](bool ok) { *opened = ok ? 1 : 0; })) {
        return false;
    }
    T::Testing::WaitUntil([&] { return *opened >= 0 || !filer.IsListing(); }, std::chrono::seconds(60));
    return *opened == 1;
}

void Settle(T::TavixCanvasWindowBase& window) {
    T::Testing::ProcessEvents();
    T::Testing::WaitForLayout(window);
    Allocate(window);
}

void MoveMouse(const T::TavixCanvasUIElement& element, int x, int y) {
    int sx = 0;
    int sy = 0;
    if (ScreenPoint(element.GetWidget(), x, y, sx, sy)) {
        MoveTo(sx, sy);
    }
}

void Click(const T::TavixCanvasUIElement& element, int x, int y, int button, bool control) {
    int sx = 0;
    int sy = 0;
    ASSERT_TRUE(ScreenPoint(element.GetWidget(), x, y, sx, sy));
    MoveTo(sx, sy);
    const KeyCode ctrl = XKeysymToKeycode(XDisplay(), XK_Control_L);
    if (control) {
        XTestFakeKeyEvent(XDisplay(), ctrl, True, CurrentTime);
        Sync();
    }
    Button(button, true);
    Button(button, false);
    if (control) {
        XTestFakeKeyEvent(XDisplay(), ctrl, False, CurrentTime);
        Sync();
    }
}

void DoubleClick(const T::TavixCanvasUIElement& element, int x, int y) {
    int sx = 0;
    int sy = 0;
    ASSERT_TRUE(ScreenPoint(element.GetWidget(), x, y, sx, sy));
    MoveTo(sx, sy);
    XTestFakeButtonEvent(XDisplay(), 1, True, CurrentTime);
    XTestFakeButtonEvent(XDisplay(), 1, False, CurrentTime);
    XTestFakeButtonEvent(XDisplay(), 1, True, CurrentTime);
    XTestFakeButtonEvent(XDisplay(), 1, False, CurrentTime);
    Sync();
}

void Drag(const T::TavixCanvasUIElement& element, int fromX, int fromY, int toX, int toY) {
    DragWidget(element.GetWidget(), fromX, fromY, toX, toY);
}

void ClickWidget(void* gtkWidget, int x, int y, int button) {
    int sx = 0;
    int sy = 0;
    ASSERT_TRUE(ScreenPoint(static_cast<GtkWidget*>(gtkWidget), x, y, sx, sy));
    MoveTo(sx, sy);
    Button(button, true);
    Button(button, false);
}

void DragWidget(void* gtkWidget, int fromX, int fromY, int toX, int toY) {
    int fx = 0;
    int fy = 0;
    int tx = 0;
    int ty = 0;
    ASSERT_TRUE(ScreenPoint(static_cast<GtkWidget*>(gtkWidget), fromX, fromY, fx, fy));
    ASSERT_TRUE(ScreenPoint(static_cast<GtkWidget*>(gtkWidget), toX, toY, tx, ty));
    DragScreen(fx, fy, tx, ty);
}

void PressChord(const std::vector<std::string>& keysyms) {
    std::vector<KeyCode> codes;
    for (const std::string& name : keysyms) {
        codes.push_back(XKeysymToKeycode(XDisplay(), XStringToKeysym(name.c_str())));
    }
    for (const KeyCode code : codes) {
        XTestFakeKeyEvent(XDisplay(), code, True, CurrentTime);
        Sync();
    }
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) {
        XTestFakeKeyEvent(XDisplay(), *it, False, CurrentTime);
        Sync();
    }
}

void Wheel(const T::TavixCanvasUIElement& element, int x, int y, bool down) {
    MoveMouse(element, x, y);
    Button(down ? 5 : 4, true);
    Button(down ? 5 : 4, false);
}

T::Color Picture::At(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) {
        return {0, 0, 0, 0};
    }
    const std::uint32_t p = argb[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
    return {static_cast<std::uint8_t>((p >> 16) & 0xFF), static_cast<std::uint8_t>((p >> 8) & 0xFF),
            static_cast<std::uint8_t>(p & 0xFF), static_cast<std::uint8_t>(p >> 24)};
}

Picture Draw(T::TavixCanvasWindowBase& window) {
    Allocate(window);
    Picture picture;
    GtkWidget* w = window.GetGtkWindow();
    picture.width = gtk_widget_get_allocated_width(w);
    picture.height = gtk_widget_get_allocated_height(w);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, picture.width, picture.height);
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(w, cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    picture.argb.resize(static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height));
    for (int y = 0; y < picture.height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        std::copy(row, row + picture.width, picture.argb.begin() + static_cast<std::ptrdiff_t>(y) * picture.width);
    }
    cairo_surface_destroy(surface);
    return picture;
}

std::string Screenshot(T::TavixCanvasWindowBase& window, const std::string& name) {
    Allocate(window);
    return ScreenshotGtk(window.GetGtkWindow(), name);
}

std::string ScreenshotGtk(void* gtkWindow, const std::string& name) {
    const std::string path = tavix_test_ui::ScreenshotDir() + "/" + name + ".png";
    EXPECT_TRUE(T::Testing::SaveScreenshot(static_cast<GtkWidget*>(gtkWindow), path)) << path;
    return path;
}

T::CSSLayout::Rect2D<int> WindowRectOf(const T::TavixCanvasUIElement& element) {
    GtkWidget* widget = element.GetWidget();
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    int x = 0;
    int y = 0;
    gtk_widget_translate_coordinates(widget, top, 0, 0, &x, &y);
    return {x, y, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget)};
}

}  // namespace browse_test
