// The file manager's commands on a share that stopped answering (a FUSE file
// system of the test's own): after each, Ctrl+L to a local folder is acted on
// within a second plus twice the window's ordinary step, and the window never
// waited on the share (a watchdog lets the share answer when it did, so that
// such a window fails its case instead of hanging it).
#include "FilerFixture.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BrowseTestUtil.h"
#include "tavix_test/StuckMount.h"
#include "tavix_test_ui/Programs.h"
#include "tavix_test_ui/RealInput.h"
#include "tavix_test_ui/XvfbEnvironment.h"

#ifndef TAVIX_FILER_PROGRAM
#error "TAVIX_FILER_PROGRAM names the program"
#endif

namespace {

using namespace filer_ui_test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What a row has: a home with a share mounted in it and the window on the home.
struct Place {
    FilerHome& home;
    tavix_test::StuckMount& disk;
    TavixFiler::TavixFilerWindow& filer;
};

struct CommandRow {
    const char* name;
    // Brings the window where the command acts on the share (the share still answers what it shows).
    std::function<void(Place&)> prepare;
    // The command, by its keys where it has some.
    std::function<void(Place&)> act;
};

// Ctrl+L, the path, Return; the time until the window shows the folder.
Clock::duration GoToLocal(TavixFiler::TavixFilerWindow& filer, const std::string& path)
{
    const Clock::time_point start = Clock::now();
    tavix_test_ui::PressKeyCombo("Control_L+l");
    EXPECT_TRUE(T::Testing::WaitUntil([&] { return filer.locationInput->HasFocus(); }, 30s));
    filer.locationInput->SetText("");
    tavix_test_ui::TypeWithKeyboard(path);
    tavix_test_ui::PressKeyNamed("Return");
    EXPECT_TRUE(T::Testing::WaitUntil([&] { return ActivePath(filer) == path; }, 30s)) << ActivePath(filer);
    return Clock::now() - start;
}

// Not Settle: it waits for every read, and some on the share never end.
void GiveListTheKeys(TavixFiler::TavixFilerWindow& filer)
{
    gtk_widget_grab_focus(filer.activeFiler->GetViewWidget());
    T::Testing::ProcessEvents();
}

void ShowFolder(Place& at, const std::string& folder)
{
    at.filer.NavigateTo(folder);
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return ActivePath(at.filer) == folder; }, 30s))
        << "the share's folder " << folder << " was not shown: " << StatusText(at.filer);
    GiveListTheKeys(at.filer);
}

void SaysNotAnswering(Place& at)
{
    EXPECT_TRUE(
        T::Testing::WaitUntil([&] { return StatusText(at.filer).find("does not answer") != std::string::npos; }, 30s))
        << StatusText(at.filer);
}

// F2 on the share's file, a new name typed, Return: its disk is asked, and
// does not answer.
void RenameOnTheShare(Place& at)
{
    T::TavixCanvasFilerWidget& list = *at.filer.activeFiler;
    ASSERT_TRUE(list.SelectPath(at.disk.Path("names/draft.txt")));
    tavix_test_ui::PressKeyNamed("F2");
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return list.IsRenaming(); }, 30s)) << StatusText(at.filer);
    tavix_test_ui::TypeWithKeyboard("final"); // over the name's stem
    tavix_test_ui::PressKeyNamed("Return");
    SaysNotAnswering(at);
}

void ShowNames(Place& at)
{
    ShowFolder(at, at.disk.Path("names"));
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return IndexOfName(*at.filer.activeFiler, "draft.txt") >= 0; }, 30s));
}

