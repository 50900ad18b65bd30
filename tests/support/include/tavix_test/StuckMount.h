// A FUSE file system of the test's own, mounted in the test's process, whose
// chosen names do not answer until the test lets them go: a share that went
// away, a disk asleep. Header only; the test links fuse3.
//
//   /dead       its lookup (and any below it) waits: stat, open, Go to
//   /silent     a folder whose listing waits (opendir answers, readdir not)
//   /quiet      an empty folder that lists at once, but whose lookups of new
//               names ("New ...": a new folder, a new file) wait
//   /stuck.png  a file whose reads wait
//   /local.txt  answers at once
//   /held       an empty folder that answers, but the making of a folder in
//               it waits (a share that takes no writes)
//   /names      a folder that lists at once, holding one file (draft.txt);
//               a rename in it waits, and is done once the mount answers
//   /video.avi  the bytes given to SetMedia, read past the page cache; its
//               reads answer until StopAnswering (a share that goes away
//               while a video plays); after HoldPlayerOpens, the opens that
//               a player of the test's own process makes wait
#pragma once

#include <fcntl.h>
#include <glib.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

#include "tavix_test/FuseServe.h"
#include "tavix_test/TempDir.h"
#include "tavix_test/Watchdog.h"

namespace tavix_test {

class StuckMount {
public:
    static constexpr std::size_t kStuckSize = 4096;

    explicit StuckMount(const std::string& mountPoint)
        : mountPoint_(mountPoint), serve_(mountPoint, "tavix-stuck", Ops(), this)
    { }
    // Lets the waiting calls go and unmounts, also when the test failed.
    ~StuckMount()
    {
        calls_.AnswerAndWaitLeft();
        serve_.Stop();
    }
    StuckMount(const StuckMount&) = delete;
    StuckMount& operator=(const StuckMount&) = delete;

    bool Mounted() const { return serve_.Mounted(); }
    const std::string& Error() const { return serve_.Error(); }
    std::string Path(const std::string& name) const { return mountPoint_ + "/" + name; }
    // From now on every call answers; the waiting ones return.
    void Answer() { calls_.Answer(); }
    // The content of /video.avi; set before it is read.
    void SetMedia(std::string bytes)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        media_ = std::move(bytes);
    }
    // From now on reads of /video.avi wait (until Answer).
    void StopAnswering()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
    }
    // From now on the blocking opens of /video.avi made in this process wait
    // (until Answer): a player's own open. The bounded readers open without
    // blocking, and the decoding helper is another process: they answer.
    void HoldPlayerOpens()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        holdOpens_ = true;
    }
    // Waits until a call waits (true), or `limit` passed.
    bool WaitForAWaitingCall(std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return someWaited_.wait_for(lock, limit, [this] { return waited_ > 0; });
    }
    // Calls that waited so far.
    int Waited() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return waited_;
    }
    // The name of the file in /names now, and the renames done in it so far.
    std::string NamesFile() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return namesFile_;
    }
    int Renamed() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return renamed_;
    }
    // The folders asked to be made so far (none is: the answer is ENOSYS).
    int MkdirsAsked() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return mkdirs_;
    }

