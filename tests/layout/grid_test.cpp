// Grid placement and track sizing beyond layoutcheck's catalogue.
#include "layout_test_util.h"

namespace {

using namespace layout_test;
using css::GridLine;
using css::GridTrackSize;

// Changes the grid settings of an element in place.
template <typename Fn> void EditGrid(const std::shared_ptr<Box>& e, Fn fn)
{
    // The callable has to take the grid layout by reference. A lambda that takes it by value would
    // edit a copy and leave the element as it was.
    e->UpdateLayout([&](css::Layout& l) { fn(l.EnsureGrid()); });
}

std::vector<GridTrackSize> Px(std::initializer_list<float> sizes)
{
    std::vector<GridTrackSize> out;
    for (float s : sizes) {
        out.push_back(GridTrackSize::Px(s));
    }
    return out;
}

// Builds an item with no content of its own, so its expected rect shows only what the tracks and
// alignment give it. The lines come in the order column start, column end, row start, row end.
std::shared_ptr<Box> Placed(const std::string& id, GridLine cs, GridLine ce, GridLine rs, GridLine re)
{
    auto e = MakeBox(id, 0, 0);
    e->UpdateItem([&](css::LayoutItem& i_) { i_.SetGridColumn(cs, ce).SetGridRow(rs, re); });
    return e;
}

TEST(Grid, NegativeLinesCountFromTheEnd)
{
    auto grid = MakeGrid(Px({100, 100, 100}), Px({40}));
    auto last = Placed("last", GridLine::Line(-2), GridLine::Line(-1), GridLine::Auto(), GridLine::Auto());
    auto whole = Placed("whole", GridLine::Line(1), GridLine::Line(-1), GridLine::Auto(), GridLine::Auto());
    grid->AddChild(last);
    grid->AddChild(whole);
    Layout(*grid, 300, 80);
    EXPECT_RECT(*last, 200, 0, 100, 40);
    EXPECT_RECT(*whole, 0, 40, 300, 0); // an implicit auto row, empty item
}

TEST(Grid, LinesBeforeTheExplicitGridAddImplicitTracks)
{
    auto grid = MakeGrid(Px({100, 100}), Px({40}));
    EditGrid(grid, [&](css::GridLayout& s_) { s_.autoColumns = GridTrackSize::Px(30); });
    auto before = Placed("before", GridLine::Line(-4), GridLine::Span(1), GridLine::Line(1), GridLine::Auto());
    auto first = Placed("first", GridLine::Line(1), GridLine::Auto(), GridLine::Line(1), GridLine::Auto());
    grid->AddChild(before);
    grid->AddChild(first);
    Layout(*grid, 300, 40);
    EXPECT_RECT(*before, 0, 0, 30, 40);
    EXPECT_RECT(*first, 30, 0, 100, 40);
}

// "a" fills columns 1 and 2, and "b" needs two columns, so it goes on to row 2. In sparse flow "c"
// carries on after "b" and lands at (200, 20). Dense flow searches again from the start and fills
// the hole at (200, 0).
TEST(Grid, SparseAndDenseAutoPlacement)
{
    for (bool dense : {false, true}) {
        auto grid = MakeGrid(Px({100, 100, 100}), {});
        EditGrid(grid, [&](css::GridLayout& s_) {
            s_.autoFlow = dense ? css::GridAutoFlow::RowDense : css::GridAutoFlow::Row;
        });
        auto a = MakeBox("a", 0, 20);
        auto b = MakeBox("b", 0, 20);
        auto c = MakeBox("c", 0, 20);
        // The span is given as the end line here and as the start line for "b". Both forms must
        // mean two columns with an automatic position.
        a->UpdateItem([&](css::LayoutItem& i_) { i_.SetGridColumn(GridLine::Auto(), GridLine::Span(2)); });
        b->UpdateItem([&](css::LayoutItem& i_) { i_.SetGridColumn(GridLine::Span(2), GridLine::Auto()); });
        for (auto& e : {a, b, c}) {
            grid->AddChild(e);
        }
        Layout(*grid, 300, 100);
        EXPECT_RECT(*a, 0, 0, 200, 20);
        EXPECT_RECT(*b, 0, 20, 200, 20);
        if (dense) {
            EXPECT_RECT(*c, 200, 0, 100, 20);
        } else {
            EXPECT_RECT(*c, 200, 20, 100, 20);
        }
    }
}

// "row2" names its row but no column. Column 1 of that row is held by "fixed", so it gets column 2
// at x 50. "free" comes first in child order, yet must not disturb the two items locked to row 2.
TEST(Grid, ItemsLockedToARowTakeTheFirstFreeColumn)
{
    auto grid = MakeGrid(Px({50, 50, 50}), Px({30, 30}));
    auto fixed = Placed("fixed", GridLine::Line(1), GridLine::Auto(), GridLine::Line(2), GridLine::Auto());
    auto row2 = Placed("row2", GridLine::Auto(), GridLine::Auto(), GridLine::Line(2), GridLine::Auto());
    auto free = MakeBox("free", 0, 0);
    for (auto& e : {free, fixed, row2}) {
        grid->AddChild(e);
    }
    Layout(*grid, 150, 60);
    EXPECT_RECT(*fixed, 0, 30, 50, 30);
    EXPECT_RECT(*row2, 50, 30, 50, 30);
    EXPECT_RECT(*free, 0, 0, 50, 30);
}

// With two rows, "a" and "b" fill the first column and "c" opens a second. Both columns are
// implicit and as wide as their content, 30 and 20, so "c" starts at x 30. The boxes are 10 high
// but stretch to the 40 px rows.
TEST(Grid, ColumnFlowFillsColumnsFirst)
{
    auto grid = MakeGrid({}, Px({40, 40}));
    EditGrid(grid, [&](css::GridLayout& s_) { s_.autoFlow = css::GridAutoFlow::Column; });
    auto a = MakeBox("a", 30, 10);
    auto b = MakeBox("b", 30, 10);
    auto c = MakeBox("c", 20, 10);
    for (auto& e : {a, b, c}) {
        grid->AddChild(e);
    }
    Layout(*grid, 300, 80);
    EXPECT_RECT(*a, 0, 0, 30, 40);
    EXPECT_RECT(*b, 0, 40, 30, 40);
    EXPECT_RECT(*c, 30, 0, 20, 40);
}

// Row 1 is as high as its tallest item, max(10, 30) = 30, and row 2 is 20, which gives the
// measured 50. "a" stretches from 10 to 30. The 300 px offered afterwards must not enlarge the
// rows.
TEST(Grid, ImplicitRowsSizeToTheirContent)
{
    auto grid = MakeGrid(Px({100, 100}), {});
    auto a = MakeBox("a", 0, 10);
    auto b = MakeBox("b", 0, 30);
    auto c = MakeBox("c", 0, 20);
    for (auto& e : {a, b, c}) {
        grid->AddChild(e);
    }
    EXPECT_EQ(MeasureUnbounded(*grid).height, 50.0f);
    Layout(*grid, 200, 300);
    EXPECT_RECT(*a, 0, 0, 100, 30);
    EXPECT_RECT(*b, 100, 0, 100, 30);
    EXPECT_RECT(*c, 0, 30, 100, 20);
}

TEST(Grid, MinMaxAndFitContentTracks)
{
    {
        // An even split of 150 would give 75 each, below the first track's minimum of 100. That
        // track is held at 100 and the other fraction gets the remaining 50.
        auto grid =
            MakeGrid({GridTrackSize::MinMax(Dimension::Px(100), Dimension::Fr(1)), GridTrackSize::Fr(1)}, Px({10}));
        auto a = MakeBox("a", 0, 0);
        auto b = MakeBox("b", 0, 0);
        grid->AddChild(a);
        grid->AddChild(b);
        Layout(*grid, 150, 10);
        EXPECT_RECT(*a, 0, 0, 100, 10);
        EXPECT_RECT(*b, 100, 0, 50, 10);
    }
    {
        // The text wants 200 px on one line, so the fit-content limit cuts its track to 50 and the
        // fraction takes 250. Wrapped at 50 it would need five lines, 60 px, but the fixed row
        // keeps its rect 24 high.
        auto grid = MakeGrid({GridTrackSize::FitContent(Dimension::Px(50)), GridTrackSize::Fr(1)}, Px({24}));
        auto text = std::make_shared<Text>("text", 10, 20, 12); // 20 to 200 wide
        auto rest = MakeBox("rest", 0, 0);
        grid->AddChild(text);
        grid->AddChild(rest);
        Layout(*grid, 300, 24);
        EXPECT_RECT(*text, 0, 0, 50, 24);
        EXPECT_RECT(*rest, 50, 0, 250, 24);
    }
}

// "narrow" stretches to its column, so its expected width of 30 shows that column 1 stays at 30.
// Column 2 has no item of its own and takes the other 70 that "wide" needs. Sharing the extra
// evenly would make "narrow" wider and fail here.
TEST(Grid, SpanningItemGrowsTheTrackWithRoom)
{
    auto grid = MakeGrid({GridTrackSize::Auto(), GridTrackSize::Auto()}, {});
    auto wide = MakeBox("wide", 100, 10);
    wide->UpdateItem([&](css::LayoutItem& i_) { i_.SetGridColumn(GridLine::Auto(), GridLine::Span(2)); });
    auto narrow = MakeBox("narrow", 30, 10);
    grid->AddChild(wide);
    grid->AddChild(narrow);
    Layout(*grid, 300, 100);
    EXPECT_RECT(*wide, 0, 0, 100, 10);
    EXPECT_RECT(*narrow, 0, 10, 30, 10);
    EXPECT_EQ(MeasureUnbounded(*grid).width, 100.0f);
}

// Equal shares of 200 would be 100 each, but "big" needs 150. Its track is raised to 150 first,
// and the second fraction gets only the 50 that is left.
TEST(Grid, FractionTracksNeverGoBelowTheirContent)
{
    auto grid = MakeGrid({GridTrackSize::Fr(1), GridTrackSize::Fr(1)}, Px({10}));
    auto big = MakeBox("big", 150, 0);
    auto other = MakeBox("other", 0, 0);
    grid->AddChild(big);
    grid->AddChild(other);
    Layout(*grid, 200, 10);
    EXPECT_RECT(*big, 0, 0, 150, 10);
    EXPECT_RECT(*other, 150, 0, 50, 10);
}

// The 300 px height is split 1 to 2, so the second row starts at 100 and is 200 high. The boxes
// are empty, so without a given height there would be nothing to share out.
TEST(Grid, FractionRowsShareADefiniteHeight)
{
    auto grid = MakeGrid(Px({100}), {GridTrackSize::Fr(1), GridTrackSize::Fr(2)});
    auto a = MakeBox("a", 0, 0);
    auto b = MakeBox("b", 0, 0);
    grid->AddChild(a);
    grid->AddChild(b);
    Layout(*grid, 100, 300);
    EXPECT_RECT(*a, 0, 0, 100, 100);
    EXPECT_RECT(*b, 0, 100, 100, 200);
}

// The item's own settings win over the container's: "a" is centred at (100 - 40) / 2 = 30 and ends
// at 50 - 20 = 30. "c" keeps the container's centring down the row, 50 + (50 - 20) / 2 = 65.
TEST(Grid, SelfAlignmentInTheArea)
{
    auto grid = MakeGrid(Px({100}), Px({50, 50}));
    EditGrid(grid, [&](css::GridLayout& s_) { s_.justifyItems = css::GridAlign::Start; });
    EditGrid(grid, [&](css::GridLayout& s_) { s_.alignItems = css::GridAlign::Center; });
    auto a = MakeBox("a", 40, 20);
    a->UpdateItem([&](css::LayoutItem& i_) {
        i_.SetGridJustifySelf(css::GridAlign::Center).SetGridAlignSelf(css::GridAlign::End);
    });
    auto b = MakeBox("b", 40, 20);
    auto c = MakeBox("c", 40, 20);
    c->SetWidth(Dimension::Px(40));
    // An auto margin takes the free 100 - 40 = 60 px before alignment applies, so "c" sits at x 60
    // although justifyItems is Start.
    c->SetMargin(css::Edge::Left, Dimension::Auto());
    c->UpdateItem([&](css::LayoutItem& i_) {
        i_.SetGridRow(GridLine::Line(2), GridLine::Auto()).SetGridColumn(GridLine::Line(1), GridLine::Auto());
    });
    grid->AddChild(a);
    grid->AddChild(c);
    grid->AddChild(b);
    Layout(*grid, 100, 100);
    EXPECT_RECT(*a, 30, 30, 40, 20);
    EXPECT_RECT(*c, 60, 65, 40, 20);
    // The only column is taken in both explicit rows, by "a" and "c". The new row is exactly as
    // high as "b", so centring has no room to move it.
    EXPECT_RECT(*b, 0, 100, 40, 20); // a third, implicit row
}

// The two columns use 100 of 300 px, which leaves 200 to distribute. SpaceEvenly makes three gaps
// of 66.667, so the second column starts at 2 * 66.667 + 50 = 183.333.
TEST(Grid, ContentDistributionOfTracks)
{
    struct Case {
        css::JustifyContent justify;
        float x0;
        float x1;
    };
    const Case cases[] = {{css::JustifyContent::Center, 100, 150},
                          {css::JustifyContent::SpaceBetween, 0, 250},
                          {css::JustifyContent::End, 200, 250},
                          {css::JustifyContent::SpaceEvenly, 66.667f, 183.333f}};
    for (const Case& c : cases) {
        auto grid = MakeGrid(Px({50, 50}), Px({10}));
        EditGrid(grid, [&](css::GridLayout& s_) { s_.justifyContent = c.justify; });
        auto a = MakeBox("a", 0, 0);
        auto b = MakeBox("b", 0, 0);
        grid->AddChild(a);
        grid->AddChild(b);
        Layout(*grid, 300, 10);
        EXPECT_NEAR(a->ComputedRect().x, c.x0, 0.01f);
        EXPECT_NEAR(b->ComputedRect().x, c.x1, 0.01f);
    }
}

// The tracks start at 50 and 100, leaving 150 px. Only the auto column may take it, so it grows to
// 200 while the pixel column stays at 100.
TEST(Grid, StretchGrowsAutoTracks)
{
    auto grid = MakeGrid({GridTrackSize::Auto(), GridTrackSize::Px(100)}, Px({10}));
    EditGrid(grid, [&](css::GridLayout& s_) { s_.justifyContent = css::JustifyContent::Stretch; });
    auto a = MakeBox("a", 50, 0);
    auto b = MakeBox("b", 0, 0);
    grid->AddChild(a);
    grid->AddChild(b);
    Layout(*grid, 300, 10);
    EXPECT_RECT(*a, 0, 0, 200, 10);
    EXPECT_RECT(*b, 200, 0, 100, 10);
}

// Both percentages resolve against the 400 px container: the column is 100 and the gap 20. The
// fraction gets what remains after both, 400 - 100 - 20 = 280, and starts at 120.
TEST(Grid, PercentTracksAndGaps)
{
    auto grid = MakeGrid({GridTrackSize::Fixed(Dimension::Percent(25)), GridTrackSize::Fr(1)}, Px({10}));
    EditGrid(grid, [&](css::GridLayout& s_) { s_.columnGap = Dimension::Percent(5); });
    auto a = MakeBox("a", 0, 0);
    auto b = MakeBox("b", 0, 0);
    grid->AddChild(a);
    grid->AddChild(b);
    Layout(*grid, 400, 10);
    EXPECT_RECT(*a, 0, 0, 100, 10);
    EXPECT_RECT(*b, 120, 0, 280, 10);
}

// The gap counts once between the two columns, so the width is 50 + 10 + 80 = 140. Both items
// share one row, which makes the height 5.
TEST(Grid, IntrinsicWidthOfTheContainer)
{
    auto grid = MakeGrid({GridTrackSize::Auto(), GridTrackSize::Auto()}, {});
    EditGrid(grid, [&](css::GridLayout& s_) { s_.columnGap = Dimension::Px(10); });
    grid->AddChild(MakeBox("a", 50, 5));
    grid->AddChild(MakeBox("b", 80, 5));
    const auto size = MeasureUnbounded(*grid);
    EXPECT_EQ(size.width, 140.0f);
    EXPECT_EQ(size.height, 5.0f);
}

TEST(Grid, NamedLines)
{
    auto grid = MakeGrid(Px({100, 100, 100}), Px({10}));
    EditGrid(grid, [&](css::GridLayout& s_) { s_.columnLineNames = {{"start"}, {}, {"mid"}, {"end"}}; });
    auto item = MakeBox("item", 0, 0);
    item->UpdateItem([&](css::LayoutItem& i_) { i_.SetGridColumn(GridLine::Named("mid"), GridLine::Named("end")); });
    grid->AddChild(item);
    Layout(*grid, 300, 10);
    EXPECT_RECT(*item, 200, 0, 100, 10);
}

// Padding shifts column 2 to 5 + 60 = 65. A span of two rows includes the gap between them, so the
// height is 20 + 4 + 20 = 44. The size passed in fits the tracks, gap and padding exactly.
TEST(Grid, RowSpansAndPaddedContainer)
{
    auto grid = MakeGrid(Px({60, 60}), Px({20, 20}));
    grid->SetPadding(css::Edges<Dimension>::All(Dimension::Px(5)));
    EditGrid(grid, [&](css::GridLayout& s_) { s_.rowGap = Dimension::Px(4); });
    auto tall = Placed("tall", GridLine::Line(2), GridLine::Auto(), GridLine::Line(1), GridLine::Span(2));
    grid->AddChild(tall);
    Layout(*grid, 130, 54);
    EXPECT_RECT(*tall, 65, 5, 60, 44);
}

// Each number fits a 32-bit int, but a start line plus a span of this size does not. The position
// of "far" is only checked to be finite and not negative, so the clamping limit itself can change
// freely.
TEST(Grid, HugeLinesAndSpansAreClamped)
{
    auto grid = MakeGrid({GridTrackSize::Px(10)}, {GridTrackSize::Px(10)});
    auto far = MakeBox("far", 0, 0);
    far->UpdateItem(
        [&](css::LayoutItem& i_) { i_.SetGridColumn(GridLine::Line(2000000000), GridLine::Span(2000000000)); });
    auto named = MakeBox("named", 0, 0);
    named->UpdateItem(
        [&](css::LayoutItem& i_) { i_.SetGridColumn(GridLine::Named("missing", 2000000000), GridLine::Auto()); });
    auto before = MakeBox("before", 0, 0);
    before->UpdateItem([&](css::LayoutItem& i_) { i_.SetGridColumn(GridLine::Line(-2000000000), GridLine::Auto()); });
    for (auto& e : {far, named, before}) {
        grid->AddChild(e);
    }
    Layout(*grid, 100, 100);
    EXPECT_TRUE(std::isfinite(far->ComputedRect().x));
    EXPECT_GE(far->ComputedRect().x, 0.0f);
    EXPECT_TRUE(std::isfinite(named->ComputedRect().x));
    // "before" lies furthest towards the start, so its column is the first track and begins at 0
    // whatever the limit is.
    EXPECT_NEAR(before->ComputedRect().x, 0.0f, 0.01f);
}

} // namespace
