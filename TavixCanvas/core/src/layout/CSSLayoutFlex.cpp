// Layout engine: flexbox. Measure resolves lines and main sizes into the
// container's FlexState; Arrange sizes the lines in the final cross size,
// stretches and aligns the items and places them.
#include <algorithm>

#include "CSSLayoutInternal.h"

namespace TavixCanvas::CSSLayout::csslayout_internal {

namespace {

constexpr std::uint8_t kAutoMainStart = 1;
constexpr std::uint8_t kAutoMainEnd = 2;
constexpr std::uint8_t kAutoCrossStart = 4;
constexpr std::uint8_t kAutoCrossEnd = 8;

const FlexLayout& SettingsOf(const Element& e) {
    static const FlexLayout defaults;
    const FlexLayout* f = e.GetLayout().Flex();
    return f ? *f : defaults;
}

const FlexItem& ItemOf(const Element& e) {
    static const FlexItem defaults;
    const FlexItem* f = e.GetItem().Flex();
    return f ? *f : defaults;
}

bool IsRow(FlexDirection d) { return d == FlexDirection::Row || d == FlexDirection::RowReverse; }
bool IsMainReverse(FlexDirection d) { return d == FlexDirection::RowReverse || d == FlexDirection::ColumnReverse; }

AlignSelf ResolveAlign(AlignSelf self, AlignItems items) {
    if (self != AlignSelf::Auto) {
        return self;
    }
    switch (items) {
        case AlignItems::FlexStart: return AlignSelf::FlexStart;
        case AlignItems::FlexEnd: return AlignSelf::FlexEnd;
        case AlignItems::Center: return AlignSelf::Center;
        case AlignItems::Baseline: return AlignSelf::Baseline;
        default: return AlignSelf::Stretch;
    }
}

enum class Dist { Start, End, Center, Between, Around, Evenly };

// Start/End/Left/Right name physical sides; in a reversed axis the physical start
// is the flow's end.
Dist FromJustify(JustifyContent j, bool reverse, bool horizontal) {
    switch (j) {
        case JustifyContent::FlexEnd: return Dist::End;
        case JustifyContent::Center: return Dist::Center;
        case JustifyContent::SpaceBetween: return Dist::Between;
        case JustifyContent::SpaceAround: return Dist::Around;
        case JustifyContent::SpaceEvenly: return Dist::Evenly;
        case JustifyContent::Start:
        case JustifyContent::Left: return reverse ? Dist::End : Dist::Start;
        case JustifyContent::End: return reverse ? Dist::Start : Dist::End;
        case JustifyContent::Right:
            if (horizontal) {
                return reverse ? Dist::Start : Dist::End;
            }
            return reverse ? Dist::End : Dist::Start;
        default: return Dist::Start;
    }
}

Dist FromAlignContent(AlignContent a, bool reverse) {
    switch (a) {
        case AlignContent::FlexEnd: return Dist::End;
        case AlignContent::Center: return Dist::Center;
        case AlignContent::SpaceBetween: return Dist::Between;
        case AlignContent::SpaceAround: return Dist::Around;
        case AlignContent::SpaceEvenly: return Dist::Evenly;
        case AlignContent::Start: return reverse ? Dist::End : Dist::Start;
        case AlignContent::End: return reverse ? Dist::Start : Dist::End;
        default: return Dist::Start;
    }
}

// Offset before the first of n boxes and extra space between them.
void Distribute(Dist d, float free, std::size_t n, float& lead, float& between) {
    lead = 0.0f;
    between = 0.0f;
    if (n == 0) {
        return;
    }
    switch (d) {
        case Dist::Start: break;
        case Dist::End: lead = free; break;
        case Dist::Center: lead = free / 2.0f; break;
        case Dist::Between:
            if (free > 0.0f && n > 1) {
                between = free / static_cast<float>(n - 1);
            }
            break;
        case Dist::Around:
            if (free > 0.0f) {
                between = free / static_cast<float>(n);
                lead = between / 2.0f;
            } else {
                lead = free / 2.0f;
            }
            break;
        case Dist::Evenly:
            if (free > 0.0f) {
                between = free / static_cast<float>(n + 1);
                lead = between;
            } else {
                lead = free / 2.0f;
            }
            break;
    }
}

}  // namespace

bool Engine::FlexIsColumn(const Element& e) {
    return !IsRow(SettingsOf(e).direction);
}

void Engine::LayoutFlex(Element& e, const Box&, const ContentKey& key, const LayoutContext& ctx,
                        ContentResult& out) {
    const FlexLayout& fl = SettingsOf(e);
    const bool row = IsRow(fl.direction);
    const bool singleLine = fl.wrap == FlexWrap::NoWrap;
    const bool mainRev = IsMainReverse(fl.direction);
    const bool crossRev = fl.wrap == FlexWrap::WrapReverse;
    FlexState& st = PrepareState<FlexState>(N(e));
    st.items.clear();
    st.lines.clear();

    const float innerW = key.innerWidth;
    const float innerH = key.innerHeight;
    // Basis of the items' percentage heights: the height where it is definite.
    const float percentH = (key.flags & kPercentHeight) ? innerH : kNaN;
    const bool mainDefiniteForItems = !row && !std::isnan(percentH);
    const float innerMain = row ? innerW : innerH;
    const float innerCross = row ? innerH : innerW;
    const float mainBasis = row ? innerW : percentH;
    const float crossBasis = row ? percentH : innerW;
    const bool mainDef = !std::isnan(innerMain);
    const bool crossDef = !std::isnan(innerCross);
    const float mainGap = Engine::Gap(row ? fl.columnGap : fl.rowGap, innerMain, ctx);
    const float crossGap = Engine::Gap(row ? fl.rowGap : fl.columnGap, innerCross, ctx);

    bool ordered = false;
    for (auto& cp : e.children_) {
        if (!InFlow(*cp)) {
            continue;
        }
        FlexItemState it;
        it.element = cp.get();
        st.items.push_back(it);
        ordered = ordered || ItemOf(*cp).order != 0;
    }
    if (ordered) {
        std::stable_sort(st.items.begin(), st.items.end(), [](const FlexItemState& a, const FlexItemState& b) {
            return ItemOf(*a.element).order < ItemOf(*b.element).order;
        });
    }
    const std::size_t count = st.items.size();

    // Measures a column item: width from its known cross size or fit-content.
    auto measureColumnItem = [&](Element& c, float knownCross, AxisConstraint heightC, bool ignoreHeight) {
        SizingInput mc;
        if (!std::isnan(knownCross)) {
            mc.width = {SizeMode::Exact, knownCross};
        } else {
            mc.width = {SizeMode::FitContent, crossDef ? innerCross : kInf};
        }
        mc.height = heightC;
        mc.percentWidth = innerW;
        mc.percentHeight = percentH;
        mc.heightDefinite = heightC.mode == SizeMode::Exact && mainDefiniteForItems;
        mc.ignoreHeight = ignoreHeight;
        return MeasureBox(c, mc, ctx);
    };
    // The automatic minimum main size: the smaller of the content size (the
    // min-content size, whatever main size is set, capped by the maximum) and a
    // definite main size.
    auto resolveAutoMin = [&](FlexItemState& it) {
        Element& c = *it.element;
        float content;
        if (row) {
            EnsureIntrinsic(c, ctx);
            content = N(c).intrinsicMin + it.padBorderMain;
        } else {
            content = measureColumnItem(c, it.hypotheticalCross, {SizeMode::MaxContent, kInf}, true).height;
        }
        content = std::min(content, it.maxMain);
        const float specified = BoxSize(c, row ? c.width_ : c.height_, mainBasis, it.padBorderMain, ctx);
        if (!std::isnan(specified)) {
            content = std::min(content, specified);
        }
        it.minMain = std::max(it.padBorderMain, content);
        it.minMainAuto = false;
    };

    for (std::size_t i = 0; i < count; ++i) {
        FlexItemState& it = st.items[i];
        Element& c = *it.element;
        const FlexItem& f = ItemOf(c);
        it.grow = std::isfinite(f.grow) ? std::max(0.0f, f.grow) : 0.0f;
        it.shrink = std::isfinite(f.shrink) ? std::max(0.0f, f.shrink) : 0.0f;
        N(c).percentBasisWidth = innerW;
        N(c).percentBasisHeight = percentH;
        const Box cb = ResolveBox(c, innerW, ctx);
        std::uint8_t autos = 0;
        if (row) {
            it.marginMainStart = mainRev ? cb.mr : cb.ml;
            it.marginMainEnd = mainRev ? cb.ml : cb.mr;
            it.marginCrossStart = crossRev ? cb.mb : cb.mt;
            it.marginCrossEnd = crossRev ? cb.mt : cb.mb;
            autos |= (mainRev ? cb.mrAuto : cb.mlAuto) ? kAutoMainStart : 0;
            autos |= (mainRev ? cb.mlAuto : cb.mrAuto) ? kAutoMainEnd : 0;
            autos |= (crossRev ? cb.mbAuto : cb.mtAuto) ? kAutoCrossStart : 0;
            autos |= (crossRev ? cb.mtAuto : cb.mbAuto) ? kAutoCrossEnd : 0;
        } else {
            it.marginMainStart = mainRev ? cb.mb : cb.mt;
            it.marginMainEnd = mainRev ? cb.mt : cb.mb;
            it.marginCrossStart = crossRev ? cb.mr : cb.ml;
            it.marginCrossEnd = crossRev ? cb.ml : cb.mr;
            autos |= (mainRev ? cb.mbAuto : cb.mtAuto) ? kAutoMainStart : 0;
            autos |= (mainRev ? cb.mtAuto : cb.mbAuto) ? kAutoMainEnd : 0;
            autos |= (crossRev ? cb.mrAuto : cb.mlAuto) ? kAutoCrossStart : 0;
            autos |= (crossRev ? cb.mlAuto : cb.mrAuto) ? kAutoCrossEnd : 0;
        }
        it.autoMargins = autos;
        it.padBorderMain = row ? cb.PadBorderH() : cb.PadBorderV();
        const float pbMain = it.padBorderMain;
        const float pbCross = row ? cb.PadBorderV() : cb.PadBorderH();
        const Dimension& mainDim = row ? c.width_ : c.height_;
        const Dimension& crossDim = row ? c.height_ : c.width_;
        const Dimension& minMainDim = row ? c.minWidth_ : c.minHeight_;
        const Dimension& maxMainDim = row ? c.maxWidth_ : c.maxHeight_;
        const Dimension& minCrossDim = row ? c.minHeight_ : c.minWidth_;
        const Dimension& maxCrossDim = row ? c.maxHeight_ : c.maxWidth_;
        it.maxMain = MaxSize(c, maxMainDim, mainBasis, pbMain, ctx);
        it.minMainAuto = minMainDim.IsAuto() && !IsScrollContainer(c);
        it.minMain = std::max(pbMain, MinSize(c, minMainDim, mainBasis, pbMain, ctx));
        it.minCross = std::max(pbCross, MinSize(c, minCrossDim, crossBasis, pbCross, ctx));
        it.maxCross = MaxSize(c, maxCrossDim, crossBasis, pbCross, ctx);
        const float crossSize = BoxSize(c, crossDim, crossBasis, pbCross, ctx);
        it.crossSizeAuto = std::isnan(crossSize);
        it.align = ResolveAlign(f.alignSelf, fl.alignItems);
        if (it.align == AlignSelf::Baseline && !row) {
            it.align = AlignSelf::FlexStart;
        }
        // A cross size known before flexing: explicit, or stretched in a single
        // line of definite cross size.
        const bool stretched = it.align == AlignSelf::Stretch && it.crossSizeAuto &&
                               (autos & (kAutoCrossStart | kAutoCrossEnd)) == 0;
        it.hypotheticalCross = kNaN;
        if (!it.crossSizeAuto) {
            it.hypotheticalCross = std::max(it.minCross, std::min(crossSize, it.maxCross));
        } else if (stretched && singleLine && crossDef) {
            it.hypotheticalCross = std::max(
                it.minCross, std::min(innerCross - it.marginCrossStart - it.marginCrossEnd, it.maxCross));
        }

        // Flex base size: the basis, else the main size, else the content size.
        float base = BoxSize(c, f.basis, innerMain, pbMain, ctx);
        if (std::isnan(base)) {
            base = BoxSize(c, mainDim, mainBasis, pbMain, ctx);
        }
        bool fromContent = false;
        if (std::isnan(base)) {
            fromContent = true;
            if (row) {
                EnsureIntrinsic(c, ctx);
                base = N(c).intrinsicMax + pbMain;
            } else {
                base = measureColumnItem(c, it.hypotheticalCross, {SizeMode::MaxContent, kInf}, false).height;
            }
        }
        it.flexBase = base;
        // A content-based base size is never below the automatic minimum.
        if (it.minMainAuto && !fromContent) {
            resolveAutoMin(it);
        }
        it.hypotheticalMain = std::max(it.minMain, std::min(base, it.maxMain));
    }

    // Lines.
    auto outerHyp = [](const FlexItemState& it) {
        return it.hypotheticalMain + it.marginMainStart + it.marginMainEnd;
    };
    // Lines break at the definite main size, else at the maximum main size.
    float lineLimit = innerMain;
    if (!mainDef) {
        const Box own = ResolveBox(e, N(e).percentBasisWidth, ctx);
        lineLimit = MaxSize(e, e.maxHeight_, N(e).percentBasisHeight, own.PadBorderV(), ctx) - own.PadBorderV();
    }
    if (count > 0) {
        FlexLine line;
        float used = 0.0f;
        for (std::size_t i = 0; i < count; ++i) {
            const float outer = outerHyp(st.items[i]);
            if (!singleLine && line.count > 0 && used + mainGap + outer > lineLimit + 0.01f) {
                st.lines.push_back(line);
                line = FlexLine{};
                line.first = static_cast<std::uint32_t>(i);
                used = 0.0f;
            }
            used += (line.count > 0 ? mainGap : 0.0f) + outer;
            ++line.count;
        }
        st.lines.push_back(line);
    }

    // Flexible lengths, line by line.
    for (FlexLine& line : st.lines) {
        FlexItemState* items = st.items.data() + line.first;
        const float gaps = mainGap * static_cast<float>(line.count - 1);
        float sumHyp = gaps;
        for (std::uint32_t k = 0; k < line.count; ++k) {
            sumHyp += outerHyp(items[k]);
            items[k].targetMain = items[k].hypotheticalMain;
            items[k].frozen = false;
        }
        const float containerMain = mainDef ? innerMain : sumHyp;
        if (containerMain != sumHyp) {
            const bool growing = sumHyp < containerMain;
            for (std::uint32_t k = 0; k < line.count; ++k) {
                FlexItemState& it = items[k];
                const float factor = growing ? it.grow : it.shrink;
                if (factor <= 0.0f || (growing && it.flexBase > it.hypotheticalMain) ||
                    (!growing && it.flexBase < it.hypotheticalMain)) {
                    it.frozen = true;
                }
            }
            auto usedSpace = [&]() {
                float s = gaps;
                for (std::uint32_t k = 0; k < line.count; ++k) {
                    const FlexItemState& it = items[k];
                    s += (it.frozen ? it.targetMain : it.flexBase) + it.marginMainStart + it.marginMainEnd;
                }
                return s;
            };
            const float initialFree = containerMain - usedSpace();
            for (std::uint32_t round = 0; round <= line.count; ++round) {
                float sumFactors = 0.0f;
                float sumScaled = 0.0f;
                bool anyUnfrozen = false;
                for (std::uint32_t k = 0; k < line.count; ++k) {
                    const FlexItemState& it = items[k];
                    if (it.frozen) {
                        continue;
                    }
                    anyUnfrozen = true;
                    sumFactors += growing ? it.grow : it.shrink;
                    sumScaled += it.shrink * std::max(0.0f, it.flexBase - it.padBorderMain);
                }
                if (!anyUnfrozen) {
                    break;
                }
                float free = containerMain - usedSpace();
                if (sumFactors < 1.0f) {
                    const float small = initialFree * sumFactors;
                    if (std::fabs(small) < std::fabs(free)) {
                        free = small;
                    }
                }
                float totalViolation = 0.0f;
                for (std::uint32_t k = 0; k < line.count; ++k) {
                    FlexItemState& it = items[k];
                    if (it.frozen) {
                        continue;
                    }
                    if (growing) {
                        it.targetMain = it.flexBase + (sumFactors > 0.0f ? free * it.grow / sumFactors : 0.0f);
                    } else {
                        const float scaled = it.shrink * std::max(0.0f, it.flexBase - it.padBorderMain);
                        it.targetMain = it.flexBase + (sumScaled > 0.0f ? free * scaled / sumScaled : 0.0f);
                        if (it.minMainAuto) {
                            resolveAutoMin(it);
                        }
                    }
                    it.clamped = std::max(it.minMain, std::min(it.targetMain, it.maxMain));
                    totalViolation += it.clamped - it.targetMain;
                }
                for (std::uint32_t k = 0; k < line.count; ++k) {
                    FlexItemState& it = items[k];
                    if (it.frozen) {
                        continue;
                    }
                    const float violation = it.clamped - it.targetMain;
                    if (std::fabs(totalViolation) < 1e-4f || (totalViolation > 0.0f && violation > 0.0f) ||
                        (totalViolation < 0.0f && violation < 0.0f)) {
                        it.frozen = true;
                    }
                    it.targetMain = it.clamped;
                }
            }
        }
        line.mainSize = gaps;
        for (std::uint32_t k = 0; k < line.count; ++k) {
            line.mainSize += items[k].targetMain + items[k].marginMainStart + items[k].marginMainEnd;
        }
    }

    // Hypothetical cross sizes at the resolved main sizes, and line cross sizes.
    for (std::size_t i = 0; i < count; ++i) {
        FlexItemState& it = st.items[i];
        Element& c = *it.element;
        const bool baselineItem = row && it.align == AlignSelf::Baseline;
        if (std::isnan(it.hypotheticalCross) || baselineItem) {
            if (row) {
                SizingInput mc;
                mc.width = {SizeMode::Exact, it.targetMain};
                mc.height = std::isnan(it.hypotheticalCross)
                                ? AxisConstraint{SizeMode::Available, crossDef ? innerCross : kInf}
                                : AxisConstraint{SizeMode::Exact, it.hypotheticalCross};
                mc.percentWidth = innerW;
                mc.percentHeight = percentH;
                mc.heightDefinite = !std::isnan(it.hypotheticalCross);
                it.hypotheticalCross = MeasureBox(c, mc, ctx).height;
            } else {
                it.hypotheticalCross = measureColumnItem(c, kNaN, {SizeMode::Exact, it.targetMain}, false).width;
            }
            it.baseline = BaselineOf(c);
        } else {
            it.baseline = it.hypotheticalCross;
        }
    }
    float contentCross = 0.0f;
    float contentMain = 0.0f;
    for (std::size_t l = 0; l < st.lines.size(); ++l) {
        FlexLine& line = st.lines[l];
        float maxOuter = 0.0f;
        float maxAscent = 0.0f;
        float maxDescent = 0.0f;
        for (std::uint32_t k = 0; k < line.count; ++k) {
            const FlexItemState& it = st.items[line.first + k];
            const float outer = it.hypotheticalCross + it.marginCrossStart + it.marginCrossEnd;
            if (row && it.align == AlignSelf::Baseline && (it.autoMargins & (kAutoCrossStart | kAutoCrossEnd)) == 0) {
                const float ascent = it.marginCrossStart + it.baseline;
                maxAscent = std::max(maxAscent, ascent);
                maxDescent = std::max(maxDescent, outer - ascent);
            } else {
                maxOuter = std::max(maxOuter, outer);
            }
        }
        line.maxAscent = maxAscent;
        line.crossSize = (singleLine && crossDef) ? innerCross : std::max(maxOuter, maxAscent + maxDescent);
        contentCross += line.crossSize + (l > 0 ? crossGap : 0.0f);
        contentMain = std::max(contentMain, line.mainSize);
    }
    st.mainDefinite = mainDef;
    st.innerMain = mainDef ? innerMain : contentMain;
    if (mainDef) {
        contentMain = innerMain;
    }
    out.contentWidth = row ? contentMain : contentCross;
    out.contentHeight = row ? contentCross : contentMain;
    if (count > 0) {
        const FlexItemState& first = st.items[0];
        out.baseline = row ? first.marginCrossStart + first.baseline
                           : first.marginMainStart + (std::isnan(N(*first.element).last.baseline)
                                                          ? first.targetMain
                                                          : N(*first.element).last.baseline);
    }
}

void Engine::ArrangeFlex(Element& e, const Box& box, float innerW, float innerH, float percentH,
                         const LayoutContext& ctx) {
    const FlexLayout& fl = SettingsOf(e);
    FlexState& st = std::get<FlexState>(N(e).container->state);
    const bool row = IsRow(fl.direction);
    const bool singleLine = fl.wrap == FlexWrap::NoWrap;
    const bool mainRev = IsMainReverse(fl.direction);
    const bool crossRev = fl.wrap == FlexWrap::WrapReverse;
    const float innerMain = row ? innerW : innerH;
    const float innerCross = row ? innerH : innerW;
    const float mainGap = Engine::Gap(row ? fl.columnGap : fl.rowGap, innerMain, ctx);
    const float crossGap = Engine::Gap(row ? fl.rowGap : fl.columnGap, innerCross, ctx);

    const std::size_t lineCount = st.lines.size();
    if (lineCount > 0) {
        float lead = 0.0f;
        float between = 0.0f;
        if (singleLine) {
            st.lines[0].arrangedCross = innerCross;
        } else {
            float total = crossGap * static_cast<float>(lineCount - 1);
            for (std::size_t l = 0; l < lineCount; ++l) {
                st.lines[l].arrangedCross = st.lines[l].crossSize;
                total += st.lines[l].crossSize;
            }
            float free = innerCross - total;
            if (fl.alignContent == AlignContent::Stretch && free > 0.0f) {
                for (FlexLine& line : st.lines) {
                    line.arrangedCross += free / static_cast<float>(lineCount);
                }
                free = 0.0f;
            }
            Distribute(FromAlignContent(fl.alignContent, crossRev), free, lineCount, lead, between);
        }
        float pos = lead;
        for (std::size_t l = 0; l < lineCount; ++l) {
            st.lines[l].arrangedPosition = pos;
            pos += st.lines[l].arrangedCross + crossGap + between;
        }
    }

    const Dist justify = FromJustify(fl.justifyContent, mainRev, row);
    for (std::size_t l = 0; l < lineCount; ++l) {
        const FlexLine& line = st.lines[l];
        float free = innerMain - line.mainSize;
        int autos = 0;
        for (std::uint32_t k = 0; k < line.count; ++k) {
            const std::uint8_t m = st.items[line.first + k].autoMargins;
            autos += ((m & kAutoMainStart) ? 1 : 0) + ((m & kAutoMainEnd) ? 1 : 0);
        }
        float autoShare = 0.0f;
        if (free > 0.0f && autos > 0) {
            autoShare = free / static_cast<float>(autos);
            free = 0.0f;
        }
        float lead = 0.0f;
        float between = 0.0f;
        Distribute(justify, free, line.count, lead, between);
        float mainPos = lead;
        for (std::uint32_t k = 0; k < line.count; ++k) {
            const FlexItemState& it = st.items[line.first + k];
            Element& c = *it.element;
            mainPos += it.marginMainStart + ((it.autoMargins & kAutoMainStart) ? autoShare : 0.0f);
            const float itemMain = it.targetMain;

            const float lcs = line.arrangedCross;
            const bool autoCS = (it.autoMargins & kAutoCrossStart) != 0;
            const bool autoCE = (it.autoMargins & kAutoCrossEnd) != 0;
            float crossSize = it.hypotheticalCross;
            const bool stretched = it.align == AlignSelf::Stretch && it.crossSizeAuto && !autoCS && !autoCE;
            if (stretched) {
                crossSize = std::max(it.minCross, std::min(lcs - it.marginCrossStart - it.marginCrossEnd, it.maxCross));
            }
            const float freeCross = lcs - crossSize - it.marginCrossStart - it.marginCrossEnd;
            float crossOff = it.marginCrossStart;
            if (autoCS || autoCE) {
                if (freeCross > 0.0f) {
                    crossOff += (autoCS && autoCE) ? freeCross / 2.0f : (autoCS ? freeCross : 0.0f);
                }
            } else {
                switch (it.align) {
                    case AlignSelf::FlexEnd: crossOff = lcs - crossSize - it.marginCrossEnd; break;
                    case AlignSelf::Center: crossOff = it.marginCrossStart + freeCross / 2.0f; break;
                    case AlignSelf::Baseline: crossOff = st.lines[l].maxAscent - it.baseline; break;
                    default: break;
                }
            }
            const float crossPos = line.arrangedPosition + crossOff;
            const float mainPhys = mainRev ? innerMain - mainPos - itemMain : mainPos;
            const float crossPhys = crossRev ? innerCross - crossPos - crossSize : crossPos;
            Rect2D<float> r = row ? Rect2D<float>{mainPhys, crossPhys, itemMain, crossSize}
                                  : Rect2D<float>{crossPhys, mainPhys, crossSize, itemMain};
            r.x += box.InsetLeft();
            r.y += box.InsetTop();
            // A stretched cross size is definite for the item's children (the item
            // is laid out again at it); a flexed main size is when the container's is.
            const bool heightDefinite = row ? stretched : !std::isnan(percentH);
            ArrangeChild(e, c, r, innerW, percentH, heightDefinite, ctx);
            mainPos += itemMain + it.marginMainEnd + ((it.autoMargins & kAutoMainEnd) ? autoShare : 0.0f) + mainGap +
                       between;
        }
    }

    ArrangeOutOfFlow(e, box, innerW, innerH, ctx, [&](std::size_t, Element& child, float& sx, float& sy) {
        SizingInput mc;
        mc.width = {SizeMode::FitContent, innerW};
        mc.height = {SizeMode::MaxContent, kInf};
        mc.percentWidth = innerW;
        mc.percentHeight = percentH;
        const Size2D<float> s = MeasureBox(child, mc, ctx);
        const Box cb = ResolveBox(child, innerW, ctx);
        FlexStaticPosition(e, child, innerW, innerH, s.width + cb.ml + cb.mr, s.height + cb.mt + cb.mb, sx, sy);
    });
}

void Engine::FlexStaticPosition(const Element& e, const Element& child, float innerW, float innerH, float w, float h,
                                float& x, float& y) {
    const FlexLayout& fl = SettingsOf(e);
    const bool row = IsRow(fl.direction);
    const bool mainRev = IsMainReverse(fl.direction);
    const bool crossRev = fl.wrap == FlexWrap::WrapReverse;
    const float innerMain = row ? innerW : innerH;
    const float innerCross = row ? innerH : innerW;
    const float mainSize = row ? w : h;
    const float crossSize = row ? h : w;
    float lead = 0.0f;
    float between = 0.0f;
    Distribute(FromJustify(fl.justifyContent, mainRev, row), innerMain - mainSize, 1, lead, between);
    const float mainPos = mainRev ? innerMain - lead - mainSize : lead;
    float crossPos = 0.0f;
    switch (ResolveAlign(ItemOf(child).alignSelf, fl.alignItems)) {
        case AlignSelf::FlexEnd: crossPos = innerCross - crossSize; break;
        case AlignSelf::Center: crossPos = (innerCross - crossSize) / 2.0f; break;
        default: break;
    }
    if (crossRev) {
        crossPos = innerCross - crossPos - crossSize;
    }
    x = row ? mainPos : crossPos;
    y = row ? crossPos : mainPos;
}

void Engine::IntrinsicFlex(Element& e, const LayoutContext& ctx, float& minW, float& maxW) {
    const FlexLayout& fl = SettingsOf(e);
    const bool row = IsRow(fl.direction);
    const bool singleLine = fl.wrap == FlexWrap::NoWrap;
    const float gap = Engine::Gap(fl.columnGap, kNaN, ctx);
    minW = 0.0f;
    maxW = 0.0f;
    std::size_t n = 0;
    for (auto& cp : e.children_) {
        Element& c = *cp;
        if (!InFlow(c)) {
            continue;
        }
        float cmin = 0.0f;
        float cmax = 0.0f;
        Contributions(c, ctx, cmin, cmax);
        if (row) {
            // Clamped by the flex base size where the item cannot grow or shrink.
            const FlexItem& f = ItemOf(c);
            const Box cb = ResolveBox(c, kNaN, ctx);
            float base = BoxSize(c, f.basis, kNaN, cb.PadBorderH(), ctx);
            if (!std::isnan(base)) {
                base += cb.ml + cb.mr;
                if (f.grow <= 0.0f) {
                    cmin = std::min(cmin, base);
                    cmax = std::min(cmax, base);
                }
                if (f.shrink <= 0.0f) {
                    cmin = std::max(cmin, base);
                    cmax = std::max(cmax, base);
                }
            }
            minW = singleLine ? minW + cmin : std::max(minW, cmin);
            maxW += cmax;
            if (n > 0) {
                maxW += gap;
                if (singleLine) {
                    minW += gap;
                }
            }
        } else {
            minW = std::max(minW, cmin);
            maxW = std::max(maxW, cmax);
        }
        ++n;
    }
}

}  // namespace TavixCanvas::CSSLayout::csslayout_internal
