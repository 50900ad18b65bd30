// Hidden items of copies under way: their names and marks, their removal in
// the background after a cancel, and the clean-up of those a killed process
// left. Only items that carry this program's mark are ever removed: a name
// alone proves nothing, anyone may choose it.
#include "files/FileCopy.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "TavixCanvas/FileUtil.h"

namespace TavixCanvas {

namespace {

using files_internal::PartMark;

constexpr const char kPartPrefix[] = ".tavix-part-";
constexpr std::size_t kPartPrefixLength = sizeof kPartPrefix - 1;
constexpr std::size_t kLongestName = 255;
// On the item: its birth (see BirthOf), inode and hidden name, so that
// neither a copy of it (another inode, or a new one of the freed number) nor
// the item once renamed to its final name counts as ours.
constexpr const char kMarkAttribute[] = "user.tavix.partial";
// The first line of a record that survives a remount (older ones hold the
// device and inode numbers).
constexpr const char kRecordHead[] = "tavix-part 2";
constexpr const char kPlacingHead[] = "tavix-placing 1";

// The start time of a process in clock ticks after boot (field 22 of its
// stat file); 0 when it cannot be read (the process is gone).
unsigned long long ProcessStartTime(const std::string& pid)
{
    std::ifstream in("/proc/" + pid + "/stat");
    std::string line;
    if (!std::getline(in, line))
        return 0;
    const std::size_t close = line.rfind(')'); // the command name may hold anything
    if (close == std::string::npos)
        return 0;
    const char* p = line.c_str() + close + 1;
    for (int field = 3; field < 22 && *p != '\0'; ++field) {
        while (*p == ' ')
            ++p;
        while (*p != ' ' && *p != '\0')
            ++p;
    }
    return std::strtoull(p, nullptr, 10);
}

unsigned long long OwnStartTime()
{
    static const unsigned long long start = ProcessStartTime(std::to_string(::getpid()));
    return start;
}

bool HasPartPrefix(const std::string& name)
{
    return name.compare(0, kPartPrefixLength, kPartPrefix) == 0;
}

// Whether the process named in a part name may still be writing it: true for
// a live process of that pid and start time, and when it cannot be told.
bool PartOwnerMayRun(const std::string& name)
{
    const char* p = name.c_str() + kPartPrefixLength;
    char* end = nullptr;
    const unsigned long pid = std::strtoul(p, &end, 10);
    if (end == p || *end != '.')
        return false; // no owner named: not a name of ours, its mark decides
    p = end + 1;
    const unsigned long long start = std::strtoull(p, &end, 10);
    if (end == p || *end != '.')
        return false;
    struct stat proc { };
    if (::stat("/proc/self/stat", &proc) != 0)
        return true; // no /proc: cannot tell
    const unsigned long long running = ProcessStartTime(std::to_string(pid));
    return running != 0 && running == start;
}

// What a copy cannot carry and a new file given the freed inode number cannot
// get again: the inode's birth time where the file system tells it, else its
// generation; "" when neither (the mark is then a record of our own).
std::string BirthOf(int dirFd, const std::string& name, int fd)
{
    struct statx sx { };
    const int got = fd >= 0 ? ::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx)
                            : ::statx(dirFd, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx);
    if (got == 0 && (sx.stx_mask & STATX_BTIME) != 0)
        return "b" + std::to_string(sx.stx_btime.tv_sec) + "." + std::to_string(sx.stx_btime.tv_nsec);
    int generation = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETVERSION, &generation) == 0)
        return "g" + std::to_string(static_cast<unsigned>(generation));
    return {};
}

std::string MarkValue(const std::string& birth, const struct stat& st, const std::string& name)
{
    return birth + "/" + std::to_string(st.st_ino) + "/" + name;
}

// What tells a file system apart and stays across a remount: its kind, its
// identifier (0 on FUSE) and its size.
std::string VolumeOf(int dirFd)
{
    struct statfs fs { };
    if (::fstatfs(dirFd, &fs) != 0)
        return {};
    int id[2];
    std::memcpy(id, &fs.f_fsid, sizeof id);
    return std::to_string(static_cast<unsigned long>(fs.f_type)) + ":" + std::to_string(id[0]) + "." +
        std::to_string(id[1]) + ":" + std::to_string(fs.f_blocks) + "x" + std::to_string(fs.f_bsize);
}

