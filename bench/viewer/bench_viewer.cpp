// The media viewer on a private Xvfb display, printed beside its goals:
//   - a folder of 2,000 pictures opened to the first one: goal under 300 ms
//     (pictures not shown are not decoded);
//   - stepping through 12-megapixel JPEGs, the next one asked for as soon as
//     the one before is on the screen: the longest gap between the ticks of a
//     10 ms timer on the UI thread (goal under 50 ms), and the time until the
//     next picture is drawn beside a bare GdkPixbuf decode of the same files to
//     the same size (goal within 1.3 times). The two take turns in many short
//     blocks (the first to go changing every block); the median of the blocks'
//     ratios is printed with its 95 % interval, its verdict and the load.
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BenchFiles.h"
#include "BenchMachine.h"
#include "Ratio.h"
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

using tavix_bench::MedianOf;
using tavix_bench::Ms;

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
    std::printf("viewer: first picture of a 2,000-picture folder shown: %.1f ms (goal < 300 ms)\n", MedianOf(first));
    window->Close();
    T::Testing::ProcessEvents();
    std::error_code ec;
    std::filesystem::remove_all(pictures, ec);
}

// The name of the i-th JPEG of the stepping folder.
std::string PhotoName(int i)
{
    char name[64];
    std::snprintf(name, sizeof name, "photo %02d.jpg", i);
    return name;
}

// One step: the next picture asked for, until it is drawn (`draws` counts the
// picture area's paintings); milliseconds.
double StepToNextPicture(T::TavixCanvasMediaViewer& viewer, const std::uint64_t& draws)
{
    const auto start = Clock::now();
    const std::string before = viewer.GetCurrentPath();
    viewer.ShowNext();
    tavix_bench::Require(viewer.GetCurrentPath() != before, "the viewer did not go on to the next picture");
    bool presented = false;
    std::uint64_t drawsAtPresent = 0;
    while (true) {
        tavix_bench::Require(Clock::now() - start < std::chrono::seconds(60),
                             "the next picture was not drawn within 60 s");
        g_main_context_iteration(nullptr, TRUE);
        if (!presented && viewer.GetState() == T::MediaViewerState::Image) {
            presented = true;
            drawsAtPresent = draws;
        }
        if (presented && draws > drawsAtPresent) {
            break;
        }
    }
    return Ms(start, Clock::now());
}

void Stepping()
{
    const std::string photos = tavix_bench::MakeTempFolder("photos");
    std::printf("preparing 20 12-megapixel JPEGs...\n");
    const int kPhotos = 20;
    for (int i = 0; i < kPhotos; ++i) {
        SavePicture(photos + "/" + PhotoName(i), "jpeg", 4000, 3000, i);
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
    // The opened picture shown (the folder is read on a worker; the picture
    // before stays meanwhile).
    auto waitShown = [&](const std::string& name) {
        tavix_bench::Require(T::Testing::WaitUntil(
                                 [&] {
                                     return viewer->GetState() == T::MediaViewerState::Image &&
                                         viewer->GetCurrentPath() == photos + "/" + name;
                                 },
                                 std::chrono::seconds(30)),
                             "the folder's picture was not shown within 30 s");
        DrawWindow(*window);
    };
    viewer->OpenFolder(photos, "");
    waitShown(PhotoName(0));
    const int boxWidth = gtk_widget_get_allocated_width(area);
    const int boxHeight = gtk_widget_get_allocated_height(area);

    auto step = [&] { return StepToNextPicture(*viewer, draws); };

    // A block's turn of the viewer: opened two pictures before the timed ones
    // (so the decode of the next one runs ahead as it does while stepping), then
    // `kTimed` steps to the folder's last picture, after which nothing is left
    // to decode ahead. The anchor decodes the same `kTimed` files.
    const int kTimed = 6;
    const int kWarm = 2;
    const int firstTimed = kPhotos - kTimed;
    tavix_bench::UiStall heartbeat;
    std::vector<double> steps;
    std::vector<double> decodes;
    auto ours = [&] {
        viewer->OpenFolder(photos, PhotoName(firstTimed - kWarm - 1));
        waitShown(PhotoName(firstTimed - kWarm - 1));
        heartbeat.Start();
        for (int i = 0; i < kWarm; ++i) {
            step();
        }
        double sum = 0.0;
        for (int i = 0; i < kTimed; ++i) {
            steps.push_back(step());
            sum += steps.back();
        }
        heartbeat.Stop();
        return sum * 1e-3;
    };
    auto anchor = [&] {
        double sum = 0.0;
        for (int i = firstTimed; i < kPhotos; ++i) {
            const std::string path = photos + "/" + PhotoName(i);
            const auto start = Clock::now();
            GdkPixbuf* decoded = gdk_pixbuf_new_from_file_at_scale(path.c_str(), boxWidth, boxHeight, TRUE, nullptr);
            decodes.push_back(Ms(start, Clock::now()));
            tavix_bench::Require(decoded != nullptr, "cannot decode " + path);
            g_object_unref(decoded);
            sum += decodes.back();
        }
        return sum * 1e-3;
    };
    const int blocks = tavix_bench::EnvInt("TAVIX_BENCH_VIEWER_BLOCKS", 30);
    const tavix_bench::RatioResult ratio = tavix_bench::CompareAlternating(blocks, 1, ours, anchor);
    std::printf("viewer: next 12 MP JPEG drawn: median %.1f ms; bare decode to the same size %.1f ms\n",
                MedianOf(steps), MedianOf(decodes));
    std::printf("viewer: %d steps a block beside %d bare decodes (times of a block's %d pictures below)\n", kTimed,
                kTimed, kTimed);
    tavix_bench::PrintRatio("viewer: stepping / bare decode", ratio, 1.30, tavix_bench::Goal::AtMost);
    std::printf("viewer: longest UI-thread stall while stepping: %.1f ms (goal < 50 ms: %s; %s)\n", heartbeat.Longest(),
                heartbeat.Longest() < 50.0 ? "met" : "MISSED", tavix_bench::MachineLoad().c_str());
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
