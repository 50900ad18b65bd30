// TavixFiler as a process under a screen reader: started on a folder, its
// tree is read; a new tab and a folder typed into the location field, each
// read again. The keyboard is in the files each time, as the reader finds
// it, and the program prints no toolkit warning meanwhile.
#include "TavixCanvas/Testing.h"
#include "tavix_test/TempDir.h"
#include "tavix_test_ui/Programs.h"
#include "tavix_test_ui/RealInput.h"
#include "tavix_test_ui/ScreenReader.h"
#include "tavix_test_ui/XvfbEnvironment.h"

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
using tavix_test_ui::TreeHas;

// The reader finds the keyboard on a file of the list (or on the list).
bool FocusInFiles(tavix_test_ui::ScreenReaderSession& reader, const std::string& file)
{
    const std::string focused = reader.Focused();
    return focused.find("'" + file + "'") != std::string::npos || focused.rfind("table '", 0) == 0 ||
        focused.rfind("tree table '", 0) == 0 || focused.rfind("layered pane '", 0) == 0;
}

} // namespace

TEST(FilerUnderAScreenReader, ReadingWhileFoldersChangePrintsNoToolkitWarning)
{
    tavix_test_ui::App(); // the display the program opens
    tavix_test::TempDir dir;
    namespace fs = std::filesystem;
    fs::create_directories(dir.File("home/.config"));
    fs::create_directories(dir.File("work"));
    fs::create_directories(dir.File("other"));
    for (const char* name : {"work/one.txt", "work/two.txt", "other/a.txt", "other/b.txt"})
        std::ofstream(dir.File(name)) << name;

    tavix_test_ui::ScreenReaderSession reader(
        TAVIX_FILER_PROGRAM, {dir.File("work")},
        {"HOME=" + dir.File("home"), "XDG_CONFIG_HOME=" + dir.File("home/.config"), "ASAN_OPTIONS=detect_leaks=0"});
    ASSERT_EQ(reader.Started("work - TavixFiler"), "");
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return reader.Has("icon", "two.txt"); }));
    EXPECT_TRUE(TreeHas(reader.ReadTree(), "icon 'two.txt'"));
    EXPECT_TRUE(T::Testing::WaitUntil([&] { return FocusInFiles(reader, "one.txt"); }))
        << "at start: " << reader.Focused();

    // In order: the keys, the window's title after them, the file in view.
    const struct {
        std::vector<std::string> keys; // combos, or "type:" and text
        std::string title;
        std::string role; // of a file in the view
        std::string file;
    } steps[] = {
        {{"Control_L+l", "type:" + dir.File("other"), "Return"}, "other - TavixFiler", "icon", "a.txt"},
        {{"Control_L+t"}, "other - TavixFiler", "icon", "a.txt"},
        {{"Control_L+l", "type:" + dir.File("work"), "Return"}, "work - TavixFiler", "icon", "one.txt"},
        {{"Control_L+w"}, "other - TavixFiler", "icon", "a.txt"},
        {{"view:Details"}, "other - TavixFiler", "table cell", "a.txt"},
        {{"Control_L+l", "type:" + dir.File("work"), "Return"}, "work - TavixFiler", "table cell", "one.txt"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.keys.front() + " to " + step.title);
        for (const std::string& key : step.keys) {
            if (key.rfind("type:", 0) == 0) {
                ASSERT_TRUE(T::Testing::WaitUntil([&] { return reader.Focused().rfind("text '", 0) == 0; }))
                    << reader.Focused();
                tavix_test_ui::TypeWithKeyboard(key.substr(5));
            } else if (key == "view:Details") {
                // Through the reader, as its user picks a view (the first).
                ASSERT_TRUE(reader.Select("combo box", "View", 0)) << reader.Output();
            } else {
                tavix_test_ui::PressKeyCombo(key);
            }
        }
        ASSERT_TRUE(reader.WaitForWindow(step.title, std::chrono::seconds(60))) << reader.Output();
        ASSERT_TRUE(T::Testing::WaitUntil([&] { return reader.Has(step.role, step.file); }));
        if (step.keys.front() != "view:Details") {
            // (the view picked through the reader leaves the keyboard where it was)
            EXPECT_TRUE(T::Testing::WaitUntil([&] { return FocusInFiles(reader, step.file); })) << reader.Focused();
        }
        reader.ReadTree();
    }

    EXPECT_EQ(reader.CloseAndWait("work - TavixFiler"), "");
}
