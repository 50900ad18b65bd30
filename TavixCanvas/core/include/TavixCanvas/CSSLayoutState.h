// CSS-style layout engine: the per-container state a layout computes and keeps.
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "TavixCanvas/CSSLayoutTypes.h"

namespace TavixCanvas::CSSLayout {

class Element;

// Where block flow put a child, relative to the content box (out-of-flow
// children: their static position, size 0).
struct BlockChildState {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
};

struct BlockState {
    std::vector<BlockChildState> children;  // one per child, in child order
};

struct FlexItemState {
    Element* element = nullptr;
    float flexBase = 0.0f;
    float hypotheticalMain = 0.0f;
    float targetMain = 0.0f;         // border-box main size after flexing
    float minMain = 0.0f;
    float maxMain = 0.0f;
    float hypotheticalCross = 0.0f;  // border-box cross size before stretching
    float minCross = 0.0f;
    float maxCross = 0.0f;
    float marginMainStart = 0.0f;
    float marginMainEnd = 0.0f;
    float marginCrossStart = 0.0f;
    float marginCrossEnd = 0.0f;
    float grow = 0.0f;
    float shrink = 1.0f;
    float baseline = 0.0f;           // from the border-box cross start
    float padBorderMain = 0.0f;
    float clamped = 0.0f;            // scratch of the flexing loop
    AlignSelf align = AlignSelf::Stretch;  // resolved, never Auto
    std::uint8_t autoMargins = 0;    // bits: main start, main end, cross start, cross end
    bool crossSizeAuto = true;
    bool minMainAuto = false;        // automatic minimum not resolved yet
    bool frozen = false;
};

struct FlexLine {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    float mainSize = 0.0f;   // sum of outer target sizes and gaps
    float crossSize = 0.0f;  // from the items' hypothetical cross sizes
    float maxAscent = 0.0f;  // baseline-aligned items
    float arrangedCross = 0.0f;     // in the final cross size
    float arrangedPosition = 0.0f;
};

struct FlexState {
    std::vector<FlexItemState> items;  // in order-modified document order
    std::vector<FlexLine> lines;
    float innerMain = 0.0f;            // main size the lines were resolved against
    bool mainDefinite = false;
};

struct GridItemState {
    Element* element = nullptr;
    std::int32_t column = 0;  // 0-based track index in the final grid
    std::int32_t columnSpan = 1;
    std::int32_t row = 0;
    std::int32_t rowSpan = 1;
    float width = 0.0f;       // border-box width used to measure the height
    float height = 0.0f;      // measured border-box height
};

struct GridState {
    std::vector<float> columnSizes;
    std::vector<float> rowSizes;
    std::vector<GridItemState> items;
    float columnGap = 0.0f;
    float rowGap = 0.0f;
};

// The state of a container's last layout and the sizes it was computed for.
// Arrange reuses it when the final content box matches; every new computation
// counts once in `recomputeCount`.
struct LayoutComputed {
    std::variant<BlockState, FlexState, GridState> state;
    std::int32_t recomputeCount = 0;
    bool valid = false;
    float keyInnerWidth = 0.0f;
    float keyInnerHeight = 0.0f;    // NaN: height was indefinite
    float keyAvailHeight = 0.0f;    // line-breaking limit of column-wrap flex
    float contentWidth = 0.0f;
    float contentHeight = 0.0f;
    bool dependsOnHeight = false;   // result would differ at another definite height
};

}  // namespace TavixCanvas::CSSLayout
