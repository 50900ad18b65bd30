// The hostile files of viewer_hostile_test.cpp and viewer_optimised_test.cpp:
// each behind a red and a blue picture, a red one after it, stepped through
// with Right as a user steps.
#include "ViewerHostileSteps.h"

#include "BrowseTestUtil.h"
#include "TavixCanvas/Testing.h"
#include "UsersPrograms.h"
#include "tavix_test/TempDir.h"
#include "tavix_test_ui/Programs.h"
#include "tavix_test_ui/RealInput.h"
#include "tavix_test_ui/ScreenReader.h"
#include "tavix_test_ui/XvfbEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace T = TavixCanvas;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Two colours far apart, so the middle of the window tells which picture is drawn and not only
// which title is set.
constexpr T::Color kRed{220, 40, 40, 255};
constexpr T::Color kBlue{40, 60, 220, 255};

// One row of the table below: `write` makes the file at the path it is given and returns false if
// it could not.
struct Hostile {
    const char* name;
    std::function<bool(const std::string&)> write;
    const char* says; // waited for before moving on; null: moved on while it decodes
};

} // namespace

namespace viewer_hostile {

void StepThroughHostileFiles(const std::string& program, std::uint64_t addressSpace, std::chrono::milliseconds floor)
{
    using browse_test::MiddleIs;
    // At four bytes a pixel, 16383 x 16383 comes to nearly 1 GB and 60000 x 60000 to 14.4 GB, and
    // both must be refused. The 8192 x 8192 ones need 256 MB and may be decoded, so they have no
    // message to wait for.
    const std::vector<Hostile> hostile = {
        {"canvas.webp", [](const std::string& p) { return browse_test::WriteWebPAnimation(p, 16383, 16383, 2); },
         "too large to show (16383 x 16383)"},
        {"comment.xpm", [](const std::string& p) { return browse_test::WriteXpmBehindComment(p, 60000, 60000); },
         "too large to show (60000 x 60000)"},
        {"frames.webp", [](const std::string& p) { return browse_test::WriteWebPAnimation(p, 16, 16, 100000); },
         nullptr},
        {"million.webp", [](const std::string& p) { return browse_test::WriteWebPAnimation(p, 1, 1, 1000000); },
         nullptr},
        {"wide.webp", [](const std::string& p) { return browse_test::WriteWebPAnimation(p, 8192, 8192, 1); }, nullptr},
        {"strip.tiff", [](const std::string& p) { return browse_test::WriteOneStripTiff(p, 8192, 8192); }, nullptr},
        {"streams.ogg", [](const std::string& p) { return browse_test::WriteOggStreams(p, 10000); }, "Cannot play"},
        {"tracks.mov", [](const std::string& p) { return browse_test::WriteMovTracks(p, 10000); }, "Cannot play"},
    };
    tavix_test_ui::App();
    tavix_test::TempDir dir;
    // Each hostile file behind a red and a blue picture, a red one after it.
    std::vector<std::string> names;
    int n = 0;
    // Gives each file the next number as a prefix, so that sorting by name keeps the order of
    // writing. Eight hostile files make 8 x 3 + 1 = 25 names, 00 to 24, within the two digits.
    const auto add = [&](const std::string& suffix) {
        char prefix[8];
        std::snprintf(prefix, sizeof prefix, "%02d-", n++);
        names.push_back(prefix + suffix);
        return dir.File(names.back());
    };
    for (const Hostile& h : hostile) {
        browse_test::SavePicture(add("red.png"), "png", 1600, 1200, false, browse_test::Solid(kRed));
        browse_test::SavePicture(add("blue.png"), "png", 1600, 1200, false, browse_test::Solid(kBlue));
        ASSERT_TRUE(h.write(add(h.name))) << h.name;
    }
    // The red picture after a hostile file is the first of the next group; the last group needs
    // this extra one.
    browse_test::SavePicture(add("red.png"), "png", 1600, 1200, false, browse_test::Solid(kRed));
    // The index counts from 0 and the title from 1: title(0) is "00-red.png - 1/25 - TavixViewer".
    const auto title = [&](std::size_t i) {
        return names[i] + " - " + std::to_string(i + 1) + "/" + std::to_string(names.size()) + " - TavixViewer";
    };
    tavix_test_ui::ScreenReaderSession viewer(program, {dir.File(names[0])}, {"ASAN_OPTIONS=detect_leaks=0"},
                                              addressSpace);
    ASSERT_EQ(viewer.Started(title(0)), "");
    std::uint64_t peak = 0;
    int threads = 0;
    // The thread count is that of the moment, so a short burst is seen only if a sample falls in
    // it. That is why the waits below call this each time they poll.
    const auto watch = [&] {
        peak = std::max(peak, browse_test::PeakResidentBytes(viewer.Pid()));
        threads = std::max(threads, browse_test::ThreadCount(viewer.Pid()));
    };
    // Right from file `i`: the time until the next one is drawn in `colour` (its name shown first).
    const auto right = [&](std::size_t i, std::optional<T::Color> colour) -> std::optional<Clock::duration> {
        // The key goes to the window with the focus, so file `i` must be the one shown when this
        // is called.
        tavix_test_ui::FocusShownWindow(tavix_test_ui::FindShownWindow(title(i)));
        const auto pressed = Clock::now();
        tavix_test_ui::PressKeyNamed("Right");
        const bool shown = T::Testing::WaitUntil(
            [&] {
                watch();
                return tavix_test_ui::FindShownWindow(title(i + 1)) != 0 &&
                    (!colour || MiddleIs(title(i + 1), *colour));
            },
            120s);
        return shown ? std::optional(Clock::now() - pressed) : std::nullopt;
    };
    // Waiting for the first picture keeps the program's start out of the first reference time.
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return MiddleIs(title(0), kRed); }, 60s)) << "the first picture drawn";
    for (std::size_t k = 0; k < hostile.size(); ++k) {
        const Hostile& h = hostile[k];
        SCOPED_TRACE(h.name);
        // For k = 2 the group is 6 red, 7 blue and 8 the hostile file, with 9 the red picture
        // after it.
        const std::size_t at = 3 * k;
        const auto reference = right(at, kBlue); // red to blue: this program's Right now
        ASSERT_TRUE(reference) << "the blue picture was never drawn";
        // No colour is given, as a hostile file may never be drawn: its title is enough.
        ASSERT_TRUE(right(at + 1, std::nullopt)); // onto the hostile file
        if (h.says) {
            EXPECT_TRUE(T::Testing::WaitUntil(
                [&] {
                    watch();
                    return tavix_test_ui::TreeHas(viewer.ReadTree(), h.says);
                },
                60s))
                << viewer.Output();
        } else {
            const auto decoding = Clock::now();
            // The comma takes a sample, then tests the clock, so this ends after about 1 s and
            // Right is pressed whether or not the decode is done.
            T::Testing::WaitUntil([&] { return watch(), Clock::now() - decoding > 1s; }, 5s); // it decodes a while
        }
        const auto took = right(at + 2, kRed);
        ASSERT_TRUE(took) << "the picture after " << h.name << " was never drawn";
        // With a floor of 1 s, a reference of 200 ms leaves the bound at 1 s, while one of 500 ms
        // raises it to 1.5 s.
        const auto bound = std::max<Clock::duration>(floor, 3 * *reference);
        EXPECT_LT(*took, bound) << "Right after " << h.name << " took "
                                << std::chrono::duration_cast<std::chrono::milliseconds>(*took).count()
                                << " ms; between two pictures "
                                << std::chrono::duration_cast<std::chrono::milliseconds>(*reference).count() << " ms";
    }
    // The last sample has to come before the close, while the process still exists to be read.
    watch();
    EXPECT_LT(peak, 1ull << 30) << "peak resident memory of the viewer";
    // The Ogg and MOV files are written with 10000 streams or tracks each, so a thread for each
    // would go far past this.
    EXPECT_LT(threads, 200) << "threads of the viewer";
    EXPECT_EQ(viewer.CloseAndWait(title(names.size() - 1)), "");
}

} // namespace viewer_hostile
