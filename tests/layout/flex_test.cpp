// Flexbox beyond layoutcheck's catalogue.
#include "layout_test_util.h"

namespace {

using namespace layout_test;
using css::AlignContent;
using css::AlignItems;
using css::FlexDirection;
using css::FlexWrap;
using css::JustifyContent;

// Changes the flex settings of an element in place.
template <typename Fn> void EditFlex(const std::shared_ptr<Box>& e, Fn fn)
{
    // Going through UpdateLayout changes the element's own settings, not a copy of them. fn
    // receives the flex settings by reference from EnsureFlex, so whatever it assigns stays in the
    // element.
    e->UpdateLayout([&](css::Layout& l) { fn(l.EnsureFlex()); });
}

// Returns the boxes in tree order, each held both by the parent and by the returned vector. The
// names run on from "a", so n should stay within 26 to keep them letters. w and h go in as the
// size of the box's content, not through SetWidth and SetHeight: stretching can therefore replace
// h, and w acts as the automatic minimum in a row.
std::vector<std::shared_ptr<Box>> AddBoxes(const std::shared_ptr<Box>& parent, int n, float w, float h)
{
    std::vector<std::shared_ptr<Box>> out;
    for (int i = 0; i < n; ++i) {
        out.push_back(MakeBox(std::string(1, static_cast<char>('a' + i)), w, h));
        parent->AddChild(out.back());
    }
    return out;
}

// The main axis begins at the right edge, so the first box lands at 300 - 50 = 250 and the next
// one to its left at 200. Alignment is left at its default here, which stretches the boxes from 20
// to the full 100.
TEST(Flex, RowReverseStartsAtTheRight)
{
    auto root = MakeFlex(FlexDirection::RowReverse);
    auto items = AddBoxes(root, 2, 50, 20);
    Layout(*root, 300, 100);
    EXPECT_RECT(*items[0], 250, 0, 50, 100);
    EXPECT_RECT(*items[1], 200, 0, 50, 100);
}

// Items stack upwards from the bottom edge: a starts at 200 - 20 = 180 and b at 180 - 30 = 150.
// The zero content width is stretched to the container's 100.
TEST(Flex, ColumnReverseStartsAtTheBottom)
{
    auto root = MakeFlex(FlexDirection::ColumnReverse);
    auto a = MakeBox("a", 0, 20);
    auto b = MakeBox("b", 0, 30);
    root->AddChild(a);
    root->AddChild(b);
    Layout(*root, 100, 200);
    EXPECT_RECT(*a, 0, 180, 100, 20);
    EXPECT_RECT(*b, 0, 150, 100, 30);
}

// Three 50 wide boxes in 300 leave 150 free in every case, and only where that space goes differs.
TEST(Flex, JustifyContentValues)
{
    struct Case {
        JustifyContent justify;
        FlexDirection direction;
        // Expected left edges in tree order, so the values fall from first to last when the
        // direction is reversed.
        float x[3];
    };
    // SpaceAround gives each box 150 / 3 = 50, half on either side, so the first starts at 25.
    // SpaceEvenly makes four equal gaps of 37.5. Under RowReverse, FlexStart follows the main axis
    // and packs at the right, while Start and Left pack at the left like FlexEnd; the first box is
    // still the rightmost of the group, hence 100, 50, 0.
    const Case cases[] = {
        {JustifyContent::FlexEnd, FlexDirection::Row, {150, 200, 250}},
        {JustifyContent::Center, FlexDirection::Row, {75, 125, 175}},
        {JustifyContent::SpaceAround, FlexDirection::Row, {25, 125, 225}},
        {JustifyContent::SpaceEvenly, FlexDirection::Row, {37.5f, 125, 212.5f}},
        {JustifyContent::End, FlexDirection::Row, {150, 200, 250}},
        {JustifyContent::Right, FlexDirection::Row, {150, 200, 250}},
        {JustifyContent::FlexStart, FlexDirection::RowReverse, {250, 200, 150}},
        {JustifyContent::Start, FlexDirection::RowReverse, {100, 50, 0}},
        {JustifyContent::Left, FlexDirection::RowReverse, {100, 50, 0}},
        {JustifyContent::FlexEnd, FlexDirection::RowReverse, {100, 50, 0}},
        {JustifyContent::SpaceBetween, FlexDirection::RowReverse, {250, 125, 0}},
    };
    for (const Case& c : cases) {
        auto root = MakeFlex(c.direction);
        EditFlex(root, [&](css::FlexLayout& s_) { s_.justifyContent = c.justify; });
        EditFlex(root, [&](css::FlexLayout& s_) { s_.alignItems = AlignItems::FlexStart; });
        auto items = AddBoxes(root, 3, 50, 20);
        Layout(*root, 300, 100);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(items[static_cast<std::size_t>(i)]->ComputedRect().x, c.x[i], 0.01f)
                << "justify " << static_cast<int>(c.justify) << " item " << i;
        }
    }
}

