// TavixSocial walked as a screen reader walks it: each dialog, chooser and
// popover opened and left by the keys, the whole tree read between the steps,
// every object met kept and read again after its window went. The program
// prints no toolkit warning at any step.
#include "SocialProgramData.h"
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

#include <chrono>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace T = TavixCanvas;

TEST(SocialWalkedByAReader, DialogsChoosersAndPopoversPrintNoToolkitWarning)
{
    tavix_test_ui::App();
    tavix_test::EnsureLoopbackNoProxy();
    ASSERT_TRUE(TavixNet_Initialize(tavix_test::QuickConfig()).ok);
    tavix_fake::FakeMastodon mastodon;
    tavix_test::TempDir dir;
    TavixSocial::OutboxEntry entry;
    entry.draft.text = "Tomorrow's news";
    entry.scheduledAt = static_cast<std::int64_t>(std::time(nullptr)) + 86400;
    social_ui::WriteProgramData(dir.Path() + "/TavixSocial", mastodon, entry);
    // A draft with a picture: its chip and what schedules it are shown.
    const std::string picture = dir.Write("picture.png", "png");
    std::ofstream(dir.Path() + "/TavixSocial/draft.json")
        << R"({"text":"Draft with a picture","media":[{"path":")" << picture << R"("}]})";
    if (HasFatalFailure())
        return;
    tavix_test_ui::ScreenReaderSession reader(TAVIXSOCIAL_PROGRAM, {},
                                              {"XDG_DATA_HOME=" + dir.Path(), "ASAN_OPTIONS=detect_leaks=0"});
    ASSERT_EQ(reader.StartedAndFocused("TavixSocial"), "");
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return reader.Focused() != ""; })) << "nothing has the keyboard";
    reader.ReadTreeAndKeep();
    // Post later twice: objects of its first dialog are read while the second is shown.
    const std::vector<tavix_test_ui::WalkStep> steps = {
        {{"tab:push button 'Post later…'", "space"}, "Post later", {"tab:toggle button 'Date'", "space", "Escape"}},
        {{"tab:push button 'Add image…'", "space"}, "Attach image", {"Control_L+l"}},
        {{"tab:push button 'Add account…'", "space"}, "Add social account", {}},
        {{"tab:push button 'Post later…'", "space"}, "Post later", {}},
    };
    EXPECT_EQ(tavix_test_ui::WalkAsReader(reader, "TavixSocial", steps), "");
    reader.ReadKept();
    EXPECT_EQ(reader.CloseAndWait("TavixSocial"), "");
    TavixNet_Shutdown();
}

} // namespace
