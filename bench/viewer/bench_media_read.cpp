// Decoding pictures through the bounded reader beside the code before it
// (the anchor: this program built from the earlier sources, named by
// TAVIX_BENCH_MEDIA_ANCHOR), for what the media viewer and the file manager
// wait for: the next picture fitted to the window (12-megapixel JPEGs and
// PNGs), and the thumbnails of a 2,000-picture folder (small PNGs and GIFs,
// fitted to 128 pixels), each after the process's first decode. The two take
// turns in alternating blocks, each run a process of its own; the median of
// the blocks' ratios is printed with its 95 % interval, the load and the
// verdict (goal: no slower, at most 1.05x).
// "bench_media_read run KIND FOLDER" is one side's run: it prints the seconds
// and the pictures decoded.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BenchFiles.h"
#include "BenchMachine.h"
#include "Ratio.h"
#include "TavixCanvas/MediaRead.h"
#include "WorkDone.h"

namespace {

using Clock = std::chrono::steady_clock;

void SavePicture(const std::string& path, const char* type, int width, int height, int seed)
{
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    unsigned noise = static_cast<unsigned>(seed) * 2654435761u + 1u;
    for (int y = 0; y < height; ++y) {
        guchar* p = pixels + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = 0; x < width; ++x, p += 3) {
            noise = noise * 1103515245u + 12345u; // some texture, so the files are real ones
            p[0] = static_cast<guchar>((x * 255 / width + (noise >> 28)) & 0xFF);
            p[1] = static_cast<guchar>((y * 255 / height + seed * 40) & 0xFF);
            p[2] = static_cast<guchar>(((x + y) / 8 + (noise >> 26)) & 0xFF);
        }
    }
    const gboolean saved = std::string(type) == "jpeg"
        ? gdk_pixbuf_save(pixbuf, path.c_str(), type, nullptr, "quality", "90", nullptr)
        : gdk_pixbuf_save(pixbuf, path.c_str(), type, nullptr, nullptr);
    g_object_unref(pixbuf);
    tavix_bench::Require(saved != FALSE, "cannot save " + path);
}

// A GIF of one frame, 96 x 64, of two colours (GdkPixbuf writes no GIF).
void SaveGif(const std::string& path)
{
    std::string gif = "GIF89a";
    gif += std::string("\x60\x00\x40\x00\x80\x00\x00", 7);
    gif += std::string("\x20\xa0\x40\xc0\x30\x30", 6);
    gif += std::string("\x2c\x00\x00\x00\x00\x60\x00\x40\x00\x00", 10);
    gif += std::string("\x02\x02\x44\x01\x00\x3b", 6); // clear, a pixel, end: the rest is background
    FILE* out = std::fopen(path.c_str(), "wb");
    tavix_bench::Require(out && std::fwrite(gif.data(), 1, gif.size(), out) == gif.size(), "cannot save " + path);
    std::fclose(out);
}

std::vector<std::string> Files(const std::string& folder)
{
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The processor time (in clock ticks) of this process's children, and how
// many there are.
std::pair<unsigned long long, int> ChildrenTime()
{
    unsigned long long ticks = 0;
    int children = 0;
    const std::string self = std::to_string(getpid());
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "stat");
        std::string line;
        if (!std::getline(in, line) || line.rfind(')') == std::string::npos) {
            continue;
        }
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        std::string state, parent, skip;
        unsigned long long user = 0, system = 0;
        fields >> state >> parent;
        for (int i = 0; i < 9; ++i) {
            fields >> skip;
        }
        fields >> user >> system;
        if (parent == self && state != "Z") {
            ticks += user + system;
            ++children;
        }
    }
    return {ticks, children};
}

// Until the processes this one started (a decoding helper's warm spare) have
// done starting: their processor time stands for 50 ms (at most 10 s). A
// program starts them as it opens its first picture, long before the next.
void WaitForChildrenStarted()
{
    const auto until = Clock::now() + std::chrono::seconds(10);
    auto last = ChildrenTime();
    while (last.second > 0 && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto now = ChildrenTime();
        if (now == last) {
            return;
        }
        last = now;
    }
}

