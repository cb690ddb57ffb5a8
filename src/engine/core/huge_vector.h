#pragma once

#include <cstddef>
#include <iterator>
#include <limits>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace tavelo {

// Blocks of at least this many bytes start on a 2 MiB boundary and are
// offered to the kernel for transparent huge pages; smaller blocks are
// aligned to a cache line.
constexpr std::size_t kHugePageThreshold = std::size_t{2} << 20;
constexpr std::size_t kSmallBlockAlignment = 64;

// An element count for a table grown in fresh memory: from half a huge
// page up, rounded up to whole huge pages (at most doubling it). The
// allocator starts such a block on a huge-page boundary, so the kernel can
// back all of it with huge pages: one page fault per 2 MiB on the first
// write instead of one per 4 KiB (a partial last huge page would take
// 4 KiB pages). Counts too large to round are returned as they are.
template <typename E>
constexpr std::size_t huge_page_rounded(std::size_t count) {
    constexpr std::size_t kHugePageCount = kHugePageThreshold / sizeof(E);
    if (count < kHugePageCount / 2 || count > std::numeric_limits<std::size_t>::max() - kHugePageCount) return count;
    return (count + kHugePageCount - 1) / kHugePageCount * kHugePageCount;
}

// Whether large blocks receive MADV_HUGEPAGE: true unless TAVELO_HUGEPAGE is
// set and begins with '0'. The variable is read once, at the first call; the
// answer is fixed for the life of the process. Thread-safe.
bool huge_page_advice_enabled();

// The allocation policy of every DP table, in bytes.
void* huge_block_allocate(std::size_t bytes);
void huge_block_deallocate(void* block) noexcept;

// The value of an element that grow_for_overwrite adds: none. It converts
// to any element type only so that the vector's insertion code compiles;
// the allocator constructs such elements without writing them.
struct ForOverwrite {
    template <typename E>
    operator E() const noexcept {
        return E{};
    }
};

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
    void deallocate(E* block, std::size_t) noexcept { huge_block_deallocate(block); }
    // Default-initialisation: a trivial element keeps whatever its storage
    // held (fresh pages are untouched). Every other construction is the
    // standard one.
    template <typename U>
    void construct(U* element, ForOverwrite) noexcept {
        ::new (static_cast<void*>(element)) U;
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
// zero-fills the new ones (grow_for_overwrite below leaves them unwritten);
// shrinking only moves the end. A copy has capacity equal to its size;
// clear() followed by shrink_to_fit() frees the block.
template <typename E>
using HugeVector = std::vector<E, HugePageAllocator<E>>;

// Positions of ForOverwrite values, for inserting a count of them at once.
struct ForOverwriteCursor {
    using iterator_category = std::random_access_iterator_tag;
    using value_type = ForOverwrite;
    using difference_type = std::ptrdiff_t;
    using pointer = const ForOverwrite*;
    using reference = ForOverwrite;

    std::ptrdiff_t at;

    ForOverwrite operator*() const noexcept { return {}; }
    ForOverwrite operator[](std::ptrdiff_t) const noexcept { return {}; }
    ForOverwriteCursor& operator++() noexcept { return *this += 1; }
    ForOverwriteCursor operator++(int) noexcept { return {at++}; }
    ForOverwriteCursor& operator--() noexcept { return *this -= 1; }
    ForOverwriteCursor operator--(int) noexcept { return {at--}; }
    ForOverwriteCursor& operator+=(std::ptrdiff_t d) noexcept {
        at += d;
        return *this;
    }
    ForOverwriteCursor& operator-=(std::ptrdiff_t d) noexcept {
        at -= d;
        return *this;
    }
    friend ForOverwriteCursor operator+(ForOverwriteCursor c, std::ptrdiff_t d) noexcept {
        return {c.at + d};
    }
    friend ForOverwriteCursor operator+(std::ptrdiff_t d, ForOverwriteCursor c) noexcept {
        return {c.at + d};
    }
    friend ForOverwriteCursor operator-(ForOverwriteCursor c, std::ptrdiff_t d) noexcept {
        return {c.at - d};
    }
    friend std::ptrdiff_t operator-(ForOverwriteCursor p, ForOverwriteCursor q) noexcept {
        return p.at - q.at;
    }
    friend bool operator==(ForOverwriteCursor p, ForOverwriteCursor q) noexcept {
        return p.at == q.at;
    }
    friend bool operator!=(ForOverwriteCursor p, ForOverwriteCursor q) noexcept {
        return p.at != q.at;
    }
    friend bool operator<(ForOverwriteCursor p, ForOverwriteCursor q) noexcept {
        return p.at < q.at;
    }
    friend bool operator>(ForOverwriteCursor p, ForOverwriteCursor q) noexcept { return q < p; }
    friend bool operator<=(ForOverwriteCursor p, ForOverwriteCursor q) noexcept {
        return !(q < p);
    }
    friend bool operator>=(ForOverwriteCursor p, ForOverwriteCursor q) noexcept {
        return !(p < q);
    }
};

// Grows a table to `count` elements like resize (beyond the capacity:
// max(2 * size, count) elements, the old ones copied; the same errors) but
// leaves the new elements unwritten: for tables whose user writes every
// cell before it reads it, so that a fill touches only the memory it uses.
// Smaller or equal counts change nothing.
template <typename E>
void grow_for_overwrite(HugeVector<E>& table, std::size_t count) {
    static_assert(std::is_trivially_default_constructible_v<E>, "no value means no constructor");
    if (table.size() >= count) return;
    if (count > table.max_size()) throw std::length_error("vector::_M_default_append");
    const auto from = static_cast<std::ptrdiff_t>(table.size());
    table.insert(table.end(), ForOverwriteCursor{from},
                 ForOverwriteCursor{static_cast<std::ptrdiff_t>(count)});
}

// How a fill grows its tables: zero-filled (resize), or for overwrite when
// it writes every cell it reads.
enum class TableGrowth { zero_filled, for_overwrite };

// Grows a table to at least `count` elements the given way.
template <typename E>
void grow_table(HugeVector<E>& table, std::size_t count, TableGrowth growth) {
    if (table.size() >= count) return;
    if (growth == TableGrowth::for_overwrite)
        grow_for_overwrite(table, count);
    else
        table.resize(count);
}

}  // namespace tavelo
