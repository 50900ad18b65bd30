// TavixFiler walked as a screen reader walks it: Settings, the location
// field, a rename, the Delete question, a tab and the side panes opened and
// left by the keys, the whole tree read between the steps, every object met
// kept and read again after it went. The program prints no toolkit warning.
#include "TavixCanvas/Testing.h"
#include "tavix_test/TempDir.h"
#include "tavix_test_ui/Programs.h"
#include "tavix_test_ui/RealInput.h"
#include "tavix_test_ui/ScreenReader.h"
#include "tavix_test_ui/XvfbEnvironment.h"

#include <gdk/gdkx.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifndef TAVIX_FILER_PROGRAM
#error "TAVIX_FILER_PROGRAM names the program"
#endif

namespace {

namespace T = TavixCanvas;

// The program started on a folder of two files and a folder, walked by
// `steps` from its files, every object met read again, then closed.
void WalkFromTheFiles(const std::vector<tavix_test_ui::WalkStep>& steps)
{
    tavix_test_ui::App(); // the display the program opens
    tavix_test::TempDir dir;
    namespace fs = std::filesystem;
    fs::create_directories(dir.File("home/.config"));
    fs::create_directories(dir.File("work/inner"));
    for (const char* name : {"work/one.txt", "work/two.txt"})
        std::ofstream(dir.File(name)) << name;

    tavix_test_ui::ScreenReaderSession reader(
        TAVIX_FILER_PROGRAM, {dir.File("work")},
        {"HOME=" + dir.File("home"), "XDG_CONFIG_HOME=" + dir.File("home/.config"), "ASAN_OPTIONS=detect_leaks=0"});
    ASSERT_EQ(reader.StartedAndFocused("work - TavixFiler"), "");
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return reader.Has("icon", "two.txt"); }));
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return reader.Focused() != ""; })) << "nothing has the keyboard";
    reader.ReadTreeAndKeep();
    EXPECT_EQ(tavix_test_ui::WalkAsReader(reader, "work - TavixFiler", steps), "");
    reader.ReadKept();
    EXPECT_EQ(reader.CloseAndWait("work - TavixFiler"), "");
}

// From the files, where the keyboard is at the start: the question, the
// editor, Settings and the location field. Each walk is a shard of its own.
TEST(FilerWalkedByAReader, DialogsAndEditorsPrintNoToolkitWarning)
{
    WalkFromTheFiles({
        {{"Control_L+a", "Shift_L+Delete"}, "Delete", {"Tab"}},
        {{"Home", "F2"}, "", {}},
        {{"Control_L+comma"}, "TavixFiler - Settings", {"Tab", "Tab"}},
        {{"Control_L+l"}, "", {}},
    });
}

// A tab and the side panes opened and left by their keys.
TEST(FilerWalkedByAReader, ATabAndThePanesPrintNoToolkitWarning)
{
    WalkFromTheFiles({
        {{"Control_L+t"}, "", {}, "Control_L+w"},
        {{"Control_L+y"}, "", {}, "Control_L+y"},
        {{"Control_L+d"}, "", {}, "Control_L+d"},
        {{"F3"}, "", {}, "F3"},
    });
}

} // namespace

// A folder whose name holds a line break, in a tab beside another: its tab
// and title read, the tab strip laid out with the break shown as a mark on one line.
TEST(FilerWalkedByAReader, AFolderNameOfTwoLinesInTheTabsPrintsNoToolkitWarning)
{
    tavix_test_ui::App();
    tavix_test::TempDir dir;
    namespace fs = std::filesystem;
    fs::create_directories(dir.File("home/.config"));
    const std::string folder = dir.File("two\nlines");
    fs::create_directories(folder);
    std::ofstream(folder + "/one.txt") << "one";
    tavix_test_ui::ScreenReaderSession reader(
        TAVIX_FILER_PROGRAM, {folder},
        {"HOME=" + dir.File("home"), "XDG_CONFIG_HOME=" + dir.File("home/.config"), "ASAN_OPTIONS=detect_leaks=0"});
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return reader.Has("icon", "one.txt"); }, std::chrono::seconds(120)))
        << reader.Output();
    std::string title;
    for (const std::string& line : reader.ReadTree()) {
        if (line.rfind("  frame '", 0) == 0)
            title = line.substr(9, line.size() - 10);
    }
    ASSERT_NE(tavix_test_ui::FindShownWindow(title), 0u) << title;
    ASSERT_TRUE(tavix_test_ui::FocusShownWindow(tavix_test_ui::FindShownWindow(title)));
    reader.ReadTreeAndKeep();
    const std::vector<tavix_test_ui::WalkStep> steps = {
        {{"Control_L+t"}, "", {"Control_L+Page_Up", "Control_L+Page_Down"}, "Control_L+w"},
    };
    EXPECT_EQ(tavix_test_ui::WalkAsReader(reader, title, steps), "");
    // Two tabs: how the strip looks (saved to look at).
    tavix_test_ui::FocusShownWindow(tavix_test_ui::FindShownWindow(title));
    tavix_test_ui::PressKeyCombo("Control_L+t");
    const auto tabs = [&] {
        int count = 0;
        for (const std::string& line : reader.ReadTree())
            count += line.find("page tab 'two\u240Alines'") != std::string::npos ? 1 : 0;
        return count;
    };
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return tabs() == 2; })) << tabs();
    EXPECT_NE(tavix_test_ui::ScreenshotOfShownWindow(title, "filer-walk-two-line-tabs"), "");
    EXPECT_EQ(reader.CloseAndWait(title), "");
}
