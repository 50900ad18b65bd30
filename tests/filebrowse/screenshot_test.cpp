// The layer's window pictures (Testing::SaveScreenshot): what the display
// shows when the whole window is on it, column headers included; the window
// drawn by itself when it lies partly off the screen or under another window.
#include "BrowseTestUtil.h"

#include "TavixCanvas/FilerWidget.h"
#include "TavixCanvas/Testing.h"
#include "tavix_test/TempDir.h"
#include "tavix_test_ui/XvfbEnvironment.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <fstream>

namespace {

using namespace browse_test;

struct Png {
    GdkPixbuf* pixbuf = nullptr;
    explicit Png(const std::string& path) : pixbuf(gdk_pixbuf_new_from_file(path.c_str(), nullptr)) { }
    ~Png()
    {
        if (pixbuf) {
            g_object_unref(pixbuf);
        }
    }
    Png(const Png&) = delete;
    Png& operator=(const Png&) = delete;
    int Width() const { return gdk_pixbuf_get_width(pixbuf); }
    int Height() const { return gdk_pixbuf_get_height(pixbuf); }
    T::Color At(int x, int y) const
    {
        const guchar* p = gdk_pixbuf_get_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf) +
            x * gdk_pixbuf_get_n_channels(pixbuf);
        return {p[0], p[1], p[2], 255};
    }
};

std::string ShotPath(const std::string& name)
{
    return tavix_test_ui::ScreenshotDir() + "/" + name + ".png";
}

// A shown window at (x, y) filled with one colour.
std::shared_ptr<T::TavixCanvasWindowBase> ColourWindow(int x, int y, int width, int height, T::Color colour)
{
    tavix_test_ui::App();
    T::WindowConfig config;
    config.title = "colour";
    config.x = x;
    config.y = y;
    config.width = width;
    config.height = height;
    config.backgroundColor = colour;
    auto window = T::CreateWindow(config);
    window->Show();
    T::Testing::WaitForLayout(*window);
    return window;
}

bool Same(T::Color a, T::Color b)
{
    return std::abs(a.r - b.r) <= 2 && std::abs(a.g - b.g) <= 2 && std::abs(a.b - b.b) <= 2;
}

} // namespace

// The details view's column headers paint into a window of their own, which
// a widget drawn by itself leaves out; the picture shows their captions.
TEST(Screenshot, ShowsTheColumnHeadersOfTheDetailsView)
{
    tavix_test::TempDir dir;
    std::ofstream(dir.File("file.txt")) << "text";
    auto window = ShowWindow(480, 240);
    window->GetLayout().SetFlexDirection(2).SetFlexAlignItems(3);
    auto filer = std::make_shared<T::TavixCanvasFilerWidget>("filer", 0, 0, 0, 0);
    filer->EditItem().SetFlexGrow(1.0f).SetFlexShrink(1.0f);
    window->AddChild(filer);
    Settle(*window);
    ASSERT_TRUE(OpenFolder(*filer, dir.Path()));
    filer->SetViewType(T::FilerViewType::Details);
    Settle(*window);
    const auto firstRow = filer->GetEntryRect(0);
    ASSERT_GT(firstRow.y, 8) << "the header is above the first row";

    ASSERT_TRUE(T::Testing::SaveScreenshot(*window, ShotPath("screenshot-details-headers")));
    Png png(ShotPath("screenshot-details-headers"));
    ASSERT_NE(png.pixbuf, nullptr);
    const auto where = WindowRectOf(*filer);
    int dark = 0;
    for (int y = where.y; y < where.y + firstRow.y; ++y) {
        for (int x = where.x; x < where.x + where.width; ++x) {
            const T::Color c = png.At(x, y);
            dark += (c.r + c.g + c.b) < 3 * 200 ? 1 : 0; // caption text on a light header
        }
    }
    EXPECT_GT(dark, 20) << "no caption in the header row";
    Dispose(window);
}

// Partly off the screen, the window is drawn by itself: all of it is there.
TEST(Screenshot, WindowPartlyOffTheScreenIsWhole)
{
    const T::Color colour{40, 160, 90, 255};
    auto window = ColourWindow(1400, 100, 400, 200, colour); // the screen is 1600 wide
    ASSERT_TRUE(T::Testing::SaveScreenshot(*window, ShotPath("screenshot-off-screen")));
    Png png(ShotPath("screenshot-off-screen"));
    ASSERT_NE(png.pixbuf, nullptr);
    EXPECT_EQ(png.Width(), 400);
    EXPECT_EQ(png.Height(), 200);
    EXPECT_TRUE(Same(png.At(50, 100), colour));
    EXPECT_TRUE(Same(png.At(350, 100), colour)) << "the part off the screen";
    Dispose(window);
}

// Under another window, the picture is still the window's own.
TEST(Screenshot, CoveredWindowShowsItsOwnContent)
{
    const T::Color below{200, 60, 40, 255};
    const T::Color above{30, 60, 200, 255};
    auto first = ColourWindow(100, 100, 300, 200, below);
    auto second = ColourWindow(150, 150, 300, 200, above);
    ASSERT_TRUE(T::Testing::SaveScreenshot(*first, ShotPath("screenshot-covered")));
    Png png(ShotPath("screenshot-covered"));
    ASSERT_NE(png.pixbuf, nullptr);
    EXPECT_TRUE(Same(png.At(250, 150), below)) << "the covered part";
    ASSERT_TRUE(T::Testing::SaveScreenshot(*second, ShotPath("screenshot-covering")));
    Png top(ShotPath("screenshot-covering"));
    ASSERT_NE(top.pixbuf, nullptr);
    EXPECT_TRUE(Same(top.At(20, 20), above));
    Dispose(second);
    Dispose(first);
}
