// The media viewer in a real window: transparent pictures over a colour or a
// checker, files that cannot be decoded, every picture format, next and
// previous by keyboard and mouse (no key press lost), zoom and dragging, full
// screen, the bounded picture cache, video and audio playback with the control
// bar.
#include "BrowseTestUtil.h"

#include "TavixCanvas/MediaViewer.h"
#include "TavixCanvas/Testing.h"
#include "tavix_test/TempDir.h"
#include "tavix_test_ui/RealInput.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gst/gst.h>
#include <gtk/gtk.h>

#include <cmath>
#include <filesystem>
#include <fstream>

namespace {

using namespace browse_test;
using tavix_test::TempDir;

// The type and name of the widget that has the keyboard focus in `widget`'s window.
std::string FocusName(GtkWidget* widget)
{
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    GtkWidget* focus = GTK_IS_WINDOW(top) ? gtk_window_get_focus(GTK_WINDOW(top)) : nullptr;
    if (!focus) {
        return "nothing";
    }
    return std::string(G_OBJECT_TYPE_NAME(focus)) + " \"" + gtk_widget_get_name(focus) + "\"" +
        (gtk_widget_is_ancestor(focus, widget) || focus == widget ? " in the viewer" : " outside the viewer");
}

// An 8 x 8 GIF of two frames, red then blue, 100 ms each, looping.
const unsigned char kAnimatedGif[] = {
    0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x08, 0x00, 0x08, 0x00, 0xF1, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00,
    0xFF, 0x00, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0x21, 0xFF, 0x0B, 0x4E, 0x45, 0x54, 0x53, 0x43, 0x41, 0x50, 0x45,
    0x32, 0x2E, 0x30, 0x03, 0x01, 0x00, 0x00, 0x00, 0x21, 0xF9, 0x04, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x2C, 0x00,
    0x00, 0x00, 0x00, 0x08, 0x00, 0x08, 0x00, 0x00, 0x02, 0x25, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x00, 0x01,
    0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x00, 0x01,
    0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x00, 0x01, 0x02, 0x05, 0x00, 0x21, 0xF9, 0x04, 0x00, 0x0A, 0x00,
    0x00, 0x00, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x08, 0x00, 0x00, 0x02, 0x25, 0x4C, 0x98, 0x30, 0x61,
    0xC2, 0x84, 0x09, 0x13, 0x26, 0x4C, 0x98, 0x30, 0x61, 0xC2, 0x84, 0x09, 0x13, 0x26, 0x4C, 0x98, 0x30, 0x61,
    0xC2, 0x84, 0x09, 0x13, 0x26, 0x4C, 0x98, 0x30, 0x61, 0xC2, 0x84, 0x09, 0x13, 0x26, 0x05, 0x00, 0x3B,
};

// A transparent ring around an opaque orange disc, over transparency.
void SaveTransparentPng(const std::string& path)
{
    SavePicture(path, "png", 200, 200, true, [](int x, int y) {
        const double d = std::hypot(x - 100.0, y - 100.0);
        if (d < 50.0) {
            return T::Color{240, 130, 20, 255};
        }
        if (d < 80.0) {
            return T::Color{30, 90, 200, 110};
        }
        return T::Color{0, 0, 0, 0};
    });
}

struct ViewerFixture {
    std::shared_ptr<T::TavixCanvasWindowBase> window;
    std::shared_ptr<T::TavixCanvasMediaViewer> viewer;
    explicit ViewerFixture(int width = 480, int height = 360)
    {
        window = ShowWindow(width, height);
        window->GetLayout().SetFlexDirection(2).SetFlexAlignItems(3);
        viewer = std::make_shared<T::TavixCanvasMediaViewer>("viewer", 0, 0, 0, 0);
        viewer->EditItem().SetFlexGrow(1.0f).SetFlexShrink(1.0f);
        window->AddChild(viewer);
        Settle(*window);
    }
    ~ViewerFixture() { Dispose(window); }
    // A pixel of the picture, at a point given in the picture's own pixels.
    T::Color PicturePixel(int px, int py)
    {
        Settle(*window);
        const Picture picture = Draw(*window);
        const auto r = viewer->GetPictureRect();
        const auto where = WindowRectOf(*viewer);
        const double scale = static_cast<double>(r.width) / viewer->GetPictureWidth();
        return picture.At(where.x + r.x + static_cast<int>(px * scale), where.y + r.y + static_cast<int>(py * scale));
    }
};

// Waits until the current file is decoded, or its message is up.
bool Decoded(T::TavixCanvasMediaViewer& viewer)
{
    return T::Testing::WaitUntil([&] { return viewer.GetState() != T::MediaViewerState::Loading; },
                                 std::chrono::seconds(20));
}

// Opens the folder and waits for its files, which a worker reads.
bool OpenListed(T::TavixCanvasMediaViewer& viewer, const std::string& folder, const std::string& selected = {})
{
    return viewer.OpenFolder(folder, selected) &&
        T::Testing::WaitUntil([&] { return !viewer.GetFiles().empty(); }, std::chrono::seconds(20));
}

bool PixelNear(T::Color a, T::Color b, int tolerance = 3)
{
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// A short motion-JPEG video.
bool MakeViewerVideo(const std::string& path)
{
    return browse_test::MakeVideo(path, 160, 120, 60, 20);
}

// A WAV file of a 440 Hz tone: 16-bit mono PCM at 22050 samples a second.
void SaveTone(const std::string& path, double seconds)
{
    const std::uint32_t rate = 22050;
    const auto samples = static_cast<std::uint32_t>(seconds * rate);
    std::string out;
    const auto put = [&out](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
        }
    };
    out += "RIFF";
    put(36 + samples * 2, 4);
    out += "WAVEfmt ";
    put(16, 4);
    put(1, 2); // PCM
    put(1, 2); // one channel
    put(rate, 4);
    put(rate * 2, 4);
    put(2, 2);
    put(16, 2);
    out += "data";
    put(samples * 2, 4);
    for (std::uint32_t i = 0; i < samples; ++i) {
        put(static_cast<std::uint16_t>(static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * i / rate))), 2);
    }
    std::ofstream(path, std::ios::binary) << out;
}

} // namespace

