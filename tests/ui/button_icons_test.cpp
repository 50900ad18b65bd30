// Buttons' icons: decoded on tasks of their mount's pool, so a button whose
// icon is on a share that stopped answering is made and shown at once and
// keeps the icon's room; a picture shows fitted, a one-colour icon in its mask
// colour (again after a change of theme, without the file), a file that is no
// picture leaves the text alone, and a later icon replaces an earlier one not
// come yet. Screenshots: <build>/screenshots/button_icons_*.png.
#include "StderrCopy.h"
#include "UiTestUtil.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "TavixCanvas/Button.h"
#include "TavixCanvas/WidgetStyle.h"
#include "tavix_test/StuckMount.h"
#include "tavix_test/TempDir.h"
#include "tavix_test_ui/Looks.h"
#include "tavix_test_ui/XvfbEnvironment.h"

namespace {

using namespace tc_test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr T::Color kBlue{40, 110, 200, 255};
constexpr T::Color kRed{200, 30, 30, 255};
constexpr int kSize = 12; // of the icons asked: not the size of an empty GtkImage
constexpr int kMiddle = kSize / 2;

// A 32 x 32 PNG of `colour`, with a clear frame of `frame` pixels around it.
bool WritePng(const std::string& path, T::Color colour, int frame)
{
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 32, 32);
    gdk_pixbuf_fill(pixbuf, 0);
    GdkPixbuf* inside = gdk_pixbuf_new_subpixbuf(pixbuf, frame, frame, 32 - 2 * frame, 32 - 2 * frame);
    gdk_pixbuf_fill(inside,
                    (std::uint32_t{colour.r} << 24) | (std::uint32_t{colour.g} << 16) | (std::uint32_t{colour.b} << 8) |
                        colour.a);
    g_object_unref(inside);
    const bool saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    return saved;
}

// The button's icon widget; null when it shows its text alone.
GtkWidget* IconImage(const T::TavixCanvasButton& button)
{
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(button.GetWidget()));
    if (!child || !GTK_IS_BOX(child)) {
        return nullptr;
    }
    GtkWidget* image = nullptr;
    GList* kids = gtk_container_get_children(GTK_CONTAINER(child));
    for (GList* k = kids; k; k = k->next) {
        if (GTK_IS_IMAGE(k->data)) {
            image = GTK_WIDGET(k->data);
        }
    }
    g_list_free(kids);
    return image;
}

struct Pixel {
    int r, g, b, a;
};

Pixel PixelAt(GdkPixbuf* pixbuf, int x, int y)
{
    const guchar* p =
        gdk_pixbuf_get_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf) + x * gdk_pixbuf_get_n_channels(pixbuf);
    return {p[0], p[1], p[2], gdk_pixbuf_get_has_alpha(pixbuf) ? p[3] : 255};
}

// The pixels of the icon shown; null while only its room shows (clear: the
// test's icons are opaque in the middle).
GdkPixbuf* IconPixbuf(const T::TavixCanvasButton& button)
{
    GtkWidget* image = IconImage(button);
    GdkPixbuf* pixbuf = image && gtk_image_get_storage_type(GTK_IMAGE(image)) == GTK_IMAGE_PIXBUF
        ? gtk_image_get_pixbuf(GTK_IMAGE(image))
        : nullptr;
    return pixbuf && gdk_pixbuf_get_width(pixbuf) > kMiddle && gdk_pixbuf_get_height(pixbuf) > kMiddle &&
            PixelAt(pixbuf, kMiddle, kMiddle).a > 0
        ? pixbuf
        : nullptr;
}

std::string Text(Pixel p)
{
    return std::to_string(p.r) + "," + std::to_string(p.g) + "," + std::to_string(p.b) + "," + std::to_string(p.a);
}

bool Same(Pixel p, T::Color c)
{
    return p.r == c.r && p.g == c.g && p.b == c.b && p.a == c.a;
}

// A shown window holding one button with text and an icon of kSize, as wide as they are.
struct ButtonWindow {
    std::shared_ptr<T::TavixCanvasWindowBase> window = ShowWindow(240, 80, "button icons");
    std::shared_ptr<T::TavixCanvasButton> button = std::make_shared<T::TavixCanvasButton>("go", 0, 0, 0, 30, "Go");

