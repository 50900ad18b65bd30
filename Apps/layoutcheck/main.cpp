// layoutcheck: lays out fixed element trees with the CSS layout engine and
// compares the geometry and cache counters with the expected values.
#include <limits>
#include <vector>

#include "layoutcheck_harness.h"

using namespace layoutcheck;
namespace css = TavixCanvas::CSSLayout;
using css::Dimension;

namespace {

// Stands for unlimited space on an axis in unboundedMeasure.
constexpr float kInf = std::numeric_limits<float>::infinity();

void startCase(const char* title)
{
    std::printf("\n== %s ==\n", title);
}

// Measures without arranging and without a size limit, so an auto-sized root reports the extent
// its children give it. Rectangles are not updated here; a case that checks them must call runRoot
// afterwards.
void unboundedMeasure(const std::shared_ptr<css::Element>& root, const css::LayoutContext& ctx)
{
    css::MeasureConstraints c;
    c.width = {css::SizeMode::MaxContent, kInf};
    c.height = {css::SizeMode::MaxContent, kInf};
    root->Measure(c, ctx);
}

// Returns -1 when the element holds no cached layout, a value that cannot be confused with the
// counts 1 and 2 the cache cases expect.
std::int32_t recomputeCountOf(const css::Element& e)
{
    const std::optional<css::LayoutComputed> lc = e.CachedLayout();
    return lc ? lc->recomputeCount : -1;
}

// Track lists are taken by value and moved into the layout, so callers can pass braced lists. Gaps
// keep their defaults; runGridRow changes them afterwards when a row needs it.
std::shared_ptr<Leaf> makeGridRoot(std::vector<css::GridTrackSize> columns, std::vector<css::GridTrackSize> rows)
{
    auto grid = std::make_shared<Leaf>("grid", 0.0f, 0.0f);
    grid->SetDisplay(css::Display::Grid);
    css::GridLayout g;
    g.columns = std::move(columns);
    g.rows = std::move(rows);
    grid->SetLayout(g);
    return grid;
}

// The root has zero content size, so whatever extent it shows comes from its children or from the
// box passed to runRoot.
std::shared_ptr<Leaf> makeBlockRoot()
{
    auto root = std::make_shared<Leaf>("root", 0.0f, 0.0f);
    root->SetDisplay(css::Display::Block);
    return root;
}

using css::AlignContent;
using css::AlignItems;
using css::FlexDirection;
using css::FlexWrap;
using css::GridTrackSize;
using css::JustifyContent;

// Block children take the full 300px width although their content is 100 wide, and stack by
// height: y = 0, 50, 100. They fill only 150px, yet the root still covers the 200px it was
// arranged in.
void block_stacking()
{
    css::LayoutContext ctx;
    auto root = makeBlockRoot();
    for (int i = 0; i < 3; ++i) {
        root->AddChild(std::make_shared<Leaf>("kid" + std::to_string(i), 100.0f, 50.0f));
    }
    runRoot(root, 300.0f, 200.0f, ctx);
    expectRect("root", *root, 0, 0, 300, 200);
    expectRect("kid0", *root->GetChild(0), 0, 0, 300, 50);
    expectRect("kid1", *root->GetChild(1), 0, 50, 300, 50);
    expectRect("kid2", *root->GetChild(2), 0, 100, 300, 50);
}

// The flow position of b is y = 30; its offsets move it to x = 15, y = 30 + 20 = 50. Its original
// slot stays reserved, so c remains at 30 + 30 = 60 even though b now overlaps it.
void relative_shifts_self_not_siblings()
{
    css::LayoutContext ctx;
    auto root = makeBlockRoot();
    auto a = std::make_shared<Leaf>("a", 100.0f, 30.0f);
    auto b = std::make_shared<Leaf>("b", 100.0f, 30.0f);
    auto c = std::make_shared<Leaf>("c", 100.0f, 30.0f);
    b->SetPosition(css::Position::Relative);
    // The order is top, right, bottom, left: 20 down and 15 to the right.
    b->SetOffsets(Dimension::Px(20), Dimension::Auto(), Dimension::Auto(), Dimension::Px(15));
    addAll(root, {a, b, c});
    runRoot(root, 200.0f, 200.0f, ctx);
    expectRect("a", *a, 0, 0, 200, 30);
    expectRect("b", *b, 15, 50, 200, 30);
    expectRect("c", *c, 0, 60, 200, 30);
}

// Margins and gaps have to be taken off before free space is shared: 200 - 40 (mid) - 10 (its
// margin) - 2 * 4 (gaps) = 142, so each spacer gets 71. Then mid starts at 71 + 4 = 75 and bot at
// 75 + 40 + 10 + 4 = 129.
void flex_column_grow_with_margin()
{
    css::LayoutContext ctx;
    auto root = makeFlexRoot(FlexDirection::Column, FlexWrap::NoWrap, JustifyContent::FlexStart, AlignItems::Stretch,
                             AlignContent::Stretch, 4, 0);
    auto top = makeFlexChild("top", 0, 0, 1, 1, Dimension::Auto());
    auto mid = makeFlexChild("mid", 60, 40, 0, 1, Dimension::Auto());
    mid->SetMargin(css::Edge::Bottom, Dimension::Px(10));
    auto bot = makeFlexChild("bot", 0, 0, 1, 1, Dimension::Auto());
    addAll(root, {top, mid, bot});
    runRoot(root, 100.0f, 200.0f, ctx);
    expectRect("top", *top, 0, 0, 100, 71);
    expectRect("mid", *mid, 0, 75, 100, 40);
    expectRect("bot", *bot, 0, 129, 100, 71);
    // Checks the sum as well as the parts: 129 + 71 = 200, so the column ends exactly at the
    // container's edge.
    expectInt("bot bottom edge", static_cast<std::int32_t>(bot->ComputedRect().y + bot->ComputedRect().height), 200);
}

// The section starts from its height of 80, and the root has 200 - 80 - 20 = 100 left, all of
// which goes to the section because status does not grow. It ends at 180, and its own children
// must share that height: the chart gets 180 - 18 = 162. Using the declared 80 instead would give
// 80 - 18 = 62.
void flex_nested_grow_with_explicit_basis()
{
    css::LayoutContext ctx;
    auto root = makeFlexRoot(FlexDirection::Column, FlexWrap::NoWrap, JustifyContent::FlexStart, AlignItems::Stretch,
                             AlignContent::Stretch, 0, 0);
    auto section = makeFlexRoot(FlexDirection::Column, FlexWrap::NoWrap, JustifyContent::FlexStart, AlignItems::Stretch,
                                AlignContent::Stretch, 0, 0);
    // Serves as the starting main size, since no basis is set on the item; grow then raises it to
    // 180.
    section->SetHeight(Dimension::Px(80));
    css::FlexItem sectionItem;
    sectionItem.grow = 1;
    sectionItem.shrink = 1;
    section->SetItem(sectionItem);
    auto chart = makeFlexChild("chartElem", 0, 0, 1, 1, Dimension::Auto());
    auto thumbs = makeFlexChild("thumbsRow", 0, 18, 0, 1, Dimension::Auto());
    addAll(section, {chart, thumbs});
    auto status = makeFlexChild("statusRow", 0, 20, 0, 1, Dimension::Auto());
    addAll(root, {section, status});
    runRoot(root, 100.0f, 200.0f, ctx);
    expectRect("chartSection", *section, 0, 0, 100, 180);
    expectRect("statusRow", *status, 0, 180, 100, 20);
    expectRect("chartElem", *chart, 0, 0, 100, 162);
    expectRect("thumbsRow", *thumbs, 0, 162, 100, 18);
    expectInt("chartElem fills grown section", static_cast<std::int32_t>(chart->ComputedRect().height), 162);
    // Ties the inner layout to the outer one: 162 + 18 = 180 is the section's height after
    // growing.
    expectInt("thumbs row bottom edge == section used height",
              static_cast<std::int32_t>(thumbs->ComputedRect().y + thumbs->ComputedRect().height), 180);
}

// The wide item covers columns one and two, 100 + 100 = 200px. The small one has no placement of
// its own and goes to the next free cell, the third column of the first row, at x = 200. The
// second row stays empty.
void grid_explicit_placement_and_span()
{
    css::LayoutContext ctx;
    auto grid = makeGridRoot({GridTrackSize::Px(100), GridTrackSize::Px(100), GridTrackSize::Px(100)},
                             {GridTrackSize::Px(40), GridTrackSize::Px(40)});
    auto wide = std::make_shared<Leaf>("wide", 0.0f, 0.0f);
    css::GridItem gi;
    gi.columnStart = css::GridLine::Line(1);
    gi.columnEnd = css::GridLine::Span(2);
    gi.rowStart = css::GridLine::Line(1);
    gi.rowEnd = css::GridLine::Line(2);
    wide->SetItem(gi);
    auto small = std::make_shared<Leaf>("small", 0.0f, 0.0f);
    addAll(grid, {wide, small});
    runRoot(grid, 300.0f, 80.0f, ctx);
    expectRect("wide", *wide, 0, 0, 200, 40);
    expectRect("small", *small, 200, 0, 100, 40);
}

// The child is added two levels below the root, and both passes use the same box and context. The
// tree is therefore the only thing that changes, and a root that kept its earlier result would
// leave the second child without its place at y = 20.
void addchild_invalidates_ancestor_cache()
{
    css::LayoutContext ctx;
    auto root = makeBlockRoot();
    auto mid = std::make_shared<Leaf>("mid", 0.0f, 0.0f);
    mid->SetDisplay(css::Display::Block);
    root->AddChild(mid);
    auto first = std::make_shared<Leaf>("first", 100.0f, 20.0f);
    mid->AddChild(first);
    runRoot(root, 300.0f, 1000.0f, ctx);
    expectRect("first (initial)", *first, 0, 0, 300, 20);
    auto second = std::make_shared<Leaf>("second", 100.0f, 30.0f);
    // Added to mid, not to the root, so the invalidation has to travel up through the parent.
    mid->AddChild(second);
    runRoot(root, 300.0f, 1000.0f, ctx);
    expectRect("first (after add)", *first, 0, 0, 300, 20);
    expectRect("second (after add)", *second, 0, 20, 300, 30);
}

// Measure computes the grid once and Arrange must use that result, so the count is 1 after both. A
// count of 2 would mean the tracks were sized again while arranging.
void grid_arrange_reuses_measure_cache()
{
    css::LayoutContext ctx;
    auto grid = makeGridRoot({GridTrackSize::Px(100), GridTrackSize::Fr(1)}, {GridTrackSize::Px(40)});
    addAll(grid, {std::make_shared<Leaf>("a", 50.0f, 20.0f), std::make_shared<Leaf>("b", 50.0f, 20.0f)});
    runRoot(grid, 300.0f, 40.0f, ctx);
    // Checked separately so that a missing cache shows up as such, and not only as the -1 from
    // recomputeCountOf.
    expectInt("grid root has cached layout", grid->CachedLayout() ? 1 : 0, 1);
    expectInt("grid recomputeCount after M+A", recomputeCountOf(*grid), 1);
}

// Replaces the caller's root pointer with a new block root and returns the absolute child already
// attached to it. The caller needs both: the child to set offsets and sizes, the root to run the
// layout.
std::shared_ptr<Leaf> makeAbsoluteInRoot(std::shared_ptr<Leaf>& root)
{
    root = makeBlockRoot();
    auto abs = std::make_shared<Leaf>("abs", 0.0f, 0.0f);
    abs->SetPosition(css::Position::Absolute);
    root->AddChild(abs);
    return abs;
}

// Absolutely positioned boxes: offsets, stretching, auto margins.
void absolute_top_left_sized()
{
    css::LayoutContext ctx;
    std::shared_ptr<Leaf> root;
    auto abs = makeAbsoluteInRoot(root);
    // Only top and left are fixed, so the box keeps its explicit 50x50 and is not stretched
    // towards the far edges.
    abs->SetOffsets(Dimension::Px(10), Dimension::Auto(), Dimension::Auto(), Dimension::Px(10));
    abs->SetWidth(Dimension::Px(50));
    abs->SetHeight(Dimension::Px(50));
    runRoot(root, 200.0f, 200.0f, ctx);
    expectRect("abs", *abs, 10, 10, 50, 50);
}

// With no width or height set, opposite offsets determine the size: 200 - 10 - 10 = 180 wide and
// 100 - 0 - 0 = 100 high.
void absolute_stretched()
{
    css::LayoutContext ctx;
    std::shared_ptr<Leaf> root;
    auto abs = makeAbsoluteInRoot(root);
    abs->SetOffsets(Dimension::Px(0), Dimension::Px(10), Dimension::Px(0), Dimension::Px(10));
    runRoot(root, 200.0f, 100.0f, ctx);
    expectRect("abs", *abs, 10, 0, 180, 100);
}

// Left and right offsets are both 0 and the width is fixed, so the remaining 200 - 80 = 120 is
// split between the two auto margins, 60 on each side. Vertically only the top is fixed, so the
// box stays at y = 0.
void absolute_centered_by_auto_margins()
{
    css::LayoutContext ctx;
    std::shared_ptr<Leaf> root;
    auto abs = makeAbsoluteInRoot(root);
    // Left and right must both be set; with either one auto, the auto margins would have no
    // leftover space to divide.
    abs->SetOffsets(Dimension::Px(0), Dimension::Px(0), Dimension::Auto(), Dimension::Px(0));
    abs->SetWidth(Dimension::Px(80));
    abs->SetHeight(Dimension::Px(20));
    abs->SetMargin(css::Edge::Left, Dimension::Auto());
    abs->SetMargin(css::Edge::Right, Dimension::Auto());
    runRoot(root, 200.0f, 100.0f, ctx);
    expectRect("abs", *abs, 60, 0, 80, 20);
}

// The viewport is given a size different from the 200x100 root. The box sits 20px from the top and
// left and keeps its explicit 100x40.
void fixed_against_viewport()
{
    css::LayoutContext ctx;
    ctx.viewportWidth = 1000.0f;
    ctx.viewportHeight = 800.0f;
    auto root = makeBlockRoot();
    auto fix = std::make_shared<Leaf>("fix", 0.0f, 0.0f);
    fix->SetPosition(css::Position::Fixed);
    fix->SetOffsets(Dimension::Px(20), Dimension::Auto(), Dimension::Auto(), Dimension::Px(20));
    fix->SetWidth(Dimension::Px(100));
    fix->SetHeight(Dimension::Px(40));
    root->AddChild(fix);
    runRoot(root, 200.0f, 100.0f, ctx);
    expectRect("fix", *fix, 20, 20, 100, 40);
}

// The child reaches 10 + 30 = 40 across and 20 + 40 = 60 down. That is beyond the root's explicit
// height of 50, yet the measured size must stay 100x50.
void absolute_ui_keeps_explicit_size()
{
    css::LayoutContext ctx;
    auto root = std::make_shared<css::Element>();
    root->SetWidth(Dimension::Px(100));
    root->SetHeight(Dimension::Px(50));
    root->AddChild(makePositionedChild("ui", css::Position::AbsoluteUI, 10, 20, 30, 40));
    unboundedMeasure(root, ctx);
    expectMeasured("root", *root, 100, 50);
}

// Each axis takes the larger extent: max(70, 10 + 30) = 70 from the flow child and max(25, 20 +
// 40) = 60 from the positioned one. Adding the extents, or letting one child win on both axes,
// would give other numbers.
void absolute_ui_joins_in_flow_extent()
{
    css::LayoutContext ctx;
    auto root = std::make_shared<css::Element>();
    addAll(root,
           {std::make_shared<Leaf>("flow", 70.0f, 25.0f),
            makePositionedChild("ui", css::Position::AbsoluteUI, 10, 20, 30, 40)});
    unboundedMeasure(root, ctx);
    expectMeasured("root", *root, 70, 60);
}

// The flex counterpart of the grid cache case: both children grow, so sharing out the free space
// is part of the work that Arrange must not repeat.
void flex_arrange_reuses_measure_cache()
{
    css::LayoutContext ctx;
    auto root = makeFlexRoot(FlexDirection::Row, FlexWrap::NoWrap, JustifyContent::FlexStart, AlignItems::Stretch,
                             AlignContent::Stretch, 0, 0);
    addAll(root,
           {makeFlexChild("a", 0, 50, 1, 1, Dimension::Auto()), makeFlexChild("b", 0, 50, 1, 1, Dimension::Auto())});
    runRoot(root, 200.0f, 100.0f, ctx);
    expectInt("flex root has cached layout", root->CachedLayout() ? 1 : 0, 1);
    expectInt("flex recomputeCount after M+A", recomputeCountOf(*root), 1);
}

// The count carries on across passes: 1 after the first, 2 after the second. The second pass uses
// the same box, so the added child is the sole reason to compute again, and its Arrange must still
// reuse its Measure.
void flex_addchild_invalidates_cache()
{
    css::LayoutContext ctx;
    auto root = makeFlexRoot(FlexDirection::Row, FlexWrap::NoWrap, JustifyContent::FlexStart, AlignItems::Stretch,
                             AlignContent::Stretch, 0, 0);
    root->AddChild(makeFlexChild("a", 0, 50, 1, 1, Dimension::Auto()));
    runRoot(root, 200.0f, 100.0f, ctx);
    expectInt("after 1st M+A", recomputeCountOf(*root), 1);
    root->AddChild(makeFlexChild("b", 0, 50, 1, 1, Dimension::Auto()));
    runRoot(root, 200.0f, 100.0f, ctx);
    expectInt("after AddChild + 2nd M+A", recomputeCountOf(*root), 2);
}

// These leaves get no flex item settings, so the defaults apply: widths come from content and
// nothing grows. 80 + 100 + 60 = 240 leaves 160 of the 400px empty at the end, while heights
// stretch from 30 to 40.
void flex_auto_basis_from_content()
{
    css::LayoutContext ctx;
    auto root = makeFlexRoot(FlexDirection::Row, FlexWrap::NoWrap, JustifyContent::FlexStart, AlignItems::Stretch,
                             AlignContent::Stretch, 0, 0);
    auto a = std::make_shared<Leaf>("a", 80.0f, 30.0f);
    auto b = std::make_shared<Leaf>("b", 100.0f, 30.0f);
    auto c = std::make_shared<Leaf>("c", 60.0f, 30.0f);
    addAll(root, {a, b, c});
    runRoot(root, 400.0f, 40.0f, ctx);
    expectRect("a", *a, 0, 0, 80, 40);
    expectRect("b", *b, 80, 0, 100, 40);
    expectRect("c", *c, 180, 0, 60, 40);
}

// A child with its content size, its flex grow factor and where it must end up.
struct Placed {
    // A plain pointer, so the text must outlive the row; the catalogue uses string literals.
    const char* name;
    float width;
    float height;
    // Share of the free space along the main axis. For a fixed 100 with grow 1 and grow 2 in
    // 400px, the remaining 300 is split into 100 and 200.
    float grow;
    css::Rect2D<float> expected;
};

// The container's children, in order, where the rows say.
void expectPlaced(const css::Element& container, const std::vector<Placed>& children)
{
    // Pairs rows and children by index, which holds because the runners add one child per entry in
    // the same order.
    for (std::size_t i = 0; i < children.size(); ++i) {
        const css::Rect2D<float>& r = children[i].expected;
        expectRect(children[i].name, *container.GetChild(i), r.x, r.y, r.width, r.height);
    }
}

// Flex containers of leaf children (shrink 1, auto basis) in a box of the given size.
struct FlexRow {
    FlexDirection direction;
    // Decides whether children may start a new line. Four 80px children in 200px give two per
    // line, because a third would need 240.
    FlexWrap wrap;
    // Places the leftover main-axis space. SpaceBetween with three 50px children in 300px leaves
    // 150 for two gaps of 75, so the second child starts at 50 + 75 = 125.
    JustifyContent justify;
    // Positions children across the main axis. Center in a 200px wide column puts an 80px child at
    // (200 - 80) / 2 = 60 and a 40px one at 80.
    AlignItems alignItems;
    // Distributes whole lines when wrapping. FlexStart packs them, so a second line of 30px
    // children starts at y = 30 even in a 100px high box.
    AlignContent alignContent;
    // Space between neighbours in a row: with a gap of 10, 50px children start at 0, 60 and 120.
    float columnGap;
    float width;
    float height;
    std::vector<Placed> children;
};

// Builds a new tree and context for each row, so no cached layout carries over from one case to
// the next.
void runFlexRow(const FlexRow& row)
{
    css::LayoutContext ctx;
    // The 0 is the row gap; rows of this table can vary only the column gap.
    auto root = makeFlexRoot(row.direction, row.wrap, row.justify, row.alignItems, row.alignContent, 0, row.columnGap);
    for (const Placed& child : row.children) {
        root->AddChild(makeFlexChild(child.name, child.width, child.height, child.grow, 1, Dimension::Auto()));
    }
    runRoot(root, row.width, row.height, ctx);
    expectPlaced(*root, row.children);
}

// Grids of leaf children, auto-placed, with the same gap between rows and columns.
struct GridRow {
    // Fixed and auto tracks are sized first, and fr tracks share what is left: 100px, 1fr, 100px
    // in 400 gives 200 in the middle. An auto track takes its content width, so a label of 80
    // leaves 220 of 300 for the 1fr track beside it.
    std::vector<GridTrackSize> columns;
    // A row's height, not the child's, sets the expected height: content 20 high fills a 40px row.
    std::vector<GridTrackSize> rows;
    // Added between tracks on both axes. With a gap of 10, the second column starts at 100 + 10 =
    // 110 and the second row at 40 + 10 = 50.
    float gap;
    float width;
    float height;
    std::vector<Placed> children;
};

// Children get no placement settings, so they fill the cells row by row in list order: in a
// two-column grid the third child opens the second row.
void runGridRow(const GridRow& row)
{
    css::LayoutContext ctx;
    auto grid = makeGridRoot(row.columns, row.rows);
    if (row.gap != 0) {
        // Edits the stored layout in place, keeping the tracks. Grid() can be dereferenced here
        // because makeGridRoot has stored a grid layout on this element.
        grid->UpdateLayout([&row](css::Layout& l) {
            l.Grid()->rowGap = Dimension::Px(row.gap);
            l.Grid()->columnGap = Dimension::Px(row.gap);
        });
    }
    for (const Placed& child : row.children) {
        grid->AddChild(std::make_shared<Leaf>(child.name, child.width, child.height));
    }
    runRoot(grid, row.width, row.height, ctx);
    expectPlaced(*grid, row.children);
}

// One positioned child of an auto-sized container: an AbsoluteUI box counts
// towards the container's measured size, a plain absolute one does not; both
// are placed at their offsets.
struct PositionedRow {
    css::Display display; // Block: the element's own default, no layout set
    const char* rootLabel;
    css::Position kind;
    const char* childName;
    const char* rectLabel;
    css::Rect2D<float> box; // left, top, width, height
    // Size expected from the unbounded measure. An AbsoluteUI box at 10, 20 sized 30x40 gives
    // 40x60, its right and bottom edges; a plain absolute one gives 0x0.
    css::Size2D<float> measured;
};

// Two passes over the same tree: the unbounded one yields the container's own extent, the 200x200
// one places the child. The measured size has to be checked in between, because runRoot measures
// again with other constraints.
void runPositionedRow(const PositionedRow& row)
{
    css::LayoutContext ctx;
    auto root = std::make_shared<css::Element>();
    // Flex and grid need both the display value and a matching layout; a block row skips both
    // branches and tests the untouched element.
    if (row.display == css::Display::Flex) {
        root->SetDisplay(css::Display::Flex);
        root->SetLayout(css::FlexLayout{});
    } else if (row.display == css::Display::Grid) {
        root->SetDisplay(css::Display::Grid);
        root->SetLayout(css::GridLayout{});
    }
    auto child = makePositionedChild(row.childName, row.kind, row.box.x, row.box.y, row.box.width, row.box.height);
    root->AddChild(child);
    unboundedMeasure(root, ctx);
    expectMeasured(row.rootLabel, *root, row.measured.width, row.measured.height);
    runRoot(root, 200.0f, 200.0f, ctx);
    // The rectangle must equal the input box whichever position kind is used, as the kind affects
    // only the container's measured size.
    expectRect(row.rectLabel, *child, row.box.x, row.box.y, row.box.width, row.box.height);
}

// The catalogue: every case, in the order it runs, with the title of its start line.
struct Case {
    const char* title;
    // A plain function pointer. The lambdas in the table capture nothing, so they convert to it
    // just like the named functions; a capturing lambda would not compile here.
    void (*run)();
};

// One line a case where the case is a row of data.
// clang-format off
const Case kCases[] = {
    {"block stacking (3 children, fixed heights)", block_stacking},
    {"absolute top-left + explicit size", absolute_top_left_sized},
    {"absolute stretched (left+right+top+bottom, size:auto)", absolute_stretched},
    {"absolute centered via margin:auto", absolute_centered_by_auto_margins},
    {"fixed positioned against viewport", fixed_against_viewport},
    {"relative offset shifts self, not siblings", relative_shifts_self_not_siblings},
    // container, its label, the child's kind, name and label, its box, the container's measured size
    {"AbsoluteUI grows auto block container to x+w / y+h", [] { runPositionedRow(
        {css::Display::Block, "root", css::Position::AbsoluteUI, "ui", "ui (positioned like absolute)", {10, 20, 30, 40}, {40, 60}}); }},
    {"Absolute (control) leaves container measured size unchanged", [] { runPositionedRow(
        {css::Display::Block, "root", css::Position::Absolute, "abs", "abs", {10, 20, 30, 40}, {0, 0}}); }},
    {"AbsoluteUI grows auto flex container", [] { runPositionedRow(
        {css::Display::Flex, "flex root", css::Position::AbsoluteUI, "ui", "ui", {5, 15, 25, 35}, {30, 50}}); }},
    {"AbsoluteUI grows auto grid container", [] { runPositionedRow(
        {css::Display::Grid, "grid root", css::Position::AbsoluteUI, "ui", "ui", {12, 8, 40, 22}, {52, 30}}); }},
    {"AbsoluteUI does not override an explicit container size", absolute_ui_keeps_explicit_size},
    {"AbsoluteUI extent combines with in-flow children via max()", absolute_ui_joins_in_flow_extent},
    // direction, wrap, justify-content, align-items, align-content, column gap, box; children: name, content size, grow, expected rect
    {"flex row: 3 children grow:1 in 300px \xE2\x86\x92 equal thirds", [] { runFlexRow(
        {FlexDirection::Row, FlexWrap::NoWrap, JustifyContent::FlexStart, AlignItems::Stretch, AlignContent::Stretch, 0, 300, 100,
         {{"a", 0, 50, 1, {0, 0, 100, 100}}, {"b", 0, 50, 1, {100, 0, 100, 100}}, {"c", 0, 50, 1, {200, 0, 100, 100}}}}); }},
    {"flex row wrap: four 80px children in 200px \xE2\x86\x92 2 lines", [] { runFlexRow(
        {FlexDirection::Row, FlexWrap::Wrap, JustifyContent::FlexStart, AlignItems::FlexStart, AlignContent::FlexStart, 0, 200, 100,
         {{"a", 80, 30, 0, {0, 0, 80, 30}}, {"b", 80, 30, 0, {80, 0, 80, 30}}, {"c", 80, 30, 0, {0, 30, 80, 30}},
          {"d", 80, 30, 0, {80, 30, 80, 30}}}}); }},
    {"flex row justify=SpaceBetween", [] { runFlexRow(
        {FlexDirection::Row, FlexWrap::NoWrap, JustifyContent::SpaceBetween, AlignItems::FlexStart, AlignContent::Stretch, 0, 300, 50,
         {{"a", 50, 20, 0, {0, 0, 50, 20}}, {"b", 50, 20, 0, {125, 0, 50, 20}}, {"c", 50, 20, 0, {250, 0, 50, 20}}}}); }},
    {"flex column align-items: center", [] { runFlexRow(
        {FlexDirection::Column, FlexWrap::NoWrap, JustifyContent::FlexStart, AlignItems::Center, AlignContent::Stretch, 0, 200, 100,
         {{"a", 80, 20, 0, {60, 0, 80, 20}}, {"b", 40, 30, 0, {80, 20, 40, 30}}}}); }},
    {"flex row with column-gap=10", [] { runFlexRow(
        {FlexDirection::Row, FlexWrap::NoWrap, JustifyContent::FlexStart, AlignItems::FlexStart, AlignContent::Stretch, 10, 300, 50,
         {{"a", 50, 20, 0, {0, 0, 50, 20}}, {"b", 50, 20, 0, {60, 0, 50, 20}}, {"c", 50, 20, 0, {120, 0, 50, 20}}}}); }},
    {"flex row: fixed 100 + grow:1 + grow:2 in 400px", [] { runFlexRow(
        {FlexDirection::Row, FlexWrap::NoWrap, JustifyContent::FlexStart, AlignItems::Stretch, AlignContent::Stretch, 0, 400, 50,
         {{"a", 100, 30, 0, {0, 0, 100, 50}}, {"b", 0, 30, 1, {100, 0, 100, 50}}, {"c", 0, 30, 2, {200, 0, 200, 50}}}}); }},
    {"flex column: grow spacers + margined child fit exactly (no overflow)", flex_column_grow_with_margin},
    {"flex nested: inner section (explicit h + grow) lays out children against grown height",
     flex_nested_grow_with_explicit_basis},
    // columns, rows, gap, box; children: name, content size, (grow: unused), expected rect
    {"grid: columns=100px 1fr 100px, one row, 3 children auto-placed", [] { runGridRow(
        {{GridTrackSize::Px(100), GridTrackSize::Fr(1), GridTrackSize::Px(100)}, {GridTrackSize::Px(40)}, 0, 400, 40,
         {{"a", 50, 20, 0, {0, 0, 100, 40}}, {"b", 50, 20, 0, {100, 0, 200, 40}}, {"c", 50, 20, 0, {300, 0, 100, 40}}}}); }},
    {"grid: explicit columnStart=1 + columnEnd=span(2)", grid_explicit_placement_and_span},
    {"grid: 2x2 with column-gap=10, row-gap=10", [] { runGridRow(
        {{GridTrackSize::Px(100), GridTrackSize::Px(100)}, {GridTrackSize::Px(40), GridTrackSize::Px(40)}, 10, 210, 90,
         {{"a", 0, 0, 0, {0, 0, 100, 40}}, {"b", 0, 0, 0, {110, 0, 100, 40}}, {"c", 0, 0, 0, {0, 50, 100, 40}},
          {"d", 0, 0, 0, {110, 50, 100, 40}}}}); }},
    {"grid: columns=auto 1fr \xE2\x86\x92 auto sizes to max-content of label", [] { runGridRow(
        {{GridTrackSize::Auto(), GridTrackSize::Fr(1)}, {GridTrackSize::Px(20)}, 0, 300, 20,
         {{"label", 80, 16, 0, {0, 0, 80, 20}}, {"input", 0, 0, 0, {80, 0, 220, 20}}}}); }},
    {"AddChild on a deep node invalidates root's cached measure", addchild_invalidates_ancestor_cache},
    {"flex: Arrange reuses Measure's cached FlexState (recomputeCount == 1)", flex_arrange_reuses_measure_cache},
    {"grid: Arrange reuses Measure's cached GridState (recomputeCount == 1)", grid_arrange_reuses_measure_cache},
    {"AddChild invalidates flex container's cached FlexState (recomputeCount == 2)", flex_addchild_invalidates_cache},
    {"flex row: auto-basis pulls from each item's content width", flex_auto_basis_from_content},
    {"grid auto track sizes from leaf child content width", [] { runGridRow(
        {{GridTrackSize::Auto(), GridTrackSize::Auto()}, {GridTrackSize::Px(40)}, 0, 300, 40,
         {{"a", 50, 20, 0, {0, 0, 50, 40}}, {"b", 80, 20, 0, {50, 0, 80, 40}}}}); }},
};
// clang-format on

} // namespace

// Walks the table in order. Every case builds its own context and tree, so the pass and fail
// counters are the only state they share, and a failed expectation does not stop the run.
int main()
{
    std::printf("CSSLayout test harness (Phase 0-10)\n");
    for (const Case& c : kCases) {
        startCase(c.title);
        c.run();
    }

    std::printf("\n----- %d passed, %d failed -----\n", g_pass, g_fail);
    // The exit status is 0 only if no expectation failed, so a calling script can rely on it
    // without reading the output.
    return g_fail == 0 ? 0 : 1;
}
