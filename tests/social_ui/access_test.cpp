// The program itself under a screen reader: while a reader walks its
// accessible tree and follows its events, and acts through it, the program
// goes on and prints no GLib CRITICAL line. Its window holds what can break a
// reader: a chip named by a file whose name is not UTF-8, a scheduled post,
// and the account dialog's rows that a network does not use (hidden).
#include "SocialProgramData.h"
#include "TavixCanvas/Base64.h"
#include "TavixCanvas/Testing.h"
#include "TavixNet.h"
#include "tavix_social_fakes/FakeMastodon.h"
#include "tavix_test/TempDir.h"
#include "tavix_test/TestValues.h"
#include "tavix_test_ui/Programs.h"
#include "tavix_test_ui/RealInput.h"
#include "tavix_test_ui/ScreenReader.h"
#include "tavix_test_ui/XvfbEnvironment.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace {

using namespace TavixSocial;

// The program's data folder below `home`: one Mastodon account with a post
// scheduled for tomorrow, and an unsent draft with a picture whose file name
// is Latin-1, not UTF-8 (kept as the draft file keeps such names).
void WriteData(const std::string& home, tavix_fake::FakeMastodon& mastodon, const std::string& picture)
{
    const std::string data = home + "/TavixSocial";
    OutboxEntry entry;
    entry.draft.text = "Tomorrow's news";
    entry.scheduledAt = static_cast<std::int64_t>(std::time(nullptr)) + 86400;
    social_ui::WriteProgramData(data, mastodon, entry);
    std::ofstream(data + "/draft.json") << R"({"text":"Draft with a picture","media":[{"path":"x","path_bytes":")"
                                        << TavixCanvas::Base64Encode(std::string_view(picture), false) << R"("}]})";
}

TEST(SocialUnderAScreenReader, ReadingAndActingPrintsNoCriticalLine)
{
    tavix_test_ui::App(); // the display the program opens
    tavix_test::EnsureLoopbackNoProxy();
    ASSERT_TRUE(TavixNet_Initialize(tavix_test::QuickConfig()).ok);
    tavix_fake::FakeMastodon mastodon;
    tavix_test::TempDir dir;
    const std::string picture = dir.Write("caf\xE9.png", "png");
    WriteData(dir.Path(), mastodon, picture);
    if (HasFatalFailure())
        return;

    tavix_test_ui::ScreenReaderSession reader(TAVIXSOCIAL_PROGRAM, {},
                                              {"XDG_DATA_HOME=" + dir.Path(), "ASAN_OPTIONS=detect_leaks=0"});
    ASSERT_EQ(reader.Error(), "");
    ASSERT_TRUE(reader.WaitForWindow("TavixSocial", std::chrono::seconds(120))) << reader.Output();
    const auto has = [](const std::vector<std::string>& tree, const std::string& part) {
        for (const std::string& line : tree) {
            if (line.find(part) != std::string::npos)
                return true;
        }
        return false;
    };
    std::vector<std::string> tree = reader.ReadTree();
    EXPECT_TRUE(has(tree, "push button 'Remove caf\xEF\xBF\xBD.png'")) << ::testing::PrintToString(tree);
    EXPECT_TRUE(has(tree, "“Tomorrow's news”")) << ::testing::PrintToString(tree);

    // The account dialog, through the reader: a network that uses fewer
    // fields hides the rows of the others.
    ASSERT_TRUE(reader.DoAction("push button", "Add account…", "click")) << reader.Output();
    ASSERT_TRUE(reader.WaitForWindow("Add social account")) << reader.Output();
    reader.ReadTree();
    ASSERT_TRUE(reader.Select("combo box", "Network", 2)) << reader.Output();
    ASSERT_TRUE(TavixCanvas::Testing::WaitUntil([&] { return has(reader.ReadTree(), "'(not used)'"); }));
    ASSERT_TRUE(reader.DoAction("push button", "Cancel", "click")) << reader.Output();

    // The dialog that schedules the draft, then the main window once more.
    ASSERT_TRUE(reader.DoAction("push button", "Post later…", "click")) << reader.Output();
    ASSERT_TRUE(reader.WaitForWindow("Post later")) << reader.Output();
    tree = reader.ReadTree();
    EXPECT_TRUE(has(tree, "toggle button 'Date' (")) << ::testing::PrintToString(tree);
    ASSERT_TRUE(reader.DoAction("push button", "Cancel", "click")) << reader.Output();
    reader.ReadTree();

    const unsigned long window = tavix_test_ui::FindShownWindow("TavixSocial");
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(tavix_test_ui::RequestCloseOfShownWindow(window));
    EXPECT_EQ(reader.WaitForExit(std::chrono::seconds(30)), 0) << reader.Output();
    EXPECT_EQ(reader.OutputLinesWith("CRITICAL"), "");
    EXPECT_EQ(reader.ToolkitWarnings(), "");
    EXPECT_EQ(reader.OutputLinesWith("UTF-8"), "");
    TavixNet_Shutdown();
}

