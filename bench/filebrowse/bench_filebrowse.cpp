// File-browsing benchmarks on a private Xvfb display, printed beside their goals:
//   - a folder of 100,000 files opened in the file list (details view, sorted by
//     name) until its rows are drawn: goal under 1 s and under 200 MB added;
//     beside listing the folder with readdir and stat alone, in alternating
//     blocks: median ratio with its 95 % interval (goal at most 3 times);
//   - scrolling that list from top to bottom, page by page (a page: the
//     scroll and the window's frame that draws it, until the X server has
//     drawn it): goal under 4 ms a page on a quiet machine, under 8 ms with
//     one busy process per core beside it (medians with their 95 % intervals);
//   - the same folder in the medium icons view (the file manager's default):
//     shown (goal under 1 s) and scrolled page by page: goal under 8 ms a
//     page quiet, under one 60 Hz frame (16 ms) busy;
//   - the same folder with 2,000 real pictures among its files in extra large
//     icons, thumbnails on: shown, scrolled (the icon grid's goals) while the
//     thumbnails are made, and the UI thread's longest stall meanwhile.
// With an argument, only that part: "details", "icons" or "thumbnails"; for a
// quick run, TAVIX_BENCH_LIST_FILES files instead of 100,000.
// A part whose folder is not shown whole fails instead of printing a figure.
// The media viewer has its own (bench/viewer).
#include <dirent.h>
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BenchFiles.h"
#include "BenchMachine.h"
#include "Ratio.h"
#include "Timing.h"
#include "TavixCanvas/FilerWidget.h"
#include "TavixCanvas/TavixCanvasUI.h"
#include "TavixCanvas/Testing.h"
#include "UiStall.h"
#include "WorkDone.h"
#include "tavix_test_ui/VirtualDisplay.h"

