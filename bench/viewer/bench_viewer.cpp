// The media viewer on a private Xvfb display, printed beside its goals:
//   - a folder of 2,000 pictures opened to the first one: goal under 300 ms
//     (pictures not shown are not decoded);
//   - stepping through 20 12-megapixel JPEGs, the next one asked for as soon as
//     the one before is on the screen: the longest gap between the ticks of a
//     10 ms timer on the UI thread (goal under 50 ms), and the time until the
//     next picture is drawn beside a bare GdkPixbuf decode of the same file to
//     the same size (goal within 1.3 times). The two run in alternating blocks;
//     the median of the blocks' ratios is printed with its 95 % interval and
//     the machine's load.
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BenchMachine.h"
#include "Timing.h"
#include "TavixCanvas/MediaViewer.h"
#include "TavixCanvas/TavixCanvasUI.h"
#include "TavixCanvas/Testing.h"
#include "UiStall.h"
#include "WorkDone.h"
#include "tavix_test_ui/VirtualDisplay.h"

namespace {

namespace T = TavixCanvas;
using Clock = std::chrono::steady_clock;

using tavix_bench::Ms;

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0.0 : n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

// The median of `v` with a 95 % interval from resampling.
struct Interval {
    double median = 0.0;
    double low = 0.0;
    double high = 0.0;
};

Interval MedianInterval(const std::vector<double>& v)
{
    Interval result;
    result.median = Median(v);
    std::mt19937 random(12345);
    std::uniform_int_distribution<std::size_t> pick(0, v.size() - 1);
    std::vector<double> medians;
    std::vector<double> sample(v.size());
    for (int round = 0; round < 2000; ++round) {
        for (double& x : sample) {
            x = v[pick(random)];
        }
        medians.push_back(Median(sample));
    }
    std::sort(medians.begin(), medians.end());
    result.low = medians[medians.size() * 25 / 1000];
    result.high = medians[medians.size() * 975 / 1000];
    return result;
}

double LoadAverage()
{
    double load = -1.0;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) {
            load = -1.0;
        }
        std::fclose(f);
    }
    return load;
}

void SavePicture(const std::string& path, const char* type, int width, int height, int seed)
{
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    unsigned noise = static_cast<unsigned>(seed) * 2654435761u + 1u;
    for (int y = 0; y < height; ++y) {
        guchar* p = pixels + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = 0; x < width; ++x, p += 3) {
            noise = noise * 1103515245u + 12345u; // some texture, so the JPEG is a real one
            p[0] = static_cast<guchar>((x * 255 / width + (noise >> 28)) & 0xFF);
            p[1] = static_cast<guchar>((y * 255 / height + seed * 40) & 0xFF);
            p[2] = static_cast<guchar>(((x + y) / 8 + (noise >> 26)) & 0xFF);
        }
    }
    const gboolean saved = std::string(type) == "jpeg"
        ? gdk_pixbuf_save(pixbuf, path.c_str(), type, nullptr, "quality", "90", nullptr)
        : gdk_pixbuf_save(pixbuf, path.c_str(), type, nullptr, nullptr); // PNG takes no quality
    g_object_unref(pixbuf);
    tavix_bench::Require(saved != FALSE, "cannot save " + path);
}

void DrawWindow(T::TavixCanvasWindowBase& window)
{
    window.UpdateLayout();
    T::Testing::ProcessEvents();
    gtk_container_check_resize(GTK_CONTAINER(window.GetGtkWindow()));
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

void FolderOf2000()
{
    const std::string pictures = tavix_bench::MakeTempFolder("pictures");
    std::printf("preparing 2,000 pictures...\n");
    SavePicture(pictures + "/template.png", "png", 640, 480, 1);
    for (int i = 0; i < 2000; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "/photo %04d.png", i);
        std::error_code ec;
        std::filesystem::copy_file(pictures + "/template.png", pictures + name, ec);
        tavix_bench::Require(!ec, "cannot copy a picture: " + ec.message());
    }
    std::filesystem::remove(pictures + "/template.png");

    auto window = Window(1200, 800);
    auto viewer = std::make_shared<T::TavixCanvasMediaViewer>("viewer", 0, 0, 0, 0);
    viewer->EditItem().SetFlexGrow(1.0f).SetFlexShrink(1.0f);
    window->AddChild(viewer);
    DrawWindow(*window);
    std::vector<double> first;
    for (int round = 0; round < 5; ++round) {
        viewer->SetFiles({}, 0);
        DrawWindow(*window);
        const auto start = Clock::now();
        viewer->OpenFolder(pictures, "");
        tavix_bench::Require(T::Testing::WaitUntil([&] { return viewer->GetState() == T::MediaViewerState::Image; },
                                                   std::chrono::seconds(30)),
                             "the folder's first picture was not shown within 30 s");
        DrawWindow(*window);
        first.push_back(Ms(start, Clock::now()));
    }
    std::printf("viewer: first picture of a 2,000-picture folder shown: %.1f ms (goal < 300 ms)\n", Median(first));
    window->Close();
    T::Testing::ProcessEvents();
    std::error_code ec;
    std::filesystem::remove_all(pictures, ec);
}

