// The file list in a real window: notifications, sorting, views, selection by
// mouse, renaming by keyboard, paste, delete to the trash, opened entries.
#include "BrowseTestUtil.h"
#include "SortFixture.h"

#include "TavixCanvas/Clipboard.h"
#include "TavixCanvas/FilerColumns.h"
#include "TavixCanvas/FilerWidget.h"
#include "TavixCanvas/Testing.h"
#include "tavix_test/TempDir.h"
#include "tavix_test_ui/RealInput.h"

#include <gtk/gtk.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace {

using namespace browse_test;
namespace fs = std::filesystem;
using tavix_test::ReadFile;
using tavix_test::TempDir;

struct FilerFixture {
    std::shared_ptr<T::TavixCanvasWindowBase> window;
    std::shared_ptr<T::TavixCanvasFilerWidget> filer;
    std::vector<std::string> errors;

    explicit FilerFixture(int width = 760, int height = 420)
    {
        window = ShowWindow(width, height);
        window->GetLayout().SetFlexDirection(2).SetFlexAlignItems(3);
        filer = std::make_shared<T::TavixCanvasFilerWidget>("filer", 0, 0, 0, 0);
        filer->EditItem().SetFlexGrow(1.0f).SetFlexShrink(1.0f);
        filer->openFilesWithDefaultApp = false;
        filer->onError = [this](const std::string& m) { errors.push_back(m); };
        window->AddChild(filer);
        Settle(*window);
    }
    ~FilerFixture() { Dispose(window); }

    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto& e : filer->GetEntries()) {
            names.push_back(e.name);
        }
        return names;
    }
    int IndexOf(const std::string& name) const
    {
        for (std::size_t i = 0; i < filer->GetEntries().size(); ++i) {
            if (filer->GetEntries()[i].name == name) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    // Centre of an entry's name in the element's coordinates.
    std::pair<int, int> Spot(int index)
    {
        filer->EnsureSelectionVisible();
        Settle(*window);
        const auto r = filer->GetEntryRect(index);
        EXPECT_GT(r.height, 0) << "entry " << index << " is not shown";
        return {r.x + std::min(r.width / 2, 60), r.y + r.height / 2};
    }
};

// The item with this label in the open popup menu, or null.
GtkWidget* OpenMenuItem(const std::string& label)
{
    GtkWidget* found = nullptr;
    GList* tops = gtk_window_list_toplevels();
    for (GList* t = tops; t && !found; t = t->next) {
        GtkWidget* menu = gtk_bin_get_child(GTK_BIN(t->data));
        if (!menu || !GTK_IS_MENU(menu) || !gtk_widget_get_mapped(menu)) {
            continue;
        }
        GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
        for (GList* i = items; i; i = i->next) {
            const gchar* text = GTK_IS_MENU_ITEM(i->data) ? gtk_menu_item_get_label(GTK_MENU_ITEM(i->data)) : nullptr;
            if (text && label == text) {
                found = GTK_WIDGET(i->data);
            }
        }
        g_list_free(items);
    }
    g_list_free(tops);
    return found;
}

bool Exists(const std::string& path)
{
    struct stat st { };
    return ::lstat(path.c_str(), &st) == 0;
}

} // namespace

TEST(FilerWidget, SetPathReportsThePathBeforeItReturns)
{
    TempDir dir;
    fs::create_directory(dir.File("inner"));
    dir.Write("a.txt", "a");
    FilerFixture f;
    std::vector<std::string> events;
    f.filer->onPathChanged = [&](const std::string& p) { events.push_back("path " + p); };
    f.filer->onContentsChanged = [&] { events.push_back("contents"); };
    f.filer->onSelectionChanged = [&](const std::vector<T::FilerEntry>& s) {
        events.push_back("selection " + std::to_string(s.size()));
    };
    ASSERT_TRUE(OpenFolder(*f.filer, dir.Path() + "/"));
    const std::vector<std::string> expected = {"path " + dir.Path(), "contents", "selection 0"};
    EXPECT_EQ(events, expected);
    EXPECT_EQ(f.filer->GetCurrentPath(), dir.Path());
    EXPECT_EQ(f.Names(), (std::vector<std::string>{"inner", "a.txt"}));

    // A folder that cannot be read: an error, nothing else changes.
    events.clear();
    EXPECT_FALSE(OpenFolder(*f.filer, dir.File("missing")));
    EXPECT_TRUE(events.empty());
    ASSERT_EQ(f.errors.size(), 1u);
    EXPECT_NE(f.errors[0].find("missing"), std::string::npos) << f.errors[0];
    EXPECT_EQ(f.filer->GetCurrentPath(), dir.Path());
}

TEST(FilerWidget, SortsByEveryFieldInBothDirections)
{
    TempDir dir;
    sort_fixture::Make(dir.Path());
    FilerFixture f;
    f.filer->SetViewType(T::FilerViewType::Details);
    ASSERT_TRUE(OpenFolder(*f.filer, dir.Path()));
    std::vector<std::pair<int, bool>> reported;
    f.filer->onSortChanged = [&](T::FilerSortField field, bool ascending) {
        reported.emplace_back(static_cast<int>(field), ascending);
    };
    using F = T::FilerSortField;
    for (const auto& [field, ascending] : sort_fixture::FieldOrders()) {
        f.filer->SetSort(field, true);
        EXPECT_EQ(f.Names(), *ascending) << static_cast<int>(field);
        f.filer->SetSort(field, false);
        EXPECT_EQ(f.Names(), sort_fixture::Descending(*ascending)) << static_cast<int>(field);
    }
    // By type: the type names of the desktop (Markdown, PNG image, plain text).
    f.filer->SetSort(F::Type, true);
    std::vector<std::string> byType = f.Names();
    EXPECT_EQ(byType[0], "folder9");
    EXPECT_EQ(byType[1], "Folder10");
    for (std::size_t i = 3; i < f.filer->GetEntries().size(); ++i) {
        EXPECT_LE(T::CompareNames(f.filer->GetEntries()[i - 1].typeName, f.filer->GetEntries()[i].typeName), 0) << i;
    }
    f.filer->SetSort(F::Type, false);
    EXPECT_EQ(f.Names(), sort_fixture::Descending(byType));
    // Created: the order of birth, folders first.
    f.filer->SetSort(F::Created, true);
    for (std::size_t i = 3; i < f.filer->GetEntries().size(); ++i) {
        EXPECT_LE(f.filer->GetEntries()[i - 1].created, f.filer->GetEntries()[i].created);
    }
    EXPECT_EQ(reported.size(), 9u);
    EXPECT_EQ(reported.back(), std::make_pair(4, true));

    // A click on the size column's header sorts by size, again flips it.
    f.filer->SetSort(F::Name, true);
    Settle(*f.window);
    GtkWidget* view = f.filer->GetViewWidget();
    GtkTreeViewColumn* sizeColumn = gtk_tree_view_get_column(GTK_TREE_VIEW(view), 1);
    GtkWidget* header = gtk_tree_view_column_get_button(sizeColumn);
    ClickWidget(header, 10, 8);
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return f.filer->GetSortField() == F::Size; }));
    EXPECT_EQ(f.Names(), sort_fixture::BySize());
    ClickWidget(header, 10, 8);
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return !f.filer->GetSortAscending(); }));
    EXPECT_EQ(f.Names(), sort_fixture::Descending(sort_fixture::BySize()));
}

TEST(FilerWidget, HiddenFilesAndFileListsKeepTheirRules)
{
    TempDir dir;
    sort_fixture::Make(dir.Path());
    FilerFixture f;
    ASSERT_TRUE(OpenFolder(*f.filer, dir.Path()));
    EXPECT_EQ(f.IndexOf(".dotfile"), -1);
    f.filer->SetShowHiddenFiles(true);
    ASSERT_TRUE(WaitForList(*f.filer));
    EXPECT_EQ(f.IndexOf(".dotfile"), 2);

    const std::vector<std::string> given = {dir.File("zebra.png"), dir.File("missing"), dir.File("a.txt"),
                                            dir.File("folder9")};
    ASSERT_TRUE(ShowFiles(*f.filer, given));
    EXPECT_TRUE(f.filer->IsShowingFileList());
    EXPECT_EQ(f.filer->GetCurrentPath(), dir.Path());
    EXPECT_EQ(f.Names(), (std::vector<std::string>{"folder9", "a.txt", "zebra.png"})) << "sorted unless asked";
    f.filer->SetFileListOrderPreserved(true);
    ASSERT_TRUE(ShowFiles(*f.filer, given));
    EXPECT_EQ(f.Names(), (std::vector<std::string>{"zebra.png", "a.txt", "folder9"}));
    f.filer->SetSort(T::FilerSortField::Size, false);
    EXPECT_EQ(f.Names(), (std::vector<std::string>{"zebra.png", "a.txt", "folder9"})) << "the order stays";
}

