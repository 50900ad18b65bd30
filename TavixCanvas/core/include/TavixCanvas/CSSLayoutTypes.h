// CSS-style layout engine: values, enumerations and the layout settings records.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "TavixCanvas/Export.h"

namespace TavixCanvas::CSSLayout {

class Element;

template <typename T> struct Rect2D {
    T x{};
    T y{};
    T width{};
    T height{};

    bool operator==(const Rect2D&) const = default;
};

template <typename T> struct Size2D {
    T width{};
    T height{};

    bool operator==(const Size2D&) const = default;
};

// A length. Percentages resolve against the containing block; Fr is a share of
// free grid space and counts as Auto anywhere but in grid tracks.
enum class DimensionUnit : std::int32_t {
    Auto = 0,
    Px = 1,
    Percent = 2,
    Fr = 3,
    Em = 4, // times LayoutContext::fontSize
    Rem = 5, // times LayoutContext::rootFontSize
};

struct TAVIXCANVAS_API Dimension {
    DimensionUnit unit = DimensionUnit::Auto;
    float value = 0.0f;

    static constexpr Dimension Px(float v) { return {DimensionUnit::Px, v}; }
    static constexpr Dimension Percent(float v) { return {DimensionUnit::Percent, v}; }
    static constexpr Dimension Fr(float v) { return {DimensionUnit::Fr, v}; }
    static constexpr Dimension Em(float v) { return {DimensionUnit::Em, v}; }
    static constexpr Dimension Rem(float v) { return {DimensionUnit::Rem, v}; }
    static constexpr Dimension Auto() { return {DimensionUnit::Auto, 0.0f}; }

    constexpr bool IsAuto() const { return unit == DimensionUnit::Auto || unit == DimensionUnit::Fr; }
    bool operator==(const Dimension&) const = default;
};

template <typename T> struct Edges {
    T top{};
    T right{};
    T bottom{};
    T left{};

    static constexpr Edges All(T v) { return {v, v, v, v}; }
    bool operator==(const Edges&) const = default;
};

enum class Display : std::int32_t { Block = 0, Flex = 1, Grid = 2, None = 3 };

// Static: in flow. Absolute: against the nearest positioned ancestor (or the tree
// root). Fixed: against the viewport. AbsoluteUI: like Absolute but always against
// the parent, and an auto-sized parent grows to hold it.
enum class Position : std::int32_t { Static = 0, Relative = 1, Absolute = 2, Fixed = 3, AbsoluteUI = 4 };

enum class BoxSizing : std::int32_t { ContentBox = 0, BorderBox = 1 };

// Anything but Visible makes the element a scroll container: its own formatting
// context, and an automatic minimum size of 0 as a flex or grid item.
enum class Overflow : std::int32_t { Visible = 0, Hidden = 1, Scroll = 2, Auto = 3 };

enum class FlexDirection : std::int32_t { Row = 0, RowReverse = 1, Column = 2, ColumnReverse = 3 };
enum class FlexWrap : std::int32_t { NoWrap = 0, Wrap = 1, WrapReverse = 2 };

// FlexStart/FlexEnd follow the flex direction, Start/End/Left/Right the
// (left-to-right, top-to-bottom) writing direction.
enum class JustifyContent : std::int32_t {
    FlexStart = 0,
    FlexEnd = 1,
    Center = 2,
    SpaceBetween = 3,
    SpaceAround = 4,
    SpaceEvenly = 5,
    Stretch = 6,
    Start = 7,
    End = 8,
    Left = 9,
    Right = 10,
};
enum class AlignContent : std::int32_t {
    FlexStart = 0,
    FlexEnd = 1,
    Center = 2,
    SpaceBetween = 3,
    SpaceAround = 4,
    SpaceEvenly = 5,
    Stretch = 6,
    Start = 7,
    End = 8,
};
enum class AlignItems : std::int32_t { FlexStart = 0, FlexEnd = 1, Center = 2, Stretch = 3, Baseline = 4 };
enum class AlignSelf : std::int32_t { Auto = 0, FlexStart = 1, FlexEnd = 2, Center = 3, Stretch = 4, Baseline = 5 };

struct TAVIXCANVAS_API FlexLayout {
    FlexDirection direction = FlexDirection::Row;
    FlexWrap wrap = FlexWrap::NoWrap;
    JustifyContent justifyContent = JustifyContent::FlexStart;
    AlignItems alignItems = AlignItems::Stretch;
    AlignContent alignContent = AlignContent::Stretch;
    Dimension rowGap = Dimension::Px(0);
    Dimension columnGap = Dimension::Px(0);

