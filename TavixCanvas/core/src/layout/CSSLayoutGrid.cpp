// Layout engine: grid. Placement (explicit lines, spans, automatic placement),
// the track sizing algorithm for fixed, fraction and content-sized tracks, and
// alignment of the items in their areas.
#include <algorithm>
#include <climits>

#include "CSSLayoutInternal.h"

namespace TavixCanvas::CSSLayout::csslayout_internal {

namespace {

const GridLayout& SettingsOf(const Element& e) {
    static const GridLayout defaults;
    const GridLayout* g = e.GetLayout().Grid();
    return g ? *g : defaults;
}

const GridItem& ItemOf(const Element& e) {
    static const GridItem defaults;
    const GridItem* g = e.GetItem().Grid();
    return g ? *g : defaults;
}

// ----- placement

struct AxisPlacement {
    int start = 0;   // 0-based track index (negative: before the explicit grid)
    int span = 1;
    bool definite = false;
};

constexpr int kAutoLine = INT_MIN;
// Lines and spans beyond this are clamped, so that placement stays bounded.
constexpr int kMaxLine = 10000;

// 0-based index of a line, or kAutoLine.
int LineIndex(const GridLine& l, int explicitCount, const std::vector<std::vector<std::string>>& names) {
    const int value = std::clamp(l.value, -kMaxLine, kMaxLine);
    if (!l.name.empty()) {
        std::vector<int> found;
        for (int i = 0; i < static_cast<int>(names.size()) && i <= explicitCount; ++i) {
            for (const auto& n : names[static_cast<std::size_t>(i)]) {
                if (n == l.name) {
                    found.push_back(i);
                    break;
                }
            }
        }
        const int nth = value == 0 ? 1 : value;
        const int have = static_cast<int>(found.size());
        if (nth > 0) {
            // Missing names count as implicit lines after the explicit grid.
            return nth <= have ? found[static_cast<std::size_t>(nth - 1)] : explicitCount + (nth - have);
        }
        const int k = -nth;
        return k <= have ? found[static_cast<std::size_t>(have - k)] : -(k - have);
    }
    if (value > 0) {
        return value - 1;
    }
    if (value < 0) {
        return explicitCount + 1 + value;
    }
    return kAutoLine;
}

AxisPlacement ResolveAxis(const GridLine& s, const GridLine& e, int explicitCount,
                          const std::vector<std::vector<std::string>>& names) {
    AxisPlacement p;
    auto line = [&](const GridLine& l) {
        if (l.kind != GridLineKind::Line) {
            return kAutoLine;
        }
        const int v = LineIndex(l, explicitCount, names);
        return v == kAutoLine ? v : std::clamp(v, -kMaxLine, kMaxLine);
    };
    const int sLine = line(s);
    const int eLine = line(e);
    const int sSpan = s.kind == GridLineKind::Span ? std::clamp(s.value, 1, kMaxLine) : 0;
    const int eSpan = e.kind == GridLineKind::Span ? std::clamp(e.value, 1, kMaxLine) : 0;
    if (sLine != kAutoLine && eLine != kAutoLine) {
        const int a = std::min(sLine, eLine);
        const int b = std::max(sLine, eLine);
        p.start = a;
        p.span = std::max(1, b - a);
        p.definite = true;
    } else if (sLine != kAutoLine) {
        p.start = sLine;
        p.span = eSpan > 0 ? eSpan : 1;
        p.definite = true;
    } else if (eLine != kAutoLine) {
        p.span = sSpan > 0 ? sSpan : 1;
        p.start = eLine - p.span;
        p.definite = true;
    } else {
        p.span = sSpan > 0 ? sSpan : (eSpan > 0 ? eSpan : 1);
    }
    return p;
}

// Occupied cells, rows of `width` cells along the flow's major axis.
class Occupancy {
public:
    explicit Occupancy(int width) : width_(std::max(1, width)) {}
    int Width() const { return width_; }
    int Height() const { return height_; }
    void Widen(int width) {
        if (width <= width_) {
            return;
        }
        std::vector<std::uint8_t> cells(static_cast<std::size_t>(width) * static_cast<std::size_t>(height_), 0);
        for (int r = 0; r < height_; ++r) {
            std::copy_n(cells_.begin() + static_cast<std::ptrdiff_t>(r) * width_, width_,
                        cells.begin() + static_cast<std::ptrdiff_t>(r) * width);
        }
        cells_.swap(cells);
        width_ = width;
    }
    bool Free(int major, int minor, int majorSpan, int minorSpan) const {
        if (minor + minorSpan > width_) {
            return false;
        }
        for (int r = major; r < major + majorSpan && r < height_; ++r) {
            const std::uint8_t* row = cells_.data() + static_cast<std::ptrdiff_t>(r) * width_;
            for (int c = minor; c < minor + minorSpan; ++c) {
                if (row[c]) {
                    return false;
                }
            }
        }
        return true;
    }
    void Mark(int major, int minor, int majorSpan, int minorSpan) {
        Widen(minor + minorSpan);
        if (major + majorSpan > height_) {
            height_ = major + majorSpan;
            cells_.resize(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_), 0);
        }
        for (int r = major; r < major + majorSpan; ++r) {
            std::uint8_t* row = cells_.data() + static_cast<std::ptrdiff_t>(r) * width_;
            std::fill(row + minor, row + minor + minorSpan, 1);
        }
    }

private:
    int width_;
    int height_ = 0;
    std::vector<std::uint8_t> cells_;
};

struct Placement {
    std::vector<GridItemState> items;
    int columns = 0;       // tracks in the final grid
    int rows = 0;
    int columnOffset = 0;  // implicit tracks before the explicit grid
    int rowOffset = 0;
};

void PlaceItems(Element& e, const std::vector<std::shared_ptr<Element>>& children, Placement& out) {
    const GridLayout& gl = SettingsOf(e);
    const int explicitCols = static_cast<int>(gl.columns.size());
    const int explicitRows = static_cast<int>(gl.rows.size());
    const bool rowFlow = gl.autoFlow == GridAutoFlow::Row || gl.autoFlow == GridAutoFlow::RowDense;
    const bool dense = gl.autoFlow == GridAutoFlow::RowDense || gl.autoFlow == GridAutoFlow::ColumnDense;

    struct Pending {
        AxisPlacement col;
        AxisPlacement row;
    };
    std::vector<Pending> pending;
    out.items.clear();
    int minCol = 0;
    int minRow = 0;
    for (auto& cp : children) {
        if (!Engine::InFlow(*cp)) {
            continue;
        }
        const GridItem& gi = ItemOf(*cp);
        Pending p{ResolveAxis(gi.columnStart, gi.columnEnd, explicitCols, gl.columnLineNames),
                  ResolveAxis(gi.rowStart, gi.rowEnd, explicitRows, gl.rowLineNames)};
        if (p.col.definite) {
            minCol = std::min(minCol, p.col.start);
        }
        if (p.row.definite) {
            minRow = std::min(minRow, p.row.start);
        }
        GridItemState st;
        st.element = cp.get();
        out.items.push_back(st);
        pending.push_back(p);
    }
    out.columnOffset = -minCol;
    out.rowOffset = -minRow;

    // Work along the flow: major = rows for row flow.
    const int majorOffset = rowFlow ? out.rowOffset : out.columnOffset;
    const int minorOffset = rowFlow ? out.columnOffset : out.rowOffset;
    const int explicitMajor = rowFlow ? explicitRows : explicitCols;
    const int explicitMinor = rowFlow ? explicitCols : explicitRows;
    const std::size_t n = pending.size();
    std::vector<int> major(n), majorSpan(n), minor(n), minorSpan(n);
    std::vector<std::uint8_t> majorDef(n), minorDef(n);
    int minorCount = explicitMinor + minorOffset;
    for (std::size_t i = 0; i < n; ++i) {
        const AxisPlacement& ma = rowFlow ? pending[i].row : pending[i].col;
        const AxisPlacement& mi = rowFlow ? pending[i].col : pending[i].row;
        majorDef[i] = ma.definite ? 1 : 0;
        minorDef[i] = mi.definite ? 1 : 0;
        major[i] = majorDef[i] ? ma.start + majorOffset : -1;
        minor[i] = minorDef[i] ? mi.start + minorOffset : -1;
        majorSpan[i] = ma.span;
        minorSpan[i] = mi.span;
        minorCount = std::max(minorCount, minorDef[i] ? minor[i] + minorSpan[i] : minorSpan[i]);
    }
    Occupancy occ(minorCount);

    // 1. Items with both positions given.
    for (std::size_t i = 0; i < n; ++i) {
        if (majorDef[i] && minorDef[i]) {
            occ.Mark(major[i], minor[i], majorSpan[i], minorSpan[i]);
        }
    }
    // 2. Items locked to a major line.
    std::vector<int> lineCursor;
    for (std::size_t i = 0; i < n; ++i) {
        if (!majorDef[i] || minorDef[i]) {
            continue;
        }
        if (static_cast<int>(lineCursor.size()) <= major[i]) {
            lineCursor.resize(static_cast<std::size_t>(major[i]) + 1, 0);
        }
        int m = dense ? 0 : lineCursor[static_cast<std::size_t>(major[i])];
        while (!occ.Free(major[i], m, majorSpan[i], minorSpan[i])) {
            if (m + minorSpan[i] >= occ.Width()) {
                occ.Widen(m + minorSpan[i] + 1);
            }
            ++m;
        }
        minor[i] = m;
        occ.Mark(major[i], m, majorSpan[i], minorSpan[i]);
        lineCursor[static_cast<std::size_t>(major[i])] = m + minorSpan[i];
    }
    minorCount = std::max(minorCount, occ.Width());
    occ.Widen(minorCount);
    // 4. Everything else, with the placement cursor.
    int curMajor = 0;
    int curMinor = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (majorDef[i]) {
            continue;
        }
        if (minorDef[i]) {
            if (dense) {
                curMajor = 0;
            } else if (minor[i] < curMinor) {
                ++curMajor;
            }
            curMinor = minor[i];
            while (!occ.Free(curMajor, curMinor, majorSpan[i], minorSpan[i])) {
                ++curMajor;
            }
            major[i] = curMajor;
        } else {
            if (dense) {
                curMajor = 0;
                curMinor = 0;
            }
            for (;;) {
                bool placed = false;
                for (; curMinor + minorSpan[i] <= occ.Width(); ++curMinor) {
                    if (occ.Free(curMajor, curMinor, majorSpan[i], minorSpan[i])) {
                        placed = true;
                        break;
                    }
                }
                if (placed) {
                    break;
                }
                ++curMajor;
                curMinor = 0;
            }
            major[i] = curMajor;
            minor[i] = curMinor;
        }
        occ.Mark(major[i], minor[i], majorSpan[i], minorSpan[i]);
        if (!dense && !minorDef[i]) {
            curMinor += minorSpan[i];
        }
    }
    int majorCount = explicitMajor + majorOffset;
    for (std::size_t i = 0; i < n; ++i) {
        majorCount = std::max(majorCount, major[i] + majorSpan[i]);
        minorCount = std::max(minorCount, minor[i] + minorSpan[i]);
    }
    for (std::size_t i = 0; i < n; ++i) {
        GridItemState& st = out.items[i];
        st.row = rowFlow ? major[i] : minor[i];
        st.rowSpan = rowFlow ? majorSpan[i] : minorSpan[i];
        st.column = rowFlow ? minor[i] : major[i];
        st.columnSpan = rowFlow ? minorSpan[i] : majorSpan[i];
    }
    out.rows = rowFlow ? majorCount : minorCount;
    out.columns = rowFlow ? minorCount : majorCount;
}