// Refresh reads on a worker: the call returns with the rows as they were;
// once its `done` runs, the file made on disk is there, the selection has
// followed its path to its new index and the scroll position is kept, in
// the tree views and in the icon grid.
TEST(FilerWidget, RefreshReadsInTheBackgroundKeepingSelectionAndScroll)
{
    TempDir dir;
    for (int i = 0; i < 300; ++i) {
        dir.Write("file-" + std::string(i < 10 ? "00" : i < 100 ? "0" : "") + std::to_string(i) + ".txt", "x");
    }
    for (const T::FilerViewType view :
         {T::FilerViewType::Details, T::FilerViewType::List, T::FilerViewType::MediumIcons}) {
        SCOPED_TRACE(static_cast<int>(view));
        FilerFixture f;
        f.filer->SetViewType(view);
        ASSERT_TRUE(OpenFolder(*f.filer, dir.Path()));
        Settle(*f.window);
        ASSERT_GT(f.filer->GetScrollRange(), 600.0);
        f.filer->ScrollTo(300.0);
        Settle(*f.window);
        const double scroll = f.filer->GetScrollPosition();
        ASSERT_GT(scroll, 0.0);
        int chosen = -1; // an entry well inside what is shown
        for (int i = 0; i < 300 && chosen < 0; ++i) {
            const auto rect = f.filer->GetEntryRect(i);
            if (rect.height > 0 && rect.y > 120) {
                chosen = i;
            }
        }
        ASSERT_GT(chosen, 0);
        const std::string chosenName = f.filer->GetEntries()[static_cast<std::size_t>(chosen)].name;
        ASSERT_TRUE(f.filer->SelectIndex(chosen));
        Settle(*f.window);
        ASSERT_EQ(f.filer->GetScrollPosition(), scroll);
        std::vector<std::string> events;
        f.filer->onContentsChanged = [&] { events.push_back("contents"); };
        f.filer->onSelectionChanged = [&](const std::vector<T::FilerEntry>& selection) {
            events.push_back("selection " + (selection.empty() ? std::string() : selection[0].name));
        };

        const std::string made = dir.Write("a-new.txt", "x"); // sorts first: every entry moves down
        bool done = false;
        f.filer->Refresh([&] {
            events.push_back("done");
            done = true;
        });
        EXPECT_TRUE(f.filer->IsListing());
        EXPECT_EQ(f.filer->GetEntries().size(), 300u);
        EXPECT_EQ(f.IndexOf("a-new.txt"), -1);
        EXPECT_TRUE(events.empty());
        ASSERT_TRUE(T::Testing::WaitUntil([&] { return done; }, std::chrono::seconds(60)));
        EXPECT_FALSE(f.filer->IsListing());
        EXPECT_EQ(f.filer->GetEntries().size(), 301u);
        EXPECT_EQ(f.IndexOf("a-new.txt"), 0);
        EXPECT_EQ(f.filer->GetSelectedIndices(), std::vector<int>{chosen + 1});
        EXPECT_EQ(events, (std::vector<std::string>{"contents", "selection " + chosenName, "done"}));
        Settle(*f.window);
        EXPECT_EQ(f.filer->GetScrollPosition(), scroll);
        EXPECT_EQ(f.filer->GetSelectedEntries().at(0).name, chosenName);
        fs::remove(made);
    }
}

// Reads that come later: a second Refresh shows the newest listing once and
// both `done`s run in call order; a Refresh during SetPath's read reads that
// folder again after SetPath's `done`; SetPath, ShowFileList or StopListing
// drop a Refresh under way.
TEST(FilerWidget, ARefreshGivesWayToLaterReads)
{
    TempDir dir;
    dir.Write("a.txt", "a");
    fs::create_directories(dir.File("other"));
    dir.Write("other/o.txt", "o");
    FilerFixture f;
    ASSERT_TRUE(OpenFolder(*f.filer, dir.Path()));
    std::vector<std::string> events;
    f.filer->onContentsChanged = [&] { events.push_back("contents"); };

    dir.Write("b.txt", "b");
    f.filer->Refresh([&] { events.push_back("first"); });
    dir.Write("c.txt", "c");
    f.filer->Refresh([&] { events.push_back("second"); });
    ASSERT_TRUE(WaitForList(*f.filer));
    EXPECT_EQ(f.Names(), (std::vector<std::string>{"other", "a.txt", "b.txt", "c.txt"}));
    EXPECT_EQ(events, (std::vector<std::string>{"contents", "first", "second"}));

    events.clear();
    ASSERT_TRUE(f.filer->SetPath(dir.File("other"), [&](bool opened) { events.push_back(opened ? "opened" : "no"); }));
    f.filer->Refresh([&] { events.push_back("refreshed"); });
    EXPECT_EQ(f.filer->ListingPath(), dir.File("other"));
    ASSERT_TRUE(WaitForList(*f.filer));
    EXPECT_EQ(f.filer->GetCurrentPath(), dir.File("other"));
    EXPECT_EQ(events, (std::vector<std::string>{"contents", "opened", "refreshed"}));

    const std::vector<std::pair<std::string, std::function<void()>>> later = {
        {"SetPath", [&] { f.filer->SetPath(dir.Path()); }},
        {"ShowFileList", [&] { f.filer->ShowFileList({dir.File("a.txt")}); }},
        {"StopListing", [&] { f.filer->StopListing(); }},
    };
    for (const auto& [name, act] : later) {
        auto refreshed = std::make_shared<bool>(false);
        f.filer->Refresh([refreshed] { *refreshed = true; });
        act();
        ASSERT_TRUE(WaitForList(*f.filer)) << name;
        Settle(*f.window);
        EXPECT_FALSE(*refreshed) << name;
    }
    EXPECT_TRUE(f.filer->IsShowingFileList());
    EXPECT_EQ(f.Names(), std::vector<std::string>{"a.txt"});
    EXPECT_TRUE(f.errors.empty());
}

// A file list read again leaves out what has gone; a folder gone since is
// reported and leaves the list empty; `done` runs either way.
TEST(FilerWidget, ARefreshOfWhatHasGone)
{
    TempDir dir;
    fs::create_directories(dir.File("gone"));
    dir.Write("gone/x.txt", "x");
    dir.Write("kept.txt", "k");
    dir.Write("dropped.txt", "d");
    FilerFixture f;
    f.filer->SetViewType(T::FilerViewType::Details); // its rows shrink in place
    ASSERT_TRUE(OpenFolder(*f.filer, dir.File("gone")));
    fs::remove_all(dir.File("gone"));
    ASSERT_TRUE(RefreshList(*f.filer));
    ASSERT_EQ(f.errors.size(), 1u);
    EXPECT_EQ(f.errors[0].rfind("cannot open folder \"" + dir.File("gone") + "\": ", 0), 0u) << f.errors[0];
    EXPECT_TRUE(f.filer->GetEntries().empty());

    f.filer->ShowFileList({dir.File("kept.txt"), dir.File("dropped.txt")});
    EXPECT_TRUE(f.filer->IsListingFileList());
    EXPECT_FALSE(f.filer->IsShowingFileList()) << "the list shows what it showed until read";
    ASSERT_TRUE(WaitForList(*f.filer));
    EXPECT_TRUE(f.filer->IsShowingFileList());
    EXPECT_EQ(f.Names(), (std::vector<std::string>{"dropped.txt", "kept.txt"}));
    ASSERT_TRUE(f.filer->SelectPath(dir.File("kept.txt")));
    fs::remove(dir.File("dropped.txt"));
    ASSERT_TRUE(RefreshList(*f.filer));
    EXPECT_TRUE(f.filer->IsShowingFileList());
    EXPECT_EQ(f.Names(), std::vector<std::string>{"kept.txt"});
    EXPECT_EQ(f.filer->GetSelectedEntries().at(0).name, "kept.txt");
    EXPECT_EQ(f.errors.size(), 1u);
}

