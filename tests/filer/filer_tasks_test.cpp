// Long work of the window as background tasks: the UI thread keeps running
// during a copy, the progress pane shows it and cancels it, a search stops
// on Escape or a new search, and closing the window with a copy running
// returns and leaves no partial item. Runs under AddressSanitizer and
// ThreadSanitizer.
#include "FilerFixture.h"
#include "tavix_test/ScratchMount.h"

#include <atk/atk.h>
#include <gtk/gtk.h>

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iterator>

#include "BrowseTestUtil.h"
#include "tavix_test_ui/RealInput.h"

namespace {

using namespace filer_ui_test;
namespace fs = std::filesystem;

// A repeating UI timer that stops when the case ends, however it ends: its
// callback reads the case's locals.
class RepeatingTimer {
public:
    RepeatingTimer(std::uint32_t ms, std::function<void()> tick)
        : id_(T::TavixCanvasApplicationBase::GetCurrent()->StartTimer(ms, true, [tick](std::uint32_t) { tick(); }))
    { }
    ~RepeatingTimer() { Stop(); }
    RepeatingTimer(const RepeatingTimer&) = delete;
    RepeatingTimer& operator=(const RepeatingTimer&) = delete;
    void Stop()
    {
        if (id_ != 0)
            T::TavixCanvasApplicationBase::GetCurrent()->StopTimer(id_);
        id_ = 0;
    }

private:
    std::uint32_t id_;
};

// A file of 64 GB that takes no room (a hole): it counts 64 GB into the
// totals and is copied at once, as a hole.
std::string HoleFile(const FilerHome& home, const std::string& relative)
{
    const std::string path = home.Touch(relative);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, off_t{64} << 30), 0);
    ::close(fd);
    return path;
}

// A regular file whose reading never ends (the entries of this process's
// address space, hundreds of GB): a copy of it is always still running when
// the test acts on it.
constexpr const char* kEndlessFile = "/proc/self/pagemap";

std::size_t CountEntries(const std::string& folder)
{
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// Folders of small files: copying them takes a few seconds, so the copy is
// still running when a test acts on it.
std::string ManySmallFiles(const FilerHome& home, const std::string& relative, int count)
{
    const std::string root = home.Folder(relative);
    for (int i = 0; i < count; ++i) {
        const std::string folder = root + "/part-" + std::to_string(i / 500);
        if (i % 500 == 0)
            fs::create_directories(folder);
        const std::string name = folder + "/file-" + std::to_string(i) + ".txt";
        ::close(::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    }
    return root;
}

std::size_t CountFilesBelow(const std::string& folder)
{
    std::size_t files = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        files += it->is_regular_file() ? 1 : 0;
    return files;
}

// A mount for the test's life, gone with the object: a file system of its
// own and of a given size (tmpfs), or a folder bound read-only onto itself
// (nothing in it can be removed, even by root).
class TestMount {
public:
    TestMount(const std::string& at, const std::string& tmpfsSize) : at_(at)
    {
        mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + tmpfsSize).c_str()) == 0;
    }
    explicit TestMount(const std::string& readOnly) : at_(readOnly)
    {
        const char* at = readOnly.c_str();
        mounted_ = ::mount(at, at, nullptr, MS_BIND, nullptr) == 0;
        if (mounted_ && ::mount(nullptr, at, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            Unmount();
    }
    ~TestMount() { Unmount(); }
    TestMount(const TestMount&) = delete;
    TestMount& operator=(const TestMount&) = delete;
    bool Mounted() const { return mounted_; }

private:
    void Unmount()
    {
        if (mounted_)
            ::umount2(at_.c_str(), MNT_DETACH);
        mounted_ = false;
    }

    std::string at_;
    bool mounted_ = false;
};

// The texts of the report of failed items.
std::pair<std::string, std::string> ReportTexts(const TavixFiler::TavixFilerWindow& filer)
{
    const auto title = T::Testing::Find<T::TavixCanvasLabel>(*filer.window, "tfl-report-title");
    const auto items = T::Testing::Find<T::TavixCanvasTextArea>(*filer.window, "tfl-report-items");
    return {title ? title->GetText() : "", items ? items->GetText() : ""};
}

T::CSSLayout::Rect2D<float> BoundsOf(const TavixFiler::TavixFilerWindow& filer, const std::string& id)
{
    const auto element = T::Testing::FindElement(*filer.window, id);
    return element ? element->GetBounds() : T::CSSLayout::Rect2D<float>{};
}

// A paste onto an exFAT stick where a stopped paste left its hidden item: the
// item goes to the stick's trash (nothing there tells it from a user's copy
// of it) and the report says so, naming it, with no item counted as failed.
TEST(FilerTasks, ALeftoverMovedToTheTrashIsToldInTheReport)
{
    FilerHome home;
    const std::string stickPath = home.Folder("stick");
    const tavix_test::ScratchMount stick(tavix_test::ScratchMount::Kind::ExfatFuse, stickPath);
    if (!stick.WhyNot().empty())
        GTEST_SKIP() << "no exFAT image through FUSE: " << stick.WhyNot();
    const std::string big = home.Touch("parts/big.bin", std::string(3 << 20, 'b'));
    const std::string note = home.Touch("parts/note.txt", "note");
    // A paste killed outright once a third of it was copied.
    int told[2];
    ASSERT_EQ(::pipe(told), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        T::FileOperationHooks hooks;
        hooks.progress = [&](const T::FileOperationProgress& p) {
            if (p.bytesDone < (1 << 20))
                return;
            (void)!::write(told[1], "k", 1);
            for (;;)
                ::pause();
        };
        T::PasteFileSystemEntries({big}, stickPath, false, hooks);
        ::_exit(0);
    }
    ::close(told[1]);
    char c = 0;
    const bool reached = child > 0 && ::read(told[0], &c, 1) == 1;
    ::close(told[0]);
    if (child > 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    ASSERT_TRUE(reached) << "the paste to be stopped ended before";
    std::string left;
    for (const auto& entry : fs::directory_iterator(stickPath))
        left = entry.path().filename().string();
    ASSERT_EQ(left.rfind(".tavix-part-", 0), 0u) << "the stopped paste left nothing";

    auto filer = OpenFiler(stickPath);
    ASSERT_TRUE(filer);
    T::GetClipboard()->SetFiles({note}, false);
    FocusList(*filer);
    tavix_test_ui::PressKeyCombo("Control_L+v");
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return !filer->fileWork->Reports().empty(); }, std::chrono::seconds(60)))
        << "nothing was told";
    ASSERT_TRUE(WaitForTasks(*filer));
    filer_ui_test::Settle(*filer);
    const auto [title, items] = ReportTexts(*filer);
    EXPECT_EQ(title, "Copying 1 item to stick: 1 note");
    EXPECT_NE(items.find("\"" + left + "\" in \"" + stickPath + "\""), std::string::npos) << items;
    EXPECT_NE(items.find("was moved to the trash"), std::string::npos) << items;
    EXPECT_TRUE(fs::exists(stickPath + "/.Trash-" + std::to_string(::geteuid()) + "/files/" + left));
    EXPECT_TRUE(fs::exists(stickPath + "/note.txt"));
    gtk_container_check_resize(GTK_CONTAINER(filer->window->GetGtkWindow()));
    EXPECT_TRUE(fs::exists(browse_test::Screenshot(*filer->window, "filer_leftover_trashed")));
}

