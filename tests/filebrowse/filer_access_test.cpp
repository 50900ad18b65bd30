// What a screen reader finds in the file list's drawn views (icon grid, size
// bars, treemap): each entry as an accessible child with its role, name and
// states, the view's selection, and the events as the keyboard moves it.
#include "BrowseTestUtil.h"

#include "TavixCanvas/FilerWidget.h"
#include "TavixCanvas/Testing.h"
#include "tavix_test/TempDir.h"
#include "tavix_test_ui/RealInput.h"

#include <atk/atk.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace browse_test;

// Drives a real list widget in a window and looks at it from three sides: through ATK as a screen
// reader does, through the widget's own calls, and by the pixels drawn. The fixture makes a folder
// with three files and a window with the list; a test then picks the view type, opens the folder
// and lets the window settle before it asks for anything. View gives the focused accessible, whose
// children come as references the test must release. Keys and actions take effect through the
// event loop, so their results are awaited with WaitUntil.
struct AccessFixture {
    std::shared_ptr<T::TavixCanvasWindowBase> window;
    std::shared_ptr<T::TavixCanvasFilerWidget> filer;
    tavix_test::TempDir dir;

    AccessFixture()
    {
        // The files have equal sizes above zero, so the treemap has a tile for each.
        for (const char* name : {"alpha.txt", "beta.txt", "gamma.txt"})
            dir.Write(name, std::string(1000, 'x'));
        window = ShowWindow(640, 360);
        window->GetLayout().SetFlexDirection(2).SetFlexAlignItems(3);
        filer = std::make_shared<T::TavixCanvasFilerWidget>("filer", 0, 0, 0, 0);
        filer->EditItem().SetFlexGrow(1.0f).SetFlexShrink(1.0f);
        window->AddChild(filer);
        Settle(*window);
    }
    // The body runs before the members are destroyed, so the window is disposed of while its
    // folder still exists; dir, declared last, is the first member to go after that.
    ~AccessFixture() { Dispose(window); }

    // The accessible of the view shown now, which gets the keyboard focus.
    AtkObject* View()
    {
        GtkWidget* view = filer->GetViewWidget();
        if (!view)
            return nullptr;
        // Key presses go to the focused widget, and the events are run so that the focus is in
        // place before the caller presses one. The accessible returned belongs to the widget, so
        // the caller does not release it.
        gtk_widget_grab_focus(view);
        T::Testing::ProcessEvents();
        return gtk_widget_get_accessible(view);
    }
};

std::vector<std::string> ChildNames(AtkObject* view)
{
    std::vector<std::string> names;
    for (int i = 0; i < atk_object_get_n_accessible_children(view); ++i) {
        // This hands over a reference, released below. The name belongs to the child and is copied
        // before that. A null child or name becomes "", which keeps the positions in step with the
        // indexes.
        AtkObject* child = atk_object_ref_accessible_child(view, i);
        const char* name = child ? atk_object_get_name(child) : nullptr;
        names.push_back(name ? name : "");
        if (child)
            g_object_unref(child);
    }
    return names;
}

bool ChildHas(AtkObject* view, int index, AtkStateType state)
{
    // Child and state set both come as references and are released once the answer is read. A
    // missing child answers false.
    AtkObject* child = atk_object_ref_accessible_child(view, index);
    if (!child)
        return false;
    AtkStateSet* states = atk_object_ref_state_set(child);
    const bool has = atk_state_set_contains_state(states, state);
    g_object_unref(states);
    g_object_unref(child);
    return has;
}

// The signal handlers get its address as a plain pointer, so it must live until they are
// disconnected.
struct EventCount {
    int selection = 0;
    std::vector<std::string> activeNames;
};

