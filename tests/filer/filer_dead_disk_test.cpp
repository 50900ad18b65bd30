// The file manager beside a share that stopped answering (a FUSE file system
// of the test's own whose chosen lookups and listings wait): the window goes
// on acting on the keys, says which folder does not answer, and the other
// disks go on being read. A watchdog lets the share answer when the window
// has waited too long, so that a window stuck in the kernel fails the case
// instead of hanging it.
#include "FilerDeadDisk.h"
#include "FilerFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

#include "BrowseTestUtil.h"

#include "tavix_test/StuckMount.h"
#include "tavix_test/TempDir.h"
#include "tavix_test_ui/RealInput.h"
#include "tavix_test_ui/XvfbEnvironment.h"

namespace {

using namespace filer_ui_test;
using namespace std::chrono_literals;

// A home with a share of the test's own mounted in it; a case ends with a
// message where no FUSE file system can be mounted.
class FilerDeadDisk : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!disk.Mounted())
            GTEST_SKIP() << "a FUSE file system cannot be mounted here: " << disk.Error();
    }

    FilerHome home;
    std::string mountPoint = home.Folder("share");
    tavix_test::StuckMount disk{mountPoint};
};

void GoTo(TavixFiler::TavixFilerWindow& filer, const std::string& path)
{
    tavix_test_ui::PressKeyCombo("Control_L+l");
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return filer.locationInput->HasFocus(); }));
    filer.locationInput->SetText("");
    tavix_test_ui::TypeWithKeyboard(path);
    tavix_test_ui::PressKeyNamed("Return");
}

// The status line says the place does not answer, and names it.
void ExpectSaidNotAnswering(TavixFiler::TavixFilerWindow& filer, const std::string& place)
{
    EXPECT_TRUE(
        T::Testing::WaitUntil([&] { return StatusText(filer).find("does not answer") != std::string::npos; }, 30s))
        << StatusText(filer);
    EXPECT_NE(StatusText(filer).find(place), std::string::npos) << StatusText(filer);
}

// Go to a place on the share whose lookup never answers, then to a local
// folder: the second is acted on, and the first is said not to answer.
TEST_F(FilerDeadDisk, GoToAPlaceThatDoesNotAnswerLeavesTheWindowActing)
{
    const std::string local = home.Folder("local");
    auto filer = OpenFiler(home.Home());
    ASSERT_TRUE(filer);
    FocusList(*filer);
    tavix_test::StuckWatchdog watchdog(disk, 60s);

    GoTo(*filer, disk.Path("dead/inside"));
    ExpectSaidNotAnswering(*filer, disk.Path("dead/inside"));
    GoTo(*filer, local);
    EXPECT_TRUE(T::Testing::WaitUntil([&] { return ActivePath(*filer) == local; }, 30s)) << ActivePath(*filer);
    StopWatchdogAndClose(watchdog, filer);
}

// Started on a place on the share whose lookup never answers: the window
// shows at once (it is not waited for as a test's window that lists), says
// the folder does not answer, and acts on Ctrl+L to a local folder.
TEST_F(FilerDeadDisk, StartedOnAPlaceThatDoesNotAnswerTheWindowActs)
{
    const std::string local = home.Folder("local");
    const std::string place = disk.Path("dead/inside");
    tavix_test::StuckWatchdog watchdog(disk, 60s);
    tavix_test_ui::App();
    auto filer = std::make_unique<TavixFiler::TavixFilerWindow>(std::shared_ptr<TavixFiler::FilerFileWork>());
    ASSERT_TRUE(filer->Initialize(place));
    filer->Show();
    T::Testing::WaitForLayout(*filer->window);
    EXPECT_FALSE(watchdog.Rescued()) << "the window waited on the share before it showed";
    gtk_widget_grab_focus(filer->activeFiler->GetViewWidget());
    ExpectSaidNotAnswering(*filer, place);
    GoTo(*filer, local);
    EXPECT_TRUE(T::Testing::WaitUntil([&] { return ActivePath(*filer) == local; }, 30s)) << ActivePath(*filer);
    StopWatchdogAndClose(watchdog, filer);
}

// A start folder whose disk answers only after the window showed, and then
// says there is no such folder: the tab leaves the path as written for home.
TEST_F(FilerDeadDisk, AStartFolderAnsweredLateGivesWayToHome)
{
    const std::string place = disk.Path("dead/inside");
    tavix_test_ui::App();
    auto filer = std::make_unique<TavixFiler::TavixFilerWindow>(std::shared_ptr<TavixFiler::FilerFileWork>());
    ASSERT_TRUE(filer->Initialize(place));
    filer->Show();
    T::Testing::WaitForLayout(*filer->window);
    ASSERT_EQ(filer->tabContainer->GetTabTitle(0), "inside") << "the tab is not on the path as written";
    disk.Answer();
    EXPECT_TRUE(T::Testing::WaitUntil([&] { return ActivePath(*filer) == home.Home(); }, 30s)) << ActivePath(*filer);
    EXPECT_EQ(filer->tabContainer->GetTabTitle(0), std::filesystem::path(home.Home()).filename().string());
    CloseFiler(filer);
}

