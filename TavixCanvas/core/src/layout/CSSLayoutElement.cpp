// Layout engine: the element tree, its settings and their invalidation, and the
// public passes (the work is in CSSLayoutTree.cpp).
#include <cstring>
#include <new>
#include <type_traits>

#include "CSSLayoutTree.h"

namespace TavixCanvas::CSSLayout {

using namespace csslayout_internal;

// ----- settings records

void SettingsOwnerNotice::Changed(Element* owner)
{
    // A null owner means no element has to be laid out again.
    if (owner) {
        owner->InvalidateLayout();
    }
}

Layout& Layout::SetFlexGap(float px)
{
    FlexLayout& f = EnsureFlex();
    f.rowGap = Dimension::Px(px);
    f.columnGap = Dimension::Px(px);
    return *this;
}

Layout& Layout::SetGridGap(float rowGap, float columnGap)
{
    GridLayout& g = EnsureGrid();
    g.rowGap = Dimension::Px(rowGap);
    g.columnGap = Dimension::Px(columnGap);
    return *this;
}

LayoutItem& LayoutItem::SetGridColumn(GridLine start, GridLine end)
{
    GridItem& g = EnsureGrid();
    g.columnStart = std::move(start);
    g.columnEnd = std::move(end);
    return *this;
}

LayoutItem& LayoutItem::SetGridRow(GridLine start, GridLine end)
{
    GridItem& g = EnsureGrid();
    g.rowStart = std::move(start);
    g.rowEnd = std::move(end);
    return *this;
}

// ----- tree

Element::Element() : Element(std::string())
{ }

Element::Element(std::string identifier) : id(std::move(identifier))
{
    // The node data and its cache are built inside fixed byte buffers of the element. If either
    // type outgrew its buffer, the placement new below would write over neighbouring members, so
    // the build stops here instead.
    static_assert(sizeof(NodeData) <= kNodeSize && alignof(NodeData) <= 8, "kNodeSize is too small");
    static_assert(sizeof(NodeCache) <= kCacheSize && alignof(NodeCache) <= 8, "kCacheSize is too small");
    // The destructor ends only NodeData by hand, which is correct only while the cache needs no
    // destruction.
    static_assert(std::is_trivially_destructible_v<NodeCache>);
    new (node_) NodeData();
    new (cache_) NodeCache();
    // Both records get a raw pointer back to this element, which is how a change made directly on
    // them can reach InvalidateLayout.
    layout_.owner_ = this;
    item_.owner_ = this;
}

Element::~Element()
{
    // Children are shared and may outlive this element, so their parent pointers are cleared
    // before they dangle. A child that names another parent is left alone.
    for (auto& child : children_) {
        if (child->parent_ == this) {
            child->parent_ = nullptr;
        }
    }
    // Placement new has no matching automatic destruction, so NodeData has to be ended explicitly.
    Node().~NodeData();
}

const Element::RareSettings Element::kDefaultRare;

Element::RareSettings& Element::EditRare()
{
    // The record is allocated on the first write, so an element that never changes a rare setting
    // does not pay for it. Later calls return the same record.
    if (!rare_) {
        rare_ = std::make_unique<RareSettings>();
    }
    return *rare_;
}

Size2D<float> Element::MeasureOwnContent(std::optional<float> availableWidth, const LayoutContext& ctx)
{
    // An empty `availableWidth` asks for the unconstrained size. An element without a measure
    // function has no content of its own and reports zero.
    if (rare_ && rare_->measure) {
        return rare_->measure(availableWidth, ctx);
    }
    return {0.0f, 0.0f};
}

void Element::ComputeIntrinsicSizes(const LayoutContext& ctx)
{
    // The content is measured twice: without a limit for the max-content size and at width zero
    // for the min-content size. If a text reports 120 x 20 and then 40 x 60, the maximum is 120 x
    // 20 and the minimum 40 x 60.
    const Size2D<float> preferred = MeasureOwnContent(std::nullopt, ctx);
    const Size2D<float> narrowest = MeasureOwnContent(0.0f, ctx);
    maxContentWidth = preferred.width;
    maxContentHeight = preferred.height;
    // Content may report more at width zero than without a limit; the clamp keeps the minimum
    // width from exceeding the maximum. Height has no such clamp, since narrower content is often
    // taller.
    minContentWidth = std::min(narrowest.width, preferred.width);
    minContentHeight = narrowest.height;
}

// Marks this element and every ancestor up to the root as needing layout and arranging. The walk
// does not stop at one already marked, so its cost is the depth of the element.
void Element::InvalidateLayout()
{
    NodeData& n = Node();
    n.layoutDirty = true;
    n.intrinsicDirty = true;
    info_ |= kInfoDirty;
    n.needsArrange = true;
    if (n.container) {
        // The kept state is only marked stale, not freed, so CachedLayout can still report its
        // kind and recompute count.
        n.container->valid = false;
    }
    if (parent_) {
        parent_->InvalidateLayout();
    }
}

void Element::SetMeasureFunction(MeasureFunction fn)
{
    // Clearing a function that was never set does not create the rare record. Functions are not
    // compared, so each call invalidates the layout even when the same one is passed again.
    if (fn || rare_) {
        EditRare().measure = std::move(fn);
    }
    InvalidateLayout();
}

void Element::AddChild(std::shared_ptr<Element> child)
{
    InsertChild(children_.size(), std::move(child));
}

// Takes the child from its current parent, if it has one, and links it in here. A null child, this
// element itself or one of its ancestors is ignored without a report.
void Element::InsertChild(std::size_t index, std::shared_ptr<Element> child)
{
    if (!child) {
        return;
    }
    for (const Element* a = this; a; a = a->parent_) {
        if (a == child.get()) {
            return; // would make a cycle
        }
    }
    // The old parent may be this element, so `index` refers to the list after removal: moving A to
    // 2 in A, B, C gives B, C, A. The shared pointer held here keeps the child alive while its old
    // parent lets go of it.
    if (child->parent_) {
        child->parent_->RemoveChild(child.get());
    }
    // The clamp has to follow the removal, which may have shortened this list. Moving A to 3 in A,
    // B, C leaves two children, so the index becomes 2.
    index = std::min(index, children_.size());
    child->parent_ = this;
    // The raw pointer is taken now because the move into the list empties `child`.
    Element* added = child.get();
    children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(index), std::move(child));
    // The recount reads the child list, so it can run only once the child is in it.
    RecountPercentBelow();
    added->InvalidateLayout(); // the child and every ancestor
}

