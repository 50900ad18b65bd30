// The engine's promise that caching never changes a result: random trees laid out
// twice, after invalidation, fresh, and after a change of one setting; plus the
// trees where results once depended on what was cached.
#include <random>

#include "layout_test_util.h"
#include "layout_tree_gen.h"

namespace {

using namespace layout_test;

TEST(Consistency, RandomTreesGiveTheSameGeometryEveryTime)
{
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> length(8, 400);
    int checked = 0;
    for (int round = 0; round < 1000; ++round) {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length(random)));
        for (auto& b : bytes) {
            b = static_cast<std::uint8_t>(byte(random));
        }
        const std::string fault = layout_treegen::CheckLayoutProperties(bytes.data(), bytes.size());
        ASSERT_EQ(fault, "") << "round " << round;
        ++checked;
    }
    EXPECT_EQ(checked, 1000);
}

// A flex root with right padding holding an AbsoluteUI box of width 8% and auto
// height, which holds a block of height 141% with a top padding and a fixed
// sibling: the block's percentage has no definite height to resolve against, so
// it is auto (CSS 2.1 10.5) on every pass.
TEST(Consistency, PercentHeightUnderAutoHeightAbsoluteBoxIsAutoOnEveryPass)
{
    auto root = MakeFlex(css::FlexDirection::Row);
    root->SetPadding(css::Edge::Right, Dimension::Px(14));
    auto box = MakeBox("box", 0, 0);
    box->SetPosition(css::Position::AbsoluteUI).SetWidth(Dimension::Percent(8));
    auto block = MakeBox("block", 0, 0);
    block->SetHeight(Dimension::Percent(141)).SetPadding(css::Edge::Top, Dimension::Px(16));
    auto fixed = MakeBox("fixed", 5, 5);
    fixed->SetPosition(css::Position::Fixed);
    box->AddChild(block);
    box->AddChild(fixed);
    root->AddChild(box);

    css::MeasureConstraints c;
    c.width = {css::SizeMode::FitContent, 200};
    c.height = {css::SizeMode::Available, 66};
    const css::LayoutContext ctx;
    for (int pass = 0; pass < 3; ++pass) {
        if (pass == 2) {
            root->InvalidateLayout();
        }
        root->Measure(c, ctx);
        root->Arrange({0, 0, root->MeasuredWidth(), root->MeasuredHeight()}, ctx);
        EXPECT_FLOAT_EQ(block->ComputedRect().height, 16.0f) << "pass " << pass;
        EXPECT_FLOAT_EQ(box->ComputedRect().height, 16.0f) << "pass " << pass;
    }
    root->LayoutAt(200, 66, ctx);
    EXPECT_FLOAT_EQ(block->ComputedRect().height, 16.0f);
}

// A definite height, by contrast, resolves the percentage.
TEST(Consistency, PercentHeightUnderDefiniteHeightResolves)
{
    auto root = MakeBox("root", 0, 0);
    auto box = MakeBox("box", 0, 0);
    box->SetPosition(css::Position::AbsoluteUI).SetHeight(Dimension::Px(50));
    auto block = MakeBox("block", 0, 0);
    block->SetHeight(Dimension::Percent(50));
    box->AddChild(block);
    root->AddChild(box);
    for (int pass = 0; pass < 2; ++pass) {
        root->LayoutAt(200, 100);
        EXPECT_RECT(*block, 0, 0, 0, 25);
    }
}

