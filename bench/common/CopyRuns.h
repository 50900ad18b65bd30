// Copies of one source by ours and by `cp -a`, compared in alternating blocks
// (Ratio.h). Every run copies into a fresh folder of the benchmark's own
// (the source's file system) and starts right after a sync, so that no dirty
// page of a run before is written back during it; its copy is checked, then
// removed outside the figure. Before the blocks each side copies once
// untimed, so the first block's figures are not those of a cold start.
// Beside the seconds, each run's processor time (user and system: of the
// copying thread for ours, of the child for `cp -a`), which the other
// processes of the machine change far less than the seconds.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "BenchFiles.h"
#include "Ratio.h"

namespace tavix_bench {

// Seconds of `cp -a` copying `source` into the folder `dst`.
inline double CpSeconds(const std::string& source, const std::string& dst)
{
    const auto start = std::chrono::steady_clock::now();
    MustRun({"cp", "-a", "--", source, dst + "/"});
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class CopyRuns {
public:
    explicit CopyRuns(std::string home) : home_(std::move(home)) { }

    const std::string& Home() const { return home_; }

    // A new empty folder below home.
    std::string Fresh()
    {
        const std::string dst = home_ + "/dst-" + std::to_string(next_++);
        std::error_code ec;
        std::filesystem::create_directories(dst, ec);
        Require(!ec, "cannot make " + dst + ": " + ec.message());
        return dst;
    }

    // Removes `dst` and what it holds, then writes the page cache back.
    static void Settle(const std::string& dst)
    {
        std::filesystem::remove_all(dst);
        MustRun({"sync"});
    }

    // One run: `copy(source, dst)` into a fresh folder, after a sync; its
    // seconds (as `copy` returns them), its processor seconds added to `cpu`.
    // `check(dst)` ends the benchmark when the copy is not whole.
    template <typename Copy, typename Check>
    double Once(Copy&& copy, const std::string& source, Check&& check, std::vector<double>* cpu = nullptr)
    {
        const std::string dst = Fresh();
        MustRun({"sync"});
        const double before = CpuSeconds();
        const double seconds = copy(source, dst);
        if (cpu)
            cpu->push_back(CpuSeconds() - before);
        check(dst);
        Settle(dst);
        return seconds;
    }

    // `ours(source, dst)` beside `cp -a`: one untimed run of each, then
    // `blocks` blocks of `perBlock` turns each.
    template <typename Ours, typename Check>
    RatioResult CompareWithCp(int blocks, int perBlock, const std::string& source, Ours&& ours, Check&& check)
    {
        Once(ours, source, check);
        Once(CpSeconds, source, check);
        oursCpu_.clear();
        cpCpu_.clear();
        return CompareAlternating(
            blocks, perBlock, [&] { return Once(ours, source, check, &oursCpu_); },
            [&] { return Once(CpSeconds, source, check, &cpCpu_); });
    }

    // The processor time of the last comparison's runs (medians).
    void PrintCpu() const
    {
        std::printf("  %-40s processor time of a run: ours %.1f ms, cp -a %.1f ms (medians)\n", "",
                    MedianOf(oursCpu_) * 1e3, MedianOf(cpCpu_) * 1e3);
    }

private:
    // User and system seconds of this thread and of the children waited for.
    static double CpuSeconds()
    {
        rusage self{}, children{};
        getrusage(RUSAGE_THREAD, &self);
        getrusage(RUSAGE_CHILDREN, &children);
        auto sum = [](const rusage& u) {
            return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
        };
        return sum(self) + sum(children);
    }

    std::string home_;
    int next_ = 0;
    std::vector<double> oursCpu_, cpCpu_;
};

} // namespace tavix_bench