// With a single item there is no gap between items to widen, so SpaceBetween leaves it at the
// start. SpaceAround still has two sides to fill.
TEST(Flex, SpaceBetweenWithOneItemOrOverflowStartsAtTheStart)
{
    auto root = MakeFlex(FlexDirection::Row);
    EditFlex(root, [&](css::FlexLayout& s_) { s_.justifyContent = JustifyContent::SpaceBetween; });
    auto only = MakeBox("only", 50, 20);
    root->AddChild(only);
    Layout(*root, 300, 100);
    EXPECT_NEAR(only->ComputedRect().x, 0.0f, 0.01f);
    EditFlex(root, [&](css::FlexLayout& s_) { s_.justifyContent = JustifyContent::SpaceAround; });
    root->InvalidateLayout();
    Layout(*root, 300, 100);
    // 300 - 50 leaves 250 free, and half of it goes before the item.
    EXPECT_NEAR(only->ComputedRect().x, 125.0f, 0.01f);
}

// A value set on the item wins over the container's Center. None of the three is stretched, so
// each keeps its height of 20 and has 80 to move in: 40 for the centre, 0 for the start, 80 for
// the end.
TEST(Flex, AlignItemsAndAlignSelf)
{
    auto root = MakeFlex(FlexDirection::Row);
    EditFlex(root, [&](css::FlexLayout& s_) { s_.alignItems = AlignItems::Center; });
    auto items = AddBoxes(root, 3, 50, 20);
    items[1]->UpdateItem([&](css::LayoutItem& i_) { i_.SetAlignSelf(css::AlignSelf::FlexStart); });
    items[2]->UpdateItem([&](css::LayoutItem& i_) { i_.SetAlignSelf(css::AlignSelf::FlexEnd); });
    Layout(*root, 300, 100);
    EXPECT_RECT(*items[0], 0, 40, 50, 20);
    EXPECT_RECT(*items[1], 50, 0, 50, 20);
    EXPECT_RECT(*items[2], 100, 80, 50, 20);
}

// Stretching fills the line less the margins, then obeys the maximum. a would be 100 but stops at
// 60 and stays at the top; b gets 100 - 10 - 15 = 75 and begins below its top margin.
TEST(Flex, StretchRespectsMaxCrossSizeAndMargins)
{
    auto root = MakeFlex(FlexDirection::Row);
    auto a = MakeBox("a", 10, 5);
    a->SetMaxHeight(Dimension::Px(60));
    auto b = MakeBox("b", 10, 5);
    b->SetMargin(css::Edge::Top, Dimension::Px(10));
    b->SetMargin(css::Edge::Bottom, Dimension::Px(15));
    root->AddChild(a);
    root->AddChild(b);
    Layout(*root, 300, 100);
    EXPECT_RECT(*a, 0, 0, 10, 60);
    EXPECT_RECT(*b, 10, 10, 10, 75);
}

// The overflow of 100 is split by shrink factor times base size, here 100 to 300, so a loses 25
// and b loses 75. Equal shares would have given 50 and 250. The content width of 0 keeps the
// automatic minimum out of the way.
TEST(Flex, ShrinkIsWeightedByBaseSize)
{
    auto root = MakeFlex(FlexDirection::Row);
    auto a = MakeBox("a", 0, 10);
    a->SetWidth(Dimension::Px(100));
    auto b = MakeBox("b", 0, 10);
    b->SetWidth(Dimension::Px(300));
    root->AddChild(a);
    root->AddChild(b);
    Layout(*root, 300, 100);
    EXPECT_RECT(*a, 0, 0, 75, 100);
    EXPECT_RECT(*b, 75, 0, 225, 100);
}

