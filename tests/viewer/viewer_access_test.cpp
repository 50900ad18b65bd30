// TavixViewer through the accessibility API, as a screen reader finds it:
// the play button tells whether it plays or pauses, Tab reaches the volume,
// whose arrows change it and whose value a screen reader reads; and reading
// the whole tree, empty and with a file, logs no critical message.
#include "BrowseTestUtil.h"
#include "TavixCanvas/MediaViewer.h"
#include "TavixCanvas/Testing.h"
#include "TavixCanvas/WidgetStyle.h"
#include "TavixViewerWindow.h"
#include "tavix_test/TempDir.h"
#include "tavix_test_ui/Looks.h"
#include "tavix_test_ui/RealInput.h"
#include "tavix_test_ui/XvfbEnvironment.h"

#include <atk/atk.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>

namespace {

namespace T = TavixCanvas;
using tavix_test::TempDir;

// The shown accessible object below `o` with this role and name, or null.
AtkObject* FindShown(AtkObject* o, AtkRole role, const std::string& name, int depth = 0)
{
    if (!o || depth > 30)
        return nullptr;
    AtkStateSet* states = atk_object_ref_state_set(o);
    const bool showing =
        atk_state_set_contains_state(states, ATK_STATE_SHOWING) || atk_object_get_role(o) == ATK_ROLE_FRAME;
    g_object_unref(states);
    if (!showing)
        return nullptr;
    const char* own = atk_object_get_name(o);
    if (atk_object_get_role(o) == role && own && name == own)
        return o;
    AtkObject* found = nullptr;
    for (int i = 0; i < atk_object_get_n_accessible_children(o) && !found; ++i) {
        AtkObject* child = atk_object_ref_accessible_child(o, i);
        found = FindShown(child, role, name, depth + 1);
        if (child)
            g_object_unref(child);
    }
    return found;
}

AtkObject* WindowAccessible(const TavixViewer::TavixViewerWindow& viewer)
{
    return gtk_widget_get_accessible(viewer.window->GetGtkWindow());
}

std::string Focused(const TavixViewer::TavixViewerWindow& viewer)
{
    AtkObject* focused = tavix_test_ui::RefFocusedAccessible(WindowAccessible(viewer));
    const std::string text = tavix_test_ui::DescribeAccessible(focused);
    if (focused)
        g_object_unref(focused);
    return text;
}

double ValueOf(AtkObject* o)
{
    if (!o || !ATK_IS_VALUE(o))
        return -1;
    gdouble value = -1;
    gchar* text = nullptr;
    atk_value_get_value_and_text(ATK_VALUE(o), &value, &text);
    g_free(text);
    return value;
}

constexpr std::chrono::seconds kVideoStarts{90};

bool MakeClip(const std::string& path)
{
    return browse_test::MakeVideo(path, 160, 120, 60, 10); // six seconds
}

} // namespace