namespace {

namespace T = TavixCanvas;
using Clock = std::chrono::steady_clock;

using tavix_bench::Ms;

using tavix_bench::Median;

double Percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

double ResidentMb()
{
    long pages = 0;
    long resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The folder's files: 100,000, or TAVIX_BENCH_LIST_FILES for a quick run.
int FileCount()
{
    static const int count = tavix_bench::EnvInt("TAVIX_BENCH_LIST_FILES", 100000);
    return count;
}

// Empty files with names of several shapes.
void FillFolder(const std::string& folder, int count)
{
    static const char* const kExtensions[] = {"txt", "jpg", "pdf", "cpp", "png", "mp3", "docx", "tar.gz"};
    char name[96];
    for (int i = 0; i < count; ++i) {
        switch (i % 4) {
        case 0: std::snprintf(name, sizeof name, "Report %d final.%s", i, kExtensions[i % 8]); break;
        case 1: std::snprintf(name, sizeof name, "IMG_%06d.%s", i, kExtensions[i % 8]); break;
        case 2: std::snprintf(name, sizeof name, "notes-%d-v%d.%s", i / 7, i % 13, kExtensions[i % 8]); break;
        default: std::snprintf(name, sizeof name, "%c%d data.%s", 'a' + i % 26, i, kExtensions[i % 8]); break;
        }
        const int fd = open((folder + "/" + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd >= 0) {
            close(fd);
        }
    }
}

double ReaddirAndStat(const std::string& folder)
{
    const auto start = Clock::now();
    DIR* dir = opendir(folder.c_str());
    long total = 0;
    struct stat st { };
    while (const dirent* e = readdir(dir)) {
        if (fstatat(dirfd(dir), e->d_name, &st, 0) == 0) {
            total += st.st_size + 1;
        }
    }
    closedir(dir);
    const auto end = Clock::now();
    if (total < 0) {
        std::puts("");
    }
    return Ms(start, end);
}

// The list reads a folder in the background: until it is shown, with
// `expected` entries when that is given.
void ListNow(T::TavixCanvasFilerWidget& filer, const std::string& folder, std::size_t expected = 0)
{
    filer.SetPath(folder);
    tavix_bench::Require(T::Testing::WaitUntil([&] { return !filer.IsListing(); }, std::chrono::seconds(60)),
                         folder + " was not listed within 60 s");
    tavix_bench::Require(expected == 0 || filer.GetEntries().size() == expected,
                         folder + ": " + std::to_string(filer.GetEntries().size()) + " entries listed instead of " +
                             std::to_string(expected));
}

// Lays the window out and draws it completely, as the screen would.
void DrawWindow(T::TavixCanvasWindowBase& window)
{
    window.UpdateLayout();
    GtkWidget* w = window.GetGtkWindow();
    T::Testing::ProcessEvents();
    gtk_container_check_resize(GTK_CONTAINER(w)); // the allocation GTK would make before the next frame
    const int width = gtk_widget_get_allocated_width(w);
    const int height = gtk_widget_get_allocated_height(w);
    tavix_bench::Require(width > 1 && height > 1, "the window has no size to draw");
    // One buffer kept from frame to frame, as the screen's is.
    static cairo_surface_t* surface = nullptr;
    if (!surface || cairo_image_surface_get_width(surface) != width ||
        cairo_image_surface_get_height(surface) != height) {
        if (surface) {
            cairo_surface_destroy(surface);
        }
        surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    }
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(w, cr);
    cairo_destroy(cr);
}

std::shared_ptr<T::TavixCanvasWindowBase> Window(int width, int height)
{
    T::WindowConfig config;
    config.title = "bench";
    config.width = width;
    config.height = height;
    config.x = 0;
    config.y = 0;
    auto window = T::CreateWindow(config);
    tavix_bench::Require(window != nullptr, "the window could not be made");
    window->GetLayout().SetFlexDirection(2).SetFlexAlignItems(3);
    window->Show();
    tavix_bench::Require(T::Testing::WaitForLayout(*window), "the window was not laid out");
    return window;
}

// Real pictures among the folder's files: every 50th name becomes a JPEG.
int AddPictures(const std::string& folder)
{
    const std::string source = folder + "/.template.jpg";
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 640, 480);
    gdk_pixbuf_fill(pixbuf, 0x4080c0ff);
    const bool saved = gdk_pixbuf_save(pixbuf, source.c_str(), "jpeg", nullptr, nullptr) != FALSE;
    g_object_unref(pixbuf);
    if (!saved) {
        return 0;
    }
    int added = 0;
    char name[96];
    for (int i = 0; i < FileCount(); i += 50) {
        std::snprintf(name, sizeof name, "/Photo %06d.jpg", i);
        std::error_code ec;
        if (std::filesystem::copy_file(source, folder + name, ec)) {
            ++added;
        }
    }
    std::filesystem::remove(source);
    return added;
}

// Median and 95 % interval of a figure with a goal it must stay under.
void PrintWithGoal(const char* label, const std::vector<double>& ms, double goal, const std::string& note)
{
    const tavix_bench::RatioResult r = tavix_bench::SummariseSamples(ms);
    std::printf("%s: median %.2f ms, 95%% [%.2f, %.2f] over %zu, 95th percentile %.2f ms (goal < %.0f ms: %s); %s\n",
                label, r.median, r.low, r.high, ms.size(), Percentile(ms, 0.95), goal,
                r.high < goal       ? "met"
                    : r.low >= goal ? "MISSED"
                                    : "undecided",
                note.c_str());
}

// A page of scrolling: its goal on a quiet machine, and beside one busy
// process per core.
struct PageGoals {
    double quiet;
    double busy;
};
constexpr PageGoals kDetailsPage{4.0, 8.0};
constexpr PageGoals kGridPage{8.0, 16.0};

struct Scene {
    std::string folder;
    std::shared_ptr<T::TavixCanvasWindowBase> window;
    std::shared_ptr<T::TavixCanvasFilerWidget> filer;
    std::size_t entries = 0; // of the folder, as listed
};

void ScrollThrough(Scene& scene, const char* label, PageGoals goals);

void Details(Scene& scene)
{
    T::TavixCanvasFilerWidget& filer = *scene.filer;
    filer.SetViewType(T::FilerViewType::Details);
    DrawWindow(*scene.window);
    double addedMb = -1.0;
    const auto showing = [&] {
        ListNow(filer, "/"); // away first, so every run lists afresh
        DrawWindow(*scene.window);
        const double before = ResidentMb();
        const auto start = Clock::now();
        ListNow(filer, scene.folder, scene.entries);
        DrawWindow(*scene.window);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (addedMb < 0) {
            addedMb = ResidentMb() - before;
        }
        return seconds;
    };
    const auto listing = [&] { return ReaddirAndStat(scene.folder) / 1000.0; };
    const tavix_bench::RatioResult shown = tavix_bench::CompareAlternating(10, 1, showing, listing);
    const double shownMs = tavix_bench::MedianOf(shown.ours) * 1000.0;
    std::printf("file list: %d-file folder shown (details, by name): %.1f ms (goal < 1000 ms: %s)\n", FileCount(),
                shownMs, shownMs < 1000.0 ? "met" : "not met");
    tavix_bench::PrintRatio("file list shown / readdir + stat", shown, 3.0, tavix_bench::Goal::AtMost);
    std::printf("file list: memory added by the first showing: %.1f MB (goal < 200 MB)\n", addedMb);
    ScrollThrough(scene, "file list", kDetailsPage);
}

// The icon grid: the same folder shown and scrolled.
void Icons(Scene& scene)
{
    T::TavixCanvasFilerWidget& filer = *scene.filer;
    filer.SetViewType(T::FilerViewType::MediumIcons);
    DrawWindow(*scene.window);
    std::vector<double> icons;
    for (int round = 0; round < 3; ++round) {
        ListNow(filer, "/");
        DrawWindow(*scene.window);
        const auto start = Clock::now();
        ListNow(filer, scene.folder, scene.entries);
        DrawWindow(*scene.window);
        icons.push_back(Ms(start, Clock::now()));
    }
    std::printf("icon grid: %d-file folder shown (medium icons, by name): %.1f ms (goal < 1000 ms)\n", FileCount(),
                Median(icons));
    ScrollThrough(scene, "icon grid", kGridPage);
}

// Extra large icons with thumbnails: real pictures among the files, their
// thumbnails made while the grid scrolls.
void Thumbnails(Scene& scene)
{
    T::TavixCanvasFilerWidget& filer = *scene.filer;
    const int pictures = AddPictures(scene.folder);
    tavix_bench::Require(pictures == (FileCount() + 49) / 50,
                         "only " + std::to_string(pictures) + " pictures could be made");
    scene.entries += static_cast<std::size_t>(pictures);
    std::printf("icon grid: %d real pictures added\n", pictures);
    filer.SetViewType(T::FilerViewType::ExtraLargeIcons);
    ListNow(filer, "/");
    DrawWindow(*scene.window);
    const auto start = Clock::now();
    ListNow(filer, scene.folder, scene.entries);
    DrawWindow(*scene.window);
    std::printf("thumbnails: %d-file folder shown (extra large icons, by name): %.1f ms (goal < 1000 ms)\n",
                FileCount(), Ms(start, Clock::now()));
    ScrollThrough(scene, "thumbnails", kGridPage);
}

void FileList(const std::string& only)
{
    Scene scene;
    scene.folder = tavix_bench::MakeTempFolder("list");
    std::printf("preparing %d files...\n", FileCount());
    FillFolder(scene.folder, FileCount());
    scene.entries = static_cast<std::size_t>(FileCount());
    ReaddirAndStat(scene.folder); // warm: both sides read a cached folder

    scene.window = Window(1200, 800);
    scene.filer = std::make_shared<T::TavixCanvasFilerWidget>("filer", 0, 0, 0, 0);
    scene.filer->EditItem().SetFlexGrow(1.0f).SetFlexShrink(1.0f);
    scene.filer->SetSort(T::FilerSortField::Name, true);
    scene.window->AddChild(scene.filer);
    if (only.empty() || only == "details")
        Details(scene);
    if (only.empty() || only == "icons")
        Icons(scene);
    if (only.empty() || only == "thumbnails")
        Thumbnails(scene);
    scene.window->Close();
    T::Testing::ProcessEvents();
    std::error_code ec;
    std::filesystem::remove_all(scene.folder, ec);
}

// The window's next frame that draws the view: from the start of its paint
// until the X server has drawn it, as the screen shows it. The frame clock
// may wait for its next slot first; that wait is not the frame's work.
class NextFrame {
public:
    NextFrame(GtkWidget* window, GtkWidget* view)
        : clock_(gtk_widget_get_frame_clock(window)), view_(view), display_(gtk_widget_get_display(window))
    {
        tavix_bench::Require(clock_ != nullptr, "the window has no frame clock");
        starts_ = g_signal_connect(clock_, "before-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer data) {
                                       auto* self = static_cast<NextFrame*>(data);
                                       self->start_ = Clock::now();
                                       self->cpuStart_ = tavix_bench::ThreadCpuSeconds();
                                       self->drew_ = false;
                                   }),
                                   this);
        // A hook sees every emission, also those a handler of the view's own
        // ends; a handler makes GTK emit the signal instead of calling the
        // view's drawing directly.
        handler_ = g_signal_connect(
            view_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer) -> gboolean { return FALSE; }), nullptr);
        drawSignal_ = g_signal_lookup("draw", GTK_TYPE_WIDGET);
        draws_ = g_signal_add_emission_hook(
            drawSignal_, 0,
            +[](GSignalInvocationHint*, guint, const GValue* values, gpointer data) -> gboolean {
                auto* self = static_cast<NextFrame*>(data);
                if (g_value_get_object(&values[0]) == self->view_) {
                    self->drew_ = true;
                }
                return TRUE;
            },
            this, nullptr);
        ends_ = g_signal_connect(clock_, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer data) {
                                     auto* self = static_cast<NextFrame*>(data);
                                     if (!self->drew_ || self->done_) {
                                         return;
                                     }
                                     gdk_display_sync(self->display_);
                                     self->ms_ = Ms(self->start_, Clock::now());
                                     self->cpuMs_ = (tavix_bench::ThreadCpuSeconds() - self->cpuStart_) * 1000.0;
                                     self->done_ = true;
                                 }),
                                 this);
    }
    ~NextFrame()
    {
        g_signal_handler_disconnect(clock_, starts_);
        g_signal_remove_emission_hook(drawSignal_, draws_);
        g_signal_handler_disconnect(view_, handler_);
        g_signal_handler_disconnect(clock_, ends_);
    }
    NextFrame(const NextFrame&) = delete;
    NextFrame& operator=(const NextFrame&) = delete;

    // Waits for the frame: its wall and processor milliseconds.
    std::pair<double, double> Wait()
    {
        done_ = false;
        tavix_bench::Require(T::Testing::WaitUntil([&] { return done_; }, std::chrono::seconds(10)),
                             "the window drew no frame of the view within 10 s");
        return {ms_, cpuMs_};
    }

