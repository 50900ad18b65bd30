// The layout engine: a tree of elements and their styles read from the input
// through the engine's public settings, laid out from the root. Checked: no NaN,
// infinite or negative size anywhere; a second layout of the unchanged tree, a
// layout after invalidating the root and the layout of a second tree built from
// the same input all give the same geometry.
#include "FuzzSupport.h"

#include "TavixCanvas/CSSLayout.h"

#include <cmath>
#include <memory>
#include <vector>

namespace css = TavixCanvas::CSSLayout;
using tavix_fuzz::Input;

namespace {

constexpr int kMaxElements = 40;
constexpr int kMaxDepth = 7;

// Own content of a fixed size, or words of a fixed size that wrap to the width.
class Leaf : public css::Element {
public:
    Leaf(float width, float height, int words) : width_(width), height_(height), words_(words) {}

    css::Size2D<float> MeasureOwnContent(std::optional<float> availableWidth, const css::LayoutContext&) override
    {
        if (words_ == 0)
            return {width_, height_};
        const float full = static_cast<float>(words_) * width_;
        if (!availableWidth || *availableWidth >= full)
            return {full, height_};
        const int perLine = std::max(1, static_cast<int>(*availableWidth / std::max(width_, 1.0f)));
        const int lines = (words_ + perLine - 1) / perLine;
        return {static_cast<float>(std::min(perLine, words_)) * width_, static_cast<float>(lines) * height_};
    }

private:
    float width_;
    float height_;
    int words_;
};

class TreeReader {
public:
    explicit TreeReader(Input& in) : in_(in) {}

    std::shared_ptr<css::Element> Element(int depth)
    {
        ++count_;
        // One value per statement: the order of reading must not depend on the compiler.
        const float contentWidth = Size(300);
        const float contentHeight = Size(120);
        const int words = in_.Below(4) == 0 ? static_cast<int>(in_.Below(12)) : 0;
        auto e = std::make_shared<Leaf>(contentWidth, contentHeight, words);
        e->display = in_.Pick<css::Display>(4);
        e->position = depth == 0 ? css::Position::Static : in_.Pick<css::Position>(5);
        e->boxSizing = in_.Pick<css::BoxSizing>(2);
        e->overflow = in_.Pick<css::Overflow>(4);
        if (in_.Bool()) {
            e->width = Length(false);
            e->height = Length(false);
        }
        if (in_.Below(4) == 0) {
            e->minWidth = Length(false);
            e->minHeight = Length(false);
            e->maxWidth = Length(false);
            e->maxHeight = Length(false);
        }
        if (in_.Bool())
            e->margin = Edges(true);
        if (in_.Bool())
            e->padding = Edges(false);
        if (in_.Below(4) == 0)
            e->border = {Size(20), Size(20), Size(20), Size(20)};
        if (e->position != css::Position::Static)
            e->offsets = Edges(true);
        if (in_.Below(8) == 0)
            e->contentBaseline = Size(100);
        if (e->display == css::Display::Flex)
            e->layout = Flex();
        else if (e->display == css::Display::Grid)
            e->layout = Grid();
        switch (in_.Below(3)) {
        case 1: e->item = FlexItem(); break;
        case 2: e->item = GridItem(); break;
        default: break;
        }
        if (depth < kMaxDepth) {
            for (std::uint32_t n = in_.Below(5); n > 0 && count_ < kMaxElements && !in_.Empty(); --n)
                e->AddChild(Element(depth + 1));
        }
        return e;
    }

    float Size(float limit) { return static_cast<float>(in_.Byte()) * limit / 255.0f; }

    // A length; negative only where CSS allows it (margins and offsets).
    css::Dimension Length(bool mayBeNegative)
    {
        const float signedByte = static_cast<float>(static_cast<std::int8_t>(in_.Byte()));
        const float v = mayBeNegative ? signedByte : std::fabs(signedByte);
        switch (in_.Below(6)) {
        case 1: return css::Dimension::Px(v * 4.0f);
        case 2: return css::Dimension::Percent(v * 1.5f);
        case 3: return css::Dimension::Fr(std::fabs(v) / 16.0f);
        case 4: return css::Dimension::Em(v / 8.0f);
        case 5: return css::Dimension::Rem(v / 8.0f);
        default: return css::Dimension::Auto();
        }
    }