TEST(FilerAccess, DrawnViewsExposeEveryEntryAndFollowTheKeyboard)
{
    // The size bars stand one below the other, so Down leads to the next entry there and Right in
    // the other two.
    const struct {
        T::FilerViewType type;
        const char* key; // moves to the next entry
    } views[] = {
        {T::FilerViewType::MediumIcons, "Right"},
        {T::FilerViewType::SizeBars, "Down"},
        {T::FilerViewType::Treemap, "Right"},
    };
    for (const auto& v : views) {
        SCOPED_TRACE(static_cast<int>(v.type));
        AccessFixture f;
        f.filer->SetViewType(v.type);
        f.filer->SetSort(T::FilerSortField::Name, true);
        ASSERT_TRUE(OpenFolder(*f.filer, f.dir.Path()));
        Settle(*f.window);
        AtkObject* view = f.View();
        ASSERT_TRUE(view);
        EXPECT_EQ(atk_object_get_role(view), ATK_ROLE_LAYERED_PANE);
        EXPECT_STREQ(atk_object_get_name(view), "Files");
        // The indexes 0, 1 and 2 used below rest on this order.
        ASSERT_EQ(ChildNames(view), (std::vector<std::string>{"alpha.txt", "beta.txt", "gamma.txt"}));
        AtkObject* first = atk_object_ref_accessible_child(view, 0);
        ASSERT_TRUE(first);
        EXPECT_EQ(atk_object_get_role(first), ATK_ROLE_ICON);
        EXPECT_EQ(atk_object_get_parent(first), view);
        EXPECT_EQ(atk_object_get_index_in_parent(first), 0);
        // Its place on the screen is inside the view's.
        int x = 0, y = 0, w = 0, h = 0;
        atk_component_get_extents(ATK_COMPONENT(first), &x, &y, &w, &h, ATK_XY_WINDOW);
        EXPECT_GT(w, 0);
        EXPECT_GT(h, 0);
        g_object_unref(first);

        EventCount events;
        // G_CALLBACK needs a function pointer. The plus sign turns the lambda into one, which
        // works because it captures nothing; the counter comes in through data.
        const gulong onSelection = g_signal_connect(
            view, "selection-changed",
            G_CALLBACK(+[](AtkObject*, gpointer data) { ++static_cast<EventCount*>(data)->selection; }), &events);
        const gulong onActive = g_signal_connect(
            view, "active-descendant-changed", G_CALLBACK(+[](AtkObject*, gpointer child, gpointer data) {
                const char* name = atk_object_get_name(ATK_OBJECT(child));
                static_cast<EventCount*>(data)->activeNames.push_back(name ? name : "");
            }),
            &events);
        // The keyboard picks the first entry, then moves to the second.
        tavix_test_ui::PressKeyNamed(v.key);
        // Each press is awaited before the next one, so that both moves are seen separately.
        ASSERT_TRUE(T::Testing::WaitUntil([&] { return f.filer->GetSelectedIndices() == std::vector<int>{0}; }));
        tavix_test_ui::PressKeyNamed(v.key);
        ASSERT_TRUE(T::Testing::WaitUntil([&] { return f.filer->GetSelectedIndices() == std::vector<int>{1}; }));
        // The selection may be signalled more than once for a key, so a lower bound is enough. The
        // active child has to be announced once per move and in order.
        EXPECT_GE(events.selection, 2);
        EXPECT_EQ(events.activeNames, (std::vector<std::string>{"alpha.txt", "beta.txt"}));
        EXPECT_TRUE(ChildHas(view, 1, ATK_STATE_SELECTED));
        EXPECT_TRUE(ChildHas(view, 1, ATK_STATE_FOCUSED));
        EXPECT_FALSE(ChildHas(view, 0, ATK_STATE_SELECTED));
        EXPECT_FALSE(ChildHas(view, 0, ATK_STATE_FOCUSED));
        // The view's selection, read and changed through the accessibility API.
        AtkSelection* selection = ATK_SELECTION(view);
        EXPECT_EQ(atk_selection_get_selection_count(selection), 1);
        AtkObject* selected = atk_selection_ref_selection(selection, 0);
        ASSERT_TRUE(selected);
        EXPECT_STREQ(atk_object_get_name(selected), "beta.txt");
        g_object_unref(selected);
        // Adding extends the selection and does not replace it: {1} becomes {1, 2}, and the
        // widget's own indices must show the change.
        EXPECT_TRUE(atk_selection_add_selection(selection, 2));
        EXPECT_EQ(f.filer->GetSelectedIndices(), (std::vector<int>{1, 2}));
        EXPECT_TRUE(atk_selection_is_child_selected(selection, 2));
        EXPECT_TRUE(atk_selection_clear_selection(selection));
        EXPECT_TRUE(f.filer->GetSelectedIndices().empty());
        // events ends with this round of the loop, and the reload below can raise further signals
        // on the view.
        g_signal_handler_disconnect(view, onSelection);
        g_signal_handler_disconnect(view, onActive);

        // A new folder: the children are the new entries, the old ones are defunct.
        AtkObject* old = atk_object_ref_accessible_child(view, 0);
        // delta.txt comes between beta and gamma, so gamma moves from index 2 to 3. The reference
        // in old lets the replaced child be asked afterwards.
        f.dir.Write("delta.txt", "d");
        ASSERT_TRUE(RefreshList(*f.filer));
        EXPECT_EQ(ChildNames(view), (std::vector<std::string>{"alpha.txt", "beta.txt", "delta.txt", "gamma.txt"}));
        AtkStateSet* states = atk_object_ref_state_set(old);
        // alpha.txt is still on disk, but its child from before the reload is not carried over.
        EXPECT_TRUE(atk_state_set_contains_state(states, ATK_STATE_DEFUNCT));
        g_object_unref(states);
        g_object_unref(old);
    }
}

