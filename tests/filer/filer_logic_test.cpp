// The file manager window's rules that need no display: command line, start
// folder, titles, tree listing and probe test, search, texts, names, kinds.
#include "TavixFilerLogic.h"

#include "TavixCanvas/FileUtil.h"

#include "tavix_test/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace TavixCanvas;
using namespace TavixFiler;

namespace {

// Makes the missing parent folders first, so a test can name a deep path in one call. A file that
// exists is emptied and written anew, and the stream is closed before the function returns.
void Touch(const std::string& path, const std::string& content = {})
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << content;
}

void Folder(const std::string& path)
{
    fs::create_directories(path);
}

// Keeps the order of the paths, so tests of the order can use it directly; where the order is not
// promised, Sorted goes around it.
std::vector<std::string> Names(const std::vector<std::string>& paths)
{
    std::vector<std::string> names;
    for (const std::string& path : paths)
        names.push_back(fs::path(path).filename().string());
    return names;
}

std::vector<std::string> Sorted(std::vector<std::string> values)
{
    std::sort(values.begin(), values.end());
    return values;
}

// ----- command line and start folder

TEST(FilerCommandLine, SwitchesEndTheProgramFolderArgumentsSetTheStart)
{
    struct Case {
        std::vector<std::string> args;
        bool exitNow;
        int exitCode;
        std::string start;
    };
    // Arguments are read from left to right until a switch ends the program. "-h" before "--bogus"
    // gives 0 and the other way round gives 1. A lone dash counts as an unknown switch, not as a
    // folder.
    const Case cases[] = {
        {{}, false, 0, ""},
        {{"-h"}, true, 0, ""},
        {{"-v"}, true, 0, ""},
        {{"--help"}, true, 0, ""},
        {{"--version"}, true, 0, ""},
        {{"-"}, true, 1, ""},
        {{"--verbose"}, true, 1, ""},
        {{"--bogus", "-h"}, true, 1, ""}, // the first switch decides
        {{"-h", "--bogus"}, true, 0, ""},
        {{"/a", "-h"}, true, 0, ""},
        {{"/a", "/b"}, false, 0, "/b"}, // the last folder wins
        {{"/a", ""}, false, 0, ""}, // an empty argument resets it
    };
    for (const Case& c : cases) {
        const FilerCommandLine line = ParseFilerCommandLine(c.args);
        EXPECT_EQ(line.exitNow, c.exitNow) << testing::PrintToString(c.args);
        // With exitNow the start folder has no use, and without it the exit code has none, so just
        // the field that matters in each case is compared.
        if (c.exitNow)
            EXPECT_EQ(line.exitCode, c.exitCode) << testing::PrintToString(c.args);
        else
            EXPECT_EQ(line.startPath, c.start) << testing::PrintToString(c.args);
    }
}

TEST(FilerStartFolder, AnExistingFolderElseHomeElseTheWorkingDirectory)
{
    tavix_test::TempDir dir;
    const std::string home = dir.File("home");
    Folder(home);
    Touch(dir.File("file.txt"));
    {
        // The three fallbacks are tried one by one: HOME as a real folder, HOME naming a missing
        // one, and HOME not set.
        tavix_test::ScopedEnv env("HOME", home);
        EXPECT_EQ(ChooseStartFolder(dir.Path()), dir.Path());
        EXPECT_EQ(ChooseStartFolder(dir.File("file.txt")), home); // a file is not a folder
        EXPECT_EQ(ChooseStartFolder(dir.File("missing")), home);
        EXPECT_EQ(ChooseStartFolder(""), home);
    }
    {
        tavix_test::ScopedEnv env("HOME", std::string("/no/such/home"));
        EXPECT_EQ(ChooseStartFolder(""), "/no/such/home"); // taken unchecked
    }
    {
        tavix_test::ScopedEnv env("HOME", std::nullopt);
        EXPECT_EQ(ChooseStartFolder(""), fs::current_path().string());
    }
}

