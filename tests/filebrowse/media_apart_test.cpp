// Pictures, animations and stream probes decoded in the decoding helper: a
// file whose decode would take the window's memory or hold its next picture
// for minutes ends with a reason, a decode no longer wanted is killed at once,
// the helper runs under its limits, a waiting helper holds no large picture's
// memory, and a video whose streams are not counted in time is refused. The
// test's own process is the window's side.
#include "BrowseTestUtil.h"

#include "TavixCanvas/MediaRead.h"
#include "TavixCanvas/Testing.h"
#include "tavix_test/TempDir.h"

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tavix_test::TempDir;

// The decoding helpers this process started, by pid.
std::vector<pid_t> Helpers()
{
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    while (dirent* entry = proc ? readdir(proc) : nullptr) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
        std::string line;
        if (pid <= 0 || !std::getline(stat, line) || line.find("(TavixDecode)") == std::string::npos) {
            continue;
        }
        const std::size_t after = line.rfind(')');
        int parent = 0;
        char state = 0;
        if (std::sscanf(line.c_str() + after + 1, " %c %d", &state, &parent) == 2 && parent == getpid() &&
            state != 'Z') {
            found.push_back(pid);
        }
    }
    if (proc) {
        closedir(proc);
    }
    return found;
}

// A limit of /proc/PID/limits ("Max address space"): its soft value, or "".
std::string Limit(pid_t pid, const std::string& name)
{
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(limits, line);) {
        if (line.rfind(name, 0) == 0) {
            char soft[64] = {};
            return std::sscanf(line.c_str() + name.size(), "%63s", soft) == 1 ? std::string(soft) : std::string();
        }
    }
    return {};
}

// The process's resident memory (VmRSS), in bytes; 0 when unknown.
std::uint64_t ResidentBytes(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        unsigned long long kb = 0;
        if (std::sscanf(line.c_str(), "VmRSS: %llu kB", &kb) == 1) {
            return kb << 10;
        }
    }
    return 0;
}

} // namespace