TEST(MediaViewer, TransparentPartsShowTheColourOrTheChecker)
{
    TempDir dir;
    SaveTransparentPng(dir.File("ring.png"));
    ViewerFixture f;
    f.viewer->SetTopBarsVisible(false);
    f.viewer->SetTransparentBackground(0);
    f.viewer->SetTransparentColor({10, 200, 30, 255});
    ASSERT_TRUE(f.viewer->OpenFile(dir.File("ring.png")));
    ASSERT_TRUE(Decoded(*f.viewer));
    EXPECT_EQ(f.viewer->GetState(), T::MediaViewerState::Image);
    EXPECT_EQ(f.viewer->GetCurrentPath(), dir.File("ring.png"));
    EXPECT_EQ(f.viewer->GetPictureWidth(), 200);
    EXPECT_TRUE(PixelNear(f.PicturePixel(10, 10), {10, 200, 30, 255})) << "fully transparent: the colour";
    EXPECT_TRUE(PixelNear(f.PicturePixel(100, 100), {240, 130, 20, 255})) << "opaque: the picture";
    Screenshot(*f.window, "filebrowse-viewer-over-colour");

    f.viewer->SetTransparentBackground(T::TransparentImageBackground::Checkered);
    const T::Color light = f.PicturePixel(2, 2);
    const T::Color dark = f.PicturePixel(10, 2);
    EXPECT_TRUE(PixelNear(light, {255, 255, 255, 255}) || PixelNear(light, {204, 204, 204, 255}));
    EXPECT_TRUE(PixelNear(dark, {255, 255, 255, 255}) || PixelNear(dark, {204, 204, 204, 255}));
    EXPECT_FALSE(PixelNear(light, dark)) << "two neighbouring cells of the checker differ";
    Screenshot(*f.window, "filebrowse-viewer-over-checker");
}

