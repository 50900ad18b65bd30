// Paste's copy on disk: what it keeps beside `cp -a` (holes, hard links),
// special files, moves that complete or leave the source whole, folders
// pasted into themselves through a bind mount, cancel, a killed copy and its
// leftovers, and names taken while the copy runs.
#include "TavixCanvas/FileOperations.h"
#include "tavix_test/FileSystemRefusals.h"
#include "tavix_test/ScratchMount.h"
#include "tavix_test/TempDir.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/fs.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace T = TavixCanvas;
namespace fs = std::filesystem;
using tavix_test::DieAt;
using tavix_test::ReadFile;
using tavix_test::RefuseNoReplaceRenameAndLinks;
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

// Opens for reading without moving the access time where the kernel lets us
// (the owner and root may), so that looking never changes what is compared.
int OpenUntouched(const std::string& path, int flags)
{
    const int fd = ::open(path.c_str(), flags | O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOATIME);
    return fd >= 0 || errno != EPERM ? fd : ::open(path.c_str(), flags | O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
}

// An entry's metadata, taken before its content is read. Reading a link
// moves its access time, whatever the flags: `withContent` false reads none.
Meta MetaOf(const std::string& path, bool withContent = true)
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
    if (!withContent)
        return m;
    if (S_ISREG(st.st_mode)) {
        const int fd = OpenUntouched(path, 0);
        m.content = "<unreadable>";
        if (fd >= 0) {
            m.content.clear();
            char buffer[65536];
            for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
                m.content.append(buffer, static_cast<std::size_t>(n));
            ::close(fd);
        }
    } else if (S_ISLNK(st.st_mode)) {
        m.content = fs::read_symlink(path).string();
    }
    return m;
}

void AddTreeOf(std::map<std::string, Meta>& tree, const std::string& root, const std::string& rel, bool withContent)
{
    const std::string path = rel.empty() ? root : root + "/" + rel;
    const Meta& meta = tree[rel] = MetaOf(path, withContent);
    if (!S_ISDIR(meta.mode))
        return;
    const int fd = OpenUntouched(path, O_DIRECTORY);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    EXPECT_NE(dir, nullptr) << path;
    if (dir == nullptr) {
        if (fd >= 0)
            ::close(fd);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    }
    ::closedir(dir);
    for (const std::string& name : names)
        AddTreeOf(tree, root, rel.empty() ? name : rel + "/" + name, withContent);
}

// `root` (as "") and every entry below it by its relative path; each
// entry's metadata is taken before the folder is read.
std::map<std::string, Meta> TreeOf(const std::string& root, bool withContent = true)
{
    std::map<std::string, Meta> tree;
    AddTreeOf(tree, root, "", withContent);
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

// A tree with files of several modes, a folder, links, a pipe and a socket,
// times set apart from now and extended attributes where the file system has
// them. The access times lie days back: the first read of an entry moves its
// access time to now, so a copy keeps them only when it stats before it reads.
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

namespace {

constexpr off_t kMiB = off_t{1} << 20;

// A file of `size` bytes that is a hole except for `data` at its offsets.
void WriteSparse(const std::string& path, off_t size, const std::vector<std::pair<off_t, std::string>>& data)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    for (const auto& [at, bytes] : data)
        ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size())) << path;
    ASSERT_EQ(::ftruncate(fd, size), 0) << path;
    ::close(fd);
}

off_t Allocated(const std::string& path)
{
    struct stat st { };
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<off_t>(st.st_blocks) * 512 : -1;
}

struct stat StatOf(const std::string& path)
{
    struct stat st { };
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

// The content of a file as offsets and bytes of its chunks that are not all
// zero: what a reader sees, whatever is allocated.
std::string ContentDigest(const std::string& path)
{
    static const std::vector<char> zeros(1 << 20, 0);
    std::vector<char> chunk(zeros.size());
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "<unreadable>";
    std::string digest;
    std::uint64_t hash = 1469598103934665603ull;
    for (off_t at = 0;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n <= 0)
            break;
        if (std::memcmp(chunk.data(), zeros.data(), static_cast<std::size_t>(n)) != 0) {
            hash = (hash ^ static_cast<std::uint64_t>(at)) * 1099511628211ull;
            for (ssize_t i = 0; i < n; ++i)
                hash = (hash ^ static_cast<unsigned char>(chunk[static_cast<std::size_t>(i)])) * 1099511628211ull;
        }
        at += n;
    }
    ::close(fd);
    return std::to_string(hash);
}

// Every entry below `root`: its kind, size, content, whether it has holes,
// and the first name (in order) of the file it is another name of.
std::map<std::string, std::string> ShapeOf(const std::string& root)
{
    std::map<std::string, struct stat> entries;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied);
         it != fs::recursive_directory_iterator(); ++it)
        entries[fs::relative(it->path(), root).string()] = StatOf(it->path().string());
    std::map<std::pair<dev_t, ino_t>, std::string> firstName;
    std::map<std::string, std::string> shape;
    for (const auto& [name, st] : entries) {
        std::string& line = shape[name];
        const std::string path = root + "/" + name;
        if (S_ISDIR(st.st_mode)) {
            line = "folder";
            continue;
        }
        if (S_ISLNK(st.st_mode))
            line = "link to " + fs::read_symlink(path).string();
        else if (S_ISREG(st.st_mode))
            line = "file of " + std::to_string(st.st_size) + " bytes, content " + ContentDigest(path) +
                (static_cast<off_t>(st.st_blocks) * 512 < st.st_size ? ", with holes" : "");
        else
            line = "special";
        if (st.st_nlink > 1)
            line += ", a name of " + firstName.emplace(std::make_pair(st.st_dev, st.st_ino), name).first->second;
    }
    return shape;
}

// Runs `body` in a child process with mounts of its own, which vanish with
// it. "" when the body found nothing wrong, else what it found; nullopt when
// the machine gives this process no mount namespace.
std::optional<std::string> InOwnMounts(const std::function<std::string()>& body)
{
    T::WaitForFileCleanup(30000); // no remover thread halfway through its work in the child
    return tavix_test::InChild(
        [] { return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0; },
        body);
}

// What a body in a child process found: every failed check, one a line.
struct Findings {
    std::string text;
    void Check(bool ok, const std::string& what)
    {
        if (!ok)
            text += what + "\n";
    }
};

std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

std::vector<std::string> HiddenParts(const std::string& folder)
{
    std::vector<std::string> parts;
    for (const std::string& name : NamesIn(folder)) {
        if (name.rfind(kTempPrefix, 0) == 0)
            parts.push_back(name);
    }
    return parts;
}

