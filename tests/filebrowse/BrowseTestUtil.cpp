/*
 * Drives a file browser's GTK windows from tests: it opens folders, sends mouse and key events
 * through the X server, reads back what was drawn, and writes the media files to browse. Input
 * goes from a widget's own coordinates through ScreenPoint to XTest, and Sync then lets the
 * program handle it before the next step. Waiting runs the event loop until a condition holds or a
 * time limit passes, so the code must run on the GTK thread. The file writers assemble PNG, GIF,
 * WebP, XPM and TIFF bytes by hand, so that a small file can declare a large picture. The last
 * functions read /proc to judge another process's memory and processor use.
 */
#include "BrowseTestUtil.h"

// The layer's headers come before X11's, whose macros would clash with them.
#include "TavixCanvas/Testing.h"
#include "tavix_test_ui/XvfbEnvironment.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gst/gst.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace browse_test {

namespace {

// GDK's default display must be an X11 one, since the XTest calls need its Xlib connection.
Display* XDisplay()
{
    return gdk_x11_display_get_xdisplay(gdk_display_get_default());
}

// XSync returns once the server has handled the requests sent so far, so the events they cause
// have reached this client. ProcessEvents then lets the widgets react to them. Without the first
// half, the event loop could run before there was anything to process.
void Sync()
{
    XSync(XDisplay(), False);
    T::Testing::ProcessEvents();
}

// Screen position of a point of a GTK widget.
bool ScreenPoint(GtkWidget* widget, int x, int y, int& sx, int& sy)
{
    // A null widget or an unrealized toplevel has no place on the screen. The function then
    // returns false and leaves sx and sy as they were.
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
    // The origin is in root window coordinates. With the toplevel's window at (100, 50), the
    // widget at (10, 20) inside it and the point (5, 5), the result is (115, 75).
    gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
    sx = ox + tx;
    sy = oy + ty;
    return true;
}

// Screen -1 stands for the screen the pointer is on already.
void MoveTo(int sx, int sy)
{
    XTestFakeMotionEvent(XDisplay(), -1, sx, sy, CurrentTime);
    Sync();
}

// Sends one half of a click, so that a drag can move the pointer between press and release.
// ClickButton sends both halves at once instead.
void Button(int button, bool press)
{
    XTestFakeButtonEvent(XDisplay(), static_cast<unsigned>(button), press ? True : False, CurrentTime);
    Sync();
}

// A click as a hand makes it: the release reaches the server right after the
// press, however long the program then takes over the press (a menu opened by
// a press closes on a release that comes half a second later).
void ClickButton(int button)
{
    XTestFakeButtonEvent(XDisplay(), static_cast<unsigned>(button), True, CurrentTime);
    XTestFakeButtonEvent(XDisplay(), static_cast<unsigned>(button), False, CurrentTime);
    Sync();
}

// Moves in twelve steps, each processed before the next, so the widget sees a run of motion events
// with the button held, as GTK needs to recognise a drag.
void DragScreen(int fx, int fy, int tx, int ty)
{
    MoveTo(fx, fy);
    Button(1, true);
    const int steps = 12;
    for (int i = 1; i <= steps; ++i) {
        // Multiplying before dividing makes the last step land exactly on the target: from 0 to
        // 100, step 1 is at 8, step 6 at 50 and step 12 at 100.
        MoveTo(fx + (tx - fx) * i / steps, fy + (ty - fy) * i / steps);
    }
    Button(1, false);
}

} // namespace

namespace {

// GTK allocates on the next frame; drawing before that finds the widgets
// without their new sizes. This runs the pending allocation now.
void Allocate(T::TavixCanvasWindowBase& window)
{
    T::Testing::ProcessEvents();
    if (GtkWidget* w = window.GetGtkWindow(); w && gtk_widget_get_realized(w)) {
        gtk_container_check_resize(GTK_CONTAINER(w));
    }
}

} // namespace

// Returns true only when the callback reported success. The wait also ends when the listing stops
// without a callback; the value is then still -1 and the result is false.
bool OpenFolder(T::TavixCanvasFilerWidget& filer, const std::string& path)
{
    // -1 means no answer yet, 0 failed and 1 opened. The callback shares ownership of the value,
    // so one that runs after the time limit still writes to live memory.
    auto opened = std::make_shared<int>(-1);
    if (!filer.SetPath(path, [opened](bool ok) { *opened = ok ? 1 : 0; })) {
        return false;
    }
    T::Testing::WaitUntil([&] { return *opened >= 0 || !filer.IsListing(); }, std::chrono::seconds(60));
    return *opened == 1;
}

// The result tells that the callback ran within 60 seconds, not what the list then holds. As in
// OpenFolder, the flag is shared so that it outlives this call if the callback is late.
bool RefreshList(T::TavixCanvasFilerWidget& filer)
{
    auto done = std::make_shared<bool>(false);
    filer.Refresh([done] { *done = true; });
    return T::Testing::WaitUntil([&] { return *done; }, std::chrono::seconds(60));
}

