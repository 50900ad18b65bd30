// Layout engine: the grid track sizing algorithm (CSS Grid Layout section 12),
// over one axis at a time: tracks with their sizing functions, and what the
// items placed in them need.
#pragma once

#include <vector>

#include "CSSLayoutTree.h"

namespace TavixCanvas::CSSLayout::csslayout_internal::grid {

enum class MinKind { Fixed, Auto, MinContent, MaxContent };
enum class MaxKind { Fixed, Auto, MinContent, MaxContent, Flex, FitContent };
// Definite: laid out in the available space; MinContent/MaxContent: sized for
// the container's intrinsic widths.
enum class SizingMode { Definite, MinContent, MaxContent };

struct Track {
    MinKind minKind = MinKind::Auto;
    MaxKind maxKind = MaxKind::Auto;
    float minValue = 0.0f;
    float maxValue = 0.0f; // fixed size, flex factor or fit-content limit
    float base = 0.0f;
    float growth = 0.0f; // kInf: not limited yet
    float planned = 0.0f;
};

// What one item needs of the tracks it spans.
struct TrackNeed {
    int start = 0;
    int span = 1;
    float minimum = 0.0f;
    float minContent = 0.0f;
    float maxContent = 0.0f;
};

// A track's sizing function, percentages resolved against `basis`.
Track MakeTrack(const GridTrackSize& t, float basis, const LayoutContext& ctx);

// Sizes the tracks of one axis (12.3): each track's base size ends as its size.
// `stretchAuto`: auto tracks take what free space is left (12.8).
void SizeTracks(std::vector<Track>& tracks, const std::vector<TrackNeed>& items, float available, SizingMode mode,
                float gap, bool stretchAuto);

} // namespace TavixCanvas::CSSLayout::csslayout_internal::grid
