// File utilities: sizes for people, volumes, XDG user folders, hidden entries,
// media kinds.
#include "TavixCanvas/FileUtil.h"
#include "tavix_test/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

namespace T = TavixCanvas;
using tavix_test::ScopedEnv;
using tavix_test::TempDir;

// Holds the helpers for sizes, mount tables and paths to tables of input and expected output.
// Those tests pass plain numbers and strings, while user folders and hidden entries depend on the
// environment and the disk, so their tests set up a TempDir and, for the folders, replace HOME.
// Hidden entries also have to follow changes of a folder's .hidden file from call to call, even
// while several threads ask.
TEST(FormatFileSize, ReadsAsPeopleWriteSizes)
{
    // Units step by 1024, with one decimal below 100 and none from there to the next unit: 1536 /
    // 1024 gives "1.5 KB", 150 * 1024 gives "150 KB". The largest value, 2^64 - 1, is just under
    // 16 * 2^60 and rounds to "16.0 EB".
    const struct {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {1023, "1023 bytes"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {150 * 1024, "150 KB"},
        {102348, "99.9 KB"},
        {102349, "100 KB"}, // 99.95 KB rounds up to the whole number
        {1024 * 1024 - 1, "1.0 MB"}, // 1023.999 KB would read "1024 KB"
        {10ull * 1024 * 1024, "10.0 MB"},
        {5ull * 1024 * 1024 * 1024, "5.0 GB"},
        {~0ull, "16.0 EB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(T::FormatFileSize(c.bytes), c.text) << c.bytes;
}

TEST(DriveRoots, RootFirstThenUserVolumesOnce)
{
    // The fields are device, mount point, type and options; a space in a mount point is written
    // \040 and must come back as a space. Volumes below /media, /mnt, /run/media and the home
    // folder are expected. System mounts, /srv/data, the mount below .cache, the repeated line and
    // the broken one are not.
    const std::string table = "/dev/sda1 / ext4 rw 0 0\n"
                              "proc /proc proc rw 0 0\n"
                              "tmpfs /run tmpfs rw 0 0\n"
                              "/dev/sdb1 /media/ann/USB\\040STICK vfat rw 0 0\n"
                              "/dev/sdc1 /mnt/backup ext4 rw 0 0\n"
                              "/dev/sdc1 /mnt/backup ext4 rw 0 0\n"
                              "/dev/sdd1 /run/media/ann/Disk ext4 rw 0 0\n"
                              "server:/x /home/ann/share nfs rw 0 0\n"
                              "portal /home/ann/.cache/doc fuse.portal rw 0 0\n"
                              "/dev/sde1 /srv/data ext4 rw 0 0\n"
                              "broken line\n";
    const std::vector<std::string> expected = {"/", "/media/ann/USB STICK", "/mnt/backup", "/run/media/ann/Disk",
                                               "/home/ann/share"};
    EXPECT_EQ(T::DriveRootsFromMountTable(table, "/home/ann/"), expected);
    EXPECT_EQ(T::DriveRootsFromMountTable("", "/home/ann"), std::vector<std::string>{"/"});
    // What is mounted differs by machine, so just the root in first place is checked.
    const auto live = T::ListDriveRoots();
    ASSERT_FALSE(live.empty());
    EXPECT_EQ(live.front(), "/");
}

TEST(WellKnownUserFolders, FollowUserDirsAndSkipMissingOnes)
{
    TempDir dir;
    const std::string home = dir.File("home");
    std::filesystem::create_directories(home + "/.config");
    for (const char* name : {"Schreibtisch", "Docs", "Music", "Bilder", "Videos"})
        std::filesystem::create_directories(home + "/" + name);
    std::filesystem::create_directories(dir.File("elsewhere/Down loads"));
    // $HOME is replaced, a closing slash dropped, and an absolute path outside home taken as it
    // is. Music names home itself and drops out although home/Music exists: the usual name is not
    // tried for it. Videos has no line and does get its usual name.
    dir.Write("home/.config/user-dirs.dirs",
              "# written by a settings tool\n"
              "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
              "XDG_DOCUMENTS_DIR=\"$HOME/Docs/\"\n"
              "XDG_DOWNLOAD_DIR=\"" +
                  dir.File("elsewhere/Down loads") +
                  "\"\n"
                  "XDG_MUSIC_DIR=\"$HOME/\"\n" // home itself: not used
                  "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n"
                  "XDG_TEMPLATES_DIR=\"$HOME/Templates\"\n");
    ScopedEnv homeEnv("HOME", home);
    // Unset, so that the settings are looked for in .config below the test's home and not where
    // the running user keeps them.
    ScopedEnv configEnv("XDG_CONFIG_HOME", std::nullopt);

    const auto folders = T::GetWellKnownUserFolders();
    ASSERT_EQ(folders.size(), 5u);
    // The kind says which folder it is, not its place in the list: 3 is missing because Music
    // dropped out.
    const struct {
        int kind;
        std::string path;
        std::string name;
    } expected[] = {
        {0, home + "/Schreibtisch", "Schreibtisch"},
        {1, home + "/Docs", "Docs"},
        {2, dir.File("elsewhere/Down loads"), "Down loads"},
        {4, home + "/Bilder", "Bilder"},
        {5, home + "/Videos", "Videos"}, // not named: the usual name below home
    };
    for (std::size_t i = 0; i < folders.size(); ++i) {
        EXPECT_EQ(folders[i].kind, expected[i].kind) << i;
        EXPECT_EQ(folders[i].path, expected[i].path) << i;
        EXPECT_EQ(folders[i].name, expected[i].name) << i;
    }

    ScopedEnv noHome("HOME", std::nullopt);
    EXPECT_TRUE(T::GetWellKnownUserFolders().empty());
}

TEST(HiddenEntries, DotNamesAndTheHiddenList)
{
    TempDir dir;
    dir.Write("shown.txt", "");
    dir.Write(".dot", "");
    dir.Write("secret.txt", "");
    EXPECT_FALSE(T::IsHiddenFileSystemEntry(dir.File("shown.txt")));
    EXPECT_TRUE(T::IsHiddenFileSystemEntry(dir.File(".dot")));
    EXPECT_TRUE(T::IsHiddenFileSystemEntry(dir.File(".dot/")));
    EXPECT_FALSE(T::IsHiddenFileSystemEntry(dir.File("secret.txt")));
    EXPECT_FALSE(T::IsHiddenFileSystemEntry("/"));
    EXPECT_FALSE(T::IsHiddenFileSystemEntry(""));
    EXPECT_TRUE(T::IsHiddenFileSystemEntry(".config")) << "relative names count too";

    // One name per line. A carriage return, a name with no file behind it and an empty line must
    // not disturb the reading.
    dir.Write(".hidden", "secret.txt\r\nnot-there\n\n");
    EXPECT_TRUE(T::IsHiddenFileSystemEntry(dir.File("secret.txt")));
    EXPECT_TRUE(T::IsHiddenFileSystemEntry(dir.File("secret.txt/")));
    EXPECT_FALSE(T::IsHiddenFileSystemEntry(dir.File("shown.txt")));

    // A changed list is read again (the size changes, so no clock tick is needed).
    dir.Write(".hidden", "shown.txt\n");
    // The list went from 23 bytes to 10, and the answers for the two files swap.
    EXPECT_TRUE(T::IsHiddenFileSystemEntry(dir.File("shown.txt")));
    EXPECT_FALSE(T::IsHiddenFileSystemEntry(dir.File("secret.txt")));
    // An answer kept from the earlier list would be wrong once the file is gone.
    std::filesystem::remove(dir.File(".hidden"));
    EXPECT_FALSE(T::IsHiddenFileSystemEntry(dir.File("shown.txt")));
}

TEST(HiddenEntries, SafeFromManyThreadsWhileTheListChanges)
{
    TempDir dir;
    dir.Write("a", "");
    dir.Write("b", "");
    std::atomic<bool> stop{false};
    std::atomic<int> wrongAnswers{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                if (T::IsHiddenFileSystemEntry(dir.File("a"))) // "a" is never listed
                    ++wrongAnswers;
                // This answer is not checked, since a reader may meet the list while it is being
                // rewritten.
                T::IsHiddenFileSystemEntry(dir.File("b"));
            }
        });
    }
    // The two texts are 2 and 5 bytes long, so each round changes the size; both list b and
    // neither lists a. Round 199 is odd, which leaves "bb\nb\n" for the last check.
    for (int round = 0; round < 200; ++round)
        dir.Write(".hidden", round % 2 == 0 ? "b\n" : "bb\nb\n");
    // The readers loop until this is set, so a join before it would wait for ever.
    stop = true;
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(wrongAnswers.load(), 0);
    EXPECT_TRUE(T::IsHiddenFileSystemEntry(dir.File("b")));
}

