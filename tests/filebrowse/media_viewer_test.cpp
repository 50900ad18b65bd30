// The media viewer in a real window: transparent pictures over a colour or a
// checker, files that cannot be decoded, every picture format, next and
// previous by keyboard and mouse, video and audio playback with play and pause.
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

// A picture of `width` x `height` whose pixel (x, y) has the colour `fill` gives.
template <typename F>
void SavePicture(const std::string& path, const char* type, int width, int height, bool alpha, F fill) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, width, height);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const T::Color c = fill(x, y);
            guchar* p = pixels + y * stride + x * channels;
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
            if (alpha) {
                p[3] = c.a;
            }
        }
    }
    GError* error = nullptr;
    ASSERT_TRUE(gdk_pixbuf_save(pixbuf, path.c_str(), type, &error, nullptr)) << (error ? error->message : "");
    g_object_unref(pixbuf);
}

// A transparent ring around an opaque orange disc, over transparency.
void SaveTransparentPng(const std::string& path) {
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
    explicit ViewerFixture(int width = 480, int height = 360) {
        window = ShowWindow(width, height);
        window->GetLayout().SetFlexDirection(2).SetFlexAlignItems(3);
        viewer = std::make_shared<T::TavixCanvasMediaViewer>("viewer", 0, 0, 0, 0);
        viewer->EditItem().SetFlexGrow(1.0f).SetFlexShrink(1.0f);
        window->AddChild(viewer);
        Settle(*window);
    }
    ~ViewerFixture() { Dispose(window); }
    // A pixel of the picture, at a point given in the picture's own pixels.
    T::Color PicturePixel(int px, int py) {
        Settle(*window);
        const Picture picture = Draw(*window);
        const auto r = viewer->GetPictureRect();
        const auto where = WindowRectOf(*viewer);
        const double scale = static_cast<double>(r.width) / viewer->GetPictureWidth();
        return picture.At(where.x + r.x + static_cast<int>(px * scale), where.y + r.y + static_cast<int>(py * scale));
    }
};