TEST(MediaViewer, AFileThatCannotBeDecodedShowsAMessage)
{
    TempDir dir;
    dir.Write("broken.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(200, '\x7f'));
    dir.Write("notes.jpg", "this is text, not a picture");
    SavePicture(dir.File("good.png"), "png", 40, 30, false, [](int, int) { return T::Color{0, 0, 255, 255}; });
    ViewerFixture f;
    for (const char* name : {"broken.png", "notes.jpg"}) {
        f.viewer->OpenFile(dir.File(name));
        ASSERT_TRUE(Decoded(*f.viewer)) << name;
        EXPECT_EQ(f.viewer->GetState(), T::MediaViewerState::Message) << name;
        EXPECT_NE(f.viewer->GetMessage().find("Cannot display \"" + std::string(name) + "\""), std::string::npos)
            << f.viewer->GetMessage();
    }
    Settle(*f.window);
    Screenshot(*f.window, "filebrowse-viewer-message");
    // Refused at once when its disk answers at once; on a busy machine the answer comes later.
    f.viewer->OpenFile(dir.File("missing.png"));
    ASSERT_TRUE(Decoded(*f.viewer));
    EXPECT_NE(f.viewer->GetMessage().find("Cannot open"), std::string::npos) << f.viewer->GetMessage();
    EXPECT_TRUE(f.viewer->OpenFile(dir.File("good.png")));
    ASSERT_TRUE(Decoded(*f.viewer));
    EXPECT_EQ(f.viewer->GetState(), T::MediaViewerState::Image);
    EXPECT_TRUE(f.viewer->GetMessage().empty());
}

TEST(MediaViewer, EveryPictureFormatAndNextPreviousByKeysAndMouse)
{
    TempDir dir;
    const auto fill = [](int x, int y) {
        return T::Color{static_cast<std::uint8_t>(x * 4), 80, static_cast<std::uint8_t>(y * 4), 255};
    };
    SavePicture(dir.File("a.png"), "png", 60, 40, false, fill);
    SavePicture(dir.File("b.jpg"), "jpeg", 60, 40, false, fill);
    SavePicture(dir.File("c.bmp"), "bmp", 60, 40, false, fill);
    SavePicture(dir.File("d.tiff"), "tiff", 60, 40, false, fill);
    SavePicture(dir.File("e.ico"), "ico", 32, 32, true, fill);
    SavePicture(dir.File("f.webp"), "webp", 60, 40, false, fill);
    std::ofstream(dir.File("g.gif"), std::ios::binary)
        .write(reinterpret_cast<const char*>(kAnimatedGif), sizeof kAnimatedGif);
    std::ofstream(dir.File("h.svg")) << "<svg xmlns='http://www.w3.org/2000/svg' width='90' height='60'>"
                                        "<rect width='90' height='60' fill='#2060c0'/></svg>";
    dir.Write("notes.txt", "not media");
    std::filesystem::create_directory(dir.File("sub.png"));
    ViewerFixture f;
    ASSERT_TRUE(OpenListed(*f.viewer, dir.Path(), "b.jpg"));
    const std::vector<std::string> expected = {dir.File("a.png"),  dir.File("b.jpg"), dir.File("c.bmp"),
                                               dir.File("d.tiff"), dir.File("e.ico"), dir.File("f.webp"),
                                               dir.File("g.gif"),  dir.File("h.svg")};
    EXPECT_EQ(f.viewer->GetFiles(), expected);
    EXPECT_EQ(f.viewer->GetCurrentIndex(), 1);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_TRUE(f.viewer->ShowIndex(static_cast<int>(i)) || static_cast<int>(i) == f.viewer->GetCurrentIndex());
        ASSERT_TRUE(Decoded(*f.viewer)) << expected[i];
        EXPECT_NE(f.viewer->GetState(), T::MediaViewerState::Message) << expected[i] << ": " << f.viewer->GetMessage();
        EXPECT_GT(f.viewer->GetPictureWidth(), 0) << expected[i];
    }

    // The animated GIF moves from its red frame to its blue one.
    ASSERT_TRUE(f.viewer->ShowIndex(6) || f.viewer->GetCurrentIndex() == 6);
    ASSERT_TRUE(Decoded(*f.viewer));
    EXPECT_EQ(f.viewer->GetState(), T::MediaViewerState::Animation);
    bool sawRed = false;
    bool sawBlue = false;
    T::Testing::WaitUntil([&] {
        const T::Color c = f.PicturePixel(4, 4);
        sawRed = sawRed || PixelNear(c, {255, 0, 0, 255});
        sawBlue = sawBlue || PixelNear(c, {0, 0, 255, 255});
        return sawRed && sawBlue;
    });
    EXPECT_TRUE(sawRed && sawBlue);

    // Keys, wheel and the bar's buttons.
    ASSERT_TRUE(f.viewer->ShowIndex(2));
    ASSERT_TRUE(Decoded(*f.viewer));
    f.viewer->Focus();
    tavix_test_ui::PressKeyNamed("Right");
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return f.viewer->GetCurrentIndex() == 3; }));
    tavix_test_ui::PressKeyNamed("Page_Up");
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return f.viewer->GetCurrentIndex() == 2; }));
    tavix_test_ui::PressKeyNamed("End");
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return f.viewer->GetCurrentIndex() == 7; }));
    ASSERT_TRUE(Decoded(*f.viewer));
    Settle(*f.window);
    const auto r = f.viewer->GetPictureRect();
    Wheel(*f.viewer, r.x + r.width / 2, r.y + r.height / 2, false);
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return f.viewer->GetCurrentIndex() == 6; }));
    Wheel(*f.viewer, r.x + r.width / 2, r.y + r.height / 2, true);
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return f.viewer->GetCurrentIndex() == 7; }));
    tavix_test_ui::PressKeyNamed("Home");
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return f.viewer->GetCurrentIndex() == 0; }));
    tavix_test_ui::PressKeyNamed("Left");
    T::Testing::ProcessEvents();
    EXPECT_EQ(f.viewer->GetCurrentIndex(), 0) << "no step before the first";

    // With navigation off (a preview), keys leave the picture alone.
    f.viewer->navigationEnabled = false;
    tavix_test_ui::PressKeyNamed("Right");
    T::Testing::ProcessEvents();
    EXPECT_EQ(f.viewer->GetCurrentIndex(), 0);
}

TEST(MediaViewer, OneFileThenItsFolder)
{
    TempDir dir;
    for (const char* name : {"x1.png", "x2.png", "x10.png"}) {
        SavePicture(dir.File(name), "png", 20, 20, false, [](int, int) { return T::Color{9, 9, 9, 255}; });
    }
    ViewerFixture f;
    std::vector<std::string> shown;
    f.viewer->onFileChanged = [&](const std::string& p, int) { shown.push_back(p); };
    ASSERT_TRUE(f.viewer->OpenFile(dir.File("x2.png")));
    // Each file is told once its disk said what it is; one passed over before that is not.
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return shown.size() == 1u; }));
    ASSERT_TRUE(f.viewer->ShowNext()); // once the folder is read, on a worker
    EXPECT_TRUE(T::Testing::WaitUntil([&] { return !shown.empty() && shown.back() == dir.File("x10.png"); }))
        << "numbers by value";
    EXPECT_EQ(f.viewer->GetFiles().size(), 3u);
    ASSERT_TRUE(f.viewer->SetFiles({dir.File("x10.png"), dir.File("x1.png")}, 1));
    EXPECT_EQ(f.viewer->GetCurrentPath(), dir.File("x1.png"));
    EXPECT_FALSE(f.viewer->ShowNext()) << "a list is kept as given";
    EXPECT_TRUE(T::Testing::WaitUntil([&] { return shown.size() == 3u; }));
    EXPECT_EQ(shown, (std::vector<std::string>{dir.File("x2.png"), dir.File("x10.png"), dir.File("x1.png")}));
}

