// Flexbox beyond layoutcheck's catalogue.
#include "layout_test_util.h"

namespace {

using namespace layout_test;
using css::AlignContent;
using css::AlignItems;
using css::FlexDirection;
using css::FlexWrap;
using css::JustifyContent;

css::FlexLayout& Settings(const std::shared_ptr<Box>& e) {
    return *e->layout.Flex();
}

std::vector<std::shared_ptr<Box>> AddBoxes(const std::shared_ptr<Box>& parent, int n, float w, float h) {
    std::vector<std::shared_ptr<Box>> out;
    for (int i = 0; i < n; ++i) {
        out.push_back(MakeBox(std::string(1, static_cast<char>('a' + i)), w, h));
        parent->AddChild(out.back());
    }
    return out;
}

TEST(Flex, RowReverseStartsAtTheRight) {
    auto root = MakeFlex(FlexDirection::RowReverse);
    auto items = AddBoxes(root, 2, 50, 20);
    Layout(*root, 300, 100);
    EXPECT_RECT(*items[0], 250, 0, 50, 100);
    EXPECT_RECT(*items[1], 200, 0, 50, 100);
}

TEST(Flex, ColumnReverseStartsAtTheBottom) {
    auto root = MakeFlex(FlexDirection::ColumnReverse);
    auto a = MakeBox("a", 0, 20);
    auto b = MakeBox("b", 0, 30);
    root->AddChild(a);
    root->AddChild(b);
    Layout(*root, 100, 200);
    EXPECT_RECT(*a, 0, 180, 100, 20);
    EXPECT_RECT(*b, 0, 150, 100, 30);
}

TEST(Flex, JustifyContentValues) {
    struct Case {
        JustifyContent justify;
        FlexDirection direction;
        float x[3];
    };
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
        Settings(root).justifyContent = c.justify;
        Settings(root).alignItems = AlignItems::FlexStart;
        auto items = AddBoxes(root, 3, 50, 20);
        Layout(*root, 300, 100);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(items[static_cast<std::size_t>(i)]->computedRect.x, c.x[i], 0.01f)
                << "justify " << static_cast<int>(c.justify) << " item " << i;
        }
    }
}

TEST(Flex, SpaceBetweenWithOneItemOrOverflowStartsAtTheStart) {
    auto root = MakeFlex(FlexDirection::Row);
    Settings(root).justifyContent = JustifyContent::SpaceBetween;
    auto only = MakeBox("only", 50, 20);
    root->AddChild(only);
    Layout(*root, 300, 100);
    EXPECT_NEAR(only->computedRect.x, 0.0f, 0.01f);
    Settings(root).justifyContent = JustifyContent::SpaceAround;
    root->InvalidateLayout();
    Layout(*root, 300, 100);
    EXPECT_NEAR(only->computedRect.x, 125.0f, 0.01f);
}

TEST(Flex, AlignItemsAndAlignSelf) {
    auto root = MakeFlex(FlexDirection::Row);
    Settings(root).alignItems = AlignItems::Center;
    auto items = AddBoxes(root, 3, 50, 20);
    items[1]->item.SetAlignSelf(css::AlignSelf::FlexStart);
    items[2]->item.SetAlignSelf(css::AlignSelf::FlexEnd);
    Layout(*root, 300, 100);
    EXPECT_RECT(*items[0], 0, 40, 50, 20);
    EXPECT_RECT(*items[1], 50, 0, 50, 20);
    EXPECT_RECT(*items[2], 100, 80, 50, 20);
}

TEST(Flex, StretchRespectsMaxCrossSizeAndMargins) {
    auto root = MakeFlex(FlexDirection::Row);
    auto a = MakeBox("a", 10, 5);
    a->maxHeight = Dimension::Px(60);
    auto b = MakeBox("b", 10, 5);
    b->margin.top = Dimension::Px(10);
    b->margin.bottom = Dimension::Px(15);
    root->AddChild(a);
    root->AddChild(b);
    Layout(*root, 300, 100);
    EXPECT_RECT(*a, 0, 0, 10, 60);
    EXPECT_RECT(*b, 10, 10, 10, 75);
}

TEST(Flex, ShrinkIsWeightedByBaseSize) {
    auto root = MakeFlex(FlexDirection::Row);
    auto a = MakeBox("a", 0, 10);
    a->width = Dimension::Px(100);
    auto b = MakeBox("b", 0, 10);
    b->width = Dimension::Px(300);
    root->AddChild(a);
    root->AddChild(b);
    Layout(*root, 300, 100);
    EXPECT_RECT(*a, 0, 0, 75, 100);
    EXPECT_RECT(*b, 75, 0, 225, 100);
}