// Runs `tool` with the sources and the target; its exit status, -1 when it
// did not run.
int RunTool(std::vector<std::string> args, const std::vector<std::string>& from, const std::string& to)
{
    args.push_back("--");
    args.insert(args.end(), from.begin(), from.end());
    args.push_back(to);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Pastes `source` into `target` in a child process and kills it outright
// (SIGKILL) once `bytes` were copied. The hidden item it was building, which
// stays behind; "" when the copy ended before.
std::string LeftoverOfAKilledCopy(const std::string& source, const std::string& target, std::int64_t bytes)
{
    T::WaitForFileCleanup(30000); // no remover thread halfway through its work in the child
    const std::vector<std::string> before = HiddenParts(target);
    int told[2];
    if (::pipe(told) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(told[0]);
        T::FileOperationHooks hooks;
        hooks.progress = [&](const T::FileOperationProgress& p) {
            if (p.bytesDone < bytes)
                return;
            const char c = 'k';
            (void)!::write(told[1], &c, 1);
            for (;;)
                ::pause();
        };
        T::PasteFileSystemEntries({source}, target, false, hooks);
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
    for (const std::string& name : HiddenParts(target)) {
        if (reached && std::find(before.begin(), before.end(), name) == before.end())
            return name;
    }
    return {};
}

// Makes a file or folder immutable, or changeable again; false where it
// cannot be (needs root and a file system that can).
bool SetImmutable(const std::string& path, bool on)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); // a pipe: no wait
    int flags = 0;
    const bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
        (flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    if (fd >= 0)
        ::close(fd);
    return done;
}

// A fresh folder on /dev/shm, a file system apart from the temporary
// folders, removed with what it holds however the case ends; Path() is ""
// where there is no such second file system.
class OtherFileSystemFolder {
public:
    OtherFileSystemFolder()
    {
        struct stat tmpStat {
        }, shmStat{};
        char name[] = "/dev/shm/tavix-copy-XXXXXX";
        if (::stat("/dev/shm", &shmStat) == 0 && ::stat(TempDir().Path().c_str(), &tmpStat) == 0 &&
            shmStat.st_dev != tmpStat.st_dev && ::mkdtemp(name) != nullptr)
            path_ = name;
    }
    ~OtherFileSystemFolder()
    {
        std::error_code ec;
        if (!path_.empty())
            fs::remove_all(path_, ec);
    }
    OtherFileSystemFolder(const OtherFileSystemFolder&) = delete;
    OtherFileSystemFolder& operator=(const OtherFileSystemFolder&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

} // namespace

// Each case keeps this program's own state (marks kept apart from the items,
// items being removed) in a folder of its own, and leaves nothing there.
class FileCopy : public ::testing::Test {
protected:
    void TearDown() override
    {
        ASSERT_TRUE(T::WaitForFileCleanup(60000));
        for (const char* kept : {"partial-items", "removing", "placing"}) {
            const std::string folder = StateFolder() + "/" + kept;
            EXPECT_TRUE(!fs::exists(folder) || fs::is_empty(folder)) << kept << ": " << Joined(NamesIn(folder));
        }
    }
    std::string StateFolder() const { return state_.File("tavix"); }

private:
    TempDir state_;
    tavix_test::ScopedEnv stateEnv_{"XDG_STATE_HOME", state_.Path()};
};

TEST_F(FileCopy, KeepsWhatCpAKeepsAndNamesTheSocketItSkipped)
{
    // Each copy gets a sample of its own: a copy reads its source, which
    // moves access times the other would then keep.
    TempDir dir;
    TempDir twinDir;
    SampleTree tree(dir);
    SampleTree twin(twinDir);
    fs::create_directories(dir.File("ours"));
    fs::create_directories(dir.File("cp"));
    const std::map<std::string, Meta> before = TreeOf(tree.root, false);

    const T::PasteResult result = T::PasteFileSystemEntries({tree.root}, dir.File("ours"), false);
    ASSERT_EQ(RunTool({"cp", "-a"}, {twin.root}, dir.File("cp")), 0);

    EXPECT_TRUE(result.errors.empty()) << result.errors.front();
    ASSERT_EQ(result.created, std::vector<std::string>{dir.File("ours/tree")});
    ASSERT_EQ(result.skippedSpecial.size(), 1u);
    EXPECT_NE(result.skippedSpecial[0].find("socket \"" + tree.root + "/sub/live.sock\""), std::string::npos)
        << result.skippedSpecial[0];

    const std::map<std::string, Meta> ours = TreeOf(dir.File("ours/tree"));
    std::map<std::string, Meta> cp = TreeOf(dir.File("cp/tree"));
    ASSERT_EQ(cp.erase("sub/live.sock"), 1u); // the one entry ours leaves out, by design
    EXPECT_EQ(before.size(), cp.size() + 1);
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
        EXPECT_EQ(got.atime.tv_nsec, want.atime.tv_nsec);
        EXPECT_EQ(got.xattrs, want.xattrs);
        EXPECT_EQ(got.content, want.content);
        // The times the source had before the copy read it, to the nanosecond.
        EXPECT_EQ(got.atime.tv_sec, before.at(name).atime.tv_sec);
        EXPECT_EQ(got.atime.tv_nsec, before.at(name).atime.tv_nsec);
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
// goes only when its copy is whole; one that cannot go whole stays.
TEST_F(FileCopy, MoveAcrossFileSystemsKeepsMetadataAndMovesOnlyWhole)
{
    TempDir dir;
    const OtherFileSystemFolder shm;
    if (shm.Path().empty())
        GTEST_SKIP() << "no second file system beside the temporary folder";
    const std::string& other = shm.Path();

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
    const Meta album = MetaOf(other + "/album");
    EXPECT_EQ(album.mtime.tv_sec, 1400000000);
    EXPECT_EQ(album.atime.tv_sec, 1400005000); // as it was before the move looked into it
    EXPECT_EQ(album.atime.tv_nsec, 123456789);

    // A socket cannot come along: the folder stays whole, nothing of it there.
    fs::create_directories(dir.File("run"));
    dir.Write("run/state", "s");
    const int socketFd = MakeSocket(dir.File("run/control.sock"));
    const T::PasteResult partial = T::PasteFileSystemEntries({dir.File("run")}, other, true);
    ::close(socketFd);
    // One item, one message: the item named once, then what kept it.
    ASSERT_EQ(partial.failures.size(), 1u) << Joined(partial.errors);
    EXPECT_EQ(partial.failures[0].path, dir.File("run"));
    EXPECT_EQ(partial.errors[0],
              "\"" + dir.File("run") +
                  "\" was not moved, it stays where it was: \"control.sock\": a socket cannot be "
                  "copied to another file system");
    EXPECT_TRUE(partial.created.empty());
    EXPECT_TRUE(fs::exists(dir.File("run/control.sock")));
    EXPECT_EQ(ReadFile(dir.File("run/state")).value_or(""), "s");
    ASSERT_TRUE(T::WaitForFileCleanup(30000));
    EXPECT_EQ(NamesIn(other), std::vector<std::string>{"album"});
}

// Cancel during the second item: the first stays whole under its name, of
// the second nothing is left, under any name.
TEST_F(FileCopy, CancelMidwayLeavesNoPartialItem)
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
    ASSERT_TRUE(T::WaitForFileCleanup(30000)); // the partial item goes in the background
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
TEST_F(FileCopy, ANameTakenDuringTheCopyIsNotMergedInto)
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
TEST_F(FileCopy, EveryFailureIsReportedAndTheRestCopied)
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
        for (const T::FileOperationFailure& failure : result.failures) {
            if (failure.path.find("/src/f/locked") == std::string::npos ||
                failure.reason != "cannot copy: Permission denied")
                return "a failure listed as " + failure.path + ": " + failure.reason;
        }
        if (result.failures.size() != 2)
            return "failures listed: " + std::to_string(result.failures.size());
        return {};
    };
    EXPECT_EQ(tavix_test::AsOrdinaryUser(copyAndCheck), "");
}

// A copying process killed outright leaves only whole files under final
// names; what it was building stays under a hidden temporary name.
TEST_F(FileCopy, AKilledCopyLeavesOnlyWholeFilesUnderFinalNames)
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

    // The next paste into the folder removes what the killed copy left.
    const T::PasteResult next = T::PasteFileSystemEntries({dir.File("src/file3.bin")}, dir.File("dst"), false);
    EXPECT_TRUE(next.errors.empty());
    ASSERT_TRUE(T::WaitForFileCleanup(30000));
    EXPECT_TRUE(HiddenParts(dir.File("dst")).empty()) << Joined(HiddenParts(dir.File("dst")));
    EXPECT_EQ(NamesIn(dir.File("dst")), (std::vector<std::string>{"file0.bin", "file1.bin", "file3.bin"}));
}

