// TavixViewer through the accessibility API, as a screen reader finds it:
// the play button tells whether it plays or pauses, Tab reaches the volume,
// whose arrows change it and whose value a screen reader reads; and reading
// the whole tree, empty and with a file, logs no critical message.
#include "BrowseTestUtil.h"
#include "TavixCanvas/MediaViewer.h"
#include "TavixCanvas/Testing.h"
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
