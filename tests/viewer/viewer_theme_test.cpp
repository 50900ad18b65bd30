// TavixViewer in the theme's light and dark variants: every text of its
// window stands out from what is drawn behind it.
// Screenshots: <build>/screenshots/viewer_theme_{light,dark}.png.
#include "TavixCanvas/MediaViewer.h"
#include "TavixCanvas/Testing.h"
#include "TavixViewerWindow.h"
#include "tavix_test/TempDir.h"
#include "tavix_test_ui/Looks.h"
#include "tavix_test_ui/RealInput.h"
#include "tavix_test_ui/XvfbEnvironment.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <optional>

namespace {

namespace T = TavixCanvas;

// Both passes open the same picture in a fresh window, save a screenshot and measure that image
// twice: for texts too close to their background, and for the share of near-white pixels, which
// must stay under 5 percent.
TEST(ViewerTheme, EveryTextReadsInBothVariants)
{
    tavix_test_ui::App();
    tavix_test::TempDir dir;
    GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 320, 200);
    // The colour is packed as RGBA: red 0x30, green 0x60, blue 0xa0, and alpha 0xff for opaque. A
    // pale fill could itself count towards the near-white share measured below.
    gdk_pixbuf_fill(picture, 0x3060a0ff);
    ASSERT_TRUE(gdk_pixbuf_save(picture, dir.File("harbour.png").c_str(), "png", nullptr, nullptr));
    g_object_unref(picture);
    dir.Write("notes.txt", "not media");
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        // Declared before the viewer, so it is filled before the window is built and destroyed
        // after it. It ends with each pass and stays empty in the light one.
        std::optional<tavix_test_ui::DarkTheme> darkTheme;
        if (dark)
            darkTheme.emplace();
        TavixViewer::TavixViewerWindow viewer;
        ASSERT_TRUE(viewer.Initialize({dir.File("harbour.png")}));
        viewer.Show();
        T::Testing::WaitForLayout(*viewer.window);
        ASSERT_TRUE(
            T::Testing::WaitUntil([&] { return viewer.mediaViewer->GetState() == T::MediaViewerState::Image; }));
        T::Testing::ProcessEvents();
        // Carries out any resize still pending, so that widget positions are settled before the
        // screenshot is taken.
        gtk_container_check_resize(GTK_CONTAINER(viewer.window->GetGtkWindow()));
        const std::string png = tavix_test_ui::ScreenshotDir() + "/viewer_theme_" + (dark ? "dark" : "light") + ".png";
        ASSERT_TRUE(T::Testing::SaveScreenshot(*viewer.window, png));
        // Takes both the live window and its saved image, so the window must not change between
        // the screenshot and this call.
        const auto low = tavix_test_ui::LowContrastTexts(viewer.window->GetGtkWindow(), png);
        EXPECT_TRUE(low.empty()) << tavix_test_ui::JoinLines(low);
        // The viewer is dark in either variant.
        EXPECT_LT(tavix_test_ui::NearWhiteShare(png), 0.05) << png;
        viewer.window->Close();
        // Lets events queued by the close run while the viewer still exists; it is destroyed at
        // the end of this pass.
        T::Testing::ProcessEvents();
    }
}

} // namespace

namespace {

TEST(ViewerTheme, ThePictureIsNamedAndTabReachesBackAndForward)
{
    tavix_test_ui::App();
    tavix_test::TempDir dir;
    // Three files put b.png in the middle, 2/3, with a neighbour on either side.
    for (const char* name : {"a.png", "b.png", "c.png"}) {
        GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 64, 48);
        gdk_pixbuf_fill(picture, 0x808080ff);
        ASSERT_TRUE(gdk_pixbuf_save(picture, dir.File(name).c_str(), "png", nullptr, nullptr));
        g_object_unref(picture);
    }
    TavixViewer::TavixViewerWindow viewer;
    ASSERT_TRUE(viewer.Initialize({dir.File("b.png")}));
    viewer.Show();
    T::Testing::WaitForLayout(*viewer.window);
    // The folder is listed: both arrows can be used.
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return viewer.window->GetTitle() == "b.png - 2/3 - TavixViewer"; }));
    GtkWidget* window = viewer.window->GetGtkWindow();
    const auto unnamed = tavix_test_ui::UnnamedInteractive(window);
    EXPECT_TRUE(unnamed.empty()) << tavix_test_ui::JoinLines(unnamed)
                                 << tavix_test_ui::DescribeAccessibles(gtk_widget_get_accessible(window), 10);
    EXPECT_EQ(viewer.mediaViewer->GetAccessibleName(), "b.png");

    // Tab walks from the viewer to Previous, Next and back to the viewer.
    viewer.mediaViewer->Focus();
    // The Tab walk counts from the viewer, so it must hold the focus before the first key press.
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return viewer.mediaViewer->HasFocus(); }));
    // Looks the focus up afresh on each call. No focused widget, or one without a name, gives an
    // empty string, which then shows up as a mismatch in the visited list.
    const auto focusedName = [&] {
        GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
        const char* name = focus ? atk_object_get_name(gtk_widget_get_accessible(focus)) : nullptr;
        return std::string(name ? name : "");
    };
    std::vector<std::string> visited;
    // Two presses reach Previous and Next; the third shows that the focus wraps round to the
    // viewer, named b.png after its picture.
    for (int i = 0; i < 3; ++i) {
        tavix_test_ui::PressKeyNamed("Tab");
        T::Testing::ProcessEvents();
        visited.push_back(focusedName());
    }
    EXPECT_EQ(visited, (std::vector<std::string>{"Previous", "Next", "b.png"}));
    // Shift+Tab goes the other way.
    visited.clear();
    // Starts from the viewer, where the forward walk ended, so the first step back lands on Next.
    for (int i = 0; i < 3; ++i) {
        tavix_test_ui::PressKeyCombo("Shift_L+Tab");
        T::Testing::ProcessEvents();
        visited.push_back(focusedName());
    }
    EXPECT_EQ(visited, (std::vector<std::string>{"Next", "Previous", "b.png"}));
    viewer.window->Close();
}

} // namespace
