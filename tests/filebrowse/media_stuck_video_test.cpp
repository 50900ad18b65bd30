// A video whose reads stop answering while it plays (a FUSE file system of
// the test's own serves it, then holds its reads): the viewer says the file
// does not answer, and Right shows the next file at once; the player stuck
// in the read is let go of off the UI thread. A watchdog lets the reads go
// when the window has waited too long, so that a window stuck in the kernel
// fails the case instead of hanging it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>

#include "BrowseTestUtil.h"
#include "TavixCanvas/MediaViewer.h"
#include "TavixCanvas/Testing.h"
#include "tavix_test/StuckMount.h"
#include "tavix_test/TempDir.h"
#include "tavix_test_ui/RealInput.h"

namespace {

using namespace browse_test;
using namespace std::chrono_literals;

class Watchdog {
public:
    Watchdog(tavix_test::StuckMount& disk, std::chrono::seconds after)
        : thread_([this, &disk, after] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!changed_.wait_for(lock, after, [&] { return stopped_; })) {
                  rescued_ = true;
                  disk.Answer();
              }
          })
    { }
    ~Watchdog() { Stop(); }
    void Stop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopped_ = true;
            changed_.notify_all();
        }
        if (thread_.joinable())
            thread_.join();
    }
    bool Rescued() const { return rescued_; }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopped_ = false;
    std::atomic<bool> rescued_{false};
    std::thread thread_;
};

TEST(MediaStuckVideo, AVideoWhoseReadsStopSaysSoAndTheNextFileShows)
{
    tavix_test::TempDir dir;
    if (!MakeVideo(dir.File("long.avi"), 320, 240, 900, 20)) // 45 s
        GTEST_SKIP() << "the media framework cannot make a test video here";
    SavePicture(dir.File("next.png"), "png", 40, 30, false, Solid(T::Color{30, 120, 200, 255}));
    const std::string mountPoint = dir.File("share");
    std::filesystem::create_directories(mountPoint);
    tavix_test::StuckMount disk(mountPoint);
    if (!disk.Mounted())
        GTEST_SKIP() << "a FUSE file system cannot be mounted here: " << disk.Error();
    std::ifstream in(dir.File("long.avi"), std::ios::binary);
    disk.SetMedia(std::string(std::istreambuf_iterator<char>(in), {}));

    auto window = ShowWindow(480, 360);
    window->GetLayout().SetFlexDirection(2).SetFlexAlignItems(3);
    auto viewer = std::make_shared<T::TavixCanvasMediaViewer>("viewer", 0, 0, 0, 0);
    viewer->EditItem().SetFlexGrow(1.0f).SetFlexShrink(1.0f);
    window->AddChild(viewer);
    Settle(*window);
    Watchdog watchdog(disk, 90s);

    ASSERT_TRUE(viewer->SetFiles({disk.Path("video.avi"), dir.File("next.png")}, 0));
    ASSERT_TRUE(
        T::Testing::WaitUntil([&] { return viewer->IsPlaying() && viewer->GetPlaybackPositionMs() > 500; }, 30s));
    disk.StopAnswering();
    EXPECT_TRUE(
        T::Testing::WaitUntil([&] { return viewer->GetMessage().find("does not answer") != std::string::npos; }, 60s))
        << viewer->GetMessage();
    viewer->Focus();
    tavix_test_ui::PressKeyNamed("Right");
    EXPECT_TRUE(T::Testing::WaitUntil(
        [&] { return viewer->GetCurrentIndex() == 1 && viewer->GetState() == T::MediaViewerState::Image; }, 30s))
        << viewer->GetMessage();
    EXPECT_FALSE(watchdog.Rescued()) << "the window waited on the stuck player";
    watchdog.Stop();
    Dispose(window);
}

// A file whose lookup never answers (its share went away): the viewer says
// its disk does not answer, and Right shows the next file.
TEST(MediaStuckVideo, AFileWhoseDiskDoesNotAnswerSaysSoAndTheNextFileShows)
{
    tavix_test::TempDir dir;
    SavePicture(dir.File("next.png"), "png", 40, 30, false, Solid(T::Color{30, 120, 200, 255}));
    const std::string mountPoint = dir.File("share");
    std::filesystem::create_directories(mountPoint);
    tavix_test::StuckMount disk(mountPoint);
    if (!disk.Mounted())
        GTEST_SKIP() << "a FUSE file system cannot be mounted here: " << disk.Error();
    auto window = ShowWindow(480, 360);
    window->GetLayout().SetFlexDirection(2).SetFlexAlignItems(3);
    auto viewer = std::make_shared<T::TavixCanvasMediaViewer>("viewer", 0, 0, 0, 0);
    viewer->EditItem().SetFlexGrow(1.0f).SetFlexShrink(1.0f);
    window->AddChild(viewer);
    Settle(*window);
    Watchdog watchdog(disk, 90s);

    ASSERT_TRUE(viewer->SetFiles({disk.Path("dead/far.png"), dir.File("next.png")}, 0));
    EXPECT_TRUE(
        T::Testing::WaitUntil([&] { return viewer->GetMessage().find("does not answer") != std::string::npos; }, 30s))
        << viewer->GetMessage();
    viewer->Focus();
    tavix_test_ui::PressKeyNamed("Right");
    EXPECT_TRUE(T::Testing::WaitUntil(
        [&] { return viewer->GetCurrentIndex() == 1 && viewer->GetState() == T::MediaViewerState::Image; }, 30s))
        << viewer->GetMessage();
    EXPECT_FALSE(watchdog.Rescued()) << "the window waited on the share";
    watchdog.Stop();
    Dispose(window);
}

} // namespace
