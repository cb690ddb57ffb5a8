#pragma once

#include <cstdint>

#include "engine/isa/kernel_buffers.h"
#include "engine/isa/kernel_table.h"
#include "simd/whole_rows.h"

// The score-only striped fill for whole-number costs, over int32 lanes: the
// rows of whole_rows.h over the whole problem, with the local best cell and
// the global end state. The rows lie in the buffer's rolling score rows and
// the profile in its query profile, whose element type is T; these units
// touch that storage only through vector loads, stores and gathers and byte
// copies, which may alias.
namespace tavelo::simd {

// H of column j >= 1 of a row given its seeds: the first pass's value
// raised by the seed's carry.
template <typename W>
int32_t whole_exact_h(const int32_t* h, typename W::V seeds, int64_t j, int64_t seg_len,
                      int32_t extend_a) {
    constexpr int64_t L = W::kLanes;
    alignas(64) int32_t seed[L];
    W::store(seed, seeds);
    const int64_t lane = (j - 1) / seg_len;
    const int64_t s = (j - 1) % seg_len;
    const int32_t carried = seed[lane] - static_cast<int32_t>(s) * extend_a;
    const int32_t first = whole_get<W>(h, L * (s + 1) + lane);
    return first > carried ? first : carried;
}

// The first strictly best cell so far in row-major order (local mode).
struct WholeBest {
    int32_t value;
    int32_t i;
    int32_t j;
};

// Local mode, row i: moves `best` to the row's first cell whose value beats
// it. A value above every earlier row's is an M (X is at most a value of the
// row above, Y at most an M further left less a cost), so the row's largest
// value, when it beats `best`, is its largest M; the first cell holding it is
// the first whose H equals it (H is that M there, and below it elsewhere in
// the row: an X at most `best`, a Y below an M that is at most the value).
// Spare lanes hold M = 0, never above `best`.
template <typename W>
void update_whole_best(const int32_t* h, int64_t i, int64_t seg_len, typename W::V top_m,
                       WholeBest& best) {
    constexpr int64_t L = W::kLanes;
    // Most rows hold no new best: one compare settles them.
    if (!W::any(W::lt(W::splat(best.value), top_m))) return;
    alignas(64) int32_t lanes[L];
    W::store(lanes, top_m);
    int32_t value = best.value;
    for (int64_t l = 0; l < L; ++l) value = lanes[l] > value ? lanes[l] : value;
    if (!(value > best.value)) return;
    const typename W::V wanted = W::splat(value);
    const int32_t lane = __builtin_ctz(W::bits(W::eq(top_m, wanted)));
    int64_t s = 0;
    while (((W::bits(W::eq(W::load(h + (s + 1) * L), wanted)) >> lane) & 1u) == 0) ++s;
    best.value = value;
    best.i = static_cast<int32_t>(i);
    best.j = static_cast<int32_t>(lane * seg_len + s + 1);
}

// Global mode: score and end state of the corner (len_a, len_b), in T. For
// an inner corner, from H and X of row len_a (`last_h`, `last_x`, first
// pass, with its seeds) and H of row len_a - 1 (`before_h`, with its seeds):
// the tie rule picks among M, X and H (H = max(M, X, Y)) the state it picks
// among M, X and Y, and M, which the rows do not keep, is formed again as
// the fill formed it, H of the diagonal plus the substitution score. Corners
// on row 0 or column 0 take the boundary values.
template <typename W, typename T>
void finish_whole_global(StripedFillArgs<T>& args, const int32_t* last_h, const int32_t* last_x,
                         typename W::V last_seeds, const int32_t* before_h,
                         typename W::V before_seeds, int64_t seg_len) {
    constexpr int64_t L = W::kLanes;
    const T neg_inf = static_cast<T>(-__builtin_inf());
    const int64_t m = args.len_a;
    const int64_t n = args.len_b;
    const int32_t extend_a = static_cast<int32_t>(args.gap_extend_a);
    T cell_m, cell_x, cell_y;
    if (n == 0) {
        cell_m = m == 0 ? T(0) : neg_inf;
        cell_x = m == 0 ? neg_inf : -(static_cast<T>(m) * args.gap_extend_b + args.gap_open_b);
        cell_y = neg_inf;
    } else if (m == 0) {
        cell_m = neg_inf;
        cell_x = neg_inf;
        cell_y = -(static_cast<T>(n) * args.gap_extend_a + args.gap_open_a);
    } else {
        const int32_t diag =
            n == 1 ? whole_get<W>(before_h, 0)
                   : whole_exact_h<W>(before_h, before_seeds, n - 1, seg_len, extend_a);
        const int32_t subst = static_cast<int32_t>(
            args.subst[int64_t{args.a[m - 1]} * args.k + args.b[n - 1]]);
        cell_m = static_cast<T>(diag + subst);
        const int64_t corner = L * ((n - 1) % seg_len + 1) + (n - 1) / seg_len;
        cell_x = static_cast<T>(whole_get<W>(last_x, corner));
        cell_y = static_cast<T>(whole_exact_h<W>(last_h, last_seeds, n, seg_len, extend_a));
    }
    const bool m_wins = cell_m >= cell_x && cell_m >= cell_y;
    const int32_t state = m_wins ? 0 : (cell_x >= cell_y ? 1 : 2);
    args.score = static_cast<double>(state == 0 ? cell_m : (state == 1 ? cell_x : cell_y));
    args.end_i = args.len_a;
    args.end_j = args.len_b;
    args.end_state = state;
}

// The whole fill (whole_number_costs holds): rolling rows and profile in the
// buffer, score and end cell into the record, and the layout of the int32
// lanes it ran (the engine keeps none after a score-only fill).
template <typename W, bool kLocal, typename T>
void striped_whole_fill(StripedFillArgs<T>& args) {
    constexpr int64_t L = W::kLanes;
    const int64_t m = args.len_a;
    const int64_t n = args.len_b;
    const int64_t seg_len = (n + L - 1) / L;
    // int32 elements, in elements of the buffer's T.
    auto in_t = [](int64_t count) {
        return (count * int64_t{sizeof(int32_t)} + int64_t{sizeof(T)} - 1) / int64_t{sizeof(T)};
    };
    const StripedPointerTables<T> tables = grow_striped_pointer_tables(
        args.buf, 0, in_t(L * (seg_len + 1)),
        in_t(L * seg_len * args.k + whole_profile_scratch<W>(args.k, seg_len)));
    int32_t* profile = reinterpret_cast<int32_t*>(tables.profile);
    build_whole_profile<W>(args, seg_len, profile);
    const WholeCosts<W> c(args);

    int32_t* prev_h = reinterpret_cast<int32_t*>(tables.prev_m);
    int32_t* prev_x = reinterpret_cast<int32_t*>(tables.prev_x);
    int32_t* cur_h = reinterpret_cast<int32_t*>(tables.cur_m);
    int32_t* cur_x = reinterpret_cast<int32_t*>(tables.cur_x);
    write_whole_row0<W, kLocal>(prev_h, prev_x, n, seg_len, c);

    // Seeds of row i - 1 and of row i; row 0 is exact.
    typename W::V prev_seeds = c.neg_inf;
    typename W::V cur_seeds = c.neg_inf;
    WholeBest best{0, 0, 0};
    for (int64_t i = 1; i <= m; ++i) {
        // Column 0: global M and Y -infinity, X -(i * gap_extend_b +
        // gap_open_b); local M 0, X and Y -infinity. Y at column 1 opens
        // from the larger of M and X there.
        const int32_t x0 =
            kLocal ? kWholeNegInf : -(static_cast<int32_t>(i) * c.extend_b + c.open_b);
        whole_put<W>(cur_h, 0, kLocal ? 0 : x0);
        whole_put<W>(cur_x, 0, x0);
        if (seg_len != 0) {
            const int32_t y1 = ((kLocal ? 0 : x0) - c.open_a) - c.extend_a;
            typename W::V top_m = c.zero;
            cur_seeds = fill_whole_row<W, kLocal>(prev_h, prev_x, cur_h, cur_x,
                                                  profile + args.a[i - 1] * seg_len * L, seg_len,
                                                  c, y1, prev_seeds, top_m);
            if constexpr (kLocal) update_whole_best<W>(cur_h, i, seg_len, top_m, best);
        }
        const typename W::V seeds = prev_seeds;
        prev_seeds = cur_seeds;
        cur_seeds = seeds;
        swap_whole_rows<W>(prev_h, prev_x, cur_h, cur_x);
    }
    if constexpr (kLocal) {
        args.score = static_cast<double>(static_cast<T>(best.value));
        args.end_i = best.i;
        args.end_j = best.j;
        args.end_state = 0;
    } else {
        finish_whole_global<W>(args, prev_h, prev_x, prev_seeds, cur_h, cur_seeds, seg_len);
    }
    args.striped = 1;
    args.seg_len = static_cast<int32_t>(seg_len);
    args.lanes = L;
}

}  // namespace tavelo::simd
