// TavixFiler's window when the user cancels a long copy, on a private Xvfb
// display: a paste of 20,000 files is cancelled by a click on its Cancel
// button a quarter of the way; the figure is the time until the window is
// idle again (the row gone, the UI thread back in its loop), goal < 200 ms,
// on a quiet machine and beside one busy process per core. The partial copy
// leaves the target at once (goal < 200 ms) and its removal goes on in the
// background; its end is printed beside, and the run fails when anything of
// the copy is left once it ended.
// Sizes for a quick run: TAVIX_BENCH_CANCEL_FILES (20000), TAVIX_BENCH_BLOCKS
// (8 cancels per load).
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BenchFiles.h"
#include "BenchMachine.h"
#include "Ratio.h"
#include "TavixCanvas/Clipboard.h"
#include "TavixCanvas/FileBrowsing.h"
#include "TavixCanvas/FileOperations.h"
#include "TavixCanvas/TavixCanvasUI.h"
#include "TavixCanvas/Testing.h"
#include "TavixFilerWindow.h"
#include "Timing.h"
#include "tavix_test_ui/VirtualDisplay.h"

namespace {

namespace T = TavixCanvas;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using tavix_bench::EnvInt;
using tavix_bench::Require;

// Runs the UI loop (blocking for events, as the program does) until `done`;
// false when `limit` passed first.
bool RunUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(300))
{
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end)
            return false;
        if (!g_main_context_iteration(nullptr, FALSE))
            g_usleep(100);
    }
    return true;
}

struct Round {
    double idleMs = 0; // Cancel clicked -> the window idle again
    double goneMs = -1; // Cancel clicked -> nothing of the copy in the target
    double cleanedMs = 0; // Cancel clicked -> the partial copy removed
};

// One cancel a quarter of the way; the benchmark ends with a message instead
// of a figure when the work did not happen as it should.
Round CancelOnce(TavixFiler::TavixFilerWindow& filer, const std::string& source, const std::string& target, int files)
{
    Round round;
    fs::create_directories(target);
    T::GetClipboard()->SetFiles({source}, false);
    filer.PasteIntoFolder(target);
    const bool underWay = RunUntil([&] {
        const auto running = filer.fileWork->Running();
        return running.empty() || running[0].progress.itemsDone >= files / 4;
    });
    const auto cancel = T::Testing::FindElement(*filer.window, "tfl-task-cancel-0");
    Require(underWay && !filer.fileWork->Running().empty() && cancel, "the copy was not running a quarter of the way");
    const auto pane = T::Testing::FindElement(*filer.window, "tfl-tasks");
    const auto start = Clock::now();
    T::Testing::Click(*cancel);
    // Looked at whenever the loop turns until the copy is gone from the target.
    const auto watch = [&] {
        std::error_code ec;
        if (round.goneMs < 0 && fs::directory_iterator(target, ec) == fs::directory_iterator() && !ec)
            round.goneMs = tavix_bench::Ms(start, Clock::now());
    };
    // Idle: the row is gone, no work shows as running, and the UI thread gets
    // back to its loop (an idle callback of the lowest priority runs).
    bool turned = false;
    bool idle = RunUntil([&] {
        watch();
        return !pane->IsVisible() && filer.fileWork->Running().empty();
    });
    if (idle) {
        g_idle_add_full(
            G_PRIORITY_LOW,
            +[](gpointer flag) -> gboolean {
                *static_cast<bool*>(flag) = true;
                return G_SOURCE_REMOVE;
            },
            &turned, nullptr);
        idle = RunUntil([&] {
                   watch();
                   return turned;
               }) &&
            !pane->IsVisible();
    }
    round.idleMs = tavix_bench::Ms(start, Clock::now());
    Require(idle, "the window did not get idle after Cancel");
    // The task ends first; the partial item is then removed by the file
    // operations' own remover, which the window does not wait for.
    Require(RunUntil([&] {
                watch();
                return filer.fileWork->Idle() && T::WaitForFileCleanup(0);
            }),
            "the clean-up did not end");
    round.cleanedMs = tavix_bench::Ms(start, Clock::now());
    watch();
    std::error_code ec;
    const auto left = std::distance(fs::directory_iterator(target, ec), fs::directory_iterator());
    Require(!ec && left == 0, std::to_string(left) + " items of the cancelled copy were left behind");
    return round;
}

void Measure(const std::string& home, const std::string& source, int files, const char* load)
{
    auto filer = std::make_unique<TavixFiler::TavixFilerWindow>();
    Require(filer->Initialize(home), "the window could not be made");
    filer->Show();
    Require(T::Testing::WaitForLayout(*filer->window), "the window was not laid out");
    std::vector<double> idle, gone, cleaned;
    const int rounds = EnvInt("TAVIX_BENCH_BLOCKS", 8);
    for (int i = 0; i < rounds; ++i) {
        const Round round = CancelOnce(*filer, source, home + "/target-" + std::to_string(i), files);
        idle.push_back(round.idleMs);
        gone.push_back(round.goneMs);
        cleaned.push_back(round.cleanedMs);
    }
    filer->window->Close();
    filer.reset();
    T::Testing::ProcessEvents();
    const tavix_bench::RatioResult r = tavix_bench::SummariseSamples(idle);
    std::printf("  %-44s median %.1f ms  95%% [%.1f, %.1f] over %zu runs, worst %.1f  (goal < 200 ms: %s); %s\n",
                (std::string("cancel -> idle window, ") + load).c_str(), r.median, r.low, r.high, idle.size(),
                *std::max_element(idle.begin(), idle.end()), tavix_bench::Verdict(r, 200, tavix_bench::Goal::AtMost),
                tavix_bench::MachineLoad().c_str());
    const tavix_bench::RatioResult g = tavix_bench::SummariseSamples(gone);
    std::printf("  %-44s median %.1f ms  95%% [%.1f, %.1f] over %zu runs  (goal < 200 ms: %s)\n",
                (std::string("cancel -> nothing in the target, ") + load).c_str(), g.median, g.low, g.high, gone.size(),
                tavix_bench::Verdict(g, 200, tavix_bench::Goal::AtMost));
    std::printf("  %-44s median %.1f ms (in the background; nothing left behind)\n",
                (std::string("cancel -> partial copy removed, ") + load).c_str(), tavix_bench::Median(cleaned));
}

} // namespace

int main()
{
    tavix_test_ui::VirtualDisplay display;
    const std::string home = tavix_bench::MakeTempFolder("filer-window");
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    T::TavixCanvasWindowsApplication app;
    Require(app.Initialize("bench_filer_window"), "cannot start on the virtual display");
    const int files = EnvInt("TAVIX_BENCH_CANCEL_FILES", 20000);
    const std::string source = home + "/tree";
    tavix_bench::MakeTree(source, files, 16, "txt");
    std::printf("cancel of a copy of %d files in the window\n", files);
    Measure(home, source, files, "quiet");
    {
        tavix_bench::BusyMachine busy;
        Measure(home, source, files, "one busy process per core");
    }
    std::error_code ec;
    fs::remove_all(home, ec);
    return 0;
}
