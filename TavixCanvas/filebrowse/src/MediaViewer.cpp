// Media viewer: a drawing area for pictures (decoded off the UI thread at the
// size shown, the neighbours ahead of time), GStreamer's playbin for video and
// audio (MediaPlayback.cpp), and a label for files that cannot be shown; a bar
// with the name and the buttons above.
#include "TavixCanvas/MediaViewer.h"

#include <dirent.h>
#include <gdk/gdk.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "TavixCanvas/FileUtil.h"
#include "TavixCanvas/FilerModel.h"
#include "TavixCanvas/StringUtil.h"
#include "TavixCanvas/WidgetStyle.h"
#include "BrowseCss.h"
#include "MediaViewerImpl.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#undef None // Xlib's, not MediaKind's
#endif

namespace TavixCanvas {

using namespace ui_internal;

namespace {

// ZoomBy keeps each scale it sets between kMinZoom and kMaxZoom, that is 2 % to 3200 %. A step in
// multiplies by 1.25 and a step out by 1 / 1.25 = 0.8, so one of each leads back to the same scale
// unless a limit cut one of them short.
constexpr double kZoomStep = 1.25;
constexpr double kMinZoom = 0.02;
constexpr double kMaxZoom = 32.0;
// The constructor stores the viewer's pointer on its root widget under this key, and signal
// handlers that are handed only the widget look it up here. The destructor sets it to null, so a
// handler that runs later finds no viewer and does nothing.
constexpr const char* kViewerKey = "tc-media-viewer"; // the viewer of a root widget

// The mounts whose latest look went unanswered for long: what is asked of
// them says so at once, until they answer.
struct SilentMounts {
    // Looks report from worker threads and from timers of the main loop, so each access takes this
    // mutex. Where a look's own mutex is held too, that one is taken first, in the timer as in the
    // workers; taking them the other way round somewhere could deadlock.
    std::mutex mutex;
    std::set<std::string> mounts;
};

SilentMounts& TheSilentMounts()
{
    static auto* silent = new SilentMounts(); // never destroyed: a stuck look may end during static destruction
    return *silent;
}

// A lookup in memory that never touches the disk, so the UI thread can ask before it decides
// whether to keep the old picture or to show a message.
bool IsSilent(const std::string& mount)
{
    SilentMounts& silent = TheSilentMounts();
    std::lock_guard<std::mutex> lock(silent.mutex);
    return silent.mounts.count(mount) != 0;
}

// The workers report an answer once stat or the folder read has returned, whatever came of it: an
// error is an answer as well and clears the mark. Marking a mount twice changes nothing, since the
// mounts are a set.
void MarkMount(const std::string& mount, bool answered)
{
    SilentMounts& silent = TheSilentMounts();
    std::lock_guard<std::mutex> lock(silent.mutex);
    if (answered) {
        silent.mounts.erase(mount);
    } else {
        silent.mounts.insert(mount);
    }
}

// A look not answered within 1.5 s marks its mount silent (a busy local disk
// that is only slow answers before); `done` tells, under `mutex`, whether it did.
template <class Look> void MarkSilentUnlessAnswered(const std::shared_ptr<Look>& look, const std::string& mount)
{
    struct Watch {
        // Shared with the worker, so the look lives until the last of the two lets go. The timer
        // can fire after the viewer has moved on or is gone, which is why nothing of the viewer is
        // kept here.
        std::shared_ptr<Look> look;
        std::string mount;
    };
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 1250,
        +[](gpointer data) -> gboolean {
            auto* watch = static_cast<Watch*>(data);
            // The worker clears the mark and sets `done` under this same lock, so a late answer
            // falls wholly before or wholly after this check. If before, nothing is marked; if
            // after, the worker erases the mark made here. Without the lock a mount that has
            // answered could stay marked.
            std::lock_guard<std::mutex> lock(watch->look->mutex);
            if (!watch->look->done) {
                MarkMount(watch->mount, false);
            }
            return G_SOURCE_REMOVE;
        },
        new Watch{look, mount}, +[](gpointer data) { delete static_cast<Watch*>(data); });
}

std::string NameOf(const std::string& path)
{
    const std::string_view name = FileNameOfPath(path);
    // When no name is found in the path, the whole path stands in for it, so that titles and
    // messages are not blank. An empty path still gives an empty string.
    return name.empty() ? path : std::string(name);
}

bool IsPicturePath(const std::string& path)
{
    // RequestPictures uses this to choose which neighbours to decode ahead. A file whose path does
    // not say picture is never decoded ahead, but it is still tried once it is the current one.
    return MediaKindOfPath(path) == MediaKind::Image;
}

// The position slider on the bar: its thumb, its played part and its focus
// mark in the bar's text colour, its track a grey of 3:1 on the bar.
std::string SeekScaleCss(Color text, Color bar)
{
    // The colour halfway between text and bar is where the search for the track's grey starts. The
    // sums are made as int, so 225 + 40 = 265 does not wrap in a byte before it is halved to 132.
    const Color mid{static_cast<std::uint8_t>((text.r + bar.r) / 2), static_cast<std::uint8_t>((text.g + bar.g) / 2),
                    static_cast<std::uint8_t>((text.b + bar.b) / 2), 255};
    const Color track = InkWithContrast(mid, bar, 3.2);
    const Color faint{text.r, text.g, text.b, 90};
    // GTK draws a scale's focus as the outline of its trough.
    return "scale trough { background-color: " + CssColor(track) +
        "; border: none; min-height: 4px; outline: 2px solid " + CssColor(text) + "; outline-offset: 3px; } " +
        "scale highlight { background-color: " + CssColor(text) + "; border: none; } " +
        "scale slider { background-image: none; background-color: " + CssColor(text) + "; border: 2px solid " +
        CssColor(bar) + "; box-shadow: none; } " +
        "scale:disabled trough, scale:disabled highlight { background-color: " + CssColor(faint) + "; } " +
        "scale:disabled slider { background-color: " + CssColor(faint) + "; }";
}

// Where a picture of `width` x `height` at `scale` lies in an area: centred
// when it fits, else around the picture point (cx, cy), never leaving a gap.
struct Placement {
    // In pixels of the drawing area. x and y are negative when the picture is larger than the area
    // and its left or top edge lies outside.
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
};

// Works out one axis; `centre` is the fraction of the picture that should lie at the middle of the
// area. With 1000 shown in an area of 400, a centre of 0.5 puts the edge at 200 - 500 = -300. A
// centre of 0.1 would give 100 and is held at 0; 0.95 would give -750 and is held at -600.
double PlaceAxis(double shown, double area, double centre)
{
    if (shown <= area) {
        // Rounded down to a whole pixel: 101 in an area of 200 starts at 49, not 49.5. Half a
        // pixel would blur a picture shown one to one.
        return std::floor((area - shown) / 2.0);
    }
    // The branch above has taken the pictures that fit, so area - shown is below zero here and the
    // bounds are in the order std::clamp requires.
    return std::round(std::clamp(area / 2.0 - centre * shown, area - shown, 0.0));
}

// Draw, Pan, ZoomBy and GetPictureRect all place the picture through this function, so what is
// drawn, dragged and reported agrees to the pixel. Sizes are whole and at least 1, because callers
// divide by them: 3000 x 10 at a scale of 0.02 becomes 60 x 1, not 60 x 0.
Placement Place(int width, int height, double scale, double areaWidth, double areaHeight, double cx, double cy)
{
    Placement p;
    p.width = std::max(1.0, std::round(width * scale));
    p.height = std::max(1.0, std::round(height * scale));
    p.x = PlaceAxis(p.width, areaWidth, cx);
    p.y = PlaceAxis(p.height, areaHeight, cy);
    return p;
}

// A checker under the part of (x, y, w, h) inside the area, its cells fixed to
// the picture's corner.
void Checker(cairo_t* cr, double x, double y, double w, double h, double areaWidth, double areaHeight)
{
    // Only the part inside the area is painted. At a high zoom the picture reaches far beyond it,
    // and the loops below would otherwise run over a great many cells that nobody sees.
    const double left = std::max(0.0, x);
    const double top = std::max(0.0, y);
    const double right = std::min(areaWidth, x + w);
    const double bottom = std::min(areaHeight, y + h);
    if (right <= left || bottom <= top) {
        return;
    }
    cairo_save(cr);
    cairo_rectangle(cr, left, top, right - left, bottom - top);
    cairo_clip(cr);
    cairo_set_source_rgb(cr, 1.0, 1.0, 1.0);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0.8, 0.8, 0.8);
    const int cell = 8;
    // Cells are counted from the picture's corner, so the pattern moves along when the picture is
    // dragged. With x = -20 and left = 0 the first column is floor(20 / 8) = 2, which starts at
    // -4; the clip cuts off what sticks out.
    const int firstRow = static_cast<int>(std::floor((top - y) / cell));
    const int firstCol = static_cast<int>(std::floor((left - x) / cell));
    for (int row = firstRow; y + row * cell < bottom; ++row) {
        // Grey goes to the cells whose row and column add up to an even number. In row 3 with
        // first column 2 the sum 5 is odd, so the row starts at column 3 and goes on in steps of
        // two.
        for (int col = firstCol + ((firstCol + row) % 2 != 0 ? 1 : 0); x + col * cell < right; col += 2) {
            cairo_rectangle(cr, x + col * cell, y + row * cell, cell, cell);
        }
    }
    cairo_fill(cr);
    cairo_restore(cr);
}

// The size the picture area offers; before the first layout, the screen's.
DecodeBox AreaBox(GtkWidget* area)
{
    DecodeBox box{gtk_widget_get_allocated_width(area), gtk_widget_get_allocated_height(area)};
    if (box.width <= 1 || box.height <= 1) {
        // Stays in use when there is no display or no primary monitor. Decoding for a size that is
        // too large costs some memory, while decoding for an area of 1 x 1 would give a picture of
        // no use.
        box = {1920, 1080};
        GdkDisplay* display = gdk_display_get_default();
        if (GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr) {
            GdkRectangle geometry;
            gdk_monitor_get_geometry(monitor, &geometry);
            box = {geometry.width, geometry.height};
        }
    }
    return box;
}

// Whether `picture` is sharp enough for `box` (errors and whole pictures are).
bool Covers(const DecodedPicture& picture, DecodeBox box)
{
    if (!picture.error.empty() || !picture.reduced) {
        return true;
    }
    // A full box asks for every stored pixel, which a reduced picture cannot give.
    if (box.Full() || picture.width <= 0 || picture.height <= 0) {
        return false;
    }
    // The scale of a fitted picture, never above 1, as in GetScale. A picture of 4000 x 3000 in a
    // box of 1000 x 1000 gets 0.25 and needs 1000 x 750. A surface of 999 x 749 still passes: the
    // one pixel of slack allows for rounding and avoids a second decode for nothing.
    const double scale = std::min(
        {1.0, static_cast<double>(box.width) / picture.width, static_cast<double>(box.height) / picture.height});
    return picture.SurfaceWidth() + 1 >= picture.width * scale && picture.SurfaceHeight() + 1 >= picture.height * scale;
}

