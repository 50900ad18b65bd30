// TavixFiler as a process of the test's own (the file manager's program tests).
#pragma once

#include "BrowseTestUtil.h"
#include "TavixCanvas/Testing.h"
#include "tavix_test/TempDir.h"

#include <glib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace filer_program {

// TavixFiler started as a process on a folder, with a home and cache of the
// test's own; stopped when it goes.
class FilerRun {
public:
    // `program`: TavixFiler, or another of ours started the same way; with
    // `addressSpace`, it has that many bytes of address space at most
    // (RLIMIT_AS, as a user's limit gives it; 0: the test's own).
    FilerRun(tavix_test::TempDir& dir, const std::string& folder, const std::string& program,
             std::uint64_t addressSpace = 0)
        : dir_(dir), addressSpace_(addressSpace)
    {
        std::filesystem::create_directories(dir.File("home"));
        std::vector<gchar*> argv = {const_cast<gchar*>(program.c_str()), const_cast<gchar*>(folder.c_str()), nullptr};
        gchar** env = g_get_environ();
        env = g_environ_setenv(env, "ASAN_OPTIONS", "detect_leaks=0", TRUE);
        env = g_environ_setenv(env, "HOME", dir.File("home").c_str(), TRUE);
        env = g_environ_setenv(env, "XDG_CONFIG_HOME", dir.File("home/.config").c_str(), TRUE);
        env = g_environ_setenv(env, "XDG_CACHE_HOME", dir.File("home/.cache").c_str(), TRUE);
        GError* error = nullptr;
        if (!g_spawn_async(nullptr, argv.data(), env, G_SPAWN_DO_NOT_REAP_CHILD,
                           addressSpace ? LimitAddressSpace : nullptr, this, &pid_, &error)) {
            failure_ = error ? error->message : "cannot start";
            g_clear_error(&error);
        }
        g_strfreev(env);
    }
    ~FilerRun() { Stop(); }
    FilerRun(const FilerRun&) = delete;
    FilerRun& operator=(const FilerRun&) = delete;

    // Empty when the program started, else why not.
    const std::string& Failure() const { return failure_; }
    // Waits until the program has gone quiet (see browse_test::GoesQuiet),
    // reading its memory meanwhile; false when it kept working or ended.
    bool GoesQuiet()
    {
        const bool quiet = browse_test::GoesQuiet(pid_, std::chrono::seconds(30), 0, [this] {
            Watch();
            return !Running();
        });
        return quiet && Running();
    }

    // A thumbnail of the file in either flavour of the cache.
    bool HasThumbnail(const std::string& path) const
    {
        gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
        gchar* md5 = g_compute_checksum_for_string(G_CHECKSUM_MD5, uri, -1);
        const std::string name = std::string(md5) + ".png";
        g_free(md5);
        g_free(uri);
        for (const char* flavor : {"normal", "large"}) {
            if (std::filesystem::exists(dir_.File("home/.cache/thumbnails/") + flavor + "/" + name))
                return true;
        }
        return false;
    }

    // Waits until `done`, reading the program's peak memory and threads;
    // false when the time ran out or the program ended first.
    bool WaitWatching(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(120))
    {
        const bool met = TavixCanvas::Testing::WaitUntil(
            [&] {
                Watch();
                return done() || !Running();
            },
            limit);
        Watch();
        return met && Running();
    }

    // Still running: it has not ended (on its own or by a crash).
    bool Running()
    {
        if (pid_ != 0 && !ended_ && waitpid(pid_, &status_, WNOHANG) == pid_)
            ended_ = true;
        return pid_ != 0 && !ended_;
    }

    void Stop()
    {
        if (pid_ == 0 || ended_)
            return;
        kill(pid_, SIGTERM);
        waitpid(pid_, &status_, 0);
        ended_ = true;
    }

    pid_t Pid() const { return pid_; }

    std::uint64_t peak = 0;
    int threads = 0;

private:
    // In the child before it starts the program.
    static void LimitAddressSpace(gpointer self)
    {
        const rlim_t bytes = static_cast<FilerRun*>(self)->addressSpace_;
        const rlimit limit{bytes, bytes};
        if (setrlimit(RLIMIT_AS, &limit) != 0)
            _exit(126);
    }

    void Watch()
    {
        if (pid_ == 0 || ended_)
            return;
        peak = std::max(peak, browse_test::PeakResidentBytes(pid_));
        threads = std::max(threads, browse_test::ThreadCount(pid_));
    }

    tavix_test::TempDir& dir_;
    std::uint64_t addressSpace_ = 0;
    GPid pid_ = 0;
    int status_ = 0;
    bool ended_ = false;
    std::string failure_;
};

} // namespace filer_program