// A record of an older program: this line, then the folder's path.
std::string RecordLine(const struct stat& st)
{
    return std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + "\n";
}

// The lines of a text.
std::vector<std::string> LinesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// A record's text; "" when it cannot be read. Anything but a regular file is
// skipped with a message: a named pipe would keep the paste waiting.
std::string ReadRecord(const std::string& path)
{
    const int in = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0)
        return {};
    struct stat st { };
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        std::fprintf(stderr, "tavix: skipped \"%s\": a record of partial items must be a regular file\n", path.c_str());
        return {};
    }
    std::string text(PATH_MAX + 256, '\0');
    const ssize_t n = ::read(in, text.data(), text.size());
    ::close(in);
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return text;
}

// Whether the folder at `path` is the folder `dirFd` is open on.
bool IsFolderOf(const std::string& path, int dirFd)
{
    struct stat a {
    }, b{};
    return !path.empty() && ::stat(path.c_str(), &a) == 0 && ::fstat(dirFd, &b) == 0 && a.st_dev == b.st_dev &&
        a.st_ino == b.st_ino;
}

// A record's text for the item `name` of the folder `dirFd` at `folder`:
// what survives a remount of its file system (the folder, the file system,
// the item's birth where it has one; the hidden name holds a random part).
std::string RecordText(int dirFd, const std::string& folder, const std::string& name)
{
    const std::string birth = BirthOf(dirFd, name, -1);
    return std::string(kRecordHead) + "\n" + folder + "\n" + VolumeOf(dirFd) + "\n" + (birth.empty() ? "-" : birth) +
        "\n";
}

// Whether a record written by RecordText names the item `name` of `dirFd`.
bool RecordNames(const std::vector<std::string>& lines, int dirFd, const std::string& name)
{
    if (lines.size() < 4 || lines[0] != kRecordHead || !IsFolderOf(lines[1], dirFd) || lines[2] != VolumeOf(dirFd))
        return false;
    const std::string birth = BirthOf(dirFd, name, -1);
    return lines[3] == (birth.empty() ? "-" : birth);
}

std::string RecordsFolder(const std::string& stateFolder)
{
    return stateFolder + "/partial-items";
}

std::string HoldingFolder(const std::string& stateFolder)
{
    return stateFolder + "/removing";
}

// Makes `path` and the folders above it that are missing (only ours: 0700).
bool MakeFolders(const std::string& path)
{
    if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST)
        return true;
    if (errno != ENOENT)
        return false;
    const std::size_t slash = path.rfind('/');
    if (slash == 0 || slash == std::string::npos || !MakeFolders(path.substr(0, slash)))
        return false;
    return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

template <typename Visit> void ForEachName(int dirFd, Visit&& visit)
{
    const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0)
        return;
    DIR* dir = ::fdopendir(listFd);
    if (dir == nullptr) {
        ::close(listFd);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir))
        names.emplace_back(entry->d_name);
    ::closedir(dir);
    for (const std::string& name : names) {
        if (name != "." && name != "..")
            visit(name);
    }
}

// Whether the item `name` of the folder `dirFd`, of status `st` (`fd`: it
// opened, or -1), carries this program's mark; its record, if that is the
// mark, in `mark`. In our holding folder (`holding`) a record names the
// folder the item left.
bool CarriesOurMark(int fd, int dirFd, const std::string& name, const struct stat& st, const std::string& stateFolder,
                    bool holding, PartMark& mark)
{
    if (fd >= 0) {
        char value[kLongestName + 96];
        const ssize_t n = ::fgetxattr(fd, kMarkAttribute, value, sizeof value);
        if (n >= 0 || errno == ERANGE) {
            // An attribute decides alone: a copy made by another program may
            // carry one that names another inode or birth. One of an older
            // program (no birth) is not trusted: it leaves the item.
            const std::string birth = BirthOf(dirFd, name, fd);
            mark.attribute = n >= 0 && !birth.empty() &&
                std::string(value, static_cast<std::size_t>(n)) == MarkValue(birth, st, name);
            return mark.attribute;
        }
    }
    if (stateFolder.empty())
        return false;
    const std::string record = RecordsFolder(stateFolder) + "/" + name;
    const std::string text = ReadRecord(record);
    std::vector<std::string> lines = LinesOf(text);
    if (holding && lines.size() >= 2)
        lines[1] = HoldingFolder(stateFolder);
    if (!RecordNames(lines, dirFd, name) && text.rfind(RecordLine(st), 0) != 0)
        return false;
    mark.record = record;
    return true;
}