// Each entry has one action, "activate", which opens it as a double click does.
TEST(FilerAccess, AnEntrysActivateActionOpensIt)
{
    for (const T::FilerViewType type :
         {T::FilerViewType::LargeIcons, T::FilerViewType::SizeBars, T::FilerViewType::Treemap}) {
        SCOPED_TRACE(static_cast<int>(type));
        AccessFixture f;
        std::filesystem::create_directory(f.dir.File("inner"));
        f.dir.Write("inner/deep.txt", "d");
        // With this on, opening beta.txt would start another program on the machine.
        f.filer->openFilesWithDefaultApp = false;
        std::vector<std::string> opened;
        f.filer->onEntryOpened = [&opened](const T::FilerEntry& entry) { opened.push_back(entry.name); };
        f.filer->SetViewType(type);
        f.filer->SetSort(T::FilerSortField::Name, true);
        ASSERT_TRUE(OpenFolder(*f.filer, f.dir.Path()));
        Settle(*f.window);
        AtkObject* view = f.View();
        ASSERT_TRUE(view);
        // Entries are looked up by name, so the test does not depend on where the folder stands
        // among the files. An absent name gives the list's size, an index past the last child.
        const std::vector<std::string> names = ChildNames(view);
        const auto indexOf = [&names](const std::string& name) {
            return static_cast<int>(std::find(names.begin(), names.end(), name) - names.begin());
        };
        ASSERT_EQ(names.size(), 4u);

        // A file: reported as opened; the list stays where it is.
        AtkObject* file = atk_object_ref_accessible_child(view, indexOf("beta.txt"));
        ASSERT_TRUE(file && ATK_IS_ACTION(file));
        AtkAction* action = ATK_ACTION(file);
        ASSERT_EQ(atk_action_get_n_actions(action), 1);
        EXPECT_STREQ(atk_action_get_name(action, 0), "activate");
        // The one action has index 0, so index 1 is refused.
        EXPECT_FALSE(atk_action_do_action(action, 1));
        EXPECT_TRUE(atk_action_do_action(action, 0));
        ASSERT_TRUE(T::Testing::WaitUntil([&] { return !opened.empty(); }));
        EXPECT_EQ(opened, std::vector<std::string>{"beta.txt"});
        g_object_unref(file);

        // A folder: the list shows it; the folder's old children are defunct and do nothing.
        AtkObject* folder = atk_object_ref_accessible_child(view, indexOf("inner"));
        ASSERT_TRUE(folder);
        EXPECT_TRUE(atk_action_do_action(ATK_ACTION(folder), 0));
        ASSERT_TRUE(T::Testing::WaitUntil([&] { return f.filer->GetCurrentPath() == f.dir.File("inner"); }));
        // The path may change before the new entries are there, so the children are awaited
        // separately.
        ASSERT_TRUE(T::Testing::WaitUntil([&] { return ChildNames(view) == std::vector<std::string>{"deep.txt"}; }));
        // The test still holds the child, but the entry behind it has left the list, so the action
        // answers false and the path stays. opened still has one name, because entering a folder
        // is not reported there.
        EXPECT_FALSE(atk_action_do_action(ATK_ACTION(folder), 0));
        g_object_unref(folder);
        EXPECT_EQ(opened.size(), 1u);
        EXPECT_EQ(f.filer->GetCurrentPath(), f.dir.File("inner"));
    }
}