    explicit ButtonWindow(const std::string& icon, bool mask = false)
    {
        button->SetIcon(icon);
        button->SetIconSize(kSize, kSize);
        button->SetUseIconAsMask(mask);
        button->SetIconMaskColor(kRed);
        auto row = std::make_shared<T::TavixCanvasContainer>("row", 0, 0, 0, 40);
        row->SetFlexAlignItems(0); // the button as wide as its content
        row->AddChild(button);
        window->AddChild(row);
    }
    ~ButtonWindow() { Dispose(window); }
    std::string Shot(const std::string& name) const
    {
        const std::string png = tavix_test_ui::ScreenshotDir() + "/button_icons_" + name + ".png";
        T::Testing::WaitForLayout(*window);
        T::Testing::SaveScreenshot(*window, png);
        return png;
    }
};

// Whether a timer of the UI thread runs within `bound`.
bool UiThreadRuns(std::chrono::milliseconds bound)
{
    bool ran = false;
    g_timeout_add(
        20,
        [](gpointer flag) {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &ran);
    return T::Testing::WaitUntil([&] { return ran; }, bound);
}

} // namespace

TEST(ButtonIcons, AnIconOnAStuckShareKeepsItsRoomAndALaterIconReplacesIt)
{
    tavix_test_ui::App();
    tavix_test::TempDir dir;
    ASSERT_TRUE(WritePng(dir.File("blue.png"), kBlue, 0));
    const std::string mountPoint = dir.File("share");
    std::filesystem::create_directories(mountPoint);
    tavix_test::StuckMount disk(mountPoint);
    if (!disk.Mounted()) {
        GTEST_SKIP() << "a FUSE file system cannot be mounted here: " << disk.Error();
    }
    StderrCopy said(dir.File("stderr"));
    tavix_test::StuckWatchdog watchdog(disk, 20s);
    const auto start = Clock::now();
    ButtonWindow shown(disk.Path("stuck.png"));
    const auto made = Clock::now() - start;
    ASSERT_FALSE(watchdog.Rescued()) << "the UI thread waited for the share until the test let it answer";
    EXPECT_LT(made, 5s) << "the button took " << std::chrono::duration_cast<std::chrono::milliseconds>(made).count()
                        << " ms to make";
    ASSERT_TRUE(UiThreadRuns(5s)) << "the UI thread does not go on";
    ASSERT_TRUE(T::Testing::WaitForLayout(*shown.window));

    // The icon's room is kept empty while the share does not answer.
    GtkWidget* room = IconImage(*shown.button);
    ASSERT_NE(room, nullptr) << "the button keeps no room for its icon";
    EXPECT_EQ(IconPixbuf(*shown.button), nullptr);
    int roomHeight = 0;
    gtk_widget_get_preferred_height(room, &roomHeight, nullptr);
    EXPECT_EQ(gtk_widget_get_allocated_width(room), kSize);
    EXPECT_EQ(roomHeight, kSize);
    GtkWidget* widget = shown.button->GetWidget();
    const int width = gtk_widget_get_allocated_width(widget);
    const int height = gtk_widget_get_allocated_height(widget);
    shown.Shot("stuck");

    // A later icon shows; the earlier one's load is let go of.
    shown.button->SetIcon(dir.File("blue.png"));
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return IconPixbuf(*shown.button) != nullptr; })) << "the icon never came";
    EXPECT_TRUE(Same(PixelAt(IconPixbuf(*shown.button), kMiddle, kMiddle), kBlue))
        << Text(PixelAt(IconPixbuf(*shown.button), kMiddle, kMiddle));
    shown.Shot("later");
    EXPECT_EQ(gtk_widget_get_allocated_width(widget), width) << "the button grew when its icon came";
    EXPECT_EQ(gtk_widget_get_allocated_height(widget), height);

    // Once the share answers, its file (no picture) is left out by a second
    // button; the first one's earlier load never takes the blue icon away.
    watchdog.Stop();
    disk.Answer();
    const std::string stuck = disk.Path("stuck.png");
    {
        ButtonWindow second(stuck);
        EXPECT_TRUE(T::Testing::WaitUntil([&] { return said.Text().find(stuck) != std::string::npos; }))
            << "no word of the icon left out";
    }
    T::Testing::ProcessEvents();
    ASSERT_NE(IconPixbuf(*shown.button), nullptr) << "the earlier icon's answer took the later icon away";
    EXPECT_TRUE(Same(PixelAt(IconPixbuf(*shown.button), kMiddle, kMiddle), kBlue));
}

