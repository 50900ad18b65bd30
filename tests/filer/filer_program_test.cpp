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

// TavixFiler started as a process on a folder, with a home and cache of the
// test's own; stopped when it goes.
class FilerRun {
public:
    // `program`: TavixFiler, or another of ours started the same way.
    FilerRun(tavix_test::TempDir& dir, const std::string& folder, const char* program = TAVIX_FILER_PROGRAM) : dir_(dir)
    {
        std::filesystem::create_directories(dir.File("home"));
        std::vector<gchar*> argv = {const_cast<gchar*>(program), const_cast<gchar*>(folder.c_str()), nullptr};
        gchar** env = g_get_environ();
        env = g_environ_setenv(env, "ASAN_OPTIONS", "detect_leaks=0", TRUE);
        env = g_environ_setenv(env, "HOME", dir.File("home").c_str(), TRUE);
        env = g_environ_setenv(env, "XDG_CONFIG_HOME", dir.File("home/.config").c_str(), TRUE);
        env = g_environ_setenv(env, "XDG_CACHE_HOME", dir.File("home/.cache").c_str(), TRUE);
        GError* error = nullptr;
        if (!g_spawn_async(nullptr, argv.data(), env, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid_, &error)) {
            failure_ = error ? error->message : "cannot start";
            g_clear_error(&error);
        }
        g_strfreev(env);
    }
    ~FilerRun() { Stop(); }
    FilerRun(const FilerRun&) = delete;
    FilerRun& operator=(const FilerRun&) = delete;

    // Empty when the program started, else why not.
    const std::string& Failure() const { return failure_; }
    // Waits until the program has gone quiet (see browse_test::GoesQuiet),
    // reading its memory meanwhile; false when it kept working or ended.
    bool GoesQuiet()
    {
        const bool quiet = browse_test::GoesQuiet(pid_, std::chrono::seconds(30), 0, [this] {
            Watch();
            return !Running();
        });
        return quiet && Running();
    }

    // A thumbnail of the file in either flavour of the cache.
    bool HasThumbnail(const std::string& path) const
    {
        gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
        gchar* md5 = g_compute_checksum_for_string(G_CHECKSUM_MD5, uri, -1);
        const std::string name = std::string(md5) + ".png";
        g_free(md5);
        g_free(uri);
        for (const char* flavor : {"normal", "large"}) {
            if (std::filesystem::exists(dir_.File("home/.cache/thumbnails/") + flavor + "/" + name))
                return true;
        }
        return false;
    }

    // Waits until `done`, reading the program's peak memory and threads;
    // false when the time ran out or the program ended first.
    bool WaitWatching(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(120))
    {
        const bool met = TavixCanvas::Testing::WaitUntil(
            [&] {
                Watch();
                return done() || !Running();
            },
            limit);
        Watch();
        return met && Running();
    }

    // Still running: it has not ended (on its own or by a crash).
    bool Running()
    {
        if (pid_ != 0 && !ended_ && waitpid(pid_, &status_, WNOHANG) == pid_)
            ended_ = true;
        return pid_ != 0 && !ended_;
    }

    void Stop()
    {
        if (pid_ == 0 || ended_)
            return;
        kill(pid_, SIGTERM);
        waitpid(pid_, &status_, 0);
        ended_ = true;
    }

    pid_t Pid() const { return pid_; }

    std::uint64_t peak = 0;
    int threads = 0;

private:
    void Watch()
    {
        if (pid_ == 0 || ended_)
            return;
        peak = std::max(peak, browse_test::PeakResidentBytes(pid_));
        threads = std::max(threads, browse_test::ThreadCount(pid_));
    }

    tavix_test::TempDir& dir_;
    GPid pid_ = 0;
    int status_ = 0;
    bool ended_ = false;
    std::string failure_;
};

TEST(FilerProgram, OpensItsWindowAtTheFolderGiven)
{
    tavix_test_ui::App();
    tavix_test::TempDir dir;
    const std::string folder = dir.File("Start Here");
    std::filesystem::create_directories(folder);
    FilerRun filer(dir, folder);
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
    FilerRun filer(dir, folder);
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
    FilerRun filer(dir, folder);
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
    FilerRun filer(dir, folder);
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
// and the pictures beside them get their thumbnails.
TEST(FilerProgram, AFolderOfFilesNoBoundNamesStaysWithinItsMemory)
{
    using namespace std::chrono_literals;
    tavix_test_ui::App();
    tavix_test::TempDir dir;
    const std::string folder = dir.File("Downloads");
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(browse_test::WriteWebPAnimation(folder + "/b-canvas.webp", 16383, 16383, 2));
    ASSERT_TRUE(browse_test::WriteWebPAnimation(folder + "/c-frames.webp", 16, 16, 100000));
    ASSERT_TRUE(browse_test::WriteWebPAnimation(folder + "/d-million.webp", 1, 1, 1000000));
    ASSERT_TRUE(browse_test::WriteOneStripTiff(folder + "/e-strip.tiff", 8192, 8192));
    ASSERT_TRUE(browse_test::WriteXpmBehindComment(folder + "/f-comment.xpm", 60000, 60000));
    ASSERT_TRUE(browse_test::WriteOggStreams(folder + "/g-streams.ogg", 10000));
    ASSERT_TRUE(browse_test::WriteMovTracks(folder + "/h-tracks.mov", 10000));
    std::vector<std::string> small;
    for (const char* name : {"a.png", "z.png"}) {
        small.push_back(folder + "/" + name);
        browse_test::SavePicture(small.back(), "png", 300, 200, false, browse_test::Solid({40, 160, 80, 255}));
    }
    FilerRun filer(dir, folder);
    ASSERT_EQ(filer.Failure(), "");
    const auto thumbnailOf = [&filer](const std::string& path) { return filer.HasThumbnail(path); };
    EXPECT_TRUE(filer.WaitWatching([&] { return std::all_of(small.begin(), small.end(), thumbnailOf); }))
        << "thumbnails of the pictures, the program running";
    const std::string title = "Downloads - TavixFiler";
    ASSERT_TRUE(filer.WaitWatching([&] { return tavix_test_ui::FindShownWindow(title) != 0; }, 60s));
    // Each file selected in turn, a few seconds each.
    tavix_test_ui::FocusShownWindow(tavix_test_ui::FindShownWindow(title));
    tavix_test_ui::PressKeyNamed("Home");
    for (int i = 0; i < 9 && filer.Running(); ++i) {
        const auto start = std::chrono::steady_clock::now();
        filer.WaitWatching([&] { return std::chrono::steady_clock::now() - start > 3s; }, 10s);
        tavix_test_ui::PressKeyNamed("Down");
    }
    EXPECT_TRUE(filer.Running()) << "the file manager ended";
    EXPECT_LT(filer.threads, 200) << "threads of the file manager";
    EXPECT_GT(filer.peak, 0u);
    EXPECT_LT(filer.peak, 1ull << 30) << "peak resident memory of the file manager";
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