// ----- track sizing

enum class MinKind { Fixed, Auto, MinContent, MaxContent };
enum class MaxKind { Fixed, Auto, MinContent, MaxContent, Flex, FitContent };
enum class SizingMode { Definite, MinContent, MaxContent };

struct Track {
    MinKind minKind = MinKind::Auto;
    MaxKind maxKind = MaxKind::Auto;
    float minValue = 0.0f;
    float maxValue = 0.0f;  // fixed size, flex factor or fit-content limit
    float base = 0.0f;
    float growth = 0.0f;    // kInf: not limited yet
    float planned = 0.0f;
};

struct TrackNeed {
    int start = 0;
    int span = 1;
    float minimum = 0.0f;
    float minContent = 0.0f;
    float maxContent = 0.0f;
};

Track MakeTrack(const GridTrackSize& t, float basis, const LayoutContext& ctx) {
    Track tr;
    auto fixed = [&](const Dimension& d, float& v) {
        if (d.unit == DimensionUnit::Fr || d.unit == DimensionUnit::Auto) {
            return false;
        }
        v = Engine::Length(d, basis, ctx);
        return !std::isnan(v);
    };
    float v = 0.0f;
    switch (t.kind) {
        case GridTrackKind::Fixed:
            if (fixed(t.value, v)) {
                tr = {MinKind::Fixed, MaxKind::Fixed, std::max(0.0f, v), std::max(0.0f, v)};
            }
            break;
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
                tr.maxKind = MaxKind::MaxContent;
            }
            break;
        case GridTrackKind::MinMax:
            if (fixed(t.minValue, v)) {
                tr.minKind = MinKind::Fixed;
                tr.minValue = std::max(0.0f, v);
            }
            if (t.maxValue.unit == DimensionUnit::Fr) {
                tr.maxKind = MaxKind::Flex;
                tr.maxValue = std::max(0.0f, t.maxValue.value);
            } else if (fixed(t.maxValue, v)) {
                tr.maxKind = MaxKind::Fixed;
                tr.maxValue = std::max(tr.minKind == MinKind::Fixed ? tr.minValue : 0.0f, v);
            }
            break;
        default:
            break;
    }
    return tr;
}

