// TavixFiler as a program: the switches and their exit codes, the fatal error
// without a display, and its window on the tests' display at the folder named
// on its command line.
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "BrowseTestUtil.h"
#include "FilerHostileSteps.h"
#include "FilerRun.h"
#include "TavixCanvas/Testing.h"
#include "tavix_test/TempDir.h"
#include "tavix_test_ui/Programs.h"
#include "tavix_test_ui/RealInput.h"
#include "tavix_test_ui/XvfbEnvironment.h"

#ifndef TAVIX_VIEWER_PROGRAM
#error "TAVIX_VIEWER_PROGRAM names the viewer"
#endif
#ifndef TAVIX_FILER_PROGRAM
#error "TAVIX_FILER_PROGRAM names the program"
#endif

namespace {

using filer_program::FilerRun;
using tavix_test_ui::RunProgram;

TEST(FilerProgram, SwitchesEndItSilentlyWithTheirExitCodes)
{
    const struct {
        std::vector<std::string> args;
        int code;
    } cases[] = {
        {{"-h"}, 0}, {{"--help"}, 0},    {{"-v"}, 0},       {{"--version"}, 0}, {{"/tmp", "-v"}, 0},
        {{"-"}, 1},  {{"--verbose"}, 1}, {{"-x", "-h"}, 1}, {{"-h", "-x"}, 0},
    };
    for (const auto& c : cases) {
        // Without a display: a switch never gets as far as opening one.
        const tavix_test_ui::ProgramRun run = RunProgram(TAVIX_FILER_PROGRAM, c.args, false);
        EXPECT_EQ(run.code, c.code) << testing::PrintToString(c.args);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");
    }
}

TEST(FilerProgram, WithoutADisplayTheFatalErrorGoesToStandardError)
{
    const tavix_test_ui::ProgramRun run = RunProgram(TAVIX_FILER_PROGRAM, {"/tmp"}, false);
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("TavixFiler - Fatal Error: Failed to initialize TavixCanvas application"), std::string::npos)
        << run.err;
}

TEST(FilerProgram, OpensItsWindowAtTheFolderGiven)
{
    tavix_test_ui::App();
    tavix_test::TempDir dir;
    const std::string folder = dir.File("Start Here");
    std::filesystem::create_directories(folder);
    FilerRun filer(dir, folder, TAVIX_FILER_PROGRAM);
    ASSERT_EQ(filer.Failure(), "");
    EXPECT_TRUE(filer.WaitWatching([] { return tavix_test_ui::FindShownWindow("Start Here - TavixFiler") != 0; }));
    EXPECT_TRUE(filer.Running());
}

// Opening a folder of pictures that claim billions of pixels (and a named
// pipe with a picture's name): their icons stay the type's, the other
// pictures get their thumbnails, and the program stays under 1 GB.
TEST(FilerProgram, ThumbnailsOfAFolderWithPictureBombsStayWithinItsMemory)
{
    tavix_test_ui::App();
    tavix_test::TempDir dir;
    const std::string folder = dir.File("Downloads");
    std::filesystem::create_directories(folder);
    // Asked for last, so made first: the small ones' thumbnails come after them.
    ASSERT_TRUE(browse_test::WritePngBomb(folder + "/zz-huge.png", 40000, 30000));
    ASSERT_TRUE(browse_test::WriteGifBomb(folder + "/zz-huge.gif", 60000, 50000));
    ASSERT_EQ(mkfifo((folder + "/b-pipe.png").c_str(), 0600), 0); // no reader waits for a writer
    std::vector<std::string> small;
    for (const char* name : {"a.png", "b.png", "c.png", "d.png"}) {
        small.push_back(folder + "/" + name);
        browse_test::SavePicture(small.back(), "png", 300, 200, false, browse_test::Solid({200, 80, 40, 255}));
    }
    FilerRun filer(dir, folder, TAVIX_FILER_PROGRAM);
    ASSERT_EQ(filer.Failure(), "");
    const auto thumbnailOf = [&filer](const std::string& path) { return filer.HasThumbnail(path); };
    EXPECT_TRUE(filer.WaitWatching([&] { return std::all_of(small.begin(), small.end(), thumbnailOf); }))
        << "thumbnails of the small pictures, the program running";
    EXPECT_GT(filer.peak, 0u);
    EXPECT_LT(filer.peak, 1ull << 30) << "peak resident memory of the file manager";
    EXPECT_FALSE(thumbnailOf(folder + "/zz-huge.png"));
    EXPECT_FALSE(thumbnailOf(folder + "/zz-huge.gif"));
}

