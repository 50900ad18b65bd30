// Paste's copy on disk: what it keeps beside `cp -a`, special files, cancel,
// a killed copy, and names taken while the copy runs.
#include "TavixCanvas/FileOperations.h"
#include "tavix_test/TempDir.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace T = TavixCanvas;
namespace fs = std::filesystem;
using tavix_test::ReadFile;
using tavix_test::TempDir;

namespace {

constexpr const char* kTempPrefix = ".tavix-part-";

struct Meta {
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    struct timespec atime { };
    struct timespec mtime { };
    std::map<std::string, std::string> xattrs;
    std::string content; // files: data; links: target
};

std::map<std::string, std::string> Xattrs(const std::string& path)
{
    std::map<std::string, std::string> out;
    char names[4096];
    const ssize_t n = ::llistxattr(path.c_str(), names, sizeof names);
    for (ssize_t i = 0; i < n;) {
        const std::string name(names + i);
        i += static_cast<ssize_t>(name.size()) + 1;
        if (name.rfind("security.", 0) == 0)
            continue; // labels of the security module, set by the system
        char value[4096];
        const ssize_t v = ::lgetxattr(path.c_str(), name.c_str(), value, sizeof value);
        if (v >= 0)
            out[name] = std::string(value, static_cast<std::size_t>(v));
    }
    return out;
}

Meta MetaOf(const std::string& path)
{
    struct stat st { };
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    Meta m;
    m.mode = st.st_mode;
    m.uid = st.st_uid;
    m.gid = st.st_gid;
    m.atime = st.st_atim;
    m.mtime = st.st_mtim;
    m.xattrs = Xattrs(path);
    if (S_ISREG(st.st_mode))
        m.content = ReadFile(path).value_or("<unreadable>");
    else if (S_ISLNK(st.st_mode))
        m.content = fs::read_symlink(path).string();
    return m;
}

// Every entry below `root` by its relative path.
std::map<std::string, Meta> TreeOf(const std::string& root)
{
    std::map<std::string, Meta> tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        tree[fs::relative(it->path(), root).string()] = MetaOf(it->path().string());
    return tree;
}

std::vector<std::string> NamesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void SetTimes(const std::string& path, long atimeSec, long mtimeSec)
{
    const struct timespec times[2] = {{atimeSec, 123456789}, {mtimeSec, 987654321}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

bool SetXattr(const std::string& path, const std::string& name, const std::string& value)
{
    return ::setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) == 0;
}

int MakeSocket(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
    return fd;
}

int RunCpA(const std::string& from, const std::string& to)
{
    std::vector<std::string> args = {"cp", "-a", "--", from, to};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "cp", nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A tree with files of several modes, a folder, links, a pipe and a socket,
// times set apart from now (access after modification: reading them does not
// move the access time) and extended attributes where the file system has them.
struct SampleTree {
    explicit SampleTree(const TempDir& dir) : root(dir.File("tree"))
    {
        fs::create_directories(root + "/sub/deeper");
        dir.Write("tree/plain.txt", "plain");
        dir.Write("tree/script.sh", "#!/bin/sh\n");
        dir.Write("tree/sub/secret", std::string(300000, 's'));
        dir.Write("tree/sub/deeper/note.md", "note");
        fs::create_symlink("plain.txt", root + "/link-to-plain");
        fs::create_symlink("/nowhere/at/all", root + "/sub/dangling");
        EXPECT_EQ(::mkfifo((root + "/pipe").c_str(), 0640), 0);
        socketFd = MakeSocket(root + "/sub/live.sock");
        ::chmod((root + "/plain.txt").c_str(), 0640);
        ::chmod((root + "/script.sh").c_str(), 04755);
        ::chmod((root + "/sub/secret").c_str(), 0600);
        ::chmod((root + "/sub").c_str(), 0750);
        ::chmod((root + "/sub/deeper").c_str(), 0555); // read-only folder: filled before its mode is set
        if (::geteuid() == 0) {
            EXPECT_EQ(::lchown((root + "/sub/secret").c_str(), 1234, 5678), 0);
        }
        xattrs =
            SetXattr(root + "/plain.txt", "user.origin", "camera 7") && SetXattr(root + "/sub", "user.colour", "blue");
        // An ACL is an attribute too; the kernel checks its form, so a real one.
        const unsigned char acl[] = {2, 0,    0,    0,    1,    0,    6,    0, 0xff, 0xff, 0xff, 0xff, 2,    0,    4,
                                     0, 0xd2, 4,    0,    0,    4,    0,    4, 0,    0xff, 0xff, 0xff, 0xff, 0x10, 0,
                                     4, 0,    0xff, 0xff, 0xff, 0xff, 0x20, 0, 0,    0,    0xff, 0xff, 0xff, 0xff};
        acls = ::setxattr((root + "/sub/deeper/note.md").c_str(), "system.posix_acl_access", acl, sizeof acl, 0) == 0;
        long t = 1600000000;
        for (const char* name : {"plain.txt", "script.sh", "sub/secret", "sub/deeper/note.md", "link-to-plain",
                                 "sub/dangling", "pipe", "sub/deeper", "sub", ""}) {
            SetTimes(name[0] ? root + "/" + name : root, t + 5000, t);
            t += 86400;
        }
    }
    ~SampleTree() { ::close(socketFd); }

    std::string root;
    int socketFd = -1;
    bool xattrs = false;
    bool acls = false;
};

} // namespace

TEST(FileCopy, KeepsWhatCpAKeepsAndNamesTheSocketItSkipped)
{
    TempDir dir;
    SampleTree tree(dir);
    fs::create_directories(dir.File("ours"));
    fs::create_directories(dir.File("cp"));
    const std::map<std::string, Meta> before = TreeOf(tree.root);

    const T::PasteResult result = T::PasteFileSystemEntries({tree.root}, dir.File("ours"), false);
    ASSERT_EQ(RunCpA(tree.root, dir.File("cp")), 0);

    EXPECT_TRUE(result.errors.empty()) << result.errors.front();
    ASSERT_EQ(result.created, std::vector<std::string>{dir.File("ours/tree")});
    ASSERT_EQ(result.skippedSpecial.size(), 1u);
    EXPECT_NE(result.skippedSpecial[0].find("socket \"" + tree.root + "/sub/live.sock\""), std::string::npos)
        << result.skippedSpecial[0];

    std::map<std::string, Meta> ours = TreeOf(dir.File("ours/tree"));
    std::map<std::string, Meta> cp = TreeOf(dir.File("cp/tree"));
    ASSERT_EQ(cp.erase("sub/live.sock"), 1u); // the one entry ours leaves out, by design
    EXPECT_EQ(before.size(), cp.size() + 1);
    ours[""] = MetaOf(dir.File("ours/tree"));
    cp[""] = MetaOf(dir.File("cp/tree"));
    ASSERT_EQ(ours.size(), cp.size());
    for (const auto& [name, want] : cp) {
        SCOPED_TRACE(name);
        ASSERT_EQ(ours.count(name), 1u);
        const Meta& got = ours.at(name);
        EXPECT_EQ(got.mode, want.mode);
        EXPECT_EQ(got.uid, want.uid);
        EXPECT_EQ(got.gid, want.gid);
        EXPECT_EQ(got.mtime.tv_sec, want.mtime.tv_sec);
        EXPECT_EQ(got.mtime.tv_nsec, want.mtime.tv_nsec);
        EXPECT_EQ(got.atime.tv_sec, want.atime.tv_sec);
        EXPECT_EQ(got.xattrs, want.xattrs);
        EXPECT_EQ(got.content, want.content);
    }
    // What the comparison stands on: the sample's own settings arrived.
    EXPECT_EQ(ours.at("sub/deeper").mode & 07777, 0555u);
    EXPECT_EQ(ours.at("script.sh").mode & 07777, 04755u);
    EXPECT_TRUE(S_ISFIFO(ours.at("pipe").mode));
    EXPECT_EQ(ours.at("sub").mtime.tv_sec, before.at("sub").mtime.tv_sec);
    if (::geteuid() == 0) {
        EXPECT_EQ(ours.at("sub/secret").uid, 1234u);
    }
    if (tree.xattrs) {
        EXPECT_EQ(ours.at("plain.txt").xattrs.at("user.origin"), "camera 7");
    }
    if (tree.acls) {
        EXPECT_EQ(ours.at("sub/deeper/note.md").xattrs.count("system.posix_acl_access"), 1u);
    }
    EXPECT_EQ(NamesIn(dir.File("ours")), std::vector<std::string>{"tree"}); // no temporary left
}

// A move to another file system is a copy: it keeps the same, and the source
// goes only when its copy is whole.
TEST(FileCopy, MoveAcrossFileSystemsKeepsMetadataAndKeepsASourceCopiedInPart)
{
    TempDir dir;
    struct stat tmpStat {
    }, shmStat{};
    if (::stat("/dev/shm", &shmStat) != 0 || ::stat(dir.Path().c_str(), &tmpStat) != 0 ||
        shmStat.st_dev == tmpStat.st_dev)
        GTEST_SKIP() << "no second file system beside the temporary folder";
    char shmTemplate[] = "/dev/shm/tavix-copy-XXXXXX";
    ASSERT_NE(::mkdtemp(shmTemplate), nullptr);
    const std::string other = shmTemplate;

    fs::create_directories(dir.File("album"));
    dir.Write("album/photo.jpg", "jpeg bytes");
    ::chmod(dir.File("album/photo.jpg").c_str(), 0604);
    SetTimes(dir.File("album/photo.jpg"), 1500005000, 1500000000);
    SetTimes(dir.File("album"), 1400005000, 1400000000);
    const T::PasteResult moved = T::PasteFileSystemEntries({dir.File("album")}, other, true);
    EXPECT_TRUE(moved.errors.empty());
    EXPECT_FALSE(fs::exists(dir.File("album")));
    const Meta photo = MetaOf(other + "/album/photo.jpg");
    EXPECT_EQ(photo.content, "jpeg bytes");
    EXPECT_EQ(photo.mode & 07777, 0604u);
    EXPECT_EQ(photo.mtime.tv_sec, 1500000000);
    EXPECT_EQ(photo.atime.tv_sec, 1500005000);
    EXPECT_EQ(MetaOf(other + "/album").mtime.tv_sec, 1400000000);

    // A socket cannot come along: the folder moves without it and stays.
    fs::create_directories(dir.File("run"));
    dir.Write("run/state", "s");
    const int socketFd = MakeSocket(dir.File("run/control.sock"));
    const T::PasteResult partial = T::PasteFileSystemEntries({dir.File("run")}, other, true);
    ::close(socketFd);
    EXPECT_EQ(partial.skippedSpecial.size(), 1u);
    ASSERT_EQ(partial.errors.size(), 1u);
    EXPECT_NE(partial.errors[0].find("stays where it was"), std::string::npos) << partial.errors[0];
    EXPECT_TRUE(fs::exists(dir.File("run/control.sock")));
    EXPECT_EQ(ReadFile(other + "/run/state").value_or(""), "s");
    fs::remove_all(other);
}

// Cancel during the second item: the first stays whole under its name, of
// the second nothing is left, under any name.
TEST(FileCopy, CancelMidwayLeavesNoPartialItem)
{
    TempDir dir;
    fs::create_directories(dir.File("src/big"));
    fs::create_directories(dir.File("dst"));
    dir.Write("src/small.txt", "small");
    const std::string block(1 << 20, 'b');
    std::string big;
    for (int i = 0; i < 8; ++i)
        big += block;
    dir.Write("src/big/one.bin", big);
    dir.Write("src/big/two.bin", big);

    T::FileOperationHooks hooks;
    T::FileOperationProgress last;
    int calls = 0;
    hooks.progress = [&](const T::FileOperationProgress& p) {
        last = p;
        ++calls;
    };
    hooks.cancelled = [&] { return last.bytesDone > static_cast<std::int64_t>(big.size() + 3 * block.size()); };
    const T::PasteResult result =
        T::PasteFileSystemEntries({dir.File("src/small.txt"), dir.File("src/big")}, dir.File("dst"), false, hooks);
    EXPECT_TRUE(result.cancelled);
    EXPECT_EQ(result.created, std::vector<std::string>{dir.File("dst/small.txt")});
    EXPECT_EQ(NamesIn(dir.File("dst")), std::vector<std::string>{"small.txt"});
    EXPECT_EQ(ReadFile(dir.File("dst/small.txt")).value_or(""), "small");
    EXPECT_EQ(last.itemsTotal, 4); // small.txt, big and its two files
    EXPECT_EQ(last.bytesTotal, static_cast<std::int64_t>(5 + 2 * big.size()));
    EXPECT_GT(calls, 3);
    EXPECT_TRUE(fs::exists(dir.File("src/big/two.bin"))); // a cancelled copy never touches its sources
}

// A name taken while the copy runs is neither merged into nor overwritten:
// the copy takes the next free name.
TEST(FileCopy, ANameTakenDuringTheCopyIsNotMergedInto)
{
    TempDir dir;
    fs::create_directories(dir.File("src/album"));
    fs::create_directories(dir.File("dst"));
    dir.Write("src/album/a.jpg", "ours");
    dir.Write("src/report.txt", "our report");
    T::FileOperationHooks hooks;
    bool taken = false;
    hooks.progress = [&](const T::FileOperationProgress&) {
        if (taken)
            return;
        taken = true; // someone else makes both names while the first item is copied
        fs::create_directories(dir.File("dst/album"));
        dir.Write("dst/album/theirs.jpg", "theirs");
        dir.Write("dst/report.txt", "their report");
    };
    const T::PasteResult result =
        T::PasteFileSystemEntries({dir.File("src/album"), dir.File("src/report.txt")}, dir.File("dst"), false, hooks);
    EXPECT_TRUE(result.errors.empty());
    EXPECT_EQ(result.created, (std::vector<std::string>{dir.File("dst/album (2)"), dir.File("dst/report (2).txt")}));
    EXPECT_EQ(NamesIn(dir.File("dst/album")), std::vector<std::string>{"theirs.jpg"});
    EXPECT_EQ(NamesIn(dir.File("dst/album (2)")), std::vector<std::string>{"a.jpg"});
    EXPECT_EQ(ReadFile(dir.File("dst/report.txt")).value_or(""), "their report");
    EXPECT_EQ(ReadFile(dir.File("dst/report (2).txt")).value_or(""), "our report");
}

// Every failure inside a folder is reported and the rest is copied. Files no
// one may read fail for everyone but root, so as root the copy runs in a child
// process that has given up root.
TEST(FileCopy, EveryFailureIsReportedAndTheRestCopied)
{
    TempDir dir;
    ::chmod(dir.Path().c_str(), 0755);
    fs::create_directories(dir.File("src/f"));
    fs::create_directories(dir.File("dst"));
    ::chmod(dir.File("dst").c_str(), 0777);
    for (const char* name : {"f/locked1", "f/locked2", "f/fine"})
        dir.Write(std::string("src/") + name, name);
    ::chmod(dir.File("src/f/locked1").c_str(), 0);
    ::chmod(dir.File("src/f/locked2").c_str(), 0);
    auto copyAndCheck = [&]() -> std::string {
        const T::PasteResult result = T::PasteFileSystemEntries({dir.File("src/f")}, dir.File("dst"), false);
        if (result.errors.size() != 2)
            return "errors: " + std::to_string(result.errors.size());
        for (const std::string& error : result.errors) {
            if (error.find("locked") == std::string::npos)
                return "error without a name: " + error;
        }
        if (NamesIn(dir.File("dst/f")) != std::vector<std::string>{"fine"})
            return "the readable file is missing";
        return {};
    };
    if (::geteuid() != 0) {
        EXPECT_EQ(copyAndCheck(), "");
        return;
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        ::_exit(copyAndCheck().empty() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the failures or the rest went wrong, 3: could not give up root";
}

// A copying process killed outright leaves only whole files under final
// names; what it was building stays under a hidden temporary name.
TEST(FileCopy, AKilledCopyLeavesOnlyWholeFilesUnderFinalNames)
{
    TempDir dir;
    fs::create_directories(dir.File("src"));
    fs::create_directories(dir.File("dst"));
    const std::string data(3 << 20, 'k');
    std::vector<std::string> sources;
    for (int i = 0; i < 4; ++i)
        sources.push_back(dir.Write("src/file" + std::to_string(i) + ".bin", data + std::to_string(i)));
    fs::create_directories(dir.File("src/folder"));
    dir.Write("src/folder/inner.bin", data);
    sources.insert(sources.begin() + 2, dir.File("src/folder"));
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        T::FileOperationHooks hooks;
        hooks.progress = [&](const T::FileOperationProgress& p) {
            // In the middle of the third file: tell the parent, then wait for the end.
            if (p.bytesDone > static_cast<std::int64_t>(2 * data.size() + data.size() / 2)) {
                const char c = 'k';
                (void)!::write(pipeFds[1], &c, 1);
                for (;;)
                    ::pause();
            }
        };
        T::PasteFileSystemEntries(sources, dir.File("dst"), false, hooks);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    char c = 0;
    ASSERT_EQ(::read(pipeFds[0], &c, 1), 1);
    ::close(pipeFds[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    int whole = 0;
    int temporary = 0;
    for (auto it = fs::recursive_directory_iterator(dir.File("dst")); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), dir.File("dst")).string();
        if (rel.rfind(kTempPrefix, 0) == 0) {
            ++temporary;
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file())
            continue;
        SCOPED_TRACE(rel);
        EXPECT_EQ(ReadFile(it->path().string()), ReadFile(dir.File("src/" + rel)));
        ++whole;
    }
    EXPECT_EQ(whole, 2); // file0, file1
    EXPECT_EQ(temporary, 1); // the folder being built
}