// A paste that fails in part on a full file system: the items copied show in
// the list, and every one that failed stays listed with its name and reason
// until the user dismisses the report; then no empty band is left.
TEST(FilerTasks, EveryItemThatFailedStaysListedUntilDismissed)
{
    FilerHome home;
    const std::string small = home.Folder("small");
    TestMount disk(small, "64k");
    if (!disk.Mounted())
        GTEST_SKIP() << "a small tmpfs cannot be mounted here (needs root)";
    std::vector<std::string> sources;
    for (int i = 0; i < 6; ++i)
        sources.push_back(home.Touch("parts/part-" + std::to_string(i) + ".bin", std::string(20000, 'x')));
    auto filer = OpenFiler(small);
    ASSERT_TRUE(filer);
    const auto content = BoundsOf(*filer, "tfl-content");
    T::GetClipboard()->SetFiles(sources, false);
    gtk_widget_grab_focus(filer->activeFiler->GetViewWidget());
    browse_test::PressChord({"Control_L", "v"});
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return !filer->fileWork->Reports().empty(); }, std::chrono::seconds(60)))
        << "no failure was reported";
    ASSERT_TRUE(WaitForTasks(*filer));
    filer_ui_test::Settle(*filer);

    std::vector<std::string> copied, failed;
    for (int i = 0; i < 6; ++i)
        (fs::exists(small + "/part-" + std::to_string(i) + ".bin") ? copied : failed)
            .push_back("part-" + std::to_string(i) + ".bin");
    ASSERT_FALSE(copied.empty());
    ASSERT_FALSE(failed.empty());
    EXPECT_EQ(filer->activeFiler->GetEntries().size(), copied.size()) << "the list shows what was copied";
    const auto title = T::Testing::Find<T::TavixCanvasLabel>(*filer->window, "tfl-report-title");
    const auto items = T::Testing::Find<T::TavixCanvasTextArea>(*filer->window, "tfl-report-items");
    ASSERT_TRUE(title && items);
    EXPECT_TRUE(T::Testing::FindElement(*filer->window, "tfl-report")->IsVisible());
    EXPECT_EQ(title->GetText(),
              "Copying 6 items to small: " + std::to_string(failed.size()) +
                  (failed.size() == 1 ? " item failed" : " items failed"));
    for (const std::string& name : failed) {
        const std::string text = items->GetText();
        const auto line = text.find(name);
        ASSERT_NE(line, std::string::npos) << name << " is not listed in:\n" << text;
        EXPECT_NE(text.find("No space left on device", line), std::string::npos) << text;
    }
    for (const std::string& name : copied)
        EXPECT_EQ(items->GetText().find(name), std::string::npos) << name << " was copied";
    // Later updates of the list and the status bar leave the report alone.
    filer->activeFiler->SelectIndex(0);
    filer->UpdateStatusBar();
    filer_ui_test::Settle(*filer);
    EXPECT_TRUE(T::Testing::FindElement(*filer->window, "tfl-report")->IsVisible());
    gtk_container_check_resize(GTK_CONTAINER(filer->window->GetGtkWindow()));
    EXPECT_TRUE(fs::exists(browse_test::Screenshot(*filer->window, "filer_failed_items")));

    ASSERT_TRUE(T::Testing::Click(*T::Testing::FindElement(*filer->window, "tfl-report-dismiss")));
    filer_ui_test::Settle(*filer);
    EXPECT_TRUE(filer->fileWork->Reports().empty());
    EXPECT_FALSE(T::Testing::FindElement(*filer->window, "tfl-report")->IsVisible());
    const auto after = BoundsOf(*filer, "tfl-content");
    EXPECT_EQ(after.height, content.height) << "a band is left where the report was";
    CloseFiler(filer);
}

