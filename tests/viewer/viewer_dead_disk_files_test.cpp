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

} // namespace
