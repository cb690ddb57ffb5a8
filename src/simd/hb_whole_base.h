#pragma once

#include <cstdint>

#include "engine/isa/kernel_buffers.h"
#include "engine/isa/kernel_table.h"
#include "simd/hb_whole_pass.h"
#include "simd/whole_rows.h"

// The Hirschberg base case on int32 lanes, for blocks whose costs are whole
// numbers within the bound of whole_rows.h (see hb_whole_pass.h): every
// value is the exact integer the pass in T holds, so every comparison, and
// with it every pointer code, is the one the pass in T makes. The planes
// take the striped layout of the int32 lanes, which the record reports
// (lanes, seg_len). Rows keep M, X and Y whole: the codes of the row below
// compare all three.
namespace tavelo::simd {

// Row t >= 1 of the block, columns 1..n, with its codes; column 0 of `cur`
// is written (X only) and the diagonal of segment 0 takes column 0 of
// `prev`. Costs subtract open + extend in one step (exact).
//
// The first pass carries Y along each lane's run, starting each lane at its
// first column from the opening that leaves the lane below's last column
// (formed first: M and X of a column read the row above only) and lane 0
// from column 0's X. What it misses are Y runs that enter a lane from the
// one below; whole_lane_seeds gives, from the chain leaving each lane's last
// column, the exact Y at each lane's first column, and one pass raises the
// lanes it reaches (the carry loses extend_a per column, and where it is
// not above a lane's Y it stays below that lane's chain from there on), with
// code 2: the run extends. Ties keep the opening, as in the pass in T.
template <typename W>
void fill_whole_base_row(const int32_t* const (&prev)[3], int32_t* const (&cur)[3],
                         const int32_t* profile, int64_t seg_len, const WholeCosts<W>& costs,
                         uint8_t* code_m, uint8_t* code_x, uint8_t* code_y) {
    using Vec = typename W::V;
    constexpr int64_t L = W::kLanes;
    // Local copies: no store into the rows or planes can alias them, so they
    // stay in registers through the loops.
    const WholeCosts<W> c = costs;
    const int32_t* const prev_m = prev[0];
    const int32_t* const prev_x = prev[1];
    const int32_t* const prev_y = prev[2];
    int32_t* const cur_m = cur[0];
    int32_t* const cur_x = cur[1];
    int32_t* const cur_y = cur[2];
    const Vec open_extend_a = W::add(c.v_open_a, c.v_extend_a);
    const Vec open_extend_b = W::add(c.v_open_b, c.v_extend_b);
    const int32_t x0 = whole_get<W>(cur_x, 0);

    // The diagonal of segment 0: the last segment of the row above one lane
    // up, column 0 in lane 0; of segment s >= 1, segment s - 1 of the row
    // above, carried from the step before.
    Vec diag_m = W::shift_in(W::load(prev_m + seg_len * L), whole_get<W>(prev_m, 0));
    Vec diag_x = W::shift_in(W::load(prev_x + seg_len * L), whole_get<W>(prev_x, 0));
    Vec diag_y = W::shift_in(W::load(prev_y + seg_len * L), whole_get<W>(prev_y, 0));

    // The opening into segment 0: column 0's X in lane 0 (M is -infinity
    // there), the last segment's max(X, M), one lane down, elsewhere.
    Vec open;
    typename W::Mask open_from_x;
    {
        const int64_t last = seg_len - 1;
        const int64_t at = (last + 1) * L;
        const Vec dm = last == 0 ? diag_m : W::load(prev_m + last * L);
        const Vec dx = last == 0 ? diag_x : W::load(prev_x + last * L);
        const Vec dy = last == 0 ? diag_y : W::load(prev_y + last * L);
        const Vec m = W::add(W::max(dy, W::max(dx, dm)), W::load(profile + last * L));
        const Vec from_m = W::sub(W::load(prev_m + at), open_extend_b);
        const Vec from_x = W::sub(W::load(prev_x + at), c.v_extend_b);
        const Vec from_y = W::sub(W::load(prev_y + at), open_extend_b);
        const Vec x = W::max(from_y, W::max(from_x, from_m));
        open = W::sub(W::shift_in(W::max(x, m), x0), open_extend_a);
        open_from_x = W::gt(W::shift_in(x, 1), W::shift_in(m, 0));
    }
    Vec y = c.neg_inf;
    for (int64_t s = 0; s < seg_len; ++s) {
        const int64_t at = (s + 1) * L;
        const Vec up_m = W::load(prev_m + at);
        const Vec up_x = W::load(prev_x + at);
        const Vec up_y = W::load(prev_y + at);
        const Vec diag_xm = W::max(diag_x, diag_m);
        const Vec m = W::add(W::max(diag_y, diag_xm), W::load(profile + s * L));
        const Vec from_m = W::sub(up_m, open_extend_b);
        const Vec from_x = W::sub(up_x, c.v_extend_b);
        const Vec from_y = W::sub(up_y, open_extend_b);
        const Vec from_xm = W::max(from_x, from_m);
        const Vec x = W::max(from_y, from_xm);
        const Vec extend = W::sub(y, c.v_extend_a);
        y = W::max(extend, open);
        W::store(cur_m + at, m);
        W::store(cur_x + at, x);
        W::store(cur_y + at, y);
        W::store_codes(code_m + at, W::code_of(W::gt(diag_y, diag_xm), W::gt(diag_x, diag_m)));
        W::store_codes(code_x + at, W::code_of(W::gt(from_y, from_xm), W::gt(from_x, from_m)));
        W::store_codes(code_y + at, W::code_of(W::gt(extend, open), open_from_x));
        open = W::sub(W::max(x, m), open_extend_a);
        open_from_x = W::gt(x, m);
        diag_m = up_m;
        diag_x = up_x;
        diag_y = up_y;
    }

    Vec carry = whole_lane_seeds<W>(W::sub(y, c.v_extend_a),
                                    W::splat(static_cast<int32_t>(seg_len) * c.extend_a),
                                    c.neg_inf);
    for (int64_t s = 0; s < seg_len; ++s) {
        const int64_t at = (s + 1) * L;
        const Vec old = W::load(cur_y + at);
        const typename W::Mask below = W::lt(old, carry);
        if (!W::any(below)) break;
        W::store(cur_y + at, W::max(old, carry));
        W::store_code_where(code_y + at, below, 2);
        carry = W::sub(carry, c.v_extend_a);
    }
}

// The base case of the record's block (n_rows, n_cols >= 1), whole_number_costs
// holding for `problem` (hb_whole_problem): the three planes in base_ptr in
// the striped layout of the int32 lanes, the layout and the last cell's
// values (finite: an inner cell) into the record.
template <typename W, typename T>
void hb_whole_base_case(HbBlockArgs<T>& args, const StripedFillArgs<T>& problem) {
    constexpr int64_t L = W::kLanes;
    const int64_t m = args.n_rows;
    const int64_t n = args.n_cols;
    const int64_t seg_len = (n + L - 1) / L;
    const int64_t row = L * (seg_len + 1);
    const int64_t plane = (m + 1) * row;
    args.seg_len = static_cast<int32_t>(seg_len);
    args.lanes = static_cast<int32_t>(L);
    const HbBlockTables<T> tables =
        grow_hb_block_tables(args.buf, whole_in_t<W, T>(row),
                             hb_whole_profile_elements<W>(args, seg_len), 0, 3 * plane);
    const int32_t* profile = build_hb_whole_profile<W>(args, problem, seg_len, tables.profile);
    const WholeCosts<W> c(problem);
    uint8_t* const code_m = tables.ptr;
    uint8_t* const code_x = code_m + plane;
    uint8_t* const code_y = code_x + plane;

    int32_t* prev[3];
    int32_t* cur[3];
    for (int32_t state = 0; state < 3; ++state) {
        prev[state] = reinterpret_cast<int32_t*>(tables.rows[3 + state]);
        cur[state] = reinterpret_cast<int32_t*>(tables.rows[state]);
    }
    // Row 0: the first corner (M 0, or X 0 under the flag), then Y alone,
    // opened from the corner (code 0 from M, 1 from X) and extended.
    for (int64_t v = 1; v <= seg_len; ++v) {
        W::store(prev[0] + v * L, c.neg_inf);
        W::store(prev[1] + v * L, c.neg_inf);
        W::store(prev[2] + v * L, c.neg_inf);
    }
    whole_put<W>(prev[0], 0, args.flag != 0 ? kWholeNegInf : 0);
    whole_put<W>(prev[1], 0, args.flag != 0 ? 0 : kWholeNegInf);
    whole_put<W>(prev[2], 0, kWholeNegInf);
    code_m[0] = code_x[0] = code_y[0] = 3;
    for (int64_t u = 1; u <= n; ++u) {
        const int64_t at = L * ((u - 1) % seg_len + 1) + (u - 1) / seg_len;
        whole_put<W>(prev[2], at, -(static_cast<int32_t>(u) * c.extend_a + c.open_a));
        code_m[at] = 3;
        code_x[at] = 3;
        code_y[at] = u > 1 ? 2 : (args.flag != 0 ? 1 : 0);
    }

    // Column 0: X only, from the corner's M (code 0) or, under the flag, its
    // X (code 1), then extended (code 1).
    int32_t x0 = args.flag != 0 ? 0 : -c.open_b;
    for (int64_t t = 1; t <= m; ++t) {
        const int64_t base = t * row;
        x0 -= c.extend_b;
        whole_put<W>(cur[0], 0, kWholeNegInf);
        whole_put<W>(cur[1], 0, x0);
        whole_put<W>(cur[2], 0, kWholeNegInf);
        code_m[base] = 3;
        code_x[base] = t > 1 || args.flag != 0 ? 1 : 0;
        code_y[base] = 3;
        const int32_t* row_profile =
            profile + int64_t{args.a[args.a_start + (t - 1) * args.a_step]} * seg_len * L;
        fill_whole_base_row<W>({prev[0], prev[1], prev[2]}, cur, row_profile, seg_len, c,
                               code_m + base, code_x + base, code_y + base);
        for (int32_t state = 0; state < 3; ++state) {
            int32_t* const r = prev[state];
            prev[state] = cur[state];
            cur[state] = r;
        }
    }

    const int64_t at = L * ((n - 1) % seg_len + 1) + (n - 1) / seg_len;
    args.end_m = static_cast<T>(whole_get<W>(prev[0], at));
    args.end_x = static_cast<T>(whole_get<W>(prev[1], at));
    args.end_y = static_cast<T>(whole_get<W>(prev[2], at));
}

}  // namespace tavelo::simd
