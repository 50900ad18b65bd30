// Rename, new documents, paste and permanent removal, on disk.
#include "TavixCanvas/FileOperations.h"
#include "tavix_test/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace T = TavixCanvas;
namespace fs = std::filesystem;
using tavix_test::ReadFile;
using tavix_test::TempDir;

namespace {

// Builds small trees in a temporary folder, calls the file operations on them and compares the
// disk with what the calls returned: new paths, errors, skipped counts. Files are set up with Put
// or the folder's own Write and read back with ReadFile, so a wrong result behind a right return
// value still shows. Exists asks lstat, which looks at a link itself: a link whose target is gone
// counts as there, and a failing lstat reads as absent. The last test just compares fixed paths.
bool Exists(const std::string& path)
{
    struct stat st { };
    return ::lstat(path.c_str(), &st) == 0;
}

// Writes a file of the folder, making the folders on its way.
void Put(const TempDir& dir, const std::string& relative, const std::string& content = "x")
{
    // Folders that are already there are no error for create_directories, so several files can
    // share one.
    fs::create_directories(fs::path(dir.File(relative)).parent_path());
    dir.Write(relative, content);
}

} // namespace

TEST(FileOperations, FreeNamesNumberTheStem)
{
    TempDir dir;
    dir.Write("a.txt", "");
    dir.Write("a (2).txt", "");
    fs::create_directory(dir.File("Photos"));
    dir.Write("archive.tar.gz", "");
    dir.Write(".profile", "");
    // With a.txt and a (2).txt both taken, the next free number is 3. The number goes before the
    // last extension, so archive.tar.gz splits at .gz; the dot that starts .profile begins no
    // extension, so the number goes to the end.
    const struct {
        const char* name;
        const char* free;
    } cases[] = {
        {"a.txt", "a (3).txt"},       {"Photos", "Photos (2)"}, {"archive.tar.gz", "archive.tar (2).gz"},
        {".profile", ".profile (2)"}, {"new.txt", "new.txt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(T::FreeChildPath(dir.Path(), c.name), dir.File(c.free)) << c.name;
}

TEST(FileOperations, RenameIsOnDiskAndNeverReplaces)
{
    TempDir dir;
    dir.Write("old.txt", "content");
    dir.Write("taken.txt", "keep me");
    std::string newPath, error;
    ASSERT_TRUE(T::RenameFileSystemEntry(dir.File("old.txt"), "new name.txt", &newPath, &error)) << error;
    EXPECT_EQ(newPath, dir.File("new name.txt"));
    EXPECT_EQ(ReadFile(dir.File("new name.txt")).value_or(""), "content");
    EXPECT_FALSE(Exists(dir.File("old.txt")));

    // The system's own rename would silently replace a file of that name, so both contents are
    // compared after the refusal.
    EXPECT_FALSE(T::RenameFileSystemEntry(dir.File("new name.txt"), "taken.txt", nullptr, &error));
    EXPECT_NE(error.find("already exists"), std::string::npos) << error;
    EXPECT_EQ(ReadFile(dir.File("taken.txt")).value_or(""), "keep me");
    EXPECT_EQ(ReadFile(dir.File("new name.txt")).value_or(""), "content");

    // None of these can name an entry of the same folder: a slash would lead into another one, and
    // the dots stand for the folder itself and its parent.
    for (const char* bad : {"", ".", "..", "a/b"}) {
        EXPECT_FALSE(T::RenameFileSystemEntry(dir.File("new name.txt"), bad, nullptr, &error)) << bad;
        EXPECT_FALSE(error.empty());
    }
    // The name is taken here, but by the entry itself, so this is a success and not a clash.
    EXPECT_TRUE(T::RenameFileSystemEntry(dir.File("new name.txt"), "new name.txt", nullptr, &error));
    EXPECT_FALSE(T::RenameFileSystemEntry(dir.File("missing"), "x", nullptr, &error));
    EXPECT_TRUE(Exists(dir.File("new name.txt")));
}

TEST(FileOperations, NewDocumentsAreNumberedAndFilled)
{
    TempDir dir;
    // Label, extension and first content. The name is built round the label: "New " + "Text" + "
    // Document" + ".txt".
    const T::FilerNewDocumentType text{"Text", "txt", "hello\n"};
    std::string first, second, error;
    ASSERT_TRUE(T::CreateNewDocument(dir.Path(), text, &first, &error)) << error;
    ASSERT_TRUE(T::CreateNewDocument(dir.Path(), text, &second, &error)) << error;
    EXPECT_EQ(first, dir.File("New Text Document.txt"));
    EXPECT_EQ(second, dir.File("New Text Document (2).txt"));
    EXPECT_EQ(ReadFile(first).value_or(""), "hello\n");
    EXPECT_EQ(ReadFile(second).value_or(""), "hello\n");

    std::string plain;
    // An empty label and extension leave neither a double space nor a trailing dot in the name.
    ASSERT_TRUE(T::CreateNewDocument(dir.Path(), T::FilerNewDocumentType{}, &plain, &error));
    EXPECT_EQ(plain, dir.File("New Document"));
    EXPECT_FALSE(T::CreateNewDocument(dir.File("no-such-folder"), text, nullptr, &error));
    EXPECT_FALSE(error.empty());
}

TEST(FileOperations, CopyPasteMakesNumberedCopies)
{
    TempDir dir;
    fs::create_directories(dir.File("src/album/inner"));
    dir.Write("src/album/inner/pic.png", "png");
    dir.Write("src/a.txt", "A");
    fs::create_directory(dir.File("dst"));
    dir.Write("dst/a.txt", "existing");

    // The last argument is false for a copy and true for a cut. In dst the name a.txt is taken and
    // album is free, so just the file gets a number.
    const auto result =
        T::PasteFileSystemEntries({dir.File("src/a.txt"), dir.File("src/album")}, dir.File("dst"), false);
    EXPECT_TRUE(result.errors.empty());
    ASSERT_EQ(result.created.size(), 2u);
    EXPECT_EQ(result.created[0], dir.File("dst/a (2).txt"));
    EXPECT_EQ(ReadFile(dir.File("dst/a (2).txt")).value_or(""), "A");
    EXPECT_EQ(ReadFile(dir.File("dst/a.txt")).value_or(""), "existing");
    EXPECT_EQ(ReadFile(dir.File("dst/album/inner/pic.png")).value_or(""), "png");
    EXPECT_TRUE(Exists(dir.File("src/a.txt"))) << "a copy leaves the source";

    // Copying into the source's own folder numbers the copy.
    const auto again = T::PasteFileSystemEntries({dir.File("src/a.txt")}, dir.File("src"), false);
    ASSERT_EQ(again.created.size(), 1u);
    EXPECT_EQ(again.created[0], dir.File("src/a (2).txt"));
}

TEST(FileOperations, CutPasteMovesOnceAndNeverIntoItself)
{
    TempDir dir;
    fs::create_directories(dir.File("src/folder/sub"));
    dir.Write("src/folder/sub/f", "f");
    dir.Write("src/m.txt", "M");
    fs::create_directory(dir.File("dst"));

    // Cut into its own folder: nothing to do.
    const auto same = T::PasteFileSystemEntries({dir.File("src/m.txt")}, dir.File("src"), true);
    // Counted as skipped, not as failed. Handled like a copy, the file would find its own name
    // taken and end up as "m (2).txt".
    EXPECT_TRUE(same.created.empty());
    EXPECT_EQ(same.skipped, 1u);
    EXPECT_TRUE(Exists(dir.File("src/m.txt")));

    // A folder into its own subfolder: refused, nothing copied.
    const auto into = T::PasteFileSystemEntries({dir.File("src/folder")}, dir.File("src/folder/sub"), false);
    // Without the refusal a recursive copy would keep meeting the folder it is just writing.
    ASSERT_EQ(into.errors.size(), 1u);
    EXPECT_EQ(into.errors[0], "cannot paste a folder into itself: " + dir.File("src/folder"));
    EXPECT_FALSE(Exists(dir.File("src/folder/sub/folder")));
    // Source and target are one folder, this time for a cut; the trailing slash must not hide
    // that.
    const auto self = T::PasteFileSystemEntries({dir.File("src/folder")}, dir.File("src/folder/"), true);
    ASSERT_EQ(self.errors.size(), 1u);

    const std::vector<std::string> clipboard = {dir.File("src/m.txt"), dir.File("src/folder")};
    const auto moved = T::PasteFileSystemEntries(clipboard, dir.File("dst"), true);
    EXPECT_TRUE(moved.errors.empty());
    EXPECT_EQ(moved.created.size(), 2u);
    EXPECT_EQ(ReadFile(dir.File("dst/m.txt")).value_or(""), "M");
    EXPECT_EQ(ReadFile(dir.File("dst/folder/sub/f")).value_or(""), "f");
    EXPECT_FALSE(Exists(dir.File("src/m.txt")));
    EXPECT_FALSE(Exists(dir.File("src/folder")));

    // The same clipboard again: the sources are gone, nothing happens.
    const auto twice = T::PasteFileSystemEntries(clipboard, dir.File("dst"), true);
    // A cut source that no longer exists is skipped and not reported, so pasting a used clipboard
    // stays quiet.
    EXPECT_TRUE(twice.created.empty());
    EXPECT_TRUE(twice.errors.empty());
    EXPECT_EQ(twice.skipped, 2u);

    const auto notFolder = T::PasteFileSystemEntries({dir.File("dst/m.txt")}, dir.File("dst/m.txt"), false);
    ASSERT_EQ(notFolder.errors.size(), 1u);
    EXPECT_EQ(notFolder.errors[0], "paste target is not a folder: " + dir.File("dst/m.txt"));
}

TEST(FileOperations, SymbolicLinksAreCopiedAsLinks)
{
    TempDir dir;
    fs::create_directories(dir.File("src"));
    dir.Write("outside.txt", "do not copy me");
    // The link leads out of the copied folder, so following it would bring in the content of
    // outside.txt.
    fs::create_symlink(dir.File("outside.txt"), dir.File("src/link"));
    fs::create_directory(dir.File("dst"));
    const auto result = T::PasteFileSystemEntries({dir.File("src")}, dir.File("dst"), false);
    ASSERT_TRUE(result.errors.empty());
    EXPECT_TRUE(fs::is_symlink(dir.File("dst/src/link")));
    EXPECT_EQ(fs::read_symlink(dir.File("dst/src/link")), dir.File("outside.txt"));
}

TEST(FileOperations, PermanentDeleteRemovesLinksNotTheirTargets)
{
    TempDir dir;
    fs::create_directories(dir.File("keep"));
    dir.Write("keep/precious", "x");
    fs::create_directories(dir.File("gone/deep"));
    // Walking through this link would empty keep, which lies outside the removed tree.
    fs::create_directory_symlink(dir.File("keep"), dir.File("gone/deep/link"));
    const T::DeleteResult result = T::DeletePermanently(dir.File("gone"));
    ASSERT_TRUE(result.Whole());
    EXPECT_FALSE(Exists(dir.File("gone")));
    EXPECT_TRUE(Exists(dir.File("keep/precious")));
}

// Permanent removal goes on past what it cannot remove and lists each entry
// that stays, with why. The removal runs as the user "nobody" when the test
// runs as root, which ignores permissions.
TEST(FileOperations, PermanentDeleteGoesOnPastWhatCannotGo)
{
    TempDir dir;
    auto folder = [&](const std::string& name, mode_t mode) {
        fs::create_directories(dir.File(name));
        ::chmod(dir.File(name).c_str(), mode);
    };
    const struct Case {
        const char* what;
        std::function<void()> make; // modes are set once the tree belongs to the user
        const char* target;
        // A folder that stays just because something below it stays is not listed itself: in the
        // first case a remains, yet the one failure is a/locked.
        std::set<std::string> failures; // "path: reason", below the test's folder
        std::vector<std::string> staying;
        std::vector<std::string> gone;
    } cases[] = {
        {"an unreadable folder",
         [&] {
             // The content of the locked folder cannot be listed, so the failure names the folder
             // and not inside.txt. The two files beside it must go all the same.
             Put(dir, "a/first.txt", "1");
             Put(dir, "a/locked/inside.txt", "2");
             Put(dir, "a/last.txt", "3");
         },
         "a",
         {"a/locked: Permission denied"},
         {"a/locked/inside.txt"},
         {"a/first.txt", "a/last.txt"}},
        {"a read-only folder inside",
         [&] {
             // Mode 0555 lets the folder be listed but not changed. Unlinking needs write
             // permission on the containing folder, so each file in it fails separately, while sub
             // and ok.txt go.
             Put(dir, "b/ro/one.txt", "1");
             Put(dir, "b/ro/two.txt", "2");
             Put(dir, "b/sub/deep/file.txt", "3");
             Put(dir, "b/ok.txt", "4");
         },
         "b",
         {"b/ro/one.txt: Permission denied", "b/ro/two.txt: Permission denied"},
         {"b/ro/one.txt", "b/ro/two.txt"},
         {"b/sub", "b/ok.txt"}},
        {"a read-only parent",
         [&] { Put(dir, "c/item.txt", "1"); },
         "c/item.txt",
         {"c/item.txt: Permission denied"},
         {"c/item.txt"},
         {}},
        {"an empty unreadable folder", [&] { fs::create_directories(dir.File("d/empty")); }, "d", {}, {}, {"d"}},
        {"a vanished entry", [] {}, "e-gone", {"e-gone: No such file or directory"}, {}, {}},
    };
    for (const Case& c : cases)
        c.make();
    const bool root = ::geteuid() == 0;
    if (root) {
        // The iterator does not visit the top folder itself, hence the chmod below, without which
        // the user could not remove the entries directly in it.
        for (const auto& entry : fs::recursive_directory_iterator(dir.Path()))
            ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chmod(dir.Path().c_str(), 0777), 0);
    }
    // The modes come after the trees are built: without root, nothing could be put into a locked
    // or read-only folder any more.
    folder("a/locked", 0);
    folder("b/ro", 0555);
    folder("c", 0555);
    // Removing an empty folder needs rights on its parent, not on the folder, so mode 0 does not
    // keep it and the case expects no failure.
    folder("d/empty", 0);

    // Each case's failures, one "what|path: reason" line each.
    auto removeAll = [&] {
        std::string said;
        for (const Case& c : cases) {
            // Cutting off the test folder's path and one slash leaves "a/locked". The loop binds
            // to a member of the returned result, which keeps the whole result alive until the
            // loop ends.
            for (const T::FileOperationFailure& failure : T::DeletePermanently(dir.File(c.target)).failures)
                said += std::string(c.what) + "|" + failure.path.substr(dir.Path().size() + 1) + ": " + failure.reason +
                    "\n";
        }
        return said;
    };
    const std::string said = tavix_test::AsOrdinaryUser(removeAll);
    std::map<std::string, std::set<std::string>> failures;
    std::istringstream lines(said);
    // The first bar splits the line: "an unreadable folder|a/locked: Permission denied" gives the
    // case as key and "a/locked: Permission denied" as its failure.
    for (std::string line; std::getline(lines, line);)
        failures[line.substr(0, line.find('|'))].insert(line.substr(line.find('|') + 1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // For a case without lines, operator[] makes an empty set, which is what the empty
        // unreadable folder expects.
        EXPECT_EQ(failures[c.what], c.failures);
        for (const std::string& path : c.staying)
            EXPECT_TRUE(Exists(dir.File(path))) << path;
        for (const std::string& path : c.gone)
            EXPECT_FALSE(Exists(dir.File(path))) << path;
    }
    // The empty key belongs to no case and collects blank lines and lines that begin with the bar.
    // The message is built on failure only, when begin() has an element to give.
    EXPECT_TRUE(failures[""].empty()) << *failures[""].begin();
}

// A cancel stops the removal between entries; what went stays gone.
TEST(FileOperations, PermanentDeleteStopsWhenCancelled)
{
    TempDir dir;
    for (int i = 0; i < 20; ++i)
        Put(dir, "many/file-" + std::to_string(i));
    int checks = 0;
    // Checks 1 to 5 answer no, the sixth answers yes. How many files are gone by then depends on
    // how often the removal asks, so the test wants some gone and some left, not an exact number.
    const T::DeleteResult result = T::DeletePermanently(dir.File("many"), [&] { return ++checks > 5; });
    EXPECT_TRUE(result.cancelled);
    EXPECT_FALSE(result.Whole());
    EXPECT_TRUE(result.failures.empty());
    ASSERT_TRUE(Exists(dir.File("many")));
    const auto left = std::distance(fs::directory_iterator(dir.File("many")), fs::directory_iterator());
    EXPECT_GT(left, 0);
    EXPECT_LT(left, 20);
}

TEST(FileOperations, InsideAFolderByWholeComponents)
{
    EXPECT_TRUE(T::IsSameOrInsideFolder("/a/b", "/a/b"));
    EXPECT_TRUE(T::IsSameOrInsideFolder("/a/b/c", "/a/b"));
    EXPECT_TRUE(T::IsSameOrInsideFolder("/a/b/c", "/a/b/"));
    // Paths are compared part by part, here a, b, c against a, b. Doubled and trailing slashes and
    // "." add no part.
    EXPECT_TRUE(T::IsSameOrInsideFolder("/a/b/./c/", "/a//b"));
    // As plain text "/a/bc" starts with "/a/b", but bc and b are different parts.
    EXPECT_FALSE(T::IsSameOrInsideFolder("/a/bc", "/a/b"));
    EXPECT_FALSE(T::IsSameOrInsideFolder("/a", "/a/b"));
    EXPECT_TRUE(T::IsSameOrInsideFolder("/anything", "/"));
    EXPECT_FALSE(T::IsSameOrInsideFolder("", "/a"));
}
