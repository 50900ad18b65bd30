// CSS-style layout engine of TavixCanvas: block flow, relative, absolute and fixed
// positioning, flexbox and grid over a tree of elements.
//
// Laying out a tree: root.LayoutAt(width, height, ctx) measures the root at that
// size and arranges it at (0, 0); afterwards every element's ComputedRect() holds
// its border box relative to its parent's border box. The two passes behind it
// are public too: Measure(constraints) gives an element its desired size
// (MeasuredWidth/Height), Arrange(rect) its final border box and places its
// children.
//
// Every setting is changed through a setter, and each setter that changes a value
// invalidates the layout of the element and its ancestors, so no result is ever
// stale. Elements keep the results of their last layouts and reuse them only for
// exactly the same inputs: a layout gives the same geometry whether it was cached,
// recomputed after an invalidation, or run on a fresh copy of the tree.
//
// Widgets derive from Element: MeasureOwnContent and ComputeIntrinsicSizes report
// the size of the widget's own content (text, image, native control) and Arrange
// receives the final geometry (call Element::Arrange first, then read
// ComputedRect()). When that content changes size (new text), call
// MarkContentChanged(): the next layout recomputes that element's chain of
// ancestors and what their new sizes change, and reuses everything else. Instead
// of deriving, an element can be given a measure function. InvalidateLayout hears
// of every change at or below the element (an override must call
// Element::InvalidateLayout too). Arrange is called on a child only when its rect
// or something below it changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TavixCanvas/CSSLayoutTypes.h"
#include "TavixCanvas/Export.h"

namespace TavixCanvas::CSSLayout {

namespace csslayout_internal {
class LayoutTree;
struct NodeData;
struct NodeCache;
} // namespace csslayout_internal

enum class Edge : std::int32_t { Top = 0, Right = 1, Bottom = 2, Left = 3 };

enum class LayoutKind : std::int32_t { Block = 0, Flex = 1, Grid = 2 };

// What a container keeps of its last layout, as far as callers can see it.
struct TAVIXCANVAS_API LayoutComputed {
    LayoutKind kind = LayoutKind::Block;
    // 1 after the first layout; one more for every recomputation of the
    // container's own layout (after an invalidation or at a new size).
    std::int32_t recomputeCount = 0;
    bool valid = false; // false from an invalidation until the next layout
};

// Size of an element's own content for a content-box width (none: its preferred,
// max-content size).
using MeasureFunction = std::function<Size2D<float>(std::optional<float> availableWidth, const LayoutContext& ctx)>;

class TAVIXCANVAS_API Element {
public:
    Element();
    explicit Element(std::string identifier);
    Element(const Element&) = delete;
    Element& operator=(const Element&) = delete;
    virtual ~Element();

    // ----- what widgets override

    // Size of the element's own content (not its children) for a content-box
    // width; no width: its preferred (max-content) size. Default: the measure
    // function if one is set, else nothing (0, 0).
    virtual Size2D<float> MeasureOwnContent(std::optional<float> availableWidth, const LayoutContext& ctx);
    // Places the element at `rect` (border box, relative to the parent's border
    // box) and lays out and arranges its children in it.
    virtual void Arrange(const Rect2D<float>& rect, const LayoutContext& ctx);
    // Fills minContentWidth, maxContentWidth, minContentHeight, maxContentHeight
    // for the element's own content. Default: from MeasureOwnContent (width 0
    // for min-content, none for max-content).
    virtual void ComputeIntrinsicSizes(const LayoutContext& ctx);
    // Drops the kept layout of this element and of all its ancestors.
    virtual void InvalidateLayout();

    // ----- layout

    // Lays the element out as the root of its tree in a box of width x height:
    // measures it at exactly that size and arranges it at (0, 0). Returns the
    // element's border box. This is the one call a window needs per layout.
    Rect2D<float> LayoutAt(float width, float height, const LayoutContext& ctx = {});
    // Computes the desired border-box size under the constraints and stores it
    // (MeasuredWidth, MeasuredHeight).
    void Measure(const MeasureConstraints& constraints, const LayoutContext& ctx);
    // The element's own content changed size (its text, its image): the next
    // layout measures it again. Same as InvalidateLayout().
    void MarkContentChanged() { InvalidateLayout(); }
    // Measures the element's own content with `fn` instead of an override of
    // MeasureOwnContent; an empty function removes it. Invalidates the layout.
    void SetMeasureFunction(MeasureFunction fn);

    // ----- results

