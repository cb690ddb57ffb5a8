#include "engine/core/huge_vector.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>

namespace tavelo {

bool huge_page_advice_enabled() {
    static const bool enabled = [] {
        const char* value = std::getenv("TAVELO_HUGEPAGE");
        return !(value != nullptr && value[0] == '0');
    }();
    return enabled;
}

namespace {

// A block is carved out of one plain allocation of its size plus its
// alignment and one pointer: it starts at the first aligned address past at
// least one pointer's room (so it ends inside the allocation whatever
// alignment malloc returns), and the pointer just below it holds the
// allocation's own address. Plain rather than aligned requests: the C
// allocator serves an aligned request by splitting a larger chunk and
// freeing its spare ends, whose remnants its next large request has to
// sweep up again; and it maps a large aligned request in fresh pages every
// time, where a plain block of up to 32 MiB, once given back, serves the
// next request of its size with pages already in place.
void* aligned_block_allocate(std::size_t bytes, std::size_t alignment) {
    if (bytes > std::numeric_limits<std::size_t>::max() - alignment - sizeof(void*))
        throw std::bad_alloc();
    void* raw = std::malloc(bytes + alignment + sizeof(void*));
    if (raw == nullptr) throw std::bad_alloc();
    const auto address = reinterpret_cast<std::uintptr_t>(raw) + sizeof(void*);
    const std::uintptr_t aligned = (address + alignment - 1) & ~std::uintptr_t{alignment - 1};
    void* block = reinterpret_cast<void*>(aligned);
    static_cast<void**>(block)[-1] = raw;
    return block;
}

}  // namespace

void* huge_block_allocate(std::size_t bytes) {
    if (bytes < kHugePageThreshold) return aligned_block_allocate(bytes, kSmallBlockAlignment);
    void* block = aligned_block_allocate(bytes, kHugePageThreshold);
    // Advice is a hint: a kernel without transparent huge pages refuses it
    // and the block is simply used with ordinary pages.
    if (huge_page_advice_enabled()) (void)::madvise(block, bytes, MADV_HUGEPAGE);
    return block;
}

void huge_block_deallocate(void* block) noexcept { std::free(static_cast<void**>(block)[-1]); }

}  // namespace tavelo
