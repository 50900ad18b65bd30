// The file manager beside a share that stopped answering, reached through a
// symbolic link in the home, or named by HOME itself: the window goes on
// acting and the local disk goes on being read. A watchdog lets the share
// answer when the window has waited too long, so that a window stuck in the
// kernel fails the case instead of hanging it.
#include "FilerDeadDisk.h"
#include "FilerFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "tavix_test/StuckMount.h"
#include "tavix_test/TempDir.h"
#include "tavix_test_ui/RealInput.h"
#include "tavix_test_ui/XvfbEnvironment.h"

namespace {

using namespace filer_ui_test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Time for a small local folder to list, or a key to be acted on.
constexpr auto kQuick = 1s;

// A home with a share of the test's own mounted outside it, and a link in
// the home into the share's folder whose listing never answers.
class FilerDeadDiskLinks : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!disk.Mounted())
            GTEST_SKIP() << "a FUSE file system cannot be mounted here: " << disk.Error();
        std::filesystem::create_directory_symlink(disk.Path("silent"), linked);
    }

    FilerHome home;
    tavix_test::TempDir outside;
    std::string mountPoint = [this] {
        std::filesystem::create_directory(outside.File("share"));
        return outside.File("share");
    }();
    tavix_test::StuckMount disk{mountPoint};
    std::string linked = home.Path("share");
};

// A hundred visits to the folder behind the link: its readers wait on the
// share's threads only, and a local folder never read before lists at once.
TEST_F(FilerDeadDiskLinks, VisitsThroughALinkLeaveTheLocalDiskReadable)
{
    const std::string local = home.Folder("never/read");
    home.Touch("never/read/here.txt");
    auto filer = OpenFiler(home.Home());
    ASSERT_TRUE(filer);
    tavix_test::StuckWatchdog watchdog(disk, 120s);
    const auto full = [](const std::string& path) {
        return T::BackgroundTask::PoolThreadsOn(path) >= T::BackgroundTask::kDeviceThreads;
    };
    for (int visit = 0; visit < 100; ++visit) {
        // Each visit waits until its read reached the share, or a pool is full.
        const int before = disk.Waited();
        filer->NavigateTo(linked);
        T::Testing::WaitUntil([&] { return disk.Waited() > before || full(mountPoint) || full(home.Home()); }, 3s);
        filer->NavigateTo(home.Home());
    }
    EXPECT_LE(T::BackgroundTask::PoolThreadsOn(mountPoint), T::BackgroundTask::kDeviceThreads);

    const auto start = Clock::now();
    filer->NavigateTo(local);
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return IndexOfName(*filer->activeFiler, "here.txt") >= 0; }, 30s))
        << ActivePath(*filer) << " / " << StatusText(*filer);
    EXPECT_LE(Clock::now() - start, kQuick);
    StopWatchdogAndClose(watchdog, filer);
}

// Started with no folder while HOME names a place on the share whose lookup
// never answers: the window shows, and Ctrl+L to a local folder is acted on.
TEST_F(FilerDeadDiskLinks, StartedWithHomeOnTheShareTheWindowActs)
{
    const std::string local = home.Folder("local");
    // The toolkit reads its own files below HOME once, as the program starts: before that.
    {
        auto first = OpenFiler(local);
        ASSERT_TRUE(first);
        CloseFiler(first);
    }
    tavix_test::ScopedEnv deadHome("HOME", disk.Path("dead/home"));
    tavix_test::StuckWatchdog watchdog(disk, 30s);
    auto filer = std::make_unique<TavixFiler::TavixFilerWindow>(std::shared_ptr<TavixFiler::FilerFileWork>());
    ASSERT_TRUE(filer->Initialize(""));
    filer->Show();
    T::Testing::WaitForLayout(*filer->window);
    EXPECT_FALSE(watchdog.Rescued()) << "the window waited on the share before it showed";
    gtk_widget_grab_focus(filer->activeFiler->GetViewWidget());
    T::Testing::WaitUntil([&] { return StatusText(*filer).find("does not answer") != std::string::npos; }, 30s);
    T::Testing::SaveScreenshot(*filer->window, tavix_test_ui::ScreenshotDir() + "/filer_home_on_a_dead_share.png");

    tavix_test_ui::PressKeyCombo("Control_L+l");
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return filer->locationInput->HasFocus(); }, 30s));
    filer->locationInput->SetText("");
    tavix_test_ui::TypeWithKeyboard(local);
    const auto start = Clock::now();
    tavix_test_ui::PressKeyNamed("Return");
    EXPECT_TRUE(T::Testing::WaitUntil([&] { return ActivePath(*filer) == local; }, 30s)) << ActivePath(*filer);
    EXPECT_LE(Clock::now() - start, kQuick);
    StopWatchdogAndClose(watchdog, filer);
}

