#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tavelo {

// Coordinates of an alignment given as two gapped strings of equal length
// ('-' for a gap) that end after residue end_a of A and end_b of B: the
// positions (residues before the boundary, from 0) in A and in B at the
// start, at every change of column kind (aligned pair; gap in B; gap in A,
// decided by the A character alone) and at the end. An alignment without
// columns gives two boundaries at the same point.
std::pair<std::vector<int64_t>, std::vector<int64_t>> alignment_coordinates(
    const std::string& gapped_a, const std::string& gapped_b, int64_t end_a, int64_t end_b);

}  // namespace tavelo
