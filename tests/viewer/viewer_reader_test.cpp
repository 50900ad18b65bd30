// TavixViewer as a process under a screen reader: started without a file, its
// tree is read, a file is opened by the keys and the tree read again, then a
// video with its controls; the program prints no toolkit warning meanwhile.
#include "BrowseTestUtil.h"
#include "TavixCanvas/Testing.h"
#include "tavix_test/TempDir.h"
#include "tavix_test_ui/Programs.h"
#include "tavix_test_ui/RealInput.h"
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
using tavix_test_ui::TreeHas;

} // namespace

TEST(ViewerUnderAScreenReader, ReadingWhileFilesOpenPrintsNoToolkitWarning)
{
    tavix_test_ui::App(); // the display the program opens
    tavix_test::TempDir dir;
    ASSERT_TRUE(browse_test::MakePictureAndVideo(dir.Path())) << "GStreamer's elements for the test video are missing";

    tavix_test_ui::ScreenReaderSession reader(TAVIX_VIEWER_PROGRAM, {},
                                              {"HOME=" + dir.Path(), "ASAN_OPTIONS=detect_leaks=0"});
    ASSERT_EQ(reader.Started("TavixViewer"), "");
    std::vector<std::string> tree = reader.ReadTree();
    EXPECT_TRUE(TreeHas(tree, "push button 'Open...'")) << ::testing::PrintToString(tree);

    // The file dialog by the keys; a path typed opens its location field.
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return reader.Focused() != ""; })) << "nothing has the keyboard";
    tavix_test_ui::PressKeyCombo("Control_L+o");
    ASSERT_TRUE(reader.WaitForWindow("Open", std::chrono::seconds(60))) << reader.Output();
    reader.ReadTree();
    // The test display has no window manager to give the dialog the keys.
    tavix_test_ui::FocusShownWindow(tavix_test_ui::FindShownWindow("Open"));
    tavix_test_ui::PressKeyCombo("Control_L+l");
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return reader.Focused().rfind("text", 0) == 0; })) << reader.Focused();
    tavix_test_ui::TypeWithKeyboard(dir.File("one.png"));
    std::string typed;
    ASSERT_TRUE(T::Testing::WaitUntil([&] {
        reader.Focused(&typed);
        return typed == dir.File("one.png");
    })) << typed;
    tavix_test_ui::PressKeyNamed("Return");
    // The location field's completion may take a Return for itself on a loaded
    // machine: while the dialog is still shown, Return is pressed again.
    ASSERT_TRUE(T::Testing::WaitUntil(
        [&] {
            if (reader.WaitForWindow("one.png - 1/2 - TavixViewer", std::chrono::seconds(5)))
                return true;
            if (tavix_test_ui::FindShownWindow("Open") != 0)
                tavix_test_ui::PressKeyNamed("Return");
            return false;
        },
        std::chrono::seconds(90)))
        << reader.Output();
    tree = reader.ReadTree();
    // Nor the keys back to the window once the dialog is gone.
    tavix_test_ui::FocusShownWindow(tavix_test_ui::FindShownWindow("one.png - 1/2 - TavixViewer"));
    EXPECT_FALSE(TreeHas(tree, "push button 'Open...'")) << ::testing::PrintToString(tree);

    // The next file, a video: its controls come and are read.
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return reader.Focused() != ""; })) << "nothing has the keyboard";
    tavix_test_ui::PressKeyNamed("Right");
    ASSERT_TRUE(reader.WaitForWindow("two.avi - 2/2 - TavixViewer", std::chrono::seconds(60))) << reader.Output();
    ASSERT_TRUE(
        T::Testing::WaitUntil([&] { return TreeHas(reader.ReadTree(), "slider 'Volume'"); }, std::chrono::seconds(90)))
        << ::testing::PrintToString(reader.ReadTree());
    reader.ReadTree();

    EXPECT_EQ(reader.CloseAndWait("two.avi - 2/2 - TavixViewer"), "");
}
