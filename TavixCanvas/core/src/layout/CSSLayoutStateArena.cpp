// Chunks of container state: each block starts with a 16-byte header naming its
// chunk; a chunk counts its live blocks, plus one while it is the current chunk
// of its thread, and is released when the count reaches zero. Chunks are mapped
// directly (a heap request of this size would first make the allocator sort
// every small block freed since its last such request, the garbage of building
// a tree, at more cost than the layout itself), and released ones are kept for
// reuse up to kKeptBytes, so that laying out a new tree after freeing another
// touches pages already mapped.
#include "layout/CSSLayoutStateArena.h"

#include <sys/mman.h>

#include <atomic>
#include <mutex>
#include <vector>
#include <cstdint>
#include <cstdlib>

namespace TavixCanvas::CSSLayout::csslayout_internal::state_arena {

namespace {

constexpr std::size_t kChunkBytes = 64 * 1024;
constexpr std::size_t kHeader = 16;
// Larger blocks are heap blocks of their own (header with no chunk).
constexpr std::size_t kLargest = kChunkBytes / 4;

struct alignas(16) Chunk {
    std::atomic<std::uint32_t> live{1}; // the thread's reference while current
    std::uint32_t used = 0; // bytes handed out after this header
};
constexpr std::size_t kChunkHeader = sizeof(Chunk);
constexpr std::size_t kAhead = 1024;
constexpr std::size_t kKeptBytes = 32 * 1024 * 1024;

struct Spare {
    std::mutex mutex;
    std::vector<void*> chunks;
};
Spare& Spares()
{
    static Spare* spare = new Spare(); // never destroyed: threads may release late
    return *spare;
}

void* MapChunk()
{
    Spare& s = Spares();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.chunks.empty()) {
            void* c = s.chunks.back();
            s.chunks.pop_back();
            return c;
        }
    }
    void* raw = ::mmap(nullptr, kChunkBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) {
        throw std::bad_alloc();
    }
    return raw;
}

void UnmapChunk(void* c) noexcept
{
    Spare& s = Spares();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.chunks.size() < kKeptBytes / kChunkBytes) {
            try {
                s.chunks.push_back(c);
                return;
            } catch (...) {
            }
        }
    }
    ::munmap(c, kChunkBytes);
}

struct alignas(16) BlockHeader {
    Chunk* chunk = nullptr;
};
static_assert(sizeof(BlockHeader) == kHeader);

void Drop(Chunk* c) noexcept
{
    if (c->live.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        c->~Chunk();
        UnmapChunk(c);
    }
}

// The thread's current chunk: a plain initial-exec pointer for the fast path,
// and an object that drops its reference when the thread ends.
[[gnu::tls_model("initial-exec")]] thread_local Chunk* t_chunk = nullptr;
struct Owner {
    bool armed = false;
    ~Owner()
    {
        if (t_chunk) {
            Drop(t_chunk);
            t_chunk = nullptr;
        }
    }
};
thread_local Owner t_owner;

void* HeapBlock(std::size_t bytes)
{
    void* p = std::malloc(kHeader + bytes);
    if (!p) {
        throw std::bad_alloc();
    }
    new (p) BlockHeader{};
    return static_cast<std::byte*>(p) + kHeader;
}

} // namespace

void* Allocate(std::size_t bytes)
{
    const std::size_t need = kHeader + ((bytes + 15) & ~std::size_t{15});
    if (bytes > kLargest) {
        return HeapBlock(bytes);
    }
    Chunk* c = t_chunk;
    // Every block of the current chunk given back: start it again from the
    // front, where the memory is still warm.
    if (c && c->live.load(std::memory_order_acquire) == 1) {
        c->used = 0;
    }
    if (!c || c->used + need > kChunkBytes - kChunkHeader) {
        void* raw = MapChunk();
        Chunk* fresh = new (raw) Chunk();
        if (!c) {
            t_owner.armed = true; // its first use registers the release at thread exit
        } else {
            Drop(c);
        }
        t_chunk = fresh;
        c = fresh;
    }
    std::byte* at = reinterpret_cast<std::byte*>(c) + kChunkHeader + c->used;
    c->used += static_cast<std::uint32_t>(need);
    // Blocks are handed out in order and written at once: load the memory a few
    // blocks ahead, so that those writes do not wait for it.
    std::byte* const end = reinterpret_cast<std::byte*>(c) + kChunkBytes;
    for (std::byte* p = at + kAhead; p < at + kAhead + need && p < end; p += 64) {
        __builtin_prefetch(p, 1);
    }
    c->live.fetch_add(1, std::memory_order_relaxed);
    new (at) BlockHeader{c};
    return at + kHeader;
}

void Release(void* block) noexcept
{
    if (!block) {
        return;
    }
    auto* header = reinterpret_cast<BlockHeader*>(static_cast<std::byte*>(block) - kHeader);
    Chunk* c = header->chunk;
    if (!c) {
        std::free(header);
        return;
    }
    Drop(c);
}

} // namespace TavixCanvas::CSSLayout::csslayout_internal::state_arena
