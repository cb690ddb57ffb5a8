#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/core/engine_core.h"
#include "engine/path/path_walks.h"
#include "engine/viterbi/affine_passes.h"
#include "module/align_params.h"

namespace tavelo {

// Adds the counts of one step of a backward walk that leaves (i, j) and
// goes on in state `next`: a gap run is counted as opened where the walk
// leaves it.
template <typename T>
struct AffineStepCounts {
    const EngineCore<T>& engine;
    double* matrix;
    AlignParams& grad;

    void operator()(int32_t move, int32_t i, int32_t j, int32_t next) const {
        if (move == kStateM) {
            matrix[engine.a[i - 1] * int64_t{engine.k} + engine.b[j - 1]] += 1.0;
        } else if (move == kStateX) {
            grad.gap_extend_b -= 1.0;
            if (next != kStateX) grad.gap_open_b -= 1.0;
        } else {
            grad.gap_extend_a -= 1.0;
            if (next != kStateY) grad.gap_open_a -= 1.0;
        }
    }
};

// Runs walk(step, boundary), a score-plane walk (walk_affine_values or one
// built on it), and takes from it what the hard gradient and the guide
// need: when grad is not null, the counts of every step into matrix (grad's
// matrix) and grad, the global closure's gap run along row 0 or column 0
// included; when guide is not null (m + 1 entries), entry i of every row the
// path leaves by a diagonal or vertical step receives the column at which
// it leaves, and a closure down column 0 sets the rows above to 0.
template <typename T, typename Walk>
void count_affine_walk(const EngineCore<T>& engine, Walk&& walk, double* matrix,
                       AlignParams* grad, std::vector<int32_t>* guide) {
    auto step = [&](int32_t move, int32_t i, int32_t j, int32_t next) {
        if (grad != nullptr) AffineStepCounts<T>{engine, matrix, *grad}(move, i, j, next);
        if (guide != nullptr) record_guide_step(*guide, move, i, j);
    };
    auto boundary = [&](int32_t i, int32_t j) {
        if (i == 0) {
            if (grad != nullptr) {
                grad->gap_open_a -= 1.0;
                grad->gap_extend_a -= static_cast<double>(j);
            }
        } else {
            if (grad != nullptr) {
                grad->gap_open_b -= 1.0;
                grad->gap_extend_b -= static_cast<double>(i);
            }
            if (guide != nullptr) std::fill(guide->begin(), guide->begin() + i, 0);
        }
    };
    walk(step, boundary);
}

}  // namespace tavelo
