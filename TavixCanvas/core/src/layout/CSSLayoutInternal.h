// Internal interface between the parts of the layout engine: the engine's record
// of each element (caches, kept container state, bookkeeping) and the functions
// the formatting contexts share.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <variant>

#include "TavixCanvas/CSSLayout.h"

namespace TavixCanvas::CSSLayout::csslayout_internal {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

inline bool Definite(float v) { return std::isfinite(v); }
// Equal sizes where NaN (indefinite) equals NaN; exact otherwise, so that a
// cached result is only ever reused for exactly the inputs it was made for.
inline bool SameSize(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }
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

// ----- kept layout state of containers

// Where block flow put a child, relative to the content box (out-of-flow
// children: their static position, size 0).
struct BlockChildState {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
};

struct BlockState {
    std::vector<BlockChildState> children;  // one per child, in child order
};

struct FlexItemState {
    Element* element = nullptr;
    float flexBase = 0.0f;
    float hypotheticalMain = 0.0f;
    float targetMain = 0.0f;         // border-box main size after flexing
    float minMain = 0.0f;
    float maxMain = 0.0f;
    float hypotheticalCross = 0.0f;  // border-box cross size before stretching
    float minCross = 0.0f;
    float maxCross = 0.0f;
    float marginMainStart = 0.0f;
    float marginMainEnd = 0.0f;
    float marginCrossStart = 0.0f;
    float marginCrossEnd = 0.0f;
    float grow = 0.0f;
    float shrink = 1.0f;
    float baseline = 0.0f;           // from the border-box cross start
    float padBorderMain = 0.0f;
    float clamped = 0.0f;            // scratch of the flexing loop
    AlignSelf align = AlignSelf::Stretch;  // resolved, never Auto
    std::uint8_t autoMargins = 0;    // bits: main start, main end, cross start, cross end
    bool crossSizeAuto = true;
    bool minMainAuto = false;        // automatic minimum not resolved yet
    bool frozen = false;
};

struct FlexLine {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    float mainSize = 0.0f;   // sum of outer target sizes and gaps
    float crossSize = 0.0f;  // from the items' hypothetical cross sizes
    float maxAscent = 0.0f;  // baseline-aligned items
    float arrangedCross = 0.0f;     // in the final cross size
    float arrangedPosition = 0.0f;
};

struct FlexState {
    std::vector<FlexItemState> items;  // in order-modified document order
    std::vector<FlexLine> lines;
    float innerMain = 0.0f;            // main size the lines were resolved against
    bool mainDefinite = false;
};

struct GridItemState {
    Element* element = nullptr;
    std::int32_t column = 0;  // 0-based track index in the final grid
    std::int32_t columnSpan = 1;
    std::int32_t row = 0;
    std::int32_t rowSpan = 1;
    float width = 0.0f;       // border-box width used to measure the height
    float height = 0.0f;      // measured border-box height
};

struct GridState {
    std::vector<float> columnSizes;
    std::vector<float> rowSizes;
    std::vector<GridItemState> items;
    float columnGap = 0.0f;
    float rowGap = 0.0f;
};

// ----- the engine's record of one element

// Margins of block flow that collapse through an element: largest positive and
// most negative of the adjoining margins.
struct MarginPair {
    float positive = 0.0f;
    float negative = 0.0f;
};

constexpr std::uint8_t kCollapseTop = 1;     // first child's top margin meets the element's
constexpr std::uint8_t kCollapseBottom = 2;  // last child's bottom margin meets the element's
constexpr std::uint8_t kPercentHeight = 4;   // the height resolves the children's percentages

// The inputs a content layout is a function of, in canonical form (see
// Engine::KeyFor): the content-box width, the content-box height (NaN:
// indefinite) and the flags above.
struct ContentKey {
    float innerWidth = 0.0f;
    float innerHeight = kNaN;
    std::uint8_t flags = 0;

    bool operator==(const ContentKey& o) const {
        return SameSize(innerWidth, o.innerWidth) && SameSize(innerHeight, o.innerHeight) && flags == o.flags;
    }
};

struct ContentResult {
    float contentWidth = 0.0f;
    float contentHeight = 0.0f;
    float baseline = kNaN;  // from the content-box top (last_: the border-box top); NaN: none
    MarginPair marginTop;   // block flow: margins collapsing through the element's edges
    MarginPair marginBottom;
    bool collapsesThrough = false;
};

struct CacheEntry {
    ContentKey key;
    ContentResult result;
};

struct ContainerState {
    std::variant<BlockState, FlexState, GridState> state;
    ContentKey key;  // the inputs `state` was computed for
    std::int32_t recomputeCount = 0;
    bool valid = false;
};

struct NodeData {
    static constexpr std::size_t kCacheSize = 2;

