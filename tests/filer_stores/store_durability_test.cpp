// What the stores do when writing fails or is cut short, and which paths the
// pruning keeps.
#include "FilerTestSupport.h"
#include "TavixFilerWindow.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using filer_test::ConfigHome;
using filer_test::RunUnprivileged;
using TavixFiler::FilerFavoriteKind;
using TavixFiler::FilerHistoryKind;
using TavixFiler::TavixFilerFavorites;
using TavixFiler::TavixFilerHistory;
using TavixFiler::TavixFilerSettings;

namespace {

// Codes a child reports back; 0 is success.
enum Failure { kSaved = 1, kNoReason, kOldFileChanged, kRecordReported, kPruned };

// Builds 900 entries, 300 in each of the three lists. The tag goes into every path, so two
// histories with different tags give files that cannot be mistaken for one another. The paths
// alone exceed 20000 bytes, at 25 characters or more each.
TavixFilerHistory BigHistory(const std::string& tag)
{
    TavixFilerHistory history;
    for (std::size_t kind = 0; kind < 3; ++kind)
        for (int i = 0; i < 300; ++i)
            history.lists[kind].push_back({"/some/longer/path/" + tag + "/" + std::to_string(i), 1000 - i, 1});
    return history;
}

} // namespace

TEST(FilerStoreWrites, ReadOnlyFolderKeepsEveryOldFileAndReports)
{
    ConfigHome home;
    home.Write("config.ini", "extras.prompt.application = old\n");
    home.Write("history.txt", "file\t1\t1\t/old\n");
    home.Write("favorites.txt", "file\t1\t/old\n");
    const std::string settingsBefore = home.Read("config.ini").value();
    const std::string historyBefore = home.Read("history.txt").value();
    const std::string favoritesBefore = home.Read("favorites.txt").value();
    // Without write permission on the folder no temporary file can be created in it and none can
    // be renamed over the old one, although the files themselves stay readable.
    ASSERT_EQ(::chmod(home.Folder().c_str(), 0555), 0);

    // Root would ignore the folder mode, hence the unprivileged run. In the returned number the
    // tens name the store (1 settings, 2 history, 3 favorites) and the units are a Failure code:
    // 23 means that history.txt changed.
    const int status = RunUnprivileged(home.Root(), [&] {
        std::string error;
        TavixFilerSettings settings;
        settings.promptApplication = "new";
        if (settings.Save(&error))
            return 10 + kSaved;
        if (error.empty())
            return 10 + kNoReason;
        if (tavix_test::ReadFile(home.File("config.ini")) != settingsBefore)
            return 10 + kOldFileChanged;

        TavixFilerHistory history;
        history.Load();
        // Record both changes the list and saves it, so its false result speaks of the save alone.
        if (history.Record(FilerHistoryKind::File, "/new"))
            return 20 + kSaved;
        if (history.LastSaveError().empty())
            return 20 + kRecordReported;
        // The new entry stays in memory after the failed save: /old from the file plus /new makes
        // two.
        if (history.lists[0].size() != 2)
            return 20 + kNoReason;
        if (tavix_test::ReadFile(home.File("history.txt")) != historyBefore)
            return 20 + kOldFileChanged;

        TavixFilerFavorites favorites;
        favorites.Load();
        favorites.lists[1].push_back({"/new", 2});
        // Favorites must give the reason in both ways, through the out parameter and through
        // LastSaveError.
        if (favorites.Save(&error) || error.empty() || favorites.LastSaveError().empty())
            return 30 + kSaved;
        if (tavix_test::ReadFile(home.File("favorites.txt")) != favoritesBefore)
            return 30 + kOldFileChanged;
        return 0;
    });
    ::chmod(home.Folder().c_str(), 0700);
    EXPECT_EQ(status, 0);
}

TEST(FilerStoreWrites, SuccessfulSaveClearsTheLastError)
{
    tavix_test::TempDir root;
    // A plain file used as the config root makes the save fail for any user, root included.
    const std::string blocker = root.Write("blocker", "");
    TavixFilerHistory history;
    {
        // The override lives only in this block. The same history object is then used with a
        // usable folder, so its path has to be worked out at each save and not once at
        // construction.
        tavix_test::ScopedEnv xdg("XDG_CONFIG_HOME", blocker);
        EXPECT_FALSE(history.Record(FilerHistoryKind::App, "/a"));
        EXPECT_FALSE(history.LastSaveError().empty());
    }
    tavix_test::ScopedEnv xdg("XDG_CONFIG_HOME", root.File("ok"));
    EXPECT_TRUE(history.Record(FilerHistoryKind::App, "/b"));
    EXPECT_TRUE(history.LastSaveError().empty());
}