// Shrinking to fit 150 would make each box 75, but the content needs 100, so the boxes keep 100
// and overflow the container.
TEST(Flex, AutomaticMinimumKeepsContentFromShrinking)
{
    {
        auto root = MakeFlex(FlexDirection::Row);
        auto items = AddBoxes(root, 2, 100, 10);
        Layout(*root, 150, 50);
        EXPECT_RECT(*items[0], 0, 0, 100, 50);
        EXPECT_RECT(*items[1], 100, 0, 100, 50);
    }
    {
        // A scroll container has no automatic minimum.
        auto root = MakeFlex(FlexDirection::Row);
        auto items = AddBoxes(root, 2, 100, 10);
        for (auto& i : items) {
            // With the automatic minimum gone, the overflow of 50 is shared equally and both boxes
            // end at 75.
            i->SetOverflow(css::Overflow::Hidden);
        }
        Layout(*root, 150, 50);
        EXPECT_RECT(*items[0], 0, 0, 75, 50);
        EXPECT_RECT(*items[1], 75, 0, 75, 50);
    }
    {
        // flex: 1 1 0 with content: the content width is still the minimum...
        auto root = MakeFlex(FlexDirection::Row);
        auto item = MakeBox("item", 100, 10);
        // Growth from a base of 0 can only reach the container's 50, which the content minimum
        // then raises to 100.
        item->UpdateItem([&](css::LayoutItem& i_) { i_.SetFlexGrow(1).SetFlexBasis(Dimension::Px(0)); });
        root->AddChild(item);
        Layout(*root, 50, 50);
        EXPECT_RECT(*item, 0, 0, 100, 50);
        // ...unless min-width says otherwise.
        item->SetMinWidth(Dimension::Px(0));
        item->InvalidateLayout();
        Layout(*root, 50, 50);
        EXPECT_RECT(*item, 0, 0, 50, 50);
    }
}

// In a column the automatic minimum of an item with an explicit height is the
// smaller of its content height and that height, as in a row: explicit heights
// shrink down to the content, in proportion to their sizes.
TEST(Flex, ColumnItemsWithExplicitHeightsShrinkToTheirContent)
{
    // One container height, the explicit height of each item, the content height they share, and
    // the heights expected after shrinking.
    struct Case {
        float container;
        std::vector<float> heights;
        float content;
        std::vector<float> expected;
    };
    // In the second case 280 must fit into 200, so every height is scaled by 200 / 280 and 40
    // becomes 28.57. In the third the minimum of the outer items is min(40, 60) = 40, so they
    // cannot shrink and the middle one takes the whole loss: 200 - 80 = 120. In the last the item
    // stops at 80 and overflows the 50.
    const Case cases[] = {
        {100, {150}, 10, {100}},
        {200, {40, 200, 40}, 10, {28.5714f, 142.857f, 28.5714f}},
        {200, {40, 200, 40}, 60, {40, 120, 40}}, // header and footer: their height is smaller than the content
        {50, {150}, 80, {80}}, // never below the content
    };
    for (const Case& c : cases) {
        auto root = MakeFlex(FlexDirection::Column);
        root->SetHeight(Dimension::Px(c.container));
        std::vector<std::shared_ptr<Box>> items;
        for (float h : c.heights) {
            items.push_back(MakeBox("item", 10, c.content));
            items.back()->SetHeight(Dimension::Px(h)).SetFlexShrink(1);
            root->AddChild(items.back());
        }
        // The second pass repeats the layout on the unchanged tree and must give the same heights
        // and positions.
        for (int pass = 0; pass < 2; ++pass) {
            root->LayoutAt(100, c.container);
            float y = 0;
            for (std::size_t i = 0; i < items.size(); ++i) {
                EXPECT_NEAR(items[i]->ComputedRect().height, c.expected[i], 0.01f)
                    << "container " << c.container << " item " << i;
                EXPECT_NEAR(items[i]->ComputedRect().y, y, 0.01f);
                // Adds the computed height, not the expected one, so the position check asks only
                // that items touch, without piling up rounding from the table.
                y += items[i]->ComputedRect().height;
            }
        }
    }
}