    CacheEntry cache[kCacheSize];
    ContentResult last;  // result of the last MeasureBox, read by the parent
    float lastHeight = 0.0f;  // border-box height of the last MeasureBox
    std::unique_ptr<ContainerState> container;
    float intrinsicMin = 0.0f;  // content-box min-/max-content width with children
    float intrinsicMax = 0.0f;
    float percentBasisWidth = kNaN;  // containing block of the last measure or arrangement
    float percentBasisHeight = kNaN;
    float arrangedBasisWidth = kNaN;  // percentage basis of the last arrangement
    float arrangedBasisHeight = kNaN;
    Rect2D<float> lastArrangeRect;
    std::uint32_t contextId = 0;      // layout context the kept results belong to
    std::uint8_t cacheSize = 0;
    std::uint8_t cacheNext = 0;
    bool layoutDirty = true;      // cache and container state are stale
    bool intrinsicDirty = true;
    bool infoDirty = true;        // the facts below are stale
    bool percentBelow = false;    // an in-flow descendant's height uses a percentage
    bool heightSensitive = false; // the content layout depends on a definite height
    bool needsArrange = true;
    bool arranged = false;
    bool arrangeFromParent = false;  // the pending Arrange comes from the parent's layout
    bool arrangeDefinite = false;    // ... at a height definite for percentages
    bool lastArrangeDefinite = false;
    bool escapesAbsolute = false;  // an absolute descendant's containing block is above
    bool escapesFixed = false;     // a fixed descendant below
};

// What a parent passes when it measures a child: the two axes, the basis of the
// child's percentages, and whether an Exact height counts as definite for the
// child's own children's percentages.
struct SizingInput {
    AxisConstraint width;
    AxisConstraint height;
    float percentWidth = kNaN;
    float percentHeight = kNaN;
    bool heightDefinite = false;
    bool ignoreHeight = false;  // take the height setting as auto (content size suggestion)
};

// Interned layout context of the running pass (0: none).
std::uint32_t ContextId(const LayoutContext& ctx);

struct __attribute__((visibility("hidden"))) Engine {
    static NodeData& N(Element& e) { return e.Node(); }
    static const NodeData& N(const Element& e) { return e.Node(); }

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
        return e.display_ != Display::None &&
               (e.position_ == Position::Static || e.position_ == Position::Relative);
    }
    static bool IsScrollContainer(const Element& e) { return e.overflow_ != Overflow::Visible; }
    static MarginPair Pair(float margin) {
        return margin >= 0 ? MarginPair{margin, 0.0f} : MarginPair{0.0f, margin};
    }
    static MarginPair Join(MarginPair a, MarginPair b) {
        return {std::max(a.positive, b.positive), std::min(a.negative, b.negative)};
    }
    static float Value(MarginPair p) { return p.positive + p.negative; }

    // ----- cache bookkeeping (CSSLayoutElement.cpp)
    // Drops what the element keeps when it is stale or belongs to another context.
    static void Refresh(Element& e);
    static void UpdateInfo(Element& e);

    // ----- measuring (CSSLayoutElement.cpp)
    static Size2D<float> MeasureBox(Element& e, const SizingInput& in, const LayoutContext& ctx);
    // The content layout at a content-box size (innerH NaN: indefinite; H: the
    // border-box height it belongs to), through the cache.
    static const ContentResult& LayoutContent(Element& e, const Box& box, float innerW, float innerH, float H,
                                              bool heightDefinite, const LayoutContext& ctx, ContentKey* keyOut);
    static ContentKey KeyFor(Element& e, const Box& box, float innerW, float innerH, float H, bool heightDefinite,
                             const LayoutContext& ctx);
    static const ContentResult& Lookup(Element& e, const Box& box, const ContentKey& key, const LayoutContext& ctx);
    // Runs the layout algorithm for `key` into the container state.
    static ContentResult ComputeContent(Element& e, const Box& box, const ContentKey& key, const LayoutContext& ctx);
    static void EnsureIntrinsic(Element& e, const LayoutContext& ctx);
    // Outer (margin-box) min- or max-content width contribution to a parent.
    static float Contribution(Element& e, IntrinsicKind kind, const LayoutContext& ctx);
    // Both contributions at once.
    static void Contributions(Element& e, const LayoutContext& ctx, float& minW, float& maxW);
    static void CombineOwnContent(Element& e, float innerW, const LayoutContext& ctx, ContentResult& out);
    // Whether the element's height setting gives a definite height (with the
    // percentage basis of its last measure or arrangement).
    static bool HeightIsSpecified(const Element& e, const LayoutContext& ctx);

