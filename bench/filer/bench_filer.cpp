// TavixFiler benchmarks, printed beside their goals:
//   - the search field's search for a substring below a tree of 200,000 files,
//     beside `find ROOT -iname '*substring*'` on the same tree in the same run:
//     goal within 1.5 times find;
//   - a folder of 100,000 files opened in a new tab of the window (on a private
//     Xvfb display) until the window is drawn: goal under 1 s.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchMachine.h"
#include "Timing.h"
#include "TavixCanvas/FileBrowsing.h"
#include "TavixCanvas/TavixCanvasUI.h"
#include "TavixCanvas/Testing.h"
#include "TavixFilerLogic.h"
#include "TavixFilerWindow.h"
#include "tavix_test_ui/VirtualDisplay.h"

extern char** environ;

namespace {

namespace T = TavixCanvas;
using Clock = std::chrono::steady_clock;

using tavix_bench::Ms;

double CpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void CreateEmpty(const std::string& path)
{
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0)
        close(fd);
}

// 200,000 files in 2,000 folders (20 top folders of 100), names of several
// shapes; every 1,000th name holds "Needle" in some letter case, so the search
// finds 200 and walks the whole tree.
std::size_t BuildTree(const std::string& root)
{
    static const char* const kNeedles[] = {"needle", "Needle", "NEEDLE", "neEdle"};
    std::size_t files = 0;
    char name[128];
    for (int top = 0; top < 20; ++top) {
        for (int sub = 0; sub < 100; ++sub) {
            std::snprintf(name, sizeof name, "%s/Project %02d/part-%03d", root.c_str(), top, sub);
            std::filesystem::create_directories(name);
            const std::string folder = name;
            for (int i = 0; i < 100; ++i, ++files) {
                const int n = (top * 100 + sub) * 100 + i;
                if (n % 1000 == 7)
                    std::snprintf(name, sizeof name, "/a %s in the hay %d.txt", kNeedles[n % 4], n);
                else if (n % 3 == 0)
                    std::snprintf(name, sizeof name, "/IMG_%06d.jpg", n);
                else if (n % 3 == 1)
                    std::snprintf(name, sizeof name, "/report-%d-final.pdf", n);
                else
                    std::snprintf(name, sizeof name, "/notes %d.md", n);
                CreateEmpty(folder + name);
            }
        }
    }
    return files;
}

// find ROOT -iname '*needle*', its output read and dropped; the time to its end.
double RunFind(const std::string& root, const std::string& pattern)
{
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    const char* argv[] = {"find", root.c_str(), "-iname", pattern.c_str(), nullptr};
    const auto start = Clock::now();
    pid_t pid = 0;
    const int started = posix_spawnp(&pid, "find", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (started != 0) {
        close(pipeFds[0]);
        return -1;
    }
    char buffer[65536];
    while (read(pipeFds[0], buffer, sizeof buffer) > 0) {
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return Ms(start, Clock::now());
}

void Search()
{
    const std::string root = tavix_bench::MakeTempFolder("filer-search");
    const auto built = Clock::now();
    const std::size_t files = BuildTree(root);
    std::printf("search: fixture of %zu files built in %.0f ms\n", files, Ms(built, Clock::now()));

    std::size_t found = 0;
    RunFind(root, "*needle*"); // both walks start from a warm cache
    T::SearchFileNames(root, "needle");
    std::vector<double> ours, find;
    for (int round = 0; round < 7; ++round) {
        const auto start = Clock::now();
        found = T::SearchFileNames(root, "needle").paths.size();
        ours.push_back(Ms(start, Clock::now()));
        find.push_back(RunFind(root, "*needle*"));
    }
    const double a = Median(ours);
    const double b = Median(find);
    if (b <= 0) {
        std::printf("search: %zu results in %.1f ms; find could not be run\n", found, a);
    } else {
        std::printf("search: %zu results below %zu files in %.1f ms; find -iname %.1f ms; ratio %.2f (goal <= 1.50)\n",
                    found, files, a, b, a / b);
    }
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

// Lays the window out and draws it completely, as the screen would.
void DrawWindow(T::TavixCanvasWindowBase& window)
{
    window.UpdateLayout();
    GtkWidget* w = window.GetGtkWindow();
    T::Testing::ProcessEvents();
    gtk_container_check_resize(GTK_CONTAINER(w));
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, gtk_widget_get_allocated_width(w),
                                                          gtk_widget_get_allocated_height(w));
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(w, cr);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

void NewTab()
{
    const std::string home = tavix_bench::MakeTempFolder("filer-home");
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    const std::string big = home + "/Big folder";
    std::filesystem::create_directories(big);
    char name[64];
    for (int i = 0; i < 100000; ++i) {
        std::snprintf(name, sizeof name, "/%s %06d.%s", i % 2 ? "IMG" : "Report", i, i % 3 ? "jpg" : "pdf");
        CreateEmpty(big + name);
    }

    std::vector<double> times, cpu;
    for (int round = 0; round < 3; ++round) {
        T::TavixFilerWindow filer;
        if (!filer.Initialize(home)) {
            std::printf("tab: the window could not be made\n");
            return;
        }
        filer.Show();
        T::Testing::WaitForLayout(*filer.window);
        DrawWindow(*filer.window);
        const auto start = Clock::now();
        const double cpuStart = CpuMs();
        filer.AddNewTab(big, true);
        DrawWindow(*filer.window);
        times.push_back(Ms(start, Clock::now()));
        cpu.push_back(CpuMs() - cpuStart);
        if (filer.activeFiler->entries.size() != 100000)
            std::printf("tab: %zu entries listed instead of 100000\n", filer.activeFiler->entries.size());
        filer.window->Close();
        T::Testing::ProcessEvents();
    }
    // The processor time shows what a busy machine adds to the wall time.
    std::printf("tab: a folder of 100,000 files shown in a new tab in %.0f ms (goal < 1000 ms); %.0f ms of processor "
                "time\n",
                Median(times), Median(cpu));
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
}

} // namespace

// With an argument, only that part: "search" or "tab".
int main(int argc, char** argv)
{
    const std::string only = argc > 1 ? argv[1] : "";
    if (only.empty() || only == "search")
        Search();
    if (only == "search")
        return 0;
    tavix_test_ui::VirtualDisplay display;
    T::TavixCanvasWindowsApplication app;
    if (!app.Initialize("bench_filer")) {
        std::fprintf(stderr, "cannot start on the virtual display\n");
        return 1;
    }
    NewTab();
    return 0;
}
