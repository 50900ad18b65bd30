// Layout engine: the grid track sizing algorithm (CSS Grid Layout section 12),
// one function per step: initialize (12.4), resolve intrinsic sizes (12.5),
// maximize (12.6), expand flexible tracks (12.7), stretch auto tracks (12.8).
#include "CSSLayoutGridTracks.h"

namespace TavixCanvas::CSSLayout::csslayout_internal::grid {

// Translates one parsed track setting into the min and max sizing functions the later steps read.
// Fields a case leaves alone keep Track's defaults, so a track that matches nothing sizes as auto
// on both sides. Fixed lengths and flex factors are floored at zero.
Track MakeTrack(const GridTrackSize& t, float basis, const LayoutContext& ctx)
{
    Track tr;
    // Reports whether `d` resolves to a usable length and leaves it in `v`. On a NaN result `v`
    // holds that NaN, so callers read `v` only after a true return.
    auto fixed = [&](const Dimension& d, float& v) {
        if (d.unit == DimensionUnit::Fr || d.unit == DimensionUnit::Auto) {
            return false;
        }
        v = Length(d, basis, ctx);
        return !std::isnan(v);
    };
    float v = 0.0f;
    switch (t.kind) {
    case GridTrackKind::Fixed:
        // A length that can't be resolved leaves the track auto/auto rather than zero-sized, so
        // its content still sizes it.
        if (fixed(t.value, v)) {
            tr = {MinKind::Fixed, MaxKind::Fixed, std::max(0.0f, v), std::max(0.0f, v)};
        }
        break;
    // The minimum stays auto, so a flexible track still grows to fit its items before any fraction
    // is worked out.
    case GridTrackKind::Fraction:
        tr.maxKind = MaxKind::Flex;
        tr.maxValue = std::max(0.0f, t.value.value);
        break;
    case GridTrackKind::MinContent:
        tr.minKind = MinKind::MinContent;
        tr.maxKind = MaxKind::MinContent;
        break;
    case GridTrackKind::MaxContent:
        tr.minKind = MinKind::MaxContent;
        tr.maxKind = MaxKind::MaxContent;
        break;
    case GridTrackKind::FitContent:
        if (fixed(t.value, v)) {
            tr.maxKind = MaxKind::FitContent;
            tr.maxValue = std::max(0.0f, v);
        } else {
            // Without a usable limit there is nothing to cap the content with, so the track grows
            // as far as max-content.
            tr.maxKind = MaxKind::MaxContent;
        }
        break;
    case GridTrackKind::MinMax:
        // A minimum that isn't a length falls back to auto, which also means the maximum below has
        // no fixed floor to respect.
        if (fixed(t.minValue, v)) {
            tr.minKind = MinKind::Fixed;
            tr.minValue = std::max(0.0f, v);
        }
        if (t.maxValue.unit == DimensionUnit::Fr) {
            tr.maxKind = MaxKind::Flex;
            tr.maxValue = std::max(0.0f, t.maxValue.value);
        } else if (fixed(t.maxValue, v)) {
            tr.maxKind = MaxKind::Fixed;
            // The minimum wins over a smaller maximum: a minimum of 100 with a maximum of 50 gives
            // 100 for both.
            tr.maxValue = std::max(tr.minKind == MinKind::Fixed ? tr.minValue : 0.0f, v);
        }
        break;
    default: break;
    }
    return tr;
}

namespace {

bool IntrinsicMin(const Track& t)
{
    return t.minKind != MinKind::Fixed;
}
// Flexible tracks are left out along with fixed ones: their growth limit follows the base size,
// and their growth comes from ExpandFlexibleTracks.
bool IntrinsicMax(const Track& t)
{
    return t.maxKind != MaxKind::Fixed && t.maxKind != MaxKind::Flex;
}

// Size an item needs from an auto-minimum track, per sizing mode; limited by a
// fixed maximum of the track it sits in.
float AutoMinContribution(const TrackNeed& c, SizingMode mode, const Track* single)
{
    // In Definite mode this is the whole answer; the content sizes count only when the container's
    // own intrinsic width is being measured.
    float v = c.minimum;
    if (mode == SizingMode::MinContent) {
        v = std::max(v, c.minContent);
    } else if (mode == SizingMode::MaxContent) {
        v = std::max(v, c.maxContent);
    }
    if (single && single->maxKind == MaxKind::Fixed && mode != SizingMode::Definite) {
        // The cap never cuts below the item's own minimum. With a fixed maximum of 100 and
        // min-content 150, a minimum of 40 gives 100, while a minimum of 120 gives 120.
        v = std::min(v, std::max(single->maxValue, c.minimum));
    }
    return v;
}

// Finds the largest fraction at which no flexible track would fall below its base size. Two 1fr
// tracks with bases 200 and 0 in a space of 300 without gaps first give 150; the first track is
// then held at 200 and the second pass returns 100. Another pass happens only after a track was
// newly held, so the loop ends after at most span + 1 passes.
float FindFrSize(const std::vector<Track>& tracks, int start, int span, float space, float gap)
{
    std::vector<std::uint8_t> inflexible(static_cast<std::size_t>(span), 0);
    for (;;) {
        float leftover = space - gap * static_cast<float>(span - 1);
        float flexSum = 0.0f;
        for (int k = 0; k < span; ++k) {
            const Track& t = tracks[static_cast<std::size_t>(start + k)];
            if (t.maxKind == MaxKind::Flex && !inflexible[static_cast<std::size_t>(k)]) {
                flexSum += t.maxValue;
            } else {
                // Tracks that aren't flexible, or were held in an earlier pass, take their base
                // size out of the space before it is divided.
                leftover -= t.base;
            }
        }
        // Flooring the sum at 1 keeps factors adding up to less than 1 from filling the space: one
        // 0.5fr track in 200 gets a fraction of 200 and so a size of 100. It also avoids dividing
        // by zero once no flexible track is left.
        const float fr = std::max(0.0f, leftover) / std::max(1.0f, flexSum);
        bool again = false;
        for (int k = 0; k < span; ++k) {
            const Track& t = tracks[static_cast<std::size_t>(start + k)];
            if (t.maxKind == MaxKind::Flex && !inflexible[static_cast<std::size_t>(k)] && t.base > fr * t.maxValue) {
                inflexible[static_cast<std::size_t>(k)] = 1;
                again = true;
            }
        }
        if (!again) {
            return fr;
        }
    }
}

// Reads the item's range without a bounds check, so start + span must not exceed the number of
// tracks.
bool CrossesFlex(const std::vector<Track>& tracks, const TrackNeed& c)
{
    for (int k = 0; k < c.span; ++k) {
        if (tracks[static_cast<std::size_t>(c.start + k)].maxKind == MaxKind::Flex) {
            return true;
        }
    }
    return false;
}

// Spreads `space` over the tracks picked by `affected`, raising base sizes (up to
// the growth limits first) or growth limits; records the largest planned increase.
template <typename Pick>
void DistributeExtra(std::vector<Track>& tracks, const TrackNeed& c, float space, bool toBase, Pick affected)
{
    std::vector<int> picked;
    for (int k = 0; k < c.span; ++k) {
        if (affected(tracks[static_cast<std::size_t>(c.start + k)])) {
            picked.push_back(c.start + k);
        }
    }
    // Callers pass the item's need minus what its tracks already hold, which is zero or negative
    // when it fits; nothing is planned then.
    if (picked.empty() || space <= 0.0f) {
        return;
    }
    std::vector<float> inc(picked.size(), 0.0f);
    // An infinite growth limit is measured as the base size, the same convention SizeSpanningItems
    // uses when it adds up what an item already has.
    auto sizeOf = [&](const Track& t) { return toBase ? t.base : (std::isinf(t.growth) ? t.base : t.growth); };
    auto limitOf = [&](const Track& t) {
        if (toBase) {
            return std::isinf(t.growth) ? kInf : t.growth;
        }
        // When growth limits are raised, only a fit-content track has a ceiling, and that ceiling
        // is never below its current base size.
        return t.maxKind == MaxKind::FitContent ? std::max(t.maxValue, t.base) : kInf;
    };
    // Equal shares, freezing tracks at their limits.
    float left = space;
    std::vector<std::uint8_t> frozen(picked.size(), 0);
    // A round either uses up the space or freezes at least one track, which bounds the number of
    // rounds. Spreading 100 over tracks with room for 10 and without limit gives 10 and 50 first,
    // then the remaining 40 to the second, ending at 10 and 90. The small threshold stops rounding
    // residue from costing more rounds.
    for (std::size_t round = 0; round <= picked.size() && left > 1e-4f; ++round) {
        std::size_t open = 0;
        for (std::size_t k = 0; k < picked.size(); ++k) {
            open += frozen[k] ? 0 : 1;
        }
        if (open == 0) {
            break;
        }
        const float share = left / static_cast<float>(open);
        for (std::size_t k = 0; k < picked.size(); ++k) {
            if (frozen[k]) {
                continue;
            }
            const Track& t = tracks[static_cast<std::size_t>(picked[k])];
            // The tracks themselves aren't changed here, so what earlier rounds handed out has to
            // be subtracted through `inc`.
            const float room = limitOf(t) - sizeOf(t) - inc[k];
            const float add = std::min(share, std::max(0.0f, room));
            inc[k] += add;
            left -= add;
            if (add < share) {
                frozen[k] = 1;
            }
        }
    }
    // What is left goes beyond the limits, to tracks that may grow with content.
    if (left > 1e-4f) {
        std::vector<std::size_t> beyond;
        for (std::size_t k = 0; k < picked.size(); ++k) {
            const Track& t = tracks[static_cast<std::size_t>(picked[k])];
            if (!toBase || IntrinsicMax(t)) {
                beyond.push_back(k);
            }
        }
        // With no intrinsic maximum among the picked tracks, they all share the excess, so the
        // item's space is still found even past fixed maximums.
        if (beyond.empty()) {
            for (std::size_t k = 0; k < picked.size(); ++k) {
                beyond.push_back(k);
            }
        }
        for (std::size_t k : beyond) {
            inc[k] += left / static_cast<float>(beyond.size());
        }
    }
    for (std::size_t k = 0; k < picked.size(); ++k) {
        Track& t = tracks[static_cast<std::size_t>(picked[k])];
        // Takes the larger increase rather than the sum, because items over the same tracks share
        // the room: needs of 20 and 30 more on one track plan 30, not 50.
        t.planned = std::max(t.planned, inc[k]);
    }
}

// Commits the increases gathered by a phase and clears them, so that the next phase starts from
// zero. Until this runs, the items of a phase are all measured against the same sizes.
void ApplyPlanned(std::vector<Track>& tracks, bool toBase)
{
    for (Track& t : tracks) {
        if (t.planned > 0.0f) {
            if (toBase) {
                t.base += t.planned;
            } else {
                // An infinite limit becomes finite here, counted up from the base size; an
                // infinite limit with nothing planned stays infinite.
                t.growth = (std::isinf(t.growth) ? t.base : t.growth) + t.planned;
            }
        }
        t.planned = 0.0f;
    }
}

// Sum of the base sizes and the gaps between the tracks.
float SumOfBases(const std::vector<Track>& tracks, float gap)
{
    // The size is unsigned, so an empty list must be handled first or the subtraction would wrap
    // around.
    float s = tracks.empty() ? 0.0f : gap * static_cast<float>(tracks.size() - 1);
    for (const Track& t : tracks) {
        s += t.base;
    }
    return s;
}

// 12.4: base sizes from fixed minimums, growth limits from fixed maximums
// (infinite for intrinsic ones, the base size for flexible ones).
void InitializeTrackSizes(std::vector<Track>& tracks)
{
    for (Track& t : tracks) {
        // The base comes first because the growth limit below is derived from it and must not be
        // smaller.
        t.base = t.minKind == MinKind::Fixed ? t.minValue : 0.0f;
        if (t.maxKind == MaxKind::Fixed) {
            t.growth = std::max(t.maxValue, t.base);
        } else if (t.maxKind == MaxKind::Flex) {
            t.growth = t.base;
        } else {
            t.growth = kInf;
        }
    }
}

// 12.5 step 2: tracks sized to fit the items that span only them; the others go
// to `spanning` (several tracks, none flexible) or `flexing` (a flexible one).
void SizeSingleSpanItems(std::vector<Track>& tracks, const std::vector<TrackNeed>& items, SizingMode mode,
                         std::vector<std::size_t>& spanning, std::vector<std::size_t>& flexing)
{
    for (std::size_t i = 0; i < items.size(); ++i) {
        const TrackNeed& c = items[i];
        // Tested before the span, so an item sitting in a single flexible track goes to `flexing`
        // too and isn't sized here.
        if (CrossesFlex(tracks, c)) {
            flexing.push_back(i);
            continue;
        }
        if (c.span > 1) {
            spanning.push_back(i);
            continue;
        }
        Track& t = tracks[static_cast<std::size_t>(c.start)];
        switch (t.minKind) {
        case MinKind::MinContent: t.base = std::max(t.base, c.minContent); break;
        case MinKind::MaxContent: t.base = std::max(t.base, c.maxContent); break;
        case MinKind::Auto: t.base = std::max(t.base, AutoMinContribution(c, mode, &t)); break;
        default: break;
        }
        // The first contribution replaces the infinite limit; taking the maximum with infinity
        // would leave it infinite for good.
        auto raise = [&](float v) { t.growth = std::isinf(t.growth) ? v : std::max(t.growth, v); };
        switch (t.maxKind) {
        case MaxKind::MinContent: raise(c.minContent); break;
        case MaxKind::Auto:
        case MaxKind::MaxContent: raise(c.maxContent); break;
        // Content is followed up to the limit: with a limit of 200, max-content 500 raises the
        // growth limit to 200 and max-content 120 to 120.
        case MaxKind::FitContent: raise(std::min(c.maxContent, t.maxValue)); break;
        default: break;
        }
    }
    // Done after the items, since a minimum can push the base past the limit: a fit-content limit
    // of 200 with a minimum of 300 ends with both at 300.
    for (Track& t : tracks) {
        if (!std::isinf(t.growth) && t.growth < t.base) {
            t.growth = t.base;
        }
    }
}

// 12.5 step 3: items spanning several tracks, by increasing span: first the base
// sizes (minimum, min-content, max-content contributions), then the growth limits.
void SizeSpanningItems(std::vector<Track>& tracks, const std::vector<TrackNeed>& items,
                       std::vector<std::size_t>& spanning, SizingMode mode, float gap)
{
    // Narrow items go first so that wider ones only add what is still lacking. The list holds
    // indices into `items`, and this reorders the caller's list.
    std::stable_sort(spanning.begin(), spanning.end(),
                     [&](std::size_t a, std::size_t b) { return items[a].span < items[b].span; });
    // Handles one group of equal spans per turn; `g` moves on at the bottom of the loop.
    for (std::size_t g = 0; g < spanning.size();) {
        std::size_t end = g;
        while (end < spanning.size() && items[spanning[end]].span == items[spanning[g]].span) {
            ++end;
        }
        // Plans for the whole group before applying anything, so the result doesn't depend on the
        // order of items with the same span. Later phases see the sizes raised by earlier ones and
        // add only the shortfall.
        auto phase = [&](bool toBase, auto pick, auto value) {
            for (std::size_t k = g; k < end; ++k) {
                const TrackNeed& c = items[spanning[k]];
                // The gaps inside the span also hold the item: one of 220 over two tracks of 80
                // with a gap of 20 lacks 40.
                float have = gap * static_cast<float>(c.span - 1);
                for (int s = 0; s < c.span; ++s) {
                    const Track& t = tracks[static_cast<std::size_t>(c.start + s)];
                    have += toBase ? t.base : (std::isinf(t.growth) ? t.base : t.growth);
                }
                DistributeExtra(tracks, c, value(c) - have, toBase, pick);
            }
            ApplyPlanned(tracks, toBase);
        };
        // No single track is passed, so the contribution isn't capped by a fixed maximum here.
        phase(
            true, [](const Track& t) { return IntrinsicMin(t); },
            [&](const TrackNeed& c) { return AutoMinContribution(c, mode, nullptr); });
        phase(
            true, [](const Track& t) { return t.minKind == MinKind::MinContent || t.minKind == MinKind::MaxContent; },
            [](const TrackNeed& c) { return c.minContent; });
        phase(
            true,
            [&](const Track& t) {
                return t.minKind == MinKind::MaxContent ||
                    (t.minKind == MinKind::Auto && mode == SizingMode::MaxContent);
            },
            [](const TrackNeed& c) { return c.maxContent; });
        // The growth phases measure from the growth limits, so these must first catch up with the
        // bases just raised.
        for (Track& t : tracks) {
            if (!std::isinf(t.growth) && t.growth < t.base) {
                t.growth = t.base;
            }
        }
        phase(
            false, [](const Track& t) { return IntrinsicMax(t); }, [](const TrackNeed& c) { return c.minContent; });
        phase(
            false, [](const Track& t) { return t.maxKind == MaxKind::Auto || t.maxKind == MaxKind::MaxContent; },
            [](const TrackNeed& c) { return c.maxContent; });
        g = end;
    }
}

// 12.5 step 4: items crossing flexible tracks raise those tracks in proportion to
// their flex factors.
void SizeFlexSpanningItems(std::vector<Track>& tracks, const std::vector<TrackNeed>& items,
                           const std::vector<std::size_t>& flexing, SizingMode mode, float gap)
{
    // Increases are only planned inside this loop, so each item is compared with the same base
    // sizes, whatever its place in the list.
    for (std::size_t i : flexing) {
        const TrackNeed& c = items[i];
        float have = gap * static_cast<float>(c.span - 1);
        float flexSum = 0.0f;
        int flexCount = 0;
        for (int s = 0; s < c.span; ++s) {
            const Track& t = tracks[static_cast<std::size_t>(c.start + s)];
            have += t.base;
            if (t.maxKind == MaxKind::Flex) {
                flexSum += t.maxValue;
                ++flexCount;
            }
        }
        const float extra = AutoMinContribution(c, mode, nullptr) - have;
        if (extra <= 0.0f) {
            continue;
        }
        for (int s = 0; s < c.span; ++s) {
            Track& t = tracks[static_cast<std::size_t>(c.start + s)];
            if (t.maxKind == MaxKind::Flex && t.minKind != MinKind::Fixed) {
                // A need of 90 more over 1fr and 2fr plans 30 and 60. When the factors add up to
                // zero the tracks share equally, which avoids a division by zero.
                const float part = flexSum > 0.0f ? t.maxValue / flexSum : 1.0f / static_cast<float>(flexCount);
                t.planned = std::max(t.planned, extra * part);
            }
        }
    }
    ApplyPlanned(tracks, true);
    ApplyPlanned(tracks, true);
}

// 12.5 step 5: a growth limit still infinite becomes the base size; flexible
// tracks keep theirs at the base size.
void FinishIntrinsicSizes(std::vector<Track>& tracks)
{
    for (Track& t : tracks) {
        // MaximizeTracks raises bases to these limits, so none may stay infinite: in max-content
        // sizing the track would become infinitely large.
        if (std::isinf(t.growth) || t.growth < t.base) {
            t.growth = std::isinf(t.growth) ? t.base : std::max(t.growth, t.base);
        }
        if (t.maxKind == MaxKind::Flex) {
            t.growth = t.base;
        }
    }
}

// 12.6: free space raises the base sizes up to the growth limits (all the way
// when sizing for max-content, not at all for min-content).
void MaximizeTracks(std::vector<Track>& tracks, float available, SizingMode mode, float gap)
{
    auto sumBase = [&]() { return SumOfBases(tracks, gap); };
    // An indefinite available size counts as no free space. Tracks that already overflow give a
    // negative value, which skips the loop below, so nothing shrinks here.
    float free = mode == SizingMode::MaxContent ? kInf
        : mode == SizingMode::MinContent        ? 0.0f
                                                : (Definite(available) ? available - sumBase() : 0.0f);
    if (std::isinf(free)) {
        for (Track& t : tracks) {
            t.base = std::max(t.base, t.growth);
        }
    } else {
        // Shares equally among tracks still below their limits, until the space or the room runs
        // out. Free space of 100 with room for 20 and 200 gives 20 and 50, then the remaining 30
        // to the second, which ends 80 larger.
        for (std::size_t round = 0; round <= tracks.size() && free > 1e-4f; ++round) {
            std::size_t open = 0;
            for (const Track& t : tracks) {
                open += t.growth > t.base + 1e-4f ? 1 : 0;
            }
            if (open == 0) {
                break;
            }
            const float share = free / static_cast<float>(open);
            for (Track& t : tracks) {
                if (t.growth > t.base + 1e-4f) {
                    const float add = std::min(share, t.growth - t.base);
                    t.base += add;
                    free -= add;
                }
            }
        }
    }
}

// 12.7: the size of one fraction, found in the available space (12.7.1) or, for
// an indefinite size, from the tracks and the items crossing them.
void ExpandFlexibleTracks(std::vector<Track>& tracks, const std::vector<TrackNeed>& items,
                          const std::vector<std::size_t>& flexing, float available, SizingMode mode, float gap)
{
    bool anyFlex = false;
    for (const Track& t : tracks) {
        anyFlex = anyFlex || t.maxKind == MaxKind::Flex;
    }
    // For min-content sizing the flexible tracks stay at the base sizes their items gave them.
    if (anyFlex && mode != SizingMode::MinContent) {
        float fr = 0.0f;
        if (mode == SizingMode::Definite && Definite(available)) {
            fr = FindFrSize(tracks, 0, static_cast<int>(tracks.size()), available, gap);
        } else {
            for (const Track& t : tracks) {
                if (t.maxKind == MaxKind::Flex) {
                    // Factors up to 1 don't divide, so a small one can't inflate the fraction: a
                    // base of 100 gives 50 at 2fr, but 100 rather than 200 at 0.5fr.
                    fr = std::max(fr, t.maxValue > 1.0f ? t.base / t.maxValue : t.base);
                }
            }
            for (std::size_t i : flexing) {
                const TrackNeed& c = items[i];
                // Treats the item's max-content size as the space its own tracks have to fill, and
                // keeps the largest fraction that results.
                fr = std::max(fr, FindFrSize(tracks, c.start, c.span, c.maxContent, gap));
            }
        }
        for (Track& t : tracks) {
            if (t.maxKind == MaxKind::Flex) {
                // Expansion never takes away what the content needed, even where the fraction
                // comes out smaller.
                t.base = std::max(t.base, fr * t.maxValue);
            }
        }
    }
}

// 12.8: auto tracks share what is still free.
void StretchAutoTracks(std::vector<Track>& tracks, float available, float gap)
{
    // Measured once from the sizes after flexible tracks were expanded and before any stretching,
    // so the auto tracks get equal shares.
    const float left = available - SumOfBases(tracks, gap);
    std::size_t autos = 0;
    for (const Track& t : tracks) {
        autos += t.maxKind == MaxKind::Auto ? 1 : 0;
    }
    if (left > 0.0f && autos > 0) {
        for (Track& t : tracks) {
            // Only the maximum decides, so a track with a fixed minimum and an auto maximum
            // stretches as well.
            if (t.maxKind == MaxKind::Auto) {
                t.base += left / static_cast<float>(autos);
            }
        }
    }
}

} // namespace

// Runs the steps in a fixed order over the shared `tracks`: content sets the bases and limits,
// then free space is handed out. Items must lie within the tracks, since the steps index without
// checking.
void SizeTracks(std::vector<Track>& tracks, const std::vector<TrackNeed>& items, float available, SizingMode mode,
                float gap, bool stretchAuto)
{
    // Overwrites base and growth but not `planned`, which has to be zero on entry; a leftover
    // value would be added to a base or a limit.
    InitializeTrackSizes(tracks);
    std::vector<std::size_t> spanning;
    std::vector<std::size_t> flexing;
    // Fills both index lists, so it must come before the two steps that read them and before the
    // flexible expansion, which reads `flexing` again.
    SizeSingleSpanItems(tracks, items, mode, spanning, flexing);
    SizeSpanningItems(tracks, items, spanning, mode, gap);
    SizeFlexSpanningItems(tracks, items, flexing, mode, gap);
    FinishIntrinsicSizes(tracks);
    MaximizeTracks(tracks, available, mode, gap);
    ExpandFlexibleTracks(tracks, items, flexing, available, mode, gap);
    // Stretching needs a real size to fill, so intrinsic sizing and indefinite containers leave
    // auto tracks as they are.
    if (stretchAuto && mode == SizingMode::Definite && Definite(available)) {
        StretchAutoTracks(tracks, available, gap);
    }
}

} // namespace TavixCanvas::CSSLayout::csslayout_internal::grid