    // ----- arranging (CSSLayoutElement.cpp)
    static void ArrangeBox(Element& e, const Rect2D<float>& rect, const LayoutContext& ctx);
    // Places a child (percentages of it resolve against cbW x cbH) with its
    // relative offset, skipping it when nothing changed since its last
    // arrangement. `heightDefinite`: the child's height counts as definite for its
    // own children's percentages.
    static void ArrangeChild(Element& parent, Element& child, Rect2D<float> rect, float cbW, float cbH,
                             bool heightDefinite, const LayoutContext& ctx);
    static float BaselineOf(const Element& child);  // last measured, from border-box top

    // ----- block flow (CSSLayoutBlock.cpp)
    // Whether the first child's top and the last child's bottom margins collapse
    // through the element (kCollapseTop, kCollapseBottom).
    static std::uint8_t BlockCollapse(const Element& e, const Box& box, const LayoutContext& ctx);
    static void LayoutBlock(Element& e, const Box& box, const ContentKey& key, const LayoutContext& ctx,
                            ContentResult& out);
    static void ArrangeBlock(Element& e, const Box& box, float innerW, float innerH, float percentH,
                             const LayoutContext& ctx);
    static void IntrinsicBlock(Element& e, const LayoutContext& ctx, float& minW, float& maxW);

    // ----- flexbox (CSSLayoutFlex.cpp)
    static void LayoutFlex(Element& e, const Box& box, const ContentKey& key, const LayoutContext& ctx,
                           ContentResult& out);
    static void ArrangeFlex(Element& e, const Box& box, float innerW, float innerH, float percentH,
                            const LayoutContext& ctx);
    static void IntrinsicFlex(Element& e, const LayoutContext& ctx, float& minW, float& maxW);
    static void FlexStaticPosition(const Element& e, const Element& child, float innerW, float innerH, float w,
                                   float h, float& x, float& y);
    static bool FlexIsColumn(const Element& e);

    // ----- grid (CSSLayoutGrid.cpp)
    static void LayoutGrid(Element& e, const Box& box, const ContentKey& key, const LayoutContext& ctx,
                           ContentResult& out);
    static void ArrangeGrid(Element& e, const Box& box, float innerW, float innerH, const LayoutContext& ctx);
    static void IntrinsicGrid(Element& e, const LayoutContext& ctx, float& minW, float& maxW);
    static bool GridRowsDependOnHeight(const Element& e);

    // ----- positioned elements (CSSLayoutPositioned.cpp)
    // Border box of an absolutely positioned element in a containing block of
    // cbW x cbH (padding box; cbH NaN when not yet known), with its static
    // position (margin-box start) relative to the same origin. `heightDefinite`:
    // whether the height came from the settings or the offsets, not the content.
    static Rect2D<float> AbsoluteRect(Element& child, float cbW, float cbH, float staticX, float staticY,
                                      const LayoutContext& ctx, bool& heightDefinite);
    // Content-box extent that AbsoluteUI children need (right and bottom edges).
    static void UiExtent(Element& e, const Box& box, float innerW, float innerH, const LayoutContext& ctx,
                         float& extentW, float& extentH);
    static void UiIntrinsicExtent(Element& e, const Box& box, const LayoutContext& ctx, float& extentW);
    // Whether an AbsoluteUI child's height or position depends on its parent's height.
    static bool UiDependsOnHeight(const Element& child);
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
State& PrepareState(NodeData& n) {
    if (!n.container) {
        n.container = std::make_unique<ContainerState>();
    }
    ContainerState& c = *n.container;
    if (!std::holds_alternative<State>(c.state)) {
        c.state = State{};
    }
    ++c.recomputeCount;
    c.valid = false;
    return std::get<State>(c.state);
}

template <typename StaticPos>
void Engine::ArrangeOutOfFlow(Element& e, const Box& box, float innerW, float innerH, const LayoutContext& ctx,
                              StaticPos staticPos) {
    for (std::size_t i = 0; i < e.children_.size(); ++i) {
        Element& child = *e.children_[i];
        if (child.display_ == Display::None || InFlow(child)) {
            continue;
        }
        float sx = 0.0f;
        float sy = 0.0f;
        staticPos(i, child, sx, sy);
        ArrangeOneOutOfFlow(e, box, innerW, innerH, child, sx, sy, ctx);
    }
}

}  // namespace TavixCanvas::CSSLayout::csslayout_internal
