// TavixFiler as a process under a screen reader, used by keys alone: a file
// renamed is read by its new name at once (and a link that broke by what it
// is now), the name editors take the keyboard and are read with their label,
// History and Favorites leave the keyboard in the view shown, Escape in the
// search field clears it and then leaves it, and a treemap's tiles tell their
// size. In the light and the dark variant of the theme.
#include "TavixCanvas/FileUtil.h"
#include "TavixCanvas/Testing.h"
#include "tavix_test/TempDir.h"
#include "tavix_test_ui/Programs.h"
#include "tavix_test_ui/RealInput.h"
#include "tavix_test_ui/ScreenReader.h"
#include "tavix_test_ui/XvfbEnvironment.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifndef TAVIX_FILER_PROGRAM
#error "TAVIX_FILER_PROGRAM names the program"
#endif

namespace {

namespace T = TavixCanvas;
namespace fs = std::filesystem;
using Reader = tavix_test_ui::ScreenReaderSession;

// A home with the folder "work" holding `files` (name, bytes).
struct Home {
    explicit Home(const std::vector<std::pair<std::string, std::size_t>>& files)
    {
        fs::create_directories(dir.File("home/.config"));
        fs::create_directories(dir.File("work"));
        for (const auto& [name, bytes] : files)
            std::ofstream(dir.File("work/" + name)) << std::string(bytes, 'x');
    }
    std::string Work(const std::string& name = "") const { return dir.File(name.empty() ? "work" : "work/" + name); }
    tavix_test::TempDir dir;
};

// TavixFiler on "work" under the reader, in the dark variant when asked;
// null (with the failure recorded) when it did not start.
std::unique_ptr<Reader> StartFiler(const Home& home, bool dark)
{
    tavix_test_ui::App(); // the display the program opens
    std::vector<std::string> environment = {"HOME=" + home.dir.File("home"),
                                            "XDG_CONFIG_HOME=" + home.dir.File("home/.config"),
                                            "ASAN_OPTIONS=detect_leaks=0"};
    if (dark)
        environment.push_back("GTK_THEME=Adwaita:dark");
    auto reader = std::make_unique<Reader>(TAVIX_FILER_PROGRAM, std::vector<std::string>{home.Work()}, environment);
    const std::string error = reader->Started("work - TavixFiler");
    if (!error.empty()) {
        ADD_FAILURE() << error;
        return nullptr;
    }
    return reader;
}

// The reader finds the keyboard on a file of the list, or on the list.
bool FocusInFiles(Reader& reader)
{
    const std::string focused = reader.Focused();
    for (const char* role : {"icon '", "table cell '", "table '", "tree table '", "layered pane '"}) {
        if (focused.rfind(role, 0) == 0)
            return true;
    }
    return false;
}

// Presses `combo` and waits until the reader finds the keyboard on `line`.
bool PressUntilFocused(Reader& reader, const std::string& combo, const std::string& line)
{
    tavix_test_ui::PressKeyCombo(combo);
    return T::Testing::WaitUntil([&] { return reader.Focused() == line; });
}

// Whether the event tells that the keyboard came to the object read as `line`.
bool FocusCameTo(const tavix_test_ui::ReaderEvent& event, const std::string& line)
{
    return event.detail1 == 1 && event.object == line;
}

// Presses `key` and waits until the reader hears the keyboard come to
// `line`: the time from the press to that event, or none when it never came.
std::optional<std::chrono::milliseconds> PressUntilHeard(Reader& reader, const std::string& key,
                                                         const std::string& line)
{
    const auto pressed = std::chrono::steady_clock::now();
    tavix_test_ui::PressKeyNamed(key);
    const auto heard = reader.WaitForEvent(pressed, "object:state-changed:focused",
                                           [&](const tavix_test_ui::ReaderEvent& e) { return FocusCameTo(e, line); });
    if (!heard)
        return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(heard->arrived - pressed);
}

} // namespace

