// What the file list shows of names and beside them: thumbnails of pictures
// from and into the shared thumbnail cache, links with their emblem and their
// target's size and type, broken links, where a file list's entries are, cut
// entries drawn faint, long names cut in their middle (their extension
// stays), folders weighed by what they hold in the size bars and treemap, and
// those views' labels readable on every tile and row. The test display's
// XDG_CACHE_HOME is a temporary folder, so the user's own cache is never
// touched.
#include "BrowseTestUtil.h"

#include "TavixCanvas/Clipboard.h"
#include "TavixCanvas/FilerColumns.h"
#include "TavixCanvas/FilerWidget.h"
#include "TavixCanvas/Testing.h"
#include "tavix_test/TempDir.h"
#include "tavix_test_ui/Looks.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gst/gst.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <map>
#include <optional>
#include <set>

namespace {

using namespace browse_test;
namespace fs = std::filesystem;
using tavix_test::TempDir;

// The test display points XDG_CACHE_HOME at a folder of its own.
std::string CacheHome()
{
    return g_get_user_cache_dir();
}

std::string Owned(gchar* text)
{
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

// Where the shared convention puts the thumbnail of `path`.
std::string CachedThumbnailOf(const std::string& path, const char* flavor = "normal")
{
    const std::string uri = Owned(g_filename_to_uri(path.c_str(), nullptr, nullptr));
    return CacheHome() + "/thumbnails/" + flavor + "/" +
        Owned(g_compute_checksum_for_string(G_CHECKSUM_MD5, uri.c_str(), -1)) + ".png";
}

// A PNG of one colour.
void WritePicture(const std::string& path, int width, int height, T::Color c,
                  const std::vector<std::pair<std::string, std::string>>& keys = {})
{
    SavePicture(path, "png", width, height, false, Solid(c), keys);
}

std::int64_t MTimeOf(const std::string& path)
{
    struct stat st { };
    ::stat(path.c_str(), &st);
    return st.st_mtim.tv_sec;
}

bool IconNear(T::Color a, T::Color b, int tolerance = 24)
{
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

struct Fixture {
    std::shared_ptr<T::TavixCanvasWindowBase> window;
    std::shared_ptr<T::TavixCanvasFilerWidget> filer;

    explicit Fixture(int width = 760, int height = 420)
    {
        window = ShowWindow(width, height);
        window->GetLayout().SetFlexDirection(2).SetFlexAlignItems(3);
        filer = std::make_shared<T::TavixCanvasFilerWidget>("filer", 0, 0, 0, 0);
        filer->EditItem().SetFlexGrow(1.0f).SetFlexShrink(1.0f);
        filer->openFilesWithDefaultApp = false;
        window->AddChild(filer);
        Settle(*window);
    }
    ~Fixture() { Dispose(window); }

    int IndexOf(const std::string& name) const
    {
        for (std::size_t i = 0; i < filer->GetEntries().size(); ++i) {
            if (filer->GetEntries()[i].name == name) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    const T::FilerEntry& Entry(const std::string& name) const
    {
        return filer->GetEntries().at(static_cast<std::size_t>(IndexOf(name)));
    }
    // An entry's rectangle in the window's coordinates.
    T::CSSLayout::Rect2D<int> InWindow(int index) const
    {
        const auto r = filer->GetEntryRect(index);
        const auto at = WindowRectOf(*filer);
        return {at.x + r.x, at.y + r.y, r.width, r.height};
    }
    // The cell text of a column, by its title.
    std::string Cell(const std::string& name, const std::string& title) const
    {
        for (const T::FilerColumn& column : T::FilerColumns()) {
            if (title == column.title) {
                std::string out;
                column.text(Entry(name), Entry(name).typeName, out);
                return out;
            }
        }
        return "(no column " + title + ")";
    }
};

// The pixels of a part of an entry's rectangle: from `left` (a share of its
// width) to its right edge, from `top` (a share of its height) to its foot.
std::vector<std::uint32_t> Part(const Picture& picture, T::CSSLayout::Rect2D<int> r, double left, double top)
{
    std::vector<std::uint32_t> pixels;
    for (int y = r.y + static_cast<int>(r.height * top); y < r.y + r.height; ++y) {
        for (int x = r.x + static_cast<int>(r.width * left); x < r.x + r.width; ++x) {
            const T::Color c = picture.At(x, y);
            pixels.push_back((static_cast<std::uint32_t>(c.r) << 16) | (static_cast<std::uint32_t>(c.g) << 8) | c.b);
        }
    }
    return pixels;
}

void WriteBytes(const std::string& path, std::size_t bytes)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
}

std::string ViewName(T::FilerViewType view)
{
    switch (view) {
    case T::FilerViewType::Details: return "details";
    case T::FilerViewType::List: return "list";
    case T::FilerViewType::SmallIcons: return "small-icons";
    case T::FilerViewType::MediumIcons: return "medium-icons";
    case T::FilerViewType::LargeIcons: return "large-icons";
    case T::FilerViewType::ExtraLargeIcons: return "extra-large-icons";
    case T::FilerViewType::SizeBars: return "size-bars";
    case T::FilerViewType::Treemap: return "treemap";
    }
    return "?";
}

// A short motion-JPEG video of colour bars.
bool MakeBarsVideo(const std::string& path)
{
    return browse_test::MakeVideo(path, 320, 240, 30, 10);
}

// Large icons: a 96-pixel box under the item's 4-pixel padding, the
// thumbnail standing on its floor.
constexpr int kLargeIcon = 96;
constexpr int kPadding = 4;

} // namespace

// Pictures show their thumbnails, made off the UI thread and written into the
// shared cache under the MD5 of their URI with their URI and modification
// time; a thumbnail another program left there is used as it is, a stale one
// is made again.
TEST(FilerLooks, PicturesShowThumbnailsThroughTheSharedCache)
{
    TempDir dir;
    const T::Color red{220, 30, 30, 255};
    const T::Color green{30, 180, 60, 255};
    const T::Color blue{40, 70, 220, 255};
    const T::Color cachedColour{250, 200, 0, 255};
    WritePicture(dir.File("a red.png"), 300, 200, red); // a space: the URI escapes it
    WritePicture(dir.File("b-green.png"), 80, 120, green); // smaller than a thumbnail
    WritePicture(dir.File("c-blue.png"), 400, 400, blue);
    dir.Write("d-notes.txt", "text");
    std::ofstream(dir.File("e-fake.png")) << "not a picture";
    // Another program's thumbnail of the blue picture, current; and a stale
    // one of the green picture (an older modification time).
    ASSERT_EQ(g_mkdir_with_parents((CacheHome() + "/thumbnails/normal").c_str(), 0700), 0);
    const std::string blueUri = Owned(g_filename_to_uri(dir.File("c-blue.png").c_str(), nullptr, nullptr));
    const std::string greenUri = Owned(g_filename_to_uri(dir.File("b-green.png").c_str(), nullptr, nullptr));
    WritePicture(
        CachedThumbnailOf(dir.File("c-blue.png")), 128, 128, cachedColour,
        {{"tEXt::Thumb::URI", blueUri}, {"tEXt::Thumb::MTime", std::to_string(MTimeOf(dir.File("c-blue.png")))}});
    WritePicture(CachedThumbnailOf(dir.File("b-green.png")), 128, 128, cachedColour,
                 {{"tEXt::Thumb::URI", greenUri}, {"tEXt::Thumb::MTime", "12345"}});
    // What a killed write left an hour ago goes; a write of just now may still
    // be under way in another program and stays.
    const std::string leftover = CachedThumbnailOf(dir.File("gone.png")) + ".Ab12Cd";
    const std::string underWay = CachedThumbnailOf(dir.File("busy.png"), "large") + ".Xy34Zw";
    ASSERT_EQ(g_mkdir_with_parents((CacheHome() + "/thumbnails/large").c_str(), 0700), 0);
    std::ofstream(leftover) << "half a png";
    std::ofstream(underWay) << "half a png";
    const struct timespec hourAgo[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, leftover.c_str(), hourAgo, 0), 0);

    Fixture f;
    f.filer->SetViewType(T::FilerViewType::LargeIcons);
    ASSERT_TRUE(OpenFolder(*f.filer, dir.Path()));
    Settle(*f.window);
    // A point inside the lower part of the icon box, where every thumbnail is.
    auto iconPixel = [&](const std::string& name) {
        const auto r = f.InWindow(f.IndexOf(name));
        return Draw(*f.window).At(r.x + r.width / 2, r.y + kPadding + kLargeIcon - 12);
    };
    // Each thumbnail arrives by itself: the wait covers all three, the blue
    // picture's either kind, and the check below tells which one it was.
    auto blueShown = [&] {
        const T::Color c = iconPixel("c-blue.png");
        return IconNear(c, cachedColour) || IconNear(c, blue);
    };
    ASSERT_TRUE(T::Testing::WaitUntil(
        [&] {
            return IconNear(iconPixel("a red.png"), red) && IconNear(iconPixel("b-green.png"), green) && blueShown();
        },
        std::chrono::seconds(20)))
        << "thumbnails were never drawn";
    const T::Color blueIcon = iconPixel("c-blue.png");
    EXPECT_TRUE(IconNear(blueIcon, cachedColour)) << "the cache's thumbnail is used; drawn " << int{blueIcon.r} << ","
                                                  << int{blueIcon.g} << "," << int{blueIcon.b};
    // The sweep of leftovers is a task of its own, in no order with the thumbnails.
    EXPECT_TRUE(T::Testing::WaitUntil([&] { return !fs::exists(leftover); })) << "a killed write's leftover stays";
    EXPECT_TRUE(fs::exists(underWay));
    Screenshot(*f.window, "filebrowse-looks-thumbnails");

    // The cache files follow the convention.
    struct Case {
        const char* name;
        int width, height; // of the thumbnail
    };
    for (const Case& c : {Case{"a red.png", 128, 85}, Case{"b-green.png", 80, 120}}) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File(c.name);
        GdkPixbuf* thumb = gdk_pixbuf_new_from_file(CachedThumbnailOf(path).c_str(), nullptr);
        ASSERT_NE(thumb, nullptr) << CachedThumbnailOf(path);
        EXPECT_EQ(gdk_pixbuf_get_width(thumb), c.width);
        EXPECT_EQ(gdk_pixbuf_get_height(thumb), c.height);
        EXPECT_STREQ(gdk_pixbuf_get_option(thumb, "tEXt::Thumb::URI"),
                     Owned(g_filename_to_uri(path.c_str(), nullptr, nullptr)).c_str());
        EXPECT_STREQ(gdk_pixbuf_get_option(thumb, "tEXt::Thumb::MTime"), std::to_string(MTimeOf(path)).c_str());
        g_object_unref(thumb);
    }
    EXPECT_NE(std::string(Owned(g_filename_to_uri(dir.File("a red.png").c_str(), nullptr, nullptr))).find("a%20red"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(CachedThumbnailOf(dir.File("e-fake.png")))) << "no thumbnail of what is no picture";
    EXPECT_FALSE(fs::exists(CachedThumbnailOf(dir.File("d-notes.txt"))));
    for (const auto& file : fs::directory_iterator(CacheHome() + "/thumbnails/normal")) {
        EXPECT_EQ(file.path().extension(), ".png") << "a temporary file was left: " << file.path();
    }
    const auto made = fs::status(CachedThumbnailOf(dir.File("a red.png"))).permissions();
    EXPECT_EQ(made & (fs::perms::group_all | fs::perms::others_all), fs::perms::none) << "private to the user";

    // Extra large icons draw from the large flavour.
    f.filer->SetViewType(T::FilerViewType::ExtraLargeIcons);
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return fs::exists(CachedThumbnailOf(dir.File("a red.png"), "large")); },
                                      std::chrono::seconds(20)));
    ASSERT_TRUE(T::Testing::WaitUntil(
        [&] {
            const auto r = f.InWindow(f.IndexOf("a red.png"));
            return IconNear(Draw(*f.window).At(r.x + r.width / 2, r.y + kPadding + 160 - 12), red);
        },
        std::chrono::seconds(20)));
    Screenshot(*f.window, "filebrowse-looks-thumbnails-extra-large");
}