// What a screen reader is told by the element `id`'s announcements.
class AnnouncementsOf {
public:
    AnnouncementsOf(const TavixFiler::TavixFilerWindow& filer, const std::string& id)
    {
        const auto element = T::Testing::FindElement(*filer.window, id);
        accessible_ = element ? gtk_widget_get_accessible(element->GetWidget()) : nullptr;
        if (accessible_ && g_signal_lookup("announcement", G_OBJECT_TYPE(accessible_)) != 0)
            handler_ =
                g_signal_connect(accessible_, "announcement", G_CALLBACK(+[](AtkObject*, gchar* text, gpointer self) {
                                     static_cast<AnnouncementsOf*>(self)->texts_.push_back(text ? text : "");
                                 }),
                                 this);
    }
    ~AnnouncementsOf()
    {
        if (handler_ != 0)
            g_signal_handler_disconnect(accessible_, handler_);
    }
    AnnouncementsOf(const AnnouncementsOf&) = delete;
    AnnouncementsOf& operator=(const AnnouncementsOf&) = delete;
    bool Heard(const std::string& part) const
    {
        return std::any_of(texts_.begin(), texts_.end(),
                           [&](const std::string& text) { return text.find(part) != std::string::npos; });
    }
    std::string All() const
    {
        std::string all = handler_ == 0 ? "(no announcement signal)" : "heard:";
        for (const std::string& text : texts_)
            all += " [" + text + "]";
        return all;
    }

private:
    AtkObject* accessible_ = nullptr;
    gulong handler_ = 0;
    std::vector<std::string> texts_;
};

// Cancel in the progress pane and Dismiss in the problems pane, pressed by
// Space: the keyboard goes back to the files, where the next Ctrl+V pastes.
TEST(FilerTasks, CancelAndDismissByKeysLeaveTheKeyboardWithTheFiles)
{
    FilerHome home;
    const std::string small = home.Folder("small");
    const std::string target = home.Folder("target");
    TestMount disk(small, "64k");
    if (!disk.Mounted())
        GTEST_SKIP() << "a small tmpfs cannot be mounted here (needs root)";
    std::vector<std::string> sources;
    for (int i = 0; i < 6; ++i)
        sources.push_back(home.Touch("parts/part-" + std::to_string(i) + ".bin", std::string(20000, 'x')));
    auto filer = OpenFiler(small);
    ASSERT_TRUE(filer);
    GtkWindow* top = GTK_WINDOW(filer->window->GetGtkWindow());
    const auto inFiles = [&] { return gtk_window_get_focus(top) == filer->activeFiler->GetViewWidget(); };
    const auto pressOn = [&](const char* id) {
        std::shared_ptr<T::TavixCanvasUIElement> button;
        if (!T::Testing::WaitUntil([&] { return (button = T::Testing::FindElement(*filer->window, id)) != nullptr; },
                                   std::chrono::seconds(60)))
            return false;
        button->Focus();
        if (!T::Testing::WaitUntil([&] { return button->HasFocus(); }))
            return false;
        tavix_test_ui::PressKeyNamed("space");
        return true;
    };

    T::GetClipboard()->SetFiles({kEndlessFile}, false);
    filer->PasteIntoFolder(target);
    ASSERT_TRUE(pressOn("tfl-task-cancel-0")) << "no Cancel to press";
    ASSERT_TRUE(
        T::Testing::WaitUntil([&] { return !T::Testing::FindElement(*filer->window, "tfl-tasks")->IsVisible(); }));
    EXPECT_TRUE(T::Testing::WaitUntil(inFiles)) << "the keyboard is not with the files after Cancel";
    ASSERT_TRUE(WaitForTasks(*filer));

    // Ctrl+V on a full disk: the problems pane, heard as it comes with the
    // error in the status bar, its list named; then its Dismiss.
    AnnouncementsOf status(*filer, "tfl-status");
    AnnouncementsOf problems(*filer, "tfl-report-title");
    T::GetClipboard()->SetFiles(sources, false);
    browse_test::PressChord({"Control_L", "v"});
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return !filer->fileWork->Reports().empty(); }, std::chrono::seconds(60)))
        << "Ctrl+V after Cancel pasted nothing";
    ASSERT_TRUE(WaitForTasks(*filer));
    filer_ui_test::Settle(*filer);
    EXPECT_TRUE(T::Testing::WaitUntil([&] { return problems.Heard("items failed") || problems.Heard("item failed"); }))
        << problems.All();
    EXPECT_TRUE(T::Testing::WaitUntil([&] { return status.Heard("Error: "); })) << status.All();
    const auto items = T::Testing::FindElement(*filer->window, "tfl-report-items");
    ASSERT_TRUE(items);
    EXPECT_EQ(items->GetAccessibleName(), "Failed items");
    const auto pane = T::Testing::FindElement(*filer->window, "tfl-report");
    EXPECT_EQ(atk_object_get_role(gtk_widget_get_accessible(pane->GetWidget())), ATK_ROLE_NOTIFICATION);
    ASSERT_TRUE(pressOn("tfl-report-dismiss"));
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return filer->fileWork->Reports().empty(); }));
    EXPECT_TRUE(T::Testing::WaitUntil(inFiles)) << "the keyboard is not with the files after Dismiss";
    browse_test::PressChord({"Control_L", "v"});
    EXPECT_TRUE(T::Testing::WaitUntil([&] { return !filer->fileWork->Reports().empty(); }, std::chrono::seconds(60)))
        << "Ctrl+V after Dismiss pasted nothing";
    ASSERT_TRUE(WaitForTasks(*filer));
    CloseFiler(filer);
}

