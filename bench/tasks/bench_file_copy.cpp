// Paste's copy in the library, beside `cp -a` in the same run (alternating
// blocks; the ratio's median with its 95 % interval over the blocks):
//   - a 1 GiB file holding 8 KiB (the rest holes): goal within 1.2 times;
//   - 10,000 files totalling 1 GB in folders of 500, on an idle machine and
//     beside one busy process per core: goal within 1.1 times;
//   - Cancel of a 20,000-file copy a quarter of the way: the library call
//     returns (goal within 50 ms), its partial item removed in the background
//     afterwards (shown, no goal).
// Every run's result is checked (sizes, holes, counts, nothing left behind);
// a run whose work did not happen ends the program with an error, no figure.
// Sizes for a quick run: TAVIX_BENCH_COPY_FILES (10000), TAVIX_BENCH_COPY_MB
// (1024), TAVIX_BENCH_CANCEL_FILES (20000), TAVIX_BENCH_BLOCKS (12; of the
// 10,000-file copies TAVIX_BENCH_COPY_BLOCKS, 24 blocks of four runs, as a
// copy's time swings with the machine's load: with a sync before each run and
// the source in the page cache, a run neither writes back nor reads the disk,
// and what swings is the processor time other processes leave it).
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "TavixCanvas/FileOperations.h"
#include "BenchFiles.h"
#include "BenchMachine.h"
#include "CopyRuns.h"
#include "Ratio.h"
#include "Timing.h"