const CommandRow kRows[] = {
    {"GoTo", nullptr,
     [](Place& at) {
         tavix_test_ui::PressKeyCombo("Control_L+l");
         ASSERT_TRUE(T::Testing::WaitUntil([&] { return at.filer.locationInput->HasFocus(); }));
         at.filer.locationInput->SetText("");
         tavix_test_ui::TypeWithKeyboard(at.disk.Path("dead/inside"));
         tavix_test_ui::PressKeyNamed("Return");
         SaysNotAnswering(at);
     }},
    {"NewTab", [](Place& at) { ShowFolder(at, at.disk.Path("quiet")); },
     [](Place&) { tavix_test_ui::PressKeyCombo("Control_L+t"); }},
    {"NextTab",
     [](Place& at) {
         at.filer.AddNewTab(at.disk.Path("silent"), false);
         GiveListTheKeys(at.filer);
     },
     [](Place& at) {
         tavix_test_ui::PressKeyCombo("Control_L+Tab");
         ASSERT_TRUE(T::Testing::WaitUntil([&] { return at.filer.tabContainer->activeTabIndex == 1; }, 30s));
         SaysNotAnswering(at);
     }},
    {"NewFolder", [](Place& at) { ShowFolder(at, at.disk.Path("quiet")); },
     [](Place& at) {
         tavix_test_ui::PressKeyCombo("Control_L+Shift_L+n");
         SaysNotAnswering(at);
     }},
    {"NewFile", [](Place& at) { ShowFolder(at, at.disk.Path("quiet")); },
     [](Place& at) {
         at.filer.commands->Run("new-file");
         SaysNotAnswering(at);
     }},
    {"FolderTree", nullptr,
     [](Place& at) {
         // The tree follows a folder of the share, and its node is expanded.
         at.filer.SyncTreeSelection(at.disk.Path("quiet"));
         const std::string share = at.disk.Path("quiet").substr(0, at.disk.Path("quiet").rfind('/'));
         ASSERT_TRUE(T::Testing::WaitUntil([&] { return at.filer.folderTree->FindNode(share) != nullptr; }, 30s));
         at.filer.folderTree->ExpandNode(at.filer.folderTree->FindNode(share));
     }},
    {"Refresh", [](Place& at) { ShowFolder(at, at.disk.Path("quiet")); },
     [](Place&) { tavix_test_ui::PressKeyNamed("F5"); }},
    {"Rename", ShowNames, RenameOnTheShare},
};

class FilerDeadDiskCommands : public ::testing::TestWithParam<CommandRow> {
protected:
    void SetUp() override
    {
        if (!disk.Mounted())
            GTEST_SKIP() << "a FUSE file system cannot be mounted here: " << disk.Error();
        // Known before the window looks at the share's root, where a lookup waits.
        struct stat st { };
        ASSERT_EQ(::stat(disk.Path("quiet").c_str(), &st), 0) << "the share does not answer its own folder";
        ASSERT_EQ(::stat(disk.Path("names/draft.txt").c_str(), &st), 0) << "the share does not answer its own file";
    }

    FilerHome home;
    std::string mountPoint = home.Folder("share");
    tavix_test::StuckMount disk{mountPoint};
};

TEST_P(FilerDeadDiskCommands, LeavesTheWindowActing)
{
    const CommandRow& row = GetParam();
    const std::string before = home.Folder("before");
    const std::string after = home.Folder("after");
    auto filer = OpenFiler(home.Home());
    ASSERT_TRUE(filer);
    FocusList(*filer);
    // The window's ordinary step: the same keys to a local folder.
    const Clock::duration step = GoToLocal(*filer, before);
    ASSERT_EQ(ActivePath(*filer), before);
    Place at{home, disk, *filer};
    tavix_test::StuckWatchdog watchdog(disk, 20s);
    if (row.prepare)
        row.prepare(at);
    if (!HasFatalFailure()) {
        row.act(at);
        const Clock::duration taken = GoToLocal(*filer, after);
        // The ordinary step again: a load that slowed the timed step slows it too,
        // a window the command held does not.
        const Clock::duration ordinary = std::max(step, GoToLocal(*filer, before));
        EXPECT_LE(taken, 1s + 2 * ordinary)
            << "Ctrl+L after " << row.name << " took "
            << std::chrono::duration_cast<std::chrono::milliseconds>(taken).count() << " ms; the ordinary step "
            << std::chrono::duration_cast<std::chrono::milliseconds>(ordinary).count() << " ms";
    }
    EXPECT_FALSE(watchdog.Rescued()) << "the window waited on the share";
    watchdog.Stop();
    CloseFiler(filer);
}

INSTANTIATE_TEST_SUITE_P(Commands, FilerDeadDiskCommands, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<CommandRow>& info) { return std::string(info.param.name); });

// Each tab keeps its own word that a disk does not answer: a new folder on the
// share is said not to answer in its tab, not in another one, and again when
// its tab is shown again.
TEST_F(FilerDeadDiskCommands, EachTabKeepsItsOwnMessage)
{
    auto filer = OpenFiler(home.Home());
    ASSERT_TRUE(filer);
    Place at{home, disk, *filer};
    tavix_test::StuckWatchdog watchdog(disk, 60s);
    ShowFolder(at, disk.Path("quiet"));
    ASSERT_FALSE(HasFatalFailure());
    filer->CreateNewFolder();
    SaysNotAnswering(at);
    filer->AddNewTab(home.Home(), true);
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return !filer->activeFiler->IsListing(); }, 30s));
    EXPECT_EQ(StatusText(*filer).find("does not answer"), std::string::npos) << StatusText(*filer);
    filer->StepTab(-1);
    EXPECT_NE(StatusText(*filer).find("does not answer"), std::string::npos) << StatusText(*filer);
    EXPECT_FALSE(watchdog.Rescued()) << "the window waited on the share";
    watchdog.Stop();
    CloseFiler(filer);
}