// A video shows one of its frames, cached like a picture's thumbnail.
TEST(FilerLooks, VideosShowAFrame)
{
    TempDir dir;
    ASSERT_TRUE(MakeBarsVideo(dir.File("bars.avi")));
    Fixture f;
    f.filer->SetViewType(T::FilerViewType::LargeIcons);
    ASSERT_TRUE(OpenFolder(*f.filer, dir.Path()));
    const std::string cached = CachedThumbnailOf(dir.File("bars.avi"));
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return fs::exists(cached); }, std::chrono::seconds(20)));
    GdkPixbuf* thumb = gdk_pixbuf_new_from_file(cached.c_str(), nullptr);
    ASSERT_NE(thumb, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(thumb), 128);
    EXPECT_EQ(gdk_pixbuf_get_height(thumb), 96);
    g_object_unref(thumb);
    // The bars are drawn: more than a handful of colours across the icon.
    ASSERT_TRUE(T::Testing::WaitUntil([&] {
        const auto r = f.InWindow(0);
        const Picture picture = Draw(*f.window);
        int colourful = 0;
        for (int x = r.x; x < r.x + r.width; x += 4) {
            const T::Color c = picture.At(x, r.y + kPadding + kLargeIcon - 30);
            colourful += std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}) > 80 ? 1 : 0;
        }
        return colourful > 6;
    }));
    Screenshot(*f.window, "filebrowse-looks-video");
}