// Shapes no bound of the window's own names: each ends with what is wrong.
TEST(MediaApart, HostilePicturesEndWithTheirReason)
{
    TempDir dir;
    const struct {
        const char* name;
        std::function<bool(const std::string&)> write;
        const char* says;
    } cases[] = {
        // 140 bytes, a canvas of a gigabyte for its first frame.
        {"canvas.webp", [](const std::string& p) { return browse_test::WriteWebPAnimation(p, 16383, 16383, 2); },
         "too large to show (16383 x 16383)"},
        // A string in a comment before the header is not the header.
        {"comment.xpm", [](const std::string& p) { return browse_test::WriteXpmBehindComment(p, 60000, 60000); },
         "too large to show (60000 x 60000)"},
        // Drawn smaller, but its loader fails at its size: the size is what is wrong.
        {"wide.svg",
         [](const std::string& p) {
             std::ofstream(p) << "<svg xmlns='http://www.w3.org/2000/svg' width='2147483647' height='100'>"
                                 "<rect width='10' height='10' fill='red'/></svg>\n";
             return true;
         },
         "too large to show (2147483647 x 100)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.write(dir.File(c.name)));
        const TavixCanvas::LoadedPicture picture = TavixCanvas::LoadPicture(dir.File(c.name), 1280, 800);
        EXPECT_EQ(picture.error, c.says);
        EXPECT_EQ(picture.Pixbuf(), nullptr);
    }
}

// Decodes that run for minutes (100,000 and 1,000,000 frames, a canvas and a
// strip of 8192 x 8192) end as soon as they are no longer wanted, and the
// next picture decodes at once.
TEST(MediaApart, DecodesNoLongerWantedEndAtOnce)
{
    TempDir dir;
    ASSERT_TRUE(browse_test::WriteWebPAnimation(dir.File("frames.webp"), 16, 16, 100000));
    ASSERT_TRUE(browse_test::WriteWebPAnimation(dir.File("million.webp"), 1, 1, 1000000));
    ASSERT_TRUE(browse_test::WriteWebPAnimation(dir.File("canvas.webp"), 8192, 8192, 1));
    ASSERT_TRUE(browse_test::WriteOneStripTiff(dir.File("strip.tiff"), 8192, 8192));
    browse_test::SavePicture(dir.File("next.png"), "png", 64, 48, false, browse_test::Solid(TavixCanvas::Color{}));
    for (const char* name : {"frames.webp", "million.webp", "canvas.webp", "strip.tiff"}) {
        SCOPED_TRACE(name);
        std::atomic<bool> unwanted{false};
        const auto start = Clock::now();
        std::atomic<Clock::rep> movedOn{0};
        // The user moves on once the decode has run a while.
        const auto cancelled = [&] {
            if (!unwanted && Clock::now() - start > 500ms) {
                unwanted = true;
                movedOn = Clock::now().time_since_epoch().count();
            }
            return unwanted.load();
        };
        const TavixCanvas::LoadedPicture picture = TavixCanvas::LoadPicture(dir.File(name), 0, 0, cancelled, 0, true);
        const auto ended = Clock::now();
        if (!unwanted) {
            continue; // over before the user moved on (a fast machine): nothing to stop
        }
        EXPECT_TRUE(picture.cancelled);
        // Killed, not waited for: a few polls of the helper's socket.
        EXPECT_LT(ended.time_since_epoch().count() - movedOn.load(),
                  std::chrono::duration_cast<Clock::duration>(1s).count());
        const TavixCanvas::LoadedPicture next = TavixCanvas::LoadPicture(dir.File("next.png"), 1280, 800);
        EXPECT_TRUE(next.complete) << next.error;
        EXPECT_NE(next.Pixbuf(), nullptr);
    }
}

// A decode the user waits on, but that does not end: killed at its time,
// with the reason; the helpers run under their limits.
TEST(MediaApart, ADecodeThatDoesNotEndIsKilledAtItsTime)
{
    TempDir dir;
    ASSERT_TRUE(browse_test::WriteWebPAnimation(dir.File("million.webp"), 1, 1, 1000000));
    setenv("TAVIX_DECODE_SECONDS", "3", 1);
    TavixCanvas::LoadedPicture first = TavixCanvas::LoadPicture(dir.File("million.webp"), 1280, 800);
    const std::vector<pid_t> helpers = Helpers();
    unsetenv("TAVIX_DECODE_SECONDS");
    EXPECT_EQ(first.error, "took too long to decode");
    ASSERT_FALSE(helpers.empty()) << "no decoding helper of this process";
    int checked = 0;
    for (const pid_t helper : helpers) {
        const std::string space = Limit(helper, "Max address space");
        const std::string cpu = Limit(helper, "Max cpu time");
        if ((space.empty() || cpu.empty()) && ::kill(helper, 0) != 0) {
            continue; // the helper killed at its time has gone meanwhile
        }
        ++checked;
        ASSERT_FALSE(space.empty() || space == "unlimited") << space;
        EXPECT_LE(std::stoull(space), 2ull << 30);
        ASSERT_FALSE(cpu.empty() || cpu == "unlimited") << cpu;
        EXPECT_LE(std::stoull(cpu), 600u);
    }
    EXPECT_GT(checked, 0) << "every helper had gone";
}

// A helper keeps what a picture's decode freed for the next one, but only up
// to a bound: after a picture of 144 MB of pixels, the waiting helpers hold
// far less.
TEST(MediaApart, AWaitingHelperHoldsNoLargePicture)
{
    TempDir dir;
    ASSERT_TRUE(browse_test::WritePngBomb(dir.File("large.png"), 8000, 6000));
    const TavixCanvas::LoadedPicture picture = TavixCanvas::LoadPicture(dir.File("large.png"), 1280, 800);
    ASSERT_TRUE(picture.complete) << picture.error;
    const std::vector<pid_t> helpers = Helpers();
    ASSERT_FALSE(helpers.empty()) << "no decoding helper of this process";
    constexpr std::uint64_t kMostHeld = 112ull << 20; // 64 MB kept, and the helper's own
    for (const pid_t helper : helpers) {
        // It gives back once its answer is sent.
        TavixCanvas::Testing::WaitUntil([&] { return ResidentBytes(helper) <= kMostHeld; });
        EXPECT_LE(ResidentBytes(helper), kMostHeld) << "helper " << helper;
    }
}

// Videos of 10,000 streams: the probe, apart from this process, refuses them
// (counted, or not counted in time); a player is never built for them.
TEST(MediaApart, VideosWhoseStreamsAreNotCountedInTimeAreRefused)
{
    TempDir dir;
    ASSERT_TRUE(browse_test::WriteOggStreams(dir.File("streams.ogg"), 10000));
    const bool mov = browse_test::WriteMovTracks(dir.File("tracks.mov"), 10000);
    for (const char* name : {"streams.ogg", "tracks.mov"}) {
        if (std::string(name) == "tracks.mov" && !mov) {
            ADD_FAILURE() << "the media framework cannot make a QuickTime movie here";
            continue;
        }
        SCOPED_TRACE(name);
        const int threads = browse_test::ThreadCount(getpid());
        const std::string refusal = TavixCanvas::ProbeStreamsApart(dir.File(name), {});
        EXPECT_TRUE(refusal == "too many streams to play (more than 16)" ||
                    refusal == "its streams could not be counted in time")
            << refusal;
        EXPECT_LT(browse_test::ThreadCount(getpid()), threads + 8);
    }
    // An ordinary video is let through.
    ASSERT_TRUE(browse_test::MakeVideo(dir.File("plain.avi"), 64, 48, 3, 30));
    EXPECT_EQ(TavixCanvas::ProbeStreamsApart(dir.File("plain.avi"), {}), "");
}
