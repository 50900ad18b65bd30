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
//     process per core.
// Sizes for a quick run: TAVIX_BENCH_COPY_FILES (10000), TAVIX_BENCH_COPY_MB
// (1024), TAVIX_BENCH_SEARCH_FILES (200000), TAVIX_BENCH_TAB_FILES (100000),
// TAVIX_BENCH_BLOCKS (8, alternating blocks per comparison; the tab's
// TAVIX_BENCH_TAB_BLOCKS, 16, as its runs are short and the machine's noise
// is not; the copy's TAVIX_BENCH_COPY_BLOCKS, 24, as a copy's time swings with
// the disk and the load). TAVIX_BENCH_TAB_FILES=1000000 shows a folder of a million files;
// TAVIX_BENCH_TAB_DIR keeps the folder there for later runs; TAVIX_BENCH_TAB_TRACE=1
// traces the UI thread's long stretches (see PollTrace); TAVIX_BENCH_TAB_LOAD=quiet
// or =busy runs only that case of the tab.
#include <dirent.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "TavixCanvas/Clipboard.h"
#include "TavixCanvas/FileBrowsing.h"
#include "TavixCanvas/FileOperations.h"
#include "TavixCanvas/TavixCanvasUI.h"
#include "TavixCanvas/Testing.h"
#include "BenchFiles.h"
#include "BenchMachine.h"
#include "CopyRuns.h"
#include "Timing.h"
#include "Ratio.h"
#include "TavixFilerWindow.h"
#include "tavix_test_ui/VirtualDisplay.h"

namespace {

namespace T = TavixCanvas;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using tavix_bench::Ms;

double Worst(const std::vector<double>& v)
{
    return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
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

using tavix_bench::EnvInt;
using tavix_bench::Require;
using tavix_bench::RunProgram;
using tavix_bench::WriteFile;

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

// TAVIX_BENCH_TAB_TRACE=1: each stretch of over 15 ms the UI thread spent
// away from its poll is printed (stderr): its wall time, the UI thread's
// processor time and its time ready without a core (schedstat), the
// processor time of the program's other threads meanwhile, and the frame
// clock's phases in it; and the figure of the most processor time the UI
// thread took in one stretch, per run; and for each run the UI thread's
// processor time, the part of it in frames (before-paint to after-paint) and
// their count, its time ready without a core, and the other threads'
// processor time.
struct ThreadTimes {
    double uiRun = 0, uiWait = 0, othersRun = 0;
};

ThreadTimes ReadThreadTimes(pid_t ui)
{
    ThreadTimes t;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr)
        return t;
    while (const dirent* item = readdir(dir)) {
        if (item->d_name[0] == '.')
            continue;
        char path[300];
        std::snprintf(path, sizeof path, "/proc/self/task/%s/schedstat", item->d_name);
        FILE* f = std::fopen(path, "r");
        if (f == nullptr)
            continue;
        unsigned long long run = 0, wait = 0;
        if (std::fscanf(f, "%llu %llu", &run, &wait) == 2) {
            if (std::atoi(item->d_name) == ui) {
                t.uiRun = run / 1e6;
                t.uiWait = wait / 1e6;
            } else {
                t.othersRun += run / 1e6;
            }
        }
        std::fclose(f);
    }
    closedir(dir);
    return t;
}

struct PollTrace {
    bool on = false;
    pid_t ui = 0;
    Clock::time_point woke;
    ThreadTimes atWake;
    double layoutMs = 0, paintMs = 0;
    Clock::time_point phaseStart;
    double frameCpuStart = 0, frameCpu = 0; // the UI thread's processor time in frames (before-paint..after-paint)
    int frames = 0;
    ThreadTimes atStart;
    std::vector<std::string> lines;
    double mostCpu = 0; // the UI thread's processor time in one stretch away from its poll, at most
    std::vector<double> mostCpus;
};
PollTrace pollTrace;
GPollFunc defaultPoll = nullptr;

gint TracedPoll(GPollFD* fds, guint count, gint timeout)
{
    if (pollTrace.on) {
        const auto now = Clock::now();
        const double wall = Ms(pollTrace.woke, now);
        const ThreadTimes t = ReadThreadTimes(pollTrace.ui);
        pollTrace.mostCpu = std::max(pollTrace.mostCpu, t.uiRun - pollTrace.atWake.uiRun);
        if (wall > 15) {
            char line[320];
            std::snprintf(line, sizeof line,
                          "t=%.1f    away %.1f ms: UI cpu %.1f, UI ready-waiting %.1f, other threads cpu %.1f; "
                          "before-paint..layout %.1f, "
                          "layout..after-paint %.1f",
                          g_get_monotonic_time() / 1e3 - wall, wall, t.uiRun - pollTrace.atWake.uiRun,
                          t.uiWait - pollTrace.atWake.uiWait, t.othersRun - pollTrace.atWake.othersRun,
                          pollTrace.layoutMs, pollTrace.paintMs);
            pollTrace.lines.push_back(line);
        }
    }
    const gint r = defaultPoll(fds, count, timeout);
    if (pollTrace.on) {
        pollTrace.woke = Clock::now();
        pollTrace.atWake = ReadThreadTimes(pollTrace.ui);
        pollTrace.layoutMs = pollTrace.paintMs = 0;
    }
    return r;
}

double ThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

void TraceFrameClock(GtkWidget* toplevel)
{
    GdkFrameClock* clock = gtk_widget_get_frame_clock(toplevel);
    if (clock == nullptr)
        return;
    g_signal_connect(clock, "before-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer) {
                         pollTrace.phaseStart = Clock::now();
                         pollTrace.frameCpuStart = ThreadCpuMs();
                     }),
                     nullptr);
    g_signal_connect(clock, "layout", G_CALLBACK(+[](GdkFrameClock*, gpointer) {
                         pollTrace.layoutMs += Ms(pollTrace.phaseStart, Clock::now()); // update phase
                         pollTrace.phaseStart = Clock::now();
                     }),
                     nullptr);
    g_signal_connect_after(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer) {
                               pollTrace.paintMs += Ms(pollTrace.phaseStart, Clock::now());
                               if (pollTrace.on) {
                                   pollTrace.frameCpu += ThreadCpuMs() - pollTrace.frameCpuStart;
                                   ++pollTrace.frames;
                               }
                           }),
                           nullptr);
}

