// TavixViewer as a program: its exit codes, the fatal-error path without a
// display, its window on the tests' display, and what it shows for a folder,
// a file and a list.
#include "BrowseTestUtil.h"
#include "TavixCanvas/MediaViewer.h"
#include "TavixCanvas/Testing.h"
#include "TavixViewerWindow.h"
#include "tavix_test/TempDir.h"
#include "tavix_test_ui/Looks.h"
#include "tavix_test_ui/Programs.h"
#include "tavix_test_ui/RealInput.h"
#include "tavix_test_ui/ScreenReader.h"
#include "tavix_test_ui/XvfbEnvironment.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

#ifndef TAVIX_VIEWER_PROGRAM
#error "TAVIX_VIEWER_PROGRAM names the program"
#endif

namespace {

namespace T = TavixCanvas;
using tavix_test::TempDir;

using tavix_test_ui::ProgramRun;

// Runs the viewer to its end; `display` false takes the display away.
ProgramRun RunViewer(const std::vector<std::string>& args, bool display)
{
    return tavix_test_ui::RunProgram(TAVIX_VIEWER_PROGRAM, args, display);
}

void SavePng(const std::string& path, guint32 rgba)
{
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 64, 48);
    gdk_pixbuf_fill(pixbuf, rgba);
    ASSERT_TRUE(gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr));
    g_object_unref(pixbuf);
}

// Presses Right in the program and waits until its window `next` is shown,
// by name to a screen reader and as a title on the display: the time it took.
std::optional<std::chrono::steady_clock::duration> RightTakes(tavix_test_ui::ScreenReaderSession& program,
                                                              const std::string& next)
{
    const auto pressed = std::chrono::steady_clock::now();
    tavix_test_ui::PressKeyNamed("Right");
    if (!program.WaitForWindow(next, std::chrono::seconds(60)) ||
        !T::Testing::WaitUntil([&] { return tavix_test_ui::FindShownWindow(next) != 0; }, std::chrono::seconds(60))) {
        return std::nullopt;
    }
    return std::chrono::steady_clock::now() - pressed;
}

// Saves the window once GTK has given every widget its size.
void CaptureWindow(T::TavixCanvasWindowBase& window, const std::string& name)
{
    T::Testing::ProcessEvents();
    gtk_container_check_resize(GTK_CONTAINER(window.GetGtkWindow()));
    EXPECT_TRUE(T::Testing::SaveScreenshot(window, tavix_test_ui::ScreenshotDir() + "/" + name + ".png"));
}

} // namespace

TEST(ViewerProgram, SwitchesEndItSilentlyWithTheirExitCodes)
{
    const struct {
        std::vector<std::string> args;
        int code;
    } cases[] = {
        {{"-h"}, 0}, {{"--help"}, 0}, {{"-v"}, 0},       {{"--version"}, 0}, {{"/some/picture.png", "-v"}, 0},
        {{"-"}, 1},  {{"--HELP"}, 1}, {{"-x", "-h"}, 1},
    };
    for (const auto& c : cases) {
        const ProgramRun run = RunViewer(c.args, false);
        EXPECT_EQ(run.code, c.code) << c.args[0];
        EXPECT_TRUE(run.out.empty()) << run.out;
        EXPECT_TRUE(run.err.empty()) << run.err;
    }
}

TEST(ViewerProgram, WithoutADisplayTheFatalErrorGoesToStandardError)
{
    const ProgramRun run = RunViewer({"/tmp"}, false);
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("TavixViewer - Fatal Error: Failed to initialize TavixCanvas application"),
              std::string::npos)
        << run.err;
}

TEST(ViewerProgram, OpensItsWindowOnTheDisplay)
{
    tavix_test_ui::App();
    TempDir dir;
    SavePng(dir.File("one.png"), 0x3080c0ff);
    std::vector<gchar*> argv = {const_cast<gchar*>(TAVIX_VIEWER_PROGRAM), const_cast<gchar*>(dir.Path().c_str()),
                                nullptr};
    gchar** env = g_get_environ();
    env = g_environ_setenv(env, "ASAN_OPTIONS", "detect_leaks=0", TRUE);
    GPid pid = 0;
    GError* error = nullptr;
    ASSERT_TRUE(g_spawn_async(nullptr, argv.data(), env, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, &error))
        << (error ? error->message : "");
    g_strfreev(env);
    const bool shown = T::Testing::WaitUntil(
        [] { return tavix_test_ui::FindShownWindow("one.png - 1/1 - TavixViewer") != 0; }, std::chrono::seconds(20));
    int status = 0;
    const bool stillRunning = waitpid(pid, &status, WNOHANG) == 0;
    kill(pid, SIGTERM);
    waitpid(pid, &status, 0);
    EXPECT_TRUE(shown);
    EXPECT_TRUE(stillRunning);
}