    bool operator==(const FlexLayout&) const = default;
};

struct TAVIXCANVAS_API FlexItem {
    float grow = 0.0f;
    float shrink = 1.0f;
    Dimension basis = Dimension::Auto();
    AlignSelf alignSelf = AlignSelf::Auto;
    std::int32_t order = 0;

    bool operator==(const FlexItem&) const = default;
};

// Grid track sizing functions. Fixed: `value` (Px, Percent, Em, Rem). MinMax:
// minmax(`minValue`, `maxValue`), where Auto means auto and Fr is allowed as the
// maximum. Fraction: `value` is Fr. FitContent: fit-content(`value`).
enum class GridTrackKind : std::int32_t {
    Fixed = 0,
    MinMax = 1,
    Fraction = 2,
    Auto = 3,
    MinContent = 4,
    MaxContent = 5,
    FitContent = 6,
};

struct TAVIXCANVAS_API GridTrackSize {
    GridTrackKind kind = GridTrackKind::Auto;
    Dimension value = Dimension::Auto();
    Dimension minValue = Dimension::Auto();
    Dimension maxValue = Dimension::Auto();

    static GridTrackSize Fixed(Dimension d) { return {GridTrackKind::Fixed, d, {}, {}}; }
    static GridTrackSize Px(float v) { return Fixed(Dimension::Px(v)); }
    static GridTrackSize Fr(float v) { return {GridTrackKind::Fraction, Dimension::Fr(v), {}, {}}; }
    static GridTrackSize Auto() { return {}; }
    static GridTrackSize MinContent() { return {GridTrackKind::MinContent, {}, {}, {}}; }
    static GridTrackSize MaxContent() { return {GridTrackKind::MaxContent, {}, {}, {}}; }
    static GridTrackSize MinMax(Dimension min, Dimension max) { return {GridTrackKind::MinMax, {}, min, max}; }
    static GridTrackSize FitContent(Dimension limit) { return {GridTrackKind::FitContent, limit, {}, {}}; }

    bool operator==(const GridTrackSize&) const = default;
};

// Start/End/Center/Stretch place an item in its grid area; Auto (items only)
// takes the container's setting.
enum class GridAlign : std::int32_t { Start = 0, End = 1, Center = 2, Stretch = 3, Auto = 4 };
enum class GridAutoFlow : std::int32_t { Row = 0, Column = 1, RowDense = 2, ColumnDense = 3 };

struct TAVIXCANVAS_API GridLayout {
    std::vector<GridTrackSize> columns;
    std::vector<GridTrackSize> rows;
    Dimension rowGap = Dimension::Px(0);
    Dimension columnGap = Dimension::Px(0);
    GridAutoFlow autoFlow = GridAutoFlow::Row;
    GridAlign justifyItems = GridAlign::Stretch;
    GridAlign alignItems = GridAlign::Stretch;
    // Distribution of free space among the tracks (Stretch grows auto tracks).
    JustifyContent justifyContent = JustifyContent::Start;
    AlignContent alignContent = AlignContent::Start;
    // Size of tracks the placement adds beyond the explicit grid.
    GridTrackSize autoColumns = GridTrackSize::Auto();
    GridTrackSize autoRows = GridTrackSize::Auto();
    // Optional names of the lines: columnLineNames[i] names line i + 1.
    std::vector<std::vector<std::string>> columnLineNames;
    std::vector<std::vector<std::string>> rowLineNames;

    bool operator==(const GridLayout&) const = default;
};

// One edge of a grid item's area: a line (1-based, negative counts from the end
// of the explicit grid; with a name, the value-th line of that name), a span of
// tracks, or automatic placement.
enum class GridLineKind : std::int32_t { Auto = 0, Line = 1, Span = 2 };

struct TAVIXCANVAS_API GridLine {
    GridLineKind kind = GridLineKind::Auto;
    std::int32_t value = 0;
    std::string name;

    static GridLine Auto() { return {}; }
    static GridLine Line(std::int32_t n) { return {GridLineKind::Line, n, {}}; }
    static GridLine Named(std::string name, std::int32_t n = 1) { return {GridLineKind::Line, n, std::move(name)}; }
    static GridLine Span(std::int32_t n) { return {GridLineKind::Span, n, {}}; }

    bool operator==(const GridLine&) const = default;
};

struct TAVIXCANVAS_API GridItem {
    GridLine columnStart;
    GridLine columnEnd;
    GridLine rowStart;
    GridLine rowEnd;
    GridAlign justifySelf = GridAlign::Auto;
    GridAlign alignSelf = GridAlign::Auto;

