// Element trees built from a byte string, for property tests and fuzzing of the
// layout engine. The same bytes always give the same tree, the same layout call
// and the same later change, so two trees built from one description can be
// compared geometry for geometry, whichever compiler built the reader (values
// are read one per statement, never two in one call's arguments).
//
//   layout_treegen::Description d(bytes, size);
//   std::string fault = layout_treegen::CheckLayoutProperties(bytes, size);
//
// CheckLayoutProperties lays a generated tree out and returns an empty string
// when the engine kept its promises, else what went wrong: the same geometry on
// a second layout, after invalidating the root and on a fresh tree; a setting
// changed after a layout gives what a tree built with it gives; no NaN, infinite
// or negative sizes.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "TavixCanvas/CSSLayout.h"

namespace layout_treegen {

namespace css = TavixCanvas::CSSLayout;
using css::Dimension;

// Reads small numbers from the bytes; past the end it reads zeros.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) { }
    std::uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    // 0 .. n-1
    int Below(int n) { return n <= 1 ? 0 : Byte() % n; }
    bool Chance(int outOf) { return Below(outOf) == 0; }
    bool AtEnd() const { return pos_ >= size_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Own content: a fixed box, or text of `words` words that wraps to the width.
class GenLeaf : public css::Element {
public:
    GenLeaf(std::string id, float w, float h, int words) : css::Element(std::move(id)), w_(w), h_(h), words_(words) { }
    css::Size2D<float> MeasureOwnContent(std::optional<float> width, const css::LayoutContext&) override
    {
        ++measureCalls;
        if (words_ <= 0) {
            return {w_, h_};
        }
        const float full = static_cast<float>(words_) * w_;
        if (!width || *width >= full) {
            return {full, h_};
        }
        const int perLine = std::max(1, static_cast<int>(*width / w_));
        const int lines = (words_ + perLine - 1) / perLine;
        return {static_cast<float>(perLine) * w_, static_cast<float>(lines) * h_};
    }
    // Changes the content and tells the engine.
    void SetContent(float w, float h, int words)
    {
        w_ = w;
        h_ = h;
        words_ = words;
        MarkContentChanged();
    }
    int measureCalls = 0;

private:
    float w_;
    float h_;
    int words_;
};

inline Dimension PickLength(Reader& r, bool allowAuto = true)
{
    static const float px[] = {0, 4, 10, 16, 25, 40, 66, 100, 150, 200, 333.3f};
    static const float pct[] = {8, 25, 50, 100, 141};
    switch (r.Below(allowAuto ? 8 : 6)) {
    case 0:
    case 1:
    case 2: return Dimension::Px(px[r.Below(11)]);
    case 3: return Dimension::Percent(pct[r.Below(5)]);
    case 4: return Dimension::Em(0.5f + static_cast<float>(r.Below(4)));
    case 5: return Dimension::Px(static_cast<float>(r.Byte()) / 3.0f);
    default: return Dimension::Auto();
    }
}

inline Dimension PickEdge(Reader& r)
{
    switch (r.Below(6)) {
    case 0: return Dimension::Px(static_cast<float>(r.Below(20)));
    case 1: return Dimension::Percent(static_cast<float>(r.Below(10)));
    case 2: return Dimension::Px(-static_cast<float>(r.Below(8)));
    case 3: return Dimension::Auto();
    default: return Dimension::Px(0);
    }
}

inline css::GridTrackSize PickTrack(Reader& r)
{
    switch (r.Below(7)) {
    case 0: return css::GridTrackSize::Px(static_cast<float>(10 + 10 * r.Below(10)));
    case 1: return css::GridTrackSize::Fr(static_cast<float>(1 + r.Below(3)));
    case 2: return css::GridTrackSize::Auto();
    case 3: return css::GridTrackSize::MinContent();
    case 4: return css::GridTrackSize::MaxContent();
    case 5: return css::GridTrackSize::MinMax(Dimension::Px(static_cast<float>(r.Below(40))), Dimension::Fr(1));
    default: return css::GridTrackSize::Fixed(Dimension::Percent(static_cast<float>(10 * (1 + r.Below(5)))));
    }
}

inline css::GridLine PickLine(Reader& r)
{
    switch (r.Below(5)) {
    case 0: return css::GridLine::Line(1 + r.Below(4));
    case 1: return css::GridLine::Line(-1 - r.Below(3));
    case 2: return css::GridLine::Span(1 + r.Below(3));
    default: return css::GridLine::Auto();
    }
}

// Changes one setting of `e`, chosen by the bytes.
inline void ApplySetting(css::Element& e, Reader& r)
{
    switch (r.Below(22)) {
    case 0: e.SetDisplay(static_cast<css::Display>(r.Below(4))); break;
    case 1: {
        static const css::Position kinds[] = {css::Position::Static,   css::Position::Static,
                                              css::Position::Relative, css::Position::Absolute,
                                              css::Position::Fixed,    css::Position::AbsoluteUI};
        e.SetPosition(kinds[r.Below(6)]);
        break;
    }
    case 2: e.SetWidth(PickLength(r)); break;
    case 3: e.SetHeight(PickLength(r)); break;
    case 4: e.SetMinWidth(PickLength(r)); break;
    case 5: e.SetMinHeight(PickLength(r)); break;
    case 6: e.SetMaxWidth(PickLength(r)); break;
    case 7: e.SetMaxHeight(PickLength(r)); break;
    case 8: {
        const auto edge = static_cast<css::Edge>(r.Below(4));
        e.SetMargin(edge, PickEdge(r));
        break;
    }
    case 9: {
        const auto edge = static_cast<css::Edge>(r.Below(4));
        e.SetPadding(edge, PickEdge(r));
        break;
    }
    case 10: {
        const auto edge = static_cast<css::Edge>(r.Below(4));
        e.SetBorder(edge, static_cast<float>(r.Below(5)));
        break;
    }
    case 11: {
        // One read per statement: argument order is the compiler's choice.
        const Dimension top = PickEdge(r);
        const Dimension right = PickEdge(r);
        const Dimension bottom = PickEdge(r);
        e.SetOffsets(top, right, bottom, PickEdge(r));
        break;
    }
    case 12: e.SetFlexDirection(static_cast<css::FlexDirection>(r.Below(4))); break;
    case 13: e.SetFlexWrap(static_cast<css::FlexWrap>(r.Below(3))); break;
    case 14: e.SetJustifyContent(static_cast<css::JustifyContent>(r.Below(11))); break;
    case 15: e.SetAlignItems(static_cast<css::AlignItems>(r.Below(5))); break;
    case 16: e.SetAlignContent(static_cast<css::AlignContent>(r.Below(9))); break;
    case 17: {
        const float rowGap = static_cast<float>(r.Below(12));
        e.SetGap(rowGap, static_cast<float>(r.Below(12)));
        break;
    }
    case 18:
        e.SetFlexGrow(static_cast<float>(r.Below(4)));
        e.SetFlexShrink(static_cast<float>(r.Below(3)));
        break;
    case 19:
        e.SetFlexBasis(PickLength(r));
        e.SetAlignSelf(static_cast<css::AlignSelf>(r.Below(6)));
        break;
    case 20: {
        css::GridLayout g;
        const int cols = r.Below(4);
        for (int i = 0; i < cols; ++i) {
            g.columns.push_back(PickTrack(r));
        }
        const int rows = r.Below(3);
        for (int i = 0; i < rows; ++i) {
            g.rows.push_back(PickTrack(r));
        }
        g.rowGap = Dimension::Px(static_cast<float>(r.Below(8)));
        g.columnGap = Dimension::Px(static_cast<float>(r.Below(8)));
        g.autoFlow = static_cast<css::GridAutoFlow>(r.Below(4));
        g.alignContent = static_cast<css::AlignContent>(r.Below(9));
        g.justifyContent = static_cast<css::JustifyContent>(r.Below(11));
        e.UpdateLayout([&](css::Layout& l) { l.EnsureGrid() = g; });
        break;
    }
    default:
        e.UpdateItem([&](css::LayoutItem& i) {
            const css::GridLine columnStart = PickLine(r);
            const css::GridLine columnEnd = PickLine(r);
            const css::GridLine rowStart = PickLine(r);
            i.SetGridColumn(columnStart, columnEnd).SetGridRow(rowStart, PickLine(r));
        });
        break;
    }
}

struct GeneratedTree {
    std::shared_ptr<css::Element> root;
    std::vector<css::Element*> elements; // depth-first, the root first
    std::vector<std::shared_ptr<css::Element>> owned; // all of them, also those a change removes
    css::LayoutContext ctx;
    int callKind = 0; // 0 LayoutAt, 1 Measure then Arrange at the measured size, 2 Measure then Arrange at the size
    css::MeasureConstraints constraints;
    float width = 0.0f;
    float height = 0.0f;
};

namespace detail {

inline std::shared_ptr<css::Element> BuildNode(Reader& r, GeneratedTree& t, int depth, std::size_t maxNodes)
{
    const int kind = r.Below(4);
    std::shared_ptr<css::Element> e;
    const std::string id = "e" + std::to_string(t.elements.size());
    if (kind == 0) {
        e = std::make_shared<css::Element>(id);
    } else {
        const float w = static_cast<float>(r.Below(60));
        const float h = static_cast<float>(r.Below(40));
        e = std::make_shared<GenLeaf>(id, w, h, kind == 3 ? 1 + r.Below(12) : 0);
    }
    t.elements.push_back(e.get());
    t.owned.push_back(e);
    e->SetDisplay(static_cast<css::Display>(r.Below(7) % 3)); // block, flex, grid; none below
    const int settings = r.Below(6);
    for (int i = 0; i < settings; ++i) {
        ApplySetting(*e, r);
    }
    const int children = depth >= 6 ? 0 : r.Below(5);
    for (int i = 0; i < children && t.elements.size() < maxNodes && !r.AtEnd(); ++i) {
        e->AddChild(BuildNode(r, t, depth + 1, maxNodes));
    }
    return e;
}

} // namespace detail

// Builds a tree of at most `maxNodes` elements and the layout call to run on it.
inline GeneratedTree BuildTree(const std::uint8_t* data, std::size_t size, std::size_t maxNodes = 48)
{
    Reader r(data, size);
    GeneratedTree t;
    t.callKind = r.Below(3);
    t.width = static_cast<float>(r.Below(10) * 40);
    t.height = static_cast<float>(r.Below(10) * 30);
    static const css::SizeMode modes[] = {css::SizeMode::Available, css::SizeMode::Exact, css::SizeMode::MaxContent,
                                          css::SizeMode::MinContent, css::SizeMode::FitContent};
    t.constraints.width = {modes[r.Below(5)], t.width};
    t.constraints.height = {modes[r.Below(5)], t.height};
    if (r.Chance(4)) {
        t.ctx.viewportWidth = 500.0f;
        t.ctx.viewportHeight = 300.0f;
    }
    if (r.Chance(8)) {
        t.ctx.pixelSnapping = 1;
        t.ctx.devicePixelRatio = r.Chance(2) ? 2.0f : 1.0f;
    }
    t.root = detail::BuildNode(r, t, 0, std::max<std::size_t>(1, maxNodes));
    return t;
}

inline void RunLayout(GeneratedTree& t)
{
    switch (t.callKind) {
    case 0: t.root->LayoutAt(t.width, t.height, t.ctx); break;
    case 1:
        t.root->Measure(t.constraints, t.ctx);
        t.root->Arrange({0.0f, 0.0f, t.root->MeasuredWidth(), t.root->MeasuredHeight()}, t.ctx);
        break;
    default:
        t.root->Measure(t.constraints, t.ctx);
        t.root->Arrange({0.0f, 0.0f, t.width, t.height}, t.ctx);
        break;
    }
}

struct Geometry {
    std::vector<css::Rect2D<float>> rects;
    std::vector<css::Size2D<float>> measured;
};

// Whether `e` is still in the tree (a change may have removed it).
inline bool Attached(const GeneratedTree& t, const css::Element* e)
{
    while (e->Parent()) {
        e = e->Parent();
    }
    return e == t.root.get();
}

// The geometry of the elements in the tree (removed ones count as empty).
inline Geometry Capture(const GeneratedTree& t)
{
    Geometry g;
    for (const css::Element* e : t.elements) {
        const bool in = Attached(t, e);
        g.rects.push_back(in ? e->ComputedRect() : css::Rect2D<float>{});
        g.measured.push_back(in ? e->MeasuredSize() : css::Size2D<float>{});
    }
    return g;
}

// Exactly equal, where NaN equals NaN.
inline bool Same(float a, float b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

// Where two captures of the same tree differ; empty when they do not.
inline std::string Difference(const GeneratedTree& t, const Geometry& a, const Geometry& b)
{
    for (std::size_t i = 0; i < a.rects.size() && i < b.rects.size(); ++i) {
        const css::Rect2D<float>& x = a.rects[i];
        const css::Rect2D<float>& y = b.rects[i];
        const css::Size2D<float>& p = a.measured[i];
        const css::Size2D<float>& q = b.measured[i];
        if (!Same(x.x, y.x) || !Same(x.y, y.y) || !Same(x.width, y.width) || !Same(x.height, y.height) ||
            !Same(p.width, q.width) || !Same(p.height, q.height)) {
            std::ostringstream out;
            out << t.elements[i]->id << ": rect (" << x.x << ", " << x.y << ", " << x.width << ", " << x.height
                << ") measured (" << p.width << ", " << p.height << ") against rect (" << y.x << ", " << y.y << ", "
                << y.width << ", " << y.height << ") measured (" << q.width << ", " << q.height << ")";
            return out.str();
        }
    }
    return a.rects.size() == b.rects.size() ? std::string() : std::string("trees differ in size");
}

// NaN, infinite or negative sizes.
inline std::string BadSizes(const GeneratedTree& t)
{
    for (const css::Element* e : t.elements) {
        if (!Attached(t, e)) {
            continue;
        }
        const css::Rect2D<float>& r = e->ComputedRect();
        const bool finite = std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) &&
            std::isfinite(r.height) && std::isfinite(e->MeasuredWidth()) && std::isfinite(e->MeasuredHeight());
        if (!finite || r.width < 0.0f || r.height < 0.0f || e->MeasuredWidth() < 0.0f || e->MeasuredHeight() < 0.0f) {
            std::ostringstream out;
            out << e->id << ": bad size (" << r.x << ", " << r.y << ", " << r.width << ", " << r.height
                << ") measured (" << e->MeasuredWidth() << ", " << e->MeasuredHeight() << ")";
            return out.str();
        }
    }
    return {};
}

// The bytes after the tree's own choose one change: a setting of one element, its
// content, or an edit of the tree (remove, move, add).
inline void ApplyChange(GeneratedTree& t, Reader& r)
{
    css::Element& target = *t.elements[static_cast<std::size_t>(r.Byte()) % t.elements.size()];
    css::Element& other = *t.elements[static_cast<std::size_t>(r.Byte()) % t.elements.size()];
    switch (r.Below(8)) {
    case 0:
        if (css::Element* parent = target.Parent()) {
            parent->RemoveChild(&target);
        }
        return;
    case 1:
        if (css::Element* parent = target.Parent()) {
            // Moves `target` under `other` (refused when `other` lies below it).
            std::shared_ptr<css::Element> keep;
            for (const auto& c : parent->Children()) {
                if (c.get() == &target) {
                    keep = c;
                }
            }
            other.InsertChild(static_cast<std::size_t>(r.Below(3)), keep);
        }
        return;
    case 2: {
        const float w = static_cast<float>(r.Below(60));
        const float h = static_cast<float>(r.Below(40));
        auto leaf = std::make_shared<GenLeaf>("added", w, h, r.Below(6));
        if (r.Chance(2)) {
            leaf->SetHeight(Dimension::Percent(static_cast<float>(10 * (1 + r.Below(10)))));
        }
        t.elements.push_back(leaf.get());
        t.owned.push_back(leaf);
        target.AddChild(leaf);
        return;
    }
    default: break;
    }
    if (auto* leaf = dynamic_cast<GenLeaf*>(&target); leaf && r.Chance(3)) {
        const float w = static_cast<float>(r.Below(60));
        const float h = static_cast<float>(r.Below(40));
        leaf->SetContent(w, h, r.Below(10));
    } else {
        ApplySetting(target, r);
    }
}

inline std::string CheckLayoutProperties(const std::uint8_t* data, std::size_t size, std::size_t maxNodes = 48)
{
    GeneratedTree first = BuildTree(data, size, maxNodes);
    RunLayout(first);
    if (std::string bad = BadSizes(first); !bad.empty()) {
        return "first layout: " + bad;
    }
    const Geometry once = Capture(first);
    RunLayout(first);
    if (std::string d = Difference(first, once, Capture(first)); !d.empty()) {
        return "second layout differs: " + d;
    }
    first.root->InvalidateLayout();
    RunLayout(first);
    if (std::string d = Difference(first, once, Capture(first)); !d.empty()) {
        return "layout after invalidating the root differs: " + d;
    }
    GeneratedTree fresh = BuildTree(data, size, maxNodes);
    RunLayout(fresh);
    if (std::string d = Difference(first, once, Capture(fresh)); !d.empty()) {
        return "fresh tree differs: " + d;
    }
    // At another size and back.
    const float width = first.width;
    const float height = first.height;
    first.width = width + 37.0f;
    first.height = height * 0.5f;
    first.constraints.width.value = first.width;
    first.constraints.height.value = first.height;
    RunLayout(first);
    first.width = width;
    first.height = height;
    first.constraints.width.value = width;
    first.constraints.height.value = height;
    RunLayout(first);
    if (std::string d = Difference(first, once, Capture(first)); !d.empty()) {
        return "layout at another size and back differs: " + d;
    }
    // In another context (em lengths, viewport) and back.
    const css::LayoutContext ctx = first.ctx;
    first.ctx.fontSize = 11.0f;
    first.ctx.viewportWidth = 320.0f;
    RunLayout(first);
    GeneratedTree other = BuildTree(data, size, maxNodes);
    other.ctx = first.ctx;
    RunLayout(other);
    if (std::string d = Difference(first, Capture(other), Capture(first)); !d.empty()) {
        return "layout in another context differs from a fresh tree: " + d;
    }
    first.ctx = ctx;
    RunLayout(first);
    if (std::string d = Difference(first, once, Capture(first)); !d.empty()) {
        return "layout back in the first context differs: " + d;
    }

    // A change after a layout against a tree that had it from the start. The
    // change is read from the bytes that follow the description.
    std::vector<std::uint8_t> tail(data, data + size);
    std::reverse(tail.begin(), tail.end());
    Reader changeA(tail.data(), tail.size());
    ApplyChange(first, changeA);
    RunLayout(first);
    GeneratedTree changed = BuildTree(data, size, maxNodes);
    Reader changeB(tail.data(), tail.size());
    ApplyChange(changed, changeB);
    RunLayout(changed);
    if (std::string d = Difference(first, Capture(changed), Capture(first)); !d.empty()) {
        return "layout after a change differs from a tree built with it: " + d;
    }
    if (std::string bad = BadSizes(first); !bad.empty()) {
        return "after a change: " + bad;
    }
    return {};
}

} // namespace layout_treegen