// Whether the item a record names is still there: in the folder it was made
// in or in our holding folder. A folder that cannot be reached now (a stick
// plugged out) or holds another file system keeps its records.
bool RecordedItemMayBeThere(const std::string& text, const std::string& name, const std::string& stateFolder)
{
    const std::vector<std::string> lines = LinesOf(text);
    if (lines.size() < 2)
        return true;
    struct stat st { };
    if (::lstat((HoldingFolder(stateFolder) + "/" + name).c_str(), &st) == 0)
        return true;
    if (lines[0] != kRecordHead) // an older record: device and inode
        return ::lstat((lines[1] + "/" + name).c_str(), &st) == 0 && text.rfind(RecordLine(st), 0) == 0;
    if (lines.size() < 4)
        return true;
    const int folderFd = ::open(lines[1].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return true;
    const bool there =
        VolumeOf(folderFd) != lines[2] || ::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    ::close(folderFd);
    return there;
}

// Drops the records of killed copies whose item is gone (removed by hand).
void PruneRecords(const std::string& stateFolder)
{
    const std::string records = RecordsFolder(stateFolder);
    const int recordsFd = ::open(records.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (recordsFd < 0)
        return;
    ForEachName(recordsFd, [&](const std::string& name) {
        if (!HasPartPrefix(name) || PartOwnerMayRun(name))
            return;
        const std::string text = ReadRecord(records + "/" + name);
        if (text.empty() || RecordedItemMayBeThere(text, name, stateFolder))
            return;
        ::unlinkat(recordsFd, name.c_str(), 0);
    });
    ::close(recordsFd);
}

// Opens an item to take its flock without waiting. The descriptor when the
// lock is ours; -1 with `held` when someone holds it; -1 otherwise (an item
// that cannot be opened or locked: pipes, links, no permission).
int TryLockItem(int dirFd, const std::string& name, const struct stat& st, bool& held)
{
    held = false;
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))
        return -1;
    const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return fd;
    held = errno == EWOULDBLOCK;
    ::close(fd);
    return -1;
}

// Removes a tree: the calling thread walks its folders and hands their
// entries out in batches; helper threads, started once the tree proves large,
// and the walker unlink them; a folder goes once its entries and subfolders
// have. An unlink waits for the disk where freed blocks are discarded, and it
// does so outside the folder's lock, so several at once go faster.
class TreeEraser {
public:
    explicit TreeEraser(int dirFd) : topDirFd_(dirFd) { }
    ~TreeEraser()
    {
        for (std::thread& helper : helpers_)
            helper.join();
    }
    TreeEraser(const TreeEraser&) = delete;
    TreeEraser& operator=(const TreeEraser&) = delete;

