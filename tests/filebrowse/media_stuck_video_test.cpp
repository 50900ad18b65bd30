// A video whose reads stop answering while it plays (a FUSE file system of
// the test's own serves it, then holds its reads): the viewer says the file
// does not answer, and Right shows the next file at once; the player stuck
// in the read is let go of off the UI thread. A watchdog lets the reads go
// when the window has waited too long, so that a window stuck in the kernel
// fails the case instead of hanging it.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "BrowseTestUtil.h"
#include "TavixCanvas/MediaViewer.h"
#include "TavixCanvas/Testing.h"
#include "tavix_test/StuckMount.h"
#include "tavix_test/TempDir.h"
#include "tavix_test_ui/Looks.h"
#include "tavix_test_ui/RealInput.h"

namespace {

using namespace browse_test;
using namespace std::chrono_literals;

// A share of the test's own, and beside it the picture shown next.
struct StuckShare : tavix_test::StuckShare {
    StuckShare() { SavePicture(dir.File("next.png"), "png", 40, 30, false, Solid(T::Color{30, 120, 200, 255})); }
};

// A media viewer filling the window.
std::shared_ptr<T::TavixCanvasMediaViewer> AddViewer(T::TavixCanvasWindowBase& window)
{
    window.GetLayout().SetFlexDirection(2).SetFlexAlignItems(3);
    auto viewer = std::make_shared<T::TavixCanvasMediaViewer>("viewer", 0, 0, 0, 0);
    viewer->EditItem().SetFlexGrow(1.0f).SetFlexShrink(1.0f);
    window.AddChild(viewer);
    Settle(window);
    return viewer;
}

// The viewer says the file does not answer (within `said`), and Right shows
// the next file, a picture.
void ExpectSaidNotAnsweringThenNextShows(T::TavixCanvasMediaViewer& viewer, std::chrono::seconds said)
{
    EXPECT_TRUE(
        T::Testing::WaitUntil([&] { return viewer.GetMessage().find("does not answer") != std::string::npos; }, said))
        << viewer.GetMessage();
    viewer.Focus();
    tavix_test_ui::PressKeyNamed("Right");
    EXPECT_TRUE(T::Testing::WaitUntil(
        [&] { return viewer.GetCurrentIndex() == 1 && viewer.GetState() == T::MediaViewerState::Image; }, 30s))
        << viewer.GetMessage();
}

TEST(MediaStuckVideo, AVideoWhoseReadsStopSaysSoAndTheNextFileShows)
{
    StuckShare share;
    if (!MakeVideo(share.dir.File("long.avi"), 320, 240, 900, 20)) // 45 s
        GTEST_SKIP() << "the media framework cannot make a test video here";
    if (!share.disk.Mounted())
        GTEST_SKIP() << "a FUSE file system cannot be mounted here: " << share.disk.Error();
    std::ifstream in(share.dir.File("long.avi"), std::ios::binary);
    share.disk.SetMedia(std::string(std::istreambuf_iterator<char>(in), {}));

    auto window = ShowWindow(480, 360);
    auto viewer = AddViewer(*window);
    tavix_test::StuckWatchdog watchdog(share.disk, 90s);

    ASSERT_TRUE(viewer->SetFiles({share.disk.Path("video.avi"), share.dir.File("next.png")}, 0));
    ASSERT_TRUE(
        T::Testing::WaitUntil([&] { return viewer->IsPlaying() && viewer->GetPlaybackPositionMs() > 500; }, 30s));
    share.disk.StopAnswering();
    ExpectSaidNotAnsweringThenNextShows(*viewer, 60s);
    EXPECT_FALSE(watchdog.Rescued()) << "the window waited on the stuck player";
    watchdog.Stop();
    Dispose(window);
}

// A file whose lookup never answers (its share went away): the viewer says
// its disk does not answer, and Right shows the next file.
TEST(MediaStuckVideo, AFileWhoseDiskDoesNotAnswerSaysSoAndTheNextFileShows)
{
    StuckShare share;
    if (!share.disk.Mounted())
        GTEST_SKIP() << "a FUSE file system cannot be mounted here: " << share.disk.Error();
    auto window = ShowWindow(480, 360);
    auto viewer = AddViewer(*window);
    tavix_test::StuckWatchdog watchdog(share.disk, 90s);

    ASSERT_TRUE(viewer->SetFiles({share.disk.Path("dead/far.png"), share.dir.File("next.png")}, 0));
    ExpectSaidNotAnsweringThenNextShows(*viewer, 30s);
    EXPECT_FALSE(watchdog.Rescued()) << "the window waited on the share";
    watchdog.Stop();
    Dispose(window);
}

// The video output's widget among the descendants of `widget` (the media
// framework's own widget type), or null.
GtkWidget* VideoWidgetIn(GtkWidget* widget)
{
    if (std::string(G_OBJECT_TYPE_NAME(widget)).find("Gst") != std::string::npos)
        return widget;
    GtkWidget* found = nullptr;
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* c = children; c && !found; c = c->next)
            found = VideoWidgetIn(GTK_WIDGET(c->data));
        g_list_free(children);
    }
    return found;
}

