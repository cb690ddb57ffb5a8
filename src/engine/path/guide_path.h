#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace tavelo {

// The guide path of two aligned strings ('-' marks a gap): m + 1 entries,
// entry i being the column at which the path enters row i (entry 0 is 0).
// Throws std::invalid_argument for unequal lengths or a column of two gaps.
std::vector<int32_t> guide_j_from_aligned(std::string_view aligned_a,
                                          std::string_view aligned_b);

// As guide_j_from_aligned when both strings are non-empty; otherwise an
// empty vector, meaning no guide.
std::vector<int32_t> guide_from_aligned_or_empty(std::string_view aligned_a,
                                                 std::string_view aligned_b);

}  // namespace tavelo