TEST(Flex, AutomaticMinimumKeepsContentFromShrinking) {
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
            i->overflow = css::Overflow::Hidden;
        }
        Layout(*root, 150, 50);
        EXPECT_RECT(*items[0], 0, 0, 75, 50);
        EXPECT_RECT(*items[1], 75, 0, 75, 50);
    }
    {
        // flex: 1 1 0 with content: the content width is still the minimum...
        auto root = MakeFlex(FlexDirection::Row);
        auto item = MakeBox("item", 100, 10);
        item->item.SetFlexGrow(1).SetFlexBasis(Dimension::Px(0));
        root->AddChild(item);
        Layout(*root, 50, 50);
        EXPECT_RECT(*item, 0, 0, 100, 50);
        // ...unless min-width says otherwise.
        item->minWidth = Dimension::Px(0);
        item->InvalidateLayout();
        Layout(*root, 50, 50);
        EXPECT_RECT(*item, 0, 0, 50, 50);
    }
}

TEST(Flex, MinAndMaxViolationsFreezeItems) {
    {
        auto root = MakeFlex(FlexDirection::Row);
        auto items = AddBoxes(root, 3, 0, 10);
        for (auto& i : items) {
            i->item.SetFlexGrow(1);
        }
        items[0]->maxWidth = Dimension::Px(50);
        Layout(*root, 300, 50);
        EXPECT_NEAR(items[0]->computedRect.width, 50.0f, 0.01f);
        EXPECT_NEAR(items[1]->computedRect.width, 125.0f, 0.01f);
        EXPECT_NEAR(items[2]->computedRect.x, 175.0f, 0.01f);
    }
    {
        auto root = MakeFlex(FlexDirection::Row);
        auto items = AddBoxes(root, 3, 0, 10);
        for (auto& i : items) {
            i->item.SetFlexGrow(1);
        }
        items[0]->minWidth = Dimension::Px(150);
        Layout(*root, 300, 50);
        EXPECT_NEAR(items[0]->computedRect.width, 150.0f, 0.01f);
        EXPECT_NEAR(items[1]->computedRect.width, 75.0f, 0.01f);
        EXPECT_NEAR(items[2]->computedRect.width, 75.0f, 0.01f);
    }
}

TEST(Flex, GrowFactorsBelowOneLeaveSpaceFree) {
    auto root = MakeFlex(FlexDirection::Row);
    auto items = AddBoxes(root, 2, 0, 10);
    items[0]->item.SetFlexGrow(0.25f);
    items[1]->item.SetFlexGrow(0.25f);
    Layout(*root, 200, 50);
    EXPECT_NEAR(items[0]->computedRect.width, 50.0f, 0.01f);
    EXPECT_NEAR(items[1]->computedRect.x, 50.0f, 0.01f);
    EXPECT_NEAR(items[1]->computedRect.width, 50.0f, 0.01f);
}

TEST(Flex, WrappedLinesAndAlignContent) {
    struct Case {
        FlexWrap wrap;
        AlignContent align;
        float rowGap;
        float firstLineY;
        float secondLineY;
        float height;
    };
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
        Settings(root).alignContent = c.align;
        Settings(root).rowGap = Dimension::Px(c.rowGap);
        auto items = AddBoxes(root, 4, 80, 30);
        Layout(*root, 200, 100);
        EXPECT_RECT(*items[0], 0, c.firstLineY, 80, c.height);
        EXPECT_RECT(*items[1], 80, c.firstLineY, 80, c.height);
        EXPECT_RECT(*items[2], 0, c.secondLineY, 80, c.height);
    }
}

TEST(Flex, ColumnWrapBreaksAtTheDefiniteHeight) {
    auto root = MakeFlex(FlexDirection::Column, FlexWrap::Wrap);
    Settings(root).alignContent = AlignContent::FlexStart;
    Settings(root).alignItems = AlignItems::FlexStart;
    auto items = AddBoxes(root, 3, 50, 40);
    Layout(*root, 200, 100);
    EXPECT_RECT(*items[0], 0, 0, 50, 40);
    EXPECT_RECT(*items[1], 0, 40, 50, 40);
    EXPECT_RECT(*items[2], 50, 0, 50, 40);
}

