// Layout engine: relative offsets and absolutely positioned boxes (Absolute,
// Fixed and AbsoluteUI).
#include "CSSLayoutInternal.h"

namespace TavixCanvas::CSSLayout::csslayout_internal {

void Engine::RelativeShift(const Element& child, float cbW, float cbH, const LayoutContext& ctx, float& dx,
                           float& dy) {
    const float left = Length(child.offsets_.left, cbW, ctx);
    const float right = Length(child.offsets_.right, cbW, ctx);
    const float top = Length(child.offsets_.top, cbH, ctx);
    const float bottom = Length(child.offsets_.bottom, cbH, ctx);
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
                                   const LayoutContext& ctx, bool& heightDefinite) {
    Box b = ResolveBox(child, cbW, ctx);
    const float pbH = b.PadBorderH();
    const float pbV = b.PadBorderV();

    float w = BoxSize(child, child.width_, cbW, pbH, ctx);
    const float minW = std::max(pbH, MinSize(child, child.minWidth_, cbW, pbH, ctx));
    const float maxW = MaxSize(child, child.maxWidth_, cbW, pbH, ctx);
    float x = 0.0f;
    SolveAxis(cbW, Length(child.offsets_.left, cbW, ctx), Length(child.offsets_.right, cbW, ctx), w, minW, maxW, b.ml,
              b.mr, b.mlAuto, b.mrAuto, staticX, true,
              [&](float avail) {
                  EnsureIntrinsic(child, ctx);
                  const float mn = N(child).intrinsicMin + pbH;
                  const float mx = N(child).intrinsicMax + pbH;
                  return std::min(mx, std::max(mn, avail));
              },
              x);

    float h = BoxSize(child, child.height_, cbH, pbV, ctx);
    bool fromContent = false;
    const float minH = std::max(pbV, MinSize(child, child.minHeight_, cbH, pbV, ctx));
    const float maxH = MaxSize(child, child.maxHeight_, cbH, pbV, ctx);
    float y = 0.0f;
    SolveAxis(cbH, Length(child.offsets_.top, cbH, ctx), Length(child.offsets_.bottom, cbH, ctx), h, minH, maxH, b.mt,
              b.mb, b.mtAuto, b.mbAuto, staticY, Definite(cbH),
              [&](float) {
                  fromContent = true;
                  SizingInput mc;
                  mc.width = {SizeMode::Exact, w};
                  mc.height = {SizeMode::MaxContent, kInf};
                  mc.percentWidth = cbW;
                  mc.percentHeight = cbH;
                  return MeasureBox(child, mc, ctx).height;
              },
              y);
    // A height from the settings or from both offsets is definite for the
    // children's percentages; one from the content is not.
    heightDefinite = !fromContent;

    // Lay the box out at its final size, so that Arrange finds its content done.
    SizingInput mc;
    mc.width = {SizeMode::Exact, w};
    mc.height = {SizeMode::Exact, h};
    mc.percentWidth = cbW;
    mc.percentHeight = cbH;
    mc.heightDefinite = heightDefinite;
    MeasureBox(child, mc, ctx);
    return {x, y, w, h};
}

void Engine::UiExtent(Element& e, const Box& box, float innerW, float innerH, const LayoutContext& ctx,
                      float& extentW, float& extentH) {
    for (auto& childPtr : e.children_) {
        Element& child = *childPtr;
        if (child.display_ == Display::None || child.position_ != Position::AbsoluteUI) {
            continue;
        }
        const float cbW = innerW + box.pl + box.pr;
        const float cbH = std::isnan(innerH) ? kNaN : innerH + box.pt + box.pb;
        bool heightDefinite = false;
        const Rect2D<float> r = AbsoluteRect(child, cbW, cbH, box.pl, box.pt, ctx, heightDefinite);
        const Box cb = ResolveBox(child, cbW, ctx);
        extentW = std::max(extentW, r.x + r.width + cb.mr - box.pl);
        extentH = std::max(extentH, r.y + r.height + cb.mb - box.pt);
    }
}

bool Engine::UiDependsOnHeight(const Element& c) {
    auto percent = [](const Dimension& d) { return d.unit == DimensionUnit::Percent; };
    return !c.offsets_.bottom.IsAuto() || percent(c.offsets_.top) || percent(c.height_) || percent(c.minHeight_) ||
           percent(c.maxHeight_);
}

void Engine::UiIntrinsicExtent(Element& e, const Box& box, const LayoutContext& ctx, float& extentW) {
    for (auto& childPtr : e.children_) {
        Element& child = *childPtr;
        if (child.display_ == Display::None || child.position_ != Position::AbsoluteUI) {
            continue;
        }
        const float w = Contribution(child, IntrinsicKind::Max, ctx);
        const float left = Length(child.offsets_.left, kNaN, ctx);
        const float right = Length(child.offsets_.right, kNaN, ctx);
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
    if (child.position_ == Position::Absolute) {
        while (cbElement->position_ == Position::Static && cbElement->parent_) {
            cbElement = cbElement->parent_;
        }
        if (cbElement != &e) {
            N(e).escapesAbsolute = true;
        }
    } else if (child.position_ == Position::Fixed) {
        while (cbElement->parent_) {
            cbElement = cbElement->parent_;
        }
        if (e.parent_) {
            N(e).escapesFixed = true;
        }
    }

    if (child.position_ == Position::Fixed) {
        // The viewport, whose origin is that of the root's coordinates.
        float ox = 0.0f;
        float oy = 0.0f;
        for (const Element* a = &e; a; a = a->parent_) {
            ox += a->computedRect_.x;
            oy += a->computedRect_.y;
        }
        cbW = ctx.viewportWidth > 0.0f ? ctx.viewportWidth : cbElement->computedRect_.width;
        cbH = ctx.viewportHeight > 0.0f ? ctx.viewportHeight : cbElement->computedRect_.height;
        originX = -ox;
        originY = -oy;
        sx = ox + box.InsetLeft() + staticX;
        sy = oy + box.InsetTop() + staticY;
    } else if (cbElement != &e) {
        float ox = 0.0f;
        float oy = 0.0f;
        for (const Element* a = &e; a != cbElement; a = a->parent_) {
            ox += a->computedRect_.x;
            oy += a->computedRect_.y;
        }
        const Box cbBox = ResolveBox(*cbElement, N(*cbElement).percentBasisWidth, ctx);
        cbW = std::max(0.0f, cbElement->computedRect_.width - cbBox.bl - cbBox.br);
        cbH = std::max(0.0f, cbElement->computedRect_.height - cbBox.bt - cbBox.bb);
        originX = cbBox.bl - ox;
        originY = cbBox.bt - oy;
        sx = ox + box.InsetLeft() + staticX - cbBox.bl;
        sy = oy + box.InsetTop() + staticY - cbBox.bt;
    }
    bool heightDefinite = false;
    Rect2D<float> r = AbsoluteRect(child, cbW, cbH, sx, sy, ctx, heightDefinite);
    r.x += originX;
    r.y += originY;
    ArrangeChild(e, child, r, cbW, cbH, heightDefinite, ctx);
}

}  // namespace TavixCanvas::CSSLayout::csslayout_internal