TEST(FilerStartFolder, ARelativeFolderIsMadeAbsoluteWithoutResolvingLinks)
{
    tavix_test::TempDir dir;
    // The layout: base/work is a real folder, base/shortcut links to it, and via links to base.
    // Each place can thus be reached under two names, and the expected text shows which one was
    // kept.
    Folder(dir.File("base/work"));
    ASSERT_EQ(::symlink(dir.File("base/work").c_str(), dir.File("base/shortcut").c_str()), 0);
    ASSERT_EQ(::symlink(dir.File("base").c_str(), dir.File("via").c_str()), 0);
    // The working directory belongs to the whole process, so it is remembered here and restored at
    // the end for the tests that follow.
    const std::string before = fs::current_path().string();
    struct Case {
        const char* pwd; // $PWD as the shell left it, relative to dir; null: unset
        std::string argument;
        std::string expected; // relative to dir
    };
    // The process stands in base in each case. A $PWD of via names that same folder, so "work"
    // becomes via/work. A $PWD of base/work names another folder, so it is ignored and the result
    // is base/work, not base/work/work.
    const Case cases[] = {
        {nullptr, "work", "base/work"},
        {nullptr, "./work/", "base/work"},
        {nullptr, "shortcut", "base/shortcut"}, // the link stays a link
        {nullptr, "work/../shortcut", "base/shortcut"},
        {"via", "work", "via/work"}, // the way the user came in
        {"base/work", "work", "base/work"}, // a stale $PWD is not believed
    };
    for (const Case& c : cases) {
        ASSERT_EQ(::chdir(dir.File("base").c_str()), 0);
        // Made anew in each round, so one case's $PWD is not carried into the next.
        std::optional<tavix_test::ScopedEnv> pwd;
        pwd.emplace("PWD", c.pwd ? std::optional<std::string>(dir.File(c.pwd)) : std::nullopt);
        EXPECT_EQ(ChooseStartFolder(c.argument), dir.File(c.expected)) << c.argument << " in " << (c.pwd ? c.pwd : "-");
    }
    ASSERT_EQ(::chdir(before.c_str()), 0);
}

// ----- titles and paths

TEST(FilerPaths, TabTitlesAndContainment)
{
    EXPECT_EQ(TabTitleForPath("/"), "/");
    EXPECT_EQ(TabTitleForPath("/home/u/Photos"), "Photos");
    // After a trailing slash there is no last name to show, so the whole path becomes the title.
    EXPECT_EQ(TabTitleForPath("/home/u/Photos/"), "/home/u/Photos/");
    EXPECT_EQ(TabTitleForPath(""), "New tab");
    EXPECT_EQ(ParentFolderOfPath("/a/b.txt"), "/a");
    // A bare name has no folder part, and the answer is empty rather than "." or the working
    // directory.
    EXPECT_EQ(ParentFolderOfPath("b.txt"), "");

    struct Case {
        const char* path;
        const char* folder;
        bool inside;
    };
    // A folder is inside itself. Sharing the first letters is not enough: "/a/bc" begins with
    // "/a/b", but the match does not end at a slash. A trailing slash on the folder is accepted,
    // and an empty folder contains nothing.
    const Case cases[] = {
        {"/a/b", "/a/b", true}, {"/a/b/c", "/a/b", true}, {"/a/bc", "/a/b", false},
        {"/a", "/a/b", false},  {"/anything", "/", true}, {"/media/x/y", "/media/x/", true},
        {"/a/b", "", false},    {"/A/b", "/a", false}, // letter case counts
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsPathInside(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
}

TEST(FilerPaths, IdentityKeysJoinSpellingsOfOneFolder)
{
    EXPECT_EQ(FolderIdentityKey("/home/u/Documents"), FolderIdentityKey("/home/u/Documents/"));
    // Dot, dot-dot and doubled slashes are folded in the text, so x need not exist for the key to
    // be made.
    EXPECT_EQ(FolderIdentityKey("/home/u/./x/../Documents//"), "/home/u/Documents");
    EXPECT_NE(FolderIdentityKey("/home/u/Documents"), FolderIdentityKey("/home/u/documents"));
    // The root keeps its slash, although trailing slashes are dropped from other paths.
    EXPECT_EQ(FolderIdentityKey("/"), "/");
    EXPECT_NE(FolderIdentityKey("/home/u/Docs"), FolderIdentityKey("/home/u/Documents"));
}

// ----- tree listing and the probe's test

TEST(FilerTree, SubfoldersInNameOrderWithoutHiddenOnes)
{
    tavix_test::TempDir dir;
    for (const char* name : {"b", "A", "c", "ab", "a b", "documents", "Documents", ".hidden-dir", "listed"})
        Folder(dir.File(name));
    // A file named .hidden lists further names to hide, one per line. Here it hides the folder
    // "listed", which has no leading dot.
    Touch(dir.File(".hidden"), "listed\n");
    Touch(dir.File("file.txt"));
    Folder(dir.File("elsewhere/target"));
    fs::create_directory_symlink(dir.File("elsewhere/target"), dir.File("link"));

    const std::vector<std::string> listed = ListSubdirectories(dir.Path());
    // Lowered ASCII names as unsigned bytes; a prefix first. Both letter cases of
    // "documents" stay; their mutual order is not fixed.
    const std::vector<std::string> names = Names(listed);
    // Nine of the eleven folders and links remain: .hidden-dir and "listed" drop out, and target
    // is one level too deep to count. An ASSERT, because the checks below index up to names[8].
    ASSERT_EQ(names.size(), 9u) << testing::PrintToString(names);
    // "A" is compared as "a", which is a prefix of the next two. The space in "a b" is a smaller
    // byte than the "b" in "ab", so it comes first.
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4),
              (std::vector<std::string>{"A", "a b", "ab", "b"}));
    EXPECT_EQ(names[4], "c");
    EXPECT_EQ(Sorted({names[5], names[6]}), (std::vector<std::string>{"Documents", "documents"}));
    EXPECT_EQ(names[7], "elsewhere");
    EXPECT_EQ(names[8], "link"); // a link to a folder counts
    EXPECT_EQ(listed[1], dir.File("a b"));
    EXPECT_TRUE(ListSubdirectories(dir.File("missing")).empty());
}