// Changing a setting without calling InvalidateLayout still changes the result,
// and a changed tree lays out like a tree built with the change.
TEST(Consistency, EverySetterInvalidatesByItself)
{
    using Change = void (*)(css::Element&);
    const Change changes[] = {
        [](css::Element& e) { e.SetWidth(Dimension::Px(33)); },
        [](css::Element& e) { e.SetHeight(Dimension::Px(17)); },
        [](css::Element& e) { e.SetMinWidth(Dimension::Px(120)); },
        [](css::Element& e) { e.SetMaxHeight(Dimension::Px(3)); },
        [](css::Element& e) { e.SetMargin(css::Edge::Left, Dimension::Px(9)); },
        [](css::Element& e) { e.SetPadding(css::Edge::Top, Dimension::Px(7)); },
        [](css::Element& e) { e.SetBorder(css::Edge::Right, 4); },
        [](css::Element& e) { e.SetDisplay(css::Display::None); },
        [](css::Element& e) { e.SetPosition(css::Position::Relative).SetOffsets(Dimension::Px(5), {}, {}, {}); },
        [](css::Element& e) {
            e.SetBoxSizing(css::BoxSizing::BorderBox)
                .SetPadding({Dimension::Px(2), Dimension::Px(2), Dimension::Px(2), Dimension::Px(2)});
        },
        [](css::Element& e) { e.SetFlexGrow(3); },
        [](css::Element& e) { e.SetFlexBasis(Dimension::Px(80)); },
        [](css::Element& e) { e.SetAlignSelf(css::AlignSelf::Center); },
        [](css::Element& e) { e.SetOrder(-1); },
        [](css::Element& e) { e.SetContentBaseline(2.0f); },
        [](css::Element& e) { e.SetGeometry(4, 6, 30, 20); },
    };
    auto build = []() {
        auto root = MakeFlex(css::FlexDirection::Row);
        root->SetAlignItems(css::AlignItems::Baseline);
        std::vector<std::shared_ptr<Box>> kids;
        for (int i = 0; i < 3; ++i) {
            kids.push_back(MakeBox("k" + std::to_string(i), 20.0f + 10.0f * static_cast<float>(i), 10));
            kids.back()->SetFlexGrow(1);
            root->AddChild(kids.back());
        }
        return std::make_pair(root, kids);
    };
    for (std::size_t i = 0; i < std::size(changes); ++i) {
        auto [root, kids] = build();
        root->LayoutAt(300, 50);
        changes[i](*kids[1]);
        root->LayoutAt(300, 50);
        auto [fresh, freshKids] = build();
        changes[i](*freshKids[1]);
        fresh->LayoutAt(300, 50);
        for (std::size_t k = 0; k < kids.size(); ++k) {
            EXPECT_EQ(kids[k]->ComputedRect(), freshKids[k]->ComputedRect()) << "change " << i << " kid " << k;
        }
    }
}

// Container settings too, including a flex setter on a grid container, which
// keeps the grid settings.
TEST(Consistency, ContainerSettersInvalidateAndKeepTheOtherKind)
{
    auto grid = MakeGrid({css::GridTrackSize::Px(50), css::GridTrackSize::Fr(1)}, {css::GridTrackSize::Px(20)});
    auto a = MakeBox("a", 0, 0);
    auto b = MakeBox("b", 0, 0);
    grid->AddChild(a);
    grid->AddChild(b);
    grid->LayoutAt(200, 20);
    EXPECT_RECT(*b, 50, 0, 150, 20);
    grid->SetFlexDirection(css::FlexDirection::Column).SetGap(5, 5);
    grid->LayoutAt(200, 20);
    EXPECT_RECT(*b, 50, 0, 150, 20); // still the same grid
    grid->SetDisplay(css::Display::Flex);
    grid->LayoutAt(200, 20);
    EXPECT_RECT(*a, 0, 0, 200, 0); // now the flex column, gap 5
    EXPECT_RECT(*b, 0, 5, 200, 0);
    grid->SetDisplay(css::Display::Grid);
    grid->UpdateLayout([](css::Layout& l) { l.Grid()->columns[0] = css::GridTrackSize::Px(80); });
    grid->LayoutAt(200, 20);
    EXPECT_RECT(*b, 80, 0, 120, 20);
}

// An AbsoluteUI child is placed in its parent's padding box; where the padding is
// a percentage of the grandparent's width, the parent's content box can stay the
// same while the child, and so the parent's height, change.
TEST(Consistency, AbsoluteUiExtentFollowsPercentagePadding)
{
    auto build = []() {
        auto root = MakeBox("root", 0, 0);
        auto parent = MakeBox("parent", 0, 0);
        parent->SetWidth(Dimension::Px(100)).SetPadding(css::Edge::Left, Dimension::Percent(50));
        auto ui = std::make_shared<Text>("ui", 12, 10, 8); // 120 wide on one line
        ui->SetPosition(css::Position::AbsoluteUI).SetWidth(Dimension::Percent(50));
        parent->AddChild(ui);
        root->AddChild(parent);
        return std::make_pair(root, parent);
    };
    auto [root, parent] = build();
    root->LayoutAt(100, 500); // padding 50: ui 75 wide, seven words a line, two lines
    EXPECT_RECT(*parent, 0, 0, 150, 16);
    root->LayoutAt(500, 500); // padding 250: ui 175 wide, one line
    auto [fresh, freshParent] = build();
    fresh->LayoutAt(500, 500);
    EXPECT_EQ(parent->ComputedRect(), freshParent->ComputedRect());
    EXPECT_RECT(*parent, 0, 0, 350, 8);
}