TEST(FilerWidget, SelectionByMouseIsInSelectionOrder)
{
    TempDir dir;
    for (const char* name : {"one.txt", "two.txt", "three.txt", "four.txt"}) {
        dir.Write(name, name);
    }
    FilerFixture f;
    f.filer->SetViewType(T::FilerViewType::Details);
    ASSERT_TRUE(OpenFolder(*f.filer, dir.Path()));
    std::vector<std::vector<T::FilerEntry>> reports;
    f.filer->onSelectionChanged = [&](const std::vector<T::FilerEntry>& s) { reports.push_back(s); };
    const int two = f.IndexOf("two.txt");
    const int four = f.IndexOf("four.txt");
    const int one = f.IndexOf("one.txt");
    auto [x2, y2] = f.Spot(two);
    Click(*f.filer, x2, y2);
    auto [x4, y4] = f.Spot(four);
    Click(*f.filer, x4, y4, 1, true);
    auto [x1, y1] = f.Spot(one);
    Click(*f.filer, x1, y1, 1, true);
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return f.filer->GetSelectedIndices().size() == 3; }));
    const auto selected = f.filer->GetSelectedEntries();
    ASSERT_EQ(selected.size(), 3u);
    EXPECT_EQ(selected[0].name, "two.txt");
    EXPECT_EQ(selected[1].name, "four.txt");
    EXPECT_EQ(selected[2].name, "one.txt");
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().size(), 3u);

    // Each view shows the same selection, in the same order.
    f.filer->SetViewType(T::FilerViewType::LargeIcons);
    Settle(*f.window);
    ASSERT_EQ(f.filer->GetSelectedEntries().size(), 3u);
    EXPECT_EQ(f.filer->GetSelectedEntries()[0].name, "two.txt");
    EXPECT_TRUE(f.filer->SelectPath(dir.File("three.txt")));
    EXPECT_EQ(f.filer->GetSelectedEntries().size(), 1u);
    EXPECT_FALSE(f.filer->SelectPath(dir.File("nope")));
}

// The list's text cells measure once what GTK's text renderer measures for
// their properties and text (one line, ellipsized: the same for names of a
// few letters or more), and again when the style changes their font.
TEST(FilerWidget, TreeViewTextCellsMeasureAsGtkTextCells)
{
    TempDir dir;
    const std::vector<std::string> names = {"a.txt", "a name much longer than the other, and than its column.txt"};
    for (const std::string& name : names) {
        dir.Write(name, "x");
    }
    for (const T::FilerViewType type : {T::FilerViewType::Details, T::FilerViewType::List}) {
        SCOPED_TRACE(static_cast<int>(type));
        FilerFixture f;
        f.filer->SetViewType(type);
        ASSERT_TRUE(OpenFolder(*f.filer, dir.Path()));
        Settle(*f.window);
        GtkWidget* view = f.filer->GetViewWidget();
        ASSERT_TRUE(GTK_IS_TREE_VIEW(view));
        int heightBefore = 0;
        for (const float points : {0.0f, 21.0f}) {
            if (points > 0.0f) {
                T::FilerStyle style;
                style.fontSize = points;
                f.filer->SetStyle(style);
                Settle(*f.window);
            }
            GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(gtk_tree_view_get_column(GTK_TREE_VIEW(view), 0)));
            GtkCellRenderer* cell = nullptr;
            for (GList* c = cells; c; c = c->next) {
                if (GTK_IS_CELL_RENDERER_TEXT(c->data)) {
                    cell = GTK_CELL_RENDERER(c->data);
                }
            }
            g_list_free(cells);
            ASSERT_NE(cell, nullptr) << "the name column has a text cell";
            int minHeight = 0;
            int height = 0;
            int minWidth = 0;
            gtk_cell_renderer_get_preferred_height(cell, view, &minHeight, &height);
            gtk_cell_renderer_get_preferred_width(cell, view, &minWidth, nullptr);
            ASSERT_GT(height, 0);
            PangoFontDescription* font = nullptr;
            PangoEllipsizeMode ellipsize = PANGO_ELLIPSIZE_NONE;
            g_object_get(cell, "font-desc", &font, "ellipsize", &ellipsize, nullptr);
            int xpad = 0;
            int ypad = 0;
            gtk_cell_renderer_get_padding(cell, &xpad, &ypad);
            for (const std::string& name : names) {
                SCOPED_TRACE(name);
                GtkCellRenderer* gtk = gtk_cell_renderer_text_new();
                g_object_ref_sink(gtk);
                g_object_set(gtk, "font-desc", font, "ellipsize", ellipsize, "text", name.c_str(), nullptr);
                gtk_cell_renderer_set_padding(gtk, xpad, ypad);
                int gtkMinHeight = 0;
                int gtkHeight = 0;
                int gtkMinWidth = 0;
                gtk_cell_renderer_get_preferred_height(gtk, view, &gtkMinHeight, &gtkHeight);
                gtk_cell_renderer_get_preferred_width(gtk, view, &gtkMinWidth, nullptr);
                EXPECT_EQ(minHeight, gtkMinHeight);
                EXPECT_EQ(height, gtkHeight);
                EXPECT_EQ(minWidth, gtkMinWidth);
                g_object_unref(gtk);
            }
            pango_font_description_free(font);
            if (points > 0.0f) {
                EXPECT_GT(height, heightBefore) << "a larger font, a taller cell";
            }
            heightBefore = height;
        }
    }
}

// The tree views are made when first shown: one made after the style was
// set and a row selected draws its rows as one made before it does, with that
// row selected.
TEST(FilerWidget, AViewMadeWhenFirstShownTakesTheStyleAndSelection)
{
    TempDir dir;
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
        dir.Write(name, "x");
    }
    T::FilerStyle large;
    large.fontSize = 22.0f;
    for (const T::FilerViewType view : {T::FilerViewType::Details, T::FilerViewType::List}) {
        SCOPED_TRACE(static_cast<int>(view));
        // Made first, then styled; and with the style it was made with.
        int early = 0;
        int plain = 0;
        for (const bool styled : {false, true}) {
            FilerFixture f;
            f.filer->SetViewType(view);
            ASSERT_TRUE(OpenFolder(*f.filer, dir.Path()));
            if (styled) {
                f.filer->SetStyle(large);
            }
            Settle(*f.window);
            (styled ? early : plain) = f.filer->GetEntryRect(0).height;
        }
        ASSERT_GT(plain, 0);
        EXPECT_GT(early, plain);

        FilerFixture f; // on the icon grid until the style and the selection are set
        ASSERT_TRUE(OpenFolder(*f.filer, dir.Path()));
        ASSERT_TRUE(f.filer->SelectIndex(2));
        f.filer->SetStyle(large);
        Settle(*f.window);
        f.filer->SetViewType(view);
        Settle(*f.window);
        GtkWidget* widget = f.filer->GetViewWidget();
        ASSERT_TRUE(GTK_IS_TREE_VIEW(widget));
        EXPECT_TRUE(gtk_widget_get_mapped(widget));
        EXPECT_EQ(f.filer->GetEntryRect(0).height, early);
        GtkTreePath* path = gtk_tree_path_new_from_indices(2, -1);
        EXPECT_TRUE(gtk_tree_selection_path_is_selected(gtk_tree_view_get_selection(GTK_TREE_VIEW(widget)), path));
        gtk_tree_path_free(path);
        ASSERT_EQ(f.filer->GetSelectedEntries().size(), 1u);
        EXPECT_EQ(f.filer->GetSelectedEntries()[0].name, "c.txt");
    }
}