// A file that cannot be removed, even by root, until the object goes
// (immutable); Set() is false where files cannot be made so.
class ImmutableFile {
public:
    explicit ImmutableFile(std::string path) : path_(std::move(path)) { }
    ~ImmutableFile() { Change(false); }
    ImmutableFile(const ImmutableFile&) = delete;
    ImmutableFile& operator=(const ImmutableFile&) = delete;
    bool Set() { return Change(true); }

private:
    bool Change(bool on)
    {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        int flags = 0;
        bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        if (fd >= 0)
            ::close(fd);
        return done;
    }
    std::string path_;
};

// Moves to another file system that fail, cut and pasted by keys: each item
// that failed is one line of the report and of the status bar, naming the
// item once and what kept it - a socket inside, a full disk - and the count
// is of items; then a move whose copy is whole but whose source keeps a file
// that cannot be removed names that file in the report.
TEST(FilerTasks, EachFailedMoveNamesItsItemOnce)
{
    FilerHome home;
    const std::string work = home.Folder("work");
    const std::string small = home.Folder("small");
    TestMount disk(small, "64k");
    if (!disk.Mounted())
        GTEST_SKIP() << "a small tmpfs cannot be mounted here (needs root)";
    home.Touch("work/run/state.txt", "state");
    const int socketFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s/run/control.sock", work.c_str());
    ASSERT_EQ(::bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    for (int i = 0; i < 3; ++i)
        home.Touch("work/big/part-" + std::to_string(i) + ".bin", std::string(40000, 'b'));
    home.Touch("work/keep/free.txt", "free");
    ImmutableFile stuck(home.Touch("work/keep/stuck.txt", "stuck"));
    const bool immutable = stuck.Set();

    auto filer = OpenFiler(work);
    ASSERT_TRUE(filer);
    const auto cutAndPaste = [&](const std::vector<std::string>& names) {
        filer->NavigateTo(work);
        ASSERT_TRUE(T::Testing::WaitUntil([&] { return ActivePath(*filer) == work; }));
        WaitForListing(*filer);
        SelectNames(*filer->activeFiler, names);
        FocusList(*filer);
        tavix_test_ui::PressKeyCombo("Control_L+x");
        filer->NavigateTo(small);
        ASSERT_TRUE(T::Testing::WaitUntil([&] { return ActivePath(*filer) == small; }));
        FocusList(*filer);
        tavix_test_ui::PressKeyCombo("Control_L+v");
        ASSERT_TRUE(
            T::Testing::WaitUntil([&] { return !filer->fileWork->Reports().empty(); }, std::chrono::seconds(60)))
            << "no failure was reported";
        ASSERT_TRUE(WaitForTasks(*filer));
        filer_ui_test::Settle(*filer);
    };

    // Nothing of these is pasted, so the status bar keeps the line (the list
    // selects what a paste made, and the status bar then shows that).
    cutAndPaste({"run", "big"});
    const auto [title, items] = ReportTexts(*filer);
    EXPECT_EQ(title, "Moving 2 items to small: 2 items failed");
    const std::string run = "\"" + work +
        "/run\" was not moved, it stays where it was: \"control.sock\": a socket "
        "cannot be copied to another file system";
    const std::string big = "\"" + work + "/big\" was not moved, it stays where it was: \"part-";
    const std::size_t newline = items.find('\n');
    ASSERT_NE(newline, std::string::npos) << items;
    EXPECT_EQ(items.substr(0, newline), run);
    const std::string bigLine = items.substr(newline + 1);
    EXPECT_EQ(bigLine.rfind(big, 0), 0u) << bigLine;
    EXPECT_NE(bigLine.find(".bin\": cannot copy: No space left on device"), std::string::npos) << bigLine;
    EXPECT_EQ(bigLine.find('\n'), std::string::npos) << "more than two lines: " << items;
    EXPECT_EQ(StatusText(*filer), "Error: " + run + "; " + bigLine);
    gtk_container_check_resize(GTK_CONTAINER(filer->window->GetGtkWindow()));
    EXPECT_TRUE(fs::exists(browse_test::Screenshot(*filer->window, "filer_failed_moves")));
    EXPECT_TRUE(fs::exists(work + "/run/state.txt") && fs::exists(work + "/run/control.sock"));
    EXPECT_EQ(CountEntries(work + "/big"), 3u);
    EXPECT_EQ(CountEntries(small), 0u) << "something of the failed moves was left";
    ::close(socketFd);
    ASSERT_TRUE(T::Testing::Click(*T::Testing::FindElement(*filer->window, "tfl-report-dismiss")));
    filer_ui_test::Settle(*filer);

    if (immutable) {
        cutAndPaste({"keep"});
        const auto [keepTitle, keepItems] = ReportTexts(*filer);
        EXPECT_EQ(keepTitle, "Moving 1 item to small: 1 item failed");
        const std::string stays = "\"" + work + "/keep/stuck.txt\" was copied, but cannot be removed from where it " +
            "was: " + std::strerror(EPERM);
        EXPECT_EQ(keepItems, stays);
        EXPECT_FALSE(fs::exists(work + "/keep/free.txt")) << "the rest of the source stayed too";
        EXPECT_EQ(tavix_test::ReadFile(small + "/keep/stuck.txt").value_or(""), "stuck");
        EXPECT_EQ(tavix_test::ReadFile(small + "/keep/free.txt").value_or(""), "free");
        gtk_container_check_resize(GTK_CONTAINER(filer->window->GetGtkWindow()));
        EXPECT_TRUE(fs::exists(browse_test::Screenshot(*filer->window, "filer_move_source_stays")));
    }
    CloseFiler(filer);
    if (!immutable)
        GTEST_SKIP() << "files cannot be made immutable here: the source that stays was not tried";
}

// A permanent delete goes on past what cannot be removed: the rest goes, and
// every entry that stays is listed with its name and reason until dismissed.
TEST(FilerTasks, APermanentDeleteGoesOnAndListsEveryEntryThatStays)
{
    FilerHome home;
    const std::string work = home.Folder("work");
    home.Touch("work/first.txt", "1");
    home.Touch("work/tree/locked/one.txt", "2");
    home.Touch("work/tree/locked/two.txt", "3");
    home.Touch("work/tree/fine.txt", "4");
    home.Touch("work/last.txt", "5");
    TestMount locked(home.Path("work/tree/locked"));
    if (!locked.Mounted())
        GTEST_SKIP() << "no read-only bind mount here (needs root)";
    auto filer = OpenFiler(work);
    ASSERT_TRUE(filer);
    filer_ui_test::Settle(*filer);
    SelectNames(*filer->activeFiler, {"first.txt", "tree", "last.txt"});
    FocusList(*filer);
    browse_test::PressChord({"Shift_L", "Delete"});
    ASSERT_EQ(WaitForQuestions(),
              (std::vector<std::string>{"Delete: Delete 3 items permanently? They cannot be "
                                        "restored.\nfirst.txt\ntree\nlast.txt"}));
    ASSERT_TRUE(T::Testing::AnswerMessageBox(0, T::DialogResult::Yes));
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return !filer->fileWork->Reports().empty(); }, std::chrono::seconds(60)))
        << "no failure was reported";
    ASSERT_TRUE(WaitForTasks(*filer));
    filer_ui_test::Settle(*filer);

    for (const char* gone : {"first.txt", "last.txt", "tree/fine.txt"})
        EXPECT_FALSE(fs::exists(work + "/" + gone)) << gone;
    for (const char* stays : {"tree/locked/one.txt", "tree/locked/two.txt"})
        EXPECT_TRUE(fs::exists(work + "/" + stays)) << stays;
    EXPECT_EQ(filer->activeFiler->GetEntries().size(), 1u) << "the list shows what is left";
    const auto [title, items] = ReportTexts(*filer);
    EXPECT_EQ(title, "Deleting 3 items: 2 items failed");
    for (const char* name : {"one.txt", "two.txt"})
        EXPECT_NE(items.find("cannot delete \"tree/locked/" + std::string(name) + "\": Read-only file system"),
                  std::string::npos)
            << items;
    EXPECT_NE(StatusText(*filer).find("Read-only file system"), std::string::npos) << StatusText(*filer);
    ASSERT_TRUE(T::Testing::Click(*T::Testing::FindElement(*filer->window, "tfl-report-dismiss")));
    filer_ui_test::Settle(*filer);
    EXPECT_FALSE(T::Testing::FindElement(*filer->window, "tfl-report")->IsVisible());
    CloseFiler(filer);
}