TEST(ViewerAccess, PlayStateAndVolumeByKeyboard)
{
    tavix_test_ui::App();
    TempDir dir;
    ASSERT_TRUE(MakeClip(dir.File("a.avi"))) << "GStreamer's elements for the test video are missing";
    // A second file: an arrow that reached the viewer would show it.
    browse_test::SavePicture(dir.File("b.png"), "png", 32, 32, false, browse_test::Solid({40, 120, 200, 255}));
    TavixViewer::TavixViewerWindow viewer;
    ASSERT_TRUE(viewer.Initialize({dir.File("a.avi")}));
    viewer.Show();
    T::Testing::WaitForLayout(*viewer.window);
    // A video starts slowly on a loaded machine (the sanitizers' build).
    ASSERT_TRUE(T::Testing::WaitUntil(
        [&] { return viewer.mediaViewer->IsControlBarShown() && viewer.mediaViewer->IsPlaying(); }, kVideoStarts));
    AtkObject* top = WindowAccessible(viewer);

    // The button says what it does: pause while it plays, play while paused.
    EXPECT_TRUE(
        T::Testing::WaitUntil([&] { return FindShown(top, ATK_ROLE_PUSH_BUTTON, "Pause") != nullptr; }, kVideoStarts));
    tavix_test_ui::PressKeyNamed("space");
    EXPECT_TRUE(T::Testing::WaitUntil(
        [&] { return !viewer.mediaViewer->IsPlaying() && FindShown(top, ATK_ROLE_PUSH_BUTTON, "Play") != nullptr; }));
    EXPECT_EQ(FindShown(top, ATK_ROLE_PUSH_BUTTON, "Pause"), nullptr);

    // Tab goes through the bar's controls to the volume, by way of the play button.
    bool passedPlay = false;
    for (int presses = 0; presses < 12 && Focused(viewer) != "slider 'Volume'"; ++presses) {
        const std::string before = Focused(viewer);
        tavix_test_ui::PressKeyNamed("Tab");
        T::Testing::WaitUntil([&] { return Focused(viewer) != before; });
        passedPlay = passedPlay || Focused(viewer) == "push button 'Play'";
    }
    ASSERT_EQ(Focused(viewer), "slider 'Volume'");
    EXPECT_TRUE(passedPlay) << "Tab passes the play button";
    AtkObject* volume = FindShown(top, ATK_ROLE_SLIDER, "Volume");
    ASSERT_NE(volume, nullptr);
    EXPECT_DOUBLE_EQ(ValueOf(volume), 1.0);
    // Each key, then the volume a screen reader reads.
    const struct {
        const char* key;
        double volume;
    } steps[] = {{"Down", 0.95}, {"Left", 0.90},  {"Up", 0.95},      {"Page_Down", 0.70},
                 {"Home", 0.0},  {"Right", 0.05}, {"Page_Up", 0.30}, {"End", 1.0}};
    for (const auto& step : steps) {
        tavix_test_ui::PressKeyNamed(step.key);
        EXPECT_TRUE(T::Testing::WaitUntil([&] { return std::abs(ValueOf(volume) - step.volume) < 1e-6; }))
            << step.key << ": " << ValueOf(volume);
    }
    EXPECT_EQ(viewer.mediaViewer->GetCurrentPath(), dir.File("a.avi")) << "the arrows stayed with the volume";
    T::Testing::SaveScreenshot(*viewer.window, tavix_test_ui::ScreenshotDir() + "/viewer-volume-focused.png");
    {
        tavix_test_ui::DarkTheme dark;
        T::Testing::ProcessEvents();
        T::Testing::SaveScreenshot(*viewer.window, tavix_test_ui::ScreenshotDir() + "/viewer-volume-focused-dark.png");
    }
    viewer.window->Close();
    T::Testing::ProcessEvents();
}

TEST(ViewerAccess, ReadingTheTreeLogsNoCriticals)
{
    tavix_test_ui::App();
    TempDir dir;
    browse_test::SavePicture(dir.File("one.png"), "png", 48, 32, false, browse_test::Solid({200, 60, 40, 255}));
    ASSERT_TRUE(MakeClip(dir.File("two.avi"))) << "GStreamer's elements for the test video are missing";
    tavix_test_ui::LoggedCriticals logged;
    {
        TavixViewer::TavixViewerWindow viewer;
        ASSERT_TRUE(viewer.Initialize({}));
        viewer.Show();
        T::Testing::WaitForLayout(*viewer.window);
        EXPECT_GT(tavix_test_ui::ReadAsScreenReader(WindowAccessible(viewer)), 0);
        // A file opened by the keys, read again; then the next one, a video.
        tavix_test_ui::PressKeyCombo("Control_L+o");
        ASSERT_TRUE(T::Testing::WaitUntil([&] { return T::Testing::AnswerFileDialog(dir.File("one.png")); }));
        ASSERT_TRUE(
            T::Testing::WaitUntil([&] { return viewer.mediaViewer->GetState() == T::MediaViewerState::Image; }));
        EXPECT_GT(tavix_test_ui::ReadAsScreenReader(WindowAccessible(viewer)), 0);
        tavix_test_ui::PressKeyNamed("Right");
        ASSERT_TRUE(T::Testing::WaitUntil([&] { return viewer.mediaViewer->IsControlBarShown(); }, kVideoStarts));
        EXPECT_GT(tavix_test_ui::ReadAsScreenReader(WindowAccessible(viewer)), 0);
        viewer.window->Close();
        T::Testing::ProcessEvents();
    }
    EXPECT_TRUE(logged.Lines().empty()) << tavix_test_ui::JoinLines(logged.Lines());
}