private:
    // A name found stays known to the kernel: looking it up again is not held
    // behind a lookup that waits in the same folder.
    static void* Init(fuse_conn_info*, fuse_config* config)
    {
        config->entry_timeout = 3600;
        return fuse_get_context()->private_data;
    }
    static fuse_operations Ops()
    {
        fuse_operations ops{};
        ops.init = Init;
        ops.getattr = GetAttr;
        ops.open = Open;
        ops.read = Read;
        ops.readdir = ReadDir;
        ops.rename = Rename;
        ops.mkdir = Mkdir;
        return ops;
    }
    static StuckMount& Self() { return *static_cast<StuckMount*>(fuse_get_context()->private_data); }
    static bool Below(const char* path, const char* name)
    {
        const std::size_t n = std::strlen(name);
        return std::strncmp(path, name, n) == 0 && (path[n] == '\0' || path[n] == '/');
    }
    void WaitForAnswer()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ++waited_;
        someWaited_.notify_all();
        calls_.Wait(lock);
    }
    static int GetAttr(const char* path, struct stat* st, fuse_file_info*)
    {
        std::memset(st, 0, sizeof *st);
        if (Below(path, "/dead")) {
            Self().WaitForAnswer();
            return -ENOENT;
        }
        if (std::strncmp(path, "/quiet/New", 10) == 0) {
            Self().WaitForAnswer();
            return -ENOENT;
        }
        if (std::strncmp(path, "/names/", 7) == 0) {
            std::lock_guard<std::mutex> lock(Self().mutex_);
            if (Self().namesFile_ != path + 7)
                return -ENOENT;
            st->st_mode = S_IFREG | 0644;
            st->st_nlink = 1;
            return 0;
        }
        if (std::strcmp(path, "/") == 0 || std::strcmp(path, "/silent") == 0 || std::strcmp(path, "/quiet") == 0 ||
            std::strcmp(path, "/names") == 0 || std::strcmp(path, "/held") == 0) {
            st->st_mode = S_IFDIR | 0755;
            st->st_nlink = 2;
            return 0;
        }
        if (std::strcmp(path, "/stuck.png") == 0 || std::strcmp(path, "/local.txt") == 0 ||
            std::strcmp(path, "/video.avi") == 0) {
            st->st_mode = S_IFREG | 0644;
            st->st_nlink = 1;
            std::lock_guard<std::mutex> lock(Self().mutex_);
            st->st_size = std::strcmp(path, "/video.avi") == 0 ? static_cast<off_t>(Self().media_.size()) : kStuckSize;
            return 0;
        }
        return -ENOENT;
    }
    static int Open(const char* path, fuse_file_info* info)
    {
        if (std::strcmp(path, "/video.avi") == 0) {
            info->direct_io = 1; // every read reaches us
            if (Self().HeldOpen(info->flags, fuse_get_context()->pid))
                Self().WaitForAnswer();
            return 0;
        }
        return std::strcmp(path, "/stuck.png") == 0 || std::strcmp(path, "/local.txt") == 0 ? 0 : -ENOENT;
    }
    // A blocking open by a thread of this process (the kernel tells the thread's id).
    bool HeldOpen(int flags, pid_t thread)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!holdOpens_ || calls_.Answering() || (flags & O_NONBLOCK) != 0)
                return false;
        }
        return ::access(("/proc/self/task/" + std::to_string(thread)).c_str(), F_OK) == 0;
    }
    // Waits until the mount answers, then renames the file of /names (no other).
    static int Rename(const char* from, const char* to, unsigned int)
    {
        if (std::strncmp(from, "/names/", 7) != 0 || std::strncmp(to, "/names/", 7) != 0 ||
            std::strchr(to + 7, '/') != nullptr)
            return -EPERM;
        StuckMount& self = Self();
        self.WaitForAnswer();
        std::lock_guard<std::mutex> lock(self.mutex_);
        if (self.namesFile_ != from + 7)
            return -ENOENT;
        self.namesFile_ = to + 7;
        ++self.renamed_;
        return 0;
    }
    static int Mkdir(const char* path, mode_t)
    {
        {
            std::lock_guard<std::mutex> lock(Self().mutex_);
            ++Self().mkdirs_;
        }
        if (Below(path, "/held"))
            Self().WaitForAnswer();
        return -ENOSYS;
    }
    static int Read(const char* path, char* buffer, std::size_t size, off_t offset, fuse_file_info*)
    {
        if (std::strcmp(path, "/video.avi") == 0)
            return ReadMedia(buffer, size, offset);
        if (std::strcmp(path, "/stuck.png") == 0)
            Self().WaitForAnswer();
        if (offset >= static_cast<off_t>(kStuckSize))
            return 0;
        const std::size_t n = std::min(size, kStuckSize - static_cast<std::size_t>(offset));
        std::memset(buffer, 0, n);
        return static_cast<int>(n);
    }
    static int ReadMedia(char* buffer, std::size_t size, off_t offset)
    {
        StuckMount& self = Self();
        std::unique_lock<std::mutex> lock(self.mutex_);
        if (self.stopped_ && !self.calls_.Answering()) {
            ++self.waited_;
            self.someWaited_.notify_all();
            self.calls_.Wait(lock);
        }
        if (offset < 0 || static_cast<std::size_t>(offset) >= self.media_.size())
            return 0;
        const std::size_t n = std::min(size, self.media_.size() - static_cast<std::size_t>(offset));
        std::memcpy(buffer, self.media_.data() + offset, n);
        return static_cast<int>(n);
    }
    static int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags)
    {
        if (std::strcmp(path, "/silent") == 0) {
            Self().WaitForAnswer();
            return 0;
        }
        if (std::strcmp(path, "/quiet") == 0) {
            for (const char* name : {".", ".."})
                fill(buffer, name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
            return 0;
        }
        if (std::strcmp(path, "/names") == 0) {
            const std::string file = Self().NamesFile();
            for (const char* name : {".", "..", file.c_str()})
                fill(buffer, name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
            return 0;
        }
        if (std::strcmp(path, "/") != 0)
            return -ENOENT;
        for (const char* name : {".", "..", "dead", "silent", "quiet", "names", "stuck.png", "local.txt", "video.avi"})
            fill(buffer, name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
        return 0;
    }

    std::string mountPoint_;
    mutable HeldCalls calls_;
    std::mutex& mutex_ = calls_.mutex;
    int waited_ = 0;
    std::condition_variable someWaited_;
    std::string media_;
    bool stopped_ = false;
    bool holdOpens_ = false;
    std::string namesFile_ = "draft.txt";
    int renamed_ = 0;
    int mkdirs_ = 0;
    FuseServe serve_; // last: its calls find the members above made
};

// Lets the mount answer after `after`, unless stopped first, so that a window
// stuck in the kernel fails its case instead of hanging it; Rescued() tells
// whether it had to.
class StuckWatchdog : public Watchdog {
public:
    StuckWatchdog(StuckMount& disk, std::chrono::seconds after)
        : Watchdog(after, [&disk] {
              disk.Answer();
              return true;
          })
    { }
};

// A folder of the test's own with a StuckMount at its folder "share", and room
// for the test's local files beside it. disk.Mounted() is false where FUSE
// cannot mount (disk.Error() says why).
struct StuckShare {
    static std::string MadeFolder(const std::string& path)
    {
        std::filesystem::create_directories(path);
        return path;
    }
    TempDir dir;
    std::string mountPoint = MadeFolder(dir.File("share"));
    StuckMount disk{mountPoint};
};

} // namespace tavix_test