// A video whose container claims frames of 40000 x 30000 is not given a
// decoder: it keeps its type's icon, and the videos around it get theirs.
TEST(FilerLooks, VideosClaimingHugeFramesAreNotDecoded)
{
    TempDir dir;
    ASSERT_TRUE(MakeBarsVideo(dir.File("a-bars.avi")));
    fs::copy_file(dir.File("a-bars.avi"), dir.File("y-bars.avi"));
    fs::copy_file(dir.File("a-bars.avi"), dir.File("z-huge.avi"));
    {
        // The main header's and the video stream's sizes.
        std::fstream avi(dir.File("z-huge.avi"), std::ios::in | std::ios::out | std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(avi)), std::istreambuf_iterator<char>());
        const auto put32 = [&](std::size_t at, std::uint32_t value) {
            avi.seekp(static_cast<std::streamoff>(at));
            const char le[4] = {static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
                                static_cast<char>(value >> 24)};
            avi.write(le, 4);
        };
        const std::size_t avih = bytes.find("avih");
        const std::size_t strf = bytes.find("strf");
        ASSERT_NE(avih, std::string::npos);
        ASSERT_NE(strf, std::string::npos);
        put32(avih + 8 + 32, 40000);
        put32(avih + 8 + 36, 30000);
        put32(strf + 8 + 4, 40000);
        put32(strf + 8 + 8, 30000);
        ASSERT_TRUE(avi.good());
    }
    Fixture f;
    f.filer->SetViewType(T::FilerViewType::LargeIcons);
    ASSERT_TRUE(OpenFolder(*f.filer, dir.Path()));
    // The last asked is made first: the huge one is done before both others.
    ASSERT_TRUE(T::Testing::WaitUntil(
        [&] {
            return fs::exists(CachedThumbnailOf(dir.File("a-bars.avi"))) &&
                fs::exists(CachedThumbnailOf(dir.File("y-bars.avi")));
        },
        std::chrono::seconds(30)));
    EXPECT_FALSE(fs::exists(CachedThumbnailOf(dir.File("z-huge.avi"))));
}

// A link carries the link emblem and shows its target's size and type; a
// broken link is drawn with a broken emblem, without a size, typed as broken.
TEST(FilerLooks, LinksAndBrokenLinks)
{
    TempDir dir;
    WritePicture(dir.File("target.png"), 64, 64, {30, 120, 200, 255});
    dir.Write("target.txt", std::string(3000, 'x'));
    ASSERT_EQ(::symlink(dir.File("target.txt").c_str(), dir.File("link-to-text").c_str()), 0);
    ASSERT_EQ(::symlink("target.png", dir.File("picture link").c_str()), 0);
    ASSERT_EQ(::symlink(dir.File("gone.txt").c_str(), dir.File("broken link").c_str()), 0);
    ASSERT_EQ(::mkdir(dir.File("folder").c_str(), 0755), 0);
    ASSERT_EQ(::symlink(dir.File("folder").c_str(), dir.File("folder link").c_str()), 0);

    Fixture f;
    f.filer->SetSort(T::FilerSortField::Type, true); // fills the type names
    ASSERT_TRUE(OpenFolder(*f.filer, dir.Path()));
    struct Case {
        const char* name;
        bool link, broken, directory;
        const char* size;
        const char* type; // as the text link's target says, the broken link's own
    };
    const std::string textType = f.Entry("target.txt").typeName;
    const std::string pictureType = f.Entry("target.png").typeName;
    for (const Case& c : {Case{"link-to-text", true, false, false, "2.9 KB", textType.c_str()},
                          Case{"picture link", true, false, false, nullptr, pictureType.c_str()},
                          Case{"broken link", true, true, false, "", "Broken link"},
                          Case{"folder link", true, false, true, "", nullptr},
                          Case{"target.txt", false, false, false, "2.9 KB", textType.c_str()}}) {
        SCOPED_TRACE(c.name);
        const T::FilerEntry& entry = f.Entry(c.name);
        EXPECT_EQ(entry.isSymlink, c.link);
        EXPECT_EQ(entry.isBrokenLink, c.broken);
        EXPECT_EQ(entry.isDirectory, c.directory);
        if (c.size) {
            EXPECT_EQ(f.Cell(c.name, "Size"), c.size);
        }
        if (c.type) {
            EXPECT_EQ(entry.typeName, c.type);
        }
    }
    EXPECT_EQ(f.Entry("broken link").size, 0u) << "not the length of the link's text";
    EXPECT_EQ(f.Entry("link-to-text").size, 3000u);

    // The emblem sits on the icon's lower left corner: a white disc for a
    // link, a red one for a broken link.
    f.filer->SetViewType(T::FilerViewType::LargeIcons);
    Settle(*f.window);
    auto emblemPixel = [&](const std::string& name) {
        const auto r = f.InWindow(f.IndexOf(name));
        const double radius = kLargeIcon * 0.17;
        const double boxX = r.x + (r.width - kLargeIcon) / 2.0;
        const double cx = boxX + radius + kLargeIcon * 0.02;
        const double cy = r.y + kPadding + kLargeIcon - radius - kLargeIcon * 0.02;
        return Draw(*f.window).At(static_cast<int>(cx), static_cast<int>(cy + radius * 0.7));
    };
    EXPECT_TRUE(IconNear(emblemPixel("link-to-text"), {255, 255, 255, 255}, 12));
    EXPECT_TRUE(IconNear(emblemPixel("broken link"), {204, 41, 36, 255}, 30));
    EXPECT_FALSE(IconNear(emblemPixel("target.txt"), {204, 41, 36, 255}, 30));
    EXPECT_TRUE(T::Testing::WaitUntil([&] { return fs::exists(CachedThumbnailOf(dir.File("picture link"))); },
                                      std::chrono::seconds(20)));
    Settle(*f.window);
    Screenshot(*f.window, "filebrowse-looks-links-icons");
    f.filer->SetViewType(T::FilerViewType::Details);
    Settle(*f.window);
    Screenshot(*f.window, "filebrowse-looks-links-details");
}

// Search results and other file lists say where each entry is: a location
// column in the details view, a second line under the name in the icon
// views; a folder's own listing has neither.
TEST(FilerLooks, FileListsShowWhereEachEntryIs)
{
    TempDir dir;
    fs::create_directories(dir.File("docs/2024"));
    fs::create_directories(dir.File("src"));
    dir.Write("docs/2024/report.txt", "r");
    dir.Write("src/report.txt", "r2");
    dir.Write("readme.md", "m");
    Fixture f(900, 360);
    f.filer->SetViewType(T::FilerViewType::Details);
    auto locationShown = [&] {
        GtkTreeView* view = GTK_TREE_VIEW(f.filer->GetViewWidget());
        for (int c = 0; GtkTreeViewColumn* column = gtk_tree_view_get_column(view, c); ++c) {
            GtkWidget* label = gtk_tree_view_column_get_widget(column);
            if (GTK_IS_LABEL(label) && std::string(gtk_label_get_text(GTK_LABEL(label))) == "Location") {
                return gtk_tree_view_column_get_visible(column) != FALSE;
            }
        }
        ADD_FAILURE() << "no location column";
        return false;
    };
    ASSERT_TRUE(OpenFolder(*f.filer, dir.Path()));
    Settle(*f.window);
    EXPECT_FALSE(locationShown()) << "a folder's entries are all in it";

    ASSERT_TRUE(
        ShowFiles(*f.filer, {dir.File("docs/2024/report.txt"), dir.File("src/report.txt"), dir.File("readme.md")}));
    Settle(*f.window);
    EXPECT_TRUE(locationShown());
    ASSERT_EQ(f.filer->GetEntries().size(), 3u);
    EXPECT_EQ(f.Cell("readme.md", "Location"), dir.Path());
    Screenshot(*f.window, "filebrowse-looks-search-details");

    // The icon views give the folder a second line; a folder's listing does not.
    f.filer->SetViewType(T::FilerViewType::SmallIcons);
    Settle(*f.window);
    const int listHeight = f.filer->GetEntryRect(0).height;
    Screenshot(*f.window, "filebrowse-looks-search-small-icons");
    f.filer->SetViewType(T::FilerViewType::MediumIcons);
    Settle(*f.window);
    Screenshot(*f.window, "filebrowse-looks-search-medium-icons");
    ASSERT_TRUE(OpenFolder(*f.filer, dir.Path()));
    f.filer->SetViewType(T::FilerViewType::SmallIcons);
    Settle(*f.window);
    EXPECT_GT(listHeight, f.filer->GetEntryRect(0).height);
}