bool IntrinsicMin(const Track& t) { return t.minKind != MinKind::Fixed; }
bool IntrinsicMax(const Track& t) {
    return t.maxKind != MaxKind::Fixed && t.maxKind != MaxKind::Flex;
}

// Size an item needs from an auto-minimum track, per sizing mode; limited by a
// fixed maximum of the track it sits in.
float AutoMinContribution(const TrackNeed& c, SizingMode mode, const Track* single) {
    float v = c.minimum;
    if (mode == SizingMode::MinContent) {
        v = std::max(v, c.minContent);
    } else if (mode == SizingMode::MaxContent) {
        v = std::max(v, c.maxContent);
    }
    if (single && single->maxKind == MaxKind::Fixed && mode != SizingMode::Definite) {
        v = std::min(v, std::max(single->maxValue, c.minimum));
    }
    return v;
}

float FindFrSize(const std::vector<Track>& tracks, int start, int span, float space, float gap) {
    std::vector<std::uint8_t> inflexible(static_cast<std::size_t>(span), 0);
    for (;;) {
        float leftover = space - gap * static_cast<float>(span - 1);
        float flexSum = 0.0f;
        for (int k = 0; k < span; ++k) {
            const Track& t = tracks[static_cast<std::size_t>(start + k)];
            if (t.maxKind == MaxKind::Flex && !inflexible[static_cast<std::size_t>(k)]) {
                flexSum += t.maxValue;
            } else {
                leftover -= t.base;
            }
        }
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

bool CrossesFlex(const std::vector<Track>& tracks, const TrackNeed& c) {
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
void DistributeExtra(std::vector<Track>& tracks, const TrackNeed& c, float space, bool toBase, Pick affected) {
    std::vector<int> picked;
    for (int k = 0; k < c.span; ++k) {
        if (affected(tracks[static_cast<std::size_t>(c.start + k)])) {
            picked.push_back(c.start + k);
        }
    }
    if (picked.empty() || space <= 0.0f) {
        return;
    }
    std::vector<float> inc(picked.size(), 0.0f);
    auto sizeOf = [&](const Track& t) { return toBase ? t.base : (std::isinf(t.growth) ? t.base : t.growth); };
    auto limitOf = [&](const Track& t) {
        if (toBase) {
            return std::isinf(t.growth) ? kInf : t.growth;
        }
        return t.maxKind == MaxKind::FitContent ? std::max(t.maxValue, t.base) : kInf;
    };
    // Equal shares, freezing tracks at their limits.
    float left = space;
    std::vector<std::uint8_t> frozen(picked.size(), 0);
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
        t.planned = std::max(t.planned, inc[k]);
    }
}

void ApplyPlanned(std::vector<Track>& tracks, bool toBase) {
    for (Track& t : tracks) {
        if (t.planned > 0.0f) {
            if (toBase) {
                t.base += t.planned;
            } else {
                t.growth = (std::isinf(t.growth) ? t.base : t.growth) + t.planned;
            }
        }
        t.planned = 0.0f;
    }
}

void SizeTracks(std::vector<Track>& tracks, const std::vector<TrackNeed>& items, float available, SizingMode mode,
                float gap, bool stretchAuto) {
    for (Track& t : tracks) {
        t.base = t.minKind == MinKind::Fixed ? t.minValue : 0.0f;
        if (t.maxKind == MaxKind::Fixed) {
            t.growth = std::max(t.maxValue, t.base);
        } else if (t.maxKind == MaxKind::Flex) {
            t.growth = t.base;
        } else {
            t.growth = kInf;
        }
    }
    std::vector<std::size_t> spanning;
    std::vector<std::size_t> flexing;
    // Items in one track.
    for (std::size_t i = 0; i < items.size(); ++i) {
        const TrackNeed& c = items[i];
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
        auto raise = [&](float v) { t.growth = std::isinf(t.growth) ? v : std::max(t.growth, v); };
        switch (t.maxKind) {
            case MaxKind::MinContent: raise(c.minContent); break;
            case MaxKind::Auto:
            case MaxKind::MaxContent: raise(c.maxContent); break;
            case MaxKind::FitContent: raise(std::min(c.maxContent, t.maxValue)); break;
            default: break;
        }
    }
    for (Track& t : tracks) {
        if (!std::isinf(t.growth) && t.growth < t.base) {
            t.growth = t.base;
        }
    }
    // Items spanning several tracks, by increasing span.
    std::stable_sort(spanning.begin(), spanning.end(),
                     [&](std::size_t a, std::size_t b) { return items[a].span < items[b].span; });
    for (std::size_t g = 0; g < spanning.size();) {
        std::size_t end = g;
        while (end < spanning.size() && items[spanning[end]].span == items[spanning[g]].span) {
            ++end;
        }
        auto phase = [&](bool toBase, auto pick, auto value) {
            for (std::size_t k = g; k < end; ++k) {
                const TrackNeed& c = items[spanning[k]];
                float have = gap * static_cast<float>(c.span - 1);
                for (int s = 0; s < c.span; ++s) {
                    const Track& t = tracks[static_cast<std::size_t>(c.start + s)];
                    have += toBase ? t.base : (std::isinf(t.growth) ? t.base : t.growth);
                }
                DistributeExtra(tracks, c, value(c) - have, toBase, pick);
            }
            ApplyPlanned(tracks, toBase);
        };
        phase(true, [](const Track& t) { return IntrinsicMin(t); },
              [&](const TrackNeed& c) { return AutoMinContribution(c, mode, nullptr); });
        phase(true,
              [](const Track& t) { return t.minKind == MinKind::MinContent || t.minKind == MinKind::MaxContent; },
              [](const TrackNeed& c) { return c.minContent; });
        phase(true,
              [&](const Track& t) {
                  return t.minKind == MinKind::MaxContent || (t.minKind == MinKind::Auto && mode == SizingMode::MaxContent);
              },
              [](const TrackNeed& c) { return c.maxContent; });
        for (Track& t : tracks) {
            if (!std::isinf(t.growth) && t.growth < t.base) {
                t.growth = t.base;
            }
        }
        phase(false, [](const Track& t) { return IntrinsicMax(t); }, [](const TrackNeed& c) { return c.minContent; });
        phase(false, [](const Track& t) { return t.maxKind == MaxKind::Auto || t.maxKind == MaxKind::MaxContent; },
              [](const TrackNeed& c) { return c.maxContent; });
        g = end;
    }
    // Items crossing flexible tracks raise those tracks in proportion to their factors.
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
                const float part = flexSum > 0.0f ? t.maxValue / flexSum : 1.0f / static_cast<float>(flexCount);
                t.planned = std::max(t.planned, extra * part);
            }
        }
    }
    ApplyPlanned(tracks, true);
    for (Track& t : tracks) {
        if (std::isinf(t.growth) || t.growth < t.base) {
            t.growth = std::isinf(t.growth) ? t.base : std::max(t.growth, t.base);
        }
        if (t.maxKind == MaxKind::Flex) {
            t.growth = t.base;
        }
    }

    const float gaps = tracks.empty() ? 0.0f : gap * static_cast<float>(tracks.size() - 1);
    auto sumBase = [&]() {
        float s = gaps;
        for (const Track& t : tracks) {
            s += t.base;
        }
        return s;
    };
    // Maximize: free space raises base sizes up to the growth limits.
    float free = mode == SizingMode::MaxContent ? kInf
                 : mode == SizingMode::MinContent ? 0.0f
                                                 : (Definite(available) ? available - sumBase() : 0.0f);
    if (std::isinf(free)) {
        for (Track& t : tracks) {
            t.base = std::max(t.base, t.growth);
        }
    } else {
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
    // Flexible tracks.
    bool anyFlex = false;
    for (const Track& t : tracks) {
        anyFlex = anyFlex || t.maxKind == MaxKind::Flex;
    }
    if (anyFlex && mode != SizingMode::MinContent) {
        float fr = 0.0f;
        if (mode == SizingMode::Definite && Definite(available)) {
            fr = FindFrSize(tracks, 0, static_cast<int>(tracks.size()), available, gap);
        } else {
            for (const Track& t : tracks) {
                if (t.maxKind == MaxKind::Flex) {
                    fr = std::max(fr, t.maxValue > 1.0f ? t.base / t.maxValue : t.base);
                }
            }
            for (std::size_t i : flexing) {
                const TrackNeed& c = items[i];
                fr = std::max(fr, FindFrSize(tracks, c.start, c.span, c.maxContent, gap));
            }
        }
        for (Track& t : tracks) {
            if (t.maxKind == MaxKind::Flex) {
                t.base = std::max(t.base, fr * t.maxValue);
            }
        }
    }
    // Stretch auto tracks into what is still free.
    if (stretchAuto && mode == SizingMode::Definite && Definite(available)) {
        const float left = available - sumBase();
        std::size_t autos = 0;
        for (const Track& t : tracks) {
            autos += t.maxKind == MaxKind::Auto ? 1 : 0;
        }
        if (left > 0.0f && autos > 0) {
            for (Track& t : tracks) {
                if (t.maxKind == MaxKind::Auto) {
                    t.base += left / static_cast<float>(autos);
                }
            }
        }
    }
}

