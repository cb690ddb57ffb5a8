/*
 * Turns a pair of gapped strings into a guide path by one left-to-right scan that keeps a running
 * column count and stores it at each row.
 */
#include "engine/path/guide_path.h"

#include <stdexcept>

namespace tavelo {

std::vector<int32_t> guide_j_from_aligned(std::string_view aligned_a,
                                          std::string_view aligned_b) {
    if (aligned_a.size() != aligned_b.size())
        throw std::invalid_argument("aligned strings must have equal length");
    std::vector<int32_t> guide_j{0};
    int64_t j = 0;
    for (std::size_t c = 0; c < aligned_a.size(); ++c) {
        const bool gap_a = aligned_a[c] == '-';
        const bool gap_b = aligned_b[c] == '-';
        if (gap_a && gap_b)
            throw std::invalid_argument("aligned strings have a column with two gaps");
        // Counting before recording makes a diagonal step store the column it arrives in: "AC-G"
        // over "A-TG" gives {0, 1, 1, 3}.
        if (!gap_b) ++j;
        if (!gap_a) {
            // The 64-bit count is tested only here, where it is about to be narrowed.
            if (j > INT32_MAX)
                throw std::invalid_argument("tavelo: aligned strings are too long for a guide path");
            guide_j.push_back(static_cast<int32_t>(j));
        }
    }
    return guide_j;
}

std::vector<int32_t> guide_from_aligned_or_empty(std::string_view aligned_a,
                                                 std::string_view aligned_b) {
    // Tested before the lengths are compared, so one empty string beside a non-empty one yields no
    // guide instead of throwing.
    if (aligned_a.empty() || aligned_b.empty()) return {};
    return guide_j_from_aligned(aligned_a, aligned_b);
}

}  // namespace tavelo