// TAVIX_BENCH_TAB_TRACE=2 also counts the draws of the window's widgets
// that were there before the run, and of the new tab's from its first rows
// on, by type, name and the size of the area drawn (the extents of the clip;
// a widget whose own draw handler ends the signal is not counted).
std::map<std::string, int> drawCounts;
gboolean CountDraw(GtkWidget* widget, cairo_t* cr, gpointer)
{
    if (pollTrace.on) {
        double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
        const char* name = gtk_widget_get_name(widget);
        const std::string key = std::string(G_OBJECT_TYPE_NAME(widget)) + " " + (name ? name : "") + " " +
            std::to_string(static_cast<int>(x2 - x1)) + "x" + std::to_string(static_cast<int>(y2 - y1));
        ++drawCounts[key];
    }
    return FALSE;
}
void CountDraws(GtkWidget* w, gpointer)
{
    if (!g_object_get_data(G_OBJECT(w), "bench-draw-counted")) {
        g_object_set_data(G_OBJECT(w), "bench-draw-counted", GINT_TO_POINTER(1));
        g_signal_connect(w, "draw", G_CALLBACK(CountDraw), nullptr);
    }
    if (GTK_IS_CONTAINER(w))
        gtk_container_forall(GTK_CONTAINER(w), CountDraws, nullptr);
}

void StartPollTrace()
{
    if (EnvInt("TAVIX_BENCH_TAB_TRACE", 0) == 0)
        return;
    if (defaultPoll == nullptr) {
        defaultPoll = g_main_context_get_poll_func(nullptr);
        g_main_context_set_poll_func(nullptr, TracedPoll);
    }
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* w = toplevels; w != nullptr; w = w->next) {
        if (gtk_widget_get_visible(GTK_WIDGET(w->data))) {
            TraceFrameClock(GTK_WIDGET(w->data));
            if (EnvInt("TAVIX_BENCH_TAB_TRACE", 0) >= 2)
                CountDraws(GTK_WIDGET(w->data), nullptr);
        }
    }
    g_list_free(toplevels);
    pollTrace.ui = static_cast<pid_t>(syscall(SYS_gettid));
    pollTrace.lines.clear();
    pollTrace.mostCpu = 0;
    pollTrace.woke = Clock::now();
    pollTrace.atWake = ReadThreadTimes(pollTrace.ui);
    pollTrace.atStart = pollTrace.atWake;
    pollTrace.frameCpu = 0;
    pollTrace.frames = 0;
    pollTrace.on = true;
}