// With a reader following: the post-later dialog and the picture chooser
// opened, each left with Escape, the window read after each: nothing prints
// a CRITICAL line.
TEST(SocialUnderAScreenReader, DialogsLeftWithEscapeLeaveNoCriticalLine)
{
    tavix_test_ui::App();
    tavix_test::EnsureLoopbackNoProxy();
    ASSERT_TRUE(TavixNet_Initialize(tavix_test::QuickConfig()).ok);
    tavix_fake::FakeMastodon mastodon;
    tavix_test::TempDir dir;
    WriteData(dir.Path(), mastodon, dir.Write("picture.png", "png"));
    if (HasFatalFailure())
        return;
    tavix_test_ui::ScreenReaderSession reader(TAVIXSOCIAL_PROGRAM, {},
                                              {"XDG_DATA_HOME=" + dir.Path(), "ASAN_OPTIONS=detect_leaks=0"});
    ASSERT_EQ(reader.StartedAndFocused("TavixSocial"), "");
    const unsigned long main = tavix_test_ui::FindShownWindow("TavixSocial");
    for (const auto& [button, title] : {std::pair<std::string, std::string>{"Post later…", "Post later"},
                                        std::pair<std::string, std::string>{"Add image…", "Attach image"}}) {
        SCOPED_TRACE(title);
        ASSERT_TRUE(reader.DoAction("push button", button, "click")) << reader.Output();
        ASSERT_TRUE(reader.WaitForWindow(title, std::chrono::seconds(60))) << reader.Output();
        reader.ReadTree();
        tavix_test_ui::FocusShownWindow(tavix_test_ui::FindShownWindow(title));
        tavix_test_ui::PressKeyNamed("Escape");
        ASSERT_TRUE(TavixCanvas::Testing::WaitUntil([&] { return tavix_test_ui::FindShownWindow(title) == 0; },
                                                    std::chrono::seconds(30)));
        tavix_test_ui::FocusShownWindow(main);
        ASSERT_TRUE(TavixCanvas::Testing::WaitUntil([&] { return reader.Focused() != ""; }, std::chrono::seconds(20)));
        reader.ReadTree();
        EXPECT_EQ(reader.ToolkitWarnings(), "") << title;
    }
    EXPECT_EQ(reader.CloseAndWait("TavixSocial"), "");
    EXPECT_EQ(reader.OutputLinesWith("CRITICAL"), "");
    TavixNet_Shutdown();
}