bool ShowFiles(T::TavixCanvasFilerWidget& filer, const std::vector<std::string>& paths)
{
    auto done = std::make_shared<bool>(false);
    filer.ShowFileList(paths, [done] { *done = true; });
    return T::Testing::WaitUntil([&] { return *done; }, std::chrono::seconds(60));
}

// Starts nothing itself: with no listing under way the condition holds at the first check, so call
// it after the step that starts one.
bool WaitForList(T::TavixCanvasFilerWidget& filer)
{
    return T::Testing::WaitUntil([&] { return !filer.IsListing(); }, std::chrono::seconds(60));
}

// Pending events come first, because they can change the layout that is then waited for. The
// allocation follows last, so that widgets have their final sizes before a test clicks or draws.
void Settle(T::TavixCanvasWindowBase& window)
{
    T::Testing::ProcessEvents();
    T::Testing::WaitForLayout(window);
    Allocate(window);
}

// Shows the folder in a window of its own and returns once the list is loaded and laid out. The
// checks are EXPECTs, so a folder that fails to open marks the test as failed but construction
// goes on.
ShownList::ShownList(const std::string& folder, int width, int height)
{
    window = ShowWindow(width, height);
    window->GetLayout().SetFlexDirection(2).SetFlexAlignItems(3);
    filer = std::make_shared<T::TavixCanvasFilerWidget>("filer", 0, 0, 0, 0);
    filer->EditItem().SetFlexGrow(1.0f).SetFlexShrink(1.0f);
    filer->SetViewType(T::FilerViewType::ExtraLargeIcons);
    window->AddChild(filer);
    EXPECT_TRUE(filer->SetPath(folder));
    EXPECT_TRUE(WaitForList(*filer));
    Settle(*window);
}

// Close leaves window null, so a test that closed the list itself gets no second closing here.
ShownList::~ShownList()
{
    if (window) {
        Close();
    }
}

// Needs an open window. This object's hold on the filer goes first, then the window is closed and
// let go, and the last round of events runs what the closing left queued.
void ShownList::Close()
{
    filer.reset();
    window->Close();
    window.reset();
    T::Testing::ProcessEvents();
}

// Reads the view's accessible children, which gives a test what the view tells assistive tools
// about its items. Children without a name are left out, a missing description becomes an empty
// string, and of two children with the same name the later one wins.
std::map<std::string, std::string> ShownList::Descriptions() const
{
    std::map<std::string, std::string> found;
    GtkWidget* view = filer->GetViewWidget();
    AtkObject* access = view ? gtk_widget_get_accessible(view) : nullptr;
    for (int i = 0; access && i < atk_object_get_n_accessible_children(access); ++i) {
        // The call hands over a reference, given back at the end of the round. The name and text
        // belong to the child, so they are copied into the map before that.
        AtkObject* child = atk_object_ref_accessible_child(access, i);
        const char* name = child ? atk_object_get_name(child) : nullptr;
        const char* text = child ? atk_object_get_description(child) : nullptr;
        if (name) {
            found[name] = text ? text : "";
        }
        if (child) {
            g_object_unref(child);
        }
    }
    return found;
}

// Asks for a redraw before each check, so a condition that depends on the view painting itself can
// come true while nothing else would cause a frame.
bool ShownList::WaitFor(const std::function<bool()>& done, std::chrono::seconds most)
{
    return T::Testing::WaitUntil(
        [&] {
            gtk_widget_queue_draw(filer->GetViewWidget());
            return done();
        },
        most);
}

// Waits for two further frames of the window's clock. With the counter at 10, the first redraw
// leads to frame 11, the second is asked for there, and the wait ends at 12. False means that the
// window is not mapped or that the frames did not come within 30 seconds.
bool Painted(T::TavixCanvasWindowBase& window)
{
    GtkWidget* top = window.GetGtkWindow();
    GdkFrameClock* clock = top && gtk_widget_get_mapped(top) ? gtk_widget_get_frame_clock(top) : nullptr;
    if (!clock) {
        return false;
    }
    const gint64 before = gdk_frame_clock_get_frame_counter(clock);
    gtk_widget_queue_draw(top);
    const bool painted = T::Testing::WaitUntil(
        [&] {
            // A frame clock stands still without a request, so the second frame has to be asked
            // for once the first has been counted.
            if (gdk_frame_clock_get_frame_counter(clock) == before + 1) {
                gtk_widget_queue_draw(top); // the second frame
            }
            return gdk_frame_clock_get_frame_counter(clock) >= before + 2;
        },
        std::chrono::seconds(30));
    T::Testing::ProcessEvents();
    return painted;
}

// A widget that has no screen position leaves the pointer where it is, without failing the test;
// Click and DoubleClick assert in that case.
void MoveMouse(const T::TavixCanvasUIElement& element, int x, int y)
{
    int sx = 0;
    int sy = 0;
    if (ScreenPoint(element.GetWidget(), x, y, sx, sy)) {
        MoveTo(sx, sy);
    }
}