TEST(MediaViewer, VideoPlaysAndPauses)
{
    TempDir dir;
    if (!MakeViewerVideo(dir.File("clip.avi"))) {
        GTEST_SKIP() << "the media framework cannot make a test video here";
    }
    ViewerFixture f(420, 340);
    ASSERT_TRUE(f.viewer->OpenFile(dir.File("clip.avi")));
    // Its disk is asked off the UI thread first: on a busy machine it shows loading meanwhile.
    ASSERT_TRUE(Decoded(*f.viewer));
    EXPECT_EQ(f.viewer->GetState(), T::MediaViewerState::Video) << f.viewer->GetMessage();
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return f.viewer->IsPlaying(); }, std::chrono::seconds(5)));
    // A frame of the test pattern reaches the screen.
    ASSERT_TRUE(T::Testing::WaitUntil(
        [&] {
            const Picture picture = Draw(*f.window);
            const auto where = WindowRectOf(*f.viewer);
            int colourful = 0;
            for (int x = where.x + 20; x < where.x + where.width - 20; x += 10) {
                const T::Color c = picture.At(x, where.y + where.height / 2);
                colourful += (std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b})) > 100 ? 1 : 0;
            }
            return colourful > 5;
        },
        std::chrono::seconds(10)));
    EXPECT_TRUE(f.viewer->IsControlBarShown());
    Screenshot(*f.window, "filebrowse-viewer-video");
    f.viewer->TogglePlayback();
    EXPECT_FALSE(f.viewer->IsPlaying());
    f.viewer->TogglePlayback();
    EXPECT_TRUE(f.viewer->IsPlaying());
    f.viewer->StopPlayback();
    EXPECT_FALSE(f.viewer->IsPlaying());

    // Still image: the video opens paused.
    f.viewer->SetVideoPreviewMode(2);
    ASSERT_TRUE(f.viewer->OpenFile(dir.File("clip.avi")));
    EXPECT_FALSE(f.viewer->IsPlaying());

    // A broken video: the message, not a crash.
    dir.Write("broken.mp4", "no video in here");
    f.viewer->SetVideoPreviewMode(0);
    f.viewer->OpenFile(dir.File("broken.mp4"));
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return f.viewer->GetState() == T::MediaViewerState::Message; },
                                      std::chrono::seconds(10)));
    EXPECT_NE(f.viewer->GetMessage().find("Cannot play \"broken.mp4\""), std::string::npos) << f.viewer->GetMessage();
}

// A video the player fails on says what failed in the viewer's words, with
// GStreamer's own text after it, not that text alone: a Theora video whose
// frames show no picture (its decoder refuses them without a word, and the
// demuxer before it reports an internal error), and a file that is no video.
TEST(MediaViewer, AFailedVideoSaysWhatFailedBeforeTheFrameworksText)
{
    TempDir dir;
    ASSERT_TRUE(WriteTheoraClaim(dir.File("no-picture.ogv"), 64, 48, 0, 0));
    dir.Write("broken.mp4", "no video in here");
    const struct {
        const char* name;
        const char* says;
    } cases[] = {
        {"no-picture.ogv",
         "Cannot play \"no-picture.ogv\": its data could not be decoded (the media framework said: "
         "Internal data stream error.)"},
        {"broken.mp4",
         "Cannot play \"broken.mp4\": the file is no video or sound the player knows (the media "
         "framework said: Could not determine type of stream.)"},
    };
    ViewerFixture f;
    for (const auto& c : cases) {
        ASSERT_TRUE(f.viewer->OpenFile(dir.File(c.name)));
        EXPECT_TRUE(T::Testing::WaitUntil([&] { return f.viewer->GetState() == T::MediaViewerState::Message; },
                                          std::chrono::seconds(10)));
        EXPECT_EQ(f.viewer->GetMessage(), c.says);
    }
    // A small Theora video plays.
    ASSERT_TRUE(WriteTheoraClaim(dir.File("small.ogv"), 64, 48, 64, 48));
    ASSERT_TRUE(f.viewer->OpenFile(dir.File("small.ogv")));
    EXPECT_TRUE(T::Testing::WaitUntil(
        [&] { return f.viewer->GetState() == T::MediaViewerState::Video && f.viewer->IsPlaybackRunning(); },
        std::chrono::seconds(10)))
        << f.viewer->GetMessage();
}

