// Relative offsets and absolutely positioned boxes.
#include "layout_test_util.h"

namespace {

using namespace layout_test;

// Zero for both sizes leaves them automatic: the box at 88 px below a spacer, for one, gets no
// width and still stretches between its left and right offsets.
std::shared_ptr<Box> Positioned(const std::string& id, css::Position kind)
{
    auto e = MakeBox(id, 0, 0);
    e->SetPosition(kind);
    return e;
}

TEST(Positioned, RightAndBottomAnchorToTheFarEdges)
{
    auto root = MakeBox("root", 0, 0);
    auto abs = Positioned("abs", css::Position::Absolute);
    // SetOffsets takes top, right, bottom, left. With both far edges given, x = 200 - 10 - 50 =
    // 140 and y = 100 - 5 - 20 = 75.
    abs->SetOffsets(Dimension::Auto(), Dimension::Px(10), Dimension::Px(5), Dimension::Auto());
    abs->SetWidth(Dimension::Px(50));
    abs->SetHeight(Dimension::Px(20));
    root->AddChild(abs);
    Layout(*root, 200, 100);
    EXPECT_RECT(*abs, 140, 75, 50, 20);
}

TEST(Positioned, OverConstrainedIgnoresRight)
{
    auto root = MakeBox("root", 0, 0);
    auto abs = Positioned("abs", css::Position::Absolute);
    // Left 30, width 50 and right 10 cannot all hold in 200 px. Left and width are kept, so x
    // stays 30 instead of the 140 that the right offset would give.
    abs->SetOffsets(Dimension::Px(0), Dimension::Px(10), Dimension::Auto(), Dimension::Px(30));
    abs->SetWidth(Dimension::Px(50));
    abs->SetHeight(Dimension::Px(20));
    root->AddChild(abs);
    Layout(*root, 200, 100);
    EXPECT_RECT(*abs, 30, 0, 50, 20);
}

TEST(Positioned, AutoWidthShrinksToFit)
{
    auto root = MakeBox("root", 0, 0);
    auto abs = std::make_shared<Text>("abs", 10, 20, 12);
    abs->SetPosition(css::Position::Absolute);
    abs->SetOffsets(Dimension::Px(0), Dimension::Auto(), Dimension::Auto(), Dimension::Px(120));
    root->AddChild(abs);
    Layout(*root, 300, 100);
    // 180 px are left of the 200 px preferred width: nine words a line, two lines.
    EXPECT_RECT(*abs, 120, 0, 180, 24);
}

TEST(Positioned, PercentOffsetsAndSizes)
{
    auto root = MakeBox("root", 0, 0);
    auto abs = Positioned("abs", css::Position::Absolute);
    // Horizontal percentages resolve against the width and vertical ones against the height: left
    // is 25% of 200 = 50, top is 10% of 100 = 10, and the size is 100 by 50.
    abs->SetOffsets(Dimension::Percent(10), Dimension::Auto(), Dimension::Auto(), Dimension::Percent(25));
    abs->SetWidth(Dimension::Percent(50));
    abs->SetHeight(Dimension::Percent(50));
    root->AddChild(abs);
    Layout(*root, 200, 100);
    EXPECT_RECT(*abs, 50, 10, 100, 50);
}

TEST(Positioned, StaticPositionWhenNoOffsetsAreGiven)
{
    auto root = MakeBox("root", 0, 0);
    root->SetPadding(css::Edge::Left, Dimension::Px(7));
    auto first = MakeBox("first", 0, 30);
    auto abs = Positioned("abs", css::Position::Absolute);
    abs->SetWidth(Dimension::Px(10));
    abs->SetHeight(Dimension::Px(10));
    auto after = MakeBox("after", 0, 5);
    // The order matters. The absolute box sits between the two others, so with no offsets it lands
    // where the flow has got to: x = 7 after the root's padding, y = 30 below the first box. The
    // last box starts at the same point.
    for (auto& e : {first, abs, after}) {
        root->AddChild(e);
    }
    Layout(*root, 200, 100);
    EXPECT_RECT(*abs, 7, 30, 10, 10);
    EXPECT_RECT(*after, 7, 30, 193, 5); // takes no room in the flow
}

TEST(Positioned, ContainingBlockIsTheNearestPositionedAncestor)
{
    auto root = MakeBox("root", 0, 0);
    root->SetBorder(css::Edges<float>::All(3));
    auto spacer = MakeBox("spacer", 0, 50);
    auto wrapper = MakeBox("wrapper", 0, 20); // static: not a containing block
    wrapper->SetMargin(css::Edge::Left, Dimension::Px(40));
    auto abs = Positioned("abs", css::Position::Absolute);
    // Left and right are both zero and the width is automatic, so the box takes the full width of
    // its containing block: 194 px from the root here, 154 px once the wrapper becomes the
    // containing block.
    abs->SetOffsets(Dimension::Px(0), Dimension::Px(0), Dimension::Auto(), Dimension::Px(0));
    abs->SetHeight(Dimension::Px(10));
    wrapper->AddChild(abs);
    root->AddChild(spacer);
    root->AddChild(wrapper);
    Layout(*root, 200, 100);
    // Against the root's padding box (194 wide at 3,3), written relative to the wrapper at 43,53.
    EXPECT_RECT(*wrapper, 43, 53, 154, 20);
    EXPECT_RECT(*abs, -40, -50, 194, 10);
    // The root position adds the wrapper's position to the box's own: 43 - 40 = 3 and 53 - 50 = 3,
    // the inner corner of the root's border.
    EXPECT_NEAR(abs->GetRootRect().x, 3.0f, 0.01f);
    EXPECT_NEAR(abs->GetRootRect().y, 3.0f, 0.01f);

    // A relative wrapper is now the nearest positioned ancestor, although it has no offsets and
    // does not move. The second pass has the same size as the first, so the layout is invalidated
    // before it.
    wrapper->SetPosition(css::Position::Relative);
    wrapper->InvalidateLayout();
    Layout(*root, 200, 100);
    EXPECT_RECT(*abs, 0, 0, 154, 10);
}

TEST(Positioned, EscapingBoxFollowsItsContainingBlockAcrossRelayouts)
{
    auto root = MakeBox("root", 0, 0);
    auto wrapper = MakeBox("wrapper", 0, 20);
    auto abs = Positioned("abs", css::Position::Absolute);
    // Bottom and left are anchored to the root, since the wrapper is static. The y value is
    // therefore the root's height less 10: 90 at first, then 290. The test makes no invalidating
    // call in between, so a layout that skips the unchanged wrapper must still place this box
    // again.
    abs->SetOffsets(Dimension::Auto(), Dimension::Auto(), Dimension::Px(0), Dimension::Px(0));
    abs->SetWidth(Dimension::Px(10));
    abs->SetHeight(Dimension::Px(10));
    wrapper->AddChild(abs);
    root->AddChild(wrapper);
    Layout(*root, 200, 100);
    EXPECT_RECT(*abs, 0, 90, 10, 10);
    // Only the root's height changes; the wrapper keeps its rect.
    Layout(*root, 200, 300);
    EXPECT_RECT(*abs, 0, 290, 10, 10);
}

TEST(Positioned, FixedUsesTheViewportFromAnyDepth)
{
    css::LayoutContext ctx;
    ctx.viewportWidth = 800;
    ctx.viewportHeight = 600;
    auto root = MakeBox("root", 0, 0);
    auto wrapper = MakeBox("wrapper", 0, 0);
    // Being positioned does not make the wrapper the containing block of a fixed box, as it would
    // for an absolute one.
    wrapper->SetPosition(css::Position::Relative);
    wrapper->SetMargin(css::Edge::Top, Dimension::Px(30));
    wrapper->SetPadding(css::Edge::Top, Dimension::Px(1));
    auto fix = Positioned("fix", css::Position::Fixed);
    fix->SetOffsets(Dimension::Auto(), Dimension::Px(0), Dimension::Px(0), Dimension::Auto());
    fix->SetWidth(Dimension::Px(100));
    fix->SetHeight(Dimension::Px(50));
    wrapper->AddChild(fix);
    root->AddChild(wrapper);
    Layout(*root, 200, 100, ctx);
    // In the viewport the box is at x = 800 - 100 = 700 and y = 600 - 50 = 550. Its own rect is
    // relative to the wrapper's outer corner at y = 30, hence 520; the wrapper's padding does not
    // enter.
    EXPECT_RECT(*fix, 700, 520, 100, 50);
    EXPECT_NEAR(fix->GetRootRect().x, 700.0f, 0.01f);
    EXPECT_NEAR(fix->GetRootRect().y, 550.0f, 0.01f);
}

TEST(Positioned, FixedWithoutViewportUsesTheRoot)
{
    auto root = MakeBox("root", 0, 0);
    auto fix = Positioned("fix", css::Position::Fixed);
    // Four zero offsets with automatic sizes stretch the box over the whole root, which stands in
    // when the context gives no viewport size.
    fix->SetOffsets(Dimension::Px(0), Dimension::Px(0), Dimension::Px(0), Dimension::Px(0));
    root->AddChild(fix);
    Layout(*root, 320, 240);
    EXPECT_RECT(*fix, 0, 0, 320, 240);
}

TEST(Positioned, RelativeRightAndBottomShiftBackwards)
{
    auto root = MakeBox("root", 0, 0);
    auto a = MakeBox("a", 0, 10);
    a->SetPosition(css::Position::Relative);
    a->SetOffsets(Dimension::Auto(), Dimension::Px(5), Dimension::Px(3), Dimension::Auto());
    auto b = MakeBox("b", 0, 10);
    b->SetPosition(css::Position::Relative);
    // Left is 10% of 200 = 20. Top adds 2 to the flow position of 10, which shows that the shift
    // of the first box by -3 does not move its sibling.
    b->SetOffsets(Dimension::Px(2), Dimension::Px(100), Dimension::Px(100), Dimension::Percent(10));
    root->AddChild(a);
    root->AddChild(b);
    Layout(*root, 200, 100);
    EXPECT_RECT(*a, -5, -3, 200, 10);
    EXPECT_RECT(*b, 20, 12, 200, 10); // left and top win over right and bottom
}

TEST(Positioned, AbsoluteUiIsPlacedInItsParentAndGrowsIt)
{
    auto root = MakeBox("root", 0, 0);
    root->SetDisplay(css::Display::Flex);
    auto panel = MakeBox("panel", 0, 0);
    panel->SetPadding(css::Edges<Dimension>::All(Dimension::Px(4)));
    auto ui = Positioned("ui", css::Position::AbsoluteUI);
    ui->SetOffsets(Dimension::Px(30), Dimension::Auto(), Dimension::Auto(), Dimension::Px(20));
    ui->SetWidth(Dimension::Px(50));
    ui->SetHeight(Dimension::Px(10));
    // The right margin counts towards the parent's automatic width, although it does not move the
    // box itself.
    ui->SetMargin(css::Edge::Right, Dimension::Px(6));
    panel->AddChild(ui);
    root->AddChild(MakeBox("before", 15, 5));
    root->AddChild(panel);
    Layout(*root, 300, 100);
    // Auto-sized item: content 20 + 50 + 6 - 4 = 72, plus padding.
    EXPECT_RECT(*panel, 15, 0, 80, 100);
    // The offsets run from the panel's outer corner, so its 4 px padding is not added to 20 and
    // 30.
    EXPECT_RECT(*ui, 20, 30, 50, 10);
}

TEST(Positioned, AbsoluteUiWithRightOffsetNeedsItsWidth)
{
    auto root = MakeBox("root", 0, 0);
    auto ui = Positioned("ui", css::Position::AbsoluteUI);
    ui->SetOffsets(Dimension::Auto(), Dimension::Px(5), Dimension::Auto(), Dimension::Auto());
    ui->SetWidth(Dimension::Px(30));
    ui->SetHeight(Dimension::Px(8));
    root->AddChild(ui);
    // With no limit on the width, the right offset has no edge to count from, so it is added to
    // the box's own width: 30 + 5 = 35. In 100 px it anchors as usual: x = 100 - 5 - 30 = 65.
    const auto size = MeasureUnbounded(*root);
    EXPECT_EQ(size.width, 35.0f);
    EXPECT_EQ(size.height, 8.0f);
    Layout(*root, 100, 50);
    EXPECT_RECT(*ui, 65, 0, 30, 8);
}

} // namespace