// Details and List: a file renamed with F2 is heard by its new name on the
// keyboard's row within a second of Return (timed by the focus event the
// program sends, not by the reader's walks of the tree), Up and Down then
// move one row each; a link whose target went is read as it is now after F5.
// The old texts are nowhere in the tree.
TEST(FilerByKeyboard, RowsAreReadAsTheyAreShownAfterARenameAndARefresh)
{
    constexpr std::size_t kTargetBytes = 1234; // a size no other file has
    const std::string targetSize = T::FormatFileSize(kTargetBytes);
    const struct {
        int view; // in the View list
        const char* name;
        bool dark;
    } views[] = {{0, "details", false}, {1, "list", true}};
    for (const auto& view : views) {
        SCOPED_TRACE(view.name);
        Home home({{"alpha.txt", 10}, {"beta.txt", 20}, {"target.txt", kTargetBytes}});
        fs::create_symlink(home.Work("target.txt"), home.Work("link"));
        auto reader = StartFiler(home, view.dark);
        ASSERT_TRUE(reader);
        ASSERT_TRUE(reader->Select("combo box", "View", view.view)) << reader->Output();
        ASSERT_TRUE(T::Testing::WaitUntil([&] { return reader->Has("table cell", "alpha.txt"); }));
        ASSERT_TRUE(T::Testing::WaitUntil([&] { return FocusInFiles(*reader); })) << reader->Focused();
        // (Home on the row the keyboard is on already selects nothing.)
        // How long the program takes to answer a key now, on this machine as
        // loaded as it is: End and Home, each heard when the keyboard comes.
        const auto end = PressUntilHeard(*reader, "End", "table cell 'target.txt'");
        ASSERT_TRUE(end) << reader->Focused();
        const auto first = PressUntilHeard(*reader, "Home", "table cell 'alpha.txt'");
        ASSERT_TRUE(first) << reader->Focused();
        const std::chrono::milliseconds answer = std::max(*end, *first);

        // The editor: focused, named, holding the name.
        tavix_test_ui::PressKeyNamed("F2");
        std::string typed;
        ASSERT_TRUE(T::Testing::WaitUntil([&] { return reader->Focused(&typed) == "text 'File name'"; }))
            << reader->Focused();
        EXPECT_EQ(typed, "alpha.txt");
        tavix_test_ui::TypeWithKeyboard("renamed"); // over the name without its extension
        // Sorted by name: beta.txt, link, renamed.txt, target.txt.
        const auto renamed = PressUntilHeard(*reader, "Return", "table cell 'renamed.txt'");
        ASSERT_TRUE(renamed) << "the keyboard never came to the renamed row; it is on " << reader->Focused();
        // The rename is told as it is done, not on a later refresh: within
        // 1 s of Return beyond what a key takes to be answered meanwhile (a
        // loaded machine slows both alike; the rename itself is a few of them).
        const auto bound = std::chrono::milliseconds(1000) + 4 * answer;
        EXPECT_LE(renamed->count(), bound.count())
            << "the new name was heard " << renamed->count() << " ms after Return; a key is answered in "
            << answer.count() << " ms";
        EXPECT_EQ(reader->Focused(), "table cell 'renamed.txt'");
        EXPECT_FALSE(reader->Has("table cell", "alpha.txt")) << "the old name is still read";

        // Up lands on the row above the renamed one and stays there; Down goes back.
        const auto up = std::chrono::steady_clock::now();
        ASSERT_TRUE(PressUntilHeard(*reader, "Up", "table cell 'link'")) << reader->Focused();
        EXPECT_EQ(reader->Focused(), "table cell 'link'");
        std::string heard; // where the keyboard was heard to come since Up
        for (const auto& e : reader->EventsSince(up, "object:state-changed:focused",
                                                 [](const tavix_test_ui::ReaderEvent& e) { return e.detail1 == 1; }))
            heard += " " + e.object;
        EXPECT_EQ(heard.find("'beta.txt'"), std::string::npos) << "Up went past the row above:" << heard;
        ASSERT_TRUE(PressUntilHeard(*reader, "Down", "table cell 'renamed.txt'")) << reader->Focused();

        // The link's target goes; F5 shows the link as broken, and so it is read.
        if (view.view == 0) {
            ASSERT_TRUE(reader->Has("table cell", targetSize)) << "the link's size, before";
        }
        fs::remove(home.Work("target.txt"));
        tavix_test_ui::PressKeyNamed("F5");
        EXPECT_TRUE(T::Testing::WaitUntil([&] {
            return !reader->Has("table cell", "target.txt") && !reader->Has("table cell", targetSize);
        })) << "the old row is still read";
        EXPECT_TRUE(reader->Has("table cell", "link"));
        EXPECT_EQ(reader->CloseAndWait("work - TavixFiler"), "");
    }
}

