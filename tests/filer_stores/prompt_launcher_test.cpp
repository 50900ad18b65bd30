// The prompt launcher against fake terminal programs on PATH that record the
// folder they were started in and the arguments they got.
#include "FilerTestSupport.h"
#include "TavixFilerPrompt.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using tavix_test::ScopedEnv;
using tavix_test::TempDir;
using TavixFiler::PromptLaunchResult;
using TavixFiler::TavixFilerPrompt;

namespace {

// The full text expected when no program is set and none is detected, line break included.
constexpr char kNoProgram[] =
    "No command line program was found on this system.\nSet one in Settings > Extras > Open prompt.";

// Writes its working folder, $0, the argument count and the arguments, one a
// line, to $FAKE_PROMPT_RECORD (renamed into place, so a reader never sees half).
constexpr char kRecorder[] =
    "#!/bin/sh\n"
    "PATH=/usr/bin:/bin\n"
    "{ pwd -P; printf '%s\\n' \"$0\" \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; }"
    " > \"$FAKE_PROMPT_RECORD.tmp\"\n"
    "mv \"$FAKE_PROMPT_RECORD.tmp\" \"$FAKE_PROMPT_RECORD\"\n";

// One start as the fake program saw it. The folder comes from "pwd -P" and so has no symbolic
// links in it, the program is its $0, and the arguments follow in order. An argument with a line
// break in it would be read as two.
struct Recording {
    std::string folder;
    std::string program;
    std::vector<std::string> args;
};

// Brings an expected folder into the form that "pwd -P" records. Without this, a temporary folder
// reached through a symbolic link would not match. When the path cannot be resolved, it is
// returned as it is.
std::string RealPath(const std::string& path)
{
    std::error_code ec;
    const auto canonical = std::filesystem::canonical(path, ec);
    return ec ? path : canonical.string();
}

// Names of everything below folder (recursively); where a shell would have
// run the planted commands, files named pwned* appear.
std::vector<std::string> TreeNames(const std::string& folder)
{
    // Holds the last part of each path, so a folder whose name merely contains "pwned" further in
    // is not taken for a planted file.
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ec))
        names.push_back(entry.path().filename().string());
    return names;
}

// Zombie children of this process, read from /proc.
int ZombieChildren()
{
    int zombies = 0;
    const pid_t self = ::getpid();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        // Many entries of /proc are no processes, and a process can end during the walk. With no
        // status file to read, the loop below does not run, parent stays 0 and nothing is counted.
        std::ifstream status(entry.path() / "status");
        std::string key;
        std::string state;
        pid_t parent = 0;
        for (std::string line; std::getline(status, line);) {
            std::istringstream fields(line);
            // The first word of a line is its key, the second the value. For "State: Z (zombie)"
            // that gives "Z".
            fields >> key;
            if (key == "State:")
                fields >> state;
            else if (key == "PPid:")
                fields >> parent;
        }
        // Adds 1 when both hold: the process is our direct child, and it has ended without being
        // waited for.
        zombies += parent == self && state == "Z";
    }
    return zombies;
}