// Each case is pasted by us and copied by `cp -a` side by side: the two trees
// must look the same, holes and names of one file included.
TEST_F(FileCopy, CasesCopyAsCpADoes)
{
    const std::string data4k(4096, 'd');
    const struct {
        const char* name;
        std::function<std::vector<std::string>(const TempDir&)> make; // the sources
        std::function<void(const std::string& ours)> check; // what the case is about, in our copy
    } cases[] = {
        {"a 1 GiB file holding 8 KiB",
         [&](const TempDir& dir) {
             WriteSparse(dir.File("src/disk.img"), 1024 * kMiB, {{0, data4k}, {700 * kMiB, data4k}});
             return std::vector<std::string>{dir.File("src/disk.img")};
         },
         [](const std::string& ours) {
             EXPECT_LE(Allocated(ours + "/disk.img"), 256 * 1024);
             EXPECT_EQ(StatOf(ours + "/disk.img").st_size, 1024 * kMiB);
         }},
        {"holes inside, at the end, and a file that is only a hole",
         [&](const TempDir& dir) {
             fs::create_directories(dir.File("src/holes"));
             WriteSparse(dir.File("src/holes/middle.bin"), 10 * kMiB, {{5 * kMiB, std::string(65536, 'm')}});
             WriteSparse(dir.File("src/holes/tail.bin"), 4 * kMiB, {{0, data4k}});
             WriteSparse(dir.File("src/holes/nothing.bin"), 3 * kMiB, {});
             dir.Write("src/holes/dense.txt", std::string(100000, 'x'));
             return std::vector<std::string>{dir.File("src/holes")};
         },
         [](const std::string& ours) {
             EXPECT_LT(Allocated(ours + "/holes/middle.bin"), kMiB);
             EXPECT_LT(Allocated(ours + "/holes/tail.bin"), kMiB);
             EXPECT_LT(Allocated(ours + "/holes/nothing.bin"), kMiB);
         }},
        {"three names of one file in a folder",
         [&](const TempDir& dir) {
             fs::create_directories(dir.File("src/names/sub"));
             dir.Write("src/names/a", "one file");
             fs::create_hard_link(dir.File("src/names/a"), dir.File("src/names/b"));
             fs::create_hard_link(dir.File("src/names/a"), dir.File("src/names/sub/c"));
             dir.Write("src/names/d", "one file"); // the same bytes, another file
             return std::vector<std::string>{dir.File("src/names")};
         },
         [](const std::string& ours) {
             EXPECT_EQ(StatOf(ours + "/names/a").st_nlink, 3u);
             EXPECT_EQ(StatOf(ours + "/names/sub/c").st_ino, StatOf(ours + "/names/a").st_ino);
             EXPECT_EQ(StatOf(ours + "/names/d").st_nlink, 1u);
         }},
        {"names of one file in several pasted items",
         [&](const TempDir& dir) {
             fs::create_directories(dir.File("src/dir"));
             dir.Write("src/x", "shared");
             fs::create_hard_link(dir.File("src/x"), dir.File("src/y"));
             fs::create_hard_link(dir.File("src/x"), dir.File("src/dir/z"));
             return std::vector<std::string>{dir.File("src/x"), dir.File("src/y"), dir.File("src/dir")};
         },
         [](const std::string& ours) {
             EXPECT_EQ(StatOf(ours + "/x").st_nlink, 3u);
             EXPECT_EQ(StatOf(ours + "/dir/z").st_ino, StatOf(ours + "/y").st_ino);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::create_directories(dir.File("src"));
        fs::create_directories(dir.File("ours"));
        fs::create_directories(dir.File("cp"));
        const std::vector<std::string> sources = c.make(dir);
        const T::PasteResult result = T::PasteFileSystemEntries(sources, dir.File("ours"), false);
        EXPECT_EQ(Joined(result.errors), "");
        EXPECT_EQ(result.created.size(), sources.size());
        ASSERT_EQ(RunTool({"cp", "-a"}, sources, dir.File("cp")), 0);
        EXPECT_EQ(ShapeOf(dir.File("ours")), ShapeOf(dir.File("cp")));
        c.check(dir.File("ours"));
    }
}

// A move to a small file system: a sparse file fits as it does for `mv`; a
// folder that does not fit stays whole where it was and leaves nothing there;
// the same folder copied keeps the files that fit, whole, and lists the rest.
TEST_F(FileCopy, OntoAFullFileSystemMovesWholeOrNotAtAllAndCopiesKeepWhatFits)
{
    TempDir dir;
    const std::optional<std::string> found = InOwnMounts([&]() -> std::string {
        Findings f;
        const std::string small = dir.File("small");
        fs::create_directories(small);
        if (::mount("tavix-test", small.c_str(), "tmpfs", 0, "size=64m") != 0)
            return std::string("cannot mount a tmpfs: ") + std::strerror(errno);
        WriteSparse(dir.File("disk.img"), 1024 * kMiB, {{0, "start"}, {900 * kMiB, "end"}});
        const T::PasteResult sparse = T::PasteFileSystemEntries({dir.File("disk.img")}, small, true);
        f.Check(sparse.errors.empty(), "sparse move: " + Joined(sparse.errors));
        f.Check(!fs::exists(dir.File("disk.img")), "sparse move: the source is still there");
        f.Check(Allocated(small + "/disk.img") < kMiB, "sparse move: the holes were filled");
        fs::remove(small + "/disk.img");

        fs::create_directories(dir.File("big"));
        std::string bytes(20 * kMiB, '\0');
        for (int i = 0; i < 4; ++i) {
            for (std::size_t at = 0; at < bytes.size(); at += 4096)
                bytes[at] = static_cast<char>('a' + i);
            dir.Write("big/part" + std::to_string(i), bytes);
        }
        const std::map<std::string, std::string> before = ShapeOf(dir.File("big"));
        const T::PasteResult moved = T::PasteFileSystemEntries({dir.File("big")}, small, true);
        T::WaitForFileCleanup(30000);
        f.Check(moved.created.empty(), "move: something was made: " + Joined(moved.created));
        // One message for the one item, naming it and the file that did not fit.
        const std::string told = Joined(moved.errors);
        f.Check(moved.failures.size() == 1 && moved.failures[0].path == dir.File("big"),
                "move: not one failure for the folder: " + told);
        f.Check(told.rfind("\"" + dir.File("big") + "\" was not moved, it stays where it was: \"part", 0) == 0 &&
                    told.find("No space left on device") != std::string::npos,
                "move: the item or the full disk not named: " + told);
        f.Check(NamesIn(small).empty(), "move: left in the target: " + Joined(NamesIn(small)));
        f.Check(ShapeOf(dir.File("big")) == before, "move: the source changed");

        const T::PasteResult copied = T::PasteFileSystemEntries({dir.File("big")}, small, false);
        f.Check(copied.created == std::vector<std::string>{small + "/big"},
                "copy: not kept: " + Joined(copied.created));
        std::size_t whole = 0;
        for (const std::string& name : NamesIn(small + "/big")) {
            f.Check(ContentDigest(small + "/big/" + name) == ContentDigest(dir.File("big/" + name)),
                    "copy: " + name + " is not whole");
            ++whole;
        }
        std::size_t full = 0;
        for (const T::FileOperationFailure& failure : copied.failures) {
            f.Check(failure.path.rfind(dir.File("big/part"), 0) == 0, "copy: a failure names " + failure.path);
            full += failure.reason.find("No space left on device") != std::string::npos;
        }
        f.Check(whole >= 1 && full >= 1 && whole + full == 4,
                "copy: " + std::to_string(whole) + " whole, " + std::to_string(full) + " listed as not fitting");
        f.Check(copied.errors.size() == copied.failures.size(), "copy: the two lists differ");
        f.Check(ShapeOf(dir.File("big")) == before, "copy: the source changed");
        return f.text;
    });
    if (!found)
        GTEST_SKIP() << "no mount namespace for a small file system";
    EXPECT_EQ(*found, "");
}

// A folder that cannot go whole to another file system stays whole where it
// was, nothing of it is left at the target, and the reason names the entry.
// Run as an ordinary user (root reads and removes everything).
TEST_F(FileCopy, AMoveToAnotherFileSystemCompletesOrLeavesTheSourceWhole)
{
    TempDir dir;
    ::chmod(dir.Path().c_str(), 0755);
    const std::optional<std::string> found = InOwnMounts([&]() -> std::string {
        Findings f;
        const std::string other = dir.File("other");
        fs::create_directories(other);
        if (::mount("tavix-test", other.c_str(), "tmpfs", 0, "mode=0777") != 0)
            return std::string("cannot mount a tmpfs: ") + std::strerror(errno);
        fs::create_directories(dir.File("home"));
        ::chmod(dir.File("home").c_str(), 0777);
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            return "cannot give up root";
        const std::string home = dir.File("home");
        int socketFd = -1;
        const struct {
            const char* name;
            std::function<void(const std::string& folder)> make;
            const char* culprit; // below the folder; "" when it moves
        } cases[] = {
            {"plain", [](const std::string&) {}, ""},
            {"socket", [&](const std::string& folder) { socketFd = MakeSocket(folder + "/control.sock"); },
             "control.sock"},
            {"unreadable file",
             [](const std::string& folder) {
                 std::ofstream(folder + "/locked") << "secret";
                 ::chmod((folder + "/locked").c_str(), 0);
             },
             "locked"},
            {"unreadable folder",
             [](const std::string& folder) {
                 fs::create_directories(folder + "/closed");
                 std::ofstream(folder + "/closed/inner") << "inner";
                 ::chmod((folder + "/closed").c_str(), 0);
             },
             "closed"},
            {"entries that cannot be removed",
             [](const std::string& folder) {
                 fs::create_directories(folder + "/fixed");
                 std::ofstream(folder + "/fixed/stays") << "stays";
                 ::chmod((folder + "/fixed").c_str(), 0555);
             },
             "fixed"},
        };
        for (const auto& c : cases) {
            const std::string folder = home + "/" + c.name;
            fs::create_directories(folder + "/sub");
            std::ofstream(folder + "/sub/data") << c.name;
            c.make(folder);
            const std::string culprit = *c.culprit ? folder + "/" + c.culprit : "";
            const std::map<std::string, std::string> before = ShapeOf(folder);
            const T::PasteResult result = T::PasteFileSystemEntries({folder}, other, true);
            T::WaitForFileCleanup(30000);
            const std::string what = std::string(c.name) + ": ";
            if (culprit.empty()) {
                f.Check(result.errors.empty(), what + Joined(result.errors));
                f.Check(!fs::exists(folder), what + "the source is still there");
                f.Check(ShapeOf(other + "/" + c.name) == before, what + "the moved folder differs");
                continue;
            }
            f.Check(result.created.empty(), what + "made " + Joined(result.created));
            // One failure, the folder's, naming the folder once and the entry
            // that kept it from the folder down.
            const std::string told = Joined(result.errors);
            f.Check(result.failures.size() == 1 && result.failures[0].path == folder,
                    what + "not one failure for the folder: " + told);
            f.Check(told.find(folder) == told.rfind(folder), what + "the folder is named twice: " + told);
            f.Check(told.find("\"" + std::string(c.culprit) + "\": ") != std::string::npos,
                    what + c.culprit + " is not named: " + told);
            f.Check(ShapeOf(folder) == before, what + "the source changed");
            f.Check(!fs::exists(other + "/" + c.name) && HiddenParts(other).empty(),
                    what + "left in the target: " + Joined(NamesIn(other)));
            if (socketFd >= 0)
                ::close(socketFd);
            socketFd = -1;
        }
        return f.text;
    });
    if (!found)
        GTEST_SKIP() << "no mount namespace for a second file system";
    EXPECT_EQ(*found, "");
}

// A bind mount makes a folder reachable inside itself: pasting it there is
// refused by device and inode, whichever path names the source or target.
TEST_F(FileCopy, AFolderIsNotPastedIntoItselfThroughABindMount)
{
    TempDir dir;
    const std::optional<std::string> found = InOwnMounts([&]() -> std::string {
        Findings f;
        const std::string a = dir.File("A");
        fs::create_directories(a + "/sub/mnt");
        fs::create_directories(dir.File("B/view"));
        std::ofstream(a + "/sub/file.txt") << "file";
        if (::mount(a.c_str(), (a + "/sub/mnt").c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount((a + "/sub").c_str(), dir.File("B/view").c_str(), nullptr, MS_BIND, nullptr) != 0)
            return std::string("cannot bind mount: ") + std::strerror(errno);
        const struct {
            std::string source;
            std::string target;
            bool cut;
        } cases[] = {
            {a + "/sub/mnt", a + "/sub", false}, // the mount is A: into its own subfolder
            {a, dir.File("B/view"), false}, // B/view is A/sub
            {a, dir.File("B/view"), true},       {a + "/sub/mnt", a, false}, {a, a + "/sub/mnt/sub", false},
        };
        const std::vector<std::string> namesBefore = NamesIn(a + "/sub");
        for (const auto& c : cases) {
            const std::string what = c.source + " into " + c.target + (c.cut ? " (cut): " : ": ");
            const T::PasteResult result = T::PasteFileSystemEntries({c.source}, c.target, c.cut);
            f.Check(result.created.empty(), what + "made " + Joined(result.created));
            f.Check(Joined(result.errors) == "cannot paste a folder into itself: " + c.source + "\n",
                    what + Joined(result.errors));
            f.Check(NamesIn(a + "/sub") == namesBefore && NamesIn(a) == std::vector<std::string>{"sub"},
                    what + "something appeared");
        }
        // A file of the folder may be pasted through the mount.
        const T::PasteResult file = T::PasteFileSystemEntries({a + "/sub/file.txt"}, a + "/sub/mnt", false);
        f.Check(file.created == std::vector<std::string>{a + "/sub/mnt/file.txt"}, "file: " + Joined(file.errors));
        return f.text;
    });
    if (!found)
        GTEST_SKIP() << "no mount namespace for a bind mount";
    EXPECT_EQ(*found, "");
}

// A paste clears the folder it pastes into of what killed copies left there
// (a folder and a file being built), and of nothing else: items whose names
// look like ours but that carry no mark of ours stay, whoever made them (the
// user, a paste of ours, a copy of our item by another program); so does one
// another process holds locked. Alike on a file system with extended
// attributes and on one without, where the mark is a record of our own.
TEST_F(FileCopy, APasteRemovesOnlyWhatKilledCopiesOfOursLeft)
{
    const std::string data(3 << 20, 'k');
    const auto scenario = [&](const std::string& root) -> std::string {
        Findings f;
        const std::string dst = root + "/dst", other = root + "/other", src = root + "/src";
        fs::create_directories(dst + "/.tavix-part-1234.99.ab-photos");
        fs::create_directories(other);
        fs::create_directories(src + "/album");
        const std::map<std::string, std::string> users = {
            {".tavix-part-notes", "my notes"},
            {".tavix-part-1234.99.ab-photos/a.jpg", "picture a"},
            {".tavix-part-1234.99.ab-photos/b.jpg", "picture b"},
        };
        for (const auto& [name, content] : users)
            std::ofstream(dst + "/" + name) << content;
        std::ofstream(src + "/.tavix-part-pasted.txt") << "pasted";
        const T::PasteResult pasted = T::PasteFileSystemEntries({src + "/.tavix-part-pasted.txt"}, dst, false);
        f.Check(pasted.created == std::vector<std::string>{dst + "/.tavix-part-pasted.txt"},
                "the paste of a file of such a name: " + Joined(pasted.errors));
        std::ofstream(src + "/album/one.bin") << data;
        std::ofstream(src + "/album/two.bin") << data;
        std::ofstream(src + "/big.bin") << data;
        const std::string fileLeft = LeftoverOfAKilledCopy(src + "/big.bin", dst, 1 << 20);
        if (fileLeft.empty())
            return "the killed copy of a file left nothing behind";
        // Another process (in a pid namespace of its own) writes the file: the
        // next killed copy's own sweep and the first paste leave it.
        const int held = ::open((dst + "/" + fileLeft).c_str(), O_RDONLY | O_CLOEXEC);
        f.Check(held >= 0 && ::flock(held, LOCK_EX) == 0, "cannot lock the file left");
        const std::string folderLeft = LeftoverOfAKilledCopy(src + "/album", dst, 4 << 20);
        if (folderLeft.empty()) {
            ::close(held);
            return "the killed copy of a folder left nothing behind: " + Joined(NamesIn(dst));
        }
        // Another program's copy of our item keeps its attributes, not its inode.
        f.Check(RunTool({"cp", "-a"}, {dst + "/" + folderLeft}, other) == 0, "cp -a failed");

        for (int paste = 0; paste < 3; ++paste) {
            const std::string note = src + "/note-" + std::to_string(paste) + ".txt";
            std::ofstream(note) << "note";
            const T::PasteResult result = T::PasteFileSystemEntries({note}, dst, false);
            f.Check(result.errors.empty(), "paste " + std::to_string(paste) + ": " + Joined(result.errors));
            f.Check(T::WaitForFileCleanup(30000), "the clean-up did not end");
            if (paste == 0) {
                f.Check(fs::exists(dst + "/" + fileLeft), "the file held locked was removed");
                ::close(held);
            }
        }
        T::PasteFileSystemEntries({src + "/note-0.txt"}, other, false);
        f.Check(T::WaitForFileCleanup(30000), "the clean-up did not end");

        for (const auto& [name, content] : users)
            f.Check(ReadFile(dst + "/" + name).value_or("<gone>") == content, name + " did not survive");
        f.Check(ReadFile(dst + "/.tavix-part-pasted.txt").value_or("<gone>") == "pasted", "the pasted file is gone");
        f.Check(NamesIn(dst) ==
                    std::vector<std::string>{".tavix-part-1234.99.ab-photos", ".tavix-part-notes",
                                             ".tavix-part-pasted.txt", "note-0.txt", "note-1.txt", "note-2.txt"},
                "left in the folder: " + Joined(NamesIn(dst)));
        f.Check(NamesIn(other) == std::vector<std::string>{folderLeft, "note-0.txt"},
                "the copy by cp -a: " + Joined(NamesIn(other)));
        return f.text;
    };

    TempDir dir;
    EXPECT_EQ(scenario(dir.Path()), "") << "with extended attributes";
    const std::optional<std::string> found = InOwnMounts([&]() -> std::string {
        // ramfs keeps no extended attributes at all.
        const std::string root = dir.File("ramfs");
        fs::create_directories(root);
        if (::mount("tavix-test", root.c_str(), "ramfs", 0, nullptr) != 0)
            return std::string("cannot mount a ramfs: ") + std::strerror(errno);
        if (::setxattr(root.c_str(), "user.probe", "1", 1, 0) == 0)
            return "this ramfs keeps extended attributes";
        return scenario(root);
    });
    if (!found)
        GTEST_SKIP() << "no mount namespace for a file system without extended attributes";
    EXPECT_EQ(*found, "") << "without extended attributes";
}

// On a file system without extended attributes the mark is a record of our
// own: once its item is gone by other hands, the next process that pastes
// drops the record too (the fixture looks that none is left).
TEST_F(FileCopy, TheRecordOfAnItemRemovedByHandIsDropped)
{
    TempDir dir;
    const std::optional<std::string> found = InOwnMounts([&]() -> std::string {
        const std::string root = dir.File("ramfs");
        fs::create_directories(root);
        if (::mount("tavix-test", root.c_str(), "ramfs", 0, nullptr) != 0)
            return std::string("cannot mount a ramfs: ") + std::strerror(errno);
        fs::create_directories(root + "/dst");
        std::ofstream(root + "/big.bin") << std::string(3 << 20, 'r');
        const std::string left = LeftoverOfAKilledCopy(root + "/big.bin", root + "/dst", 1 << 20);
        if (left.empty())
            return "the killed copy left nothing behind";
        fs::remove(root + "/dst/" + left);
        std::ofstream(root + "/note.txt") << "note";
        const T::PasteResult result = T::PasteFileSystemEntries({root + "/note.txt"}, dir.Path(), false);
        T::WaitForFileCleanup(30000);
        return Joined(result.errors);
    });
    if (!found)
        GTEST_SKIP() << "no mount namespace for a file system without extended attributes";
    EXPECT_EQ(*found, "");
}

// Two processes paste into one folder: the second leaves the first one's
// hidden item alone while it is written, and the first completes it.
TEST_F(FileCopy, AHiddenItemOfACopyStillRunningIsLeftAlone)
{
    TempDir dir;
    fs::create_directories(dir.File("src/album"));
    fs::create_directories(dir.File("dst"));
    const std::string data(3 << 20, 'r');
    dir.Write("src/album/one.bin", data);
    dir.Write("src/album/two.bin", data);
    dir.Write("src/note.txt", "note");
    int told[2], go[2];
    ASSERT_EQ(::pipe(told), 0);
    ASSERT_EQ(::pipe(go), 0);
    T::WaitForFileCleanup(30000);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        T::FileOperationHooks hooks;
        bool paused = false;
        hooks.progress = [&](const T::FileOperationProgress& p) {
            if (paused || p.bytesDone <= static_cast<std::int64_t>(data.size()))
                return;
            paused = true; // halfway: tell the parent, wait for its word
            char c = 'p';
            (void)!::write(told[1], &c, 1);
            (void)!::read(go[0], &c, 1);
        };
        const T::PasteResult result = T::PasteFileSystemEntries({dir.File("src/album")}, dir.File("dst"), false, hooks);
        ::_exit(result.errors.empty() && result.created.size() == 1 ? 0 : 1);
    }
    char c = 0;
    ASSERT_EQ(::read(told[0], &c, 1), 1);
    ASSERT_EQ(HiddenParts(dir.File("dst")).size(), 1u);
    const T::PasteResult mine = T::PasteFileSystemEntries({dir.File("src/note.txt")}, dir.File("dst"), false);
    EXPECT_TRUE(mine.errors.empty()) << Joined(mine.errors);
    ASSERT_TRUE(T::WaitForFileCleanup(30000));
    EXPECT_EQ(HiddenParts(dir.File("dst")).size(), 1u) << "the running copy's item was touched";
    ASSERT_EQ(::write(go[1], &c, 1), 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the running copy failed";
    EXPECT_EQ(NamesIn(dir.File("dst")), (std::vector<std::string>{"album", "note.txt"}));
    EXPECT_EQ(ReadFile(dir.File("dst/album/two.bin")), data);
    for (int fd : {told[0], told[1], go[0], go[1]})
        ::close(fd);
}

// Cancel: the partial item leaves the target folder before the paste returns
// (into the program's own folder where that is on the same file system, else
// into a hidden folder of ours beside the target) and is removed there in the
// background; nothing of it is left once the clean-up ended.
TEST_F(FileCopy, ACancelledPasteLeavesTheTargetAtOnce)
{
    TempDir dir;
    const std::string source = dir.File("many");
    for (int i = 0; i < 4000; ++i) {
        if (i % 500 == 0)
            fs::create_directories(source + "/part-" + std::to_string(i / 500));
        std::ofstream(source + "/part-" + std::to_string(i / 500) + "/file-" + std::to_string(i)) << i;
    }
    const OtherFileSystemFolder shm;
    const std::string elsewhere = shm.Path().empty() ? "" : shm.Path() + "/dst";
    const struct {
        const char* name;
        std::string target;
        bool goneAtOnce;
    } cases[] = {{"beside the program's own folder", dir.File("dst"), true},
                 {"on another file system", elsewhere, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.target.empty())
            continue; // no second file system here
        fs::create_directories(c.target);
        T::FileOperationHooks hooks;
        std::int64_t done = 0;
        hooks.progress = [&](const T::FileOperationProgress& p) { done = p.itemsDone; };
        hooks.cancelled = [&] { return done >= 2000; };
        const T::PasteResult result = T::PasteFileSystemEntries({source}, c.target, false, hooks);
        EXPECT_TRUE(result.cancelled);
        EXPECT_TRUE(result.created.empty());
        if (c.goneAtOnce) {
            EXPECT_EQ(Joined(NamesIn(c.target)), "") << "left in the target when the paste returned";
        }
        ASSERT_TRUE(T::WaitForFileCleanup(60000));
        EXPECT_EQ(Joined(NamesIn(c.target)), "");
        fs::remove_all(c.target);
    }
}

// Folders of a cancelled copy that were whole before the cancel have their
// final mode, read-only here: an ordinary user's clean-up still removes them.
TEST_F(FileCopy, ReadOnlyFoldersOfACancelledCopyAreRemovedToo)
{
    TempDir dir;
    ::chmod(dir.Path().c_str(), 0755);
    fs::create_directories(dir.File("dst"));
    ::chmod(dir.File("dst").c_str(), 0777);
    for (int i = 0; i < 6; ++i) {
        const std::string folder = dir.File("src/read-only-" + std::to_string(i));
        fs::create_directories(folder);
        for (int j = 0; j < 3; ++j)
            std::ofstream(folder + "/file-" + std::to_string(j)) << j;
        ::chmod(folder.c_str(), 0555);
    }
    const std::string found = tavix_test::AsOrdinaryUser([&]() -> std::string {
        // Cancelled once every item is done: the folders but the last one
        // copied are whole and read-only.
        T::FileOperationHooks hooks;
        bool last = false;
        hooks.progress = [&](const T::FileOperationProgress& p) { last = p.itemsDone == p.itemsTotal; };
        hooks.cancelled = [&] { return last; };
        const T::PasteResult result = T::PasteFileSystemEntries({dir.File("src")}, dir.File("dst"), false, hooks);
        if (!result.cancelled)
            return "not cancelled: " + Joined(result.created);
        if (!T::WaitForFileCleanup(30000))
            return "the clean-up did not end";
        return Joined(NamesIn(dir.File("dst")));
    });
    EXPECT_EQ(found, "");
}

// Names of one file moved to another file system stay names of one file, as
// `mv` keeps them: given as separate sources, or one inside a folder moved.
TEST_F(FileCopy, NamesOfOneFileStayOneFileWhenMovedToAnotherFileSystem)
{
    TempDir dir;
    const OtherFileSystemFolder shm;
    if (shm.Path().empty())
        GTEST_SKIP() << "no second file system beside the temporary folder";
    const std::string& other = shm.Path();
    const struct {
        const char* name;
        std::vector<std::string> sources; // below src; the first is the file, the others its names
    } cases[] = {
        {"two names given separately", {"x", "y"}},
        {"two given separately, a third in a folder", {"x", "y", "dir"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, std::map<std::string, std::string>> shapes;
        for (const std::string side : {"ours", "mv"}) {
            const std::string src = dir.File(side + "-src");
            fs::create_directories(src + "/dir");
            std::ofstream(src + "/x") << "one file";
            fs::create_hard_link(src + "/x", src + "/y");
            fs::create_hard_link(src + "/x", src + "/dir/z");
            std::vector<std::string> sources;
            for (const std::string& name : c.sources)
                sources.push_back(src + "/" + name);
            const std::string target = other + "/" + side;
            fs::create_directories(target);
            if (side == "ours") {
                const T::PasteResult result = T::PasteFileSystemEntries(sources, target, true);
                EXPECT_EQ(Joined(result.errors), "");
            } else {
                ASSERT_EQ(RunTool({"mv"}, sources, target), 0);
            }
            for (const std::string& source : sources)
                EXPECT_FALSE(fs::exists(source)) << source;
            shapes[side] = ShapeOf(target);
            fs::remove_all(src);
            fs::remove_all(target);
        }
        EXPECT_EQ(shapes["ours"], shapes["mv"]);
        EXPECT_NE(shapes["ours"]["y"].find(", a name of "), std::string::npos) << "two files: " << shapes["ours"]["y"];
    }
}

// A file the system keeps from removal (immutable: nothing tells beforehand)
// stays in the source of a move that was copied whole: everything else of the
// source goes, and each entry that stayed is named, once.
TEST_F(FileCopy, AMoveRemovesAllOfItsSourceItCanAndNamesWhatStayed)
{
    TempDir dir;
    const OtherFileSystemFolder shm;
    if (shm.Path().empty())
        GTEST_SKIP() << "no second file system beside the temporary folder";
    const std::string& other = shm.Path();
    const std::string keep = dir.File("keep");
    fs::create_directories(keep + "/sub/deeper");
    for (const char* name : {"a.txt", "sub/b.txt", "sub/deeper/c.txt", "sub/stuck.txt", "stuck too", "z.txt"})
        std::ofstream(keep + "/" + name) << name;
    // Immutable files, made removable again however the case ends.
    struct Immutable {
        std::string path;
        bool Set(bool on) const { return SetImmutable(path, on); }
        ~Immutable() { Set(false); }
    };
    const Immutable stuck[] = {{keep + "/sub/stuck.txt"}, {keep + "/stuck too"}};
    for (const Immutable& file : stuck) {
        if (!file.Set(true))
            GTEST_SKIP() << "files cannot be made immutable here (needs root and a file system that can)";
    }
    const std::map<std::string, std::string> before = ShapeOf(keep);

    const T::PasteResult result = T::PasteFileSystemEntries({keep}, other, true);
    EXPECT_EQ(result.created, std::vector<std::string>{other + "/keep"});
    EXPECT_EQ(ShapeOf(other + "/keep"), before);
    std::vector<std::string> told;
    for (const Immutable& file : stuck)
        told.push_back("\"" + file.path +
                       "\" was copied, but cannot be removed from where it was: " + std::strerror(EPERM));
    std::sort(told.begin(), told.end());
    std::vector<std::string> errors = result.errors;
    std::sort(errors.begin(), errors.end());
    EXPECT_EQ(Joined(errors), Joined(told));
    ASSERT_EQ(result.failures.size(), 2u);
    EXPECT_EQ(ShapeOf(keep),
              (std::map<std::string, std::string>{{"stuck too", before.at("stuck too")},
                                                  {"sub", "folder"},
                                                  {"sub/stuck.txt", before.at("sub/stuck.txt")}}));
}

// Leftover temporary files of killed writers (thumbnails): only old ones that
// nobody holds locked go.
TEST_F(FileCopy, StaleTemporaryFilesAreRemovedUnlessLockedOrRecent)
{
    TempDir dir;
    const auto isTemporary = [](const std::string& name) {
        const std::size_t dot = name.rfind(".png.");
        return dot != std::string::npos && name.size() == dot + 11;
    };
    const long old = static_cast<long>(std::time(nullptr)) - 3600;
    const struct {
        const char* name;
        bool oldTimes;
        bool locked;
        bool removed;
    } cases[] = {
        {"a.png.Ab12Cd", true, false, true},
        {"b.png.XyZ987", true, true, false},
        {"c.png.qwerty", false, false, false},
        {"d.png", true, false, false},
    };
    std::vector<int> locks;
    for (const auto& c : cases) {
        const std::string path = dir.Write(c.name, "png bytes");
        if (c.oldTimes)
            SetTimes(path, old, old);
        if (c.locked) {
            locks.push_back(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
            ASSERT_EQ(::flock(locks.back(), LOCK_EX), 0);
        }
    }
    fs::create_directories(dir.File("e.png.folder"));
    SetTimes(dir.File("e.png.folder"), old, old);
    EXPECT_EQ(T::RemoveStaleTemporaryFiles(dir.Path(), isTemporary, 600), 1u);
    for (const auto& c : cases)
        EXPECT_EQ(!fs::exists(dir.File(c.name)), c.removed) << c.name;
    EXPECT_TRUE(fs::exists(dir.File("e.png.folder")));
    for (int fd : locks)
        ::close(fd);
}

// ----- file systems users plug in: no no-replace rename, no hard links, no
// extended attributes, inode numbers new at each mount

namespace {

using tavix_test::ScratchMount;

// Where a paste meets a file system that can neither rename without
// replacing nor link: an exFAT image through FUSE, or the temporary folder
// with both refused in the process that pastes. `root` is "" (with `whyNot`)
// where the place cannot be had.
struct PlainPlace {
    const char* name;
    std::string root;
    bool refuse; // the refusal is this process's own
    std::string whyNot;
};

// A paste in a child process that refuses what such file systems refuse;
// what `body` found, or why it could not run.
std::string InRefusingChild(bool refuse, const std::function<std::string()>& body)
{
    T::WaitForFileCleanup(30000); // no remover thread halfway through its work in the child
    const std::optional<std::string> found =
        tavix_test::InChild([refuse] { return !refuse || RefuseNoReplaceRenameAndLinks(DieAt::Nowhere); }, body);
    return found ? *found : "the process cannot refuse no-replace renames and links";
}

bool IsOnExt4(const std::string& path)
{
    struct statfs fs { };
    return ::statfs(path.c_str(), &fs) == 0 && fs.f_type == 0xEF53;
}

} // namespace

// On such a file system each copy arrives whole under a free name: names
// there before, or taken while the copy runs, are neither replaced nor merged
// into, and nothing hidden is left.
TEST_F(FileCopy, OntoAFileSystemWithoutNoReplaceRenameOrLinksACopyArrivesWholeAndReplacesNothing)
{
    TempDir dir;
    const ScratchMount stick(ScratchMount::Kind::ExfatFuse, dir.File("stick"));
    const PlainPlace places[] = {
        {"an exFAT image through FUSE", stick.WhyNot().empty() ? stick.Path() : "", false, stick.WhyNot()},
        {"refused in the pasting process", dir.File("plain"), true, ""}};
    fs::create_directories(dir.File("src/album"));
    dir.Write("src/album/a.jpg", std::string(300000, 'a'));
    dir.Write("src/report.txt", std::string(2 << 20, 'r'));
    dir.Write("src/late.txt", "late");
    for (const PlainPlace& place : places) {
        SCOPED_TRACE(place.name);
        if (place.root.empty()) {
            std::cout << "skipped on " << place.name << ": " << place.whyNot << "\n";
            continue;
        }
        const std::string dst = place.root + "/dst";
        fs::create_directories(dst + "/album");
        std::ofstream(dst + "/album/theirs.jpg") << "theirs";
        std::ofstream(dst + "/report.txt") << "their report";
        const std::string found = InRefusingChild(place.refuse, [&]() -> std::string {
            T::FileOperationHooks hooks;
            bool taken = false;
            hooks.progress = [&](const T::FileOperationProgress&) {
                if (!std::exchange(taken, true))
                    std::ofstream(dst + "/late.txt") << "their late"; // taken while the copy runs
            };
            const T::PasteResult result = T::PasteFileSystemEntries(
                {dir.File("src/album"), dir.File("src/report.txt"), dir.File("src/late.txt")}, dst, false, hooks);
            return Joined(result.errors) + Joined(result.created);
        });
        EXPECT_EQ(found, Joined({dst + "/album (2)", dst + "/report (2).txt", dst + "/late (2).txt"}));
        EXPECT_EQ(ReadFile(dst + "/report.txt").value_or("<gone>"), "their report");
        EXPECT_EQ(ReadFile(dst + "/late.txt").value_or("<gone>"), "their late");
        EXPECT_EQ(NamesIn(dst + "/album"), std::vector<std::string>{"theirs.jpg"});
        EXPECT_EQ(ReadFile(dst + "/report (2).txt"), ReadFile(dir.File("src/report.txt")));
        EXPECT_EQ(ReadFile(dst + "/late (2).txt").value_or("<gone>"), "late");
        EXPECT_EQ(ReadFile(dst + "/album (2)/a.jpg"), ReadFile(dir.File("src/album/a.jpg")));
        ASSERT_TRUE(T::WaitForFileCleanup(30000));
        EXPECT_EQ(Joined(HiddenParts(dst)), "");
    }
}

namespace {

// Runs `paste` in a child process that refuses what FAT and exFAT refuse and
// is killed where `die` says (at its first rename that may replace unless
// told); "" when it was killed there, else what happened.
std::string KilledAtItsRename(const std::function<void()>& paste, DieAt die = DieAt::PlainRename)
{
    T::WaitForFileCleanup(30000); // no remover thread halfway through its work in the child
    const pid_t child = ::fork();
    if (child == 0) {
        if (!RefuseNoReplaceRenameAndLinks(die))
            ::_exit(3);
        paste();
        ::_exit(0);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        return "no child process";
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3)
        return "the process cannot refuse renames";
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS ? "" : "the paste was not killed at its rename";
}

} // namespace

// A paste killed at each step of its placement: at its link (the name still
// free), just after it took the final name with an empty placeholder (before
// the placeholder got its time), and before its rename. The next paste into
// that folder puts the whole copy in its place where the final name was
// taken, and never leaves an empty file under it; a placeholder of a move
// goes, and the moved item stays where it was.
TEST_F(FileCopy, APlacementKilledAtEachStepIsFinishedByTheNextPaste)
{
    TempDir dir;
    const ScratchMount stick(ScratchMount::Kind::ExfatFuse, dir.File("stick"));
    const PlainPlace places[] = {
        {"an exFAT image through FUSE", stick.WhyNot().empty() ? stick.Path() : "", false, stick.WhyNot()},
        {"refused in the pasting process", dir.File("plain"), true, ""}};
    const struct {
        const char* name;
        DieAt die;
        bool nameTaken; // the final name was taken before the kill
    } steps[] = {{"at the link", DieAt::Link, false},
                 {"as the placeholder gets its time", DieAt::PlaceholderTime, true},
                 {"at the rename", DieAt::PlainRename, true}};
    fs::create_directories(dir.File("src"));
    dir.Write("src/report.txt", std::string(2 << 20, 'r'));
    dir.Write("src/note.txt", "note");
    for (const PlainPlace& place : places) {
        SCOPED_TRACE(place.name);
        if (place.root.empty()) {
            std::cout << "skipped on " << place.name << ": " << place.whyNot << "\n";
            continue;
        }
        for (const auto& step : steps) {
            SCOPED_TRACE(step.name);
            const std::string dst = place.root + "/dst", mine = place.root + "/mine";
            fs::create_directories(dst);
            fs::create_directories(mine);
            std::ofstream(mine + "/moved.txt") << "moved";
            ASSERT_EQ(KilledAtItsRename([&] { T::PasteFileSystemEntries({dir.File("src/report.txt")}, dst, false); },
                                        step.die),
                      "");
            ASSERT_EQ(KilledAtItsRename([&] { T::PasteFileSystemEntries({mine + "/moved.txt"}, dst, true); }, step.die),
                      "");
            ASSERT_EQ(HiddenParts(dst).size(), 1u) << Joined(NamesIn(dst));
            const std::string taken = step.nameTaken ? "" : "<gone>";
            ASSERT_EQ(ReadFile(dst + "/report.txt").value_or("<gone>"), taken) << "no empty placeholder";
            ASSERT_EQ(ReadFile(dst + "/moved.txt").value_or("<gone>"), taken) << "no empty placeholder";

            const std::string found = InRefusingChild(place.refuse, [&]() -> std::string {
                const T::PasteResult next = T::PasteFileSystemEntries({dir.File("src/note.txt")}, dst, false);
                return Joined(next.errors) + (T::WaitForFileCleanup(30000) ? "" : "the clean-up did not end");
            });
            EXPECT_EQ(found, "");
            if (step.nameTaken) {
                EXPECT_EQ(NamesIn(dst), (std::vector<std::string>{"note.txt", "report.txt"}));
                EXPECT_EQ(ReadFile(dst + "/report.txt"), ReadFile(dir.File("src/report.txt")));
            } else {
                EXPECT_EQ(NamesIn(dst), std::vector<std::string>{"note.txt"});
            }
            EXPECT_EQ(ReadFile(mine + "/moved.txt").value_or("<gone>"), "moved");
            fs::remove_all(dst);
            fs::remove_all(mine);
        }
    }
}

namespace {

// How many files of the folder (not below it) hold `content`.
int FilesHolding(const std::string& folder, const std::optional<std::string>& content)
{
    int count = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        count += content && ReadFile(entry.path().string()) == content ? 1 : 0;
    return count;
}

// Pastes `source` into `target` in a child process and kills it outright
// `delayUs` microseconds after its copy was whole, while it places the copy:
// whether the kill came before the paste ended, after it, or not at all.
enum class KillLanded { Nowhere, WhilePlacing, AfterThePaste };

KillLanded KillWhilePlacing(const std::string& source, const std::string& target, int delayUs)
{
    T::WaitForFileCleanup(30000); // no remover thread halfway through its work in the child
    int told[2];
    if (::pipe(told) != 0)
        return KillLanded::Nowhere;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(told[0]);
        T::FileOperationHooks hooks;
        hooks.progress = [&](const T::FileOperationProgress& p) {
            if (p.itemsDone == p.itemsTotal) // the copy is whole: its placement follows
                (void)!::write(told[1], "p", 1);
        };
        T::PasteFileSystemEntries({source}, target, false, hooks);
        (void)!::write(told[1], "e", 1); // ended
        for (;;)
            ::pause();
    }
    ::close(told[1]);
    char c = 0;
    const bool placing = child > 0 && ::read(told[0], &c, 1) == 1;
    if (placing)
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
    if (child > 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    const bool ended = placing && ::read(told[0], &c, 1) == 1; // the child is gone: no wait
    ::close(told[0]);
    return !placing ? KillLanded::Nowhere : ended ? KillLanded::AfterThePaste : KillLanded::WhilePlacing;
}

} // namespace

// Forty pastes onto an exFAT stick killed at random while placing their copy
// (kills that came after a paste ended do not count): after the next paste
// into that folder each copy is either whole under its name or, killed before
// it took the name, not there (a copy in the stick's trash), never an empty
// file under that name, and nothing of the program's is left in the folder.
TEST_F(FileCopy, FortyRandomKillsWhilePlacingOnAStickLeaveNoEmptyFileAndNoLostCopy)
{
    TempDir dir;
    const ScratchMount stick(ScratchMount::Kind::ExfatFuse, dir.File("stick"));
    if (!stick.WhyNot().empty())
        GTEST_SKIP() << "no exFAT image through FUSE: " << stick.WhyNot();
    fs::create_directories(dir.File("src"));
    const std::string doc = dir.Write("src/doc.bin", std::string(64 << 10, 'd'));
    dir.Write("src/note.txt", "note");
    const std::string dst = stick.Path() + "/dst";
    std::mt19937 random(std::random_device{}());
    // Kills land all over a placement: the spread shrinks while they come late.
    int spread = 20000;
    int during = 0, late = 0, finished = 0, free = 0, placeholders = 0;
    for (int attempt = 0; during < 40 && attempt < 400; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        fs::remove_all(dst);
        fs::create_directories(dst);
        const KillLanded landed = KillWhilePlacing(doc, dst, std::uniform_int_distribution<int>(0, spread)(random));
        ASSERT_NE(landed, KillLanded::Nowhere) << "the paste ended before its copy was whole";
        if (landed == KillLanded::AfterThePaste) {
            ++late;
            spread = std::max(spread * 3 / 4, 100);
            continue;
        }
        ++during;
        placeholders += ReadFile(dst + "/doc.bin") == std::string() ? 1 : 0;
        const T::PasteResult next = T::PasteFileSystemEntries({dir.File("src/note.txt")}, dst, false);
        EXPECT_EQ(Joined(next.errors), "");
        ASSERT_TRUE(T::WaitForFileCleanup(30000));
        const std::optional<std::string> placed = ReadFile(dst + "/doc.bin");
        if (placed) {
            EXPECT_EQ(placed->size(), std::size_t{64 << 10}) << "an empty or partial file under the copy's name";
            ++finished;
        } else {
            // Its whole copy could not be told from a user's: in the trash,
            // and the user told.
            const std::string trash = stick.Path() + "/.Trash-" + std::to_string(::geteuid());
            EXPECT_EQ(FilesHolding(trash + "/files", std::string(64 << 10, 'd')), 1);
            EXPECT_EQ(next.notices.size(), 1u);
            fs::remove_all(trash);
            ++free;
        }
        EXPECT_EQ(Joined(HiddenParts(dst)), "");
    }
    EXPECT_EQ(during, 40) << "too few kills came while a copy was placed (" << late << " came after)";
    std::cout << during << " kills while placing (" << late << " after a paste ended, not counted): " << placeholders
              << " left an empty placeholder; after the next paste " << finished << " copies were in place, " << free
              << " names free\n";
}

namespace {

std::string Repeated(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

} // namespace

// Long names in other alphabets, which fit ext4 (255 bytes), exFAT and NTFS
// (255 UTF-16 units), paste onto each file system as cp -a pastes them: a file
// and a folder, each on its own, under its own name.
TEST_F(FileCopy, LongNamesInOtherAlphabetsPasteAsCpAPastesThem)
{
    TempDir dir;
    const ScratchMount stick(ScratchMount::Kind::ExfatFuse, dir.File("stick"));
    const ScratchMount ntfs(ScratchMount::Kind::NtfsFuse, dir.File("ntfs"));
    const ScratchMount tmpfs(ScratchMount::Kind::Tmpfs, dir.File("tmpfs"));
    std::optional<ScratchMount> ext4;
    std::string ext4Root = dir.File("ext4");
    if (!IsOnExt4(dir.Path())) {
        ext4.emplace(ScratchMount::Kind::Ext4Image, ext4Root);
        if (!ext4->WhyNot().empty())
            ext4Root.clear();
    }
    const struct {
        const char* name;
        std::string root;
    } places[] = {{"exFAT through FUSE", stick.WhyNot().empty() ? stick.Path() : ""},
                  {"NTFS through ntfs-3g", ntfs.WhyNot().empty() ? ntfs.Path() : ""},
                  {"tmpfs", tmpfs.WhyNot().empty() ? tmpfs.Path() : ""},
                  {"ext4", ext4Root}};
    const std::string names[] = {Repeated("\xC3\xA9", 120), Repeated("\xF0\x9F\x98\x80", 60),
                                 Repeated("\xE4\xB8\xAD", 80)};
    for (const auto& place : places) {
        SCOPED_TRACE(place.name);
        if (place.root.empty()) {
            std::cout << "skipped on " << place.name << ": cannot be mounted here\n";
            continue;
        }
        for (const std::string& name : names) {
            SCOPED_TRACE(name);
            const std::string src = dir.File("src"), dst = place.root + "/dst", cpa = place.root + "/cp-a";
            fs::create_directories(src + "/file");
            fs::create_directories(src + "/folder/" + name);
            dir.Write("src/file/" + name, "a file of a long name");
            dir.Write("src/folder/" + name + "/inside.txt", "inside");
            for (const char* kind : {"file", "folder"}) {
                SCOPED_TRACE(kind);
                fs::create_directories(dst);
                fs::create_directories(cpa);
                const std::string source = src + "/" + kind + "/" + name;
                ASSERT_EQ(RunTool({"cp", "-a"}, {source}, cpa), 0) << "cp -a cannot paste it either";
                const T::PasteResult result = T::PasteFileSystemEntries({source}, dst, false);
                EXPECT_EQ(Joined(result.errors), "");
                EXPECT_EQ(Joined(result.created), Joined({dst + "/" + name}));
                EXPECT_EQ(NamesIn(dst), NamesIn(cpa));
                const std::string inside = std::string(kind) == "file" ? "" : "/inside.txt";
                EXPECT_EQ(ReadFile(dst + "/" + name + inside), ReadFile(source + inside));
                ASSERT_TRUE(T::WaitForFileCleanup(30000));
                fs::remove_all(dst);
                fs::remove_all(cpa);
            }
            fs::remove_all(src);
        }
    }
}

// Where the folder of placement records cannot hold one (a file, a named
// pipe or a link to elsewhere in its place, or it is immutable), a paste onto a file system that
// needs one says so and places nothing, instead of going on without it.
TEST_F(FileCopy, APlacementThatCannotBeRecordedIsRefusedAndTold)
{
    TempDir dir;
    const ScratchMount stick(ScratchMount::Kind::ExfatFuse, dir.File("stick"));
    const PlainPlace places[] = {
        {"an exFAT image through FUSE", stick.WhyNot().empty() ? stick.Path() : "", false, stick.WhyNot()},
        {"refused in the pasting process", dir.File("plain"), true, ""}};
    const std::string placing = StateFolder() + "/placing", elsewhere = dir.File("elsewhere");
    const struct {
        const char* name;
        std::function<bool()> make;
    } records[] = {
        {"a file", [&] { return static_cast<bool>(std::ofstream(placing) << "not a folder"); }},
        {"a named pipe", [&] { return ::mkfifo(placing.c_str(), 0600) == 0; }},
        {"a link elsewhere", [&] { return ::symlink(elsewhere.c_str(), placing.c_str()) == 0; }},
        {"an immutable folder", [&] { return fs::create_directories(placing) && SetImmutable(placing, true); }},
    };
    fs::create_directories(dir.File("src"));
    fs::create_directories(elsewhere);
    fs::create_directories(StateFolder());
    dir.Write("src/report.txt", "report");
    for (const PlainPlace& place : places) {
        SCOPED_TRACE(place.name);
        if (place.root.empty()) {
            std::cout << "skipped on " << place.name << ": " << place.whyNot << "\n";
            continue;
        }
        const std::string dst = place.root + "/dst";
        for (const auto& record : records) {
            SCOPED_TRACE(record.name);
            fs::create_directories(dst);
            if (!record.make()) {
                std::cout << "skipped " << record.name << ": cannot be made here\n";
                fs::remove(placing);
                continue;
            }
            const std::string found = InRefusingChild(place.refuse, [&]() -> std::string {
                const T::PasteResult result = T::PasteFileSystemEntries({dir.File("src/report.txt")}, dst, false);
                return Joined(result.errors) + (T::WaitForFileCleanup(30000) ? "" : "the clean-up did not end");
            });
            EXPECT_NE(found.find("cannot keep a record of the placement in \"" + placing + "\""), std::string::npos)
                << found;
            EXPECT_EQ(Joined(NamesIn(dst)), "");
            EXPECT_EQ(Joined(NamesIn(elsewhere)), "");
            SetImmutable(placing, false);
            fs::remove(placing);
            fs::remove_all(dst);
        }
    }
}

// On a file system that ignores case (exFAT) a rename that changes only the
// case of a name goes through, as mv does it, for a file and a folder; a name
// another entry holds is still refused.
TEST_F(FileCopy, ACaseOnlyRenameOnAStickGoesThrough)
{
    TempDir dir;
    const ScratchMount stick(ScratchMount::Kind::ExfatFuse, dir.File("stick"));
    if (!stick.WhyNot().empty())
        GTEST_SKIP() << "no exFAT image through FUSE: " << stick.WhyNot();
    const std::string root = stick.Path();
    std::ofstream(root + "/r1.txt") << "one";
    std::ofstream(root + "/r2.txt") << "two";
    fs::create_directories(root + "/album");
    const struct {
        const char* from;
        const char* to;
        const char* error; // "" when it goes through
    } cases[] = {{"r1.txt", "R1.txt", ""},
                 {"album", "Album", ""},
                 {"r2.txt", "r1.TXT", "an item named \"r1.TXT\" already exists"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        std::string error;
        EXPECT_EQ(T::RenameFileSystemEntry(root + "/" + c.from, c.to, nullptr, &error), *c.error == '\0');
        EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(NamesIn(root), (std::vector<std::string>{"Album", "R1.txt", "r2.txt"}));
    EXPECT_EQ(ReadFile(root + "/R1.txt").value_or("<gone>"), "one");
    EXPECT_EQ(ReadFile(root + "/r2.txt").value_or("<gone>"), "two");
}

// A move refused because the owner cannot be kept on exFAT names what kept
// each item, with its object: "cannot keep its owner", not "cannot keep the
// owner of:" followed by nothing.
TEST_F(FileCopy, ARefusedMoveTellsWhatOfTheItemCouldNotBeKept)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root keeps owners";
    TempDir dir;
    const ScratchMount stick(ScratchMount::Kind::ExfatFuse, dir.File("stick"));
    if (!stick.WhyNot().empty())
        GTEST_SKIP() << "no exFAT image through FUSE: " << stick.WhyNot();
    const std::string file = dir.Write("theirs.txt", "theirs");
    ASSERT_EQ(::chown(file.c_str(), 1234, 5678), 0);
    const T::PasteResult result = T::PasteFileSystemEntries({file}, stick.Path(), true);
    ASSERT_EQ(result.errors.size(), 1u) << Joined(result.errors);
    EXPECT_NE(result.errors[0].find("cannot keep its owner: "), std::string::npos) << result.errors[0];
    EXPECT_EQ(result.errors[0].find(" of: "), std::string::npos) << result.errors[0];
    EXPECT_EQ(ReadFile(file).value_or("<gone>"), "theirs");
}

// A user backs up a hidden item a killed copy left (cp -a keeps the mark's
// attribute) and restores it after a paste removed the item: on ext4 the
// restored file gets the freed inode number again. It is the user's now and
// survives the next paste, every time. On exFAT, where the user removed the
// leftover by hand, nothing tells the restored copy from it: it goes to the
// stick's trash, never away, and the user is told.
TEST_F(FileCopy, ARestoredBackupOfALeftoverSurvivesTheNextPaste)
{
    TempDir dir;
    std::optional<ScratchMount> ext4;
    std::string ext4Root = dir.File("ext4");
    if (!IsOnExt4(dir.Path())) {
        ext4.emplace(ScratchMount::Kind::Ext4Image, ext4Root);
        if (!ext4->WhyNot().empty())
            ext4Root.clear();
    }
    const ScratchMount tmpfs(ScratchMount::Kind::Tmpfs, dir.File("tmpfs"));
    const ScratchMount stick(ScratchMount::Kind::ExfatFuse, dir.File("stick"));
    const struct {
        const char* name;
        std::string root;
        bool byHand; // the leftover removed by hand, its copy trashed
    } places[] = {{"ext4", ext4Root, false},
                  {"tmpfs", tmpfs.WhyNot().empty() ? tmpfs.Path() : "", false},
                  {"exFAT through FUSE", stick.WhyNot().empty() ? stick.Path() : "", true}};
    fs::create_directories(dir.File("src"));
    dir.Write("src/big.bin", std::string(3 << 20, 'b'));
    dir.Write("src/note.txt", "note");
    for (const auto& place : places) {
        SCOPED_TRACE(place.name);
        if (place.root.empty()) {
            std::cout << "skipped on " << place.name << ": cannot be mounted here\n";
            continue;
        }
        const std::string dst = place.root + "/dst", backup = place.root + "/backup";
        const std::string trash = place.root + "/.Trash-" + std::to_string(::geteuid()) + "/files";
        int survived = 0;
        for (int round = 0; round < 3; ++round) {
            fs::create_directories(dst);
            fs::create_directories(backup);
            const std::string left = LeftoverOfAKilledCopy(dir.File("src/big.bin"), dst, 1 << 20);
            ASSERT_FALSE(left.empty()) << "the killed copy left nothing";
            ASSERT_EQ(RunTool({"cp", "-a"}, {dst + "/" + left}, backup), 0);
            if (place.byHand) {
                fs::remove(dst + "/" + left);
            } else {
                EXPECT_TRUE(T::PasteFileSystemEntries({dir.File("src/note.txt")}, dst, false).errors.empty());
                ASSERT_TRUE(T::WaitForFileCleanup(30000));
            }
            ASSERT_FALSE(fs::exists(dst + "/" + left)) << "the leftover was not removed";
            ASSERT_EQ(RunTool({"cp", "-a"}, {backup + "/" + left}, dst), 0); // restored
            const T::PasteResult next = T::PasteFileSystemEntries({dir.File("src/note.txt")}, dst, false);
            EXPECT_TRUE(next.errors.empty());
            ASSERT_TRUE(T::WaitForFileCleanup(30000));
            const std::optional<std::string> kept = ReadFile(backup + "/" + left);
            if (place.byHand) {
                EXPECT_EQ(next.notices.size(), 1u) << "the user was not told";
                survived += FilesHolding(trash, kept) == 1 ? 1 : 0;
            } else {
                survived += ReadFile(dst + "/" + left) == kept ? 1 : 0;
            }
            fs::remove_all(dst);
            fs::remove_all(backup);
            fs::remove_all(place.root + "/.Trash-" + std::to_string(::geteuid()));
        }
        EXPECT_EQ(survived, 3);
    }
}

// On an exFAT stick the mark is a record of ours, and a stick plugged out
// and in again gets new device and inode numbers: a leftover there is still
// known by the next paste into its folder, while a paste elsewhere meanwhile
// keeps its record and a user's item of such a name stays. A copy of the
// leftover would match the record too: it goes to the stick's trash, and the
// user is told; nothing else of the program's is left on the stick.
TEST_F(FileCopy, ALeftoverOnAStickGoesToItsTrashAfterItIsPluggedInAgain)
{
    TempDir dir;
    ScratchMount stick(ScratchMount::Kind::ExfatFuse, dir.File("stick"));
    if (!stick.WhyNot().empty())
        GTEST_SKIP() << "no exFAT image through FUSE: " << stick.WhyNot();
    const std::string dst = stick.Path() + "/dst";
    fs::create_directories(dst);
    fs::create_directories(dir.File("src/notes"));
    fs::create_directories(dir.File("elsewhere"));
    dir.Write("src/big.bin", std::string(3 << 20, 'b'));
    dir.Write("src/notes/note.txt", "note");
    const std::string left = LeftoverOfAKilledCopy(dir.File("src/big.bin"), dst, 1 << 20);
    ASSERT_FALSE(left.empty()) << "the killed copy left nothing";
    std::ofstream(dst + "/.tavix-part-1234.99.ab-mine.txt") << "mine";

    ASSERT_EQ(stick.PlugOut(), "");
    // Another file system mounted meanwhile takes the device number the
    // stick had, as on a desktop where other things come and go.
    const ScratchMount between(ScratchMount::Kind::Tmpfs, dir.File("between"));
    EXPECT_TRUE(T::PasteFileSystemEntries({dir.File("src/notes")}, dir.File("elsewhere"), false).errors.empty());
    ASSERT_EQ(stick.PlugIn(), "");
    const T::PasteResult result = T::PasteFileSystemEntries({dir.File("src/notes")}, dst, false);
    EXPECT_EQ(Joined(result.errors), "");
    ASSERT_TRUE(T::WaitForFileCleanup(30000));
    EXPECT_EQ(NamesIn(dst), (std::vector<std::string>{".tavix-part-1234.99.ab-mine.txt", "notes"}));
    EXPECT_EQ(ReadFile(dst + "/.tavix-part-1234.99.ab-mine.txt").value_or("<gone>"), "mine");
    const std::string trash = ".Trash-" + std::to_string(::geteuid());
    EXPECT_EQ(NamesIn(stick.Path()), (std::vector<std::string>{trash, "dst"})) << "the program's own stayed";
    EXPECT_TRUE(fs::exists(stick.Path() + "/" + trash + "/files/" + left));
    EXPECT_NE(ReadFile(stick.Path() + "/" + trash + "/info/" + left + ".trashinfo").value_or("").find("Path=dst/"),
              std::string::npos);
    ASSERT_EQ(result.notices.size(), 1u) << Joined(result.notices);
    EXPECT_NE(result.notices[0].find(left), std::string::npos) << result.notices[0];
    EXPECT_NE(result.notices[0].find("trash"), std::string::npos) << result.notices[0];
}

// A named pipe where a record of ours would be (made by anyone who can write
// the state folder) is passed over and named: the paste neither waits on it
// nor fails.
TEST_F(FileCopy, ANamedPipeAmongTheRecordsDoesNotStopAPaste)
{
    TempDir dir;
    const std::string name = ".tavix-part-999999999.1.ab-pipe";
    fs::create_directories(dir.File("src"));
    fs::create_directories(dir.File("dst"));
    std::ofstream(dir.File("dst/" + name)) << "a user's item of such a name";
    dir.Write("src/note.txt", "note");
    std::vector<std::string> pipes;
    for (const char* kept : {"partial-items", "placing"}) {
        fs::create_directories(StateFolder() + "/" + kept);
        pipes.push_back(StateFolder() + "/" + kept + "/" + name);
        ASSERT_EQ(::mkfifo(pipes.back().c_str(), 0600), 0);
    }
    std::mutex mutex;
    std::condition_variable pasteEnded;
    std::optional<T::PasteResult> result;
    testing::internal::CaptureStderr();
    std::thread paste([&] {
        T::PasteResult pasted = T::PasteFileSystemEntries({dir.File("src/note.txt")}, dir.File("dst"), false);
        std::lock_guard<std::mutex> lock(mutex);
        result = std::move(pasted);
        pasteEnded.notify_all();
    });
    bool done = false;
    {
        std::unique_lock<std::mutex> lock(mutex);
        done = pasteEnded.wait_for(lock, std::chrono::seconds(60), [&] { return result.has_value(); });
    }
    for (bool ended = done; !ended;) {
        for (const std::string& pipe : pipes) { // lets a reader waiting on a pipe go on
            const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
        }
        std::unique_lock<std::mutex> lock(mutex);
        ended = pasteEnded.wait_for(lock, std::chrono::seconds(1), [&] { return result.has_value(); });
    }
    paste.join();
    // Each is named, with what it was taken for.
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(pipes[0] + "\": a record of partial items must be a regular file"), std::string::npos) << said;
    EXPECT_NE(said.find(pipes[1] + "\": a record of placements must be a regular file"), std::string::npos) << said;
    EXPECT_TRUE(done) << "the paste waited on a named pipe";
    EXPECT_EQ(Joined(result->errors), "");
    ASSERT_TRUE(T::WaitForFileCleanup(30000));
    EXPECT_EQ(NamesIn(dir.File("dst")), (std::vector<std::string>{name, "note.txt"}));
    for (const std::string& pipe : pipes)
        fs::remove(pipe);
}

// The owner of a folder and of its file cannot be kept on exFAT: each failure
// names the item pasted, never the hidden copy it was built as, and the copy
// still arrives.
TEST_F(FileCopy, AnOwnerNotKeptIsToldOfTheItemNotItsHiddenCopy)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root keeps owners";
    TempDir dir;
    const ScratchMount stick(ScratchMount::Kind::ExfatFuse, dir.File("stick"));
    if (!stick.WhyNot().empty())
        GTEST_SKIP() << "no exFAT image through FUSE: " << stick.WhyNot();
    fs::create_directories(dir.File("src/theirs"));
    const std::string file = dir.Write("src/theirs/photo.jpg", "photo");
    const std::string folder = dir.File("src/theirs");
    ASSERT_EQ(::chown(file.c_str(), 1234, 5678), 0);
    ASSERT_EQ(::chown(folder.c_str(), 1234, 5678), 0);
    const T::PasteResult result = T::PasteFileSystemEntries({folder}, stick.Path(), false);
    ASSERT_EQ(result.errors.size(), 2u) << Joined(result.errors);
    ASSERT_EQ(result.failures.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const std::string& path = result.failures[i].path;
        EXPECT_TRUE(path == file || path == folder) << path;
        EXPECT_NE(result.errors[i].find("\"" + path + "\""), std::string::npos) << result.errors[i];
        for (const std::string& text : {result.errors[i], result.failures[i].reason})
            EXPECT_EQ(text.find(kTempPrefix), std::string::npos) << text;
    }
    EXPECT_EQ(ReadFile(stick.Path() + "/theirs/photo.jpg").value_or("<gone>"), "photo");
}

// A cancel on a file system other than the program's own folder's, into a
// folder of it or into its top folder (a stick's own folder, whose parent is
// on another file system): the partial copy leaves the target before the
// paste returns, within 200 ms of the cancel (the median of five); at the top
// only a hidden folder of ours stays there while it is removed. Nothing of
// the program's stays on that file system once its removal ended.
TEST_F(FileCopy, ACancelOnAnotherFileSystemLeavesTheTargetWithin200Ms)
{
    TempDir dir;
    const ScratchMount other(ScratchMount::Kind::Tmpfs, dir.File("other"));
    const ScratchMount stick(ScratchMount::Kind::ExfatFuse, dir.File("stick"));
    const struct {
        const char* name;
        std::string root;
        std::string target;
        int files;
    } places[] = {
        {"a folder of a tmpfs", other.WhyNot().empty() ? other.Path() : "", other.Path() + "/dst", 4000},
        {"the top folder of a tmpfs", other.WhyNot().empty() ? other.Path() : "", other.Path(), 4000},
        {"the top folder of an exFAT stick", stick.WhyNot().empty() ? stick.Path() : "", stick.Path(), 1000},
    };
    for (const auto& place : places) {
        SCOPED_TRACE(place.name);
        if (place.root.empty()) {
            std::cout << "skipped on " << place.name << ": cannot be mounted here\n";
            continue;
        }
        const std::string source = dir.File("many");
        fs::remove_all(source);
        for (int i = 0; i < place.files; ++i) {
            if (i % 500 == 0)
                fs::create_directories(source + "/part-" + std::to_string(i / 500));
            std::ofstream(source + "/part-" + std::to_string(i / 500) + "/file-" + std::to_string(i)) << i;
        }
        fs::create_directories(place.target);
        const std::vector<std::string> before = NamesIn(place.root);
        std::vector<double> clean;
        for (int run = 0; run < 5; ++run) {
            using Clock = std::chrono::steady_clock;
            std::optional<Clock::time_point> cancelled;
            T::FileOperationHooks hooks;
            std::int64_t done = 0;
            hooks.progress = [&](const T::FileOperationProgress& p) { done = p.itemsDone; };
            hooks.cancelled = [&] {
                if (done >= place.files * 3 / 4 && !cancelled)
                    cancelled = Clock::now();
                return cancelled.has_value();
            };
            const T::PasteResult result = T::PasteFileSystemEntries({source}, place.target, false, hooks);
            ASSERT_TRUE(result.cancelled && cancelled);
            for (const std::string& name : NamesIn(place.target)) {
                const bool removal = name.rfind(kTempPrefix, 0) == 0 && name.size() > 9 &&
                    name.compare(name.size() - 9, 9, "-removing") == 0;
                EXPECT_TRUE(removal || std::find(before.begin(), before.end(), name) != before.end())
                    << "left in the target when the paste returned: " << name;
            }
            clean.push_back(std::chrono::duration<double, std::milli>(Clock::now() - *cancelled).count());
            ASSERT_TRUE(T::WaitForFileCleanup(60000));
            EXPECT_EQ(NamesIn(place.root), before) << "the program's own stayed";
        }
        std::sort(clean.begin(), clean.end());
        EXPECT_LE(clean[2], 200.0) << "median of five from the cancel to a clean target, in ms";
    }
}
