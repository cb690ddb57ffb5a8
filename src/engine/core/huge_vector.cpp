#include "engine/core/huge_vector.h"

#include <sys/mman.h>

#include <cstdlib>

namespace tavelo {

bool huge_page_advice_enabled() {
    static const bool enabled = [] {
        const char* value = std::getenv("TAVELO_HUGEPAGE");
        return !(value != nullptr && value[0] == '0');
    }();
    return enabled;
}

void* huge_block_allocate(std::size_t bytes) {
    if (bytes < kHugePageThreshold)
        return ::operator new(bytes, std::align_val_t{kSmallBlockAlignment});
    void* block = ::operator new(bytes, std::align_val_t{kHugePageThreshold});
    // Advice is a hint: a kernel without transparent huge pages refuses it
    // and the block is simply used with ordinary pages.
    if (huge_page_advice_enabled()) (void)::madvise(block, bytes, MADV_HUGEPAGE);
    return block;
}

void huge_block_deallocate(void* block, std::size_t bytes) noexcept {
    const std::size_t alignment =
        bytes < kHugePageThreshold ? kSmallBlockAlignment : kHugePageThreshold;
    ::operator delete(block, bytes, std::align_val_t{alignment});
}

}  // namespace tavelo
