// CSS-style layout engine of TavixCanvas: block flow, relative, absolute and fixed
// positioning, flexbox and grid over a tree of elements, in two passes.
//
// Measure(constraints) gives an element its desired size (measuredWidth/Height);
// Arrange(rect) gives it its final border box (computedRect, relative to the
// parent's border box) and places its children. Containers keep the state of
// their last layout (layoutComputed) and reuse it while nothing changed; changing
// an element's settings must be followed by InvalidateLayout(), which marks the
// element and all its ancestors (AddChild and RemoveChild do this themselves).
//
// Widgets derive from Element: MeasureOwnContent and ComputeIntrinsicSizes report
// the size of the widget's own content (text, image, native control), Arrange
// receives the final geometry (call Element::Arrange first, then use
// computedRect), InvalidateLayout hears of every change below the element (call
// Element::InvalidateLayout too). Arrange is called on a child only when its rect
// or something below it changed.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TavixCanvas/CSSLayoutState.h"
#include "TavixCanvas/CSSLayoutTypes.h"

namespace TavixCanvas::CSSLayout {

namespace csslayout_internal {
struct Engine;
}

class TAVIXCANVAS_API Element {
public:
    Element() = default;
    explicit Element(std::string identifier) : id(std::move(identifier)) {}
    Element(const Element&) = delete;
    Element& operator=(const Element&) = delete;
    virtual ~Element();

    // Size of the element's own content (not its children) for a content-box
    // width; no width: its preferred (max-content) size. Default: nothing (0, 0).
    virtual Size2D<float> MeasureOwnContent(std::optional<float> availableWidth, const LayoutContext& ctx);
    // Places the element at `rect` (border box, relative to the parent's border
    // box) and lays out and arranges its children in it.
    virtual void Arrange(const Rect2D<float>& rect, const LayoutContext& ctx);
    // Fills minContentWidth, maxContentWidth, minContentHeight, maxContentHeight
    // for the element's own content. Default: from MeasureOwnContent (width 0
    // for min-content, none for max-content).
    virtual void ComputeIntrinsicSizes(const LayoutContext& ctx);
    // Drops the cached layout of this element and of all its ancestors.
    virtual void InvalidateLayout();

    // Computes the desired border-box size under the constraints and stores it in
    // measuredWidth and measuredHeight.
    void Measure(const MeasureConstraints& constraints, const LayoutContext& ctx);

    // Tree. A child added elsewhere first leaves its old parent.
    void AddChild(std::shared_ptr<Element> child);
    void InsertChild(std::size_t index, std::shared_ptr<Element> child);
    bool RemoveChild(const Element* child);
    void ClearChildren();
    std::size_t ChildCount() const { return children_.size(); }
    const std::shared_ptr<Element>& GetChild(std::size_t index) const { return children_.at(index); }
    const std::vector<std::shared_ptr<Element>>& Children() const { return children_; }
    Element* Parent() const { return parent_; }

    // computedRect moved into the coordinates of the tree root's border box.
    Rect2D<float> GetRootRect() const;
    void SetOffsets(Dimension top, Dimension right, Dimension bottom, Dimension left) {
        offsets = {top, right, bottom, left};
    }
    // The framework's rule for widgets made from (x, y, width, height): a size
    // above 0 is fixed, else left to the layout; x or y above 0 places the
    // element at that offset in its parent (AbsoluteUI), else it is in flow.
    void SetGeometry(float x, float y, float width, float height);

    // ----- settings
    std::string id;
    Display display = Display::Block;
    Position position = Position::Static;
    BoxSizing boxSizing = BoxSizing::ContentBox;
    Overflow overflow = Overflow::Visible;
    Dimension width = Dimension::Auto();
    Dimension height = Dimension::Auto();
    Dimension minWidth = Dimension::Auto();   // Auto: automatic minimum
    Dimension minHeight = Dimension::Auto();
    Dimension maxWidth = Dimension::Auto();   // Auto: none
    Dimension maxHeight = Dimension::Auto();
    Edges<Dimension> margin = Edges<Dimension>::All(Dimension::Px(0));
    Edges<Dimension> padding = Edges<Dimension>::All(Dimension::Px(0));
    Edges<float> border = Edges<float>::All(0.0f);
    Edges<Dimension> offsets = Edges<Dimension>::All(Dimension::Auto());  // top, right, bottom, left
    Layout layout;
    LayoutItem item;
    // Distance of the first text baseline from the content-box top, for baseline
    // alignment; none: the engine takes the first child's, else the bottom edge.
    std::optional<float> contentBaseline;

    // ----- results
    float measuredWidth = 0.0f;
    float measuredHeight = 0.0f;
    Rect2D<float> computedRect;
    float minContentWidth = 0.0f;   // own content, from ComputeIntrinsicSizes
    float maxContentWidth = 0.0f;
    float minContentHeight = 0.0f;
    float maxContentHeight = 0.0f;
    std::optional<LayoutComputed> layoutComputed;

private:
    friend struct csslayout_internal::Engine;

    // Margins of block flow that collapse through an element: largest positive
    // and most negative of the adjoining margins.
    struct MarginPair {
        float positive = 0.0f;
        float negative = 0.0f;
    };
    struct CacheEntry {
        float innerWidth = 0.0f;
        float innerHeight = 0.0f;   // NaN: indefinite
        float availHeight = 0.0f;
        float contentWidth = 0.0f;
        float contentHeight = 0.0f;
        float baseline = 0.0f;      // NaN: none
        MarginPair marginTop;
        MarginPair marginBottom;
        bool collapsesThrough = false;
        bool dependsOnHeight = false;
        std::uint8_t collapse = 0;  // margin collapsing with the children the entry was made for
    };

    Element* parent_ = nullptr;
    std::vector<std::shared_ptr<Element>> children_;

    bool layoutDirty_ = true;     // cache_ and layoutComputed are stale
    bool intrinsicDirty_ = true;
    bool needsArrange_ = true;
    bool arranged_ = false;
    bool escapesAbsolute_ = false;  // an absolute descendant's containing block is above
    bool escapesFixed_ = false;     // a fixed descendant below
    float intrinsicMin_ = 0.0f;     // content-box min-/max-content width with children
    float intrinsicMax_ = 0.0f;
    float percentBasisWidth_ = 0.0f;  // containing block width of the last layout (NaN: none)
    float percentBasisHeight_ = 0.0f;
    float arrangedBasisWidth_ = 0.0f;  // percentage basis of the last arrangement
    Rect2D<float> lastArrangeRect_;
    std::array<CacheEntry, 2> cache_{};
    std::uint8_t cacheSize_ = 0;
    std::uint8_t cacheNext_ = 0;
    CacheEntry last_;               // result of the last Measure, read by the parent
};

}  // namespace TavixCanvas::CSSLayout