    // Border-box size from the last Measure; for an element laid out by its
    // parent, the size the parent's layout gave it.
    float MeasuredWidth() const { return measuredWidth_; }
    float MeasuredHeight() const { return measuredHeight_; }
    Size2D<float> MeasuredSize() const { return {measuredWidth_, measuredHeight_}; }
    // Border box of the last arrangement, relative to the parent's border box.
    const Rect2D<float>& ComputedRect() const { return computedRect_; }
    // ComputedRect() moved into the coordinates of the tree root's border box.
    Rect2D<float> GetRootRect() const;
    // The container's kept layout; none before its first layout and for an
    // element without children in block flow.
    std::optional<LayoutComputed> CachedLayout() const;

    // ----- tree

    // Appends a child; a child added elsewhere first leaves its old parent. Adding
    // an ancestor of this element (a cycle) is refused.
    void AddChild(std::shared_ptr<Element> child);
    void InsertChild(std::size_t index, std::shared_ptr<Element> child);
    bool RemoveChild(const Element* child);
    void ClearChildren();
    std::size_t ChildCount() const { return children_.size(); }
    const std::shared_ptr<Element>& GetChild(std::size_t index) const { return children_.at(index); }
    const std::vector<std::shared_ptr<Element>>& Children() const { return children_; }
    Element* Parent() const { return parent_; }

    // ----- settings: every setter invalidates the layout when the value changes
    // (the identifier `id`, declared at the end, has no effect on the layout)

    Display GetDisplay() const { return static_cast<Display>(display_); }
    Element& SetDisplay(Display d);
    Position GetPosition() const { return static_cast<Position>(position_); }
    Element& SetPosition(Position p);
    BoxSizing GetBoxSizing() const { return static_cast<BoxSizing>(boxSizing_); }
    Element& SetBoxSizing(BoxSizing b);
    Overflow GetOverflow() const { return static_cast<Overflow>(overflow_); }
    Element& SetOverflow(Overflow o);

    const Dimension& GetWidth() const { return width_; }
    Element& SetWidth(Dimension d);
    const Dimension& GetHeight() const { return height_; }
    Element& SetHeight(Dimension d);
    Element& SetSize(Dimension w, Dimension h);
    const Dimension& GetMinWidth() const { return Rare().minWidth; } // Auto: automatic minimum
    Element& SetMinWidth(Dimension d);
    const Dimension& GetMinHeight() const { return Rare().minHeight; }
    Element& SetMinHeight(Dimension d);
    const Dimension& GetMaxWidth() const { return Rare().maxWidth; } // Auto: none
    Element& SetMaxWidth(Dimension d);
    const Dimension& GetMaxHeight() const { return Rare().maxHeight; }
    Element& SetMaxHeight(Dimension d);

    const Edges<Dimension>& GetMargin() const { return margin_; }
    Element& SetMargin(const Edges<Dimension>& m);
    Element& SetMargin(Edge edge, Dimension d);
    const Edges<Dimension>& GetPadding() const { return padding_; }
    Element& SetPadding(const Edges<Dimension>& p);
    Element& SetPadding(Edge edge, Dimension d);
    const Edges<float>& GetBorder() const { return Rare().border; } // widths in px
    Element& SetBorder(const Edges<float>& b);
    Element& SetBorder(Edge edge, float px);
    // Offsets of a positioned element: top, right, bottom, left.
    const Edges<Dimension>& GetOffsets() const { return Rare().offsets; }
    Element& SetOffsets(const Edges<Dimension>& o);
    Element& SetOffsets(Dimension top, Dimension right, Dimension bottom, Dimension left)
    {
        return SetOffsets(Edges<Dimension>{top, right, bottom, left});
    }

    // How the element lays out its children (flex and grid settings) and how it
    // takes part in its parent's flex or grid layout.
    const Layout& GetLayout() const { return layout_; }
    Element& SetLayout(Layout l);
    const LayoutItem& GetItem() const { return item_; }
    Element& SetItem(LayoutItem i);
    // The settings themselves, for chained setters: every change made through
    // them invalidates the layout (see Layout).
    Layout& EditLayout() { return layout_; }
    LayoutItem& EditItem() { return item_; }
    // Changes the settings in place: `fn(Layout&)` / `fn(LayoutItem&)` runs, then
    // the layout is invalidated.
    template <typename Fn> Element& UpdateLayout(Fn&& fn)
    {
        fn(layout_);
        InvalidateLayout();
        return *this;
    }
    template <typename Fn> Element& UpdateItem(Fn&& fn)
    {
        fn(item_);
        InvalidateLayout();
        return *this;
    }
    // Flex container settings (kept when the element is a grid container).
    Element& SetFlexDirection(FlexDirection d);
    Element& SetFlexWrap(FlexWrap w);
    Element& SetJustifyContent(JustifyContent j);
    Element& SetAlignItems(AlignItems a);
    Element& SetAlignContent(AlignContent a);
    Element& SetGap(float rowGapPx, float columnGapPx);
    // Flex item settings.
    Element& SetFlexGrow(float g);
    Element& SetFlexShrink(float s);
    Element& SetFlexBasis(Dimension b);
    Element& SetAlignSelf(AlignSelf a);
    Element& SetOrder(std::int32_t o);

