// What the probe sources include (compiled by ShapeChangesMeaning.cmake).
#pragma once

namespace tavix {
inline int kLimit = 10;
} // namespace tavix
