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
//   - a folder of 100,000 files in a new tab: shown (goal < 1 s) and the
//     longest UI stall meanwhile (goal < 50 ms), on an idle machine and
//     beside one busy process per core.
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
#include "TavixFilerWindow.h"
#include "tavix_test_ui/VirtualDisplay.h"

extern char** environ;

namespace {

namespace T = TavixCanvas;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    if (v.empty())
        return 0;
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The median's distribution-free 95 % interval: order statistics k and n-k+1
// with P(Binomial(n, 1/2) < k) <= 2.5 %.
std::pair<double, double> MedianInterval(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    double cumulative = 0;
    std::size_t k = 0;
    for (std::size_t i = 0; i < n; ++i) {
        double p = std::pow(0.5, static_cast<double>(n));
        for (std::size_t j = 0; j < i; ++j)
            p = p * static_cast<double>(n - j) / static_cast<double>(j + 1);
        if (cumulative + p > 0.025)
            break;
        cumulative += p;
        k = i + 1;
    }
    if (k == 0)
        k = 1;  // too few blocks: the whole range
    return {v[k - 1], v[n - k]};
}

std::string Load()
{
    std::ifstream in("/proc/loadavg");
    double one = 0, five = 0;
    in >> one >> five;
    char text[96];
    std::snprintf(text, sizeof text, "load %.1f/%.1f on %u cores", one, five, std::thread::hardware_concurrency());
    return text;
}

void PrintRatio(const char* what, const std::vector<double>& ratios, double goal)
{
    const auto [low, high] = MedianInterval(ratios);
    std::printf("%s: ratio %.2f [95%% %.2f..%.2f] over %zu blocks (goal <= %.2f: %s); %s\n", what, Median(ratios), low,
                high, ratios.size(), goal, high <= goal ? "met" : low > goal ? "not met" : "not shown", Load().c_str());
}

std::string TempFolder(const char* tag)
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tavix-bench-" + tag + "-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    return pattern;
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
    constexpr int kFiles = 10000;
    constexpr std::size_t kBytes = std::size_t{1} << 30;
    for (int i = 0; i < kFiles; ++i) {
        const std::string folder = src + "/part-" + std::to_string(i / 500);
        if (i % 500 == 0)
            fs::create_directories(folder);
        WriteFile(folder + "/file-" + std::to_string(i) + ".bin", kBytes / kFiles);
    }
    auto filer = OpenWindow(home);
    T::TavixCanvasClipboard* clipboard = T::GetClipboard();
    if (!filer || !clipboard) {
        std::printf("copy: the window could not be made\n");
        return;
    }
    std::vector<double> ratios, ours, theirs, stalls;
    for (int block = 0; block < 6; ++block) {
        const std::string dst = home + "/dst-" + std::to_string(block);
        fs::create_directories(dst + "/ours");
        fs::create_directories(dst + "/cp");
        auto oursOnce = [&] {
            clipboard->SetFiles({src}, false);
            StallMeter meter;
            meter.Start();
            const auto start = Clock::now();
            filer->PasteIntoFolder(dst + "/ours");
            RunUntil([&] { return !filer->HasRunningTasks(); });
            ours.push_back(Ms(start, Clock::now()));
            stalls.push_back(meter.Stop());
        };
        auto cpOnce = [&] {
            const auto start = Clock::now();
            Run({"cp", "-a", src, dst + "/cp/"});
            theirs.push_back(Ms(start, Clock::now()));
        };
        if (block % 2) {
            cpOnce();
            oursOnce();
        } else {
            oursOnce();
            cpOnce();
        }
        ratios.push_back(ours.back() / theirs.back());
        Run({"sync"});
        fs::remove_all(dst);
    }
    std::printf("copy: 10,000 files, 1 GB: ours %.0f ms, cp -a %.0f ms (medians)\n", Median(ours), Median(theirs));
    PrintRatio("copy: ours / cp -a", ratios, 1.1);
    std::printf("copy: longest UI-thread stall %.1f ms (median of blocks; worst %.1f ms) (goal < 50 ms)\n",
                Median(stalls), *std::max_element(stalls.begin(), stalls.end()));

    // Cancel a quarter of the way: the time from Cancel until the task has
    // ended, its partial item removed.
    std::vector<double> cancels;
    int leftovers = 0;
    for (int round = 0; round < 5; ++round) {
        const std::string dst = home + "/cancel";
        fs::create_directories(dst);
        clipboard->SetFiles({src}, false);
        filer->PasteIntoFolder(dst);
        RunUntil([&] {
            const auto running = filer->tasks.Running();
            return running.empty() || running[0].progress.bytesDone > static_cast<std::int64_t>(kBytes / 4);
        });
        const auto start = Clock::now();
        filer->tasks.CancelAll();
        RunUntil([&] { return !filer->HasRunningTasks(); });
        cancels.push_back(Ms(start, Clock::now()));
        leftovers += static_cast<int>(std::distance(fs::directory_iterator(dst), fs::directory_iterator()));
        fs::remove_all(dst);
    }
    std::printf("cancel: stopped and cleaned up in %.1f ms (median of %zu; worst %.1f ms) (goal < 200 ms); "
                "%d items left behind; %s\n",
                Median(cancels), cancels.size(), *std::max_element(cancels.begin(), cancels.end()), leftovers,
                Load().c_str());
    CloseWindow(filer);
    fs::remove_all(src);
}