    // Distance of the first text baseline from the content-box top, for baseline
    // alignment; none: the engine takes the first child's, else the bottom edge.
    const std::optional<float>& GetContentBaseline() const { return Rare().contentBaseline; }
    Element& SetContentBaseline(std::optional<float> b);

    // The framework's rule for widgets made from (x, y, width, height): a size
    // above 0 is fixed, else left to the layout; x or y above 0 places the
    // element at that offset in its parent (AbsoluteUI), else it is in flow.
    void SetGeometry(float x, float y, float width, float height);

private:
    friend class csslayout_internal::LayoutTree;

    // Settings most elements leave at their defaults, kept apart.
    struct RareSettings {
        Dimension minWidth = Dimension::Auto();
        Dimension minHeight = Dimension::Auto();
        Dimension maxWidth = Dimension::Auto();
        Dimension maxHeight = Dimension::Auto();
        Edges<Dimension> offsets = Edges<Dimension>::All(Dimension::Auto());
        Edges<float> border = Edges<float>::All(0.0f);
        std::optional<float> contentBaseline;
        MeasureFunction measure;
    };
    static const RareSettings kDefaultRare;
    const RareSettings& Rare() const { return rare_ ? *rare_ : kDefaultRare; }
    RareSettings& EditRare();
    Element& SetMinHeightValue(Dimension d);
    Element& SetMaxHeightValue(Dimension d);
    void NoteHeightUnits();
    void RecountPercentBelow();

    csslayout_internal::NodeData& Node() { return *reinterpret_cast<csslayout_internal::NodeData*>(node_); }
    const csslayout_internal::NodeData& Node() const
    {
        return *reinterpret_cast<const csslayout_internal::NodeData*>(node_);
    }
    csslayout_internal::NodeCache& Cache() { return *reinterpret_cast<csslayout_internal::NodeCache*>(cache_); }

    // What every pass reads of an element comes first, so that a visit touches
    // few cache lines; the engine's records (its bookkeeping, its kept results)
    // are kept in place.
    static constexpr std::size_t kNodeSize = 40;
    static constexpr std::size_t kCacheSize = 96;
    Element* parent_ = nullptr;
    std::vector<std::shared_ptr<Element>> children_;
    std::unique_ptr<RareSettings> rare_;
    std::uint8_t display_ = static_cast<std::uint8_t>(Display::Block);
    std::uint8_t position_ = static_cast<std::uint8_t>(Position::Static);
    std::uint8_t boxSizing_ = static_cast<std::uint8_t>(BoxSizing::ContentBox);
    std::uint8_t overflow_ = static_cast<std::uint8_t>(Overflow::Visible);
    // Facts of the settings at and below the element that the engine keeps
    // (bits of csslayout_internal::InfoBits).
    std::uint8_t info_ = 1;
    float measuredWidth_ = 0.0f;
    float measuredHeight_ = 0.0f;
    Rect2D<float> computedRect_;
    alignas(8) unsigned char node_[kNodeSize];
    Dimension width_ = Dimension::Auto();
    Dimension height_ = Dimension::Auto();
    Edges<Dimension> margin_ = Edges<Dimension>::All(Dimension::Px(0));
    Edges<Dimension> padding_ = Edges<Dimension>::All(Dimension::Px(0));
    LayoutItem item_;

protected:
    // Written by ComputeIntrinsicSizes: the own content's min- and max-content sizes.
    float minContentWidth = 0.0f;
    float maxContentWidth = 0.0f;
    float minContentHeight = 0.0f;
    float maxContentHeight = 0.0f;

private:
    alignas(8) unsigned char cache_[kCacheSize];
    Layout layout_;

public:
    std::string id; // identifier; no effect on the layout
};

} // namespace TavixCanvas::CSSLayout