// A failed ASSERT returns from this function only; the calling test goes on unless it checks for
// the failure.
void Click(const T::TavixCanvasUIElement& element, int x, int y, int button, bool control)
{
    int sx = 0;
    int sy = 0;
    ASSERT_TRUE(ScreenPoint(element.GetWidget(), x, y, sx, sy));
    MoveTo(sx, sy);
    const KeyCode ctrl = XKeysymToKeycode(XDisplay(), XK_Control_L);
    // Control goes down and is processed before the click, and comes up only after the click was
    // processed, so the program sees it held for both press and release.
    if (control) {
        XTestFakeKeyEvent(XDisplay(), ctrl, True, CurrentTime);
        Sync();
    }
    ClickButton(button);
    if (control) {
        XTestFakeKeyEvent(XDisplay(), ctrl, False, CurrentTime);
        Sync();
    }
}

// All four events go out before the program runs again. The server stamps them within moments of
// each other, so slow handling of the first click cannot stretch the gap beyond the double-click
// time.
void DoubleClick(const T::TavixCanvasUIElement& element, int x, int y)
{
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

void Drag(const T::TavixCanvasUIElement& element, int fromX, int fromY, int toX, int toY)
{
    DragWidget(element.GetWidget(), fromX, fromY, toX, toY);
}

void ClickWidget(void* gtkWidget, int x, int y, int button)
{
    int sx = 0;
    int sy = 0;
    ASSERT_TRUE(ScreenPoint(static_cast<GtkWidget*>(gtkWidget), x, y, sx, sy));
    MoveTo(sx, sy);
    ClickButton(button);
}

// Works in two stages: first the pointer is moved until the menu marks the item as selected, then
// the item is clicked until its activate signal arrives. Each stage has its own limit and its own
// failure message.
void ClickMenuItem(void* gtkMenuItem)
{
    auto* item = static_cast<GtkWidget*>(gtkMenuItem);
    const int y = gtk_widget_get_allocated_height(item) / 2;
    // Prelight is the state GTK gives the item under the pointer, and so shows that the menu has
    // seen the move.
    const auto selected = [item] { return (gtk_widget_get_state_flags(item) & GTK_STATE_FLAG_PRELIGHT) != 0; };
    // The menu selects an item on the pointer's arrival; a move the menu did
    // not see (it was not yet on the server's screen) is made again, a pixel over.
    for (int nudge = 0; nudge < 20 && !selected(); ++nudge) {
        int sx = 0;
        int sy = 0;
        // The x position alternates between 20 and 21, because moving the pointer to where it
        // already is produces no motion event. Twenty tries of half a second make about ten
        // seconds at most.
        ASSERT_TRUE(ScreenPoint(item, 20 + nudge % 2, y, sx, sy));
        MoveTo(sx, sy);
        T::Testing::WaitUntil(selected, std::chrono::milliseconds(500));
    }
    ASSERT_TRUE(selected()) << "the menu item never became the selected one";
    // A release the menu takes for the end of the click that opened it does
    // not activate; the click is made again only while nothing was activated
    // and the menu still shows the item.
    int activated = 0;
    g_object_ref(item); // a menu may be destroyed once its item ran
    // The handler counts into a local variable, so it has to be disconnected before this function
    // returns. No ASSERT may stand between connecting and disconnecting, as it would return early.
    const gulong handler = g_signal_connect(
        item, "activate", G_CALLBACK(+[](GtkWidget*, gpointer count) { ++*static_cast<int*>(count); }), &activated);
    // An item that is no longer mapped means the menu has closed, and a further click would hit
    // whatever lies beneath it.
    for (int click = 0; click < 3 && activated == 0 && gtk_widget_get_mapped(item); ++click) {
        ClickButton(1);
        T::Testing::WaitUntil([&] { return activated > 0 || !gtk_widget_get_mapped(item); }, std::chrono::seconds(3));
    }
    g_signal_handler_disconnect(item, handler);
    g_object_unref(item);
    ASSERT_GT(activated, 0) << "the menu item was clicked but not activated";
}

// Both ends are worked out before the pointer moves, so a bad end point fails the test without
// leaving a button pressed.
void DragWidget(void* gtkWidget, int fromX, int fromY, int toX, int toY)
{
    int fx = 0;
    int fy = 0;
    int tx = 0;
    int ty = 0;
    ASSERT_TRUE(ScreenPoint(static_cast<GtkWidget*>(gtkWidget), fromX, fromY, fx, fy));
    ASSERT_TRUE(ScreenPoint(static_cast<GtkWidget*>(gtkWidget), toX, toY, tx, ty));
    DragScreen(fx, fy, tx, ty);
}

// Takes X keysym names. The keys go down in the given order and come up in reverse: for Control_L
// and a, Control is pressed first and released last, so it is held for the whole of the other key.
void PressChord(const std::vector<std::string>& keysyms)
{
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

// X11 reports a wheel as buttons: 4 is one notch up and 5 one notch down.
void Wheel(const T::TavixCanvasUIElement& element, int x, int y, bool down)
{
    MoveMouse(element, x, y);
    ClickButton(down ? 5 : 4);
}

// A point outside the picture gives transparent black, the same value as a pixel that nothing was
// painted on.
T::Color Picture::At(int x, int y) const
{
    if (x < 0 || y < 0 || x >= width || y >= height) {
        return {0, 0, 0, 0};
    }
    // Cairo stores ARGB32 as one native-endian word with alpha on top: 0xFFC83C28 gives red 200,
    // green 60, blue 40, alpha 255. The colours are premultiplied, so half-transparent pure red
    // reads as about (128, 0, 0, 128).
    const std::uint32_t p =
        argb[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
    return {static_cast<std::uint8_t>((p >> 16) & 0xFF), static_cast<std::uint8_t>((p >> 8) & 0xFF),
            static_cast<std::uint8_t>(p & 0xFF), static_cast<std::uint8_t>(p >> 24)};
}

// Draws the window's widgets into a surface in memory, so the result does not depend on what
// covers the window on the screen. The sizes are read after Allocate, since a pending layout could
// still change them.
Picture Draw(T::TavixCanvasWindowBase& window)
{
    Allocate(window);
    Picture picture;
    GtkWidget* w = window.GetGtkWindow();
    picture.width = gtk_widget_get_allocated_width(w);
    picture.height = gtk_widget_get_allocated_height(w);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, picture.width, picture.height);
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(w, cr);
    cairo_destroy(cr);
    // Cairo requires a flush before the pixels are read directly.
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    picture.argb.resize(static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height));
    for (int y = 0; y < picture.height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        // Rows are stride bytes apart in the surface but packed in the picture, hence the copy row
        // by row. It has to happen before the surface is destroyed, which owns the data.
        std::copy(row, row + picture.width, picture.argb.begin() + static_cast<std::ptrdiff_t>(y) * picture.width);
    }
    cairo_surface_destroy(surface);
    return picture;
}

std::string Screenshot(T::TavixCanvasWindowBase& window, const std::string& name)
{
    Allocate(window);
    return ScreenshotGtk(window.GetGtkWindow(), name);
}

// The pointer must be a GtkWidget. The path is returned even when saving failed; the EXPECT
// records the failure.
std::string ScreenshotGtk(void* gtkWindow, const std::string& name)
{
    const std::string path = tavix_test_ui::ScreenshotDir() + "/" + name + ".png";
    EXPECT_TRUE(T::Testing::SaveScreenshot(static_cast<GtkWidget*>(gtkWindow), path)) << path;
    return path;
}

// The position is relative to the toplevel widget, not to the screen as in ScreenPoint, so it
// matches the pixel coordinates of a Picture from Draw.
T::CSSLayout::Rect2D<int> WindowRectOf(const T::TavixCanvasUIElement& element)
{
    GtkWidget* widget = element.GetWidget();
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    int x = 0;
    int y = 0;
    gtk_widget_translate_coordinates(widget, top, 0, 0, &x, &y);
    return {x, y, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget)};
}