TEST(FilerWidget, DoubleClicksOpenFoldersAndReportFiles)
{
    TempDir dir;
    fs::create_directory(dir.File("sub"));
    dir.Write("sub/inside.txt", "x");
    dir.Write("doc.txt", "x");
    FilerFixture f;
    f.filer->SetViewType(T::FilerViewType::List);
    ASSERT_TRUE(OpenFolder(*f.filer, dir.Path()));
    std::vector<std::string> events;
    f.filer->onFolderOpened = [&](const std::string& p) { events.push_back("folder " + p); };
    f.filer->onPathChanged = [&](const std::string& p) { events.push_back("path " + p); };
    f.filer->onEntryOpened = [&](const T::FilerEntry& e) { events.push_back("file " + e.path); };

    auto [dx, dy] = f.Spot(f.IndexOf("doc.txt"));
    DoubleClick(*f.filer, dx, dy);
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return !events.empty(); }));
    EXPECT_EQ(events[0], "file " + dir.File("doc.txt"));

    events.clear();
    auto [sx, sy] = f.Spot(f.IndexOf("sub"));
    DoubleClick(*f.filer, sx, sy);
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return events.size() >= 2; }));
    EXPECT_EQ(events[0], "path " + dir.File("sub"));
    EXPECT_EQ(events[1], "folder " + dir.File("sub"));
    EXPECT_EQ(f.Names(), std::vector<std::string>{"inside.txt"});
}

TEST(FilerWidget, ProgramsAreNeverStarted)
{
    TempDir dir;
    dir.Write("tool.desktop", "[Desktop Entry]\nType=Application\nExec=touch " + dir.File("ran") + "\n");
    dir.Write("script.sh", "#!/bin/sh\ntouch " + dir.File("ran") + "\n");
    ::chmod(dir.File("script.sh").c_str(), 0755);
    ::chmod(dir.File("tool.desktop").c_str(), 0755);
    FilerFixture f;
    f.filer->openFilesWithDefaultApp = true;
    ASSERT_TRUE(OpenFolder(*f.filer, dir.Path()));
    int opened = 0;
    f.filer->onEntryOpened = [&](const T::FilerEntry&) { ++opened; };
    for (const char* name : {"tool.desktop", "script.sh"}) {
        f.errors.clear();
        ASSERT_TRUE(f.filer->OpenEntry(f.IndexOf(name)));
        // Its type is read on a worker first.
        ASSERT_TRUE(T::Testing::WaitUntil([&] { return !f.errors.empty(); })) << name;
        ASSERT_EQ(f.errors.size(), 1u) << name;
        EXPECT_NE(f.errors[0].find("is a program"), std::string::npos) << f.errors[0];
    }
    EXPECT_EQ(opened, 2) << "the window still hears of the opened entry";
    T::Testing::ProcessEvents();
    EXPECT_FALSE(Exists(dir.File("ran")));
}

TEST(FilerWidget, RenameInPlaceByKeyboardIsOnDisk)
{
    TempDir dir;
    dir.Write("draft.txt", "text");
    dir.Write("taken.txt", "other");
    FilerFixture f;
    f.filer->SetViewType(T::FilerViewType::Details);
    ASSERT_TRUE(OpenFolder(*f.filer, dir.Path()));
    ASSERT_TRUE(f.filer->StartRename(f.IndexOf("draft.txt")));
    Settle(*f.window);
    EXPECT_TRUE(f.filer->IsBusy());
    MoveMouse(*f.filer, 200, 200); // the keyboard goes where the pointer is
    // The name without its extension is selected: typing replaces it.
    tavix_test_ui::TypeWithKeyboard("final");
    tavix_test_ui::PressKeyNamed("Return");
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return Exists(dir.File("final.txt")); }));
    EXPECT_FALSE(Exists(dir.File("draft.txt")));
    EXPECT_EQ(ReadFile(dir.File("final.txt")).value_or(""), "text");
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return f.IndexOf("final.txt") >= 0; }));
    ASSERT_TRUE(WaitForList(*f.filer));
    EXPECT_FALSE(f.filer->IsBusy());
    EXPECT_EQ(f.filer->GetSelectedEntries().at(0).name, "final.txt");

    // Escape cancels; a taken name is refused and nothing is replaced.
    ASSERT_TRUE(f.filer->StartRename(f.IndexOf("final.txt")));
    Settle(*f.window);
    tavix_test_ui::TypeWithKeyboard("zzz");
    tavix_test_ui::PressKeyNamed("Escape");
    T::Testing::WaitUntil([&] { return !f.filer->IsBusy(); });
    EXPECT_FALSE(f.filer->IsBusy());
    EXPECT_TRUE(Exists(dir.File("final.txt")));
    ASSERT_TRUE(f.filer->StartRename(f.IndexOf("final.txt")));
    Settle(*f.window);
    tavix_test_ui::TypeWithKeyboard("taken");
    tavix_test_ui::PressKeyNamed("Return");
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return !f.errors.empty(); }));
    EXPECT_NE(f.errors.back().find("already exists"), std::string::npos) << f.errors.back();
    EXPECT_EQ(ReadFile(dir.File("taken.txt")).value_or(""), "other");
    EXPECT_TRUE(Exists(dir.File("final.txt")));
}

TEST(FilerWidget, NewDocumentStartsItsRename)
{
    TempDir dir;
    FilerFixture f;
    f.filer->SetViewType(T::FilerViewType::MediumIcons);
    ASSERT_TRUE(OpenFolder(*f.filer, dir.Path()));
    ASSERT_TRUE(f.filer->CreateNewDocument(T::FilerNewDocumentType{"Text", "txt", "hi"}));
    // Made on a worker; its rename starts once the folder is read again.
    EXPECT_TRUE(T::Testing::WaitUntil([&] { return Exists(dir.File("New Text Document.txt")); }));
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return f.filer->IsRenaming(); }));
    ASSERT_TRUE(WaitForList(*f.filer));
    Settle(*f.window);
    MoveMouse(*f.filer, 200, 200);
    tavix_test_ui::TypeWithKeyboard("notes");
    tavix_test_ui::PressKeyNamed("Return");
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return Exists(dir.File("notes.txt")); }));
    EXPECT_EQ(ReadFile(dir.File("notes.txt")).value_or(""), "hi");
}

TEST(FilerWidget, CopyAndCutPasteAreOnDisk)
{
    TempDir dir;
    fs::create_directories(dir.File("from"));
    fs::create_directories(dir.File("to"));
    dir.Write("from/a.txt", "A");
    dir.Write("from/b.txt", "B");
    dir.Write("to/a.txt", "old");
    FilerFixture f;
    f.filer->SetViewType(T::FilerViewType::Details);
    ASSERT_TRUE(OpenFolder(*f.filer, dir.File("from")));
    f.filer->SelectAll();
    f.filer->CopySelection();
    std::vector<std::string> files;
    bool cut = true;
    ASSERT_TRUE(T::GetClipboard()->GetFiles(files, cut));
    EXPECT_FALSE(cut);
    ASSERT_TRUE(OpenFolder(*f.filer, dir.File("to")));
    f.filer->Paste();
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return !f.filer->HasRunningTasks(); }, std::chrono::seconds(60)));
    ASSERT_TRUE(WaitForList(*f.filer)); // the folder is read again, then the pasted entries selected
    EXPECT_EQ(ReadFile(dir.File("to/a (2).txt")).value_or(""), "A");
    EXPECT_EQ(ReadFile(dir.File("to/b.txt")).value_or(""), "B");
    EXPECT_EQ(ReadFile(dir.File("to/a.txt")).value_or(""), "old");
    EXPECT_EQ(f.filer->GetSelectedEntries().size(), 2u) << "the pasted entries are selected";

    // Cut with the keyboard, paste with the keyboard: moved.
    ASSERT_TRUE(OpenFolder(*f.filer, dir.File("from")));
    ASSERT_TRUE(f.filer->SelectPath(dir.File("from/b.txt")));
    gtk_widget_grab_focus(f.filer->GetViewWidget());
    PressChord({"Control_L", "x"});
    ASSERT_TRUE(T::GetClipboard()->GetFiles(files, cut));
    EXPECT_TRUE(cut);
    EXPECT_EQ(files, std::vector<std::string>{dir.File("from/b.txt")});
    ASSERT_TRUE(OpenFolder(*f.filer, dir.File("to")));
    gtk_widget_grab_focus(f.filer->GetViewWidget());
    PressChord({"Control_L", "v"});
    T::Testing::WaitUntil([&] { return !Exists(dir.File("from/b.txt")); });
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return !f.filer->HasRunningTasks(); }, std::chrono::seconds(60)));
    EXPECT_FALSE(Exists(dir.File("from/b.txt")));
    EXPECT_EQ(ReadFile(dir.File("to/b (2).txt")).value_or(""), "B");
    EXPECT_TRUE(f.errors.empty());
}