// An item whose share breaks its limit is fixed at that limit, and the space is shared again among
// the others. Equal shares would be 100 each.
TEST(Flex, MinAndMaxViolationsFreezeItems)
{
    {
        auto root = MakeFlex(FlexDirection::Row);
        auto items = AddBoxes(root, 3, 0, 10);
        for (auto& i : items) {
            i->UpdateItem([&](css::LayoutItem& i_) { i_.SetFlexGrow(1); });
        }
        // Fixed at 50, it leaves 250 for the other two, 125 each, so the third starts at 50 + 125
        // = 175.
        items[0]->SetMaxWidth(Dimension::Px(50));
        Layout(*root, 300, 50);
        EXPECT_NEAR(items[0]->ComputedRect().width, 50.0f, 0.01f);
        EXPECT_NEAR(items[1]->ComputedRect().width, 125.0f, 0.01f);
        EXPECT_NEAR(items[2]->ComputedRect().x, 175.0f, 0.01f);
    }
    {
        auto root = MakeFlex(FlexDirection::Row);
        auto items = AddBoxes(root, 3, 0, 10);
        for (auto& i : items) {
            i->UpdateItem([&](css::LayoutItem& i_) { i_.SetFlexGrow(1); });
        }
        // Fixed at 150, it leaves 150 for the other two, 75 each.
        items[0]->SetMinWidth(Dimension::Px(150));
        Layout(*root, 300, 50);
        EXPECT_NEAR(items[0]->ComputedRect().width, 150.0f, 0.01f);
        EXPECT_NEAR(items[1]->ComputedRect().width, 75.0f, 0.01f);
        EXPECT_NEAR(items[2]->ComputedRect().width, 75.0f, 0.01f);
    }
}

// When the grow factors add up to less than 1, each item takes only its own fraction of the free
// space: 0.25 * 200 = 50. The factors are not scaled up to fill the row, so 100 stays empty at the
// end.
TEST(Flex, GrowFactorsBelowOneLeaveSpaceFree)
{
    auto root = MakeFlex(FlexDirection::Row);
    auto items = AddBoxes(root, 2, 0, 10);
    items[0]->UpdateItem([&](css::LayoutItem& i_) { i_.SetFlexGrow(0.25f); });
    items[1]->UpdateItem([&](css::LayoutItem& i_) { i_.SetFlexGrow(0.25f); });
    Layout(*root, 200, 50);
    EXPECT_NEAR(items[0]->ComputedRect().width, 50.0f, 0.01f);
    EXPECT_NEAR(items[1]->ComputedRect().x, 50.0f, 0.01f);
    EXPECT_NEAR(items[1]->ComputedRect().width, 50.0f, 0.01f);
}

// Two 80 wide boxes fit in 200 and a third does not, so four boxes make two lines. At 30 each the
// lines leave 40 of the 100 free for align-content to place.
TEST(Flex, WrappedLinesAndAlignContent)
{
    struct Case {
        FlexWrap wrap;
        AlignContent align;
        float rowGap;
        float firstLineY;
        float secondLineY;
        float height;
    };
    // WrapReverse puts the first line at the bottom, 100 - 30 = 70, and the second above it.
    // Center puts 20 before the lines. Stretch gives each line half of the 40, and the boxes grow
    // with their line to 50. A row gap of 10 moves the second line from 30 to 40.
    const Case cases[] = {
        {FlexWrap::WrapReverse, AlignContent::FlexStart, 0, 70, 40, 30},
        {FlexWrap::Wrap, AlignContent::Center, 0, 20, 50, 30},
        {FlexWrap::Wrap, AlignContent::SpaceBetween, 0, 0, 70, 30},
        {FlexWrap::Wrap, AlignContent::Stretch, 0, 0, 50, 50},
        {FlexWrap::Wrap, AlignContent::FlexStart, 10, 0, 40, 30},
        {FlexWrap::Wrap, AlignContent::FlexEnd, 0, 40, 70, 30},
    };
    for (const Case& c : cases) {
        auto root = MakeFlex(FlexDirection::Row, c.wrap);
        EditFlex(root, [&](css::FlexLayout& s_) { s_.alignContent = c.align; });
        EditFlex(root, [&](css::FlexLayout& s_) { s_.rowGap = Dimension::Px(c.rowGap); });
        auto items = AddBoxes(root, 4, 80, 30);
        Layout(*root, 200, 100);
        EXPECT_RECT(*items[0], 0, c.firstLineY, 80, c.height);
        EXPECT_RECT(*items[1], 80, c.firstLineY, 80, c.height);
        EXPECT_RECT(*items[2], 0, c.secondLineY, 80, c.height);
    }
}