// Entries cut to the clipboard are drawn faint until something else takes
// the clipboard's place.
TEST(FilerLooks, CutEntriesAreDimmed)
{
    TempDir dir;
    dir.Write("cut-me.txt", "c");
    dir.Write("keep-me.txt", "k");
    Fixture f;
    f.filer->SetViewType(T::FilerViewType::List);
    ASSERT_TRUE(OpenFolder(*f.filer, dir.Path()));
    Settle(*f.window);
    // The darkest pixel of an entry's row: its name's ink.
    auto ink = [&](const std::string& name) {
        const auto r = f.InWindow(f.IndexOf(name));
        const Picture picture = Draw(*f.window);
        int darkest = 255 * 3;
        for (int y = r.y; y < r.y + r.height; ++y) {
            for (int x = r.x + 20; x < r.x + std::min(r.width, 200); ++x) {
                const T::Color c = picture.At(x, y);
                darkest = std::min(darkest, c.r + c.g + c.b);
            }
        }
        return darkest;
    };
    const int before = ink("cut-me.txt");
    f.filer->SelectPath(dir.File("cut-me.txt"));
    f.filer->CutSelection();
    f.filer->ClearSelection();
    Settle(*f.window);
    EXPECT_GT(ink("cut-me.txt"), before + 100) << "the cut entry is faint";
    EXPECT_EQ(ink("keep-me.txt"), before);
    Screenshot(*f.window, "filebrowse-looks-cut");

    f.filer->SelectPath(dir.File("keep-me.txt"));
    f.filer->CopySelection();
    f.filer->ClearSelection();
    Settle(*f.window);
    EXPECT_EQ(ink("cut-me.txt"), before) << "copying something else ends the cut";
    EXPECT_EQ(ink("keep-me.txt"), before) << "copied entries stay as they are";
}

namespace {

// Counts the frames GTK draws a details view's rows in: a handler after the
// view's own runs only when GTK draws them.
struct GtkRowFrames {
    GtkWidget* view;
    int frames = 0;
    gulong probe;

    explicit GtkRowFrames(GtkWidget* v) : view(v)
    {
        probe = g_signal_connect(view, "draw", G_CALLBACK(+[](GtkWidget* w, cairo_t*, gpointer data) -> gboolean {
                                     GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(w));
                                     if (model && gtk_tree_model_iter_n_children(model, nullptr) > 0) {
                                         ++static_cast<GtkRowFrames*>(data)->frames;
                                     }
                                     return FALSE;
                                 }),
                                 this);
    }
    ~GtkRowFrames() { g_signal_handler_disconnect(view, probe); }
    GtkRowFrames(const GtkRowFrames&) = delete;
    GtkRowFrames& operator=(const GtkRowFrames&) = delete;
};

// The pixels of the details view's rows that differ between its own drawing
// and GTK's (drawn while a drop is marked on the last row, out of sight).
int RowPixelsDifferingFromGtk(Fixture& f, GtkWidget* view, GtkRowFrames& gtkFrames)
{
    const int before = gtkFrames.frames;
    const Picture own = Draw(*f.window);
    EXPECT_EQ(gtkFrames.frames, before) << "the view drew its rows itself";
    GtkTreePath* last = gtk_tree_path_new_from_indices(static_cast<int>(f.filer->GetEntries().size()) - 1, -1);
    gtk_tree_view_set_drag_dest_row(GTK_TREE_VIEW(view), last, GTK_TREE_VIEW_DROP_AFTER);
    gtk_tree_path_free(last);
    const Picture gtk = Draw(*f.window);
    EXPECT_GT(gtkFrames.frames, before) << "GTK drew the rows while a drop was marked";
    gtk_tree_view_set_drag_dest_row(GTK_TREE_VIEW(view), nullptr, GTK_TREE_VIEW_DROP_AFTER);
    if (own.argb.size() != gtk.argb.size()) {
        ADD_FAILURE() << "the two drawings differ in size";
        return -1;
    }
    // The rows' part of the window, below the headers.
    int left = 0;
    int top = 0;
    gtk_tree_view_convert_bin_window_to_widget_coords(GTK_TREE_VIEW(view), 0, 0, &left, &top);
    gtk_widget_translate_coordinates(view, gtk_widget_get_toplevel(view), left, top, &left, &top);
    const int right = std::min(own.width, left + gtk_widget_get_allocated_width(view));
    const int bottom = std::min(own.height, top + gtk_widget_get_allocated_height(view));
    if (top >= bottom) {
        ADD_FAILURE() << "no rows in the window";
        return -1;
    }
    int differing = 0;
    for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x) {
            const std::size_t i =
                static_cast<std::size_t>(y) * static_cast<std::size_t>(own.width) + static_cast<std::size_t>(x);
            differing += own.argb[i] != gtk.argb[i] ? 1 : 0;
        }
    }
    return differing;
}

} // namespace

// The details view draws its rows itself, at the places GTK gives their
// cells. While a drop is marked GTK draws them; with the drop's row out of
// sight, both drawings of the rows in view are the same to the pixel: plain
// and selected rows, the cursor's focus, a cut entry's dimmed icon, a broken
// link's struck name, hidden entries, in the light and the dark theme.
TEST(FilerLooks, DetailsRowsAreDrawnAsGtkDrawsThem)
{
    TempDir dir;
    for (int i = 0; i < 60; ++i) {
        dir.Write("file " + std::to_string(i) + (i % 3 == 0 ? ".txt" : ".png"), std::string(i * 37, 'x'));
    }
    dir.Write(".hidden.txt", "h");
    fs::create_directory(dir.File("a folder"));
    ASSERT_EQ(::symlink(dir.File("gone.txt").c_str(), dir.File("broken link").c_str()), 0);
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        tavix_test_ui::UseDarkTheme(dark);
        Fixture f;
        f.filer->SetViewType(T::FilerViewType::Details);
        f.filer->SetShowHiddenFiles(true);
        ASSERT_TRUE(OpenFolder(*f.filer, dir.Path()));
        f.filer->SelectPath(dir.File("file 2.png"));
        f.filer->CutSelection();
        f.filer->SelectIndex(f.IndexOf("file 1.png"));
        f.filer->SelectIndex(f.IndexOf("file 9.txt"), true);
        GtkWidget* view = f.filer->GetViewWidget();
        ASSERT_TRUE(GTK_IS_TREE_VIEW(view));
        gtk_widget_grab_focus(view);
        gtk_window_set_focus_visible(GTK_WINDOW(gtk_widget_get_toplevel(view)), TRUE);
        Settle(*f.window);
        f.filer->ScrollTo(0.0); // the folder, hidden entry, link and cut entry in view
        Settle(*f.window);
        ASSERT_EQ(f.filer->GetScrollPosition(), 0.0);
        // The window has the keyboard (its focus is drawn), and the new
        // window's frames are over: none restyles or lays it out between the
        // two drawings compared.
        ASSERT_TRUE(T::Testing::WaitUntil([&] { return gtk_widget_has_visible_focus(view); }))
            << "the list has no keyboard focus";
        ASSERT_TRUE(Painted(*f.window)) << "the window drew no frame";
        GtkRowFrames gtkFrames(view);
        // A row's icon may still change between two drawings on a loaded machine
        // (the type read from the file's content arrives late): a difference
        // counts only when it stays.
        const auto differing = [&] {
            int count = -1;
            T::Testing::WaitUntil([&] { return (count = RowPixelsDifferingFromGtk(f, view, gtkFrames)) == 0; });
            return count;
        };
        EXPECT_EQ(differing(), 0) << "pixels of the list that differ from GTK's drawing";
        // Again at the places GTK's drawing gave the cells.
        EXPECT_EQ(differing(), 0) << "pixels of the list that differ from GTK's drawing (cells placed by GTK)";
        Screenshot(*f.window, dark ? "filebrowse-looks-details-dark" : "filebrowse-looks-details-light");
    }
    tavix_test_ui::UseDarkTheme(false);
}

