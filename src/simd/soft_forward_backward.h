#pragma once

#include <cstdint>

#include "engine/isa/kernel_table.h"
#include "simd/soft_math.h"
#include "simd/soft_rows.h"
#include "simd/soft_steps.h"

// The forward and backward passes of soft mode over strips of V::kLanes
// rows. Lane l of a strip holds row i0 + l (forward) or r0 - l (backward)
// and runs one column behind the lane before it: at step t it computes
// column t - l (forward) or t + l (backward), so the three neighbours a cell
// reads were computed by the previous two steps (same lane, or the lane
// next to it) or lie in the row bordering the strip, which is final in the
// table. Results go to the row-wise tables lane by lane. Every lane thus computes
// its cell with the same operations in the same order as the scalar passes
// of engine/soft, and each cell of a step is independent of the others.
//
// Costs are subtracted, one at a time: (v - open) - extend. Chains of
// log_add_exp fold left to right in the scalar order.

namespace tavelo::simd {

namespace soft_pass_detail {

constexpr double kNegInf = -__builtin_inf();

template <class V>
typename V::D lane_offsets() {
    alignas(64) double offsets[V::kLanes];
    for (int l = 0; l < V::kLanes; ++l) offsets[l] = l;
    return V::load(offsets);
}

// Writes the lanes of `values` set in `active` to the cells cell0 + l *
// cell_step of plane.
template <class V>
void store_lanes(double* plane, int64_t cell0, int64_t cell_step, typename V::D values,
                 typename V::Mask active) {
    alignas(64) double lanes[V::kLanes];
    V::store(lanes, values);
    // Mostly every lane is active: then no test per lane.
    if (V::all(active)) {
        for (int l = 0; l < V::kLanes; ++l) plane[cell0 + l * cell_step] = lanes[l];
        return;
    }
    for (int l = 0; l < V::kLanes; ++l)
        if (V::lane(active, l)) plane[cell0 + l * cell_step] = lanes[l];
}

}  // namespace soft_pass_detail

// Where a fold of log Z stopped between passes: its log Z so far, the row it
// was folding and that row's first column not yet folded.
struct LocalLogZStop {
    double log_z;
    int32_t row;
    int32_t next;
};

// How the rows 1..m of a plane of sums lie: row r at row r, or at row
// m + 1 - r (upside down). A backward pass, which overwrites a plane from
// row m up, then reaches each row's sums after those of the rows before it,
// in the order the fold reads them, so that the fold can run beside it.
enum class SumRows { in_order, upside_down };

// log Z of a local problem: the state sums log_add_exp(log_add_exp(F_M,
// F_X), F_Y) (affine) or F (linear) of every band cell (every cell when
// full), folded row-major from -infinity, as the scalar passes fold them.
// The fold is one chain of dependent log-sums, as long as the table: a pass
// that does not need it advances it a few cells at a time between its own
// log-sums, so that the two overlap. The sums of row 0 are read from
// `row0`, those of the later rows from `plane` (laid out as `order` says),
// and rows after `ready` are not read until they are declared ready.
template <class V>
struct LocalLogZFold {
    static constexpr int L = V::kLanes;

    const SoftPassArgs& p;
    SoftRows<V> rows;
    const double* row0;
    const double* plane;
    SumRows order;
    int32_t ready;
    int32_t i = 0;     // the row being folded
    int32_t next = 0;  // its first column not yet in `sums`
    int32_t last = 0;
    alignas(64) double sums[L] = {};
    int count = 0;  // sums held, the first `used` of them folded
    int used = 0;
    bool done = false;
    bool turn = false;  // advance_every_other_call's
    double log_z = soft_math_detail::kNegInf;

    LocalLogZFold(const SoftPassArgs& args, const double* row0_sums, const double* later_rows,
                  SumRows rows_order, int32_t ready_through)
        : p(args), rows{args.guide, args.band_w, args.m, args.n}, row0(row0_sums),
          plane(later_rows), order(rows_order), ready(ready_through) {
        next = rows.lo(0);
        last = rows.hi(0);
    }