bool Near(T::Color a, T::Color b, int tolerance = 3) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// A short motion-JPEG video made with the media framework's own elements.
bool MakeVideo(const std::string& path) {
    if (!gst_init_check(nullptr, nullptr, nullptr)) {
        return false;
    }
    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* source = gst_element_factory_make("videotestsrc", nullptr);
    GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
    GstElement* encoder = gst_element_factory_make("jpegenc", nullptr);
    GstElement* muxer = gst_element_factory_make("avimux", nullptr);
    GstElement* sink = gst_element_factory_make("filesink", nullptr);
    if (!pipeline || !source || !filter || !encoder || !muxer || !sink) {
        return false;
    }
    g_object_set(source, "num-buffers", 60, "pattern", 0, nullptr);
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, 160, "height", G_TYPE_INT, 120,
                                        "framerate", GST_TYPE_FRACTION, 20, 1, nullptr);
    g_object_set(filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    g_object_set(sink, "location", path.c_str(), nullptr);
    gst_bin_add_many(GST_BIN(pipeline), source, filter, encoder, muxer, sink, nullptr);
    gst_element_link_many(source, filter, encoder, muxer, sink, nullptr);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* done = gst_bus_timed_pop_filtered(bus, 20 * GST_SECOND,
                                                  static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool ok = done && GST_MESSAGE_TYPE(done) == GST_MESSAGE_EOS;
    if (done) {
        gst_message_unref(done);
    }
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return ok;
}

// A WAV file of a 440 Hz tone: 16-bit mono PCM at 22050 samples a second.
void SaveTone(const std::string& path, double seconds) {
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
    put(1, 2);  // PCM
    put(1, 2);  // one channel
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

}  // namespace

TEST(MediaViewer, TransparentPartsShowTheColourOrTheChecker) {
    TempDir dir;
    SaveTransparentPng(dir.File("ring.png"));
    ViewerFixture f;
    f.viewer->SetTopBarsVisible(false);
    f.viewer->SetTransparentBackground(0);
    f.viewer->SetTransparentColor({10, 200, 30, 255});
    ASSERT_TRUE(f.viewer->OpenFile(dir.File("ring.png")));
    EXPECT_EQ(f.viewer->GetState(), T::MediaViewerState::Image);
    EXPECT_EQ(f.viewer->GetCurrentPath(), dir.File("ring.png"));
    EXPECT_EQ(f.viewer->GetPictureWidth(), 200);
    EXPECT_TRUE(Near(f.PicturePixel(10, 10), {10, 200, 30, 255})) << "fully transparent: the colour";
    EXPECT_TRUE(Near(f.PicturePixel(100, 100), {240, 130, 20, 255})) << "opaque: the picture";
    Screenshot(*f.window, "filebrowse-viewer-over-colour");

    f.viewer->SetTransparentBackground(T::TransparentImageBackground::Checkered);
    const T::Color light = f.PicturePixel(2, 2);
    const T::Color dark = f.PicturePixel(10, 2);
    EXPECT_TRUE(Near(light, {255, 255, 255, 255}) || Near(light, {204, 204, 204, 255}));
    EXPECT_TRUE(Near(dark, {255, 255, 255, 255}) || Near(dark, {204, 204, 204, 255}));
    EXPECT_FALSE(Near(light, dark)) << "two neighbouring cells of the checker differ";
    Screenshot(*f.window, "filebrowse-viewer-over-checker");
}

TEST(MediaViewer, AFileThatCannotBeDecodedShowsAMessage) {
    TempDir dir;
    dir.Write("broken.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(200, '\x7f'));
    dir.Write("notes.jpg", "this is text, not a picture");
    SavePicture(dir.File("good.png"), "png", 40, 30, false, [](int, int) { return T::Color{0, 0, 255, 255}; });
    ViewerFixture f;
    for (const char* name : {"broken.png", "notes.jpg"}) {
        EXPECT_FALSE(f.viewer->OpenFile(dir.File(name))) << name;
        EXPECT_EQ(f.viewer->GetState(), T::MediaViewerState::Message) << name;
        EXPECT_NE(f.viewer->GetMessage().find("Cannot display \"" + std::string(name) + "\""), std::string::npos)
            << f.viewer->GetMessage();
    }
    Settle(*f.window);
    Screenshot(*f.window, "filebrowse-viewer-message");
    EXPECT_FALSE(f.viewer->OpenFile(dir.File("missing.png")));
    EXPECT_NE(f.viewer->GetMessage().find("Cannot open"), std::string::npos);
    EXPECT_TRUE(f.viewer->OpenFile(dir.File("good.png")));
    EXPECT_TRUE(f.viewer->GetMessage().empty());
}

TEST(MediaViewer, EveryPictureFormatAndNextPreviousByKeysAndMouse) {
    TempDir dir;
    const auto fill = [](int x, int y) { return T::Color{static_cast<std::uint8_t>(x * 4), 80, static_cast<std::uint8_t>(y * 4), 255}; };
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
    ASSERT_TRUE(f.viewer->OpenFolder(dir.Path(), "b.jpg"));
    const std::vector<std::string> expected = {dir.File("a.png"),  dir.File("b.jpg"),  dir.File("c.bmp"),
                                               dir.File("d.tiff"), dir.File("e.ico"),  dir.File("f.webp"),
                                               dir.File("g.gif"),  dir.File("h.svg")};
    EXPECT_EQ(f.viewer->GetFiles(), expected);
    EXPECT_EQ(f.viewer->GetCurrentIndex(), 1);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_TRUE(f.viewer->ShowIndex(static_cast<int>(i)) || static_cast<int>(i) == f.viewer->GetCurrentIndex());
        EXPECT_NE(f.viewer->GetState(), T::MediaViewerState::Message) << expected[i] << ": " << f.viewer->GetMessage();
        EXPECT_GT(f.viewer->GetPictureWidth(), 0) << expected[i];
    }

    // The animated GIF moves from its red frame to its blue one.
    ASSERT_TRUE(f.viewer->ShowIndex(6) || f.viewer->GetCurrentIndex() == 6);
    EXPECT_EQ(f.viewer->GetState(), T::MediaViewerState::Animation);
    bool sawRed = false;
    bool sawBlue = false;
    T::Testing::WaitUntil([&] {
        const T::Color c = f.PicturePixel(4, 4);
        sawRed = sawRed || Near(c, {255, 0, 0, 255});
        sawBlue = sawBlue || Near(c, {0, 0, 255, 255});
        return sawRed && sawBlue;
    });
    EXPECT_TRUE(sawRed && sawBlue);

    // Keys, wheel and the bar's buttons.
    ASSERT_TRUE(f.viewer->ShowIndex(2));
    gtk_widget_grab_focus(f.viewer->GetPictureWidget());
    tavix_test_ui::PressKeyNamed("Right");
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return f.viewer->GetCurrentIndex() == 3; }));
    tavix_test_ui::PressKeyNamed("Page_Up");
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return f.viewer->GetCurrentIndex() == 2; }));
    tavix_test_ui::PressKeyNamed("End");
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return f.viewer->GetCurrentIndex() == 7; }));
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

