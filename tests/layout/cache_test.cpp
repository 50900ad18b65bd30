// Tree operations, cached layout state, invalidation and partial relayout.
#include <map>
#include <set>
#include <thread>

#include "layout_test_util.h"

namespace {

using namespace layout_test;

// Counts the invalidations that reach an element, and passes each one on so that the tree behaves
// as it would without the counter.
class Listening : public Box {
public:
    using Box::Box;
    void InvalidateLayout() override
    {
        ++invalidations;
        Box::InvalidateLayout();
    }
    int invalidations = 0;
};

struct Tree {
    std::shared_ptr<Box> root;
    std::vector<std::shared_ptr<Box>> rows;
    // Row by row: leaves[r * 3 + c] is the leaf in row r, column c, so leaves[4] is the middle
    // one.
    std::vector<std::shared_ptr<Box>> leaves;
};

// A column of three rows with three leaves each.
Tree MakeTree()
{
    Tree t;
    t.root = MakeFlex(css::FlexDirection::Column);
    for (int r = 0; r < 3; ++r) {
        auto row = MakeFlex(css::FlexDirection::Row);
        for (int c = 0; c < 3; ++c) {
            auto leaf = MakeBox("leaf", 20, 10);
            // Equal growth makes the leaves of a row share its width: three in a row of 300 get
            // 100 each, whatever their content width of 20.
            leaf->UpdateItem([&](css::LayoutItem& i_) { i_.SetFlexGrow(1); });
            row->AddChild(leaf);
            t.leaves.push_back(leaf);
        }
        t.root->AddChild(row);
        t.rows.push_back(row);
    }
    return t;
}

// A second layout at the same size must be answered from the kept state: no container computes
// again, and the sample leaf is neither measured nor arranged again.
TEST(Cache, RepeatedLayoutRecomputesNothing)
{
    Tree t = MakeTree();
    Layout(*t.root, 300, 200);
    EXPECT_EQ(Recomputes(*t.rows[0]), 1);
    // The root's count is compared only with its own earlier value, so the test does not fix how
    // often a first layout computes it.
    const int rootCount = Recomputes(*t.root);
    const int arranged = t.leaves[4]->arrangeCalls;
    const int measured = t.leaves[4]->measureCalls;
    Layout(*t.root, 300, 200);
    EXPECT_EQ(Recomputes(*t.root), rootCount);
    for (auto& row : t.rows) {
        EXPECT_EQ(Recomputes(*row), 1);
    }
    EXPECT_EQ(t.leaves[4]->arrangeCalls, arranged);
    EXPECT_EQ(t.leaves[4]->measureCalls, measured);
}

// A child added to the middle row must cost a new computation of that row and the root, and
// nothing in the two rows beside it.
TEST(Cache, AddChildRecomputesOnlyTheChangedChain)
{
    Tree t = MakeTree();
    Layout(*t.root, 300, 200);
    const int rootCount = Recomputes(*t.root);
    std::vector<int> arranged;
    for (auto& leaf : t.leaves) {
        arranged.push_back(leaf->arrangeCalls);
    }
    auto added = MakeBox("added", 20, 10);
    added->UpdateItem([&](css::LayoutItem& i_) { i_.SetFlexGrow(1); });
    t.rows[1]->AddChild(added);
    Layout(*t.root, 300, 200);
    EXPECT_GT(Recomputes(*t.root), rootCount);
    EXPECT_EQ(Recomputes(*t.rows[0]), 1);
    EXPECT_EQ(Recomputes(*t.rows[1]), 2);
    EXPECT_EQ(Recomputes(*t.rows[2]), 1);
    for (std::size_t i = 0; i < t.leaves.size(); ++i) {
        // Leaves 3 to 5 belong to the changed row. They are arranged exactly once more, because
        // their width falls from 100 to 75.
        const bool inChangedRow = i >= 3 && i < 6;
        EXPECT_EQ(t.leaves[i]->arrangeCalls, arranged[i] + (inChangedRow ? 1 : 0)) << "leaf " << i;
    }
    // Four growing leaves share 300, so each is 75 wide; the new one is last, at 3 x 75 = 225.
    EXPECT_RECT(*added, 225, 0, 75, 10);
    EXPECT_RECT(*t.leaves[5], 150, 0, 75, 10);
}

// The change is made two levels down, and the counter on the top element shows that one change
// arrives there exactly once.
TEST(Cache, InvalidationReachesEveryAncestor)
{
    auto top = std::make_shared<Listening>("top", 0, 0);
    auto middle = std::make_shared<Listening>("middle", 0, 0);
    auto bottom = std::make_shared<Listening>("bottom", 0, 0);
    top->AddChild(middle);
    middle->AddChild(bottom);
    Layout(*top, 100, 100);
    const int before = top->invalidations;
    bottom->SetHeight(Dimension::Px(40)); // invalidates by itself
    EXPECT_EQ(top->invalidations, before + 1);
    bottom->SetHeight(Dimension::Px(40)); // no change, nothing to redo
    EXPECT_EQ(top->invalidations, before + 1);
    // Invalidation only marks the kept state; the new height appears after the next layout.
    EXPECT_FALSE(top->CachedLayout()->valid);
    Layout(*top, 100, 100);
    EXPECT_RECT(*middle, 0, 0, 100, 40);
}

// After each change to the tree the layout runs again, so a stale parent pointer or a kept size
// from before would show in the next rectangle.
TEST(Cache, RemoveAndReparentChildren)
{
    auto root = MakeBox("root", 0, 0);
    auto a = MakeBox("a", 0, 10);
    auto b = MakeBox("b", 0, 20);
    auto other = MakeBox("other", 0, 0);
    root->AddChild(a);
    root->AddChild(b);
    root->AddChild(other);
    Layout(*root, 100, 100);
    EXPECT_RECT(*b, 0, 10, 100, 20);

    EXPECT_TRUE(root->RemoveChild(a.get()));
    // Removing what is no longer a child is reported as false and changes nothing.
    EXPECT_FALSE(root->RemoveChild(a.get()));
    EXPECT_EQ(a->Parent(), nullptr);
    Layout(*root, 100, 100);
    EXPECT_RECT(*b, 0, 0, 100, 20);

    // An element has one parent at a time: adding it elsewhere takes it out of the old one, which
    // leaves root with "other" alone.
    other->AddChild(b); // moves it
    EXPECT_EQ(b->Parent(), other.get());
    EXPECT_EQ(root->ChildCount(), 1u);
    Layout(*root, 100, 100);
    EXPECT_RECT(*other, 0, 0, 100, 20);

    // Index 0 puts a in front of b, so b moves down by the 10 of a.
    other->InsertChild(0, a);
    Layout(*root, 100, 100);
    EXPECT_RECT(*b, 0, 10, 100, 20);

    b->AddChild(root); // would make a cycle: refused
    EXPECT_EQ(root->Parent(), nullptr);
    EXPECT_EQ(b->ChildCount(), 0u);

    other->ClearChildren();
    // Cleared children lose their parent pointer, as with RemoveChild, and the emptied box falls
    // back to height 0.
    EXPECT_EQ(a->Parent(), nullptr);
    Layout(*root, 100, 100);
    EXPECT_RECT(*other, 0, 0, 100, 0);
}

// The child is held here as well as by its parent. When the parent dies first it has to clear the
// child's parent pointer, or the invalidation below would follow a pointer to freed memory.
TEST(Cache, ChildrenOutliveTheirParent)
{
    auto child = MakeBox("child", 0, 0);
    {
        auto parent = MakeBox("parent", 0, 0);
        parent->AddChild(child);
    }
    EXPECT_EQ(child->Parent(), nullptr);
    child->InvalidateLayout(); // no parent left to reach
}

// Arrange must find the sizes it needs by itself when no measuring came before. Rows keep their
// content height of 10, so the third starts at 20; leaf 8 is the last in it, at 2 x 100.
TEST(Cache, ArrangeWithoutMeasure)
{
    Tree t = MakeTree();
    t.root->Arrange({0, 0, 300, 90}, {});
    EXPECT_RECT(*t.rows[2], 0, 20, 300, 10);
    EXPECT_RECT(*t.leaves[8], 200, 0, 100, 10);
}

// Edges are rounded, not widths. Thirds of 100 end at 33.33 and 66.67, which become 33 and 67, so
// the widths are 33, 34 and 33 and still add up to 100 without gaps.
TEST(Cache, PixelSnappingKeepsEdgesOnDevicePixels)
{
    auto root = MakeFlex(css::FlexDirection::Row);
    auto items = std::vector<std::shared_ptr<Box>>{MakeBox("a", 0, 5), MakeBox("b", 0, 5), MakeBox("c", 0, 5)};
    for (auto& i : items) {
        i->UpdateItem([&](css::LayoutItem& i_) { i_.SetFlexGrow(1); });
        root->AddChild(i);
    }
    css::LayoutContext ctx;
    ctx.pixelSnapping = 1;
    Layout(*root, 100, 10, ctx);
    EXPECT_RECT(*items[0], 0, 0, 33, 10);
    EXPECT_RECT(*items[1], 33, 0, 34, 10);
    EXPECT_RECT(*items[2], 67, 0, 33, 10);
    ctx.devicePixelRatio = 2.0f;
    // Only the context changed, not the tree, so the kept state is invalidated by hand before the
    // next layout.
    root->InvalidateLayout();
    Layout(*root, 100, 10, ctx);
    // At two device pixels per unit the edges round to halves: 33.33 to 33.5 and 66.67 to 66.5,
    // which leaves a width of 33.
    EXPECT_RECT(*items[1], 33.5f, 0, 33.0f, 10);
}

// Two identical widgets get different widths because their tracks ask for different intrinsic
// sizes: 30 for min-content and 90 for max-content. The remaining 180 of the grid stays unused.
TEST(Cache, WidgetIntrinsicSizesDecideAutoTracks)
{
    class Widget : public css::Element {
    public:
        Widget() : css::Element("widget") { }
        css::Size2D<float> MeasureOwnContent(std::optional<float> w, const css::LayoutContext&) override
        {
            // Without a width the widget reports its preferred 90; with one it shrinks to fit but
            // never grows past 90.
            return {w ? std::min(*w, 90.0f) : 90.0f, 14.0f};
        }
        void ComputeIntrinsicSizes(const css::LayoutContext&) override
        {
            minContentWidth = 30;
            maxContentWidth = 90;
            minContentHeight = maxContentHeight = 14;
        }
    };
    auto grid = MakeGrid({css::GridTrackSize::MinContent(), css::GridTrackSize::MaxContent()}, {});
    auto a = std::make_shared<Widget>();
    auto b = std::make_shared<Widget>();
    grid->AddChild(a);
    grid->AddChild(b);
    Layout(*grid, 300, 100);
    EXPECT_RECT(*a, 0, 0, 30, 14);
    EXPECT_RECT(*b, 30, 0, 90, 14);
}

TEST(Cache, ChainedSettingSetters)
{
    css::Element e;
    // The setters also take plain numbers. The numbering differs between settings: 3 is Stretch
    // for the container's item alignment, while 4 is Stretch for an item's own alignment below.
    e.UpdateLayout([&](css::Layout& l_) { l_.SetFlexDirection(2).SetFlexAlignItems(3).SetFlexGap(6); });
    ASSERT_NE(e.GetLayout().Flex(), nullptr);
    EXPECT_EQ(e.GetLayout().Flex()->direction, css::FlexDirection::Column);
    EXPECT_EQ(e.GetLayout().Flex()->alignItems, css::AlignItems::Stretch);
    EXPECT_EQ(e.GetLayout().Flex()->rowGap, Dimension::Px(6));
    e.UpdateItem([&](css::LayoutItem& i_) { i_.SetFlexGrow(1.0f).SetFlexShrink(1.0f).SetAlignSelf(4); });
    ASSERT_NE(e.GetItem().Flex(), nullptr);
    EXPECT_EQ(e.GetItem().Flex()->alignSelf, css::AlignSelf::Stretch);
    // Flex and grid settings live side by side: neither replaces the other.
    e.UpdateLayout([&](css::Layout& l_) { l_.SetGridGap(1, 2).SetGridColumns({css::GridTrackSize::Px(30)}); });
    ASSERT_NE(e.GetLayout().Flex(), nullptr);
    EXPECT_EQ(e.GetLayout().Flex()->direction, css::FlexDirection::Column);
    // The second argument of SetGridGap is the column gap.
    EXPECT_EQ(e.GetLayout().Grid()->columnGap, Dimension::Px(2));
    // Changing the display type keeps the settings of both kinds: the grid column set above is
    // still there, and the flex direction can be changed while the element is a grid.
    e.SetDisplay(css::Display::Grid)
        .SetFlexDirection(css::FlexDirection::Row)
        .SetJustifyContent(css::JustifyContent::End);
    ASSERT_NE(e.GetLayout().Grid(), nullptr);
    EXPECT_EQ(e.GetLayout().Grid()->columns.size(), 1u);
    EXPECT_EQ(e.GetLayout().Flex()->direction, css::FlexDirection::Row);
}

// Rows depend on the root's width but not on its height, so only the change from 300 to 150 may
// cost them a second computation.
TEST(Cache, ResizeRelayoutsOnlyWhatDependsOnTheSize)
{
    Tree t = MakeTree();
    Layout(*t.root, 300, 200);
    Layout(*t.root, 300, 260); // taller: rows stay content-sized in a column with no grow
    for (auto& row : t.rows) {
        EXPECT_EQ(Recomputes(*row), 1);
    }
    Layout(*t.root, 150, 260); // narrower: every row lays out again
    for (auto& row : t.rows) {
        EXPECT_EQ(Recomputes(*row), 2);
    }
    // Three leaves share 150, so each is 50 wide and the third starts at 100.
    EXPECT_RECT(*t.leaves[2], 100, 0, 50, 10);
}

// Whether margins collapse depends on the parent's display type, so a change on mid must also
// renew the state kept for the wrapper, on which nothing was set.
TEST(Cache, ParentDisplayChangeRedoesMarginCollapsing)
{
    auto root = MakeBox("root", 0, 0);
    auto mid = MakeBox("mid", 0, 0);
    auto wrapper = MakeBox("wrapper", 0, 0);
    auto child = MakeBox("child", 0, 10);
    child->SetMargin(css::Edge::Top, Dimension::Px(15));
    wrapper->AddChild(child);
    mid->AddChild(wrapper);
    root->AddChild(mid);
    Layout(*root, 100, 100);
    // The child's 15 passes through the wrapper and mid and ends up above mid, so both inner boxes
    // sit at 0.
    EXPECT_RECT(*mid, 0, 15, 100, 10);
    EXPECT_RECT(*wrapper, 0, 0, 100, 10);
    EXPECT_RECT(*child, 0, 0, 100, 10);

    mid->SetDisplay(css::Display::Flex); // the wrapper becomes a flex item: no collapsing
    mid->InvalidateLayout();
    Layout(*root, 100, 100);
    // The margin now stays inside the wrapper: it is 15 + 10 = 25 high with the child at 15. As a
    // row item that does not grow, the wrapper takes its content's width, which is 0.
    EXPECT_RECT(*mid, 0, 0, 100, 25);
    EXPECT_RECT(*wrapper, 0, 0, 0, 25);
    EXPECT_RECT(*child, 0, 15, 0, 10);
}

// Three forms of geometry are pinned. A bar with only a height stays in the flow and is stretched
// across. Given an x and a width, a box is placed absolutely. With -1 throughout, a box is sized
// by the container.
TEST(Cache, SetGeometryFollowsTheFrameworkRule)
{
    auto root = MakeFlex(css::FlexDirection::Column);
    root->UpdateLayout([&](css::Layout& l_) { l_.SetFlexAlignItems(css::AlignItems::Stretch); });
    auto bar = MakeBox("bar", 0, 0);
    bar->SetGeometry(0, 0, 0, 24);
    auto placed = MakeBox("placed", 0, 0);
    placed->SetGeometry(10, 0, 50, 0);
    auto fill = MakeBox("fill", 0, 0);
    fill->SetGeometry(-1, -1, -1, -1);
    fill->UpdateItem([&](css::LayoutItem& i_) { i_.SetFlexGrow(1); });
    for (auto& e : {bar, placed, fill}) {
        root->AddChild(e);
    }
    Layout(*root, 200, 100);
    EXPECT_EQ(placed->GetPosition(), css::Position::AbsoluteUI);
    EXPECT_RECT(*bar, 0, 0, 200, 24);
    EXPECT_RECT(*placed, 10, 0, 50, 0);
    // The placed box takes no room in the column, so fill starts right below the bar and grows to
    // 100 - 24 = 76.
    EXPECT_RECT(*fill, 0, 24, 200, 76);
}

} // namespace

