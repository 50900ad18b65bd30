// TavixViewer stepping through files of a share that stopped answering (a
// FUSE file system of the test's own): once the viewer said the disk does not
// answer, each step is as quick as one through local files that are not
// there, and a local picture still shows. A watchdog lets the share answer when the
// window has waited too long, so that a window stuck in the kernel fails the
// case instead of hanging it.
#include "TavixCanvas/MediaViewer.h"
#include "TavixCanvas/Testing.h"
#include "TavixViewerWindow.h"
#include "tavix_test/SolidPicture.h"
#include "tavix_test/StuckMount.h"
#include "tavix_test_ui/XvfbEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace T = TavixCanvas;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 12;

// The time SetFiles and a step to each next file take.
Clock::duration StepThrough(T::TavixCanvasMediaViewer& viewer, const std::vector<std::string>& files)
{
    const Clock::time_point start = Clock::now();
    viewer.SetFiles(files, 0);
    for (std::size_t i = 1; i < files.size(); ++i) {
        viewer.ShowNext();
        T::Testing::ProcessEvents();
    }
    return Clock::now() - start;
}

std::vector<std::string> Files(const std::string& folder)
{
    std::vector<std::string> files;
    for (int i = 0; i < kFiles; ++i)
        files.push_back(folder + "/picture-" + std::to_string(i) + ".png");
    return files;
}

TEST(ViewerDeadDiskFiles, FilesWhoseStatusDoesNotAnswerLeaveTheWindowActing)
{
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
        ASSERT_TRUE(viewer.Initialize({local}));
        viewer.Show();
        T::Testing::WaitForLayout(*viewer.window);
        T::TavixCanvasMediaViewer& media = *viewer.mediaViewer;
        // Once the viewer said the share does not answer, no step waits on it.
        media.SetFiles({disk.Path("dead/first.png")}, 0);
        ASSERT_TRUE(
            T::Testing::WaitUntil([&] { return media.GetMessage().find("does not answer") != std::string::npos; }, 30s))
            << media.GetMessage();
        // The ordinary step: local files that are not there (their status answers at once).
        const Clock::duration ordinary = StepThrough(media, Files(share.dir.File("none")));
        const Clock::duration dead = StepThrough(media, Files(disk.Path("dead")));
        EXPECT_LE(dead, 1s + 2 * ordinary)
            << kFiles << " files of the share took "
            << std::chrono::duration_cast<std::chrono::milliseconds>(dead).count() << " ms, local ones "
            << std::chrono::duration_cast<std::chrono::milliseconds>(ordinary).count() << " ms";
        EXPECT_EQ(media.GetCurrentPath(), disk.Path("dead/picture-" + std::to_string(kFiles - 1) + ".png"));
        EXPECT_TRUE(
            T::Testing::WaitUntil([&] { return media.GetMessage().find("does not answer") != std::string::npos; }, 30s))
            << media.GetMessage();
        media.SetFiles({local}, 0);
        EXPECT_TRUE(
            T::Testing::WaitUntil([&] { return media.GetCurrentPath() == local && media.GetMessage().empty(); }, 30s))
            << media.GetMessage();
        EXPECT_FALSE(watchdog.Rescued()) << "the window waited on the share";
        viewer.window->Close();
    }
    watchdog.Stop();
}

// A share not yet known silent: what is asked of it is never waited for on
// the window's thread, not even for an answer that comes at once. A step
// keeps the picture before until its answer; an open says what it opens,
// then that the disk does not answer, and shows the answer when it comes.
TEST(ViewerDeadDiskFiles, AFirstLookAtAShareIsNeverWaitedFor)
{
    tavix_test_ui::App();
    tavix_test::StuckShare quick; // answers each look once it waits
    tavix_test::StuckShare silent;
    const std::string local = quick.dir.File("local.png");
    ASSERT_TRUE(tavix_test::SaveSolidPng(local, 64, 48, 0x3080c0ff, true));
    if (!quick.disk.Mounted() || !silent.disk.Mounted())
        GTEST_SKIP() << "a FUSE file system cannot be mounted here: " << quick.disk.Error() << silent.disk.Error();
    tavix_test::StuckWatchdog quickWatchdog(quick.disk, 60s);
    tavix_test::StuckWatchdog silentWatchdog(silent.disk, 60s);
    {
        TavixViewer::TavixViewerWindow viewer;
        ASSERT_TRUE(viewer.Initialize({local}));
        viewer.Show();
        T::Testing::WaitForLayout(*viewer.window);
        T::TavixCanvasMediaViewer& media = *viewer.mediaViewer;
        ASSERT_TRUE(T::Testing::WaitUntil([&] { return media.GetState() == T::MediaViewerState::Image; }, 30s))
            << media.GetMessage();

        std::thread answering([&] {
            quick.disk.WaitForAWaitingCall(60s);
            quick.disk.Answer();
        });
        media.SetFiles({local, quick.disk.Path("dead/next.png")}, 0);
        ASSERT_TRUE(T::Testing::WaitUntil([&] { return media.GetState() == T::MediaViewerState::Image; }, 30s));
        EXPECT_TRUE(media.ShowNext());
        EXPECT_EQ(media.GetState(), T::MediaViewerState::Loading) << media.GetMessage();
        EXPECT_TRUE(
            T::Testing::WaitUntil([&] { return media.GetMessage().find("No such file") != std::string::npos; }, 30s))
            << "the answer is shown when it comes: " << media.GetMessage();
        answering.join();

        const std::string folder = silent.disk.Path("dead/pictures");
        EXPECT_TRUE(media.OpenPath(folder));
        EXPECT_EQ(media.GetMessage().find("\"pictures\""), std::string::npos)
            << "what was shown stays while the disk has a moment: " << media.GetMessage();
        EXPECT_TRUE(T::Testing::WaitUntil([&] { return media.GetMessage().find("Opening") == 0; }, 30s))
            << media.GetMessage();
        T::Testing::SaveScreenshot(*viewer.window, tavix_test_ui::ScreenshotDir() + "/viewer-opening.png");
        EXPECT_TRUE(T::Testing::WaitUntil(
            [&] { return media.GetMessage().find("its disk does not answer") != std::string::npos; }, 30s))
            << media.GetMessage();
        T::Testing::SaveScreenshot(*viewer.window, tavix_test_ui::ScreenshotDir() + "/viewer-open-unanswered.png");
        silent.disk.Answer();
        EXPECT_TRUE(T::Testing::WaitUntil(
            [&] { return media.GetMessage().find("\"pictures\": No such file") != std::string::npos; }, 30s))
            << media.GetMessage();
        EXPECT_FALSE(quickWatchdog.Rescued() || silentWatchdog.Rescued()) << "the window waited on a share";
        viewer.window->Close();
    }
    quickWatchdog.Stop();
    silentWatchdog.Stop();
}

} // namespace