// Waits until the picture shown is decoded (or its message is up).
bool Decoded(TavixViewer::TavixViewerWindow& viewer)
{
    return T::Testing::WaitUntil([&] { return viewer.mediaViewer->GetState() != T::MediaViewerState::Loading; },
                                 std::chrono::seconds(20));
}

// Whether the middle of the picture the viewer shows has the colour `rgb`
// in the window's screenshot `name`.
bool ShowsColour(TavixViewer::TavixViewerWindow& viewer, const std::string& name, guint32 rgb)
{
    const auto r = viewer.mediaViewer->GetPictureRect();
    int x = 0;
    int y = 0;
    if (r.width <= 0 ||
        !gtk_widget_translate_coordinates(viewer.mediaViewer->GetWidget(), viewer.window->GetGtkWindow(),
                                          r.x + r.width / 2, r.y + r.height / 2, &x, &y)) {
        return false;
    }
    GdkPixbuf* shot = gdk_pixbuf_new_from_file((tavix_test_ui::ScreenshotDir() + "/" + name + ".png").c_str(), nullptr);
    if (!shot) {
        return false;
    }
    const guchar* p =
        gdk_pixbuf_get_pixels(shot) + y * gdk_pixbuf_get_rowstride(shot) + x * gdk_pixbuf_get_n_channels(shot);
    const bool same = std::abs(p[0] - static_cast<int>(rgb >> 16 & 0xFF)) <= 2 &&
        std::abs(p[1] - static_cast<int>(rgb >> 8 & 0xFF)) <= 2 && std::abs(p[2] - static_cast<int>(rgb & 0xFF)) <= 2;
    g_object_unref(shot);
    return same;
}

TEST(ViewerProgram, AFolderAFileAndAList)
{
    tavix_test_ui::App();
    TempDir dir;
    SavePng(dir.File("b.png"), 0x20a040ff);
    SavePng(dir.File("a10.png"), 0xc03030ff);
    SavePng(dir.File("a9.png"), 0x3030c0ff);
    dir.Write("notes.txt", "not media");
    {
        TavixViewer::TavixViewerWindow viewer;
        ASSERT_TRUE(viewer.Initialize({dir.Path()}));
        viewer.Show();
        T::Testing::WaitForLayout(*viewer.window);
        EXPECT_EQ(viewer.window->GetTitle(), "a9.png - 1/3 - TavixViewer");
        EXPECT_EQ(viewer.mediaViewer->GetId(), "tvw-viewer");
        EXPECT_EQ(viewer.mediaViewer->GetFiles(),
                  (std::vector<std::string>{dir.File("a9.png"), dir.File("a10.png"), dir.File("b.png")}));
        EXPECT_EQ(viewer.mediaViewer->GetCurrentPath(), dir.File("a9.png"));
        ASSERT_TRUE(Decoded(viewer));
        CaptureWindow(*viewer.window, "viewer-folder");
        EXPECT_TRUE(ShowsColour(viewer, "viewer-folder", 0x3030c0)) << "a9.png is shown";
        // The title follows the keys.
        tavix_test_ui::PressKeyNamed("End");
        EXPECT_EQ(viewer.window->GetTitle(), "b.png - 3/3 - TavixViewer");
        viewer.window->Close();
    }
    {
        TavixViewer::TavixViewerWindow viewer;
        ASSERT_TRUE(viewer.Initialize({dir.File("b.png")}));
        viewer.Show();
        T::Testing::WaitForLayout(*viewer.window);
        EXPECT_EQ(viewer.mediaViewer->GetCurrentPath(), dir.File("b.png"));
        ASSERT_TRUE(Decoded(viewer));
        EXPECT_EQ(viewer.mediaViewer->GetState(), T::MediaViewerState::Image);
        // Its folder is listed after it is shown; then the title counts it.
        ASSERT_TRUE(T::Testing::WaitUntil([&] { return viewer.window->GetTitle() == "b.png - 3/3 - TavixViewer"; }))
            << viewer.window->GetTitle();
        CaptureWindow(*viewer.window, "viewer-file");
        EXPECT_TRUE(ShowsColour(viewer, "viewer-file", 0x20a040)) << "b.png is shown";
        viewer.window->Close();
    }
    {
        // A list is taken as it is: not sorted, not filtered, starting at its first.
        TavixViewer::TavixViewerWindow viewer;
        const std::vector<std::string> list = {dir.File("b.png"), dir.File("notes.txt"), dir.File("a9.png")};
        ASSERT_TRUE(viewer.Initialize(list));
        viewer.Show();
        T::Testing::WaitForLayout(*viewer.window);
        EXPECT_EQ(viewer.mediaViewer->GetFiles(), list);
        EXPECT_EQ(viewer.mediaViewer->GetCurrentIndex(), 0);
        ASSERT_TRUE(Decoded(viewer));
        CaptureWindow(*viewer.window, "viewer-list");
        EXPECT_TRUE(ShowsColour(viewer, "viewer-list", 0x20a040)) << "b.png is shown";
        viewer.mediaViewer->ShowNext();
        ASSERT_TRUE(Decoded(viewer));
        EXPECT_EQ(viewer.mediaViewer->GetState(), T::MediaViewerState::Message);
        viewer.window->Close();
    }
    {
        // A path that does not exist is opened as a file: the viewer says so,
        // and does not count it among the folder's files.
        TavixViewer::TavixViewerWindow viewer;
        ASSERT_TRUE(viewer.Initialize({dir.File("a95.png")}));
        viewer.Show();
        T::Testing::WaitForLayout(*viewer.window);
        EXPECT_EQ(viewer.mediaViewer->GetState(), T::MediaViewerState::Message);
        EXPECT_NE(viewer.mediaViewer->GetMessage().find("Cannot open \"a95.png\""), std::string::npos)
            << viewer.mediaViewer->GetMessage();
        ASSERT_TRUE(T::Testing::WaitUntil([&] { return viewer.mediaViewer->GetFiles().size() == 3; }));
        EXPECT_EQ(viewer.mediaViewer->GetFiles(),
                  (std::vector<std::string>{dir.File("a9.png"), dir.File("a10.png"), dir.File("b.png")}));
        EXPECT_EQ(viewer.mediaViewer->GetCurrentIndex(), -1);
        EXPECT_EQ(viewer.mediaViewer->GetCurrentPath(), dir.File("a95.png"));
        EXPECT_EQ(viewer.mediaViewer->GetState(), T::MediaViewerState::Message);
        EXPECT_EQ(viewer.window->GetTitle(), "a95.png - TavixViewer");
        CaptureWindow(*viewer.window, "viewer-missing-path");
        // Right shows the file after where it would sort, Left the one before.
        tavix_test_ui::PressKeyNamed("Right");
        EXPECT_EQ(viewer.mediaViewer->GetCurrentPath(), dir.File("b.png"));
        EXPECT_EQ(viewer.window->GetTitle(), "b.png - 3/3 - TavixViewer");
        viewer.window->Close();
    }
    {
        TavixViewer::TavixViewerWindow viewer;
        ASSERT_TRUE(viewer.Initialize({dir.File("a95.png")}));
        viewer.Show();
        ASSERT_TRUE(T::Testing::WaitUntil([&] { return viewer.mediaViewer->GetFiles().size() == 3; }));
        tavix_test_ui::PressKeyNamed("Left");
        EXPECT_EQ(viewer.mediaViewer->GetCurrentPath(), dir.File("a10.png"));
        EXPECT_EQ(viewer.window->GetTitle(), "a10.png - 2/3 - TavixViewer");
        viewer.window->Close();
    }
    T::Testing::ProcessEvents();
}

