/*
 * Walks one lane's path back through int32 score planes that several problems share. The walk
 * fetches M, X and Y through three accessors over whole_cell, and its steps go to the counter that
 * fills the guide and, when wanted, the gradient.
 */
#include "batch/interpair_walk.h"

#include <cstring>

#include "engine/core/table_layout.h"
#include "engine/path/path_walks.h"
#include "engine/viterbi/affine_passes.h"
#include "engine/viterbi/affine_step_counts.h"

namespace tavelo {

int32_t whole_cell(const EngineCore<double>& engine, const WholeLanePlanes& planes,
                   const void* plane, int32_t i, int32_t j) {
    // With 4 lanes and a stride of 6, cell (2, 3) of lane 1 is element 4 * 15 + 1 = 61, at byte
    // 244.
    const int64_t index = int64_t{planes.lanes} * (i * engine.stride + j) + planes.lane;
    int32_t value;
    std::memcpy(&value, static_cast<const unsigned char*>(plane) + index * 4, sizeof value);
    return value;
}

void whole_lane_traceback(const EngineCore<double>& engine, bool local,
                          const WholeLanePlanes& planes, AlignParams* grad,
                          std::vector<int32_t>& guide) {
    // Without a gradient, matrix stays null beside grad and the walk yields the guide alone.
    double* matrix = grad != nullptr ? engine.check_grad_alphabet_(*grad) : nullptr;
    start_walk_guide(engine, local, guide);
    // Whole numbers within 2^27 (the fill's route test), exactly.
    const AffineCosts<int32_t> costs = affine_costs<int32_t>(*engine.params);
    count_affine_walk(
        engine,
        [&](auto&& step, auto&& boundary) {
            walk_affine_values(
                engine, local, costs,
                [&](int32_t i, int32_t j) { return whole_cell(engine, planes, planes.m, i, j); },
                [&](int32_t i, int32_t j) { return whole_cell(engine, planes, planes.x, i, j); },
                [&](int32_t i, int32_t j) { return whole_cell(engine, planes, planes.y, i, j); },
                step, boundary);
        },
        matrix, grad, &guide);
    // Has to follow the walk, which decides where the gaps are.
    fill_guide_gaps(guide);
}

}  // namespace tavelo