// Gives each test a temporary folder with an empty bin folder in front of PATH, no TERMINAL, and a
// record file for the fake programs to write. A test adds the programs it needs, launches one, and
// then calls Recorded to see how it was started.
class PromptLauncher : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must come first: AddProgram writes into this folder and would not create it.
        ASSERT_EQ(::mkdir(bin_.c_str(), 0755), 0);
        // The test's folder is searched first, so a fake hides an installed program of the same
        // name.
        path_.emplace("PATH", bin_ + ":/usr/bin:/bin");
        // Unset rather than empty. An empty value means "no terminal" to the detection, and a
        // value from the developer's own session would win over the fakes.
        terminal_.emplace("TERMINAL", std::nullopt);
        recordEnv_.emplace("FAKE_PROMPT_RECORD", record_);
    }

    // A fake program in the test's bin folder (or in folder), mode 0755 unless told.
    std::string AddProgram(const std::string& name, mode_t mode = 0755, const std::string& folder = "") const
    {
        const std::string path = (folder.empty() ? bin_ : folder) + "/" + name;
        // The temporary stream is closed at the end of the statement, so the script is complete
        // before it can be started. The mode is set afterwards with chmod, which the umask does
        // not change.
        std::ofstream(path) << kRecorder;
        ::chmod(path.c_str(), mode);
        return path;
    }

    // Creates one level only: for "data/applications" the folder "data" has to be made first.
    std::string MakeFolder(const std::string& name) const
    {
        const std::string path = dir_.File(name);
        ::mkdir(path.c_str(), 0755);
        return path;
    }

    // Waits for the record of one start, reads it and deletes it. The deletion matters in tests
    // that launch several times: with the old record still there, the next call would return at
    // once with the previous start. Empty when no record appears in time.
    std::optional<Recording> Recorded() const
    {
        if (!filer_test::WaitForFile(record_))
            return std::nullopt;
        std::istringstream in(tavix_test::ReadFile(record_).value_or(""));
        Recording r;
        std::string count;
        std::getline(in, r.folder);
        std::getline(in, r.program);
        // The argument count is read to get past its line. The arguments are then taken up to the
        // end of the file.
        std::getline(in, count);
        for (std::string arg; std::getline(in, arg);)
            r.args.push_back(arg);
        ::unlink(record_.c_str());
        return r;
    }

    // Gives the launcher time to collect its ended children, since the program may still be
    // running when its record appears. 500 rounds of 10 ms make about five seconds before it gives
    // up.
    static bool AllZombiesReaped()
    {
        for (int i = 0; i < 500; ++i) {
            if (ZombieChildren() == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Has to stay ahead of bin_ and record_, whose initial values are built from it in the order
    // of declaration.
    TempDir dir_;
    std::string bin_ = dir_.File("bin");
    std::string record_ = dir_.File("record");
    // Optional because the values are set in SetUp, after the bin folder exists, and not when the
    // fixture is constructed.
    std::optional<ScopedEnv> path_;
    std::optional<ScopedEnv> terminal_;
    std::optional<ScopedEnv> recordEnv_;
};

} // namespace

TEST_F(PromptLauncher, DetectsTheUsersTerminal)
{
    struct Case {
        const char* name;
        std::optional<std::string> terminal;
        std::vector<std::pair<std::string, mode_t>> programs;
        std::string expected;
    };
    // TERMINAL is taken as it is, without a search: "my-term" exists nowhere here. Set but empty,
    // it turns the search off, so the x-terminal-emulator on PATH is not used. Otherwise
    // x-terminal-emulator goes before xterm, and a file with mode 0644 is passed over.
    const Case cases[] = {
        {"TERMINAL wins, found or not", "my-term", {{"x-terminal-emulator", 0755}}, "my-term"},
        {"TERMINAL set but empty", "", {{"x-terminal-emulator", 0755}}, ""},
        {"x-terminal-emulator before xterm",
         std::nullopt,
         {{"xterm", 0755}, {"x-terminal-emulator", 0755}},
         "x-terminal-emulator"},
        {"xterm", std::nullopt, {{"xterm", 0755}}, "xterm"},
        {"not executable is not found", std::nullopt, {{"x-terminal-emulator", 0644}, {"xterm", 0755}}, "xterm"},
        {"nothing on PATH", std::nullopt, {}, ""},
    };
    for (const Case& c : cases) {
        // A fresh folder for each case, used as the whole PATH. Terminals installed on the machine
        // and programs of the earlier cases cannot be found then.
        TempDir only;
        for (const auto& [name, mode] : c.programs)
            AddProgram(name, mode, only.Path());
        ScopedEnv path("PATH", only.Path());
        ScopedEnv terminal("TERMINAL", c.terminal);
        EXPECT_EQ(TavixFilerPrompt::DetectSystemPrompt(), c.expected) << c.name;
    }
}

TEST_F(PromptLauncher, StartsTheProgramInAFolderFullOfShellSyntax)
{
    AddProgram("fake-term");
    // If this name reached a shell, its quotes, semicolons, substitutions or redirection would
    // take effect, and the touch commands would leave files named pwned1 to pwned3. The name
    // itself begins with "it's", so the prefix check below does not match it.
    const std::string folder = MakeFolder("it's \"q\" ; touch pwned1 ; $(touch pwned2) `touch pwned3` & a|b >c $HOME");
    std::string error;
    ASSERT_TRUE(TavixFilerPrompt::Launch("fake-term", folder, error)) << error;
    EXPECT_TRUE(error.empty());
    const auto run = Recorded();
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->folder, RealPath(folder));
    EXPECT_EQ(run->program, bin_ + "/fake-term");
    EXPECT_TRUE(run->args.empty()) << "the program gets no arguments";
    // The search starts at the test's top folder and so covers the bin folder and the working
    // folder alike. rfind with position 0 tests for a prefix.
    for (const std::string& name : TreeNames(dir_.Path()))
        EXPECT_NE(name.rfind("pwned", 0), 0u) << "a shell ran: " << name;
    // The launcher must not leave the ended program behind as a zombie of the calling process.
    EXPECT_TRUE(AllZombiesReaped());
}

