// Long file work as background tasks of TavixFiler's window, beside their
// anchors in the same run (alternating blocks; the ratio's median with its
// 95 % interval over the blocks, and the machine's load):
//   - paste (copy) of 10,000 files totalling 1 GB into a folder of the same
//     file system, beside `cp -a`: goal within 1.1 times; the longest gap
//     between ticks of a 10 ms timer on the UI thread meanwhile: goal < 50 ms;
//   - Cancel of that copy: stopped and cleaned up: goal within 200 ms;
//   - the search field's search below 200,000 files: first result shown
//     (goal within 100 ms) and whole search beside `find -iname` (goal within
//     1.5 times);
//   - a folder of 100,000 files in a new tab: its first rows shown (goal
//     within 100 ms), the whole folder listed beside readdir and lstat of each
//     entry on one thread (goal within 1.2 times), and the longest UI stall
//     meanwhile (goal < 50 ms), on an idle machine and beside one busy
//     process per core. A run that did not list the whole folder fails the
//     benchmark instead of giving a figure.
// Sizes for a quick run: TAVIX_BENCH_COPY_FILES (10000), TAVIX_BENCH_COPY_MB
// (1024), TAVIX_BENCH_SEARCH_FILES (200000), TAVIX_BENCH_TAB_FILES (100000),
// TAVIX_BENCH_BLOCKS (8, alternating blocks per comparison).
#include <dirent.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "TavixCanvas/Clipboard.h"
#include "TavixCanvas/FileBrowsing.h"
#include "TavixCanvas/TavixCanvasUI.h"
#include "TavixCanvas/Testing.h"
#include "BenchMachine.h"
#include "Timing.h"
#include "Ratio.h"
#include "TavixFilerWindow.h"
#include "tavix_test_ui/VirtualDisplay.h"

extern char** environ;

