// The formatting contexts of the layout engine, each one function per pass:
// Layout computes a container's content layout into its kept state, Arrange
// places its children from that state in the final box, Intrinsic gives its
// min- and max-content widths. Each reaches the tree only through LayoutTree.
#pragma once

#include "CSSLayoutTree.h"

namespace TavixCanvas::CSSLayout::csslayout_internal {

namespace block {
// Which of the element's margins collapse with its children's (kCollapseTop,
// kCollapseBottom); percentages of its height resolve against `percentHeight`.
std::uint8_t Collapse(const Element& e, const Box& box, float percentHeight, const LayoutContext& ctx);
void Layout(LayoutTree& tree, Element& e, const ContentInput& in, ContentResult& out);
void Arrange(LayoutTree& tree, Element& e, const ArrangeInput& in);
Widths Intrinsic(LayoutTree& tree, Element& e);
} // namespace block

namespace flex {
// Whether the content layout depends on a definite height (the main size of a column).
bool DependsOnHeight(const Element& e);
// Where the lines of a wrapping column break when its height is indefinite: its
// maximum height (`percentHeight`: the basis of its own percentages). NaN for
// other containers.
float LineLimit(const Element& e, const Box& box, float percentHeight, const LayoutContext& ctx);
void Layout(LayoutTree& tree, Element& e, const ContentInput& in, ContentResult& out);
void Arrange(LayoutTree& tree, Element& e, const ArrangeInput& in);
Widths Intrinsic(LayoutTree& tree, Element& e);
} // namespace flex

namespace grid {
// Whether row sizing shares a definite height (fractions, percentages, stretch).
bool DependsOnHeight(const Element& e);
void Layout(LayoutTree& tree, Element& e, const ContentInput& in, ContentResult& out);
void Arrange(LayoutTree& tree, Element& e, const ArrangeInput& in);
Widths Intrinsic(LayoutTree& tree, Element& e);
} // namespace grid

namespace positioned {
// Border box of an absolutely positioned element in a containing block of cbW x
// cbH (padding box; cbH NaN when not yet known), with its static position
// (margin-box start) relative to the same origin. `heightDefinite`: whether the
// height came from the settings or the offsets, not the content.
Rect2D<float> AbsoluteRect(LayoutTree& tree, Element& child, float cbW, float cbH, float staticX, float staticY,
                           bool& heightDefinite);
// Content-box extent that the AbsoluteUI children of `e` need (right and bottom edges).
void UiExtent(LayoutTree& tree, Element& e, const Box& box, float innerW, float innerH, float& extentW, float& extentH);
// Their widest max-content extent.
float UiIntrinsicExtent(LayoutTree& tree, Element& e, const Box& box);
// Whether an AbsoluteUI child's height or position depends on its parent's height.
bool UiDependsOnHeight(const Element& child);
// Offset of a relatively positioned element.
void RelativeShift(const Element& child, float cbW, float cbH, const LayoutContext& ctx, float& dx, float& dy);
// Arranges one out-of-flow child of `e` from its static position (margin-box
// start, relative to the content box of `e`).
void ArrangeOne(LayoutTree& tree, Element& e, const ArrangeInput& in, Element& child, float staticX, float staticY);

// Arranges the out-of-flow children of `e`; `staticPos(child index, child, x&, y&)`
// gives each one's static position.
template <typename StaticPos>
void ArrangeOutOfFlow(LayoutTree& tree, Element& e, const ArrangeInput& in, StaticPos staticPos)
{
    const auto& children = e.Children();
    for (std::size_t i = 0; i < children.size(); ++i) {
        Element& child = *children[i];
        if (child.GetDisplay() == Display::None || InFlow(child)) {
            continue;
        }
        float sx = 0.0f;
        float sy = 0.0f;
        staticPos(i, child, sx, sy);
        ArrangeOne(tree, e, in, child, sx, sy);
    }
}
} // namespace positioned

} // namespace TavixCanvas::CSSLayout::csslayout_internal
