// Hidden items of copies under way: their names, their removal in the
// background after a cancel, and the clean-up of those a killed process left.
#include "files/FileCopy.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>

namespace TavixCanvas {

namespace {

constexpr const char kPartPrefix[] = ".tavix-part-";
constexpr std::size_t kPartPrefixLength = sizeof kPartPrefix - 1;
constexpr std::size_t kLongestName = 255;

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

// Whether the process named in a part name may still be writing it: true for
// a live process of that pid and start time, and when it cannot be told.
bool PartOwnerMayRun(const std::string& name)
{
    const char* p = name.c_str() + kPartPrefixLength;
    char* end = nullptr;
    const unsigned long pid = std::strtoul(p, &end, 10);
    if (end == p || *end != '.')
        return false; // no owner named: an older form of the name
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

// The background remover: one detached thread while there is work. Its state
// is never destroyed, so it may still run while the process ends.
struct Cleaner {
    struct Job {
        int dirFd;
        std::string name;
        int lockFd;
    };
    std::mutex mutex;
    std::condition_variable idle;
    std::deque<Job> jobs;
    bool working = false;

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
            files_internal::RemoveTreeAt(job.dirFd, job.name);
            if (job.lockFd >= 0)
                ::close(job.lockFd); // held until the item is gone
            ::close(job.dirFd);
            lock.lock();
        }
        working = false;
        idle.notify_all();
    }
};

// Opens an item to take its flock without waiting. The descriptor when the
// lock is ours; -1 with `held` when someone holds it; -1 otherwise (an item
// that cannot be opened or locked: pipes, links, no permission).
int TryLockItem(int dirFd, const std::string& name, bool& held)
{
    held = false;
    struct stat st { };
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)))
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

void RemoveInBackground(int dirFd, const std::string& name, int lockFd)
{
    Cleaner& cleaner = Cleaner::Get();
    {
        std::lock_guard<std::mutex> lock(cleaner.mutex);
        cleaner.jobs.push_back({dirFd, name, lockFd});
        if (cleaner.working)
            return;
        cleaner.working = true;
        try {
            std::thread([&cleaner] { cleaner.Work(); }).detach();
            return;
        } catch (const std::system_error&) {
            // No thread to be had: the work is done here.
        }
    }
    cleaner.Work();
}

void RemoveAbandonedParts(int dirFd)
{
    ForEachName(dirFd, [dirFd](const std::string& name) {
        if (name.compare(0, kPartPrefixLength, kPartPrefix) != 0 || PartOwnerMayRun(name))
            return;
        bool held = false;
        const int lockFd = TryLockItem(dirFd, name, held);
        if (held)
            return; // written by a process this one cannot see (another pid namespace)
        const int ownFd = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
        if (ownFd < 0) {
            if (lockFd >= 0)
                ::close(lockFd);
            return;
        }
        RemoveInBackground(ownFd, name, lockFd);
    });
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
        const int lockFd = TryLockItem(dirFd, name, held);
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
