// Layout engine: relative offsets (CSS 2.1 section 9.4.3) and absolutely
// positioned boxes (10.3.7, 10.6.4): Absolute, Fixed and AbsoluteUI.
#include "CSSLayoutAlgorithms.h"

namespace TavixCanvas::CSSLayout::csslayout_internal::positioned {

// Places boxes taken out of normal flow and shifts relative ones. ArrangeOne finds the containing
// block and expresses it relative to the parent's border box, AbsoluteRect turns offsets, sizes
// and margins into a rectangle inside it, and LayoutTree::Place stores the result. Width is solved
// before height, because a content height can only be measured at a known width; both axes go
// through SolveAxis. For AbsoluteUI children, UiExtent and UiIntrinsicExtent report how far they
// reach, so that the parent's content can grow around them. NaN marks an automatic or unresolved
// length.
void RelativeShift(const Element& child, float cbW, float cbH, const LayoutContext& ctx, float& dx, float& dy)
{
    const Edges<Dimension>& o = child.GetOffsets();
    const float left = Length(o.left, cbW, ctx);
    const float right = Length(o.right, cbW, ctx);
    const float top = Length(o.top, cbH, ctx);
    const float bottom = Length(o.bottom, cbH, ctx);
    // Left beats right and top beats bottom when both are set; a lone right of 10 gives dx = -10.
    dx = !std::isnan(left) ? left : (!std::isnan(right) ? -right : 0.0f);
    dy = !std::isnan(top) ? top : (!std::isnan(bottom) ? -bottom : 0.0f);
}

namespace {

// One axis of an absolutely positioned box: the start offset, the size and the
// two margins (CSS 2 10.3.7 and 10.6.4). `size` is NaN when automatic and is
// then found by `fit(available)`.
template <typename Fit>
void SolveAxis(float cb, float start, float end, float& size, float minSize, float maxSize, float& mStart, float& mEnd,
               bool mStartAuto, bool mEndAuto, float staticPos, bool stretchable, Fit fit, float& pos)
{
    const bool hasStart = !std::isnan(start);
    // An end offset needs a definite containing size to be measured from; without one it counts as
    // unset.
    const bool hasEnd = !std::isnan(end) && Definite(cb);
    // With neither offset, the static position acts as the start. With only an end, `start` stays
    // NaN and the position is counted back from the end.
    if (!hasStart && !hasEnd) {
        start = staticPos;
    }
    const bool startKnown = !std::isnan(start);
    const float ms = mStartAuto ? 0.0f : mStart;
    const float me = mEndAuto ? 0.0f : mEnd;
    // Auto margins count as 0 while the size is found. Two offsets stretch the box: cb 400, start
    // 10, end 20 and margins of 5 each give 360. Otherwise `fit` gets the remaining room, infinite
    // for an indefinite cb.
    if (std::isnan(size)) {
        if (startKnown && hasEnd && stretchable) {
            size = cb - start - end - ms - me;
        } else {
            const float avail =
                Definite(cb) ? cb - (startKnown ? start : 0.0f) - (hasEnd ? end : 0.0f) - ms - me : kInf;
            size = fit(avail);
        }
    }
    // The minimum is applied last, so it beats a smaller maximum and also catches a stretched size
    // that came out negative.
    size = std::max(minSize, std::min(size, maxSize));
    mStart = ms;
    mEnd = me;
    if (startKnown && hasEnd) {
        // Room left after clamping goes to auto margins: with cb 400 and zero offsets, a size of
        // 300 gives 50 on each side, while 500 keeps the start margin at 0 and makes the end one
        // -100. Without auto margins the end offset simply gives way.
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

} // namespace

// The returned border box is relative to the containing block's padding edge, and callers convert
// it. Solved auto margins stay in the local box.
Rect2D<float> AbsoluteRect(LayoutTree& tree, Element& child, float cbW, float cbH, float staticX, float staticY,
                           bool& heightDefinite)
{
    const LayoutContext& ctx = tree.Context();
    const Edges<Dimension>& offsets = child.GetOffsets();
    Box b = ResolveBox(child, cbW, ctx);
    const float pbH = b.PadBorderH();
    const float pbV = b.PadBorderV();

    float w = BoxSize(child, child.GetWidth(), cbW, pbH, ctx);
    const float minW = std::max(pbH, MinSize(child, child.GetMinWidth(), cbW, pbH, ctx));
    const float maxW = MaxSize(child, child.GetMaxWidth(), cbW, pbH, ctx);
    float x = 0.0f;
    SolveAxis(
        cbW, Length(offsets.left, cbW, ctx), Length(offsets.right, cbW, ctx), w, minW, maxW, b.ml, b.mr, b.mlAuto,
        b.mrAuto, staticX, true,
        [&](float avail) {
            // Shrink-to-fit: with min 50 and max 300, room of 200 gives 200, room of 20 gives 50
            // and infinite room gives 300.
            const Widths intrinsic = tree.IntrinsicWidths(child);
            const float mn = intrinsic.min + pbH;
            const float mx = intrinsic.max + pbH;
            return std::min(mx, std::max(mn, avail));
        },
        x);

    float h = BoxSize(child, child.GetHeight(), cbH, pbV, ctx);
    bool fromContent = false;
    const float minH = std::max(pbV, MinSize(child, child.GetMinHeight(), cbH, pbV, ctx));
    const float maxH = MaxSize(child, child.GetMaxHeight(), cbH, pbV, ctx);
    float y = 0.0f;
    SolveAxis(
        cbH, Length(offsets.top, cbH, ctx), Length(offsets.bottom, cbH, ctx), h, minH, maxH, b.mt, b.mb, b.mtAuto,
        b.mbAuto, staticY, Definite(cbH),
        [&](float) {
            fromContent = true;
            SizingInput mc;
            mc.width = {SizeMode::Exact, w};
            mc.height = {SizeMode::MaxContent, kInf};
            mc.percentWidth = cbW;
            mc.percentHeight = cbH;
            return tree.Measure(child, mc).height;
        },
        y);
    // A height from the settings or from both offsets is definite for the
    // children's percentages; one from the content is not.
    heightDefinite = !fromContent;

    // Lay the box out at its final size, so that Arrange finds its content done.
    tree.Measure(child, ExactSize(w, h, cbW, cbH, heightDefinite));
    return {x, y, w, h};
}

void UiExtent(LayoutTree& tree, Element& e, const Box& box, float innerW, float innerH, float& extentW, float& extentH)
{
    for (auto& childPtr : e.Children()) {
        Element& child = *childPtr;
        if (child.GetDisplay() == Display::None || child.GetPosition() != Position::AbsoluteUI) {
            continue;
        }
        const float cbW = innerW + box.pl + box.pr;
        const float cbH = std::isnan(innerH) ? kNaN : innerH + box.pt + box.pb;
        bool heightDefinite = false;
        const Rect2D<float> r = AbsoluteRect(tree, child, cbW, cbH, box.pl, box.pt, heightDefinite);
        const Box cb = ResolveBox(child, cbW, tree.Context());
        // Rectangles start at the padding edge but extents at the content edge: x 30, width 100,
        // margin 5 and padding 10 need 125.
        extentW = std::max(extentW, r.x + r.width + cb.mr - box.pl);
        extentH = std::max(extentH, r.y + r.height + cb.mb - box.pt);
    }
}

// Even a pixel bottom offset counts, since the position or the stretched height is then worked out
// from the containing height.
bool UiDependsOnHeight(const Element& c)
{
    auto percent = [](const Dimension& d) { return d.unit == DimensionUnit::Percent; };
    return !c.GetOffsets().bottom.IsAuto() || percent(c.GetOffsets().top) || percent(c.GetHeight()) ||
        percent(c.GetMinHeight()) || percent(c.GetMaxHeight());
}

float UiIntrinsicExtent(LayoutTree& tree, Element& e, const Box& box)
{
    float extentW = 0.0f;
    for (auto& childPtr : e.Children()) {
        Element& child = *childPtr;
        if (child.GetDisplay() == Display::None || child.GetPosition() != Position::AbsoluteUI) {
            continue;
        }
        const float w = tree.Contributions(child).max;
        const float left = Length(child.GetOffsets().left, kNaN, tree.Context());
        const float right = Length(child.GetOffsets().right, kNaN, tree.Context());
        float ext = w;
        // Offsets start at the padding edge, so the padding comes off: left 20, contribution 100
        // and padding 8 reach 112. Margins are already in the contribution.
        if (!std::isnan(left)) {
            ext = left + w - box.pl;
        } else if (!std::isnan(right)) {
            ext = right + w - box.pr;
        }
        extentW = std::max(extentW, ext);
    }
    return extentW;
}

void ArrangeOne(LayoutTree& tree, Element& e, const ArrangeInput& in, Element& child, float staticX, float staticY)
{
    const LayoutContext& ctx = tree.Context();
    const Box& box = in.box;
    // Containing block: its size and the offset of its origin from e's border box.
    float cbW = in.innerWidth + box.pl + box.pr;
    float cbH = in.innerHeight + box.pt + box.pb;
    float originX = box.bl;
    float originY = box.bt;
    float sx = staticX + box.pl;
    float sy = staticY + box.pt;

    const Element* cbElement = &e;
    if (child.GetPosition() == Position::Absolute) {
        // The search begins at e itself and stops at the root even if that is static. Going past e
        // is noted, because the result then depends on ancestors and Place must not skip e as
        // unchanged.
        while (cbElement->GetPosition() == Position::Static && cbElement->Parent()) {
            cbElement = cbElement->Parent();
        }
        if (cbElement != &e) {
            tree.NoteEscape(e, Position::Absolute);
        }
    } else if (child.GetPosition() == Position::Fixed) {
        while (cbElement->Parent()) {
            cbElement = cbElement->Parent();
        }
        if (e.Parent()) {
            tree.NoteEscape(e, Position::Fixed);
        }
    }

    if (child.GetPosition() == Position::Fixed) {
        // The viewport, whose origin is that of the root's coordinates.
        float ox = 0.0f;
        float oy = 0.0f;
        // Each computed rectangle is relative to its parent, so the sum is e's position in root
        // coordinates. ArrangeElement stores e's rectangle before its children are placed, which
        // this relies on.
        for (const Element* a = &e; a; a = a->Parent()) {
            ox += a->ComputedRect().x;
            oy += a->ComputedRect().y;
        }
        cbW = ctx.viewportWidth > 0.0f ? ctx.viewportWidth : cbElement->ComputedRect().width;
        cbH = ctx.viewportHeight > 0.0f ? ctx.viewportHeight : cbElement->ComputedRect().height;
        originX = -ox;
        originY = -oy;
        sx = ox + box.InsetLeft() + staticX;
        sy = oy + box.InsetTop() + staticY;
    } else if (cbElement != &e) {
        float ox = 0.0f;
        float oy = 0.0f;
        for (const Element* a = &e; a != cbElement; a = a->Parent()) {
            ox += a->ComputedRect().x;
            oy += a->ComputedRect().y;
        }
        const Box cbBox = ResolveBox(*cbElement, tree.PercentBasisWidth(*cbElement), ctx);
        cbW = std::max(0.0f, cbElement->ComputedRect().width - cbBox.bl - cbBox.br);
        cbH = std::max(0.0f, cbElement->ComputedRect().height - cbBox.bt - cbBox.bb);
        // Converts from the ancestor's padding edge to e's border box: with e at 50 and an
        // ancestor border of 2 the origin is -48, so a child at 10 lands at -38 from e.
        originX = cbBox.bl - ox;
        originY = cbBox.bt - oy;
        sx = ox + box.InsetLeft() + staticX - cbBox.bl;
        sy = oy + box.InsetTop() + staticY - cbBox.bt;
    }
    bool heightDefinite = false;
    Rect2D<float> r = AbsoluteRect(tree, child, cbW, cbH, sx, sy, heightDefinite);
    r.x += originX;
    r.y += originY;
    tree.Place(e, child, r, cbW, cbH, heightDefinite);
}

} // namespace TavixCanvas::CSSLayout::csslayout_internal::positioned