// Whether the window manager does full screen; without one, the viewer
// places the window over the monitor itself.
bool WindowManagerFullScreens(GtkWidget* window)
{
#ifdef GDK_WINDOWING_X11
    // Only an X11 window manager is asked for the hint. On other displays the answer is yes and
    // the window is handed to GTK's own full screen.
    GdkDisplay* display = gtk_widget_get_display(window);
    if (GDK_IS_X11_DISPLAY(display)) {
        return gdk_x11_screen_supports_net_wm_hint(gtk_widget_get_screen(window),
                                                   gdk_atom_intern_static_string("_NET_WM_STATE_FULLSCREEN")) != FALSE;
    }
#else
    (void)window;
#endif
    return true;
}

} // namespace

namespace ui_internal {

// For the texts of messages. A file name on Linux can hold any bytes, while GTK labels take UTF-8
// only, so the name is made valid before it is quoted.
std::string QuotedName(const std::string& path)
{
    std::string text(1, '"');
    text += ValidUtf8(NameOf(path));
    text += '"';
    return text;
}

// To be called before `part` is hidden or made insensitive, as UpdateBar does. Focus on `part` or
// on anything within it goes to `holder`, so the keys still reach the viewer. Focus anywhere else
// in the window is left where it is.
void MoveFocusOutOf(GtkWidget* part, GtkWidget* holder)
{
    GtkWidget* top = gtk_widget_get_toplevel(holder);
    GtkWidget* focus = GTK_IS_WINDOW(top) ? gtk_window_get_focus(GTK_WINDOW(top)) : nullptr;
    if (focus && (focus == part || gtk_widget_is_ancestor(focus, part))) {
        gtk_widget_grab_focus(holder);
    }
}

// The keys that the key handler leaves to a focused button of the bars. The others, such as the
// arrows, remain commands of the viewer even while a button has the focus.
bool PressesAButton(unsigned int keyval)
{
    switch (keyval) {
    case GDK_KEY_space:
    case GDK_KEY_KP_Space:
    case GDK_KEY_Return:
    case GDK_KEY_ISO_Enter:
    case GDK_KEY_KP_Enter: return true;
    default: return false;
    }
}

} // namespace ui_internal

// ----- construction

TavixCanvasMediaViewer::TavixCanvasMediaViewer(const std::string& elementId, float x, float y, float w, float h)
    : TavixCanvasUIElement(elementId, x, y, w, h), media_(std::make_unique<Media>())
{
    EnsureFileBrowsingCss();
    Media& m = *media_;
    m.root = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // The root holds the keyboard focus, so it stays while the stage changes.
    gtk_widget_set_can_focus(m.root, TRUE);
    // The order counts: the top bar and the stage are packed into the root made above, and the
    // colours and signal connections further down use the widgets these calls create.
    BuildTopBar();
    BuildStage();
    BuildControlBar();
    gtk_widget_show_all(m.root);
    // Must follow gtk_widget_show_all, which shows the control bar along with the rest although
    // there is nothing to control yet.
    gtk_widget_hide(m.controls);
    AttachWidget(m.root);
    g_object_set_data(G_OBJECT(m.root), kViewerKey, this);
    // A window closing takes the stage away before this object goes: the
    // player lets go of its video widget first.
    g_signal_connect(m.root, "destroy", G_CALLBACK(+[](GtkWidget* root, gpointer) {
                         if (auto* viewer =
                                 static_cast<TavixCanvasMediaViewer*>(g_object_get_data(G_OBJECT(root), kViewerKey))) {
                             viewer->LetGoOfPlayer();
                         }
                     }),
                     nullptr);
    SetViewerBackground(viewerBackground_);
    ConnectPointer();
    RegisterCommands();
    ConnectKeys();
    ConnectPicture();
    ConnectButtons();
    // Made only after the widgets, since a finished picture is presented in them. PictureDecoded
    // is given the address of this lambda's own pointer and may move the picture out of it.
    m.decoder =
        std::make_unique<PictureDecoder>([this](std::shared_ptr<DecodedPicture> picture) { PictureDecoded(&picture); });
    // The worker makes one frame per job and stamps it with the turn the job was pushed with, by
    // which FrameMade recognises frames of an animation that has been replaced since. The empty
    // result stands for a cancelled job or for a player with no frame to give.
    m.frameQueue = std::make_unique<TaskQueue<Media::FrameJob, std::shared_ptr<AnimationFrame>>>(
        [](Media::FrameJob& job,
           const std::function<bool()>& cancelled) -> std::optional<std::shared_ptr<AnimationFrame>> {
            std::shared_ptr<AnimationFrame> frame = cancelled() ? nullptr : job.player->Next();
            if (!frame) {
                return std::nullopt;
            }
            frame->turn = job.turn;
            return frame;
        },
        [this](std::shared_ptr<AnimationFrame> frame) { FrameMade(&frame); });
    UpdateBar();
}

void TavixCanvasMediaViewer::BuildTopBar()
{
    Media& m = *media_;
    m.bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    gtk_style_context_add_class(gtk_widget_get_style_context(m.bar), "tc-viewer-bar");
    m.previous = gtk_button_new_from_icon_name("go-previous-symbolic", GTK_ICON_SIZE_BUTTON);
    m.next = gtk_button_new_from_icon_name("go-next-symbolic", GTK_ICON_SIZE_BUTTON);
    gtk_widget_set_tooltip_text(m.previous, "Previous");
    gtk_widget_set_tooltip_text(m.next, "Next");
    atk_object_set_name(gtk_widget_get_accessible(m.previous), "Previous");
    atk_object_set_name(gtk_widget_get_accessible(m.next), "Next");
    // A click on these buttons leaves the focus where it was, so the arrow keys go on working in
    // the viewer after it. Tab still reaches them.
    for (GtkWidget* button : {m.previous, m.next}) {
        gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
        gtk_widget_set_focus_on_click(button, FALSE);
    }
    m.title = gtk_label_new(nullptr);
    // A long name is shortened in the middle, so that its start and its extension both stay
    // readable.
    gtk_label_set_ellipsize(GTK_LABEL(m.title), PANGO_ELLIPSIZE_MIDDLE);
    gtk_widget_set_hexpand(m.title, TRUE);
    gtk_label_set_xalign(GTK_LABEL(m.title), 0.0f);
    m.counter = gtk_label_new(nullptr);
    gtk_box_pack_start(GTK_BOX(m.bar), m.previous, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(m.bar), m.next, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(m.bar), m.title, TRUE, TRUE, 4);
    gtk_box_pack_end(GTK_BOX(m.bar), m.counter, FALSE, FALSE, 4);
    gtk_box_pack_start(GTK_BOX(m.root), m.bar, FALSE, FALSE, 0);
}

void TavixCanvasMediaViewer::BuildStage()
{
    Media& m = *media_;
    m.stack = gtk_stack_new();
    // The stack then asks only for the size of the child it shows. Otherwise a long message or a
    // video, though hidden, would keep the window from getting smaller.
    gtk_stack_set_hhomogeneous(GTK_STACK(m.stack), FALSE);
    gtk_stack_set_vhomogeneous(GTK_STACK(m.stack), FALSE);
    m.picture = gtk_drawing_area_new();
    m.videoBox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    m.message = gtk_label_new(nullptr);
    gtk_label_set_line_wrap(GTK_LABEL(m.message), TRUE);
    gtk_label_set_justify(GTK_LABEL(m.message), GTK_JUSTIFY_CENTER);
    gtk_style_context_add_class(gtk_widget_get_style_context(m.message), "tc-viewer-message");
    // A label has no window of its own to receive button and scroll events; the event box around
    // it supplies one, so the mouse works on a message as it does on a picture.
    m.messageBox = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(m.messageBox), m.message);
    gtk_stack_add_named(GTK_STACK(m.stack), m.picture, "picture");
    gtk_stack_add_named(GTK_STACK(m.stack), m.videoBox, "video");
    gtk_stack_add_named(GTK_STACK(m.stack), m.messageBox, "message");
    gtk_widget_set_vexpand(m.stack, TRUE);
    gtk_box_pack_start(GTK_BOX(m.root), m.stack, TRUE, TRUE, 0);
}

void TavixCanvasMediaViewer::ConnectPointer()
{
    Media& m = *media_;
    for (GtkWidget* area : {m.picture, m.videoBox, m.messageBox}) {
        // Motion is asked for only while the left button is down, which is all a drag needs.
        // Smooth scrolling delivers fractions of a wheel step, which HandleScroll adds up.
        gtk_widget_add_events(area,
                              GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_BUTTON1_MOTION_MASK |
                                  GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK);
        Connect(area, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer self) -> gboolean {
                    return static_cast<TavixCanvasMediaViewer*>(self)->HandlePress(e) ? TRUE : FALSE;
                }));
        Connect(area, "button-release-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton*, gpointer self) -> gboolean {
                    auto* viewer = static_cast<TavixCanvasMediaViewer*>(self);
                    // The release is consumed only when it ends a drag; after a plain click it
                    // passes on to other handlers.
                    const bool was = viewer->media_->dragging;
                    viewer->media_->dragging = false;
                    return was ? TRUE : FALSE;
                }));
        Connect(area, "motion-notify-event", G_CALLBACK(+[](GtkWidget*, GdkEventMotion* e, gpointer self) -> gboolean {
                    return static_cast<TavixCanvasMediaViewer*>(self)->HandleMotion(e) ? TRUE : FALSE;
                }));
        Connect(area, "scroll-event", G_CALLBACK(+[](GtkWidget*, GdkEventScroll* e, gpointer self) -> gboolean {
                    return static_cast<TavixCanvasMediaViewer*>(self)->HandleScroll(e) ? TRUE : FALSE;
                }));
    }
}

