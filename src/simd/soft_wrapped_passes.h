#pragma once

#include <cstdint>

#include "engine/isa/kernel_table.h"
#include "simd/soft_forward_backward.h"
#include "simd/soft_math.h"
#include "simd/soft_steps.h"

// The soft passes of a full linear problem, or a full global affine one,
// whose rows are at least as long as a strip is high (n >= R, R = K *
// kLanes rows). Lanes run one column apart as in soft_forward and
// soft_backward, but a lane that finishes its row goes on at once with the
// row one strip further on: lane l holds rows l + 1, l + 1 + R, ...
// (forward) or m - l, m - l - R, ... (backward). A strip of R rows takes
// n + R - 1 steps, R - 1 of them with lanes that have no cell; here those
// steps are spent once per table instead of once per strip, which at 100
// columns saves nearly a fifth of the steps of a linear strip of 24 rows
// and a fifteenth of an affine one of 8. The row next to a lane's new row
// is the one the lane before it started a step earlier, or, for the first
// lane, the one the last lane is still running, each of whose cells that
// lane wrote n - R + 1 steps (backward: n - R + 2) before the first lane
// reads it, so every cell a step reads is final. Each cell gets the
// operations of the scalar pass in its order.

namespace tavelo::simd {

namespace wrapped_pass_detail {

constexpr double kNegInf = -__builtin_inf();

// Per-lane values that change when a lane moves to its next row, kept as
// arrays and loaded as vectors after a change.
template <class V, int K>
struct LaneRows {
    static constexpr int L = V::kLanes;
    static constexpr int R = K * L;

    alignas(64) int64_t row[R];
    alignas(64) double column_base[R];  // the lane's column is t - base (forward)
    alignas(64) int64_t row_code[R];    // the row's letter of A times the alphabet size
    alignas(64) double first[R];
    alignas(64) double last[R];
    typename V::D base_v[K];
    typename V::I row_code_v[K];
    typename V::D first_v[K];
    typename V::D last_v[K];