// ----- files that are not pictures to read, and pictures too large to decode

namespace {

// Waits until the viewer shows a message holding `text`.
bool SaysWithin(TavixViewer::TavixViewerWindow& viewer, const std::string& text)
{
    return T::Testing::WaitUntil(
        [&] {
            return viewer.mediaViewer->GetState() == T::MediaViewerState::Message &&
                viewer.mediaViewer->GetMessage().find(text) != std::string::npos;
        },
        std::chrono::seconds(20));
}

} // namespace

// A named pipe with a picture's name is not read (it would wait for a writer
// forever): the viewer says so, and the pictures after it show.
TEST(ViewerProgram, NamedPipesAreNotReadAndThePicturesAfterThemShow)
{
    tavix_test_ui::App();
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.File("a.png").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(dir.File("b.png").c_str(), 0600), 0);
    SavePng(dir.File("d.png"), 0x20a040ff);
    TavixViewer::TavixViewerWindow viewer;
    ASSERT_TRUE(viewer.Initialize({dir.File("a.png")}));
    viewer.Show();
    T::Testing::WaitForLayout(*viewer.window);
    ASSERT_TRUE(SaysWithin(viewer, "not a regular file")) << viewer.mediaViewer->GetMessage();
    EXPECT_EQ(viewer.mediaViewer->GetMessage(), "Cannot open \"a.png\": not a regular file");
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return viewer.mediaViewer->GetFiles().size() == 3; }));
    CaptureWindow(*viewer.window, "media-pipe");
    tavix_test_ui::PressKeyNamed("Right");
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return viewer.mediaViewer->GetCurrentPath() == dir.File("b.png"); }));
    EXPECT_TRUE(SaysWithin(viewer, "not a regular file")) << viewer.mediaViewer->GetMessage();
    tavix_test_ui::PressKeyNamed("Right");
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return viewer.mediaViewer->GetCurrentPath() == dir.File("d.png"); }));
    ASSERT_TRUE(Decoded(viewer));
    EXPECT_EQ(viewer.mediaViewer->GetState(), T::MediaViewerState::Image) << viewer.mediaViewer->GetMessage();
    CaptureWindow(*viewer.window, "media-after-pipe");
    EXPECT_TRUE(ShowsColour(viewer, "media-after-pipe", 0x20a040)) << "d.png is shown";
    viewer.window->Close();
    T::Testing::ProcessEvents();
}