std::vector<Track> MakeTracks(const GridLayout& gl, bool columns, int count, int offset, float basis,
                              const LayoutContext& ctx) {
    const std::vector<GridTrackSize>& defs = columns ? gl.columns : gl.rows;
    const GridTrackSize& implicitDef = columns ? gl.autoColumns : gl.autoRows;
    std::vector<Track> tracks(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const int k = i - offset;
        const GridTrackSize& def = (k >= 0 && k < static_cast<int>(defs.size())) ? defs[static_cast<std::size_t>(k)]
                                                                               : implicitDef;
        tracks[static_cast<std::size_t>(i)] = MakeTrack(def, basis, ctx);
    }
    return tracks;
}

// Width contributions of the items to the column tracks.
std::vector<TrackNeed> ColumnContributions(const Placement& p, const LayoutContext& ctx) {
    std::vector<TrackNeed> out;
    out.reserve(p.items.size());
    for (const GridItemState& it : p.items) {
        Element& c = *it.element;
        TrackNeed k;
        k.start = it.column;
        k.span = it.columnSpan;
        k.minContent = Engine::Contribution(c, IntrinsicKind::Min, ctx);
        k.maxContent = Engine::Contribution(c, IntrinsicKind::Max, ctx);
        k.minimum = k.minContent;
        if (c.GetWidth().IsAuto() || c.GetWidth().unit == DimensionUnit::Percent) {
            const Box b = Engine::ResolveBox(c, kNaN, ctx);
            if (!c.GetMinWidth().IsAuto()) {
                k.minimum = Engine::MinSize(c, c.GetMinWidth(), kNaN, b.PadBorderH(), ctx) + b.ml + b.mr;
            } else if (Engine::IsScrollContainer(c)) {
                k.minimum = b.PadBorderH() + b.ml + b.mr;
            }
        }
        out.push_back(k);
    }
    return out;
}