TEST(FilerWidget, DeleteMovesToTheTrashWithItsInfoFile)
{
    // The test display gives this program its own XDG_DATA_HOME.
    const std::string data = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
    ASSERT_FALSE(data.empty());
    ASSERT_EQ(data.rfind("/tmp", 0) == 0 || data.find("tavix-ui-") != std::string::npos, true) << data;
    fs::create_directories(data);
    // The file lives on the data folder's volume, so its trash is that one.
    const std::string base = fs::path(data).parent_path().string() + "/trash-source";
    fs::create_directories(base);
    std::ofstream(base + "/unwanted.txt") << "keep me recoverable";
    FilerFixture f;
    ASSERT_TRUE(OpenFolder(*f.filer, base));
    ASSERT_TRUE(f.filer->SelectPath(base + "/unwanted.txt"));
    f.filer->DeleteSelection();
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return !f.filer->HasRunningTasks(); }, std::chrono::seconds(60)));
    ASSERT_TRUE(WaitForList(*f.filer));
    EXPECT_TRUE(f.errors.empty()) << (f.errors.empty() ? "" : f.errors[0]);
    EXPECT_FALSE(Exists(base + "/unwanted.txt"));
    EXPECT_EQ(ReadFile(data + "/Trash/files/unwanted.txt").value_or(""), "keep me recoverable");
    const std::string info = ReadFile(data + "/Trash/info/unwanted.txt.trashinfo").value_or("");
    EXPECT_NE(info.find("[Trash Info]"), std::string::npos);
    EXPECT_NE(info.find("Path=" + base + "/unwanted.txt"), std::string::npos) << info;
    EXPECT_TRUE(f.filer->GetEntries().empty());

    // Permanent, when asked.
    std::ofstream(base + "/gone.txt") << "x";
    ASSERT_TRUE(RefreshList(*f.filer));
    ASSERT_TRUE(f.filer->SelectPath(base + "/gone.txt"));
    f.filer->DeleteSelection(true);
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return !f.filer->HasRunningTasks(); }, std::chrono::seconds(60)));
    EXPECT_FALSE(Exists(base + "/gone.txt"));
    EXPECT_FALSE(Exists(data + "/Trash/files/gone.txt"));
}

// The list's one trash command asks its owner's question (names in a folder,
// paths in a file list) and moves exactly what the question named.
TEST(FilerWidget, TheTrashAsksTheOwnersQuestionAboutWhatItStartedWith)
{
    const std::string data = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
    ASSERT_FALSE(data.empty());
    const std::string base = fs::path(data).parent_path().string() + "/trash-asked";
    fs::create_directories(base);
    for (const char* name : {"a.txt", "b.txt"})
        std::ofstream(base + "/" + name) << name;
    FilerFixture f;
    std::vector<std::pair<std::vector<std::string>, bool>> asked;
    f.filer->trashQuestion = [&asked](const std::vector<std::string>& names, bool listed) {
        asked.emplace_back(names, listed);
        return "Trash " + std::to_string(names.size()) + "?";
    };
    ASSERT_TRUE(OpenFolder(*f.filer, base));
    T::CommandContext context;
    context.source = f.filer;
    // Each way in: a folder's names; a file list's paths.
    const struct {
        bool fileList;
        std::vector<std::string> named;
    } cases[] = {{false, {"a.txt"}}, {true, {base + "/a.txt"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fileList ? "file list" : "folder");
        if (c.fileList) {
            f.filer->ShowFileList({base + "/a.txt", base + "/b.txt"});
            ASSERT_TRUE(WaitForList(*f.filer));
        }
        asked.clear();
        ASSERT_TRUE(f.filer->SelectPath(base + "/a.txt"));
        ASSERT_TRUE(f.filer->Commands().Run("trash", context));
        ASSERT_TRUE(T::Testing::WaitUntil([] { return !T::Testing::OpenMessageBoxes().empty(); }));
        const auto boxes = T::Testing::OpenMessageBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title + ": " + boxes[0].message, "Delete: Trash 1?");
        EXPECT_EQ(asked, (std::vector<std::pair<std::vector<std::string>, bool>>{{c.named, c.fileList}}));
        // No keeps it; a selection changed meanwhile is not what was asked about.
        ASSERT_TRUE(f.filer->SelectPath(base + "/b.txt"));
        ASSERT_TRUE(T::Testing::AnswerMessageBox(0, T::DialogResult::No));
        T::Testing::ProcessEvents();
        EXPECT_FALSE(f.filer->HasRunningTasks());
        EXPECT_TRUE(Exists(base + "/a.txt"));
    }
    ASSERT_TRUE(f.filer->SelectPath(base + "/a.txt"));
    ASSERT_TRUE(f.filer->Commands().Run("trash", context));
    ASSERT_TRUE(T::Testing::WaitUntil([] { return !T::Testing::OpenMessageBoxes().empty(); }));
    f.filer->ClearSelection();
    ASSERT_TRUE(f.filer->SelectPath(base + "/b.txt"));
    ASSERT_TRUE(T::Testing::AnswerMessageBox(0, T::DialogResult::Yes));
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return !Exists(base + "/a.txt") && !f.filer->HasRunningTasks(); },
                                      std::chrono::seconds(60)));
    EXPECT_TRUE(Exists(base + "/b.txt"));
    EXPECT_EQ(ReadFile(data + "/Trash/files/a.txt").value_or(""), "a.txt");
    EXPECT_TRUE(f.errors.empty()) << (f.errors.empty() ? "" : f.errors[0]);
}

TEST(FilerWidget, ContextMenuMakesTheListBusy)
{
    TempDir dir;
    dir.Write("a.txt", "a");
    FilerFixture f;
    f.filer->SetViewType(T::FilerViewType::Details);
    ASSERT_TRUE(OpenFolder(*f.filer, dir.Path()));
    auto [x, y] = f.Spot(0);
    Click(*f.filer, x, y, 3);
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return f.filer->IsBusy(); }));
    EXPECT_EQ(f.filer->GetSelectedEntries().at(0).name, "a.txt");
    tavix_test_ui::PressKeyNamed("Escape");
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return !f.filer->IsBusy(); }));
}

TEST(FilerWidget, OpenPathEntryReportsTheEntryOrOpensItsFolder)
{
    TempDir dir;
    std::filesystem::create_directories(dir.File("deep/er"));
    dir.Write("deep/er/found.txt", "x");
    FilerFixture f;
    f.filer->SetViewType(T::FilerViewType::Details);
    ASSERT_TRUE(OpenFolder(*f.filer, dir.Path()));
    ASSERT_TRUE(ShowFiles(*f.filer, {dir.File("deep/er/found.txt")}));
    std::vector<std::string> reported;
    f.filer->onOpenContainingFolder = [&](const T::FilerEntry& e) { reported.push_back(e.path); };

    // Search results and history lists: the entry goes to the window (a new tab).
    f.filer->openPathInNewTab = true;
    f.filer->openPathLabel = "Open path (in new tab)";
    ASSERT_TRUE(f.filer->OpenContextMenu(0));
    GtkWidget* item = nullptr;
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return (item = OpenMenuItem("Open path (in new tab)")) != nullptr; }));
    ClickMenuItem(item);
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return !reported.empty(); }));
    EXPECT_EQ(reported[0], dir.File("deep/er/found.txt"));
    T::Testing::WaitUntil([&] { return !f.filer->IsBusy(); });

    // Otherwise the list itself opens the entry's folder with the entry selected.
    f.filer->openPathInNewTab = false;
    f.filer->openPathLabel = "Open Path";
    ASSERT_TRUE(f.filer->OpenContextMenu(0));
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return (item = OpenMenuItem("Open Path")) != nullptr; }));
    ClickMenuItem(item);
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return f.filer->GetCurrentPath() == dir.File("deep/er"); }));
    EXPECT_FALSE(f.filer->IsShowingFileList());
    // The entry is selected once the folder's listing has brought it.
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return !f.filer->GetSelectedEntries().empty(); }))
        << "the entry was never selected";
    EXPECT_EQ(f.filer->GetSelectedEntries().at(0).name, "found.txt");
    EXPECT_EQ(reported.size(), 1u);
}