// Work the program cannot start (here: as many operations run as it allows)
// is not dropped unseen: a paste by key and a delete by the button each tell
// the user, and nothing is touched.
TEST(FilerTasks, WorkThatCannotStartIsReported)
{
    FilerHome home;
    const std::string work = home.Folder("work");
    const std::string note = home.Touch("work/note.txt", "x");
    const std::string other = home.Touch("other/pasted.txt", "y");
    auto fileWork = std::make_shared<TavixFiler::FilerFileWork>(1);
    auto filer = OpenFiler(work, fileWork);
    ASSERT_TRUE(filer);
    filer_ui_test::Settle(*filer);
    // The one operation allowed: a copy that cannot end by itself.
    T::GetClipboard()->SetFiles({kEndlessFile}, false);
    filer->PasteIntoFolder(home.Folder("target"));
    ASSERT_EQ(fileWork->Running().size(), 1u);

    T::GetClipboard()->SetFiles({other}, false);
    FocusList(*filer);
    browse_test::PressChord({"Control_L", "v"});
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return !fileWork->Reports().empty(); })) << "the paste was not reported";
    SelectNames(*filer->activeFiler, {"note.txt"});
    ASSERT_TRUE(T::Testing::Click(*T::Testing::FindElement(*filer->window, "tfl-delete")));
    ASSERT_EQ(WaitForQuestions(), (std::vector<std::string>{"Delete: Move \"note.txt\" to the trash?"}));
    ASSERT_TRUE(T::Testing::AnswerMessageBox(0, T::DialogResult::Yes));
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return fileWork->Reports().size() == 2; }))
        << "the delete was not reported";
    filer_ui_test::Settle(*filer);
    const auto [title, items] = ReportTexts(*filer);
    EXPECT_TRUE(T::Testing::FindElement(*filer->window, "tfl-report")->IsVisible());
    EXPECT_EQ(title, "2 items failed in 2 operations");
    EXPECT_EQ(items,
              "Copying 1 item to work:\n    the task could not be started\n"
              "Moving 1 item to the trash:\n    the task could not be started");
    EXPECT_TRUE(fs::exists(note));
    EXPECT_FALSE(fs::exists(work + "/pasted.txt"));

    fileWork->CancelAll();
    CloseFiler(filer);
    TavixFiler::WaitForFileWork(*fileWork);
    EXPECT_EQ(CountEntries(home.Path("target")), 0u);
}

