#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "engine/core/band_geometry.h"
#include "engine/core/dp_buffer.h"
#include "engine/core/engine_core.h"
#include "engine/core/table_layout.h"
#include "engine/viterbi/affine_passes.h"

namespace tavelo {

// The backward walks along the optimal path a Viterbi fill left in its
// tables. The hard gradients, the guide paths and the aligned strings all
// walk through these, so for one fill they follow one path. A walk reports
// every step, last step first, as step(move, i, j[, next]): the step leaves
// cell (i, j) diagonally (move kStateM, to (i - 1, j - 1)), vertically
// (kStateX, to (i - 1, j)) or horizontally (kStateY, to (i, j - 1)); the
// affine walks also pass the state the walk goes on in.

// Cell (i, j) of a Viterbi table as a walk reads it; `band` is null for a
// full problem, whose fill writes every cell. A banded fill writes the halo
// of each row (the band and the -infinity rim its steps read) and, in local
// mode, all of row 0 of M or H; its tables grow unwritten, so the other
// cells hold whatever the buffer held before. A walk along a finite path
// never leaves the halo, but NaN and infinite costs can lead its equality
// tests off it: there a cell reads as what lies outside a band, -infinity,
// or `row0` on row 0, never as memory no fill of this problem wrote.
template <typename T>
inline T walk_cell_value(const EngineCore<T>& engine, const BandGeometry* band, const T* table,
                         int32_t i, int32_t j, T row0) {
    if (band != nullptr) {
        int32_t first = 0;
        int32_t last = 0;
        band->halo(i, first, last);
        if (j < first || j > last) return i == 0 ? row0 : -std::numeric_limits<T>::infinity();
    }
    return dp_cell_value(engine, table, i, j);
}

// Linear table H, from the end cell (local) or the corner (global): the
// fill's choice re-derived by exact equality on values formed with the
// fill's own operations in T, diagonal first, then vertical, else
// horizontal; row 0 forces horizontal and column 0 vertical steps. A local
// path starts at the first cell not above 0.
template <typename T, typename Step>
inline void walk_linear_path(const EngineCore<T>& engine, const BandGeometry* band, bool local,
                             const T* table, Step&& step) {
    const T row0 = local ? T(0) : -std::numeric_limits<T>::infinity();
    auto value = [&](int32_t i, int32_t j) {
        return walk_cell_value(engine, band, table, i, j, row0);
    };
    const T extend_b = static_cast<T>(engine.params->gap_extend_b);
    const int64_t k = engine.k;
    int32_t i = local ? engine.end_i : engine.rows;
    int32_t j = local ? engine.end_j : engine.cols;
    while (i != 0 || j != 0) {
        const T here = value(i, j);
        if (local && here <= 0) break;
        int32_t move = kStateY;  // on row 0, and when neither test below holds
        if (i > 0 && j == 0) {
            move = kStateX;
        } else if (i > 0) {
            if (here == engine.subst_matrix()[engine.a[i - 1] * k + engine.b[j - 1]] +
                            value(i - 1, j - 1))
                move = kStateM;
            else if (here == value(i - 1, j) - extend_b)
                move = kStateX;
        }
        step(move, i, j);
        if (move != kStateY) --i;
        if (move != kStateX) --j;
    }
}

// Affine pointer planes of buf, from the end cell in the end state: the
// byte of the cell left, in the plane of the move, names the next state. A
// local walk stops in state M at a start byte.
template <typename T, typename Step>
inline void walk_affine_pointers(const EngineCore<T>& engine, bool local, const DpBufferT<T>& buf,
                                 Step&& step) {
    const uint8_t* planes[3] = {buf.ptr_m.data(), buf.ptr_x.data(), buf.ptr_y.data()};
    int32_t i = engine.end_i;
    int32_t j = engine.end_j;
    int32_t state = engine.end_state;
    while (i != 0 || j != 0) {
        if (local && state == kStateM &&
            dp_cell_pointer(engine, planes[kStateM], i, j) == kStartCode)
            break;
        const int32_t move = affine_move(i, j, state);
        state = state_of_pointer(dp_cell_pointer(engine, planes[move], i, j));
        step(move, i, j, state);
        if (move != kStateY) --i;
        if (move != kStateX) --j;
    }
}

// Affine score planes read through value_m, value_x and value_y (cell
// (i, j) of M, X and Y in a type V in which the costs `c`, subtracted open
// first, then extend, form the fill's candidates exactly), from the end cell
// in the end state: the next state is re-derived at the cell reached from
// the candidates the fill compared there and decided by its tie rule. A
// local walk stops in state M at an M value not above 0. A global walk that
// reaches row 0 or column 0 at (i, j) ends with boundary(i, j): the rest of
// its path is one gap run along that boundary to (0, 0), whatever state the
// walk holds.
template <typename T, typename V, typename ValueM, typename ValueX, typename ValueY,
          typename Step, typename Boundary>
inline void walk_affine_values(const EngineCore<T>& engine, bool local, const AffineCosts<V>& c,
                               ValueM&& value_m, ValueX&& value_x, ValueY&& value_y, Step&& step,
                               Boundary&& boundary) {
    int32_t i = engine.end_i;
    int32_t j = engine.end_j;
    int32_t state = engine.end_state;
    while (i != 0 || j != 0) {
        if (local) {
            if (state == kStateM && value_m(i, j) <= V(0)) break;
        } else if (i == 0 || j == 0) {
            boundary(i, j);
            break;
        }
        const int32_t move = affine_move(i, j, state);
        const int32_t from_i = i;
        const int32_t from_j = j;
        if (move == kStateM) {
            --i;
            --j;
            state = tie_rule_state<V>(value_m(i, j), value_x(i, j), value_y(i, j));
        } else if (move == kStateX) {
            --i;
            state = tie_rule_state<V>((value_m(i, j) - c.open_b) - c.extend_b,
                                      value_x(i, j) - c.extend_b,
                                      (value_y(i, j) - c.open_b) - c.extend_b);
        } else {
            --j;
            state = tie_rule_state<V>((value_m(i, j) - c.open_a) - c.extend_a,
                                      (value_x(i, j) - c.open_a) - c.extend_a,
                                      value_y(i, j) - c.extend_a);
        }
        step(move, from_i, from_j, state);
    }
}

// The walk above over the score planes of buf, in T.
template <typename T, typename Step, typename Boundary>
inline void walk_affine_scores(const EngineCore<T>& engine, const BandGeometry* band, bool local,
                               const DpBufferT<T>& buf, Step&& step, Boundary&& boundary) {
    constexpr T kNegInf = -std::numeric_limits<T>::infinity();
    const T* plane_m = buf.m_table.data();
    const T* plane_x = buf.x_table.data();
    const T* plane_y = buf.y_table.data();
    const T row0_m = local ? T(0) : kNegInf;
    walk_affine_values(
        engine, local, affine_costs<T>(*engine.params),
        [&](int32_t i, int32_t j) { return walk_cell_value(engine, band, plane_m, i, j, row0_m); },
        [&](int32_t i, int32_t j) { return walk_cell_value(engine, band, plane_x, i, j, kNegInf); },
        [&](int32_t i, int32_t j) { return walk_cell_value(engine, band, plane_y, i, j, kNegInf); },
        step, boundary);
}

// Guide paths from these walks (entry i the column at which the path
// leaves row i).

// The entries known before a walk: entry 0 is 0, entry m is n, and the row
// where the walk starts gets its column (the end cell of a local path, the
// corner of a global one); every other entry is unknown (-1).
template <typename T>
void start_walk_guide(const EngineCore<T>& engine, bool local, std::vector<int32_t>& guide) {
    guide.assign(static_cast<std::size_t>(engine.rows) + 1, -1);
    guide.front() = 0;
    guide.back() = engine.cols;
    if (local) guide[static_cast<std::size_t>(engine.end_i)] = engine.end_j;
}

// A diagonal or vertical step that leaves (i, j) arrives in row i - 1 at
// the column where the path leaves that row; a horizontal step records
// nothing.
inline void record_guide_step(std::vector<int32_t>& guide, int32_t move, int32_t i, int32_t j) {
    if (move != kStateY) guide[static_cast<std::size_t>(i - 1)] = move == kStateM ? j - 1 : j;
}

}  // namespace tavelo