// A new details view's rows, from its first frame on, are drawn by the view
// (GTK never drew a row of it, so never placed its cells), as GTK draws them.
TEST(FilerLooks, NewDetailsViewDrawsItsFirstFrameItself)
{
    TempDir dir;
    for (int i = 0; i < 40; ++i) {
        dir.Write("entry " + std::to_string(i) + (i % 2 == 0 ? ".txt" : ".png"), std::string(i * 53, 'y'));
    }
    fs::create_directory(dir.File("a folder"));
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        tavix_test_ui::UseDarkTheme(dark);
        Fixture f;
        f.filer->SetViewType(T::FilerViewType::Details);
        GtkWidget* view = f.filer->GetViewWidget();
        ASSERT_TRUE(GTK_IS_TREE_VIEW(view));
        GtkRowFrames gtkFrames(view);
        ASSERT_TRUE(OpenFolder(*f.filer, dir.Path()));
        f.filer->SelectIndex(f.IndexOf("entry 3.png"));
        Settle(*f.window);
        ASSERT_TRUE(Painted(*f.window)) << "the window drew no frame";
        ASSERT_GT(f.filer->GetEntries().size(), 0u);
        EXPECT_EQ(gtkFrames.frames, 0) << "GTK drew rows of the new view";
        EXPECT_EQ(RowPixelsDifferingFromGtk(f, view, gtkFrames), 0)
            << "pixels of the list that differ from GTK's drawing";
    }
    tavix_test_ui::UseDarkTheme(false);
}

namespace {

// What the screen shows of `window`'s area.
std::vector<guchar> OnScreen(GdkWindow* window)
{
    GdkPixbuf* pixbuf =
        gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window), gdk_window_get_height(window));
    std::vector<guchar> pixels;
    if (pixbuf) {
        const guchar* data = gdk_pixbuf_read_pixels(pixbuf);
        pixels.assign(data, data + gdk_pixbuf_get_byte_length(pixbuf));
        g_object_unref(pixbuf);
    }
    return pixels;
}

// Whether part of `window` waits to be drawn again; it stays waiting.
bool WaitsForRepaint(GdkWindow* window)
{
    cairo_region_t* area = gdk_window_get_update_area(window);
    if (!area) {
        return false;
    }
    gdk_window_invalidate_region(window, area, TRUE);
    cairo_region_destroy(area);
    return true;
}

// Waits until neither window has anything left to draw: the paint of an
// invalidated area waits for the next frame, which may come after the events
// a settle handles.
bool Drawn(GdkWindow* a, GdkWindow* b)
{
    return T::Testing::WaitUntil([&] { return !WaitsForRepaint(a) && !WaitsForRepaint(b); }, std::chrono::seconds(20));
}

} // namespace

// Scrolling the details view draws its rows again, not its column headers
// (which stay on screen as they were), while a repaint the headers asked for
// themselves is kept.
TEST(FilerLooks, ScrollingRedrawsTheRowsNotTheHeaders)
{
    TempDir dir;
    for (int i = 0; i < 200; ++i) {
        dir.Write("file " + std::to_string(i) + ".txt", std::string(i, 'x'));
    }
    Fixture f;
    f.filer->SetViewType(T::FilerViewType::Details);
    ASSERT_TRUE(OpenFolder(*f.filer, dir.Path()));
    Settle(*f.window);
    auto* view = GTK_TREE_VIEW(f.filer->GetViewWidget());
    ASSERT_TRUE(gtk_tree_view_get_headers_visible(view));
    GtkWidget* button = gtk_tree_view_column_get_button(gtk_tree_view_get_column(view, 0));
    GdkWindow* headers = gtk_widget_get_parent_window(button);
    GdkWindow* rows = gtk_tree_view_get_bin_window(view);
    ASSERT_NE(headers, rows);
    ASSERT_GT(f.filer->GetScrollRange(), 100.0);
    ASSERT_TRUE(WaitForList(*f.filer));
    Settle(*f.window);
    ASSERT_TRUE(Drawn(headers, rows)) << "the list is still being drawn";
    const std::vector<guchar> shownHeaders = OnScreen(headers);
    const std::vector<guchar> shownRows = OnScreen(rows);
    ASSERT_FALSE(shownHeaders.empty());

    f.filer->ScrollTo(f.filer->GetScrollRange() / 2);
    EXPECT_TRUE(WaitsForRepaint(rows));
    EXPECT_FALSE(WaitsForRepaint(headers)) << "a vertical scroll leaves the headers as they are";
    Settle(*f.window);
    ASSERT_TRUE(Drawn(headers, rows)) << "the scrolled list is still being drawn";
    EXPECT_TRUE(OnScreen(headers) == shownHeaders) << "the screen still shows the headers";
    EXPECT_TRUE(OnScreen(rows) != shownRows) << "the screen shows other rows";

    gtk_widget_queue_draw(button);
    f.filer->ScrollTo(0.0);
    EXPECT_TRUE(WaitsForRepaint(headers)) << "the header's own repaint is kept";
    Settle(*f.window);
    ASSERT_TRUE(Drawn(headers, rows)) << "the list is still being drawn";
    EXPECT_TRUE(OnScreen(headers) == shownHeaders);
}

