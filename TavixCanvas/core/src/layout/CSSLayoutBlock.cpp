// Layout engine: block flow (CSS 2.1 sections 9.4.1, 10.3.3 and 8.3.1). Children
// stack from the top and fill the content width; vertical margins collapse
// between siblings, through empty blocks and with the parent's own margins where
// no border or padding separates them.
#include "CSSLayoutAlgorithms.h"

namespace TavixCanvas::CSSLayout::csslayout_internal::block {

std::uint8_t Collapse(const Element& e, const Box& box, float percentHeight, const LayoutContext& ctx)
{
    // Margins of the first and last child meet this element's own margins unless
    // it starts a formatting context of its own or a border or padding is between;
    // at the bottom only while its height is automatic.
    const Element* parent = e.Parent();
    if (!parent || parent->GetDisplay() != Display::Block || !InFlow(e) || e.GetDisplay() != Display::Block ||
        IsScrollContainer(e) || e.Children().empty()) {
        return 0;
    }
    std::uint8_t mode = 0;
    if (box.pt <= 0.0f && box.bt <= 0.0f) {
        mode |= kCollapseTop;
    }
    const bool minHeightZero = e.GetMinHeight().IsAuto() || !(Length(e.GetMinHeight(), kNaN, ctx) > 0.0f);
    const bool autoHeight = !std::isfinite(Length(e.GetHeight(), percentHeight, ctx));
    if (box.pb <= 0.0f && box.bb <= 0.0f && autoHeight && minHeightZero) {
        mode |= kCollapseBottom;
    }
    return mode;
}

namespace {

// Horizontal position of a child in the content width: its left margin, or a
// share of what is left where its margins are automatic (10.3.3).
float HorizontalPosition(const Box& cb, float innerW, float width)
{
    const float free = innerW - width - (cb.mlAuto ? 0.0f : cb.ml) - (cb.mrAuto ? 0.0f : cb.mr);
    float x = cb.mlAuto ? 0.0f : cb.ml;
    if (free > 0.0f) {
        if (cb.mlAuto && cb.mrAuto) {
            x = free / 2.0f;
        } else if (cb.mlAuto) {
            x = free;
        }
    }
    return x;
}

} // namespace

void Layout(LayoutTree& tree, Element& e, const ContentInput& in, ContentResult& out)
{
    BlockState& st = tree.FreshState<BlockState>(e);
    const auto& children = e.Children();
    st.children.assign(children.size(), BlockChildState{});
    const float innerW = in.InnerWidth();
    const bool collapseTop = (in.key.flags & kCollapseTop) != 0;
    const bool collapseBottom = (in.key.flags & kCollapseBottom) != 0;

    // Children fill the width; their heights come from their settings or content.
    SizingInput cc;
    cc.width = {SizeMode::Available, innerW};
    cc.height = {SizeMode::MaxContent, kInf};
    cc.percentWidth = innerW;
    cc.percentHeight = in.ChildPercentHeight();

    float cursor = 0.0f;
    MarginPair pending; // margins meeting at the cursor, not yet resolved
    MarginPair escapedTop; // the first child's margins collapsing through the top
    bool atTop = true;
    float baseline = kNaN;
    for (std::size_t i = 0; i < children.size(); ++i) {
        Element& c = *children[i];
        BlockChildState& cs = st.children[i];
        if (c.GetDisplay() == Display::None) {
            continue;
        }
        if (!InFlow(c)) {
            cs.y = (atTop && collapseTop) ? cursor : cursor + Value(pending);
            continue;
        }
        const ChildSize m = tree.Measure(c, cc);
        const Box cb = ResolveBox(c, innerW, tree.Context());
        const float x = HorizontalPosition(cb, innerW, m.width);
        if (m.collapsesThrough) {
            pending = Join(pending, m.marginTop);
            cs = {x, (atTop && collapseTop) ? cursor : cursor + Value(pending), m.width, m.height};
            continue;
        }
        const MarginPair combined = Join(pending, m.marginTop);
        float y;
        if (atTop && collapseTop) {
            escapedTop = combined;
            y = cursor;
        } else {
            y = cursor + Value(combined);
        }
        atTop = false;
        cs = {x, y, m.width, m.height};
        if (std::isnan(baseline) && !std::isnan(m.baseline)) {
            baseline = y + m.baseline;
        }
        cursor = y + m.height;
        pending = m.marginBottom;
    }

    out.contentWidth = innerW;
    if (atTop) {
        // Nothing in flow stops the margins: they all meet at the top.
        if (collapseTop) {
            out.marginTop = pending;
            out.contentHeight = 0.0f;
            out.collapsesThrough = collapseBottom;
        } else if (collapseBottom) {
            out.marginBottom = pending;
            out.contentHeight = 0.0f;
        } else {
            out.contentHeight = Value(pending);
        }
    } else {
        out.marginTop = escapedTop;
        if (collapseBottom) {
            out.marginBottom = pending;
            out.contentHeight = cursor;
        } else {
            out.contentHeight = cursor + Value(pending);
        }
    }
    out.baseline = baseline;
}

void Arrange(LayoutTree& tree, Element& e, const ArrangeInput& in)
{
    const BlockState& st = tree.KeptState<BlockState>(e);
    const auto& children = e.Children();
    for (std::size_t i = 0; i < children.size() && i < st.children.size(); ++i) {
        Element& c = *children[i];
        if (!InFlow(c)) {
            continue;
        }
        const BlockChildState& cs = st.children[i];
        const Rect2D<float> r{in.box.InsetLeft() + cs.x, in.box.InsetTop() + cs.y, cs.width, cs.height};
        tree.Place(e, c, r, in.innerWidth, in.percentHeight, false);
    }
    positioned::ArrangeOutOfFlow(tree, e, in, [&](std::size_t i, Element&, float& sx, float& sy) {
        sx = 0.0f;
        sy = i < st.children.size() ? st.children[i].y : 0.0f;
    });
}

Widths Intrinsic(LayoutTree& tree, Element& e)
{
    Widths w;
    for (auto& child : e.Children()) {
        if (!InFlow(*child)) {
            continue;
        }
        const Widths c = tree.Contributions(*child);
        w.min = std::max(w.min, c.min);
        w.max = std::max(w.max, c.max);
    }
    return w;
}

} // namespace TavixCanvas::CSSLayout::csslayout_internal::block