    css::Edges<css::Dimension> Edges(bool mayBeNegative)
    {
        return {Length(mayBeNegative), Length(mayBeNegative), Length(mayBeNegative), Length(mayBeNegative)};
    }

    css::Dimension Gap() { return in_.Bool() ? css::Dimension::Px(Size(40)) : css::Dimension::Percent(Size(20)); }

    css::FlexLayout Flex()
    {
        css::FlexLayout f;
        f.direction = in_.Pick<css::FlexDirection>(4);
        f.wrap = in_.Pick<css::FlexWrap>(3);
        f.justifyContent = in_.Pick<css::JustifyContent>(11);
        f.alignItems = in_.Pick<css::AlignItems>(5);
        f.alignContent = in_.Pick<css::AlignContent>(9);
        if (in_.Bool()) {
            f.rowGap = Gap();
            f.columnGap = Gap();
        }
        return f;
    }

    css::GridTrackSize Track()
    {
        switch (in_.Pick<css::GridTrackKind>(7)) {
        case css::GridTrackKind::Fixed: return css::GridTrackSize::Fixed(Length(false));
        case css::GridTrackKind::MinMax: {
            const css::Dimension min = Length(false);
            return css::GridTrackSize::MinMax(min, Length(false));
        }
        case css::GridTrackKind::Fraction: return css::GridTrackSize::Fr(Size(4));
        case css::GridTrackKind::MinContent: return css::GridTrackSize::MinContent();
        case css::GridTrackKind::MaxContent: return css::GridTrackSize::MaxContent();
        case css::GridTrackKind::FitContent: return css::GridTrackSize::FitContent(Length(false));
        default: return css::GridTrackSize::Auto();
        }
    }

    std::vector<std::vector<std::string>> LineNames(std::size_t tracks)
    {
        std::vector<std::vector<std::string>> names;
        if (in_.Below(4) != 0)
            return names;
        for (std::size_t i = 0; i <= tracks; ++i)
            names.push_back(in_.Bool() ? std::vector<std::string>{"a"} : std::vector<std::string>{"b", "a"});
        return names;
    }

    css::GridLayout Grid()
    {
        css::GridLayout g;
        for (std::uint32_t n = in_.Below(5); n > 0; --n)
            g.columns.push_back(Track());
        for (std::uint32_t n = in_.Below(5); n > 0; --n)
            g.rows.push_back(Track());
        if (in_.Bool()) {
            g.rowGap = Gap();
            g.columnGap = Gap();
        }
        g.autoFlow = in_.Pick<css::GridAutoFlow>(4);
        g.justifyItems = in_.Pick<css::GridAlign>(4);
        g.alignItems = in_.Pick<css::GridAlign>(4);
        g.justifyContent = in_.Pick<css::JustifyContent>(11);
        g.alignContent = in_.Pick<css::AlignContent>(9);
        if (in_.Bool()) {
            g.autoColumns = Track();
            g.autoRows = Track();
        }
        g.columnLineNames = LineNames(g.columns.size());
        g.rowLineNames = LineNames(g.rows.size());
        return g;
    }

    css::FlexItem FlexItem()
    {
        css::FlexItem f;
        f.grow = Size(4);
        f.shrink = Size(4);
        f.basis = Length(false);
        f.alignSelf = in_.Pick<css::AlignSelf>(6);
        f.order = static_cast<std::int32_t>(in_.Below(7)) - 3;
        return f;
    }

    css::GridLine Line()
    {
        const auto n = static_cast<std::int32_t>(in_.Below(9)) - 4;
        switch (in_.Pick<css::GridLineKind>(4)) {
        case css::GridLineKind::Line: return css::GridLine::Line(n == 0 ? 1 : n);
        case css::GridLineKind::Span: return css::GridLine::Span(1 + static_cast<std::int32_t>(in_.Below(3)));
        case css::GridLineKind::Auto: return css::GridLine::Auto();
        default: return css::GridLine::Named(in_.Bool() ? "a" : "b", n == 0 ? 1 : n);
        }
    }

    css::GridItem GridItem()
    {
        css::GridItem g;
        g.columnStart = Line();
        g.columnEnd = Line();
        g.rowStart = Line();
        g.rowEnd = Line();
        g.justifySelf = in_.Pick<css::GridAlign>(5);
        g.alignSelf = in_.Pick<css::GridAlign>(5);
        return g;
    }

