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
#include "tavix_test_ui/ScreenReader.h"
#include "tavix_test_ui/XvfbEnvironment.h"

#include <gtest/gtest.h>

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

} // namespace
