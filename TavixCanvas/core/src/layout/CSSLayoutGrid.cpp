// Layout engine: grid (CSS Grid Layout). Placement (section 8: explicit lines,
// spans, automatic placement), the grid layout algorithm (12.1: columns, then the
// items' heights in them, then rows; the track sizing itself is in
// CSSLayoutGridTracks.cpp) and the alignment of the items in their areas (10).
#include <algorithm>
#include <climits>

#include "CSSLayoutAlgorithms.h"
#include "CSSLayoutGridTracks.h"

namespace TavixCanvas::CSSLayout::csslayout_internal::grid {

namespace {

// Returns a reference in both cases: the element's own grid settings, or one static default object
// shared by the elements that have none. Callers can therefore read the fields without a null
// check.
const GridLayout& SettingsOf(const Element& e)
{
    static const GridLayout defaults;
    const GridLayout* g = e.GetLayout().Grid();
    return g ? *g : defaults;
}

// Does the same for a child's item settings, so a child without grid settings goes through line
// resolution and alignment with the default GridItem.
const GridItem& ItemOf(const Element& e)
{
    static const GridItem defaults;
    const GridItem* g = e.GetItem().Grid();
    return g ? *g : defaults;
}

// ----- placement

struct AxisPlacement {
    // Meaningful when definite is true; otherwise automatic placement picks the track and ignores
    // this value. Negative starts are shifted to zero or above by the offsets before the occupancy
    // grid sees them.
    int start = 0; // 0-based track index (negative: before the explicit grid)
    int span = 1;
    bool definite = false;
};

// INT_MIN lies far outside the clamped range of line numbers, so it cannot be mistaken for a
// resolved index.
constexpr int kAutoLine = INT_MIN;
// Lines and spans beyond this are clamped, so that placement stays bounded.
constexpr int kMaxLine = 10000;

// 0-based index of a line, or kAutoLine.
int LineIndex(const GridLine& l, int explicitCount, const std::vector<std::vector<std::string>>& names)
{
    // Clamping first also makes the later negation of a negative count safe from integer overflow.
    const int value = std::clamp(l.value, -kMaxLine, kMaxLine);
    if (!l.name.empty()) {
        std::vector<int> found;
        for (int i = 0; i < static_cast<int>(names.size()) && i <= explicitCount; ++i) {
            for (const auto& n : names[static_cast<std::size_t>(i)]) {
                if (n == l.name) {
                    found.push_back(i);
                    // A line counts once for a name, even if its list repeats that name; otherwise
                    // the nth match would be off.
                    break;
                }
            }
        }
        // A name without a number means its first occurrence.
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
    // Negative lines count back from the last explicit line. With three tracks, -1 gives 3 (the
    // end line), -4 gives 0 and -5 gives -1, which lies before the explicit grid.
    if (value < 0) {
        return explicitCount + 1 + value;
    }
    // A plain line value of zero names no line, so it is treated as automatic.
    return kAutoLine;
}

// Turns a start and an end setting into one start and span. Two lines fix both; one line takes its
// span from the other side, or 1; no line leaves the start to automatic placement. When both sides
// are spans, the start side's span wins.
AxisPlacement ResolveAxis(const GridLine& s, const GridLine& e, int explicitCount,
                          const std::vector<std::vector<std::string>>& names)
{
    AxisPlacement p;
    auto line = [&](const GridLine& l) {
        if (l.kind != GridLineKind::Line) {
            return kAutoLine;
        }
        const int v = LineIndex(l, explicitCount, names);
        // LineIndex can add the explicit track count, so its result is clamped again. The
        // automatic marker must skip the clamp, or it would turn into line -10000.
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
    // A width of at least 1 gives automatic placement a track to use even when the grid defines
    // none in this axis.
    explicit Occupancy(int width) : width_(std::max(1, width)) { }
    int Width() const { return width_; }
    int Height() const { return height_; }
    // The cells are stored row by row, so a new width changes where each row begins. The rows are
    // copied one at a time into a larger buffer instead of resizing the old one. The width never
    // shrinks.
    void Widen(int width)
    {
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
    // Tells whether an area is unoccupied. Rows below the current height count as free, because
    // the grid can grow that way, but columns past the width do not: a caller that wants them must
    // call Widen first. Both indices must be zero or more.
    bool Free(int major, int minor, int majorSpan, int minorSpan) const
    {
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
    // Grows the grid to hold the area and fills it. Widening comes first, so that the resize for
    // new rows uses the final row width. Cells already marked may be marked again, which lets
    // items with explicit positions overlap.
    void Mark(int major, int minor, int majorSpan, int minorSpan)
    {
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
    // Holds the in-flow children in child order. The resolved lines and the flow positions use the
    // same indexes, so nothing may reorder or drop entries between these steps.
    StateVector<GridItemState> items;
    int columns = 0; // tracks in the final grid
    int rows = 0;
    // Added to a track index counted from the explicit grid, this gives the index in the final
    // grid. It is zero or positive.
    int columnOffset = 0; // implicit tracks before the explicit grid
    int rowOffset = 0;
};

// One item's area along the flow: major is the row axis for row flow.
struct FlowPosition {
    // Stays at -1 until a line setting or the placement algorithm gives it a value; the same holds
    // for minor.
    int major = -1;
    int majorSpan = 1;
    int minor = -1;
    int minorSpan = 1;
    bool majorDefinite = false;
    bool minorDefinite = false;
};

// The placement algorithm (8.5) along the flow, over an occupancy grid.
class AutoPlacement {
public:
    AutoPlacement(std::vector<FlowPosition> items, int minorCount, bool dense)
        : items_(std::move(items)), occupied_(minorCount), minorCount_(minorCount), dense_(dense)
    { }

    // Step 1: items with both positions given.
    void PlaceDefinite()
    {
        for (FlowPosition& p : items_) {
            if (p.majorDefinite && p.minorDefinite) {
                occupied_.Mark(p.major, p.minor, p.majorSpan, p.minorSpan);
            }
        }
    }

    // Step 2: items locked to a major line, at the first free place along it
    // (after the last such item of the line unless dense).
    void PlaceLockedToMajor()
    {
        // Remembers, for each major line, where the last item locked to it ended. Without dense
        // packing, a later item then cannot fill a gap before an earlier one.
        std::vector<int> lineCursor;
        for (FlowPosition& p : items_) {
            if (!p.majorDefinite || p.minorDefinite) {
                continue;
            }
            if (static_cast<int>(lineCursor.size()) <= p.major) {
                lineCursor.resize(static_cast<std::size_t>(p.major) + 1, 0);
            }
            int m = dense_ ? 0 : lineCursor[static_cast<std::size_t>(p.major)];
            while (!occupied_.Free(p.major, m, p.majorSpan, p.minorSpan)) {
                // Free rejects areas past the width, so the grid is widened as soon as the search
                // reaches the edge, which lets the loop end. With two columns both taken, a span
                // of 1 fails at 0 and 1, the width becomes 3, and column 2 is free.
                if (m + p.minorSpan >= occupied_.Width()) {
                    occupied_.Widen(m + p.minorSpan + 1);
                }
                ++m;
            }
            p.minor = m;
            occupied_.Mark(p.major, m, p.majorSpan, p.minorSpan);
            lineCursor[static_cast<std::size_t>(p.major)] = m + p.minorSpan;
        }
    }

    // Step 3: the minor tracks of the implicit grid are fixed from here on.
    void FixMinorTracks()
    {
        // Takes over the tracks added for locked items. Three single-track items locked to the
        // first row of a two-column grid leave a width of 3, and the remaining items can use that
        // third column too.
        minorCount_ = std::max(minorCount_, occupied_.Width());
        occupied_.Widen(minorCount_);
    }

    // Step 4: the remaining items, with the placement cursor.
    void PlaceRemaining()
    {
        int curMajor = 0;
        int curMinor = 0;
        for (FlowPosition& p : items_) {
            // Items with a definite major position already have their cells from the first two
            // steps.
            if (p.majorDefinite) {
                continue;
            }
            if (p.minorDefinite) {
                // Dense packing searches from the first line again. Otherwise the cursor must not
                // move backwards: if it stands at minor 2 and the item is fixed to minor 0, the
                // search begins on the next major line.
                if (dense_) {
                    curMajor = 0;
                } else if (p.minor < curMinor) {
                    ++curMajor;
                }
                curMinor = p.minor;
                // Ends at the latest below the occupied rows, where Free finds nothing in the way.
                while (!occupied_.Free(curMajor, curMinor, p.majorSpan, p.minorSpan)) {
                    ++curMajor;
                }
                p.major = curMajor;
            } else {
                if (dense_) {
                    curMajor = 0;
                    curMinor = 0;
                }
                FindFreeArea(p, curMajor, curMinor);
                p.major = curMajor;
                p.minor = curMinor;
            }
            occupied_.Mark(p.major, p.minor, p.majorSpan, p.minorSpan);
            // Steps past the item just placed so that the next one is searched for after it. Dense
            // mode resets the cursor anyway, and an item with a fixed minor position leaves the
            // cursor on its own track.
            if (!dense_ && !p.minorDefinite) {
                curMinor += p.minorSpan;
            }
        }
    }

    const std::vector<FlowPosition>& Items() const { return items_; }
    int MinorCount() const { return minorCount_; }

private:
    // Moves the cursor to the first free area from it, line by line.
    void FindFreeArea(const FlowPosition& p, int& curMajor, int& curMinor) const
    {
        for (;;) {
            for (; curMinor + p.minorSpan <= occupied_.Width(); ++curMinor) {
                if (occupied_.Free(curMajor, curMinor, p.majorSpan, p.minorSpan)) {
                    return;
                }
            }
            ++curMajor;
            curMinor = 0;
        }
    }

    std::vector<FlowPosition> items_;
    Occupancy occupied_;
    int minorCount_;
    bool dense_;
};

// Both axes of an item's area as its line settings give them (8.3).
struct LinePlacement {
    AxisPlacement col;
    AxisPlacement row;
};

bool IsRowFlow(GridAutoFlow f)
{
    return f == GridAutoFlow::Row || f == GridAutoFlow::RowDense;
}

// 8.3: the items' lines from their settings, in child order; lines before the
// explicit grid give it implicit tracks at its start (the offsets).
std::vector<LinePlacement> ResolveItemLines(const Element& e, const GridLayout& gl, Placement& out)
{
    const int explicitCols = static_cast<int>(gl.columns.size());
    const int explicitRows = static_cast<int>(gl.rows.size());
    std::vector<LinePlacement> lines;
    lines.reserve(e.Children().size());
    out.items.clear();
    out.items.reserve(e.Children().size());
    // Starting from zero means that only negative starts create leading tracks. A smallest start
    // of -2 gives an offset of 2, and the first explicit track becomes index 2 of the final grid.
    int minCol = 0;
    int minRow = 0;
    for (auto& cp : e.Children()) {
        // Children out of flow take no cells and get no item state; Arrange hands them to the
        // positioned layout at its end.
        if (!InFlow(*cp)) {
            continue;
        }
        const GridItem& gi = ItemOf(*cp);
        LinePlacement p{ResolveAxis(gi.columnStart, gi.columnEnd, explicitCols, gl.columnLineNames),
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
        lines.push_back(p);
    }
    out.columnOffset = -minCol;
    out.rowOffset = -minRow;
    return lines;
}

// The resolved lines along the flow (major: rows for row flow), shifted past the
// implicit tracks at the start; `minorCount` grows to hold every minor span.
std::vector<FlowPosition> ToFlowPositions(const std::vector<LinePlacement>& lines, bool rowFlow, int majorOffset,
                                          int minorOffset, int& minorCount)
{
    std::vector<FlowPosition> flow(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const AxisPlacement& ma = rowFlow ? lines[i].row : lines[i].col;
        const AxisPlacement& mi = rowFlow ? lines[i].col : lines[i].row;
        FlowPosition& f = flow[i];
        f.majorDefinite = ma.definite;
        f.minorDefinite = mi.definite;
        f.major = ma.definite ? ma.start + majorOffset : -1;
        f.minor = mi.definite ? mi.start + minorOffset : -1;
        f.majorSpan = ma.span;
        f.minorSpan = mi.span;
        // A definite item needs its end to fit, an automatic one just its span. With two explicit
        // columns, an automatic item spanning 4 raises the count to 4.
        minorCount = std::max(minorCount, mi.definite ? f.minor + f.minorSpan : f.minorSpan);
    }
    return flow;
}

// The placed items' areas back in columns and rows, and the final grid's size.
void RecordAreas(const std::vector<FlowPosition>& placed, bool rowFlow, int majorCount, int minorCount, Placement& out)
{
    for (const FlowPosition& f : placed) {
        majorCount = std::max(majorCount, f.major + f.majorSpan);
        minorCount = std::max(minorCount, f.minor + f.minorSpan);
    }
    for (std::size_t i = 0; i < placed.size(); ++i) {
        GridItemState& st = out.items[i];
        const FlowPosition& f = placed[i];
        st.row = rowFlow ? f.major : f.minor;
        st.rowSpan = rowFlow ? f.majorSpan : f.minorSpan;
        st.column = rowFlow ? f.minor : f.major;
        st.columnSpan = rowFlow ? f.minorSpan : f.majorSpan;
    }
    out.rows = rowFlow ? majorCount : minorCount;
    out.columns = rowFlow ? minorCount : majorCount;
}

// 8.5: the grid item placement algorithm, over the lines resolved first (8.3).
void PlaceItems(const Element& e, Placement& out)
{
    const GridLayout& gl = SettingsOf(e);
    const bool rowFlow = IsRowFlow(gl.autoFlow);
    const bool dense = gl.autoFlow == GridAutoFlow::RowDense || gl.autoFlow == GridAutoFlow::ColumnDense;
    const std::vector<LinePlacement> lines = ResolveItemLines(e, gl, out);

    const int majorOffset = rowFlow ? out.rowOffset : out.columnOffset;
    const int minorOffset = rowFlow ? out.columnOffset : out.rowOffset;
    const int explicitMajor = static_cast<int>(rowFlow ? gl.rows.size() : gl.columns.size());
    const int explicitMinor = static_cast<int>(rowFlow ? gl.columns.size() : gl.rows.size());
    // Starts from the explicit tracks plus the implicit ones before them; ToFlowPositions raises
    // it through the reference, so it must run before the occupancy grid is built with this width.
    int minorCount = explicitMinor + minorOffset;
    std::vector<FlowPosition> flow = ToFlowPositions(lines, rowFlow, majorOffset, minorOffset, minorCount);

    AutoPlacement placement(std::move(flow), minorCount, dense);
    placement.PlaceDefinite();
    placement.PlaceLockedToMajor();
    placement.FixMinorTracks();
    placement.PlaceRemaining();
    RecordAreas(placement.Items(), rowFlow, explicitMajor + majorOffset, placement.MinorCount(), out);
}

// ----- tracks and what the items need of them

std::vector<Track> MakeTracks(const GridLayout& gl, bool columns, int count, int offset, float basis,
                              const LayoutContext& ctx)
{
    const std::vector<GridTrackSize>& defs = columns ? gl.columns : gl.rows;
    const GridTrackSize& implicitDef = columns ? gl.autoColumns : gl.autoRows;
    std::vector<Track> tracks(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        // Maps a final index back to the explicit list. With an offset of 1, three definitions and
        // five tracks, index 0 maps to -1 and index 4 to 3; both fall outside the list and use the
        // implicit size, while 1 to 3 use the definitions in order.
        const int k = i - offset;
        const GridTrackSize& def =
            (k >= 0 && k < static_cast<int>(defs.size())) ? defs[static_cast<std::size_t>(k)] : implicitDef;
        tracks[static_cast<std::size_t>(i)] = MakeTrack(def, basis, ctx);
    }
    return tracks;
}

// Width contributions of the items to the column tracks (12.5: the minimum
// contribution of an item with an automatic minimum is its min-content one).
std::vector<TrackNeed> ColumnContributions(LayoutTree& tree, const Placement& p)
{
    const LayoutContext& ctx = tree.Context();
    std::vector<TrackNeed> out;
    out.reserve(p.items.size());
    for (const GridItemState& it : p.items) {
        Element& c = *it.element;
        TrackNeed k;
        k.start = it.column;
        k.span = it.columnSpan;
        const Widths w = tree.Contributions(c);
        k.minContent = w.min;
        k.maxContent = w.max;
        k.minimum = k.minContent;
        // A definite width keeps its min-content contribution as the minimum. For automatic and
        // percentage widths, an explicit min-width takes its place, and a scroll container counts
        // just its padding, border and margins, so its column can become narrower than its
        // content.
        if (c.GetWidth().IsAuto() || c.GetWidth().unit == DimensionUnit::Percent) {
            const Box b = ResolveBox(c, kNaN, ctx);
            if (!c.GetMinWidth().IsAuto()) {
                k.minimum = MinSize(c, c.GetMinWidth(), kNaN, b.PadBorderH(), ctx) + b.ml + b.mr;
            } else if (IsScrollContainer(c)) {
                k.minimum = b.PadBorderH() + b.ml + b.mr;
            }
        }
        out.push_back(k);
    }
    return out;
}

// Adds up the tracks and the gaps between them: three tracks of 100 with a gap of 10 give 320. The
// span must be at least 1, since zero would yield a negative gap, which is why Layout tests for
// empty tracks before calling it.
float TrackSpan(const StateVector<float>& sizes, int start, int span, float gap)
{
    float s = gap * static_cast<float>(span - 1);
    for (int k = 0; k < span; ++k) {
        s += sizes[static_cast<std::size_t>(start + k)];
    }
    return s;
}

// The item's own value wins, then the container's; if both are automatic, the item stretches.
GridAlign SelfAlign(GridAlign self, GridAlign items)
{
    return self == GridAlign::Auto ? (items == GridAlign::Auto ? GridAlign::Stretch : items) : self;
}

// Track offsets after distributing the free space with justify/align-content.
std::vector<float> TrackPositions(const StateVector<float>& sizes, float gap, float available, int distribution)
{
    std::vector<float> pos(sizes.size());
    float total = sizes.empty() ? 0.0f : gap * static_cast<float>(sizes.size() - 1);
    for (float s : sizes) {
        total += s;
    }
    // Take two tracks of 100 with a gap of 10 in 300, which leaves 90 free. The second track
    // starts at 200 for end and for between, at 155 for center, at 177.5 for around and at 170 for
    // evenly.
    const float free = available - total;
    float lead = 0.0f;
    float between = 0.0f;
    const std::size_t n = sizes.size();
    // Without free space the tracks are packed from zero. An available size of NaN ends up here as
    // well, because comparing NaN with zero is false.
    if (free > 0.0f && n > 0) {
        switch (distribution) {
        case 1: lead = free; break;
        case 2: lead = free / 2.0f; break;
        case 3: between = n > 1 ? free / static_cast<float>(n - 1) : 0.0f; break;
        case 4:
            between = free / static_cast<float>(n);
            lead = between / 2.0f;
            break;
        case 5:
            between = free / static_cast<float>(n + 1);
            lead = between;
            break;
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
int FromJustify(JustifyContent j)
{
    switch (j) {
    case JustifyContent::FlexEnd:
    case JustifyContent::End:
    case JustifyContent::Right: return 1;
    case JustifyContent::Center: return 2;
    case JustifyContent::SpaceBetween: return 3;
    case JustifyContent::SpaceAround: return 4;
    case JustifyContent::SpaceEvenly: return 5;
    // Stretch also maps to start: SizeColumns has passed it to SizeTracks by then, so the
    // positions need nothing more. FromAlign treats it the same way for rows.
    default: return 0;
    }
}

int FromAlign(AlignContent a)
{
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

} // namespace

// Tells whether the row sizes can change once the container's height is known. Of the
// align-content values only stretch counts here, because the others move the rows in Arrange
// without resizing them. The implicit row size is tested even if no implicit row exists, so the
// answer may be true without need.
bool DependsOnHeight(const Element& e)
{
    const GridLayout& gl = SettingsOf(e);
    auto depends = [](const GridTrackSize& t) {
        switch (t.kind) {
        case GridTrackKind::Fixed: return t.value.unit == DimensionUnit::Percent;
        case GridTrackKind::Auto:
        case GridTrackKind::MinContent:
        case GridTrackKind::MaxContent: return false;
        default: return true; // fractions, minmax() and fit-content() share definite free space
        }
    };
    if (gl.alignContent == AlignContent::Stretch || gl.rowGap.unit == DimensionUnit::Percent || depends(gl.autoRows)) {
        return true;
    }
    return std::any_of(gl.rows.begin(), gl.rows.end(), depends);
}

namespace {

// 12.1 step 1: the columns, from the items' width contributions.
void SizeColumns(LayoutTree& tree, const GridLayout& gl, const Placement& p, float innerW, GridState& st)
{
    std::vector<Track> cols = MakeTracks(gl, true, p.columns, p.columnOffset, innerW, tree.Context());
    SizeTracks(cols, ColumnContributions(tree, p), innerW, SizingMode::Definite, st.columnGap,
               gl.justifyContent == JustifyContent::Stretch);
    st.columnSizes.resize(cols.size());
    for (std::size_t i = 0; i < cols.size(); ++i) {
        st.columnSizes[i] = cols[i].base;
    }
}

// 12.1 step 2: the height each item needs at the width of its area, as the row
// contributions; the first row's first item gives the baseline.
std::vector<TrackNeed> MeasureItemHeights(LayoutTree& tree, const GridLayout& gl, Placement& p, GridState& st,
                                          float innerW, float& baseline)
{
    const LayoutContext& ctx = tree.Context();
    std::vector<TrackNeed> rowContrib;
    rowContrib.reserve(p.items.size());
    baseline = kNaN;
    for (GridItemState& it : p.items) {
        Element& c = *it.element;
        const float areaW = TrackSpan(st.columnSizes, it.column, it.columnSpan, st.columnGap);
        const Box cb = ResolveBox(c, areaW, ctx);
        const GridAlign justify = SelfAlign(ItemOf(c).justifySelf, gl.justifyItems);
        SizingInput mc;
        // Stretching needs an automatic width and no automatic margins, because such margins take
        // up the free space themselves in PlaceInArea. Other items are fitted to their content
        // within the area.
        if (justify == GridAlign::Stretch && c.GetWidth().IsAuto() && !cb.mlAuto && !cb.mrAuto) {
            const float minW = std::max(cb.PadBorderH(), MinSize(c, c.GetMinWidth(), areaW, cb.PadBorderH(), ctx));
            const float maxW = MaxSize(c, c.GetMaxWidth(), areaW, cb.PadBorderH(), ctx);
            // The minimum is applied last and so wins over the maximum. An area of 200 with
            // margins of 10 on both sides gives 180; a maximum of 150 lowers that to 150, and a
            // minimum of 160 raises it to 160.
            mc.width = {SizeMode::Exact, std::max(minW, std::min(areaW - cb.ml - cb.mr, maxW))};
        } else {
            mc.width = {SizeMode::FitContent, areaW};
        }
        // Rows have no size yet, so the item reports the height it takes by itself at this width.
        // Arrange may stretch it later.
        mc.height = {SizeMode::MaxContent, kInf};
        mc.percentWidth = areaW;
        const ChildSize m = tree.Measure(c, mc);
        it.width = m.width;
        it.height = m.height;
        // NaN marks a baseline not yet found, so the first item in child order that starts in row
        // 0 sets it. An item without a baseline of its own uses its bottom edge.
        if (std::isnan(baseline) && it.row == 0) {
            baseline = ResolveBox(c, innerW, ctx).mt + (std::isnan(m.baseline) ? m.height : m.baseline);
        }
        TrackNeed k;
        k.start = it.row;
        k.span = it.rowSpan;
        // The width is settled, so one height serves as minimum, min-content and max-content
        // contribution. Margins are included because the row has to hold them.
        k.minContent = k.maxContent = k.minimum = m.height + cb.mt + cb.mb;
        rowContrib.push_back(k);
    }
    return rowContrib;
}

// 12.1 step 3: the rows, from the items' heights.
void SizeRows(LayoutTree& tree, const GridLayout& gl, const Placement& p, const std::vector<TrackNeed>& rowContrib,
              float innerH, GridState& st)
{
    std::vector<Track> rows = MakeTracks(gl, false, p.rows, p.rowOffset, innerH, tree.Context());
    // A NaN height means the container's height is not known, so the rows are sized for their
    // content instead of sharing out a given space.
    SizeTracks(rows, rowContrib, innerH, std::isnan(innerH) ? SizingMode::MaxContent : SizingMode::Definite, st.rowGap,
               gl.alignContent == AlignContent::Stretch);
    st.rowSizes.resize(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        st.rowSizes[i] = rows[i].base;
    }
}

// 10.3, 10.4: the offset of an item in its area along one axis.
float PlaceInArea(float area, float size, float mStart, float mEnd, bool autoStart, bool autoEnd, GridAlign a)
{
    const float free = area - size - mStart - mEnd;
    if (autoStart || autoEnd) {
        // An item too large for its area gets nothing from its automatic margins and stays at the
        // start.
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
}

} // namespace

// Places the items, then sizes columns, measures heights and sizes rows, in that order because
// each step reads the result of the one before. Gaps, track sizes and measured items are kept in
// the element's GridState, which Arrange reads, so Layout must have run for the element first.
void Layout(LayoutTree& tree, Element& e, const ContentInput& in, ContentResult& out)
{
    const GridLayout& gl = SettingsOf(e);
    GridState& st = tree.FreshState<GridState>(e);
    const float innerW = in.InnerWidth();
    const float innerH = in.InnerHeight();

    Placement p;
    PlaceItems(e, p);
    st.columnGap = Gap(gl.columnGap, innerW, tree.Context());
    st.rowGap = Gap(gl.rowGap, innerH, tree.Context());
    SizeColumns(tree, gl, p, innerW, st);
    float baseline = kNaN;
    const std::vector<TrackNeed> rowContrib = MeasureItemHeights(tree, gl, p, st, innerW, baseline);
    SizeRows(tree, gl, p, rowContrib, innerH, st);
    // The measured widths and heights were written into these items, so the move has to come after
    // MeasureItemHeights; p.items is not used afterwards.
    st.items = std::move(p.items);

    out.contentWidth = st.columnSizes.empty()
        ? 0.0f
        : TrackSpan(st.columnSizes, 0, static_cast<int>(st.columnSizes.size()), st.columnGap);
    out.contentHeight =
        st.rowSizes.empty() ? 0.0f : TrackSpan(st.rowSizes, 0, static_cast<int>(st.rowSizes.size()), st.rowGap);
    out.baseline = baseline;
}

void Arrange(LayoutTree& tree, Element& e, const ArrangeInput& in)
{
    const LayoutContext& ctx = tree.Context();
    const GridLayout& gl = SettingsOf(e);
    const GridState& st = tree.KeptState<GridState>(e);
    // 10.5: the tracks in the content box, after justify- and align-content.
    const std::vector<float> colPos =
        TrackPositions(st.columnSizes, st.columnGap, in.innerWidth, FromJustify(gl.justifyContent));
    const std::vector<float> rowPos =
        TrackPositions(st.rowSizes, st.rowGap, in.innerHeight, FromAlign(gl.alignContent));
    for (const GridItemState& it : st.items) {
        Element& c = *it.element;
        const float areaX = colPos[static_cast<std::size_t>(it.column)];
        const float areaY = rowPos[static_cast<std::size_t>(it.row)];
        // The end comes from the last spanned track's position, so the area includes the gaps and
        // any distributed space in between. Two columns of 100 at 0 and 200 give a spanning item
        // an area of 300.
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
        const bool stretched = align == GridAlign::Stretch && c.GetHeight().IsAuto() && !cb.mtAuto && !cb.mbAuto;
        if (stretched) {
            const float minH = std::max(cb.PadBorderV(), MinSize(c, c.GetMinHeight(), areaH, cb.PadBorderV(), ctx));
            const float maxH = MaxSize(c, c.GetMaxHeight(), areaH, cb.PadBorderV(), ctx);
            // Uses the same order as for widths: the area less margins, limited by the maximum and
            // then raised to the minimum, which is never below padding plus border.
            h = std::max(minH, std::min(areaH - cb.mt - cb.mb, maxH));
        }
        // Track positions count from the content box, so the container's insets are added to reach
        // the item's final place.
        const Rect2D<float> r{
            in.box.InsetLeft() + areaX + PlaceInArea(areaW, w, cb.ml, cb.mr, cb.mlAuto, cb.mrAuto, justify),
            in.box.InsetTop() + areaY + PlaceInArea(areaH, h, cb.mt, cb.mb, cb.mtAuto, cb.mbAuto, align), w, h};
        tree.Place(e, c, r, areaW, areaH, stretched);
    }
    // The callback sets both coordinates to zero whichever child it is asked about, so the grid
    // tracks do not affect them.
    positioned::ArrangeOutOfFlow(tree, e, in, [](std::size_t, Element&, float& sx, float& sy) {
        sx = 0.0f;
        sy = 0.0f;
    });
}

// Intrinsic widths: the columns sized for min-content, then for max-content.
Widths Intrinsic(LayoutTree& tree, Element& e)
{
    const GridLayout& gl = SettingsOf(e);
    Placement p;
    PlaceItems(e, p);
    const float gap = Gap(gl.columnGap, kNaN, tree.Context());
    const std::vector<TrackNeed> contrib = ColumnContributions(tree, p);
    Widths w;
    for (int pass = 0; pass < 2; ++pass) {
        // SizeTracks writes its results into the tracks, so the second pass needs a new set; the
        // contributions are the same for both passes and are computed once.
        std::vector<Track> cols = MakeTracks(gl, true, p.columns, p.columnOffset, kNaN, tree.Context());
        SizeTracks(cols, contrib, kNaN, pass == 0 ? SizingMode::MinContent : SizingMode::MaxContent, gap, false);
        float total = cols.empty() ? 0.0f : gap * static_cast<float>(cols.size() - 1);
        for (const Track& t : cols) {
            total += t.base;
        }
        (pass == 0 ? w.min : w.max) = total;
    }
    return w;
}

} // namespace TavixCanvas::CSSLayout::csslayout_internal::grid