private:
    GdkFrameClock* clock_;
    GtkWidget* view_;
    GdkDisplay* display_;
    gulong starts_ = 0;
    gulong handler_ = 0;
    guint drawSignal_ = 0;
    gulong draws_ = 0;
    gulong ends_ = 0;
    Clock::time_point start_;
    double cpuStart_ = 0.0;
    bool drew_ = false;
    bool done_ = false;
    double ms_ = 0.0;
    double cpuMs_ = 0.0;
};

// Shows the folder, then scrolls from the top to the bottom, one page at a
// time; the time of each page: the scroll, then the window's frame that
// draws it (what a user's scroll costs; the view is drawn once).
// `cpu`, when given, gets the UI thread's processor time of each page: what
// the page costs whatever else the machine runs.
std::vector<double> ScrollPages(Scene& scene, tavix_bench::UiStall* stall = nullptr, std::vector<double>* cpu = nullptr)
{
    T::TavixCanvasFilerWidget& filer = *scene.filer;
    ListNow(filer, scene.folder, scene.entries);
    DrawWindow(*scene.window);
    T::Testing::ProcessEvents(); // the frame the showing asked for
    if (stall) {
        stall->Start();
    }
    const double range = filer.GetScrollRange();
    GtkAdjustment* adjustment =
        gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(gtk_widget_get_parent(filer.GetViewWidget())));
    const double page = gtk_adjustment_get_page_size(adjustment);
    tavix_bench::Require(range > 0 && page > 0, "the view has nothing to scroll");
    filer.ScrollTo(0.0);
    T::Testing::ProcessEvents();
    NextFrame frame(scene.window->GetGtkWindow(), filer.GetViewWidget());
    std::vector<double> pages;
    for (double at = page; at < range + page; at += page) {
        const double cpuStart = tavix_bench::ThreadCpuSeconds();
        const auto start = Clock::now();
        filer.ScrollTo(std::min(at, range));
        const double scrollMs = Ms(start, Clock::now());
        const double scrollCpuMs = (tavix_bench::ThreadCpuSeconds() - cpuStart) * 1000.0;
        const auto [frameMs, frameCpuMs] = frame.Wait();
        pages.push_back(scrollMs + frameMs);
        if (cpu) {
            cpu->push_back(scrollCpuMs + frameCpuMs);
        }
    }
    tavix_bench::Require(gtk_adjustment_get_value(adjustment) + 1.0 >= range,
                         "the view did not scroll to its end (at " +
                             std::to_string(gtk_adjustment_get_value(adjustment)) + " of " + std::to_string(range) +
                             ")");
    return pages;
}