// Closing the window while its copy runs keeps the copy going: a small window
// shows it to its end, and whatever ends it - the copy finishing, its Cancel,
// closing that window - nothing partial is left once the work has ended.
TEST(FilerTasks, FileWorkOutlivesTheWindowAndEndsWhole)
{
    enum class Then { Finish, ClickCancel, CloseIt };
    FilerHome home;
    const std::string source = ManySmallFiles(home, "many", 20000);
    for (const Then then : {Then::Finish, Then::ClickCancel, Then::CloseIt}) {
        SCOPED_TRACE(static_cast<int>(then));
        const std::string target = home.Folder("target-" + std::to_string(static_cast<int>(then)));
        auto work = std::make_shared<TavixFiler::FilerFileWork>();
        auto filer = OpenFiler(home.Home(), work);
        ASSERT_TRUE(filer);
        // The rounds that stop the copy give it an endless file too, so it
        // cannot end by itself before they click; the other lets it finish.
        if (then == Then::Finish)
            T::GetClipboard()->SetFiles({source}, false);
        else
            T::GetClipboard()->SetFiles({source, kEndlessFile}, false);
        filer->PasteIntoFolder(target);
        ASSERT_TRUE(T::Testing::WaitUntil(
            [&] {
                const auto running = work->Running();
                return running.empty() || running[0].progress.itemsDone > 0;
            },
            std::chrono::seconds(60)));
        CloseFiler(filer);
        ASSERT_FALSE(work->Running().empty()) << "the copy ended before the window closed";

        TavixFiler::FilerFinishWindow finish(*work);
        ASSERT_TRUE(finish.IsOpen());
        // It opens showing the task, not empty until the next progress.
        const auto text = T::Testing::Find<T::TavixCanvasLabel>(*finish.window, "tfl-finish-task-text-0");
        ASSERT_TRUE(text) << "the window opened without its task";
        if (then != Then::Finish) {
            T::Testing::WaitForLayout(*finish.window);
            EXPECT_NE(text->GetText().find("Copying 2 items to target-"), std::string::npos) << text->GetText();
        }
        if (then == Then::ClickCancel) {
            const auto cancel = T::Testing::FindElement(*finish.window, "tfl-finish-task-cancel-0");
            ASSERT_TRUE(cancel);
            ASSERT_TRUE(T::Testing::Click(*cancel));
        } else if (then == Then::CloseIt) {
            finish.window->Close();
        }
        // The small window closes itself when nothing is left to show.
        EXPECT_TRUE(T::Testing::WaitUntil([&] { return !finish.IsOpen(); }, std::chrono::seconds(120)));
        TavixFiler::WaitForFileWork(*work);
        ASSERT_TRUE(work->Idle());
        if (then == Then::Finish) {
            EXPECT_EQ(CountFilesBelow(target + "/many"), 20000u);
            EXPECT_EQ(CountEntries(target), 1u) << "a leftover beside the copy";
        } else {
            EXPECT_EQ(CountEntries(target), 0u) << "the cancelled copy left something behind";
        }
    }
}

TEST(FilerTasks, ACopyRunsWhileTheUiTicksAndItsCancelButtonRemovesThePartialFile)
{
    FilerHome home;
    const std::string hole = HoleFile(home, "big/hole.bin");
    const std::string target = home.Folder("target");
    auto filer = OpenFiler(home.Home());
    ASSERT_TRUE(filer);
    T::GetClipboard()->SetFiles({kEndlessFile, hole}, false);
    int ticks = 0;
    RepeatingTimer timer(10, [&] { ++ticks; });
    filer->PasteIntoFolder(target);
    EXPECT_TRUE(filer->HasRunningTasks()); // the paste returned at once
    // The timer keeps firing and the pane shows the copy with its bytes.
    std::shared_ptr<T::TavixCanvasUIElement> cancel;
    ASSERT_TRUE(T::Testing::WaitUntil(
        [&] {
            const auto running = filer->fileWork->Running();
            cancel = T::Testing::FindElement(*filer->window, "tfl-task-cancel-0");
            return ticks >= 3 && cancel && !running.empty() && running[0].progress.bytesDone > 0;
        },
        std::chrono::seconds(60)));
    timer.Stop();
    EXPECT_TRUE(filer->HasRunningTasks());
    const auto text = T::Testing::Find<T::TavixCanvasLabel>(*filer->window, "tfl-task-text-0");
    ASSERT_TRUE(text);
    EXPECT_NE(text->GetText().find("Copying 2 items to target"), std::string::npos) << text->GetText();
    EXPECT_NE(text->GetText().find("0 of 2 items, "), std::string::npos) << text->GetText();
    EXPECT_NE(text->GetText().find(" of 64.0 GB"), std::string::npos) << text->GetText();
    const auto bar = T::Testing::Find<T::TavixCanvasProgressBar>(*filer->window, "tfl-task-bar-0");
    ASSERT_TRUE(bar);
    EXPECT_TRUE(bar->IsVisible());
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return bar->GetFraction() > 0.0; }, std::chrono::seconds(60)));
    EXPECT_LT(bar->GetFraction(), 1.0);
    filer_ui_test::Settle(*filer);
    gtk_container_check_resize(GTK_CONTAINER(filer->window->GetGtkWindow()));
    EXPECT_TRUE(fs::exists(browse_test::Screenshot(*filer->window, "filer_task_pane")));

    // Cancel: the row goes at once; the partial file is removed meanwhile.
    ASSERT_TRUE(T::Testing::Click(*cancel));
    EXPECT_FALSE(T::Testing::FindElement(*filer->window, "tfl-tasks")->IsVisible());
    ASSERT_TRUE(WaitForTasks(*filer));
    EXPECT_EQ(CountEntries(target), 0u); // neither the file nor its temporary
    EXPECT_EQ(T::Testing::FindElement(*filer->window, "tfl-task-cancel-0"), nullptr);
    filer_ui_test::Settle(*filer);
    const auto status = BoundsOf(*filer, "tfl-status");
    EXPECT_EQ(BoundsOf(*filer, "tfl-content").y + BoundsOf(*filer, "tfl-content").height, status.y)
        << "an empty band is left between the lists and the status bar";
    CloseFiler(filer);
}

