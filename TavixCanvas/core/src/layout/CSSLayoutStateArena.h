// Storage of the state containers keep of their layout (items, lines, tracks).
// A layout of a new tree would otherwise make a few heap allocations per
// container, and in a large tree the allocator's own bookkeeping of freed
// blocks costs more than the layout. Blocks are carved instead from chunks of
// this thread; a chunk goes back to the heap when its last block is released,
// from whichever thread.
#pragma once

#include <cstddef>
#include <memory>
#include <new>

namespace TavixCanvas::CSSLayout::csslayout_internal {

namespace state_arena {

// A block of at least `bytes`, aligned for any state type (16 bytes).
void* Allocate(std::size_t bytes);
// Gives back a block from Allocate (nullptr: nothing).
void Release(void* block) noexcept;

} // namespace state_arena

template <typename T> struct StateAllocator {
    using value_type = T;
    static_assert(alignof(T) <= 16);

    StateAllocator() = default;
    template <typename U> StateAllocator(const StateAllocator<U>&) noexcept { }

    T* allocate(std::size_t n)
    {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) {
            throw std::bad_array_new_length();
        }
        return static_cast<T*>(state_arena::Allocate(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t) noexcept { state_arena::Release(p); }

    template <typename U> bool operator==(const StateAllocator<U>&) const noexcept { return true; }
};

// unique_ptr deleter for objects made by MakeState.
template <typename T> struct StateDeleter {
    void operator()(T* p) const noexcept
    {
        p->~T();
        state_arena::Release(p);
    }
};

template <typename T> using StatePtr = std::unique_ptr<T, StateDeleter<T>>;

template <typename T> StatePtr<T> MakeState()
{
    void* block = state_arena::Allocate(sizeof(T));
    try {
        return StatePtr<T>(new (block) T());
    } catch (...) {
        state_arena::Release(block);
        throw;
    }
}

} // namespace TavixCanvas::CSSLayout::csslayout_internal