// One side's run: decodes every picture of the folder as the viewer (the
// window's box) or the thumbnailer (128 pixels, files up to 64 MB) does.
int RunSide(const std::string& kind, const std::string& folder)
{
    const bool thumbnails = kind == "thumbnails";
    const std::vector<std::string> files = Files(folder);
    const auto load = [thumbnails](const std::string& path) {
        return thumbnails ? TavixCanvas::LoadPicture(path, 128, 128, {}, 64ull << 20)
                          : TavixCanvas::LoadPicture(path, 1280, 800);
    };
    // A process's first decode loads the decoders (and starts the decoding
    // helper and its spare where there is one): what a program does once, as
    // it starts.
    // Stepping through the pictures is timed after it.
    if (!files.empty()) {
        load(files.front());
    }
    WaitForChildrenStarted();
    int decoded = 0;
    const auto start = Clock::now();
    for (const std::string& path : files) {
        const TavixCanvas::LoadedPicture picture = load(path);
        decoded += picture.complete && picture.Pixbuf() != nullptr ? 1 : 0;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%.6f %d\n", seconds, decoded);
    return 0;
}

// Runs `program run kind folder` and returns its seconds; the run must have
// decoded every picture.
double TimedRun(const std::string& program, const std::string& kind, const std::string& folder, int pictures)
{
    std::string output;
    const int status = tavix_bench::RunProgramReading({program, "run", kind, folder}, output);
    double seconds = 0;
    int decoded = 0;
    const int read = std::sscanf(output.c_str(), "%lf %d", &seconds, &decoded);
    tavix_bench::Require(read == 2 && status == 0, program + " did not run");
    tavix_bench::Require(decoded == pictures,
                         program + " decoded " + std::to_string(decoded) + " of " + std::to_string(pictures));
    return seconds;
}

void Compare(const std::string& self, const char* anchor, const std::string& kind, const std::string& folder,
             int pictures, const char* label)
{
    const int blocks =
        std::max(5, std::atoi(std::getenv("TAVIX_BENCH_BLOCKS") ? std::getenv("TAVIX_BENCH_BLOCKS") : "21"));
    if (!anchor || !*anchor) {
        const double seconds = TimedRun(self, kind, folder, pictures);
        std::printf("  %-40s %.1f ms; no anchor (TAVIX_BENCH_MEDIA_ANCHOR names the earlier build): no verdict\n",
                    label, seconds * 1e3);
        return;
    }
    TimedRun(anchor, kind, folder, pictures); // both warm the page cache
    TimedRun(self, kind, folder, pictures);
    const tavix_bench::RatioResult ratio = tavix_bench::CompareAlternating(
        blocks, 2, [&] { return TimedRun(self, kind, folder, pictures); },
        [&] { return TimedRun(anchor, kind, folder, pictures); });
    tavix_bench::PrintRatio(label, ratio, 1.05, tavix_bench::Goal::AtMost);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "run") {
        return RunSide(argv[2], argv[3]);
    }
    const std::string root = tavix_bench::MakeTempFolder("media-read");
    const std::string next = root + "/next";
    const std::string folder = root + "/folder";
    std::filesystem::create_directories(next);
    std::filesystem::create_directories(folder);
    constexpr int kNext = 6;
    for (int i = 0; i < kNext; ++i) {
        SavePicture(next + "/p" + std::to_string(i) + (i % 2 == 0 ? ".jpg" : ".png"), i % 2 == 0 ? "jpeg" : "png", 4000,
                    3000, i);
    }
    constexpr int kFolder = 2000;
    for (int i = 0; i < kFolder; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/f%04d", i);
        if (i % 4 == 3) {
            SaveGif(folder + name + ".gif");
        } else {
            SavePicture(folder + name + ".png", "png", 160, 120, i);
        }
    }
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    const char* anchor = std::getenv("TAVIX_BENCH_MEDIA_ANCHOR");
    std::printf("media read: ours beside the earlier build, alternating blocks of one process run each\n");
    Compare(self, anchor, "next", next, kNext, "next picture (6 of 12 MP, fitted)");
    Compare(self, anchor, "thumbnails", folder, kFolder, "thumbnails of a 2,000-picture folder");
    std::filesystem::remove_all(root);
    return 0;
}