namespace {

// A window-like tree of 1,011 elements: a column of 10 rows, each of 10 columns
// of 9 labels.
struct Window {
    std::shared_ptr<Box> root;
    // In the order of creation: the root, then each row followed by its ten columns, 111 in all.
    // Results taken at different times are matched by index.
    std::vector<std::shared_ptr<Box>> containers;
    // Label k of column c in row r has index r * 90 + c * 9 + k.
    std::vector<std::shared_ptr<Box>> labels;
};

Window MakeWindow()
{
    Window w;
    w.root = MakeFlex(css::FlexDirection::Column);
    w.containers.push_back(w.root);
    for (int r = 0; r < 10; ++r) {
        auto row = MakeFlex(css::FlexDirection::Row);
        row->SetGap(4, 4);
        w.containers.push_back(row);
        w.root->AddChild(row);
        for (int c = 0; c < 10; ++c) {
            auto column = MakeFlex(css::FlexDirection::Column);
            column->SetPadding({Dimension::Px(2), Dimension::Px(2), Dimension::Px(2), Dimension::Px(2)});
            // The last column takes up the free width of its row. When another column widens, this
            // one shrinks by the same amount, and the row keeps its size.
            if (c == 9) {
                column->SetFlexGrow(1);
            }
            w.containers.push_back(column);
            row->AddChild(column);
            for (int k = 0; k < 9; ++k) {
                // Widths run from 20 to 59 and depend only on the position, so two windows built
                // separately are identical.
                auto label = MakeBox("label", 20.0f + static_cast<float>((r * 7 + c * 3 + k * 11) % 40), 12);
                w.labels.push_back(label);
                column->AddChild(label);
            }
        }
    }
    return w;
}

std::vector<int> Counts(const Window& w)
{
    std::vector<int> out;
    for (auto& c : w.containers) {
        out.push_back(Recomputes(*c));
    }
    return out;
}

TEST(Cache, OneLabelChangeRelayoutsOnlyItsChain)
{
    struct Case {
        float newWidth;
        const char* what;
    };
    // Label 40 sits in row 0, column 4: a narrower text leaves every size but its
    // own as it was; a wider one widens its column and moves the columns after it.
    for (const Case& c : {Case{21, "narrower"}, Case{120, "wider"}}) {
        Window w = MakeWindow();
        w.root->LayoutAt(1200, 900);
        const std::vector<int> before = Counts(w);
        std::map<const css::Element*, css::Size2D<float>> sizeBefore;
        for (auto& e : w.containers) {
            // Only sizes are kept, not positions: a container that merely moves must not be
            // computed again.
            sizeBefore[e.get()] = {e->ComputedRect().width, e->ComputedRect().height};
        }
        std::vector<int> measureCalls;
        for (auto& l : w.labels) {
            measureCalls.push_back(l->measureCalls);
        }
        Box& label = *w.labels[40];
        // The width is written straight into the box, so the tree learns of it only through
        // MarkContentChanged. Without that call the next layout would use the kept state.
        label.contentW = c.newWidth;
        label.MarkContentChanged();
        w.root->LayoutAt(1200, 900);

        // Recomputed: the label's ancestors, and containers whose size changed;
        // measured again: labels in those containers only.
        const std::vector<int> after = Counts(w);
        std::set<const css::Element*> chain;
        // The walk to the root collects three containers: the label's column, its row and the
        // root.
        for (const css::Element* a = label.Parent(); a; a = a->Parent()) {
            chain.insert(a);
        }
        auto resized = [&](const css::Element* e) {
            const css::Rect2D<float>& r = e->ComputedRect();
            return !(sizeBefore[e] == css::Size2D<float>{r.width, r.height});
        };
        int recomputed = 0;
        int resizedContainers = 0;
        for (std::size_t i = 0; i < w.containers.size(); ++i) {
            const css::Element* e = w.containers[i].get();
            recomputed += after[i] != before[i] ? 1 : 0;
            // Containers fall into three groups: ancestors must be computed again, others that
            // changed size may be, and the rest must not be.
            if (chain.count(e) != 0) {
                EXPECT_GT(after[i], before[i]) << c.what << ": container " << i;
            } else if (resized(e)) {
                ++resizedContainers;
            } else {
                EXPECT_EQ(after[i], before[i]) << c.what << ": container " << i << " recomputed";
            }
        }
        for (std::size_t i = 0; i < w.labels.size(); ++i) {
            const css::Element* parent = w.labels[i]->Parent();
            // Labels beside the changed one, and those in a resized column, may be measured again;
            // the rest must keep their counts.
            if (parent != label.Parent() && !resized(parent)) {
                EXPECT_EQ(w.labels[i]->measureCalls, measureCalls[i]) << c.what << ": label " << i << " measured";
            }
        }
        // With three ancestors and at most one resized column, no more than 4 of the 111
        // containers may be computed again.
        EXPECT_LE(recomputed, static_cast<int>(chain.size()) + resizedContainers) << c.what;
        EXPECT_LE(resizedContainers, 1) << c.what; // at most the growing last column of the row

        // A window that had the new width from the start shows what a full layout gives. Saving
        // work must not change the result, so positions relative to the root are compared for each
        // label and container.
        Window fresh = MakeWindow();
        fresh.labels[40]->contentW = c.newWidth;
        fresh.root->LayoutAt(1200, 900);
        for (std::size_t i = 0; i < w.labels.size(); ++i) {
            EXPECT_EQ(w.labels[i]->GetRootRect(), fresh.labels[i]->GetRootRect()) << c.what << ": label " << i;
        }
        for (std::size_t i = 0; i < w.containers.size(); ++i) {
            EXPECT_EQ(w.containers[i]->GetRootRect(), fresh.containers[i]->GetRootRect()) << c.what << ": " << i;
        }
    }
}

} // namespace