TEST(FilerTree, ProbeFindsOnlyVisibleSubfolders)
{
    tavix_test::TempDir dir;
    Touch(dir.File("files-only/a.txt"));
    // Two ways of being hidden in one folder: a leading dot, and an entry in the .hidden file.
    // Neither may make the probe say yes.
    Folder(dir.File("hidden-only/.git"));
    Folder(dir.File("hidden-only/secret"));
    Touch(dir.File("hidden-only/.hidden"), "secret\n");
    Folder(dir.File("empty"));
    Folder(dir.File("visible/sub"));
    Folder(dir.File("linked"));
    fs::create_directory_symlink(dir.File("visible"), dir.File("linked/to-visible"));
    // A link whose target is missing is not a folder, so "empty" still has no subfolder to show.
    fs::create_symlink(dir.File("missing"), dir.File("empty/dangling"));

    EXPECT_FALSE(HasVisibleSubfolder(dir.File("files-only")));
    EXPECT_FALSE(HasVisibleSubfolder(dir.File("hidden-only")));
    EXPECT_FALSE(HasVisibleSubfolder(dir.File("empty")));
    EXPECT_FALSE(HasVisibleSubfolder(dir.File("missing")));
    // A missing path or a plain file is answered with false and needs no check by the caller.
    EXPECT_FALSE(HasVisibleSubfolder(dir.File("files-only/a.txt")));
    EXPECT_TRUE(HasVisibleSubfolder(dir.File("visible")));
    EXPECT_TRUE(HasVisibleSubfolder(dir.File("linked")));
}

// ----- search

TEST(FilerSearch, SubstringOfTheNameInAnyAsciiCase)
{
    tavix_test::TempDir dir;
    Touch(dir.File("report.txt"));
    Touch(dir.File("docs/REPORT.PDF"));
    Folder(dir.File("Prepared/inner"));
    Touch(dir.File("Prepared/inner/rep-inside.md"));
    Touch(dir.File("re p.txt"));
    Touch(dir.File(".reports/report-hidden.txt")); // hidden folder: neither result nor searched
    Touch(dir.File(".report"));
    Touch(dir.File("docs/listed-report"));
    Touch(dir.File("docs/.hidden"), "listed-report\n");

    // Four names match. The folder docs does not match itself but is searched all the same. "re
    // p.txt" has a space inside the text looked for, and the rest is hidden by a leading dot or by
    // docs/.hidden.
    const FilerSearchResult result = SearchFileNames(dir.Path(), "Rep");
    EXPECT_EQ(Sorted(Names(result.paths)),
              (std::vector<std::string>{"Prepared", "REPORT.PDF", "rep-inside.md", "report.txt"}));
    EXPECT_FALSE(result.limitReached);
    // rfind with position 0 tests for a prefix: each result is a full path below the searched
    // folder.
    for (const std::string& path : result.paths)
        EXPECT_EQ(path.rfind(dir.Path() + "/", 0), 0u) << path;
    // A folder's result comes before what was found inside it.
    const auto prepared = std::find(result.paths.begin(), result.paths.end(), dir.File("Prepared"));
    const auto inside = std::find(result.paths.begin(), result.paths.end(), dir.File("Prepared/inner/rep-inside.md"));
    // Both iterators come from the same vector, so comparing them compares the places of the two
    // results.
    EXPECT_LT(prepared, inside);
}

