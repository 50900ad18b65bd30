// The media viewer's animations, whose frames are made on a worker while the
// UI thread shows them: the picture changed and the viewer closed while
// frames are in flight. Run under ThreadSanitizer too.
#include "BrowseTestUtil.h"

#include "TavixCanvas/MediaViewer.h"
#include "TavixCanvas/Testing.h"
#include "tavix_test/TempDir.h"

#include <chrono>
#include <memory>
#include <string>

namespace {

using namespace std::chrono_literals;
using tavix_test::TempDir;

struct ShownViewer {
    std::shared_ptr<T::TavixCanvasWindowBase> window;
    std::shared_ptr<T::TavixCanvasMediaViewer> viewer;

    ShownViewer()
    {
        window = browse_test::ShowWindow(480, 360);
        window->GetLayout().SetFlexDirection(2).SetFlexAlignItems(3);
        viewer = std::make_shared<T::TavixCanvasMediaViewer>("viewer", 0, 0, 0, 0);
        viewer->EditItem().SetFlexGrow(1.0f).SetFlexShrink(1.0f);
        window->AddChild(viewer);
        browse_test::Settle(*window);
    }
    ~ShownViewer() { Close(); }
    ShownViewer(const ShownViewer&) = delete;
    ShownViewer& operator=(const ShownViewer&) = delete;

    // Lets go of the viewer and its window at once, as closing it does.
    void Close()
    {
        if (!window) {
            return;
        }
        viewer.reset();
        browse_test::Dispose(window);
        window.reset();
    }
    bool Plays(const std::string& path)
    {
        return T::Testing::WaitUntil(
            [&] { return viewer->GetCurrentPath() == path && viewer->GetState() == T::MediaViewerState::Animation; },
            60s);
    }
};

} // namespace

// Two animations of large frames (each one composited and fitted on the
// worker): the viewer goes back and forth between them while frames are
// made, then is closed with a frame under way; each plays when shown.
TEST(MediaFrames, AnAnimationChangedAndClosedWhileItsFramesAreMade)
{
    T::Testing::ProcessEvents();
    TempDir dir;
    ASSERT_TRUE(browse_test::WriteGifAnimation(dir.File("a.gif"), 1000, 1000, 40));
    ASSERT_TRUE(browse_test::WriteWebPAnimation(dir.File("b.webp"), 1000, 1000, 8));
    ShownViewer shown;
    ASSERT_TRUE(shown.viewer->OpenFolder(dir.Path(), "a.gif"));
    ASSERT_TRUE(shown.Plays(dir.File("a.gif"))) << shown.viewer->GetMessage();
    for (int turn = 0; turn < 4; ++turn) {
        const int index = (turn + 1) % 2;
        ASSERT_TRUE(shown.viewer->ShowIndex(index));
        const std::string path = dir.File(index == 0 ? "a.gif" : "b.webp");
        ASSERT_TRUE(shown.Plays(path)) << path << ": " << shown.viewer->GetMessage();
    }
    shown.Close();
    T::Testing::ProcessEvents();
}
