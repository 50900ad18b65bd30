// TavixViewer started on a place of a share that stopped answering (a FUSE
// file system of the test's own): the window shows at once, says the place
// does not answer, and opens the next file asked for. A watchdog lets the
// share answer when the window has waited too long, so that a window stuck
// in the kernel fails the case instead of hanging it.
#include "BrowseTestUtil.h"
#include "TavixCanvas/MediaViewer.h"
#include "TavixCanvas/Testing.h"
#include "TavixViewerWindow.h"
#include "tavix_test/SolidPicture.h"
#include "tavix_test/StuckMount.h"
#include "tavix_test/TempDir.h"
#include "tavix_test_ui/Programs.h"
#include "tavix_test_ui/RealInput.h"
#include "tavix_test_ui/XvfbEnvironment.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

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
        tavix_test::StuckShare share;
        tavix_test::StuckMount& disk = share.disk;
        const std::string local = share.dir.File("local.png");
        ASSERT_TRUE(tavix_test::SaveSolidPng(local, 64, 48, 0x3080c0ff, true));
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

// 45 s of 320 x 240, read by the player as it plays; empty where the media
// framework cannot make a video here.
const std::string& LongVideo()
{
    static const std::string bytes = [] {
        tavix_test::TempDir dir;
        if (!browse_test::MakeVideo(dir.File("long.avi"), 320, 240, 900, 20))
            return std::string();
        std::ifstream in(dir.File("long.avi"), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    return bytes;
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

// Whether `window` is still on the screen, whatever its title says now.
bool StillShown(unsigned long window)
{
    GdkDisplay* display = gdk_display_get_default();
    Display* dpy = gdk_x11_display_get_xdisplay(display);
    XWindowAttributes attributes;
    gdk_x11_display_error_trap_push(display);
    const bool shown = XGetWindowAttributes(dpy, window, &attributes) && attributes.map_state == IsViewable;
    gdk_x11_display_error_trap_pop_ignored(display);
    return shown;
}

// The program playing a video whose reads stop answering: SIGTERM, or closing
// its window, takes the window away at once; the process ends once the share
// answers again.
TEST(ViewerDeadDisk, AStuckPlayerHoldsNoWindowAtTheEnd)
{
    if (LongVideo().empty())
        GTEST_SKIP() << "the media framework cannot make a test video here";
    tavix_test_ui::App();
    for (const bool byClose : {false, true}) {
        SCOPED_TRACE(byClose ? "closing the window" : "SIGTERM");
        tavix_test::StuckShare share;
        tavix_test::StuckMount& disk = share.disk;
        if (!disk.Mounted())
            GTEST_SKIP() << "a FUSE file system cannot be mounted here: " << disk.Error();
        disk.SetMedia(LongVideo());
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
        // Kept from here on: its title changes once the folder is listed.
        unsigned long window = 0;
        const bool shown = T::Testing::WaitUntil([&] { return (window = VideoWindow()) != 0; }, 30s);
        disk.StopAnswering();
        const bool stuck = T::Testing::WaitUntil([&] { return disk.Waited() > 0; }, 60s);
        if (byClose)
            tavix_test_ui::RequestCloseOfShownWindow(window);
        else
            kill(pid, SIGTERM);
        const bool gone = T::Testing::WaitUntil([&] { return !StillShown(window); }, 20s);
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

// Presses `keys` and waits until `done`; how long it took.
std::chrono::steady_clock::duration TimedStep(const char* keys, const std::function<bool()>& done)
{
    const auto start = std::chrono::steady_clock::now();
    tavix_test_ui::PressKeyCombo(keys);
    EXPECT_TRUE(T::Testing::WaitUntil(done, 30s)) << "not acted on: " << keys;
    return std::chrono::steady_clock::now() - start;
}

// A video of the share that does not answer: its player's open waits, or its
// reads stop while it plays and a seek waits for them. The window says the
// file does not answer, and the next file and closing are acted on about as
// fast as an ordinary step from one picture to the next.
TEST(ViewerDeadDisk, AVideoThatDoesNotAnswerHoldsNoKey)
{
    if (LongVideo().empty())
        GTEST_SKIP() << "the media framework cannot make a test video here";
    for (const bool heldOpen : {true, false}) {
        SCOPED_TRACE(heldOpen ? "its open waits" : "its reads stop, then a seek");
        tavix_test_ui::App();
        tavix_test::StuckShare share;
        tavix_test::StuckMount& disk = share.disk;
        std::vector<std::string> files;
        for (const char* name : {"a.png", "b.png", "video.avi", "c.png"}) {
            files.push_back(share.dir.File(name));
            if (files.back() != share.dir.File("video.avi"))
                browse_test::SavePicture(files.back(), "png", 64, 48, false,
                                         browse_test::Solid(T::Color{48, 128, 192, 255}));
        }
        if (!disk.Mounted())
            GTEST_SKIP() << "a FUSE file system cannot be mounted here: " << disk.Error();
        disk.SetMedia(LongVideo());
        files[2] = disk.Path("video.avi");
        tavix_test::StuckWatchdog watchdog(disk, 30s);
        TavixViewer::TavixViewerWindow viewer;
        ASSERT_TRUE(viewer.Initialize(files));
        viewer.Show();
        T::Testing::WaitForLayout(*viewer.window);
        T::TavixCanvasMediaViewer& media = *viewer.mediaViewer;
        const auto showsPicture = [&](int index) {
            return [&media, index] {
                return media.GetCurrentIndex() == index && media.GetState() == T::MediaViewerState::Image;
            };
        };
        ASSERT_TRUE(T::Testing::WaitUntil(showsPicture(0), 30s));
        const auto ordinary = TimedStep("Right", showsPicture(1));

        if (heldOpen)
            disk.HoldPlayerOpens();
        tavix_test_ui::PressKeyNamed("Right");
        if (heldOpen) {
            EXPECT_TRUE(T::Testing::WaitUntil([&] { return disk.Waited() > 0; }, 30s)) << "the player never opened it";
        } else {
            ASSERT_TRUE(
                T::Testing::WaitUntil([&] { return media.IsPlaying() && media.GetPlaybackPositionMs() > 500; }, 30s))
                << media.GetMessage();
            disk.StopAnswering();
            EXPECT_TRUE(T::Testing::WaitUntil([&] { return disk.Waited() > 0; }, 30s)) << "no read waited";
            tavix_test_ui::PressKeyCombo("Shift_L+Right");
        }
        EXPECT_TRUE(T::Testing::WaitUntil(
            [&] { return media.GetMessage().find("the file does not answer") != std::string::npos; }, 30s))
            << media.GetMessage();
        const auto bound = std::max<std::chrono::steady_clock::duration>(5s, 10 * ordinary);
        EXPECT_LT(TimedStep("Right", showsPicture(3)), bound);
        EXPECT_FALSE(watchdog.Rescued()) << "the window waited on the share";
        const auto closing = std::chrono::steady_clock::now();
        viewer.window->Close();
        EXPECT_LT(std::chrono::steady_clock::now() - closing, bound);
        watchdog.Stop();
    }
}

// Players whose opens wait on the share keep their threads; past sixteen of
// them a new player is refused, and the window says why.
TEST(ViewerDeadDisk, PlayersPastSixteenWaitingOnTheShareAreRefused)
{
    if (LongVideo().empty())
        GTEST_SKIP() << "the media framework cannot make a test video here";
    tavix_test_ui::App();
    tavix_test::StuckShare share;
    tavix_test::StuckMount& disk = share.disk;
    if (!disk.Mounted())
        GTEST_SKIP() << "a FUSE file system cannot be mounted here: " << disk.Error();
    disk.SetMedia(LongVideo());
    disk.HoldPlayerOpens();
    // Links in a folder of the test's own, all to the share's video.
    std::vector<std::string> files;
    for (int i = 0; i < 17; ++i) {
        files.push_back(share.dir.File("video" + std::to_string(10 + i) + ".avi"));
        std::filesystem::create_symlink(disk.Path("video.avi"), files.back());
    }
    tavix_test::StuckWatchdog watchdog(disk, 60s);
    TavixViewer::TavixViewerWindow viewer;
    ASSERT_TRUE(viewer.Initialize(files));
    viewer.Show();
    T::Testing::WaitForLayout(*viewer.window);
    T::TavixCanvasMediaViewer& media = *viewer.mediaViewer;
    for (int held = 1; held <= 16; ++held) {
        ASSERT_TRUE(T::Testing::WaitUntil([&] { return disk.Waited() >= held; }, 30s))
            << "player " << held << " never opened its file: " << media.GetMessage();
        tavix_test_ui::PressKeyNamed("Right");
    }
    EXPECT_TRUE(T::Testing::WaitUntil([&] { return media.GetCurrentIndex() == 16; }, 30s));
    EXPECT_TRUE(T::Testing::WaitUntil(
        [&] { return media.GetMessage().find("16 players wait on files that do not answer") != std::string::npos; },
        30s))
        << media.GetMessage();
    EXPECT_EQ(disk.Waited(), 16);
    EXPECT_FALSE(watchdog.Rescued()) << "the window waited on the share";
    viewer.window->Close();
    watchdog.Stop();
}

} // namespace
