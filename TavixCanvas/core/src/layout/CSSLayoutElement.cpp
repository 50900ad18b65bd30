// Layout engine: element tree, invalidation, the Measure and Arrange passes and
// the intrinsic sizes shared by every formatting context.
#include "CSSLayoutInternal.h"

namespace TavixCanvas::CSSLayout {

using namespace csslayout_internal;

// ----- settings records

FlexLayout& Layout::EnsureFlex() {
    if (!Flex()) {
        value_ = FlexLayout{};
    }
    return *Flex();
}

GridLayout& Layout::EnsureGrid() {
    if (!Grid()) {
        value_ = Boxed<GridLayout>(GridLayout{});
    }
    return *Grid();
}

Layout& Layout::SetFlexGap(float px) {
    FlexLayout& f = EnsureFlex();
    f.rowGap = Dimension::Px(px);
    f.columnGap = Dimension::Px(px);
    return *this;
}

Layout& Layout::SetGridGap(float rowGap, float columnGap) {
    GridLayout& g = EnsureGrid();
    g.rowGap = Dimension::Px(rowGap);
    g.columnGap = Dimension::Px(columnGap);
    return *this;
}

FlexItem& LayoutItem::EnsureFlex() {
    if (!Flex()) {
        value_ = FlexItem{};
    }
    return *Flex();
}

GridItem& LayoutItem::EnsureGrid() {
    if (!Grid()) {
        value_ = Boxed<GridItem>(GridItem{});
    }
    return *Grid();
}

LayoutItem& LayoutItem::SetGridColumn(GridLine start, GridLine end) {
    GridItem& g = EnsureGrid();
    g.columnStart = std::move(start);
    g.columnEnd = std::move(end);
    return *this;
}

LayoutItem& LayoutItem::SetGridRow(GridLine start, GridLine end) {
    GridItem& g = EnsureGrid();
    g.rowStart = std::move(start);
    g.rowEnd = std::move(end);
    return *this;
}

// ----- tree

Element::~Element() {
    for (auto& child : children_) {
        if (child->parent_ == this) {
            child->parent_ = nullptr;
        }
    }
}

Size2D<float> Element::MeasureOwnContent(std::optional<float>, const LayoutContext&) {
    return {0.0f, 0.0f};
}

void Element::ComputeIntrinsicSizes(const LayoutContext& ctx) {
    const Size2D<float> preferred = MeasureOwnContent(std::nullopt, ctx);
    const Size2D<float> narrowest = MeasureOwnContent(0.0f, ctx);
    maxContentWidth = preferred.width;
    maxContentHeight = preferred.height;
    minContentWidth = std::min(narrowest.width, preferred.width);
    minContentHeight = narrowest.height;
}

void Element::InvalidateLayout() {
    layoutDirty_ = true;
    intrinsicDirty_ = true;
    needsArrange_ = true;
    if (layoutComputed) {
        layoutComputed->valid = false;
    }
    if (parent_) {
        parent_->InvalidateLayout();
    }
}

void Element::AddChild(std::shared_ptr<Element> child) {
    InsertChild(children_.size(), std::move(child));
}

void Element::InsertChild(std::size_t index, std::shared_ptr<Element> child) {
    if (!child) {
        return;
    }
    for (const Element* a = this; a; a = a->parent_) {
        if (a == child.get()) {
            return;  // would make a cycle
        }
    }
    if (child->parent_) {
        child->parent_->RemoveChild(child.get());
    }
    index = std::min(index, children_.size());
    child->parent_ = this;
    Element* added = child.get();
    children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(index), std::move(child));
    added->InvalidateLayout();  // the child and every ancestor
}

bool Element::RemoveChild(const Element* child) {
    for (auto it = children_.begin(); it != children_.end(); ++it) {
        if (it->get() == child) {
            (*it)->parent_ = nullptr;
            children_.erase(it);
            InvalidateLayout();
            return true;
        }
    }
    return false;
}

