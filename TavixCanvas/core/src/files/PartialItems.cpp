// Hidden items of copies under way: their removal in the background after a
// cancel, and the clean-up of those a killed process left (their names and
// marks: PartMarks.cpp). Only items that carry this program's mark are ever
// removed: a name alone proves nothing, anyone may choose it. Where the mark
// would match a copy of the item too, it goes to the trash instead.
#include "files/PartRecords.h"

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

using files_internal::CarriesOurMark;
using files_internal::ForEachName;
using files_internal::HasPartPrefix;
using files_internal::HoldingFolder;
using files_internal::MakeFolders;
using files_internal::PartMark;
using files_internal::PartOwnerMayRun;
using files_internal::TryLockItem;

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
// One whose mark a copy of it matches too goes to the trash instead, told in
// `notices`.
void RemoveAbandonedIn(int dirFd, const std::string& folder, const std::string& stateFolder, bool own,
                       std::vector<std::string>& notices)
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
        if (!own && mark.weak) {
            // A user's copy of it, restored under its name, would carry this
            // mark too: the trash, where a mistake can be undone.
            if (lockFd >= 0)
                ::close(lockFd);
            const std::string trashed = files_internal::TrashLeftover(dirFd, folder, name, stateFolder);
            if (!trashed.empty()) {
                ::unlink(mark.record.c_str());
                notices.push_back(
                    "\"" + name + "\" in \"" + folder +
                    "\", left by a paste that was stopped, was moved to the trash of that drive: it cannot "
                    "be told from a copy of it there");
            }
            return;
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
// on the same file system, or in it where the folder is the top of its file
// system (a stick's own folder: nowhere else is on it), and goes with it in
// the background. False when there is no such place (it cannot be written).
bool MoveIntoRemovalFolder(int dirFd, const std::string& folder, const std::string& name, int lockFd,
                           const PartMark& mark, const std::string& stateFolder)
{
    int parentFd = ::openat(dirFd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string parentPath = ParentFolderOfPath(folder);
    struct stat here {
    }, above{};
    if (::fstat(dirFd, &here) != 0) {
        if (parentFd >= 0)
            ::close(parentFd);
        return false;
    }
    if (parentFd < 0 || ::fstat(parentFd, &above) != 0 || here.st_dev != above.st_dev || here.st_ino == above.st_ino) {
        if (parentFd >= 0)
            ::close(parentFd);
        parentFd = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
        parentPath = folder;
    }
    const std::string removal = files_internal::PartName("removing");
    if (parentFd < 0 || ::mkdirat(parentFd, removal.c_str(), 0700) != 0) {
        if (parentFd >= 0)
            ::close(parentFd);
        return false;
    }
    const int removalFd = ::openat(parentFd, removal.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (removalFd >= 0)
        ::flock(removalFd, LOCK_EX | LOCK_NB); // new: no one else can hold it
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

} // namespace

namespace files_internal {

void RemoveInBackground(int dirFd, const std::string& folder, const std::string& name, int lockFd, const PartMark& mark,
                        const std::string& stateFolder)
{
    // Out of the user's folder first: a rename, at once; the removal, which
    // may take long, goes on in the holding folder, or on another file
    // system in a hidden folder of ours beside the target folder.
    const int holdingFd = OpenHoldingFolder(stateFolder);
    if (holdingFd >= 0 &&
        files_internal::PlaceWithoutReplacing(dirFd, name, holdingFd, HoldingFolder(stateFolder), name, false,
                                              stateFolder, nullptr) == 0) {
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

void RemoveAbandonedParts(int dirFd, const std::string& folder, const std::string& stateFolder,
                          std::vector<std::string>& notices)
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
            FinishPlacements(holdingFd, stateFolder);
            RemoveAbandonedIn(holdingFd, holding, stateFolder, true, notices);
            ::close(holdingFd);
        }
    }
    FinishPlacements(dirFd, stateFolder);
    RemoveAbandonedIn(dirFd, folder, stateFolder, false, notices);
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