    void Erase(const std::string& name)
    {
        struct stat st { };
        if (::fstatat(topDirFd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return;
        if (!S_ISDIR(st.st_mode)) {
            ::unlinkat(topDirFd_, name.c_str(), 0);
            return;
        }
        auto top = OpenFolder(nullptr, name);
        if (!top) {
            ::unlinkat(topDirFd_, name.c_str(), AT_REMOVEDIR); // empty and unreadable
            return;
        }
        Walk(top);
        top.reset();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            walking_ = false;
        }
        work_.notify_all();
        while (std::optional<Batch> batch = Take(false))
            Unlink(*batch);
    }

private:
    static constexpr std::size_t kBatch = 64; // names a thread takes at a time
    static constexpr std::size_t kMostQueued = 64; // batches, so that open folders stay few
    static constexpr std::size_t kHelpersAfter = 4 * kBatch; // names seen before helpers start
    static constexpr unsigned kMostHelpers = 7;

    struct Folder {
        int fd = -1;
        std::shared_ptr<Folder> parent; // null: the top, in topDirFd_
        std::string name;
        std::atomic<int> holds{1}; // the walker's, and one per batch or subfolder under way
        ~Folder()
        {
            if (fd >= 0)
                ::close(fd);
        }
    };
    struct Batch {
        std::shared_ptr<Folder> folder;
        std::vector<std::string> names;
    };

    int ParentFd(const Folder& folder) const { return folder.parent ? folder.parent->fd : topDirFd_; }

    // Opens a folder to empty it, making it ours to change first where its
    // mode keeps us out (a read-only folder of the copy must still go).
    std::shared_ptr<Folder> OpenFolder(std::shared_ptr<Folder> parent, const std::string& name)
    {
        const int parentFd = parent ? parent->fd : topDirFd_;
        constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int fd = ::openat(parentFd, name.c_str(), kFlags);
        if (fd < 0 && errno == EACCES && ::fchmodat(parentFd, name.c_str(), 0700, AT_SYMLINK_NOFOLLOW) == 0)
            fd = ::openat(parentFd, name.c_str(), kFlags);
        if (fd < 0)
            return nullptr;
        struct stat st { };
        if (!root_ && ::fstat(fd, &st) == 0 && (st.st_mode & 0700) != 0700)
            ::fchmod(fd, 0700);
        auto folder = std::make_shared<Folder>();
        folder->fd = fd;
        folder->parent = std::move(parent);
        folder->name = name;
        return folder;
    }

    void Walk(const std::shared_ptr<Folder>& folder)
    {
        std::vector<std::string> folders;
        Batch batch{folder, {}};
        const int listFd = ::fcntl(folder->fd, F_DUPFD_CLOEXEC, 0);
        DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
        if (dir == nullptr && listFd >= 0)
            ::close(listFd);
        while (dir != nullptr) {
            const dirent* entry = ::readdir(dir);
            if (entry == nullptr)
                break;
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                continue;
            bool isFolder = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN) {
                struct stat st { };
                isFolder = ::fstatat(folder->fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
            }
            if (isFolder) {
                folders.emplace_back(name);
                continue;
            }
            batch.names.emplace_back(name);
            if (batch.names.size() == kBatch) {
                Push(std::move(batch));
                batch = Batch{folder, {}};
            }
        }
        if (dir != nullptr)
            ::closedir(dir);
        if (!batch.names.empty())
            Push(std::move(batch));
        for (const std::string& name : folders) {
            if (auto child = OpenFolder(folder, name)) {
                folder->holds.fetch_add(1, std::memory_order_relaxed);
                Walk(child);
            } else {
                ::unlinkat(folder->fd, name.c_str(), AT_REMOVEDIR);
            }
        }
        Release(folder);
    }

    // Drops a hold of the folder; the last one removes it, and so on upwards.
    void Release(std::shared_ptr<Folder> folder)
    {
        while (folder && folder->holds.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            ::unlinkat(ParentFd(*folder), folder->name.c_str(), AT_REMOVEDIR);
            folder = folder->parent;
        }
    }

    void Push(Batch batch)
    {
        batch.folder->holds.fetch_add(1, std::memory_order_relaxed);
        std::unique_lock<std::mutex> lock(mutex_);
        seen_ += batch.names.size();
        if (helpers_.empty() && seen_ >= kHelpersAfter)
            StartHelpers();
        // A full queue: the walker takes its share instead of reading on.
        while (queue_.size() >= kMostQueued) {
            Batch first = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            Unlink(first);
            lock.lock();
        }
        queue_.push_back(std::move(batch));
        lock.unlock();
        work_.notify_one();
    }

    // The next batch; with `wait`, waits while the walk goes on.
    std::optional<Batch> Take(bool wait)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (wait)
            work_.wait(lock, [this] { return !queue_.empty() || !walking_; });
        if (queue_.empty())
            return std::nullopt;
        Batch batch = std::move(queue_.front());
        queue_.pop_front();
        return batch;
    }

    void Unlink(Batch& batch)
    {
        for (const std::string& name : batch.names)
            ::unlinkat(batch.folder->fd, name.c_str(), 0);
        Release(std::move(batch.folder));
    }

