// Layout engine: flexbox, one function per step of the flex layout algorithm
// (CSS Flexible Box Layout section 9). Layout runs steps 1 to 8 and 15 (items,
// base sizes, lines, flexible lengths, cross sizes, the container's content size)
// into the container's FlexState; Arrange runs steps 9 to 16 in the final box
// (line sizes, stretching, main- and cross-axis alignment) and places the items.
#include <new>
#include <type_traits>

#include "CSSLayoutAlgorithms.h"

namespace TavixCanvas::CSSLayout::csslayout_internal::flex {

namespace {

constexpr std::uint8_t kAutoMainStart = 1;
constexpr std::uint8_t kAutoMainEnd = 2;
constexpr std::uint8_t kAutoCrossStart = 4;
constexpr std::uint8_t kAutoCrossEnd = 8;
constexpr std::uint8_t kAutoCross = kAutoCrossStart | kAutoCrossEnd;

const FlexLayout& SettingsOf(const Element& e)
{
    static const FlexLayout defaults;
    const FlexLayout* f = e.GetLayout().Flex();
    return f ? *f : defaults;
}

const FlexItem& ItemOf(const Element& e)
{
    static const FlexItem defaults;
    const FlexItem* f = e.GetItem().Flex();
    return f ? *f : defaults;
}

bool IsRow(FlexDirection d)
{
    return d == FlexDirection::Row || d == FlexDirection::RowReverse;
}
bool IsMainReverse(FlexDirection d)
{
    return d == FlexDirection::RowReverse || d == FlexDirection::ColumnReverse;
}

AlignSelf ResolveAlign(AlignSelf self, AlignItems items)
{
    if (self != AlignSelf::Auto) {
        return self;
    }
    switch (items) {
    case AlignItems::FlexStart: return AlignSelf::FlexStart;
    case AlignItems::FlexEnd: return AlignSelf::FlexEnd;
    case AlignItems::Center: return AlignSelf::Center;
    case AlignItems::Baseline: return AlignSelf::Baseline;
    default: return AlignSelf::Stretch;
    }
}

enum class Dist { Start, End, Center, Between, Around, Evenly };

// Start/End/Left/Right name physical sides; in a reversed axis the physical start
// is the flow's end.
Dist FromJustify(JustifyContent j, bool reverse, bool horizontal)
{
    switch (j) {
    case JustifyContent::FlexEnd: return Dist::End;
    case JustifyContent::Center: return Dist::Center;
    case JustifyContent::SpaceBetween: return Dist::Between;
    case JustifyContent::SpaceAround: return Dist::Around;
    case JustifyContent::SpaceEvenly: return Dist::Evenly;
    case JustifyContent::Start:
    case JustifyContent::Left: return reverse ? Dist::End : Dist::Start;
    case JustifyContent::End: return reverse ? Dist::Start : Dist::End;
    case JustifyContent::Right:
        if (horizontal) {
            return reverse ? Dist::Start : Dist::End;
        }
        return reverse ? Dist::End : Dist::Start;
    default: return Dist::Start;
    }
}

Dist FromAlignContent(AlignContent a, bool reverse)
{
    switch (a) {
    case AlignContent::FlexEnd: return Dist::End;
    case AlignContent::Center: return Dist::Center;
    case AlignContent::SpaceBetween: return Dist::Between;
    case AlignContent::SpaceAround: return Dist::Around;
    case AlignContent::SpaceEvenly: return Dist::Evenly;
    case AlignContent::Start: return reverse ? Dist::End : Dist::Start;
    case AlignContent::End: return reverse ? Dist::Start : Dist::End;
    default: return Dist::Start;
    }
}

// Offset before the first of n boxes and extra space between them.
void Distribute(Dist d, float free, std::size_t n, float& lead, float& between)
{
    lead = 0.0f;
    between = 0.0f;
    if (n == 0) {
        return;
    }
    switch (d) {
    case Dist::Start: break;
    case Dist::End: lead = free; break;
    case Dist::Center: lead = free / 2.0f; break;
    case Dist::Between:
        if (free > 0.0f && n > 1) {
            between = free / static_cast<float>(n - 1);
        }
        break;
    case Dist::Around:
        if (free > 0.0f) {
            between = free / static_cast<float>(n);
            lead = between / 2.0f;
        } else {
            lead = free / 2.0f;
        }
        break;
    case Dist::Evenly:
        if (free > 0.0f) {
            between = free / static_cast<float>(n + 1);
            lead = between;
        } else {
            lead = free / 2.0f;
        }
        break;
    }
}

// Steps 1 and 2: the axes, the available space and the gaps.
struct Axes {
    bool row = true;
    bool singleLine = true;
    bool mainReverse = false;
    bool crossReverse = false;
    float innerW = 0.0f;
    float innerMain = 0.0f; // NaN: indefinite
    float innerCross = 0.0f;
    float percentH = kNaN; // basis of the items' percentage heights
    float mainBasis = kNaN; // ... and of their main and cross sizes
    float crossBasis = kNaN;
    bool mainDefiniteForItems = false; // a column's flexed heights are definite for percentages
    float mainGap = 0.0f;
    float crossGap = 0.0f;
};

Axes MakeAxes(const FlexLayout& fl, float innerW, float innerH, float percentH, const LayoutContext& ctx)
{
    Axes a;
    a.row = IsRow(fl.direction);
    a.singleLine = fl.wrap == FlexWrap::NoWrap;
    a.mainReverse = IsMainReverse(fl.direction);
    a.crossReverse = fl.wrap == FlexWrap::WrapReverse;
    a.innerW = innerW;
    a.innerMain = a.row ? innerW : innerH;
    a.innerCross = a.row ? innerH : innerW;
    a.percentH = percentH;
    a.mainBasis = a.row ? innerW : percentH;
    a.crossBasis = a.row ? percentH : innerW;
    a.mainDefiniteForItems = !a.row && !std::isnan(percentH);
    a.mainGap = Gap(a.row ? fl.columnGap : fl.rowGap, a.innerMain, ctx);
    a.crossGap = Gap(a.row ? fl.rowGap : fl.columnGap, a.innerCross, ctx);
    return a;
}

// What the lines and flexible lengths need of an item, beyond what it keeps.
struct ItemScratch {
    float flexBase = 0.0f;
    float hypotheticalMain = 0.0f;
    float minMain = 0.0f;
    float maxMain = 0.0f;
    float grow = 0.0f;
    float shrink = 1.0f;
    float padBorderMain = 0.0f;
    float clamped = 0.0f;
    float lastBaseline = kNaN; // of the item's last measurement in this layout
    Box box; // the item's margins, padding and borders
    bool minMainAuto = false; // automatic minimum not resolved yet
    bool frozen = false;
};

float OuterHypotheticalMain(const FlexItemState& it, const ItemScratch& s)
{
    return s.hypotheticalMain + it.marginMainStart + it.marginMainEnd;
}

// Measures a column item: its width from a known cross size, else fit-content.
ChildSize MeasureColumnItem(LayoutTree& tree, const Axes& ax, Element& c, float knownCross, AxisConstraint height,
                            bool ignoreHeight, ItemScratch& s)
{
    SizingInput mc;
    if (!std::isnan(knownCross)) {
        mc.width = {SizeMode::Exact, knownCross};
    } else {
        mc.width = {SizeMode::FitContent, !std::isnan(ax.innerCross) ? ax.innerCross : kInf};
    }
    mc.height = height;
    mc.percentWidth = ax.innerW;
    mc.percentHeight = ax.percentH;
    mc.heightDefinite = height.mode == SizeMode::Exact && ax.mainDefiniteForItems;
    mc.ignoreHeight = ignoreHeight;
    mc.box = &s.box;
    const ChildSize m = tree.Measure(c, mc);
    s.lastBaseline = m.baseline;
    return m;
}

// Step 1 (9.1): the in-flow children in order-modified document order.
void GenerateItems(const Element& e, FlexState& st)
{
    st.items.clear();
    st.lines.clear();
    PrefetchChildren(e);
    st.items.reserve(e.Children().size());
    bool ordered = false;
    for (auto& cp : e.Children()) {
        if (!InFlow(*cp)) {
            continue;
        }
        FlexItemState it;
        it.element = cp.get();
        st.items.push_back(it);
        ordered = ordered || ItemOf(*cp).order != 0;
    }
    if (ordered) {
        std::stable_sort(st.items.begin(), st.items.end(), [](const FlexItemState& a, const FlexItemState& b) {
            return ItemOf(*a.element).order < ItemOf(*b.element).order;
        });
    }
}

// An item's margins, its minimum and maximum sizes, its alignment, and a cross
// size known before flexing: explicit, or stretched in a single line of definite
// cross size (9.4 step 11 lets it be used early).
void ResolveItemConstraints(const LayoutContext& ctx, const Axes& ax, const FlexLayout& fl, FlexItemState& it,
                            ItemScratch& s)
{
    Element& c = *it.element;
    const FlexItem& f = ItemOf(c);
    s.grow = std::isfinite(f.grow) ? std::max(0.0f, f.grow) : 0.0f;
    s.shrink = std::isfinite(f.shrink) ? std::max(0.0f, f.shrink) : 0.0f;
    s.box = ResolveBox(c, ax.innerW, ctx);
    const Box& cb = s.box;
    const bool row = ax.row;
    // The margins in flow order (main start, main end, cross start, cross end)
    // from the physical ones (top, right, bottom, left).
    const float margin[4] = {cb.mt, cb.mr, cb.mb, cb.ml};
    const bool automatic[4] = {cb.mtAuto, cb.mrAuto, cb.mbAuto, cb.mlAuto};
    const int flowEdge[4] = {row ? (ax.mainReverse ? 1 : 3) : (ax.mainReverse ? 2 : 0),
                             row ? (ax.mainReverse ? 3 : 1) : (ax.mainReverse ? 0 : 2),
                             row ? (ax.crossReverse ? 2 : 0) : (ax.crossReverse ? 1 : 3),
                             row ? (ax.crossReverse ? 0 : 2) : (ax.crossReverse ? 3 : 1)};
    it.marginMainStart = margin[flowEdge[0]];
    it.marginMainEnd = margin[flowEdge[1]];
    it.marginCrossStart = margin[flowEdge[2]];
    it.marginCrossEnd = margin[flowEdge[3]];
    const std::uint8_t autoBits[4] = {kAutoMainStart, kAutoMainEnd, kAutoCrossStart, kAutoCrossEnd};
    std::uint8_t autos = 0;
    for (int k = 0; k < 4; ++k) {
        autos |= automatic[flowEdge[k]] ? autoBits[k] : 0;
    }
    it.autoMargins = autos;
    s.padBorderMain = row ? cb.PadBorderH() : cb.PadBorderV();
    const float pbMain = s.padBorderMain;
    const float pbCross = row ? cb.PadBorderV() : cb.PadBorderH();
    const Dimension& crossDim = row ? c.GetHeight() : c.GetWidth();
    const Dimension& minMainDim = row ? c.GetMinWidth() : c.GetMinHeight();
    const Dimension& maxMainDim = row ? c.GetMaxWidth() : c.GetMaxHeight();
    const Dimension& minCrossDim = row ? c.GetMinHeight() : c.GetMinWidth();
    const Dimension& maxCrossDim = row ? c.GetMaxHeight() : c.GetMaxWidth();
    s.maxMain = MaxSize(c, maxMainDim, ax.mainBasis, pbMain, ctx);
    s.minMainAuto = minMainDim.IsAuto() && !IsScrollContainer(c);
    s.minMain = std::max(pbMain, MinSize(c, minMainDim, ax.mainBasis, pbMain, ctx));
    it.minCross = std::max(pbCross, MinSize(c, minCrossDim, ax.crossBasis, pbCross, ctx));
    it.maxCross = MaxSize(c, maxCrossDim, ax.crossBasis, pbCross, ctx);
    const float crossSize = BoxSize(c, crossDim, ax.crossBasis, pbCross, ctx);
    it.crossSizeAuto = std::isnan(crossSize);
    it.align = ResolveAlign(f.alignSelf, fl.alignItems);
    if (it.align == AlignSelf::Baseline && !row) {
        it.align = AlignSelf::FlexStart;
    }
    const bool stretched = it.align == AlignSelf::Stretch && it.crossSizeAuto && (autos & kAutoCross) == 0;
    it.hypotheticalCross = kNaN;
    if (!it.crossSizeAuto) {
        it.hypotheticalCross = std::max(it.minCross, std::min(crossSize, it.maxCross));
    } else if (stretched && ax.singleLine && !std::isnan(ax.innerCross)) {
        it.hypotheticalCross =
            std::max(it.minCross, std::min(ax.innerCross - it.marginCrossStart - it.marginCrossEnd, it.maxCross));
    }
}

// 4.5: the automatic minimum main size, the smaller of the content size
// suggestion (the min-content size whatever main size is set, capped by the
// maximum) and a definite specified main size.
void ResolveAutomaticMinimum(LayoutTree& tree, const Axes& ax, FlexItemState& it, ItemScratch& s)
{
    Element& c = *it.element;
    float content;
    if (ax.row) {
        content = tree.IntrinsicWidths(c).min + s.padBorderMain;
    } else {
        content = MeasureColumnItem(tree, ax, c, it.hypotheticalCross, {SizeMode::MaxContent, kInf}, true, s).height;
    }
    content = std::min(content, s.maxMain);
    const float specified =
        BoxSize(c, ax.row ? c.GetWidth() : c.GetHeight(), ax.mainBasis, s.padBorderMain, tree.Context());
    if (!std::isnan(specified)) {
        content = std::min(content, specified);
    }
    s.minMain = std::max(s.padBorderMain, content);
    s.minMainAuto = false;
}

// Step 3 (9.2): the flex base size (the basis, else the main size, else the
// content size) and the hypothetical main size.
void DetermineFlexBaseSize(LayoutTree& tree, const Axes& ax, FlexItemState& it, ItemScratch& s)
{
    Element& c = *it.element;
    const LayoutContext& ctx = tree.Context();
    float base = BoxSize(c, ItemOf(c).basis, ax.innerMain, s.padBorderMain, ctx);
    if (std::isnan(base)) {
        base = BoxSize(c, ax.row ? c.GetWidth() : c.GetHeight(), ax.mainBasis, s.padBorderMain, ctx);
    }
    bool fromContent = false;
    if (std::isnan(base)) {
        fromContent = true;
        if (ax.row) {
            base = tree.IntrinsicWidths(c).max + s.padBorderMain;
        } else {
            base = MeasureColumnItem(tree, ax, c, it.hypotheticalCross, {SizeMode::MaxContent, kInf}, false, s).height;
        }
    }
    s.flexBase = base;
    // A content-based base size is never below the automatic minimum.
    if (s.minMainAuto && !fromContent) {
        ResolveAutomaticMinimum(tree, ax, it, s);
    }
    s.hypotheticalMain = std::max(s.minMain, std::min(base, s.maxMain));
}

// Lines break at the definite main size, else at the maximum main size.
float LineBreakLimit(const ContentInput& in, const Axes& ax)
{
    return !std::isnan(ax.innerMain) ? ax.innerMain : in.key.lineLimit;
}

// Step 5 (9.3): the items into lines.
void CollectLines(const Axes& ax, float lineLimit, FlexState& st, const ItemScratch* scratch)
{
    const std::size_t count = st.items.size();
    if (count == 0) {
        return;
    }
    FlexLine line;
    float used = 0.0f;
    for (std::size_t i = 0; i < count; ++i) {
        const float outer = OuterHypotheticalMain(st.items[i], scratch[i]);
        if (!ax.singleLine && line.count > 0 && used + ax.mainGap + outer > lineLimit + 0.01f) {
            st.lines.push_back(line);
            line = FlexLine{};
            line.first = static_cast<std::uint32_t>(i);
            used = 0.0f;
        }
        used += (line.count > 0 ? ax.mainGap : 0.0f) + outer;
        ++line.count;
    }
    st.lines.push_back(line);
}

// The items of one line, with their scratch.
struct LineItems {
    FlexItemState* items;
    ItemScratch* scratch;
    std::uint32_t count;
    float gaps; // between the items
};

// 9.7 steps 1 and 2: whether the line grows or shrinks, and the items that
// cannot flex that way frozen at their hypothetical size.
bool FreezeInflexible(const LineItems& l, float containerMain, float sumHypothetical)
{
    const bool growing = sumHypothetical < containerMain;
    for (std::uint32_t k = 0; k < l.count; ++k) {
        ItemScratch& s = l.scratch[k];
        const float factor = growing ? s.grow : s.shrink;
        if (factor <= 0.0f || (growing && s.flexBase > s.hypotheticalMain) ||
            (!growing && s.flexBase < s.hypotheticalMain)) {
            s.frozen = true;
        }
    }
    return growing;
}

// 9.7 step 3 and 4b: the space the line's items take (frozen items at their
// target size, others at their flex base size).
float UsedSpace(const LineItems& l)
{
    float used = l.gaps;
    for (std::uint32_t k = 0; k < l.count; ++k) {
        const FlexItemState& it = l.items[k];
        const ItemScratch& s = l.scratch[k];
        used += (s.frozen ? it.targetMain : s.flexBase) + it.marginMainStart + it.marginMainEnd;
    }
    return used;
}

// 9.7 step 4d and 4e: the remaining free space shared in proportion to the flex
// factors, each item clamped by its minimum and maximum. Returns the total
// violation (clamped minus unclamped).
float DistributeFreeSpace(LayoutTree& tree, const Axes& ax, const LineItems& l, bool growing, float free,
                          float sumFactors, float sumScaled)
{
    float totalViolation = 0.0f;
    for (std::uint32_t k = 0; k < l.count; ++k) {
        FlexItemState& it = l.items[k];
        ItemScratch& s = l.scratch[k];
        if (s.frozen) {
            continue;
        }
        if (growing) {
            it.targetMain = s.flexBase + (sumFactors > 0.0f ? free * s.grow / sumFactors : 0.0f);
        } else {
            const float scaled = s.shrink * std::max(0.0f, s.flexBase - s.padBorderMain);
            it.targetMain = s.flexBase + (sumScaled > 0.0f ? free * scaled / sumScaled : 0.0f);
            if (s.minMainAuto) {
                ResolveAutomaticMinimum(tree, ax, it, s);
            }
        }
        s.clamped = std::max(s.minMain, std::min(it.targetMain, s.maxMain));
        totalViolation += s.clamped - it.targetMain;
    }
    return totalViolation;
}

// 9.7 step 4f: freezes the items whose violation goes the total's way (all of
// them when it is zero) and takes the clamped sizes.
void FreezeViolations(const LineItems& l, float totalViolation)
{
    for (std::uint32_t k = 0; k < l.count; ++k) {
        FlexItemState& it = l.items[k];
        ItemScratch& s = l.scratch[k];
        if (s.frozen) {
            continue;
        }
        const float violation = s.clamped - it.targetMain;
        if (std::fabs(totalViolation) < 1e-4f || (totalViolation > 0.0f && violation > 0.0f) ||
            (totalViolation < 0.0f && violation < 0.0f)) {
            s.frozen = true;
        }
        it.targetMain = s.clamped;
    }
}

// Step 6 (9.7): resolves the flexible lengths of one line.
void ResolveFlexibleLengths(LayoutTree& tree, const Axes& ax, FlexLine& line, const LineItems& l)
{
    float sumHypothetical = l.gaps;
    for (std::uint32_t k = 0; k < l.count; ++k) {
        sumHypothetical += OuterHypotheticalMain(l.items[k], l.scratch[k]);
        l.items[k].targetMain = l.scratch[k].hypotheticalMain;
        l.scratch[k].frozen = false;
    }
    const float containerMain = !std::isnan(ax.innerMain) ? ax.innerMain : sumHypothetical;
    if (containerMain != sumHypothetical) {
        const bool growing = FreezeInflexible(l, containerMain, sumHypothetical);
        const float initialFree = containerMain - UsedSpace(l);
        // 9.7 step 4: each round freezes at least one item.
        for (std::uint32_t round = 0; round <= l.count; ++round) {
            float sumFactors = 0.0f;
            float sumScaled = 0.0f;
            bool anyUnfrozen = false;
            for (std::uint32_t k = 0; k < l.count; ++k) {
                const ItemScratch& s = l.scratch[k];
                if (s.frozen) {
                    continue;
                }
                anyUnfrozen = true;
                sumFactors += growing ? s.grow : s.shrink;
                sumScaled += s.shrink * std::max(0.0f, s.flexBase - s.padBorderMain);
            }
            if (!anyUnfrozen) {
                break;
            }
            // 4c: factors summing below 1 take only that share of the space.
            float free = containerMain - UsedSpace(l);
            if (sumFactors < 1.0f) {
                const float small = initialFree * sumFactors;
                if (std::fabs(small) < std::fabs(free)) {
                    free = small;
                }
            }
            FreezeViolations(l, DistributeFreeSpace(tree, ax, l, growing, free, sumFactors, sumScaled));
        }
    }
    line.mainSize = l.gaps;
    for (std::uint32_t k = 0; k < l.count; ++k) {
        line.mainSize += l.items[k].targetMain + l.items[k].marginMainStart + l.items[k].marginMainEnd;
    }
}

// Step 7 (9.4): hypothetical cross sizes at the resolved main sizes, and the
// items' baselines.
void DetermineHypotheticalCrossSizes(LayoutTree& tree, const Axes& ax, FlexState& st, ItemScratch* scratch)
{
    for (std::size_t i = 0; i < st.items.size(); ++i) {
        FlexItemState& it = st.items[i];
        Element& c = *it.element;
        const bool baselineItem = ax.row && it.align == AlignSelf::Baseline;
        if (!std::isnan(it.hypotheticalCross) && !baselineItem) {
            it.baseline = it.hypotheticalCross;
            continue;
        }
        ChildSize m;
        if (ax.row) {
            SizingInput mc;
            mc.width = {SizeMode::Exact, it.targetMain};
            mc.height = std::isnan(it.hypotheticalCross)
                ? AxisConstraint{SizeMode::Available, !std::isnan(ax.innerCross) ? ax.innerCross : kInf}
                : AxisConstraint{SizeMode::Exact, it.hypotheticalCross};
            mc.percentWidth = ax.innerW;
            mc.percentHeight = ax.percentH;
            mc.heightDefinite = !std::isnan(it.hypotheticalCross);
            mc.box = &scratch[i].box;
            m = tree.Measure(c, mc);
            scratch[i].lastBaseline = m.baseline;
            it.hypotheticalCross = m.height;
        } else {
            m = MeasureColumnItem(tree, ax, c, kNaN, {SizeMode::Exact, it.targetMain}, false, scratch[i]);
            it.hypotheticalCross = m.width;
        }
        it.baseline = std::isnan(m.baseline) ? m.height : m.baseline;
    }
}

// Step 8 (9.4): the cross size of each line from its items (baseline-aligned
// items by ascent and descent); a single line of definite cross size takes it.
void CalculateLineCrossSizes(const Axes& ax, FlexState& st)
{
    for (FlexLine& line : st.lines) {
        float maxOuter = 0.0f;
        float maxAscent = 0.0f;
        float maxDescent = 0.0f;
        for (std::uint32_t k = 0; k < line.count; ++k) {
            const FlexItemState& it = st.items[line.first + k];
            if (k + 1 < line.count) {
                Prefetch(st.items[line.first + k + 1].element);
            }
            const float outer = it.hypotheticalCross + it.marginCrossStart + it.marginCrossEnd;
            if (ax.row && it.align == AlignSelf::Baseline && (it.autoMargins & kAutoCross) == 0) {
                const float ascent = it.marginCrossStart + it.baseline;
                maxAscent = std::max(maxAscent, ascent);
                maxDescent = std::max(maxDescent, outer - ascent);
            } else {
                maxOuter = std::max(maxOuter, outer);
            }
        }
        line.maxAscent = maxAscent;
        line.crossSize =
            (ax.singleLine && !std::isnan(ax.innerCross)) ? ax.innerCross : std::max(maxOuter, maxAscent + maxDescent);
    }
}

// Step 15 (9.4): the container's content size, and its baseline.
void ContainerContent(const Axes& ax, const FlexState& st, const ItemScratch* scratch, ContentResult& out)
{
    float contentCross = 0.0f;
    float contentMain = 0.0f;
    for (std::size_t l = 0; l < st.lines.size(); ++l) {
        contentCross += st.lines[l].crossSize + (l > 0 ? ax.crossGap : 0.0f);
        contentMain = std::max(contentMain, st.lines[l].mainSize);
    }
    if (!std::isnan(ax.innerMain)) {
        contentMain = ax.innerMain;
    }
    out.contentWidth = ax.row ? contentMain : contentCross;
    out.contentHeight = ax.row ? contentCross : contentMain;
    if (!st.items.empty()) {
        const FlexItemState& first = st.items[0];
        out.baseline = ax.row ? first.marginCrossStart + first.baseline
                              : first.marginMainStart +
                (std::isnan(scratch[0].lastBaseline) ? first.targetMain : scratch[0].lastBaseline);
    }
}

// Steps 9 and 16 (9.4, 9.6): line cross sizes in the final cross size (stretched
// by align-content: stretch) and their positions.
void AlignLines(const FlexLayout& fl, const Axes& ax, FlexState& st)
{
    const std::size_t lineCount = st.lines.size();
    if (lineCount == 0) {
        return;
    }
    float lead = 0.0f;
    float between = 0.0f;
    if (ax.singleLine) {
        st.lines[0].arrangedCross = ax.innerCross;
    } else {
        float total = ax.crossGap * static_cast<float>(lineCount - 1);
        for (FlexLine& line : st.lines) {
            line.arrangedCross = line.crossSize;
            total += line.crossSize;
        }
        float free = ax.innerCross - total;
        if (fl.alignContent == AlignContent::Stretch && free > 0.0f) {
            for (FlexLine& line : st.lines) {
                line.arrangedCross += free / static_cast<float>(lineCount);
            }
            free = 0.0f;
        }
        Distribute(FromAlignContent(fl.alignContent, ax.crossReverse), free, lineCount, lead, between);
    }
    float pos = lead;
    for (FlexLine& line : st.lines) {
        line.arrangedPosition = pos;
        pos += line.arrangedCross + ax.crossGap + between;
    }
}

// Step 12 (9.5): how a line's free main space is shared: auto margins first,
// then justify-content.
struct MainSpacing {
    float autoShare = 0.0f; // per automatic main margin
    float lead = 0.0f;
    float between = 0.0f;
};

MainSpacing DistributeMainFreeSpace(const FlexLayout& fl, const Axes& ax, const FlexState& st, const FlexLine& line)
{
    MainSpacing sp;
    float free = ax.innerMain - line.mainSize;
    int autos = 0;
    for (std::uint32_t k = 0; k < line.count; ++k) {
        const std::uint8_t m = st.items[line.first + k].autoMargins;
        autos += ((m & kAutoMainStart) ? 1 : 0) + ((m & kAutoMainEnd) ? 1 : 0);
    }
    if (free > 0.0f && autos > 0) {
        sp.autoShare = free / static_cast<float>(autos);
        free = 0.0f;
    }
    Distribute(FromJustify(fl.justifyContent, ax.mainReverse, ax.row), free, line.count, sp.lead, sp.between);
    return sp;
}

// Step 11 (9.4): a stretched item fills its line's cross size within its limits.
bool IsStretched(const FlexItemState& it)
{
    return it.align == AlignSelf::Stretch && it.crossSizeAuto && (it.autoMargins & kAutoCross) == 0;
}

float UsedCrossSize(const FlexItemState& it, const FlexLine& line)
{
    if (!IsStretched(it)) {
        return it.hypotheticalCross;
    }
    return std::max(it.minCross, std::min(line.arrangedCross - it.marginCrossStart - it.marginCrossEnd, it.maxCross));
}

// Steps 13 and 14 (9.6): the item's offset in its line: automatic cross margins
// take the free space, else align-self places it.
float CrossOffset(const FlexItemState& it, const FlexLine& line, float crossSize)
{
    const float lcs = line.arrangedCross;
    const bool autoCS = (it.autoMargins & kAutoCrossStart) != 0;
    const bool autoCE = (it.autoMargins & kAutoCrossEnd) != 0;
    const float freeCross = lcs - crossSize - it.marginCrossStart - it.marginCrossEnd;
    float crossOff = it.marginCrossStart;
    if (autoCS || autoCE) {
        if (freeCross > 0.0f) {
            crossOff += (autoCS && autoCE) ? freeCross / 2.0f : (autoCS ? freeCross : 0.0f);
        }
        return crossOff;
    }
    switch (it.align) {
    case AlignSelf::FlexEnd: return lcs - crossSize - it.marginCrossEnd;
    case AlignSelf::Center: return it.marginCrossStart + freeCross / 2.0f;
    case AlignSelf::Baseline: return line.maxAscent - it.baseline;
    default: return crossOff;
    }
}

// Static position of an out-of-flow child: as the sole item of the container.
void StaticPosition(const Element& e, const Element& child, float innerW, float innerH, float w, float h, float& x,
                    float& y)
{
    const FlexLayout& fl = SettingsOf(e);
    const bool row = IsRow(fl.direction);
    const bool mainRev = IsMainReverse(fl.direction);
    const bool crossRev = fl.wrap == FlexWrap::WrapReverse;
    const float innerMain = row ? innerW : innerH;
    const float innerCross = row ? innerH : innerW;
    const float mainSize = row ? w : h;
    const float crossSize = row ? h : w;
    float lead = 0.0f;
    float between = 0.0f;
    Distribute(FromJustify(fl.justifyContent, mainRev, row), innerMain - mainSize, 1, lead, between);
    const float mainPos = mainRev ? innerMain - lead - mainSize : lead;
    float crossPos = 0.0f;
    switch (ResolveAlign(ItemOf(child).alignSelf, fl.alignItems)) {
    case AlignSelf::FlexEnd: crossPos = innerCross - crossSize; break;
    case AlignSelf::Center: crossPos = (innerCross - crossSize) / 2.0f; break;
    default: break;
    }
    if (crossRev) {
        crossPos = innerCross - crossPos - crossSize;
    }
    x = row ? mainPos : crossPos;
    y = row ? crossPos : mainPos;
}

// A definite flex basis (margin box) limits a contribution the item cannot
// grow or shrink from.
void ClampToBasis(float base, const FlexItem& f, Widths& cw)
{
    if (std::isnan(base)) {
        return;
    }
    if (f.grow <= 0.0f) {
        cw.min = std::min(cw.min, base);
        cw.max = std::min(cw.max, base);
    }
    if (f.shrink <= 0.0f) {
        cw.min = std::max(cw.min, base);
        cw.max = std::max(cw.max, base);
    }
}

} // namespace

bool DependsOnHeight(const Element& e)
{
    return !IsRow(SettingsOf(e).direction);
}

float LineLimit(const Element& e, const Box& box, float percentHeight, const LayoutContext& ctx)
{
    if (e.GetDisplay() != Display::Flex) {
        return kNaN;
    }
    const FlexLayout& fl = SettingsOf(e);
    if (IsRow(fl.direction) || fl.wrap == FlexWrap::NoWrap) {
        return kNaN;
    }
    const float pbV = box.PadBorderV();
    return MaxSize(e, e.GetMaxHeight(), percentHeight, pbV, ctx) - pbV;
}

void Layout(LayoutTree& tree, Element& e, const ContentInput& in, ContentResult& out)
{
    const LayoutContext& ctx = tree.Context();
    const FlexLayout& fl = SettingsOf(e);
    FlexState& st = tree.FreshState<FlexState>(e);
    const Axes ax = MakeAxes(fl, in.InnerWidth(), in.InnerHeight(), in.ChildPercentHeight(), ctx);

    GenerateItems(e, st);
    // The scratch lives on the stack for the usual handful of items.
    static_assert(std::is_trivially_destructible_v<ItemScratch>);
    constexpr std::size_t kOnStack = 8;
    alignas(ItemScratch) std::byte onStack[kOnStack * sizeof(ItemScratch)];
    std::unique_ptr<std::byte[]> onHeap;
    std::byte* storage = onStack;
    if (st.items.size() > kOnStack) {
        onHeap = std::make_unique<std::byte[]>(st.items.size() * sizeof(ItemScratch));
        storage = onHeap.get();
    }
    ItemScratch* scratch = reinterpret_cast<ItemScratch*>(storage);
    for (std::size_t i = 0; i < st.items.size(); ++i) {
        if (i + 1 < st.items.size()) {
            Prefetch(st.items[i + 1].element);
        }
        new (&scratch[i]) ItemScratch();
        ResolveItemConstraints(ctx, ax, fl, st.items[i], scratch[i]);
        DetermineFlexBaseSize(tree, ax, st.items[i], scratch[i]);
    }
    CollectLines(ax, LineBreakLimit(in, ax), st, scratch);
    for (FlexLine& line : st.lines) {
        const LineItems l{st.items.data() + line.first, scratch + line.first, line.count,
                          ax.mainGap * static_cast<float>(line.count - 1)};
        ResolveFlexibleLengths(tree, ax, line, l);
    }
    DetermineHypotheticalCrossSizes(tree, ax, st, scratch);
    CalculateLineCrossSizes(ax, st);
    ContainerContent(ax, st, scratch, out);
}

void Arrange(LayoutTree& tree, Element& e, const ArrangeInput& in)
{
    const FlexLayout& fl = SettingsOf(e);
    FlexState& st = tree.KeptState<FlexState>(e);
    PrefetchChildren(e);
    const Axes ax = MakeAxes(fl, in.innerWidth, in.innerHeight, in.percentHeight, tree.Context());
    AlignLines(fl, ax, st);
    for (const FlexLine& line : st.lines) {
        const MainSpacing sp = DistributeMainFreeSpace(fl, ax, st, line);
        float mainPos = sp.lead;
        for (std::uint32_t k = 0; k < line.count; ++k) {
            const FlexItemState& it = st.items[line.first + k];
            if (k + 1 < line.count) {
                Prefetch(st.items[line.first + k + 1].element);
            }
            mainPos += it.marginMainStart + ((it.autoMargins & kAutoMainStart) ? sp.autoShare : 0.0f);
            const float itemMain = it.targetMain;
            const float crossSize = UsedCrossSize(it, line);
            const float crossPos = line.arrangedPosition + CrossOffset(it, line, crossSize);
            const float mainPhys = ax.mainReverse ? ax.innerMain - mainPos - itemMain : mainPos;
            const float crossPhys = ax.crossReverse ? ax.innerCross - crossPos - crossSize : crossPos;
            Rect2D<float> r = ax.row ? Rect2D<float>{mainPhys, crossPhys, itemMain, crossSize}
                                     : Rect2D<float>{crossPhys, mainPhys, crossSize, itemMain};
            r.x += in.box.InsetLeft();
            r.y += in.box.InsetTop();
            // A stretched cross size is definite for the item's children (the item
            // is laid out again at it); a flexed main size is when the container's is.
            const bool heightDefinite = ax.row ? IsStretched(it) : !std::isnan(in.percentHeight);
            tree.Place(e, *it.element, r, in.innerWidth, in.percentHeight, heightDefinite);
            mainPos += itemMain + it.marginMainEnd + ((it.autoMargins & kAutoMainEnd) ? sp.autoShare : 0.0f) +
                ax.mainGap + sp.between;
        }
    }

    positioned::ArrangeOutOfFlow(tree, e, in, [&](std::size_t, Element& child, float& sx, float& sy) {
        SizingInput mc;
        mc.width = {SizeMode::FitContent, in.innerWidth};
        mc.height = {SizeMode::MaxContent, kInf};
        mc.percentWidth = in.innerWidth;
        mc.percentHeight = in.percentHeight;
        const ChildSize s = tree.Measure(child, mc);
        const Box cb = ResolveBox(child, in.innerWidth, tree.Context());
        StaticPosition(e, child, in.innerWidth, in.innerHeight, s.width + cb.ml + cb.mr, s.height + cb.mt + cb.mb, sx,
                       sy);
    });
}

// 9.9: intrinsic widths. A row sums its items' contributions (clamped by a flex
// basis the item cannot grow or shrink from); a column takes the widest.
Widths Intrinsic(LayoutTree& tree, Element& e)
{
    const FlexLayout& fl = SettingsOf(e);
    const bool row = IsRow(fl.direction);
    const bool singleLine = fl.wrap == FlexWrap::NoWrap;
    const float gap = Gap(fl.columnGap, kNaN, tree.Context());
    Widths w;
    std::size_t n = 0;
    const auto& children = e.Children();
    PrefetchChildren(e);
    for (std::size_t i = 0; i < children.size(); ++i) {
        Element& c = *children[i];
        if (i + 1 < children.size()) {
            Prefetch(children[i + 1].get());
        }
        if (!InFlow(c)) {
            continue;
        }
        Widths cw = tree.Contributions(c);
        if (row) {
            const FlexItem& f = ItemOf(c);
            if (!f.basis.IsAuto()) {
                const Box cb = ResolveBox(c, kNaN, tree.Context());
                ClampToBasis(BoxSize(c, f.basis, kNaN, cb.PadBorderH(), tree.Context()) + cb.ml + cb.mr, f, cw);
            }
            w.min = singleLine ? w.min + cw.min : std::max(w.min, cw.min);
            w.max += cw.max;
            if (n > 0) {
                w.max += gap;
                if (singleLine) {
                    w.min += gap;
                }
            }
        } else {
            w.min = std::max(w.min, cw.min);
            w.max = std::max(w.max, cw.max);
        }
        ++n;
    }
    return w;
}

} // namespace TavixCanvas::CSSLayout::csslayout_internal::flex
