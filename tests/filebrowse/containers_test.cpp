// Tree view, tabbed container and split pane in real windows.
#include "BrowseTestUtil.h"

#include "TavixCanvas/SplitPane.h"
#include "TavixCanvas/TabbedContainer.h"
#include "TavixCanvas/Testing.h"
#include "TavixCanvas/TreeView.h"
#include "TavixCanvas/Widgets.h"
#include "tavix_test_ui/RealInput.h"

#include <gtk/gtk.h>

namespace {

using namespace browse_test;

// Puts the tree view, the tabbed container and the split pane into real windows and works them by
// program and by mouse or keyboard. A test builds its window, adds the widget, lets the layout
// settle and then compares what its callbacks recorded with what the widget's getters say. Input
// arrives through the event loop, so a test waits for the callback before it checks the outcome.
// TreeFixture does the window work for the tree tests, while the others open and dispose of theirs
// themselves.
T::TreeNodeData Node(const std::string& id, const std::string& text = {})
{
    T::TreeNodeData data;
    data.id = id;
    data.text = text.empty() ? id : text;
    return data;
}

// The constructor settles the window after adding the tree, so a test starts with a laid out
// widget. The destructor's body runs before the members are destroyed, so the window is disposed
// of while the tree still exists.
struct TreeFixture {
    std::shared_ptr<T::TavixCanvasWindowBase> window = ShowWindow(320, 360);
    std::shared_ptr<T::TavixCanvasTreeView> tree = std::make_shared<T::TavixCanvasTreeView>("tree");
    TreeFixture()
    {
        window->GetLayout().SetFlexDirection(2).SetFlexAlignItems(3);
        tree->EditItem().SetFlexGrow(1.0f);
        tree->SetDisplaySettings(9.0f, 24, 0);
        tree->SetSelectionMode(1);
        window->AddChild(tree);
        Settle(*window);
    }
    ~TreeFixture() { Dispose(window); }
    // Asks the GTK model instead of our own node list, because GTK draws an expander for a row
    // that has children in the model. The row is looked up by position, at the middle of the
    // node's rectangle, so the node must be laid out and visible.
    bool HasExpander(T::TreeNode* node)
    {
        GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(tree->GetTreeWidget()));
        GtkTreeIter iter;
        GtkTreePath* path = nullptr;
        const auto r = tree->GetNodeRect(node);
        gtk_tree_view_get_path_at_pos(GTK_TREE_VIEW(tree->GetTreeWidget()), 10, r.y + r.height / 2, &path, nullptr,
                                      nullptr, nullptr);
        bool has = false;
        if (path && gtk_tree_model_get_iter(model, &iter, path)) {
            has = gtk_tree_model_iter_has_child(model, &iter);
        }
        // GTK hands the path over to the caller, and it stays null when no row lies at that point.
        if (path) {
            gtk_tree_path_free(path);
        }
        return has;
    }
};

} // namespace

TEST(TreeView, NodesByIdWithExpandersOnlyWhereThereAreChildren)
{
    TreeFixture f;
    T::TreeNode* root = f.tree->SetRootNode(Node("root", "Computer"));
    ASSERT_NE(root, nullptr);
    T::TreeNode* a = f.tree->AddNode("root", Node("a", "Alpha"));
    T::TreeNode* b = f.tree->AddNode("root", Node("b", "Beta"));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(f.tree->AddNode("missing", Node("c")), nullptr) << "no parent: not added";
    EXPECT_EQ(f.tree->AddNode("root", Node("a")), nullptr) << "ids are unique";
    EXPECT_EQ(f.tree->FindNode("c"), nullptr);
    EXPECT_EQ(f.tree->FindNode("a"), a);
    EXPECT_EQ(root->children.size(), 2u);
    EXPECT_EQ(a->GetParent(), root);

    // The rows of a and b are shown only once their parent is open, and HasExpander finds them by
    // position.
    root->Expand();
    Settle(*f.window);
    EXPECT_TRUE(root->IsExpanded());
    EXPECT_FALSE(f.HasExpander(a));
    // Node a stays collapsed here: its first child alone must bring up the expander.
    T::TreeNode* a1 = f.tree->AddNode("a", Node("a1", "Alpha one"));
    ASSERT_NE(a1, nullptr);
    Settle(*f.window);
    EXPECT_TRUE(f.HasExpander(a));

    f.tree->RemoveNode("nothing-here"); // harmless
    f.tree->RemoveNode("a1");
    EXPECT_EQ(f.tree->FindNode("a1"), nullptr);
    EXPECT_TRUE(a->children.empty());
    EXPECT_EQ(root->children.size(), 2u) << "the siblings stay";
    // Builds two levels below a, so that removing it has to clear a grandchild from the id lookup
    // and not just the direct child.
    f.tree->AddNode("a", Node("a2"));
    f.tree->AddNode("a2", Node("a2x"));
    f.tree->RemoveNode("a");
    EXPECT_EQ(f.tree->FindNode("a2x"), nullptr) << "the subtree goes with its node";
    EXPECT_EQ(root->children.size(), 1u);
}