void Stepping()
{
    const std::string photos = tavix_bench::MakeTempFolder("photos");
    std::printf("preparing 20 12-megapixel JPEGs...\n");
    const int kPhotos = 20;
    for (int i = 0; i < kPhotos; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "/photo %02d.jpg", i);
        SavePicture(photos + name, "jpeg", 4000, 3000, i);
    }

    auto window = Window(1200, 800);
    auto viewer = std::make_shared<T::TavixCanvasMediaViewer>("viewer", 0, 0, 0, 0);
    viewer->EditItem().SetFlexGrow(1.0f).SetFlexShrink(1.0f);
    window->AddChild(viewer);
    DrawWindow(*window);
    GtkWidget* area = viewer->GetPictureWidget();
    // Drawn: the picture area painted after the picture came.
    std::uint64_t draws = 0;
    g_signal_connect_after(area, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer counter) -> gboolean {
                               ++*static_cast<std::uint64_t*>(counter);
                               return FALSE;
                           }),
                           &draws);

    tavix_bench::UiStall heartbeat;
    std::vector<double> ratios;
    std::vector<double> allSteps;
    std::vector<double> allDecodes;
    const int kBlocks = 10;
    const double load = LoadAverage();
    for (int block = 0; block < kBlocks; ++block) {
        // Ours: the next picture as soon as the one before is drawn.
        viewer->OpenFolder(photos, "");
        tavix_bench::Require(T::Testing::WaitUntil([&] { return viewer->GetState() == T::MediaViewerState::Image; },
                                                   std::chrono::seconds(30)),
                             "the folder's first picture was not shown within 30 s");
        DrawWindow(*window);
        const int boxWidth = gtk_widget_get_allocated_width(area);
        const int boxHeight = gtk_widget_get_allocated_height(area);
        std::vector<double> steps;
        heartbeat.Start();
        for (int i = 1; i < kPhotos; ++i) {
            const auto start = Clock::now();
            viewer->ShowNext();
            bool presented = false;
            std::uint64_t drawsAtPresent = 0;
            while (true) {
                tavix_bench::Require(Clock::now() - start < std::chrono::seconds(60),
                                     "the next picture was not drawn within 60 s");
                g_main_context_iteration(nullptr, TRUE);
                if (!presented && viewer->GetState() == T::MediaViewerState::Image) {
                    presented = true;
                    drawsAtPresent = draws;
                }
                if (presented && draws > drawsAtPresent) {
                    break;
                }
            }
            steps.push_back(Ms(start, Clock::now()));
        }
        heartbeat.Stop();
        // The anchor: a bare decode of the same files to the same size.
        std::vector<double> decodes;
        for (int i = 1; i < kPhotos; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "/photo %02d.jpg", i);
            const auto start = Clock::now();
            GdkPixbuf* decoded =
                gdk_pixbuf_new_from_file_at_scale((photos + name).c_str(), boxWidth, boxHeight, TRUE, nullptr);
            decodes.push_back(Ms(start, Clock::now()));
            tavix_bench::Require(decoded != nullptr, std::string("cannot decode") + name);
            g_object_unref(decoded);
        }
        ratios.push_back(Median(steps) / Median(decodes));
        allSteps.insert(allSteps.end(), steps.begin(), steps.end());
        allDecodes.insert(allDecodes.end(), decodes.begin(), decodes.end());
    }
    const Interval ratio = MedianInterval(ratios);
    std::printf("viewer: next 12 MP JPEG drawn: median %.1f ms; bare decode to the same size %.1f ms\n",
                Median(allSteps), Median(allDecodes));
    std::printf("viewer: ratio %.2f (95%% interval %.2f-%.2f, %d alternating blocks, load %.2f) (goal <= 1.30: %s)\n",
                ratio.median, ratio.low, ratio.high, kBlocks, load, ratio.high <= 1.30 ? "met" : "not met");
    std::printf("viewer: longest UI-thread stall while stepping: %.1f ms (goal < 50 ms: %s)\n", heartbeat.Longest(),
                heartbeat.Longest() < 50.0 ? "met" : "not met");
    window->Close();
    T::Testing::ProcessEvents();
    std::error_code ec;
    std::filesystem::remove_all(photos, ec);
}

} // namespace

int main()
{
    tavix_test_ui::VirtualDisplay display;
    T::TavixCanvasWindowsApplication app;
    tavix_bench::Require(app.Initialize("bench_viewer"), "cannot start on the virtual display");
    FolderOf2000();
    Stepping();
    return 0;
}