// Returns false and changes nothing when the element is not a direct child.
bool Element::RemoveChild(const Element* child)
{
    for (auto it = children_.begin(); it != children_.end(); ++it) {
        // The parent link is cleared first, so the child's invalidation stays within the child;
        // this element and its ancestors are marked once, below. Both steps come before the erase,
        // which may destroy the child.
        if (it->get() == child) {
            (*it)->parent_ = nullptr;
            (*it)->InvalidateLayout(); // its margins may no longer collapse, etc.
            children_.erase(it);
            RecountPercentBelow();
            InvalidateLayout();
            return true;
        }
    }
    return false;
}

void Element::ClearChildren()
{
    // With each link cut before the child is invalidated, the walk to the root happens once at the
    // end and not once per child.
    for (auto& child : children_) {
        child->parent_ = nullptr;
        child->InvalidateLayout();
    }
    children_.clear();
    RecountPercentBelow();
    InvalidateLayout();
}

// Whether an in-flow descendant's height is a percentage, kept up to date from
// this element upwards for as far as it changes, so that no layout has to look
// for it through the whole tree.
void Element::RecountPercentBelow()
{
    // Call this on the parent after a child's flags, flow or membership have changed. If a leaf
    // gets a height of 50%, its parent finds kUsesPercentHeight on the leaf and sets
    // kPercentBelow, and the grandparent then finds that bit on the parent.
    for (Element* a = this; a; a = a->parent_) {
        bool below = false;
        for (const auto& c : a->children_) {
            if (InFlow(*c) && (c->info_ & (kUsesPercentHeight | kPercentBelow)) != 0) {
                below = true;
                break;
            }
        }
        // An ancestor's bit depends only on its children's bits, so once one stays the same
        // nothing above it can change.
        if (below == ((a->info_ & kPercentBelow) != 0)) {
            return;
        }
        a->info_ = static_cast<std::uint8_t>(below ? (a->info_ | kPercentBelow) : (a->info_ & ~kPercentBelow));
    }
}

