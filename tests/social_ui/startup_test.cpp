// Start-up: the data folder's choice and creation, Initialize, and the program
// itself started as a process on the tests' display.
#include "SocialUiFixture.h"
#include "tavix_test_ui/Programs.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <thread>

// Program's constructor copies the inherited variables from here. POSIX leaves the declaration of
// environ to the program that uses it.
extern char** environ;

namespace {

using namespace social_ui;
using tavix_test::ScopedEnv;

// Gives 0 when stat fails, so a folder that was never made fails a comparison with 0700 without a
// separate existence check.
mode_t ModeOf(const std::string& path)
{
    struct stat st { };
    if (::stat(path.c_str(), &st) != 0)
        return 0;
    // The mask drops the file type and the set-id and sticky bits: a folder's 040700 becomes 0700.
    return st.st_mode & 0777;
}

TEST(SocialStartup, TheDataFolderFollowsXdgThenHomeThenTheWorkingFolder)
{
    struct Case {
        std::optional<std::string> xdg;
        std::optional<std::string> home;
        const char* expected;
    };
    // An empty variable has to count as an unset one: rows two and three differ only in that, and
    // so do rows four and five. The last row shows that HOME is not needed once XDG_DATA_HOME has
    // a value.
    const Case cases[] = {
        {"/x/data", "/h", "/x/data/TavixSocial"},
        {"", "/h", "/h/.local/share/TavixSocial"},
        {std::nullopt, "/h", "/h/.local/share/TavixSocial"},
        {std::nullopt, std::nullopt, "./TavixSocial"},
        {"", "", "./TavixSocial"},
        {"/x/data", std::nullopt, "/x/data/TavixSocial"},
    };
    for (const Case& c : cases) {
        // Both variables are given on each row, nullopt included, so the answer doesn't depend on
        // the environment the tests were started in.
        ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(TavixSocial::ChooseDataDirectory(), c.expected);
    }
}

TEST(SocialStartup, NewFoldersAreOwnerOnly)
{
    tavix_test::TempDir dir;
    // Three missing levels, so the modes of the parents made on the way are checked as well as the
    // last folder's.
    const std::string deep = dir.File("a/b/TavixSocial");
    ASSERT_TRUE(TavixSocial::CreatePrivateDirectories(deep));
    EXPECT_EQ(ModeOf(dir.File("a")), 0700u);
    EXPECT_EQ(ModeOf(dir.File("a/b")), 0700u);
    EXPECT_EQ(ModeOf(deep), 0700u);
    // An existing folder is fine and keeps its mode.
    ::chmod(deep.c_str(), 0750);
    // The mode was set to 0750, unlike the 0700 of a new folder, so a call that set it again would
    // be noticed.
    EXPECT_TRUE(TavixSocial::CreatePrivateDirectories(deep));
    EXPECT_EQ(ModeOf(deep), 0750u);
    // Under a file nothing can be made.
    const std::string file = dir.Write("plain", "x");
    EXPECT_FALSE(TavixSocial::CreatePrivateDirectories(file + "/TavixSocial"));
    EXPECT_FALSE(TavixSocial::CreatePrivateDirectories(""));
}

TEST(SocialStartup, InitializeFailsWhenTheStoreCannotBeOpened)
{
    tavix_test::TempDir dir;
    TavixSocial::TavixSocialApp app;
    EXPECT_FALSE(app.Initialize(dir.Write("plain", "x") + "/TavixSocial"));
    // A failed Initialize must leave the app as it was, since the same object is initialized again
    // below and has to succeed.
    EXPECT_TRUE(app.dataDir.empty());
    EXPECT_TRUE(app.vault.directory.empty());
    EXPECT_TRUE(app.accounts.empty());

    ASSERT_TRUE(app.Initialize(dir.File("good")));
    EXPECT_EQ(app.dataDir, dir.File("good"));
    EXPECT_EQ(app.vault.directory, dir.File("good") + "/vault");
    EXPECT_TRUE(std::filesystem::exists(dir.File("good/social.db")));
    EXPECT_EQ(ModeOf(dir.File("good")), 0700u);
}

// A database a newer version wrote is not opened: the reason is given (the
// program shows it in its error window) and the file is not written to.
TEST(SocialStartup, InitializeRefusesADatabaseOfANewerVersion)
{
    tavix_test::TempDir dir;
    const std::string folder = dir.File("newer");
    {
        // A real Initialize makes the database, and a row with version 99 then stands in for a
        // later schema. The connection is closed before the bytes are read and before a second app
        // opens the same file.
        TavixSocial::TavixSocialApp app;
        ASSERT_TRUE(app.Initialize(folder));
        ASSERT_TRUE(TavixDb_Exec(app.store.connectionName,
                                 "INSERT INTO tavixdb_schema_version(version, name) VALUES(99, 'later')")
                        .ok);
        TavixDb_CloseConnection(app.store.connectionName);
    }
    const auto bytes = tavix_test::ReadFile(folder + "/social.db");
    ASSERT_TRUE(bytes);
    TavixSocial::TavixSocialApp app;
    std::string error;
    EXPECT_FALSE(app.Initialize(folder, &error));
    EXPECT_NE(error.find("was written by a newer version of TavixSocial (its schema 99"), std::string::npos) << error;
    EXPECT_TRUE(app.dataDir.empty());
    // Compares the whole content with the copy read before the refused attempt, so even one
    // changed byte fails.
    EXPECT_EQ(tavix_test::ReadFile(folder + "/social.db"), bytes);
}

// The program as a process, with XDG_DATA_HOME and HOME as given (nullopt:
// unset) and `cwd` as its working folder.
class Program {
public:
    // Builds the child's environment and starts it. The test process keeps its own environment and
    // working folder, as the changes go only to the child.
    Program(const std::optional<std::string>& xdg, const std::optional<std::string>& home, const std::string& cwd)
    {
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            // The inherited entries are left out so that the ones added below aren't duplicates.
            // rfind with position 0 looks only at the start of the entry, so "HOME=" doesn't match
            // inside "XDG_DATA_HOME=".
            if (entry.rfind("XDG_DATA_HOME=", 0) == 0 || entry.rfind("HOME=", 0) == 0 ||
                entry.rfind("ASAN_OPTIONS=", 0) == 0)
                continue;
            env_.push_back(entry);
        }
        // An empty string still adds "XDG_DATA_HOME=", a variable that is set but empty; nullopt
        // adds nothing.
        if (xdg)
            env_.push_back("XDG_DATA_HOME=" + *xdg);
        if (home)
            env_.push_back("HOME=" + *home);
        // GTK's own caches are not ours to report.
        env_.push_back("ASAN_OPTIONS=detect_leaks=0");
        // These pointers lead into the strings of env_, so env_ must be complete by now: another
        // push_back could move the strings and leave the pointers dangling.
        std::vector<char*> envp;
        for (std::string& e : env_)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string program = TAVIXSOCIAL_PROGRAM;
        char* argv[] = {program.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Takes effect in the child before the program is loaded, so a relative
        // TAVIXSOCIAL_PROGRAM would be looked up from cwd.
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        // posix_spawn returns an error number instead of setting errno; 0 means the child was
        // created.
        spawned_ = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) == 0;
        posix_spawn_file_actions_destroy(&actions);
    }

