#pragma once

#include <cstddef>
#include <vector>

#include "module/align_params.h"

namespace tavelo {

// What a batch aligner returns: one score per problem, in problem order
// (Viterbi score, or log Z in soft mode), and the sum of all problems'
// gradients over the alphabet of the aligner's parameters (zero when no
// gradient was asked for). Copies are deep; moves take over the storage.
struct BatchResult {
    std::vector<double> scores;
    AlignParams grad;

    // n zero scores and a zero gradient over the alphabet of params.
    BatchResult(std::size_t n, const AlignParams& params);
};

}  // namespace tavelo