TEST(Flex, OrderChangesPlacementNotTreeOrder) {
    auto root = MakeFlex(FlexDirection::Row);
    auto items = AddBoxes(root, 3, 50, 10);
    items[0]->item.SetOrder(2);
    items[2]->item.SetOrder(1);
    Layout(*root, 300, 50);
    EXPECT_NEAR(items[1]->computedRect.x, 0.0f, 0.01f);
    EXPECT_NEAR(items[2]->computedRect.x, 50.0f, 0.01f);
    EXPECT_NEAR(items[0]->computedRect.x, 100.0f, 0.01f);
    EXPECT_EQ(root->GetChild(0), items[0]);
}

TEST(Flex, AutoMarginsTakeFreeSpaceFirst) {
    auto root = MakeFlex(FlexDirection::Row);
    Settings(root).justifyContent = JustifyContent::Center;  // no effect: margins take it all
    auto items = AddBoxes(root, 2, 50, 20);
    items[1]->margin.left = Dimension::Auto();
    items[0]->margin.top = Dimension::Auto();
    Layout(*root, 300, 100);
    EXPECT_RECT(*items[0], 0, 80, 50, 20);
    EXPECT_RECT(*items[1], 250, 0, 50, 100);
}

TEST(Flex, BaselineAlignment) {
    auto root = MakeFlex(FlexDirection::Row);
    Settings(root).alignItems = AlignItems::Baseline;
    auto a = MakeBox("a", 20, 30);
    a->contentBaseline = 25.0f;
    auto b = MakeBox("b", 20, 10);
    b->contentBaseline = 8.0f;
    auto c = MakeBox("c", 20, 12);  // no baseline: its bottom edge
    for (auto& e : {a, b, c}) {
        root->AddChild(e);
    }
    Layout(*root, 300, 100);
    EXPECT_RECT(*a, 0, 0, 20, 30);
    EXPECT_RECT(*b, 20, 17, 20, 10);
    EXPECT_RECT(*c, 40, 13, 20, 12);
}

TEST(Flex, PercentBasisAndGaps) {
    auto root = MakeFlex(FlexDirection::Row);
    Settings(root).columnGap = Dimension::Percent(5);
    auto items = AddBoxes(root, 2, 0, 10);
    items[0]->item.SetFlexBasis(Dimension::Percent(25));
    items[1]->item.SetFlexBasis(Dimension::Px(30));
    Layout(*root, 400, 50);
    EXPECT_RECT(*items[0], 0, 0, 100, 50);
    EXPECT_RECT(*items[1], 120, 0, 30, 50);
}

TEST(Flex, NestedColumnFillsStretchedRow) {
    auto root = MakeFlex(FlexDirection::Row);
    auto column = MakeFlex(FlexDirection::Column);
    column->item.SetFlexGrow(1);
    auto items = AddBoxes(column, 2, 0, 0);
    for (auto& i : items) {
        i->item.SetFlexGrow(1);
    }
    root->AddChild(MakeBox("side", 40, 10));
    root->AddChild(column);
    Layout(*root, 300, 100);
    EXPECT_RECT(*column, 40, 0, 260, 100);
    EXPECT_RECT(*items[0], 0, 0, 260, 50);
    EXPECT_RECT(*items[1], 0, 50, 260, 50);
}

TEST(Flex, IntrinsicSizeOfContainers) {
    auto column = MakeFlex(FlexDirection::Column);
    Settings(column).rowGap = Dimension::Px(5);
    column->AddChild(MakeBox("a", 30, 10));
    column->AddChild(MakeBox("b", 50, 20));
    const auto c = MeasureUnbounded(*column);
    EXPECT_EQ(c.width, 50.0f);
    EXPECT_EQ(c.height, 35.0f);

    auto row = MakeFlex(FlexDirection::Row);
    Settings(row).columnGap = Dimension::Px(5);
    row->AddChild(MakeBox("a", 30, 10));
    row->AddChild(MakeBox("b", 50, 20));
    const auto r = MeasureUnbounded(*row);
    EXPECT_EQ(r.width, 85.0f);
    EXPECT_EQ(r.height, 20.0f);
}

TEST(Flex, WrappingTextIsMeasuredAtItsFlexedWidth) {
    auto root = MakeFlex(FlexDirection::Row);
    Settings(root).alignItems = AlignItems::FlexStart;
    auto side = MakeBox("side", 0, 10);
    side->width = Dimension::Px(150);
    side->item.SetFlexShrink(0);
    auto text = std::make_shared<Text>("text", 10, 20, 12);  // 200 preferred, 20 minimum
    root->AddChild(side);
    root->AddChild(text);
    Layout(*root, 250, 100);
    EXPECT_RECT(*text, 150, 0, 100, 24);
    EXPECT_EQ(MeasureUnbounded(*root).height, 12.0f);
}

}  // namespace