TEST(FilerAccess, AChildOutlivingItsListIsDefunctNotDangling)
{
    AtkObject* kept = nullptr;
    {
        AccessFixture f;
        f.filer->SetViewType(T::FilerViewType::LargeIcons);
        ASSERT_TRUE(OpenFolder(*f.filer, f.dir.Path()));
        Settle(*f.window);
        AtkObject* view = f.View();
        ASSERT_TRUE(view);
        // This reference keeps the child alive past the block, where the window, the list and the
        // folder go.
        kept = atk_object_ref_accessible_child(view, 0);
        ASSERT_TRUE(kept);
    }
    // Lets teardown still waiting in the event queue run before the child is asked.
    T::Testing::ProcessEvents();
    AtkStateSet* states = atk_object_ref_state_set(kept);
    EXPECT_TRUE(atk_state_set_contains_state(states, ATK_STATE_DEFUNCT));
    g_object_unref(states);
    // A defunct child gives null as its name instead of reaching for the entry it stood for, which
    // went with the list.
    EXPECT_EQ(atk_object_get_name(kept), nullptr);
    g_object_unref(kept);
}

} // namespace

namespace {

// The height in pixels of what is drawn in the lower part of an icon view's
// item (its name): from the first to the last row that differs from the list's
// background.
int NameInkHeight(AccessFixture& f, int index)
{
    Settle(*f.window);
    const Picture picture = Draw(*f.window);
    // The item's rectangle is relative to the list; adding the list's place in the window gives
    // coordinates in the picture.
    const auto item = f.filer->GetEntryRect(index);
    const auto origin = WindowRectOf(*f.filer);
    const int x0 = origin.x + item.x, y0 = origin.y + item.y;
    // The background is taken from the item's lowest row, one pixel in from the left, so that spot
    // must be free of text.
    const T::Color back = picture.At(x0 + 1, y0 + item.height - 1);
    int first = -1, last = -1;
    // Below the icon (48 px for medium icons, with its padding).
    for (int y = y0 + 56; y < y0 + item.height; ++y) {
        for (int x = x0; x < x0 + item.width; ++x) {
            const T::Color c = picture.At(x, y);
            // The differences of the three channels are added up, and the threshold passes over
            // faint ones such as soft glyph edges. One pixel is enough for a row, hence the break.
            if (std::abs(c.r - back.r) + std::abs(c.g - back.g) + std::abs(c.b - back.b) > 150) {
                if (first < 0)
                    first = y;
                last = y;
                break;
            }
        }
    }
    // First and last row both count, so rows 60 to 69 give 10. Nothing drawn gives 0.
    return first < 0 ? 0 : last - first + 1;
}

TEST(FilerNames, ALongNameWrapsToTwoLinesBeforeItIsCut)
{
    AccessFixture f;
    f.dir.Write("p06.txt", "x");
    f.dir.Write("p06_video_of_the_long_holiday.webm", "x");
    f.filer->SetViewType(T::FilerViewType::MediumIcons);
    f.filer->SetSort(T::FilerSortField::Name, true);
    ASSERT_TRUE(OpenFolder(*f.filer, f.dir.Path()));
    const int shortIndex = 3, longIndex = 4; // after alpha, beta, gamma
    // Makes sure the short name is where the index says before its pixels are measured.
    ASSERT_EQ(f.filer->GetEntries()[static_cast<std::size_t>(shortIndex)].name, "p06.txt");
    const int one = NameInkHeight(f, shortIndex);
    const int two = NameInkHeight(f, longIndex);
    ASSERT_GT(one, 0);
    // If one line has 10 px of ink, the long name must have more than 15 and less than 30: more
    // than one line, fewer than three.
    EXPECT_GT(two, one * 3 / 2) << "one line " << one << " px, the long name " << two << " px";
    EXPECT_LT(two, one * 3) << "at most two lines";
}

TEST(FilerNames, TheDetailsHeaderShowsTheSortArrowFromTheStart)
{
    AccessFixture f;
    f.filer->SetViewType(T::FilerViewType::Details);
    ASSERT_TRUE(OpenFolder(*f.filer, f.dir.Path()));
    GtkWidget* view = f.filer->GetViewWidget();
    ASSERT_TRUE(view && GTK_IS_TREE_VIEW(view));
    // The columns' headers are the list's own labels: the arrow is on the first (Name).
    const auto arrows = [view] {
        std::vector<int> columns;
        // gtk_tree_view_get_column gives null past the last column, which ends the loop. The
        // columns with an arrow are gathered in a list, so a second arrow would show as well.
        for (int c = 0; GtkTreeViewColumn* column = gtk_tree_view_get_column(GTK_TREE_VIEW(view), c); ++c) {
            if (gtk_tree_view_column_get_sort_indicator(column))
                columns.push_back(c);
        }
        return columns;
    };
    // SetSort has not been called yet, so this arrow stands for the list's starting order.
    EXPECT_EQ(arrows(), std::vector<int>{0});
    // It stays when the folder is read again, and follows another order.
    ASSERT_TRUE(RefreshList(*f.filer));
    EXPECT_EQ(arrows(), std::vector<int>{0});
    f.filer->SetSort(T::FilerSortField::Size, false);
    EXPECT_EQ(arrows(), std::vector<int>{1});
    GtkTreeViewColumn* size = gtk_tree_view_get_column(GTK_TREE_VIEW(view), 1);
    // The false given to SetSort means descending, and the header has to point the same way.
    EXPECT_EQ(gtk_tree_view_column_get_sort_order(size), GTK_SORT_DESCENDING);
}

} // namespace

