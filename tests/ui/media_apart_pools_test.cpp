// The decoding helpers of what the user waits for and of background work
// (thumbnails) are apart: thumbnails stuck on a share that does not answer (a
// FUSE file system of the test's own) take neither the user's warm helper nor
// more than their own few helpers, and the user's next picture decodes as an
// ordinary one does. The test's own process is the window's side.
#include <dirent.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TavixCanvas/MediaRead.h"
#include "tavix_test/SolidPicture.h"
#include "tavix_test/StuckMount.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The decoding helpers this process started and that still run.
std::size_t HelpersRunning()
{
    std::size_t found = 0;
    DIR* proc = opendir("/proc");
    while (dirent* entry = proc ? readdir(proc) : nullptr) {
        std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
        std::string line;
        if (std::atoi(entry->d_name) <= 0 || !std::getline(stat, line) ||
            line.find("(TavixDecode)") == std::string::npos) {
            continue;
        }
        int parent = 0;
        char state = 0;
        if (std::sscanf(line.c_str() + line.rfind(')') + 1, " %c %d", &state, &parent) == 2 && parent == getpid() &&
            state != 'Z') {
            ++found;
        }
    }
    if (proc) {
        closedir(proc);
    }
    return found;
}

TavixCanvas::LoadedPicture Decode(const std::string& path, TavixCanvas::DecodeFor decodeFor,
                                  const std::function<bool()>& cancelled = {})
{
    return TavixCanvas::LoadPicture(path, 64, 64, cancelled, 0, false, decodeFor);
}

// The time of a user's decode of `path`, which must succeed.
Clock::duration TimedUserDecode(const std::string& path)
{
    const auto start = Clock::now();
    const TavixCanvas::LoadedPicture picture = Decode(path, TavixCanvas::DecodeFor::User);
    const auto took = Clock::now() - start;
    EXPECT_TRUE(picture.complete) << picture.error;
    return took;
}

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// A share whose video's reads wait, a small picture on the local disk beside
// it, and a watchdog that lets the share go after a minute.
class DecodePools : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tavix_test::SaveSolidPng(local, 40, 30, 0x3080c0ff));
        if (!disk.Mounted()) {
            GTEST_SKIP() << "a FUSE file system cannot be mounted here: " << disk.Error();
        }
        disk.SetMedia(std::string(64 * 1024, 'x')); // read past the page cache: every reader waits on its own
        disk.StopAnswering();
        watchdog.emplace(disk, 60s);
    }

    tavix_test::StuckShare share;
    tavix_test::StuckMount& disk = share.disk;
    const std::string local = share.dir.File("local.png");
    std::optional<tavix_test::StuckWatchdog> watchdog;
};

} // namespace