// A hundred visits to a folder whose listing never answers: the share holds
// only its own readers; a local folder never read before lists as ever, and
// the visit says the folder does not answer.
TEST_F(FilerDeadDisk, VisitsToAFolderThatNeverListsLeaveTheOtherDisksReadable)
{
    const std::string local = home.Folder("never/read");
    home.Touch("never/read/here.txt");
    auto filer = OpenFiler(home.Home());
    ASSERT_TRUE(filer);
    tavix_test::StuckWatchdog watchdog(disk, 300s);
    const std::string silent = disk.Path("silent");
    for (int visit = 0; visit < 100; ++visit) {
        // Each visit waits until its read reached the share, or until the
        // share's readers are all taken.
        const int before = disk.Waited();
        filer->NavigateTo(silent);
        T::Testing::WaitUntil(
            [&] {
                return disk.Waited() > before ||
                    T::BackgroundTask::PoolThreadsOn(silent) >= T::BackgroundTask::kDeviceThreads;
            },
            3s);
        filer->NavigateTo(home.Home());
    }
    filer->NavigateTo(silent);
    ExpectSaidNotAnswering(*filer, silent);
    EXPECT_LE(T::BackgroundTask::PoolThreadsOn(silent), T::BackgroundTask::kDeviceThreads);

    filer->NavigateTo(local);
    EXPECT_TRUE(T::Testing::WaitUntil([&] { return IndexOfName(*filer->activeFiler, "here.txt") >= 0; }, 30s))
        << ActivePath(*filer) << " / " << StatusText(*filer);
    StopWatchdogAndClose(watchdog, filer);
}

// Favourites, pins and history holding places on the share: shown, and
// looked at, while the window goes on acting on the keys.
TEST_F(FilerDeadDisk, StoredPlacesOnTheShareLeaveTheWindowActing)
{
    const std::string local = home.Folder("local");
    auto filer = OpenFiler(home.Home());
    ASSERT_TRUE(filer);
    FocusList(*filer); // before any list waits on the share (it waits for every list)
    tavix_test::StuckWatchdog watchdog(disk, 60s);
    const std::string far = disk.Path("dead/far");
    filer->favorites.lists[static_cast<std::size_t>(TavixFiler::FilerFavoriteKind::Folder)].push_back({far, 0});
    filer->favorites.lists[static_cast<std::size_t>(TavixFiler::FilerFavoriteKind::Tree)].push_back({far, 0});
    filer->history.lists[static_cast<std::size_t>(TavixFiler::FilerHistoryKind::Folder)].push_back({far, 0, 1});
    filer->RefreshPinnedTreeNodes();
    T::Testing::Click(*filer->favoritesButton);
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return filer->favoritesVisible; }, 30s));
    GoTo(*filer, local);
    EXPECT_TRUE(T::Testing::WaitUntil([&] { return ActivePath(*filer) == local && !filer->favoritesVisible; }, 30s))
        << ActivePath(*filer);
    StopWatchdogAndClose(watchdog, filer);
}

// A video previewed from the share whose player's open never answers (a link
// in a local folder leads to it): the preview says the file does not answer,
// and the keys go on moving the selection about as fast as before.
TEST_F(FilerDeadDisk, APreviewedVideoThatDoesNotAnswerLeavesTheWindowActing)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the media framework is not instrumented for ThreadSanitizer";
#endif
    // A share of its own, outside the home: nothing but the link leads there.
    tavix_test::TempDir outside;
    std::filesystem::create_directory(outside.File("share"));
    tavix_test::StuckMount share{outside.File("share")};
    if (!share.Mounted())
        GTEST_SKIP() << "a FUSE file system cannot be mounted here: " << share.Error();
    const std::string videos = home.Folder("clips");
    if (!browse_test::MakeVideo(videos + "/made.avi", 160, 120, 40, 20))
        GTEST_SKIP() << "the media framework cannot make a test video here";
    {
        std::ifstream in(videos + "/made.avi", std::ios::binary);
        share.SetMedia(std::string(std::istreambuf_iterator<char>(in), {}));
    }
    std::filesystem::remove(videos + "/made.avi");
    home.Touch("clips/a.txt");
    home.Touch("clips/z.txt");
    std::filesystem::create_symlink(share.Path("video.avi"), videos + "/clip.avi");
    auto filer = OpenFiler(videos);
    ASSERT_TRUE(filer);
    FocusList(*filer);
    share.HoldPlayerOpens(); // once the folder is listed: its reading may look into the file
    tavix_test::StuckWatchdog watchdog(share, 30s);
    // The first row, or the last.
    const auto selected = [&](bool last) {
        return [&filer, last] {
            const auto rows = filer->activeFiler->GetSelectedIndices();
            const int count = static_cast<int>(filer->activeFiler->GetEntries().size());
            return rows.size() == 1u && rows[0] == (last ? count - 1 : 0);
        };
    };
    const auto timedStep = [&filer](const char* key, const std::function<bool()>& done) {
        const auto start = std::chrono::steady_clock::now();
        tavix_test_ui::PressKeyNamed(key);
        EXPECT_TRUE(T::Testing::WaitUntil(done, 30s)) << "not acted on: " << key << " (" << StatusText(*filer) << ")";
        return std::chrono::steady_clock::now() - start;
    };
    tavix_test_ui::PressKeyNamed("Home");
    ASSERT_TRUE(T::Testing::WaitUntil(selected(false), 30s));
    const auto ordinary = timedStep("End", selected(true));
    SelectNames(*filer->activeFiler, {"clip.avi"});
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return filer->preview->GetCurrentPath() == videos + "/clip.avi"; }, 30s));
    EXPECT_TRUE(T::Testing::WaitUntil([&] { return share.Waited() > 0; }, 30s)) << "the player never opened it";
    EXPECT_TRUE(T::Testing::WaitUntil(
        [&] { return filer->preview->GetMessage().find("the file does not answer") != std::string::npos; }, 30s))
        << filer->preview->GetCurrentPath() << ": " << static_cast<int>(filer->preview->GetState()) << " "
        << filer->preview->GetMessage();
    EXPECT_LT(timedStep("Home", selected(false)), std::max<std::chrono::steady_clock::duration>(5s, 10 * ordinary));
    StopWatchdogAndClose(watchdog, filer);
}

} // namespace