// F2 and Shift+Ctrl+N in the icons, Details, the size bars and the treemap
// (whose editor is a popover of its own): the editor has the keyboard and is
// read as an editable text named for what it names, holding the name; Return
// renames, Escape cancels, and either gives the keyboard back to the files, in
// the drawn views to the item that was being named. Light, then dark.
TEST(FilerByKeyboard, TheNameEditorsTakeTheKeyboardAndAreRead)
{
    Home home({{"alpha.txt", 10}, {"beta.txt", 20}});
    const struct {
        bool dark;
        int view; // -1: the icons the program starts with
        const char* last; // the file End reaches in that view
        const char* keys;
        const char* focused;
        const char* text;
        const char* typed; // over the name without its extension
        const char* end; // the key that closes the editor
        const char* after; // the item the keyboard is on then ("": any file)
        const char* screenshot;
    } cases[] = {
        {false, -1, "", "F2", "text 'File name'", "alpha.txt", "", "Escape", "", "filer-rename-editor-icons"},
        {false, -1, "", "Shift_L+Control_L+n", "text 'Folder name'", "New folder", "", "Return", "",
         "filer-new-folder-editor-icons"},
        {false, 0, "beta.txt", "F2", "text 'File name'", "beta.txt", "", "Escape", "", "filer-rename-editor-details"},
        {false, 0, "beta.txt", "Shift_L+Control_L+n", "text 'Folder name'", "New folder (2)", "", "Escape", "", ""},
        {false, 6, "beta.txt", "F2", "text 'File name'", "beta.txt", "gamma", "Return", "icon 'gamma.txt'",
         "filer-rename-editor-size-bars"},
        {false, 6, "gamma.txt", "Shift_L+Control_L+n", "text 'Folder name'", "New folder (3)", "", "Escape",
         "icon 'New folder (3)'", ""},
        {true, 7, "gamma.txt", "F2", "text 'File name'", "gamma.txt", "", "Escape", "icon 'gamma.txt'",
         "filer-rename-editor-treemap-dark"},
        {true, 7, "gamma.txt", "Shift_L+Control_L+n", "text 'Folder name'", "New folder (4)", "fresh", "Return",
         "icon 'fresh'", "filer-new-folder-editor-treemap-dark"},
    };
    std::unique_ptr<Reader> reader;
    bool dark = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.keys) + " in view " + std::to_string(c.view) + (c.dark ? ", dark" : ""));
        if (!reader || dark != c.dark) {
            if (reader) {
                EXPECT_EQ(reader->CloseAndWait("work - TavixFiler"), "");
            }
            dark = c.dark;
            reader = StartFiler(home, dark);
            ASSERT_TRUE(reader);
            ASSERT_TRUE(T::Testing::WaitUntil([&] { return FocusInFiles(*reader); })) << reader->Focused();
            // The first key only puts the keyboard on the first item.
            tavix_test_ui::PressKeyNamed("Home");
            ASSERT_TRUE(T::Testing::WaitUntil([&] {
                const std::string on = reader->Focused();
                return on.rfind("icon '", 0) == 0 || on.rfind("table cell '", 0) == 0;
            })) << reader->Focused();
        }
        if (c.view < 0) {
            ASSERT_TRUE(PressUntilFocused(*reader, "Home", "icon 'alpha.txt'")) << reader->Focused();
        } else {
            ASSERT_TRUE(reader->Select("combo box", "View", c.view)) << reader->Output();
            const std::string role = c.view < 2 ? "table cell" : "icon";
            ASSERT_TRUE(T::Testing::WaitUntil([&] { return reader->Has(role, "alpha.txt"); }));
            tavix_test_ui::PressKeyNamed("End");
            ASSERT_TRUE(T::Testing::WaitUntil([&] {
                return reader->Focused().rfind(role + " '" + c.last + "'", 0) == 0;
            })) << reader->Focused();
        }
        tavix_test_ui::PressKeyCombo(c.keys);
        std::string text;
        ASSERT_TRUE(T::Testing::WaitUntil([&] { return reader->Focused(&text) == c.focused; }))
            << reader->Focused() << "\n"
            << tavix_test_ui::TreeHas(reader->ReadTree(), "text '");
        EXPECT_EQ(text, c.text);
        if (*c.screenshot) {
            EXPECT_NE(tavix_test_ui::ScreenshotOfShownWindow("work - TavixFiler", c.screenshot), "");
        }
        if (*c.typed) {
            tavix_test_ui::TypeWithKeyboard(c.typed);
        }
        tavix_test_ui::PressKeyNamed(c.end);
        EXPECT_TRUE(T::Testing::WaitUntil([&] {
            return *c.after ? reader->Focused().rfind(c.after, 0) == 0 : FocusInFiles(*reader);
        })) << reader->Focused();
    }
    EXPECT_TRUE(fs::is_directory(home.Work("New folder")));
    EXPECT_TRUE(fs::is_directory(home.Work("fresh")));
    EXPECT_TRUE(fs::exists(home.Work("gamma.txt")));
    EXPECT_FALSE(fs::exists(home.Work("beta.txt")));
    EXPECT_EQ(reader->CloseAndWait("work - TavixFiler"), "");
}

