// A FUSE file system of a test's own, mounted in the test's process and
// served by a loop thread until Stop. Header only; the test links fuse3.
#pragma once

#define FUSE_USE_VERSION 312
#include <fuse.h>

#include <glib.h>
#include <sys/mount.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace tavix_test {

// The calls a test's file system holds until the test lets them go. `mutex`
// also guards the file system's own state.
class HeldCalls {
public:
    std::mutex mutex;

    // With `lock` held on `mutex`: waits until Answer.
    void Wait(std::unique_lock<std::mutex>& lock)
    {
        ++inside_;
        changed_.wait(lock, [&] { return answering_; });
        --inside_;
        changed_.notify_all();
    }
    // Under `mutex`: whether calls go on at once.
    bool Answering() const { return answering_; }
    // Lets every waiting call go, and every later one.
    void Answer()
    {
        std::lock_guard<std::mutex> lock(mutex);
        answering_ = true;
        changed_.notify_all();
    }
    // Answer, then until the calls let go have left their handlers (before
    // the file system's loop ends).
    void AnswerAndWaitLeft()
    {
        Answer();
        std::unique_lock<std::mutex> lock(mutex);
        changed_.wait(lock, [&] { return inside_ == 0; });
    }

private:
    std::condition_variable changed_;
    bool answering_ = false;
    int inside_ = 0;
};

class FuseServe {
public:
    // Mounts `ops` at `mountPoint`, `data` as each call's private data;
    // Error() says why when it could not.
    FuseServe(const std::string& mountPoint, const char* name, const fuse_operations& ops, void* data)
        : mountPoint_(mountPoint)
    {
        fuse_args args = FUSE_ARGS_INIT(0, nullptr);
        fuse_opt_add_arg(&args, name);
        fuse_ = fuse_new(&args, &ops, sizeof ops, data);
        fuse_opt_free_args(&args);
        if (!fuse_) {
            error_ = "fuse_new failed";
            return;
        }
        if (fuse_mount(fuse_, mountPoint.c_str()) != 0) {
            error_ = "fuse_mount failed (no /dev/fuse, or no permission to mount)";
            fuse_destroy(fuse_);
            fuse_ = nullptr;
            return;
        }
        loop_ = std::thread([this] {
            fuse_loop_config* config = fuse_loop_cfg_create();
            fuse_loop_cfg_set_max_threads(config, 256);
            fuse_loop_mt(fuse_, config);
            fuse_loop_cfg_destroy(config);
        });
    }
    ~FuseServe() { Stop(); }
    FuseServe(const FuseServe&) = delete;
    FuseServe& operator=(const FuseServe&) = delete;

    bool Mounted() const { return fuse_ != nullptr; }
    const std::string& Error() const { return error_; }

    // Ends the loop and unmounts; the calls still waiting must have been let go.
    void Stop()
    {
        if (!fuse_)
            return;
        fuse_exit(fuse_);
        if (::umount2(mountPoint_.c_str(), MNT_DETACH) != 0) {
            const gchar* argv[] = {"fusermount3", "-u", "-z", mountPoint_.c_str(), nullptr};
            g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr);
        }
        loop_.join();
        fuse_unmount(fuse_);
        fuse_destroy(fuse_);
        fuse_ = nullptr;
    }

private:
    std::string mountPoint_;
    std::string error_;
    fuse* fuse_ = nullptr;
    std::thread loop_;
};

} // namespace tavix_test