Rect2D<float> Element::GetRootRect() const
{
    // Each computed rectangle is relative to its parent, so the positions add up along the chain:
    // x 5 inside a parent at 10 under a root at 0 gives 15. Width and height are those of this
    // element.
    Rect2D<float> r = computedRect_;
    for (const Element* a = parent_; a; a = a->parent_) {
        r.x += a->computedRect_.x;
        r.y += a->computedRect_.y;
    }
    return r;
}

std::optional<LayoutComputed> Element::CachedLayout() const
{
    const NodeData& n = Node();
    // No container state is kept for this element, so there is nothing to describe.
    if (!n.container) {
        return std::nullopt;
    }
    LayoutComputed lc;
    // A state that is neither flex nor grid is reported as block.
    lc.kind = std::holds_alternative<FlexState>(n.container->state) ? LayoutKind::Flex
        : std::holds_alternative<GridState>(n.container->state)     ? LayoutKind::Grid
                                                                    : LayoutKind::Block;
    lc.recomputeCount = n.container->recomputeCount;
    // The kept state counts as valid only while the element itself is not marked for layout
    // either.
    lc.valid = n.container->valid && !n.layoutDirty;
    return lc;
}

// ----- settings

namespace {

// Stores the value and returns whether it changed, which is how the setters below avoid
// invalidating the tree for nothing.
template <typename T> bool Assign(T& field, const T& value)
{
    if (field == value) {
        return false;
    }
    field = value;
    return true;
}

// Dimensions compare by bits so that a NaN value still counts as a change once.
bool Assign(Dimension& field, const Dimension& value)
{
    // With ==, a NaN would differ from itself and count as a change on every call. By bits it is
    // equal, though 0.0 and -0.0 then count as different.
    if (field.unit == value.unit && std::memcmp(&field.value, &value.value, sizeof(float)) == 0) {
        return false;
    }
    field = value;
    return true;
}

bool Assign(Edges<Dimension>& field, const Edges<Dimension>& value)
{
    bool changed = Assign(field.top, value.top);
    // The assignment stands left of the || so that it runs in any case. With `changed` first, a
    // new top edge would keep the other three from being stored.
    changed = Assign(field.right, value.right) || changed;
    changed = Assign(field.bottom, value.bottom) || changed;
    changed = Assign(field.left, value.left) || changed;
    return changed;
}

template <typename T> T& EdgeOf(Edges<T>& edges, Edge edge)
{
    switch (edge) {
    case Edge::Top: return edges.top;
    case Edge::Right: return edges.right;
    case Edge::Bottom: return edges.bottom;
    default: return edges.left;
    }
}

} // namespace

// These macros write out the plain setters. Each compares first, because an invalidation walks to
// the root, and returns the element so that calls can be chained.
#define TAVIX_SETTER(Name, Type, field)                                                                                \
    Element& Element::Name(Type v)                                                                                     \
    {                                                                                                                  \
        if (Assign(field, v)) {                                                                                        \
            InvalidateLayout();                                                                                        \
        }                                                                                                              \
        return *this;                                                                                                  \
    }

// A setting kept with the rare ones: stored (and the record made) only when it
// differs from what is there.
#define TAVIX_RARE_SETTER(Name, Type, field)                                                                           \
    Element& Element::Name(Type v)                                                                                     \
    {                                                                                                                  \
        auto probe = Rare().field;                                                                                     \
        if (Assign(probe, v)) {                                                                                        \
            EditRare().field = probe;                                                                                  \
            InvalidateLayout();                                                                                        \
        }                                                                                                              \
        return *this;                                                                                                  \
    }