// Calls fill once per pixel, row by row, and saves through gdk-pixbuf, whose name for the format
// is type. Without alpha the colour's fourth value is ignored.
void SavePicture(const std::string& path, const char* type, int width, int height, bool alpha, const PixelFill& fill,
                 const std::vector<std::pair<std::string, std::string>>& options)
{
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, width, height);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const T::Color c = fill(x, y);
            // Rows can be padded: five RGB pixels take 15 bytes while the row stride is 16. The
            // position is therefore computed from the stride and not by counting on.
            guchar* p = pixels + y * stride + x * channels;
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
            if (alpha) {
                p[3] = c.a;
            }
        }
    }
    std::vector<char*> names;
    std::vector<char*> values;
    for (const auto& [k, v] : options) {
        // The keys and values stay owned by options. The casts are there because the C function
        // takes char** although it does not change the text, and both lists must end in a null
        // pointer.
        names.push_back(const_cast<char*>(k.c_str()));
        values.push_back(const_cast<char*>(v.c_str()));
    }
    names.push_back(nullptr);
    values.push_back(nullptr);
    GError* error = nullptr;
    const bool saved = gdk_pixbuf_savev(pixbuf, path.c_str(), type, names.data(), values.data(), &error) != FALSE;
    g_object_unref(pixbuf);
    ASSERT_TRUE(saved) << path << ": " << (error ? error->message : "");
}

PixelFill Solid(T::Color c)
{
    return [c](int, int) { return c; };
}