// Two boxes of 40 fit in the height of 100, the third would reach 120 and opens a second column.
// FlexStart keeps the columns as wide as their content, so that column begins at 50; stretched
// columns would be 100 wide and put it at 100.
TEST(Flex, ColumnWrapBreaksAtTheDefiniteHeight)
{
    auto root = MakeFlex(FlexDirection::Column, FlexWrap::Wrap);
    EditFlex(root, [&](css::FlexLayout& s_) { s_.alignContent = AlignContent::FlexStart; });
    EditFlex(root, [&](css::FlexLayout& s_) { s_.alignItems = AlignItems::FlexStart; });
    auto items = AddBoxes(root, 3, 50, 40);
    Layout(*root, 200, 100);
    EXPECT_RECT(*items[0], 0, 0, 50, 40);
    EXPECT_RECT(*items[1], 0, 40, 50, 40);
    EXPECT_RECT(*items[2], 50, 0, 50, 40);
}

// Items are placed by ascending order value, where an unset one counts as 0: the second box, then
// the third, then the first. The child list itself must stay as it was built.
TEST(Flex, OrderChangesPlacementNotTreeOrder)
{
    auto root = MakeFlex(FlexDirection::Row);
    auto items = AddBoxes(root, 3, 50, 10);
    items[0]->UpdateItem([&](css::LayoutItem& i_) { i_.SetOrder(2); });
    items[2]->UpdateItem([&](css::LayoutItem& i_) { i_.SetOrder(1); });
    Layout(*root, 300, 50);
    EXPECT_NEAR(items[1]->ComputedRect().x, 0.0f, 0.01f);
    EXPECT_NEAR(items[2]->ComputedRect().x, 50.0f, 0.01f);
    EXPECT_NEAR(items[0]->ComputedRect().x, 100.0f, 0.01f);
    EXPECT_EQ(root->GetChild(0), items[0]);
}

TEST(Flex, AutoMarginsTakeFreeSpaceFirst)
{
    auto root = MakeFlex(FlexDirection::Row);
    EditFlex(root, [&](css::FlexLayout& s_) {
        s_.justifyContent = JustifyContent::Center;
    }); // no effect: margins take it all
    auto items = AddBoxes(root, 2, 50, 20);
    // The 200 left over by the two boxes all goes into this margin, which pushes the box to 50 +
    // 200 = 250.
    items[1]->SetMargin(css::Edge::Left, Dimension::Auto());
    // An auto margin on the cross axis takes that free space too, so this box is pushed down by 80
    // and keeps its height of 20 instead of being stretched like its neighbour.
    items[0]->SetMargin(css::Edge::Top, Dimension::Auto());
    Layout(*root, 300, 100);
    EXPECT_RECT(*items[0], 0, 80, 50, 20);
    EXPECT_RECT(*items[1], 250, 0, 50, 100);
}

// The deepest baseline, 25 in a, sets the line, and the others move down to meet it: b by 25 - 8 =
// 17, c by 25 - 12 = 13. Baseline alignment does not stretch, so the heights stay.
TEST(Flex, BaselineAlignment)
{
    auto root = MakeFlex(FlexDirection::Row);
    EditFlex(root, [&](css::FlexLayout& s_) { s_.alignItems = AlignItems::Baseline; });
    auto a = MakeBox("a", 20, 30);
    a->SetContentBaseline(25.0f);
    auto b = MakeBox("b", 20, 10);
    b->SetContentBaseline(8.0f);
    auto c = MakeBox("c", 20, 12); // no baseline: its bottom edge
    for (auto& e : {a, b, c}) {
        root->AddChild(e);
    }
    Layout(*root, 300, 100);
    EXPECT_RECT(*a, 0, 0, 20, 30);
    EXPECT_RECT(*b, 20, 17, 20, 10);
    EXPECT_RECT(*c, 40, 13, 20, 12);
}

