// Rename, new documents, paste and permanent removal, on disk.
#include "TavixCanvas/FileOperations.h"
#include "tavix_test/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace T = TavixCanvas;
namespace fs = std::filesystem;
using tavix_test::ReadFile;
using tavix_test::TempDir;

namespace {

bool Exists(const std::string& path)
{
    struct stat st { };
    return ::lstat(path.c_str(), &st) == 0;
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

    EXPECT_FALSE(T::RenameFileSystemEntry(dir.File("new name.txt"), "taken.txt", nullptr, &error));
    EXPECT_NE(error.find("already exists"), std::string::npos) << error;
    EXPECT_EQ(ReadFile(dir.File("taken.txt")).value_or(""), "keep me");
    EXPECT_EQ(ReadFile(dir.File("new name.txt")).value_or(""), "content");

    for (const char* bad : {"", ".", "..", "a/b"}) {
        EXPECT_FALSE(T::RenameFileSystemEntry(dir.File("new name.txt"), bad, nullptr, &error)) << bad;
        EXPECT_FALSE(error.empty());
    }
    EXPECT_TRUE(T::RenameFileSystemEntry(dir.File("new name.txt"), "new name.txt", nullptr, &error));
    EXPECT_FALSE(T::RenameFileSystemEntry(dir.File("missing"), "x", nullptr, &error));
    EXPECT_TRUE(Exists(dir.File("new name.txt")));
}

TEST(FileOperations, NewDocumentsAreNumberedAndFilled)
{
    TempDir dir;
    const T::FilerNewDocumentType text{"Text", "txt", "hello\n"};
    std::string first, second, error;
    ASSERT_TRUE(T::CreateNewDocument(dir.Path(), text, &first, &error)) << error;
    ASSERT_TRUE(T::CreateNewDocument(dir.Path(), text, &second, &error)) << error;
    EXPECT_EQ(first, dir.File("New Text Document.txt"));
    EXPECT_EQ(second, dir.File("New Text Document (2).txt"));
    EXPECT_EQ(ReadFile(first).value_or(""), "hello\n");
    EXPECT_EQ(ReadFile(second).value_or(""), "hello\n");

    std::string plain;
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
    EXPECT_TRUE(same.created.empty());
    EXPECT_EQ(same.skipped, 1u);
    EXPECT_TRUE(Exists(dir.File("src/m.txt")));

    // A folder into its own subfolder: refused, nothing copied.
    const auto into = T::PasteFileSystemEntries({dir.File("src/folder")}, dir.File("src/folder/sub"), false);
    ASSERT_EQ(into.errors.size(), 1u);
    EXPECT_EQ(into.errors[0], "cannot paste a folder into itself: " + dir.File("src/folder"));
    EXPECT_FALSE(Exists(dir.File("src/folder/sub/folder")));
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
    fs::create_directory_symlink(dir.File("keep"), dir.File("gone/deep/link"));
    std::string error;
    ASSERT_TRUE(T::DeletePermanently(dir.File("gone"), &error)) << error;
    EXPECT_FALSE(Exists(dir.File("gone")));
    EXPECT_TRUE(Exists(dir.File("keep/precious")));
    EXPECT_FALSE(T::DeletePermanently(dir.File("gone"), &error));
    EXPECT_FALSE(error.empty());
}

TEST(FileOperations, InsideAFolderByWholeComponents)
{
    EXPECT_TRUE(T::IsSameOrInsideFolder("/a/b", "/a/b"));
    EXPECT_TRUE(T::IsSameOrInsideFolder("/a/b/c", "/a/b"));
    EXPECT_TRUE(T::IsSameOrInsideFolder("/a/b/c", "/a/b/"));
    EXPECT_TRUE(T::IsSameOrInsideFolder("/a/b/./c/", "/a//b"));
    EXPECT_FALSE(T::IsSameOrInsideFolder("/a/bc", "/a/b"));
    EXPECT_FALSE(T::IsSameOrInsideFolder("/a", "/a/b"));
    EXPECT_TRUE(T::IsSameOrInsideFolder("/anything", "/"));
    EXPECT_FALSE(T::IsSameOrInsideFolder("", "/a"));
}
