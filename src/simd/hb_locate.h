#pragma once

#include <cstdint>

#include "engine/isa/kernel_buffers.h"
#include "engine/isa/kernel_table.h"
#include "simd/hb_block_rows.h"
#include "simd/striped_fill.h"

// The best-cell search of the local linear-space traceback: a score-only
// pass over a block that reports the first cell, in the pass's row-major
// order, whose value max(Y, max(X, M)) is strictly above 0 and above every
// earlier cell's. The flag selects the free start (M 0 on row 0 and column
// 0, clamped at 0 inside) or the anchored one (every path starts at the
// first corner in M).
//
// The column of a row's best cell is found from the lanes' maxima and
// counted in 64-bit integers (lane * seg_len + segment + 1), never carried
// in T lanes, so it stays exact in float however wide the block is.
namespace tavelo::simd {

// Row 0: free start, M 0 at every real column; anchored, Y along the row
// from the corner. Column 0 holds M 0 either way.
template <typename V, bool kFreeStart>
void write_hb_locate_row0(typename V::T* const (&row)[3], const StripedShape<V>& shape,
                          const StripedCosts<V>& c) {
    using T = typename V::T;
    const T neg_inf = striped_neg_inf<V>();
    clear_hb_row<V>(row[0], row[1], row[2], shape, c);
    row[0][0] = T(0);
    row[1][0] = neg_inf;
    row[2][0] = neg_inf;
    T left_m = T(0);
    T left_y = neg_inf;
    for (int64_t u = 1; u <= shape.n; ++u) {
        const int64_t at = striped_column<V>(u, shape.seg_len);
        if constexpr (kFreeStart) {
            row[0][at] = T(0);
        } else {
            left_y = hb_from_left<V>(left_m, neg_inf, left_y, c);
            left_m = neg_inf;
            row[2][at] = left_y;
        }
    }
}

template <typename V, bool kFreeStart>
void hb_locate(HbBlockArgs<typename V::T>& args) {
    using T = typename V::T;
    constexpr int64_t L = V::kLanes;
    args.best = T(0);
    args.best_row = 0;
    args.best_col = 0;
    if (args.n_rows == 0 || args.n_cols == 0) return;
    const StripedShape<V> shape(args.n_rows, args.n_cols);
    const HbBlockTables<T> tables =
        grow_hb_block_tables(args.buf, shape.row, shape.seg_len * L * args.k, 0, 0);
    build_hb_profile<V>(args, shape, tables.profile);
    const StripedCosts<V> c = hb_striped_costs<V>(args);

    T* prev[3] = {tables.rows[3], tables.rows[4], tables.rows[5]};
    T* cur[3] = {tables.rows[0], tables.rows[1], tables.rows[2]};
    write_hb_locate_row0<V, kFreeStart>(prev, shape, c);
    StripedBest<V> best{T(0), 0, 0, 0};
    for (int64_t t = 1; t <= shape.m; ++t) {
        cur[0][0] = kFreeStart ? T(0) : striped_neg_inf<V>();
        cur[1][0] = hb_from_above<V>(prev[0][0], prev[1][0], prev[2][0], c);
        cur[2][0] = striped_neg_inf<V>();
        const StripedRow<V> row =
            hb_striped_row<V>(prev, cur, hb_profile_row<V>(args, shape, tables.profile, t));
        // The free start's fill folds the lane maxima as it goes (M's alone
        // under plain costs, see fill_striped_row); the anchored one takes
        // them in a pass of its own.
        StripedRowMax<V> top{c.neg_inf, c.neg_inf, c.neg_inf};
        fill_striped_row<V, kFreeStart, false>(row, shape, c, top);
        if constexpr (!kFreeStart) {
            for (int64_t s = 0; s < shape.seg_len; ++s) {
                const int64_t at = (s + 1) * L;
                fold_row_max<V>(top.m, V::load(cur[0] + at), s, shape, c);
                fold_row_max<V>(top.x, V::load(cur[1] + at), s, shape, c);
                fold_row_max<V>(top.y, V::load(cur[2] + at), s, shape, c);
            }
        }
        update_striped_best<V>(cur[0], cur[1], cur[2], t, shape, c, top, best);
        swap_hb_rows<V>(prev, cur);
    }
    args.best = best.value;
    args.best_row = best.i;
    args.best_col = best.j;
}

// The best cell of the record's block.
template <typename V>
void hb_locate_best_cell(HbBlockArgs<typename V::T>& args) {
    if (args.flag != 0)
        hb_locate<V, true>(args);
    else
        hb_locate<V, false>(args);
}

}  // namespace tavelo::simd