TEST(MediaKinds, ByExtensionInAnyCase)
{
    // The last extension of the name decides. "png" has no dot and ".png" is a dot name without an
    // extension, so neither is an image. "folder.png/" loses its slash and counts as one: the text
    // decides, not what is on disk.
    const struct {
        const char* path;
        T::MediaKind kind;
    } cases[] = {
        {"/p/a.png", T::MediaKind::Image},
        {"/p/A.JPG", T::MediaKind::Image},
        {"b.Jpeg", T::MediaKind::Image},
        {"anim.gif", T::MediaKind::Image},
        {"x.svg", T::MediaKind::Image},
        {"x.webp", T::MediaKind::Image},
        {"x.tiff", T::MediaKind::Image},
        {"x.ico", T::MediaKind::Image},
        {"x.bmp", T::MediaKind::Image},
        {"clip.mp4", T::MediaKind::Video},
        {"clip.WEBM", T::MediaKind::Video},
        {"clip.mkv", T::MediaKind::Video},
        {"song.mp3", T::MediaKind::Audio},
        {"song.ogg", T::MediaKind::Audio},
        {"s.flac", T::MediaKind::Audio},
        {"notes.txt", T::MediaKind::None},
        {"png", T::MediaKind::None},
        {".png", T::MediaKind::None},
        {"folder.png/", T::MediaKind::Image},
        {"archive.tar.gz", T::MediaKind::None},
        {"", T::MediaKind::None},
    };
    for (const auto& c : cases)
        EXPECT_EQ(T::MediaKindOfPath(c.path), c.kind) << c.path;
    EXPECT_TRUE(T::IsSupportedMediaPath("x.PNG"));
    EXPECT_FALSE(T::IsSupportedMediaPath("x.exe"));
}