    // A fold that goes on where an earlier pass's stopped (`stopped_at`,
    // which held no sums then).
    LocalLogZFold(const SoftPassArgs& args, const double* row0_sums, const double* later_rows,
                  SumRows rows_order, int32_t ready_through, const LocalLogZStop& stopped_at)
        : LocalLogZFold(args, row0_sums, later_rows, rows_order, ready_through) {
        i = stopped_at.row;
        next = stopped_at.next;
        last = rows.hi(i);
        log_z = stopped_at.log_z;
    }

    // Rows up to `row` hold their final sums.
    void rows_ready(int32_t row) { ready = row > ready ? row : ready; }

    // How a local affine forward pass lays out its state sums: upside down
    // for a full problem, so that the backward pass can finish the fold;
    // in their band cells for a banded one (upside down they would land
    // outside the band, on pages the problem would not touch otherwise),
    // whose forward pass then folds them all.
    static SumRows state_sums_order(const SoftPassArgs& args) {
        return args.guide == nullptr ? SumRows::upside_down : SumRows::in_order;
    }

    // Where row r >= 1 of a plane of sums laid out as `order` says begins.
    static int64_t row_offset(SumRows order, int32_t m, int32_t r, int64_t stride) {
        return (order == SumRows::upside_down ? int64_t{m} + 1 - r : r) * stride;
    }

    // The sums of row r, by column.
    const double* row_sums(int32_t r) const {
        return r == 0 ? row0 : plane + row_offset(order, p.m, r, p.stride);
    }

    // The sums of the next cells that can still move log Z into `sums`:
    // kLanes cells at a time (fewer at a row's end), until one of them can,
    // the table ends (`done`) or the next row is not ready. Folding a sum y
    // into a positive log Z with y - log Z below negligible_below(log Z)
    // gives log Z itself. log Z never decreases along the fold, and that
    // bound never decreases as it grows, so a sum that passes this test now
    // passes it when its turn comes, and is left out.
    void refill() {
        used = 0;
        count = 0;
        // -infinity when log Z is not positive and finite (a state of
        // +infinity folds into a log Z of +infinity as NaN): then no
        // difference lies below it and every cell is kept.
        const typename V::D below = V::set1(negligible_below<V>(log_z));
        const typename V::D log_z_v = V::set1(log_z);
        while (count == 0) {
            while (next > last) {
                if (i >= p.m) {
                    done = true;
                    return;
                }
                if (i >= ready) return;
                ++i;
                next = rows.lo(i);
                last = rows.hi(i);
            }
            const int cells_held = last - next + 1 < L ? last - next + 1 : L;
            const double* const cells = row_sums(i) + next;
            next += cells_held;
            // A row's last cells are copied, so that no load reads past it.
            alignas(64) double lanes[L];
            const double* held = cells;
            if (cells_held < L) {
                for (int l = 0; l < L; ++l) lanes[l] = l < cells_held ? cells[l] : 0.0;
                held = lanes;
            }
            const auto unmoving = V::lt(V::sub(V::load(held), log_z_v), below);
            // Mostly a whole group is negligible once log Z has grown (a
            // row's last group counts its padding, which is never kept).
            if (V::all(unmoving)) continue;
            // Every lane is written and the kept ones counted, without a
            // branch per lane: which cells move log Z is unpredictable, and
            // a mispredicted branch would also discard the pass's own work
            // in flight.
            for (int l = 0; l < cells_held; ++l) {
                sums[count] = held[l];
                count += V::lane(unmoving, l) ? 0 : 1;
            }
        }
    }

    // Folds one more cell of the ready rows every other call: the rate at
    // which a linear forward pass folds its own rows, one cell after every
    // other half of a log-sum stage (folding after every half held its own
    // log-sums back as much as it gained).
    [[gnu::always_inline]] void advance_every_other_call() {
        turn = !turn;
        if (turn) advance(1);
    }

    // Folds up to `cells` more cells of the ready rows.
    [[gnu::always_inline]] void advance(int cells) {
        for (int c = 0; c < cells; ++c) {
            if (used == count) {
                if (done) return;
                refill();
                if (used == count) return;
            }
            log_z = fold_log_add_exp<V>(log_z, sums[used++]);
        }
    }