TEST(FilerWidget, EveryViewTypeOnTheFixtureFolder)
{
    TempDir dir;
    sort_fixture::Make(dir.Path());
    // A few more sizes so the bars and tiles differ.
    std::ofstream(dir.File("movie.mp4"), std::ios::binary) << std::string(400, 'm');
    std::ofstream(dir.File("photo.jpg"), std::ios::binary) << std::string(260, 'p');
    FilerFixture f(760, 460);
    ASSERT_TRUE(OpenFolder(*f.filer, dir.Path()));
    std::vector<int> reported;
    f.filer->onViewTypeChanged = [&](T::FilerViewType t) { reported.push_back(static_cast<int>(t)); };
    const char* names[] = {"details",           "list",      "small-icons", "medium-icons", "large-icons",
                           "extra-large-icons", "size-bars", "treemap"};
    f.filer->SelectPath(dir.File("zebra.png"));
    for (int v = 0; v < 8; ++v) {
        f.filer->SetViewType(v);
        Settle(*f.window);
        f.filer->EnsureSelectionVisible();
        Settle(*f.window);
        EXPECT_EQ(static_cast<int>(f.filer->GetViewType()), v);
        const auto r = f.filer->GetEntryRect(f.IndexOf("zebra.png"));
        EXPECT_GT(r.width, 0) << names[v];
        EXPECT_EQ(f.filer->GetSelectedEntries().at(0).name, "zebra.png") << names[v];
        Screenshot(*f.window, std::string("filebrowse-filer-") + names[v]);
    }
    EXPECT_EQ(reported, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));

    // The drawn views take real clicks too.
    f.filer->SetViewType(T::FilerViewType::Treemap);
    Settle(*f.window);
    const auto tile = f.filer->GetEntryRect(f.IndexOf("movie.mp4"));
    Click(*f.filer, tile.x + tile.width / 2, tile.y + tile.height / 2);
    ASSERT_TRUE(T::Testing::WaitUntil([&] {
        return f.filer->GetSelectedEntries().size() == 1 && f.filer->GetSelectedEntries()[0].name == "movie.mp4";
    }));
}

TEST(FilerWidget, IconGridTakesMouseAndKeys)
{
    TempDir dir;
    for (int i = 0; i < 40; ++i) {
        dir.Write("file" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".txt", "x");
    }
    FilerFixture f;
    f.filer->SetViewType(T::FilerViewType::MediumIcons);
    ASSERT_TRUE(OpenFolder(*f.filer, dir.Path()));
    Settle(*f.window);
    auto names = [&] {
        std::vector<std::string> out;
        for (const auto& e : f.filer->GetSelectedEntries()) {
            out.push_back(e.name);
        }
        return out;
    };
    using Names = std::vector<std::string>;
    // A row holds several items: the second row starts below the first.
    const auto first = f.filer->GetEntryRect(0);
    const auto second = f.filer->GetEntryRect(1);
    ASSERT_GT(first.height, 0);
    EXPECT_EQ(second.y, first.y);
    EXPECT_GT(second.x, first.x);
    int across = 1;
    while (f.filer->GetEntryRect(across).y == first.y) {
        ++across;
    }
    ASSERT_GT(across, 2);

    // Clicks: one, another with Control, Control again takes it out.
    Click(*f.filer, second.x + second.width / 2, second.y + second.height / 2);
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return names() == Names{"file01.txt"}; }));
    Click(*f.filer, first.x + first.width / 2, first.y + first.height / 2, 1, true);
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return names() == (Names{"file01.txt", "file00.txt"}); }));
    Click(*f.filer, second.x + second.width / 2, second.y + second.height / 2, 1, true);
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return names() == Names{"file00.txt"}; }));

    // Keys move from the last clicked item: right, down a row, Shift
    // extends, End, Home.
    PressChord({"Right"});
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return names() == Names{"file02.txt"}; }));
    PressChord({"Down"});
    const std::string below = "file" + std::string(across + 2 < 10 ? "0" : "") + std::to_string(across + 2) + ".txt";
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return names() == Names{below}; }));
    PressChord({"Shift_L", "Left"});
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return names().size() == 2; }));
    EXPECT_EQ(names()[0], below) << "the anchor stays first";
    PressChord({"End"});
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return names() == Names{"file39.txt"}; }));
    EXPECT_GT(f.filer->GetScrollPosition(), 0.0) << "the last item was scrolled into view";
    EXPECT_GT(f.filer->GetEntryRect(39).height, 0);
    PressChord({"Home"});
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return names() == Names{"file00.txt"}; }));
    EXPECT_EQ(f.filer->GetScrollPosition(), 0.0);

    // A rubber band from the space right of the first row's last item, down
    // and left across two rows, selects the items it touches.
    const auto last = f.filer->GetEntryRect(across - 1);
    const int right = last.x + last.width + 2;
    const auto target = f.filer->GetEntryRect(across + across - 2);
    ASSERT_LT(right + 4, WindowRectOf(*f.filer).width - 20) << "room beside the first row";
    Drag(*f.filer, right + 4, last.y + 4, target.x + target.width / 2, target.y + target.height / 2);
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return names().size() == 4; })) << names().size();
    const std::vector<int> expected = {across - 2, across - 1, 2 * across - 2, 2 * across - 1};
    std::vector<int> got = f.filer->GetSelectedIndices();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected);

    // Renaming in place: Escape keeps the name.
    ASSERT_TRUE(f.filer->StartRename(5));
    Settle(*f.window);
    EXPECT_TRUE(f.filer->IsRenaming());
    Screenshot(*f.window, "filebrowse-filer-icons-rename");
    tavix_test_ui::TypeWithKeyboard("zzz");
    tavix_test_ui::PressKeyNamed("Escape");
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return !f.filer->IsBusy(); }));
    EXPECT_TRUE(Exists(dir.File("file05.txt")));
    EXPECT_FALSE(Exists(dir.File("zzz.txt")));

    // Return and a double click open the entry.
    std::vector<std::string> opened;
    f.filer->onEntryOpened = [&](const T::FilerEntry& e) { opened.push_back(e.name); };
    f.filer->SelectIndex(3);
    gtk_widget_grab_focus(f.filer->GetViewWidget());
    PressChord({"Return"});
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return opened.size() == 1; }));
    EXPECT_EQ(opened[0], "file03.txt");
    auto [x, y] = f.Spot(2);
    DoubleClick(*f.filer, x, y);
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return opened.size() == 2; }));
    EXPECT_EQ(opened[1], "file02.txt");
}

namespace {

// Holds a folder's read after its first batch (or the first after which
// more than `holdPast` entries were read) on the reading thread until opened
// or until the read is cancelled.
class BatchGate {
public:
    explicit BatchGate(std::size_t holdPast = 0) : state_(std::make_shared<State>())
    {
        T::TavixCanvasFilerWidget::SetListingBatchHook(
            [state = state_, holdPast](std::size_t handed, const std::function<bool()>& cancelled) {
                std::unique_lock<std::mutex> lock(state->mutex);
                ++state->batches;
                if (state->heldAt != 0 || handed <= holdPast) {
                    return;
                }
                state->heldAt = handed;
                state->heldFirst = state->batches == 1;
                while (!state->open && !cancelled()) {
                    state->wake.wait_for(lock, std::chrono::milliseconds(5)); // the cancel check has no wake-up
                }
                state->cancelled = cancelled();
                state->released = true;
            });
    }
    ~BatchGate()
    {
        Open();
        T::TavixCanvasFilerWidget::SetListingBatchHook({});
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->open = true;
        state_->wake.notify_all();
    }
    // Entries handed over when the read was held (0: not yet).
    std::size_t HeldAt() const { return Get(&State::heldAt); }
    int Batches() const { return Get(&State::batches); }
    // Held at the first batch, which is ordered on the reading thread: no
    // more entries are named until opened. A later one holds the ordering
    // thread while the reading thread names every entry to the end.
    bool HeldFirst() const { return Get(&State::heldFirst); }
    bool ReleasedByCancel() const { return Get(&State::released) && Get(&State::cancelled); }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        bool open = false;
        std::size_t heldAt = 0;
        bool heldFirst = false;
        int batches = 0;
        bool released = false;
        bool cancelled = false;
    };
    template <typename V> V Get(V State::*field) const
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        return (*state_).*field;
    }
    std::shared_ptr<State> state_;
};