namespace {

// The colour of the screenshot's pixel at x, y (transparent black outside it).
T::Color PixelAt(GdkPixbuf* shot, int x, int y)
{
    if (x < 0 || y < 0 || x >= gdk_pixbuf_get_width(shot) || y >= gdk_pixbuf_get_height(shot))
        return T::Color{0, 0, 0, 0};
    const guchar* p =
        gdk_pixbuf_get_pixels(shot) + y * gdk_pixbuf_get_rowstride(shot) + x * gdk_pixbuf_get_n_channels(shot);
    return T::Color{p[0], p[1], p[2], 255};
}

GdkPixbuf* SliderShot(const TavixViewer::TavixViewerWindow& viewer, const std::string& name)
{
    const std::string png = tavix_test_ui::ScreenshotDir() + "/" + name;
    T::Testing::ProcessEvents();
    if (!T::Testing::SaveScreenshot(*viewer.window, png))
        return nullptr;
    return gdk_pixbuf_new_from_file(png.c_str(), nullptr);
}

// The value a screen reader reads of a slider ("" without one).
std::string ValueTextOf(AtkObject* o)
{
    if (!o || !ATK_IS_VALUE(o))
        return "";
    gdouble value = 0;
    gchar* text = nullptr;
    atk_value_get_value_and_text(ATK_VALUE(o), &value, &text);
    std::string told = text ? text : "";
    g_free(text);
    return told;
}

// The name of the first shown object below `o` with this role whose name
// begins with `start`; "" when there is none.
std::string TreeNamed(AtkObject* o, AtkRole role, const std::string& start, int depth = 0)
{
    if (!o || depth > 30)
        return "";
    const char* own = atk_object_get_name(o);
    if (atk_object_get_role(o) == role && own && std::string(own).rfind(start, 0) == 0)
        return own;
    std::string found;
    for (int i = 0; i < atk_object_get_n_accessible_children(o) && found.empty(); ++i) {
        AtkObject* child = atk_object_ref_accessible_child(o, i);
        AtkStateSet* states = child ? atk_object_ref_state_set(child) : nullptr;
        if (states && atk_state_set_contains_state(states, ATK_STATE_SHOWING))
            found = TreeNamed(child, role, start, depth + 1);
        if (states)
            g_object_unref(states);
        if (child)
            g_object_unref(child);
    }
    return found;
}

void CountNameChange(AtkObject*, AtkPropertyValues* values, gpointer count)
{
    if (g_strcmp0(values->property_name, "accessible-name") == 0)
        ++*static_cast<int*>(count);
}

} // namespace