// Pictures whose headers claim more pixels than the memory bound allows are
// not decoded: the viewer names their size, keeps its memory, and goes on.
TEST(ViewerProgram, PicturesClaimingBillionsOfPixelsAreNotDecoded)
{
    tavix_test_ui::App();
    TempDir dir;
    ASSERT_TRUE(browse_test::WritePngBomb(dir.File("b-huge.png"), 40000, 30000));
    ASSERT_TRUE(browse_test::WriteGifBomb(dir.File("a-huge.gif"), 60000, 50000));
    SavePng(dir.File("c.png"), 0x3080c0ff);
    ASSERT_TRUE(browse_test::ResetPeakResident(getpid()));
    TavixViewer::TavixViewerWindow viewer;
    ASSERT_TRUE(viewer.Initialize({dir.File("a-huge.gif")}));
    viewer.Show();
    T::Testing::WaitForLayout(*viewer.window);
    ASSERT_TRUE(SaysWithin(viewer, "too large to show (60000 x 50000)")) << viewer.mediaViewer->GetMessage();
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return viewer.mediaViewer->GetFiles().size() == 3; }));
    tavix_test_ui::PressKeyNamed("Right");
    ASSERT_TRUE(SaysWithin(viewer, "too large to show (40000 x 30000)")) << viewer.mediaViewer->GetMessage();
    EXPECT_EQ(viewer.mediaViewer->GetMessage(), "Cannot display \"b-huge.png\": too large to show (40000 x 30000)");
    CaptureWindow(*viewer.window, "media-huge");
    tavix_test_ui::PressKeyNamed("Right");
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return viewer.mediaViewer->GetCurrentPath() == dir.File("c.png"); }));
    ASSERT_TRUE(Decoded(viewer));
    EXPECT_EQ(viewer.mediaViewer->GetState(), T::MediaViewerState::Image) << viewer.mediaViewer->GetMessage();
    viewer.window->Close();
    T::Testing::ProcessEvents();
    EXPECT_LT(browse_test::PeakResidentBytes(getpid()), 1ull << 30);
}

// An animation whose frames would take gigabytes as a whole (a WebP's loader
// decodes every frame at once) shows its first frame as a still within the
// memory bound, a small one plays, and Right moves on at once; XPMs whose
// header claims too many pixels are refused by that size before decoding, and
// one whose header is not near its start is not decoded at all.
TEST(ViewerProgram, AnimationsAreBoundedAsAWholeAndXpmsByTheirHeader)
{
    using namespace std::chrono_literals;
    tavix_test_ui::App();
    TempDir dir;
    ASSERT_TRUE(browse_test::WriteWebPAnimation(dir.File("a-frames.webp"), 4000, 4000, 200)); // 12.8 GB decoded
    ASSERT_TRUE(browse_test::WriteWebPAnimation(dir.File("b-small.webp"), 64, 64, 3));
    SavePng(dir.File("c.png"), 0x3080c0ff);
    ASSERT_TRUE(browse_test::WriteXpmClaim(dir.File("d-huge.xpm"), 60000, 60000));
    ASSERT_TRUE(browse_test::WriteXpmClaim(dir.File("e-large.xpm"), 9000, 9000));
    ASSERT_TRUE(browse_test::WriteXpmClaim(dir.File("f-late.xpm"), 64, 64, 70 * 1024));
    ASSERT_TRUE(browse_test::ResetPeakResident(getpid()));
    TavixViewer::TavixViewerWindow viewer;
    ASSERT_TRUE(viewer.Initialize({dir.File("a-frames.webp")}));
    viewer.Show();
    T::Testing::WaitForLayout(*viewer.window);
    // A first frame of 4000 x 4000 takes its time under the sanitizers on a loaded machine.
    ASSERT_TRUE(
        T::Testing::WaitUntil([&] { return viewer.mediaViewer->GetState() != T::MediaViewerState::Loading; }, 90s));
    EXPECT_EQ(viewer.mediaViewer->GetState(), T::MediaViewerState::Image) << viewer.mediaViewer->GetMessage();
    EXPECT_LT(browse_test::PeakResidentBytes(getpid()), 1ull << 30) << "peak resident memory with the animation";
    // Nothing goes on decoding behind the still (the test's own thread aside).
    EXPECT_TRUE(browse_test::GoesQuiet(getpid(), 20s, getpid())) << "the viewer's threads kept working";
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return viewer.mediaViewer->GetFiles().size() == 6; }));
    // Right is acted on at once, and the next one plays.
    tavix_test_ui::PressKeyNamed("Right");
    const auto pressed = std::chrono::steady_clock::now();
    ASSERT_TRUE(T::Testing::WaitUntil(
        [&] {
            return viewer.mediaViewer->GetCurrentPath() == dir.File("b-small.webp") &&
                viewer.mediaViewer->GetState() == T::MediaViewerState::Animation;
        },
        20s))
        << viewer.mediaViewer->GetMessage();
    const auto took = std::chrono::steady_clock::now() - pressed;
    // The same step between two files of no cost: what the machine allows now.
    const auto ordinary = std::chrono::steady_clock::now();
    tavix_test_ui::PressKeyNamed("Right");
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return viewer.mediaViewer->GetCurrentPath() == dir.File("c.png"); }));
    ASSERT_TRUE(Decoded(viewer));
    const auto reference = std::chrono::steady_clock::now() - ordinary;
    EXPECT_TRUE(browse_test::AtOnce(took, reference)) << "the next file shown after " << browse_test::Millis(took)
                                                      << "; an ordinary step " << browse_test::Millis(reference);
    EXPECT_EQ(viewer.mediaViewer->GetState(), T::MediaViewerState::Image) << viewer.mediaViewer->GetMessage();
    for (const char* says : {"too large to show (60000 x 60000)", "too large to show (9000 x 9000)",
                             "its size cannot be read before decoding it"}) {
        tavix_test_ui::PressKeyNamed("Right");
        EXPECT_TRUE(SaysWithin(viewer, says)) << viewer.mediaViewer->GetMessage();
    }
    viewer.window->Close();
    T::Testing::ProcessEvents();
    EXPECT_LT(browse_test::PeakResidentBytes(getpid()), 1ull << 30);
}

