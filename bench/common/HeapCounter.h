// Heap accounting for benchmarks: linking this replaces the global operator new
// and delete with ones that count usable bytes while counting is on.
#pragma once

#include <cstdint>

namespace tavix_bench {

// Off by default, so timed rounds pay nothing for it.
void SetHeapCounting(bool on);
// Bytes from operator new still live, as counted so far.
std::int64_t HeapInUse();
// Highest HeapInUse since the last ResetHeapPeak.
std::int64_t HeapPeak();
// Starts a new peak from what is in use now.
void ResetHeapPeak();

} // namespace tavix_bench
