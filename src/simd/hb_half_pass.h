#pragma once

#include <cstdint>

#include "engine/isa/kernel_buffers.h"
#include "engine/isa/kernel_table.h"
#include "simd/hb_block_rows.h"
#include "simd/hb_whole_pass.h"
#include "simd/striped_fill.h"

// The Hirschberg half passes: a score-only pass over a block that leaves
// M, X, Y of its last row in out_m, out_x, out_y (n_cols + 1 values each),
// with the values of the engine's scalar half pass. Rows roll through
// work_0 .. work_5 in the striped layout; the exact pass carries Y with the
// striped fills' lazy correction, the prefix-max pass with a running maximum
// over a ramp of extend costs. Rows the record asks to keep (taps) are copied
// out on the way, in the layout of the out rows. Blocks whose costs are
// whole numbers within the exact bound run on int32 lanes instead, for both
// carries (hb_whole_pass.h), where those lanes are faster.
namespace tavelo::simd {

// Row 0 of a block pass, straight into the out rows: the first corner (M 0,
// or X 0 under the flag: a vertical run whose open cost was counted
// elsewhere goes on), then Y along the row, one column at a time.
template <typename V>
void write_hb_row0(HbBlockArgs<typename V::T>& args, const StripedCosts<V>& c) {
    using T = typename V::T;
    const T neg_inf = striped_neg_inf<V>();
    T left_m = args.flag != 0 ? neg_inf : T(0);
    T left_x = args.flag != 0 ? T(0) : neg_inf;
    T left_y = neg_inf;
    args.out_m[0] = left_m;
    args.out_x[0] = left_x;
    args.out_y[0] = left_y;
    for (int64_t u = 1; u <= args.n_cols; ++u) {
        left_y = hb_from_left<V>(left_m, left_x, left_y, c);
        left_m = neg_inf;
        left_x = neg_inf;
        args.out_m[u] = neg_inf;
        args.out_x[u] = neg_inf;
        args.out_y[u] = left_y;
    }
}

// Ramp of the prefix-max pass in the striped layout without a leading
// vector: the element of column u (spare columns too) holds
// T(u - 1) * extend_a, one conversion and one rounded product, as the
// scalar ramp.
template <typename V>
void write_hb_ramp(typename V::T* ramp, const StripedShape<V>& shape, const StripedCosts<V>& c) {
    using T = typename V::T;
    constexpr int64_t L = V::kLanes;
    for (int64_t s = 0; s < shape.seg_len; ++s)
        for (int64_t l = 0; l < L; ++l)
            ramp[s * L + l] = static_cast<T>(l * shape.seg_len + s) * c.extend_a;
}

// Row t >= 1 of the prefix-max pass, column 0 of cur already written. M and
// X as in the exact pass. With O(q) the open candidate (max(M, X) - open_a)
// - extend_a leaving column q and R(q) the ramp, Y(u) is the maximum over
// q < u of (O(q) + R(q)), less R(u - 1). The sweep over the segments keeps
// P, each lane's running maximum of its ramped candidates, in cur's Y row;
// the candidate that enters each lane from the one below (the last
// segment's, one lane down) is known only after the sweep, so it joins K,
// the maximum of all lanes below, which a scan over the lanes forms. A
// second sweep takes Y = max(P, K) - R. Every candidate gets the scalar
// loop's three roundings and the maximum is exact, so the values do not
// depend on the lane split.
template <typename V>
void fill_hb_pmax_row(const StripedRow<V>& row, const StripedShape<V>& shape,
                      const StripedCosts<V>& c, const typename V::T* ramp) {
    using T = typename V::T;
    using Vec = typename V::V;
    constexpr int64_t L = V::kLanes;
    const StripedRow<V> r = row;
    const int64_t seg_len = shape.seg_len;

    Vec diag_max;
    {
        const Vec diag_m = V::shift_in(V::load(r.prev_m + seg_len * L), r.prev_m[0]);
        const Vec diag_x = V::shift_in(V::load(r.prev_x + seg_len * L), r.prev_x[0]);
        const Vec diag_y = V::shift_in(V::load(r.prev_y + seg_len * L), r.prev_y[0]);
        diag_max = V::max(diag_y, V::max(diag_x, diag_m));
    }
    // O(0) leaves column 0 and starts lane 0; the other lanes start empty.
    const T open0 = (striped_max1<V>(r.cur_x[0], r.cur_m[0]) - c.open_a) - c.extend_a;
    Vec run = V::shift_in(c.neg_inf, open0 + ramp[0]);
    Vec open = c.neg_inf;
    for (int64_t s = 0; s < seg_len; ++s) {
        const int64_t at = (s + 1) * L;
        const Vec up_m = V::load(r.prev_m + at);
        const Vec up_x = V::load(r.prev_x + at);
        const Vec up_y = V::load(r.prev_y + at);
        const Vec m = V::add(diag_max, V::load(r.profile + s * L));
        const Vec from_m = V::sub(V::sub(up_m, c.v_open_b), c.v_extend_b);
        const Vec from_x = V::sub(up_x, c.v_extend_b);
        const Vec from_y = V::sub(V::sub(up_y, c.v_open_b), c.v_extend_b);
        const Vec x = V::max(from_y, V::max(from_x, from_m));
        V::store(r.cur_m + at, m);
        V::store(r.cur_x + at, x);
        if (s > 0) run = V::max(run, V::add(open, V::load(ramp + s * L)));
        V::store(r.cur_y + at, run);
        open = V::sub(V::sub(V::max(x, m), c.v_open_a), c.v_extend_a);
        diag_max = V::max(up_y, V::max(up_x, up_m));
    }

    // Each lane's first candidate: O(0) in lane 0 (already in P there), the
    // last segment's one lane down elsewhere.
    const Vec first = V::add(V::shift_in(open, open0), V::load(ramp));
    T lane_max[L];
    V::store(lane_max, V::max(run, first));
    T below[L];
    below[0] = r.cur_y[0] - c.extend_a;
    for (int64_t l = 1; l < L; ++l) below[l] = striped_max1<V>(below[l - 1], lane_max[l - 1]);
    const Vec carry = V::max(V::load(below), first);
    for (int64_t s = 0; s < seg_len; ++s) {
        const int64_t at = (s + 1) * L;
        V::store(r.cur_y + at,
                 V::sub(V::max(V::load(r.cur_y + at), carry), V::load(ramp + s * L)));
    }
}

// Columns 1 .. n of a striped row (given at column 0) to or from a plain
// row (entry u = column u), lane by lane: lane l holds the run of columns
// l * seg_len + 1 .. (l + 1) * seg_len, one vector apart.
template <typename V, bool kToStriped>
void copy_hb_row(typename V::T* striped, typename V::T* plain, const StripedShape<V>& shape) {
    constexpr int64_t L = V::kLanes;
    for (int64_t l = 0; l < L; ++l) {
        const int64_t first = l * shape.seg_len + 1;
        const int64_t last = first + shape.seg_len - 1 < shape.n ? first + shape.seg_len - 1
                                                                  : shape.n;
        int64_t at = L + l;
        for (int64_t u = first; u <= last; ++u, at += L) {
            if constexpr (kToStriped)
                striped[at] = plain[u];
            else
                plain[u] = striped[at];
        }
    }
}

// M, X, Y of a striped row (each given at column 0) into three plain rows
// of n + 1 values.
template <typename V>
void store_hb_row(typename V::T* const (&row)[3], const StripedShape<V>& shape,
                  typename V::T* m, typename V::T* x, typename V::T* y) {
    typename V::T* const out[3] = {m, x, y};
    for (int32_t state = 0; state < 3; ++state) {
        out[state][0] = row[state][0];
        copy_hb_row<V, false>(row[state], out[state], shape);
    }
}

// Row t >= 1 of the exact pass under plain costs (StripedCosts::plain), on
// compact rows: each cell keeps only max(M, X, Y) and X, all that the row
// below reads (its diagonal maximum, and X = max(max(M, X, Y)(up) - open_b,
// X(up)) - extend_b, which under plain costs is the scalar recurrence's
// value; see fill_plain_segments). Y goes to its own row for the corrections,
// which raise a cell's maximum with its Y. Every value is the one
// fill_striped_row leaves on full rows; only M is not stored. On entry
// column 0 of cur_max and cur_x holds X(t, 0), which is the cell's maximum
// (M and Y are -infinity there).
template <typename V>
void fill_hb_compact_row(const typename V::T* prev_max, const typename V::T* prev_x,
                         typename V::T* cur_max, typename V::T* cur_x, typename V::T* cur_y,
                         const typename V::T* profile, const StripedShape<V>& shape,
                         const StripedCosts<V>& costs) {
    using T = typename V::T;
    using Vec = typename V::V;
    constexpr int64_t L = V::kLanes;
    // A local copy: no store into the rows can alias it, so the costs stay in
    // registers through the loops.
    const StripedCosts<V> c = costs;
    const int64_t seg_len = shape.seg_len;
    // Y at column 1, opened from X(t, 0) (M and Y are -infinity in column 0).
    const T y1 = (cur_x[0] - c.open_a) - c.extend_a;
    Vec diag_max = V::shift_in(V::load(prev_max + seg_len * L), prev_max[0]);
    // Segment 0 of lane l >= 1 continues the last column of lane l - 1, whose
    // open candidate is formed here first, by the operations the sweep below
    // repeats there (M and X of a cell read the row above only). So the sweep
    // carries Y into each lane from its first column, and only gaps that run
    // from one lane into the next need the corrections: under plain costs
    // x -> x - extend_a commutes with the maximum, so this chain is the
    // maximum of the chain from -infinity and of the carried opening, which
    // is what a sweep from -infinity followed by that carry leaves.
    Vec last_open;
    {
        const int64_t last = seg_len - 1;
        const Vec up_max = V::load(prev_max + (last + 1) * L);
        const Vec m = V::add(last == 0 ? diag_max : V::load(prev_max + last * L),
                             V::load(profile + last * L));
        const Vec x = V::sub(V::max(V::sub(up_max, c.v_open_b), V::load(prev_x + (last + 1) * L)),
                             c.v_extend_b);
        last_open = V::sub(V::sub(V::max(x, m), c.v_open_a), c.v_extend_a);
    }
    Vec next_y = V::shift_in(last_open, y1);
    for (int64_t s = 0; s < seg_len; ++s) {
        const int64_t at = (s + 1) * L;
        const Vec up_max = V::load(prev_max + at);
        const Vec m = V::add(diag_max, V::load(profile + s * L));
        const Vec x = V::sub(V::max(V::sub(up_max, c.v_open_b), V::load(prev_x + at)),
                             c.v_extend_b);
        const Vec y = next_y;
        const Vec xm = V::max(x, m);
        V::store(cur_max + at, V::max(y, xm));
        V::store(cur_x + at, x);
        V::store(cur_y + at, y);
        next_y = V::sub(V::max(y, V::sub(xm, c.v_open_a)), c.v_extend_a);
        diag_max = up_max;
    }

    // The lazy corrections of the striped rows, plain form: each pass
    // carries the last segment up one lane along the segments while some lane
    // is below the carry; a Y raised to the carry raises its cell's maximum to
    // at least it.
    for (int32_t pass = 1; pass <= L; ++pass) {
        Vec carry = V::sub(V::shift_in(V::load(cur_y + seg_len * L), striped_neg_inf<V>()),
                           c.v_extend_a);
        int64_t s = 0;
        for (; s < seg_len; ++s) {
            const int64_t at = (s + 1) * L;
            const Vec old = V::load(cur_y + at);
            if (!V::any(V::lt(old, carry))) break;
            V::store(cur_y + at, V::max(old, carry));
            V::store(cur_max + at, V::max(V::load(cur_max + at), carry));
            carry = V::sub(carry, c.v_extend_a);
        }
        if (s < seg_len) break;
    }
}

// The exact pass under plain costs on compact rows (fill_hb_compact_row).
// Rows the record keeps and the last row are computed on full rows by the
// striped row routine, which under plain costs reads the row above only
// through max(M, X, Y) and X, so it is handed the maximum in place of M and
// Y; a kept row's maximum is then formed for the row below it.
template <typename V>
void hb_half_pass_compact(HbBlockArgs<typename V::T>& args, const StripedShape<V>& shape,
                          const StripedCosts<V>& c, const HbBlockTables<typename V::T>& tables) {
    using T = typename V::T;
    constexpr int64_t L = V::kLanes;
    T* prev_max = tables.rows[0];
    T* prev_x = tables.rows[1];
    T* cur_max = tables.rows[3];
    T* cur_x = tables.rows[4];
    T* const row_y = tables.rows[2];
    T* const row_m = tables.rows[5];
    // Row 0 holds -infinity in M and X past the corner, so its maximum there
    // is its Y.
    clear_hb_row<V>(prev_max, prev_x, row_y, shape, c);
    prev_max[0] = striped_max1<V>(args.out_y[0], striped_max1<V>(args.out_x[0], args.out_m[0]));
    prev_x[0] = args.out_x[0];
    copy_hb_row<V, true>(prev_max, args.out_y, shape);
    copy_hb_row<V, true>(prev_x, args.out_x, shape);

    int32_t next_tap = 0;
    for (int64_t t = 1; t <= shape.m; ++t) {
        // Column 0 is reached only from above (the plain form of X, as in the
        // rows).
        const T x0 = striped_max1<V>(prev_max[0] - c.open_b, prev_x[0]) - c.extend_b;
        cur_x[0] = x0;
        const T* profile = hb_profile_row<V>(args, shape, tables.profile, t);
        const bool tap = next_tap < args.n_taps && args.taps[next_tap].row == t;
        if (!tap && t < shape.m) {
            cur_max[0] = x0;
            row_y[0] = striped_neg_inf<V>();
            if (shape.seg_len != 0)
                fill_hb_compact_row<V>(prev_max, prev_x, cur_max, cur_x, row_y, profile, shape,
                                       c);
        } else {
            row_m[0] = striped_neg_inf<V>();
            row_y[0] = striped_neg_inf<V>();
            T* const prev[3] = {prev_max, prev_x, prev_max};
            T* const cur[3] = {row_m, cur_x, row_y};
            if (shape.seg_len != 0) {
                StripedRowMax<V> unused{c.neg_inf, c.neg_inf, c.neg_inf};
                fill_striped_row<V, false, false>(hb_striped_row<V>(prev, cur, profile), shape,
                                                  c, unused);
            }
            if (tap) {
                const HbRowTap<T>& kept = args.taps[next_tap++];
                store_hb_row<V>(cur, shape, kept.m, kept.x, kept.y);
            }
            if (t == shape.m) {
                store_hb_row<V>(cur, shape, args.out_m, args.out_x, args.out_y);
                return;
            }
            cur_max[0] = x0;
            for (int64_t v = 1; v <= shape.seg_len; ++v)
                V::store(cur_max + v * L,
                         V::max(V::load(row_y + v * L),
                                V::max(V::load(cur_x + v * L), V::load(row_m + v * L))));
        }
        T* const max_row = prev_max;
        T* const x_row = prev_x;
        prev_max = cur_max;
        prev_x = cur_x;
        cur_max = max_row;
        cur_x = x_row;
    }
}

template <typename V, typename W, bool kPrefixMax>
void hb_half_pass(HbBlockArgs<typename V::T>& args) {
    using T = typename V::T;
    constexpr int64_t L = V::kLanes;
    const StripedCosts<V> c = hb_striped_costs<V>(args);
    write_hb_row0<V>(args, c);
    if (args.n_rows == 0) return;
    // Whole-number costs within the bound: exact integers on int32 lanes,
    // for both carries (hb_whole_pass.h), where those lanes are faster.
    if constexpr (kWholeLanesFaster<V, W>) {
        const StripedFillArgs<T> problem = hb_whole_problem<W>(args);
        if (whole_number_costs<V, W>(problem)) {
            hb_whole_pass<W>(args, problem);
            return;
        }
    }

    const StripedShape<V> shape(args.n_rows, args.n_cols);
    const int64_t segment_elements = shape.seg_len * L;
    const HbBlockTables<T> tables = grow_hb_block_tables(
        args.buf, shape.row, segment_elements * args.k, kPrefixMax ? segment_elements : 0, 0);
    build_hb_profile<V>(args, shape, tables.profile);
    if constexpr (kPrefixMax) {
        write_hb_ramp<V>(tables.ramp, shape, c);
    } else if (c.plain) {
        hb_half_pass_compact<V>(args, shape, c, tables);
        return;
    }

    T* prev[3] = {tables.rows[3], tables.rows[4], tables.rows[5]};
    T* cur[3] = {tables.rows[0], tables.rows[1], tables.rows[2]};
    clear_hb_row<V>(prev[0], prev[1], prev[2], shape, c);
    T* const row0[3] = {args.out_m, args.out_x, args.out_y};
    for (int32_t state = 0; state < 3; ++state) {
        prev[state][0] = row0[state][0];
        copy_hb_row<V, true>(prev[state], row0[state], shape);
    }

    const T neg_inf = striped_neg_inf<V>();
    int32_t next_tap = 0;
    for (int64_t t = 1; t <= shape.m; ++t) {
        // Column 0 is reached only from above.
        cur[0][0] = neg_inf;
        cur[1][0] = hb_from_above<V>(prev[0][0], prev[1][0], prev[2][0], c);
        cur[2][0] = neg_inf;
        if (shape.seg_len != 0) {
            const StripedRow<V> row =
                hb_striped_row<V>(prev, cur, hb_profile_row<V>(args, shape, tables.profile, t));
            if constexpr (kPrefixMax) {
                fill_hb_pmax_row<V>(row, shape, c, tables.ramp);
            } else {
                StripedRowMax<V> unused{c.neg_inf, c.neg_inf, c.neg_inf};
                fill_striped_row<V, false, false>(row, shape, c, unused);
            }
        }
        if (next_tap < args.n_taps && args.taps[next_tap].row == t) {
            const HbRowTap<T>& tap = args.taps[next_tap++];
            store_hb_row<V>(cur, shape, tap.m, tap.x, tap.y);
        }
        swap_hb_rows<V>(prev, cur);
    }

    // prev holds the last row.
    store_hb_row<V>(prev, shape, args.out_m, args.out_x, args.out_y);
}

// The half pass of the record's block with the serial Y carry; W is the
// unit's int32 lane type of whole-number costs.
template <typename V, typename W>
void hb_half_pass_exact(HbBlockArgs<typename V::T>& args) {
    hb_half_pass<V, W, false>(args);
}

// The same pass with the prefix-max Y carry.
template <typename V, typename W>
void hb_half_pass_pmax(HbBlockArgs<typename V::T>& args) {
    hb_half_pass<V, W, true>(args);
}

}  // namespace tavelo::simd