// Runs a GStreamer pipeline that encodes a test pattern into a file, and blocks until it ends. The
// video lasts frames / framesPerSecond seconds, so 60 frames at 10 per second make 6 seconds.
bool MakeVideo(const std::string& path, int width, int height, int frames, int framesPerSecond, const char* encoderName,
               const char* muxerName)
{
    if (!gst_init_check(nullptr, nullptr, nullptr)) {
        return false;
    }
    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* source = gst_element_factory_make("videotestsrc", nullptr);
    GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
    GstElement* encoder = gst_element_factory_make(encoderName, nullptr);
    GstElement* muxer = gst_element_factory_make(muxerName, nullptr);
    GstElement* sink = gst_element_factory_make("filesink", nullptr);
    if (!pipeline || !source || !filter || !encoder || !muxer || !sink) {
        return false;
    }
    g_object_set(source, "num-buffers", frames, "pattern", 0, nullptr);
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, width, "height", G_TYPE_INT, height,
                                        "framerate", GST_TYPE_FRACTION, framesPerSecond, 1, nullptr);
    g_object_set(filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    g_object_set(sink, "location", path.c_str(), nullptr);
    // The pipeline takes ownership of the elements here, so releasing it at the end releases them
    // too.
    gst_bin_add_many(GST_BIN(pipeline), source, filter, encoder, muxer, sink, nullptr);
    gst_element_link_many(source, filter, encoder, muxer, sink, nullptr);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    // End of stream reaches the bus after the sink has received everything, including what the
    // muxer writes last. An error or 20 seconds without either message makes the result false.
    GstMessage* done = gst_bus_timed_pop_filtered(bus, 20 * GST_SECOND,
                                                  static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool ok = done && GST_MESSAGE_TYPE(done) == GST_MESSAGE_EOS;
    if (done) {
        gst_message_unref(done);
    }
    gst_object_unref(bus);
    // GStreamer requires an element to be back in the NULL state before its last reference goes;
    // this also closes the file.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return ok;
}

bool MakePictureAndVideo(const std::string& folder)
{
    SavePicture(folder + "/one.png", "png", 48, 32, false, Solid({200, 60, 40, 255}));
    return MakeVideo(folder + "/two.avi", 160, 120, 60, 10);
}

} // namespace browse_test

// ----- pictures that claim more than they hold

namespace browse_test {

namespace {

// The checksum PNG asks for, computed bit by bit. Subtracting the lowest bit from zero gives a
// mask of all ones or all zeros, so the polynomial is applied only when that bit was set.
std::uint32_t Crc32(const std::string& bytes)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const unsigned char byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return crc ^ 0xFFFFFFFFu;
}

void BigEndian32(std::string& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>(value >> shift & 0xFF));
    }
}

// The length counts the data alone, while the checksum covers type and data but not the length.
void PngChunk(std::string& out, const std::string& type, const std::string& data)
{
    BigEndian32(out, static_cast<std::uint32_t>(data.size()));
    out += type;
    out += data;
    BigEndian32(out, Crc32(type + data));
}

// Keeps the low 16 bits, so sizes above 65535 would wrap.
void LittleEndian16(std::string& out, int value)
{
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>(value >> 8 & 0xFF));
}

// The length is passed along because the bytes contain zeros, at which a C string would end.
bool WriteAll(const std::string& path, const std::string& bytes)
{
    return g_file_set_contents(path.c_str(), bytes.data(), static_cast<gssize>(bytes.size()), nullptr) != FALSE;
}

} // namespace

// The picture data is complete and valid, but zeros deflate to roughly a thousandth: 30000 by
// 30000 pixels unpack to 900,030,000 bytes from a file of about one megabyte.
bool WritePngBomb(const std::string& path, int width, int height)
{
    // Each row: filter byte 0 and `width` grey bytes, all zero.
    const std::uint64_t raw = static_cast<std::uint64_t>(height) * (static_cast<std::uint64_t>(width) + 1);
    GZlibCompressor* compressor = g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_ZLIB, 9);
    const std::vector<char> zeros(1 << 20, 0);
    std::vector<char> out(1 << 16);
    std::string data;
    std::uint64_t fed = 0;
    bool ok = true;
    for (;;) {
        // The zeros are offered in pieces of at most 1 MiB, so the raw picture is never held in
        // memory. Once the input is used up, chunk is 0 and last stays true, which lets the
        // compressor empty its buffers over further rounds.
        const gsize chunk = static_cast<gsize>(std::min<std::uint64_t>(zeros.size(), raw - fed));
        const bool last = fed + chunk == raw;
        gsize read = 0;
        gsize written = 0;
        const GConverterResult result =
            g_converter_convert(G_CONVERTER(compressor), zeros.data(), chunk, out.data(), out.size(),
                                last ? G_CONVERTER_INPUT_AT_END : G_CONVERTER_NO_FLAGS, &read, &written, nullptr);
        if (result == G_CONVERTER_ERROR) {
            ok = false;
            break;
        }
        // The converter may take less than it was offered. Counting what it read offers the rest
        // again, and as the input is all zeros it can start from the buffer's beginning each time.
        fed += read;
        data.append(out.data(), written);
        if (result == G_CONVERTER_FINISHED) {
            break;
        }
    }
    g_object_unref(compressor);
    if (!ok) {
        return false;
    }
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    BigEndian32(header, static_cast<std::uint32_t>(width));
    BigEndian32(header, static_cast<std::uint32_t>(height));
    header += std::string("\x08\x00\x00\x00\x00", 5); // 8 bits, grey, deflate, no filter, not interlaced
    PngChunk(png, "IHDR", header);
    PngChunk(png, "IDAT", data);
    PngChunk(png, "IEND", {});
    return WriteAll(path, png);
}