// A folder holding a video of 10,000 tracks: its thumbnail is not made with a
// player (which would start a thread per track); the pictures beside it get
// theirs, and the program stays alive with its usual threads and under 1 GB.
TEST(FilerProgram, AFolderWithAVideoOfTenThousandStreamsStaysWithinItsMemory)
{
    tavix_test_ui::App();
    tavix_test::TempDir dir;
    const std::string folder = dir.File("Videos");
    std::filesystem::create_directories(folder);
    // Asked for last, so taken first by the thumbnailer.
    ASSERT_TRUE(browse_test::WriteMatroskaTracks(folder + "/zz-tracks.mkv", 10000, 320, 240));
    std::vector<std::string> small;
    for (const char* name : {"a.png", "b.png"}) {
        small.push_back(folder + "/" + name);
        browse_test::SavePicture(small.back(), "png", 300, 200, false, browse_test::Solid({40, 80, 200, 255}));
    }
    FilerRun filer(dir, folder, TAVIX_FILER_PROGRAM);
    ASSERT_EQ(filer.Failure(), "");
    const auto thumbnailOf = [&filer](const std::string& path) { return filer.HasThumbnail(path); };
    EXPECT_TRUE(filer.WaitWatching([&] { return std::all_of(small.begin(), small.end(), thumbnailOf); }))
        << "thumbnails of the pictures, the program running";
    // Nothing goes on with the video once the pictures' thumbnails are made.
    EXPECT_TRUE(filer.GoesQuiet()) << "the file manager kept working, or ended";
    EXPECT_LT(filer.threads, 200) << "threads of the file manager";
    EXPECT_LT(filer.peak, 1ull << 30) << "peak resident memory of the file manager";
    EXPECT_FALSE(thumbnailOf(folder + "/zz-tracks.mkv"));
}

// Opening a folder with animations whose frames would take gigabytes as a
// whole: each gets a thumbnail of its first frame, the program stays under
// 1 GB, and the other pictures get theirs.
TEST(FilerProgram, ThumbnailsOfLargeAnimationsStayWithinItsMemory)
{
    tavix_test_ui::App();
    tavix_test::TempDir dir;
    const std::string folder = dir.File("Downloads");
    std::filesystem::create_directories(folder);
    const std::vector<std::string> pictures = {folder + "/a-frames.webp", folder + "/b-frames.gif", folder + "/c.png"};
    ASSERT_TRUE(browse_test::WriteWebPAnimation(pictures[0], 4000, 4000, 200)); // 12.8 GB decoded
    ASSERT_TRUE(browse_test::WriteGifAnimation(pictures[1], 4000, 4000, 200));
    browse_test::SavePicture(pictures[2], "png", 300, 200, false, browse_test::Solid({200, 80, 40, 255}));
    FilerRun filer(dir, folder, TAVIX_FILER_PROGRAM);
    ASSERT_EQ(filer.Failure(), "");
    const auto thumbnailOf = [&filer](const std::string& path) { return filer.HasThumbnail(path); };
    EXPECT_TRUE(filer.WaitWatching([&] { return std::all_of(pictures.begin(), pictures.end(), thumbnailOf); }))
        << "a thumbnail of each, the program running";
    // The thumbnails made, no decode of the animations goes on.
    EXPECT_TRUE(filer.GoesQuiet()) << "the file manager kept working, or ended";
    EXPECT_GT(filer.peak, 0u);
    EXPECT_LT(filer.peak, 1ull << 30) << "peak resident memory of the file manager";
}