TEST(FilerSearch, NonAsciiBytesCompareAsTheyAre)
{
    tavix_test::TempDir dir;
    Touch(dir.File("\xC3\x89t\xC3\xA9.txt")); // "Été.txt"
    // The capital in the name is the bytes C3 89 and the small letter in the query is C3 A9. Only
    // ASCII letters are folded, so they differ.
    EXPECT_EQ(SearchFileNames(dir.Path(), "\xC3\xA9t\xC3\xA9").paths.size(), 0u); // "été"
    // Here the "T" is ASCII and folds to "t", and the C3 A9 after it is the same in both.
    EXPECT_EQ(SearchFileNames(dir.Path(), "T\xC3\xA9").paths.size(), 1u); // "Té"
}

TEST(FilerSearch, StopsAtTheLimit)
{
    tavix_test::TempDir dir;
    for (int i = 0; i < 1005; ++i)
        Touch(dir.File("f/match-" + std::to_string(i)));
    FilerSearchOptions options;
    // Below the 1005 matching files, so the search must stop at exactly 1000 and say that it did.
    options.limit = 1000;
    FilerSearchResult result = SearchFileNames(dir.Path(), "MATCH", options);
    EXPECT_EQ(result.paths.size(), 1000u);
    EXPECT_TRUE(result.limitReached);
    // The text gets no flag, just the count and the limit: 1000 found against a limit of 1000 adds
    // the note, while 999 would not.
    EXPECT_EQ(SearchStatusText(result.paths.size(), "MATCH", 1000), "1000 results for \"MATCH\" (first 1000 shown)");

    // One more than there are matches, so the search ends by itself and the flag stays false.
    options.limit = 1006;
    result = SearchFileNames(dir.Path(), "match", options);
    EXPECT_EQ(result.paths.size(), 1005u);
    EXPECT_FALSE(result.limitReached);
}

TEST(FilerSearch, LinksAreReportedButNeverFollowed)
{
    tavix_test::TempDir dir;
    Touch(dir.File("tree/loopy.txt"));
    fs::create_directory_symlink(dir.File("tree"), dir.File("tree/loop")); // a link to its own folder
    Touch(dir.File("outside/loopy-outside.txt"));
    // Were this link followed, loopy-outside.txt would be found as well. Were the other one
    // followed, loopy.txt would turn up again and again.
    fs::create_directory_symlink(dir.File("outside"), dir.File("tree/loop-out"));

    const FilerSearchResult result = SearchFileNames(dir.File("tree"), "loop");
    EXPECT_EQ(Sorted(Names(result.paths)), (std::vector<std::string>{"loop", "loop-out", "loopy.txt"}));
}

TEST(FilerSearch, VirtualFileSystemsBelowTheRootAreNotEntered)
{
    // /dev/pts is the kernel's devpts below /dev on Linux systems.
    struct stat dev {
    }, pts{};
    // Different device numbers show that another file system is mounted at /dev/pts. Without such
    // a mount there is no border to test, so the test is skipped.
    if (::stat("/dev", &dev) != 0 || ::stat("/dev/pts", &pts) != 0 || dev.st_dev == pts.st_dev ||
        ::access("/dev/pts/ptmx", F_OK) != 0)
        GTEST_SKIP() << "no devpts mounted at /dev/pts";
    const FilerSearchResult result = SearchFileNames("/dev", "ptmx");
    // The entry of the same name directly in /dev must still be found, so the search does not
    // leave out too much.
    EXPECT_NE(std::find(result.paths.begin(), result.paths.end(), "/dev/ptmx"), result.paths.end());
    for (const std::string& path : result.paths)
        EXPECT_NE(path.rfind("/dev/pts/", 0), 0u) << path;
    // Started inside the virtual file system itself, it is searched.
    EXPECT_FALSE(SearchFileNames("/dev/pts", "ptmx").paths.empty());
}