// Files of many sizes and a few folders.
void MakeBigFolder(const TempDir& dir, int files)
{
    for (int i = 0; i < files; ++i) {
        dir.Write("file-" + std::to_string(i) + ".txt", std::string(static_cast<std::size_t>((i * 7919) % 300), 'x'));
    }
    for (int i = 0; i < 20; ++i) {
        fs::create_directory(dir.Path() + "/folder " + std::to_string(i * 97));
    }
}

std::vector<std::string> ExpectedNames(const std::string& folder, T::FilerSortField field, bool ascending)
{
    T::FilerListing listing = T::ListFolder(folder, false);
    T::SortFilerEntries(listing.entries, field, ascending);
    std::vector<std::string> names;
    for (const auto& entry : listing.entries) {
        names.push_back(entry.name);
    }
    return names;
}

int ViewRows(T::TavixCanvasFilerWidget& filer)
{
    GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(filer.GetViewWidget()));
    return model ? gtk_tree_model_iter_n_children(model, nullptr) : -1;
}

} // namespace

// A large folder is shown batch by batch: the first rows come while the rest
// is read, sorted; the rows that follow join them in order, each entry once,
// and the selection and scroll position made meanwhile stay. Past the rows
// shown while reading, the rest come in one swap at the end, just as well.
TEST(FilerWidget, ALargeFolderIsShownInBatchesInOrder)
{
    TempDir dir;
    MakeBigFolder(dir, 2500);
    const struct {
        T::FilerViewType view;
        T::FilerSortField field;
        bool ascending;
        std::size_t shownWhileReading;
    } cases[] = {
        {T::FilerViewType::Details, T::FilerSortField::Name, true, T::TavixCanvasFilerWidget::kRowsShownWhileReading},
        {T::FilerViewType::MediumIcons, T::FilerSortField::Size, false,
         T::TavixCanvasFilerWidget::kRowsShownWhileReading},
        {T::FilerViewType::Details, T::FilerSortField::Name, false, 1000},
        {T::FilerViewType::LargeIcons, T::FilerSortField::Modified, true, 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.view));
        SCOPED_TRACE(c.shownWhileReading);
        const std::vector<std::string> expected = ExpectedNames(dir.Path(), c.field, c.ascending);
        T::TavixCanvasFilerWidget::SetRowsShownWhileReading(c.shownWhileReading);
        struct Restore {
            ~Restore()
            {
                T::TavixCanvasFilerWidget::SetRowsShownWhileReading(T::TavixCanvasFilerWidget::kRowsShownWhileReading);
            }
        } restore;
        FilerFixture f;
        f.filer->SetViewType(c.view);
        f.filer->SetSort(c.field, c.ascending);
        int pathReports = 0;
        f.filer->onPathChanged = [&](const std::string&) { ++pathReports; };
        // Held once the rows shown run well past a page. Until then no batch
        // was full, so the one that gets there is at most kFirstFolderBatch
        // and the rows read stay within those shown while reading.
        BatchGate gate(std::min<std::size_t>(199, c.shownWhileReading - T::kFirstFolderBatch));
        ASSERT_TRUE(f.filer->SetPath(dir.Path()));
        ASSERT_TRUE(T::Testing::WaitUntil([&] { return gate.HeldAt() > 0; }, std::chrono::seconds(60)));
        SCOPED_TRACE("held at " + std::to_string(gate.HeldAt()));
        ASSERT_TRUE(T::Testing::WaitUntil([&] { return f.filer->GetEntries().size() == gate.HeldAt(); }));
        if (GTK_IS_TREE_VIEW(f.filer->GetViewWidget())) {
            // It takes its rows in steps: the rows shown, and once the entries
            // named pass the rows shown while reading, as many as those (the
            // rows not read yet stand empty at the end).
            const bool named = !gate.HeldFirst() && expected.size() > c.shownWhileReading;
            const std::size_t rows = named ? expected.size() : gate.HeldAt();
            ASSERT_TRUE(T::Testing::WaitUntil([&] { return ViewRows(*f.filer) == static_cast<int>(rows); }));
        }
        ASSERT_LT(gate.HeldAt(), expected.size());
        EXPECT_TRUE(f.filer->IsListing());
        EXPECT_TRUE(f.filer->IsLoadingRows());
        EXPECT_EQ(f.filer->GetCurrentPath(), dir.Path());
        std::vector<T::FilerEntry> shown = f.filer->GetEntries();
        T::SortFilerEntries(shown, c.field, c.ascending);
        std::vector<std::string> shownSorted;
        for (const auto& entry : shown) {
            shownSorted.push_back(entry.name);
        }
        EXPECT_EQ(f.Names(), shownSorted);

        Settle(*f.window);
        const int chosen = static_cast<int>(f.filer->GetEntries().size()) - 1;
        const std::string chosenPath = f.filer->GetEntries()[static_cast<std::size_t>(chosen)].path;
        ASSERT_TRUE(f.filer->SelectIndex(chosen));
        Settle(*f.window);
        const double scroll = f.filer->GetScrollPosition();
        ASSERT_GT(scroll, 0.0);

        gate.Open();
        ASSERT_TRUE(WaitForList(*f.filer));
        EXPECT_FALSE(f.filer->IsLoadingRows());
        EXPECT_EQ(f.Names(), expected);
        EXPECT_GE(gate.Batches(), 3);
        EXPECT_EQ(pathReports, 1);
        ASSERT_EQ(f.filer->GetSelectedEntries().size(), 1u);
        EXPECT_EQ(f.filer->GetSelectedEntries()[0].path, chosenPath);
        Settle(*f.window);
        EXPECT_EQ(f.filer->GetScrollPosition(), scroll);
    }
}

namespace {

// The rows the tree view has selected.
std::vector<int> ViewSelection(T::TavixCanvasFilerWidget& filer)
{
    std::vector<int> rows;
    GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(filer.GetViewWidget()));
    GList* selected = gtk_tree_selection_get_selected_rows(selection, nullptr);
    for (GList* r = selected; r; r = r->next) {
        rows.push_back(gtk_tree_path_get_indices(static_cast<GtkTreePath*>(r->data))[0]);
    }
    g_list_free_full(selected, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
    return rows;
}

} // namespace