namespace {

namespace T = TavixCanvas;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using tavix_bench::Census;
using tavix_bench::EnvInt;
using tavix_bench::WorkNotDone;

using tavix_bench::CopyRuns;

double Seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double PasteSeconds(const std::string& source, const std::string& dst)
{
    const auto start = Clock::now();
    const T::PasteResult result = T::PasteFileSystemEntries({source}, dst, false);
    const double seconds = Seconds(start);
    if (!result.errors.empty() || result.created.size() != 1)
        WorkNotDone("paste of " + source + ": " + (result.errors.empty() ? "nothing made" : result.errors[0]));
    return seconds;
}

void Sparse(CopyRuns& runs, int blocks)
{
    const std::string source = runs.Home() + "/disk.img";
    {
        const int fd = open(source.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
        const std::string data(4096, 'd');
        if (fd < 0 || pwrite(fd, data.data(), data.size(), 0) != 4096 ||
            pwrite(fd, data.data(), data.size(), off_t{700} << 20) != 4096 || ftruncate(fd, off_t{1} << 30) != 0)
            WorkNotDone("cannot make the sparse file");
        close(fd);
    }
    tavix_bench::MustRun({"sync"});
    auto check = [&](const std::string& dst) {
        struct stat st { };
        if (stat((dst + "/disk.img").c_str(), &st) != 0 || st.st_size != (off_t{1} << 30) ||
            st.st_blocks * 512 > (off_t{1} << 20))
            WorkNotDone("the sparse copy in " + dst + " is missing or filled");
    };
    std::printf("sparse: a 1 GiB file holding 8 KiB\n");
    const auto r = runs.CompareWithCp(blocks, 4, source, PasteSeconds, check);
    tavix_bench::PrintRatio("sparse: ours / cp -a", r, 1.2, tavix_bench::Goal::AtMost);
    fs::remove(source);
}

// Files in folders of 500 below home/name, `bytes` in all.
std::string MakeTree(const std::string& home, const char* name, int files, std::size_t bytes)
{
    const std::string root = home + "/" + name;
    tavix_bench::MakeTree(root, files, bytes / static_cast<std::size_t>(files));
    tavix_bench::MustRun({"sync"});
    return root;
}

void ManyFiles(CopyRuns& runs, int blocks, const char* label)
{
    const int files = EnvInt("TAVIX_BENCH_COPY_FILES", 10000);
    const std::size_t bytes = static_cast<std::size_t>(EnvInt("TAVIX_BENCH_COPY_MB", 1024)) << 20;
    const std::string source =
        fs::exists(runs.Home() + "/tree") ? runs.Home() + "/tree" : MakeTree(runs.Home(), "tree", files, bytes);
    const auto want = Census(source);
    auto check = [&](const std::string& dst) {
        if (Census(dst + "/tree") != want)
            WorkNotDone("the copy in " + dst + " is not whole");
    };
    std::printf("files (%s): %d files, %.0f MB, same file system\n", label, files,
                static_cast<double>(bytes) / (1 << 20));
    // Two turns a block (ours, cp -a, cp -a, ours; then the other way round):
    // a load that grows or falls during a block weighs on both sides alike.
    const auto r = runs.CompareWithCp(blocks, 2, source, PasteSeconds, check);
    tavix_bench::PrintRatio("files: ours / cp -a", r, 1.1, tavix_bench::Goal::AtMost);
    runs.PrintCpu();
}

// Cancel a quarter of the way (by items): how long until the call returns,
// and until its partial item is gone.
void Cancel(CopyRuns& runs, int blocks)
{
    const int files = EnvInt("TAVIX_BENCH_CANCEL_FILES", 20000);
    const std::string source = MakeTree(runs.Home(), "many", files, static_cast<std::size_t>(files) * 16384);
    std::vector<double> returns, cleanups;
    for (int round = 0; round < blocks; ++round) {
        const std::string dst = runs.Fresh();
        std::atomic<bool> cancel{false};
        std::atomic<std::int64_t> done{0};
        T::FileOperationHooks hooks;
        hooks.cancelled = [&] { return cancel.load(std::memory_order_relaxed); };
        hooks.progress = [&](const T::FileOperationProgress& p) { done.store(p.itemsDone); };
        Clock::time_point returned;
        T::PasteResult result;
        std::atomic<bool> ended{false};
        std::thread copy([&] {
            result = T::PasteFileSystemEntries({source}, dst, false, hooks);
            returned = Clock::now();
            ended = true;
        });
        while (!ended && done.load() < files / 4)
            std::this_thread::sleep_for(std::chrono::microseconds(200)); // polls the copy's progress
        const auto start = Clock::now();
        cancel = true;
        copy.join();
        if (!result.cancelled || !result.created.empty())
            WorkNotDone("the copy was not cancelled");
        returns.push_back(tavix_bench::Ms(start, returned));
        if (!T::WaitForFileCleanup(600000))
            WorkNotDone("the partial item was not removed");
        cleanups.push_back(tavix_bench::Ms(start, Clock::now()));
        if (fs::directory_iterator(dst) != fs::directory_iterator())
            WorkNotDone("the cancelled copy left something in " + dst);
        CopyRuns::Settle(dst);
    }
    std::printf("cancel: %d files, a quarter copied\n", files);
    const auto r = tavix_bench::SummariseSamples(returns);
    std::printf("  %-40s median %.1f ms  95%% [%.1f, %.1f] over %zu runs  (goal < 50 ms: %s); %s\n",
                "cancel: the call returned", r.median, r.low, r.high, returns.size(),
                tavix_bench::Verdict(r, 50, tavix_bench::Goal::AtMost), tavix_bench::MachineLoad().c_str());
    const auto c = tavix_bench::SummariseSamples(cleanups);
    std::printf("  %-40s median %.1f ms  95%% [%.1f, %.1f] (no goal: in the background)\n",
                "cancel: partial item removed", c.median, c.low, c.high);
    fs::remove_all(source);
}

} // namespace

// With an argument, only that part: "sparse", "files" or "cancel".
int main(int argc, char** argv)
{
    const std::string only = argc > 1 ? argv[1] : "";
    const int blocks = EnvInt("TAVIX_BENCH_BLOCKS", 12);
    CopyRuns runs(tavix_bench::MakeTempFolder("copy"));
    if (only.empty() || only == "sparse")
        Sparse(runs, blocks);
    if (only.empty() || only == "files") {
        const int copyBlocks = EnvInt("TAVIX_BENCH_COPY_BLOCKS", 24);
        ManyFiles(runs, copyBlocks, "no added load");
        tavix_bench::BusyMachine busy;
        ManyFiles(runs, copyBlocks, "one busy process per core");
    }
    if (only.empty() || only == "cancel")
        Cancel(runs, blocks);
    std::error_code ec;
    fs::remove_all(runs.Home(), ec);
    return 0;
}