// ----- where the kept state lives: it is shared storage of the layout thread,
// released by whichever thread frees the element

namespace {

// Nested rows and columns of `count` leaves each, `depth` levels, some in grids:
// enough containers that their kept state spans several storage chunks.
std::shared_ptr<Box> MakeNested(int depth, int count, int seed)
{
    // Sizes come from the seed alone, 5 to 27 wide and 4 to 10 high. Calls with equal arguments
    // therefore build equal trees, which the comparisons with a fresh tree rely on.
    if (depth == 0) {
        return MakeBox("leaf", static_cast<float>(5 + seed % 23), static_cast<float>(4 + seed % 7));
    }
    // Levels divisible by 3 are grids; of the others, odd ones are rows and even ones columns.
    // From depth 5 down that gives row, column, grid, column, row, and then the leaves.
    std::shared_ptr<Box> e = depth % 3 == 0 ? MakeGrid({css::GridTrackSize::Auto(), css::GridTrackSize::Fr(1)}, {})
                                            : MakeFlex(depth % 2 ? css::FlexDirection::Row : css::FlexDirection::Column,
                                                       seed % 4 == 0 ? css::FlexWrap::Wrap : css::FlexWrap::NoWrap);
    for (int i = 0; i < count; ++i) {
        // Each child gets its own seed from its parent's seed and its index, so subtrees differ in
        // size and wrapping.
        e->AddChild(MakeNested(depth - 1, count, seed * 7 + i));
    }
    return e;
}

void Collect(const css::Element& e, std::vector<css::Rect2D<float>>& out)
{
    // Parents come before their children, so trees of the same shape give lists that match index
    // by index.
    out.push_back(e.ComputedRect());
    for (const auto& c : e.Children()) {
        Collect(*c, out);
    }
}

// Every container's kept record: its kind and how often it was computed.
void Records(const css::Element& e, std::vector<std::pair<int, int>>& out)
{
    // Elements without a kept record add nothing to the list.
    if (const auto lc = e.CachedLayout()) {
        out.emplace_back(static_cast<int>(lc->kind), lc->recomputeCount);
    }
    for (const auto& c : e.Children()) {
        Records(*c, out);
    }
}

std::vector<std::pair<int, int>> Records(const css::Element& root)
{
    std::vector<std::pair<int, int>> out;
    Records(root, out);
    return out;
}

std::vector<css::Rect2D<float>> Geometry(const css::Element& root)
{
    std::vector<css::Rect2D<float>> out;
    Collect(root, out);
    return out;
}

void ExpectSame(const std::vector<css::Rect2D<float>>& a, const std::vector<css::Rect2D<float>>& b)
{
    // Different lengths end the comparison here, before b could be read past its end.
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The comparison is exact, without tolerance: the kept state has to lead to the same
        // floating-point values as a new computation.
        EXPECT_EQ(a[i].x, b[i].x) << i;
        EXPECT_EQ(a[i].y, b[i].y) << i;
        EXPECT_EQ(a[i].width, b[i].width) << i;
        EXPECT_EQ(a[i].height, b[i].height) << i;
    }
}

} // namespace