// A tree view is told of a huge folder's rows a step at a time: while the
// folder is read past the rows shown, every entry named so far stands in the
// view, empty until it is read (so that the whole folder needs no long walk
// at the end), and those not read are dropped when the read stops; the whole
// folder then fills the view with the selection and scrolling made
// meanwhile, and so does another view of it.
TEST(FilerWidget, AHugeFolderReachesATreeViewInSteps)
{
    TempDir dir;
    constexpr int kFiles = 70000; // more than a new model is given at once
    for (int i = 0; i < kFiles; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/file-%05d", i);
        std::ofstream(dir.Path() + name).flush();
    }
    const std::vector<std::string> expected = ExpectedNames(dir.Path(), T::FilerSortField::Name, true);
    T::TavixCanvasFilerWidget::SetRowsShownWhileReading(1000);
    struct Restore {
        ~Restore()
        {
            T::TavixCanvasFilerWidget::SetRowsShownWhileReading(T::TavixCanvasFilerWidget::kRowsShownWhileReading);
        }
    } restore;
    for (const bool stop : {true, false}) {
        SCOPED_TRACE(stop ? "stopped" : "read to its end");
        FilerFixture f;
        f.filer->SetViewType(T::FilerViewType::Details);
        // Held once the read is past the rows shown, on the ordering thread:
        // the reading thread names every entry meanwhile.
        BatchGate gate(1000);
        ASSERT_TRUE(f.filer->SetPath(dir.Path()));
        ASSERT_TRUE(T::Testing::WaitUntil([&] { return gate.HeldAt() > 0; }, std::chrono::seconds(60)));
        ASSERT_FALSE(gate.HeldFirst());
        const int read = static_cast<int>(gate.HeldAt());
        ASSERT_TRUE(T::Testing::WaitUntil([&] { return ViewRows(*f.filer) == kFiles; }, std::chrono::seconds(60)));
        const int shown = static_cast<int>(f.filer->GetEntries().size());
        ASSERT_LT(shown, read);
        ASSERT_GT(shown, 100);
        EXPECT_TRUE(f.filer->IsLoadingRows());
        Settle(*f.window);
        const int chosen = shown - 20;
        const std::string chosenPath = f.filer->GetEntries()[static_cast<std::size_t>(chosen)].path;
        ASSERT_TRUE(f.filer->SelectIndex(chosen));
        Settle(*f.window);
        const double scroll = f.filer->GetScrollPosition();
        ASSERT_GT(scroll, 0.0);
        if (stop) {
            f.filer->StopListing();
            ASSERT_TRUE(WaitForList(*f.filer));
            EXPECT_EQ(ViewRows(*f.filer), shown);
            ASSERT_EQ(f.filer->GetSelectedEntries().size(), 1u);
            EXPECT_EQ(f.filer->GetSelectedEntries()[0].path, chosenPath);
            EXPECT_EQ(ViewSelection(*f.filer), std::vector<int>{chosen});
            continue;
        }
        gate.Open();
        ASSERT_TRUE(WaitForList(*f.filer));
        EXPECT_EQ(ViewRows(*f.filer), kFiles);
        EXPECT_EQ(f.Names(), expected);
        ASSERT_EQ(f.filer->GetSelectedEntries().size(), 1u);
        EXPECT_EQ(f.filer->GetSelectedEntries()[0].path, chosenPath);
        EXPECT_EQ(ViewSelection(*f.filer), f.filer->GetSelectedIndices());
        Settle(*f.window);
        EXPECT_EQ(f.filer->GetScrollPosition(), scroll);
        // The view holds the last row too.
        const int chosenNow = f.filer->GetSelectedIndices().at(0);
        ASSERT_TRUE(f.filer->SelectIndex(kFiles - 1));
        EXPECT_EQ(ViewSelection(*f.filer), std::vector<int>{kFiles - 1});
        ASSERT_TRUE(f.filer->SelectIndex(chosenNow));

        // Another tree view: a new model of the first rows, the rest in steps.
        f.filer->SetViewType(T::FilerViewType::List);
        EXPECT_LT(ViewRows(*f.filer), kFiles);
        EXPECT_TRUE(f.filer->IsListing());
        ASSERT_TRUE(WaitForList(*f.filer));
        EXPECT_EQ(ViewRows(*f.filer), kFiles);
        EXPECT_EQ(ViewSelection(*f.filer), f.filer->GetSelectedIndices());
        ASSERT_EQ(f.filer->GetSelectedEntries().size(), 1u);
        EXPECT_EQ(f.filer->GetSelectedEntries()[0].path, chosenPath);
    }
}

// A rename in place goes on while a large folder comes in: what the read
// brings meanwhile (its batches, the whole folder at its end) waits until the
// rename is over, so the editor stays on its row, and the file renamed is the
// one chosen; then every row is shown.
TEST(FilerWidget, ARenameInPlaceOutlastsTheRowsComingIn)
{
    TempDir dir;
    MakeBigFolder(dir, 2500);
    const std::size_t all = ExpectedNames(dir.Path(), T::FilerSortField::Name, true).size();
    T::TavixCanvasFilerWidget::SetRowsShownWhileReading(1000);
    struct Restore {
        ~Restore()
        {
            T::TavixCanvasFilerWidget::SetRowsShownWhileReading(T::TavixCanvasFilerWidget::kRowsShownWhileReading);
        }
    } restore;
    for (const T::FilerViewType view : {T::FilerViewType::Details, T::FilerViewType::MediumIcons}) {
        SCOPED_TRACE(static_cast<int>(view));
        FilerFixture f;
        f.filer->SetViewType(view);
        BatchGate gate;
        ASSERT_TRUE(f.filer->SetPath(dir.Path()));
        ASSERT_TRUE(T::Testing::WaitUntil([&] { return gate.HeldAt() > 0; }, std::chrono::seconds(60)));
        ASSERT_TRUE(T::Testing::WaitUntil([&] { return f.filer->GetEntries().size() == gate.HeldAt(); }));
        Settle(*f.window);
        const int row = 30; // past the folders, which come first
        const std::string chosen = f.filer->GetEntries()[row].path;
        ASSERT_FALSE(f.filer->GetEntries()[row].isDirectory);
        ASSERT_TRUE(f.filer->StartRename(row));
        Settle(*f.window);
        ASSERT_TRUE(f.filer->IsBusy());
        GtkWidget* editor = gtk_window_get_focus(GTK_WINDOW(gtk_widget_get_toplevel(f.filer->GetViewWidget())));
        ASSERT_TRUE(GTK_IS_ENTRY(editor));
        MoveMouse(*f.filer, 200, 200); // the keyboard goes where the pointer is
        tavix_test_ui::TypeWithKeyboard("renamed"); // replaces the name without its extension
        ASSERT_TRUE(
            T::Testing::WaitUntil([&] { return std::string(gtk_entry_get_text(GTK_ENTRY(editor))) == "renamed.txt"; }));

        gate.Open();
        ASSERT_TRUE(T::Testing::WaitUntil([&] { return f.filer->ListingPath().empty(); }, std::chrono::seconds(60)));
        Settle(*f.window);
        EXPECT_TRUE(f.filer->IsListing()); // rows still to show
        EXPECT_TRUE(f.filer->IsBusy());
        EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(gtk_widget_get_toplevel(f.filer->GetViewWidget()))), editor);
        EXPECT_EQ(f.filer->GetEntries().size(), gate.HeldAt());
        EXPECT_EQ(f.filer->GetEntries()[row].path, chosen);
        EXPECT_EQ(std::string(gtk_entry_get_text(GTK_ENTRY(editor))), "renamed.txt");

        tavix_test_ui::PressKeyNamed("Return");
        ASSERT_TRUE(T::Testing::WaitUntil([&] { return Exists(dir.File("renamed.txt")); }));
        EXPECT_FALSE(Exists(chosen));
        ASSERT_TRUE(T::Testing::WaitUntil([&] { return f.IndexOf("renamed.txt") >= 0 && !f.filer->IsListing(); },
                                          std::chrono::seconds(60)));
        EXPECT_EQ(f.filer->GetEntries().size(), all);
        EXPECT_LT(f.IndexOf(fs::path(chosen).filename().string()), 0);
        fs::rename(dir.File("renamed.txt"), chosen); // as it was, for the next view
    }
}

// Another folder opened while a large one comes in: only the new folder's
// rows are shown, and the old read stops. A new order while the rows come
// reads the folder again in that order, the folder not reported again.
TEST(FilerWidget, ALargeFolderGivesWayWhileItComesIn)
{
    TempDir dir;
    MakeBigFolder(dir, 2500);
    TempDir small;
    small.Write("b.txt", "x");
    small.Write("a.txt", "x");
    {
        FilerFixture f;
        BatchGate gate;
        ASSERT_TRUE(f.filer->SetPath(dir.Path()));
        ASSERT_TRUE(T::Testing::WaitUntil([&] { return gate.HeldAt() > 0 && !f.filer->GetEntries().empty(); },
                                          std::chrono::seconds(60)));
        ASSERT_TRUE(OpenFolder(*f.filer, small.Path()));
        EXPECT_EQ(f.Names(), (std::vector<std::string>{"a.txt", "b.txt"}));
        EXPECT_EQ(f.filer->GetCurrentPath(), small.Path());
        ASSERT_TRUE(T::Testing::WaitUntil([&] { return gate.ReleasedByCancel(); }));
        T::Testing::ProcessEvents();
        EXPECT_EQ(f.Names(), (std::vector<std::string>{"a.txt", "b.txt"}));
    }
    {
        FilerFixture f;
        int pathReports = 0;
        f.filer->onPathChanged = [&](const std::string&) { ++pathReports; };
        BatchGate gate;
        ASSERT_TRUE(f.filer->SetPath(dir.Path()));
        ASSERT_TRUE(T::Testing::WaitUntil([&] { return gate.HeldAt() > 0 && !f.filer->GetEntries().empty(); },
                                          std::chrono::seconds(60)));
        f.filer->SetSort(T::FilerSortField::Size, false);
        ASSERT_TRUE(T::Testing::WaitUntil([&] { return gate.ReleasedByCancel(); }));
        ASSERT_TRUE(WaitForList(*f.filer));
        EXPECT_EQ(f.Names(), ExpectedNames(dir.Path(), T::FilerSortField::Size, false));
        EXPECT_EQ(f.filer->GetCurrentPath(), dir.Path());
        EXPECT_EQ(pathReports, 1);
    }
}
