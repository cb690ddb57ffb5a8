#include "engine/core/huge_vector.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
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

// A small block is carved out of one plain allocation of kSmallBlockAlignment
// plus one pointer more bytes: it starts at the first aligned address past at
// least one pointer's room (so it ends inside the allocation whatever
// alignment malloc returns), and the pointer just below it holds the
// allocation's own address. The allocator's aligned requests would instead
// split a larger chunk and free its spare ends, whose small remnants make the
// allocator's next large request sweep them up again: a cost on every call
// that grows fresh tables.
void* small_block_allocate(std::size_t bytes) {
    void* raw = std::malloc(bytes + kSmallBlockAlignment + sizeof(void*));
    if (raw == nullptr) throw std::bad_alloc();
    const auto address = reinterpret_cast<std::uintptr_t>(raw) + sizeof(void*);
    const std::uintptr_t aligned =
        (address + kSmallBlockAlignment - 1) & ~std::uintptr_t{kSmallBlockAlignment - 1};
    void* block = reinterpret_cast<void*>(aligned);
    static_cast<void**>(block)[-1] = raw;
    return block;
}

void small_block_deallocate(void* block) noexcept { std::free(static_cast<void**>(block)[-1]); }

}  // namespace

void* huge_block_allocate(std::size_t bytes) {
    if (bytes < kHugePageThreshold) return small_block_allocate(bytes);
    void* block = ::operator new(bytes, std::align_val_t{kHugePageThreshold});
    // Advice is a hint: a kernel without transparent huge pages refuses it
    // and the block is simply used with ordinary pages.
    if (huge_page_advice_enabled()) (void)::madvise(block, bytes, MADV_HUGEPAGE);
    return block;
}

void huge_block_deallocate(void* block, std::size_t bytes) noexcept {
    if (bytes < kHugePageThreshold) {
        small_block_deallocate(block);
        return;
    }
    ::operator delete(block, std::align_val_t{kHugePageThreshold});
}

}  // namespace tavelo
