// What the probe sources include (compiled by ShapeChangesMeaning.cmake).
#pragma once

namespace tavix {
struct Item {
    int value = 1;
};
} // namespace tavix