    // A failed ASSERT leaves the test early, and the child is still ended and reaped here.
    ~Program() { Stop(); }

    bool Spawned() const { return spawned_; }

    // The exit code once it ended by itself within `limit`; -1 otherwise.
    int WaitForExit(std::chrono::seconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            // WNOHANG makes waitpid return 0 while the child runs and its pid once it has ended.
            // That call also reaps it, so pid_ is cleared to keep Stop from signalling a number
            // the system may have given to another process.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                // A child killed by a signal gives -1, as a timeout does, so a crash can't pass
                // for an exit code.
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

    bool Running()
    {
        int status = 0;
        return pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == 0;
    }

    // Waits without a limit after SIGTERM, so the child is gone on return. A second call does
    // nothing, because pid_ is -1 by then.
    void Stop()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }

private:
    std::vector<std::string> env_;
    pid_t pid_ = -1;
    bool spawned_ = false;
};

// Looks only for the file's existence, not its content, and gives up after 30 seconds.
bool WaitForFile(const std::string& path)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (std::filesystem::exists(path))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(SocialStartup, TheProgramEndsWithCodeOneWhenTheDataFolderCannotBeMade)
{
    tavix_test_ui::App(); // the display the program opens
    tavix_test::TempDir dir;
    const std::string file = dir.Write("plain", "x");
    // XDG_DATA_HOME names a plain file, so the data folder would have to lie beneath a file. HOME
    // is a usable folder, yet the program is expected to fail and not fall back to it.
    Program program(file, dir.Path(), dir.Path());
    ASSERT_TRUE(program.Spawned());
    // It says so in a window of its own, and ends once that is closed.
    unsigned long shown = 0;
    // The lambda keeps the window's id in `shown` for the focus call below; 0 means it isn't there
    // yet.
    ASSERT_TRUE(
        TT::WaitUntil([&] { return (shown = tavix_test_ui::FindShownWindow("TavixSocial - Fatal Error")) != 0; },
                      std::chrono::seconds(60)));
    ASSERT_TRUE(tavix_test_ui::FocusShownWindow(shown));
    tavix_test_ui::PressKeyNamed("Escape");
    EXPECT_EQ(program.WaitForExit(std::chrono::seconds(60)), 1);
}

TEST(SocialStartup, TheProgramStartsInTheHomeFolderAndInTheWorkingFolder)
{
    tavix_test_ui::App();
    tavix_test::TempDir dir;
    {
        // XDG_DATA_HOME empty counts as unset: the home folder's data folder.
        const std::string home = dir.File("home");
        std::filesystem::create_directories(home);
        // std::string() gives an optional holding an empty string, not nullopt. The working folder
        // differs from home, so a wrong choice of ./TavixSocial would never produce the file
        // awaited below.
        Program program(std::string(), home, dir.Path());
        ASSERT_TRUE(program.Spawned());
        const std::string data = home + "/.local/share/TavixSocial";
        ASSERT_TRUE(WaitForFile(data + "/social.db"));
        // The database may appear just before a failure later in start-up, so the process must
        // also still be alive.
        EXPECT_TRUE(program.Running());
        EXPECT_EQ(ModeOf(data), 0700u);
        EXPECT_EQ(ModeOf(home + "/.local"), 0700u);
    }
    {
        // Neither variable: ./TavixSocial in the working folder.
        const std::string cwd = dir.File("work");
        std::filesystem::create_directories(cwd);
        // The first program has already ended, as its destructor ran at the close of the block
        // above.
        Program program(std::nullopt, std::nullopt, cwd);
        ASSERT_TRUE(program.Spawned());
        ASSERT_TRUE(WaitForFile(cwd + "/TavixSocial/social.db"));
        EXPECT_TRUE(program.Running());
        EXPECT_EQ(ModeOf(cwd + "/TavixSocial"), 0700u);
    }
}

} // namespace