// A rename the share answers late: meanwhile its row keeps its name and a
// second rename of it is refused; once the share answers, the file is renamed
// once and its row shows the new name, selected.
TEST_F(FilerDeadDiskCommands, RenameAnsweredLateIsDoneOnce)
{
    auto filer = OpenFiler(home.Home());
    ASSERT_TRUE(filer);
    FocusList(*filer);
    Place at{home, disk, *filer};
    tavix_test::StuckWatchdog watchdog(disk, 60s);
    ShowNames(at);
    ASSERT_FALSE(HasFatalFailure());
    RenameOnTheShare(at);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_NE(StatusText(*filer).find("cannot rename \"draft.txt\" yet"), std::string::npos) << StatusText(*filer);
    EXPECT_TRUE(std::filesystem::exists(browse_test::Screenshot(*filer->window, "filer_rename_not_answered")));
    T::TavixCanvasFilerWidget& list = *filer->activeFiler;
    ASSERT_GE(IndexOfName(list, "draft.txt"), 0) << "the row held while the share is asked";
    EXPECT_FALSE(list.StartRename(IndexOfName(list, "draft.txt")));
    EXPECT_TRUE(T::Testing::WaitUntil([&] { return StatusText(*filer).find("again yet") != std::string::npos; }, 30s))
        << StatusText(*filer);
    EXPECT_FALSE(list.IsRenaming());
    EXPECT_EQ(disk.Renamed(), 0);

    disk.Answer();
    EXPECT_TRUE(T::Testing::WaitUntil(
        [&] {
            const auto selected = list.GetSelectedEntries();
            return IndexOfName(list, "final.txt") >= 0 && IndexOfName(list, "draft.txt") < 0 && selected.size() == 1u &&
                selected[0].name == "final.txt";
        },
        30s))
        << StatusText(*filer);
    EXPECT_EQ(disk.Renamed(), 1);
    EXPECT_EQ(disk.NamesFile(), "final.txt");
    EXPECT_FALSE(watchdog.Rescued()) << "the window waited on the share";
    watchdog.Stop();
    CloseFiler(filer);
}

// The program on a folder of the share while its reads of the share's root
// wait: SIGTERM takes the window away at once; the process ends once the
// share answers again.
TEST_F(FilerDeadDiskCommands, SigtermWithReadsStuckOnTheShareTakesTheWindowAway)
{
    const std::string folder = disk.Path("quiet");
    const std::string title = "quiet - TavixFiler";
    std::vector<gchar*> argv = {const_cast<gchar*>(TAVIX_FILER_PROGRAM), const_cast<gchar*>(folder.c_str()), nullptr};
    gchar** env = g_get_environ();
    env = g_environ_setenv(env, "ASAN_OPTIONS", "detect_leaks=0", TRUE);
    env = g_environ_setenv(env, "HOME", home.Home().c_str(), TRUE);
    GPid pid = 0;
    GError* error = nullptr;
    const bool started =
        g_spawn_async(nullptr, argv.data(), env, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, &error);
    g_strfreev(env);
    ASSERT_TRUE(started) << (error ? error->message : "");
    const bool shown = T::Testing::WaitUntil([&] { return tavix_test_ui::FindShownWindow(title) != 0; }, 60s);
    // The folder tree reads the share's root, where a lookup waits.
    const bool stuck = T::Testing::WaitUntil([&] { return disk.Waited() > 0; }, 60s);
    kill(pid, SIGTERM);
    const bool gone = T::Testing::WaitUntil([&] { return tavix_test_ui::FindShownWindow(title) == 0; }, 20s);
    disk.Answer();
    int status = 0;
    const bool ended = T::Testing::WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 60s);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(shown) << title;
    EXPECT_TRUE(stuck) << "no read of the program waited on the share";
    EXPECT_TRUE(gone) << "the window stayed";
    EXPECT_TRUE(ended) << "the process did not end once the share answered";
}

} // namespace