// The header and frame claim the full size while the image data holds a single pixel. The bytes
// 0x44 0x01, read from the lowest bit, are the codes 4 (clear), 0 (the pixel) and 5 (end).
bool WriteGifBomb(const std::string& path, int width, int height)
{
    std::string gif = "GIF89a";
    LittleEndian16(gif, width);
    LittleEndian16(gif, height);
    gif += std::string("\x80\x00\x00", 3); // a colour table of two, background 0
    gif += std::string("\x00\x00\x00\xff\xff\xff", 6);
    gif.push_back('\x2c'); // the frame, at 0,0, as large as the screen
    LittleEndian16(gif, 0);
    LittleEndian16(gif, 0);
    LittleEndian16(gif, width);
    LittleEndian16(gif, height);
    gif.push_back('\x00');
    // Codes of 3 bits: clear, pixel 0, end.
    gif += std::string("\x02\x02\x44\x01\x00\x3b", 6);
    return WriteAll(path, gif);
}

namespace {

void LittleEndian(std::string& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

// A RIFF chunk: its name, size and data, padded to an even length.
std::string RiffChunk(const char* name, const std::string& data)
{
    // Exactly four characters are taken, so the name must have at least that many. The size field
    // leaves out the padding: 13 bytes of data are recorded as 13 but take 14, and the chunk is 22
    // bytes long.
    std::string chunk(name, 4);
    LittleEndian(chunk, static_cast<std::uint32_t>(data.size()), 4);
    chunk += data;
    if (data.size() % 2 != 0) {
        chunk.push_back('\0');
    }
    return chunk;
}

// A lossless bitstream of one colour: no transforms, no colour cache, and
// five prefix codes of one symbol each (green, red, blue, alpha, distance),
// so a pixel takes no bits at all and a frame of any size a few bytes.
std::string OneColourVp8l(int width, int height, std::uint8_t red, std::uint8_t green, std::uint8_t blue)
{
    // Bits are collected lowest first, as the format reads them. The header and flags take 43 bits
    // and the five codes 11 each, which makes 98 bits, or 13 bytes once rounded up.
    std::vector<bool> bits;
    const auto put = [&bits](std::uint32_t value, int count) {
        for (int i = 0; i < count; ++i) {
            bits.push_back(((value >> i) & 1u) != 0);
        }
    };
    put(0x2f, 8); // signature
    // The size is stored less one in 14 bits, so each side must be from 1 to 16384.
    put(static_cast<std::uint32_t>(width - 1), 14);
    put(static_cast<std::uint32_t>(height - 1), 14);
    put(1, 1); // alpha used
    put(0, 3); // version
    put(0, 3); // no transform, no colour cache, no meta codes
    for (const std::uint32_t symbol : {std::uint32_t{green}, std::uint32_t{red}, std::uint32_t{blue}, 255u, 0u}) {
        put(1, 1); // a simple code
        put(0, 1); // of one symbol
        put(1, 1); // of 8 bits
        put(symbol, 8);
    }
    std::string out((bits.size() + 7) / 8, '\0');
    for (std::size_t i = 0; i < bits.size(); ++i) {
        if (bits[i]) {
            out[i / 8] = static_cast<char>(out[i / 8] | (1 << (i % 8)));
        }
    }
    return out;
}

} // namespace

// A frame takes 46 bytes whatever its size, so 100 frames make a file of 4644 bytes while each one
// decodes to a full canvas.
bool WriteWebPAnimation(const std::string& path, int width, int height, int frames)
{
    std::string vp8x("\x12\0\0\0", 4); // alpha and animation
    LittleEndian(vp8x, static_cast<std::uint32_t>(width - 1), 3);
    LittleEndian(vp8x, static_cast<std::uint32_t>(height - 1), 3);
    std::string body = RiffChunk("VP8X", vp8x) + RiffChunk("ANIM", std::string(6, '\0')); // background, loops
    // Frame i has the red i * 40, which repeats every 32 frames: each of
    // those 32 made once.
    std::vector<std::string> made;
    for (int i = 0; i < frames; ++i) {
        const std::size_t kind = static_cast<std::size_t>(i % 32);
        // True only during the first 32 frames, when kind is the next free place. Later frames
        // find made full and reuse an entry. The red value wraps at 256: frame 7 has 280 - 256 =
        // 24.
        if (kind == made.size()) {
            std::string frame(6, '\0'); // at 0,0, as large as the canvas
            LittleEndian(frame, static_cast<std::uint32_t>(width - 1), 3);
            LittleEndian(frame, static_cast<std::uint32_t>(height - 1), 3);
            LittleEndian(frame, 100, 3); // ms
            frame.push_back('\0'); // blended, not disposed
            frame += RiffChunk("VP8L", OneColourVp8l(width, height, static_cast<std::uint8_t>(i * 40), 160, 60));
            made.push_back(RiffChunk("ANMF", frame));
        }
        body += made[kind];
    }
    std::string file = "RIFF";
    // The RIFF size counts what follows it: the four letters of WEBP and the chunks.
    LittleEndian(file, static_cast<std::uint32_t>(body.size() + 4), 4);
    return WriteAll(path, file + "WEBP" + body);
}

// The frames alternate between the table's two colours, but each one codes a single pixel, so
// frames of any size cost the same few bytes.
bool WriteGifAnimation(const std::string& path, int width, int height, int frames)
{
    std::string gif = "GIF89a";
    LittleEndian16(gif, width);
    LittleEndian16(gif, height);
    gif += std::string("\x80\x00\x00", 3); // a colour table of two
    gif += std::string("\x20\xa0\x40\xc0\x30\x30", 6);
    gif += std::string("\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00", 19); // loops for ever
    for (int i = 0; i < frames; ++i) {
        gif += std::string("\x21\xf9\x04\x00\x02\x00\x00\x00", 8); // 20 ms
        gif.push_back('\x2c');
        LittleEndian16(gif, 0);
        LittleEndian16(gif, 0);
        LittleEndian16(gif, width);
        LittleEndian16(gif, height);
        gif.push_back('\x00');
        // Codes of 3 bits: clear, pixel i % 2, end.
        gif += i % 2 == 0 ? std::string("\x02\x02\x44\x01\x00", 5) : std::string("\x02\x02\x4c\x01\x00", 5);
    }
    gif.push_back('\x3b');
    return WriteAll(path, gif);
}

// Claims width by height pixels but holds one row of four. The optional comment pushes the size
// line back: 3 comment bytes add 8 in all, counting the delimiters and the line end.
bool WriteXpmClaim(const std::string& path, int width, int height, std::size_t commentBytes)
{
    const std::string comment = commentBytes == 0 ? std::string() : "/*" + std::string(commentBytes, '*') + "*/\n";
    return WriteAll(path,
                    "/* XPM */\n" + comment + "static char *picture[] = {\n\"" + std::to_string(width) + " " +
                        std::to_string(height) + " 1 1\",\n\"a c #20a040\",\n\"aaaa\"};\n");
}

// Cuts off fractions, so 1.9 ms prints as 1 ms.
std::string Millis(std::chrono::steady_clock::duration d)
{
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) + " ms";
}