// Animations whose every frame is costly to make (a 2000 x 2000 GIF's are
// composited one by one, a WebP within the bound is decoded whole first):
// once the user has gone to the last file, far from them, nothing of theirs
// is made any more and the viewer goes quiet.
TEST(ViewerProgram, FramesAreNoLongerMadeOnceTheUserHasMovedOn)
{
    using namespace std::chrono_literals;
    const struct {
        const char* name;
        bool gif;
        int side;
        int frames;
    } cases[] = {{"a-frames.gif", true, 2000, 50}, {"a-frames.webp", false, 2000, 16}};
    // What is watched is the work after the user moved on; the first frame's
    // own decode may take a loaded machine's time.
    const browse_test::LongDecodes longDecodes;
    tavix_test_ui::App();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_TRUE(c.gif ? browse_test::WriteGifAnimation(dir.File(c.name), c.side, c.side, c.frames)
                          : browse_test::WriteWebPAnimation(dir.File(c.name), c.side, c.side, c.frames));
        for (const char* name : {"b.png", "c.png", "d.png", "e.png"}) {
            SavePng(dir.File(name), 0x3080c0ff);
        }
        TavixViewer::TavixViewerWindow viewer;
        ASSERT_TRUE(viewer.Initialize({dir.File(c.name)}));
        viewer.Show();
        T::Testing::WaitForLayout(*viewer.window);
        ASSERT_TRUE(T::Testing::WaitUntil(
            [&] {
                return viewer.mediaViewer->GetState() == T::MediaViewerState::Animation &&
                    viewer.mediaViewer->GetFiles().size() == 5;
            },
            60s))
            << viewer.mediaViewer->GetMessage();
        tavix_test_ui::PressKeyNamed("End");
        ASSERT_TRUE(T::Testing::WaitUntil([&] { return viewer.mediaViewer->GetCurrentPath() == dir.File("e.png"); }));
        ASSERT_TRUE(Decoded(viewer));
        // The WebP's loader, once closed, decodes its frames in one step that
        // cannot be stopped: on a loaded machine that alone takes many seconds.
        // Frames made for ever would never let the viewer go quiet.
        EXPECT_TRUE(browse_test::GoesQuiet(getpid(), 60s, getpid())) << "frames of the animation were still made";
        viewer.window->Close();
        T::Testing::ProcessEvents();
    }
}