TEST(FilerTasks, ClosingTheWindowDuringACopyReturnsAndLeavesNoPartialItem)
{
    FilerHome home;
    HoleFile(home, "big/hole.bin");
    const std::string target = home.Folder("target");
    auto filer = OpenFiler(home.Home());
    ASSERT_TRUE(filer);
    T::GetClipboard()->SetFiles({kEndlessFile, home.Path("big")}, false);
    filer->PasteIntoFolder(target);
    ASSERT_TRUE(T::Testing::WaitUntil(
        [&] {
            const auto running = filer->fileWork->Running();
            return !running.empty() && running[0].progress.bytesDone > 0;
        },
        std::chrono::seconds(60)));
    CloseFiler(filer); // cancels, waits a short time, returns
    // A worker slower than the wait finishes its clean-up on its own.
    EXPECT_TRUE(T::Testing::WaitUntil([&] { return CountEntries(target) == 0; }, std::chrono::seconds(60)));
}

TEST(FilerTasks, EscapeAndANewSearchStopTheSearchRunning)
{
    FilerHome home;
    for (int folder = 0; folder < 40; ++folder) {
        for (int i = 0; i < 50; ++i)
            home.Touch("tree/f" + std::to_string(folder) + "/hit-" + std::to_string(i) + ".txt");
    }
    home.Touch("tree/f0/odd.txt");
    auto filer = OpenFiler(home.Path("tree"));
    ASSERT_TRUE(filer);

    filer->RunSearch("hit");
    EXPECT_TRUE(filer->IsSearching());
    T::Testing::PressKey(*filer->window, GDK_KEY_Escape);
    EXPECT_FALSE(filer->IsSearching());
    const std::size_t shown = filer->searchResults.size();
    ASSERT_TRUE(WaitForTasks(*filer));
    EXPECT_EQ(filer->searchResults.size(), shown); // nothing arrives after the stop
    EXPECT_EQ(StatusText(*filer),
              std::to_string(shown) + (shown == 1 ? " result" : " results") + " for \"hit\" - search stopped");
    EXPECT_EQ(filer->activeFiler->GetEntries().size(), shown);

    // A new search replaces one running: only its own results show.
    filer->RunSearch("hit");
    filer->RunSearch("odd");
    ASSERT_TRUE(WaitForTasks(*filer));
    EXPECT_EQ(filer->searchResults, std::vector<std::string>{home.Path("tree/f0/odd.txt")});
    EXPECT_EQ(StatusText(*filer), "1 result for \"odd\"");
    ASSERT_EQ(filer->activeFiler->GetEntries().size(), 1u);
    CloseFiler(filer);
}

// Results still on their way when the list opens another folder stay out of
// it: neither the search's task nor its pending 50 ms refresh reaches the list.
TEST(FilerTasks, ASearchGivenUpForAFolderLeavesThatFolderAlone)
{
    FilerHome home;
    for (int folder = 0; folder < 200; ++folder) {
        for (int i = 0; i < 20; ++i)
            home.Touch("tree/f" + std::to_string(folder) + "/hit-" + std::to_string(i) + ".txt");
    }
    home.Touch("other/one.txt");
    home.Touch("other/two.txt");
    auto filer = OpenFiler(home.Path("tree"));
    ASSERT_TRUE(filer);
    auto* app = T::TavixCanvasApplicationBase::GetCurrent();
    // The refresh is pending at the moment the folder opens in some of the
    // tries; each try then waits past the refresh's time.
    for (int attempt = 0; attempt < 8; ++attempt) {
        filer->RunSearch("hit");
        ASSERT_TRUE(T::Testing::WaitUntil([&] { return filer->searchRefreshTimer != 0 || !filer->IsSearching(); },
                                          std::chrono::seconds(60)));
        filer->NavigateTo(home.Path("other"));
        ASSERT_TRUE(WaitForListing(*filer));
        EXPECT_EQ(filer->searchRefreshTimer, 0u);
        bool later = false;
        app->StartTimer(120, false, [&](std::uint32_t) { later = true; });
        ASSERT_TRUE(T::Testing::WaitUntil([&] { return later; }, std::chrono::seconds(60)));
        ASSERT_TRUE(WaitForTasks(*filer));
        EXPECT_EQ(ActivePath(*filer), home.Path("other"));
        EXPECT_FALSE(filer->activeFiler->IsShowingFileList()) << "try " << attempt;
        EXPECT_EQ(filer->activeFiler->GetEntries().size(), 2u) << "try " << attempt;
        EXPECT_EQ(StatusText(*filer), "2 items");
        filer->NavigateTo(home.Path("tree"));
        ASSERT_TRUE(WaitForListing(*filer));
    }
    CloseFiler(filer);
}

// A search that ends while another tab is shown writes nothing into that
// tab's status bar; its own tab holds the results.
// A search is heard as it starts and as its results come, with their count,
// wherever the keyboard is (the status bar is never focused).
TEST(FilerTasks, ASearchIsHeardWithItsResults)
{
    FilerHome home;
    for (int i = 0; i < 12; ++i)
        home.Touch("tree/f" + std::to_string(i % 3) + "/hit-" + std::to_string(i) + ".txt");
    auto filer = OpenFiler(home.Path("tree"));
    ASSERT_TRUE(filer);
    ASSERT_TRUE(WaitForListing(*filer));
    AnnouncementsOf status(*filer, "tfl-status");
    filer->RunSearch("hit");
    ASSERT_TRUE(WaitForTasks(*filer));
    EXPECT_TRUE(T::Testing::WaitUntil([&] { return status.Heard("12 results for \"hit\""); })) << status.All();
    EXPECT_TRUE(status.Heard("Searching for \"hit\"")) << status.All();
    CloseFiler(filer);
}

