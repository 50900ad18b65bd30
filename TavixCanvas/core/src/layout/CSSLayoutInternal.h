// Internal interface between the parts of the layout engine.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

#include "TavixCanvas/CSSLayout.h"

namespace TavixCanvas::CSSLayout::csslayout_internal {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

inline bool Definite(float v) { return std::isfinite(v); }
inline bool Near(float a, float b) { return std::fabs(a - b) <= 0.001f * std::max(1.0f, std::fabs(a)); }
// Equal sizes where NaN (indefinite) equals NaN.
inline bool SameSize(float a, float b) {
    return (std::isnan(a) && std::isnan(b)) || (!std::isnan(a) && !std::isnan(b) && Near(a, b));
}
inline float Clamp(float v, float lo, float hi) { return std::max(lo, std::min(v, hi)); }

// Margins, padding and borders of one element, resolved.
struct Box {
    float mt = 0, mr = 0, mb = 0, ml = 0;
    bool mtAuto = false, mrAuto = false, mbAuto = false, mlAuto = false;
    float pt = 0, pr = 0, pb = 0, pl = 0;
    float bt = 0, br = 0, bb = 0, bl = 0;

    float PadBorderH() const { return pl + pr + bl + br; }
    float PadBorderV() const { return pt + pb + bt + bb; }
    float InsetLeft() const { return pl + bl; }
    float InsetTop() const { return pt + bt; }
};

enum class IntrinsicKind { Min, Max };

constexpr std::uint8_t kCollapseTop = 1;
constexpr std::uint8_t kCollapseBottom = 2;

struct __attribute__((visibility("hidden"))) Engine {
    using CacheEntry = Element::CacheEntry;
    using MarginPair = Element::MarginPair;

    // ----- values and boxes (CSSLayoutElement.cpp)
    static float Length(const Dimension& d, float basis, const LayoutContext& ctx) {
        switch (d.unit) {
            case DimensionUnit::Px:
                return d.value;
            case DimensionUnit::Percent:
                return Definite(basis) ? basis * d.value / 100.0f : kNaN;
            case DimensionUnit::Em:
                return d.value * ctx.fontSize;
            case DimensionUnit::Rem:
                return d.value * ctx.rootFontSize;
            default:
                return kNaN;
        }
    }
    static Box ResolveBox(const Element& e, float cbWidth, const LayoutContext& ctx);
    static float Gap(const Dimension& d, float basis, const LayoutContext& ctx) {
        const float g = Length(d, basis, ctx);
        return std::isnan(g) ? 0.0f : std::max(0.0f, g);
    }
    // Border-box size from a width or height setting; NaN when automatic or
    // indefinite.
    static float BoxSize(const Element& e, const Dimension& d, float basis, float padBorder, const LayoutContext& ctx);
    static float MinSize(const Element& e, const Dimension& d, float basis, float padBorder, const LayoutContext& ctx);
    static float MaxSize(const Element& e, const Dimension& d, float basis, float padBorder, const LayoutContext& ctx);
    static bool InFlow(const Element& e) {
        return e.display != Display::None &&
               (e.position == Position::Static || e.position == Position::Relative);
    }
    static bool IsScrollContainer(const Element& e) { return e.overflow != Overflow::Visible; }
    static MarginPair Pair(float margin) {
        return margin >= 0 ? MarginPair{margin, 0.0f} : MarginPair{0.0f, margin};
    }
    static MarginPair Join(MarginPair a, MarginPair b) {
        return {std::max(a.positive, b.positive), std::min(a.negative, b.negative)};
    }
    static float Value(MarginPair p) { return p.positive + p.negative; }

    // ----- measuring (CSSLayoutElement.cpp)
    static Size2D<float> MeasureBox(Element& e, const MeasureConstraints& c, const LayoutContext& ctx);
    // Lays out the content box (cached); innerHeight NaN when indefinite.
    static const CacheEntry& LayoutContent(Element& e, const Box& box, float innerW, float innerH, float availH,
                                           const LayoutContext& ctx);
    // Runs the layout algorithm into e.layoutComputed.
    static void ComputeState(Element& e, const Box& box, float innerW, float innerH, float availH,
                             const LayoutContext& ctx, CacheEntry& out);
    static void EnsureIntrinsic(Element& e, const LayoutContext& ctx);
    // Outer (margin-box) min- or max-content width contribution to a parent.
    static float Contribution(Element& e, IntrinsicKind kind, const LayoutContext& ctx);
    // Both contributions at once.
    static void Contributions(Element& e, const LayoutContext& ctx, float& minW, float& maxW);
    static void CombineOwnContent(Element& e, float innerW, const LayoutContext& ctx, CacheEntry& out);