// Two long names that differ only just before their extension: cut at the
// end they would draw alike; cut in the middle each shows its own end.
TEST(FilerLooks, LongNamesKeepTheirEnd)
{
    TempDir dir;
    const std::string stem =
        "holiday pictures from the lake district in the summer of the year we went there by train, "
        "sorted and renamed by hand, version ";
    dir.Write(stem + "A.txt", "a");
    dir.Write(stem + "B.txt", "b");
    Fixture f;
    ASSERT_TRUE(OpenFolder(*f.filer, dir.Path()));
    // The part of an entry that shows the end of its name: the last line
    // under an icon, else the name beside the icon.
    const struct {
        T::FilerViewType view;
        double left, top;
    } views[] = {
        {T::FilerViewType::Details, 0.1, 0.0},    {T::FilerViewType::List, 0.1, 0.0},
        {T::FilerViewType::SmallIcons, 0.2, 0.0}, {T::FilerViewType::MediumIcons, 0.0, 0.75},
        {T::FilerViewType::LargeIcons, 0.0, 0.8}, {T::FilerViewType::ExtraLargeIcons, 0.0, 0.85},
        {T::FilerViewType::SizeBars, 0.0, 0.0},   {T::FilerViewType::Treemap, 0.0, 0.0},
    };
    for (const auto& v : views) {
        SCOPED_TRACE(ViewName(v.view));
        f.filer->SetViewType(v.view);
        Settle(*f.window);
        const auto a = f.InWindow(f.IndexOf(stem + "A.txt"));
        const auto b = f.InWindow(f.IndexOf(stem + "B.txt"));
        ASSERT_GT(a.width, 0);
        ASSERT_GT(b.width, 0);
        const Picture picture = Draw(*f.window);
        if (v.view == T::FilerViewType::SizeBars) {
            // A row holds the name, the bar and the size: the name's part only.
            const auto nameOnly = [](T::CSSLayout::Rect2D<int> r) {
                r.width = r.width * 38 / 100;
                return r;
            };
            EXPECT_TRUE(Part(picture, nameOnly(a), 0.0, 0.0) != Part(picture, nameOnly(b), 0.0, 0.0))
                << "the two names draw alike";
        } else {
            EXPECT_TRUE(Part(picture, a, v.left, v.top) != Part(picture, b, v.left, v.top))
                << "the two names draw alike";
        }
    }
    // As a user sees them, in both themes.
    f.filer->SetViewType(T::FilerViewType::LargeIcons);
    Settle(*f.window);
    Screenshot(*f.window, "filebrowse-long-names-large-icons");
    {
        tavix_test_ui::DarkTheme dark;
        Settle(*f.window);
        Screenshot(*f.window, "filebrowse-long-names-large-icons-dark");
        f.filer->SetViewType(T::FilerViewType::List);
        Settle(*f.window);
        Screenshot(*f.window, "filebrowse-long-names-list-dark");
    }
}

// A folder holding 1 MiB (in a folder of its own) weighs what a file of
// 1 MiB does; a folder of links weighs nothing of what they point to; a
// refresh measures again.
TEST(FilerLooks, FoldersWeighWhatTheyHold)
{
    TempDir dir;
    constexpr std::size_t kMiB = 1024 * 1024;
    WriteBytes(dir.File("big/inner/data.bin"), kMiB);
    WriteBytes(dir.File("ref.bin"), kMiB);
    WriteBytes(dir.File("small.txt"), 4096);
    fs::create_directories(dir.File("links"));
    fs::create_symlink(dir.File("ref.bin"), dir.File("links/to-ref.bin"));
    Fixture f;
    f.filer->SetViewType(T::FilerViewType::Treemap);
    ASSERT_TRUE(OpenFolder(*f.filer, dir.Path()));
    Settle(*f.window);
    const auto area = [&](const std::string& name) {
        const auto r = f.filer->GetEntryRect(f.IndexOf(name));
        return static_cast<double>(r.width) * r.height;
    };
    // The tiles follow the sizes once the folders are measured.
    const auto near = [](double a, double b, double share) { return a > 0 && b > 0 && std::abs(a - b) <= share * b; };
    EXPECT_TRUE(T::Testing::WaitUntil([&] {
        Settle(*f.window);
        return near(area("big"), area("ref.bin"), 0.05);
    })) << "big "
        << area("big") << ", ref.bin " << area("ref.bin");
    EXPECT_LT(area("small.txt") * 50, area("ref.bin"));
    EXPECT_EQ(area("links"), 0.0) << "a link's target is not counted";
    Screenshot(*f.window, "filebrowse-folder-sizes-treemap");

    // Size bars: the folder's row draws the bar and size the file's row draws.
    f.filer->SetViewType(T::FilerViewType::SizeBars);
    Settle(*f.window);
    const auto barsAlike = [&](const std::string& one, const std::string& other) {
        const Picture picture = Draw(*f.window);
        return Part(picture, f.InWindow(f.IndexOf(one)), 0.4, 0.0) ==
            Part(picture, f.InWindow(f.IndexOf(other)), 0.4, 0.0);
    };
    EXPECT_TRUE(T::Testing::WaitUntil([&] { return barsAlike("big", "ref.bin"); }));
    EXPECT_FALSE(barsAlike("small.txt", "ref.bin"));
    Screenshot(*f.window, "filebrowse-folder-sizes-bars");
    {
        tavix_test_ui::DarkTheme dark;
        Settle(*f.window);
        Screenshot(*f.window, "filebrowse-folder-sizes-bars-dark");
    }

    // Another MiB in the folder: after a refresh it weighs twice the file.
    WriteBytes(dir.File("big/second.bin"), kMiB);
    f.filer->SetViewType(T::FilerViewType::Treemap);
    ASSERT_TRUE(RefreshList(*f.filer));
    EXPECT_TRUE(T::Testing::WaitUntil([&] {
        Settle(*f.window);
        return near(area("big"), 2 * area("ref.bin"), 0.05);
    })) << "big "
        << area("big") << ", ref.bin " << area("ref.bin");
    {
        tavix_test_ui::DarkTheme dark;
        Settle(*f.window);
        Screenshot(*f.window, "filebrowse-folder-sizes-treemap-dark");
    }
}