// The enum fields are kept as small raw numbers, so the new value is converted before it is
// compared and stored.
#define TAVIX_ENUM_SETTER(Name, Type, field)                                                                           \
    Element& Element::Name(Type v)                                                                                     \
    {                                                                                                                  \
        const auto raw = static_cast<std::uint8_t>(v);                                                                 \
        if (field != raw) {                                                                                            \
            field = raw;                                                                                               \
            InvalidateLayout();                                                                                        \
        }                                                                                                              \
        return *this;                                                                                                  \
    }

// Display and position decide whether the element is in flow.
Element& Element::SetDisplay(Display d)
{
    // A child that leaves the flow no longer counts for its parent's kPercentBelow, and one that
    // returns does again. The new value must be stored before the recount, which reads it through
    // InFlow.
    const auto raw = static_cast<std::uint8_t>(d);
    if (display_ != raw) {
        display_ = raw;
        if (parent_) {
            parent_->RecountPercentBelow();
        }
        InvalidateLayout();
    }
    return *this;
}

Element& Element::SetPosition(Position p)
{
    // Same order as in SetDisplay: store, recount at the parent, then invalidate.
    const auto raw = static_cast<std::uint8_t>(p);
    if (position_ != raw) {
        position_ = raw;
        if (parent_) {
            parent_->RecountPercentBelow();
        }
        InvalidateLayout();
    }
    return *this;
}

// SetMinHeightValue and SetMaxHeightValue only store and invalidate. SetMinHeight and SetMaxHeight
// wrap them and also update the percentage note, which would go stale if the Value forms were
// called on their own.
TAVIX_ENUM_SETTER(SetBoxSizing, BoxSizing, boxSizing_)
TAVIX_ENUM_SETTER(SetOverflow, Overflow, overflow_)
TAVIX_SETTER(SetWidth, Dimension, width_)
TAVIX_RARE_SETTER(SetMinWidth, Dimension, minWidth)
TAVIX_RARE_SETTER(SetMinHeightValue, Dimension, minHeight)
TAVIX_RARE_SETTER(SetMaxWidth, Dimension, maxWidth)
TAVIX_RARE_SETTER(SetMaxHeightValue, Dimension, maxHeight)
TAVIX_SETTER(SetMargin, const Edges<Dimension>&, margin_)
TAVIX_SETTER(SetPadding, const Edges<Dimension>&, padding_)
TAVIX_RARE_SETTER(SetOffsets, const Edges<Dimension>&, offsets)

#undef TAVIX_SETTER
#undef TAVIX_RARE_SETTER
#undef TAVIX_ENUM_SETTER

// The height settings also keep the note whether one is a percentage.
void Element::NoteHeightUnits()
{
    // All three heights share one bit, so each has to be checked again: when the height goes from
    // 50% to automatic, a maximum of 80% still keeps the bit set. Callers store the new value
    // first.
    const bool percent = height_.unit == DimensionUnit::Percent || GetMinHeight().unit == DimensionUnit::Percent ||
        GetMaxHeight().unit == DimensionUnit::Percent;
    const std::uint8_t info =
        static_cast<std::uint8_t>(percent ? (info_ | kUsesPercentHeight) : (info_ & ~kUsesPercentHeight));
    // The parent has to recount only when the bit flips, not when one percentage replaces another.
    if (info != info_) {
        info_ = info;
        if (parent_) {
            parent_->RecountPercentBelow();
        }
    }
}

Element& Element::SetHeight(Dimension d)
{
    if (Assign(height_, d)) {
        NoteHeightUnits();
        InvalidateLayout();
    }
    return *this;
}

Element& Element::SetMinHeight(Dimension d)
{
    // The inner setter has already compared, stored and invalidated; only the percentage note is
    // left to do.
    SetMinHeightValue(d);
    NoteHeightUnits();
    return *this;
}

Element& Element::SetMaxHeight(Dimension d)
{
    SetMaxHeightValue(d);
    NoteHeightUnits();
    return *this;
}

Element& Element::SetSize(Dimension w, Dimension h)
{
    // The width result is kept apart and the height is assigned first in the condition, so both
    // are stored even when both change. The tree is then invalidated once for the pair.
    const bool changed = Assign(width_, w);
    if (Assign(height_, h) || changed) {
        NoteHeightUnits();
        InvalidateLayout();
    }
    return *this;
}