// Ctrl+Y and Ctrl+D, each way and from one view to the other: the keyboard
// is in the list of the view shown after each.
TEST(FilerByKeyboard, HistoryAndFavoritesKeepTheKeyboardInTheViewShown)
{
    Home home({{"alpha.txt", 10}});
    auto reader = StartFiler(home, true);
    ASSERT_TRUE(reader);
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return FocusInFiles(*reader); })) << reader->Focused();
    ASSERT_TRUE(PressUntilFocused(*reader, "Home", "icon 'alpha.txt'")) << reader->Focused();
    const struct {
        const char* keys;
        const char* title;
    } steps[] = {
        {"Control_L+y", "History - TavixFiler"},   {"Control_L+y", "work - TavixFiler"},
        {"Control_L+d", "Favorites - TavixFiler"}, {"Control_L+d", "work - TavixFiler"},
        {"Control_L+y", "History - TavixFiler"},   {"Control_L+d", "Favorites - TavixFiler"},
        {"Control_L+y", "History - TavixFiler"},   {"Control_L+y", "work - TavixFiler"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.keys) + " to " + step.title);
        tavix_test_ui::PressKeyCombo(step.keys);
        ASSERT_TRUE(reader->WaitForWindow(step.title)) << reader->Output();
        EXPECT_TRUE(T::Testing::WaitUntil([&] { return FocusInFiles(*reader); })) << "'" << reader->Focused() << "'";
    }
    EXPECT_TRUE(T::Testing::WaitUntil([&] { return reader->Focused() == "icon 'alpha.txt'"; }))
        << "the file the keyboard was on: " << reader->Focused();
    EXPECT_EQ(reader->CloseAndWait("work - TavixFiler"), "");
}

// Escape in the search field: the first clears the query (the folder is back
// in place of the results), the next gives the keyboard back to the files.
TEST(FilerByKeyboard, EscapeInTheSearchFieldClearsItThenLeavesIt)
{
    Home home({{"alpha.txt", 10}, {"beta.txt", 20}});
    auto reader = StartFiler(home, false);
    ASSERT_TRUE(reader);
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return FocusInFiles(*reader); })) << reader->Focused();
    tavix_test_ui::PressKeyCombo("Control_L+f");
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return reader->Focused().rfind("text '", 0) == 0; })) << reader->Focused();
    const std::string field = reader->Focused();
    tavix_test_ui::TypeWithKeyboard("alph");
    tavix_test_ui::PressKeyNamed("Return");
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return reader->Has("label", "1 result for \"alph\""); }))
        << "the search never ended";
    EXPECT_FALSE(reader->Has("icon", "beta.txt"));

    tavix_test_ui::PressKeyNamed("Escape");
    std::string text = "alph";
    EXPECT_TRUE(T::Testing::WaitUntil([&] { return reader->Focused(&text) == field && text.empty(); }))
        << reader->Focused() << " '" << text << "'";
    EXPECT_TRUE(T::Testing::WaitUntil([&] { return reader->Has("icon", "beta.txt"); })) << "the folder is back";
    tavix_test_ui::PressKeyNamed("Escape");
    EXPECT_TRUE(T::Testing::WaitUntil([&] { return FocusInFiles(*reader); })) << reader->Focused();
    EXPECT_EQ(reader->CloseAndWait("work - TavixFiler"), "");
}

// The treemap's tiles, in the dark variant: each is read with its name and,
// as its description, the size its tile shows.
TEST(FilerByKeyboard, TreemapTilesTellTheirSize)
{
    Home home({{"alpha.txt", 3000}, {"beta.txt", 70000}, {"gamma.txt", 1200000}});
    auto reader = StartFiler(home, true);
    ASSERT_TRUE(reader);
    ASSERT_TRUE(reader->Select("combo box", "View", 7)) << reader->Output();
    for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::uint64_t>>{
             {"alpha.txt", 3000}, {"beta.txt", 70000}, {"gamma.txt", 1200000}}) {
        const std::string line = "icon '" + name + "' (" + T::FormatFileSize(bytes) + ")";
        EXPECT_TRUE(T::Testing::WaitUntil([&] { return tavix_test_ui::TreeHas(reader->ReadTree(), line); })) << line;
    }
    EXPECT_NE(tavix_test_ui::ScreenshotOfShownWindow("work - TavixFiler", "filer-treemap-dark"), "");
    EXPECT_EQ(reader->CloseAndWait("work - TavixFiler"), "");
}