// The position slider in both variants: its thumb, its track and its focus
// mark stand out 3:1 from the bar, and its value is read as a time.
TEST(ViewerAccess, ThePositionSliderIsSeenAndReadAsATime)
{
    tavix_test_ui::App();
    TempDir dir;
    ASSERT_TRUE(MakeClip(dir.File("a.avi"))) << "GStreamer's elements for the test video are missing";
    for (const bool darkVariant : {false, true}) {
        SCOPED_TRACE(darkVariant ? "dark" : "light");
        std::unique_ptr<tavix_test_ui::DarkTheme> dark;
        if (darkVariant)
            dark = std::make_unique<tavix_test_ui::DarkTheme>();
        TavixViewer::TavixViewerWindow viewer;
        ASSERT_TRUE(viewer.Initialize({dir.File("a.avi")}));
        viewer.Show();
        T::Testing::WaitForLayout(*viewer.window);
        ASSERT_TRUE(T::Testing::WaitUntil(
            [&] { return viewer.mediaViewer->IsControlBarShown() && viewer.mediaViewer->IsPlaying(); }, kVideoStarts));
        tavix_test_ui::PressKeyNamed("space");
        ASSERT_TRUE(T::Testing::WaitUntil([&] { return !viewer.mediaViewer->IsPlaying(); }));
        AtkObject* top = WindowAccessible(viewer);
        AtkObject* slider = nullptr;
        ASSERT_TRUE(T::Testing::WaitUntil([&] { return (slider = FindShown(top, ATK_ROLE_SLIDER, "Position")); }));
        GtkWidget* seek = gtk_accessible_get_widget(GTK_ACCESSIBLE(slider));
        ASSERT_TRUE(T::Testing::WaitUntil([&] { return gtk_widget_is_sensitive(seek); }, kVideoStarts));

        // Tab to the slider; Home takes it to the start, read as a time.
        for (int presses = 0; presses < 12 && Focused(viewer) != "slider 'Position'"; ++presses) {
            const std::string before = Focused(viewer);
            tavix_test_ui::PressKeyNamed("Tab");
            T::Testing::WaitUntil([&] { return Focused(viewer) != before; });
        }
        ASSERT_EQ(Focused(viewer), "slider 'Position'");
        tavix_test_ui::PressKeyNamed("Home");
        EXPECT_TRUE(T::Testing::WaitUntil([&] { return ValueTextOf(slider) == "0:00 of 0:06"; }))
            << ValueTextOf(slider);

        ASSERT_TRUE(T::Testing::WaitForLayout(*viewer.window));
        int x = 0;
        int y = 0;
        gtk_widget_translate_coordinates(seek, viewer.window->GetGtkWindow(), 0, 0, &x, &y);
        const int width = gtk_widget_get_allocated_width(seek);
        const int height = gtk_widget_get_allocated_height(seek);
        int thumbStart = 0;
        int thumbEnd = 0;
        gtk_range_get_slider_range(GTK_RANGE(seek), &thumbStart, &thumbEnd);
        const std::string variant = darkVariant ? "dark" : "light";
        GdkPixbuf* focused = SliderShot(viewer, "viewer_seek_focused_" + variant + ".png");
        viewer.mediaViewer->Focus();
        ASSERT_TRUE(T::Testing::WaitUntil([&] { return !gtk_widget_has_focus(seek); }));
        GdkPixbuf* plain = SliderShot(viewer, "viewer_seek_" + variant + ".png");
        ASSERT_TRUE(focused && plain);
        // Both pictures hold the slider (its focus mark may reach past the
        // window's edge: pixels outside are not read).
        for (GdkPixbuf* shot : {focused, plain}) {
            ASSERT_GE(gdk_pixbuf_get_width(shot), x + width) << "the picture lacks the slider";
            ASSERT_GE(gdk_pixbuf_get_height(shot), y + height) << "the picture lacks the slider";
        }
        const T::Color bar = PixelAt(plain, x - 2, y + height / 2);
        const T::Color thumb = PixelAt(plain, x + (thumbStart + thumbEnd) / 2, y + height / 2);
        const T::Color track = PixelAt(plain, x + width * 3 / 4, y + height / 2);
        EXPECT_GE(T::ContrastRatio(thumb, bar), 3.0);
        EXPECT_GE(T::ContrastRatio(track, bar), 3.0);
        // The focus mark: the pixels the focus changed, 3:1 on the bar.
        int marked = 0;
        for (int py = std::max(0, y - 4); py < y + height + 4; ++py) {
            for (int px = std::max(0, x - 4); px < x + width + 4; ++px) {
                const T::Color a = PixelAt(focused, px, py);
                const T::Color b = PixelAt(plain, px, py);
                if (a.a == 0 || b.a == 0)
                    continue;
                if ((a.r != b.r || a.g != b.g || a.b != b.b) && T::ContrastRatio(a, bar) >= 3.0)
                    ++marked;
            }
        }
        EXPECT_GE(marked, width) << "the focus mark is not seen";
        g_object_unref(focused);
        g_object_unref(plain);
        viewer.window->Close();
        T::Testing::ProcessEvents();
    }
}