float TrackSpan(const std::vector<float>& sizes, int start, int span, float gap) {
    float s = gap * static_cast<float>(span - 1);
    for (int k = 0; k < span; ++k) {
        s += sizes[static_cast<std::size_t>(start + k)];
    }
    return s;
}

GridAlign SelfAlign(GridAlign self, GridAlign items) {
    return self == GridAlign::Auto ? (items == GridAlign::Auto ? GridAlign::Stretch : items) : self;
}

// Track offsets after distributing the free space with justify/align-content.
std::vector<float> TrackPositions(const std::vector<float>& sizes, float gap, float available, int distribution) {
    std::vector<float> pos(sizes.size());
    float total = sizes.empty() ? 0.0f : gap * static_cast<float>(sizes.size() - 1);
    for (float s : sizes) {
        total += s;
    }
    const float free = available - total;
    float lead = 0.0f;
    float between = 0.0f;
    const std::size_t n = sizes.size();
    if (free > 0.0f && n > 0) {
        switch (distribution) {
            case 1: lead = free; break;
            case 2: lead = free / 2.0f; break;
            case 3: between = n > 1 ? free / static_cast<float>(n - 1) : 0.0f; break;
            case 4: between = free / static_cast<float>(n); lead = between / 2.0f; break;
            case 5: between = free / static_cast<float>(n + 1); lead = between; break;
            default: break;
        }
    }
    float p = lead;
    for (std::size_t i = 0; i < n; ++i) {
        pos[i] = p;
        p += sizes[i] + gap + between;
    }
    return pos;
}