TEST_F(PromptLauncher, EmptyApplicationStartsTheDetectedTerminal)
{
    // TERMINAL is unset by SetUp, so an empty application leads to the search on PATH, which meets
    // this fake first.
    AddProgram("x-terminal-emulator");
    const std::string folder = MakeFolder("work");
    std::string error;
    ASSERT_TRUE(TavixFilerPrompt::Launch("", folder, error)) << error;
    const auto run = Recorded();
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->program, bin_ + "/x-terminal-emulator");
    EXPECT_EQ(run->folder, RealPath(folder));
}

TEST_F(PromptLauncher, MissingFolderStartsInOurWorkingFolder)
{
    const std::string program = AddProgram("fake-term");
    std::string error;
    // Three folders that cannot be entered: one that does not exist, an empty name, and a regular
    // file. In each case the program still starts, in the working folder of the test process.
    for (const std::string& folder : {dir_.File("missing"), std::string(), program}) {
        ASSERT_TRUE(TavixFilerPrompt::Launch(program, folder, error)) << error;
        const auto run = Recorded();
        ASSERT_TRUE(run.has_value());
        EXPECT_EQ(run->folder, RealPath(std::filesystem::current_path().string())) << "folder " << folder;
    }
}

TEST_F(PromptLauncher, RelativeProgramPathIsOursNotTheNewFolders)
{
    const std::string program = AddProgram("fake-term");
    // The path is relative to the working folder of the test. Resolved after the change to
    // "elsewhere" it would lead to another place, so the launcher has to settle it before changing
    // folders.
    const std::string relative = std::filesystem::relative(program, std::filesystem::current_path()).string();
    // A name without a slash would be searched on PATH, and the test would pass without trying a
    // relative path at all.
    ASSERT_NE(relative.find('/'), std::string::npos);
    const std::string folder = MakeFolder("elsewhere");
    std::string error;
    ASSERT_TRUE(TavixFilerPrompt::Launch(relative, folder, error)) << error;
    const auto run = Recorded();
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->folder, RealPath(folder));
}

TEST_F(PromptLauncher, FailureMessages)
{
    struct Case {
        const char* name;
        std::optional<std::string> terminal;
        std::string application;
        std::string expected;
    };
    // Serves as the working folder of all cases and, in one of them, as the program: a folder
    // cannot be started even though it exists.
    const std::string folder = MakeFolder("f");
    const std::string hint = "\nCheck the path in Settings > Extras > Open prompt.";
    // The hint about the settings belongs to a program that was configured there. When the failing
    // name came from TERMINAL, the message ends after the first sentence. An empty TERMINAL with
    // no application gives the "none found" text.
    const Case cases[] = {
        {"no terminal at all", "", "", kNoProgram},
        {"configured name not on PATH", std::nullopt, "no-such-term", "Could not start \"no-such-term\"." + hint},
        {"configured path missing", std::nullopt, "/no/such/term", "Could not start \"/no/such/term\"." + hint},
        {"configured folder", std::nullopt, folder, "Could not start \"" + folder + "\"." + hint},
        {"detected program fails: no hint", "/no/such/term", "", "Could not start \"/no/such/term\"."},
    };
    for (const Case& c : cases) {
        ScopedEnv terminal("TERMINAL", c.terminal);
        // Must be replaced in full; text added to the old message would fail the comparison.
        std::string error = "stale";
        EXPECT_FALSE(TavixFilerPrompt::Launch(c.application, folder, error)) << c.name;
        EXPECT_EQ(error, c.expected) << c.name;
    }
}