// The settings an element holds tell it of every change made through them.
TEST(Consistency, EditedSettingsInvalidate)
{
    auto root = MakeFlex(css::FlexDirection::Row);
    auto a = MakeBox("a", 10, 10);
    auto b = MakeBox("b", 10, 10);
    root->AddChild(a);
    root->AddChild(b);
    root->SetAlignItems(css::AlignItems::FlexStart);
    root->LayoutAt(100, 100);
    EXPECT_RECT(*b, 10, 0, 10, 10);
    root->EditLayout().SetFlexDirection(css::FlexDirection::Column).SetFlexRowGap(5);
    root->LayoutAt(100, 100);
    EXPECT_RECT(*b, 0, 15, 10, 10);
    root->EditLayout().Flex()->rowGap = Dimension::Px(1);
    root->LayoutAt(100, 100);
    EXPECT_RECT(*b, 0, 11, 10, 10);
    b->EditItem().SetFlexGrow(1);
    root->LayoutAt(100, 100);
    EXPECT_RECT(*b, 0, 11, 10, 89);
    css::Layout copy = root->GetLayout(); // a copy belongs to no element
    copy.SetFlexRowGap(30);
    root->LayoutAt(100, 100);
    EXPECT_RECT(*b, 0, 11, 10, 89);
    root->SetLayout(copy);
    root->LayoutAt(100, 100);
    EXPECT_RECT(*b, 0, 40, 10, 60);
}

// The measured size of a child is the same on every layout, whatever the cache
// holds (it once drifted by a third of a pixel through tolerant cache keys).
TEST(Consistency, MeasuredSizesDoNotDrift)
{
    auto root = MakeFlex(css::FlexDirection::Column);
    auto row = MakeFlex(css::FlexDirection::Row);
    auto text = std::make_shared<Text>("text", 37, 10.63f, 13.1f);
    text->SetFlexGrow(1);
    row->AddChild(text);
    row->AddChild(MakeBox("side", 33.3f, 5));
    root->AddChild(row);
    std::vector<css::Size2D<float>> seen;
    for (float w : {393.51f, 393.84f, 393.51f, 393.84f, 393.51f}) {
        root->LayoutAt(w, 400);
        seen.push_back(text->MeasuredSize());
    }
    EXPECT_EQ(seen[0], seen[2]);
    EXPECT_EQ(seen[0], seen[4]);
    EXPECT_EQ(seen[1], seen[3]);
}

// A new layout context (font size for em lengths) is never served from results
// kept for another.
TEST(Consistency, ChangedContextRecomputes)
{
    auto root = MakeFlex(css::FlexDirection::Row);
    auto a = MakeBox("a", 0, 0);
    a->SetWidth(Dimension::Em(2));
    root->AddChild(a);
    css::LayoutContext ctx;
    root->LayoutAt(300, 50, ctx);
    EXPECT_RECT(*a, 0, 0, 32, 50);
    ctx.fontSize = 10;
    root->LayoutAt(300, 50, ctx);
    EXPECT_RECT(*a, 0, 0, 20, 50);
}

TEST(Consistency, LayoutAtIsMeasureThenArrangeAtTheExactSize)
{
    auto root = MakeFlex(css::FlexDirection::Column);
    auto top = MakeBox("top", 0, 20);
    auto fill = MakeBox("fill", 0, 0);
    fill->SetFlexGrow(1);
    root->AddChild(top);
    root->AddChild(fill);
    const css::Rect2D<float> r = root->LayoutAt(120, 90);
    EXPECT_EQ(r, (css::Rect2D<float>{0, 0, 120, 90}));
    EXPECT_EQ(root->MeasuredSize(), (css::Size2D<float>{120, 90}));
    EXPECT_RECT(*fill, 0, 20, 120, 70);
    EXPECT_EQ(Recomputes(*root), 1); // measuring and arranging share one computation
    root->LayoutAt(120, 90);
    EXPECT_EQ(Recomputes(*root), 1);
}

TEST(Consistency, MeasureFunctionStandsInForAnOverride)
{
    auto root = MakeFlex(css::FlexDirection::Row);
    auto label = std::make_shared<css::Element>("label");
    float textWidth = 40;
    label->SetMeasureFunction([&](std::optional<float>, const css::LayoutContext&) {
        return css::Size2D<float>{textWidth, 12};
    });
    root->AddChild(label);
    root->SetAlignItems(css::AlignItems::FlexStart);
    root->LayoutAt(300, 50);
    EXPECT_RECT(*label, 0, 0, 40, 12);
    textWidth = 90;
    label->MarkContentChanged();
    root->LayoutAt(300, 50);
    EXPECT_RECT(*label, 0, 0, 90, 12);
}

} // namespace