    css::AxisConstraint Axis()
    {
        const auto mode = in_.Pick<css::SizeMode>(5);
        const float value = Size(2000);
        if (mode == css::SizeMode::MaxContent || mode == css::SizeMode::MinContent)
            return {mode, std::numeric_limits<float>::infinity()};
        return {mode, value};
    }

private:
    Input& in_;
    int count_ = 0;
};

struct Geometry {
    css::Rect2D<float> rect;
    float measuredWidth;
    float measuredHeight;
};

void Collect(const css::Element& e, std::vector<Geometry>& out)
{
    out.push_back({e.computedRect, e.measuredWidth, e.measuredHeight});
    for (const auto& child : e.Children())
        Collect(*child, out);
}

bool Near(float a, float b)
{
    return std::fabs(a - b) <= 1e-3f * std::max(1.0f, std::fabs(a));
}

bool SameGeometry(const std::vector<Geometry>& a, const std::vector<Geometry>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const Geometry& x = a[i];
        const Geometry& y = b[i];
        if (!Near(x.rect.x, y.rect.x) || !Near(x.rect.y, y.rect.y) || !Near(x.rect.width, y.rect.width) ||
            !Near(x.rect.height, y.rect.height) || !Near(x.measuredWidth, y.measuredWidth) ||
            !Near(x.measuredHeight, y.measuredHeight))
            return false;
    }
    return true;
}

// Stops the run when two layouts differ, after printing the elements that do.
void ExpectSame(const std::vector<Geometry>& a, const std::vector<Geometry>& b, const char* what)
{
    if (SameGeometry(a, b))
        return;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (!SameGeometry({a[i]}, {b[i]}))
            std::fprintf(stderr, "element %zu: %g %g %g %g (measured %g x %g) then %g %g %g %g (measured %g x %g)\n", i,
                         a[i].rect.x, a[i].rect.y, a[i].rect.width, a[i].rect.height, a[i].measuredWidth,
                         a[i].measuredHeight, b[i].rect.x, b[i].rect.y, b[i].rect.width, b[i].rect.height,
                         b[i].measuredWidth, b[i].measuredHeight);
    }
    tavix_fuzz::PropertyFailed(__FILE__, __LINE__, what);
}

bool Sound(const std::vector<Geometry>& geometry)
{
    for (const Geometry& g : geometry) {
        for (float v : {g.rect.x, g.rect.y})
            if (!std::isfinite(v))
                return false;
        for (float v : {g.rect.width, g.rect.height, g.measuredWidth, g.measuredHeight})
            if (!std::isfinite(v) || v < 0.0f)
                return false;
    }
    return true;
}

struct Run {
    std::shared_ptr<css::Element> root;
    css::MeasureConstraints constraints;
    css::LayoutContext context;
};

Run Build(const std::uint8_t* data, std::size_t size)
{
    Input in(data, size);
    TreeReader reader(in);
    Run run;
    run.constraints.width = reader.Axis();
    run.constraints.height = reader.Axis();
    if (in.Bool()) {
        run.context.viewportWidth = reader.Size(2000);
        run.context.viewportHeight = reader.Size(2000);
    }
    run.context.fontSize = 8.0f + reader.Size(24);
    run.context.rootFontSize = 8.0f + reader.Size(24);
    run.context.devicePixelRatio = 1.0f + static_cast<float>(in.Below(3)) * 0.5f;
    run.context.pixelSnapping = in.Bool() ? 1 : 0;
    run.root = reader.Element(0);
    return run;
}

std::vector<Geometry> Lay(Run& run)
{
    run.root->Measure(run.constraints, run.context);
    run.root->Arrange({0.0f, 0.0f, run.root->measuredWidth, run.root->measuredHeight}, run.context);
    std::vector<Geometry> geometry;
    Collect(*run.root, geometry);
    return geometry;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Run run = Build(data, size);
    const std::vector<Geometry> first = Lay(run);
    FUZZ_CHECK(Sound(first));

    ExpectSame(first, Lay(run), "a second layout of the unchanged tree gives the same geometry");
    run.root->InvalidateLayout();
    ExpectSame(first, Lay(run), "a layout after invalidating the root gives the same geometry");

    Run twin = Build(data, size);
    ExpectSame(first, Lay(twin), "a second tree built from the same input gives the same geometry");
    return 0;
}
