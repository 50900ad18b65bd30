// Inside the layout engine: values and boxes (pure functions of an element's
// settings), the records a container keeps of its layout, and LayoutTree, the one
// interface through which the formatting contexts (block, flex, grid, positioned)
// reach the tree and its caches. They read settings through Element's public
// getters; measuring a child, its intrinsic widths, placing it and the kept state
// of a container all go through LayoutTree, which alone sees an element's cache.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <variant>
#include <vector>

#include "TavixCanvas/CSSLayout.h"
#include "layout/CSSLayoutStateArena.h"

namespace TavixCanvas::CSSLayout::csslayout_internal {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

inline bool Definite(float v)
{
    return std::isfinite(v);
}
// Equal sizes where NaN (indefinite) equals NaN; exact otherwise, so that a kept
// result is only ever reused for exactly the inputs it was made for.
inline bool SameSize(float a, float b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

// Starts loading the lines of an element that a visit reads, ahead of the
// visit: in a large tree the next sibling is rarely still in the cache after the
// visit of a subtree. Its 448 bytes at any offset in their lines, and the first
// fields a widget adds after them (the content MeasureOwnContent reads).
inline void Prefetch(const Element* e)
{
    const char* p = reinterpret_cast<const char*>(e);
    for (int k = 0; k < 8; ++k) {
        __builtin_prefetch(p + 64 * k);
    }
}

// All of an element's children, on entering it: their loads then overlap
// instead of each waiting for memory in turn.
inline void PrefetchChildren(const Element& e)
{
    for (const auto& c : e.Children()) {
        Prefetch(c.get());
    }
}

// ----- values and boxes

inline float Length(const Dimension& d, float basis, const LayoutContext& ctx)
{
    switch (d.unit) {
    case DimensionUnit::Px: return d.value;
    case DimensionUnit::Percent: return Definite(basis) ? basis * d.value / 100.0f : kNaN;
    case DimensionUnit::Em: return d.value * ctx.fontSize;
    case DimensionUnit::Rem: return d.value * ctx.rootFontSize;
    default: return kNaN;
    }
}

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

// Percentages of margins and padding resolve against the containing block's width.
Box ResolveBox(const Element& e, float cbWidth, const LayoutContext& ctx);
// The horizontal part alone: left plus right margin, and padding plus border.
struct InlineBox {
    float margins = 0.0f;
    float padBorder = 0.0f;
};
InlineBox ResolveInlineBox(const Element& e, float cbWidth, const LayoutContext& ctx);
// A gap: never negative, 0 when indefinite.
inline float Gap(const Dimension& d, float basis, const LayoutContext& ctx)
{
    const float g = Length(d, basis, ctx);
    return std::isnan(g) ? 0.0f : std::max(0.0f, g);
}
// Border-box size from a width or height setting; NaN when automatic or indefinite.
float BoxSize(const Element& e, const Dimension& d, float basis, float padBorder, const LayoutContext& ctx);
// A minimum (0 when automatic) or maximum (infinity when none) as a border-box size.
float MinSize(const Element& e, const Dimension& d, float basis, float padBorder, const LayoutContext& ctx);
float MaxSize(const Element& e, const Dimension& d, float basis, float padBorder, const LayoutContext& ctx);

inline bool InFlow(const Element& e)
{
    return e.GetDisplay() != Display::None &&
        (e.GetPosition() == Position::Static || e.GetPosition() == Position::Relative);
}
inline bool IsScrollContainer(const Element& e)
{
    return e.GetOverflow() != Overflow::Visible;
}

// Margins of block flow that collapse through an element: largest positive and
// most negative of the adjoining margins.
struct MarginPair {
    float positive = 0.0f;
    float negative = 0.0f;
};
inline MarginPair Pair(float margin)
{
    return margin >= 0 ? MarginPair{margin, 0.0f} : MarginPair{0.0f, margin};
}
inline MarginPair Join(MarginPair a, MarginPair b)
{
    return {std::max(a.positive, b.positive), std::min(a.negative, b.negative)};
}
inline float Value(MarginPair p)
{
    return p.positive + p.negative;
}

// ----- what a parent passes to a child, and learns from it

// The two axes, the basis of the child's percentages, and whether an Exact height
// counts as definite for the child's own children's percentages.
struct SizingInput {
    AxisConstraint width;
    AxisConstraint height;
    float percentWidth = kNaN;
    float percentHeight = kNaN;
    bool heightDefinite = false;
    bool ignoreHeight = false; // take the height setting as auto (content size suggestion)
    const Box* box = nullptr; // the child's box against percentWidth, where the parent has it
};

// An exact border-box size (percentages of the child against percentW x percentH).
inline SizingInput ExactSize(float width, float height, float percentW, float percentH, bool heightDefinite)
{
    SizingInput in;
    in.width = {SizeMode::Exact, width};
    in.height = {SizeMode::Exact, height};
    in.percentWidth = percentW;
    in.percentHeight = percentH;
    in.heightDefinite = heightDefinite;
    return in;
}

struct ChildSize {
    float width = 0.0f;
    float height = 0.0f;
    float baseline = 0.0f; // from the border-box top; the height when the child has none
    MarginPair marginTop; // block flow: margins adjoining the child's top and bottom
    MarginPair marginBottom;
    bool collapsesThrough = false; // block flow: an empty child its margins collapse through
};

struct Widths {
    float min = 0.0f;
    float max = 0.0f;
};

constexpr std::uint8_t kCollapseTop = 1; // first child's top margin meets the element's
constexpr std::uint8_t kCollapseBottom = 2; // last child's bottom margin meets the element's
constexpr std::uint8_t kPercentHeight = 4; // the height resolves the children's percentages

// Everything a content layout is a function of besides the settings of the
// element and its subtree, in canonical form: the content-box width, the
// content-box height (NaN: indefinite), the flags above, and where a flex column
// wraps at an indefinite height, the main size its lines break at.
struct ContentKey {
    float innerWidth = 0.0f;
    float innerHeight = kNaN;
    float lineLimit = kNaN;
    std::uint8_t flags = 0;

    bool operator==(const ContentKey& o) const
    {
        return SameSize(innerWidth, o.innerWidth) && SameSize(innerHeight, o.innerHeight) &&
            SameSize(lineLimit, o.lineLimit) && flags == o.flags;
    }
};

// A content layout's result.
struct ContentResult {
    float contentWidth = 0.0f;
    float contentHeight = 0.0f;
    float baseline = kNaN; // from the content-box top; NaN: none
    MarginPair marginTop; // block flow: margins collapsing through the element's edges
    MarginPair marginBottom;
    bool collapsesThrough = false;
};

// What a container's content layout starts from: its key and nothing else, so
// that a kept result serves exactly the inputs it was made for.
struct ContentInput {
    ContentKey key;

    float InnerWidth() const { return key.innerWidth; }
    float InnerHeight() const { return key.innerHeight; }
    // Basis of the children's percentage heights: the height, where definite.
    float ChildPercentHeight() const { return (key.flags & kPercentHeight) ? key.innerHeight : kNaN; }
};

// What a container's arrangement starts from: its final content box.
struct ArrangeInput {
    Box box;
    float innerWidth = 0.0f;
    float innerHeight = 0.0f;
    float percentHeight = kNaN; // basis of the children's percentage heights
};

// ----- kept state of containers

// Kept state lives in the state arena, not in heap blocks of its own.
template <typename T> using StateVector = std::vector<T, StateAllocator<T>>;

// Where block flow put a child, relative to the content box (out-of-flow
// children: their static position, size 0).
struct BlockChildState {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
};

struct BlockState {
    StateVector<BlockChildState> children; // one per child, in child order
};

// What the arrangement of a flex item needs of the layout.
struct FlexItemState {
    Element* element = nullptr;
    float targetMain = 0.0f; // border-box main size after flexing
    float hypotheticalCross = 0.0f; // border-box cross size before stretching
    float baseline = 0.0f; // from the border-box cross start
    float marginMainStart = 0.0f;
    float marginMainEnd = 0.0f;
    float marginCrossStart = 0.0f;
    float marginCrossEnd = 0.0f;
    float minCross = 0.0f;
    float maxCross = 0.0f;
    AlignSelf align = AlignSelf::Stretch; // resolved, never Auto
    std::uint8_t autoMargins = 0; // bits: main start, main end, cross start, cross end
    bool crossSizeAuto = true;
};

struct FlexLine {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    float mainSize = 0.0f; // sum of outer target sizes and gaps
    float crossSize = 0.0f; // from the items' hypothetical cross sizes
    float maxAscent = 0.0f; // baseline-aligned items
    float arrangedCross = 0.0f; // in the final cross size
    float arrangedPosition = 0.0f;
};

struct FlexState {
    StateVector<FlexItemState> items; // in order-modified document order
    StateVector<FlexLine> lines;
};

struct GridItemState {
    Element* element = nullptr;
    std::int32_t column = 0; // 0-based track index in the final grid
    std::int32_t columnSpan = 1;
    std::int32_t row = 0;
    std::int32_t rowSpan = 1;
    float width = 0.0f; // border-box width used to measure the height
    float height = 0.0f; // measured border-box height
};

struct GridState {
    StateVector<float> columnSizes;
    StateVector<float> rowSizes;
    StateVector<GridItemState> items;
    float columnGap = 0.0f;
    float rowGap = 0.0f;
};

struct ContainerState {
    std::variant<BlockState, FlexState, GridState> state;
    ContentKey key; // the inputs `state` was computed for
    std::int32_t recomputeCount = 0;
    bool valid = false;
};

// ----- the engine's record of one element

// Element::info_, next to the settings every pass reads.
enum InfoBits : std::uint8_t {
    kInfoDirty = 1, // the two facts below are stale
    kPercentBelow = 2, // an in-flow descendant's height uses a percentage
    kHeightSensitive = 4, // the content layout depends on a definite height
    kUsesPercentHeight = 8, // the element's own height, minimum or maximum is a percentage
    kHasUiChildren = 16, // an AbsoluteUI child enlarges the element's content
};

// The engine's bookkeeping, kept next to the element's most read settings.
struct NodeData {
    std::uint32_t contextId = 0; // layout context the kept results belong to
    std::uint8_t cacheSize = 0;
    std::uint8_t cacheNext = 0;
    bool layoutDirty : 1 = true; // cache and container state are stale
    bool intrinsicDirty : 1 = true;
    bool needsArrange : 1 = true;
    bool arranged : 1 = false;
    bool arrangeFromParent : 1 = false; // the pending Arrange comes from the parent's layout
    bool arrangeDefinite : 1 = false; // ... at a height definite for percentages
    bool lastArrangeDefinite : 1 = false;
    bool escapesAbsolute : 1 = false; // an absolute descendant's containing block is above
    bool escapesFixed : 1 = false; // a fixed descendant below
    float intrinsicMin = 0.0f; // content-box min-/max-content width with children
    float intrinsicMax = 0.0f;
    float percentBasisWidth = kNaN; // containing block of the last measure or arrangement
    float percentBasisHeight = kNaN;
    float arrangedBasisWidth = kNaN; // percentage basis of the last arrangement
    float arrangedBasisHeight = kNaN;
    StatePtr<ContainerState> container;
};

// The element's kept content layouts (read on measuring only, so kept apart).
struct NodeCache {
    static constexpr std::size_t kSize = 2;
    struct Entry {
        ContentKey key;
        ContentResult result;
    };
    Entry entries[kSize];
};

// Interned layout context (distinct contexts never share a number).
std::uint32_t ContextId(const LayoutContext& ctx);

// Marks a public entry into the engine (Measure, Arrange, LayoutAt); the
// outermost one of a thread interns the layout context for the pass.
class PassScope {
public:
    explicit PassScope(const LayoutContext& ctx);
    ~PassScope();
    PassScope(const PassScope&) = delete;
    PassScope& operator=(const PassScope&) = delete;
};

// The tree and its caches as the formatting contexts see them, for one pass in
// one layout context.
class LayoutTree {
public:
    // Within a PassScope.
    explicit LayoutTree(const LayoutContext& ctx);
    const LayoutContext& Context() const { return ctx_; }

    // Measures `child` (through its cache): its border-box size under `in`, with
    // what block flow and baseline alignment need.
    ChildSize Measure(Element& child, const SizingInput& in);
    // Content-box min- and max-content widths of `e` with its children.
    Widths IntrinsicWidths(Element& e);
    // Margin-box min- and max-content width contributions of `e` to its parent.
    Widths Contributions(Element& e);
    // Places `child` at `rect` (relative to the parent's border box); percentages
    // of it resolve against cbW x cbH; `heightDefinite`: its height is definite for
    // its own children's percentages. Skips what did not change.
    void Place(Element& parent, Element& child, Rect2D<float> rect, float cbW, float cbH, bool heightDefinite);

    // The container's state for a new computation (counted), or the kept one.
    template <typename State> State& FreshState(Element& container)
    {
        NodeData& n = container.Node();
        if (!n.container) {
            n.container = MakeState<ContainerState>();
        }
        ContainerState& c = *n.container;
        if (!std::holds_alternative<State>(c.state)) {
            c.state = State{};
        }
        ++c.recomputeCount;
        c.valid = false;
        return std::get<State>(c.state);
    }
    template <typename State> State& KeptState(Element& container)
    {
        return std::get<State>(container.Node().container->state);
    }

    // Out-of-flow elements: the basis an ancestor's percentages were resolved
    // against, and a note that an out-of-flow child of `e` has its containing
    // block above `e`.
    float PercentBasisWidth(const Element& e) const { return e.Node().percentBasisWidth; }
    void NoteEscape(Element& e, Position kind);

    // ----- the passes, for Element
    ChildSize MeasureElement(Element& e, const SizingInput& in);
    void ArrangeElement(Element& e, const Rect2D<float>& rect);

private:
    struct HeightBounds {
        float height = kNaN; // border box; NaN: from the content
        float min = 0.0f;
        float max = kInf;
        bool definite = false;
    };
    float ResolveWidth(Element& e, const SizingInput& in, const Box& box);
    HeightBounds ResolveHeight(Element& e, const SizingInput& in, const Box& box);
    void CollapsedMargins(const Element& e, const Box& box, const ContentResult& r, bool autoHeight,
                          ChildSize& out) const;
    void Refresh(Element& e);
    void UpdateInfo(Element& e);
    ContentResult LayoutContent(Element& e, const Box& box, float innerW, float innerH, float H, bool heightDefinite,
                                ContentKey* keyOut);
    ContentKey KeyFor(Element& e, const Box& box, float innerW, float innerH, float H, bool heightDefinite);
    const ContentResult& Lookup(Element& e, const ContentKey& key);
    ContentResult ComputeContent(Element& e, const ContentKey& key);
    // The content grown to hold the AbsoluteUI children, which are placed in the
    // padding box and so are not part of the kept content layout.
    ContentResult WithUiExtent(Element& e, const Box& box, const ContentKey& key, ContentResult r);
    void EnsureIntrinsic(Element& e);
    void CombineOwnContent(Element& e, float innerW, ContentResult& out);
    bool HeightIsSpecified(const Element& e) const;
    void ArrangeHidden(Element& e);

    const LayoutContext& ctx_;
    std::uint32_t contextId_;
};

} // namespace TavixCanvas::CSSLayout::csslayout_internal