void TavixCanvasMediaViewer::ConnectKeys()
{
    // Tab goes from the viewer to the buttons of its bars and on out of it: a
    // container that takes the focus itself would otherwise keep it.
    Connect(media_->root, "focus",
            G_CALLBACK(+[](GtkWidget* root, GtkDirectionType direction, gpointer self) -> gboolean {
                // Only Tab and Shift+Tab are handled here; the arrow directions are left to GTK.
                if (direction != GTK_DIR_TAB_FORWARD && direction != GTK_DIR_TAB_BACKWARD) {
                    return FALSE;
                }
                const bool forward = direction == GTK_DIR_TAB_FORWARD;
                Media& m = *static_cast<TavixCanvasMediaViewer*>(self)->media_;
                // The visible bars in the order Tab visits them: top bar, then control bar, and
                // the reverse for Shift+Tab. A hidden bar is left out, since the focus could not
                // enter it.
                std::vector<GtkWidget*> bars;
                for (GtkWidget* bar : {m.bar, m.controls}) {
                    if (gtk_widget_is_visible(bar)) {
                        bars.push_back(bar);
                    }
                }
                if (!forward) {
                    std::reverse(bars.begin(), bars.end());
                }
                // The child of the root that holds the focus, if there is one. Going forward from
                // the last button of the top bar, that bar declines to move the focus, the control
                // bar gets its turn, and when it declines as well the FALSE at the end lets the
                // focus leave the viewer.
                GtkWidget* inside = gtk_container_get_focus_child(GTK_CONTAINER(root));
                const bool onViewer = gtk_widget_has_focus(root);
                if (!onViewer && !inside && forward) {
                    gtk_widget_grab_focus(root); // coming in: the viewer first
                    return TRUE;
                }
                // The bar holding the focus and those after it (all of them from the viewer itself).
                auto at = onViewer || !inside ? bars.begin() : std::find(bars.begin(), bars.end(), inside);
                for (auto it = at; it != bars.end(); ++it) {
                    if (gtk_widget_child_focus(*it, direction)) {
                        return TRUE;
                    }
                }
                if (!forward && !onViewer) {
                    gtk_widget_grab_focus(root); // going back: the viewer after its bars
                    return TRUE;
                }
                return FALSE;
            }));
    // A focused button of the bars is pressed by Space and Return as by a
    // click (the window activates it once the viewer lets the key go).
    Connect(media_->root, "key-press-event",
            G_CALLBACK(+[](GtkWidget* root, GdkEventKey* e, gpointer self) -> gboolean {
                GtkWidget* top = gtk_widget_get_toplevel(root);
                GtkWidget* focus = GTK_IS_WINDOW(top) ? gtk_window_get_focus(GTK_WINDOW(top)) : nullptr;
                // The default mask leaves out Caps Lock and Num Lock, so Space still presses a
                // button while one of them is on. With Ctrl, Alt or Shift held, the key goes to
                // the viewer's commands.
                const bool plain = (e->state & gtk_accelerator_get_default_mod_mask()) == 0;
                if (focus != root && GTK_IS_BUTTON(focus) && plain && PressesAButton(e->keyval)) {
                    return FALSE;
                }
                return static_cast<TavixCanvasMediaViewer*>(self)->HandleKey(e->keyval, e->state) ? TRUE : FALSE;
            }));
}

void TavixCanvasMediaViewer::ConnectPicture()
{
    Media& m = *media_;
    Connect(m.picture, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer self) -> gboolean {
                static_cast<TavixCanvasMediaViewer*>(self)->Draw(cr);
                return FALSE;
            }));
    Connect(m.picture, "size-allocate", G_CALLBACK(+[](GtkWidget*, GdkRectangle*, gpointer self) {
                auto* viewer = static_cast<TavixCanvasMediaViewer*>(self);
                Media& media = *viewer->media_;
                // One timer serves a whole run of size changes, and RequestPictures reads the size
                // as it is when the timer fires. With an empty cache there is no picture to
                // sharpen, so no timer is started.
                if (media.sharpenTimer != 0 || media.cache.empty()) {
                    return;
                }
                // Another size may deserve another decode, once the size settles.
                media.sharpenTimer = g_timeout_add(
                    150,
                    +[](gpointer data) -> gboolean {
                        auto* v = static_cast<TavixCanvasMediaViewer*>(data);
                        v->media_->sharpenTimer = 0;
                        v->RequestPictures();
                        return G_SOURCE_REMOVE;
                    },
                    viewer);
            }));
}

void TavixCanvasMediaViewer::ConnectButtons()
{
    Media& m = *media_;
    Connect(m.previous, "clicked",
            G_CALLBACK(+[](GtkButton*, gpointer self) { static_cast<TavixCanvasMediaViewer*>(self)->StepBy(-1); }));
    Connect(m.next, "clicked",
            G_CALLBACK(+[](GtkButton*, gpointer self) { static_cast<TavixCanvasMediaViewer*>(self)->StepBy(1); }));
    Connect(m.play, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                static_cast<TavixCanvasMediaViewer*>(self)->media_->commands.Run("play-pause"); // as Space does
            }));
    Connect(m.seek, "change-value", G_CALLBACK(+[](GtkRange*, GtkScrollType, gdouble value, gpointer self) -> gboolean {
                auto* viewer = static_cast<TavixCanvasMediaViewer*>(self);
                // The slider counts in seconds and SeekTo in milliseconds, so 12.5 becomes 12500.
                // Returning FALSE lets GTK move the slider as well.
                viewer->SeekTo(static_cast<std::int64_t>(value * 1000.0));
                return FALSE;
            }));
    Connect(m.volume, "value-changed", G_CALLBACK(+[](GtkScaleButton*, gdouble value, gpointer self) {
                auto* viewer = static_cast<TavixCanvasMediaViewer*>(self);
                viewer->SetPlaybackVolume(value);
            }));
}

TavixCanvasMediaViewer::~TavixCanvasMediaViewer()
{
    Media& m = *media_;
    // Comes first, so that the handlers which find the viewer through this key get null from here
    // on instead of an object half torn down.
    g_object_set_data(G_OBJECT(m.root), kViewerKey, nullptr);
    m.decoder.reset(); // stops and joins the worker; nothing more is delivered
    m.frameQueue.reset();
    ForgetFolderListing(); // a folder that does not answer is left behind
    m.statusLook.Release(std::chrono::milliseconds(0));
    if (m.statusSilence != 0) {
        g_source_remove(m.statusSilence);
        m.statusSilence = 0;
    }
    if (fullScreen_) {
        // The window belongs to the application and may outlive the viewer, so it gets its
        // ordinary state back while the widgets that UpdateBar touches are still there.
        SetFullScreen(false);
    }
    ClearMedia();
    // Both callbacks hold a bare pointer to the viewer. A source left in the main loop would call
    // into freed memory.
    for (guint* source : {&m.listIdle, &m.sharpenTimer}) {
        if (*source != 0) {
            g_source_remove(*source);
            *source = 0;
        }
    }
}

bool TavixCanvasMediaViewer::IsSupportedMedia(const std::string& path)
{
    return IsSupportedMediaPath(path);
}

GtkWidget* TavixCanvasMediaViewer::GetPictureWidget() const
{
    return media_->picture;
}

// ----- what is shown

std::string TavixCanvasMediaViewer::GetCurrentPath() const
{
    // stray_ holds a file that is shown but is not in files_. index_ is then the place where its
    // name would sort, not its own entry, so the stray has to be looked at first.
    if (!stray_.empty()) {
        return stray_;
    }
    return index_ >= 0 && static_cast<std::size_t>(index_) < files_.size() ? files_[static_cast<std::size_t>(index_)]
                                                                           : std::string();
}