TEST_F(PromptLauncher, OpenPromptUsesTheActiveFolderThenHome)
{
    const std::string program = AddProgram("fake-term");
    const std::string active = MakeFolder("active");
    const std::string home = MakeFolder("home");
    // Points HOME at a folder other than the active one, so the record shows which of the two was
    // chosen.
    ScopedEnv homeEnv("HOME", home);

    PromptLaunchResult result = TavixFilerPrompt::OpenSystemPrompt(program, active);
    ASSERT_TRUE(result.started) << result.error;
    auto run = Recorded();
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->folder, RealPath(active));

    // With no active folder the program starts in HOME.
    result = TavixFilerPrompt::OpenSystemPrompt(program, "");
    ASSERT_TRUE(result.started) << result.error;
    run = Recorded();
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->folder, RealPath(home));

    // Without HOME as well, the working folder of the process is what remains. This object is
    // destroyed before homeEnv, so the two changes to HOME are undone in reverse order.
    ScopedEnv noHome("HOME", std::nullopt);
    result = TavixFilerPrompt::OpenSystemPrompt(program, "");
    ASSERT_TRUE(result.started) << result.error;
    run = Recorded();
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->folder, RealPath(std::filesystem::current_path().string()));

    // A program that does not exist gives started == false and the same message, hint included,
    // that Launch reports through its error argument.
    result = TavixFilerPrompt::OpenSystemPrompt(dir_.File("gone"), active);
    EXPECT_FALSE(result.started);
    EXPECT_EQ(result.error,
              "Could not start \"" + dir_.File("gone") + "\".\nCheck the path in Settings > Extras > Open prompt.");
}

