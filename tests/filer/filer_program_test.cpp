// TavixFiler as a program: the switches and their exit codes, the fatal error
// without a display, and its window on the tests' display at the folder named
// on its command line.
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>

#include "BrowseTestUtil.h"
#include "TavixCanvas/Testing.h"
#include "tavix_test/TempDir.h"
#include "tavix_test_ui/Programs.h"
#include "tavix_test_ui/XvfbEnvironment.h"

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

TEST(FilerProgram, OpensItsWindowAtTheFolderGiven)
{
    tavix_test_ui::App();
    tavix_test::TempDir dir;
    const std::string folder = dir.File("Start Here");
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(dir.File("home"));
    std::vector<gchar*> argv = {const_cast<gchar*>(TAVIX_FILER_PROGRAM), const_cast<gchar*>(folder.c_str()), nullptr};
    gchar** env = g_get_environ();
    env = g_environ_setenv(env, "ASAN_OPTIONS", "detect_leaks=0", TRUE);
    env = g_environ_setenv(env, "HOME", dir.File("home").c_str(), TRUE);
    env = g_environ_setenv(env, "XDG_CONFIG_HOME", dir.File("home/.config").c_str(), TRUE);
    GPid pid = 0;
    GError* error = nullptr;
    ASSERT_TRUE(g_spawn_async(nullptr, argv.data(), env, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, &error))
        << (error ? error->message : "");
    g_strfreev(env);
    const bool shown = TavixCanvas::Testing::WaitUntil(
        [] { return tavix_test_ui::FindShownWindow("Start Here - TavixFiler") != 0; }, std::chrono::seconds(120));
    int status = 0;
    const bool running = waitpid(pid, &status, WNOHANG) == 0;
    kill(pid, SIGTERM);
    waitpid(pid, &status, 0);
    EXPECT_TRUE(shown);
    EXPECT_TRUE(running);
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
    std::filesystem::create_directories(dir.File("home"));
    // Asked for last, so made first: the small ones' thumbnails come after them.
    ASSERT_TRUE(browse_test::WritePngBomb(folder + "/zz-huge.png", 40000, 30000));
    ASSERT_TRUE(browse_test::WriteGifBomb(folder + "/zz-huge.gif", 60000, 50000));
    ASSERT_EQ(mkfifo((folder + "/b-pipe.png").c_str(), 0600), 0); // no reader waits for a writer
    std::vector<std::string> small;
    for (const char* name : {"a.png", "b.png", "c.png", "d.png"}) {
        small.push_back(folder + "/" + name);
        browse_test::SavePicture(small.back(), "png", 300, 200, false, browse_test::Solid({200, 80, 40, 255}));
    }
    std::vector<gchar*> argv = {const_cast<gchar*>(TAVIX_FILER_PROGRAM), const_cast<gchar*>(folder.c_str()), nullptr};
    gchar** env = g_get_environ();
    env = g_environ_setenv(env, "ASAN_OPTIONS", "detect_leaks=0", TRUE);
    env = g_environ_setenv(env, "HOME", dir.File("home").c_str(), TRUE);
    env = g_environ_setenv(env, "XDG_CONFIG_HOME", dir.File("home/.config").c_str(), TRUE);
    env = g_environ_setenv(env, "XDG_CACHE_HOME", dir.File("home/.cache").c_str(), TRUE);
    GPid pid = 0;
    GError* error = nullptr;
    ASSERT_TRUE(g_spawn_async(nullptr, argv.data(), env, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, &error))
        << (error ? error->message : "");
    g_strfreev(env);
    // A thumbnail in either flavour of the cache.
    const auto thumbnailOf = [&](const std::string& path) {
        gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
        gchar* md5 = g_compute_checksum_for_string(G_CHECKSUM_MD5, uri, -1);
        const std::string name = std::string(md5) + ".png";
        g_free(md5);
        g_free(uri);
        for (const char* flavor : {"normal", "large"}) {
            if (std::filesystem::exists(dir.File("home/.cache/thumbnails/") + flavor + "/" + name)) {
                return true;
            }
        }
        return false;
    };
    std::uint64_t peak = 0;
    const bool made = TavixCanvas::Testing::WaitUntil(
        [&] {
            peak = std::max(peak, browse_test::PeakResidentBytes(pid));
            return std::all_of(small.begin(), small.end(), thumbnailOf);
        },
        std::chrono::seconds(120));
    peak = std::max(peak, browse_test::PeakResidentBytes(pid));
    int status = 0;
    const bool running = waitpid(pid, &status, WNOHANG) == 0;
    kill(pid, SIGTERM);
    waitpid(pid, &status, 0);
    EXPECT_TRUE(made) << "thumbnails of the small pictures";
    EXPECT_TRUE(running);
    EXPECT_GT(peak, 0u);
    EXPECT_LT(peak, 1ull << 30) << "peak resident memory of the file manager";
    EXPECT_FALSE(thumbnailOf(folder + "/zz-huge.png"));
    EXPECT_FALSE(thumbnailOf(folder + "/zz-huge.gif"));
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
    std::filesystem::create_directories(dir.File("home"));
    const std::vector<std::string> pictures = {folder + "/a-frames.webp", folder + "/b-frames.gif", folder + "/c.png"};
    ASSERT_TRUE(browse_test::WriteWebPAnimation(pictures[0], 4000, 4000, 20)); // 1.28 GB decoded
    ASSERT_TRUE(browse_test::WriteGifAnimation(pictures[1], 4000, 4000, 20));
    browse_test::SavePicture(pictures[2], "png", 300, 200, false, browse_test::Solid({200, 80, 40, 255}));
    std::vector<gchar*> argv = {const_cast<gchar*>(TAVIX_FILER_PROGRAM), const_cast<gchar*>(folder.c_str()), nullptr};
    gchar** env = g_get_environ();
    env = g_environ_setenv(env, "ASAN_OPTIONS", "detect_leaks=0", TRUE);
    env = g_environ_setenv(env, "HOME", dir.File("home").c_str(), TRUE);
    env = g_environ_setenv(env, "XDG_CONFIG_HOME", dir.File("home/.config").c_str(), TRUE);
    env = g_environ_setenv(env, "XDG_CACHE_HOME", dir.File("home/.cache").c_str(), TRUE);
    GPid pid = 0;
    GError* error = nullptr;
    ASSERT_TRUE(g_spawn_async(nullptr, argv.data(), env, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, &error))
        << (error ? error->message : "");
    g_strfreev(env);
    const auto thumbnailOf = [&](const std::string& path) {
        gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
        gchar* md5 = g_compute_checksum_for_string(G_CHECKSUM_MD5, uri, -1);
        const std::string name = std::string(md5) + ".png";
        g_free(md5);
        g_free(uri);
        for (const char* flavor : {"normal", "large"}) {
            if (std::filesystem::exists(dir.File("home/.cache/thumbnails/") + flavor + "/" + name)) {
                return true;
            }
        }
        return false;
    };
    std::uint64_t peak = 0;
    int status = 0;
    const bool made = TavixCanvas::Testing::WaitUntil(
        [&] {
            peak = std::max(peak, browse_test::PeakResidentBytes(pid));
            return std::all_of(pictures.begin(), pictures.end(), thumbnailOf) || waitpid(pid, &status, WNOHANG) != 0;
        },
        std::chrono::seconds(120));
    peak = std::max(peak, browse_test::PeakResidentBytes(pid));
    const bool running = waitpid(pid, &status, WNOHANG) == 0;
    kill(pid, SIGTERM);
    waitpid(pid, &status, 0);
    EXPECT_TRUE(running);
    EXPECT_TRUE(made && std::all_of(pictures.begin(), pictures.end(), thumbnailOf)) << "a thumbnail of each";
    EXPECT_GT(peak, 0u);
    EXPECT_LT(peak, 1ull << 30) << "peak resident memory of the file manager";
}

} // namespace
