// Layout engine: block flow. Children stack from the top and fill the content
// width; vertical margins collapse between siblings, through empty blocks and
// with the parent's own margins where no border or padding separates them.
#include "CSSLayoutInternal.h"

namespace TavixCanvas::CSSLayout::csslayout_internal {


std::uint8_t Engine::BlockCollapse(const Element& e, const Box& box, const LayoutContext& ctx) {
    // Margins of the first and last child meet this element's own margins unless
    // it starts a formatting context of its own or a border or padding is between;
    // at the bottom only while its height is automatic.
    const Element* parent = e.parent_;
    if (!parent || parent->display_ != Display::Block || !InFlow(e) || e.display_ != Display::Block ||
        IsScrollContainer(e) || e.children_.empty()) {
        return 0;
    }
    std::uint8_t mode = 0;
    if (box.pt <= 0.0f && box.bt <= 0.0f) {
        mode |= kCollapseTop;
    }
    const bool minHeightZero = e.minHeight_.IsAuto() || !(Length(e.minHeight_, kNaN, ctx) > 0.0f);
    if (box.pb <= 0.0f && box.bb <= 0.0f && !HeightIsSpecified(e, ctx) && minHeightZero) {
        mode |= kCollapseBottom;
    }
    return mode;
}

void Engine::LayoutBlock(Element& e, const Box&, const ContentKey& key, const LayoutContext& ctx,
                         ContentResult& out) {
    BlockState& st = PrepareState<BlockState>(N(e));
    const std::size_t n = e.children_.size();
    st.children.assign(n, BlockChildState{});
    const float innerW = key.innerWidth;

    const bool collapseTop = (key.flags & kCollapseTop) != 0;
    const bool collapseBottom = (key.flags & kCollapseBottom) != 0;

    // Children fill the width; their heights come from their settings or content.
    SizingInput cc;
    cc.width = {SizeMode::Available, innerW};
    cc.height = {SizeMode::MaxContent, kInf};
    cc.percentWidth = innerW;
    cc.percentHeight = (key.flags & kPercentHeight) ? key.innerHeight : kNaN;

    float cursor = 0.0f;
    MarginPair pending;
    MarginPair escapedTop;
    bool atTop = true;
    float baseline = kNaN;
    for (std::size_t i = 0; i < n; ++i) {
        Element& c = *e.children_[i];
        BlockChildState& cs = st.children[i];
        if (c.display_ == Display::None) {
            continue;
        }
        if (!InFlow(c)) {
            cs.y = (atTop && collapseTop) ? cursor : cursor + Value(pending);
            continue;
        }
        const Size2D<float> size = MeasureBox(c, cc, ctx);
        const Box cb = ResolveBox(c, innerW, ctx);
        // Auto margins share what the box leaves of the content width.
        const float free = innerW - size.width - (cb.mlAuto ? 0.0f : cb.ml) - (cb.mrAuto ? 0.0f : cb.mr);
        float x = cb.mlAuto ? 0.0f : cb.ml;
        if (free > 0.0f) {
            if (cb.mlAuto && cb.mrAuto) {
                x = free / 2.0f;
            } else if (cb.mlAuto) {
                x = free;
            }
        }
        const ContentResult& m = N(c).last;
        if (m.collapsesThrough) {
            pending = Join(pending, m.marginTop);
            cs = {x, (atTop && collapseTop) ? cursor : cursor + Value(pending), size.width, size.height};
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
        cs = {x, y, size.width, size.height};
        if (std::isnan(baseline) && !std::isnan(m.baseline)) {
            baseline = y + m.baseline;
        }
        cursor = y + size.height;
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

void Engine::ArrangeBlock(Element& e, const Box& box, float innerW, float innerH, float percentH,
                          const LayoutContext& ctx) {
    const BlockState& st = std::get<BlockState>(N(e).container->state);
    for (std::size_t i = 0; i < e.children_.size() && i < st.children.size(); ++i) {
        Element& c = *e.children_[i];
        if (!InFlow(c)) {
            continue;
        }
        const BlockChildState& cs = st.children[i];
        Rect2D<float> r{box.InsetLeft() + cs.x, box.InsetTop() + cs.y, cs.width, cs.height};
        ArrangeChild(e, c, r, innerW, percentH, false, ctx);
    }
    ArrangeOutOfFlow(e, box, innerW, innerH, ctx, [&](std::size_t i, Element&, float& sx, float& sy) {
        sx = 0.0f;
        sy = i < st.children.size() ? st.children[i].y : 0.0f;
    });
}

void Engine::IntrinsicBlock(Element& e, const LayoutContext& ctx, float& minW, float& maxW) {
    minW = 0.0f;
    maxW = 0.0f;
    for (auto& child : e.children_) {
        if (!InFlow(*child)) {
            continue;
        }
        float cmin = 0.0f;
        float cmax = 0.0f;
        Contributions(*child, ctx, cmin, cmax);
        minW = std::max(minW, cmin);
        maxW = std::max(maxW, cmax);
    }
}

}  // namespace TavixCanvas::CSSLayout::csslayout_internal