void ScrollThrough(Scene& scene, const char* label, PageGoals goals)
{
    const std::string quietLoad = tavix_bench::MachineLoad();
    tavix_bench::UiStall stall;
    std::vector<double> cpu;
    const std::vector<double> quiet = ScrollPages(scene, &stall, &cpu);
    stall.Stop();
    double total = 0.0;
    for (const double ms : quiet) {
        total += ms;
    }
    std::printf("%s: scrolled top to bottom in %zu pages: %.0f ms; longest UI-thread stall %.1f ms\n", label,
                quiet.size(), total, stall.Longest());
    PrintWithGoal((std::string(label) + ": a page of scrolling, quiet").c_str(), quiet, goals.quiet, quietLoad);
    PrintWithGoal((std::string(label) + ": a page of scrolling, UI thread's processor time").c_str(), cpu, goals.quiet,
                  "the same pages");
    std::vector<double> busy;
    std::size_t spinners = 0;
    std::string busyLoad;
    {
        tavix_bench::BusyMachine machine;
        spinners = machine.Count();
        busy = ScrollPages(scene);
        busyLoad = tavix_bench::MachineLoad();
    }
    PrintWithGoal((std::string(label) + ": a page of scrolling, busy").c_str(), busy, goals.busy,
                  std::to_string(spinners) + " spinning processes, " + busyLoad);
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each figure as soon as it is known
    const std::string only = argc > 1 ? argv[1] : "";
    if (!only.empty() && only != "details" && only != "icons" && only != "thumbnails") {
        std::fprintf(stderr, "usage: bench_filebrowse [details | icons | thumbnails]\n");
        return 2;
    }
    tavix_test_ui::VirtualDisplay display;
    T::TavixCanvasWindowsApplication app;
    tavix_bench::Require(app.Initialize("bench_filebrowse"), "cannot start on the virtual display");
    FileList(only);
    return 0;
}
