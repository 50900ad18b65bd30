// The clean-up of a cancelled paste in the library:
//   - a paste of 22,000 small files cancelled three quarters of the way: the
//     time from the cancel until nothing of it is left in the target folder
//     (goal < 200 ms), and until its removal ended; the same with the
//     program's own folder on another file system, where it goes into a
//     hidden folder of ours beside the target and is removed there;
//   - the removal of such a partial copy (the remover the clean-up runs)
//     beside `rm -rf` of the same tree: freshly written (what a cancel
//     leaves), and written back to the disk (after a sync: where freed blocks
//     are discarded, each unlink waits for the device).
// Every run is checked (the copy was cancelled, nothing left behind, the tree
// gone); a run whose work did not happen ends the program with an error.
// Sizes for a quick run: TAVIX_BENCH_CANCEL_FILES (22000), TAVIX_BENCH_BLOCKS
// (8), TAVIX_BENCH_SYNCED_FILES (2000).
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "BenchFiles.h"
#include "BenchMachine.h"
#include "Ratio.h"
#include "TavixCanvas/FileOperations.h"
#include "Timing.h"
#include "files/FileCopy.h"

namespace {

namespace T = TavixCanvas;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using tavix_bench::EnvInt;
using tavix_bench::Require;

// Entries in a folder (-1 when it cannot be read).
long EntriesIn(const std::string& folder)
{
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return -1;
    long n = 0;
    while (const dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        n += !(name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')));
    }
    closedir(dir);
    return n;
}

struct Round {
    double goneMs = 0; // cancel -> nothing left in the target
    double removedMs = 0; // cancel -> the removal ended
};

// A paste of `source` into a fresh `target`, cancelled once `stopAt` items
// were copied; the target is watched from here until it is empty.
Round CancelOnce(const std::string& source, const std::string& target, int stopAt)
{
    fs::create_directories(target);
    std::atomic<bool> cancel{false};
    std::atomic<std::int64_t> done{0};
    T::FileOperationHooks hooks;
    hooks.cancelled = [&] { return cancel.load(std::memory_order_relaxed); };
    hooks.progress = [&](const T::FileOperationProgress& p) { done.store(p.itemsDone, std::memory_order_relaxed); };
    T::PasteResult result;
    std::atomic<bool> ended{false};
    std::thread copy([&] {
        result = T::PasteFileSystemEntries({source}, target, false, hooks);
        ended = true;
    });
    while (!ended && done.load() < stopAt)
        std::this_thread::sleep_for(std::chrono::microseconds(200)); // polls the copy's progress
    Require(!ended, "the copy ended before it could be cancelled");
    Require(EntriesIn(target) == 1, "the partial copy is not in the target");
    const auto start = Clock::now();
    cancel = true;
    Round round;
    for (;;) {
        const long left = EntriesIn(target);
        Require(left >= 0, "the target cannot be read");
        if (left == 0)
            break;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    round.goneMs = tavix_bench::Ms(start, Clock::now());
    copy.join();
    Require(result.cancelled && result.created.empty(), "the copy was not cancelled");
    Require(T::WaitForFileCleanup(600000), "the partial copy was not removed");
    round.removedMs = tavix_bench::Ms(start, Clock::now());
    Require(EntriesIn(target) == 0, "the cancelled copy left something in " + target);
    fs::remove(target);
    return round;
}

void PrintCancels(const char* label, const std::vector<Round>& rounds)
{
    std::vector<double> gone, removed;
    for (const Round& r : rounds) {
        gone.push_back(r.goneMs);
        removed.push_back(r.removedMs);
    }
    const auto g = tavix_bench::SummariseSamples(gone);
    std::printf("  %-44s median %.1f ms  95%% [%.1f, %.1f] over %zu runs  (goal < 200 ms: %s); %s\n",
                (std::string("cancel -> nothing in the target, ") + label).c_str(), g.median, g.low, g.high,
                gone.size(), tavix_bench::Verdict(g, 200, tavix_bench::Goal::AtMost),
                tavix_bench::MachineLoad().c_str());
    const auto r = tavix_bench::SummariseSamples(removed);
    std::printf("  %-44s median %.1f ms  95%% [%.1f, %.1f] (no goal: in the background)\n",
                (std::string("cancel -> removal ended, ") + label).c_str(), r.median, r.low, r.high);
}

void Cancel(const std::string& home, int blocks)
{
    const int files = EnvInt("TAVIX_BENCH_CANCEL_FILES", 22000);
    const std::string source = home + "/many";
    tavix_bench::MakeTree(source, files, 4096);
    tavix_bench::MustRun({"sync"});
    std::printf("cancel: a paste of %d files of 4 KiB, three quarters copied\n", files);
    std::vector<Round> beside, apart;
    for (int i = 0; i < blocks; ++i) {
        beside.push_back(CancelOnce(source, home + "/target", files * 3 / 4));
        tavix_bench::MustRun({"sync"});
    }
    PrintCancels("state folder on its file system", beside);
    // Our own folder elsewhere (a file system of its own): the partial copy
    // goes into a hidden folder of ours beside the target.
    char elsewhere[] = "/dev/shm/tavix-bench-state-XXXXXX";
    if (mkdtemp(elsewhere) != nullptr) {
        setenv("XDG_STATE_HOME", elsewhere, 1);
        for (int i = 0; i < blocks; ++i) {
            apart.push_back(CancelOnce(source, home + "/target", files * 3 / 4));
            tavix_bench::MustRun({"sync"});
        }
        setenv("XDG_STATE_HOME", (home + "/state").c_str(), 1);
        std::error_code ec;
        fs::remove_all(elsewhere, ec);
        PrintCancels("state folder elsewhere", apart);
    }
    fs::remove_all(source);
}

// The removal itself beside rm -rf, each side on a tree of its own made just
// before (outside the figure), `synced` to the disk or not.
void Removal(const std::string& home, int files, int blocks, bool synced)
{
    const std::string master = home + "/master";
    tavix_bench::MakeTree(master, files, 4096);
    const auto want = tavix_bench::Census(master);
    auto fresh = [&](const std::string& path) {
        tavix_bench::MustRun({"cp", "-a", master, path});
        Require(tavix_bench::Census(path) == want, "the tree to remove is not whole");
        if (synced)
            tavix_bench::MustRun({"sync"});
    };
    std::printf("removal: %d files of 4 KiB in folders of 500, %s\n", files,
                synced ? "written back to the disk" : "freshly written");
    const auto r = tavix_bench::CompareAlternating(
        blocks, 1,
        [&] {
            const std::string tree = home + "/ours";
            fresh(tree);
            const int dirFd = open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            const auto start = Clock::now();
            T::files_internal::RemoveTreeAt(dirFd, "ours");
            const double seconds = tavix_bench::Ms(start, Clock::now()) / 1e3;
            close(dirFd);
            Require(!fs::exists(tree), "our removal left the tree");
            return seconds;
        },
        [&] {
            const std::string tree = home + "/rm";
            fresh(tree);
            const auto start = Clock::now();
            tavix_bench::MustRun({"rm", "-rf", tree});
            const double seconds = tavix_bench::Ms(start, Clock::now()) / 1e3;
            Require(!fs::exists(tree), "rm -rf left the tree");
            return seconds;
        });
    tavix_bench::PrintRatio(synced ? "removal (written back): ours / rm -rf" : "removal (fresh): ours / rm -rf", r, 1.0,
                            tavix_bench::Goal::AtMost);
    fs::remove_all(master);
}

} // namespace

// With an argument, only that part: "cancel" or "removal".
int main(int argc, char** argv)
{
    const std::string only = argc > 1 ? argv[1] : "";
    const int blocks = EnvInt("TAVIX_BENCH_BLOCKS", 8);
    const std::string home = tavix_bench::MakeTempFolder("cleanup");
    // The program's own folder, as a user's, on the file system of the targets.
    setenv("XDG_STATE_HOME", (home + "/state").c_str(), 1);
    if (only.empty() || only == "cancel")
        Cancel(home, blocks);
    if (only.empty() || only == "removal") {
        Removal(home, EnvInt("TAVIX_BENCH_CANCEL_FILES", 22000), blocks, false);
        Removal(home, EnvInt("TAVIX_BENCH_SYNCED_FILES", 2000), std::max(3, blocks / 2), true);
    }
    std::error_code ec;
    fs::remove_all(home, ec);
    return 0;
}