// 200,000 empty files in 2,000 folders; every 1,000th holds "needle".
void Search(const std::string& home)
{
    const std::string root = home + "/hay";
    char name[160];
    for (int n = 0; n < 200000; ++n) {
        if (n % 100 == 0) {
            std::snprintf(name, sizeof name, "%s/Project %02d/part-%03d", root.c_str(), n / 10000, n / 100 % 100);
            fs::create_directories(name);
        }
        std::snprintf(name, sizeof name, "%s/Project %02d/part-%03d/%s %d.txt", root.c_str(), n / 10000,
                      n / 100 % 100, n % 1000 == 7 ? "a NeEdle in the hay" : "report", n);
        WriteFile(name, 0);
    }
    auto filer = OpenWindow(root);
    if (!filer) {
        std::printf("search: the window could not be made\n");
        return;
    }
    Run({"find", root, "-iname", "*needle*"}, true);  // warm caches for both
    std::vector<double> ratios, firsts, wholes;
    std::size_t found = 0;
    for (int block = 0; block < 7; ++block) {
        auto oursOnce = [&] {
            const auto start = Clock::now();
            filer->RunSearch("needle");
            RunUntil([&] { return !filer->searchResults.empty() || !filer->IsSearching(); });
            firsts.push_back(Ms(start, Clock::now()));
            RunUntil([&] { return !filer->IsSearching(); });
            wholes.push_back(Ms(start, Clock::now()));
            found = filer->searchResults.size();
        };
        double findMs = 0;
        auto findOnce = [&] {
            const auto start = Clock::now();
            Run({"find", root, "-iname", "*needle*"}, true);
            findMs = Ms(start, Clock::now());
        };
        if (block % 2) {
            findOnce();
            oursOnce();
        } else {
            oursOnce();
            findOnce();
        }
        ratios.push_back(wholes.back() / findMs);
    }
    std::printf("search: %zu results below 200,000 files; first shown after %.1f ms (median; worst %.1f) "
                "(goal < 100 ms); whole %.0f ms\n",
                found, Median(firsts), *std::max_element(firsts.begin(), firsts.end()), Median(wholes));
    PrintRatio("search: ours / find -iname", ratios, 1.5);
    CloseWindow(filer);
    fs::remove_all(root);
}

void NewTab(const std::string& home, const char* label)
{
    const std::string big = home + "/Big folder";
    if (!fs::exists(big)) {
        fs::create_directories(big);
        char name[64];
        for (int i = 0; i < 100000; ++i) {
            std::snprintf(name, sizeof name, "/%s %06d.%s", i % 2 ? "IMG" : "Report", i, i % 3 ? "jpg" : "pdf");
            WriteFile(big + name, 0);
        }
    }
    std::vector<double> shown, stalls;
    for (int round = 0; round < 3; ++round) {
        auto filer = OpenWindow(home);
        if (!filer) {
            std::printf("tab: the window could not be made\n");
            return;
        }
        T::Testing::ProcessEvents();
        StallMeter meter;
        meter.Start();
        const auto start = Clock::now();
        filer->AddNewTab(big, true);
        RunUntil([&] { return filer->activeFiler->entries.size() >= 100000 && !filer->window->IsLayoutPending(); });
        shown.push_back(Ms(start, Clock::now()));
        T::Testing::ProcessEvents();
        stalls.push_back(meter.Stop());
        CloseWindow(filer);
    }
    std::printf("tab (%s): 100,000 files shown in a new tab in %.0f ms (goal < 1000 ms); longest UI stall %.0f ms "
                "(goal < 50 ms); %s\n",
                label, Median(shown), Median(stalls), Load().c_str());
}

// One busy process per core for as long as the object lives.
struct BusyLoad {
    std::vector<pid_t> children;
    BusyLoad()
    {
        for (unsigned i = 0; i < std::thread::hardware_concurrency(); ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                volatile unsigned long spin = 0;
                for (;;)
                    spin = spin + 1;
            }
            if (pid > 0)
                children.push_back(pid);
        }
    }
    ~BusyLoad()
    {
        for (pid_t pid : children) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

}  // namespace

// With an argument, only that part: "copy", "search" or "tab".
int main(int argc, char** argv)
{
    const std::string only = argc > 1 ? argv[1] : "";
    tavix_test_ui::VirtualDisplay display;
    const std::string home = TempFolder("tasks");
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
    if (only.empty() || only == "tab") {
        NewTab(home, "idle machine");
        BusyLoad busy;
        NewTab(home, "one busy process per core");
    }
    std::error_code ec;
    fs::remove_all(home, ec);
    return 0;
}