TEST(PathParts, NamesAndExtensions)
{
    EXPECT_EQ(T::FileNameOfPath("/a/b.txt"), "b.txt");
    EXPECT_EQ(T::FileNameOfPath("/a/b/"), "b");
    EXPECT_EQ(T::FileNameOfPath("/"), "");
    EXPECT_EQ(T::FileNameOfPath("name"), "name");
    EXPECT_EQ(T::ExtensionOfName("a.txt"), "txt");
    EXPECT_EQ(T::ExtensionOfName("archive.tar.gz"), "gz");
    EXPECT_EQ(T::ExtensionOfName(".profile"), "");
    EXPECT_EQ(T::ExtensionOfName("README"), "");
    // The case is kept, so a caller that compares extensions has to fold it.
    EXPECT_EQ(T::ExtensionOfName("App.EXE"), "EXE");
}

TEST(PathParts, ParentFolders)
{
    struct Case {
        const char* path;
        const char* parent;
    };
    // Trailing and repeated slashes do not count as parts, so "/a/b/" and "/a//b" both give "/a".
    // The root is its own parent, and a loop that walks up has to stop there. A bare name has an
    // empty parent.
    const Case cases[] = {
        {"/a/b.txt", "/a"}, {"/a/b/", "/a"}, {"/a//b", "/a"}, {"a//b", "a"}, {"a/b", "a"},  {"/a", "/"},
        {"//a", "/"},       {"/", "/"},      {"///", "/"},    {"name", ""},  {"name/", ""}, {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(T::ParentFolderOfPath(c.path), c.parent) << c.path;
}

TEST(PathParts, JoinedPaths)
{
    struct Case {
        const char* folder;
        const char* name;
        const char* joined;
    };
    // A slash is put in when the folder is neither empty nor ends in one. An empty folder gives
    // "b" and not "/b", which would be an absolute path; an empty name still leaves "/a/" with its
    // slash.
    const Case cases[] = {
        {"/a", "b", "/a/b"}, {"/a/", "b", "/a/b"}, {"/", "b", "/b"}, {"", "b", "b"},
        {"a", "b", "a/b"},   {"/a", "", "/a/"},    {"", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(T::JoinPath(c.folder, c.name), c.joined) << c.folder << " + " << c.name;
}
