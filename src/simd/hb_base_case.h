#pragma once

#include <cstdint>

#include "engine/isa/kernel_buffers.h"
#include "engine/isa/kernel_table.h"
#include "simd/hb_block_rows.h"
#include "simd/hb_whole_base.h"
#include "simd/striped_fill.h"

// The Hirschberg base case: the pointers fill of one leaf block. base_ptr
// receives three planes (M, X, Y), each n_rows + 1 rows of
// L * (seg_len + 1) bytes in the striped layout; the byte of a cell and
// state names the state of its predecessor (0 M, 1 X, 2 Y, 3 none). Scores
// live only in the six rolling rows, and the Y codes go straight into plane
// Y (the correction passes rewrite the lanes they raise), so the fill keeps
// no pointer into any row the engine owns.
namespace tavelo::simd {

// Row 0: the first corner (M 0, or X 0 under the flag), then Y along the
// row with the code of the tie rule on its three candidates; M and X have
// no predecessor there.
template <typename V>
void write_hb_base_row0(const HbBlockArgs<typename V::T>& args, typename V::T* const (&row)[3],
                        uint8_t* code_m, uint8_t* code_x, uint8_t* code_y,
                        const StripedShape<V>& shape, const StripedCosts<V>& c) {
    using T = typename V::T;
    const T neg_inf = striped_neg_inf<V>();
    clear_hb_row<V>(row[0], row[1], row[2], shape, c);
    T left_m = args.flag != 0 ? neg_inf : T(0);
    T left_x = args.flag != 0 ? T(0) : neg_inf;
    T left_y = neg_inf;
    row[0][0] = left_m;
    row[1][0] = left_x;
    row[2][0] = left_y;
    code_m[0] = code_x[0] = code_y[0] = 3;
    for (int64_t u = 1; u <= shape.n; ++u) {
        const T open_m = (left_m - c.open_a) - c.extend_a;
        const T open_x = (left_x - c.open_a) - c.extend_a;
        const T extend = left_y - c.extend_a;
        left_y = striped_max1<V>(extend, striped_max1<V>(open_x, open_m));
        left_m = neg_inf;
        left_x = neg_inf;
        const int64_t at = striped_column<V>(u, shape.seg_len);
        row[2][at] = left_y;
        code_m[at] = 3;
        code_x[at] = 3;
        code_y[at] = static_cast<uint8_t>(striped_tie_state<V>(open_m, open_x, extend));
    }
}

// Column 0 of row t >= 1: only a vertical step reaches it.
template <typename V>
inline void write_hb_base_column0(typename V::T* const (&prev)[3], typename V::T* const (&cur)[3],
                                  uint8_t* code_m, uint8_t* code_x, uint8_t* code_y,
                                  const StripedCosts<V>& c) {
    using T = typename V::T;
    const T open_m = (prev[0][0] - c.open_b) - c.extend_b;
    const T extend = prev[1][0] - c.extend_b;
    const T open_y = (prev[2][0] - c.open_b) - c.extend_b;
    cur[0][0] = striped_neg_inf<V>();
    cur[1][0] = striped_max1<V>(open_y, striped_max1<V>(extend, open_m));
    cur[2][0] = striped_neg_inf<V>();
    code_m[0] = 3;
    code_x[0] = static_cast<uint8_t>(striped_tie_state<V>(open_m, extend, open_y));
    code_y[0] = 3;
}

// The pointer planes of the record's block, and M, X, Y of its last cell
// (n_rows, n_cols); seg_len and lanes give the planes' layout. Blocks of at
// least one row and column whose costs are whole numbers within the exact
// bound run on the unit's int32 lanes W (hb_whole_base.h) where those lanes
// are faster.
template <typename V, typename W>
void hb_base_case_pointers(HbBlockArgs<typename V::T>& args) {
    using T = typename V::T;
    constexpr int64_t L = V::kLanes;
    if constexpr (kWholeLanesFaster<V, W>) {
        if (args.n_rows > 0 && args.n_cols > 0) {
            const StripedFillArgs<T> problem = hb_whole_problem<W>(args);
            if (whole_number_costs<V, W>(problem)) {
                hb_whole_base_case<W>(args, problem);
                return;
            }
        }
    }
    const StripedShape<V> shape(args.n_rows, args.n_cols);
    args.seg_len = static_cast<int32_t>(shape.seg_len);
    args.lanes = static_cast<int32_t>(L);
    const int64_t plane = (shape.m + 1) * shape.row;
    const HbBlockTables<T> tables = grow_hb_block_tables(args.buf, shape.row,
                                                         shape.seg_len * L * args.k, 0,
                                                         3 * plane);
    build_hb_profile<V>(args, shape, tables.profile);
    const StripedCosts<V> c = hb_striped_costs<V>(args);
    uint8_t* const code_m = tables.ptr;
    uint8_t* const code_x = code_m + plane;
    uint8_t* const code_y = code_x + plane;

    T* prev[3] = {tables.rows[3], tables.rows[4], tables.rows[5]};
    T* cur[3] = {tables.rows[0], tables.rows[1], tables.rows[2]};
    write_hb_base_row0<V>(args, prev, code_m, code_x, code_y, shape, c);
    for (int64_t t = 1; t <= shape.m; ++t) {
        const int64_t base = t * shape.row;
        write_hb_base_column0<V>(prev, cur, code_m + base, code_x + base, code_y + base, c);
        if (shape.seg_len != 0) {
            const StripedRow<V> row =
                hb_striped_row<V>(prev, cur, hb_profile_row<V>(args, shape, tables.profile, t),
                                  code_m + base, code_x + base, code_y + base);
            StripedRowMax<V> unused{c.neg_inf, c.neg_inf, c.neg_inf};
            fill_striped_row<V, false, true>(row, shape, c, unused);
        }
        swap_hb_rows<V>(prev, cur);
    }

    // prev holds the last row.
    const int64_t at = shape.n == 0 ? 0 : striped_column<V>(shape.n, shape.seg_len);
    args.end_m = prev[0][at];
    args.end_x = prev[1][at];
    args.end_y = prev[2][at];
}

}  // namespace tavelo::simd