void Element::ClearChildren() {
    for (auto& child : children_) {
        child->parent_ = nullptr;
    }
    children_.clear();
    InvalidateLayout();
}

void Element::SetGeometry(float x, float y, float w, float h) {
    width = w > 0.0f ? Dimension::Px(w) : Dimension::Auto();
    height = h > 0.0f ? Dimension::Px(h) : Dimension::Auto();
    if (x > 0.0f || y > 0.0f) {
        position = Position::AbsoluteUI;
        offsets = {Dimension::Px(std::max(0.0f, y)), Dimension::Auto(), Dimension::Auto(), Dimension::Px(std::max(0.0f, x))};
    } else {
        position = Position::Static;
        offsets = Edges<Dimension>::All(Dimension::Auto());
    }
}

Rect2D<float> Element::GetRootRect() const {
    Rect2D<float> r = computedRect;
    for (const Element* a = parent_; a; a = a->parent_) {
        r.x += a->computedRect.x;
        r.y += a->computedRect.y;
    }
    return r;
}

void Element::Measure(const MeasureConstraints& constraints, const LayoutContext& ctx) {
    Engine::MeasureBox(*this, constraints, ctx);
}

void Element::Arrange(const Rect2D<float>& rect, const LayoutContext& ctx) {
    Engine::ArrangeBox(*this, rect, ctx);
}