namespace {

namespace T = TavixCanvas;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using tavix_bench::Ms;

double Worst(const std::vector<double>& v)
{
    return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
}

int EnvInt(const char* name, int fallback)
{
    const char* value = std::getenv(name);
    const int parsed = value != nullptr ? std::atoi(value) : 0;
    return parsed > 0 ? parsed : fallback;
}

// A figure with no anchor: its median, 95 % interval, worst, and the verdict
// against an upper goal.
void PrintFigure(const char* label, const std::vector<double>& samples, double goal, const char* unit = "ms")
{
    const tavix_bench::RatioResult r = tavix_bench::SummariseSamples(samples);
    std::printf("  %-40s median %.1f %s  95%% [%.1f, %.1f] over %zu runs, worst %.1f  (goal < %.0f %s: %s); %s\n",
                label, r.median, unit, r.low, r.high, samples.size(), Worst(samples), goal, unit,
                tavix_bench::Verdict(r, goal, tavix_bench::Goal::AtMost), tavix_bench::MachineLoad().c_str());
}

void WriteFile(const std::string& path, std::size_t bytes)
{
    static const std::string block(1 << 16, 'x');
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    for (std::size_t left = bytes; fd >= 0 && left > 0;) {
        const std::size_t n = std::min(left, block.size());
        if (write(fd, block.data(), n) != static_cast<ssize_t>(n))
            break;
        left -= n;
    }
    if (fd >= 0)
        close(fd);
}

int Run(const std::vector<std::string>& args, bool quiet = false)
{
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet)
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Ticks of a 10 ms timer on the UI thread; the largest gap between two.
struct StallMeter {
    std::uint32_t timer = 0;
    Clock::time_point last;
    double worst = 0;
    void Start()
    {
        last = Clock::now();
        worst = 0;
        timer = T::TavixCanvasApplicationBase::GetCurrent()->StartTimer(10, true, [this](std::uint32_t) {
            const auto now = Clock::now();
            worst = std::max(worst, Ms(last, now));
            last = now;
        });
    }
    double Stop()
    {
        worst = std::max(worst, Ms(last, Clock::now()));
        T::TavixCanvasApplicationBase::GetCurrent()->StopTimer(timer);
        return worst;
    }
};

// Runs the UI loop (blocking for events, as the program does) until `done`.
void RunUntil(const std::function<bool()>& done)
{
    while (!done())
        g_main_context_iteration(nullptr, TRUE);
}

std::unique_ptr<T::TavixFilerWindow> OpenWindow(const std::string& home)
{
    auto filer = std::make_unique<T::TavixFilerWindow>();
    if (!filer->Initialize(home))
        return nullptr;
    filer->Show();
    T::Testing::WaitForLayout(*filer->window);
    return filer;
}

void CloseWindow(std::unique_ptr<T::TavixFilerWindow>& filer)
{
    filer->window->Close();
    filer.reset();
    T::Testing::ProcessEvents();
}

void Copy(const std::string& home)
{
    const std::string src = home + "/tree";
    const int files = EnvInt("TAVIX_BENCH_COPY_FILES", 10000);
    const std::size_t bytes = static_cast<std::size_t>(EnvInt("TAVIX_BENCH_COPY_MB", 1024)) << 20;
    for (int i = 0; i < files; ++i) {
        const std::string folder = src + "/part-" + std::to_string(i / 500);
        if (i % 500 == 0)
            fs::create_directories(folder);
        WriteFile(folder + "/file-" + std::to_string(i) + ".bin", bytes / static_cast<std::size_t>(files));
    }
    Run({"sync"});
    auto filer = OpenWindow(home);
    T::TavixCanvasClipboard* clipboard = T::GetClipboard();
    if (!filer || !clipboard) {
        std::printf("copy: the window could not be made\n");
        return;
    }
    std::printf("copy: %d files, %.0f MB, same file system\n", files, static_cast<double>(bytes) / (1 << 20));
    std::vector<double> stalls;
    int run = 0;
    // Each run copies into a fresh folder; removing it and writing back the
    // page cache stay outside the figure.
    auto fresh = [&] {
        const std::string dst = home + "/dst-" + std::to_string(run++);
        fs::create_directories(dst);
        return dst;
    };
    auto settle = [&](const std::string& dst) {
        fs::remove_all(dst);
        Run({"sync"});
    };
    const auto r = tavix_bench::CompareAlternating(
        EnvInt("TAVIX_BENCH_BLOCKS", 8), 1,
        [&] {
            const std::string dst = fresh();
            clipboard->SetFiles({src}, false);
            StallMeter meter;
            meter.Start();
            const auto start = Clock::now();
            filer->PasteIntoFolder(dst);
            RunUntil([&] { return !filer->HasRunningTasks(); });
            const double seconds = Ms(start, Clock::now()) / 1e3;
            stalls.push_back(meter.Stop());
            settle(dst);
            return seconds;
        },
        [&] {
            const std::string dst = fresh();
            const auto start = Clock::now();
            Run({"cp", "-a", src, dst + "/"});
            const double seconds = Ms(start, Clock::now()) / 1e3;
            settle(dst);
            return seconds;
        });
    tavix_bench::PrintRatio("copy: ours / cp -a", r, 1.1, tavix_bench::Goal::AtMost);
    PrintFigure("copy: longest UI-thread stall", stalls, 50);

    // Cancel a quarter of the way: the time from Cancel until the task has
    // ended, its partial item removed.
    std::vector<double> cancels;
    int leftovers = 0;
    for (int round = 0; round < EnvInt("TAVIX_BENCH_BLOCKS", 8); ++round) {
        const std::string dst = home + "/cancel";
        fs::create_directories(dst);
        clipboard->SetFiles({src}, false);
        filer->PasteIntoFolder(dst);
        RunUntil([&] {
            const auto running = filer->fileWork->Running();
            return running.empty() || running[0].progress.bytesDone > static_cast<std::int64_t>(bytes / 4);
        });
        const auto start = Clock::now();
        filer->fileWork->CancelAll();
        RunUntil([&] { return !filer->HasRunningTasks(); });
        cancels.push_back(Ms(start, Clock::now()));
        leftovers += static_cast<int>(std::distance(fs::directory_iterator(dst), fs::directory_iterator()));
        settle(dst);
    }
    PrintFigure("cancel: stopped and cleaned up", cancels, 200);
    std::printf("  %-40s %d items left behind\n", "cancel:", leftovers);
    CloseWindow(filer);
    fs::remove_all(src);
}

// Files in folders of 100; one in a thousand holds "needle" in its name.
void Search(const std::string& home)
{
    const std::string root = home + "/hay";
    const int files = EnvInt("TAVIX_BENCH_SEARCH_FILES", 200000);
    char name[160];
    for (int n = 0; n < files; ++n) {
        if (n % 100 == 0) {
            std::snprintf(name, sizeof name, "%s/Project %02d/part-%03d", root.c_str(), n / 10000, n / 100 % 100);
            fs::create_directories(name);
        }
        std::snprintf(name, sizeof name, "%s/Project %02d/part-%03d/%s %d.txt", root.c_str(), n / 10000, n / 100 % 100,
                      n % 1000 == 7 ? "a NeEdle in the hay" : "report", n);
        WriteFile(name, 0);
    }
    auto filer = OpenWindow(root);
    if (!filer) {
        std::printf("search: the window could not be made\n");
        return;
    }
    Run({"find", root, "-iname", "*needle*"}, true); // warm caches for both
    std::printf("search: below %d files\n", files);
    std::vector<double> firsts;
    std::size_t found = 0;
    const auto r = tavix_bench::CompareAlternating(
        EnvInt("TAVIX_BENCH_BLOCKS", 8), 1,
        [&] {
            const auto start = Clock::now();
            filer->RunSearch("needle");
            RunUntil([&] { return !filer->searchResults.empty() || !filer->IsSearching(); });
            firsts.push_back(Ms(start, Clock::now()));
            RunUntil([&] { return !filer->IsSearching(); });
            const double seconds = Ms(start, Clock::now()) / 1e3;
            found = filer->searchResults.size();
            return seconds;
        },
        [&] {
            const auto start = Clock::now();
            Run({"find", root, "-iname", "*needle*"}, true);
            return Ms(start, Clock::now()) / 1e3;
        });
    PrintFigure("search: first result shown", firsts, 100);
    tavix_bench::PrintRatio("search: ours / find -iname (whole)", r, 1.5, tavix_bench::Goal::AtMost);
    std::printf("  %-40s %zu results\n", "search:", found);
    CloseWindow(filer);
    fs::remove_all(root);
}

// What the anchor of the tab does: the folder's names and the status of each
// (not following links, as the list reads them), on one thread.
std::size_t ReadAndStat(const std::string& folder)
{
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return 0;
    const int fd = dirfd(dir);
    std::size_t count = 0;
    while (const dirent* item = readdir(dir)) {
        const char* name = item->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        struct stat status { };
        if (fstatat(fd, name, &status, AT_SYMLINK_NOFOLLOW) == 0)
            ++count;
    }
    closedir(dir);
    return count;
}

// Returns false, having said why, when a run did not list the whole folder.
bool NewTab(const std::string& home, const char* label)
{
    const std::string big = home + "/Big folder";
    const int files = EnvInt("TAVIX_BENCH_TAB_FILES", 100000);
    if (!fs::exists(big)) {
        fs::create_directories(big);
        char name[64];
        for (int i = 0; i < files; ++i) {
            std::snprintf(name, sizeof name, "/%s %06d.%s", i % 2 ? "IMG" : "Report", i, i % 3 ? "jpg" : "pdf");
            WriteFile(big + name, 0);
        }
    }
    ReadAndStat(big); // warm caches for both
    std::vector<double> firsts, stalls;
    std::string failure;
    const auto r = tavix_bench::CompareAlternating(
        EnvInt("TAVIX_BENCH_BLOCKS", 8), 1,
        [&]() -> double {
            auto filer = OpenWindow(home);
            if (!filer) {
                failure = "the window could not be made";
                return 0.0;
            }
            T::Testing::ProcessEvents();
            StallMeter meter;
            meter.Start();
            const auto start = Clock::now();
            filer->AddNewTab(big, true);
            // The first rows on the screen: in the list, and laid out.
            RunUntil([&] { return !filer->activeFiler->entries.empty() && !filer->window->IsLayoutPending(); });
            firsts.push_back(Ms(start, Clock::now()));
            RunUntil([&] { return !filer->activeFiler->IsListing() && !filer->window->IsLayoutPending(); });
            const double seconds = Ms(start, Clock::now()) / 1e3;
            stalls.push_back(meter.Stop());
            const std::size_t listed = filer->activeFiler->entries.size();
            if (listed != static_cast<std::size_t>(files) || filer->activeFiler->currentPath != big)
                failure = std::to_string(listed) + " entries of \"" + filer->activeFiler->currentPath +
                    "\" listed instead of " + std::to_string(files);
            CloseWindow(filer);
            return seconds;
        },
        [&] {
            const auto start = Clock::now();
            const std::size_t read = ReadAndStat(big);
            const double seconds = Ms(start, Clock::now()) / 1e3;
            if (read != static_cast<std::size_t>(files))
                failure =
                    "readdir and stat found " + std::to_string(read) + " entries instead of " + std::to_string(files);
            return seconds;
        });
    std::printf("tab (%s): %d files in a new tab\n", label, files);
    if (!failure.empty()) {
        std::printf("  tab: FAILED: %s\n", failure.c_str());
        return false;
    }
    PrintFigure("tab: first rows shown", firsts, 100);
    tavix_bench::PrintRatio("tab: whole listing / readdir+lstat", r, 1.2, tavix_bench::Goal::AtMost);
    PrintFigure("tab: longest UI-thread stall", stalls, 50);
    return true;
}

} // namespace

// With an argument, only that part: "copy", "search" or "tab".
int main(int argc, char** argv)
{
    const std::string only = argc > 1 ? argv[1] : "";
    tavix_test_ui::VirtualDisplay display;
    const std::string home = tavix_bench::MakeTempFolder("tasks");
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    T::TavixCanvasWindowsApplication app;
    if (!app.Initialize("bench_tasks")) {
        std::fprintf(stderr, "cannot start on the virtual display\n");
        return 1;
    }
    if (only.empty() || only == "copy")
        Copy(home);
    if (only.empty() || only == "search")
        Search(home);
    bool listed = true;
    if (only.empty() || only == "tab") {
        listed = NewTab(home, "no added load");
        tavix_bench::BusyMachine busy;
        listed = NewTab(home, "one busy process per core") && listed;
    }
    std::error_code ec;
    fs::remove_all(home, ec);
    return listed ? 0 : 1;
}
