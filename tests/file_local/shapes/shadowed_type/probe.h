// What the probe sources include (never compiled).
#pragma once

namespace tavix {
struct Item {
    int value = 1;
};
} // namespace tavix