TEST(TreeView, SelectionExpansionAndRightClickFromRealInput)
{
    TreeFixture f;
    T::TreeNode* root = f.tree->SetRootNode(Node("root", "Computer"));
    f.tree->AddNode("root", Node("docs", "Documents"));
    f.tree->AddNode("root", Node("pics", "Pictures"));
    // This child gives "pics" an expander before its real content is there. The expansion handler
    // below rebuilds the same id from the node's id and removes it.
    f.tree->AddNode("pics", Node("pics\n#placeholder", "..."));
    root->Expand();
    Settle(*f.window);

    std::vector<std::string> selected;
    std::vector<std::string> expanded;
    std::vector<std::pair<std::string, T::TCEvent>> rightClicks;
    f.tree->onNodeSelected = [&](T::TreeNode* n) { selected.push_back(n->id); };
    f.tree->onNodeExpanded = [&](T::TreeNode* n) {
        expanded.push_back(n->id);
        // Filled when first opened, as the file manager's tree does.
        f.tree->AddNode(n->id, Node("pics/2024", "2024"));
        // The placeholder goes last, after the real child is in. Were it removed first, the row
        // would have no children for a moment, and GTK collapses such a row.
        f.tree->RemoveNode(n->id + "\n#placeholder");
    };
    f.tree->onNodeRightClicked = [&](T::TreeNode* n, const T::TCEvent& e) { rightClicks.emplace_back(n->id, e); };

    T::TreeNode* docs = f.tree->FindNode("docs");
    auto r = f.tree->GetNodeRect(docs);
    Click(*f.tree, r.x + 60, r.y + r.height / 2);
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return !selected.empty(); }));
    EXPECT_EQ(selected.back(), "docs");

    T::TreeNode* pics = f.tree->FindNode("pics");
    r = f.tree->GetNodeRect(pics);
    // The click puts the cursor on "pics", which is the row the key then expands. It also makes
    // "pics" the last selection, and the right click check below relies on that.
    Click(*f.tree, r.x + 60, r.y + r.height / 2);
    tavix_test_ui::PressKeyNamed("KP_Add"); // expands the row with the cursor
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return !expanded.empty(); }));
    EXPECT_EQ(expanded[0], "pics");
    EXPECT_NE(f.tree->FindNode("pics/2024"), nullptr);
    EXPECT_EQ(f.tree->FindNode("pics\n#placeholder"), nullptr);

    r = f.tree->GetNodeRect(docs);
    Click(*f.tree, r.x + 60, r.y + r.height / 2, 3);
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return !rightClicks.empty(); }));
    EXPECT_EQ(rightClicks[0].first, "docs");
    // Node rectangles are relative to the tree, but the event's position is relative to the
    // window, so the tree's own offset is added before comparing.
    const auto inWindow = WindowRectOf(*f.tree);
    EXPECT_NEAR(rightClicks[0].second.x, inWindow.x + r.x + 60, 2.0);
    EXPECT_NEAR(rightClicks[0].second.y, inWindow.y + r.y + r.height / 2, 2.0);
    EXPECT_EQ(rightClicks[0].second.window.lock().get(), f.window.get());
    EXPECT_EQ(selected.back(), "pics") << "a right click does not select";

    // Selecting by program reports too.
    f.tree->SelectNode(docs, false);
    // No wait is needed: SelectNode has to call the handler before it returns.
    EXPECT_EQ(selected.back(), "docs");
    EXPECT_EQ(f.tree->GetSelectedNode(), docs);
    Screenshot(*f.window, "filebrowse-tree");
}