bool TavixCanvasMediaViewer::OpenFile(const std::string& path)
{
    ForgetFolderListing();
    // The list starts with just this file, so it can be shown without waiting for its folder.
    // While folderListed_ is false, steps go through WhenListed and wait for the rest.
    files_ = {path};
    index_ = 0;
    stray_.clear();
    folderListed_ = false;
    const bool shown = Show();
    // Next and previous need the folder: list it once the picture is up.
    if (navigationEnabled && media_->listIdle == 0) {
        // Low priority lets drawing and input go first. An idle that is already pending serves a
        // newer file too, because it looks at files_ only when it runs.
        media_->listIdle = g_idle_add_full(
            G_PRIORITY_LOW,
            +[](gpointer self) -> gboolean {
                auto* viewer = static_cast<TavixCanvasMediaViewer*>(self);
                viewer->media_->listIdle = 0;
                viewer->ListFolderOfCurrent();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
    }
    return shown;
}

namespace {

// The media files of a folder in name order (names only are read).
std::vector<std::string> MediaFilesOf(const std::string& folder)
{
    std::vector<FilerEntry> found;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        // A folder that cannot be opened gives the same empty list as one without media; callers
        // cannot tell the two apart.
        return {};
    }
    // The root folder "/" stays as it is, so paths come out as "/a.png" rather than "//a.png".
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    while (const dirent* item = ::readdir(dir)) {
        // Skips hidden files, the entries "." and ".." and whatever readdir already knows to be a
        // folder, none of which costs a stat.
        if (item->d_name[0] == '.' || item->d_type == DT_DIR) {
            continue;
        }
        if (!IsSupportedMediaPath(item->d_name)) {
            continue;
        }
        FilerEntry entry;
        entry.name = item->d_name;
        entry.path = prefix + entry.name;
        // Some file systems do not report a type, and a link may lead to a folder. Only these
        // entries cost a stat, which follows the link; a broken link fails it and is left out.
        if (item->d_type == DT_UNKNOWN || item->d_type == DT_LNK) {
            struct stat st { };
            if (::stat(entry.path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
                continue;
            }
        }
        found.push_back(std::move(entry));
    }
    ::closedir(dir);
    // TakeFolderListing does a binary search by CompareNames over the result, so it depends on
    // this order.
    SortFilerEntries(found, kSortByName, true);
    std::vector<std::string> paths;
    paths.reserve(found.size());
    for (FilerEntry& entry : found) {
        paths.push_back(std::move(entry.path));
    }
    return paths;
}

// "/x/a.png" gives "/x" and "/a.png" gives "/". A bare name gives ".", the current folder.
std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

// The folder is read on a worker of its disk's pool: one that does not
// answer holds neither the window nor other disks' reads.
void TavixCanvasMediaViewer::ListFolderOfCurrent()
{
    Media& m = *media_;
    // A list that does not consist of one single file is taken as complete, with no folder to read
    // for it. A step that waits runs at once, or it would wait forever.
    if (folderListed_ || files_.size() != 1) {
        folderListed_ = true;
        RunAfterListing();
        return;
    }
    // The read under way is enough: when it ends, it runs whichever step is waiting by then.
    if (m.folderListing.IsRunning()) {
        return;
    }
    const std::string current = files_[0];
    const std::string folder = FolderOf(current);
    struct Read {
        std::vector<std::string> listed;
        bool exists = false;
    };
    // Shared by the worker and the delivery. A worker whose task has been released can still write
    // its result here, although nobody reads it any more.
    auto read = std::make_shared<Read>();
    auto work = [folder, current, read] {
        read->listed = MediaFilesOf(folder);
        struct stat st { };
        // Asked on the worker together with the listing, since stat can hang on a disk that does
        // not answer. TakeFolderListing needs it to tell a missing file from one whose name does
        // not say media.
        read->exists = ::stat(current.c_str(), &st) == 0;
    };
    m.folderListing = BackgroundTask::StartOn(
        folder, [work](TaskContext&) { work(); },
        [this, current, read](TaskEnd end, const std::string&) {
            if (end == TaskEnd::Finished) {
                TakeFolderListing(current, std::move(read->listed), read->exists);
            }
        });
    if (!m.folderListing.IsValid()) { // no application loop: here and now
        work();
        TakeFolderListing(current, std::move(read->listed), read->exists);
    }
}

// Another file or list: the folder read for the one before no longer matters.
void TavixCanvasMediaViewer::ForgetFolderListing()
{
    media_->folderListing.Release(std::chrono::milliseconds(0));
    // The waiting step was meant for the old list. Left in place, a press of Next made before the
    // change would move on in the new one.
    media_->afterListing = nullptr;
    if (media_->openingTimer != 0) {
        g_source_remove(media_->openingTimer);
        media_->openingTimer = 0;
    }
}

// True means the list is complete and the caller can go on. Otherwise the step is stored, the read
// is started, and the caller must return, because the step calls it again later. There is room for
// one step, so several quick presses during the read count as the last one. Without an application
// loop the read ends within this call, and the step has already run when false is returned.
bool TavixCanvasMediaViewer::WhenListed(std::function<void()> step)
{
    if (folderListed_) {
        return true;
    }
    media_->afterListing = std::move(step);
    ListFolderOfCurrent();
    return false;
}

void TavixCanvasMediaViewer::RunAfterListing()
{
    // Taken out of its place before it is called, because the step can open another file or wait
    // again, which writes to the same field.
    if (auto step = std::exchange(media_->afterListing, nullptr)) {
        step();
    }
}

void TavixCanvasMediaViewer::TakeFolderListing(const std::string& current, std::vector<std::string> listed, bool exists)
{
    if (folderListed_ || files_.size() != 1 || files_[0] != current) {
        return; // another file or list came meanwhile
    }
    folderListed_ = true;
    auto it = std::find(listed.begin(), listed.end(), current);
    if (it == listed.end()) {
        // The first listed name that does not sort before the current one. For b among [a, c] this
        // is position 1. A missing b becomes a stray with index_ 1, so that next is c at 1 and
        // previous is a at 0; an existing b is inserted there and gets index 1 itself.
        auto at =
            std::lower_bound(listed.begin(), listed.end(), current, [](const std::string& a, const std::string& b) {
                return CompareNames(NameOf(a), NameOf(b)) < 0;
            });
        if (!exists) {
            // It does not exist: its message stays, but it is not one of the files.
            stray_ = current;
            // Worked out before the list is moved into files_, as `listed` no longer holds the
            // files afterwards.
            index_ = static_cast<int>(at - listed.begin());
            files_ = std::move(listed);
            UpdateBar();
            RequestPictures();
            RunAfterListing();
            return;
        }
        // Shown although its name does not say media: keep it where it sorts.
        it = listed.insert(at, current);
    }
    index_ = static_cast<int>(it - listed.begin());
    files_ = std::move(listed);
    UpdateBar();
    RequestPictures();
    RunAfterListing();
}

// What a path named to the viewer is, and a folder's files, are read on a
// worker of its disk's pool, never waited for: what was shown stays until the
// answer, which a disk that answers gives at once. One that does not is told
// (at once on a disk known silent), and what was asked for shows if the
// answer still comes.
struct TavixCanvasMediaViewer::PathLook {
    // Guards the fields below, which the worker fills in while the watch timer on the main loop
    // may be reading `done`.
    std::mutex mutex;
    bool done = false;
    bool folder = false;
    std::vector<std::string> listed;
};

bool TavixCanvasMediaViewer::OpenFolder(const std::string& folder, const std::string& selected)
{
    return OpenOnDisk(folder, selected, true);
}

bool TavixCanvasMediaViewer::OpenPath(const std::string& path)
{
    return OpenOnDisk(path, {}, false);
}

// True means only that the look has begun; the result comes later through TakeOpenedPath. On a
// mount known to be silent the message appears at once and false is returned, yet the look goes on
// and what was asked for shows if an answer comes. Without an application loop everything is done
// before returning, and the result is that of TakeOpenedPath.
bool TavixCanvasMediaViewer::OpenOnDisk(const std::string& path, const std::string& selected, bool folder)
{
    Media& m = *media_;
    ForgetFolderListing();
    auto look = std::make_shared<PathLook>();
    const std::string mount = BackgroundTask::MountOf(path);
    auto work = [path, folder, look, mount] {
        struct stat st { };
        // A caller that names a folder saves the stat. If the path is not one after all, opendir
        // fails and the list is empty.
        const bool isFolder = folder || (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
        std::vector<std::string> listed = isFolder ? MediaFilesOf(path) : std::vector<std::string>{};
        // Taken only when all reading is done. The watch timer takes the same lock on the main
        // loop, so holding it during a read that hangs would freeze the window.
        std::lock_guard<std::mutex> lock(look->mutex);
        MarkMount(mount, true);
        look->folder = isFolder;
        look->listed = std::move(listed);
        look->done = true;
    };
    m.folderListing = BackgroundTask::StartOn(
        path, [work](TaskContext&) { work(); },
        [this, path, selected, look](TaskEnd end, const std::string&) {
            if (end == TaskEnd::Finished) { // a later open lets go of this look
                TakeOpenedPath(path, selected, look->folder, std::move(look->listed));
            }
        });
    if (!m.folderListing.IsValid()) {
        work(); // no application loop: here and now
        return TakeOpenedPath(path, selected, look->folder, std::move(look->listed));
    }
    MarkSilentUnlessAnswered(look, mount);
    if (IsSilent(mount)) {
        ShowUnopened(path);
        return false;
    }
    WatchOpening(path);
    return true;
}

// A quarter second without an answer: the old folder goes and the viewer says
// what it opens; after 1.25 s, that its disk does not answer.
void TavixCanvasMediaViewer::WatchOpening(const std::string& path)
{
    struct Opening {
        TavixCanvasMediaViewer* viewer;
        std::string path;
        int ticks = 0;
    };
    media_->openingTimer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, 250,
        +[](gpointer data) -> gboolean {
            auto* opening = static_cast<Opening*>(data);
            TavixCanvasMediaViewer& viewer = *opening->viewer;
            // The first tick clears the viewer and says what is being opened, ticks two to four
            // only let time pass, and the fifth ends the waiting, though not the look itself. An
            // answer within the first 250 ms therefore never makes the old picture flicker.
            if (++opening->ticks < 5) {
                if (opening->ticks == 1) {
                    viewer.files_.clear();
                    viewer.index_ = -1;
                    viewer.stray_.clear();
                    viewer.ClearMedia();
                    viewer.ShowMessage("Opening " + QuotedName(opening->path) + "\u2026");
                    viewer.UpdateBar();
                }
                return G_SOURCE_CONTINUE;
            }
            // The source ends with this call, so its id is forgotten first. ForgetFolderListing,
            // or the next open, would otherwise remove a source that no longer exists.
            viewer.media_->openingTimer = 0;
            viewer.ShowUnopened(opening->path);
            return G_SOURCE_REMOVE;
        },
        new Opening{this, path}, +[](gpointer data) { delete static_cast<Opening*>(data); });
}

void TavixCanvasMediaViewer::ShowUnopened(const std::string& path)
{
    files_.clear();
    index_ = -1;
    stray_.clear();
    // The empty list counts as complete. Both arrows are then disabled, and a step ends at the
    // range check of ShowIndex instead of starting another read on a disk that hangs.
    folderListed_ = true;
    ClearMedia();
    ShowMessage("Cannot open " + QuotedName(path) +
                " yet: its disk does not answer (it may be gone or asleep); another file can be opened meanwhile");
    UpdateBar();
}

bool TavixCanvasMediaViewer::TakeOpenedPath(const std::string& path, const std::string& selected, bool folder,
                                            std::vector<std::string> listed)
{
    if (media_->openingTimer != 0) {
        g_source_remove(media_->openingTimer);
        media_->openingTimer = 0;
    }
    if (!folder) {
        // Anything that is not a folder goes this way, also a path that does not exist: Show then
        // puts the reason on the stage.
        return OpenFile(path);
    }
    files_ = std::move(listed);
    folderListed_ = true;
    stray_.clear();
    index_ = files_.empty() ? -1 : 0;
    // `selected` may be a whole path or just a name. When nothing matches, the first file stays
    // chosen.
    if (!selected.empty()) {
        for (std::size_t i = 0; i < files_.size(); ++i) {
            if (files_[i] == selected || NameOf(files_[i]) == selected) {
                index_ = static_cast<int>(i);
                break;
            }
        }
    }
    if (files_.empty()) {
        ClearMedia();
        ShowMessage("No pictures, videos or sounds in \"" + ValidUtf8(path) + "\"");
        UpdateBar();
        return false;
    }
    return Show();
}

bool TavixCanvasMediaViewer::SetFiles(const std::vector<std::string>& paths, int index)
{
    ForgetFolderListing();
    files_ = paths;
    folderListed_ = true;
    stray_.clear();
    // An index out of range is moved to the nearest end: with three files, -5 gives 0 and 10 gives
    // 2. An empty list has the index -1.
    index_ = files_.empty() ? -1 : std::clamp(index, 0, static_cast<int>(files_.size()) - 1);
    if (files_.empty()) {
        ClearMedia();
        state_ = MediaViewerState::Empty;
        message_.clear();
        UpdateBar();
        return false;
    }
    return Show();
}

bool TavixCanvasMediaViewer::ShowIndex(int index)
{
    if (!WhenListed([this, index] { ShowIndex(index); })) {
        return true; // once the folder is read
    }
    // Asking for the file already shown does nothing and returns false. With a stray shown, index_
    // belongs to the file that sorts after it, so the same index is then a real move.
    if (index < 0 || static_cast<std::size_t>(index) >= files_.size() || (index == index_ && stray_.empty())) {
        return false;
    }
    if (index != index_) {
        // The direction of travel decides which neighbour RequestPictures has decoded first.
        direction_ = index > index_ ? 1 : -1;
    }
    index_ = index;
    stray_.clear();
    return Show();
}

// With a stray b between a at 0 and c at 1, index_ is 1: a step forward goes to 1 + 1 - 1 = 1,
// which is c, and a step back to 0, which is a. A step beyond either end is refused by the range
// check in ShowIndex, so the list does not wrap around.
void TavixCanvasMediaViewer::StepBy(int delta)
{
    if (!WhenListed([this, delta] { StepBy(delta); })) {
        return;
    }
    // From a file that is not among them, the files on either side of where it sorts.
    const int target = !stray_.empty() ? (delta > 0 ? index_ + delta - 1 : index_ + delta) : index_ + delta;
    // Set here as well, because ShowIndex leaves the direction alone when the target equals
    // index_, which happens on stepping forward from a stray.
    direction_ = delta > 0 ? 1 : -1;
    ShowIndex(target);
}

bool TavixCanvasMediaViewer::ShowNext()
{
    if (!WhenListed([this] { ShowNext(); })) {
        return true;
    }
    direction_ = 1;
    return ShowIndex(stray_.empty() ? index_ + 1 : index_);
}

bool TavixCanvasMediaViewer::ShowPrevious()
{
    if (!WhenListed([this] { ShowPrevious(); })) {
        return true;
    }
    direction_ = -1;
    return ShowIndex(index_ - 1);
}

// What a file is, looked at on a worker of its disk's pool. A disk that
// answers does so at once (the file is shown here and now, as ever); one
// that does not is never waited for: the file shows once the answer comes,
// and says meanwhile that its disk does not answer.
struct TavixCanvasMediaViewer::FileStatus {
    std::mutex mutex;
    bool done = false;
    // 0 or the errno of the failed stat; `mode` means something only when this is 0.
    int error = 0;
    mode_t mode = 0;
};

// Resets the view for the current path and has a worker ask what the file is; ShowWithStatus
// carries on from the answer. True usually means that the look is under way, not that the file is
// on screen. Only for an empty path, or without an application loop, does the result come from
// ShowWithStatus directly.
bool TavixCanvasMediaViewer::Show()
{
    Media& m = *media_;
    ClearPlayback();
    message_.clear();
    // A zoom of 0 stands for fitted to the area, and a centre of 0.5, 0.5 for the middle of the
    // picture. Each file starts that way, whatever the one before was zoomed to.
    zoom_ = 0.0;
    centreX_ = 0.5;
    centreY_ = 0.5;
    m.dragging = false;
    const std::string path = GetCurrentPath();
    // Lets go of the look at the file before, without waiting for it. On a disk that hangs,
    // stepping on would otherwise hang as well.
    m.statusLook.Release(std::chrono::milliseconds(0));
    if (m.statusSilence != 0) {
        g_source_remove(m.statusSilence);
        m.statusSilence = 0;
    }
    auto status = std::make_shared<FileStatus>();
    const std::string mount = BackgroundTask::MountOf(path);
    auto look = [path, status, mount] {
        struct stat st { };
        // errno belongs to the thread, so it is read here on the worker, directly after the call
        // that set it.
        const int error = ::stat(path.c_str(), &st) != 0 ? errno : 0;
        std::lock_guard<std::mutex> lock(status->mutex);
        MarkMount(mount, true);
        status->error = error;
        status->mode = st.st_mode;
        status->done = true;
    };
    if (path.empty()) {
        return ShowWithStatus(path, 0, 0);
    }
    m.statusLook = BackgroundTask::StartOn(
        path, [look](TaskContext&) { look(); },
        [this, path, status](TaskEnd end, const std::string&) {
            if (end == TaskEnd::Finished && path == GetCurrentPath()) { // a later Show lets go of this look
                ShowWithStatus(path, status->error, status->mode);
            }
        });
    if (!m.statusLook.IsValid()) {
        look(); // no application loop: here and now
        return ShowWithStatus(path, status->error, status->mode);
    }
    MarkSilentUnlessAnswered(status, mount);
    // The picture before stays drawn until the answer, which a disk that
    // answers gives at once; on a disk known silent it goes now.
    const bool pictureBefore = state_ == MediaViewerState::Image || state_ == MediaViewerState::Animation ||
        state_ == MediaViewerState::Loading;
    // This drops the moving frame but not m.shown, so Draw falls back to the still surface of the
    // picture before while the look is out.
    StopAnimation();
    if (!pictureBefore || IsSilent(mount)) {
        m.shown.reset();
    }
    state_ = MediaViewerState::Loading;
    gtk_stack_set_visible_child_name(GTK_STACK(m.stack), "picture");
    // An answer does not remove this timer, so on firing it asks whether the look is still
    // running. The next Show and the destructor do remove it, since it holds a bare pointer to the
    // viewer.
    m.statusSilence = g_timeout_add(
        1500,
        +[](gpointer data) -> gboolean {
            auto* viewer = static_cast<TavixCanvasMediaViewer*>(data);
            viewer->media_->statusSilence = 0;
            if (viewer->media_->statusLook.IsRunning()) { // the file shows if the answer still comes
                viewer->ShowMessage("Cannot open " + QuotedName(viewer->GetCurrentPath()) +
                                    " yet: its disk does not answer (it may be gone or asleep); the next file "
                                    "is a key away");
                viewer->UpdateBar();
            }
            return G_SOURCE_REMOVE;
        },
        this);
    UpdateBar();
    return true;
}

// Carries on from Show once the kind of file is known. Only regular files go on to the player or
// the decoder; the rest ends as a message. For a picture, true means that it was accepted for
// decoding, which can still fail and end in a message from PresentCurrent.
bool TavixCanvasMediaViewer::ShowWithStatus(const std::string& path, int error, mode_t mode)
{
    Media& m = *media_;
    bool shown = false;
    if (path.empty()) {
        StopAnimation();
        m.shown.reset();
        state_ = MediaViewerState::Empty;
        gtk_widget_queue_draw(m.picture);
    } else if (error != 0) {
        ShowMessage("Cannot open " + QuotedName(path) + ": " + std::strerror(error));
    } else if (S_ISDIR(mode)) {
        ShowMessage(QuotedName(path) + " is a folder");
    } else if (!S_ISREG(mode)) {
        // A named pipe or a device: reading it could wait forever.
        ShowMessage("Cannot open " + QuotedName(path) + ": not a regular file");
    } else {
        switch (MediaKindOfPath(path)) {
        case MediaKind::Video:
        case MediaKind::Audio:
            StopAnimation();
            m.shown.reset();
            shown = LoadPlayback(path, MediaKindOfPath(path) == MediaKind::Video);
            break;
        case MediaKind::Image:
        case MediaKind::None: // the loaders look at the content
            // The picture before stays drawn until this one is decoded.
            state_ = MediaViewerState::Loading;
            gtk_stack_set_visible_child_name(GTK_STACK(m.stack), "picture");
            shown = true;
            break;
        }
    }
    // Done whatever the file turned out to be: even under a message or a video, the neighbouring
    // pictures are decoded ahead for the next step.
    RequestPictures();
    if (state_ == MediaViewerState::Loading) {
        // A picture decoded ahead as a neighbour is in the cache already and shows here without
        // delay. Otherwise this call finds nothing ready, and PictureDecoded presents the picture
        // when it arrives.
        PresentCurrent();
    }
    UpdateBar();
    const int index = GetCurrentIndex();
    Notify([this, path, index] {
        if (onFileChanged) {
            // A copy is called, so a handler may replace or clear onFileChanged during its own
            // call without destroying the function that is running.
            auto callback = onFileChanged;
            callback(path, index);
        }
    });
    return shown;
}

void TavixCanvasMediaViewer::ShowMessage(const std::string& text)
{
    state_ = MediaViewerState::Message;
    message_ = text;
    StopAnimation();
    gtk_label_set_text(GTK_LABEL(media_->message), text.c_str());
    gtk_stack_set_visible_child_name(GTK_STACK(media_->stack), "message");
    UpdateControls();
}

void TavixCanvasMediaViewer::StopAnimation()
{
    Media& m = *media_;
    if (m.frameTimer) {
        g_source_remove(m.frameTimer);
        m.frameTimer = 0;
    }
    m.player.reset();
    m.frame.reset();
    // The worker may be making a frame at this moment, and that cannot be taken back. With the
    // turn counted up, its stamp no longer matches and FrameMade drops it.
    ++m.frameTurn;
    // Null in the destructor, which has already reset the queue when it gets here through
    // ClearMedia.
    if (m.frameQueue) {
        m.frameQueue->Clear();
    }
}

void TavixCanvasMediaViewer::ClearMedia()
{
    Media& m = *media_;
    StopAnimation();
    ClearPlayback();
    m.shown.reset();
    m.cache.clear();
    // The decoder's list is emptied together with the cache. A picture that still arrives finds no
    // entry waiting for it and is dropped by PictureDecoded.
    if (m.decoder) {
        m.decoder->SetWanted({});
    }
    pictureWidth_ = 0;
    pictureHeight_ = 0;
    message_.clear();
    state_ = MediaViewerState::Empty;
    gtk_widget_queue_draw(m.picture);
}

// ----- pictures: the cache around the current one

void TavixCanvasMediaViewer::RequestPictures()
{
    Media& m = *media_;
    // There is no decoder before the constructor has made it, nor in the destructor after it is
    // gone.
    if (!m.decoder) {
        return;
    }
    const DecodeBox area = AreaBox(m.picture);
    // Built afresh at each call in order of importance: the current picture, then its neighbours.
    // Whatever is not on it drops out of the cache below, so the cache never holds more than four
    // pictures, however many files are stepped through.
    std::vector<std::pair<std::string, DecodeBox>> wants;
    const bool pictureShown = state_ == MediaViewerState::Loading || state_ == MediaViewerState::Image ||
        state_ == MediaViewerState::Animation;
    if (pictureShown) {
        // Zoomed past what the area holds: the picture as stored.
        const double need = IsFitted() ? 0.0 : std::min(1.0, zoom_);
        // With 6000 stored pixels across and a surface reduced to 1500, a zoom of 0.5 needs 3000
        // and so asks for the full size, while 0.2 needs 1200 and makes do with what is there.
        // Beyond a zoom of 1 there is no more detail to gain, hence the limit above.
        const bool full =
            !IsFitted() && m.shown && m.shown->reduced && need * m.shown->width > m.shown->SurfaceWidth() + 1;
        wants.emplace_back(GetCurrentPath(), full ? DecodeBox{} : area);
    }
    // The neighbours: the next one in the direction of travel first.
    const int d = direction_;
    // Going forward from 4 the order is 5, 3, 6; going back it is 3, 5, 2. From a stray with
    // index_ 1 it is 1, 0, 2, since 1 is the file right after it. Indexes outside the list are
    // skipped below.
    const std::vector<int> around = stray_.empty() ? std::vector<int>{index_ + d, index_ - d, index_ + 2 * d}
                                                   : std::vector<int>{index_, index_ - 1, index_ + 1};
    for (const int i : around) {
        if (i >= 0 && static_cast<std::size_t>(i) < files_.size() &&
            IsPicturePath(files_[static_cast<std::size_t>(i)])) {
            wants.emplace_back(files_[static_cast<std::size_t>(i)], area);
        }
    }
    std::vector<Media::CacheEntry> kept;
    std::vector<PictureDecoder::Job> jobs;
    for (const auto& [path, box] : wants) {
        if (std::any_of(kept.begin(), kept.end(), [&path](const Media::CacheEntry& e) { return e.path == path; })) {
            continue; // a list may name a file twice
        }
        auto old = std::find_if(m.cache.begin(), m.cache.end(),
                                [&path](const Media::CacheEntry& e) { return e.path == path; });
        // The old entry is moved over together with its picture, so a reduced picture remains
        // usable while a sharper one is being decoded.
        Media::CacheEntry entry = old != m.cache.end() ? std::move(*old) : Media::CacheEntry{path, nullptr, false, {}};
        if (entry.ready && Covers(*entry.ready, box)) {
            // What is held is sharp enough, so any wait ends. A result that still arrives for it
            // finds no pending entry and is dropped.
            entry.pending = false;
        } else if (!entry.pending || !(entry.pendingBox == box)) {
            entry.pending = true;
            entry.pendingBox = box;
        }
        // A decode asked for earlier is named again with the same box, because SetWanted receives
        // the whole list each time and not only what is new.
        if (entry.pending) {
            jobs.push_back({entry.path, entry.pendingBox});
        }
        kept.push_back(std::move(entry));
    }
    m.cache = std::move(kept);
    m.decoder->SetWanted(std::move(jobs));
}

void TavixCanvasMediaViewer::PictureDecoded(void* result)
{
    Media& m = *media_;
    auto& picture = *static_cast<std::shared_ptr<DecodedPicture>*>(result);
    auto entry = std::find_if(m.cache.begin(), m.cache.end(), [&picture](const Media::CacheEntry& e) {
        // The box must match too: after a change of size the entry waits for another box, and a
        // result for the earlier one is passed over.
        return e.path == picture->path && e.pending && e.pendingBox == picture->box;
    });
    if (entry == m.cache.end()) {
        return; // no longer wanted
    }
    entry->ready = std::move(picture);
    entry->pending = false;
    // A neighbour just stays in the cache. The current file is presented only while the stage is
    // meant for a picture, so a late result does not push aside a message or a video.
    if (entry->path == GetCurrentPath() &&
        (state_ == MediaViewerState::Loading || state_ == MediaViewerState::Image ||
         state_ == MediaViewerState::Animation)) {
        PresentCurrent();
    }
}

void TavixCanvasMediaViewer::PresentCurrent()
{
    Media& m = *media_;
    const std::string path = GetCurrentPath();
    auto entry =
        std::find_if(m.cache.begin(), m.cache.end(), [&path](const Media::CacheEntry& e) { return e.path == path; });
    // Not decoded yet, which is no error: PictureDecoded calls here again when the picture
    // arrives.
    if (entry == m.cache.end() || !entry->ready) {
        return;
    }
    const std::shared_ptr<DecodedPicture> picture = entry->ready;
    if (!picture->error.empty()) {
        m.shown.reset();
        pictureWidth_ = 0;
        pictureHeight_ = 0;
        ShowMessage("Cannot display " + QuotedName(path) + ": " + picture->error);
        return;
    }
    // The same picture is already up, and going on would start its animation from a new player
    // state. While the state is Loading it does go on, since Show has stopped the animation and
    // the state still has to be settled.
    if (m.shown == picture && state_ != MediaViewerState::Loading) {
        return;
    }
    StopAnimation();
    m.shown = picture;
    // The stored size, not that of the surface. Zoom and placement are reckoned in stored pixels,
    // so a sharper decode can take the place of a reduced one without the picture moving or
    // changing size.
    pictureWidth_ = picture->width;
    pictureHeight_ = picture->height;
    if (picture->frames) {
        m.player = picture->frames;
        state_ = MediaViewerState::Animation;
        NextFrame(this);
    } else {
        state_ = MediaViewerState::Image;
    }
    gtk_stack_set_visible_child_name(GTK_STACK(m.stack), "picture");
    gtk_widget_queue_draw(m.picture);
    UpdateBar();
}

std::size_t TavixCanvasMediaViewer::GetCachedPictureCount() const
{
    return media_->cache.size();
}

std::size_t TavixCanvasMediaViewer::GetCachedBytes() const
{
    const Media& m = *media_;
    std::size_t bytes = 0;
    // Starts as true when nothing is shown, so the last line does not follow a null pointer. The
    // shown picture may have dropped out of the cache, as when the one before stays drawn while
    // the next loads; its bytes are then added, and otherwise they count once.
    bool shownCounted = !m.shown;
    for (const Media::CacheEntry& entry : m.cache) {
        if (entry.ready) {
            bytes += entry.ready->bytes;
            shownCounted = shownCounted || entry.ready == m.shown;
        }
    }
    return shownCounted ? bytes : bytes + m.shown->bytes;
}

// Asks for the next frame of an animation when its time has come; it is made
// on the frame worker (here without one).
gboolean TavixCanvasMediaViewer::NextFrame(gpointer data)
{
    auto* viewer = static_cast<TavixCanvasMediaViewer*>(data);
    Media& m = *viewer->media_;
    m.frameTimer = 0;
    if (!m.player) {
        return G_SOURCE_REMOVE;
    }
    if (!m.frameQueue || !m.frameQueue->Push({m.player, m.frameTurn})) {
        std::shared_ptr<AnimationFrame> frame = m.player->Next();
        // Without a frame nothing is scheduled, so the animation stops there and the last picture
        // stays.
        if (frame) {
            frame->turn = m.frameTurn;
            viewer->FrameMade(&frame);
        }
    }
    return G_SOURCE_REMOVE;
}

// A frame made: drawn when it is of the animation shown, and the next one
// asked for after its delay.
void TavixCanvasMediaViewer::FrameMade(void* result)
{
    Media& m = *media_;
    auto& frame = *static_cast<std::shared_ptr<AnimationFrame>*>(result);
    if (!m.player || frame->turn != m.frameTurn) {
        return;
    }
    m.frame = std::move(frame);
    gtk_widget_queue_draw(m.picture);
    ScheduleFrame(this);
}

void TavixCanvasMediaViewer::ScheduleFrame(TavixCanvasMediaViewer* viewer)
{
    Media& m = *viewer->media_;
    const int delay = m.frame ? m.frame->delay : -1;
    if (delay >= 0 && m.frameTimer == 0) { // -1: the last frame stays
        // At least 20 ms lie between two frames, so a file that gives a delay of 0 runs at no more
        // than 50 frames a second instead of keeping the UI thread busy.
        m.frameTimer =
            g_timeout_add(static_cast<guint>(std::max(20, delay)), &TavixCanvasMediaViewer::NextFrame, viewer);
    }
}

// ----- zoom

double TavixCanvasMediaViewer::GetScale() const
{
    const Media& m = *media_;
    if (pictureWidth_ <= 0 || pictureHeight_ <= 0) {
        // With no picture the scale is 1, so callers can multiply and divide by it without a check
        // of their own.
        return 1.0;
    }
    if (!IsFitted()) {
        return zoom_;
    }
    const double width = gtk_widget_get_allocated_width(m.picture);
    const double height = gtk_widget_get_allocated_height(m.picture);
    // The limit of 1 means that fitting never enlarges. 4000 x 3000 in an area of 1000 x 600 gives
    // min(1, 0.25, 0.2) = 0.2, while 100 x 100 in the same area stays at 1.
    return std::min({1.0, width / pictureWidth_, height / pictureHeight_});
}

void TavixCanvasMediaViewer::ZoomToFit()
{
    zoom_ = 0.0;
    centreX_ = 0.5;
    centreY_ = 0.5;
    gtk_widget_queue_draw(media_->picture);
    UpdateBar();
}

void TavixCanvasMediaViewer::SetZoom(double scale)
{
    // Written as a negation so that NaN is refused too; scale <= 0.0 would let it through.
    if (pictureWidth_ <= 0 || !(scale > 0.0)) {
        return;
    }
    // Turned into a factor, so that clamping and placement happen in ZoomBy alone: going from a
    // fitted 0.2 to 1.0 is a factor of 5.
    ZoomBy(std::clamp(scale, kMinZoom, kMaxZoom) / GetScale());
}

void TavixCanvasMediaViewer::ZoomBy(double factor, double x, double y)
{
    Media& m = *media_;
    if (pictureWidth_ <= 0 || pictureHeight_ <= 0 || !(factor > 0.0)) {
        return;
    }
    const double areaWidth = gtk_widget_get_allocated_width(m.picture);
    const double areaHeight = gtk_widget_get_allocated_height(m.picture);
    // A negative coordinate stands for no given point; the middle of the area is then kept in
    // place.
    if (x < 0.0 || y < 0.0) {
        x = areaWidth / 2.0;
        y = areaHeight / 2.0;
    }
    const double before = GetScale();
    const double after = std::clamp(before * factor, kMinZoom, kMaxZoom);
    const Placement old = Place(pictureWidth_, pictureHeight_, before, areaWidth, areaHeight, centreX_, centreY_);
    // The picture point under (x, y) stays there.
    const double px = (x - old.x) / old.width;
    const double py = (y - old.y) / old.height;
    zoom_ = after;
    const double shownWidth = pictureWidth_ * after;
    const double shownHeight = pictureHeight_ * after;
    // Worked example: the area is 400 wide, the picture 1000 at scale 1 with its edge at -300, and
    // the pointer at 100, so px = 400 / 1000 = 0.4. At scale 1.25 the width is 1250, the new edge
    // 100 - 500 = -400 and the centre (200 + 400) / 1250 = 0.48. The point 0.4 then lies at 500 -
    // 400 = 100, where it was.
    centreX_ = (areaWidth / 2.0 - (x - px * shownWidth)) / shownWidth;
    centreY_ = (areaHeight / 2.0 - (y - py * shownHeight)) / shownHeight;
    // A move by nothing brings the new centre back within its limits and queues the redraw.
    Pan(0.0, 0.0);
    // Zooming in can go past what a reduced surface holds, so the stored size may have to be
    // decoded now.
    RequestPictures();
    UpdateBar();
}

void TavixCanvasMediaViewer::Pan(double dx, double dy)
{
    Media& m = *media_;
    if (pictureWidth_ <= 0 || pictureHeight_ <= 0) {
        return;
    }
    const double areaWidth = gtk_widget_get_allocated_width(m.picture);
    const double areaHeight = gtk_widget_get_allocated_height(m.picture);
    const double scale = GetScale();
    // Rounded in the same way as in Place, so that a mouse movement of one pixel moves the picture
    // by one pixel.
    const double shownWidth = std::max(1.0, std::round(pictureWidth_ * scale));
    const double shownHeight = std::max(1.0, std::round(pictureHeight_ * scale));
    centreX_ -= dx / shownWidth;
    centreY_ -= dy / shownHeight;
    // Kept where the picture still covers the area.
    const Placement p = Place(pictureWidth_, pictureHeight_, scale, areaWidth, areaHeight, centreX_, centreY_);
    // Read back from the placement after clamping, so a drag beyond the edge is not remembered and
    // the picture follows at once when the mouse turns round. On an axis where the picture fits,
    // the centre returns to 0.5.
    centreX_ = p.width > areaWidth ? (areaWidth / 2.0 - p.x) / p.width : 0.5;
    centreY_ = p.height > areaHeight ? (areaHeight / 2.0 - p.y) / p.height : 0.5;
    gtk_widget_queue_draw(m.picture);
}

// ----- full screen

void TavixCanvasMediaViewer::SetFullScreen(bool on)
{
    Media& m = *media_;
    GtkWidget* top = gtk_widget_get_toplevel(m.root);
    // gtk_widget_get_toplevel returns the topmost widget even when that is no window, so a viewer
    // not yet placed in a window is caught here and nothing changes.
    if (on == fullScreen_ || !top || !GTK_IS_WINDOW(top) || !gtk_widget_is_toplevel(top)) {
        return;
    }
    GtkWindow* window = GTK_WINDOW(top);
    // Connected once per window, not at each switch, or every switch would add another handler. A
    // viewer that was moved to another window connects to that one.
    if (m.stateWindow != top) {
        // Left by the window manager's own means too. The connection ends
        // with the window or with the viewer's widget, whichever goes first.
        m.stateWindow = top;
        g_signal_connect_object(
            top, "window-state-event", G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* e, gpointer root) -> gboolean {
                auto* viewer = static_cast<TavixCanvasMediaViewer*>(g_object_get_data(G_OBJECT(root), kViewerKey));
                // While the viewer has sized the window itself, the window manager knows of no
                // full screen, and its state must not overwrite fullScreen_.
                if (viewer && (e->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) != 0 && !viewer->media_->ownFullScreen) {
                    const bool now = (e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
                    if (now != viewer->fullScreen_) {
                        viewer->fullScreen_ = now;
                        viewer->UpdateBar();
                    }
                }
                return FALSE;
            }),
            m.root, static_cast<GConnectFlags>(0));
    }
    // Set before the window is asked, so that the state event which follows finds nothing changed
    // and does not update the bar a second time.
    fullScreen_ = on;
    if (on && !WindowManagerFullScreens(top)) {
        m.ownFullScreen = true;
        // Position and size are noted before the window is moved; leaving full screen puts them
        // back.
        gtk_window_get_position(window, &m.savedX, &m.savedY);
        gtk_window_get_size(window, &m.savedWidth, &m.savedHeight);
        GdkRectangle geometry{0, 0, 0, 0};
        GdkWindow* gdkWindow = gtk_widget_get_window(top);
        GdkMonitor* monitor =
            gdkWindow ? gdk_display_get_monitor_at_window(gtk_widget_get_display(top), gdkWindow) : nullptr;
        if (monitor) {
            gdk_monitor_get_geometry(monitor, &geometry);
        }
        // The geometry stays at zero when no monitor was found, for instance before the window is
        // realized; the window then keeps its place and size.
        if (geometry.width > 0) {
            gtk_window_move(window, geometry.x, geometry.y);
            gtk_window_resize(window, geometry.width, geometry.height);
        }
    } else if (on) {
        gtk_window_fullscreen(window);
    } else if (m.ownFullScreen) {
        m.ownFullScreen = false;
        gtk_window_move(window, m.savedX, m.savedY);
        // gtk_window_resize accepts only sizes above zero.
        gtk_window_resize(window, std::max(1, m.savedWidth), std::max(1, m.savedHeight));
    } else {
        gtk_window_unfullscreen(window);
    }
    UpdateBar();
}

// ----- settings

void TavixCanvasMediaViewer::SetTransparentBackground(TransparentImageBackground mode)
{
    // Any value other than SolidColor counts as Checkered, also a number cast to the enum that
    // names no mode.
    backgroundMode_ = mode == TransparentImageBackground::SolidColor ? mode : TransparentImageBackground::Checkered;
    gtk_widget_queue_draw(media_->picture);
}

void TavixCanvasMediaViewer::SetTransparentColor(Color color)
{
    transparentColor_ = color;
    gtk_widget_queue_draw(media_->picture);
}

void TavixCanvasMediaViewer::SetVideoPreviewMode(VideoPreviewMode mode)
{
    const int value = static_cast<int>(mode);
    // A value outside 0 to 2, which a cast can produce, becomes Autoplay.
    videoMode_ = value >= 0 && value <= 2 ? mode : VideoPreviewMode::Autoplay;
}

void TavixCanvasMediaViewer::SetTopBarsVisible(bool visible)
{
    // The wish is kept apart from full screen, which hides the bar whatever is wanted. On leaving
    // full screen the bar returns only if it is still wanted.
    media_->barWanted = visible;
    UpdateBar();
}

void TavixCanvasMediaViewer::SetViewerBackground(Color color)
{
    Media& m = *media_;
    viewerBackground_ = color;
    // The brightness of the background from 0 to 255, with green weighing most. A dark (30, 30,
    // 34) comes to about 30 and gets light text; (240, 240, 240) comes to 240 and gets dark text.
    const double light = 0.299 * color.r + 0.587 * color.g + 0.114 * color.b;
    const Color text = light > 140.0 ? Color{40, 40, 44, 255} : Color{225, 225, 230, 255};
    for (GtkWidget* box : {m.root, m.bar, m.controls}) {
        SetWidgetCss(box, "box { background-color: " + CssColor(color) + "; }");
    }
    for (GtkWidget* label : {m.title, m.counter, m.message, m.position, m.length}) {
        SetWidgetCss(label, "label { color: " + CssColor(text) + "; }");
    }
    const Color faint{text.r, text.g, text.b, 90};
    // The keyboard's place drawn in the bar's own text colour: the theme's
    // faint outline was lost on the bar in the light variant.
    for (GtkWidget* button : {m.previous, m.next, m.play, m.volume}) {
        SetWidgetCss(button,
                     "button { color: " + CssColor(text) + "; } button:disabled { color: " + CssColor(faint) +
                         "; } button:focus { outline: 1px solid " + CssColor(text) + "; outline-offset: -2px; }");
    }
    SetWidgetCss(m.seek, SeekScaleCss(text, color));
    gtk_widget_queue_draw(m.root);
}

// ----- the bar and keys

void TavixCanvasMediaViewer::UpdateBar()
{
    // Works everything out afresh from the current state, so it can be called after any change, in
    // any order and more than once.
    Media& m = *media_;
    const std::string path = GetCurrentPath();
    // A picture cut short says so beside its name, to the eye and the ear.
    const bool part = m.shown && m.shown->path == path && !m.shown->incomplete.empty() &&
        (state_ == MediaViewerState::Image || state_ == MediaViewerState::Animation);
    const std::string note = part ? " (incomplete: " + m.shown->incomplete + ")" : std::string();
    gtk_label_set_text(GTK_LABEL(m.title), ValidUtf8(NameOf(path) + note).c_str());
    // A screen reader names the viewer and its picture by the file.
    const std::string spoken = path.empty() ? std::string("Media viewer") : ValidUtf8(NameOf(path));
    atk_object_set_name(gtk_widget_get_accessible(m.root), spoken.c_str());
    atk_object_set_name(gtk_widget_get_accessible(m.picture), (spoken + ValidUtf8(note)).c_str());
    atk_object_set_role(gtk_widget_get_accessible(m.picture), ATK_ROLE_IMAGE);
    gtk_widget_set_tooltip_text(m.title, ValidUtf8(path).c_str());
    const bool counted = folderListed_ && stray_.empty() && index_ >= 0 && !files_.empty();
    std::string counter = counted ? std::to_string(index_ + 1) + " / " + std::to_string(files_.size()) : std::string();
    // The zoom is put in front of the place in the list: the third of 12 files at 1.25 reads "125
    // %    3 / 12". A fitted picture shows no percentage.
    if (!IsFitted() && pictureWidth_ > 0) {
        counter = std::to_string(static_cast<int>(std::lround(zoom_ * 100.0))) + " %" +
            (counter.empty() ? "" : "    " + counter);
    }
    gtk_label_set_text(GTK_LABEL(m.counter), counter.c_str());
    const bool before = index_ > 0;
    // The index of a stray is that of the file after it, so there is a next one as long as the
    // index lies within the list. A listed file needs one more behind it.
    const bool after =
        !stray_.empty() ? index_ < static_cast<int>(files_.size()) : index_ + 1 < static_cast<int>(files_.size());
    // Until the folder is read nobody knows whether there are neighbours. Both buttons stay usable
    // then, and a press waits for the list in WhenListed.
    const bool backward = before || !folderListed_;
    const bool forward = after || !folderListed_;
    const bool barShown = m.barWanted && !fullScreen_;
    // Comes before the buttons are disabled or the bar is hidden. A button that lost its use while
    // holding the focus would leave the arrow keys with nowhere to go.
    for (auto [part, kept] :
         {std::pair{m.previous, backward}, std::pair{m.next, forward}, std::pair{m.bar, barShown}}) {
        if (!kept) {
            MoveFocusOutOf(part, m.root);
        }
    }
    gtk_widget_set_sensitive(m.previous, backward);
    gtk_widget_set_sensitive(m.next, forward);
    gtk_widget_set_visible(m.bar, barShown);
    UpdateControls();

    const int position = counted ? index_ + 1 : 0;
    const int count = folderListed_ ? static_cast<int>(files_.size()) : 0;
    // UpdateBar also runs for each zoom step and frame size change of state, so listeners hear
    // only of a different path, position or count. Until the folder is read, position and count
    // are both 0.
    if (path != m.reportedPath || position != m.reportedPosition || count != m.reportedCount) {
        m.reportedPath = path;
        m.reportedPosition = position;
        m.reportedCount = count;
        Notify([this, path, position, count] {
            if (onPositionChanged) {
                auto callback = onPositionChanged;
                callback(path, position, count);
            }
        });
    }
}

// The keys: Left and Right (and the other arrows, the page keys, BackSpace,
// and Space on what does not play) change the file, also while a medium
// plays; Shift+Left and Shift+Right (or the arrows on the seek bar) seek.
void TavixCanvasMediaViewer::RegisterCommands()
{
    using V = TavixCanvasMediaViewer;
    using Context = const CommandContext&;
    // These conditions capture nothing and receive the viewer as an argument, as does each action,
    // because the table below is static and serves all viewers.
    constexpr auto picture = [](V& v, Context) {
        return v.state_ == MediaViewerState::Image || v.state_ == MediaViewerState::Animation ||
            v.state_ == MediaViewerState::Loading;
    };
    constexpr auto medium = [](V& v, Context) {
        return v.media_->playerThread != nullptr && v.state_ != MediaViewerState::Message;
    };
    constexpr auto navigating = [](V& v, Context) { return v.navigationEnabled; };
    static const CommandEntry<V> kCommands[] = {
        // Space plays and pauses what plays; on the rest it is the next file.
        {"play-pause", "Play or Pause", {"space", "k"}, medium, [](V& v, Context) { v.TogglePlayback(); }},
        {"next", "Next", {"Right", "Down", "Page_Down", "space"}, navigating, [](V& v, Context) { v.StepBy(1); }},
        {"previous",
         "Previous",
         {"Left", "Up", "Page_Up", "BackSpace"},
         navigating,
         [](V& v, Context) { v.StepBy(-1); }},
        {"first", "First", {"Home"}, navigating, [](V& v, Context) { v.ShowIndex(0); }},
        {"last",
         "Last",
         {"End"},
         navigating,
         [](V& v, Context) {
             // Where the last file is can be said only once the folder is read. So the index is
             // computed inside the stored step as well, not beforehand, when the list might still
             // hold one file.
             if (v.WhenListed([&v] { v.ShowIndex(static_cast<int>(v.files_.size()) - 1); })) {
                 v.ShowIndex(static_cast<int>(v.files_.size()) - 1);
             }
         }},
        {"seek-back", "Back 5 Seconds", {"<Shift>Left"}, medium, [](V& v, Context) { v.SeekBy(-5000); }},
        {"seek-forward", "Forward 5 Seconds", {"<Shift>Right"}, medium, [](V& v, Context) { v.SeekBy(5000); }},
        {"zoom-in", "Zoom In", {"plus", "equal", "KP_Add"}, picture, [](V& v, Context) { v.ZoomBy(kZoomStep); }},
        {"zoom-out", "Zoom Out", {"minus", "KP_Subtract"}, picture, [](V& v, Context) { v.ZoomBy(1.0 / kZoomStep); }},
        {"zoom-original", "Original Size", {"1", "KP_1"}, picture, [](V& v, Context) { v.SetZoom(1.0); }},
        {"zoom-fit", "Fit", {"0", "KP_0", "f"}, picture, [](V& v, Context) { v.ZoomToFit(); }},
        {"full-screen", "Full Screen", {"F11"}, navigating, [](V& v, Context) { v.SetFullScreen(!v.fullScreen_); }},
        {"leave-full-screen",
         "Leave Full Screen",
         {"Escape"},
         [](V& v, Context) { return v.fullScreen_; },
         [](V& v, Context) { v.SetFullScreen(false); }},
    };
    AddCommands(media_->commands, *this, kCommands);
}

bool TavixCanvasMediaViewer::HandleKey(unsigned int keyval, unsigned int modifiers)
{
    TCEvent event;
    event.type = TCEventType::KeyDown;
    event.keyval = keyval;
    event.shift = (modifiers & GDK_SHIFT_MASK) != 0;
    event.ctrl = (modifiers & GDK_CONTROL_MASK) != 0;
    event.alt = (modifiers & GDK_MOD1_MASK) != 0;
    CommandContext context;
    // weak_from_this gives an empty pointer when no shared_ptr owns the viewer, where
    // shared_from_this would throw.
    context.source = weak_from_this();
    return media_->commands.HandleKey(event, context);
}

// ----- the mouse

bool TavixCanvasMediaViewer::HandlePress(void* event)
{
    auto* e = static_cast<GdkEventButton*>(event);
    Media& m = *media_;
    // A press anywhere on the stage gives the viewer the keyboard, also when the press does
    // nothing else.
    gtk_widget_grab_focus(m.root);
    if (e->type == GDK_2BUTTON_PRESS) {
        // Its second press came as a press of its own before; after a drag
        // it is just that.
        if (e->button != 1 || m.previousMoved || !navigationEnabled) {
            return false;
        }
        // The second press of the pair may already have begun a drag on a zoomed picture, and the
        // switch to full screen must not leave it running.
        m.dragging = false;
        SetFullScreen(!fullScreen_);
        return true;
    }
    if (e->type != GDK_BUTTON_PRESS) {
        return false;
    }
    // GTK reports a double click as press, release, press and double press. When the last one
    // comes, dragMoved belongs to the second press and previousMoved to the first, which is how a
    // drag followed quickly by a click is told from a double click.
    m.previousMoved = m.dragMoved;
    m.dragMoved = false;
    if (e->button == 1 && state_ != MediaViewerState::Message && pictureWidth_ > 0) {
        // A picture larger than the area follows the mouse.
        const double scale = GetScale();
        // Half a pixel of slack, so that a fitted picture whose size exceeds the area by a
        // rounding error does not count as one to drag.
        if (pictureWidth_ * scale > gtk_widget_get_allocated_width(m.picture) + 0.5 ||
            pictureHeight_ * scale > gtk_widget_get_allocated_height(m.picture) + 0.5) {
            m.dragging = true;
            m.dragX = e->x_root;
            m.dragY = e->y_root;
            return true;
        }
        return false;
    }
    if (!navigationEnabled) {
        return false;
    }
    // GDK numbers the back and forward buttons at the side of a mouse 8 and 9.
    if (e->button == 8) {
        StepBy(-1);
        return true;
    }
    if (e->button == 9) {
        StepBy(1);
        return true;
    }
    return false;
}

bool TavixCanvasMediaViewer::HandleMotion(void* event)
{
    auto* e = static_cast<GdkEventMotion*>(event);
    Media& m = *media_;
    if (!m.dragging) {
        return false;
    }
    Pan(e->x_root - m.dragX, e->y_root - m.dragY);
    // The slightest movement makes the press a drag, which HandlePress later consults before it
    // takes a second press for a double click.
    m.dragMoved = m.dragMoved || std::fabs(e->x_root - m.dragX) + std::fabs(e->y_root - m.dragY) > 0.0;
    // The position moves along with each event, so Pan always receives the distance since the last
    // one and not since the press.
    m.dragX = e->x_root;
    m.dragY = e->y_root;
    return true;
}

bool TavixCanvasMediaViewer::HandleScroll(void* event)
{
    auto* e = static_cast<GdkEventScroll*>(event);
    Media& m = *media_;
    double dx = 0.0;
    double dy = 0.0;
    switch (e->direction) {
    case GDK_SCROLL_UP: dy = -1.0; break;
    case GDK_SCROLL_DOWN: dy = 1.0; break;
    case GDK_SCROLL_LEFT: dx = -1.0; break;
    case GDK_SCROLL_RIGHT: dx = 1.0; break;
    case GDK_SCROLL_SMOOTH:
        dx = e->delta_x;
        dy = e->delta_y;
        break;
    }
    const bool picture = state_ == MediaViewerState::Image || state_ == MediaViewerState::Animation ||
        state_ == MediaViewerState::Loading;
    if (picture && (e->state & GDK_CONTROL_MASK) != 0) {
        // Ctrl+wheel zooms around the pointer.
        int x = 0;
        int y = 0;
        // Event coordinates count from the window the event came in on, which need not be the
        // picture's. ZoomBy expects them relative to the picture area.
        gtk_widget_translate_coordinates(e->window == gtk_widget_get_window(m.picture) ? m.picture : m.root, m.picture,
                                         static_cast<int>(e->x), static_cast<int>(e->y), &x, &y);
        if (dy != 0.0) {
            // One step up is dy = -1 and gives 1.25, one step down gives 0.8. Smooth scrolling
            // gives parts of a step, and two halves multiply to the same factor as one whole.
            ZoomBy(std::pow(kZoomStep, -dy), x, y);
        }
        return true;
    }
    const double scale = GetScale();
    const double areaWidth = gtk_widget_get_allocated_width(m.picture);
    const double areaHeight = gtk_widget_get_allocated_height(m.picture);
    const bool wider = picture && pictureWidth_ * scale > areaWidth + 0.5;
    const bool taller = picture && pictureHeight_ * scale > areaHeight + 0.5;
    if (wider || taller) {
        // A zoomed picture scrolls; Shift turns the wheel sideways.
        if ((e->state & GDK_SHIFT_MASK) != 0) {
            std::swap(dx, dy);
        }
        // One wheel step moves the picture by an eighth of the area, 100 pixels at a height of
        // 800. The sign is turned because scrolling down moves the picture up.
        Pan(-dx * areaWidth / 8.0, -dy * areaHeight / 8.0);
        return true;
    }
    if (!navigationEnabled) {
        return false;
    }
    // Otherwise down and right step forward, up and left back.
    m.wheelRest += std::fabs(dy) >= std::fabs(dx) ? dy : dx;
    // Parts of a step add up across events: four times 0.3 makes 1.2, which is one file forward
    // with 0.2 kept for later. The small tolerance is for sums such as ten times 0.1, which in
    // floating point end just below 1.
    while (m.wheelRest >= 1.0 - 1e-9) {
        m.wheelRest -= 1.0;
        StepBy(1);
    }
    while (m.wheelRest <= -1.0 + 1e-9) {
        m.wheelRest += 1.0;
        StepBy(-1);
    }
    return true;
}

// ----- drawing

void TavixCanvasMediaViewer::Draw(void* cairo)
{
    auto* cr = static_cast<cairo_t*>(cairo);
    Media& m = *media_;
    const double width = gtk_widget_get_allocated_width(m.picture);
    const double height = gtk_widget_get_allocated_height(m.picture);
    cairo_set_source_rgb(cr, viewerBackground_.r / 255.0, viewerBackground_.g / 255.0, viewerBackground_.b / 255.0);
    cairo_paint(cr);
    // The current frame of an animation goes first; until the first one is made, and for still
    // pictures, the decoded surface is drawn.
    cairo_surface_t* surface = m.frame ? m.frame->surface : m.shown ? m.shown->surface : nullptr;
    if (!surface || pictureWidth_ <= 0 || pictureHeight_ <= 0) {
        return;
    }
    const double scale = GetScale();
    const Placement p = Place(pictureWidth_, pictureHeight_, scale, width, height, centreX_, centreY_);
    // A frame tells by its surface format whether it can be see-through, a still picture by the
    // flag set with it. Only then is something painted underneath.
    const bool alpha =
        m.frame ? cairo_image_surface_get_format(surface) == CAIRO_FORMAT_ARGB32 : m.shown && m.shown->alpha;
    if (alpha) {
        if (backgroundMode_ == TransparentImageBackground::Checkered) {
            Checker(cr, p.x, p.y, p.width, p.height, width, height);
        } else {
            cairo_set_source_rgb(cr, transparentColor_.r / 255.0, transparentColor_.g / 255.0,
                                 transparentColor_.b / 255.0);
            cairo_rectangle(cr, p.x, p.y, p.width, p.height);
            cairo_fill(cr);
        }
    }
    const int sourceWidth = cairo_image_surface_get_width(surface);
    const int sourceHeight = cairo_image_surface_get_height(surface);
    // From surface pixels to shown pixels, not from stored ones. Shown 1000 wide, a surface
    // reduced to 1500 is scaled by 0.67 and the full 6000 by 0.17, and both fill the same
    // rectangle.
    const double sx = p.width / sourceWidth;
    const double sy = p.height / sourceHeight;
    cairo_save(cr);
    cairo_rectangle(cr, p.x, p.y, p.width, p.height);
    // Keeps what filtering spreads around the edges inside the rectangle of the picture.
    cairo_clip(cr);
    cairo_translate(cr, p.x, p.y);
    cairo_scale(cr, sx, sy);
    cairo_set_source_surface(cr, surface, 0, 0);
    // Pixels stay sharp when enlarged a lot; one to one needs no filtering.
    cairo_filter_t filter = CAIRO_FILTER_GOOD;
    if (sx >= 3.0) {
        filter = CAIRO_FILTER_NEAREST;
    } else if (std::fabs(sx - 1.0) < 0.002 && std::fabs(sy - 1.0) < 0.002) {
        filter = CAIRO_FILTER_FAST;
    }
    cairo_pattern_set_filter(cairo_get_source(cr), filter);
    cairo_paint(cr);
    cairo_restore(cr);
}

CSSLayout::Rect2D<int> TavixCanvasMediaViewer::GetPictureRect() const
{
    // Where the next draw puts it: from the current allocation, not the last frame.
    const Media& m = *media_;
    const bool shown =
        (m.frame != nullptr || (m.shown && m.shown->surface != nullptr)) && pictureWidth_ > 0 && pictureHeight_ > 0;
    const double areaWidth = gtk_widget_get_allocated_width(m.picture);
    const double areaHeight = gtk_widget_get_allocated_height(m.picture);
    // An empty rectangle also while the stage shows a widget not yet laid out, whose size would
    // place the picture wrongly.
    if (!shown || !gtk_widget_get_visible(m.picture) || areaWidth <= 1 || areaHeight <= 1) {
        return {0, 0, 0, 0};
    }
    const Placement p = Place(pictureWidth_, pictureHeight_, GetScale(), areaWidth, areaHeight, centreX_, centreY_);
    int x = 0;
    int y = 0;
    // From the coordinates of the picture area to those of the viewer's widget. The rectangle is
    // not cut to the area: for a picture zoomed beyond it, the corner can be negative and the size
    // larger than what is visible.
    gtk_widget_translate_coordinates(m.picture, GetWidget(), static_cast<int>(p.x), static_cast<int>(p.y), &x, &y);
    return {x, y, static_cast<int>(p.width), static_cast<int>(p.height)};
}

} // namespace TavixCanvas