// Audio plays through the desktop's automatic output; a machine without a
// sound device (as the tests run) falls back to a clocked null output, so the
// pipeline still plays and its position moves with the clock.
TEST(MediaViewer, AudioPlaysPausesAndEnds)
{
    using namespace std::chrono_literals;
    TempDir dir;
    SaveTone(dir.File("tone.wav"), 2.0);
    ASSERT_TRUE(T::TavixCanvasMediaViewer::IsSupportedMedia(dir.File("tone.wav")));
    ViewerFixture f;
    ASSERT_TRUE(f.viewer->OpenFile(dir.File("tone.wav"))) << f.viewer->GetMessage();
    // Its disk is asked off the UI thread first: on a busy machine it shows loading meanwhile.
    ASSERT_TRUE(Decoded(*f.viewer));
    EXPECT_EQ(f.viewer->GetState(), T::MediaViewerState::Audio) << f.viewer->GetMessage();
    // It plays once its streams have been looked at, off the UI thread.
    EXPECT_TRUE(T::Testing::WaitUntil([&] { return f.viewer->IsPlaying(); }, 10s)) << f.viewer->GetMessage();
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return f.viewer->IsPlaybackRunning(); }, 10s)) << f.viewer->GetMessage();
    std::int64_t first = -1;
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return (first = f.viewer->GetPlaybackPositionMs()) >= 0; }, 5s));
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return f.viewer->GetPlaybackPositionMs() >= first + 200; }, 5s))
        << "the position stays at " << f.viewer->GetPlaybackPositionMs() << " ms";
    Screenshot(*f.window, "filebrowse-viewer-audio");

    // Paused, the position holds; played again, it moves on from there.
    f.viewer->TogglePlayback();
    EXPECT_FALSE(f.viewer->IsPlaying());
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return !f.viewer->IsPlaybackRunning(); }, 5s));
    const std::int64_t paused = f.viewer->GetPlaybackPositionMs();
    EXPECT_FALSE(T::Testing::WaitUntil([&] { return f.viewer->GetPlaybackPositionMs() > paused + 100; }, 400ms));
    f.viewer->TogglePlayback();
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return f.viewer->GetPlaybackPositionMs() > paused + 100; }, 5s));

    // At the end playback stops by itself, without a message.
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return !f.viewer->IsPlaying(); }, 10s));
    EXPECT_EQ(f.viewer->GetState(), T::MediaViewerState::Audio) << f.viewer->GetMessage();

    // A file that only looks like audio: the message, not a crash.
    dir.Write("broken.wav", "RIFF and nothing else");
    f.viewer->OpenFile(dir.File("broken.wav"));
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return f.viewer->GetState() == T::MediaViewerState::Message; }, 10s));
    EXPECT_NE(f.viewer->GetMessage().find("Cannot play \"broken.wav\""), std::string::npos) << f.viewer->GetMessage();
    EXPECT_FALSE(f.viewer->IsPlaybackRunning());
    EXPECT_EQ(f.viewer->GetPlaybackPositionMs(), -1);
}

namespace {

// A picture whose every pixel tells where it is: red grows to the right, green
// downwards (blue fixed), so a pixel on the screen names the picture point.
void SaveLocatorPicture(const std::string& path, int width, int height)
{
    SavePicture(path, "png", width, height, false, [width, height](int x, int y) {
        return T::Color{static_cast<std::uint8_t>(x * 255 / (width - 1)),
                        static_cast<std::uint8_t>(y * 255 / (height - 1)), 160, 255};
    });
}

// The picture point (in stored pixels) drawn at (x, y) of the viewer.
std::pair<double, double> PointAt(ViewerFixture& f, int x, int y, int width, int height)
{
    Settle(*f.window);
    const Picture picture = Draw(*f.window);
    const auto where = WindowRectOf(*f.viewer);
    const T::Color c = picture.At(where.x + x, where.y + y);
    return {c.r * (width - 1) / 255.0, c.g * (height - 1) / 255.0};
}

// The GTK widget named `name` below `widget`.
GtkWidget* FindNamed(GtkWidget* widget, const char* name)
{
    if (g_strcmp0(gtk_widget_get_name(widget), name) == 0) {
        return widget;
    }
    if (!GTK_IS_CONTAINER(widget)) {
        return nullptr;
    }
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    GtkWidget* found = nullptr;
    for (GList* child = children; child && !found; child = child->next) {
        found = FindNamed(static_cast<GtkWidget*>(child->data), name);
    }
    g_list_free(children);
    return found;
}

// Waits until the viewer's scale is `scale`: a key may still be on its way when its press returns.
bool ScaleBecomes(const ViewerFixture& f, double scale, double within = 1e-9)
{
    return T::Testing::WaitUntil([&] { return std::fabs(f.viewer->GetScale() - scale) < within; });
}

} // namespace