TEST(ButtonIcons, PicturesShowFittedMasksInTheirColourAndOtherFilesLeaveTheText)
{
    tavix_test_ui::App();
    tavix_test::TempDir dir;
    ASSERT_TRUE(WritePng(dir.File("blue.png"), kBlue, 0));
    ASSERT_TRUE(WritePng(dir.File("shape.png"), kBlue, 8));
    std::ofstream(dir.File("words.png")) << "not a picture at all\n";
    const struct {
        const char* name;
        bool mask;
        bool shows;
    } cases[] = {{"blue.png", false, true}, {"shape.png", true, true}, {"words.png", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File(c.name);
        StderrCopy said(dir.File(std::string(c.name) + ".stderr"));
        ButtonWindow shown(path, c.mask);
        const T::TavixCanvasButton& button = *shown.button;
        if (!c.shows) {
            EXPECT_TRUE(T::Testing::WaitUntil([&] { return said.Text().find(path) != std::string::npos; }))
                << "no word on stderr of the icon left out";
            // The word is said on the worker; the button hears of it through the UI queue.
            EXPECT_TRUE(T::Testing::WaitUntil([&] { return IconImage(button) == nullptr; }))
                << "the button shows an icon";
            EXPECT_TRUE(GTK_IS_LABEL(gtk_bin_get_child(GTK_BIN(button.GetWidget())))) << "the text is not alone";
            continue;
        }
        ASSERT_TRUE(T::Testing::WaitUntil([&] { return IconPixbuf(button) != nullptr; })) << "the icon never came";
        shown.Shot(std::string(c.name, std::string(c.name).find('.')));
        GdkPixbuf* icon = IconPixbuf(button);
        EXPECT_EQ(gdk_pixbuf_get_width(icon), kSize);
        EXPECT_EQ(gdk_pixbuf_get_height(icon), kSize);
        const T::Color centre = c.mask ? T::ThemedColor(kRed, T::ColorRole::Ink) : kBlue;
        EXPECT_TRUE(Same(PixelAt(icon, kMiddle, kMiddle), centre)) << Text(PixelAt(icon, kMiddle, kMiddle));
        EXPECT_EQ(PixelAt(icon, 0, 0).a, c.mask ? 0 : 255);
        EXPECT_TRUE(said.Text().empty()) << said.Text();
    }
}

TEST(ButtonIcons, AChangeOfThemeRecoloursTheMaskWithoutTheFile)
{
    tavix_test_ui::App();
    tavix_test::TempDir dir;
    ASSERT_TRUE(WritePng(dir.File("shape.png"), kBlue, 4));
    ButtonWindow shown(dir.File("shape.png"), true);
    shown.button->SetIconMaskColor({55, 55, 60, 255});
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return IconPixbuf(*shown.button) != nullptr; })) << "the icon never came";
    const Pixel light = PixelAt(IconPixbuf(*shown.button), kMiddle, kMiddle);
    shown.Shot("mask_light");

    std::filesystem::remove(dir.File("shape.png"));
    tavix_test_ui::DarkTheme dark;
    ASSERT_TRUE(T::Testing::WaitUntil([&] {
        GdkPixbuf* icon = IconPixbuf(*shown.button);
        return icon && PixelAt(icon, kMiddle, kMiddle).r != light.r;
    })) << "the icon in the dark variant: "
        << (IconPixbuf(*shown.button) ? Text(PixelAt(IconPixbuf(*shown.button), kMiddle, kMiddle))
                                      : std::string("none"));
    const Pixel inDark = PixelAt(IconPixbuf(*shown.button), kMiddle, kMiddle);
    EXPECT_GT(inDark.r + inDark.g + inDark.b, light.r + light.g + light.b + 200)
        << "light " << Text(light) << ", dark " << Text(inDark);
    shown.Shot("mask_dark");
}
