/*
 * Sends the replaced new and delete forms through one malloc and free pair that keeps a running
 * byte total and its high-water mark in atomics.
 */
#include "HeapCounter.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> g_counting{false};
std::atomic<std::int64_t> g_inUse{0};
std::atomic<std::int64_t> g_peak{0};

void* CountedAlloc(std::size_t n)
{
    // malloc(0) may return null, which would be thrown below as out of memory.
    void* p = std::malloc(n ? n : 1);
    if (!p)
        throw std::bad_alloc();
    if (!g_counting.load(std::memory_order_relaxed))
        return p;
    // Adds the usable size, not n, because a free gets only the pointer and must subtract the same
    // figure.
    const std::int64_t now = g_inUse += static_cast<std::int64_t>(malloc_usable_size(p));
    std::int64_t peak = g_peak.load(std::memory_order_relaxed);
    // A failed exchange reloads peak, so a higher value from another thread ends the loop.
    while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
    return p;
}

void CountedFree(void* p) noexcept
{
    if (!p)
        return;
    // A block cancels out only when counting is on at both its allocation and its free.
    if (g_counting.load(std::memory_order_relaxed))
        g_inUse -= static_cast<std::int64_t>(malloc_usable_size(p));
    std::free(p);
}

} // namespace

void* operator new(std::size_t n)
{
    return CountedAlloc(n);
}
void* operator new[](std::size_t n)
{
    return CountedAlloc(n);
}
void operator delete(void* p) noexcept
{
    CountedFree(p);
}
void operator delete[](void* p) noexcept
{
    CountedFree(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    CountedFree(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    CountedFree(p);
}

namespace tavix_bench {

void SetHeapCounting(bool on)
{
    g_counting = on;
}
std::int64_t HeapInUse()
{
    return g_inUse.load();
}
std::int64_t HeapPeak()
{
    return g_peak.load();
}
void ResetHeapPeak()
{
    g_peak = g_inUse.load();
}

} // namespace tavix_bench