// Laid out on a thread that has ended, relaid out and freed on another: the kept
// state stays whole and gives what a fresh tree gives.
TEST(Cache, KeptStateOutlivesTheThreadThatLaidItOut)
{
    auto tree = MakeNested(5, 6, 1); // 9,331 elements
    // The join comes before the tree is used again, so the thread has ended, along with its
    // thread-local data, when the geometry is read.
    std::thread([&] { tree->LayoutAt(1600, 1200); }).join();
    auto fresh = MakeNested(5, 6, 1);
    fresh->LayoutAt(1600, 1200);
    ExpectSame(Geometry(*tree), Geometry(*fresh));

    // A change deep down recomputes its chain from the state the thread left.
    css::Element* deep = tree.get();
    css::Element* deepFresh = fresh.get();
    // Following the last child at each level ends at the same leaf in both trees, since they have
    // the same shape.
    while (deep->ChildCount() > 0) {
        deep = deep->GetChild(deep->ChildCount() - 1).get();
        deepFresh = deepFresh->GetChild(deepFresh->ChildCount() - 1).get();
    }
    // Both trees get the same change. The difference left between them is that one relays out from
    // state another thread made.
    deep->SetWidth(Dimension::Px(61));
    deepFresh->SetWidth(Dimension::Px(61));
    tree->LayoutAt(1600, 1200);
    fresh->LayoutAt(1600, 1200);
    ExpectSame(Geometry(*tree), Geometry(*fresh));
    // The only owning pointer moves into the thread, so the whole tree is freed there, on a thread
    // that never laid it out. deep points nowhere valid after this.
    std::thread([t = std::move(tree)]() mutable { t.reset(); }).join();
}

