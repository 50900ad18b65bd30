// TavixViewer in the theme's light and dark variants: every text of its
// window stands out from what is drawn behind it.
// Screenshots: <build>/screenshots/viewer_theme_{light,dark}.png.
#include "TavixCanvas/MediaViewer.h"
#include "TavixCanvas/Testing.h"
#include "TavixViewerWindow.h"
#include "tavix_test/TempDir.h"
#include "tavix_test_ui/Looks.h"
#include "tavix_test_ui/XvfbEnvironment.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <optional>

namespace {

namespace T = TavixCanvas;

TEST(ViewerTheme, EveryTextReadsInBothVariants)
{
    tavix_test_ui::App();
    tavix_test::TempDir dir;
    GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 320, 200);
    gdk_pixbuf_fill(picture, 0x3060a0ff);
    ASSERT_TRUE(gdk_pixbuf_save(picture, dir.File("harbour.png").c_str(), "png", nullptr, nullptr));
    g_object_unref(picture);
    dir.Write("notes.txt", "not media");
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        std::optional<tavix_test_ui::DarkTheme> darkTheme;
        if (dark)
            darkTheme.emplace();
        T::TavixViewerWindow viewer;
        ASSERT_TRUE(viewer.Initialize({dir.File("harbour.png")}));
        viewer.Show();
        T::Testing::WaitForLayout(*viewer.window);
        ASSERT_TRUE(
            T::Testing::WaitUntil([&] { return viewer.mediaViewer->GetState() == T::MediaViewerState::Image; }));
        T::Testing::ProcessEvents();
        gtk_container_check_resize(GTK_CONTAINER(viewer.window->GetGtkWindow()));
        const std::string png = tavix_test_ui::ScreenshotDir() + "/viewer_theme_" + (dark ? "dark" : "light") + ".png";
        ASSERT_TRUE(T::Testing::SaveScreenshot(*viewer.window, png));
        const auto low = tavix_test_ui::LowContrastTexts(viewer.window->GetGtkWindow(), png);
        EXPECT_TRUE(low.empty()) << tavix_test_ui::JoinLines(low);
        // The viewer is dark in either variant.
        EXPECT_LT(tavix_test_ui::NearWhiteShare(png), 0.05) << png;
        viewer.window->Close();
        T::Testing::ProcessEvents();
    }
}

} // namespace
