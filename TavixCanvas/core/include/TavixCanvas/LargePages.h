// Asks for large pages on a big block, header-inline for both libraries.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace TavixCanvas {

// Backs the whole 2 MiB pages inside [begin, begin + size) with large pages
// where the system gives them on request, so first writing the block takes
// one page fault per 2 MiB instead of one per 4 KiB. Advice only: nothing
// changes when it is refused.
inline void AdviseLargePages(void* begin, std::size_t size)
{
    constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
    const auto start = reinterpret_cast<std::uintptr_t>(begin);
    const std::uintptr_t first = (start + kLargePage - 1) & ~(kLargePage - 1);
    const std::uintptr_t last = (start + size) & ~(kLargePage - 1);
    if (last > first)
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

} // namespace TavixCanvas
