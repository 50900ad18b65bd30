// TavixViewer started on a place of a share that stopped answering (a FUSE
// file system of the test's own): the window shows at once, says the place
// does not answer, and opens the next file asked for. A watchdog lets the
// share answer when the window has waited too long, so that a window stuck
// in the kernel fails the case instead of hanging it.
#include "TavixCanvas/MediaViewer.h"
#include "TavixCanvas/Testing.h"
#include "TavixViewerWindow.h"
#include "tavix_test/StuckMount.h"
#include "tavix_test/TempDir.h"
#include "tavix_test_ui/RealInput.h"
#include "tavix_test_ui/XvfbEnvironment.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace {

namespace T = TavixCanvas;
using namespace std::chrono_literals;

TEST(ViewerDeadDisk, StartedOnAPlaceThatDoesNotAnswerTheWindowActs)
{
    // A folder whose lookup waits, and one whose listing waits.
    for (const char* place : {"dead/pics", "silent"}) {
        SCOPED_TRACE(place);
        tavix_test_ui::App();
        tavix_test::TempDir dir;
        const std::string local = dir.File("local.png");
        GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 64, 48);
        gdk_pixbuf_fill(pixbuf, 0x3080c0ff);
        ASSERT_TRUE(gdk_pixbuf_save(pixbuf, local.c_str(), "png", nullptr, nullptr));
        g_object_unref(pixbuf);
        std::filesystem::create_directory(dir.File("share"));
        tavix_test::StuckMount disk{dir.File("share")};
        if (!disk.Mounted())
            GTEST_SKIP() << "a FUSE file system cannot be mounted here: " << disk.Error();
        tavix_test::StuckMountWatchdog watchdog(disk, 60s);
        {
            TavixViewer::TavixViewerWindow viewer;
            ASSERT_TRUE(viewer.Initialize({disk.Path(place)}));
            viewer.Show();
            T::Testing::WaitForLayout(*viewer.window);
            EXPECT_FALSE(watchdog.Rescued()) << "the window waited on the share before it showed";
            EXPECT_TRUE(T::Testing::WaitUntil(
                [&] { return viewer.mediaViewer->GetMessage().find("does not answer") != std::string::npos; }, 30s))
                << viewer.mediaViewer->GetMessage();
            tavix_test_ui::PressKeyCombo("Control_L+o");
            ASSERT_TRUE(T::Testing::WaitUntil([&] { return T::Testing::AnswerFileDialog(local); }, 30s));
            EXPECT_TRUE(T::Testing::WaitUntil([&] { return viewer.mediaViewer->GetCurrentPath() == local; }, 30s))
                << viewer.mediaViewer->GetCurrentPath();
            EXPECT_FALSE(watchdog.Rescued()) << "the window waited on the share";
            viewer.window->Close();
        }
        watchdog.Stop();
    }
}

} // namespace
