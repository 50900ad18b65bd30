// TavixViewer walked as a screen reader walks it: the file chooser and the
// volume popup opened and left by the keys, the whole tree read between the
// steps, every object met kept and read again after it went. The program
// prints no toolkit warning.
#include "BrowseTestUtil.h"
#include "TavixCanvas/Testing.h"
#include "tavix_test/TempDir.h"
#include "tavix_test_ui/Programs.h"
#include "tavix_test_ui/ScreenReader.h"
#include "tavix_test_ui/XvfbEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#ifndef TAVIX_VIEWER_PROGRAM
#error "TAVIX_VIEWER_PROGRAM names the program"
#endif

namespace {

namespace T = TavixCanvas;

TEST(ViewerWalkedByAReader, ChooserAndVolumePopupPrintNoToolkitWarning)
{
    tavix_test_ui::App(); // the display the program opens
    tavix_test::TempDir dir;
    ASSERT_TRUE(browse_test::MakePictureAndVideo(dir.Path())) << "GStreamer's elements for the test video are missing";

    tavix_test_ui::ScreenReaderSession reader(TAVIX_VIEWER_PROGRAM, {dir.File("two.avi")},
                                              {"HOME=" + dir.Path(), "ASAN_OPTIONS=detect_leaks=0"});
    const std::string title = "two.avi - 2/2 - TavixViewer";
    ASSERT_EQ(reader.StartedAndFocused(title), "");
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return reader.Focused() != ""; })) << "nothing has the keyboard";
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return reader.Has("slider", "Volume"); }, std::chrono::seconds(90)));
    reader.ReadTreeAndKeep();
    const std::vector<tavix_test_ui::WalkStep> steps = {
        {{"Control_L+o"}, "Open", {"Control_L+l", "Tab"}},
        {{"tab:slider 'Volume'", "space"}, "", {"Up"}},
        {{"Control_L+o"}, "Open", {}},
        {{"tab:slider 'Volume'", "Return"}, "", {}},
    };
    EXPECT_EQ(tavix_test_ui::WalkAsReader(reader, title, steps), "");
    reader.ReadKept();
    EXPECT_EQ(reader.CloseAndWait(title), "");
}

} // namespace
