// What the benchmarks do to the machine: a busy load while they measure, and
// temporary folders of their own.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace tavix_bench {

// One spinning process per core while it lives: the machine made busy.
// TAVIX_BENCH_BUSY=N starts N instead (a run held to a few cores by taskset
// keeps every spinner on those: one per core of them is the same load).
class BusyMachine {
public:
    BusyMachine()
    {
        unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        if (const char* wanted = std::getenv("TAVIX_BENCH_BUSY"); wanted && *wanted) {
            cores = static_cast<unsigned>(std::max(0, std::atoi(wanted)));
        }
        const pid_t parent = getpid();
        for (unsigned i = 0; i < cores; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                // Ends with the benchmark, however that ends.
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (getppid() != parent)
                    _exit(0);
                volatile unsigned long spin = 0;
                for (;;)
                    spin = spin + 1;
            }
            if (pid > 0)
                children_.push_back(pid);
        }
    }
    ~BusyMachine()
    {
        for (const pid_t pid : children_)
            kill(pid, SIGKILL);
        for (const pid_t pid : children_)
            waitpid(pid, nullptr, 0);
    }
    BusyMachine(const BusyMachine&) = delete;
    BusyMachine& operator=(const BusyMachine&) = delete;
    std::size_t Count() const { return children_.size(); }

private:
    std::vector<pid_t> children_;
};

// A new folder "tavix-bench-<tag>-XXXXXX" below $TMPDIR (or /tmp), removed
// with what it holds when the benchmark exits (a failed one too); exits when
// it cannot be made.
inline std::string MakeTempFolder(const char* tag)
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tavix-bench-" + tag + "-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    static std::vector<std::string>* made = nullptr;
    static pid_t owner = 0;
    if (!made) {
        made = new std::vector<std::string>();
        owner = getpid();
        std::atexit(+[] {
            if (getpid() != owner) // a forked child leaves them to its parent
                return;
            for (const std::string& folder : *made) {
                std::error_code ec;
                std::filesystem::remove_all(folder, ec);
            }
        });
    }
    made->push_back(pattern);
    return pattern;
}

} // namespace tavix_bench