TEST(MediaViewer, ZoomFitOneToOneInOutAndDragging)
{
    TempDir dir;
    const int width = 1600;
    const int height = 1200;
    SaveLocatorPicture(dir.File("big.png"), width, height);
    SaveLocatorPicture(dir.File("next.png"), 64, 48);
    ViewerFixture f(640, 480);
    ASSERT_TRUE(f.viewer->OpenFile(dir.File("big.png")));
    ASSERT_TRUE(Decoded(*f.viewer));
    EXPECT_TRUE(f.viewer->IsFitted());
    const double fitted = f.viewer->GetScale();
    EXPECT_LT(fitted, 0.4);
    Settle(*f.window);
    const auto fit = f.viewer->GetPictureRect();
    EXPECT_NEAR(fit.width, width * fitted, 1.0);
    Screenshot(*f.window, "filebrowse-viewer-zoom-fit");

    // "1": 100 %, the middle of the picture in the middle of the area.
    f.viewer->Focus();
    tavix_test_ui::PressKeyNamed("1");
    ASSERT_TRUE(ScaleBecomes(f, 1.0)) << f.viewer->GetScale();
    EXPECT_FALSE(f.viewer->IsFitted());
    Settle(*f.window);
    int areaX = 0;
    int areaY = 0;
    ASSERT_TRUE(
        gtk_widget_translate_coordinates(f.viewer->GetPictureWidget(), f.viewer->GetWidget(), 0, 0, &areaX, &areaY));
    const int areaWidth = gtk_widget_get_allocated_width(f.viewer->GetPictureWidget());
    const int areaHeight = gtk_widget_get_allocated_height(f.viewer->GetPictureWidget());
    EXPECT_EQ(f.viewer->GetPictureRect().width, width);
    const int cx = areaX + areaWidth / 2;
    const int cy = areaY + areaHeight / 2;
    auto [px, py] = PointAt(f, cx, cy, width, height);
    EXPECT_NEAR(px, width / 2.0, 12.0);
    EXPECT_NEAR(py, height / 2.0, 12.0);
    // Decoded sharp for 100 %: screen pixels 60 apart are picture pixels 60 apart.
    ASSERT_TRUE(T::Testing::WaitUntil([&] {
        const auto a = PointAt(f, cx, cy, width, height);
        const auto b = PointAt(f, cx + 60, cy, width, height);
        return std::fabs(b.first - a.first - 60.0) < 10.0;
    }));
    Screenshot(*f.window, "filebrowse-viewer-zoom-100");

    // Dragged left and up, the picture shows what lay right of and below the middle.
    const auto before = f.viewer->GetPictureRect();
    Drag(*f.viewer, cx, cy, cx - 200, cy - 100);
    EXPECT_TRUE(T::Testing::WaitUntil([&] {
        const auto r = f.viewer->GetPictureRect();
        return std::abs(r.x - (before.x - 200)) <= 14 && std::abs(r.y - (before.y - 100)) <= 14;
    })) << f.viewer->GetPictureRect().x
        << ", " << f.viewer->GetPictureRect().y;
    std::tie(px, py) = PointAt(f, cx, cy, width, height);
    EXPECT_NEAR(px, width / 2.0 + 200.0, 14.0);
    EXPECT_NEAR(py, height / 2.0 + 100.0, 14.0);
    // Dragged far beyond the corner (twice, quickly: no double click), the
    // picture's corner stops at the area's.
    Drag(*f.viewer, cx - 300, cy - 200, cx + 300, cy + 200);
    Drag(*f.viewer, cx - 300, cy - 200, cx + 300, cy + 200);
    // On a loaded machine the last motions may still be on their way.
    EXPECT_TRUE(T::Testing::WaitUntil([&] {
        const auto r = f.viewer->GetPictureRect();
        return r.x == areaX && r.y == areaY;
    })) << f.viewer->GetPictureRect().x
        << ", " << f.viewer->GetPictureRect().y;
    std::tie(px, py) = PointAt(f, areaX + 1, areaY + 1, width, height);
    EXPECT_NEAR(px, 0.0, 8.0);
    EXPECT_NEAR(py, 0.0, 8.0);
    Screenshot(*f.window, "filebrowse-viewer-zoom-dragged");

    // "+" and "-" step the zoom; Ctrl+wheel too; "0" fits again.
    tavix_test_ui::PressKeyNamed("plus");
    EXPECT_TRUE(ScaleBecomes(f, 1.25)) << f.viewer->GetScale();
    tavix_test_ui::PressKeyNamed("minus");
    tavix_test_ui::PressKeyNamed("minus");
    EXPECT_TRUE(ScaleBecomes(f, 0.8)) << f.viewer->GetScale();
    Click(*f.viewer, cx, cy, 5, true);
    ASSERT_TRUE(ScaleBecomes(f, 0.64, 1e-6));
    Click(*f.viewer, cx, cy, 4, true);
    ASSERT_TRUE(ScaleBecomes(f, 0.8, 1e-6));
    // The wheel alone scrolls a zoomed picture and leaves the file where it is.
    std::tie(px, py) = PointAt(f, cx, cy, width, height);
    Wheel(*f.viewer, cx, cy, true);
    EXPECT_TRUE(T::Testing::WaitUntil([&] { return PointAt(f, cx, cy, width, height).second > py + 20.0; }))
        << PointAt(f, cx, cy, width, height).second << " after " << py;
    EXPECT_EQ(f.viewer->GetCurrentPath(), dir.File("big.png"));
    tavix_test_ui::PressKeyNamed("0");
    EXPECT_TRUE(T::Testing::WaitUntil([&] { return f.viewer->IsFitted(); }))
        << "scale " << f.viewer->GetScale() << ", focus on " << FocusName(f.viewer->GetWidget());
    EXPECT_DOUBLE_EQ(f.viewer->GetScale(), fitted);

    // A new file starts fitted.
    tavix_test_ui::PressKeyNamed("1");
    tavix_test_ui::PressKeyNamed("Right");
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return f.viewer->GetCurrentPath() == dir.File("next.png"); }));
    EXPECT_TRUE(f.viewer->IsFitted());
}