// 0 start, 1 end, 2 center, 3 between, 4 around, 5 evenly.
int FromJustify(JustifyContent j) {
    switch (j) {
        case JustifyContent::FlexEnd:
        case JustifyContent::End:
        case JustifyContent::Right: return 1;
        case JustifyContent::Center: return 2;
        case JustifyContent::SpaceBetween: return 3;
        case JustifyContent::SpaceAround: return 4;
        case JustifyContent::SpaceEvenly: return 5;
        default: return 0;
    }
}

int FromAlign(AlignContent a) {
    switch (a) {
        case AlignContent::FlexEnd:
        case AlignContent::End: return 1;
        case AlignContent::Center: return 2;
        case AlignContent::SpaceBetween: return 3;
        case AlignContent::SpaceAround: return 4;
        case AlignContent::SpaceEvenly: return 5;
        default: return 0;
    }
}

}  // namespace

bool Engine::GridRowsDependOnHeight(const Element& e) {
    const GridLayout& gl = SettingsOf(e);
    auto depends = [](const GridTrackSize& t) {
        switch (t.kind) {
            case GridTrackKind::Fixed: return t.value.unit == DimensionUnit::Percent;
            case GridTrackKind::Auto:
            case GridTrackKind::MinContent:
            case GridTrackKind::MaxContent: return false;
            default: return true;  // fractions, minmax() and fit-content() share definite free space
        }
    };
    if (gl.alignContent == AlignContent::Stretch || gl.rowGap.unit == DimensionUnit::Percent || depends(gl.autoRows)) {
        return true;
    }
    return std::any_of(gl.rows.begin(), gl.rows.end(), depends);
}

