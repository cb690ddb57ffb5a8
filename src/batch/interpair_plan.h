#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace tavelo {

// A pair whose packing depended on its Hirschberg test: it is packed only
// while its hb_cutoff covers its len_a (one base case follows the pointer
// path), so the plan holds while the test gives the same answer.
struct PlanCheck {
    std::size_t index;  // pair index
    bool hb_short;      // hb_cutoff >= len_a when the plan was built
};

// Half-open range [begin, end) of positions in InterpairPlan::order.
struct InterpairGroup {
    std::size_t begin;
    std::size_t end;
};

// The packing of a double batch's pairs into lane groups for the interpair
// schedule, valid for one epoch, one current ISA level, one pair count and
// the Hirschberg tests in `checks`.
struct InterpairPlan {
    uint64_t plan_epoch = std::numeric_limits<uint64_t>::max();  // max: no plan yet
    int32_t plan_isa = -1000;                                    // -1000: no plan yet
    uint64_t plan_n_pairs = 0;
    std::vector<std::size_t> order;    // candidate pair indices in candidate order
    std::vector<std::size_t> singles;  // every other pair index, ascending
    std::vector<int32_t> levels;       // per pair: its group's kernel level, or -1 for a single
    std::vector<InterpairGroup> groups;
    std::vector<PlanCheck> checks;     // ascending by index
    // Doubles per score plane of the plan's largest group (SIZE_MAX when
    // one is past the largest plane): the cap of a worker's doubling growth,
    // which rounding to whole huge pages may still pass.
    std::size_t largest_plane = 0;
};

// One candidate while the plan is built; records sort by level, mode, len_b,
// len_a and index, so pairs that can share a group stand together, close in
// len_a.
struct InterpairCandidate {
    int32_t level;  // kernel level
    int32_t mode;   // AlignMode
    uint64_t len_b;
    uint64_t len_a;
    uint64_t index;
};

// The strict order of candidates: lexicographic on level and mode (signed),
// then len_b, len_a and index (unsigned). Distinct indices make it total.
bool interpair_candidate_less(const InterpairCandidate& p, const InterpairCandidate& q);

// Doubles per plane of a group of `lanes` problems (>= 1) with `n_rows` rows
// after row 0 and `len_b` columns after column 0 (both >= 0), formed in 64 bits;
// std::length_error "vector::_M_default_append", as for any oversized
// vector, when it exceeds the largest size of a plane.
std::size_t interpair_plane_size(int32_t lanes, int32_t n_rows, int32_t len_b);

// The same size without the error: SIZE_MAX when it exceeds the largest
// plane.
std::size_t interpair_plane_size_or_max(int32_t lanes, int32_t n_rows, int32_t len_b) noexcept;

}  // namespace tavelo