namespace {

// A line of text as the pixels show it: the contrast of its most contrasting
// pixel with the colour most of its rectangle has, and whether that ink is
// the darker of the two.
struct ShownLine {
    double contrast;
    bool darkInk;
};

// The `count` lines of text inside `r` (fewer when it shows fewer): its rows
// holding a pixel other than the rectangle's most common colour, cut apart at
// the widest gaps (an i's dot stays with its line).
std::vector<ShownLine> LinesIn(const Picture& picture, T::CSSLayout::Rect2D<int> r, std::size_t count)
{
    std::map<std::uint32_t, int> counts;
    for (int y = r.y; y < r.y + r.height; ++y) {
        for (int x = r.x; x < r.x + r.width; ++x) {
            const T::Color c = picture.At(x, y);
            ++counts[(static_cast<std::uint32_t>(c.r) << 16) | (static_cast<std::uint32_t>(c.g) << 8) | c.b];
        }
    }
    const auto mode = std::max_element(counts.begin(), counts.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    if (mode == counts.end()) {
        return {};
    }
    const T::Color back{static_cast<std::uint8_t>(mode->first >> 16), static_cast<std::uint8_t>(mode->first >> 8),
                        static_cast<std::uint8_t>(mode->first), 255};
    // Each row's most contrasting pixel.
    std::vector<std::pair<int, ShownLine>> rows;
    for (int y = r.y; y < r.y + r.height; ++y) {
        ShownLine best{1.0, false};
        for (int x = r.x; x < r.x + r.width; ++x) {
            const T::Color c = picture.At(x, y);
            if (const double ratio = T::ContrastRatio(c, back); ratio > best.contrast) {
                best = {ratio, T::RelativeLuminance(c) < T::RelativeLuminance(back)};
            }
        }
        if (best.contrast > 1.0) {
            rows.emplace_back(y, best);
        }
    }
    // The widest gaps between rows with ink part the lines.
    std::vector<std::pair<int, std::size_t>> gaps; // (blank rows, index of the row after)
    for (std::size_t i = 1; i < rows.size(); ++i) {
        if (rows[i].first - rows[i - 1].first > 1) {
            gaps.emplace_back(rows[i].first - rows[i - 1].first, i);
        }
    }
    std::sort(gaps.begin(), gaps.end(), std::greater<>());
    std::set<std::size_t> starts = {0};
    for (std::size_t g = 0; g + 1 < count && g < gaps.size(); ++g) {
        starts.insert(gaps[g].second);
    }
    std::vector<ShownLine> lines;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (starts.count(i) != 0) {
            lines.push_back(rows[i].second);
        } else if (rows[i].second.contrast > lines.back().contrast) {
            lines.back() = rows[i].second;
        }
    }
    return lines;
}

// Draws each of `views` in the light and the dark theme, hands the picture to
// `measure` and keeps a screenshot named `shot`-view(-dark).
template <typename Measure>
void InEachThemeAndView(Fixture& f, std::initializer_list<T::FilerViewType> views, const std::string& shot,
                        const Measure& measure)
{
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        std::optional<tavix_test_ui::DarkTheme> darkTheme;
        if (dark) {
            darkTheme.emplace();
        }
        for (const T::FilerViewType view : views) {
            SCOPED_TRACE(ViewName(view));
            f.filer->SetViewType(view);
            Settle(*f.window);
            measure(dark, view, Draw(*f.window));
            Screenshot(*f.window, shot + ViewName(view) + (dark ? "-dark" : ""));
        }
    }
}

// What an entry of the fixture below is drawn as.
std::string KindOf(const T::FilerEntry& entry, bool selected, bool cut)
{
    return std::string(selected ? "selected " : "") + (cut ? "cut " : "") + (entry.isHidden ? "hidden " : "") +
        (entry.isDirectory ? "folder" : "file");
}

} // namespace

// Every label of the treemap's tiles and of the size bars' rows keeps 4.5:1
// with the pixels under it, in both themes: files of types whose colours take
// dark and light ink, names of thin strokes (whose pixels never take the ink
// whole), hidden ones (a fainter tile, fainter text), a cut one, selected
// ones, folders.
TEST(FilerLooks, DrawnViewsLabelsKeepTheirContrast)
{
    TempDir dir;
    const char* names[] = {"report.txt",   "photo.jpg",   "paper.pdf",   "movie.mp4",   "notes.md",    "song.mp3",
                           "image.png",    "data.json",   "style.css",   "code.cpp",    "page.html",   "archive.zip",
                           "sheet.csv",    "Main.java",   "blob.bin",    "ilil.bin",    ".hidden.md",  ".hidden.png",
                           ".hidden.json", ".hidden.css", ".hidden.txt", ".hidden.pdf", ".hidden.csv", ".hidden.java"};
    for (const char* name : names) {
        dir.Write(name, std::string(2000, 'x'));
    }
    WriteBytes(dir.File("docs/inside.txt"), 2000);
    WriteBytes(dir.File(".config/inside.txt"), 2000);
    Fixture f(900, 640);
    T::FilerStyle style = f.filer->GetStyle(); // as the file manager has it
    style.fontSize = 9.0f;
    style.headerFontSize = 9.0f;
    style.hiddenOpacity = 0.7f;
    f.filer->SetStyle(style);
    f.filer->SetShowHiddenFiles(true);
    f.filer->SetViewType(T::FilerViewType::Treemap);
    ASSERT_TRUE(OpenFolder(*f.filer, dir.Path()));
    f.filer->SelectPath(dir.File("archive.zip"));
    f.filer->CutSelection();
    f.filer->ClearSelection();
    const std::set<std::string> selected = {"image.png", ".hidden.json", "docs"};
    for (const std::string& name : selected) {
        f.filer->SelectIndex(f.IndexOf(name), true);
    }
    // Folders get their tiles once measured.
    ASSERT_TRUE(T::Testing::WaitUntil([&] {
        Settle(*f.window);
        return f.filer->GetEntryRect(f.IndexOf("docs")).width > 0 &&
            f.filer->GetEntryRect(f.IndexOf(".config")).width > 0;
    }));
    const auto views = {T::FilerViewType::Treemap, T::FilerViewType::SizeBars};
    InEachThemeAndView(f, views, "filebrowse-labels-", [&](bool dark, T::FilerViewType view, const Picture& picture) {
        std::set<std::string> measured;
        for (const T::FilerEntry& entry : f.filer->GetEntries()) {
            SCOPED_TRACE(entry.name);
            const auto r = f.InWindow(f.IndexOf(entry.name));
            // A tile inside its edge; a row's name (after its icon) and
            // its size (at its right end). Off the scroll bar's mark.
            std::vector<T::CSSLayout::Rect2D<int>> parts = {{r.x + 3, r.y + 3, r.width - 12, r.height - 6}};
            if (view == T::FilerViewType::SizeBars) {
                parts = {{r.x + 26, r.y, 240, r.height}, {r.x + r.width - 92, r.y, 80, r.height}};
            }
            std::vector<ShownLine> lines;
            for (const auto& part : parts) {
                const std::vector<ShownLine> found = LinesIn(picture, part, 3 - parts.size());
                lines.insert(lines.end(), found.begin(), found.end());
            }
            EXPECT_EQ(lines.size(), 2u) << "a name and a size";
            const bool cut = view == T::FilerViewType::SizeBars && entry.name == "archive.zip";
            for (const ShownLine& line : lines) {
                EXPECT_GE(line.contrast, 4.5);
                measured.insert(KindOf(entry, selected.count(entry.name) != 0, cut) +
                                (line.darkInk ? ", dark ink" : ", light ink"));
            }
        }
        // Every kind of label was measured.
        std::set<std::string> kinds = {
            "file", "hidden file", "selected file", "selected hidden file", "selected folder", "hidden folder"};
        if (dark && view == T::FilerViewType::Treemap) {
            kinds.insert({"file, dark ink", "file, light ink"}); // both sides of the types' colours
        }
        if (view == T::FilerViewType::SizeBars) {
            kinds.insert("cut file");
        }
        for (const std::string& kind : kinds) {
            EXPECT_TRUE(std::any_of(measured.begin(), measured.end(),
                                    [&](const std::string& m) { return m.rfind(kind, 0) == 0; }))
                << kind << " was not measured";
        }
    });
}

