#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

namespace tavelo {

// Blocks of at least this many bytes start on a 2 MiB boundary and are
// offered to the kernel for transparent huge pages; smaller blocks are
// aligned to a cache line.
constexpr std::size_t kHugePageThreshold = std::size_t{2} << 20;
constexpr std::size_t kSmallBlockAlignment = 64;

// Whether large blocks receive MADV_HUGEPAGE: true unless TAVELO_HUGEPAGE is
// set and begins with '0'. The variable is read once, at the first call; the
// answer is fixed for the life of the process. Thread-safe.
bool huge_page_advice_enabled();

// The allocation policy of every DP table, in bytes. A block is freed with
// the byte count it was allocated with, which fixes its alignment.
void* huge_block_allocate(std::size_t bytes);
void huge_block_deallocate(void* block, std::size_t bytes) noexcept;

// Stateless allocator: all instances are equal, so vectors swap and move
// their storage freely.
template <typename E>
struct HugePageAllocator {
    using value_type = E;

    HugePageAllocator() noexcept = default;
    template <typename U>
    HugePageAllocator(const HugePageAllocator<U>&) noexcept {}

    E* allocate(std::size_t count) {
        if (count > max_size()) throw std::bad_alloc();
        return static_cast<E*>(huge_block_allocate(count * sizeof(E)));
    }
    void deallocate(E* block, std::size_t count) noexcept {
        huge_block_deallocate(block, count * sizeof(E));
    }
    // Element counts whose byte size fits a signed 64-bit integer.
    static constexpr std::size_t max_size() noexcept {
        return static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(E);
    }

    friend bool operator==(const HugePageAllocator&, const HugePageAllocator&) noexcept {
        return true;
    }
    friend bool operator!=(const HugePageAllocator&, const HugePageAllocator&) noexcept {
        return false;
    }
};

// Every DP table is one of these. Growth follows the standard vector:
// resize(n) beyond the capacity allocates max(2 * size, n) elements and
// zero-fills the new ones; shrinking only moves the end. A copy has capacity
// equal to its size; clear() followed by shrink_to_fit() frees the block.
template <typename E>
using HugeVector = std::vector<E, HugePageAllocator<E>>;

}  // namespace tavelo
