// layoutcheck: the test element, tree builders and comparisons.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

#include "TavixCanvas/CSSLayout.h"

namespace layoutcheck {

namespace css = TavixCanvas::CSSLayout;

// An element whose own content has a fixed size.
class Leaf : public css::Element {
public:
    // The identifier is moved into the base element, and the two sizes become the content size
    // that every measurement of this leaf reports. They are not CSS width and height, so a parent
    // may still stretch the box beyond them.
    Leaf(std::string identifier, float width, float height)
        : css::Element(std::move(identifier)), contentWidth(width), contentHeight(height)
    { }

    // Ignores the available width and the context, so content never wraps or reflows and the
    // expected numbers can be worked out by hand.
    css::Size2D<float> MeasureOwnContent(std::optional<float>, const css::LayoutContext&) override
    {
        return {contentWidth, contentHeight};
    }
    void ComputeIntrinsicSizes(const css::LayoutContext&) override
    {
        // Minimum and maximum are equal on both axes, which leaves an auto-sized track or flex
        // item one possible content size: a leaf 80 wide reports 80 for both.
        minContentWidth = contentWidth;
        maxContentWidth = contentWidth;
        minContentHeight = contentHeight;
        maxContentHeight = contentHeight;
    }

    float contentWidth;
    float contentHeight;
};

// Inline variables give all including sources one shared pair of counters. Each expectation raises
// exactly one of them, and main derives the exit status from the failures.
inline std::int32_t g_pass = 0;
inline std::int32_t g_fail = 0;

// Runs a full pass at the origin. Measure has to come first, and both steps get the same size and
// context, which is what lets the cache cases expect a single computation for the pair.
inline void runRoot(const std::shared_ptr<css::Element>& root, float width, float height, const css::LayoutContext& ctx)
{
    css::MeasureConstraints c;
    c.width = {css::SizeMode::Available, width};
    c.height = {css::SizeMode::Available, height};
    root->Measure(c, ctx);
    root->Arrange(css::Rect2D<float>{0.0f, 0.0f, width, height}, ctx);
}

// The container has no content of its own, so its size comes from its children or from the box
// given to runRoot. Mind the argument order: row gap before column gap, so a column container
// called with 4, 0 has 4px between its children.
inline std::shared_ptr<Leaf> makeFlexRoot(css::FlexDirection direction, css::FlexWrap wrap, css::JustifyContent justify,
                                          css::AlignItems alignItems, css::AlignContent alignContent, float rowGap,
                                          float columnGap)
{
    auto e = std::make_shared<Leaf>("flex", 0.0f, 0.0f);
    e->SetDisplay(css::Display::Flex);
    css::FlexLayout f;
    f.direction = direction;
    f.wrap = wrap;
    f.justifyContent = justify;
    f.alignItems = alignItems;
    f.alignContent = alignContent;
    f.rowGap = css::Dimension::Px(rowGap);
    f.columnGap = css::Dimension::Px(columnGap);
    e->SetLayout(f);
    return e;
}

// Width and height are content sizes, not fixed CSS sizes. With an auto basis the main size starts
// from them, while Stretch can replace the cross size: a 60x40 child in a 100px wide column ends
// up 100 wide.
inline std::shared_ptr<Leaf> makeFlexChild(const std::string& name, float width, float height, float grow, float shrink,
                                           css::Dimension basis)
{
    auto e = std::make_shared<Leaf>(name, width, height);
    css::FlexItem item;
    item.grow = grow;
    item.shrink = shrink;
    item.basis = basis;
    e->SetItem(item);
    return e;
}

// Takes left before top, whereas SetOffsets takes top, right, bottom, left. Right and bottom stay
// auto, so the explicit width and height decide the far edges: left 10 and width 30 reach x = 40.
inline std::shared_ptr<Leaf> makePositionedChild(const std::string& name, css::Position kind, float left, float top,
                                                 float width, float height)
{
    auto e = std::make_shared<Leaf>(name, 0.0f, 0.0f);
    e->SetPosition(kind);
    e->SetOffsets(css::Dimension::Px(top), css::Dimension::Auto(), css::Dimension::Auto(), css::Dimension::Px(left));
    e->SetWidth(css::Dimension::Px(width));
    e->SetHeight(css::Dimension::Px(height));
    return e;
}

// Children are added in list order, which is also the order in which in-flow children are laid
// out.
inline void addAll(const std::shared_ptr<css::Element>& parent,
                   std::initializer_list<std::shared_ptr<css::Element>> children)
{
    for (const auto& child : children) {
        parent->AddChild(child);
    }
}

// A component matches when |actual - expected| < 0.05 in single precision.
inline bool closeEnough(float actual, float expected)
{
    // The bound is exclusive and works in both directions: 100.04 matches 100, 100.06 does not. A
    // NaN difference compares false, so a NaN component counts as a mismatch.
    const float diff = actual - expected;
    return std::fabs(diff) < 0.05f;
}

// Counts one result per rectangle, however many of its four components differ. Output is rounded
// to one decimal, so a passing 100.04 is printed as 100.0.
inline bool expectRect(const std::string& label, const css::Rect2D<float>& r, float x, float y, float width,
                       float height)
{
    const bool ok =
        closeEnough(r.x, x) && closeEnough(r.y, y) && closeEnough(r.width, width) && closeEnough(r.height, height);
    if (ok) {
        ++g_pass;
        std::printf("  [PASS] %s = (%.1f, %.1f, %.1f, %.1f)\n", label.c_str(), static_cast<double>(r.x),
                    static_cast<double>(r.y), static_cast<double>(r.width), static_cast<double>(r.height));
    } else {
        ++g_fail;
        std::printf("  [FAIL] %s: expected (%.1f, %.1f, %.1f, %.1f) got (%.1f, %.1f, %.1f, %.1f)\n", label.c_str(),
                    static_cast<double>(x), static_cast<double>(y), static_cast<double>(width),
                    static_cast<double>(height), static_cast<double>(r.x), static_cast<double>(r.y),
                    static_cast<double>(r.width), static_cast<double>(r.height));
    }
    return ok;
}

// Reads the rectangle stored on the element, so it is meaningful only after Arrange has run,
// normally through runRoot.
inline bool expectRect(const std::string& label, const css::Element& element, float x, float y, float width,
                       float height)
{
    return expectRect(label, element.ComputedRect(), x, y, width, height);
}

// Checks the size from the measuring step alone, with the same tolerance and counters as the
// rectangle check.
inline bool expectMeasured(const std::string& label, const css::Size2D<float>& measured, float width, float height)
{
    const float w = measured.width;
    const float h = measured.height;
    const bool ok = closeEnough(w, width) && closeEnough(h, height);
    if (ok) {
        ++g_pass;
        std::printf("  [PASS] %s measured = (%.1f, %.1f)\n", label.c_str(), static_cast<double>(w),
                    static_cast<double>(h));
    } else {
        ++g_fail;
        std::printf("  [FAIL] %s: expected measured (%.1f, %.1f) got (%.1f, %.1f)\n", label.c_str(),
                    static_cast<double>(width), static_cast<double>(height), static_cast<double>(w),
                    static_cast<double>(h));
    }
    return ok;
}

// Uses the element's latest measured size, so call it before another Measure with different
// constraints replaces that result.
inline bool expectMeasured(const std::string& label, const css::Element& element, float width, float height)
{
    return expectMeasured(label, element.MeasuredSize(), width, height);
}

// Compares exactly, with no tolerance. Callers that cast a float lose the fraction first, so
// 199.99 becomes 199 and does not match 200.
inline bool expectInt(const std::string& label, std::int32_t actual, std::int32_t expected)
{
    const bool ok = actual == expected;
    if (ok) {
        ++g_pass;
        std::printf("  [PASS] %s = %d\n", label.c_str(), actual);
    } else {
        ++g_fail;
        std::printf("  [FAIL] %s: expected %d got %d\n", label.c_str(), expected, actual);
    }
    return ok;
}

} // namespace layoutcheck