// The names of hidden and cut entries in the tree views and the icons are
// fainter, yet keep 4.5:1 on the view, in both themes.
TEST(FilerLooks, FaintNamesKeepTheirContrastInEveryView)
{
    TempDir dir;
    for (const char* name : {"report.txt", "archive.zip", ".hidden.md", ".hidden.txt"}) {
        dir.Write(name, "x");
    }
    WriteBytes(dir.File(".config/inside.txt"), 1);
    Fixture f(900, 640);
    T::FilerStyle style = f.filer->GetStyle(); // as the file manager has it
    style.hiddenOpacity = 0.7f;
    f.filer->SetStyle(style);
    f.filer->SetShowHiddenFiles(true);
    ASSERT_TRUE(OpenFolder(*f.filer, dir.Path()));
    f.filer->SelectPath(dir.File("archive.zip"));
    f.filer->CutSelection();
    f.filer->ClearSelection();
    const auto views = {T::FilerViewType::Details, T::FilerViewType::List, T::FilerViewType::MediumIcons};
    InEachThemeAndView(f, views, "filebrowse-faint-names-", [&](bool, T::FilerViewType view, const Picture& picture) {
        std::set<std::string> measured;
        for (const T::FilerEntry& entry : f.filer->GetEntries()) {
            SCOPED_TRACE(entry.name);
            const auto r = f.InWindow(f.IndexOf(entry.name));
            // The name after a row's icon; under an item's icon.
            const bool icons = view == T::FilerViewType::MediumIcons;
            const T::CSSLayout::Rect2D<int> name = icons
                ? T::CSSLayout::Rect2D<int>{r.x + 2, r.y + r.height * 2 / 3, r.width - 4, r.height / 3}
                : T::CSSLayout::Rect2D<int>{r.x + 28, r.y + 1, 120, r.height - 2};
            const std::vector<ShownLine> lines = LinesIn(picture, name, 1);
            ASSERT_EQ(lines.size(), 1u) << "its name";
            EXPECT_GE(lines[0].contrast, 4.5);
            measured.insert(KindOf(entry, false, entry.name == "archive.zip"));
        }
        EXPECT_EQ(measured, (std::set<std::string>{"file", "cut file", "hidden file", "hidden folder"}));
    });
}

namespace {

// The contrast of the mark of the keyboard's place in the view: of the
// view's pixels that differ between the window drawn with the place shown and
// without it, against what they show without (0: nothing differs).
double FocusMarkContrast(Fixture& f, GtkWidget* view)
{
    GtkWindow* top = GTK_WINDOW(gtk_widget_get_toplevel(view));
    gtk_window_set_focus_visible(top, TRUE);
    gtk_widget_queue_draw(view);
    Settle(*f.window);
    const Picture marked = Draw(*f.window);
    gtk_window_set_focus_visible(top, FALSE);
    gtk_widget_queue_draw(view);
    Settle(*f.window);
    const Picture plain = Draw(*f.window);
    gtk_window_set_focus_visible(top, TRUE);
    int left = 0;
    int top_ = 0;
    gtk_widget_translate_coordinates(view, GTK_WIDGET(top), 0, 0, &left, &top_);
    const int right = std::min({marked.width, plain.width, left + gtk_widget_get_allocated_width(view)});
    const int bottom = std::min({marked.height, plain.height, top_ + gtk_widget_get_allocated_height(view)});
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> pairs;
    const auto key = [](T::Color c) { return (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b; };
    for (int y = std::max(top_, 0); y < bottom; ++y) {
        for (int x = std::max(left, 0); x < right; ++x) {
            const T::Color a = marked.At(x, y);
            const T::Color b = plain.At(x, y);
            if (a != b) {
                ++pairs[{key(a), key(b)}];
            }
        }
    }
    int changed = 0;
    for (const auto& [colors, count] : pairs) {
        changed += count;
    }
    const auto color = [](std::uint32_t k) {
        return T::Color{static_cast<std::uint8_t>(k >> 16), static_cast<std::uint8_t>(k >> 8),
                        static_cast<std::uint8_t>(k), 255};
    };
    // The mark's own colour: the strongest one a tenth of the changed pixels
    // share (its blended edges and corners take others).
    double strongest = 0.0;
    for (const auto& [colors, count] : pairs) {
        if (count * 10 >= changed) {
            strongest = std::max(strongest, T::ContrastRatio(color(colors.first), color(colors.second)));
        }
    }
    return strongest;
}

} // namespace

// The keyboard's file (selected) is marked 3:1 on what is under the mark in
// Details, List and the icons, light and dark.
TEST(FilerLooks, TheKeyboardsEntryIsMarkedInEveryView)
{
    TempDir dir;
    for (const char* name : {"alpha.txt", "beta.png", "gamma.txt", "delta.txt"}) {
        dir.Write(name, "x");
    }
    for (const bool dark : {false, true}) {
        tavix_test_ui::UseDarkTheme(dark);
        for (const T::FilerViewType view :
             {T::FilerViewType::Details, T::FilerViewType::List, T::FilerViewType::MediumIcons}) {
            {
                SCOPED_TRACE(std::string(dark ? "dark " : "light ") + std::to_string(static_cast<int>(view)));
                Fixture f;
                f.filer->SetViewType(view);
                ASSERT_TRUE(OpenFolder(*f.filer, dir.Path()));
                f.filer->SelectIndex(f.IndexOf("gamma.txt"));
                GtkWidget* widget = f.filer->GetViewWidget();
                gtk_widget_grab_focus(widget);
                Settle(*f.window);
                EXPECT_GE(FocusMarkContrast(f, widget), 3.0);
                Screenshot(*f.window,
                           std::string("filebrowse-looks-focus-") + (dark ? "dark-" : "light-") +
                               std::to_string(static_cast<int>(view)));
            }
        }
    }
    tavix_test_ui::UseDarkTheme(false);
}

// A treemap tile too narrow for its size: the size is left out, never cut to
// a few digits and an ellipsis; a wide tile shows its size.
TEST(FilerLooks, TreemapSizesAreWholeOrNotShown)
{
    TempDir dir;
    constexpr std::size_t kKiB = 1024;
    WriteBytes(dir.File("big.bin"), 950 * kKiB);
    WriteBytes(dir.File("blob.bin"), 55 * kKiB);
    Fixture f(760, 420);
    f.filer->SetViewType(T::FilerViewType::Treemap);
    ASSERT_TRUE(OpenFolder(*f.filer, dir.Path()));
    Settle(*f.window);
    // The pixels of a tile's size line that are not the tile's own colour.
    const auto inkOnSizeLine = [&](const std::string& name) {
        const Picture picture = Draw(*f.window);
        const auto r = f.InWindow(f.IndexOf(name));
        const T::Color tile = picture.At(r.x + 2, r.y + 20);
        int ink = 0;
        for (int y = r.y + 20; y < r.y + 32 && y < r.y + r.height - 1; ++y)
            for (int x = r.x + 2; x < r.x + r.width - 2; ++x)
                ink += picture.At(x, y) != tile ? 1 : 0;
        return ink;
    };
    const auto narrow = f.InWindow(f.IndexOf("blob.bin"));
    ASSERT_GT(narrow.width, 36) << "the tile shows no name either";
    ASSERT_GT(narrow.height, 34);
    ASSERT_LT(narrow.width, 48) << "the tile is wide enough for its size";
    EXPECT_EQ(inkOnSizeLine("blob.bin"), 0) << "a cut size is drawn on the narrow tile";
    EXPECT_GT(inkOnSizeLine("big.bin"), 0) << "the wide tile shows no size";
    Screenshot(*f.window, "filebrowse-treemap-narrow-size");
}