// Both percentages resolve against the container's width of 400: the gap is 20 and the first basis
// 100, so the second box starts at 120. Neither item grows, so the rest of the row stays empty.
TEST(Flex, PercentBasisAndGaps)
{
    auto root = MakeFlex(FlexDirection::Row);
    EditFlex(root, [&](css::FlexLayout& s_) { s_.columnGap = Dimension::Percent(5); });
    auto items = AddBoxes(root, 2, 0, 10);
    items[0]->UpdateItem([&](css::LayoutItem& i_) { i_.SetFlexBasis(Dimension::Percent(25)); });
    items[1]->UpdateItem([&](css::LayoutItem& i_) { i_.SetFlexBasis(Dimension::Px(30)); });
    Layout(*root, 400, 50);
    EXPECT_RECT(*items[0], 0, 0, 100, 50);
    EXPECT_RECT(*items[1], 120, 0, 30, 50);
}

// The column grows to 300 - 40 = 260 and is stretched to 100. Its children can share that height
// only if the stretched size counts as definite when the column is laid out.
TEST(Flex, NestedColumnFillsStretchedRow)
{
    auto root = MakeFlex(FlexDirection::Row);
    auto column = MakeFlex(FlexDirection::Column);
    column->UpdateItem([&](css::LayoutItem& i_) { i_.SetFlexGrow(1); });
    auto items = AddBoxes(column, 2, 0, 0);
    for (auto& i : items) {
        i->UpdateItem([&](css::LayoutItem& i_) { i_.SetFlexGrow(1); });
    }
    root->AddChild(MakeBox("side", 40, 10));
    root->AddChild(column);
    Layout(*root, 300, 100);
    EXPECT_RECT(*column, 40, 0, 260, 100);
    // Rectangles are relative to the parent, so x is 0 here although the column itself sits at 40.
    EXPECT_RECT(*items[0], 0, 0, 260, 50);
    EXPECT_RECT(*items[1], 0, 50, 260, 50);
}

// Without a size to fill, a container adds up its children and the gap between them along the main
// axis and takes the largest across it: 10 + 5 + 20 = 35 high and 50 wide for the column, 30 + 5 +
// 50 = 85 wide and 20 high for the row.
TEST(Flex, IntrinsicSizeOfContainers)
{
    auto column = MakeFlex(FlexDirection::Column);
    EditFlex(column, [&](css::FlexLayout& s_) { s_.rowGap = Dimension::Px(5); });
    column->AddChild(MakeBox("a", 30, 10));
    column->AddChild(MakeBox("b", 50, 20));
    const auto c = MeasureUnbounded(*column);
    EXPECT_EQ(c.width, 50.0f);
    EXPECT_EQ(c.height, 35.0f);

    auto row = MakeFlex(FlexDirection::Row);
    EditFlex(row, [&](css::FlexLayout& s_) { s_.columnGap = Dimension::Px(5); });
    row->AddChild(MakeBox("a", 30, 10));
    row->AddChild(MakeBox("b", 50, 20));
    const auto r = MeasureUnbounded(*row);
    EXPECT_EQ(r.width, 85.0f);
    EXPECT_EQ(r.height, 20.0f);
}

TEST(Flex, WrappingTextIsMeasuredAtItsFlexedWidth)
{
    auto root = MakeFlex(FlexDirection::Row);
    EditFlex(root, [&](css::FlexLayout& s_) { s_.alignItems = AlignItems::FlexStart; });
    auto side = MakeBox("side", 0, 10);
    side->SetWidth(Dimension::Px(150));
    // The content width of side is 0, so no automatic minimum would hold it at 150; without this
    // it would share the shrinking with the text.
    side->UpdateItem([&](css::LayoutItem& i_) { i_.SetFlexShrink(0); });
    auto text = std::make_shared<Text>("text", 10, 20, 12); // 200 preferred, 20 minimum
    root->AddChild(side);
    root->AddChild(text);
    Layout(*root, 250, 100);
    // The text shrinks from 200 to the 100 that remain, which holds five of its ten words a line.
    // The height must come from measuring again at that width: two lines of 12.
    EXPECT_RECT(*text, 150, 0, 100, 24);
    // With no width limit the text goes back to one line, and 12 exceeds the 10 of side.
    EXPECT_EQ(MeasureUnbounded(*root).height, 12.0f);
}

} // namespace