// The program itself, started on such a picture: it says so and stays under 1 GB.
TEST(ViewerProgram, TheProgramShowsAHugePictureWithinItsMemory)
{
    tavix_test_ui::App();
    TempDir dir;
    ASSERT_TRUE(browse_test::WritePngBomb(dir.File("huge.png"), 40000, 30000));
    tavix_test_ui::ScreenReaderSession program(TAVIX_VIEWER_PROGRAM, {dir.File("huge.png")},
                                               {"ASAN_OPTIONS=detect_leaks=0"});
    ASSERT_TRUE(program.Error().empty()) << program.Error();
    const auto says = [&] {
        for (const std::string& line : program.ReadTree()) {
            if (line.find("too large to show (40000 x 30000)") != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    std::uint64_t peak = 0;
    const bool said = T::Testing::WaitUntil(
        [&] {
            peak = std::max(peak, browse_test::PeakResidentBytes(program.Pid()));
            return says();
        },
        std::chrono::seconds(60));
    peak = std::max(peak, browse_test::PeakResidentBytes(program.Pid()));
    EXPECT_TRUE(said) << program.Output();
    EXPECT_GT(peak, 0u);
    EXPECT_LT(peak, 1ull << 30) << "peak resident memory of the viewer";
}

// The program itself on a downloaded animation of 200 frames of 4000 x 4000
// (12.8 GB decoded as a whole, a few KB on disk): it shows it, stays under
// 1 GB, goes quiet (nothing decodes on), and Right shows the next file at once.
TEST(ViewerProgram, TheProgramOnAnAnimationOfGigabytesStaysSmallAndQuiet)
{
    using namespace std::chrono_literals;
    tavix_test_ui::App();
    TempDir dir;
    ASSERT_TRUE(browse_test::WriteWebPAnimation(dir.File("a-frames.webp"), 4000, 4000, 200));
    SavePng(dir.File("b.png"), 0x3080c0ff);
    SavePng(dir.File("c.png"), 0xc08030ff);
    tavix_test_ui::ScreenReaderSession program(TAVIX_VIEWER_PROGRAM, {dir.File("a-frames.webp")},
                                               {"ASAN_OPTIONS=detect_leaks=0"});
    ASSERT_EQ(program.Started("a-frames.webp - 1/3 - TavixViewer"), "");
    EXPECT_TRUE(browse_test::GoesQuiet(program.Pid(), 60s)) << "the viewer kept working on the animation";
    EXPECT_FALSE(tavix_test_ui::TreeHas(program.ReadTree(), "Cannot display")) << program.Output();
    EXPECT_LT(browse_test::PeakResidentBytes(program.Pid()), 1ull << 30) << "peak resident memory of the viewer";
    tavix_test_ui::FocusShownWindow(tavix_test_ui::FindShownWindow("a-frames.webp - 1/3 - TavixViewer"));
    const auto took = RightTakes(program, "b.png - 2/3 - TavixViewer");
    const auto reference = RightTakes(program, "c.png - 3/3 - TavixViewer");
    ASSERT_TRUE(took && reference) << "Right did not show the next file";
    EXPECT_TRUE(browse_test::AtOnce(*took, *reference))
        << "Right was slow to show the next file: " << browse_test::Millis(*took) << "; an ordinary step "
        << browse_test::Millis(*reference);
    EXPECT_EQ(program.CloseAndWait("c.png - 3/3 - TavixViewer"), "");
}

// Videos whose streams would take the program down: 10,000 tracks (a player
// would start a thread for each), frames of 16384 x 16384 (as the container
// says, or only the codec's own header, or only the decoder learns), and a
// dozen video tracks whose
// frames together are over the bound of one. The program says why it does
// not play them, with no thread per track and under 1 GB, and Right shows the
// next file at once.
TEST(ViewerProgram, VideosOfTooManyOrTooLargeStreamsAreRefusedWithinItsMemory)
{
    using namespace std::chrono_literals;
    const auto matroska = [](int tracks, int width, int height) {
        return [=](const std::string& path) { return browse_test::WriteMatroskaTracks(path, tracks, width, height); };
    };
    const auto theora = [](int pictureWidth, int pictureHeight) {
        return [=](const std::string& path) {
            return browse_test::WriteTheoraClaim(path, 16384, 16384, pictureWidth, pictureHeight);
        };
    };
    const struct {
        const char* name;
        std::function<bool(const std::string&)> write;
        const char* says;
    } cases[] = {
        {"a-video.mkv", matroska(10000, 320, 240),
         "Cannot play \"a-video.mkv\": too many streams to play (more than 16)"},
        {"a-video.mkv", matroska(1, 16384, 16384),
         "Cannot play \"a-video.mkv\": the video is too large to show (16384 x 16384)"},
        // Each within the bound of a frame, but decoded all at once.
        {"a-video.mkv", matroska(12, 6000, 6000),
         "Cannot play \"a-video.mkv\": the video is too large to show (12 video streams of up to 6000 x 6000)"},
        // Sizes that only the codec's header states: Theora frames in Ogg
        // around no picture, or around a small one, and a FLIC animation
        // under a video's name.
        {"a-video.ogv", theora(0, 0), "Cannot play \"a-video.ogv\": the video is too large to show (16384 x 16384)"},
        {"a-video.ogv", theora(64, 48), "Cannot play \"a-video.ogv\": the video is too large to show (16384 x 16384)"},
        {"a-video.avi", [](const std::string& path) { return browse_test::WriteFlicClaim(path, 65535, 65535); },
         "Cannot play \"a-video.avi\": the video is too large to show (65535 x 65535)"},
        // A container stating small frames whose codec's frames are large:
        // only the decoder learns their size.
        {"a-video.avi", [](const std::string& path) { return browse_test::WriteMjpegClaim(path, 16384, 16384); },
         "Cannot play \"a-video.avi\": the video is too large to show (16384 x 16384)"},
    };
    tavix_test_ui::App();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        TempDir dir;
        ASSERT_TRUE(c.write(dir.File(c.name)));
        SavePng(dir.File("b.png"), 0x3080c0ff);
        SavePng(dir.File("c.png"), 0xc08030ff);
        const std::string first = std::string(c.name) + " - 1/3 - TavixViewer";
        tavix_test_ui::ScreenReaderSession program(TAVIX_VIEWER_PROGRAM, {dir.File(c.name)},
                                                   {"ASAN_OPTIONS=detect_leaks=0"});
        ASSERT_EQ(program.Started(first), "");
        std::uint64_t peak = 0;
        int threads = 0;
        const auto watch = [&] {
            peak = std::max(peak, browse_test::PeakResidentBytes(program.Pid()));
            threads = std::max(threads, browse_test::ThreadCount(program.Pid()));
        };
        const bool said = T::Testing::WaitUntil(
            [&] {
                watch();
                return tavix_test_ui::TreeHas(program.ReadTree(), c.says);
            },
            60s);
        EXPECT_TRUE(said) << program.Output();
        // Refused, the file is not read or played on behind the message.
        EXPECT_TRUE(browse_test::GoesQuiet(program.Pid(), 20s)) << "the viewer kept working on the refused video";

        tavix_test_ui::FocusShownWindow(tavix_test_ui::FindShownWindow(first));
        const auto took = RightTakes(program, "b.png - 2/3 - TavixViewer");
        const auto reference = RightTakes(program, "c.png - 3/3 - TavixViewer");
        ASSERT_TRUE(took && reference) << "Right did not show the next file";
        EXPECT_TRUE(browse_test::AtOnce(*took, *reference))
            << "Right was slow to show the next file: " << browse_test::Millis(*took) << "; an ordinary step "
            << browse_test::Millis(*reference);
        watch();
        // A program at its usual few dozen threads, not one per track.
        EXPECT_LT(threads, 200);
        EXPECT_LT(peak, 1ull << 30) << "peak resident memory of the viewer";
        // The window's title reaches the display after its accessible name.
        EXPECT_EQ(program.CloseAndWait("c.png - 3/3 - TavixViewer"), "");
    }
}

// ----- keys and the empty start

namespace {

// Presses a key and waits until the viewer shows `path`.
bool KeyShows(TavixViewer::TavixViewerWindow& viewer, const std::string& combo, const std::string& path)
{
    tavix_test_ui::PressKeyCombo(combo);
    return T::Testing::WaitUntil([&] { return viewer.mediaViewer->GetCurrentPath() == path; },
                                 std::chrono::seconds(10));
}

bool PlaysVideo(TavixViewer::TavixViewerWindow& viewer)
{
    return T::Testing::WaitUntil(
        [&] { return viewer.mediaViewer->GetState() == T::MediaViewerState::Video && viewer.mediaViewer->IsPlaying(); },
        std::chrono::seconds(10));
}

} // namespace

TEST(ViewerProgram, TheArrowsWalkPastAPlayingVideo)
{
    using namespace std::chrono_literals;
    tavix_test_ui::App();
    TempDir dir;
    SavePng(dir.File("a.png"), 0x3080c0ff);
    if (!browse_test::MakeVideo(dir.File("b.avi"), 160, 120, 300, 20)) {
        GTEST_SKIP() << "the media framework cannot make a test video here";
    }
    SavePng(dir.File("c.png"), 0x20a040ff);
    SavePng(dir.File("d.png"), 0xc03030ff);
    TavixViewer::TavixViewerWindow viewer;
    ASSERT_TRUE(viewer.Initialize({dir.Path()}));
    viewer.Show();
    T::Testing::WaitForLayout(*viewer.window);
    ASSERT_TRUE(Decoded(viewer));

    // Right alone: onto the video, which plays, and on past it.
    ASSERT_TRUE(KeyShows(viewer, "Right", dir.File("b.avi")));
    ASSERT_TRUE(PlaysVideo(viewer));
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return viewer.mediaViewer->GetPlaybackLengthMs() > 0; }, 10s));
    EXPECT_TRUE(KeyShows(viewer, "Right", dir.File("c.png"))) << "Right left the playing video";
    EXPECT_TRUE(KeyShows(viewer, "Right", dir.File("d.png")));
    // And back by Left, through the video again.
    EXPECT_TRUE(KeyShows(viewer, "Left", dir.File("c.png")));
    ASSERT_TRUE(KeyShows(viewer, "Left", dir.File("b.avi")));
    ASSERT_TRUE(PlaysVideo(viewer));
    EXPECT_TRUE(KeyShows(viewer, "Left", dir.File("a.png")));

    // Seeking has its own keys: Shift+Right moves five seconds on, the file stays.
    ASSERT_TRUE(KeyShows(viewer, "Right", dir.File("b.avi")));
    ASSERT_TRUE(PlaysVideo(viewer));
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return viewer.mediaViewer->GetPlaybackPositionMs() >= 0; }, 10s));
    const std::int64_t before = viewer.mediaViewer->GetPlaybackPositionMs();
    tavix_test_ui::PressKeyCombo("Shift_L+Right");
    EXPECT_TRUE(
        T::Testing::WaitUntil([&] { return viewer.mediaViewer->GetPlaybackPositionMs() >= before + 4500; }, 10s))
        << before << " then " << viewer.mediaViewer->GetPlaybackPositionMs();
    EXPECT_EQ(viewer.mediaViewer->GetCurrentPath(), dir.File("b.avi"));
    // Space pauses the video, and stays on it.
    tavix_test_ui::PressKeyNamed("space");
    EXPECT_TRUE(T::Testing::WaitUntil([&] { return !viewer.mediaViewer->IsPlaying(); }));
    EXPECT_EQ(viewer.mediaViewer->GetCurrentPath(), dir.File("b.avi"));
    // On pictures Space and BackSpace are the next and the previous file.
    ASSERT_TRUE(KeyShows(viewer, "Right", dir.File("c.png")));
    EXPECT_TRUE(KeyShows(viewer, "space", dir.File("d.png")));
    EXPECT_TRUE(KeyShows(viewer, "BackSpace", dir.File("c.png")));
    viewer.window->Close();
    T::Testing::ProcessEvents();
}

