// Copies of one source by ours and by `cp -a`, compared in alternating blocks
// (Ratio.h). Every run copies into a fresh folder of the benchmark's own
// (the source's file system) and starts right after a sync, so that no dirty
// page of a run before is written back during it; its copy is checked, then
// removed outside the figure. Before the blocks each side copies once
// untimed, so the first block's figures are not those of a cold start.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>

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
    // seconds (as `copy` returns them). `check(dst)` ends the benchmark when
    // the copy is not whole.
    template <typename Copy, typename Check> double Once(Copy&& copy, const std::string& source, Check&& check)
    {
        const std::string dst = Fresh();
        MustRun({"sync"});
        const double seconds = copy(source, dst);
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
        return CompareAlternating(
            blocks, perBlock, [&] { return Once(ours, source, check); },
            [&] { return Once(CpSeconds, source, check); });
    }

private:
    std::string home_;
    int next_ = 0;
};

} // namespace tavix_bench