    bool operator==(const GridItem&) const = default;
};

// Lets settings held by an element tell it of a change.
class TAVIXCANVAS_API SettingsOwnerNotice {
protected:
    // Invalidates the layout of `owner` (none: nothing to tell).
    static void Changed(Element* owner);
};

// Flex and grid settings of one kind kept side by side: the flex part in place,
// the grid part on the heap once set. The settings an element holds
// (Element::EditLayout, EditItem) invalidate its layout on every change made
// through them; the non-const Flex(), Grid(), EnsureFlex() and EnsureGrid()
// invalidate when called, so write through what they return right away, never
// after the next layout. A copy belongs to no element.
template <typename FlexT, typename GridT> class FlexAndGrid : protected SettingsOwnerNotice {
public:
    FlexAndGrid() = default;
    explicit FlexAndGrid(FlexT flex) : flex_(std::move(flex)), hasFlex_(true) { }
    explicit FlexAndGrid(GridT grid) : grid_(std::make_unique<GridT>(std::move(grid))) { }
    FlexAndGrid(const FlexAndGrid& o)
        : flex_(o.flex_), hasFlex_(o.hasFlex_), grid_(o.grid_ ? std::make_unique<GridT>(*o.grid_) : nullptr)
    { }
    FlexAndGrid(FlexAndGrid&& o) noexcept : flex_(std::move(o.flex_)), hasFlex_(o.hasFlex_), grid_(std::move(o.grid_))
    { }
    FlexAndGrid& operator=(const FlexAndGrid& o)
    {
        if (this != &o) {
            Assign(o.flex_, o.hasFlex_, o.grid_ ? std::make_unique<GridT>(*o.grid_) : nullptr);
        }
        return *this;
    }
    FlexAndGrid& operator=(FlexAndGrid&& o) noexcept
    {
        if (this != &o) {
            Assign(std::move(o.flex_), o.hasFlex_, std::move(o.grid_));
        }
        return *this;
    }
    ~FlexAndGrid() = default;

    bool IsNone() const { return !hasFlex_ && !grid_; }
    FlexT* Flex()
    {
        Changed();
        return hasFlex_ ? &flex_ : nullptr;
    }
    const FlexT* Flex() const { return hasFlex_ ? &flex_ : nullptr; }
    GridT* Grid()
    {
        Changed();
        return grid_.get();
    }
    const GridT* Grid() const { return grid_.get(); }
    FlexT& EnsureFlex()
    {
        Changed();
        hasFlex_ = true;
        return flex_;
    }
    GridT& EnsureGrid()
    {
        Changed();
        if (!grid_) {
            grid_ = std::make_unique<GridT>();
        }
        return *grid_;
    }

    bool operator==(const FlexAndGrid& o) const
    {
        if (hasFlex_ != o.hasFlex_ || (hasFlex_ && !(flex_ == o.flex_)) || !grid_ != !o.grid_) {
            return false;
        }
        return !grid_ || *grid_ == *o.grid_;
    }

protected:
    void Changed() { SettingsOwnerNotice::Changed(owner_); }

private:
    friend class Element;
    void Assign(FlexT flex, bool hasFlex, std::unique_ptr<GridT> grid)
    {
        flex_ = std::move(flex);
        hasFlex_ = hasFlex;
        grid_ = std::move(grid);
        Changed();
    }

    FlexT flex_;
    bool hasFlex_ = false;
    std::unique_ptr<GridT> grid_;
    Element* owner_ = nullptr; // the element holding these settings; not copied
};

// How an element lays out its children. The element's `display` decides whether
// the flex or the grid settings apply, so a flex setter on a grid container keeps
// its grid settings (and the other way round). Absent settings mean the CSS
// initial values. The setters chain.
class TAVIXCANVAS_API Layout : public FlexAndGrid<FlexLayout, GridLayout> {
public:
    Layout() = default;
    Layout(FlexLayout flex) : FlexAndGrid(std::move(flex)) { }
    Layout(GridLayout grid) : FlexAndGrid(std::move(grid)) { }

