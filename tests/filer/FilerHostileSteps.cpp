// The hostile files of filer_program_test.cpp and filer_optimised_test.cpp:
// each behind a red and a blue picture, a red one after it, selected in turn
// with Right (the next file of the icon view) as a user selects.
#include "FilerHostileSteps.h"

#include "BrowseTestUtil.h"
#include "FilerRun.h"
#include "TavixCanvas/Testing.h"
#include "UsersPrograms.h"
#include "tavix_test/TempDir.h"
#include "tavix_test_ui/Programs.h"
#include "tavix_test_ui/RealInput.h"
#include "tavix_test_ui/XvfbEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace T = TavixCanvas;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Two colours that are easy to tell apart: a change from one to the other shows that a new preview
// was really drawn.
constexpr T::Color kRedPicture{220, 40, 40, 255};
constexpr T::Color kBluePicture{40, 60, 220, 255};

struct HostileFile {
    const char* name;
    std::function<bool(const std::string&)> write;
};

// Whether the preview (at the right of the window, 260 pixels wide at least)
// is drawn in `colour`.
bool PreviewIs(const std::string& title, T::Color colour)
{
    // 130 is half of the 260 pixels, so the point falls inside the preview even at its narrowest.
    return browse_test::ShownPixelIs(title, 1.0, -130, colour);
}

} // namespace

namespace filer_program {

// The folder holds a red picture, then blue, hostile, red for each hostile file, and a closing
// blue. Each round of the main loop therefore starts on red, takes three Right steps and ends on
// red again. The ASSERT macros return from this function only, so a caller with further steps must
// check for a fatal failure itself.
void SelectEachHostileFile(const std::string& program, std::uint64_t addressSpace, std::chrono::milliseconds floor)
{
    const std::vector<HostileFile> hostile = {
        {"canvas.webp", [](const std::string& p) { return browse_test::WriteWebPAnimation(p, 16383, 16383, 2); }},
        {"frames.webp", [](const std::string& p) { return browse_test::WriteWebPAnimation(p, 16, 16, 100000); }},
        {"million.webp", [](const std::string& p) { return browse_test::WriteWebPAnimation(p, 1, 1, 1000000); }},
        {"strip.tiff", [](const std::string& p) { return browse_test::WriteOneStripTiff(p, 8192, 8192); }},
        {"comment.xpm", [](const std::string& p) { return browse_test::WriteXpmBehindComment(p, 60000, 60000); }},
        {"streams.ogg", [](const std::string& p) { return browse_test::WriteOggStreams(p, 10000); }},
        {"tracks.mov", [](const std::string& p) { return browse_test::WriteMovTracks(p, 10000); }},
    };
    tavix_test_ui::App();
    tavix_test::TempDir dir;
    const std::string folder = dir.File("Downloads");
    std::filesystem::create_directories(folder);
    int n = 0;
    const auto add = [&](const std::string& suffix) {
        char prefix[8];
        // The zero-padded number makes name order equal creation order, which the Right steps rely
        // on: 00-red.png, 01-blue.png, 02-canvas.webp, 03-red.png and so on up to 22-blue.png.
        // Each call uses up a number, so call it once per file.
        std::snprintf(prefix, sizeof prefix, "%02d-", n++);
        return folder + "/" + prefix + suffix;
    };
    const auto picture = [&](T::Color colour) {
        const std::string path = add(colour == kRedPicture ? "red.png" : "blue.png");
        browse_test::SavePicture(path, "png", 800, 600, false, browse_test::Solid(colour));
        return path;
    };
    const std::string first = picture(kRedPicture);
    for (const HostileFile& h : hostile) {
        picture(kBluePicture);
        ASSERT_TRUE(h.write(add(h.name))) << h.name;
        picture(kRedPicture);
    }
    // The steps end on 21-red.png, so this picture is never selected; its thumbnail shows that the
    // program got past every hostile file.
    const std::string last = add("blue.png");
    browse_test::SavePicture(last, "png", 800, 600, false, browse_test::Solid(kBluePicture));
    FilerRun filer(dir, folder, program, addressSpace);
    ASSERT_EQ(filer.Failure(), "");
    const auto thumbnailOf = [&filer](const std::string& path) { return filer.HasThumbnail(path); };
    EXPECT_TRUE(filer.WaitWatching([&] { return thumbnailOf(first) && thumbnailOf(last); }))
        << "thumbnails of the pictures, the program running";
    // The title carries the folder's name, so it has to change along with the "Downloads" above.
    const std::string title = "Downloads - TavixFiler";
    ASSERT_TRUE(filer.WaitWatching([&] { return tavix_test_ui::FindShownWindow(title) != 0; }, 60s));
    tavix_test_ui::FocusShownWindow(tavix_test_ui::FindShownWindow(title));
    tavix_test_ui::PressKeyNamed("Home");
    ASSERT_TRUE(filer.WaitWatching([&] { return PreviewIs(title, kRedPicture); }, 60s)) << "the first preview drawn";
    // Right (the next file of the icon view, which Down would pass by a row):
    // the time until the preview is drawn in `colour`.
    const auto next = [&](T::Color colour) -> std::optional<Clock::duration> {
        tavix_test_ui::FocusShownWindow(tavix_test_ui::FindShownWindow(title));
        // The clock starts after the focus call, so only the key press and the drawing are timed.
        // The preview must not already show `colour`, or the wait would end at once and measure
        // nothing.
        const auto pressed = Clock::now();
        tavix_test_ui::PressKeyNamed("Right");
        const bool shown = filer.WaitWatching([&] { return PreviewIs(title, colour); }, 120s);
        return shown ? std::optional(Clock::now() - pressed) : std::nullopt;
    };
    for (const HostileFile& h : hostile) {
        SCOPED_TRACE(h.name);
        const auto reference = next(kBluePicture); // red to blue: this program's step now
        ASSERT_TRUE(reference) << "the blue picture's preview was never drawn";
        // Pressed directly instead of through next(), because a hostile file's preview has no
        // known colour to wait for; leaving blue is the sign that the selection moved.
        tavix_test_ui::PressKeyNamed("Right"); // onto the hostile file, which decodes a while
        ASSERT_TRUE(filer.WaitWatching([&] { return !PreviewIs(title, kBluePicture); }, 60s));
        const auto decoding = Clock::now();
        // A pause of one second, so that the next Right arrives while the decoding may still be
        // under way. The result is ignored because nothing is being checked.
        filer.WaitWatching([&] { return Clock::now() - decoding > 1s; }, 5s);
        const auto took = next(kRedPicture);
        ASSERT_TRUE(took) << "the preview of the picture after " << h.name << " was never drawn";
        // With a floor of 500 ms, a reference step of 100 ms gives a bound of 500 ms and one of
        // 200 ms gives 600 ms. The template argument is needed because the two durations have
        // different types.
        const auto bound = std::max<Clock::duration>(floor, 3 * *reference);
        EXPECT_LT(*took, bound) << "Right after " << h.name << " took "
                                << std::chrono::duration_cast<std::chrono::milliseconds>(*took).count()
                                << " ms; between two pictures "
                                << std::chrono::duration_cast<std::chrono::milliseconds>(*reference).count() << " ms";
    }
    EXPECT_TRUE(filer.Running()) << "the file manager ended";
    EXPECT_LT(filer.threads, 200) << "threads of the file manager";
    // A peak of zero would mean that nothing was measured, and the upper bound below would then
    // pass without proving anything.
    EXPECT_GT(filer.peak, 0u);
    EXPECT_LT(filer.peak, 1ull << 30) << "peak resident memory of the file manager";
}

} // namespace filer_program