// Play and Pause: the button's new name is announced as a name change.
TEST(ViewerAccess, ThePlayButtonsNewNameIsAnnounced)
{
    tavix_test_ui::App();
    TempDir dir;
    ASSERT_TRUE(MakeClip(dir.File("a.avi"))) << "GStreamer's elements for the test video are missing";
    TavixViewer::TavixViewerWindow viewer;
    ASSERT_TRUE(viewer.Initialize({dir.File("a.avi")}));
    viewer.Show();
    T::Testing::WaitForLayout(*viewer.window);
    ASSERT_TRUE(T::Testing::WaitUntil(
        [&] { return viewer.mediaViewer->IsControlBarShown() && viewer.mediaViewer->IsPlaying(); }, kVideoStarts));
    AtkObject* top = WindowAccessible(viewer);
    AtkObject* button = nullptr;
    ASSERT_TRUE(T::Testing::WaitUntil(
        [&] { return (button = FindShown(top, ATK_ROLE_PUSH_BUTTON, "Pause")) != nullptr; }, kVideoStarts));
    int changes = 0;
    const gulong handler =
        g_signal_connect(button, "property-change::accessible-name", G_CALLBACK(CountNameChange), &changes);
    tavix_test_ui::PressKeyNamed("space");
    EXPECT_TRUE(T::Testing::WaitUntil([&] { return g_strcmp0(atk_object_get_name(button), "Play") == 0; }));
    EXPECT_TRUE(T::Testing::WaitUntil([&] { return changes >= 1; })) << "no name change for Play";
    tavix_test_ui::PressKeyNamed("space");
    EXPECT_TRUE(T::Testing::WaitUntil([&] { return g_strcmp0(atk_object_get_name(button), "Pause") == 0; }));
    EXPECT_TRUE(T::Testing::WaitUntil([&] { return changes >= 2; })) << "no name change for Pause";
    g_signal_handler_disconnect(button, handler);
    viewer.window->Close();
    T::Testing::ProcessEvents();
}