    void StartHelpers()
    {
        const unsigned cores = std::thread::hardware_concurrency();
        const unsigned count = std::clamp(cores > 1 ? cores - 1 : 1u, 1u, kMostHelpers);
        for (unsigned i = 0; i < count; ++i) {
            try {
                helpers_.emplace_back([this] {
                    while (std::optional<Batch> batch = Take(true))
                        Unlink(*batch);
                });
            } catch (const std::system_error&) {
                break; // no more threads to be had: those there do the work
            }
        }
    }

    const int topDirFd_;
    const bool root_ = ::geteuid() == 0;
    std::mutex mutex_;
    std::condition_variable work_;
    std::deque<Batch> queue_;
    std::size_t seen_ = 0;
    bool walking_ = true;
    std::vector<std::thread> helpers_;
};

// The background remover: one detached thread while there is work. Its state
// is never destroyed, so it may still run while the process ends.
struct Cleaner {
    struct Job {
        int dirFd;
        std::string name;
        std::vector<int> lockFds; // held until the item is gone
        std::vector<std::string> records; // its marks, kept while anything of it is left
    };
    std::mutex mutex;
    std::condition_variable idle;
    std::deque<Job> jobs;
    bool working = false;
    std::set<std::string> sweptHoldings; // holding folders cleared of killed removals

    static Cleaner& Get()
    {
        static Cleaner* cleaner = new Cleaner();
        return *cleaner;
    }

    void Work()
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (!jobs.empty()) {
            Job job = std::move(jobs.front());
            jobs.pop_front();
            lock.unlock();
            // A file's own lock goes first: a FUSE file system keeps a file
            // removed while open under a hidden name of its own until closed.
            struct stat st { };
            for (int& fd : job.lockFds) {
                if (fd >= 0 && ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode)) {
                    ::close(fd);
                    fd = -1;
                }
            }
            files_internal::RemoveTreeAt(job.dirFd, job.name);
            const bool gone = ::fstatat(job.dirFd, job.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0;
            for (const std::string& record : job.records) {
                if (gone && !record.empty())
                    ::unlink(record.c_str());
            }
            for (const int fd : job.lockFds) {
                if (fd >= 0)
                    ::close(fd);
            }
            ::close(job.dirFd);
            lock.lock();
        }
        working = false;
        idle.notify_all();
    }

    void Add(Job job)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            jobs.push_back(std::move(job));
            if (working)
                return;
            working = true;
            try {
                std::thread([this] { Work(); }).detach();
                return;
            } catch (const std::system_error&) {
                // No thread to be had: the work is done here.
            }
        }
        Work();
    }
};

// Hands every hidden item of the folder that is ours and abandoned to the
// remover (`own`: the folder is our holding folder, the items stay there).
void RemoveAbandonedIn(int dirFd, const std::string& folder, const std::string& stateFolder, bool own)
{
    ForEachName(dirFd, [&](const std::string& name) {
        if (!HasPartPrefix(name) || PartOwnerMayRun(name))
            return;
        struct stat st { };
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return;
        bool held = false;
        const int lockFd = TryLockItem(dirFd, name, st, held);
        if (held)
            return; // written by a process this one cannot see (another pid namespace)
        PartMark mark;
        if ((lockFd >= 0 && ::fstat(lockFd, &st) != 0) ||
            !CarriesOurMark(lockFd, dirFd, name, st, stateFolder, own, mark)) {
            if (lockFd >= 0)
                ::close(lockFd);
            return; // not provably ours: whoever made it keeps it
        }
        const int ownFd = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
        if (ownFd < 0) {
            if (lockFd >= 0)
                ::close(lockFd);
            return;
        }
        if (own)
            Cleaner::Get().Add({ownFd, name, {lockFd}, {mark.record}});
        else
            files_internal::RemoveInBackground(ownFd, folder, name, lockFd, mark, stateFolder);
    });
}