TEST(FilerSearch, AMissingRootGivesNothing)
{
    tavix_test::TempDir dir;
    EXPECT_TRUE(SearchFileNames(dir.File("missing"), "a").paths.empty());
    EXPECT_EQ(SearchStatusText(0, "a", 1000), "0 results for \"a\"");
}

// ----- texts

TEST(FilerTexts, StatusBarCountsAndSearchResults)
{
    EXPECT_EQ(DescribeListCounts(3, 0, 0), "3 items");
    EXPECT_EQ(DescribeListCounts(1, 0, 0), "1 item");
    EXPECT_EQ(DescribeListCounts(0, 0, 0), "0 items");
    // With a selected size of 0 the brackets are left out; the next line shows them for 1024
    // bytes.
    EXPECT_EQ(DescribeListCounts(5, 1, 0), "5 items    |    1 item selected");
    EXPECT_EQ(DescribeListCounts(5, 2, 1024), "5 items    |    2 items selected (" + FormatFileSize(1024) + ")");
    EXPECT_EQ(SearchStatusText(1, "Rep", 1000), "1 result for \"Rep\"");
    EXPECT_EQ(SearchStatusText(2, "Rep", 1000), "2 results for \"Rep\"");
    EXPECT_EQ(SearchStatusText(999, "x", 1000), "999 results for \"x\"");
}

TEST(FilerTexts, ProgressCountsAndTheBar)
{
    // The sizes in the expected texts come from FormatFileSize itself, so this test does not fix
    // how a size is written.
    const std::int64_t mb = 1000 * 1000;
    const auto size = [](std::int64_t bytes) { return FormatFileSize(static_cast<std::uint64_t>(bytes)); };
    struct Case {
        WorkCounts counts;
        std::string text;
        double fraction;
    };
    // The counts are items done, items in all, bytes done and bytes in all. When the bytes in all
    // are known they set the bar: 659 of 1500 gives about 0.44, not the 0.3 of the items. With no
    // total at all the fraction is -1.
    const std::vector<Case> cases{
        {{3, 10, 0, 0}, "3 of 10 items", 0.3},
        {{0, 1, 0, 0}, "0 of 1 item", 0.0},
        {{1, 1, 0, 0}, "1 of 1 item", 1.0},
        {{3, 10, 659 * mb, 1500 * mb}, "3 of 10 items, " + size(659 * mb) + " of " + size(1500 * mb), 659.0 / 1500.0},
        {{12, 0, 0, 0}, "12 found", -1.0},
        {{0, 0, 0, 0}, "", -1.0},
        {{0, 0, 5, 10}, size(5) + " of " + size(10), 0.5},
        {{4, 2, 0, 0}, "4 of 2 items", 1.0}, // more done than counted: the bar stops at its end
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DescribeWorkCounts(c.counts), c.text);
        EXPECT_DOUBLE_EQ(WorkFraction(c.counts), c.fraction) << c.text;
    }
}