Element& Element::SetMargin(Edge edge, Dimension d)
{
    if (Assign(EdgeOf(margin_, edge), d)) {
        InvalidateLayout();
    }
    return *this;
}

Element& Element::SetPadding(Edge edge, Dimension d)
{
    if (Assign(EdgeOf(padding_, edge), d)) {
        InvalidateLayout();
    }
    return *this;
}

Element& Element::SetBorder(const Edges<float>& b)
{
    // Compared by bits, as for dimensions, so a repeated NaN is not a new change. An unchanged
    // border also does not create the rare record.
    if (std::memcmp(&Rare().border, &b, sizeof b) != 0) {
        EditRare().border = b;
        InvalidateLayout();
    }
    return *this;
}

Element& Element::SetBorder(Edge edge, float px)
{
    // Works on a copy of all four edges, so the comparison and the write stay in the overload
    // above.
    Edges<float> b = Rare().border;
    EdgeOf(b, edge) = px;
    return SetBorder(b);
}

Element& Element::SetLayout(Layout l)
{
    // The whole record is compared, so applying equal settings again causes no new layout.
    if (!(layout_ == l)) {
        layout_ = std::move(l);
        InvalidateLayout();
    }
    return *this;
}

Element& Element::SetItem(LayoutItem i)
{
    if (!(item_ == i)) {
        item_ = std::move(i);
        InvalidateLayout();
    }
    return *this;
}

namespace {

// Applies `change` to a copy of the flex settings and keeps it when it differs.
template <typename Change> void ChangeFlex(Element& e, const Layout& layout, Change change)
{
    // Without flex settings the change starts from the defaults. Settings already there are
    // copied, so the other fields keep their values.
    const FlexLayout* current = layout.Flex();
    FlexLayout next = current ? *current : FlexLayout{};
    change(next);
    // A missing record is created even when the change equals the default, so setting the default
    // direction still gives the element flex settings.
    if (!current || !(next == *current)) {
        e.UpdateLayout([&](Layout& l) { l.EnsureFlex() = next; });
    }
}

template <typename Change> void ChangeFlexItem(Element& e, const LayoutItem& item, Change change)
{
    // Works as ChangeFlex does, for the element's settings as an item in its parent: grow, shrink,
    // basis, alignment and order share this record.
    const FlexItem* current = item.Flex();
    FlexItem next = current ? *current : FlexItem{};
    change(next);
    if (!current || !(next == *current)) {
        e.UpdateItem([&](LayoutItem& i) { i.EnsureFlex() = next; });
    }
}

} // namespace

Element& Element::SetFlexDirection(FlexDirection d)
{
    ChangeFlex(*this, layout_, [&](FlexLayout& f) { f.direction = d; });
    return *this;
}

Element& Element::SetFlexWrap(FlexWrap w)
{
    ChangeFlex(*this, layout_, [&](FlexLayout& f) { f.wrap = w; });
    return *this;
}

Element& Element::SetJustifyContent(JustifyContent j)
{
    ChangeFlex(*this, layout_, [&](FlexLayout& f) { f.justifyContent = j; });
    return *this;
}

Element& Element::SetAlignItems(AlignItems a)
{
    ChangeFlex(*this, layout_, [&](FlexLayout& f) { f.alignItems = a; });
    return *this;
}

Element& Element::SetAlignContent(AlignContent a)
{
    ChangeFlex(*this, layout_, [&](FlexLayout& f) { f.alignContent = a; });
    return *this;
}

Element& Element::SetGap(float rowGapPx, float columnGapPx)
{
    // Both gaps go into one change, so the settings are updated at most once. They are written to
    // the flex settings; those of a grid are set through Layout::SetGridGap.
    ChangeFlex(*this, layout_, [&](FlexLayout& f) {
        f.rowGap = Dimension::Px(rowGapPx);
        f.columnGap = Dimension::Px(columnGapPx);
    });
    return *this;
}

Element& Element::SetFlexGrow(float g)
{
    ChangeFlexItem(*this, item_, [&](FlexItem& f) { f.grow = g; });
    return *this;
}

