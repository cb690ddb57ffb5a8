#include "batch/interpair_walk.h"

#include <algorithm>
#include <cstring>

#include "engine/core/table_layout.h"
#include "engine/path/path_walks.h"
#include "engine/viterbi/affine_passes.h"

namespace tavelo {

int32_t whole_cell(const EngineCore<double>& engine, const WholeLanePlanes& planes,
                   const void* plane, int32_t i, int32_t j) {
    const int64_t index = int64_t{planes.lanes} * (i * engine.stride + j) + planes.lane;
    int32_t value;
    std::memcpy(&value, static_cast<const unsigned char*>(plane) + index * 4, sizeof value);
    return value;
}

void whole_lane_traceback(const EngineCore<double>& engine, bool local,
                          const WholeLanePlanes& planes, AlignParams* grad,
                          std::vector<int32_t>& guide) {
    double* matrix = grad != nullptr ? engine.check_grad_alphabet_(*grad) : nullptr;
    start_walk_guide(engine, local, guide);
    // Whole numbers within 2^27 (the fill's route test), exactly.
    const AlignParams& params = *engine.params;
    const auto open_a = static_cast<int32_t>(params.gap_open_a);
    const auto extend_a = static_cast<int32_t>(params.gap_extend_a);
    const auto open_b = static_cast<int32_t>(params.gap_open_b);
    const auto extend_b = static_cast<int32_t>(params.gap_extend_b);
    auto value_m = [&](int32_t i, int32_t j) { return whole_cell(engine, planes, planes.m, i, j); };
    auto value_x = [&](int32_t i, int32_t j) { return whole_cell(engine, planes, planes.x, i, j); };
    auto value_y = [&](int32_t i, int32_t j) { return whole_cell(engine, planes, planes.y, i, j); };
    const int64_t k = engine.k;
    int32_t i = engine.end_i;
    int32_t j = engine.end_j;
    int32_t state = engine.end_state;
    while (i != 0 || j != 0) {
        if (local) {
            if (state == kStateM && value_m(i, j) <= 0) break;
        } else if (i == 0 || j == 0) {
            // The rest is one gap run along the boundary to (0, 0).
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
                std::fill(guide.begin(), guide.begin() + i, 0);
            }
            break;
        }
        const int32_t move = affine_move(i, j, state);
        const int32_t from_i = i;
        const int32_t from_j = j;
        if (move == kStateM) {
            --i;
            --j;
            state = tie_rule_state(value_m(i, j), value_x(i, j), value_y(i, j));
        } else if (move == kStateX) {
            --i;
            state = tie_rule_state((value_m(i, j) - open_b) - extend_b, value_x(i, j) - extend_b,
                                   (value_y(i, j) - open_b) - extend_b);
        } else {
            --j;
            state = tie_rule_state((value_m(i, j) - open_a) - extend_a,
                                   (value_x(i, j) - open_a) - extend_a, value_y(i, j) - extend_a);
        }
        // A gap run is counted as opened where the walk leaves it.
        if (grad != nullptr) {
            if (move == kStateM) {
                matrix[engine.a[from_i - 1] * k + engine.b[from_j - 1]] += 1.0;
            } else if (move == kStateX) {
                grad->gap_extend_b -= 1.0;
                if (state != kStateX) grad->gap_open_b -= 1.0;
            } else {
                grad->gap_extend_a -= 1.0;
                if (state != kStateY) grad->gap_open_a -= 1.0;
            }
        }
        record_guide_step(guide, move, from_i, from_j);
    }
    fill_guide_gaps(guide);
}

}  // namespace tavelo