TEST(FilerTexts, TrashQuestionsNameWhatGoes)
{
    EXPECT_EQ(TrashQuestion({"old.txt"}), "Move \"old.txt\" to the trash?");
    EXPECT_EQ(TrashQuestion({"a", "b", "c"}), "Move 3 items to the trash?");
    EXPECT_EQ(TrashQuestion({"/d/a", "/e/b"}, true), "Move 2 items to the trash?\n\n/d/a\n/e/b");
    std::vector<std::string> many;
    // Eleven paths, /f0 to /f10. The question lists the first eight, up to /f7, and counts the
    // other 11 - 8 = 3.
    for (int i = 0; i < 11; ++i)
        many.push_back("/f" + std::to_string(i));
    const std::string listed = TrashQuestion(many, true);
    EXPECT_NE(listed.find("\n/f7\n... and 3 more"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("/f8"), std::string::npos) << listed;
    EXPECT_EQ(RemoveFromListQuestion({"/d/a"}, "the history"),
              "Remove \"/d/a\" from the history? The file itself stays.");
    // One entry is named in the sentence itself; several are counted there and listed below it.
    EXPECT_EQ(RemoveFromListQuestion({"/d/a", "/d/b"}, "the favorites"),
              "Remove 2 entries from the favorites? The files themselves stay.\n\n/d/a\n/d/b");
}

// ----- names and kinds

TEST(FilerNames, NewFolderTakesTheFirstFreeNumber)
{
    tavix_test::TempDir dir;
    EXPECT_EQ(NewFolderCandidate(dir.Path()), dir.File("New folder"));
    Folder(dir.File("New folder (2)"));
    // The plain name is still free, so a taken number does not matter yet.
    EXPECT_EQ(NewFolderCandidate(dir.Path()), dir.File("New folder"));
    Touch(dir.File("New folder")); // a file takes the name too
    // With the plain name and (2) both taken, 3 is the first free number; counting starts at 2.
    EXPECT_EQ(NewFolderCandidate(dir.Path()), dir.File("New folder (3)"));
    // A test that follows links would call this name free, though creating a folder under it would
    // fail.
    fs::create_symlink(dir.File("nowhere"), dir.File("New folder (3)")); // so does a dangling link
    EXPECT_EQ(NewFolderCandidate(dir.Path()), dir.File("New folder (4)"));
}

// The kind comes from the name and the mode the listing read: no disk is asked.
TEST(FilerNames, HistoryKindOfAnOpenedFile)
{
    // The mode holds the file type together with the permission bits, as stat reports it.
    constexpr std::uint32_t kPlain = S_IFREG | 0644;
    constexpr std::uint32_t kProgram = S_IFREG | 0755;
    EXPECT_EQ(HistoryKindOfFile("txt", kPlain), FilerHistoryKind::File);
    // These extensions make a program even without an execute bit, but just in this exact
    // spelling, as the next lines show.
    EXPECT_EQ(HistoryKindOfFile("exe", kPlain), FilerHistoryKind::App);
    EXPECT_EQ(HistoryKindOfFile("appimage", kPlain), FilerHistoryKind::App);
    EXPECT_EQ(HistoryKindOfFile("AppImage", kPlain), FilerHistoryKind::File);
    EXPECT_EQ(HistoryKindOfFile("EXE", kPlain), FilerHistoryKind::File);
    EXPECT_EQ(HistoryKindOfFile("txt", kProgram), FilerHistoryKind::File); // an extension decides
    EXPECT_EQ(HistoryKindOfFile("", kProgram), FilerHistoryKind::App);
    // Without an extension the execute bit decides, and the owner's bit alone is enough.
    EXPECT_EQ(HistoryKindOfFile("", S_IFREG | 0744), FilerHistoryKind::App);
    EXPECT_EQ(HistoryKindOfFile("", kPlain), FilerHistoryKind::File);
    EXPECT_EQ(HistoryKindOfFile("", 0), FilerHistoryKind::File); // status not read
}

// ----- preview pane

TEST(FilerPreview, PaneWidthBesideTheLists)
{
    // The arguments are the whole width, the 6 taken off beside the pane, and the remembered
    // width, where 0 means none.
    EXPECT_EQ(PreviewPaneWidthFor(1200, 6, 0), 410); // lround(409.76)
    EXPECT_EQ(PreviewPaneWidthFor(640, 6, 0), 260); // 219 raised to 260
    // The cap leaves 366 of the width: 600 - 366 = 234. That is below the least width of 260, so
    // there is no pane at all. At 640 the cap is 274, and 260 still fits.
    EXPECT_EQ(PreviewPaneWidthFor(600, 6, 0), 0); // capped to 234: no sizes
    EXPECT_EQ(PreviewPaneWidthFor(1200, 6, 500), 500); // the remembered width
    // 800 - 366 = 434, so a remembered width of 500 is cut down to what the lists leave over.
    EXPECT_EQ(PreviewPaneWidthFor(800, 6, 500), 434); // still capped by the lists
}

} // namespace