    // ----- arranging (CSSLayoutElement.cpp)
    static void ArrangeBox(Element& e, const Rect2D<float>& rect, const LayoutContext& ctx);
    // Places a child (percentages of it resolve against cbW x cbH) with its
    // relative offset, skipping it when nothing changed since its last arrangement.
    static void ArrangeChild(Element& parent, Element& child, Rect2D<float> rect, float cbW, float cbH,
                             const LayoutContext& ctx);
    static bool StateFits(const LayoutComputed& lc, float innerW, float innerH);
    static float BaselineOf(const Element& child);  // last measured, from border-box top

    // ----- block flow (CSSLayoutBlock.cpp)
    // Whether the first child's top and the last child's bottom margins collapse
    // through the element (kCollapseTop, kCollapseBottom).
    static std::uint8_t BlockCollapse(const Element& e, const Box& box, float innerH, const LayoutContext& ctx);
    static void LayoutBlock(Element& e, const Box& box, float innerW, float innerH, const LayoutContext& ctx,
                            CacheEntry& out);
    static void ArrangeBlock(Element& e, const Box& box, float innerW, float innerH, const LayoutContext& ctx);
    static void IntrinsicBlock(Element& e, const LayoutContext& ctx, float& minW, float& maxW);

    // ----- flexbox (CSSLayoutFlex.cpp)
    static void LayoutFlex(Element& e, const Box& box, float innerW, float innerH, float availH,
                           const LayoutContext& ctx, CacheEntry& out);
    static void ArrangeFlex(Element& e, const Box& box, float innerW, float innerH, const LayoutContext& ctx);
    static void IntrinsicFlex(Element& e, const LayoutContext& ctx, float& minW, float& maxW);
    static void FlexStaticPosition(const Element& e, const Element& child, float innerW, float innerH, float w,
                                   float h, float& x, float& y);

    // ----- grid (CSSLayoutGrid.cpp)
    static void LayoutGrid(Element& e, const Box& box, float innerW, float innerH, const LayoutContext& ctx,
                           CacheEntry& out);
    static void ArrangeGrid(Element& e, const Box& box, float innerW, float innerH, const LayoutContext& ctx);
    static void IntrinsicGrid(Element& e, const LayoutContext& ctx, float& minW, float& maxW);

    // ----- positioned elements (CSSLayoutPositioned.cpp)
    // Border box of an absolutely positioned element in a containing block of
    // cbW x cbH (padding box; cbH NaN when not yet known), with its static
    // position (margin-box start) relative to the same origin.
    static Rect2D<float> AbsoluteRect(Element& child, float cbW, float cbH, float staticX, float staticY,
                                      const LayoutContext& ctx);
    // Content-box extent that AbsoluteUI children need (right and bottom edges).
    static void UiExtent(Element& e, const Box& box, float innerW, float innerH, const LayoutContext& ctx,
                         float& extentW, float& extentH);
    static void UiIntrinsicExtent(Element& e, const Box& box, const LayoutContext& ctx, float& extentW);
    // Arranges the out-of-flow children of e; static positions come from
    // `staticPos(child index, w, h, x&, y&)` relative to e's content box.
    template <typename StaticPos>
    static void ArrangeOutOfFlow(Element& e, const Box& box, float innerW, float innerH, const LayoutContext& ctx,
                                 StaticPos staticPos);
    static void ArrangeOneOutOfFlow(Element& e, const Box& box, float innerW, float innerH, Element& child,
                                    float staticX, float staticY, const LayoutContext& ctx);
    static void RelativeShift(const Element& child, float cbW, float cbH, const LayoutContext& ctx, float& dx,
                              float& dy);
};

// The container's state of the given kind, counted as one more computation.
template <typename State>
State& PrepareState(std::optional<LayoutComputed>& lc) {
    if (!lc) {
        lc.emplace();
    }
    if (!std::holds_alternative<State>(lc->state)) {
        lc->state = State{};
    }
    ++lc->recomputeCount;
    lc->dependsOnHeight = false;
    return std::get<State>(lc->state);
}

template <typename StaticPos>
void Engine::ArrangeOutOfFlow(Element& e, const Box& box, float innerW, float innerH, const LayoutContext& ctx,
                              StaticPos staticPos) {
    for (std::size_t i = 0; i < e.children_.size(); ++i) {
        Element& child = *e.children_[i];
        if (child.display == Display::None || InFlow(child)) {
            continue;
        }
        float sx = 0.0f;
        float sy = 0.0f;
        staticPos(i, child, sx, sy);
        ArrangeOneOutOfFlow(e, box, innerW, innerH, child, sx, sy, ctx);
    }
}

}  // namespace TavixCanvas::CSSLayout::csslayout_internal
