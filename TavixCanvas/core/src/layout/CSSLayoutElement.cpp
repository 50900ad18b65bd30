// Layout engine: element tree, settings, invalidation, the Measure and Arrange
// passes, the content cache and the intrinsic sizes shared by every formatting
// context.
#include <mutex>
#include <new>

#include "CSSLayoutInternal.h"

namespace TavixCanvas::CSSLayout {

using namespace csslayout_internal;

static_assert(sizeof(NodeData) <= 224 && alignof(NodeData) <= 8, "Element::kNodeSize is too small");

// ----- settings records

Layout::Layout(const Layout& o)
    : flex_(o.flex_), hasFlex_(o.hasFlex_), grid_(o.grid_ ? std::make_unique<GridLayout>(*o.grid_) : nullptr) {}

Layout::Layout(Layout&& o) noexcept : flex_(std::move(o.flex_)), hasFlex_(o.hasFlex_), grid_(std::move(o.grid_)) {}

Layout& Layout::operator=(const Layout& o) {
    if (this != &o) {
        flex_ = o.flex_;
        hasFlex_ = o.hasFlex_;
        grid_ = o.grid_ ? std::make_unique<GridLayout>(*o.grid_) : nullptr;
        Changed();
    }
    return *this;
}

Layout& Layout::operator=(Layout&& o) noexcept {
    if (this != &o) {
        flex_ = std::move(o.flex_);
        hasFlex_ = o.hasFlex_;
        grid_ = std::move(o.grid_);
        Changed();
    }
    return *this;
}

void Layout::Changed() {
    if (owner_) {
        owner_->InvalidateLayout();
    }
}

bool Layout::operator==(const Layout& o) const {
    if (hasFlex_ != o.hasFlex_ || (hasFlex_ && !(flex_ == o.flex_)) || !grid_ != !o.grid_) {
        return false;
    }
    return !grid_ || *grid_ == *o.grid_;
}

GridLayout& Layout::EnsureGrid() {
    Changed();
    if (!grid_) {
        grid_ = std::make_unique<GridLayout>();
    }
    return *grid_;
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

LayoutItem::LayoutItem(const LayoutItem& o)
    : flex_(o.flex_), hasFlex_(o.hasFlex_), grid_(o.grid_ ? std::make_unique<GridItem>(*o.grid_) : nullptr) {}

LayoutItem::LayoutItem(LayoutItem&& o) noexcept
    : flex_(std::move(o.flex_)), hasFlex_(o.hasFlex_), grid_(std::move(o.grid_)) {}

LayoutItem& LayoutItem::operator=(const LayoutItem& o) {
    if (this != &o) {
        flex_ = o.flex_;
        hasFlex_ = o.hasFlex_;
        grid_ = o.grid_ ? std::make_unique<GridItem>(*o.grid_) : nullptr;
        Changed();
    }
    return *this;
}

LayoutItem& LayoutItem::operator=(LayoutItem&& o) noexcept {
    if (this != &o) {
        flex_ = std::move(o.flex_);
        hasFlex_ = o.hasFlex_;
        grid_ = std::move(o.grid_);
        Changed();
    }
    return *this;
}

void LayoutItem::Changed() {
    if (owner_) {
        owner_->InvalidateLayout();
    }
}

bool LayoutItem::operator==(const LayoutItem& o) const {
    if (hasFlex_ != o.hasFlex_ || (hasFlex_ && !(flex_ == o.flex_)) || !grid_ != !o.grid_) {
        return false;
    }
    return !grid_ || *grid_ == *o.grid_;
}

GridItem& LayoutItem::EnsureGrid() {
    Changed();
    if (!grid_) {
        grid_ = std::make_unique<GridItem>();
    }
    return *grid_;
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

namespace csslayout_internal {

namespace {

// The running pass: its interned context and how deep the engine is in it.
__attribute__((tls_model("initial-exec"))) thread_local std::uint32_t t_contextId = 0;
__attribute__((tls_model("initial-exec"))) thread_local int t_depth = 0;

// Marks a public entry into the engine; the outermost one interns the context.
class Pass {
public:
    explicit Pass(const LayoutContext& ctx) {
        if (t_depth++ == 0) {
            t_contextId = ContextId(ctx);
        }
    }
    ~Pass() { --t_depth; }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    static bool Outermost() { return t_depth == 0; }
};

}  // namespace

std::uint32_t ContextId(const LayoutContext& ctx) {
    // Every distinct context gets a number for good; results kept for one
    // context are never taken for another.
    static std::mutex mutex;
    static std::vector<LayoutContext> known;
    std::lock_guard<std::mutex> lock(mutex);
    for (std::size_t i = 0; i < known.size(); ++i) {
        if (std::memcmp(&known[i], &ctx, sizeof ctx) == 0) {
            return static_cast<std::uint32_t>(i + 1);
        }
    }
    known.push_back(ctx);
    return static_cast<std::uint32_t>(known.size());
}

}  // namespace csslayout_internal

// ----- tree

Element::Element() {
    new (node_) NodeData();
    layout_.owner_ = this;
    item_.owner_ = this;
}

Element::Element(std::string identifier) : id(std::move(identifier)) {
    new (node_) NodeData();
    layout_.owner_ = this;
    item_.owner_ = this;
}

Element::~Element() {
    for (auto& child : children_) {
        if (child->parent_ == this) {
            child->parent_ = nullptr;
        }
    }
    Node().~NodeData();
}

Size2D<float> Element::MeasureOwnContent(std::optional<float> availableWidth, const LayoutContext& ctx) {
    if (measureFn_ && *measureFn_) {
        return (*measureFn_)(availableWidth, ctx);
    }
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
    NodeData& n = Node();
    n.layoutDirty = true;
    n.intrinsicDirty = true;
    n.infoDirty = true;
    n.needsArrange = true;
    if (n.container) {
        n.container->valid = false;
    }
    if (parent_) {
        parent_->InvalidateLayout();
    }
}

void Element::SetMeasureFunction(MeasureFunction fn) {
    measureFn_ = fn ? std::make_unique<MeasureFunction>(std::move(fn)) : nullptr;
    InvalidateLayout();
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
            (*it)->InvalidateLayout();  // its margins may no longer collapse, etc.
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
        child->InvalidateLayout();
    }
    children_.clear();
    InvalidateLayout();
}

Rect2D<float> Element::GetRootRect() const {
    Rect2D<float> r = computedRect_;
    for (const Element* a = parent_; a; a = a->parent_) {
        r.x += a->computedRect_.x;
        r.y += a->computedRect_.y;
    }
    return r;
}

std::optional<LayoutComputed> Element::CachedLayout() const {
    const NodeData& n = Node();
    if (!n.container) {
        return std::nullopt;
    }
    LayoutComputed lc;
    lc.kind = std::holds_alternative<FlexState>(n.container->state)   ? LayoutKind::Flex
              : std::holds_alternative<GridState>(n.container->state) ? LayoutKind::Grid
                                                                      : LayoutKind::Block;
    lc.recomputeCount = n.container->recomputeCount;
    lc.valid = n.container->valid && !n.layoutDirty;
    return lc;
}

// ----- settings

namespace {

template <typename T>
bool Assign(T& field, const T& value) {
    if (field == value) {
        return false;
    }
    field = value;
    return true;
}

// Dimensions compare by bits so that a NaN value still counts as a change once.
bool Assign(Dimension& field, const Dimension& value) {
    if (field.unit == value.unit && std::memcmp(&field.value, &value.value, sizeof(float)) == 0) {
        return false;
    }
    field = value;
    return true;
}

bool Assign(Edges<Dimension>& field, const Edges<Dimension>& value) {
    bool changed = Assign(field.top, value.top);
    changed = Assign(field.right, value.right) || changed;
    changed = Assign(field.bottom, value.bottom) || changed;
    changed = Assign(field.left, value.left) || changed;
    return changed;
}

template <typename T>
T& EdgeOf(Edges<T>& edges, Edge edge) {
    switch (edge) {
        case Edge::Top: return edges.top;
        case Edge::Right: return edges.right;
        case Edge::Bottom: return edges.bottom;
        default: return edges.left;
    }
}

}  // namespace

#define TAVIX_SETTER(Name, Type, field)           \
    Element& Element::Name(Type v) {              \
        if (Assign(field, v)) {                   \
            InvalidateLayout();                   \
        }                                         \
        return *this;                             \
    }

TAVIX_SETTER(SetDisplay, Display, display_)
TAVIX_SETTER(SetPosition, Position, position_)
TAVIX_SETTER(SetBoxSizing, BoxSizing, boxSizing_)
TAVIX_SETTER(SetOverflow, Overflow, overflow_)
TAVIX_SETTER(SetWidth, Dimension, width_)
TAVIX_SETTER(SetHeight, Dimension, height_)
TAVIX_SETTER(SetMinWidth, Dimension, minWidth_)
TAVIX_SETTER(SetMinHeight, Dimension, minHeight_)
TAVIX_SETTER(SetMaxWidth, Dimension, maxWidth_)
TAVIX_SETTER(SetMaxHeight, Dimension, maxHeight_)
TAVIX_SETTER(SetMargin, const Edges<Dimension>&, margin_)
TAVIX_SETTER(SetPadding, const Edges<Dimension>&, padding_)
TAVIX_SETTER(SetOffsets, const Edges<Dimension>&, offsets_)

#undef TAVIX_SETTER

Element& Element::SetSize(Dimension w, Dimension h) {
    const bool changed = Assign(width_, w);
    if (Assign(height_, h) || changed) {
        InvalidateLayout();
    }
    return *this;
}

Element& Element::SetMargin(Edge edge, Dimension d) {
    if (Assign(EdgeOf(margin_, edge), d)) {
        InvalidateLayout();
    }
    return *this;
}

Element& Element::SetPadding(Edge edge, Dimension d) {
    if (Assign(EdgeOf(padding_, edge), d)) {
        InvalidateLayout();
    }
    return *this;
}

Element& Element::SetBorder(const Edges<float>& b) {
    if (std::memcmp(&border_, &b, sizeof b) != 0) {
        border_ = b;
        InvalidateLayout();
    }
    return *this;
}

Element& Element::SetBorder(Edge edge, float px) {
    Edges<float> b = border_;
    EdgeOf(b, edge) = px;
    return SetBorder(b);
}

Element& Element::SetLayout(Layout l) {
    if (!(layout_ == l)) {
        layout_ = std::move(l);
        InvalidateLayout();
    }
    return *this;
}

Element& Element::SetItem(LayoutItem i) {
    if (!(item_ == i)) {
        item_ = std::move(i);
        InvalidateLayout();
    }
    return *this;
}

namespace {

// Applies `change` to a copy of the flex settings and keeps it when it differs.
template <typename Change>
void ChangeFlex(Element& e, const Layout& layout, Change change) {
    const FlexLayout* current = layout.Flex();
    FlexLayout next = current ? *current : FlexLayout{};
    change(next);
    if (!current || !(next == *current)) {
        e.UpdateLayout([&](Layout& l) { l.EnsureFlex() = next; });
    }
}

template <typename Change>
void ChangeFlexItem(Element& e, const LayoutItem& item, Change change) {
    const FlexItem* current = item.Flex();
    FlexItem next = current ? *current : FlexItem{};
    change(next);
    if (!current || !(next == *current)) {
        e.UpdateItem([&](LayoutItem& i) { i.EnsureFlex() = next; });
    }
}

}  // namespace

Element& Element::SetFlexDirection(FlexDirection d) {
    ChangeFlex(*this, layout_, [&](FlexLayout& f) { f.direction = d; });
    return *this;
}

Element& Element::SetFlexWrap(FlexWrap w) {
    ChangeFlex(*this, layout_, [&](FlexLayout& f) { f.wrap = w; });
    return *this;
}

Element& Element::SetJustifyContent(JustifyContent j) {
    ChangeFlex(*this, layout_, [&](FlexLayout& f) { f.justifyContent = j; });
    return *this;
}

Element& Element::SetAlignItems(AlignItems a) {
    ChangeFlex(*this, layout_, [&](FlexLayout& f) { f.alignItems = a; });
    return *this;
}

Element& Element::SetAlignContent(AlignContent a) {
    ChangeFlex(*this, layout_, [&](FlexLayout& f) { f.alignContent = a; });
    return *this;
}

Element& Element::SetGap(float rowGapPx, float columnGapPx) {
    ChangeFlex(*this, layout_, [&](FlexLayout& f) {
        f.rowGap = Dimension::Px(rowGapPx);
        f.columnGap = Dimension::Px(columnGapPx);
    });
    return *this;
}

Element& Element::SetFlexGrow(float g) {
    ChangeFlexItem(*this, item_, [&](FlexItem& f) { f.grow = g; });
    return *this;
}

Element& Element::SetFlexShrink(float s) {
    ChangeFlexItem(*this, item_, [&](FlexItem& f) { f.shrink = s; });
    return *this;
}

Element& Element::SetFlexBasis(Dimension b) {
    ChangeFlexItem(*this, item_, [&](FlexItem& f) { f.basis = b; });
    return *this;
}

Element& Element::SetAlignSelf(AlignSelf a) {
    ChangeFlexItem(*this, item_, [&](FlexItem& f) { f.alignSelf = a; });
    return *this;
}

Element& Element::SetOrder(std::int32_t o) {
    ChangeFlexItem(*this, item_, [&](FlexItem& f) { f.order = o; });
    return *this;
}

Element& Element::SetContentBaseline(std::optional<float> b) {
    if (contentBaseline_.has_value() != b.has_value() ||
        (b && std::memcmp(&*contentBaseline_, &*b, sizeof(float)) != 0)) {
        contentBaseline_ = b;
        InvalidateLayout();
    }
    return *this;
}

void Element::SetGeometry(float x, float y, float w, float h) {
    SetSize(w > 0.0f ? Dimension::Px(w) : Dimension::Auto(), h > 0.0f ? Dimension::Px(h) : Dimension::Auto());
    if (x > 0.0f || y > 0.0f) {
        SetPosition(Position::AbsoluteUI);
        SetOffsets(Dimension::Px(std::max(0.0f, y)), Dimension::Auto(), Dimension::Auto(),
                   Dimension::Px(std::max(0.0f, x)));
    } else {
        SetPosition(Position::Static);
        SetOffsets(Edges<Dimension>::All(Dimension::Auto()));
    }
}

// ----- passes

void Element::Measure(const MeasureConstraints& constraints, const LayoutContext& ctx) {
    Pass pass(ctx);
    auto basisOf = [](const AxisConstraint& a, float explicitBasis) {
        if (!std::isnan(explicitBasis)) {
            return explicitBasis;
        }
        const bool avail = a.mode == SizeMode::Available || a.mode == SizeMode::FitContent;
        return avail && Definite(a.value) ? a.value : kNaN;
    };
    SizingInput in;
    in.width = constraints.width;
    in.height = constraints.height;
    in.percentWidth = basisOf(constraints.width, constraints.percentBasisWidth);
    in.percentHeight = basisOf(constraints.height, constraints.percentBasisHeight);
    in.heightDefinite = constraints.height.mode == SizeMode::Exact;
    const Size2D<float> size = Engine::MeasureBox(*this, in, ctx);
    measuredWidth_ = size.width;
    measuredHeight_ = size.height;
}

void Element::Arrange(const Rect2D<float>& rect, const LayoutContext& ctx) {
    Pass pass(ctx);
    Engine::ArrangeBox(*this, rect, ctx);
}

Rect2D<float> Element::LayoutAt(float width, float height, const LayoutContext& ctx) {
    Pass pass(ctx);
    const float w = std::isfinite(width) ? std::max(0.0f, width) : 0.0f;
    const float h = std::isfinite(height) ? std::max(0.0f, height) : 0.0f;
    SizingInput in;
    in.width = {SizeMode::Exact, w};
    in.height = {SizeMode::Exact, h};
    in.percentWidth = w;
    in.percentHeight = h;
    in.heightDefinite = true;
    const Size2D<float> size = Engine::MeasureBox(*this, in, ctx);
    measuredWidth_ = size.width;
    measuredHeight_ = size.height;
    Arrange(Rect2D<float>{0.0f, 0.0f, w, h}, ctx);
    return computedRect_;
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
    margin(e.margin_.top, b.mt, b.mtAuto);
    margin(e.margin_.right, b.mr, b.mrAuto);
    margin(e.margin_.bottom, b.mb, b.mbAuto);
    margin(e.margin_.left, b.ml, b.mlAuto);
    auto pad = [&](const Dimension& d) {
        const float r = Length(d, cbWidth, ctx);
        return std::isnan(r) ? 0.0f : std::max(0.0f, r);
    };
    b.pt = pad(e.padding_.top);
    b.pr = pad(e.padding_.right);
    b.pb = pad(e.padding_.bottom);
    b.pl = pad(e.padding_.left);
    auto border = [](float v) { return std::isfinite(v) ? std::max(0.0f, v) : 0.0f; };
    b.bt = border(e.border_.top);
    b.br = border(e.border_.right);
    b.bb = border(e.border_.bottom);
    b.bl = border(e.border_.left);
    return b;
}

float Engine::BoxSize(const Element& e, const Dimension& d, float basis, float padBorder, const LayoutContext& ctx) {
    const float v = Length(d, basis, ctx);
    if (!std::isfinite(v)) {
        return kNaN;
    }
    return e.boxSizing_ == BoxSizing::ContentBox ? std::max(0.0f, v) + padBorder : std::max(v, padBorder);
}

float Engine::MinSize(const Element& e, const Dimension& d, float basis, float padBorder, const LayoutContext& ctx) {
    const float v = BoxSize(e, d, basis, padBorder, ctx);
    return std::isnan(v) ? 0.0f : v;
}

float Engine::MaxSize(const Element& e, const Dimension& d, float basis, float padBorder, const LayoutContext& ctx) {
    const float v = BoxSize(e, d, basis, padBorder, ctx);
    return std::isnan(v) ? kInf : v;
}

bool Engine::HeightIsSpecified(const Element& e, const LayoutContext& ctx) {
    return std::isfinite(Length(e.height_, N(e).percentBasisHeight, ctx));
}

// ----- cache bookkeeping

void Engine::Refresh(Element& e) {
    NodeData& n = N(e);
    if (n.contextId != t_contextId) {
        n.contextId = t_contextId;
        n.layoutDirty = true;
        n.intrinsicDirty = true;
        n.needsArrange = true;
    }
    if (n.layoutDirty) {
        n.cacheSize = 0;
        n.cacheNext = 0;
        n.layoutDirty = false;
        if (n.container) {
            n.container->valid = false;
        }
    }
}

namespace {

bool UsesPercentHeight(const Element& c) {
    return c.GetHeight().unit == DimensionUnit::Percent || c.GetMinHeight().unit == DimensionUnit::Percent ||
           c.GetMaxHeight().unit == DimensionUnit::Percent;
}

}  // namespace

void Engine::UpdateInfo(Element& e) {
    NodeData& n = N(e);
    if (!n.infoDirty) {
        return;
    }
    bool below = false;
    bool sensitive = false;
    for (auto& cp : e.children_) {
        Element& c = *cp;
        if (c.display_ == Display::None) {
            continue;
        }
        if (InFlow(c)) {
            UpdateInfo(c);
            below = below || UsesPercentHeight(c) || N(c).percentBelow;
        } else if (c.position_ == Position::AbsoluteUI) {
            sensitive = sensitive || UiDependsOnHeight(c);
        }
    }
    if (e.display_ == Display::Flex) {
        sensitive = sensitive || FlexIsColumn(e);
    } else if (e.display_ == Display::Grid) {
        sensitive = sensitive || GridRowsDependOnHeight(e);
    }
    n.percentBelow = below;
    n.heightSensitive = sensitive;
    n.infoDirty = false;
}

// ----- measuring

namespace {

bool ParticipatesInBlockFlow(const Element& e) {
    const Element* p = e.Parent();
    return p && p->GetDisplay() == Display::Block && Engine::InFlow(e);
}

}  // namespace

Size2D<float> Engine::MeasureBox(Element& e, const SizingInput& in, const LayoutContext& ctx) {
    NodeData& n = N(e);
    if (e.display_ == Display::None) {
        n.lastHeight = 0.0f;
        n.last = ContentResult{};
        n.last.collapsesThrough = true;
        return {0.0f, 0.0f};
    }
    const float cbW = in.percentWidth;
    const float cbH = in.percentHeight;
    n.percentBasisWidth = cbW;
    n.percentBasisHeight = cbH;

    const Box box = ResolveBox(e, cbW, ctx);
    const float pbH = box.PadBorderH();
    const float pbV = box.PadBorderV();

    float W;
    if (in.width.mode == SizeMode::Exact) {
        W = std::isfinite(in.width.value) ? std::max(0.0f, in.width.value) : 0.0f;
    } else {
        W = BoxSize(e, e.width_, cbW, pbH, ctx);
        if (std::isnan(W)) {
            SizeMode mode = in.width.mode;
            if ((mode == SizeMode::Available || mode == SizeMode::FitContent) && !Definite(in.width.value)) {
                mode = SizeMode::MaxContent;
            }
            const float avail = in.width.value - box.ml - box.mr;
            if (mode == SizeMode::Available) {
                W = avail;
            } else {
                EnsureIntrinsic(e, ctx);
                const float mn = n.intrinsicMin + pbH;
                const float mx = n.intrinsicMax + pbH;
                W = mode == SizeMode::MinContent ? mn : mode == SizeMode::MaxContent ? mx : std::min(mx, std::max(mn, avail));
            }
        }
        const float minW = MinSize(e, e.minWidth_, cbW, pbH, ctx);
        const float maxW = MaxSize(e, e.maxWidth_, cbW, pbH, ctx);
        W = std::max(std::max(minW, std::min(W, maxW)), pbH);
    }
    const float innerW = std::max(0.0f, W - pbH);

    const float minH = MinSize(e, e.minHeight_, cbH, pbV, ctx);
    const float maxH = MaxSize(e, e.maxHeight_, cbH, pbV, ctx);
    float H = kNaN;
    bool heightDefinite = false;  // for the children's percentages
    if (in.height.mode == SizeMode::Exact) {
        H = std::isfinite(in.height.value) ? std::max(0.0f, in.height.value) : 0.0f;
        heightDefinite = in.heightDefinite || (!in.ignoreHeight && HeightIsSpecified(e, ctx));
    } else if (!in.ignoreHeight) {
        H = BoxSize(e, e.height_, cbH, pbV, ctx);
        if (!std::isnan(H)) {
            H = std::max(std::max(minH, std::min(H, maxH)), pbV);
            heightDefinite = true;
        }
    }
    const float innerH = std::isnan(H) ? kNaN : std::max(0.0f, H - pbV);

    const ContentResult& r = LayoutContent(e, box, innerW, innerH, H, heightDefinite, ctx, nullptr);
    if (std::isnan(H)) {
        H = std::max(std::max(minH, std::min(r.contentHeight + pbV, maxH)), pbV);
    }

    n.last = r;
    n.last.baseline = std::isnan(r.baseline) ? kNaN : r.baseline + box.InsetTop();
    if (ParticipatesInBlockFlow(e)) {
        n.last.marginTop = Join(Pair(box.mt), r.marginTop);
        n.last.marginBottom = Join(Pair(box.mb), r.marginBottom);
        const bool through = r.collapsesThrough && std::isnan(innerH) && H <= 0.0f && pbV <= 0.0f &&
                             e.display_ == Display::Block && !IsScrollContainer(e);
        n.last.collapsesThrough = through;
        if (through) {
            n.last.marginTop = Join(n.last.marginTop, n.last.marginBottom);
            n.last.marginBottom = MarginPair{};
        }
    } else {
        n.last.marginTop = Pair(box.mt);
        n.last.marginBottom = Pair(box.mb);
        n.last.collapsesThrough = false;
    }
    n.lastHeight = H;
    return {W, H};
}

ContentKey Engine::KeyFor(Element& e, const Box& box, float innerW, float innerH, float H, bool heightDefinite,
                          const LayoutContext& ctx) {
    UpdateInfo(e);
    const NodeData& n = N(e);
    ContentKey key;
    key.innerWidth = innerW;
    key.flags = BlockCollapse(e, box, ctx);
    if (std::isnan(innerH)) {
        return key;
    }
    if (heightDefinite && n.percentBelow) {
        key.innerHeight = innerH;
        key.flags |= kPercentHeight;
        return key;
    }
    if (!n.heightSensitive) {
        return key;  // the same layout at any height
    }
    if (heightDefinite) {
        key.innerHeight = innerH;
        return key;
    }
    // A height that the content gives by itself is laid out as that content: the
    // indefinite layout serves when it comes to exactly this border-box height.
    const ContentResult& atContent = Lookup(e, box, key, ctx);
    if (atContent.contentHeight + box.PadBorderV() == H) {
        return key;
    }
    key.innerHeight = innerH;
    return key;
}

const ContentResult& Engine::LayoutContent(Element& e, const Box& box, float innerW, float innerH, float H,
                                           bool heightDefinite, const LayoutContext& ctx, ContentKey* keyOut) {
    Refresh(e);
    const ContentKey key = KeyFor(e, box, innerW, innerH, H, heightDefinite, ctx);
    if (keyOut) {
        *keyOut = key;
    }
    return Lookup(e, box, key, ctx);
}

const ContentResult& Engine::Lookup(Element& e, const Box& box, const ContentKey& key, const LayoutContext& ctx) {
    NodeData& n = N(e);
    for (std::uint8_t i = 0; i < n.cacheSize; ++i) {
        if (n.cache[i].key == key) {
            return n.cache[i].result;
        }
    }
    ContentResult result = ComputeContent(e, box, key, ctx);
    CacheEntry& slot = n.cache[n.cacheNext];
    slot.key = key;
    slot.result = result;
    n.cacheNext = static_cast<std::uint8_t>((n.cacheNext + 1) % NodeData::kCacheSize);
    n.cacheSize = static_cast<std::uint8_t>(std::min<std::size_t>(n.cacheSize + 1u, NodeData::kCacheSize));
    return slot.result;
}

ContentResult Engine::ComputeContent(Element& e, const Box& box, const ContentKey& key, const LayoutContext& ctx) {
    NodeData& n = N(e);
    ContentResult out;
    const bool container = e.display_ != Display::Block || !e.children_.empty();
    if (e.display_ == Display::Flex) {
        LayoutFlex(e, box, key, ctx, out);
    } else if (e.display_ == Display::Grid) {
        LayoutGrid(e, box, key, ctx, out);
    } else if (!e.children_.empty()) {
        LayoutBlock(e, box, key, ctx, out);
    } else {
        out.collapsesThrough = true;
    }
    if (container && n.container) {
        n.container->key = key;
        n.container->valid = true;
    }
    CombineOwnContent(e, key.innerWidth, ctx, out);
    float extW = 0.0f;
    float extH = 0.0f;
    UiExtent(e, box, key.innerWidth, key.innerHeight, ctx, extW, extH);
    if (extH > 0.0f) {
        out.collapsesThrough = false;
    }
    out.contentWidth = std::max(out.contentWidth, extW);
    out.contentHeight = std::max(out.contentHeight, extH);
    return out;
}

void Engine::CombineOwnContent(Element& e, float innerW, const LayoutContext& ctx, ContentResult& out) {
    const Size2D<float> own = e.MeasureOwnContent(innerW, ctx);
    const float ownW = std::isfinite(own.width) ? own.width : 0.0f;
    const float ownH = std::isfinite(own.height) ? own.height : 0.0f;
    out.contentWidth = std::max(out.contentWidth, ownW);
    if (ownH > 0.0f) {
        out.contentHeight = std::max(out.contentHeight, ownH);
        out.collapsesThrough = false;
    }
    if (e.contentBaseline_ && std::isfinite(*e.contentBaseline_)) {
        out.baseline = *e.contentBaseline_;
    }
}

void Engine::EnsureIntrinsic(Element& e, const LayoutContext& ctx) {
    Refresh(e);
    NodeData& n = N(e);
    if (!n.intrinsicDirty) {
        return;
    }
    e.ComputeIntrinsicSizes(ctx);
    auto finite = [](float v) { return std::isfinite(v) ? std::max(0.0f, v) : 0.0f; };
    float mn = finite(e.minContentWidth);
    float mx = finite(e.maxContentWidth);
    if (!e.children_.empty()) {
        float cmin = 0.0f;
        float cmax = 0.0f;
        if (e.display_ == Display::Flex) {
            IntrinsicFlex(e, ctx, cmin, cmax);
        } else if (e.display_ == Display::Grid) {
            IntrinsicGrid(e, ctx, cmin, cmax);
        } else {
            IntrinsicBlock(e, ctx, cmin, cmax);
        }
        float ext = 0.0f;
        UiIntrinsicExtent(e, ResolveBox(e, kNaN, ctx), ctx, ext);
        mn = std::max({mn, cmin, ext});
        mx = std::max({mx, cmax, ext});
    }
    n.intrinsicMin = mn;
    n.intrinsicMax = std::max(mn, mx);
    n.intrinsicDirty = false;
}

void Engine::Contributions(Element& e, const LayoutContext& ctx, float& minW, float& maxW) {
    if (e.display_ == Display::None) {
        minW = maxW = 0.0f;
        return;
    }
    const Box box = ResolveBox(e, kNaN, ctx);
    const float pbH = box.PadBorderH();
    float lo = BoxSize(e, e.width_, kNaN, pbH, ctx);
    float hi = lo;
    if (std::isnan(lo)) {
        EnsureIntrinsic(e, ctx);
        lo = N(e).intrinsicMin + pbH;
        hi = N(e).intrinsicMax + pbH;
    }
    const float mn = MinSize(e, e.minWidth_, kNaN, pbH, ctx);
    const float mx = MaxSize(e, e.maxWidth_, kNaN, pbH, ctx);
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

float Engine::BaselineOf(const Element& child) {
    return std::isnan(N(child).last.baseline) ? N(child).lastHeight : N(child).last.baseline;
}

void Engine::ArrangeBox(Element& e, const Rect2D<float>& rect, const LayoutContext& ctx) {
    NodeData& n = N(e);
    // Called by the parent's layout, or by the caller for the root of a tree,
    // whose box is definite like the viewport.
    const bool fromParent = n.arrangeFromParent;
    n.arrangeFromParent = false;
    const bool definite = fromParent ? n.arrangeDefinite : true;
    Refresh(e);
    e.computedRect_ = rect;
    n.lastArrangeRect = rect;
    n.lastArrangeDefinite = definite;
    n.arranged = true;
    n.needsArrange = false;
    n.escapesAbsolute = false;
    n.escapesFixed = false;
    if (e.display_ == Display::None) {
        // Nothing below a hidden element has a box.
        for (auto& child : e.children_) {
            ArrangeChild(e, *child, Rect2D<float>{}, kNaN, kNaN, false, ctx);
        }
        return;
    }
    if (e.children_.empty()) {
        return;
    }
    const Box box = ResolveBox(e, n.percentBasisWidth, ctx);
    const float innerW = std::max(0.0f, rect.width - box.PadBorderH());
    const float innerH = std::max(0.0f, rect.height - box.PadBorderV());
    const bool heightDefinite = definite || HeightIsSpecified(e, ctx);
    ContentKey key;
    LayoutContent(e, box, innerW, innerH, rect.height, heightDefinite, ctx, &key);
    if (!n.container || !n.container->valid || !(n.container->key == key)) {
        // The sizes were cached but the kept state belongs to other inputs.
        const ContentResult result = ComputeContent(e, box, key, ctx);
        for (std::uint8_t i = 0; i < n.cacheSize; ++i) {
            if (n.cache[i].key == key) {
                n.cache[i].result = result;
            }
        }
    }
    const float percentH = heightDefinite ? innerH : kNaN;
    if (e.display_ == Display::Flex) {
        ArrangeFlex(e, box, innerW, innerH, percentH, ctx);
    } else if (e.display_ == Display::Grid) {
        ArrangeGrid(e, box, innerW, innerH, ctx);
    } else {
        ArrangeBlock(e, box, innerW, innerH, percentH, ctx);
    }
    for (auto& child : e.children_) {
        if (child->display_ == Display::None) {
            ArrangeChild(e, *child, Rect2D<float>{}, kNaN, kNaN, false, ctx);
        }
    }
}

void Engine::ArrangeChild(Element& parent, Element& child, Rect2D<float> rect, float cbW, float cbH,
                          bool heightDefinite, const LayoutContext& ctx) {
    NodeData& cn = N(child);
    if (child.position_ == Position::Relative) {
        float dx = 0.0f;
        float dy = 0.0f;
        RelativeShift(child, cbW, cbH, ctx, dx, dy);
        rect.x += dx;
        rect.y += dy;
    }
    if (ctx.pixelSnapping != 0) {
        const float scale = ctx.devicePixelRatio > 0.0f && std::isfinite(ctx.devicePixelRatio) ? ctx.devicePixelRatio
                                                                                                : 1.0f;
        const float left = std::round(rect.x * scale) / scale;
        const float top = std::round(rect.y * scale) / scale;
        const float right = std::round((rect.x + rect.width) * scale) / scale;
        const float bottom = std::round((rect.y + rect.height) * scale) / scale;
        rect = {left, top, right - left, bottom - top};
    }
    const bool sameBasis = SameSize(cn.arrangedBasisWidth, cbW) && SameSize(cn.arrangedBasisHeight, cbH);
    cn.percentBasisWidth = cbW;
    cn.percentBasisHeight = cbH;
    cn.arrangedBasisWidth = cbW;
    cn.arrangedBasisHeight = cbH;
    // A child's measured size is the one its parent's layout gave it (the
    // measurements on the way there are the engine's own).
    child.measuredWidth_ = rect.width;
    child.measuredHeight_ = rect.height;
    const bool unchanged = cn.arranged && !cn.needsArrange && !cn.layoutDirty && cn.contextId == t_contextId &&
                           cn.lastArrangeRect == rect && cn.lastArrangeDefinite == heightDefinite && sameBasis &&
                           !cn.escapesAbsolute && !cn.escapesFixed;
    if (!unchanged) {
        cn.arrangeFromParent = true;
        cn.arrangeDefinite = heightDefinite;
        child.Arrange(rect, ctx);
        cn.arrangeFromParent = false;
    }
    if (cn.escapesFixed && parent.parent_) {
        N(parent).escapesFixed = true;
    }
    if (cn.escapesAbsolute && parent.position_ == Position::Static && parent.parent_) {
        N(parent).escapesAbsolute = true;
    }
}

}  // namespace csslayout_internal
}  // namespace TavixCanvas::CSSLayout