namespace csslayout_internal {

// ----- values and boxes

Box Engine::ResolveBox(const Element& e, float cbWidth, const LayoutContext& ctx) {
    Box b;
    auto margin = [&](const Dimension& d, float& v, bool& isAuto) {
        isAuto = d.IsAuto();
        const float r = Length(d, cbWidth, ctx);
        v = std::isnan(r) ? 0.0f : r;
    };
    margin(e.margin.top, b.mt, b.mtAuto);
    margin(e.margin.right, b.mr, b.mrAuto);
    margin(e.margin.bottom, b.mb, b.mbAuto);
    margin(e.margin.left, b.ml, b.mlAuto);
    auto pad = [&](const Dimension& d) {
        const float r = Length(d, cbWidth, ctx);
        return std::isnan(r) ? 0.0f : std::max(0.0f, r);
    };
    b.pt = pad(e.padding.top);
    b.pr = pad(e.padding.right);
    b.pb = pad(e.padding.bottom);
    b.pl = pad(e.padding.left);
    b.bt = std::max(0.0f, e.border.top);
    b.br = std::max(0.0f, e.border.right);
    b.bb = std::max(0.0f, e.border.bottom);
    b.bl = std::max(0.0f, e.border.left);
    return b;
}

float Engine::BoxSize(const Element& e, const Dimension& d, float basis, float padBorder, const LayoutContext& ctx) {
    const float v = Length(d, basis, ctx);
    if (std::isnan(v)) {
        return kNaN;
    }
    return e.boxSizing == BoxSizing::ContentBox ? std::max(0.0f, v) + padBorder : std::max(v, padBorder);
}

float Engine::MinSize(const Element& e, const Dimension& d, float basis, float padBorder, const LayoutContext& ctx) {
    const float v = BoxSize(e, d, basis, padBorder, ctx);
    return std::isnan(v) ? 0.0f : v;
}

float Engine::MaxSize(const Element& e, const Dimension& d, float basis, float padBorder, const LayoutContext& ctx) {
    const float v = BoxSize(e, d, basis, padBorder, ctx);
    return std::isnan(v) ? kInf : v;
}

// ----- measuring

namespace {

bool ParticipatesInBlockFlow(const Element& e) {
    const Element* p = e.Parent();
    return p && p->display == Display::Block && Engine::InFlow(e);
}

}  // namespace

Size2D<float> Engine::MeasureBox(Element& e, const MeasureConstraints& c, const LayoutContext& ctx) {
    if (e.display == Display::None) {
        e.measuredWidth = 0.0f;
        e.measuredHeight = 0.0f;
        e.last_ = CacheEntry{};
        e.last_.baseline = kNaN;
        e.last_.collapsesThrough = true;
        return {0.0f, 0.0f};
    }
    auto basisOf = [](const AxisConstraint& a, float explicitBasis) {
        if (!std::isnan(explicitBasis)) {
            return explicitBasis;
        }
        const bool avail = a.mode == SizeMode::Available || a.mode == SizeMode::FitContent;
        return avail && Definite(a.value) ? a.value : kNaN;
    };
    const float cbW = basisOf(c.width, c.percentBasisWidth);
    const float cbH = basisOf(c.height, c.percentBasisHeight);
    e.percentBasisWidth_ = cbW;
    e.percentBasisHeight_ = cbH;

    const Box box = ResolveBox(e, cbW, ctx);
    const float pbH = box.PadBorderH();
    const float pbV = box.PadBorderV();

    float W;
    if (c.width.mode == SizeMode::Exact) {
        W = std::max(0.0f, c.width.value);
    } else {
        W = BoxSize(e, e.width, cbW, pbH, ctx);
        if (std::isnan(W)) {
            SizeMode mode = c.width.mode;
            if ((mode == SizeMode::Available || mode == SizeMode::FitContent) && !Definite(c.width.value)) {
                mode = SizeMode::MaxContent;
            }
            const float avail = c.width.value - box.ml - box.mr;
            if (mode == SizeMode::Available) {
                W = avail;
            } else {
                EnsureIntrinsic(e, ctx);
                const float mn = e.intrinsicMin_ + pbH;
                const float mx = e.intrinsicMax_ + pbH;
                W = mode == SizeMode::MinContent ? mn : mode == SizeMode::MaxContent ? mx : std::min(mx, std::max(mn, avail));
            }
        }
        const float minW = MinSize(e, e.minWidth, cbW, pbH, ctx);
        const float maxW = MaxSize(e, e.maxWidth, cbW, pbH, ctx);
        W = std::max(std::max(minW, std::min(W, maxW)), pbH);
    }
    const float innerW = std::max(0.0f, W - pbH);

    const float minH = MinSize(e, e.minHeight, cbH, pbV, ctx);
    const float maxH = MaxSize(e, e.maxHeight, cbH, pbV, ctx);
    float H;
    bool heightDefinite = true;
    if (c.height.mode == SizeMode::Exact) {
        H = std::max(0.0f, c.height.value);
    } else {
        H = BoxSize(e, e.height, cbH, pbV, ctx);
        if (std::isnan(H)) {
            heightDefinite = false;
        } else {
            H = std::max(std::max(minH, std::min(H, maxH)), pbV);
        }
    }
    const float innerH = heightDefinite ? std::max(0.0f, H - pbV) : kNaN;
    float availH = kInf;
    if (!heightDefinite && (c.height.mode == SizeMode::Available || c.height.mode == SizeMode::FitContent) &&
        Definite(c.height.value)) {
        availH = std::max(0.0f, c.height.value - box.mt - box.mb - pbV);
    }

    const CacheEntry& r = LayoutContent(e, box, innerW, innerH, availH, ctx);
    if (!heightDefinite) {
        H = std::max(std::max(minH, std::min(r.contentHeight + pbV, maxH)), pbV);
    }

    e.last_ = r;
    e.last_.baseline = std::isnan(r.baseline) ? kNaN : r.baseline + box.InsetTop();
    if (ParticipatesInBlockFlow(e)) {
        e.last_.marginTop = Join(Pair(box.mt), r.marginTop);
        e.last_.marginBottom = Join(Pair(box.mb), r.marginBottom);
        const bool through = r.collapsesThrough && !heightDefinite && H <= 0.0f && pbV <= 0.0f &&
                             e.display == Display::Block && !IsScrollContainer(e);
        e.last_.collapsesThrough = through;
        if (through) {
            e.last_.marginTop = Join(e.last_.marginTop, e.last_.marginBottom);
            e.last_.marginBottom = MarginPair{};
        }
    } else {
        e.last_.marginTop = Pair(box.mt);
        e.last_.marginBottom = Pair(box.mb);
        e.last_.collapsesThrough = false;
    }
    e.measuredWidth = W;
    e.measuredHeight = H;
    return {W, H};
}

const Engine::CacheEntry& Engine::LayoutContent(Element& e, const Box& box, float innerW, float innerH, float availH,
                                                const LayoutContext& ctx) {
    if (e.layoutDirty_) {
        e.cacheSize_ = 0;
        e.cacheNext_ = 0;
        e.layoutDirty_ = false;
        if (e.layoutComputed) {
            e.layoutComputed->valid = false;
        }
    }
    // Only column-wrap flex breaks its lines at the available height.
    bool usesAvail = false;
    if (e.display == Display::Flex && std::isnan(innerH)) {
        const FlexLayout* f = e.layout.Flex();
        usesAvail = f && f->wrap != FlexWrap::NoWrap &&
                    (f->direction == FlexDirection::Column || f->direction == FlexDirection::ColumnReverse);
    }
    const float keyAvail = usesAvail ? availH : 0.0f;
    const std::uint8_t collapse = BlockCollapse(e, box, innerH, ctx);
    for (std::uint8_t i = 0; i < e.cacheSize_; ++i) {
        const CacheEntry& c = e.cache_[i];
        if (!Near(c.innerWidth, innerW) || !(c.availHeight == keyAvail || Near(c.availHeight, keyAvail)) ||
            c.collapse != collapse) {
            continue;
        }
        if (SameSize(c.innerHeight, innerH)) {
            return c;
        }
        // A layout at an indefinite height is the layout at its own content height.
        if (std::isnan(c.innerHeight) && !std::isnan(innerH) &&
            (!c.dependsOnHeight || Near(c.contentHeight, innerH))) {
            return c;
        }
    }
    CacheEntry out;
    out.innerWidth = innerW;
    out.innerHeight = innerH;
    out.availHeight = keyAvail;
    out.collapse = collapse;
    ComputeState(e, box, innerW, innerH, usesAvail ? availH : kInf, ctx, out);
    CacheEntry& slot = e.cache_[e.cacheNext_];
    slot = out;
    e.cacheNext_ = static_cast<std::uint8_t>((e.cacheNext_ + 1) % e.cache_.size());
    e.cacheSize_ = static_cast<std::uint8_t>(std::min<std::size_t>(e.cacheSize_ + 1u, e.cache_.size()));
    return slot;
}

void Engine::ComputeState(Element& e, const Box& box, float innerW, float innerH, float availH,
                          const LayoutContext& ctx, CacheEntry& out) {
    out.baseline = kNaN;
    out.collapsesThrough = false;
    out.marginTop = MarginPair{};
    out.marginBottom = MarginPair{};
    out.dependsOnHeight = false;
    if (e.display == Display::Flex) {
        LayoutFlex(e, box, innerW, innerH, availH, ctx, out);
    } else if (e.display == Display::Grid) {
        LayoutGrid(e, box, innerW, innerH, ctx, out);
    } else if (!e.children_.empty()) {
        LayoutBlock(e, box, innerW, innerH, ctx, out);
    } else {
        out.contentWidth = 0.0f;
        out.contentHeight = 0.0f;
        out.collapsesThrough = true;
    }
    if (e.layoutComputed && (e.display != Display::Block || !e.children_.empty())) {
        LayoutComputed& lc = *e.layoutComputed;
        lc.valid = true;
        lc.keyInnerWidth = innerW;
        lc.keyInnerHeight = innerH;
        lc.keyAvailHeight = availH;
        lc.contentWidth = out.contentWidth;
        lc.contentHeight = out.contentHeight;
        out.dependsOnHeight = lc.dependsOnHeight;
    }
    CombineOwnContent(e, innerW, ctx, out);
    float extW = 0.0f;
    float extH = 0.0f;
    UiExtent(e, box, innerW, innerH, ctx, extW, extH);
    if (extH > 0.0f) {
        out.collapsesThrough = false;
    }
    out.contentWidth = std::max(out.contentWidth, extW);
    out.contentHeight = std::max(out.contentHeight, extH);
}

void Engine::CombineOwnContent(Element& e, float innerW, const LayoutContext& ctx, CacheEntry& out) {
    const Size2D<float> own = e.MeasureOwnContent(innerW, ctx);
    out.contentWidth = std::max(out.contentWidth, own.width);
    if (own.height > 0.0f) {
        out.contentHeight = std::max(out.contentHeight, own.height);
        out.collapsesThrough = false;
    }
    if (e.contentBaseline) {
        out.baseline = *e.contentBaseline;
    }
}

void Engine::EnsureIntrinsic(Element& e, const LayoutContext& ctx) {
    if (!e.intrinsicDirty_) {
        return;
    }
    e.ComputeIntrinsicSizes(ctx);
    float mn = std::max(0.0f, e.minContentWidth);
    float mx = std::max(0.0f, e.maxContentWidth);
    if (!e.children_.empty()) {
        float cmin = 0.0f;
        float cmax = 0.0f;
        if (e.display == Display::Flex) {
            IntrinsicFlex(e, ctx, cmin, cmax);
        } else if (e.display == Display::Grid) {
            IntrinsicGrid(e, ctx, cmin, cmax);
        } else {
            IntrinsicBlock(e, ctx, cmin, cmax);
        }
        float ext = 0.0f;
        UiIntrinsicExtent(e, ResolveBox(e, kNaN, ctx), ctx, ext);
        mn = std::max({mn, cmin, ext});
        mx = std::max({mx, cmax, ext});
    }
    e.intrinsicMin_ = mn;
    e.intrinsicMax_ = std::max(mn, mx);
    e.intrinsicDirty_ = false;
}

void Engine::Contributions(Element& e, const LayoutContext& ctx, float& minW, float& maxW) {
    if (e.display == Display::None) {
        minW = maxW = 0.0f;
        return;
    }
    const Box box = ResolveBox(e, kNaN, ctx);
    const float pbH = box.PadBorderH();
    float lo = BoxSize(e, e.width, kNaN, pbH, ctx);
    float hi = lo;
    if (std::isnan(lo)) {
        EnsureIntrinsic(e, ctx);
        lo = e.intrinsicMin_ + pbH;
        hi = e.intrinsicMax_ + pbH;
    }
    const float mn = MinSize(e, e.minWidth, kNaN, pbH, ctx);
    const float mx = MaxSize(e, e.maxWidth, kNaN, pbH, ctx);
    minW = std::max(std::max(mn, std::min(lo, mx)), pbH) + box.ml + box.mr;
    maxW = std::max(std::max(mn, std::min(hi, mx)), pbH) + box.ml + box.mr;
}

float Engine::Contribution(Element& e, IntrinsicKind kind, const LayoutContext& ctx) {
    float minW = 0.0f;
    float maxW = 0.0f;
    Contributions(e, ctx, minW, maxW);
    return kind == IntrinsicKind::Min ? minW : maxW;
}

// ----- arranging

bool Engine::StateFits(const LayoutComputed& lc, float innerW, float innerH) {
    if (!lc.valid || !Near(lc.keyInnerWidth, innerW)) {
        return false;
    }
    if (!lc.dependsOnHeight) {
        return true;
    }
    if (std::isnan(lc.keyInnerHeight)) {
        return Near(lc.contentHeight, innerH);
    }
    return Near(lc.keyInnerHeight, innerH);
}

float Engine::BaselineOf(const Element& child) {
    return std::isnan(child.last_.baseline) ? child.measuredHeight : child.last_.baseline;
}

void Engine::ArrangeBox(Element& e, const Rect2D<float>& rect, const LayoutContext& ctx) {
    e.computedRect = rect;
    e.lastArrangeRect_ = rect;
    e.arranged_ = true;
    e.needsArrange_ = false;
    e.escapesAbsolute_ = false;
    e.escapesFixed_ = false;
    if (e.display == Display::None) {
        return;
    }
    const Box box = ResolveBox(e, e.percentBasisWidth_, ctx);
    const float innerW = std::max(0.0f, rect.width - box.PadBorderH());
    const float innerH = std::max(0.0f, rect.height - box.PadBorderV());
    if (e.display == Display::Block && e.children_.empty()) {
        return;
    }
    if (e.layoutDirty_ || !e.layoutComputed || !StateFits(*e.layoutComputed, innerW, innerH)) {
        // Through the cache, so that a later Measure at this size finds it.
        if (e.layoutDirty_) {
            e.cacheSize_ = 0;
            e.cacheNext_ = 0;
            e.layoutDirty_ = false;
        }
        CacheEntry out;
        out.innerWidth = innerW;
        out.innerHeight = innerH;
        out.availHeight = 0.0f;
        out.collapse = BlockCollapse(e, box, innerH, ctx);
        ComputeState(e, box, innerW, innerH, innerH, ctx, out);
        e.cache_[e.cacheNext_] = out;
        e.cacheNext_ = static_cast<std::uint8_t>((e.cacheNext_ + 1) % e.cache_.size());
        e.cacheSize_ = static_cast<std::uint8_t>(std::min<std::size_t>(e.cacheSize_ + 1u, e.cache_.size()));
    }
    if (e.display == Display::Flex) {
        ArrangeFlex(e, box, innerW, innerH, ctx);
    } else if (e.display == Display::Grid) {
        ArrangeGrid(e, box, innerW, innerH, ctx);
    } else {
        ArrangeBlock(e, box, innerW, innerH, ctx);
    }
}

void Engine::ArrangeChild(Element& parent, Element& child, Rect2D<float> rect, float cbW, float cbH,
                          const LayoutContext& ctx) {
    if (child.position == Position::Relative) {
        float dx = 0.0f;
        float dy = 0.0f;
        RelativeShift(child, cbW, cbH, ctx, dx, dy);
        rect.x += dx;
        rect.y += dy;
    }
    if (ctx.pixelSnapping != 0) {
        const float scale = ctx.devicePixelRatio > 0.0f ? ctx.devicePixelRatio : 1.0f;
        const float left = std::round(rect.x * scale) / scale;
        const float top = std::round(rect.y * scale) / scale;
        const float right = std::round((rect.x + rect.width) * scale) / scale;
        const float bottom = std::round((rect.y + rect.height) * scale) / scale;
        rect = {left, top, right - left, bottom - top};
    }
    // Arranging resolves percentages only in the padding, against the width.
    const Edges<Dimension>& pad = child.padding;
    const bool percentPadding = pad.top.unit == DimensionUnit::Percent || pad.right.unit == DimensionUnit::Percent ||
                                pad.bottom.unit == DimensionUnit::Percent || pad.left.unit == DimensionUnit::Percent;
    const bool sameBasis = !percentPadding || SameSize(child.arrangedBasisWidth_, cbW);
    child.percentBasisWidth_ = cbW;
    child.percentBasisHeight_ = cbH;
    child.arrangedBasisWidth_ = cbW;
    const bool unchanged = child.arranged_ && !child.needsArrange_ && child.lastArrangeRect_ == rect && sameBasis &&
                           !child.escapesAbsolute_ && !child.escapesFixed_;
    if (!unchanged) {
        child.Arrange(rect, ctx);
    }
    if (child.escapesFixed_ && parent.parent_) {
        parent.escapesFixed_ = true;
    }
    if (child.escapesAbsolute_ && parent.position == Position::Static && parent.parent_) {
        parent.escapesAbsolute_ = true;
    }
}

}  // namespace csslayout_internal
}  // namespace TavixCanvas::CSSLayout