// The comment holds a quoted size of 1 by 1 ahead of the real one. A reader that takes the first
// quoted text for the header gets the small size, while one that skips comments gets width by
// height.
bool WriteXpmBehindComment(const std::string& path, int width, int height)
{
    return WriteAll(path,
                    "/* XPM */\n/* \"1 1 1 1\" */\nstatic char *picture[] = {\n\"" + std::to_string(width) + " " +
                        std::to_string(height) + " 1 1\",\n\"a c #20a040\",\n\"aaaa\"};\n");
}

namespace {

// One 12-byte directory entry. In a little-endian file a short value fills the first two bytes of
// the value field, so writing it as 32 bits works for both types.
void TiffEntry(std::string& out, int tag, int type, std::uint32_t count, std::uint32_t value)
{
    LittleEndian(out, static_cast<std::uint32_t>(tag), 2);
    LittleEndian(out, static_cast<std::uint32_t>(type), 2);
    LittleEndian(out, count, 4);
    LittleEndian(out, value, 4);
}

} // namespace

bool WriteOneStripTiff(const std::string& path, int width, int height)
{
    constexpr int kShort = 3;
    constexpr int kLong = 4;
    constexpr std::uint32_t kEntries = 10;
    // 8 bytes of header, 2 of entry count, 120 of entries and 4 for the next directory put the
    // bits per sample at 134. They are three shorts, too large for an entry's 4-byte value field,
    // and so the strip starts at 140.
    constexpr std::uint32_t kBits = 8 + 2 + kEntries * 12 + 4; // where the bits per sample are
    constexpr std::uint32_t kData = kBits + 6;
    // Each row: runs of 128 equal bytes, a PackBits run of two bytes each.
    std::string strip;
    // Rows come out complete only when width is a multiple of 128, as the division drops the rest.
    // A width of 1280 gives 3840 bytes a row, which is 30 runs or 60 bytes in the file.
    const int runs = width * 3 / 128;
    strip.reserve(static_cast<std::size_t>(runs) * 2 * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        for (int r = 0; r < runs; ++r) {
            // As a signed byte 0x81 is -127, which PackBits reads as repeating the next byte 128
            // times.
            strip.push_back('\x81');
            strip.push_back(static_cast<char>((y / 64 + r) & 0xFF));
        }
    }
    std::string file("II*\0", 4);
    LittleEndian(file, 8, 4);
    LittleEndian(file, kEntries, 2);
    TiffEntry(file, 256, kLong, 1, static_cast<std::uint32_t>(width));
    TiffEntry(file, 257, kLong, 1, static_cast<std::uint32_t>(height));
    TiffEntry(file, 258, kShort, 3, kBits);
    TiffEntry(file, 259, kShort, 1, 32773); // PackBits
    TiffEntry(file, 262, kShort, 1, 2); // RGB
    TiffEntry(file, 273, kLong, 1, kData);
    TiffEntry(file, 277, kShort, 1, 3);
    TiffEntry(file, 278, kLong, 1, static_cast<std::uint32_t>(height)); // one strip
    TiffEntry(file, 279, kLong, 1, static_cast<std::uint32_t>(strip.size()));
    TiffEntry(file, 284, kShort, 1, 1);
    LittleEndian(file, 0, 4);
    for (int i = 0; i < 3; ++i) {
        LittleEndian(file, 8, 2);
    }
    return WriteAll(path, file + strip);
}