Element& Element::SetFlexShrink(float s)
{
    ChangeFlexItem(*this, item_, [&](FlexItem& f) { f.shrink = s; });
    return *this;
}

Element& Element::SetFlexBasis(Dimension b)
{
    ChangeFlexItem(*this, item_, [&](FlexItem& f) { f.basis = b; });
    return *this;
}

Element& Element::SetAlignSelf(AlignSelf a)
{
    ChangeFlexItem(*this, item_, [&](FlexItem& f) { f.alignSelf = a; });
    return *this;
}

Element& Element::SetOrder(std::int32_t o)
{
    ChangeFlexItem(*this, item_, [&](FlexItem& f) { f.order = o; });
    return *this;
}

Element& Element::SetContentBaseline(std::optional<float> b)
{
    const std::optional<float>& current = Rare().contentBaseline;
    // Gaining or losing a baseline is a change in itself. The values are read only when both are
    // present, since the first test has already caught the case where just one is. `current` is
    // not used after EditRare, which may create a new record.
    if (current.has_value() != b.has_value() || (b && std::memcmp(&*current, &*b, sizeof(float)) != 0)) {
        EditRare().contentBaseline = b;
        InvalidateLayout();
    }
    return *this;
}

void Element::SetGeometry(float x, float y, float w, float h)
{
    // A size of zero or less means automatic, not an empty box.
    SetSize(w > 0.0f ? Dimension::Px(w) : Dimension::Auto(), h > 0.0f ? Dimension::Px(h) : Dimension::Auto());
    // One positive coordinate is enough to take the element out of flow, and a negative one is
    // raised to zero. With x 10, y -5, width 100 and height 0, it lies at left 10 and top 0, 100
    // wide with automatic height.
    if (x > 0.0f || y > 0.0f) {
        SetPosition(Position::AbsoluteUI);
        SetOffsets(Dimension::Px(std::max(0.0f, y)), Dimension::Auto(), Dimension::Auto(),
                   Dimension::Px(std::max(0.0f, x)));
    } else {
        // Without a positive coordinate the element goes back into normal flow, and offsets left
        // by an earlier call are cleared.
        SetPosition(Position::Static);
        SetOffsets(Edges<Dimension>::All(Dimension::Auto()));
    }
}

// ----- passes

void Element::Measure(const MeasureConstraints& constraints, const LayoutContext& ctx)
{
    PassScope pass(ctx);
    // Chooses what percentages resolve against: an explicit basis if given, otherwise a definite
    // available or fit-content size. Available 300 gives 300; an exact size without an explicit
    // basis gives NaN, which means no basis.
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
    // Only an exact constraint fixes the height; an available height is just a limit.
    in.heightDefinite = constraints.height.mode == SizeMode::Exact;
    const ChildSize size = LayoutTree(ctx).MeasureElement(*this, in);
    // Only the measured size is stored here; the element's place comes from Arrange.
    measuredWidth_ = size.width;
    measuredHeight_ = size.height;
}

void Element::Arrange(const Rect2D<float>& rect, const LayoutContext& ctx)
{
    PassScope pass(ctx);
    LayoutTree(ctx).ArrangeElement(*this, rect);
}

Rect2D<float> Element::LayoutAt(float width, float height, const LayoutContext& ctx)
{
    PassScope pass(ctx);
    // NaN, infinity and negative sizes become zero, so the exact sizes passed on are finite and
    // not negative.
    const float w = std::isfinite(width) ? std::max(0.0f, width) : 0.0f;
    const float h = std::isfinite(height) ? std::max(0.0f, height) : 0.0f;
    // The given size serves both as the exact size and as the basis for percentages.
    const ChildSize size = LayoutTree(ctx).MeasureElement(*this, ExactSize(w, h, w, h, true));
    measuredWidth_ = size.width;
    measuredHeight_ = size.height;
    // Arrange opens a pass scope of its own while the one above is still open, so PassScope has to
    // allow nesting. It runs after the measuring, and the rectangle returned below is read once it
    // is done.
    Arrange(Rect2D<float>{0.0f, 0.0f, w, h}, ctx);
    return computedRect_;
}

} // namespace TavixCanvas::CSSLayout
