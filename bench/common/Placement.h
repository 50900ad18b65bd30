// Where the threads of a side-by-side benchmark run. The cores of a virtual
// machine need not run at the same speed, and a thread stays on the core it
// ran on last: left to the scheduler, one side's threads could sit on a slow
// core for a whole run and the other's on a fast one, and the verdict would be
// decided by placement. So in each block both sides run with the same
// placement (the threads that do a side's work on one processor, the server on
// another), and the placement changes from block to block. A side whose
// calling thread only hands the work to a thread of the library and waits
// keeps that thread beside the server, as a program's own thread runs apart
// from the library's: on the drivers' processor it would take turns with the
// very thread it waits for, which the other side's single thread never does.
#pragma once

#include "Ratio.h"
#include "WorkDone.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace tavix_bench {

// The processors the process may use, in order.
inline std::vector<int> AllowedCpus()
{
    std::vector<int> cpus;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &set))
                cpus.push_back(cpu);
        }
    }
    return cpus;
}

inline void PinTo(pthread_t thread, int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    Require(::pthread_setaffinity_np(thread, sizeof set, &set) == 0,
            "cannot place a thread on processor " + std::to_string(cpu));
}

// Times thread `tid` of this process went to sleep so far.
inline long VoluntarySwitches(pid_t tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/status");
    const std::string key = "voluntary_ctxt_switches:";
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, key.size(), key) == 0)
            return std::atol(line.c_str() + key.size());
    }
    return 0;
}

// A thread that is not ours to start (a library's worker, a server's loop),
// learnt from code it runs: the first Note() records the thread calling it.
class SeenThread {
public:
    void Note()
    {
        bool first = false;
        if (!claimed_.compare_exchange_strong(first, true))
            return;
        thread_ = ::pthread_self();
        tid_ = ::gettid();
        known_.store(true, std::memory_order_release);
    }
    bool Known() const { return known_.load(std::memory_order_acquire); }
    // Only once Known().
    pthread_t Thread() const { return thread_; }
    pid_t Tid() const { return tid_; }

private:
    std::atomic<bool> claimed_{false};
    std::atomic<bool> known_{false};
    pthread_t thread_{};
    pid_t tid_ = 0;
};

// The rounds of a comparison (CompareAlternating), `roundsPerBlock` of them to
// a block counting both sides' turns. In block b the side's drivers run on
// cpus[b % n] and the server on the next allowed processor; the calling thread
// runs with the drivers, or with the server when it only waits for them
// (callerBesideServer). One processor: no placement.
class BlockPlacement {
public:
    explicit BlockPlacement(int roundsPerBlock) : cpus_(AllowedCpus()), roundsPerBlock_(roundsPerBlock) { }

    // Before a round.
    void Place(const std::vector<pthread_t>& drivers, pthread_t server, bool callerBesideServer = false)
    {
        if (cpus_.size() < 2) {
            cpu_ = -1;
            return;
        }
        const auto block = static_cast<std::size_t>(rounds_ / roundsPerBlock_);
        cpu_ = cpus_[block % cpus_.size()];
        const int serverCpu = cpus_[(block + 1) % cpus_.size()];
        PinTo(::pthread_self(), callerBesideServer ? serverCpu : cpu_);
        for (pthread_t driver : drivers)
            PinTo(driver, cpu_);
        PinTo(server, serverCpu);
    }

    // After it: its seconds, kept by the processor that drove it.
    void Done(bool ours, double seconds)
    {
        (ours ? ours_ : anchor_)[cpu_].push_back(seconds);
        ++rounds_;
    }

    // The median round of each side per processor that drove it.
    void PrintPerCpu(const char* what, const char* oursName, const char* anchorName) const
    {
        for (const auto& [cpu, seconds] : ours_) {
            const auto anchor = anchor_.find(cpu);
            if (cpu >= 0 && anchor != anchor_.end())
                std::printf("  %-40s %s on processor %d: %s %.3f ms, %s %.3f ms (medians)\n", "", what, cpu, oursName,
                            MedianOf(seconds) * 1e3, anchorName, MedianOf(anchor->second) * 1e3);
        }
    }

private:
    std::vector<int> cpus_;
    int roundsPerBlock_;
    int rounds_ = 0;
    int cpu_ = -1;
    std::map<int, std::vector<double>> ours_, anchor_;
};

} // namespace tavix_bench