TEST(MediaViewer, FullScreenByF11AndDoubleClickEscapeLeaves)
{
    TempDir dir;
    SaveLocatorPicture(dir.File("view.png"), 800, 600);
    ViewerFixture f(640, 480);
    ASSERT_TRUE(f.viewer->OpenFile(dir.File("view.png")));
    ASSERT_TRUE(Decoded(*f.viewer));
    GdkRectangle screen{};
    gdk_monitor_get_geometry(gdk_display_get_primary_monitor(gdk_display_get_default()), &screen);
    Settle(*f.window);
    const int barHeight = f.viewer->GetPictureRect().y;
    EXPECT_GT(barHeight, 10);
    f.viewer->Focus();

    tavix_test_ui::PressKeyNamed("F11");
    EXPECT_TRUE(f.viewer->IsFullScreen());
    ASSERT_TRUE(T::Testing::WaitUntil([&] {
        return f.window->GetWidth() == screen.width && f.window->GetHeight() == screen.height;
    })) << f.window->GetWidth()
        << " x " << f.window->GetHeight();
    Settle(*f.window);
    // The bar is gone and the picture fills the screen's height.
    const auto r = f.viewer->GetPictureRect();
    EXPECT_EQ(WindowRectOf(*f.viewer).height, screen.height);
    EXPECT_EQ(r.height, 600) << "shown at 100 %, centred";
    EXPECT_EQ(r.y, (screen.height - 600) / 2);
    Screenshot(*f.window, "filebrowse-viewer-fullscreen");

    tavix_test_ui::PressKeyNamed("Escape");
    EXPECT_FALSE(f.viewer->IsFullScreen());
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return f.window->GetWidth() == 640 && f.window->GetHeight() == 480; }));
    Settle(*f.window);
    EXPECT_EQ(f.viewer->GetPictureRect().y, barHeight) << "the bar is back";

    DoubleClick(*f.viewer, 320, 240);
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return f.viewer->IsFullScreen(); }));
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return f.window->GetWidth() == screen.width; }));
    DoubleClick(*f.viewer, 320, 240);
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return !f.viewer->IsFullScreen() && f.window->GetWidth() == 640; }));
    // Escape outside full screen is not the viewer's.
    tavix_test_ui::PressKeyNamed("Escape");
    EXPECT_FALSE(f.viewer->IsFullScreen());
}

TEST(MediaViewer, NoKeyPressIsLost)
{
    // Photos large enough that stepping outruns their decoding, with a broken
    // picture and a sound among them (the stage changes under the keys).
    TempDir dir;
    const auto fill = [](int x, int y) {
        return T::Color{static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 3),
                        static_cast<std::uint8_t>(x ^ y), 255};
    };
    SavePicture(dir.File("template.jpg"), "jpeg", 2400, 1800, false, fill);
    for (int i = 0; i < 24; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "photo %02d.jpg", i);
        std::filesystem::copy_file(dir.File("template.jpg"), dir.File(name));
    }
    std::filesystem::remove(dir.File("template.jpg"));
    dir.Write("photo 05b.jpg", "not a picture");
    SaveTone(dir.File("photo 09b.wav"), 1.0);
    ViewerFixture f(640, 480);
    ASSERT_TRUE(OpenListed(*f.viewer, dir.Path(), "photo 03.jpg"));
    ASSERT_EQ(f.viewer->GetFiles().size(), 26u);
    ASSERT_TRUE(Decoded(*f.viewer));
    f.viewer->Focus();

    // End, Home, then steps both ways: 30 presses sent at once.
    std::vector<std::string> keys = {"End", "Home", "Left"};
    int expected = 0;
    const struct {
        const char* key;
        int count;
    } runs[] = {{"Right", 10}, {"Page_Down", 4}, {"Up", 3}, {"Down", 6}, {"Left", 3}, {"Page_Up", 1}};
    for (const auto& run : runs) {
        for (int i = 0; i < run.count; ++i) {
            keys.push_back(run.key);
        }
        const bool forward =
            std::string(run.key) == "Right" || std::string(run.key) == "Page_Down" || std::string(run.key) == "Down";
        expected += forward ? run.count : -run.count;
    }
    ASSERT_EQ(keys.size(), 30u);
    // The window counts the presses it has handled.
    std::size_t handled = 0;
    f.window->InstallEventFilter("count",
                                 [&handled](const T::TCEvent&) {
                                     ++handled;
                                     return false;
                                 },
                                 {T::TCEventType::KeyDown});
    tavix_test_ui::PressKeysNamed(keys);
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return handled == keys.size(); }, std::chrono::seconds(20))) << handled;
    EXPECT_EQ(f.viewer->GetCurrentIndex(), expected);
    ASSERT_TRUE(Decoded(*f.viewer));
    EXPECT_EQ(f.viewer->GetCurrentPath(), f.viewer->GetFiles()[static_cast<std::size_t>(expected)]);
    EXPECT_EQ(f.viewer->GetState(), T::MediaViewerState::Image);

    // End and Home reach the last and the first file, from anywhere.
    tavix_test_ui::PressKeysNamed({"End", "Left", "End"});
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return f.viewer->GetCurrentIndex() == 25; }));
    tavix_test_ui::PressKeysNamed({"Home", "Right", "Home"});
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return f.viewer->GetCurrentIndex() == 0; }));
}