void StopPollTrace(const char* what)
{
    if (!pollTrace.on)
        return;
    pollTrace.on = false;
    pollTrace.mostCpus.push_back(pollTrace.mostCpu);
    const ThreadTimes end = ReadThreadTimes(pollTrace.ui);
    std::fprintf(stderr,
                 "  trace of %s: most UI cpu in one stretch %.1f ms; UI cpu %.1f ms, %.1f of it in %d frames; UI "
                 "ready-waiting %.1f ms; other threads cpu %.1f ms\n",
                 what, pollTrace.mostCpu, end.uiRun - pollTrace.atStart.uiRun, pollTrace.frameCpu, pollTrace.frames,
                 end.uiWait - pollTrace.atStart.uiWait, end.othersRun - pollTrace.atStart.othersRun);
    for (const std::string& line : pollTrace.lines)
        std::fprintf(stderr, "%s\n", line.c_str());
    for (const auto& [k, n] : drawCounts)
        std::fprintf(stderr, "    drawn %d: %s\n", n, k.c_str());
    drawCounts.clear();
}

// Runs the UI loop (blocking for events, as the program does) until `done`;
// the benchmark ends when that takes longer than ten minutes. A timer wakes
// the loop to look at the time.
void RunUntil(const std::function<bool()>& done, const char* what)
{
    const auto end = Clock::now() + std::chrono::minutes(10);
    const guint wake = g_timeout_add(
        100, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done()) {
        Require(Clock::now() < end, std::string(what) + " did not happen within ten minutes");
        g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(wake);
}

std::unique_ptr<TavixFiler::TavixFilerWindow> OpenWindow(const std::string& home)
{
    auto filer = std::make_unique<TavixFiler::TavixFilerWindow>();
    Require(filer->Initialize(home), "the window could not be made");
    filer->Show();
    Require(T::Testing::WaitForLayout(*filer->window), "the window was not laid out");
    return filer;
}

void CloseWindow(std::unique_ptr<TavixFiler::TavixFilerWindow>& filer)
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
    tavix_bench::MakeTree(src, files, bytes / static_cast<std::size_t>(files));
    tavix_bench::MustRun({"sync"});
    const auto whole = tavix_bench::Census(src);
    auto filer = OpenWindow(home);
    T::TavixCanvasClipboard* clipboard = T::GetClipboard();
    Require(clipboard != nullptr, "no clipboard");
    std::printf("copy: %d files, %.0f MB, same file system\n", files, static_cast<double>(bytes) / (1 << 20));
    std::vector<double> stalls;
    tavix_bench::CopyRuns runs(home);
    auto check = [&](const std::string& dst) {
        Require(tavix_bench::Census(dst + "/tree") == whole, "the copy into " + dst + " is not whole");
    };
    auto paste = [&](const std::string& source, const std::string& dst) {
        clipboard->SetFiles({source}, false);
        StallMeter meter;
        meter.Start();
        const auto start = Clock::now();
        filer->PasteIntoFolder(dst);
        RunUntil([&] { return !filer->HasRunningTasks(); }, "the paste");
        const double seconds = Ms(start, Clock::now()) / 1e3;
        stalls.push_back(meter.Stop());
        return seconds;
    };
    // Blocks of four runs (ours, cp, cp, ours; the next the other way round),
    // as the library copy: a load that changes within a block weighs on both.
    const auto r = runs.CompareWithCp(EnvInt("TAVIX_BENCH_COPY_BLOCKS", 24), 2, src, paste, check);
    tavix_bench::PrintRatio("copy: ours / cp -a", r, 1.1, tavix_bench::Goal::AtMost);
    PrintFigure("copy: longest UI-thread stall", stalls, 50);

    // Cancel a quarter of the way: the time from Cancel until the task has
    // ended; its partial item is removed after (in the background), and must
    // be gone when the file work is idle.
    std::vector<double> cancels;
    for (int round = 0; round < EnvInt("TAVIX_BENCH_BLOCKS", 8); ++round) {
        const std::string dst = home + "/cancel";
        fs::create_directories(dst);
        clipboard->SetFiles({src}, false);
        filer->PasteIntoFolder(dst);
        RunUntil(
            [&] {
                const auto running = filer->fileWork->Running();
                return running.empty() || running[0].progress.bytesDone > static_cast<std::int64_t>(bytes / 4);
            },
            "a quarter of the copy");
        Require(!filer->fileWork->Running().empty(), "the copy ended before it could be cancelled");
        const auto start = Clock::now();
        filer->fileWork->CancelAll();
        RunUntil([&] { return !filer->HasRunningTasks(); }, "the cancel");
        cancels.push_back(Ms(start, Clock::now()));
        RunUntil([&] { return filer->fileWork->Idle() && T::WaitForFileCleanup(0); },
                 "the clean-up of the cancelled copy");
        const auto left = std::distance(fs::directory_iterator(dst), fs::directory_iterator());
        Require(left == 0, std::to_string(left) + " items of the cancelled copy were left behind");
        tavix_bench::CopyRuns::Settle(dst);
    }
    PrintFigure("cancel: stopped", cancels, 200);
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
    tavix_bench::MustRun({"find", root, "-iname", "*needle*"}, true); // warm caches for both
    const std::size_t planted = static_cast<std::size_t>((files + 992) / 1000);
    std::printf("search: below %d files\n", files);
    std::vector<double> firsts;
    std::size_t found = 0;
    const auto r = tavix_bench::CompareAlternating(
        EnvInt("TAVIX_BENCH_BLOCKS", 8), 1,
        [&] {
            const auto start = Clock::now();
            filer->RunSearch("needle");
            RunUntil([&] { return !filer->searchResults.empty() || !filer->IsSearching(); }, "a first result");
            firsts.push_back(Ms(start, Clock::now()));
            RunUntil([&] { return !filer->IsSearching(); }, "the search");
            const double seconds = Ms(start, Clock::now()) / 1e3;
            found = filer->searchResults.size();
            Require(found == planted,
                    "the search found " + std::to_string(found) + " instead of " + std::to_string(planted));
            return seconds;
        },
        [&] {
            const auto start = Clock::now();
            tavix_bench::MustRun({"find", root, "-iname", "*needle*"}, true);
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

void NewTab(const std::string& home, const char* label, T::FilerViewType view)
{
    // TAVIX_BENCH_TAB_DIR: where the folder is made, and kept for later runs
    // (made once; a folder there with another count of files ends the run).
    const char* kept = std::getenv("TAVIX_BENCH_TAB_DIR");
    const std::string big = kept && *kept ? std::string(kept) : home + "/Big folder";
    const int files = EnvInt("TAVIX_BENCH_TAB_FILES", 100000);
    if (!fs::exists(big) || (kept && *kept && ReadAndStat(big) != static_cast<std::size_t>(files))) {
        Require(!fs::exists(big) || fs::is_empty(big), "\"" + big + "\" holds another count of files");
        fs::create_directories(big);
        char name[64];
        for (int i = 0; i < files; ++i) {
            std::snprintf(name, sizeof name, "/%s %06d.%s", i % 2 ? "IMG" : "Report", i, i % 3 ? "jpg" : "pdf");
            WriteFile(big + name, 0);
        }
    }
    std::vector<double> firsts, stalls;
    const auto ours = [&] {
        auto filer = OpenWindow(home);
        T::Testing::ProcessEvents();
        StallMeter meter;
        meter.Start();
        StartPollTrace();
        const auto start = Clock::now();
        filer->AddNewTab(big, true);
        filer->activeFiler->SetViewType(view); // before its first rows come
        // The first rows on the screen: in the list, and laid out.
        RunUntil([&] { return !filer->activeFiler->GetEntries().empty() && !filer->window->IsLayoutPending(); },
                 "the new tab's first rows");
        firsts.push_back(Ms(start, Clock::now()));
        if (pollTrace.on && EnvInt("TAVIX_BENCH_TAB_TRACE", 0) >= 2)
            CountDraws(filer->window->GetGtkWindow(), nullptr); // the new tab's widgets too
        RunUntil([&] { return !filer->activeFiler->IsListing() && !filer->window->IsLayoutPending(); },
                 "the new tab's listing");
        const double seconds = Ms(start, Clock::now()) / 1e3;
        stalls.push_back(meter.Stop());
        StopPollTrace("the new tab");
        const std::size_t listed = filer->activeFiler->GetEntries().size();
        Require(listed == static_cast<std::size_t>(files) && filer->activeFiler->GetCurrentPath() == big,
                std::to_string(listed) + " entries of \"" + filer->activeFiler->GetCurrentPath() +
                    "\" listed instead of " + std::to_string(files) + " " + filer->activeFiler->GetReadError());
        CloseWindow(filer);
        return seconds;
    };
    // Both read the folder once first (the first read after it was written
    // meets a cold cache) and the figures of that run are dropped.
    ReadAndStat(big);
    ours();
    firsts.clear();
    stalls.clear();
    pollTrace.mostCpus.clear();
    const auto r = tavix_bench::CompareAlternating(EnvInt("TAVIX_BENCH_TAB_BLOCKS", 16), 1, ours, [&] {
        const auto start = Clock::now();
        const std::size_t read = ReadAndStat(big);
        const double seconds = Ms(start, Clock::now()) / 1e3;
        Require(read == static_cast<std::size_t>(files),
                "readdir and stat found " + std::to_string(read) + " entries instead of " + std::to_string(files));
        return seconds;
    });
    std::printf("tab (%s, %s): %d files in a new tab\n", view == T::FilerViewType::Details ? "details" : "icons", label,
                files);
    PrintFigure("tab: first rows shown", firsts, 100);
    tavix_bench::PrintRatio("tab: whole listing / readdir+lstat", r, 1.2, tavix_bench::Goal::AtMost);
    PrintFigure("tab: longest UI-thread stall", stalls, 50);
    if (!pollTrace.mostCpus.empty()) {
        const tavix_bench::RatioResult cpu = tavix_bench::SummariseSamples(pollTrace.mostCpus);
        std::printf("  %-40s median %.1f ms  95%% [%.1f, %.1f] over %zu runs, worst %.1f\n",
                    "tab: UI-thread processor time, one go", cpu.median, cpu.low, cpu.high, pollTrace.mostCpus.size(),
                    Worst(pollTrace.mostCpus));
        pollTrace.mostCpus.clear();
    }
}

} // namespace

// With an argument, only that part: "copy", "search", "tab" (both views),
// "tab-icons" or "tab-details".
int main(int argc, char** argv)
{
    const std::string only = argc > 1 ? argv[1] : "";
    tavix_test_ui::VirtualDisplay display;
    const std::string home = tavix_bench::MakeTempFolder("tasks");
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    T::TavixCanvasWindowsApplication app;
    Require(app.Initialize("bench_tasks"), "cannot start on the virtual display");
    if (only.empty() || only == "copy")
        Copy(home);
    if (only.empty() || only == "search")
        Search(home);
    const char* load = std::getenv("TAVIX_BENCH_TAB_LOAD");
    const std::string tabLoad = load ? load : "";
    for (const T::FilerViewType view : {T::FilerViewType::MediumIcons, T::FilerViewType::Details}) {
        const bool details = view == T::FilerViewType::Details;
        if (only.empty() || only == "tab" || only == (details ? "tab-details" : "tab-icons")) {
            if (tabLoad != "busy") {
                NewTab(home, "no added load", view);
            }
            if (tabLoad != "quiet") {
                tavix_bench::BusyMachine busy;
                const std::string label = std::to_string(busy.Count()) + " busy processes";
                NewTab(home, label.c_str(), view);
            }
        }
    }
    std::error_code ec;
    fs::remove_all(home, ec);
    return 0;
}
