// Helpers for the layout engine's unit tests.
#pragma once

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "TavixCanvas/CSSLayout.h"

namespace layout_test {

namespace css = TavixCanvas::CSSLayout;
using css::Dimension;

// Passed as the size together with MaxContent when a test measures without a limit.
constexpr float kInf = std::numeric_limits<float>::infinity();

// An element with own content of a fixed size; counts the calls it receives.
class Box : public css::Element {
public:
    Box(std::string id, float w, float h) : css::Element(std::move(id)), contentW(w), contentH(h) { }
    // Ignores the offered width, so the box reports the same size under any constraint. The
    // counter rises only when the engine really asks for content, which lets a test tell a fresh
    // measurement from a reused one.
    css::Size2D<float> MeasureOwnContent(std::optional<float>, const css::LayoutContext&) override
    {
        ++measureCalls;
        return {contentW, contentH};
    }
    // Only the counting is added here. The base call does the arranging and has to stay.
    void Arrange(const css::Rect2D<float>& rect, const css::LayoutContext& ctx) override
    {
        ++arrangeCalls;
        css::Element::Arrange(rect, ctx);
    }
    float contentW;
    float contentH;
    int measureCalls = 0;
    int arrangeCalls = 0;
};

// Text-like content: `words` words of `wordW` x `lineH`, wrapped to the width.
class Text : public css::Element {
public:
    Text(std::string id, int words, float wordW, float lineH)
        : css::Element(std::move(id)), words_(words), wordW_(wordW), lineH_(lineH)
    { }
    // With no width, or one that fits all words, the result is a single line. Otherwise, ten words
    // of 20 x 12 at width 50 go two to a line on five lines and give 40 x 60. The reported width
    // is that of a full line, not the width offered.
    css::Size2D<float> MeasureOwnContent(std::optional<float> width, const css::LayoutContext&) override
    {
        const float full = static_cast<float>(words_) * wordW_;
        if (!width || *width >= full) {
            return {full, lineH_};
        }
        // At least one word goes on a line, even if it is wider than the space. This also keeps
        // the division below from dividing by zero.
        const int perLine = std::max(1, static_cast<int>(*width / wordW_));
        // Rounds up so that a partly filled last line counts: ten words at three per line give 12
        // / 3 = 4 lines.
        const int lines = (words_ + perLine - 1) / perLine;
        return {static_cast<float>(perLine) * wordW_, static_cast<float>(lines) * lineH_};
    }

private:
    int words_;
    float wordW_;
    float lineH_;
};

inline std::shared_ptr<Box> MakeBox(const std::string& id, float w, float h)
{
    return std::make_shared<Box>(id, w, h);
}

// Display and layout settings are set separately, and a flex container gets both here. Apart from
// direction and wrap, the flex settings keep their defaults.
inline std::shared_ptr<Box> MakeFlex(css::FlexDirection dir, css::FlexWrap wrap = css::FlexWrap::NoWrap)
{
    auto e = MakeBox("flex", 0, 0);
    e->SetDisplay(css::Display::Flex);
    css::FlexLayout f;
    f.direction = dir;
    f.wrap = wrap;
    e->SetLayout(f);
    return e;
}

// An empty list leaves that axis without explicit tracks, so its tracks are created as items are
// placed. Other grid settings keep their defaults and can be changed afterwards.
inline std::shared_ptr<Box> MakeGrid(std::vector<css::GridTrackSize> cols, std::vector<css::GridTrackSize> rows)
{
    auto e = MakeBox("grid", 0, 0);
    e->SetDisplay(css::Display::Grid);
    css::GridLayout g;
    g.columns = std::move(cols);
    g.rows = std::move(rows);
    e->SetLayout(g);
    return e;
}

// Measures first, then arranges with the same size and context. The root is given the full w x h
// at the origin whatever size it measured, so its own rect says nothing about its content.
inline void Layout(css::Element& root, float w, float h, const css::LayoutContext& ctx = {})
{
    css::MeasureConstraints c;
    c.width = {css::SizeMode::Available, w};
    c.height = {css::SizeMode::Available, h};
    root.Measure(c, ctx);
    root.Arrange({0, 0, w, h}, ctx);
}

// Only measures, so computed rects are not brought up to date by this call. The result is the size
// the root wants when neither axis is limited.
inline css::Size2D<float> MeasureUnbounded(css::Element& root, const css::LayoutContext& ctx = {})
{
    css::MeasureConstraints c;
    c.width = {css::SizeMode::MaxContent, kInf};
    c.height = {css::SizeMode::MaxContent, kInf};
    root.Measure(c, ctx);
    return {root.MeasuredWidth(), root.MeasuredHeight()};
}

// Returns 0 when the element has no cached layout, which looks the same as a cache that was never
// recomputed.
inline int Recomputes(const css::Element& e)
{
    const auto lc = e.CachedLayout();
    return lc ? lc->recomputeCount : 0;
}

} // namespace layout_test

// The element expression is evaluated more than once, so it should have no side effects.
// EXPECT_NEAR does not stop the test, so one use can report all four wrong values, each with the
// element's id. The loop makes the macro a single statement that works in an if without braces.
#define EXPECT_RECT(e, X, Y, W, H)                                                                                     \
    do {                                                                                                               \
        const auto& r_ = (e).ComputedRect();                                                                           \
        EXPECT_NEAR(r_.x, (X), 0.01f) << (e).id << " x";                                                               \
        EXPECT_NEAR(r_.y, (Y), 0.01f) << (e).id << " y";                                                               \
        EXPECT_NEAR(r_.width, (W), 0.01f) << (e).id << " w";                                                           \
        EXPECT_NEAR(r_.height, (H), 0.01f) << (e).id << " h";                                                          \
    } while (0)