// VmHWM is the highest resident size so far, given in kB. An unreadable file or a missing line
// gives 0, so callers cannot tell a failure from an empty reading.
std::uint64_t PeakResidentBytes(pid_t pid)
{
    gchar* text = nullptr;
    const std::string status = "/proc/" + std::to_string(pid) + "/status";
    if (!g_file_get_contents(status.c_str(), &text, nullptr, nullptr)) {
        return 0;
    }
    std::uint64_t kb = 0;
    if (const char* line = std::strstr(text, "VmHWM:")) {
        kb = std::strtoull(line + 6, nullptr, 10);
    }
    g_free(text);
    return kb * 1024;
}

// Writing 5 to clear_refs makes Linux set the peak back to the current resident size, so
// PeakResidentBytes then measures from here on.
bool ResetPeakResident(pid_t pid)
{
    std::ofstream clear("/proc/" + std::to_string(pid) + "/clear_refs");
    clear << "5";
    // The write is buffered, so a refusal by the kernel shows in the stream's state only after the
    // flush.
    clear.flush();
    return clear.good();
}

namespace {

// User and system time of a /proc stat file, in ms; 0 when unreadable.
std::uint64_t StatMilliseconds(const std::string& path)
{
    gchar* text = nullptr;
    if (!g_file_get_contents(path.c_str(), &text, nullptr, nullptr)) {
        return 0;
    }
    // After the name in parentheses: state is field 3, utime 14, stime 15.
    const char* rest = std::strrchr(text, ')');
    // The program's name may itself contain spaces and parentheses, so fields are counted from the
    // last closing one.
    std::istringstream fields(rest ? rest + 1 : "");
    std::string field;
    std::uint64_t ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i >= 14) {
            ticks += std::strtoull(field.c_str(), nullptr, 10);
        }
    }
    g_free(text);
    const long perSecond = sysconf(_SC_CLK_TCK);
    // The kernel counts in clock ticks: at 100 per second, 25 ticks are 250 ms, and shorter spans
    // than a tick do not show.
    return perSecond > 0 ? ticks * 1000 / static_cast<std::uint64_t>(perSecond) : 0;
}

} // namespace

// Gives the processor time of the whole process, less that of the thread named by except; 0 leaves
// nothing out.
std::uint64_t CpuMilliseconds(pid_t pid, pid_t except)
{
    // The process's own line counts the threads that have ended too.
    const std::string process = "/proc/" + std::to_string(pid);
    const std::uint64_t all = StatMilliseconds(process + "/stat");
    const std::uint64_t left =
        except == 0 ? 0 : StatMilliseconds(process + "/task/" + std::to_string(except) + "/stat");
    // The thread's time is read later than the total and can be ahead of it; the minimum keeps the
    // unsigned subtraction from wrapping.
    return all - std::min(all, left);
}

// Returns true once the process has used less than a tenth of one core over at least a second. If
// stop ends the wait first, or the limit passes, the result is false. A process whose times cannot
// be read counts as using none.
bool GoesQuiet(pid_t pid, std::chrono::milliseconds limit, pid_t except, const std::function<bool()>& stop)
{
    using Clock = std::chrono::steady_clock;
    std::deque<std::pair<Clock::time_point, std::uint64_t>> looks;
    bool quiet = false;
    T::Testing::WaitUntil(
        [&] {
            const auto now = Clock::now();
            looks.emplace_back(now, CpuMilliseconds(pid, except));
            // Drops the oldest look while the one after it is a second old as well. The front is
            // then the latest look that spans a full second, so an early burst of work leaves the
            // window soon.
            while (looks.size() > 2 && now - looks[1].first >= std::chrono::seconds(1)) {
                looks.pop_front();
            }
            const auto span = now - looks.front().first;
            // Clamped, because a total can fall between looks, for instance to 0 when the process
            // has gone.
            const std::uint64_t used = looks.back().second - std::min(looks.back().second, looks.front().second);
            // Over a span of 1000 ms, 99 ms of work counts as quiet and 100 ms does not.
            quiet = span >= std::chrono::seconds(1) &&
                used * 10 <
                    static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(span).count());
            return quiet || (stop && stop());
        },
        limit);
    return quiet;
}

} // namespace browse_test
