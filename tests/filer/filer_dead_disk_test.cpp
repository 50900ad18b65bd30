// The file manager beside a share that stopped answering (a FUSE file system
// of the test's own whose chosen lookups and listings wait): the window goes
// on acting on the keys, says which folder does not answer, and the other
// disks go on being read. A watchdog lets the share answer when the window
// has waited too long, so that a window stuck in the kernel fails the case
// instead of hanging it.
#include "FilerDeadDisk.h"
#include "FilerFixture.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "BrowseTestUtil.h"

#include "tavix_test/FuseServe.h"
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

// A share of the test's own for the folder tree, /a holding /b. The kernel
// keeps none of its names, so every path through it asks the share; once
// held, the lookups the window's thread makes wait until Answer (the share
// stopped answering as the window looked at it), the workers' still answer.
class WindowHeldShare {
public:
    explicit WindowHeldShare(const std::string& mountPoint)
        : mountPoint_(mountPoint), serve_(mountPoint, "tavix-held", Ops(), this)
    { }
    ~WindowHeldShare()
    {
        calls_.AnswerAndWaitLeft();
        serve_.Stop();
    }
    WindowHeldShare(const WindowHeldShare&) = delete;
    WindowHeldShare& operator=(const WindowHeldShare&) = delete;

    bool Mounted() const { return serve_.Mounted(); }
    std::string Path(const std::string& name) const { return mountPoint_ + "/" + name; }
    void HoldWindowThread()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = true;
    }
    void Answer() { calls_.Answer(); }

private:
    static fuse_operations Ops()
    {
        fuse_operations ops{};
        ops.init = Init;
        ops.getattr = GetAttr;
        ops.readdir = ReadDir;
        return ops;
    }
    static WindowHeldShare& Self() { return *static_cast<WindowHeldShare*>(fuse_get_context()->private_data); }
    static void* Init(fuse_conn_info*, fuse_config* config)
    {
        config->entry_timeout = 0;
        config->negative_timeout = 0;
        config->attr_timeout = 0;
        return fuse_get_context()->private_data;
    }
    // The test's main thread is the window's: its thread id is the process id.
    void WaitIfHeld(pid_t thread)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!held_ || thread != ::getpid())
            return;
        calls_.Wait(lock);
    }
    static int GetAttr(const char* path, struct stat* st, fuse_file_info*)
    {
        std::memset(st, 0, sizeof *st);
        if (std::strcmp(path, "/") != 0)
            Self().WaitIfHeld(fuse_get_context()->pid);
        if (std::strcmp(path, "/") != 0 && std::strcmp(path, "/a") != 0 && std::strcmp(path, "/a/b") != 0)
            return -ENOENT;
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    static int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags)
    {
        const char* child = std::strcmp(path, "/") == 0 ? "a" : std::strcmp(path, "/a") == 0 ? "b" : nullptr;
        for (const char* name : {".", ".."})
            fill(buffer, name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
        if (child)
            fill(buffer, child, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
        return 0;
    }

    std::string mountPoint_;
    tavix_test::HeldCalls calls_;
    std::mutex& mutex_ = calls_.mutex;
    bool held_ = false;
    tavix_test::FuseServe serve_; // last: its calls find the members above made
};

// A folder of the share shown in the tree, then expanded while the share
// does not answer the window: its watch is set without the window, which
// acts on the next key.
TEST(FilerTreeShare, ExpandingAFolderOfAShareThatStoppedAnsweringLeavesTheWindowActing)
{
    FilerHome home;
    const std::string local = home.Folder("local");
    WindowHeldShare share{home.Folder("tree-share")};
    if (!share.Mounted())
        GTEST_SKIP() << "a FUSE file system cannot be mounted here";
    const std::string folder = share.Path("a");
    auto filer = OpenFiler(home.Home());
    ASSERT_TRUE(filer);
    FocusList(*filer);
    filer->SyncTreeSelection(folder);
    ASSERT_TRUE(
        T::Testing::WaitUntil([&] { return filer->folderTree->FindNode(folder + "\n#placeholder") != nullptr; }, 30s))
        << "the share's folder has no expander in the tree";

    share.HoldWindowThread();
    tavix_test::Watchdog watchdog(30s, [&share] {
        share.Answer();
        return true;
    });
    filer->folderTree->ExpandNode(filer->folderTree->FindNode(folder));
    EXPECT_TRUE(T::Testing::WaitUntil([&] { return filer->folderTree->FindNode(share.Path("a/b")) != nullptr; }, 30s));
    GoTo(*filer, local);
    EXPECT_TRUE(T::Testing::WaitUntil([&] { return ActivePath(*filer) == local; }, 30s)) << ActivePath(*filer);
    EXPECT_FALSE(watchdog.Rescued()) << "the window waited on the share";
    watchdog.Stop();
    share.Answer();
    CloseFiler(filer);
}

} // namespace