    void load(int k) {
        base_v[k] = V::load(column_base + k * L);
        row_code_v[k] = V::bits(V::load(reinterpret_cast<const double*>(row_code + k * L)));
        first_v[k] = V::load(first + k * L);
        last_v[k] = V::load(last + k * L);
    }
};

// Sets lane l of v to value.
template <class V>
typename V::D with_lane(typename V::D v, int l, double value) {
    alignas(64) double lanes[V::kLanes];
    V::store(lanes, v);
    lanes[l] = value;
    return V::load(lanes);
}

// Writes the active lanes of values to plane[cells[l] + t].
template <class V>
void store_lanes_at(double* plane, const int64_t* cells, int64_t t, typename V::D values,
                    typename V::Mask active) {
    alignas(64) double lanes[V::kLanes];
    V::store(lanes, values);
    if (V::all(active)) {
        for (int l = 0; l < V::kLanes; ++l) plane[cells[l] + t] = lanes[l];
        return;
    }
    for (int l = 0; l < V::kLanes; ++l)
        if (V::lane(active, l)) plane[cells[l] + t] = lanes[l];
}

}  // namespace wrapped_pass_detail

// The forward pass (rows 1..m, columns 1..n) of a full linear problem, or
// a full global affine one, with n >= K * kLanes, as soft_forward computes
// it; a local pass folds log Z from the rows its lanes have finished and
// hands the rest of the fold to the backward pass.
template <class V, bool kAffine, bool kLocal, int K>
void soft_forward_wrapped(SoftPassArgs& p) {
    static_assert(!(kAffine && kLocal), "local affine passes keep their strips");
    using namespace wrapped_pass_detail;
    using D = typename V::D;
    using I = typename V::I;
    constexpr int L = V::kLanes;
    constexpr int R = K * L;
    constexpr int S = kAffine ? 3 : 1;
    const int32_t m = p.m;
    const int32_t n = p.n;
    const int64_t stride = p.stride;
    double* const planes[3] = {p.fwd_m, p.fwd_x, p.fwd_y};
    const SoftCosts<V> costs(p);
    const auto table_cell = [&](int s, int64_t i, int64_t j) {
        return i <= m && j >= 0 && j <= n ? planes[s][i * stride + j] : kNegInf;
    };
    // The state sum of table cell (i, j).
    const auto table_state_sum = [&](int64_t i, int64_t j) {
        return state_sum<V>(table_cell(0, i, j), table_cell(1, i, j), table_cell(2, i, j));
    };
    LocalLogZFold<V> fold(p, p.fwd_m, p.fwd_m, SumRows::in_order, 0);
    const auto fold_some = [&]() __attribute__((always_inline)) {
        if constexpr (kLocal) fold.advance_every_other_call();
    };

    // Lane l starts row l + 1, at column t - l of step t; rows past m never
    // come into their span.
    LaneRows<V, K> lanes;
    alignas(64) int64_t cells[R];  // lane l's cell at step t: cells[l] + t
    for (int l = 0; l < R; ++l) {
        const int64_t i = 1 + l;
        lanes.row[l] = i;
        lanes.column_base[l] = l;
        lanes.row_code[l] = i <= m ? int64_t{p.a[i - 1]} * p.k : 0;
        lanes.first[l] = 1.0;
        lanes.last[l] = i <= m ? n : 0.0;
        cells[l] = i * stride - l;
    }
    for (int k = 0; k < K; ++k) lanes.load(k);

    // prev1: the lanes' cells of the last step; diag: the cells above and
    // to the left of this step's (linear) or their state sums (affine).
    // None computed yet: the table's.
    D prev1[K][S];
    D diag[K];
    I code_v[K];
    const auto diagonal_of = [&](int64_t i, int64_t j) {
        return kAffine ? table_state_sum(i, j) : table_cell(0, i, j);
    };
    {
        alignas(64) double values[R];
        for (int s = 0; s < S; ++s) {
            for (int l = 0; l < R; ++l) values[l] = table_cell(s, 1 + l, -l);
            for (int k = 0; k < K; ++k) prev1[k][s] = V::load(values + k * L);
        }
        for (int l = 0; l < R; ++l) values[l] = diagonal_of(l, -l);
        for (int k = 0; k < K; ++k) {
            diag[k] = V::load(values + k * L);
            code_v[k] = V::bits(V::set1(0.0));
        }
    }

    // The last step: the lane of row m finishes column n.
    const int64_t t_end = (m - 1) % R + int64_t{(m - 1) / R + 1} * n;
    // (t - 1) mod n: at steps past n, lane `phase` (when below R) has just
    // finished its row.
    int64_t phase = 0;
    alignas(64) double values[L];
    for (int64_t t = 1; t <= t_end; ++t, phase = phase + 1 == n ? 0 : phase + 1) {
        // A lane that starts a row at this step: the lane after it still
        // reads the lane's last cell as the one above before the lane takes
        // its new left cell.
        int started = -1;
        if (t > n && phase < R) {
            const int q = static_cast<int>(phase);
            const int k = q / L;
            const int64_t finished = lanes.row[q];
            if (finished <= m) {
                if constexpr (kLocal) fold.rows_ready(static_cast<int32_t>(finished));
                const int64_t i = finished + R;
                if (i <= m) {
                    // The lane starts column 1 of row i: its left cell and
                    // the one above that are the table's column 0.
                    lanes.row[q] = i;
                    lanes.column_base[q] += n;
                    lanes.row_code[q] = int64_t{p.a[i - 1]} * p.k;
                    cells[q] += R * stride - n;
                    lanes.load(k);
                    diag[k] = with_lane<V>(diag[k], q % L, diagonal_of(i - 1, 0));
                    started = q;
                }
            }
        }
        const int64_t column0 = t - static_cast<int64_t>(lanes.column_base[0]);
        for (int k = K - 1; k > 0; --k) code_v[k] = V::ishift_from(code_v[k], code_v[k - 1]);
        code_v[0] = V::ishift_in(code_v[0], column0 >= 1 && column0 <= n ? p.b[column0 - 1] : 0);
        D subst[K];
        D up[K][S];
        for (int k = 0; k < K; ++k) {
            subst[k] = V::gather(p.subst, V::iadd(lanes.row_code_v[k], code_v[k]));
            for (int s = 0; s < S; ++s)
                up[k][s] = k == 0 ? V::shift_in(prev1[0][s],
                                                table_cell(s, lanes.row[0] - 1, column0))
                                  : V::shift_from(prev1[k][s], prev1[k - 1][s]);
        }
        if (started >= 0)
            for (int s = 0; s < S; ++s)
                prev1[started / L][s] = with_lane<V>(prev1[started / L][s], started % L,
                                                     table_cell(s, lanes.row[started], 0));
        D cur[K][S];
        if constexpr (kAffine) {
            affine_forward_cells<V, false, K>(costs, up, prev1, subst, diag, cur, fold_some);
        } else {
            linear_forward_cells<V, kLocal, K>(costs, diag, up, prev1, subst, cur, fold_some);
            for (int k = 0; k < K; ++k) diag[k] = up[k][0];
        }
        for (int k = 0; k < K; ++k) {
            const D column_v = V::sub(V::set1(static_cast<double>(t)), lanes.base_v[k]);
            const auto active =
                V::mask_and(V::ge(column_v, lanes.first_v[k]), V::le(column_v, lanes.last_v[k]));
            for (int s = 0; s < S; ++s) {
                if (!V::all(active)) {
                    // Lanes outside their row's span hold the table's cell.
                    V::store(values, cur[k][s]);
                    for (int l = 0; l < L; ++l)
                        if (!V::lane(active, l))
                            values[l] = table_cell(
                                s, lanes.row[k * L + l],
                                t - static_cast<int64_t>(lanes.column_base[k * L + l]));
                    cur[k][s] = V::load(values);
                }
                store_lanes_at<V>(planes[s], cells + k * L, t, cur[k][s], active);
                prev1[k][s] = cur[k][s];
            }
        }
    }
    if constexpr (kLocal) fold.hand_over(p);
}

// The backward pass of a full linear problem, or a full global affine one,
// with n >= K * kLanes (rows m down to 1, or 0 for a global problem, whose
// row 0 runs up to row0_last), as soft_backward computes it; a local pass
// finishes the fold of log Z.
template <class V, bool kAffine, bool kLocal, int K>
void soft_backward_wrapped(SoftPassArgs& p) {
    static_assert(!(kAffine && kLocal), "local affine passes keep their strips");
    using namespace wrapped_pass_detail;
    using D = typename V::D;
    using I = typename V::I;
    constexpr int L = V::kLanes;
    constexpr int R = K * L;
    constexpr int S = kAffine ? 3 : 1;
    const int32_t m = p.m;
    const int32_t n = p.n;
    const int64_t stride = p.stride;
    double* const planes[3] = {p.bwd_m, p.bwd_x, p.bwd_y};
    const D neg_inf = V::set1(kNegInf);
    const SoftCosts<V> costs(p);
    const int32_t row_min = kLocal ? 1 : 0;
    const LocalLogZStop stopped_at{p.log_z, p.fold_row, p.fold_next};
    LocalLogZFold<V> fold(p, p.fwd_m, p.fwd_m, SumRows::in_order, m, stopped_at);
    const auto fold_some = [&]() __attribute__((always_inline)) {
        if constexpr (kLocal) fold.advance(1);
    };
    const auto row_last = [&](int64_t r) { return r == 0 ? int64_t{p.row0_last} : int64_t{n}; };
    // A source cell of row r below a lane: its value when visited, else
    // -infinity.
    const auto source = [&](int s, int64_t r, int64_t c) {
        if (r > m || c < 0 || c > row_last(r)) return kNegInf;
        return planes[s][r * stride + c];
    };
    // Lane l's row at step t is row[l] and its column t + base[l]; a lane
    // that passes column 0 takes the row R above at column n. Rows above
    // row_min never come into their span.
    const auto set_row = [&](LaneRows<V, K>& lanes, int l, int64_t r) {
        lanes.row[l] = r;
        lanes.row_code[l] = r >= 0 && r < m ? int64_t{p.a[r]} * p.k : 0;
        lanes.first[l] = r >= row_min ? 0.0 : 1.0;
        lanes.last[l] = r >= row_min ? static_cast<double>(row_last(r)) : 0.0;
    };
    LaneRows<V, K> lanes;
    alignas(64) int64_t cells[R];  // lane l's cell at step t: cells[l] + t
    for (int l = 0; l < R; ++l) {
        set_row(lanes, l, int64_t{m} - l);
        lanes.column_base[l] = l;
        cells[l] = (int64_t{m} - l) * stride + l;
    }
    for (int k = 0; k < K; ++k) lanes.load(k);
    const int64_t period = int64_t{n} + 1;

    // prev1: the lanes' cells of the last step; diag: the M (or only)
    // cells below and to the right of this step's, the only diagonal
    // source. None computed yet: -infinity.
    D prev1[K][S];
    D diag[K];
    I code_v[K];
    for (int k = 0; k < K; ++k) {
        for (int s = 0; s < S; ++s) prev1[k][s] = neg_inf;
        diag[k] = neg_inf;
        code_v[k] = V::bits(V::set1(0.0));
    }

    // The last step: the lane of row row_min finishes column 0.
    const int64_t rows = int64_t{m} - row_min;
    const int64_t u_end = rows % R + rows / R * period + n;
    // u mod period: at steps from period on, lane `phase` (when below R)
    // has just finished its row.
    int64_t phase = 0;
    for (int64_t u = 0; u <= u_end; ++u, phase = phase + 1 == period ? 0 : phase + 1) {
        const int64_t t = int64_t{n} - u;
        // A lane that starts a row at this step: the lane after it still
        // reads the lane's last cell as the one below.
        int started = -1;
        if (u >= period && phase < R) {
            const int q = static_cast<int>(phase);
            const int k = q / L;
            const int64_t r = lanes.row[q] - R;
            if (r >= row_min) {
                // The lane starts column n of row r: its right cell and the
                // one below that lie outside the table.
                set_row(lanes, q, r);
                lanes.column_base[q] += period;
                cells[q] += period - R * stride;
                lanes.load(k);
                diag[k] = with_lane<V>(diag[k], q % L, kNegInf);
                started = q;
            }
        }
        const int64_t column0 = t + static_cast<int64_t>(lanes.column_base[0]);
        for (int k = K - 1; k > 0; --k) code_v[k] = V::ishift_from(code_v[k], code_v[k - 1]);
        code_v[0] = V::ishift_in(code_v[0], column0 >= 0 && column0 < n ? p.b[column0] : 0);
        D subst[K];
        D up[K][S];
        for (int k = 0; k < K; ++k) {
            subst[k] = V::gather(p.subst, V::iadd(lanes.row_code_v[k], code_v[k]));
            for (int s = 0; s < S; ++s)
                up[k][s] = k == 0 ? V::shift_in(prev1[0][s], source(s, lanes.row[0] + 1, column0))
                                  : V::shift_from(prev1[k][s], prev1[k - 1][s]);
        }
        if (started >= 0)
            for (int s = 0; s < S; ++s)
                prev1[started / L][s] = with_lane<V>(prev1[started / L][s], started % L, kNegInf);
        D start[K];
        for (int k = 0; k < K; ++k) start[k] = kLocal ? V::set1(0.0) : neg_inf;
        if (!kLocal && lanes.row[0] == m && column0 == n) start[0] = V::shift_in(neg_inf, 0.0);
        D cur[K][S];
        if constexpr (kAffine) {
            affine_backward_global_cells<V, K>(costs, start, diag, up, prev1, subst, cur, fold_some);
        } else {
            linear_backward_cells<V, K>(costs, start, diag, up, prev1, subst, cur, fold_some);
        }
        for (int k = 0; k < K; ++k) {
            const D column_v = V::add(V::set1(static_cast<double>(t)), lanes.base_v[k]);
            const auto active =
                V::mask_and(V::ge(column_v, lanes.first_v[k]), V::le(column_v, lanes.last_v[k]));
            for (int s = 0; s < S; ++s) {
                cur[k][s] = V::select(active, cur[k][s], neg_inf);
                store_lanes_at<V>(planes[s], cells + k * L, t, cur[k][s], active);
                prev1[k][s] = cur[k][s];
            }
            diag[k] = up[k][0];
        }
    }
    if constexpr (kLocal) p.log_z = fold.finish();
}

}  // namespace tavelo::simd