TEST(FilerStoreWrites, KilledSaveLeavesTheOldOrTheNewFile)
{
    ConfigHome home;
    const TavixFilerHistory first = BigHistory("first");
    const TavixFilerHistory second = BigHistory("second");
    // Both versions are saved once to learn their exact texts. The order matters: the file ends up
    // as first, and the child begins by writing second.
    ASSERT_TRUE(second.Save());
    const std::string secondText = home.Read("history.txt").value();
    ASSERT_TRUE(first.Save());
    const std::string firstText = home.Read("history.txt").value();
    // A large file makes each save take longer, so that the kill has a better chance of landing
    // inside one.
    ASSERT_GT(firstText.size(), 20000u);

    for (int round = 0; round < 12; ++round) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(ready[0]);
            for (int i = 0;; ++i) {
                const char tick = 'x';
                // One byte goes out before each save, so the parent can count the saves that were
                // started without slowing the child down by waiting for an answer.
                if (::write(ready[1], &tick, 1) != 1)
                    ::_exit(1);
                (i % 2 == 0 ? second : first).Save();
            }
        }
        ::close(ready[1]);
        // Let the child start a few saves (more each round), then kill it in
        // the middle of the next one.
        char tick;
        // Round 0 kills after the first announced save and round 11 after at least twelve, which
        // varies the moment. SIGKILL cannot be caught, so the child gets no chance to tidy up.
        for (int i = 0; i <= round; ++i)
            ASSERT_EQ(::read(ready[0], &tick, 1), 1);
        ::kill(child, SIGKILL);
        int status = 0;
        // Only after the child is reaped is it sure that nobody writes to the file any more.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ::close(ready[0]);
        const std::string now = home.Read("history.txt").value_or("(missing)");
        // A mix of both versions or a shortened text equals neither string, so any partly written
        // file fails here.
        EXPECT_TRUE(now == firstText || now == secondText) << "round " << round << ": " << now.size() << " bytes";
        TavixFilerHistory loaded;
        loaded.Load();
        EXPECT_EQ(loaded.lists[2].size(), 300u);
    }
}

TEST(FilerStorePruning, OnlyPlainlyMissingPathsAreDropped)
{
    // Inside a folder we may not search, stat fails with EACCES: such a path is
    // kept. A link loop (ELOOP) is kept too; a missing file and a path through a
    // plain file (ENOTDIR) are dropped.
    ConfigHome home;
    tavix_test::TempDir files;
    // The checks run as another user, who needs search permission on this folder to reach the
    // files in it at all.
    ASSERT_EQ(::chmod(files.Path().c_str(), 0755), 0);
    const std::string present = files.Write("present", "");
    const std::string plain = files.Write("plain", "");
    ASSERT_EQ(::mkdir(files.File("locked").c_str(), 0700), 0);
    // The file must be made while the folder is still open; the mode 0000 is set only once
    // everything is in place.
    const std::string hidden = files.Write("locked/inside", "");
    const std::string loop = files.File("loop");
    // The link points to itself, so following it can never end.
    ASSERT_EQ(::symlink(loop.c_str(), loop.c_str()), 0);
    const std::string missing = files.File("missing");
    const std::string throughFile = plain + "/below";
    ASSERT_EQ(::chmod(files.File("locked").c_str(), 0000), 0);
    // Also fixes the order: what survives keeps its place in the list, with missing and
    // throughFile simply taken out between the others.
    const std::vector<std::string> kept = {present, hidden, loop};

    const int status = RunUnprivileged(home.Root(), [&] {
        TavixFilerHistory history;
        history.lists[0] = {{present, 5, 1}, {missing, 4, 1}, {hidden, 3, 1}, {throughFile, 2, 1}, {loop, 1, 1}};
        if (history.Paths(FilerHistoryKind::File) != kept)
            return 10 + kPruned;
        TavixFilerFavorites favorites;
        favorites.lists[3] = {{present, 1}, {missing, 2}, {hidden, 3}, {throughFile, 4}, {loop, 5}};
        if (favorites.Paths(FilerFavoriteKind::Tree) != kept)
            return 20 + kPruned;
        // Nothing was in this config home before and the test never calls Save, so three loaded
        // entries show that Paths itself wrote the pruned history to disk.
        TavixFilerHistory loaded;
        loaded.Load();
        if (loaded.lists[0].size() != kept.size())
            return 30 + kOldFileChanged;
        return 0;
    });
    ::chmod(files.File("locked").c_str(), 0700);
    EXPECT_EQ(status, 0);
}
