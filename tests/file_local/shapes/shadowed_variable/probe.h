// What the probe sources include (never compiled).
#pragma once

namespace tavix {
inline int kLimit = 10;
} // namespace tavix