// A picture whose file is cut short shows what it holds and says, beside its
// name and to a screen reader, that it is incomplete; a whole one says nothing.
TEST(ViewerAccess, ACutShortPictureSaysItIsIncomplete)
{
    tavix_test_ui::App();
    TempDir dir;
    const auto noise = [](int x, int y) {
        const unsigned v = static_cast<unsigned>(x * 7919 + y * 104729) * 2654435761u;
        return T::Color{static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                        static_cast<std::uint8_t>(v >> 8), 255};
    };
    browse_test::SavePicture(dir.File("whole.png"), "png", 320, 240, false, noise);
    // A GIF whose file ends inside its picture's data (its last two bytes,
    // the data's end and the trailer, cut off).
    ASSERT_TRUE(browse_test::WriteGifBomb(dir.File("half.gif"), 64, 48));
    gchar* bytes = nullptr;
    gsize length = 0;
    ASSERT_TRUE(g_file_get_contents(dir.File("half.gif").c_str(), &bytes, &length, nullptr));
    ASSERT_TRUE(g_file_set_contents(dir.File("half.gif").c_str(), bytes, static_cast<gssize>(length - 2), nullptr));
    g_free(bytes);
    const struct {
        const char* name;
        bool incomplete;
    } cases[] = {{"half.gif", true}, {"whole.png", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TavixViewer::TavixViewerWindow viewer;
        ASSERT_TRUE(viewer.Initialize({dir.File(c.name)}));
        viewer.Show();
        T::Testing::WaitForLayout(*viewer.window);
        ASSERT_TRUE(
            T::Testing::WaitUntil([&] { return viewer.mediaViewer->GetState() == T::MediaViewerState::Image; }));
        AtkObject* top = WindowAccessible(viewer);
        const std::string told = std::string(c.name) + " (incomplete: ";
        if (c.incomplete) {
            EXPECT_TRUE(T::Testing::WaitUntil([&] { return TreeNamed(top, ATK_ROLE_IMAGE, told) != ""; }))
                << tavix_test_ui::DescribeAccessibles(top, 12);
            EXPECT_NE(TreeNamed(top, ATK_ROLE_LABEL, told), "") << tavix_test_ui::DescribeAccessibles(top, 12);
            T::Testing::SaveScreenshot(*viewer.window, tavix_test_ui::ScreenshotDir() + "/viewer_incomplete.png");
        } else {
            EXPECT_NE(TreeNamed(top, ATK_ROLE_IMAGE, c.name), "");
            EXPECT_EQ(TreeNamed(top, ATK_ROLE_IMAGE, std::string(c.name) + " ("), "");
        }
        viewer.window->Close();
        T::Testing::ProcessEvents();
    }
}

namespace {

// The GTK widget holding the window's keyboard focus (null: nothing does).
GtkWidget* FocusWidget(const TavixViewer::TavixViewerWindow& viewer)
{
    return gtk_window_get_focus(GTK_WINDOW(viewer.window->GetGtkWindow()));
}

// Presses Tab until a screen reader finds `wanted` focused.
bool TabTo(const TavixViewer::TavixViewerWindow& viewer, const std::string& wanted)
{
    for (int presses = 0; presses < 12 && Focused(viewer) != wanted; ++presses) {
        const std::string before = Focused(viewer);
        tavix_test_ui::PressKeyNamed("Tab");
        T::Testing::WaitUntil([&] { return Focused(viewer) != before; });
    }
    return Focused(viewer) == wanted;
}

// Whether the volume's popup holds the keyboard (its slider is focused).
bool VolumePopupFocused(const TavixViewer::TavixViewerWindow& viewer)
{
    GtkWidget* focus = FocusWidget(viewer);
    return focus && GTK_IS_SCALE(focus) && gtk_widget_get_ancestor(focus, GTK_TYPE_POPOVER) != nullptr;
}

} // namespace

// Space and Return on a focused button of the bars press it, on a picture and
// on a video; a button disabled or hidden under the keyboard (the first and
// the last file, full screen) and the volume's popup closed by Escape leave
// the keyboard in the window, where the next arrow is acted on.
TEST(ViewerAccess, ButtonsDoWhatTheySayAndTheKeyboardStaysInTheWindow)
{
    tavix_test_ui::App();
    TempDir dir;
    browse_test::SavePicture(dir.File("1.png"), "png", 48, 32, false, browse_test::Solid({200, 60, 40, 255}));
    browse_test::SavePicture(dir.File("2.png"), "png", 48, 32, false, browse_test::Solid({40, 120, 200, 255}));
    ASSERT_TRUE(MakeClip(dir.File("3.avi"))) << "GStreamer's elements for the test video are missing";
    TavixViewer::TavixViewerWindow viewer;
    ASSERT_TRUE(viewer.Initialize({dir.File("2.png")}));
    viewer.Show();
    T::Testing::WaitForLayout(*viewer.window);
    const auto shows = [&](const char* name) {
        return T::Testing::WaitUntil([&] { return viewer.mediaViewer->GetCurrentPath() == dir.File(name); });
    };
    const auto keyboardHere = [&] { return FocusWidget(viewer) != nullptr && Focused(viewer) != "nothing"; };
    // The folder is listed once the picture is up: Next is enabled then.
    ASSERT_TRUE(T::Testing::WaitUntil([&] {
        return viewer.mediaViewer->GetState() == T::MediaViewerState::Image &&
            TreeNamed(WindowAccessible(viewer), ATK_ROLE_LABEL, "2 / 3") != "";
    })) << tavix_test_ui::DescribeAccessibles(WindowAccessible(viewer), 12);

    // Space on Previous goes back; Previous, disabled on the first file,
    // leaves the keyboard where Right is acted on.
    ASSERT_TRUE(TabTo(viewer, "push button 'Previous'"));
    tavix_test_ui::PressKeyNamed("space");
    ASSERT_TRUE(shows("1.png")) << viewer.mediaViewer->GetCurrentPath();
    EXPECT_TRUE(keyboardHere()) << "the focus went nowhere with Previous disabled";
    tavix_test_ui::PressKeyNamed("Right");
    ASSERT_TRUE(shows("2.png")) << viewer.mediaViewer->GetCurrentPath();

    // Return on Next to the last file, a video; Next disabled keeps the keyboard.
    ASSERT_TRUE(TabTo(viewer, "push button 'Next'"));
    tavix_test_ui::PressKeyNamed("Return");
    ASSERT_TRUE(shows("3.avi")) << viewer.mediaViewer->GetCurrentPath();
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return viewer.mediaViewer->IsControlBarShown(); }, kVideoStarts));
    EXPECT_TRUE(keyboardHere()) << "the focus went nowhere with Next disabled";

    // On a video, Space on Previous goes back too (it does not pause).
    ASSERT_TRUE(TabTo(viewer, "push button 'Previous'"));
    tavix_test_ui::PressKeyNamed("space");
    ASSERT_TRUE(shows("2.png")) << viewer.mediaViewer->GetCurrentPath();

    // F11 from a bar button hides the bar; Escape and the arrows still act.
    ASSERT_TRUE(TabTo(viewer, "push button 'Next'"));
    tavix_test_ui::PressKeyNamed("F11");
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return viewer.mediaViewer->IsFullScreen(); }));
    EXPECT_TRUE(keyboardHere()) << "the focus went nowhere with the bar hidden";
    tavix_test_ui::PressKeyNamed("Escape");
    EXPECT_TRUE(T::Testing::WaitUntil([&] { return !viewer.mediaViewer->IsFullScreen(); }));
    tavix_test_ui::PressKeyNamed("Left");
    ASSERT_TRUE(shows("1.png")) << viewer.mediaViewer->GetCurrentPath();

    // Escape on the volume's popup gives the keyboard back to its button.
    tavix_test_ui::PressKeyNamed("End");
    ASSERT_TRUE(shows("3.avi"));
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return viewer.mediaViewer->IsControlBarShown(); }, kVideoStarts));
    ASSERT_TRUE(TabTo(viewer, "slider 'Volume'"));
    ASSERT_TRUE(GTK_IS_SCALE_BUTTON(FocusWidget(viewer)));
    tavix_test_ui::PressKeyNamed("space");
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return VolumePopupFocused(viewer); })) << "the popup did not open";
    tavix_test_ui::PressKeyNamed("Escape");
    EXPECT_TRUE(T::Testing::WaitUntil([&] {
        GtkWidget* focus = FocusWidget(viewer);
        return focus && GTK_IS_SCALE_BUTTON(focus);
    })) << "after the popup: "
        << Focused(viewer);
    tavix_test_ui::PressKeyNamed("Left");
    EXPECT_TRUE(T::Testing::WaitUntil([&] {
        GtkWidget* focus = FocusWidget(viewer);
        return focus && GTK_IS_SCALE_BUTTON(focus) &&
            std::abs(gtk_scale_button_get_value(GTK_SCALE_BUTTON(focus)) - 0.95) < 1e-6;
    })) << "the arrow after the popup was lost";
    EXPECT_EQ(viewer.mediaViewer->GetCurrentPath(), dir.File("3.avi"));
    viewer.window->Close();
    T::Testing::ProcessEvents();
}