// In the treemap an empty folder and a broken link weigh nothing and have no
// tile: Home, End and the arrows go only to entries with a tile, so the
// keyboard's entry is always one the user sees.
TEST(FilerAccess, TheTreemapsKeysGoOnlyToEntriesWithATile)
{
    AccessFixture f;
    // By name alone these stand before alpha.txt and after gamma.txt, so Home and End would land
    // on them if entries without a tile were not passed over.
    std::filesystem::create_directory(f.dir.File("aaa empty"));
    ASSERT_EQ(::symlink(f.dir.File("gone").c_str(), f.dir.File("aab broken").c_str()), 0);
    std::filesystem::create_directory(f.dir.File("zzz empty"));
    f.filer->SetViewType(T::FilerViewType::Treemap);
    f.filer->SetSort(T::FilerSortField::Name, true);
    ASSERT_TRUE(OpenFolder(*f.filer, f.dir.Path()));
    Settle(*f.window);
    // View is called here for the keyboard focus it sets, without which the key presses below
    // would not reach the list.
    ASSERT_TRUE(f.View());
    const auto name = [&](int index) { return f.filer->GetEntries().at(static_cast<std::size_t>(index)).name; };
    const auto tiled = [&](int index) {
        const auto r = f.filer->GetEntryRect(index);
        return r.width > 0 && r.height > 0;
    };
    // The three .txt files have 1000 bytes each and get a tile; the two folders and the link have
    // a rectangle without area.
    for (int i = 0; i < static_cast<int>(f.filer->GetEntries().size()); ++i)
        EXPECT_EQ(tiled(i), name(i).find(".txt") != std::string::npos) << name(i);
    // Left on the first tile and Right on the last leave the selection where it is; they neither
    // wrap round nor step onto an entry without a tile.
    const struct {
        const char* key;
        const char* entry;
    } steps[] = {{"Home", "alpha.txt"},  {"Left", "alpha.txt"}, {"End", "gamma.txt"},
                 {"Right", "gamma.txt"}, {"Home", "alpha.txt"}, {"Right", "beta.txt"}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.key);
        tavix_test_ui::PressKeyNamed(step.key);
        ASSERT_TRUE(T::Testing::WaitUntil([&] {
            const std::vector<int> selected = f.filer->GetSelectedIndices();
            // Exactly one entry may be selected, so a key that added to the selection instead of
            // moving it would fail.
            return selected.size() == 1 && name(selected[0]) == step.entry;
        })) << (f.filer->GetSelectedIndices().empty() ? "nothing" : name(f.filer->GetSelectedIndices()[0]));
    }
}