    // Folds the sums it holds and leaves log Z so far and where the fold
    // stands (LocalLogZStop's members) in the pass record, for the backward
    // pass to go on from.
    void hand_over(SoftPassArgs& args) {
        while (used < count) log_z = fold_log_add_exp<V>(log_z, sums[used++]);
        args.log_z = log_z;
        args.fold_row = i;
        args.fold_next = next;
    }

    // Folds until no sum of the rows up to `row` is left to read: their
    // cells may then be overwritten. Every row must be ready.
    void read_through(int32_t row) {
        while (!done && i <= row) advance(L);
    }

    // Folds the rest: every row must be ready.
    double finish() {
        while (!done) advance(L);
        return log_z;
    }
};

// Forward interior: rows 1..m, columns first(i)..last(i). On entry the
// boundary and the halo of the forward tables hold their values; the cells a
// step reads that no lane computes are taken from the tables. A strip holds
// K vectors, K * kLanes rows: vector k's lane 0 follows vector k - 1's last
// lane as lane l + 1 follows lane l, and the K vectors' log-sums run in
// lockstep. A local pass folds log Z (LocalLogZFold) from its rows as they
// become final and leaves the rest to the backward pass (p.log_z,
// p.fold_row, p.fold_next); a local affine pass writes scratch values (the
// state sums) into the backward M plane, and when banded it folds them all
// and returns log Z in p.log_z.
template <class V, bool kAffine, bool kLocal, int K>
void soft_forward(SoftPassArgs& p) {
    using namespace soft_pass_detail;
    using D = typename V::D;
    using I = typename V::I;
    constexpr int L = V::kLanes;
    constexpr int R = K * L;
    constexpr int S = kAffine ? 3 : 1;
    const SoftRows<V> rows{p.guide, p.band_w, p.m, p.n};
    const int32_t m = p.m;
    const int32_t n = p.n;
    const int64_t stride = p.stride;
    double* const planes[3] = {p.fwd_m, p.fwd_x, p.fwd_y};
    const D offsets = lane_offsets<V>();
    const SoftCosts<V> costs(p);

    // The halos (SoftRows::halo) of the rows a strip reads, row i0 - 1 + r
    // at index r: nothing writes a banded row beyond its halo.
    int32_t halo_first[R + 1];
    int32_t halo_last[R + 1];
    int32_t strip_top = 0;
    // The value of cell (i, j) in plane s, i one of the rows the strip
    // reads, as the table holds it; -infinity outside the tables and beyond
    // the row's halo, whose cells are no band cell's neighbours: only lanes
    // outside their rows' spans, whose results are discarded, read them.
    const auto table_cell = [&](int s, int64_t i, int64_t j) {
        if (i > m) return kNegInf;
        const int64_t r = i - strip_top;
        return j >= halo_first[r] && j <= halo_last[r] ? planes[s][i * stride + j] : kNegInf;
    };

    // A local affine pass also folds log Z. The state sum of each cell is
    // what the pass forms one step ahead for the cell below and to the
    // right of it: a step's sums are those of the cells just above its
    // lanes. They go to the backward M plane (rows 1..m; the backward pass,
    // which overwrites every band cell, runs later) and row 0's to the
    // scratch row; the few band cells no step reaches take theirs from the
    // tables. The fold reads a row once the strip below it has finished it,
    // between the log-sums of the next strips. When the sums lie upside down
    // (state_sums_order), the rest of the fold is left to the backward pass.
    constexpr bool kFolds = kAffine && kLocal;
    double* const state_sums = p.bwd_m;
    const SumRows sums_order = LocalLogZFold<V>::state_sums_order(p);
    // From one lane's sum to the next: a row down (or up) and a column left.
    const int64_t sums_lane_step = sums_order == SumRows::upside_down ? -stride - 1 : stride - 1;
    // A local linear pass folds its own rows once the strip has finished
    // them (advance_every_other_call).
    constexpr bool kFoldsOwnRows = kLocal && !kAffine;
    LocalLogZFold<V> fold = kAffine
                                ? LocalLogZFold<V>(p, p.work, state_sums, sums_order, 0)
                                : LocalLogZFold<V>(p, p.fwd_m, p.fwd_m, SumRows::in_order, 0);
    const auto fold_some = [&]() __attribute__((always_inline)) {
        if constexpr (kFolds) fold.advance(K);
        if constexpr (kFoldsOwnRows) fold.advance_every_other_call();
    };
    // The sums of row r's band cells outside columns from..to (all of them
    // when from > to), from the tables.
    const auto sums_outside = [&](int32_t r, int64_t from, int64_t to) {
        double* const row =
            r == 0 ? p.work : state_sums + LocalLogZFold<V>::row_offset(sums_order, m, r, stride);
        const int64_t lo = rows.lo(r);
        const int64_t hi = rows.hi(r);
        const auto sum_columns = [&](int64_t begin, int64_t end) {
            for (int64_t j = begin < lo ? lo : begin; j <= end && j <= hi; ++j) {
                const int64_t cell = int64_t{r} * stride + j;
                row[j] = state_sum<V>(p.fwd_m[cell], p.fwd_x[cell], p.fwd_y[cell]);
            }
        };
        if (from > to) {
            sum_columns(lo, hi);
            return;
        }
        sum_columns(lo, from - 1);
        sum_columns(to + 1, hi);
    };
    if constexpr (kFolds) sums_outside(0, 1, 0);
    // Rows whose sums are all in place.
    int32_t rows_summed = 0;

    for (int32_t i0 = 1; i0 <= m; i0 += R) {
        strip_top = i0 - 1;
        for (int r = 0; r <= R && strip_top + r <= m; ++r)
            rows.halo(strip_top + r, halo_first[r], halo_last[r]);
        if constexpr (kFolds) fold.rows_ready(rows_summed);
        if constexpr (kFoldsOwnRows) fold.rows_ready(i0 - 1);
        alignas(64) double first[R];
        alignas(64) double last[R];
        alignas(64) int64_t row_codes[R];
        int64_t t_begin = INT64_MAX;
        int64_t t_end = INT64_MIN;
        for (int l = 0; l < R; ++l) {
            const int32_t i = i0 + l;
            first[l] = 1.0;
            last[l] = 0.0;
            row_codes[l] = 0;
            if (i > m) continue;
            const int32_t f = rows.first(i, false);
            const int32_t la = rows.last(i);
            row_codes[l] = int64_t{p.a[i - 1]} * p.k;
            if (f > la) continue;
            first[l] = f;
            last[l] = la;
            if (f + l < t_begin) t_begin = f + l;
            if (la + l > t_end) t_end = la + l;
        }
        // The strip sums the cells of rows i0 - 1 + l (lane l), columns
        // t_begin - l..t_end - l, those in the band; a strip without steps
        // none.
        alignas(64) double sum_first[R];
        alignas(64) double sum_last[R];
        const auto sum_remaining_cells = [&] {
            const bool stepped = t_begin <= t_end;
            for (int l = 0; l < R; ++l) {
                const int32_t r = i0 - 1 + l;
                if (r >= 1 && r <= m)
                    sums_outside(r, stepped ? t_begin - l : 1, stepped ? t_end - l : 0);
            }
            rows_summed = i0 - 2 + R < m ? i0 - 2 + R : m;
        };
        if constexpr (kFolds) {
            for (int l = 0; l < R; ++l) {
                const int32_t r = i0 - 1 + l;
                const bool in_table = r >= 1 && r <= m;
                sum_first[l] = in_table ? rows.lo(r) : 1.0;
                sum_last[l] = in_table ? rows.hi(r) : 0.0;
            }
        }
        if (t_begin > t_end) {
            if constexpr (kFolds) sum_remaining_cells();
            continue;
        }

        // prev1, prev2: the lanes' cells of steps t - 1 and t - 2 (prev2 for
        // the first step only); codes: the letter of B that a lane's column
        // pairs with (0 outside B).
        D first_v[K];
        D last_v[K];
        I row_code_v[K];
        D prev1[K][S];
        D prev2[K][S];
        I code_v[K];
        alignas(64) double cells[R];
        alignas(64) int64_t codes[R];
        for (int l = 0; l < R; ++l) {
            const int64_t column = t_begin - 2 - l;
            codes[l] = column >= 0 && column < n ? p.b[column] : 0;
        }
        for (int k = 0; k < K; ++k) {
            first_v[k] = V::load(first + k * L);
            last_v[k] = V::load(last + k * L);
            row_code_v[k] = V::bits(V::load(reinterpret_cast<const double*>(row_codes + k * L)));
            code_v[k] = V::bits(V::load(reinterpret_cast<const double*>(codes + k * L)));
        }
        D sum_first_v[K];
        D sum_last_v[K];
        if constexpr (kFolds) {
            for (int k = 0; k < K; ++k) {
                sum_first_v[k] = V::load(sum_first + k * L);
                sum_last_v[k] = V::load(sum_last + k * L);
            }
        }
        for (int s = 0; s < S; ++s) {
            for (int l = 0; l < R; ++l) cells[l] = table_cell(s, i0 + l, t_begin - 1 - l);
            for (int k = 0; k < K; ++k) prev1[k][s] = V::load(cells + k * L);
            for (int l = 0; l < R; ++l) cells[l] = table_cell(s, i0 + l, t_begin - 2 - l);
            for (int k = 0; k < K; ++k) prev2[k][s] = V::load(cells + k * L);
        }
        // A step's diagonal cells are the previous step's upper cells: only
        // the first step forms them (an affine strip reads them there only).
        D diag[K][S];
        for (int k = 0; k < K; ++k)
            for (int s = 0; s < S; ++s)
                diag[k][s] = k == 0 ? V::shift_in(prev2[0][s], table_cell(s, i0 - 1, t_begin - 1))
                                    : V::shift_from(prev2[k][s], prev2[k - 1][s]);
        // An affine strip sums the diagonal cell's states one step ahead
        // (m_sums: the state sums of step t's diagonal cells): beside the
        // next step's gap chains, and without keeping the diagonal cells.
        D m_sums[K];
        if constexpr (kAffine) vec_state_sums_n<V, K>(diag, m_sums);

        for (int64_t t = t_begin; t <= t_end; ++t) {
            for (int k = K - 1; k > 0; --k) code_v[k] = V::ishift_from(code_v[k], code_v[k - 1]);
            code_v[0] = V::ishift_in(code_v[0], t - 1 >= 0 && t - 1 < n ? p.b[t - 1] : 0);
            D subst[K];
            D up[K][S];
            for (int k = 0; k < K; ++k) {
                subst[k] = V::gather(p.subst, V::iadd(row_code_v[k], code_v[k]));
                for (int s = 0; s < S; ++s)
                    up[k][s] = k == 0 ? V::shift_in(prev1[0][s], table_cell(s, i0 - 1, t))
                                      : V::shift_from(prev1[k][s], prev1[k - 1][s]);
            }
            D cur[K][S];
            if constexpr (kAffine) {
                affine_forward_cells<V, kLocal, K>(costs, up, prev1, subst, m_sums, cur, fold_some);
            } else {
                D diag_f[K];
                for (int k = 0; k < K; ++k) diag_f[k] = diag[k][0];
                linear_forward_cells<V, kLocal, K>(costs, diag_f, up, prev1, subst, cur, fold_some);
            }
            for (int k = 0; k < K; ++k) {
                const D column_v = V::sub(V::set1(static_cast<double>(t - k * L)), offsets);
                const auto active =
                    V::mask_and(V::ge(column_v, first_v[k]), V::le(column_v, last_v[k]));
                if constexpr (kFolds) {
                    // Lane l sums row i0 - 1 + k * L + l, column t - k * L - l.
                    const auto in_band = V::mask_and(V::ge(column_v, sum_first_v[k]),
                                                     V::le(column_v, sum_last_v[k]));
                    const int64_t cell0 =
                        LocalLogZFold<V>::row_offset(sums_order, m, i0 - 1 + k * L, stride) + t -
                        k * L;
                    store_lanes<V>(state_sums, cell0, sums_lane_step, m_sums[k], in_band);
                }
                for (int s = 0; s < S; ++s) {
                    if (!V::all(active)) {
                        // Lanes outside their row's span hold the table's cell.
                        V::store(cells, cur[k][s]);
                        for (int l = 0; l < L; ++l)
                            if (!V::lane(active, l))
                                cells[l] = table_cell(s, i0 + k * L + l, t - k * L - l);
                        cur[k][s] = V::load(cells);
                    }
                    store_lanes<V>(planes[s], (i0 + k * L) * stride + t - k * L, stride - 1,
                                   cur[k][s], active);
                    if constexpr (!kAffine) diag[k][s] = up[k][s];
                    prev1[k][s] = cur[k][s];
                }
            }
        }
        if constexpr (kFolds) sum_remaining_cells();
    }
    if constexpr (kFolds) {
        for (int32_t r = rows_summed + 1; r <= m; ++r) sums_outside(r, 1, 0);
        fold.rows_ready(m);
        if (sums_order == SumRows::in_order) {
            p.log_z = fold.finish();
            return;
        }
    }
    if constexpr (kFolds || kFoldsOwnRows) fold.hand_over(p);
}

// Backward pass over the cells the scalar pass visits (rows m..1, columns
// lo(r)..hi(r)) and, for a global problem, row 0 up to row0_last; a local
// pass, but a banded affine one, also finishes the forward pass's fold of
// log Z (LocalLogZFold) and returns log Z in p.log_z. The scalar pass
// pushes each visited cell's terms to its predecessors; here each cell
// pulls them, in the order they arrive there: from (r+1, c+1) (diagonal),
// then (r+1, c) (vertical), then (r, c+1) (horizontal). A source the scalar
// pass does not visit, or whose value is -infinity, adds nothing: both are
// held as -infinity, and a -infinity term is absorbed by log_add_exp. Cells
// start at log 1 = 0 where the mode lets paths end (every cell of a local
// problem, the corner of a global one), else -infinity. Strips of K vectors
// as in the forward pass.
template <class V, bool kAffine, bool kLocal, int K>
void soft_backward(SoftPassArgs& p) {
    using namespace soft_pass_detail;
    using D = typename V::D;
    using I = typename V::I;
    constexpr int L = V::kLanes;
    constexpr int R = K * L;
    constexpr int S = kAffine ? 3 : 1;
    const SoftRows<V> rows{p.guide, p.band_w, p.m, p.n};
    const int32_t m = p.m;
    const int32_t n = p.n;
    const int64_t stride = p.stride;
    double* const planes[3] = {p.bwd_m, p.bwd_x, p.bwd_y};
    const D neg_inf = V::set1(kNegInf);
    const D offsets = lane_offsets<V>();
    const SoftCosts<V> costs(p);
    const int32_t row_min = kLocal ? 1 : 0;
    // A local pass goes on with the forward pass's fold of log Z after
    // each half of each log-sum stage of a step (a step computes K * kLanes
    // cells): one cell each time, the rate that ran fastest; finish() folds
    // the rest. A local affine pass folds the state sums that the forward
    // pass left upside down in the M plane, each row's before a strip
    // overwrites them; a banded problem's forward pass has folded them all.
    const bool folds = kLocal && (!kAffine || LocalLogZFold<V>::state_sums_order(p) ==
                                                  SumRows::upside_down);
    const LocalLogZStop stopped_at{p.log_z, p.fold_row, p.fold_next};
    LocalLogZFold<V> fold = kAffine ? LocalLogZFold<V>(p, p.work, p.bwd_m, SumRows::upside_down,
                                                       m, stopped_at)
                                    : LocalLogZFold<V>(p, p.fwd_m, p.fwd_m, SumRows::in_order, m,
                                                       stopped_at);
    const auto fold_some = [&]() __attribute__((always_inline)) {
        if (folds) fold.advance(1);
    };

    // The computed columns of row r.
    const auto row_first = [&](int32_t r) { return r == 0 ? 0 : rows.lo(r); };
    const auto row_last = [&](int32_t r) { return r == 0 ? p.row0_last : rows.hi(r); };
    // A source cell of row r > the strip: its value when visited, else -infinity.
    const auto source = [&](int s, int32_t r, int64_t c) {
        if (r > m || c < row_first(r) || c > row_last(r)) return kNegInf;
        return planes[s][int64_t{r} * stride + c];
    };

    for (int32_t r0 = m; r0 >= row_min; r0 -= R) {
        // The strip overwrites the M plane's rows r0 - R + 1..r0, which hold
        // the sums of rows m + 1 - r0..m + R - r0.
        if (kAffine && folds) fold.read_through(m + R - r0 < m ? m + R - r0 : m);
        alignas(64) double first[R];
        alignas(64) double last[R];
        alignas(64) int64_t row_codes[R];
        int64_t t_start = INT64_MIN;
        int64_t t_stop = INT64_MAX;
        for (int l = 0; l < R; ++l) {
            const int32_t r = r0 - l;
            first[l] = 1.0;
            last[l] = 0.0;
            row_codes[l] = r >= 0 && r < m ? int64_t{p.a[r]} * p.k : 0;
            if (r < row_min) continue;
            const int32_t f = row_first(r);
            const int32_t la = row_last(r);
            if (f > la) continue;
            first[l] = f;
            last[l] = la;
            if (la - l > t_start) t_start = la - l;
            if (f - l < t_stop) t_stop = f - l;
        }
        if (t_start < t_stop) continue;

        // prev1, prev2: the lanes' cells of steps t + 1 and t + 2 (none
        // computed yet: -infinity); codes: the letter of B at a lane's
        // column (0 past B).
        D first_v[K];
        D last_v[K];
        I row_code_v[K];
        D prev1[K][S];
        D prev2[K][S];
        I code_v[K];
        alignas(64) int64_t codes[R];
        for (int l = 0; l < R; ++l) {
            const int64_t column = t_start + 1 + l;
            codes[l] = column >= 0 && column < n ? p.b[column] : 0;
        }
        for (int k = 0; k < K; ++k) {
            first_v[k] = V::load(first + k * L);
            last_v[k] = V::load(last + k * L);
            row_code_v[k] = V::bits(V::load(reinterpret_cast<const double*>(row_codes + k * L)));
            code_v[k] = V::bits(V::load(reinterpret_cast<const double*>(codes + k * L)));
            for (int s = 0; s < S; ++s) prev1[k][s] = prev2[k][s] = neg_inf;
        }
        // A local affine strip forms the diagonal term's log-sum one step
        // ahead (after_diags: step t's start and diagonal term), beside the
        // vertical terms, so that a step has two log-sum stages instead of
        // three. Step t - 1's diagonal cells are step t's lower cells, and
        // its letters of B step t's moved up one lane.
        D after_diags[K];
        const auto diagonal_terms = [&](const I (&codes_at)[K], const D (&diag_m)[K],
                                        D (&terms)[K]) {
            for (int k = 0; k < K; ++k) {
                const D subst = V::gather(p.subst, V::iadd(row_code_v[k], codes_at[k]));
                terms[k] = V::select(V::eq(diag_m[k], neg_inf), neg_inf, V::add(subst, diag_m[k]));
            }
        };
        const auto codes_of_step = [&](const I (&codes_before)[K], int64_t t, I (&codes_at)[K]) {
            for (int k = K - 1; k > 0; --k)
                codes_at[k] = V::ishift_from(codes_before[k], codes_before[k - 1]);
            codes_at[0] = V::ishift_in(codes_before[0], t >= 0 && t < n ? p.b[t] : 0);
        };
        if constexpr (kAffine && kLocal) {
            I codes_first[K];
            codes_of_step(code_v, t_start, codes_first);
            D diag_m[K];
            for (int k = 0; k < K; ++k)
                diag_m[k] = k == 0 ? V::shift_in(neg_inf, source(0, r0 + 1, t_start + 1)) : neg_inf;
            D terms[K];
            diagonal_terms(codes_first, diag_m, terms);
            D zeros[K];
            for (int k = 0; k < K; ++k) zeros[k] = V::set1(0.0);
            vec_log_add_exp_n<V, K>(zeros, terms, after_diags);
        }

        // A step's diagonal cells are the previous step's lower cells: only
        // the first step forms them.
        D diag[K][S];
        for (int k = 0; k < K; ++k)
            for (int s = 0; s < S; ++s)
                diag[k][s] = k == 0 ? V::shift_in(prev2[0][s], source(s, r0 + 1, t_start + 1))
                                    : V::shift_from(prev2[k][s], prev2[k - 1][s]);

        for (int64_t t = t_start; t >= t_stop; --t) {
            for (int k = K - 1; k > 0; --k) code_v[k] = V::ishift_from(code_v[k], code_v[k - 1]);
            code_v[0] = V::ishift_in(code_v[0], t >= 0 && t < n ? p.b[t] : 0);
            D subst[K];
            D up[K][S];
            for (int k = 0; k < K; ++k) {
                subst[k] = V::gather(p.subst, V::iadd(row_code_v[k], code_v[k]));
                for (int s = 0; s < S; ++s)
                    up[k][s] = k == 0 ? V::shift_in(prev1[0][s], source(s, r0 + 1, t))
                                      : V::shift_from(prev1[k][s], prev1[k - 1][s]);
            }
            D start[K];
            for (int k = 0; k < K; ++k) start[k] = neg_inf;
            if constexpr (kLocal) {
                for (int k = 0; k < K; ++k) start[k] = V::set1(0.0);
            } else if (r0 == m && t == n) {
                start[0] = V::shift_in(neg_inf, 0.0);
            }
            D cur[K][S];
            if constexpr (kAffine && kLocal) {
                D up_terms[2 * K];
                D left_terms[3 * K];
                affine_backward_gap_terms<V, K>(costs, up, prev1, up_terms, left_terms);
                // Step t - 1's diagonal terms, from the cells below and the
                // letters one column to the left.
                I codes_next[K];
                codes_of_step(code_v, t - 1, codes_next);
                D diag_m_next[K];
                for (int k = 0; k < K; ++k) diag_m_next[k] = up[k][0];
                D diag_terms_next[K];
                diagonal_terms(codes_next, diag_m_next, diag_terms_next);
                // Stage one: M's and Y's vertical term and X's, and step
                // t - 1's start and diagonal term; stage two: the
                // horizontal terms.
                D firsts[3 * K];
                D seconds[3 * K];
                for (int k = 0; k < K; ++k) {
                    firsts[3 * k] = firsts[3 * k + 1] = after_diags[k];
                    seconds[3 * k] = up_terms[2 * k];
                    seconds[3 * k + 1] = up_terms[2 * k + 1];
                    firsts[3 * k + 2] = V::set1(0.0);
                    seconds[3 * k + 2] = diag_terms_next[k];
                }
                D first_sums[3 * K];
                vec_log_add_exp_n<V, 3 * K>(firsts, seconds, first_sums, fold_some);
                D m_prefix[K];
                D x_prefix[K];
                for (int k = 0; k < K; ++k) {
                    m_prefix[k] = first_sums[3 * k];
                    x_prefix[k] = first_sums[3 * k + 1];
                    after_diags[k] = first_sums[3 * k + 2];
                }
                affine_backward_left_stage<V, K>(m_prefix, x_prefix, left_terms, cur, fold_some);
            } else if constexpr (kAffine) {
                D diag_m[K];
                for (int k = 0; k < K; ++k) diag_m[k] = diag[k][0];
                affine_backward_global_cells<V, K>(costs, start, diag_m, up, prev1, subst, cur,
                                                   fold_some);
            } else {
                D diag_b[K];
                for (int k = 0; k < K; ++k) diag_b[k] = diag[k][0];
                linear_backward_cells<V, K>(costs, start, diag_b, up, prev1, subst, cur, fold_some);
            }
            for (int k = 0; k < K; ++k) {
                const D column_v = V::add(V::set1(static_cast<double>(t + k * L)), offsets);
                const auto active =
                    V::mask_and(V::ge(column_v, first_v[k]), V::le(column_v, last_v[k]));
                for (int s = 0; s < S; ++s) {
                    cur[k][s] = V::select(active, cur[k][s], neg_inf);
                    store_lanes<V>(planes[s], (r0 - k * L) * stride + t + k * L, 1 - stride,
                                   cur[k][s], active);
                    diag[k][s] = up[k][s];
                    prev1[k][s] = cur[k][s];
                }
            }
        }
    }
    if (folds) p.log_z = fold.finish();
}

}  // namespace tavelo::simd
