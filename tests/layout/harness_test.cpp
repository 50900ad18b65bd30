// layoutcheck's comparison rules and output lines.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "layoutcheck_harness.h"

namespace {

using namespace layoutcheck;

// The counters are globals that the expect functions add to. Resetting them before each test lets
// the exact counts below hold in whatever order the tests run.
class HarnessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_pass = 0;
        g_fail = 0;
    }
};

// Differences of 0.04 match in both directions, while 0.05 itself does not. A NaN on either side
// must count as a mismatch, so a broken layout value cannot pass unnoticed.
TEST_F(HarnessTest, ToleranceIsStrictlyBelowFiveHundredths)
{
    struct Case {
        float actual;
        float expected;
        bool match;
    };
    const Case cases[] = {
        {10.04f, 10.0f, true},
        {9.96f, 10.0f, true},
        {0.05f, 0.0f, false}, // exactly 0.05f in single precision
        {-0.05f, 0.0f, false},
        {10.2f, 10.0f, false},
        {std::numeric_limits<float>::quiet_NaN(), 0.0f, false},
        {0.0f, std::numeric_limits<float>::quiet_NaN(), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(closeEnough(c.actual, c.expected), c.match) << c.actual << " vs " << c.expected;
    }
}

TEST_F(HarnessTest, PassLineShowsActualValuesRounded)
{
    // 1.04 and 99.96 are within tolerance of 1 and 100 and print as 1.0 and 100.0, since the line
    // rounds to one decimal.
    const TavixCanvas::CSSLayout::Rect2D<float> r{1.04f, 2.0f, 3.0f, 99.96f};
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(expectRect("label x", r, 1, 2, 3, 100));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "  [PASS] label x = (1.0, 2.0, 3.0, 100.0)\n");
    EXPECT_EQ(g_pass, 1);
    EXPECT_EQ(g_fail, 0);
}

// Three values match and only the height is NaN, yet the whole rect fails with a single line. All
// four values are printed on both sides, with the bad one as "nan".
TEST_F(HarnessTest, FailLineShowsExpectedBeforeActual)
{
    const TavixCanvas::CSSLayout::Rect2D<float> r{0, 0, 10, std::numeric_limits<float>::quiet_NaN()};
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(expectRect("r", r, 0, 0, 10, 20));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "  [FAIL] r: expected (0.0, 0.0, 10.0, 20.0) got (0.0, 0.0, 10.0, nan)\n");
    EXPECT_EQ(g_fail, 1);
}

// Each function runs once with a match and once with a mismatch, so both counters end at 2. The
// actual value is passed before the expected one, but the failure line prints them the other way
// round.
TEST_F(HarnessTest, MeasuredAndIntegerLines)
{
    const TavixCanvas::CSSLayout::Size2D<float> measured{40.0f, 60.0f};
    ::testing::internal::CaptureStdout();
    expectMeasured("root", measured, 40, 60);
    expectMeasured("root", measured, 40, 61);
    expectInt("count", 2, 2);
    expectInt("count", -1, 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "  [PASS] root measured = (40.0, 60.0)\n"
              "  [FAIL] root: expected measured (40.0, 61.0) got (40.0, 60.0)\n"
              "  [PASS] count = 2\n"
              "  [FAIL] count: expected 1 got -1\n");
    EXPECT_EQ(g_pass, 2);
    EXPECT_EQ(g_fail, 2);
}

// Reads what a Leaf's ComputeIntrinsicSizes wrote.
class ProbedLeaf : public Leaf {
public:
    using Leaf::Leaf;
    float MinContentWidth() const { return minContentWidth; }
    float MaxContentHeight() const { return maxContentHeight; }
};

// The second call offers 1 px, far less than the leaf's 80, and a different viewport. Both results
// must still be 80 x 30, so a leaf neither shrinks nor wraps.
TEST_F(HarnessTest, LeafIgnoresWidthAndContext)
{
    ProbedLeaf leaf("a", 80, 30);
    TavixCanvas::CSSLayout::LayoutContext ctx;
    ctx.viewportWidth = 5;
    const auto a = leaf.MeasureOwnContent(std::nullopt, {});
    const auto b = leaf.MeasureOwnContent(1.0f, ctx);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.width, 80.0f);
    EXPECT_EQ(a.height, 30.0f);
    // The content size fields are read only after this call, which has to fill them from the same
    // fixed size.
    leaf.ComputeIntrinsicSizes(ctx);
    EXPECT_EQ(leaf.MinContentWidth(), 80.0f);
    EXPECT_EQ(leaf.MaxContentHeight(), 30.0f);
}

// Different numbers for neighbouring arguments reveal a swap, such as row gap 4 and column gap 6.
// The ASSERT_NE checks stop the test before a null flex pointer would be dereferenced.
TEST_F(HarnessTest, BuildersApplySettings)
{
    namespace css = TavixCanvas::CSSLayout;
    auto flex = makeFlexRoot(css::FlexDirection::Column, css::FlexWrap::Wrap, css::JustifyContent::SpaceBetween,
                             css::AlignItems::Center, css::AlignContent::FlexStart, 4, 6);
    EXPECT_EQ(flex->id, "flex");
    EXPECT_EQ(flex->GetDisplay(), css::Display::Flex);
    ASSERT_NE(flex->GetLayout().Flex(), nullptr);
    EXPECT_EQ(flex->GetLayout().Flex()->rowGap, css::Dimension::Px(4));
    EXPECT_EQ(flex->GetLayout().Flex()->columnGap, css::Dimension::Px(6));
    auto ui = makePositionedChild("ui", css::Position::AbsoluteUI, 10, 20, 30, 40);
    EXPECT_EQ(ui->GetOffsets().left, css::Dimension::Px(10));
    EXPECT_EQ(ui->GetOffsets().top, css::Dimension::Px(20));
    // The builder sets only left and top. The opposite sides have to stay auto.
    EXPECT_TRUE(ui->GetOffsets().right.IsAuto());
    EXPECT_TRUE(ui->GetOffsets().bottom.IsAuto());
    auto child = makeFlexChild("c", 1, 2, 3, 0, css::Dimension::Px(7));
    ASSERT_NE(child->GetItem().Flex(), nullptr);
    EXPECT_EQ(child->GetItem().Flex()->grow, 3.0f);
    // A shrink of 0 differs from the CSS default of 1, so this shows that the argument was really
    // applied.
    EXPECT_EQ(child->GetItem().Flex()->shrink, 0.0f);
    EXPECT_EQ(child->GetItem().Flex()->alignSelf, css::AlignSelf::Auto);
}

} // namespace
