// Layout engine: relative offsets and absolutely positioned boxes (Absolute,
// Fixed and AbsoluteUI).
#include "CSSLayoutInternal.h"

namespace TavixCanvas::CSSLayout::csslayout_internal {

void Engine::RelativeShift(const Element& child, float cbW, float cbH, const LayoutContext& ctx, float& dx,
                           float& dy) {
    const float left = Length(child.offsets.left, cbW, ctx);
    const float right = Length(child.offsets.right, cbW, ctx);
    const float top = Length(child.offsets.top, cbH, ctx);
    const float bottom = Length(child.offsets.bottom, cbH, ctx);
    dx = !std::isnan(left) ? left : (!std::isnan(right) ? -right : 0.0f);
    dy = !std::isnan(top) ? top : (!std::isnan(bottom) ? -bottom : 0.0f);
}

namespace {

// One axis of an absolutely positioned box: the start offset, the size and the
// two margins (CSS 2 10.3.7 and 10.6.4). `size` is NaN when automatic and is
// then found by `fit(available)`.
template <typename Fit>
void SolveAxis(float cb, float start, float end, float& size, float minSize, float maxSize, float& mStart,
               float& mEnd, bool mStartAuto, bool mEndAuto, float staticPos, bool stretchable, Fit fit,
               float& pos) {
    const bool hasStart = !std::isnan(start);
    const bool hasEnd = !std::isnan(end) && Definite(cb);
    if (!hasStart && !hasEnd) {
        start = staticPos;
    }
    const bool startKnown = !std::isnan(start);
    const float ms = mStartAuto ? 0.0f : mStart;
    const float me = mEndAuto ? 0.0f : mEnd;
    if (std::isnan(size)) {
        if (startKnown && hasEnd && stretchable) {
            size = cb - start - end - ms - me;
        } else {
            const float avail = Definite(cb) ? cb - (startKnown ? start : 0.0f) - (hasEnd ? end : 0.0f) - ms - me : kInf;
            size = fit(avail);
        }
    }
    size = std::max(minSize, std::min(size, maxSize));
    mStart = ms;
    mEnd = me;
    if (startKnown && hasEnd) {
        const float free = cb - start - end - size - ms - me;
        if (mStartAuto && mEndAuto) {
            if (free >= 0.0f) {
                mStart = mEnd = free / 2.0f;
            } else {
                mEnd = free;
            }
        } else if (mStartAuto) {
            mStart = free;
        } else if (mEndAuto) {
            mEnd = free;
        }
        pos = start + mStart;
    } else if (startKnown) {
        pos = start + mStart;
    } else {
        pos = cb - end - mEnd - size;
    }
}

}  // namespace

Rect2D<float> Engine::AbsoluteRect(Element& child, float cbW, float cbH, float staticX, float staticY,
                                   const LayoutContext& ctx) {
    Box b = ResolveBox(child, cbW, ctx);
    const float pbH = b.PadBorderH();
    const float pbV = b.PadBorderV();

    float w = BoxSize(child, child.width, cbW, pbH, ctx);
    const float minW = std::max(pbH, MinSize(child, child.minWidth, cbW, pbH, ctx));
    const float maxW = MaxSize(child, child.maxWidth, cbW, pbH, ctx);
    float x = 0.0f;
    SolveAxis(cbW, Length(child.offsets.left, cbW, ctx), Length(child.offsets.right, cbW, ctx), w, minW, maxW, b.ml,
              b.mr, b.mlAuto, b.mrAuto, staticX, true,
              [&](float avail) {
                  EnsureIntrinsic(child, ctx);
                  const float mn = child.intrinsicMin_ + pbH;
                  const float mx = child.intrinsicMax_ + pbH;
                  return std::min(mx, std::max(mn, avail));
              },
              x);

    float h = BoxSize(child, child.height, cbH, pbV, ctx);
    const float minH = std::max(pbV, MinSize(child, child.minHeight, cbH, pbV, ctx));
    const float maxH = MaxSize(child, child.maxHeight, cbH, pbV, ctx);
    float y = 0.0f;
    SolveAxis(cbH, Length(child.offsets.top, cbH, ctx), Length(child.offsets.bottom, cbH, ctx), h, minH, maxH, b.mt,
              b.mb, b.mtAuto, b.mbAuto, staticY, Definite(cbH),
              [&](float) {
                  MeasureConstraints mc;
                  mc.width = {SizeMode::Exact, w};
                  mc.height = {SizeMode::MaxContent, kInf};
                  mc.percentBasisWidth = cbW;
                  mc.percentBasisHeight = cbH;
                  return MeasureBox(child, mc, ctx).height;
              },
              y);

    // Lay the box out at its final size, so that Arrange finds its content done.
    MeasureConstraints mc;
    mc.width = {SizeMode::Exact, w};
    mc.height = {SizeMode::Exact, h};
    mc.percentBasisWidth = cbW;
    mc.percentBasisHeight = cbH;
    MeasureBox(child, mc, ctx);
    return {x, y, w, h};
}

void Engine::UiExtent(Element& e, const Box& box, float innerW, float innerH, const LayoutContext& ctx,
                      float& extentW, float& extentH) {
    for (auto& childPtr : e.children_) {
        Element& child = *childPtr;
        if (child.display == Display::None || child.position != Position::AbsoluteUI) {
            continue;
        }
        const float cbW = innerW + box.pl + box.pr;
        const float cbH = std::isnan(innerH) ? kNaN : innerH + box.pt + box.pb;
        const Rect2D<float> r = AbsoluteRect(child, cbW, cbH, box.pl, box.pt, ctx);
        const Box cb = ResolveBox(child, cbW, ctx);
        extentW = std::max(extentW, r.x + r.width + cb.mr - box.pl);
        extentH = std::max(extentH, r.y + r.height + cb.mb - box.pt);
    }
}

void Engine::UiIntrinsicExtent(Element& e, const Box& box, const LayoutContext& ctx, float& extentW) {
    for (auto& childPtr : e.children_) {
        Element& child = *childPtr;
        if (child.display == Display::None || child.position != Position::AbsoluteUI) {
            continue;
        }
        const float w = Contribution(child, IntrinsicKind::Max, ctx);
        const float left = Length(child.offsets.left, kNaN, ctx);
        const float right = Length(child.offsets.right, kNaN, ctx);
        float ext = w;
        if (!std::isnan(left)) {
            ext = left + w - box.pl;
        } else if (!std::isnan(right)) {
            ext = right + w - box.pr;
        }
        extentW = std::max(extentW, ext);
    }
}

void Engine::ArrangeOneOutOfFlow(Element& e, const Box& box, float innerW, float innerH, Element& child,
                                 float staticX, float staticY, const LayoutContext& ctx) {
    // Containing block: its size and the offset of its origin from e's border box.
    float cbW = innerW + box.pl + box.pr;
    float cbH = innerH + box.pt + box.pb;
    float originX = box.bl;
    float originY = box.bt;
    float sx = staticX + box.pl;
    float sy = staticY + box.pt;

    const Element* cbElement = &e;
    if (child.position == Position::Absolute) {
        while (cbElement->position == Position::Static && cbElement->parent_) {
            cbElement = cbElement->parent_;
        }
        if (cbElement != &e) {
            e.escapesAbsolute_ = true;
        }
    } else if (child.position == Position::Fixed) {
        while (cbElement->parent_) {
            cbElement = cbElement->parent_;
        }
        if (e.parent_) {
            e.escapesFixed_ = true;
        }
    }

    if (child.position == Position::Fixed) {
        // The viewport, whose origin is that of the root's coordinates.
        float ox = 0.0f;
        float oy = 0.0f;
        for (const Element* a = &e; a; a = a->parent_) {
            ox += a->computedRect.x;
            oy += a->computedRect.y;
        }
        cbW = ctx.viewportWidth > 0.0f ? ctx.viewportWidth : cbElement->computedRect.width;
        cbH = ctx.viewportHeight > 0.0f ? ctx.viewportHeight : cbElement->computedRect.height;
        originX = -ox;
        originY = -oy;
        sx = ox + box.InsetLeft() + staticX;
        sy = oy + box.InsetTop() + staticY;
    } else if (cbElement != &e) {
        float ox = 0.0f;
        float oy = 0.0f;
        for (const Element* a = &e; a != cbElement; a = a->parent_) {
            ox += a->computedRect.x;
            oy += a->computedRect.y;
        }
        const Box cbBox = ResolveBox(*cbElement, cbElement->percentBasisWidth_, ctx);
        cbW = std::max(0.0f, cbElement->computedRect.width - cbBox.bl - cbBox.br);
        cbH = std::max(0.0f, cbElement->computedRect.height - cbBox.bt - cbBox.bb);
        originX = cbBox.bl - ox;
        originY = cbBox.bt - oy;
        sx = ox + box.InsetLeft() + staticX - cbBox.bl;
        sy = oy + box.InsetTop() + staticY - cbBox.bt;
    }
    Rect2D<float> r = AbsoluteRect(child, cbW, cbH, sx, sy, ctx);
    r.x += originX;
    r.y += originY;
    ArrangeChild(e, child, r, cbW, cbH, ctx);
}

}  // namespace TavixCanvas::CSSLayout::csslayout_internal