// Takes one close request through both answers. The handler notes the index and returns the flag
// allow, which it captures by reference, so the same click on tab 1 first leaves three tabs and
// later two.
TEST(TabbedContainer, CloseRequestAnsweredFalseKeepsTheTab)
{
    auto window = ShowWindow(520, 300);
    window->GetLayout().SetFlexDirection(2).SetFlexAlignItems(3);
    auto tabs = std::make_shared<T::TavixCanvasTabbedContainer>("tabs");
    tabs->SetTabFontSize(9);
    tabs->SetTabHeight(30);
    tabs->SetTabMinWidth(90);
    tabs->SetCloseMode(1);
    tabs->EditItem().SetFlexGrow(1.0f);
    std::vector<std::pair<int, int>> switches;
    // Set before the first AddTab, because the switch that makes the first tab active is counted
    // below.
    tabs->onTabSwitched = [&](int from, int to) { switches.emplace_back(from, to); };
    std::vector<int> asked;
    bool allow = false;
    tabs->onTabCloseRequest = [&](int index) {
        asked.push_back(index);
        return allow;
    };
    for (const char* title : {"One", "Two", "Three"}) {
        auto page = std::make_shared<T::TavixCanvasLabel>(std::string("page-") + title, 0, 0, 0, 0, title);
        tabs->AddTab(title, page);
    }
    window->AddChild(tabs);
    Settle(*window);
    ASSERT_EQ(switches.size(), 1u) << "the first tab becomes active by itself";
    // The old index is -1 because no tab was active before.
    EXPECT_EQ(switches[0], std::make_pair(-1, 0));
    EXPECT_EQ(tabs->activeTabIndex, 0);
    EXPECT_TRUE(tabs->GetTabPage(0)->IsVisible());
    EXPECT_FALSE(tabs->GetTabPage(1)->IsVisible());

    // A real click on a tab switches to it.
    ClickWidget(tabs->GetTabLabelWidget(2), 12, 8);
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return tabs->activeTabIndex == 2; }));
    EXPECT_EQ(switches.back(), std::make_pair(0, 2));

    // The close button of tab 1, answered false: the tab stays.
    ASSERT_TRUE(tabs->ClickCloseButton(1));
    ASSERT_EQ(asked, std::vector<int>{1});
    EXPECT_EQ(tabs->GetTabCount(), 3);
    EXPECT_EQ(tabs->GetTabTitle(1), "Two");
    // Answered true: it closes; the active tab keeps its page.
    allow = true;
    ASSERT_TRUE(tabs->ClickCloseButton(1));
    EXPECT_EQ(tabs->GetTabCount(), 2);
    EXPECT_EQ(tabs->GetTabTitle(1), "Three");
    // Removing "Two" moves "Three" from index 2 to 1. It was the active tab, so the active index
    // has to follow it from 2 to 1.
    EXPECT_EQ(tabs->activeTabIndex, 1);
    tabs->SetTabTitle(0, "First");
    Settle(*window);
    Screenshot(*window, "filebrowse-tabs");
    // Without close buttons no tab can be closed from its label.
    tabs->SetCloseMode(T::TabCloseMode::None);
    Settle(*window);
    EXPECT_FALSE(tabs->ClickCloseButton(0));
    EXPECT_EQ(tabs->GetTabCount(), 2);
    // The two requests are the ones answered above; the click attempted without close buttons must
    // not reach the handler.
    EXPECT_EQ(asked.size(), 2u);
    Dispose(window);
}

// The tabs are added in the order A, B, C, and A is active from the start as the first one. The
// drag therefore shows both the new order and whether the active index follows the moved tab.
TEST(TabbedContainer, DraggingATabReportsTheMove)
{
    auto window = ShowWindow(600, 240);
    window->GetLayout().SetFlexDirection(2).SetFlexAlignItems(3);
    auto tabs = std::make_shared<T::TavixCanvasTabbedContainer>("tabs");
    tabs->EditItem().SetFlexGrow(1.0f);
    std::vector<std::pair<int, int>> moves;
    tabs->onTabMoved = [&](int from, int to) { moves.emplace_back(from, to); };
    for (const char* title : {"A", "B", "C"}) {
        tabs->AddTab(title, std::make_shared<T::TavixCanvasLabel>(std::string("p") + title, 0, 0, 0, 0, title));
    }
    window->AddChild(tabs);
    Settle(*window);
    // Drag tab A by the mouse to the far side of tab C.
    GtkWidget* first = tabs->GetTabLabelWidget(0);
    GtkWidget* last = tabs->GetTabLabelWidget(2);
    int lx = 0;
    int ly = 0;
    // DragWidget takes both ends relative to one widget, so a point 4 pixels inside the right edge
    // of tab C is converted to the coordinates of tab A.
    gtk_widget_translate_coordinates(last, first, gtk_widget_get_allocated_width(last) - 4, 8, &lx, &ly);
    // The 30 extra pixels end the drag 26 pixels beyond the right edge of C, whatever width the
    // labels have.
    DragWidget(first, 10, 8, lx + 30, 8);
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return !moves.empty(); }));
    EXPECT_EQ(moves.back(), std::make_pair(0, 2));
    // A went from 0 to 2, so B and C each moved one place to the left: B, C, A.
    EXPECT_EQ(tabs->GetTabTitle(0), "B");
    EXPECT_EQ(tabs->GetTabTitle(2), "A");
    EXPECT_EQ(tabs->activeTabIndex, 2) << "the dragged tab stays the active one";
    Dispose(window);
}