int ShownToplevels()
{
    int shown = 0;
    GList* tops = gtk_window_list_toplevels();
    for (GList* t = tops; t; t = t->next)
        shown += gtk_widget_get_visible(GTK_WIDGET(t->data)) ? 1 : 0;
    g_list_free(tops);
    return shown;
}

// A player whose open waits on its share while its window closes: once the
// share answers, its start finds no window, and it makes none of its own.
TEST(MediaStuckVideo, AVideoThatStartsAfterItsWindowClosedOpensNoWindowOfItsOwn)
{
    StuckShare share;
    if (!MakeVideo(share.dir.File("short.avi"), 160, 120, 40, 20))
        GTEST_SKIP() << "the media framework cannot make a test video here";
    if (!share.disk.Mounted())
        GTEST_SKIP() << "a FUSE file system cannot be mounted here: " << share.disk.Error();
    std::ifstream in(share.dir.File("short.avi"), std::ios::binary);
    share.disk.SetMedia(std::string(std::istreambuf_iterator<char>(in), {}));
    tavix_test_ui::LoggedCriticals logged;
    const int before = ShownToplevels();
    int most = before;
    gpointer video = nullptr;
    {
        auto window = ShowWindow(480, 360);
        auto viewer = AddViewer(*window);
        tavix_test::StuckWatchdog watchdog(share.disk, 90s);
        share.disk.HoldPlayerOpens();
        ASSERT_TRUE(viewer->SetFiles({share.disk.Path("video.avi")}, 0));
        ASSERT_TRUE(T::Testing::WaitUntil([&] { return share.disk.Waited() >= 1; }, 30s))
            << "the player's open never reached the share";
        GtkWidget* shown = VideoWidgetIn(GTK_WIDGET(window->GetGtkWindow()));
        ASSERT_NE(shown, nullptr) << "no video output in the window";
        video = shown;
        g_object_add_weak_pointer(G_OBJECT(shown), &video);
        Dispose(window);
        window.reset();
        viewer.reset(); // the window and its viewer went while the open waits
        share.disk.Answer();
        // The player starts now and then ends; its video widget goes with it.
        EXPECT_TRUE(T::Testing::WaitUntil(
            [&] {
                most = std::max(most, ShownToplevels());
                return video == nullptr;
            },
            60s))
            << "the let-go player's video output was never freed";
        EXPECT_FALSE(watchdog.Rescued());
        watchdog.Stop();
    }
    if (video)
        g_object_remove_weak_pointer(G_OBJECT(video), &video);
    EXPECT_EQ(most, before) << "a window was shown after the viewer's closed";
    EXPECT_TRUE(logged.Lines().empty()) << tavix_test_ui::JoinLines(logged.Lines());
}

} // namespace