void Engine::LayoutGrid(Element& e, const Box&, const ContentKey& key, const LayoutContext& ctx,
                        ContentResult& out) {
    const GridLayout& gl = SettingsOf(e);
    GridState& st = PrepareState<GridState>(N(e));
    const float innerW = key.innerWidth;
    const float innerH = key.innerHeight;

    Placement p;
    PlaceItems(e, e.Children(), p);
    st.columnGap = Engine::Gap(gl.columnGap, innerW, ctx);
    st.rowGap = Engine::Gap(gl.rowGap, innerH, ctx);

    std::vector<Track> cols = MakeTracks(gl, true, p.columns, p.columnOffset, innerW, ctx);
    SizeTracks(cols, ColumnContributions(p, ctx), innerW, SizingMode::Definite, st.columnGap,
               gl.justifyContent == JustifyContent::Stretch);
    st.columnSizes.resize(cols.size());
    for (std::size_t i = 0; i < cols.size(); ++i) {
        st.columnSizes[i] = cols[i].base;
    }

    // Heights of the items at the widths of their areas.
    std::vector<TrackNeed> rowContrib;
    rowContrib.reserve(p.items.size());
    for (GridItemState& it : p.items) {
        Element& c = *it.element;
        const float areaW = TrackSpan(st.columnSizes, it.column, it.columnSpan, st.columnGap);
        const Box cb = ResolveBox(c, areaW, ctx);
        const GridAlign justify = SelfAlign(ItemOf(c).justifySelf, gl.justifyItems);
        SizingInput mc;
        if (justify == GridAlign::Stretch && c.width_.IsAuto() && !cb.mlAuto && !cb.mrAuto) {
            const float minW = std::max(cb.PadBorderH(), MinSize(c, c.minWidth_, areaW, cb.PadBorderH(), ctx));
            const float maxW = MaxSize(c, c.maxWidth_, areaW, cb.PadBorderH(), ctx);
            mc.width = {SizeMode::Exact, std::max(minW, std::min(areaW - cb.ml - cb.mr, maxW))};
        } else {
            mc.width = {SizeMode::FitContent, areaW};
        }
        mc.height = {SizeMode::MaxContent, kInf};
        mc.percentWidth = areaW;
        const Size2D<float> s = MeasureBox(c, mc, ctx);
        it.width = s.width;
        it.height = s.height;
        TrackNeed k;
        k.start = it.row;
        k.span = it.rowSpan;
        k.minContent = k.maxContent = k.minimum = s.height + cb.mt + cb.mb;
        rowContrib.push_back(k);
    }
    std::vector<Track> rows = MakeTracks(gl, false, p.rows, p.rowOffset, innerH, ctx);
    SizeTracks(rows, rowContrib, innerH, std::isnan(innerH) ? SizingMode::MaxContent : SizingMode::Definite, st.rowGap,
               gl.alignContent == AlignContent::Stretch);
    st.rowSizes.resize(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        st.rowSizes[i] = rows[i].base;
    }
    st.items = std::move(p.items);

    out.contentWidth = TrackSpan(st.columnSizes, 0, static_cast<int>(st.columnSizes.size()), st.columnGap);
    out.contentHeight = TrackSpan(st.rowSizes, 0, static_cast<int>(st.rowSizes.size()), st.rowGap);
    if (st.columnSizes.empty()) {
        out.contentWidth = 0.0f;
    }
    if (st.rowSizes.empty()) {
        out.contentHeight = 0.0f;
    }
    for (const GridItemState& it : st.items) {
        if (it.row == 0) {
            const Box cb = ResolveBox(*it.element, innerW, ctx);
            out.baseline = cb.mt + BaselineOf(*it.element);
            break;
        }
    }
}