// Takes one split pane through its sizing rules in turn: shares by weight, sizes set directly, a
// drag held back by a minimum, a window that is too narrow, growth and the removal of a pane. Each
// step starts from the sizes the one before it left, so the order matters.
TEST(SplitPane, WeightsMinimumsAndTheSplitter)
{
    auto window = ShowWindow(1000, 300);
    window->GetLayout().SetFlexDirection(2).SetFlexAlignItems(3);
    auto split = std::make_shared<T::TavixCanvasSplitPane>("split", -1, -1, -1, -1, 0);
    split->EditItem().SetFlexGrow(1.0f);
    auto left = split->AddPane(1.0);
    auto middle = split->AddPane(2.7);
    split->SetPaneMinSize(0, 170);
    split->SetPaneMinSize(1, 360);
    window->AddChild(split);
    Settle(*window);
    EXPECT_EQ(split->EffectiveSplitterThickness(), 6);
    auto sizes = split->GetPaneSizes();
    ASSERT_EQ(sizes.size(), 2u);
    // Two panes have one splitter, which leaves 1000 - 6 = 994 pixels. Divided by the weights 1.0
    // and 2.7 that is about 268.6 and 725.4, both above the minimums, so only the weights count
    // here.
    EXPECT_NEAR(sizes[0], (1000 - 6) * 1.0 / 3.7, 1.5);
    EXPECT_NEAR(sizes[1], (1000 - 6) * 2.7 / 3.7, 1.5);

    // A third pane and fixed sizes.
    auto right = split->AddPane(1.4);
    split->SetPaneMinSize(2, 260);
    // Three panes have two splitters, and 200 + 480 + 308 = 988 = 1000 - 2 * 6. The sizes fill the
    // window exactly and need no scaling.
    split->SetPaneSizes({200, 480, 308});
    Settle(*window);
    sizes = split->GetPaneSizes();
    EXPECT_NEAR(sizes[0], 200, 1.5);
    EXPECT_NEAR(sizes[1], 480, 1.5);
    EXPECT_NEAR(sizes[2], 308, 1.5);

    // The splitter dragged by the mouse far to the left stops at the minimum.
    int changes = 0;
    split->onPaneSizesChanged = [&](const std::vector<int>&) { ++changes; };
    auto splitter = split->GetSplitter(0);
    ASSERT_NE(splitter, nullptr);
    // Starts in the middle of the 6 pixel splitter and pulls 153 pixels to the left, which would
    // leave pane 0 only 47. It stops at 170, and the 30 pixels it gave up go to its neighbour: 480
    // + 30 = 510.
    Drag(*splitter, 3, 100, -150, 100);
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return changes > 0; }));
    Settle(*window);
    sizes = split->GetPaneSizes();
    EXPECT_NEAR(sizes[0], 170, 1.5);
    EXPECT_NEAR(sizes[1], 510, 1.5);

    // The window shrinks below what the panes need: every pane keeps its minimum.
    gtk_window_resize(GTK_WINDOW(window->GetGtkWindow()), 600, 300);
    // A resize is only a request to the window system, so the new width has to arrive before the
    // layout can be checked.
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return window->GetWidth() <= 600; }));
    Settle(*window);
    sizes = split->GetPaneSizes();
    // The minimums add up to 170 + 360 + 260 = 790, and with two splitters to 802, more than the
    // 600 available. The panes must not be squeezed to fit; one pixel is left for rounding.
    EXPECT_GE(sizes[0], 170 - 1);
    EXPECT_GE(sizes[1], 360 - 1);
    EXPECT_GE(sizes[2], 260 - 1);
    // And grows again in proportion.
    gtk_window_resize(GTK_WINDOW(window->GetGtkWindow()), 1200, 300);
    ASSERT_TRUE(T::Testing::WaitUntil([&] { return window->GetWidth() >= 1200; }));
    Settle(*window);
    sizes = split->GetPaneSizes();
    // Asks only that the middle pane exceeds the 510 it had at a width of 1000, not that it has an
    // exact share.
    EXPECT_GT(sizes[1], 510);

    EXPECT_TRUE(split->RemovePane(right));
    Settle(*window);
    EXPECT_EQ(split->GetPaneCount(), 2);
    EXPECT_EQ(split->GetPane(1), middle);
    // A splitter goes with the removed pane: two panes have a single one, at index 0, so index 1
    // gives null.
    EXPECT_EQ(split->GetSplitter(1), nullptr);
    (void)left;
    Dispose(window);
}