    Layout& SetFlexDirection(FlexDirection d)
    {
        EnsureFlex().direction = d;
        return *this;
    }
    Layout& SetFlexDirection(int d) { return SetFlexDirection(static_cast<FlexDirection>(d)); }
    Layout& SetFlexWrap(FlexWrap w)
    {
        EnsureFlex().wrap = w;
        return *this;
    }
    Layout& SetFlexWrap(int w) { return SetFlexWrap(static_cast<FlexWrap>(w)); }
    Layout& SetJustifyContent(JustifyContent j)
    {
        EnsureFlex().justifyContent = j;
        return *this;
    }
    Layout& SetJustifyContent(int j) { return SetJustifyContent(static_cast<JustifyContent>(j)); }
    Layout& SetFlexAlignItems(AlignItems a)
    {
        EnsureFlex().alignItems = a;
        return *this;
    }
    Layout& SetFlexAlignItems(int a) { return SetFlexAlignItems(static_cast<AlignItems>(a)); }
    Layout& SetAlignContent(AlignContent a)
    {
        EnsureFlex().alignContent = a;
        return *this;
    }
    Layout& SetAlignContent(int a) { return SetAlignContent(static_cast<AlignContent>(a)); }
    // Sets both the row and the column gap.
    Layout& SetFlexGap(float px);
    Layout& SetFlexRowGap(float px)
    {
        EnsureFlex().rowGap = Dimension::Px(px);
        return *this;
    }
    Layout& SetFlexColumnGap(float px)
    {
        EnsureFlex().columnGap = Dimension::Px(px);
        return *this;
    }

    Layout& SetGridColumns(std::vector<GridTrackSize> c)
    {
        EnsureGrid().columns = std::move(c);
        return *this;
    }
    Layout& SetGridRows(std::vector<GridTrackSize> r)
    {
        EnsureGrid().rows = std::move(r);
        return *this;
    }
    Layout& SetGridGap(float rowGap, float columnGap);
    Layout& SetGridAutoFlow(GridAutoFlow f)
    {
        EnsureGrid().autoFlow = f;
        return *this;
    }
};

// How an element takes part in its parent's flex or grid layout. Without settings
// the CSS initial values apply (grow 0, shrink 1, basis auto; automatic placement).
class TAVIXCANVAS_API LayoutItem : public FlexAndGrid<FlexItem, GridItem> {
public:
    LayoutItem() = default;
    LayoutItem(FlexItem flex) : FlexAndGrid(std::move(flex)) { }
    LayoutItem(GridItem grid) : FlexAndGrid(std::move(grid)) { }

    LayoutItem& SetFlexGrow(float g)
    {
        EnsureFlex().grow = g;
        return *this;
    }
    LayoutItem& SetFlexShrink(float s)
    {
        EnsureFlex().shrink = s;
        return *this;
    }
    LayoutItem& SetFlexBasis(Dimension b)
    {
        EnsureFlex().basis = b;
        return *this;
    }
    LayoutItem& SetAlignSelf(AlignSelf a)
    {
        EnsureFlex().alignSelf = a;
        return *this;
    }
    LayoutItem& SetAlignSelf(int a) { return SetAlignSelf(static_cast<AlignSelf>(a)); }
    LayoutItem& SetOrder(std::int32_t o)
    {
        EnsureFlex().order = o;
        return *this;
    }

    LayoutItem& SetGridColumn(GridLine start, GridLine end);
    LayoutItem& SetGridRow(GridLine start, GridLine end);
    LayoutItem& SetGridJustifySelf(GridAlign a)
    {
        EnsureGrid().justifySelf = a;
        return *this;
    }
    LayoutItem& SetGridAlignSelf(GridAlign a)
    {
        EnsureGrid().alignSelf = a;
        return *this;
    }
};

// How much room an axis offers. Available: the space the element's margin box
// may fill (an auto-width block fills it). Exact: the element's border-box size,
// decided by the parent. MaxContent/MinContent: size to content, no limit (the
// value is ignored; +infinity by convention). FitContent: shrink-to-fit within
// the value.
enum class SizeMode : std::int32_t { Available = 0, Exact = 1, MaxContent = 2, MinContent = 3, FitContent = 4 };

struct TAVIXCANVAS_API AxisConstraint {
    SizeMode mode = SizeMode::MaxContent;
    float value = std::numeric_limits<float>::infinity();
};

struct TAVIXCANVAS_API MeasureConstraints {
    AxisConstraint width;
    AxisConstraint height;
    // Size that percentages of the element resolve against; NaN takes the
    // value of an Available or FitContent axis, else percentages are indefinite.
    float percentBasisWidth = std::numeric_limits<float>::quiet_NaN();
    float percentBasisHeight = std::numeric_limits<float>::quiet_NaN();
};

struct TAVIXCANVAS_API LayoutContext {
    float viewportWidth = 0.0f; // 0: the tree root's size stands in for the viewport
    float viewportHeight = 0.0f;
    float rootFontSize = 16.0f; // Rem
    float fontSize = 16.0f; // Em
    float devicePixelRatio = 1.0f;
    std::int32_t pixelSnapping = 0; // non-zero: edges of arranged rects snap to device pixels
};

} // namespace TavixCanvas::CSSLayout