TEST(MediaViewer, OneFileThenItsFolder) {
    TempDir dir;
    for (const char* name : {"x1.png", "x2.png", "x10.png"}) {
        SavePicture(dir.File(name), "png", 20, 20, false, [](int, int) { return T::Color{9, 9, 9, 255}; });
    }
    ViewerFixture f;
    std::vector<std::string> shown;
    f.viewer->onFileChanged = [&](const std::string& p, int) { shown.push_back(p); };
    ASSERT_TRUE(f.viewer->OpenFile(dir.File("x2.png")));
    ASSERT_TRUE(f.viewer->ShowNext());
    EXPECT_EQ(f.viewer->GetCurrentPath(), dir.File("x10.png")) << "numbers by value";
    EXPECT_EQ(f.viewer->GetFiles().size(), 3u);
    ASSERT_TRUE(f.viewer->SetFiles({dir.File("x10.png"), dir.File("x1.png")}, 1));
    EXPECT_EQ(f.viewer->GetCurrentPath(), dir.File("x1.png"));
    EXPECT_FALSE(f.viewer->ShowNext()) << "a list is kept as given";
    EXPECT_EQ(shown.size(), 3u);
}

TEST(MediaViewer, VideoPlaysAndPauses) {
    TempDir dir;
    if (!MakeVideo(dir.File("clip.avi"))) {
        GTEST_SKIP() << "the media framework cannot make a test video here";
    }
    ViewerFixture f(420, 340);
    ASSERT_TRUE(f.viewer->OpenFile(dir.File("clip.avi")));
    EXPECT_EQ(f.viewer->GetState(), T::MediaViewerState::Video);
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

// Audio plays through the desktop's automatic output; a machine without a
// sound device (as the tests run) falls back to a clocked null output, so the
// pipeline still plays and its position moves with the clock.
TEST(MediaViewer, AudioPlaysPausesAndEnds) {
    using namespace std::chrono_literals;
    TempDir dir;
    SaveTone(dir.File("tone.wav"), 2.0);
    ASSERT_TRUE(T::TavixCanvasMediaViewer::IsSupportedMedia(dir.File("tone.wav")));
    ViewerFixture f;
    ASSERT_TRUE(f.viewer->OpenFile(dir.File("tone.wav"))) << f.viewer->GetMessage();
    EXPECT_EQ(f.viewer->GetState(), T::MediaViewerState::Audio);
    EXPECT_TRUE(f.viewer->IsPlaying());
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