void Engine::ArrangeGrid(Element& e, const Box& box, float innerW, float innerH, const LayoutContext& ctx) {
    const GridLayout& gl = SettingsOf(e);
    const GridState& st = std::get<GridState>(N(e).container->state);
    const std::vector<float> colPos = TrackPositions(st.columnSizes, st.columnGap, innerW, FromJustify(gl.justifyContent));
    const std::vector<float> rowPos = TrackPositions(st.rowSizes, st.rowGap, innerH, FromAlign(gl.alignContent));
    for (const GridItemState& it : st.items) {
        Element& c = *it.element;
        const float areaX = colPos[static_cast<std::size_t>(it.column)];
        const float areaY = rowPos[static_cast<std::size_t>(it.row)];
        const float areaW = colPos[static_cast<std::size_t>(it.column + it.columnSpan - 1)] +
                            st.columnSizes[static_cast<std::size_t>(it.column + it.columnSpan - 1)] - areaX;
        const float areaH = rowPos[static_cast<std::size_t>(it.row + it.rowSpan - 1)] +
                            st.rowSizes[static_cast<std::size_t>(it.row + it.rowSpan - 1)] - areaY;
        const Box cb = ResolveBox(c, areaW, ctx);
        const GridItem& gi = ItemOf(c);
        const GridAlign justify = SelfAlign(gi.justifySelf, gl.justifyItems);
        const GridAlign align = SelfAlign(gi.alignSelf, gl.alignItems);

        float w = it.width;
        float h = it.height;
        // A stretched item fills its area, whose size is definite.
        const bool stretched = align == GridAlign::Stretch && c.height_.IsAuto() && !cb.mtAuto && !cb.mbAuto;
        if (stretched) {
            const float minH = std::max(cb.PadBorderV(), MinSize(c, c.minHeight_, areaH, cb.PadBorderV(), ctx));
            const float maxH = MaxSize(c, c.maxHeight_, areaH, cb.PadBorderV(), ctx);
            h = std::max(minH, std::min(areaH - cb.mt - cb.mb, maxH));
        }
        auto place = [](float area, float size, float mStart, float mEnd, bool autoStart, bool autoEnd, GridAlign a) {
            const float free = area - size - mStart - mEnd;
            if (autoStart || autoEnd) {
                if (free <= 0.0f) {
                    return mStart;
                }
                return mStart + ((autoStart && autoEnd) ? free / 2.0f : (autoStart ? free : 0.0f));
            }
            switch (a) {
                case GridAlign::End: return area - size - mEnd;
                case GridAlign::Center: return mStart + free / 2.0f;
                default: return mStart;
            }
        };
        Rect2D<float> r{box.InsetLeft() + areaX + place(areaW, w, cb.ml, cb.mr, cb.mlAuto, cb.mrAuto, justify),
                        box.InsetTop() + areaY + place(areaH, h, cb.mt, cb.mb, cb.mtAuto, cb.mbAuto, align), w, h};
        ArrangeChild(e, c, r, areaW, areaH, stretched, ctx);
    }
    ArrangeOutOfFlow(e, box, innerW, innerH, ctx, [](std::size_t, Element&, float& sx, float& sy) {
        sx = 0.0f;
        sy = 0.0f;
    });
}

void Engine::IntrinsicGrid(Element& e, const LayoutContext& ctx, float& minW, float& maxW) {
    const GridLayout& gl = SettingsOf(e);
    Placement p;
    PlaceItems(e, e.Children(), p);
    const float gap = Engine::Gap(gl.columnGap, kNaN, ctx);
    const std::vector<TrackNeed> contrib = ColumnContributions(p, ctx);
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<Track> cols = MakeTracks(gl, true, p.columns, p.columnOffset, kNaN, ctx);
        SizeTracks(cols, contrib, kNaN, pass == 0 ? SizingMode::MinContent : SizingMode::MaxContent, gap, false);
        float total = cols.empty() ? 0.0f : gap * static_cast<float>(cols.size() - 1);
        for (const Track& t : cols) {
            total += t.base;
        }
        (pass == 0 ? minW : maxW) = total;
    }
}

}  // namespace TavixCanvas::CSSLayout::csslayout_internal