TEST_F(DecodePools, AUserDecodeDoesNotWaitBehindStuckThumbnails)
{
    // An ordinary decode on this machine now: the slowest of a few with a warm helper.
    TimedUserDecode(local);
    Clock::duration ordinary{};
    for (int i = 0; i < 5; ++i) {
        ordinary = std::max(ordinary, TimedUserDecode(local));
    }

    // Thumbnails of a folder on the share: each read waits, and more keep coming.
    std::atomic<bool> leaving{false};
    std::vector<std::thread> thumbnails;
    const auto makeThumbnail = [&] {
        thumbnails.emplace_back([&] {
            Decode(disk.Path("video.avi"), TavixCanvas::DecodeFor::Background, [&] { return leaving.load(); });
        });
    };
    const auto began = Clock::now();
    makeThumbnail();
    makeThumbnail();
    const auto stuckBy = began + 30s;
    while (disk.Waited() < 2 && Clock::now() < stuckBy) {
        std::this_thread::sleep_for(2ms);
    }
    const bool stuck = disk.Waited() >= 2;
    const auto reached = Clock::now() - began; // how long a thumbnail takes to reach the share here

    // The user's next picture, while more thumbnails come and wait. A try
    // beyond the bound is tried again behind more thumbnails (a busy machine
    // can stall one decode; a user's decode queued behind them is late each time).
    constexpr int kMore = 8;
    const Clock::duration bound = 5 * ordinary + 50ms;
    std::vector<double> tries;
    for (int attempt = 0; attempt < 3 && stuck && (tries.empty() || tries.back() > Ms(bound)); ++attempt) {
        for (int i = 0; i < kMore; ++i) {
            makeThumbnail();
        }
        tries.push_back(Ms(TimedUserDecode(local)));
    }
    // The first ones had as long to reach the share as the first two took, three times over.
    const auto window = Clock::now() + std::max<Clock::duration>(3 * reached, 300ms);
    const int made = static_cast<int>(thumbnails.size());
    while (stuck && disk.Waited() < made && Clock::now() < window) {
        std::this_thread::sleep_for(2ms);
    }
    const int onTheShare = disk.Waited();
    const std::size_t helpers = HelpersRunning();

    leaving = true;
    for (std::thread& thumbnail : thumbnails) {
        thumbnail.join();
    }
    disk.Answer();
    ASSERT_TRUE(stuck) << "the thumbnails' reads never reached the share (" << disk.Waited() << " of 2)";
    ASSERT_FALSE(watchdog->Rescued()) << "the share had to be let go";
    std::string took;
    for (double ms : tries) {
        took += (took.empty() ? "" : ", ") + std::to_string(ms) + " ms";
    }
    EXPECT_LE(tries.back(), Ms(bound)) << "the user's decode took " << took << ", an ordinary one " << Ms(ordinary)
                                       << " ms";
    // Stuck ones hold a few helpers; the others wait for their turn, not a helper each.
    EXPECT_LT(onTheShare, made) << "every thumbnail was decoding at once";
    EXPECT_LT(helpers, static_cast<std::size_t>(made))
        << helpers << " decoding helpers running while " << made << " thumbnails wait";
}

TEST_F(DecodePools, ThumbnailsOfAnotherDiskGoOnBesideStuckOnes)
{
    const auto timedThumbnail = [&] {
        const auto start = Clock::now();
        const TavixCanvas::LoadedPicture picture = Decode(local, TavixCanvas::DecodeFor::Background);
        EXPECT_TRUE(picture.complete) << picture.error;
        return Clock::now() - start;
    };
    timedThumbnail();
    Clock::duration ordinary{};
    for (int i = 0; i < 5; ++i) {
        ordinary = std::max(ordinary, timedThumbnail());
    }

    // A folder of thumbnails on the share: as many wait there as the share may hold, the rest for a turn.
    std::atomic<bool> leaving{false};
    std::vector<std::thread> thumbnails;
    for (int i = 0; i < 8; ++i) {
        thumbnails.emplace_back([&] {
            Decode(disk.Path("video.avi"), TavixCanvas::DecodeFor::Background, [&] { return leaving.load(); });
        });
    }
    const auto stuckBy = Clock::now() + 30s;
    int waited = 0;
    while (Clock::now() < stuckBy) { // until the count stands for a while: the share's turns are all out
        waited = disk.Waited();
        if (waited >= 1) {
            std::this_thread::sleep_for(std::max<Clock::duration>(3 * ordinary, 300ms));
            if (disk.Waited() == waited) {
                break;
            }
        } else {
            std::this_thread::sleep_for(2ms);
        }
    }
    // A thumbnail of a local folder meanwhile.
    const Clock::duration beside = waited >= 1 ? timedThumbnail() : Clock::duration{};

    leaving = true;
    for (std::thread& thumbnail : thumbnails) {
        thumbnail.join();
    }
    disk.Answer();
    ASSERT_GE(waited, 1) << "the thumbnails' reads never reached the share";
    ASSERT_FALSE(watchdog->Rescued()) << "the share had to be let go";
    EXPECT_LT(waited, 8) << "every thumbnail of the share was decoding at once";
    // Queued behind the stuck ones, it would wait for their time limit (20 s).
    EXPECT_LE(Ms(beside), 2000 + 5 * Ms(ordinary))
        << "a local thumbnail took " << Ms(beside) << " ms beside the stuck ones, an ordinary one " << Ms(ordinary)
        << " ms";
}