// As a screen reader user removes by the keys: each chip that goes or comes
// back is announced; the notice offering a removal back is a notification
// that holds its Undo button, and Ctrl+Z takes the removal back; a post
// scheduled is told too.
TEST(SocialUnderAScreenReader, ChipChangesAndTheUndoNoticeAreAnnounced)
{
    tavix_test_ui::App();
    tavix_test::EnsureLoopbackNoProxy();
    ASSERT_TRUE(TavixNet_Initialize(tavix_test::QuickConfig()).ok);
    tavix_fake::FakeMastodon mastodon;
    tavix_test::TempDir dir;
    WriteData(dir.Path(), mastodon, dir.Write("picture.png", "png"));
    if (HasFatalFailure())
        return;
    tavix_test_ui::ScreenReaderSession reader(TAVIXSOCIAL_PROGRAM, {},
                                              {"XDG_DATA_HOME=" + dir.Path(), "ASAN_OPTIONS=detect_leaks=0"});
    ASSERT_EQ(reader.StartedAndFocused("TavixSocial"), "");
    ASSERT_TRUE(TavixCanvas::Testing::WaitUntil([&] { return reader.Focused() != ""; })) << "nothing has the keyboard";
    // Tab on to the object that begins so (Ctrl+Tab leaves the post text).
    const auto tabTo = [&](const std::string& begin) {
        for (int i = 0; i < 40 && reader.Focused().rfind(begin, 0) != 0; ++i) {
            const std::string was = reader.Focused();
            tavix_test_ui::PressKeyCombo(was.rfind("text", 0) == 0 ? "Control_L+Tab" : "Tab");
            TavixCanvas::Testing::WaitUntil([&] { return reader.Focused() != was; }, std::chrono::seconds(5));
        }
        return reader.Focused().rfind(begin, 0) == 0;
    };
    const auto said = [&](std::chrono::steady_clock::time_point since, const std::string& part) {
        return reader.WaitForEvent(since, "object:announcement", [&](const tavix_test_ui::ReaderEvent& e) {
            return e.text.find(part) != std::string::npos;
        });
    };
    struct Case {
        std::string chip; // the remove button's name begins so
        std::string removed; // the notice
        std::string back; // what is said when it comes back
    };
    const Case cases[] = {
        {"push button 'Remove picture.png'", "Removed picture: picture.png", "Picture back: picture.png"},
        {"push button 'Remove @alice", "Removed: @alice", "Scheduled post back: @alice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.removed);
        ASSERT_TRUE(tabTo(c.chip)) << reader.Focused();
        auto since = std::chrono::steady_clock::now();
        tavix_test_ui::PressKeyNamed("space");
        const auto notice = said(since, c.removed);
        ASSERT_TRUE(notice) << reader.Output();
        EXPECT_NE(notice->text.find("Undo: Ctrl+Z"), std::string::npos) << notice->text;
        const std::vector<std::string> tree = reader.ReadTree();
        EXPECT_TRUE(tavix_test_ui::TreeHas(tree, "notification '" + c.removed)) << ::testing::PrintToString(tree);
        EXPECT_TRUE(tavix_test_ui::TreeHas(tree, "push button 'Undo'")) << ::testing::PrintToString(tree);
        since = std::chrono::steady_clock::now();
        tavix_test_ui::PressKeyCombo("Control_L+z");
        EXPECT_TRUE(said(since, c.back)) << reader.Output();
        EXPECT_TRUE(TavixCanvas::Testing::WaitUntil([&] { return reader.Focused().rfind(c.chip, 0) == 0; }))
            << reader.Focused();
    }
    // A post scheduled through the dialog is told with its chip's time.
    ASSERT_TRUE(reader.DoAction("push button", "Post later…", "click")) << reader.Output();
    ASSERT_TRUE(reader.WaitForWindow("Post later", std::chrono::seconds(60))) << reader.Output();
    const auto since = std::chrono::steady_clock::now();
    ASSERT_TRUE(reader.DoAction("push button", "Schedule", "click")) << reader.Output();
    const auto scheduled = said(since, "Post scheduled for ");
    ASSERT_TRUE(scheduled) << reader.Output();
    EXPECT_TRUE(tavix_test_ui::TreeHas(reader.ReadTree(), scheduled->text.substr(std::strlen("Post scheduled for "))))
        << scheduled->text;
    EXPECT_EQ(reader.CloseAndWait("TavixSocial"), "");
    TavixNet_Shutdown();
}

} // namespace
