// TavixViewer started on a place of a share that stopped answering (a FUSE
// file system of the test's own): the window shows at once, says the place
// does not answer, and opens the next file asked for. A watchdog lets the
// share answer when the window has waited too long, so that a window stuck
// in the kernel fails the case instead of hanging it.
#include "BrowseTestUtil.h"
#include "TavixCanvas/MediaViewer.h"
#include "TavixCanvas/Testing.h"
#include "TavixViewerWindow.h"
#include "tavix_test/StuckMount.h"
#include "tavix_test/TempDir.h"
#include "tavix_test_ui/Programs.h"
#include "tavix_test_ui/RealInput.h"
#include "tavix_test_ui/XvfbEnvironment.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#ifndef TAVIX_VIEWER_PROGRAM
#error "TAVIX_VIEWER_PROGRAM names the program"
#endif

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
        tavix_test::StuckWatchdog watchdog(disk, 60s);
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

// The program's window while it shows the share's video: its folder listed or not yet.
unsigned long VideoWindow()
{
    for (const char* title : {"video.avi - 2/2 - TavixViewer", "video.avi - TavixViewer"}) {
        if (const unsigned long window = tavix_test_ui::FindShownWindow(title))
            return window;
    }
    return 0;
}

// The program playing a video whose reads stop answering: SIGTERM, or closing
// its window, takes the window away at once; the process ends once the share
// answers again.
TEST(ViewerDeadDisk, AStuckPlayerHoldsNoWindowAtTheEnd)
{
    tavix_test_ui::App();
    tavix_test::TempDir dir;
    if (!browse_test::MakeVideo(dir.File("long.avi"), 320, 240, 900, 20)) // 45 s
        GTEST_SKIP() << "the media framework cannot make a test video here";
    std::ifstream in(dir.File("long.avi"), std::ios::binary);
    const std::string video(std::istreambuf_iterator<char>(in), {});
    for (const bool byClose : {false, true}) {
        SCOPED_TRACE(byClose ? "closing the window" : "SIGTERM");
        const std::string mountPoint = dir.File(byClose ? "share-close" : "share-term");
        std::filesystem::create_directory(mountPoint);
        tavix_test::StuckMount disk{mountPoint};
        if (!disk.Mounted())
            GTEST_SKIP() << "a FUSE file system cannot be mounted here: " << disk.Error();
        disk.SetMedia(video);
        const std::string path = disk.Path("video.avi");
        std::vector<gchar*> argv = {const_cast<gchar*>(TAVIX_VIEWER_PROGRAM), const_cast<gchar*>(path.c_str()),
                                    nullptr};
        gchar** env = g_environ_setenv(g_get_environ(), "ASAN_OPTIONS", "detect_leaks=0", TRUE);
        GPid pid = 0;
        GError* error = nullptr;
        ASSERT_TRUE(g_spawn_async(nullptr, argv.data(), env, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, &error))
            << (error ? error->message : "");
        g_strfreev(env);
        int status = 0;
        // The player has read the start of the video once the window shows it.
        const bool shown = T::Testing::WaitUntil([] { return VideoWindow() != 0; }, 30s);
        disk.StopAnswering();
        const bool stuck = T::Testing::WaitUntil([&] { return disk.Waited() > 0; }, 60s);
        if (byClose)
            tavix_test_ui::RequestCloseOfShownWindow(VideoWindow());
        else
            kill(pid, SIGTERM);
        const bool gone = T::Testing::WaitUntil([] { return VideoWindow() == 0; }, 20s);
        disk.Answer();
        const bool ended = T::Testing::WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 60s);
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        EXPECT_TRUE(shown);
        EXPECT_TRUE(stuck) << "no read of the player waited on the share";
        EXPECT_TRUE(gone) << "the window stayed";
        EXPECT_TRUE(ended) << "the process did not end once the share answered";
    }
}

} // namespace