TEST(FilerTasks, ASearchEndingInAnotherTabKeepsOutOfTheShownStatus)
{
    FilerHome home;
    for (int i = 0; i < 30; ++i)
        home.Touch("tree/f" + std::to_string(i % 3) + "/hit-" + std::to_string(i) + ".txt");
    home.Touch("other/one.txt");
    auto filer = OpenFiler(home.Path("tree"));
    ASSERT_TRUE(filer);
    filer->AddNewTab(home.Path("other"), false);
    ASSERT_TRUE(WaitForListing(*filer));
    filer->RunSearch("hit");
    filer->tabContainer->SetActiveTab(1);
    ASSERT_TRUE(WaitForTasks(*filer));
    EXPECT_EQ(StatusText(*filer), "1 item");
    EXPECT_EQ(filer->tabStates[0]->filer->GetEntries().size(), 30u);
    EXPECT_TRUE(filer->tabStates[0]->filer->IsShowingFileList());
    CloseFiler(filer);
}

// A large folder is read beside the UI thread: opening it returns at once,
// a timer keeps firing while it is read, and it then shows whole. A folder
// opened while another is still being read is the only one to show.
TEST(FilerTasks, ALargeFolderIsReadWhileTheUiTicksAndAFolderOpenedMeanwhileWins)
{
    FilerHome home;
    const std::string big = home.Folder("big");
    for (int i = 0; i < 50000; ++i) {
        const std::string name = big + "/file-" + std::to_string(i) + ".txt";
        ::close(::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    }
    const std::string small = home.Folder("small");
    home.Touch("small/only.txt");
    auto filer = OpenFiler(home.Home());
    ASSERT_TRUE(filer);
    TavixFiler::FilerTabState* tab = filer->ActiveTabState();
    ASSERT_NE(tab, nullptr);
    int ticksWhileReading = 0;
    RepeatingTimer timer(5, [&] {
        if (filer && filer->activeFiler && filer->activeFiler->IsListing())
            ++ticksWhileReading;
    });

    filer->NavigateTo(big);
    EXPECT_TRUE(filer->activeFiler->IsListing()); // returned before reading
    EXPECT_EQ(ActivePath(*filer), home.Home()); // the old folder stays meanwhile
    ASSERT_TRUE(WaitForListing(*filer));
    EXPECT_EQ(ActivePath(*filer), big);
    EXPECT_EQ(filer->activeFiler->GetEntries().size(), 50000u);
    EXPECT_GT(ticksWhileReading, 0);

    filer->NavigateUp();
    ASSERT_TRUE(WaitForListing(*filer));
    filer->NavigateTo(big);
    filer->NavigateTo(small); // while the big one is still being read
    ASSERT_TRUE(WaitForListing(*filer));
    filer_ui_test::Settle(*filer);
    EXPECT_EQ(ActivePath(*filer), small);
    ASSERT_EQ(filer->activeFiler->GetEntries().size(), 1u);
    EXPECT_EQ(filer->activeFiler->GetEntries()[0].name, "only.txt");
    EXPECT_EQ(tab->pathHistory, (std::vector<std::string>{home.Home(), big, home.Home(), small}));
    EXPECT_EQ(tab->historyIndex, 3u);

    // A tab closed while its folder is read.
    filer->AddNewTab(big, true);
    ASSERT_EQ(filer->tabStates.size(), 2u);
    EXPECT_TRUE(filer->activeFiler->IsListing());
    ASSERT_TRUE(filer->tabContainer->ClickCloseButton(1));
    filer_ui_test::Settle(*filer);
    ASSERT_EQ(filer->tabStates.size(), 1u);
    EXPECT_EQ(ActivePath(*filer), small);

    // The window closed while the big folder is read.
    filer->NavigateTo(big);
    EXPECT_TRUE(filer->activeFiler->IsListing());
    timer.Stop();
    CloseFiler(filer);
}

// Lists that go away while a Refresh reads: a closed tab and a closed window.
// Their `done` never runs and the worker's read ends on its own.
TEST(FilerTasks, ListsClosedDuringARefreshAreLeftAlone)
{
    FilerHome home;
    const std::string big = home.Folder("big");
    for (int i = 0; i < 5000; ++i) {
        const std::string name = big + "/file-" + std::to_string(i) + ".txt";
        ::close(::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    }
    auto filer = OpenFiler(big);
    ASSERT_TRUE(filer);
    auto refreshed = std::make_shared<int>(0);

    filer->AddNewTab(big, true);
    filer_ui_test::Settle(*filer);
    ASSERT_EQ(filer->tabStates.size(), 2u);
    std::weak_ptr<T::TavixCanvasFilerWidget> closed = filer->activeFiler;
    filer->activeFiler->Refresh([refreshed] { ++*refreshed; });
    EXPECT_TRUE(filer->activeFiler->IsListing());
    ASSERT_TRUE(filer->tabContainer->ClickCloseButton(1));
    filer_ui_test::Settle(*filer);
    ASSERT_EQ(filer->tabStates.size(), 1u);
    EXPECT_TRUE(closed.expired());
    EXPECT_EQ(*refreshed, 0);

    filer->activeFiler->Refresh([refreshed] { ++*refreshed; });
    EXPECT_TRUE(filer->activeFiler->IsListing());
    CloseFiler(filer);
    T::Testing::ProcessEvents();
    EXPECT_EQ(*refreshed, 0);
}

} // namespace
