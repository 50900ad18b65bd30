// Layout engine core: measuring and arranging one element, the content cache with
// its canonical keys, intrinsic widths, and the bookkeeping that lets an
// unchanged subtree be skipped. The formatting contexts are called from here.
#include <cstring>
#include <mutex>

#include "CSSLayoutAlgorithms.h"

namespace TavixCanvas::CSSLayout::csslayout_internal {

namespace {

// The running pass of this thread: its interned context and how deep the public
// entries are nested (a widget's Arrange calls Element::Arrange again).
// Initial-exec: a plain thread-pointer load on every entry, no lookup call.
[[gnu::tls_model("initial-exec")]] thread_local std::uint32_t t_contextId = 0;
[[gnu::tls_model("initial-exec")]] thread_local int t_depth = 0;

// A root has no parent and so never takes part; its margins stay its own.
bool ParticipatesInBlockFlow(const Element& e)
{
    const Element* p = e.Parent();
    return p && p->GetDisplay() == Display::Block && InFlow(e);
}

} // namespace

// Gives equal contexts the same number, so that nodes can compare one integer instead of a whole
// context. The comparison is bytewise, and the list is shared between threads, hence the lock.
// Entries are never removed, so an id keeps its meaning for as long as nodes may hold it.
std::uint32_t ContextId(const LayoutContext& ctx)
{
    static std::mutex mutex;
    static std::vector<LayoutContext> known;
    std::lock_guard<std::mutex> lock(mutex);
    for (std::size_t i = 0; i < known.size(); ++i) {
        if (std::memcmp(&known[i], &ctx, sizeof ctx) == 0) {
            return static_cast<std::uint32_t>(i + 1);
        }
    }
    known.push_back(ctx);
    // Ids are positions plus one: the first context gets 1, and 0 is never handed out.
    return static_cast<std::uint32_t>(known.size());
}

// Only the outermost scope on a thread interns the context; nested ones find the depth above zero
// and go on with the id already set, without taking the lock. A LayoutTree copies that id when
// constructed, so the scope has to exist first.
PassScope::PassScope(const LayoutContext& ctx)
{
    if (t_depth++ == 0) {
        t_contextId = ContextId(ctx);
    }
}

PassScope::~PassScope()
{
    --t_depth;
}

// ----- values and boxes

namespace {

// A margin or padding in px; pixels, the usual case, come first. Auto, and what
// does not resolve, is 0.
inline float EdgeLength(const Dimension& d, float cbWidth, const LayoutContext& ctx)
{
    const float v = d.unit == DimensionUnit::Px ? d.value
        : d.unit == DimensionUnit::Auto         ? 0.0f
                                                : Length(d, cbWidth, ctx);
    return std::isfinite(v) ? v : 0.0f;
}

} // namespace

// Percentages on the vertical edges resolve against the width too, as CSS requires. Margins may be
// negative, while padding and borders are held at 0 or more. Auto margins come out as 0, so the
// separate flags are the only record that a margin may later absorb free space.
Box ResolveBox(const Element& e, float cbWidth, const LayoutContext& ctx)
{
    Box b;
    const Edges<Dimension>& margin = e.GetMargin();
    b.mt = EdgeLength(margin.top, cbWidth, ctx);
    b.mr = EdgeLength(margin.right, cbWidth, ctx);
    b.mb = EdgeLength(margin.bottom, cbWidth, ctx);
    b.ml = EdgeLength(margin.left, cbWidth, ctx);
    b.mtAuto = margin.top.IsAuto();
    b.mrAuto = margin.right.IsAuto();
    b.mbAuto = margin.bottom.IsAuto();
    b.mlAuto = margin.left.IsAuto();
    const Edges<Dimension>& padding = e.GetPadding();
    b.pt = std::max(0.0f, EdgeLength(padding.top, cbWidth, ctx));
    b.pr = std::max(0.0f, EdgeLength(padding.right, cbWidth, ctx));
    b.pb = std::max(0.0f, EdgeLength(padding.bottom, cbWidth, ctx));
    b.pl = std::max(0.0f, EdgeLength(padding.left, cbWidth, ctx));
    const Edges<float>& border = e.GetBorder();
    auto width = [](float v) { return std::isfinite(v) ? std::max(0.0f, v) : 0.0f; };
    b.bt = width(border.top);
    b.br = width(border.right);
    b.bb = width(border.bottom);
    b.bl = width(border.left);
    return b;
}

// The horizontal sums of ResolveBox without the rest, for width contributions. Margins 4 and 6,
// padding 8 and 8 and borders 1 and 1 give 10 and 18. The clamping has to match ResolveBox, or
// intrinsic widths and real boxes would disagree.
InlineBox ResolveInlineBox(const Element& e, float cbWidth, const LayoutContext& ctx)
{
    const Edges<float>& border = e.GetBorder();
    auto width = [](float v) { return std::isfinite(v) ? std::max(0.0f, v) : 0.0f; };
    return {EdgeLength(e.GetMargin().left, cbWidth, ctx) + EdgeLength(e.GetMargin().right, cbWidth, ctx),
            std::max(0.0f, EdgeLength(e.GetPadding().left, cbWidth, ctx)) +
                std::max(0.0f, EdgeLength(e.GetPadding().right, cbWidth, ctx)) + width(border.left) +
                width(border.right)};
}

// Turns a size setting into a border-box size, or NaN if it does not resolve, which callers read
// as automatic. With 20 of padding and border, a setting of 100 gives 120 for content-box and 100
// for border-box; a border-box setting of 10 is raised to 20.
float BoxSize(const Element& e, const Dimension& d, float basis, float padBorder, const LayoutContext& ctx)
{
    const float v = Length(d, basis, ctx);
    if (!std::isfinite(v)) {
        return kNaN;
    }
    return e.GetBoxSizing() == BoxSizing::ContentBox ? std::max(0.0f, v) + padBorder : std::max(v, padBorder);
}

// An unresolved minimum becomes 0, so it has no effect when the clamp takes the larger value.
float MinSize(const Element& e, const Dimension& d, float basis, float padBorder, const LayoutContext& ctx)
{
    const float v = BoxSize(e, d, basis, padBorder, ctx);
    return std::isnan(v) ? 0.0f : v;
}

// An unresolved maximum becomes infinity, so it has no effect when the clamp takes the smaller
// value.
float MaxSize(const Element& e, const Dimension& d, float basis, float padBorder, const LayoutContext& ctx)
{
    const float v = BoxSize(e, d, basis, padBorder, ctx);
    return std::isnan(v) ? kInf : v;
}

// ----- the tree

LayoutTree::LayoutTree(const LayoutContext& ctx) : ctx_(ctx), contextId_(t_contextId)
{ }

// Reads the percentage basis kept in the node, so MeasureElement or Place must have stored the
// current one first.
bool LayoutTree::HeightIsSpecified(const Element& e) const
{
    return std::isfinite(Length(e.GetHeight(), e.Node().percentBasisHeight, ctx_));
}

// Brings a node up to date before its cached data is read. A different context invalidates it just
// as a changed setting does.
void LayoutTree::Refresh(Element& e)
{
    NodeData& n = e.Node();
    if (n.contextId != contextId_) {
        n.contextId = contextId_;
        n.layoutDirty = true;
        n.intrinsicDirty = true;
        n.needsArrange = true;
    }
    // Dropping the cached sizes also invalidates the container state, so ArrangeElement cannot use
    // old items or lines. The intrinsic and arrange flags stay set, because EnsureIntrinsic and
    // ArrangeElement clear those when they do their own work.
    if (n.layoutDirty) {
        n.cacheSize = 0;
        n.cacheNext = 0;
        n.layoutDirty = false;
        if (n.container) {
            n.container->valid = false;
        }
    }
}

// Whether the element's content layout depends on a definite height (its own
// settings and its AbsoluteUI children decide; whether a percentage height lies
// below is kept up to date by the settings and the tree operations).
void LayoutTree::UpdateInfo(Element& e)
{
    if (!(e.info_ & kInfoDirty)) {
        return;
    }
    bool sensitive = false;
    if (e.GetDisplay() == Display::Flex) {
        sensitive = flex::DependsOnHeight(e);
    } else if (e.GetDisplay() == Display::Grid) {
        sensitive = grid::DependsOnHeight(e);
    }
    bool ui = false;
    for (auto& cp : e.Children()) {
        const Element& c = *cp;
        if (c.GetDisplay() != Display::None && c.GetPosition() == Position::AbsoluteUI) {
            ui = true;
            sensitive = sensitive || positioned::UiDependsOnHeight(c);
        }
    }
    // Keeps only the two percentage bits, which are maintained elsewhere, and rebuilds the others.
    // The dirty bit falls away with the mask, which marks the information as current.
    e.info_ = static_cast<std::uint8_t>((e.info_ & (kUsesPercentHeight | kPercentBelow)) |
                                        (sensitive ? kHeightSensitive : 0) | (ui ? kHasUiChildren : 0));
}

// Records that a descendant's box depends on something outside e. Place then arranges e again even
// when its own rectangle is unchanged; ArrangeElement clears the marks before the children set
// them anew.
void LayoutTree::NoteEscape(Element& e, Position kind)
{
    if (kind == Position::Fixed) {
        e.Node().escapesFixed = true;
    } else {
        e.Node().escapesAbsolute = true;
    }
}

// ----- measuring

ChildSize LayoutTree::Measure(Element& child, const SizingInput& in)
{
    return MeasureElement(child, in);
}

// The border-box width: exact, from the settings, or from the constraint and the
// content (CSS 2.1 10.3, shrink-to-fit), within the minimum and maximum.
float LayoutTree::ResolveWidth(Element& e, const SizingInput& in, const Box& box)
{
    // An exact width is the parent's final decision, so neither the settings nor the minimum and
    // maximum are applied again.
    if (in.width.mode == SizeMode::Exact) {
        return std::isfinite(in.width.value) ? std::max(0.0f, in.width.value) : 0.0f;
    }
    const float cbW = in.percentWidth;
    const float pbH = box.PadBorderH();
    float W = BoxSize(e, e.GetWidth(), cbW, pbH, ctx_);
    if (std::isnan(W)) {
        SizeMode mode = in.width.mode;
        // Filling or fitting needs a definite amount of room; without one the content's preferred
        // width is used.
        if ((mode == SizeMode::Available || mode == SizeMode::FitContent) && !Definite(in.width.value)) {
            mode = SizeMode::MaxContent;
        }
        const float avail = in.width.value - box.ml - box.mr;
        // Available fills the room inside the margins: 400 with margins of 10 each gives 380. A
        // negative result is raised to padding plus border by the final clamp.
        if (mode == SizeMode::Available) {
            W = avail;
        } else {
            // FitContent stays between the two intrinsic widths: for 80 and 250, room of 200 gives
            // 200 and room of 60 gives 80.
            const Widths w = IntrinsicWidths(e);
            const float mn = w.min + pbH;
            const float mx = w.max + pbH;
            W = mode == SizeMode::MinContent   ? mn
                : mode == SizeMode::MaxContent ? mx
                                               : std::min(mx, std::max(mn, avail));
        }
    }
    const float minW = MinSize(e, e.GetMinWidth(), cbW, pbH, ctx_);
    const float maxW = MaxSize(e, e.GetMaxWidth(), cbW, pbH, ctx_);
    // The minimum wins over the maximum: 500 with a maximum of 300 and a minimum of 350 gives 350.
    // Padding and border are the last floor, so the inner width cannot be negative.
    return std::max(std::max(minW, std::min(W, maxW)), pbH);
}

// The border-box height where the parent or the settings give it (NaN: from the
// content), and whether it is definite for the children's percentages.
LayoutTree::HeightBounds LayoutTree::ResolveHeight(Element& e, const SizingInput& in, const Box& box)
{
    const float cbH = in.percentHeight;
    const float pbV = box.PadBorderV();
    HeightBounds h;
    // The bounds are filled in for each mode, because MeasureElement applies them itself when the
    // height comes from the content.
    h.min = MinSize(e, e.GetMinHeight(), cbH, pbV, ctx_);
    h.max = MaxSize(e, e.GetMaxHeight(), cbH, pbV, ctx_);
    if (in.height.mode == SizeMode::Exact) {
        h.height = std::isfinite(in.height.value) ? std::max(0.0f, in.height.value) : 0.0f;
        // An exact height is not by itself a basis for percentages: the parent must declare it
        // definite, or the element's own height setting must resolve and not be ignored.
        h.definite = in.heightDefinite || (!in.ignoreHeight && HeightIsSpecified(e));
    } else if (!in.ignoreHeight) {
        h.height = BoxSize(e, e.GetHeight(), cbH, pbV, ctx_);
        if (!std::isnan(h.height)) {
            h.height = std::max(std::max(h.min, std::min(h.height, h.max)), pbV);
            h.definite = true;
        }
    }
    return h;
}

// The margins a block-flow parent collapses with (CSS 2.1 8.3.1): the element's
// own joined with those collapsing through its edges, all of them when the
// element is empty and they collapse through it.
void LayoutTree::CollapsedMargins(const Element& e, const Box& box, const ContentResult& r, bool autoHeight,
                                  ChildSize& out) const
{
    // Outside block flow margins do not collapse, so only the element's own are reported and the
    // children's stay inside.
    if (!ParticipatesInBlockFlow(e)) {
        out.marginTop = Pair(box.mt);
        out.marginBottom = Pair(box.mb);
        return;
    }
    out.marginTop = Join(Pair(box.mt), r.marginTop);
    out.marginBottom = Join(Pair(box.mb), r.marginBottom);
    // Margins pass through only if nothing separates top from bottom: no height, padding or
    // border, and no flex, grid or scroll container. A specified height rules it out even when it
    // is 0, since autoHeight is then false.
    out.collapsesThrough = r.collapsesThrough && autoHeight && out.height <= 0.0f && box.PadBorderV() <= 0.0f &&
        e.GetDisplay() == Display::Block && !IsScrollContainer(e);
    // The joined margin is reported once, at the top; leaving it at the bottom as well would make
    // the parent count it twice.
    if (out.collapsesThrough) {
        out.marginTop = Join(out.marginTop, out.marginBottom);
        out.marginBottom = MarginPair{};
    }
}

// Resolves the width first, then a height if one is given, and lays out the content at those inner
// sizes. Only when the height is still NaN does it come from the content. A hidden element returns
// at once and reports that margins collapse through it, so it does not separate its neighbours.
ChildSize LayoutTree::MeasureElement(Element& e, const SizingInput& in)
{
    ChildSize last;
    if (e.GetDisplay() == Display::None) {
        last.collapsesThrough = true;
        return last;
    }
    NodeData& n = e.Node();
    // Stored before ResolveHeight runs, because HeightIsSpecified and the content key read the
    // basis from the node.
    n.percentBasisWidth = in.percentWidth;
    n.percentBasisHeight = in.percentHeight;

    // A box supplied by the caller saves resolving it again; it has to belong to the same
    // percentage width.
    const Box box = in.box ? *in.box : ResolveBox(e, in.percentWidth, ctx_);
    const float pbV = box.PadBorderV();
    const float W = ResolveWidth(e, in, box);
    const float innerW = std::max(0.0f, W - box.PadBorderH());
    const HeightBounds h = ResolveHeight(e, in, box);
    const float innerH = std::isnan(h.height) ? kNaN : std::max(0.0f, h.height - pbV);

    const ContentResult r = LayoutContent(e, box, innerW, innerH, h.height, h.definite, nullptr);
    last.width = W;
    last.height = h.height;
    // Content of 50 with 20 of padding and border gives 70, or 100 under a minimum of 100.
    if (std::isnan(last.height)) {
        last.height = std::max(std::max(h.min, std::min(r.contentHeight + pbV, h.max)), pbV);
    }
    // The content reports its baseline from the content edge; parents need it from the border
    // edge.
    last.baseline = std::isnan(r.baseline) ? kNaN : r.baseline + box.InsetTop();
    CollapsedMargins(e, box, r, std::isnan(innerH), last);
    return last;
}

// The canonical inputs of a content layout: equal keys give equal results, so a
// kept result serves exactly those inputs.
ContentKey LayoutTree::KeyFor(Element& e, const Box& box, float innerW, float innerH, float H, bool heightDefinite)
{
    // Must come first: the decisions below read the flags that it refreshes.
    UpdateInfo(e);
    const NodeData& n = e.Node();
    ContentKey key;
    key.innerWidth = innerW;
    key.flags = block::Collapse(e, box, n.percentBasisHeight, ctx_);
    // An automatic height leaves the height out of the key and records the line limit instead.
    if (std::isnan(innerH)) {
        key.lineLimit = flex::LineLimit(e, box, n.percentBasisHeight, ctx_);
        return key;
    }
    // Percentage heights below resolve against this height, so different heights need separate
    // cache entries. The flag also separates this case from a merely height-sensitive layout at
    // the same size.
    if (heightDefinite && (e.info_ & kPercentBelow)) {
        key.innerHeight = innerH;
        key.flags |= kPercentHeight;
        return key;
    }
    if (!(e.info_ & kHeightSensitive)) {
        key.lineLimit = flex::LineLimit(e, box, n.percentBasisHeight, ctx_);
        return key; // the same layout at any height
    }
    if (heightDefinite) {
        key.innerHeight = innerH;
        return key;
    }
    // A height that the content gives by itself is laid out as that content: the
    // indefinite layout serves when it comes to exactly this border-box height.
    key.lineLimit = flex::LineLimit(e, box, n.percentBasisHeight, ctx_);
    const ContentResult atContent = WithUiExtent(e, box, key, Lookup(e, key));
    // With 20 of padding and border, content of 80 and a border-box height of 100 reuses the
    // indefinite layout, while 120 gets an entry of its own with inner height 100. The comparison
    // is exact, so a small rounding difference only costs another layout.
    if (atContent.contentHeight + box.PadBorderV() == H) {
        return key;
    }
    key.innerHeight = innerH;
    key.lineLimit = kNaN;
    return key;
}

// Refresh has to precede KeyFor, since KeyFor may itself look up a cached result. The key goes out
// through keyOut so that ArrangeElement can check whether the container state belongs to it.
ContentResult LayoutTree::LayoutContent(Element& e, const Box& box, float innerW, float innerH, float H,
                                        bool heightDefinite, ContentKey* keyOut)
{
    Refresh(e);
    const ContentKey key = KeyFor(e, box, innerW, innerH, H, heightDefinite);
    if (keyOut) {
        *keyOut = key;
    }
    return WithUiExtent(e, box, key, Lookup(e, key));
}

// Widens the result for AbsoluteUI children after the cache lookup. `r` is a copy, so cached
// entries never contain this extent and it is worked out again on each call.
ContentResult LayoutTree::WithUiExtent(Element& e, const Box& box, const ContentKey& key, ContentResult r)
{
    if (!(e.info_ & kHasUiChildren)) {
        return r;
    }
    float extW = 0.0f;
    float extH = 0.0f;
    positioned::UiExtent(*this, e, box, key.innerWidth, key.innerHeight, extW, extH);
    // A child with height inside the element keeps the top and bottom margins apart.
    if (extH > 0.0f) {
        r.collapsesThrough = false;
    }
    r.contentWidth = std::max(r.contentWidth, extW);
    r.contentHeight = std::max(r.contentHeight, extH);
    return r;
}

// The reference points into the node's cache, where a later miss may overwrite it; callers should
// copy the result before looking up again, as WithUiExtent does by taking it by value.
const ContentResult& LayoutTree::Lookup(Element& e, const ContentKey& key)
{
    NodeData& n = e.Node();
    NodeCache& cache = e.Cache();
    for (std::uint8_t i = 0; i < n.cacheSize; ++i) {
        if (cache.entries[i].key == key) {
            return cache.entries[i].result;
        }
    }
    const ContentResult result = ComputeContent(e, key);
    NodeCache::Entry& slot = cache.entries[n.cacheNext];
    slot.key = key;
    slot.result = result;
    // The slots are used in turn, so a full cache replaces its oldest entry.
    n.cacheNext = static_cast<std::uint8_t>((n.cacheNext + 1) % NodeCache::kSize);
    n.cacheSize = static_cast<std::uint8_t>(std::min<std::size_t>(n.cacheSize + 1u, NodeCache::kSize));
    return slot.result;
}

ContentResult LayoutTree::ComputeContent(Element& e, const ContentKey& key)
{
    NodeData& n = e.Node();
    ContentInput in;
    in.key = key;
    ContentResult out;
    // A block without children has no container state to mark, whereas flex and grid are laid out
    // even when empty.
    const bool container = e.GetDisplay() != Display::Block || !e.Children().empty();
    if (e.GetDisplay() == Display::Flex) {
        flex::Layout(*this, e, in, out);
    } else if (e.GetDisplay() == Display::Grid) {
        grid::Layout(*this, e, in, out);
    } else if (!e.Children().empty()) {
        block::Layout(*this, e, in, out);
    } else {
        out.collapsesThrough = true;
    }
    // The cache holds several results but the container state describes only the latest layout.
    // Recording its key lets ArrangeElement notice when the two no longer match.
    if (container && n.container) {
        n.container->key = key;
        n.container->valid = true;
    }
    // Runs after the formatting context, because the element's own content is combined with what
    // the children produced and can cancel the collapsing set for an empty block.
    CombineOwnContent(e, key.innerWidth, out);
    return out;
}

void LayoutTree::CombineOwnContent(Element& e, float innerW, ContentResult& out)
{
    const Size2D<float> own = e.MeasureOwnContent(innerW, ctx_);
    const float ownW = std::isfinite(own.width) ? own.width : 0.0f;
    const float ownH = std::isfinite(own.height) ? own.height : 0.0f;
    out.contentWidth = std::max(out.contentWidth, ownW);
    if (ownH > 0.0f) {
        out.contentHeight = std::max(out.contentHeight, ownH);
        out.collapsesThrough = false;
    }
    // The element's own baseline, when it has one, replaces that of the children.
    if (const std::optional<float>& b = e.GetContentBaseline(); b && std::isfinite(*b)) {
        out.baseline = *b;
    }
}

// ----- intrinsic widths

void LayoutTree::EnsureIntrinsic(Element& e)
{
    // A changed context marks the intrinsic widths dirty here, so the early return below must come
    // after it.
    Refresh(e);
    NodeData& n = e.Node();
    if (!n.intrinsicDirty) {
        return;
    }
    // Fills in the element's own content widths, which are read just below.
    e.ComputeIntrinsicSizes(ctx_);
    auto finite = [](float v) { return std::isfinite(v) ? std::max(0.0f, v) : 0.0f; };
    float mn = finite(e.minContentWidth);
    float mx = finite(e.maxContentWidth);
    if (!e.Children().empty()) {
        Widths c;
        if (e.GetDisplay() == Display::Flex) {
            c = flex::Intrinsic(*this, e);
        } else if (e.GetDisplay() == Display::Grid) {
            c = grid::Intrinsic(*this, e);
        } else {
            c = block::Intrinsic(*this, e);
        }
        UpdateInfo(e);
        const float ext =
            (e.info_ & kHasUiChildren) ? positioned::UiIntrinsicExtent(*this, e, ResolveBox(e, kNaN, ctx_)) : 0.0f;
        // The reach of AbsoluteUI children is a fixed requirement, so it raises the minimum as
        // well as the maximum.
        mn = std::max({mn, c.min, ext});
        mx = std::max({mx, c.max, ext});
    }
    n.intrinsicMin = mn;
    // Keeps the maximum at or above the minimum, which the fitting formulas rely on.
    n.intrinsicMax = std::max(mn, mx);
    n.intrinsicDirty = false;
}

Widths LayoutTree::IntrinsicWidths(Element& e)
{
    EnsureIntrinsic(e);
    return {e.Node().intrinsicMin, e.Node().intrinsicMax};
}

// Outer widths that a child adds to its parent's intrinsic size, resolved without a percentage
// basis because the parent's width is not known yet. A resolved width setting replaces both
// values. Intrinsic widths of 40 and 200 with 20 of padding and border and 10 of margins give 70
// and 230.
Widths LayoutTree::Contributions(Element& e)
{
    if (e.GetDisplay() == Display::None) {
        return {};
    }
    const InlineBox box = ResolveInlineBox(e, kNaN, ctx_);
    const float pbH = box.padBorder;
    float lo = BoxSize(e, e.GetWidth(), kNaN, pbH, ctx_);
    float hi = lo;
    if (std::isnan(lo)) {
        const Widths w = IntrinsicWidths(e);
        lo = w.min + pbH;
        hi = w.max + pbH;
    }
    const float mn = MinSize(e, e.GetMinWidth(), kNaN, pbH, ctx_);
    const float mx = MaxSize(e, e.GetMaxWidth(), kNaN, pbH, ctx_);
    return {std::max(std::max(mn, std::min(lo, mx)), pbH) + box.margins,
            std::max(std::max(mn, std::min(hi, mx)), pbH) + box.margins};
}

// ----- arranging

void LayoutTree::ArrangeElement(Element& e, const Rect2D<float>& rect)
{
    NodeData& n = e.Node();
    // Called by the parent's layout, or by the caller for the root of a tree,
    // whose box is definite like the viewport.
    const bool fromParent = n.arrangeFromParent;
    // Consumed at once, so that a later direct call is not mistaken for one from the parent.
    n.arrangeFromParent = false;
    const bool definite = fromParent ? n.arrangeDefinite : true;
    Refresh(e);
    // Set before the children are placed: absolute and fixed descendants add up the rectangles of
    // their ancestors.
    e.computedRect_ = rect;
    n.lastArrangeDefinite = definite;
    n.arranged = true;
    n.needsArrange = false;
    n.escapesAbsolute = false;
    n.escapesFixed = false;
    if (e.GetDisplay() == Display::None) {
        ArrangeHidden(e);
        return;
    }
    if (e.Children().empty()) {
        return;
    }
    ArrangeInput in;
    in.box = ResolveBox(e, n.percentBasisWidth, ctx_);
    in.innerWidth = std::max(0.0f, rect.width - in.box.PadBorderH());
    in.innerHeight = std::max(0.0f, rect.height - in.box.PadBorderV());
    const bool heightDefinite = definite || HeightIsSpecified(e);
    ContentKey key;
    // Called mainly for the key: a matching size is normally in the cache already, and otherwise
    // the layout is computed here.
    LayoutContent(e, in.box, in.innerWidth, in.innerHeight, rect.height, heightDefinite, &key);
    if (!n.container || !n.container->valid || !(n.container->key == key)) {
        // The sizes were kept but the state belongs to other inputs.
        const ContentResult result = ComputeContent(e, key);
        // The layout just repeated replaces the cached result for that key, so sizes and container
        // state come from the same run.
        for (std::uint8_t i = 0; i < n.cacheSize; ++i) {
            if (e.Cache().entries[i].key == key) {
                e.Cache().entries[i].result = result;
            }
        }
    }
    // An indefinite height is passed on as NaN, so percentage heights in the children do not
    // resolve against a height that came from the content.
    in.percentHeight = heightDefinite ? in.innerHeight : kNaN;
    if (e.GetDisplay() == Display::Flex) {
        flex::Arrange(*this, e, in);
    } else if (e.GetDisplay() == Display::Grid) {
        grid::Arrange(*this, e, in);
    } else {
        block::Arrange(*this, e, in);
    }
    // Hidden children get an empty rectangle, which clears a box left from when they were shown.
    for (auto& child : e.Children()) {
        if (child->GetDisplay() == Display::None) {
            Place(e, *child, Rect2D<float>{}, kNaN, kNaN, false);
        }
    }
}

// Nothing below a hidden element has a box.
void LayoutTree::ArrangeHidden(Element& e)
{
    for (auto& child : e.Children()) {
        Place(e, *child, Rect2D<float>{}, kNaN, kNaN, false);
    }
}

// Stores a child's final rectangle, relative to the parent's border box, and arranges it only if
// something it depends on has changed. The relative shift comes before snapping, so the shifted
// box lands on device pixels too.
void LayoutTree::Place(Element& parent, Element& child, Rect2D<float> rect, float cbW, float cbH, bool heightDefinite)
{
    NodeData& cn = child.Node();
    if (child.GetPosition() == Position::Relative) {
        float dx = 0.0f;
        float dy = 0.0f;
        positioned::RelativeShift(child, cbW, cbH, ctx_, dx, dy);
        rect.x += dx;
        rect.y += dy;
    }
    if (ctx_.pixelSnapping != 0) {
        const float scale =
            ctx_.devicePixelRatio > 0.0f && std::isfinite(ctx_.devicePixelRatio) ? ctx_.devicePixelRatio : 1.0f;
        // Edges are rounded rather than sizes, so neighbours keep a common edge. At scale 1, x
        // 10.4 and width 20.4 become 10 and 21, and a box starting at 30.8 begins at 31.
        const float left = std::round(rect.x * scale) / scale;
        const float top = std::round(rect.y * scale) / scale;
        const float right = std::round((rect.x + rect.width) * scale) / scale;
        const float bottom = std::round((rect.y + rect.height) * scale) / scale;
        rect = {left, top, right - left, bottom - top};
    }
    // Compared before the new values are stored. The arranged basis is kept apart from the
    // percentage basis because measuring overwrites the latter.
    const bool sameBasis = SameSize(cn.arrangedBasisWidth, cbW) && SameSize(cn.arrangedBasisHeight, cbH);
    cn.percentBasisWidth = cbW;
    cn.percentBasisHeight = cbH;
    cn.arrangedBasisWidth = cbW;
    cn.arrangedBasisHeight = cbH;
    // A child's measured size is the one its parent's layout gave it (the
    // measurements on the way there are the engine's own).
    child.measuredWidth_ = rect.width;
    child.measuredHeight_ = rect.height;
    // Skipping is allowed only when the rectangle, context, definiteness and percentage basis all
    // match and no change is pending. Escaping descendants rule it out, since an ancestor may have
    // moved or changed size while this rectangle stayed the same.
    const bool unchanged = cn.arranged && !cn.needsArrange && !cn.layoutDirty && cn.contextId == contextId_ &&
        child.computedRect_ == rect && cn.lastArrangeDefinite == heightDefinite && sameBasis && !cn.escapesAbsolute &&
        !cn.escapesFixed;
    if (!unchanged) {
        // Element::Arrange takes only a rectangle and a context, so the definiteness travels
        // through the node. Clearing the flag afterwards covers an Arrange that does not reach
        // ArrangeElement.
        cn.arrangeFromParent = true;
        cn.arrangeDefinite = heightDefinite;
        child.Arrange(rect, ctx_);
        cn.arrangeFromParent = false;
    }
    NodeData& pn = parent.Node();
    // A fixed descendant depends on the position of each ancestor, so the mark climbs until it
    // reaches the root, which itself stays unmarked.
    if (cn.escapesFixed && parent.Parent()) {
        pn.escapesFixed = true;
    }
    // An absolute descendant's mark stops at the first positioned ancestor, which is its
    // containing block; nothing above that affects it.
    if (cn.escapesAbsolute && parent.GetPosition() == Position::Static && parent.Parent()) {
        pn.escapesAbsolute = true;
    }
}

} // namespace TavixCanvas::CSSLayout::csslayout_internal
