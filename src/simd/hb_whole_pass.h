#pragma once

#include <cstdint>

#include "engine/isa/kernel_buffers.h"
#include "engine/isa/kernel_table.h"
#include "simd/whole_rows.h"

// The Hirschberg half passes on int32 lanes, for blocks whose costs are
// whole numbers within the bound of whole_rows.h (whole_number_costs over
// the block's own rows and columns: a block pass is the fill of a problem of
// that size started from its first corner, so its values obey the same
// bound). No floating-point operation of the pass rounds then, so the int32
// rows of whole_rows.h carry exactly the values of the pass in T, the
// prefix-max pass's too: its ramped candidates and their differences are
// exact integers as well (below twice the bound), so its Y is the serial
// chain's. Rows the pass hands out (the last, and the rows it keeps for
// nested blocks) are formed with all three states and converted to T, each
// value exactly; the others keep H = max(M, X, Y) and X only.
namespace tavelo::simd {

// The record's block as a problem of n_rows x n_cols cells with the
// record's matrix and costs, for the gate and costs of whole_rows.h; its
// sequences stay unset (the pass reads the record's from its starts, in its
// own direction). Like everything here, a template over the unit's int32
// vector type W, so that each level's unit gets a copy of its own.
template <typename W, typename T>
StripedFillArgs<T> hb_whole_problem(const HbBlockArgs<T>& args) {
    StripedFillArgs<T> problem{};
    problem.len_a = args.n_rows;
    problem.len_b = args.n_cols;
    problem.subst = args.subst;
    problem.k = args.k;
    problem.gap_open_a = args.gap_open_a;
    problem.gap_extend_a = args.gap_extend_a;
    problem.gap_open_b = args.gap_open_b;
    problem.gap_extend_b = args.gap_extend_b;
    return problem;
}

// Elements of T that `count` int32 take.
template <typename W, typename T>
int64_t whole_in_t(int64_t count) {
    return (count * int64_t{sizeof(int32_t)} + int64_t{sizeof(T)} - 1) / int64_t{sizeof(T)};
}

// Elements of T that the int32 profile of the record's block takes: the
// profile and its build's scratch, then, when the pass does not read b
// forwards, the letters of its columns in pass order.
template <typename W, typename T>
int64_t hb_whole_profile_elements(const HbBlockArgs<T>& args, int64_t seg_len) {
    const int64_t profile = whole_in_t<W, T>(W::kLanes * seg_len * args.k +
                                          whole_profile_scratch<W>(args.k, seg_len));
    const int64_t letters =
        args.b_step == 1 ? 0 : (args.n_cols + int64_t{sizeof(T)} - 1) / int64_t{sizeof(T)};
    return profile + letters;
}

// The int32 profile of the record's block in `storage`
// (hb_whole_profile_elements): the profile build reads the letter of column
// u at b[u - 1], as over a whole problem, so it gets the block's letters
// from b_start on, or a copy in pass order.
template <typename W, typename T>
const int32_t* build_hb_whole_profile(const HbBlockArgs<T>& args,
                                      const StripedFillArgs<T>& problem, int64_t seg_len,
                                      T* storage) {
    const int64_t n = args.n_cols;
    int32_t* profile = reinterpret_cast<int32_t*>(storage);
    StripedFillArgs<T> columns = problem;
    if (n != 0) {
        if (args.b_step == 1) {
            columns.b = args.b + args.b_start;
        } else {
            const int64_t at = whole_in_t<W, T>(W::kLanes * seg_len * args.k +
                                             whole_profile_scratch<W>(args.k, seg_len));
            uint8_t* letters = reinterpret_cast<uint8_t*>(storage + at);
            for (int64_t u = 0; u < n; ++u) letters[u] = args.b[args.b_start + u * args.b_step];
            columns.b = letters;
        }
    }
    build_whole_profile<W>(columns, seg_len, profile);
    return profile;
}

// M, X and Y of row t >= 1 in T into three plain rows (entry u = column u):
// column 0 holds X only (`x0`); column u reads lane (u - 1) / seg_len of
// segment (u - 1) % seg_len + 1 of the int32 rows, Y raised first by the
// carry of the row's seeds (whole_lane_seeds), which makes it the exact Y.
template <typename W, typename T>
void store_whole_states(const int32_t* m, const int32_t* x, int32_t* y, typename W::V seeds,
                        int64_t n, int64_t seg_len, int32_t x0, const WholeCosts<W>& c,
                        T* out_m, T* out_x, T* out_y) {
    constexpr int64_t L = W::kLanes;
    const T neg_inf = static_cast<T>(-__builtin_inf());
    out_m[0] = neg_inf;
    out_x[0] = static_cast<T>(x0);
    out_y[0] = neg_inf;
    typename W::V carry = seeds;
    for (int64_t s = 0; s < seg_len; ++s) {
        const int64_t at = (s + 1) * L;
        W::store(y + at, W::max(W::load(y + at), carry));
        carry = W::sub(carry, c.v_extend_a);
    }
    for (int64_t l = 0; l < L; ++l) {
        const int64_t first = l * seg_len + 1;
        const int64_t last = first + seg_len - 1 < n ? first + seg_len - 1 : n;
        int64_t at = L + l;
        for (int64_t u = first; u <= last; ++u, at += L) {
            out_m[u] = static_cast<T>(whole_get<W>(m, at));
            out_x[u] = static_cast<T>(whole_get<W>(x, at));
            out_y[u] = static_cast<T>(whole_get<W>(y, at));
        }
    }
}

// Rows 1 .. n_rows of the record's block (row 0 is in the out rows
// already, n_rows >= 1), whole_number_costs holding for `problem`
// (hb_whole_problem). Column 0 holds X only: from the first corner's M
// (open_b and extend_b) or, under the flag, its X (extend_b), then extend_b
// per row; Y at column 1 opens from it. Row 0 past the corner is Y alone,
// -(u * extend_a + open_a), opened from the corner's M or X (whichever
// holds 0), as in a whole problem's row 0.
template <typename W, typename T>
void hb_whole_pass(HbBlockArgs<T>& args, const StripedFillArgs<T>& problem) {
    constexpr int64_t L = W::kLanes;
    const int64_t m = args.n_rows;
    const int64_t n = args.n_cols;
    const int64_t seg_len = (n + L - 1) / L;
    const HbBlockTables<T> tables = grow_hb_block_tables(
        args.buf, whole_in_t<W, T>(L * (seg_len + 1)),
        hb_whole_profile_elements<W>(args, seg_len), 0, 0);
    const int32_t* profile = build_hb_whole_profile<W>(args, problem, seg_len, tables.profile);
    const WholeCosts<W> c(problem);

    int32_t* prev_h = reinterpret_cast<int32_t*>(tables.rows[0]);
    int32_t* prev_x = reinterpret_cast<int32_t*>(tables.rows[1]);
    int32_t* cur_h = reinterpret_cast<int32_t*>(tables.rows[2]);
    int32_t* cur_x = reinterpret_cast<int32_t*>(tables.rows[3]);
    int32_t* const row_m = reinterpret_cast<int32_t*>(tables.rows[4]);
    int32_t* const row_y = reinterpret_cast<int32_t*>(tables.rows[5]);
    write_whole_row0<W, false>(prev_h, prev_x, n, seg_len, c);

    typename W::V prev_seeds = c.neg_inf;  // row 0 is exact
    typename W::V top_unused = c.zero;
    int32_t x0 = args.flag != 0 ? 0 : -c.open_b;
    int32_t next_tap = 0;
    for (int64_t t = 1; t <= m; ++t) {
        x0 -= c.extend_b;
        whole_put<W>(cur_h, 0, x0);
        whole_put<W>(cur_x, 0, x0);
        const int32_t y1 = (x0 - c.open_a) - c.extend_a;
        const int32_t* row_profile =
            profile + int64_t{args.a[args.a_start + (t - 1) * args.a_step]} * seg_len * L;
        const bool tap = next_tap < args.n_taps && args.taps[next_tap].row == t;
        if (tap || t == m) {
            typename W::V seeds = c.neg_inf;
            if (seg_len != 0)
                seeds = fill_whole_row<W, false, true>(prev_h, prev_x, cur_h, cur_x, row_profile,
                                                       seg_len, c, y1, prev_seeds, top_unused,
                                                       row_m, row_y);
            if (tap) {
                const HbRowTap<T>& kept = args.taps[next_tap++];
                store_whole_states<W>(row_m, cur_x, row_y, seeds, n, seg_len, x0, c, kept.m,
                                      kept.x, kept.y);
            }
            if (t == m) {
                store_whole_states<W>(row_m, cur_x, row_y, seeds, n, seg_len, x0, c, args.out_m,
                                      args.out_x, args.out_y);
                return;
            }
            prev_seeds = seeds;
        } else if (seg_len != 0) {
            prev_seeds = fill_whole_row<W, false>(prev_h, prev_x, cur_h, cur_x, row_profile,
                                                  seg_len, c, y1, prev_seeds, top_unused);
        }
        swap_whole_rows<W>(prev_h, prev_x, cur_h, cur_x);
    }
}

}  // namespace tavelo::simd
