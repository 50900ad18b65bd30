// What the file list draws of names and sizes: a long name loses its middle,
// not its end (so its extension stays), in every view that draws names; the
// size bars and the treemap weigh a folder by the files below it, measured
// off the UI thread, and again after a refresh.
#include "BrowseTestUtil.h"

#include "TavixCanvas/FilerWidget.h"
#include "TavixCanvas/Testing.h"
#include "tavix_test/TempDir.h"
#include "tavix_test_ui/Looks.h"

#include <filesystem>
#include <fstream>

namespace {

using namespace browse_test;
namespace fs = std::filesystem;
using tavix_test::TempDir;

struct Fixture {
    std::shared_ptr<T::TavixCanvasWindowBase> window;
    std::shared_ptr<T::TavixCanvasFilerWidget> filer;

    Fixture()
    {
        window = ShowWindow(760, 420);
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
        for (std::size_t i = 0; i < filer->entries.size(); ++i) {
            if (filer->entries[i].name == name) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    // An entry's rectangle in the window's coordinates.
    T::CSSLayout::Rect2D<int> InWindow(const std::string& name) const
    {
        const auto r = filer->GetEntryRect(IndexOf(name));
        const auto at = WindowRectOf(*filer);
        return {at.x + r.x, at.y + r.y, r.width, r.height};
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

} // namespace

// Two long names that differ only just before their extension: cut at the
// end they would draw alike; cut in the middle each shows its own end.
TEST(FilerDrawn, LongNamesKeepTheirEnd)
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
        const auto a = f.InWindow(stem + "A.txt");
        const auto b = f.InWindow(stem + "B.txt");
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
TEST(FilerDrawn, FoldersWeighWhatTheyHold)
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
        return Part(picture, f.InWindow(one), 0.4, 0.0) == Part(picture, f.InWindow(other), 0.4, 0.0);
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