// A window started while XDG_CONFIG_HOME names a place on the share whose
// lookups never answer: the stored settings are read on a worker.
std::unique_ptr<TavixFiler::TavixFilerWindow> OpenWithSettingsOn(const std::string& config, const std::string& start)
{
    // The toolkit reads its own files below XDG_CONFIG_HOME once, as the program starts: before that.
    {
        auto first = OpenFiler(start);
        if (!first)
            return nullptr;
        CloseFiler(first);
    }
    tavix_test::ScopedEnv deadConfig("XDG_CONFIG_HOME", config);
    auto filer = std::make_unique<TavixFiler::TavixFilerWindow>(std::shared_ptr<TavixFiler::FilerFileWork>());
    if (!filer->Initialize(start))
        return nullptr;
    filer->Show();
    T::Testing::WaitForLayout(*filer->window);
    return filer;
}

bool SaysSettingsDoNotAnswer(const TavixFiler::TavixFilerWindow& filer)
{
    const std::string status = StatusText(filer);
    return status.find("settings folder") != std::string::npos && status.find("does not answer") != std::string::npos;
}

// The window shows with the default settings and says so, lists the folder
// it was started on and acts on keys at once. A pin made meanwhile writes
// nothing to the share; once the share answers, the pin stays and is saved.
TEST_F(FilerDeadDiskLinks, SettingsOnTheShareLeaveTheWindowActing)
{
    const std::string local = home.Folder("local");
    home.Touch("local/here.txt");
    const std::string other = home.Folder("other");
    tavix_test::StuckWatchdog watchdog(disk, 30s);
    auto filer = OpenWithSettingsOn(disk.Path("dead/config"), local);
    ASSERT_TRUE(filer);
    EXPECT_FALSE(watchdog.Rescued()) << "the window waited on the share before it showed";
    EXPECT_TRUE(T::Testing::WaitUntil([&] { return IndexOfName(*filer->activeFiler, "here.txt") >= 0; }, 30s));
    EXPECT_TRUE(T::Testing::WaitUntil([&] { return SaysSettingsDoNotAnswer(*filer); }, 30s)) << StatusText(*filer);
    EXPECT_FALSE(filer->settings.checkered);
    T::Testing::SaveScreenshot(*filer->window, tavix_test_ui::ScreenshotDir() + "/filer_settings_on_a_dead_share.png");

    gtk_widget_grab_focus(filer->activeFiler->GetViewWidget());
    tavix_test_ui::PressKeyCombo("Control_L+l");
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return filer->locationInput->HasFocus(); }, 30s));
    filer->locationInput->SetText("");
    tavix_test_ui::TypeWithKeyboard(other);
    const auto start = Clock::now();
    tavix_test_ui::PressKeyNamed("Return");
    EXPECT_TRUE(T::Testing::WaitUntil([&] { return ActivePath(*filer) == other; }, 30s)) << ActivePath(*filer);
    EXPECT_LE(Clock::now() - start, kQuick);

    filer->PinTargetsToTree();
    EXPECT_NE(filer->folderTree->FindNode("tfl-pin:" + other), nullptr);
    EXPECT_FALSE(watchdog.Rescued()) << "the window waited on the share";
    EXPECT_EQ(disk.MkdirsAsked(), 0);
    watchdog.Stop();

    // The share answers (it holds no settings): the pin stays and its save
    // reaches the share, which cannot keep it, and says so.
    disk.Answer();
    EXPECT_TRUE(T::Testing::WaitUntil([&] { return !SaysSettingsDoNotAnswer(*filer); }, 30s)) << StatusText(*filer);
    EXPECT_TRUE(T::Testing::WaitUntil([&] { return disk.MkdirsAsked() > 0; }, 30s));
    EXPECT_TRUE(T::Testing::WaitUntil(
        [&] { return StatusText(*filer).find("cannot save the favorites") != std::string::npos; }, 30s))
        << StatusText(*filer);
    EXPECT_NE(filer->folderTree->FindNode("tfl-pin:" + other), nullptr);
    CloseFiler(filer);
}

