#pragma once

#include <cstdint>

#include "engine/viterbi/affine_passes.h"
#include "engine/viterbi/exact_max.h"

namespace tavelo {

// The cell recurrence of the affine Viterbi fills, shared by the score and
// pointer fills so that both compute every value with the same operations.

// One row of the three planes while it is being filled. The values of the
// cell on the left and of the upper-left cell travel in registers; local
// rows keep their first strictly best cell (best starts at 0, so only
// positive cells count).
template <typename T>
struct AffineRow {
    const T* prev_m;  // row i - 1
    const T* prev_x;
    const T* prev_y;
    T* cur_m;  // row i
    T* cur_x;
    T* cur_y;
    const T* subst_row;  // S[a_i][.]
    T left_m;            // M, X, Y at (i, j - 1) for the next cell
    T left_x;
    T left_y;
    T diag_m;  // M, X, Y at (i - 1, j - 1) for the next cell
    T diag_x;
    T diag_y;
    T best;
    int32_t best_j;
    int32_t best_state;
};

// Row i ready for its first computed column `first`: prev and cur point at
// column 0 of rows i - 1 and i (M, X, Y), whose cells at first - 1 are final.
template <typename T>
inline AffineRow<T> start_affine_row(const T* const (&prev)[3], T* const (&cur)[3],
                                     const T* subst_row, int32_t first) {
    const int32_t left = first - 1;
    return AffineRow<T>{prev[0],         prev[1],         prev[2],        cur[0],
                        cur[1],          cur[2],          subst_row,      cur[0][left],
                        cur[1][left],    cur[2][left],    prev[0][left],  prev[1][left],
                        prev[2][left],   T(0),            0,              0};
}

// Cell (i, j) of the row. On entry the cells (i-1, j-1), (i-1, j) and
// (i, j-1) are final (computed, boundary or halo). The operand order of
// every maximum is part of the result (see exact_max).
template <typename T, bool kLocal>
inline void affine_cell(AffineRow<T>& row, const uint8_t* b, int32_t j, const AffineCosts<T>& c) {
    const T up_m = row.prev_m[j];
    const T up_x = row.prev_x[j];
    const T up_y = row.prev_y[j];
    T d = exact_max(row.diag_x, row.diag_m);
    d = exact_max(row.diag_y, d);
    T m = d + row.subst_row[b[j - 1]];
    if constexpr (kLocal) m = clamp_at_zero(m);
    const T u = exact_max(up_x - c.extend_b, (up_m - c.open_b) - c.extend_b);
    const T x = exact_max((up_y - c.open_b) - c.extend_b, u);
    const T v = exact_max((row.left_x - c.open_a) - c.extend_a,
                          (row.left_m - c.open_a) - c.extend_a);
    const T y = exact_max(row.left_y - c.extend_a, v);
    row.cur_m[j] = m;
    row.cur_x[j] = x;
    row.cur_y[j] = y;
    row.left_m = m;
    row.left_x = x;
    row.left_y = y;
    row.diag_m = up_m;
    row.diag_x = up_x;
    row.diag_y = up_y;
    if constexpr (kLocal) {
        // The cell's value is that of the state the tie rule picks; it can
        // beat the row's best only when one of the three does, which is
        // rare, so the exact rule runs behind a cheap test.
        const T best = row.best;
        if ((m > best) | (x > best) | (y > best)) {
            const int32_t state = tie_rule_state(m, x, y);
            const T value = state == 0 ? m : (state == 1 ? x : y);
            if (value > best) {
                row.best = value;
                row.best_j = j;
                row.best_state = state;
            }
        }
    }
}

}  // namespace tavelo