TEST(MediaViewer, TheCacheStaysBoundedOver200Pictures)
{
    TempDir dir;
    SaveLocatorPicture(dir.File("template.png"), 320, 240);
    for (int i = 0; i < 200; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "p%03d.png", i);
        std::filesystem::copy_file(dir.File("template.png"), dir.File(name));
    }
    std::filesystem::remove(dir.File("template.png"));
    ViewerFixture f(640, 480);
    ASSERT_TRUE(OpenListed(*f.viewer, dir.Path()));
    ASSERT_EQ(f.viewer->GetFiles().size(), 200u);
    // The current picture and three neighbours at most, each 320 x 240 pixels of 4 bytes.
    const std::size_t pictureBytes = 320 * 240 * 4;
    std::size_t mostPictures = 0;
    std::size_t mostBytes = 0;
    const auto note = [&] {
        mostPictures = std::max(mostPictures, f.viewer->GetCachedPictureCount());
        mostBytes = std::max(mostBytes, f.viewer->GetCachedBytes());
    };
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(Decoded(*f.viewer)) << i;
        ASSERT_EQ(f.viewer->GetState(), T::MediaViewerState::Image) << i;
        note();
        if (i + 1 < 200) {
            ASSERT_TRUE(f.viewer->ShowNext());
        }
        note();
    }
    // The neighbours decoded ahead are there too, then back through some.
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return f.viewer->GetCachedBytes() >= 2 * pictureBytes; }));
    note();
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(f.viewer->ShowPrevious());
        ASSERT_TRUE(Decoded(*f.viewer));
        note();
    }
    EXPECT_LE(mostPictures, 4u);
    EXPECT_LE(mostBytes, 4 * pictureBytes);
    EXPECT_GE(mostBytes, 2 * pictureBytes) << "neighbours are decoded ahead";
}

TEST(MediaViewer, TheControlBarPlaysPausesAndSeeks)
{
    using namespace std::chrono_literals;
    TempDir dir;
    SaveTone(dir.File("tone.wav"), 12.0);
    SavePicture(dir.File("still.png"), "png", 40, 30, false, [](int, int) { return T::Color{0, 90, 0, 255}; });
    ViewerFixture f(560, 360);
    ASSERT_TRUE(f.viewer->OpenFile(dir.File("still.png")));
    ASSERT_TRUE(Decoded(*f.viewer));
    EXPECT_FALSE(f.viewer->IsControlBarShown()) << "a picture has no control bar";

    ASSERT_TRUE(f.viewer->OpenFile(dir.File("tone.wav")));
    EXPECT_TRUE(T::Testing::WaitUntil([&] { return f.viewer->IsControlBarShown(); }, 10s));
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return f.viewer->GetPlaybackLengthMs() > 0; }, 10s));
    EXPECT_NEAR(static_cast<double>(f.viewer->GetPlaybackLengthMs()), 12000.0, 100.0);
    f.viewer->Focus();

    // Paused (Space), a click at three quarters of the slider goes there.
    GtkWidget* seek = FindNamed(f.viewer->GetWidget(), "tc-viewer-seek");
    ASSERT_NE(seek, nullptr);
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return gtk_widget_get_sensitive(seek) != FALSE; }));
    EXPECT_NEAR(gtk_adjustment_get_upper(gtk_range_get_adjustment(GTK_RANGE(seek))), 12.0, 0.1)
        << "a slider that takes clicks spans the whole length";
    tavix_test_ui::PressKeyNamed("space");
    EXPECT_FALSE(f.viewer->IsPlaying());
    ClickWidget(seek, gtk_widget_get_allocated_width(seek) * 3 / 4, gtk_widget_get_allocated_height(seek) / 2);
    ASSERT_TRUE(T::Testing::WaitUntil(
        [&] {
            const std::int64_t at = f.viewer->GetPlaybackPositionMs();
            return at >= 8000 && at <= 9800;
        },
        10s))
        << f.viewer->GetPlaybackPositionMs();
    // While it plays, Shift+Left goes back five seconds and Shift+Right
    // forward (each paused right after, so only the seek can move it that far).
    tavix_test_ui::PressKeyNamed("space");
    tavix_test_ui::PressKeyCombo("Shift_L+Left");
    tavix_test_ui::PressKeyNamed("space");
    ASSERT_TRUE(T::Testing::WaitUntil(
        [&] {
            const std::int64_t at = f.viewer->GetPlaybackPositionMs();
            return !f.viewer->IsPlaying() && at >= 0 && at < 6500;
        },
        10s))
        << f.viewer->GetPlaybackPositionMs();
    const std::int64_t back = f.viewer->GetPlaybackPositionMs();
    tavix_test_ui::PressKeyNamed("space");
    tavix_test_ui::PressKeyCombo("Shift_L+Right");
    tavix_test_ui::PressKeyNamed("space");
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return f.viewer->GetPlaybackPositionMs() >= back + 4000; }, 10s))
        << back << " then " << f.viewer->GetPlaybackPositionMs();
    EXPECT_EQ(f.viewer->GetCurrentPath(), dir.File("tone.wav")) << "the keys moved within the sound, not to a file";
    // The arrows on the seek bar seek too, five seconds a press.
    const std::int64_t ahead = f.viewer->GetPlaybackPositionMs();
    gtk_widget_grab_focus(seek);
    tavix_test_ui::PressKeyNamed("Left");
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return f.viewer->GetPlaybackPositionMs() <= ahead - 4000; }, 10s))
        << ahead << " then " << f.viewer->GetPlaybackPositionMs();
    EXPECT_EQ(f.viewer->GetCurrentPath(), dir.File("tone.wav"));
    f.viewer->Focus();
    Settle(*f.window);
    Screenshot(*f.window, "filebrowse-viewer-control-bar");

    // Playing, Left steps to the file before.
    tavix_test_ui::PressKeyNamed("space");
    EXPECT_TRUE(f.viewer->IsPlaying());
    tavix_test_ui::PressKeyNamed("Left");
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return f.viewer->GetCurrentPath() == dir.File("still.png"); }));
    EXPECT_FALSE(f.viewer->IsControlBarShown());
}