TEST_F(PromptLauncher, DocumentsOpenWithTheirApplicationAndDesktopFilesLaunch)
{
    // A document is opened with its default application in the folder; a text
    // file that merely carries execute bits is a document as well and is never
    // run as a shell script; a .desktop file is launched. GIO reads the desktop
    // set-up once per process, so this runs in a child with its own XDG folders.
    const std::string viewer = AddProgram("fake-viewer");
    const std::string data = MakeFolder("data");
    MakeFolder("data/applications");
    const std::string config = MakeFolder("config");
    // %f stands for one file in a desktop entry, which is why the record must show exactly one
    // argument. The entry sits in the "applications" folder below XDG_DATA_HOME, where GIO looks
    // for it.
    std::ofstream(data + "/applications/tavix-fake-viewer.desktop")
        << "[Desktop Entry]\nType=Application\nName=Fake viewer\nExec=" << viewer << " %f\nMimeType=text/plain;\n";
    // Makes the fake viewer the default for text/plain, the type both documents below are expected
    // to have.
    std::ofstream(config + "/mimeapps.list") << "[Default Applications]\ntext/plain=tavix-fake-viewer.desktop\n";
    // This entry is launched by its own path and so needs no place in the applications folder. Its
    // Exec line has no %f, hence no arguments.
    const std::string terminalEntry = dir_.File("terminal.desktop");
    std::ofstream(terminalEntry) << "[Desktop Entry]\nType=Application\nName=Fake term\nExec=" << bin_
                                 << "/fake-term\n";
    AddProgram("fake-term");
    const std::string document = dir_.Write("notes.txt", "hello\n");
    // If this were run as a script, its touch would leave "pwned-by-script" in the working folder,
    // which lies below the test's folder and is searched afterwards.
    const std::string marked = dir_.Write("marked.txt", "touch pwned-by-script\n");
    ::chmod(marked.c_str(), 0755);
    const std::string folder = MakeFolder("docs");

    // Runs Launch in a forked child and tells whether it succeeded. The environment changes stay
    // in that child, and _exit ends it without running the test program's own clean-up. The
    // started viewer inherits FAKE_PROMPT_RECORD, so its record reaches this process.
    const auto launchInChild = [&](const std::string& application) {
        const pid_t child = ::fork();
        if (child == 0) {
            ::setenv("XDG_DATA_HOME", data.c_str(), 1);
            ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
            ::unsetenv("XDG_CURRENT_DESKTOP");
            ::setenv("GIO_USE_VFS", "local", 1);
            std::string error;
            ::_exit(TavixFilerPrompt::Launch(application, folder, error) ? 0 : 1);
        }
        int status = 0;
        // A child that was killed by a signal counts as a failed launch, just like exit status 1.
        return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };

    // The plain file and the one with execute bits must be treated alike: the viewer starts in the
    // given folder with the file's full path.
    for (const std::string& file : {document, marked}) {
        ASSERT_TRUE(launchInChild(file)) << file;
        const auto run = Recorded();
        ASSERT_TRUE(run.has_value()) << file;
        EXPECT_EQ(run->program, viewer);
        EXPECT_EQ(run->folder, RealPath(folder));
        ASSERT_EQ(run->args.size(), 1u);
        EXPECT_EQ(run->args[0], file);
    }
    for (const std::string& name : TreeNames(dir_.Path()))
        EXPECT_NE(name.rfind("pwned", 0), 0u) << "a shell ran: " << name;

    // The desktop file itself is launched here: its Exec program runs, and the viewer is not
    // involved.
    ASSERT_TRUE(launchInChild(terminalEntry));
    const auto run = Recorded();
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->program, bin_ + "/fake-term");
    EXPECT_EQ(run->folder, RealPath(folder));
    EXPECT_TRUE(run->args.empty());
}

TEST_F(PromptLauncher, SettingsPageHelpers)
{
    const std::string program = AddProgram("fake-term");
    {
        // The saved application is shown ahead of the detected one, even with TERMINAL set. An
        // empty setting shows the detected name without checking that it exists.
        ScopedEnv terminal("TERMINAL", "my-term");
        EXPECT_EQ(TavixFilerPrompt::StatusText("/opt/term"), "Saved application: /opt/term");
        EXPECT_EQ(TavixFilerPrompt::StatusText(""), "System default in use: my-term");
    }
    {
        // Empty, not unset, so nothing is detected whatever is installed on the machine.
        ScopedEnv terminal("TERMINAL", "");
        EXPECT_EQ(TavixFilerPrompt::StatusText(""),
                  "No command line program was found on this system - choose one above.");
    }
    // Browsing starts in the folder of the saved program when that folder exists. A path below a
    // missing folder and a bare name like "xterm" both fall back to the applications folder.
    EXPECT_EQ(TavixFilerPrompt::BrowseStartFolder(program), bin_);
    EXPECT_EQ(TavixFilerPrompt::BrowseStartFolder(dir_.File("gone/term")),
              TavixFilerPrompt::GetApplicationsDirectory());
    EXPECT_EQ(TavixFilerPrompt::BrowseStartFolder("xterm"), TavixFilerPrompt::GetApplicationsDirectory());
    EXPECT_EQ(TavixFilerPrompt::GetApplicationsDirectory(), "/usr/bin");

    EXPECT_TRUE(TavixFilerPrompt::IsApplicationFile(program));
    EXPECT_FALSE(TavixFilerPrompt::IsApplicationFile(dir_.Write("plain", "")));
    // A folder with mode 0755 has execute bits too, so the bits alone do not make an application.
    EXPECT_FALSE(TavixFilerPrompt::IsApplicationFile(bin_));
    const auto filter = TavixFilerPrompt::GetApplicationFilter();
    EXPECT_EQ(filter.description, "Applications");
    EXPECT_TRUE(filter.executablesOnly);
}