// Closed while the read of its settings waits on the share: the window goes
// at once, and what was changed meanwhile is not written after it.
TEST_F(FilerDeadDiskLinks, ClosedWhileTheSettingsDoNotAnswer)
{
    const std::string local = home.Folder("local");
    tavix_test::StuckWatchdog watchdog(disk, 30s);
    auto filer = OpenWithSettingsOn(disk.Path("dead/config"), local);
    ASSERT_TRUE(filer);
    EXPECT_TRUE(T::Testing::WaitUntil([&] { return ActivePath(*filer) == local; }, 30s)) << ActivePath(*filer);
    filer->PinTargetsToTree();
    const auto start = Clock::now();
    CloseFiler(filer);
    EXPECT_LE(Clock::now() - start, 5s) << "the window waited for the read of its settings";
    EXPECT_FALSE(watchdog.Rescued()) << "the window waited on the share";
    watchdog.Stop();
    disk.Answer();
    EXPECT_EQ(disk.MkdirsAsked(), 0) << "a save of the closed window reached the share";
}

// The settings folder's place answers, but the making of the folder waits: a
// save says it does not answer, and the window still closes at once.
TEST_F(FilerDeadDiskLinks, ASaveThatDoesNotAnswerIsTold)
{
    const std::string local = home.Folder("local");
    tavix_test::StuckWatchdog watchdog(disk, 30s);
    auto filer = OpenWithSettingsOn(disk.Path("held"), local);
    ASSERT_TRUE(filer);
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return filer->StoresIdle(); }, 30s)) << "the folder was not read";
    EXPECT_EQ(StatusText(*filer).find("does not answer"), std::string::npos) << StatusText(*filer);
    filer->PinTargetsToTree();
    EXPECT_TRUE(T::Testing::WaitUntil(
        [&] {
            const std::string status = StatusText(*filer);
            return status.find("cannot save the favorites yet") != std::string::npos &&
                status.find("does not answer") != std::string::npos;
        },
        30s))
        << StatusText(*filer);
    EXPECT_NE(filer->folderTree->FindNode("tfl-pin:" + local), nullptr);
    const auto start = Clock::now();
    CloseFiler(filer);
    EXPECT_LE(Clock::now() - start, 5s) << "the window waited for its save";
    EXPECT_FALSE(watchdog.Rescued()) << "the window waited on the share";
    watchdog.Stop();
}

// A pin reached through a link into the share's place whose lookup never
// answers, beside a local pin whose folder went: the local one is looked at
// (and goes) while the linked one waits on the share alone.
TEST_F(FilerDeadDiskLinks, APinThroughALinkLeavesTheOtherPinsLookedAt)
{
    // In a folder the window does not list: a listing shows what a link leads to.
    std::filesystem::create_directory_symlink(disk.Path("dead"), home.Folder("links") + "/dead");
    const std::string far = home.Path("links/dead/far");
    const std::string gone = home.Folder("gone");
    auto filer = OpenFiler(home.Home());
    ASSERT_TRUE(filer);
    FocusList(*filer);
    tavix_test::StuckWatchdog watchdog(disk, 60s);
    auto& pins = filer->favorites.lists[static_cast<std::size_t>(TavixFiler::FilerFavoriteKind::Tree)];
    pins.push_back({far, 0});
    pins.push_back({gone, 0});
    filer->RefreshPinnedTreeNodes();
    ASSERT_NE(filer->folderTree->FindNode("tfl-pin:" + gone), nullptr);
    std::filesystem::remove(gone);
    T::Testing::Click(*filer->favoritesButton); // shows the stored places and looks at them
    EXPECT_TRUE(T::Testing::WaitUntil([&] { return filer->folderTree->FindNode("tfl-pin:" + gone) == nullptr; }, 30s))
        << "the local pin whose folder went was not looked at";
    EXPECT_NE(filer->folderTree->FindNode("tfl-pin:" + far), nullptr);
    StopWatchdogAndClose(watchdog, filer);
}

} // namespace