// Our holding folder on the file system of `dirFd`, opened (made if need
// be); -1 when there is none.
int OpenHoldingFolder(const std::string& stateFolder)
{
    const std::string holding = HoldingFolder(stateFolder);
    if (stateFolder.empty() || !MakeFolders(holding))
        return -1;
    return ::open(holding.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// On another file system than the holding folder: the item leaves the user's
// folder into a hidden folder of ours, marked as ours, made beside that folder
// on the same file system, and goes with it in the background. False when
// there is no such place (the folder is the top of its file system, or its
// parent cannot be written).
bool MoveIntoRemovalFolder(int dirFd, const std::string& folder, const std::string& name, int lockFd,
                           const PartMark& mark, const std::string& stateFolder)
{
    const int parentFd = ::openat(dirFd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat here {
    }, above{};
    if (parentFd < 0)
        return false;
    const std::string removal = files_internal::PartName("removing");
    if (::fstat(dirFd, &here) != 0 || ::fstat(parentFd, &above) != 0 || here.st_dev != above.st_dev ||
        ::mkdirat(parentFd, removal.c_str(), 0700) != 0) {
        ::close(parentFd);
        return false;
    }
    const int removalFd = ::openat(parentFd, removal.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (removalFd >= 0)
        ::flock(removalFd, LOCK_EX | LOCK_NB); // new: no one else can hold it
    const std::string parentPath = ParentFolderOfPath(folder);
    PartMark removalMark = files_internal::MarkPart(parentFd, parentPath.empty() ? std::string(".") : parentPath,
                                                    removal, removalFd, stateFolder);
    // A fresh folder of ours: nothing in it to replace.
    if (removalFd < 0 || ::renameat(dirFd, name.c_str(), removalFd, name.c_str()) != 0) {
        files_internal::UnmarkPart(removalMark, removalFd);
        if (removalFd >= 0)
            ::close(removalFd);
        ::unlinkat(parentFd, removal.c_str(), AT_REMOVEDIR);
        ::close(parentFd);
        return false;
    }
    ::close(dirFd);
    Cleaner::Get().Add({parentFd, removal, {lockFd, removalFd}, {mark.record, removalMark.record}});
    return true;
}

std::string PlacingFolder(const std::string& stateFolder)
{
    return stateFolder + "/placing";
}

// A modification time no user's empty file has by chance: whole seconds (what
// FAT and exFAT keep), odd ones never, in a range of years long past.
time_t PlaceholderTime()
{
    std::random_device seed;
    return static_cast<time_t>(315532800 + 2 * static_cast<std::int64_t>(seed() % (1u << 28)));
}

// Whether `name` of `dirFd` is the placeholder a record describes: an empty
// file or folder of that modification time.
bool IsPlaceholder(int dirFd, const std::string& name, time_t token)
{
    struct stat st { };
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_mtim.tv_sec != token)
        return false;
    if (S_ISREG(st.st_mode))
        return st.st_size == 0;
    if (!S_ISDIR(st.st_mode))
        return false;
    bool empty = true;
    const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    ForEachName(fd, [&](const std::string&) { empty = false; });
    ::close(fd);
    return empty;
}

// A placement a killed process left halfway in the folder `dirFd`: the copy
// whole under its hidden name and an empty placeholder of ours under its final
// name. The copy takes its place; a placeholder without its copy goes.
void FinishPlacement(int dirFd, const std::vector<std::string>& lines, const std::string& stateFolder)
{
    const std::string& from = lines[2];
    const std::string& to = lines[3];
    const time_t token = static_cast<time_t>(std::strtoll(lines[4].c_str(), nullptr, 10));
    if (!IsPlaceholder(dirFd, to, token))
        return; // placed, or not ours
    struct stat st { };
    if (lines[5] == "copy" && ::fstatat(dirFd, from.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        bool held = false;
        const int fd = TryLockItem(dirFd, from, st, held);
        PartMark mark;
        if (!held && (fd < 0 || ::fstat(fd, &st) == 0) &&
            CarriesOurMark(fd, dirFd, from, st, stateFolder, false, mark) &&
            ::renameat(dirFd, from.c_str(), dirFd, to.c_str()) == 0) {
            files_internal::UnmarkPart(mark, fd);
            if (fd >= 0)
                ::close(fd);
            return;
        }
        if (fd >= 0)
            ::close(fd);
    }
    struct stat placeholder { };
    if (::fstatat(dirFd, to.c_str(), &placeholder, AT_SYMLINK_NOFOLLOW) == 0)
        ::unlinkat(dirFd, to.c_str(), S_ISDIR(placeholder.st_mode) ? AT_REMOVEDIR : 0);
}

// Finishes what killed processes left halfway while placing an item in the
// folder `dirFd`, and drops their records.
void FinishPlacements(int dirFd, const std::string& stateFolder)
{
    if (stateFolder.empty())
        return;
    const std::string placing = PlacingFolder(stateFolder);
    const int placingFd = ::open(placing.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (placingFd < 0)
        return;
    ForEachName(placingFd, [&](const std::string& name) {
        if (!HasPartPrefix(name) || PartOwnerMayRun(name))
            return;
        const std::vector<std::string> lines = LinesOf(ReadRecord(placing + "/" + name));
        if (lines.size() < 6 || lines[0] != kPlacingHead || !IsFolderOf(lines[1], dirFd))
            return; // another folder's (perhaps on a stick plugged out)
        FinishPlacement(dirFd, lines, stateFolder);
        ::unlinkat(placingFd, name.c_str(), 0);
    });
    ::close(placingFd);
}

} // namespace

namespace files_internal {

std::string PartName(const std::string& name)
{
    static std::atomic<std::uint64_t> counter{0};
    const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    char owner[80];
    std::snprintf(owner, sizeof owner, "%s%ld.%llu.%llx-", kPartPrefix, static_cast<long>(::getpid()), OwnStartTime(),
                  static_cast<unsigned long long>((now * 1000003u) ^ counter.fetch_add(1)));
    std::string part = owner;
    part += name.substr(0, kLongestName - part.size());
    return part;
}

std::string FileStateFolder()
{
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/')
        return std::string(state) + "/tavix";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return std::string(home) + "/.local/state/tavix";
    return {};
}

bool IsPartMarkAttribute(const std::string& name)
{
    return name == kMarkAttribute;
}

PartMark MarkPart(int dirFd, const std::string& folder, const std::string& name, int fd, const std::string& stateFolder)
{
    PartMark mark;
    struct stat st { };
    if ((fd >= 0 ? ::fstat(fd, &st) : ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW)) != 0)
        return mark;
    const std::string birth = fd >= 0 ? BirthOf(dirFd, name, fd) : std::string();
    if (!birth.empty()) {
        const std::string value = MarkValue(birth, st, name);
        if (::fsetxattr(fd, kMarkAttribute, value.data(), value.size(), 0) == 0) {
            mark.attribute = true;
            return mark;
        }
    }
    // No attribute here (the file system keeps none or tells no birth; links
    // and special files take none from us): a record file of our own.
    const std::string records = RecordsFolder(stateFolder);
    if (stateFolder.empty() || !MakeFolders(records))
        return mark;
    const std::string record = records + "/" + name;
    const int out = ::open(record.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0)
        return mark;
    const std::string line = RecordText(dirFd, folder, name);
    const bool written = ::write(out, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    if (::close(out) == 0 && written)
        mark.record = record;
    else
        ::unlink(record.c_str());
    return mark;
}

void UnmarkPart(PartMark& mark, int fd)
{
    // Bound to the hidden name, a mark left (the item is read-only to us) no
    // longer matches the item: it is only tidied away here.
    if (mark.attribute && fd >= 0)
        ::fremovexattr(fd, kMarkAttribute);
    if (!mark.record.empty())
        ::unlink(mark.record.c_str());
    mark = {};
}

void RemoveInBackground(int dirFd, const std::string& folder, const std::string& name, int lockFd, const PartMark& mark,
                        const std::string& stateFolder)
{
    // Out of the user's folder first: a rename, at once; the removal, which
    // may take long, goes on in the holding folder, or on another file
    // system in a hidden folder of ours beside the target folder.
    const int holdingFd = OpenHoldingFolder(stateFolder);
    if (holdingFd >= 0 && ::renameat2(dirFd, name.c_str(), holdingFd, name.c_str(), RENAME_NOREPLACE) == 0) {
        ::close(dirFd);
        Cleaner::Get().Add({holdingFd, name, {lockFd}, {mark.record}});
        return;
    }
    if (holdingFd >= 0)
        ::close(holdingFd);
    if (MoveIntoRemovalFolder(dirFd, folder, name, lockFd, mark, stateFolder))
        return;
    Cleaner::Get().Add({dirFd, name, {lockFd}, {mark.record}}); // removed where it is
}

void RemoveAbandonedParts(int dirFd, const std::string& folder, const std::string& stateFolder)
{
    // What killed processes left in our holding folder, once per process.
    Cleaner& cleaner = Cleaner::Get();
    bool sweepHolding = false;
    if (!stateFolder.empty()) {
        std::lock_guard<std::mutex> lock(cleaner.mutex);
        sweepHolding = cleaner.sweptHoldings.insert(stateFolder).second;
    }
    if (sweepHolding) {
        PruneRecords(stateFolder);
        const std::string holding = HoldingFolder(stateFolder);
        const int holdingFd = ::open(holding.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (holdingFd >= 0) {
            RemoveAbandonedIn(holdingFd, holding, stateFolder, true);
            ::close(holdingFd);
        }
    }
    FinishPlacements(dirFd, stateFolder);
    RemoveAbandonedIn(dirFd, folder, stateFolder, false);
}

int PlaceByPlaceholder(int fromDirFd, const std::string& from, int dirFd, const std::string& folder,
                       const std::string& to, bool isFolder, bool copy, const std::string& stateFolder)
{
    // Its record first: a process killed halfway leaves an empty placeholder
    // that the next paste here must know as ours.
    const time_t token = PlaceholderTime();
    std::string record;
    if (!stateFolder.empty() && MakeFolders(PlacingFolder(stateFolder))) {
        record = PlacingFolder(stateFolder) + "/" + PartName("placing");
        const std::string text = std::string(kPlacingHead) + "\n" + folder + "\n" + from + "\n" + to + "\n" +
            std::to_string(static_cast<long long>(token)) + "\n" + (copy ? "copy" : "move") + "\n";
        const int out = ::open(record.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        const bool written = out >= 0 && ::write(out, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        if (out >= 0 && (::close(out) != 0 || !written))
            ::unlink(record.c_str());
    }
    // The final name taken exclusively: an empty file or folder of ours.
    const int made = isFolder ? ::mkdirat(dirFd, to.c_str(), 0700)
                              : ::openat(dirFd, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    int err = made < 0 ? errno : 0;
    if (!isFolder && made >= 0)
        ::close(made);
    if (err == 0) {
        const struct timespec times[2] = {{token, 0}, {token, 0}};
        ::utimensat(dirFd, to.c_str(), times, AT_SYMLINK_NOFOLLOW);
        // The rename replaces only that placeholder.
        if (::renameat(fromDirFd, from.c_str(), dirFd, to.c_str()) != 0) {
            err = errno;
            ::unlinkat(dirFd, to.c_str(), isFolder ? AT_REMOVEDIR : 0);
        }
    }
    if (!record.empty())
        ::unlink(record.c_str());
    return err;
}

void RemoveTreeAt(int dirFd, const std::string& name)
{
    TreeEraser(dirFd).Erase(name);
}

} // namespace files_internal

bool WaitForFileCleanup(int timeoutMs)
{
    Cleaner& cleaner = Cleaner::Get();
    std::unique_lock<std::mutex> lock(cleaner.mutex);
    return cleaner.idle.wait_for(lock, std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0),
                                 [&] { return !cleaner.working; });
}

std::size_t RemoveStaleTemporaryFiles(const std::string& folder,
                                      const std::function<bool(const std::string&)>& isTemporary, int minAgeSeconds)
{
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return 0;
    const auto now = std::chrono::system_clock::now();
    std::size_t removed = 0;
    ForEachName(dirFd, [&](const std::string& name) {
        if (!isTemporary(name))
            return;
        struct stat st { };
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            return;
        const auto modified = std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec));
        if (now - modified < std::chrono::seconds(minAgeSeconds))
            return; // maybe still being written by a writer that takes no lock
        bool held = false;
        const int lockFd = TryLockItem(dirFd, name, st, held);
        if (lockFd < 0)
            return;
        if (::unlinkat(dirFd, name.c_str(), 0) == 0)
            ++removed;
        ::close(lockFd);
    });
    ::close(dirFd);
    return removed;
}

} // namespace TavixCanvas