// A folder of files no bound of the window's own names (a canvas of a
// gigabyte in 140 bytes, 100,000 and 1,000,000 frames, a strip of 8192 x
// 8192, an XPM whose comment hides its size, 10,000 streams in Ogg and in a
// QuickTime movie): opened, and each file selected in turn (shown in the
// preview), the program stays alive with its usual threads and under 1 GB,
// the pictures beside them get their thumbnails, and the step from each to the
// next picture draws its preview at once (FilerHostileSteps.h).
TEST(FilerProgram, AFolderOfFilesNoBoundNamesStaysWithinItsMemory)
{
    filer_program::SelectEachHostileFile(TAVIX_FILER_PROGRAM, 0, std::chrono::seconds(5));
}

// By hand, not in CI (TAVIX_MEDIA_HOLD=1): each program held 45 s on the
// hostile files, the viewer on each, the file manager on their folder; its
// memory read every second and printed, then Right timed in the viewer.
TEST(FilerProgram, HeldOnHostileMediaForFortyFiveSecondsByHand)
{
    using namespace std::chrono_literals;
    const char* hold = g_getenv("TAVIX_MEDIA_HOLD"); // seconds, 45 when not a number
    if (hold == nullptr) {
        GTEST_SKIP() << "set TAVIX_MEDIA_HOLD=1 to hold the programs 45 s each on hostile media";
    }
    const int seconds = std::atoi(hold) > 1 ? std::atoi(hold) : 45;
    tavix_test_ui::App();
    tavix_test::TempDir dir;
    const std::string folder = dir.File("Downloads");
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(browse_test::WriteWebPAnimation(folder + "/a-frames.webp", 4000, 4000, 200));
    ASSERT_TRUE(browse_test::WriteMatroskaTracks(folder + "/b-tracks.mkv", 10000, 320, 240));
    browse_test::SavePicture(folder + "/c.png", "png", 300, 200, false, browse_test::Solid({200, 80, 40, 255}));
    const struct {
        const char* program;
        std::string open;
        const char* next; // the viewer's title after Right
    } runs[] = {{TAVIX_VIEWER_PROGRAM, folder + "/a-frames.webp", "b-tracks.mkv - 2/3 - TavixViewer"},
                {TAVIX_VIEWER_PROGRAM, folder + "/b-tracks.mkv", "c.png - 3/3 - TavixViewer"},
                {TAVIX_FILER_PROGRAM, folder, nullptr}};
    for (const auto& run : runs) {
        FilerRun program(dir, run.open, run.program);
        ASSERT_EQ(program.Failure(), "");
        std::printf("%s %s\n", std::filesystem::path(run.program).filename().c_str(), run.open.c_str());
        const auto start = std::chrono::steady_clock::now();
        for (int second = 1; second <= seconds && program.Running(); ++second) {
            program.WaitWatching([&] { return std::chrono::steady_clock::now() - start >= second * 1s; }, 2s);
            std::printf("  %2d s: peak %4llu MB, threads %d, CPU %llu ms\n", second,
                        static_cast<unsigned long long>(program.peak >> 20), browse_test::ThreadCount(program.Pid()),
                        static_cast<unsigned long long>(browse_test::CpuMilliseconds(program.Pid())));
        }
        EXPECT_TRUE(program.Running()) << run.open;
        EXPECT_LT(program.peak, 1ull << 30) << run.open;
        if (run.next) {
            const std::string name = std::filesystem::path(run.open).filename().string();
            const std::string title = name + (run.next[0] == 'b' ? " - 1/3" : " - 2/3") + " - TavixViewer";
            ASSERT_TRUE(tavix_test_ui::FocusShownWindow(tavix_test_ui::FindShownWindow(title))) << title;
            const auto pressed = std::chrono::steady_clock::now();
            tavix_test_ui::PressKeyNamed("Right");
            EXPECT_TRUE(
                TavixCanvas::Testing::WaitUntil([&] { return tavix_test_ui::FindShownWindow(run.next) != 0; }, 10s));
            const auto took = std::chrono::steady_clock::now() - pressed;
            std::printf("  Right: %lld ms\n",
                        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
            EXPECT_LT(took, 2s) << run.open;
        }
        std::fflush(stdout);
    }
}

} // namespace