// Trees freed in any order while others live: the survivors' kept state is not
// handed out again (a reused block would change their relayout).
TEST(Cache, FreedTreesLeaveTheOthersKeptStateAlone)
{
    std::vector<std::shared_ptr<Box>> trees;
    std::vector<std::vector<css::Rect2D<float>>> before;
    std::vector<std::vector<std::pair<int, int>>> records;
    for (int i = 0; i < 6; ++i) {
        trees.push_back(MakeNested(4, 5, i + 2));
        // Each tree has its own seed and width, 900 to 1100 in steps of 40, so state mixed up
        // between two trees would show in their geometry.
        trees.back()->LayoutAt(900.0f + 40.0f * static_cast<float>(i), 700);
        before.push_back(Geometry(*trees.back()));
        records.push_back(Records(*trees.back()));
    }
    // Freed out of order and between the survivors 1, 3 and 5, so the released storage is not one
    // piece at the end.
    for (int i : {4, 0, 2}) {
        trees[static_cast<std::size_t>(i)].reset();
    }
    // New trees take storage in between; the survivors' records are untouched,
    // and a full relayout of each gives what a fresh tree gives.
    std::vector<std::shared_ptr<Box>> more;
    for (int i = 0; i < 3; ++i) {
        // The new trees have the same depth and branching as the freed ones, so they need storage
        // for as many containers.
        more.push_back(MakeNested(4, 5, 20 + i));
        more.back()->LayoutAt(800, 600);
    }
    for (int i : {1, 3, 5}) {
        auto& t = trees[static_cast<std::size_t>(i)];
        // Checked before the survivor is laid out again, because a layout could change the counts
        // being compared.
        EXPECT_EQ(Records(*t), records[static_cast<std::size_t>(i)]);
        // The same width as in the first loop, so the geometry recorded there must come back
        // unchanged.
        t->LayoutAt(900.0f + 40.0f * static_cast<float>(i), 700);
        ExpectSame(Geometry(*t), before[static_cast<std::size_t>(i)]);
        auto fresh = MakeNested(4, 5, i + 2);
        fresh->LayoutAt(900.0f + 40.0f * static_cast<float>(i), 700);
        // Marking the root forces it to be computed again, and the result is held against a tree
        // built from the same arguments.
        t->InvalidateLayout();
        t->LayoutAt(900.0f + 40.0f * static_cast<float>(i), 700);
        ExpectSame(Geometry(*t), Geometry(*fresh));
    }
}