TEST(ViewerProgram, StartedWithoutAFileItOffersToOpenOne)
{
    tavix_test_ui::App();
    TempDir dir;
    SavePng(dir.File("first.png"), 0x3080c0ff);
    SavePng(dir.File("second.png"), 0x20a040ff);
    // Each way to the file dialog: the button, a click; Ctrl+O, real keys.
    for (const bool byKey : {false, true}) {
        SCOPED_TRACE(byKey ? "Ctrl+O" : "the button");
        std::optional<tavix_test_ui::DarkTheme> darkTheme;
        if (byKey)
            darkTheme.emplace();
        TavixViewer::TavixViewerWindow viewer;
        ASSERT_TRUE(viewer.Initialize({}));
        viewer.Show();
        T::Testing::WaitForLayout(*viewer.window);
        ASSERT_TRUE(viewer.emptyPane);
        EXPECT_TRUE(viewer.emptyPane->IsVisible());
        EXPECT_FALSE(viewer.mediaViewer->IsVisible()) << "no empty viewer with greyed arrows";
        auto hint = T::Testing::FindElement(*viewer.window, "tvw-hint");
        ASSERT_TRUE(hint);
        EXPECT_NE(static_cast<T::TavixCanvasLabel&>(*hint).GetText().find("No file is open"), std::string::npos);
        EXPECT_EQ(viewer.openButton->GetText(), "Open...");
        EXPECT_EQ(viewer.openButton->GetTooltip(), "Open... (Ctrl+O)");
        // Readable in the light and (with Ctrl+O) the dark variant of the theme.
        CaptureWindow(*viewer.window, byKey ? "viewer-empty-dark" : "viewer-empty");
        const auto low = tavix_test_ui::LowContrastTexts(viewer.window->GetGtkWindow(),
                                                         tavix_test_ui::ScreenshotDir() +
                                                             (byKey ? "/viewer-empty-dark.png" : "/viewer-empty.png"));
        EXPECT_TRUE(low.empty()) << tavix_test_ui::JoinLines(low);
        // Every control of the empty window is named for a screen reader.
        const auto unnamed = tavix_test_ui::UnnamedInteractive(viewer.window->GetGtkWindow());
        EXPECT_TRUE(unnamed.empty()) << tavix_test_ui::JoinLines(unnamed);
        EXPECT_STREQ(atk_object_get_name(gtk_widget_get_accessible(viewer.openButton->GetWidget())), "Open...");

        // Cancelled, nothing changes; a file chosen is shown with its folder.
        for (const std::string& answer : {std::string(), dir.File("second.png")}) {
            if (byKey)
                tavix_test_ui::PressKeyCombo("Control_L+o");
            else
                ASSERT_TRUE(tavix_test_ui::ClickWithMouse(*viewer.openButton));
            ASSERT_TRUE(T::Testing::WaitUntil([&] { return T::Testing::AnswerFileDialog(answer); }));
            T::Testing::ProcessEvents();
        }
        ASSERT_TRUE(T::Testing::WaitUntil([&] { return viewer.mediaViewer->GetFiles().size() == 2; }));
        EXPECT_EQ(viewer.mediaViewer->GetCurrentPath(), dir.File("second.png"));
        EXPECT_FALSE(viewer.emptyPane);
        EXPECT_TRUE(viewer.mediaViewer->IsVisible());
        ASSERT_TRUE(Decoded(viewer));
        ASSERT_TRUE(T::Testing::WaitUntil([&] {
            return viewer.window->GetTitle() == "second.png - 2/2 - TavixViewer";
        })) << viewer.window->GetTitle();
        // The keys go to the viewer now.
        tavix_test_ui::PressKeyNamed("Left");
        EXPECT_TRUE(
            T::Testing::WaitUntil([&] { return viewer.mediaViewer->GetCurrentPath() == dir.File("first.png"); }));
        viewer.window->Close();
        T::Testing::ProcessEvents();
    }
}
