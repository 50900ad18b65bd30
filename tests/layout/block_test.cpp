// Block flow: stacking, margin collapsing, auto margins, box model, percentages.
#include "layout_test_util.h"

namespace {

using namespace layout_test;

// A block with no content of its own. The size passed to Layout in each test is the space its
// children get.
std::shared_ptr<Box> Root()
{
    return MakeBox("root", 0, 0);
}

// Of two positive margins the larger wins, of two negative ones the more negative, and a mixed
// pair is added. So 20 and 10 give 20, -10 and -5 give -10, and 20 and -5 give 15.
TEST(BlockFlow, AdjacentSiblingMarginsCollapse)
{
    struct Case {
        float bottomOfFirst;
        float topOfSecond;
        float gap;
    };
    const Case cases[] = {{20, 10, 20}, {10, 20, 20}, {20, -5, 15}, {-10, -5, -10}, {0, 0, 0}, {-4, 10, 6}};
    for (const Case& c : cases) {
        auto root = Root();
        auto a = MakeBox("a", 0, 30);
        auto b = MakeBox("b", 0, 30);
        a->SetMargin(css::Edge::Bottom, Dimension::Px(c.bottomOfFirst));
        b->SetMargin(css::Edge::Top, Dimension::Px(c.topOfSecond));
        root->AddChild(a);
        root->AddChild(b);
        Layout(*root, 300, 200);
        // The first box is 30 high, so the second starts at 30 plus the collapsed gap, for example
        // 50 for the first case and 20 for -10 / -5.
        EXPECT_NEAR(b->ComputedRect().y, 30 + c.gap, 0.01f) << c.bottomOfFirst << " / " << c.topOfSecond;
    }
}

// With neither padding nor border between them, 5 and 15 collapse to 15, and the result lies above
// the wrapper. Rectangles are relative to the parent, so the child sits at 0 in a wrapper only 10
// high.
TEST(BlockFlow, FirstChildMarginCollapsesWithParent)
{
    auto root = Root();
    auto wrapper = MakeBox("wrapper", 0, 0);
    wrapper->SetMargin(css::Edge::Top, Dimension::Px(5));
    auto child = MakeBox("child", 0, 10);
    child->SetMargin(css::Edge::Top, Dimension::Px(15));
    wrapper->AddChild(child);
    root->AddChild(wrapper);
    Layout(*root, 300, 200);
    EXPECT_RECT(*wrapper, 0, 15, 300, 10);
    EXPECT_RECT(*child, 0, 0, 300, 10);
}

// The 4 px of padding keep the two margins apart. The wrapper moves down by its own 5, the child
// starts at 4 + 15 = 19, and the wrapper is 4 + 15 + 10 = 29 high.
TEST(BlockFlow, PaddingStopsParentChildCollapse)
{
    auto root = Root();
    auto wrapper = MakeBox("wrapper", 0, 0);
    wrapper->SetMargin(css::Edge::Top, Dimension::Px(5));
    wrapper->SetPadding(css::Edge::Top, Dimension::Px(4));
    auto child = MakeBox("child", 0, 10);
    child->SetMargin(css::Edge::Top, Dimension::Px(15));
    wrapper->AddChild(child);
    root->AddChild(wrapper);
    Layout(*root, 300, 200);
    EXPECT_RECT(*wrapper, 0, 5, 300, 29);
    EXPECT_RECT(*child, 0, 19, 300, 10);
}

// The child's 15 leaves the wrapper through its bottom edge and meets the 6 of the next box. The
// larger remains, so "after" starts at 10 + 15 = 25 while the wrapper stays 10 high.
TEST(BlockFlow, LastChildBottomMarginPassesToTheNextSibling)
{
    auto root = Root();
    auto wrapper = MakeBox("wrapper", 0, 0);
    auto child = MakeBox("child", 0, 10);
    child->SetMargin(css::Edge::Bottom, Dimension::Px(15));
    wrapper->AddChild(child);
    auto after = MakeBox("after", 0, 10);
    after->SetMargin(css::Edge::Top, Dimension::Px(6));
    root->AddChild(wrapper);
    root->AddChild(after);
    Layout(*root, 300, 200);
    EXPECT_RECT(*wrapper, 0, 0, 300, 10);
    EXPECT_RECT(*after, 0, 25, 300, 10);
}

// Margins collapse out of an inner block but not out of the root, whose measured height includes
// them: 15 + 10 + 7 = 32.
TEST(BlockFlow, RootKeepsChildMarginsInside)
{
    auto root = Root();
    auto child = MakeBox("child", 0, 10);
    child->SetMargin(css::Edge::Top, Dimension::Px(15));
    child->SetMargin(css::Edge::Bottom, Dimension::Px(7));
    root->AddChild(child);
    EXPECT_EQ(MeasureUnbounded(*root).height, 32.0f);
    Layout(*root, 300, 200);
    EXPECT_RECT(*child, 0, 15, 300, 10);
}

// A block without height lets its own top and bottom margins meet, and they join those of its
// neighbours. From 10, 20, 5 and 15 a single 20 remains, so b starts at 10 + 20 = 30.
TEST(BlockFlow, EmptyBlockMarginsCollapseThrough)
{
    auto root = Root();
    auto a = MakeBox("a", 0, 10);
    a->SetMargin(css::Edge::Bottom, Dimension::Px(10));
    auto empty = MakeBox("empty", 0, 0);
    empty->SetMargin(css::Edge::Top, Dimension::Px(20));
    empty->SetMargin(css::Edge::Bottom, Dimension::Px(5));
    auto b = MakeBox("b", 0, 10);
    b->SetMargin(css::Edge::Top, Dimension::Px(15));
    for (auto& e : {a, empty, b}) {
        root->AddChild(e);
    }
    Layout(*root, 300, 200);
    EXPECT_NEAR(b->ComputedRect().y, 30.0f, 0.01f);
}

// The container's own margin collapses with its sibling's, 12 against 8, so it starts at 10 + 12 =
// 22. The item's 30 stays inside and makes the container 30 + 10 = 40 high.
TEST(BlockFlow, FlexChildMarginsStillCollapseWithSiblings)
{
    auto root = Root();
    auto a = MakeBox("a", 0, 10);
    a->SetMargin(css::Edge::Bottom, Dimension::Px(12));
    auto flex = MakeFlex(css::FlexDirection::Row);
    flex->SetMargin(css::Edge::Top, Dimension::Px(8));
    auto inner = MakeBox("inner", 20, 10);
    inner->SetMargin(css::Edge::Top, Dimension::Px(30)); // inside a flex container: never collapses outward
    flex->AddChild(inner);
    root->AddChild(a);
    root->AddChild(flex);
    Layout(*root, 300, 200);
    EXPECT_RECT(*flex, 0, 22, 300, 40);
    EXPECT_RECT(*inner, 0, 30, 20, 10);
}

// A root 300 wide leaves 200 beside a box of 100. Two auto margins halve that, a single one takes
// it whole. In the last case the box is wider than the root, so auto margins become 0 and it
// starts at the left edge instead of at -50.
TEST(BlockFlow, AutoMarginsPlaceBlocksOfFixedWidth)
{
    struct Case {
        bool leftAuto;
        bool rightAuto;
        float width;
        float x;
    };
    const Case cases[] = {{true, true, 100, 100}, {true, false, 100, 200}, {false, true, 100, 0}, {true, true, 400, 0}};
    for (const Case& c : cases) {
        auto root = Root();
        auto child = MakeBox("child", 0, 10);
        child->SetWidth(Dimension::Px(c.width));
        if (c.leftAuto) {
            child->SetMargin(css::Edge::Left, Dimension::Auto());
        }
        if (c.rightAuto) {
            child->SetMargin(css::Edge::Right, Dimension::Auto());
        }
        root->AddChild(child);
        Layout(*root, 300, 100);
        EXPECT_RECT(*child, c.x, 0, c.width, 10);
    }
}

// The root's border of 2 and padding of 10 put both boxes at 12. A content-box width of 100 grows
// by its padding to 120; a border-box width stays 100 and leaves 80 for the child.
TEST(BlockFlow, PaddingBorderAndBoxSizing)
{
    auto root = Root();
    root->SetPadding(css::Edges<Dimension>::All(Dimension::Px(10)));
    root->SetBorder(css::Edges<float>::All(2));
    auto content = MakeBox("content-box", 0, 0);
    content->SetWidth(Dimension::Px(100));
    content->SetPadding(css::Edge::Left, Dimension::Px(10));
    content->SetPadding(css::Edge::Right, Dimension::Px(10));
    auto borderBox = MakeBox("border-box", 0, 0);
    borderBox->SetBoxSizing(css::BoxSizing::BorderBox);
    borderBox->SetWidth(Dimension::Px(100));
    borderBox->SetPadding(css::Edge::Left, Dimension::Px(10));
    borderBox->SetPadding(css::Edge::Right, Dimension::Px(10));
    auto inner = MakeBox("inner", 0, 5);
    borderBox->AddChild(inner);
    root->AddChild(content);
    root->AddChild(borderBox);
    Layout(*root, 300, 200);
    EXPECT_RECT(*content, 12, 12, 120, 0);
    // The same y as the box before it, because that one has no height.
    EXPECT_RECT(*borderBox, 12, 12, 100, 5);
    EXPECT_RECT(*inner, 10, 0, 80, 5);
}

// Auto widths start from the root's 300: a maximum of 150 cuts it down, a minimum of 400 raises it
// past the root's edge. Heights start from the content's 10, and the y values add up the clamped
// heights: 10, 20, then 70.
TEST(BlockFlow, MinAndMaxSizesClamp)
{
    auto root = Root();
    auto narrow = MakeBox("narrow", 0, 10);
    narrow->SetMaxWidth(Dimension::Px(150));
    auto wide = MakeBox("wide", 0, 10);
    wide->SetMinWidth(Dimension::Px(400));
    auto tall = MakeBox("tall", 0, 10);
    tall->SetMinHeight(Dimension::Px(50));
    auto flat = MakeBox("flat", 0, 10);
    flat->SetMaxHeight(Dimension::Px(5));
    for (auto& e : {narrow, wide, tall, flat}) {
        root->AddChild(e);
    }
    Layout(*root, 300, 200);
    EXPECT_RECT(*narrow, 0, 0, 150, 10);
    EXPECT_RECT(*wide, 0, 10, 400, 10);
    EXPECT_RECT(*tall, 0, 20, 300, 50);
    EXPECT_RECT(*flat, 0, 70, 300, 5);
}

// Both percentages of "half" have a definite base, 300 wide and 200 high, which gives 150 x 100.
// The padding takes 10 percent of the width, so the inner box starts at 30 and keeps 270.
TEST(BlockFlow, PercentagesResolveAgainstTheContainingBlock)
{
    auto root = Root();
    auto half = MakeBox("half", 0, 10);
    half->SetWidth(Dimension::Percent(50));
    half->SetHeight(Dimension::Percent(50));
    auto padded = MakeBox("padded", 0, 10);
    padded->SetPadding(css::Edge::Left, Dimension::Percent(10));
    auto inner = MakeBox("inner", 0, 4);
    padded->AddChild(inner);
    root->AddChild(half);
    root->AddChild(padded);
    Layout(*root, 300, 200);
    EXPECT_RECT(*half, 0, 0, 150, 100);
    EXPECT_RECT(*padded, 0, 100, 300, 10);
    EXPECT_RECT(*inner, 30, 0, 270, 4);
}

// The wrapper's height comes from its content, so 50 percent of it has no base to resolve against,
// and the child keeps its content height of 12.
TEST(BlockFlow, PercentHeightInAutoHeightParentActsAsAuto)
{
    auto root = Root();
    auto wrapper = MakeBox("wrapper", 0, 0);
    auto child = MakeBox("child", 0, 12);
    child->SetHeight(Dimension::Percent(50));
    wrapper->AddChild(child);
    root->AddChild(wrapper);
    Layout(*root, 300, 200);
    EXPECT_RECT(*child, 0, 0, 300, 12);
}

// The hidden box is 50 high but counts in neither result: c follows a directly at 10, and the root
// measures 20.
TEST(BlockFlow, DisplayNoneTakesNoSpace)
{
    auto root = Root();
    auto a = MakeBox("a", 0, 10);
    auto hidden = MakeBox("hidden", 0, 50);
    hidden->SetDisplay(css::Display::None);
    auto c = MakeBox("c", 0, 10);
    for (auto& e : {a, hidden, c}) {
        root->AddChild(e);
    }
    Layout(*root, 300, 200);
    EXPECT_RECT(*c, 0, 10, 300, 10);
    EXPECT_EQ(MeasureUnbounded(*root).height, 20.0f);
}

// Margins count towards the widest child: b needs 50 + 40 = 90, more than the 70 of a. The heights
// simply add up, 25 + 10 = 35.
TEST(BlockFlow, ShrinkToFitUsesTheWidestChild)
{
    auto root = Root();
    root->AddChild(MakeBox("a", 70, 25));
    auto b = MakeBox("b", 40, 10);
    b->SetMargin(css::Edge::Left, Dimension::Px(50));
    root->AddChild(b);
    const auto size = MeasureUnbounded(*root);
    EXPECT_EQ(size.width, 90.0f);
    EXPECT_EQ(size.height, 35.0f);
}

// The same tree is laid out twice, so the height must follow the new width both ways and not stay
// at the 36 of the first pass.
TEST(BlockFlow, WrappingContentGetsTallerWhenNarrower)
{
    auto root = Root();
    auto text = std::make_shared<Text>("text", 10, 20, 12); // 200 wide on one line
    root->AddChild(text);
    Layout(*root, 90, 500);
    EXPECT_RECT(*text, 0, 0, 90, 36); // four words a line, three lines
    Layout(*root, 300, 500);
    EXPECT_RECT(*text, 0, 0, 300, 12);
}

} // namespace
