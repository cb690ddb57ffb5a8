#pragma once

#include <cstdint>

#include "engine/isa/kernel_buffers.h"
#include "engine/isa/kernel_table.h"

// The score-only striped fill for whole-number costs, over int32 lanes.
//
// When every substitution score and gap cost is a whole number (opens >= 0,
// extends >= 1) and the problem is small enough that no value can grow past
// a bound far inside the precision's exact integers (whole_number_costs),
// every value the floating-point fill forms is an integer it holds exactly:
// no operation rounds. Integer arithmetic then yields the same values, and
// float or double is only the type of the result. Exact arithmetic also
// allows what rounding forbids: (x - d) - d is x - 2d, and subtracting a
// cost before or after a maximum gives the same value. So:
// - int32 lanes are as many per vector as float lanes (twice the double
//   lanes), and their additions, subtractions and maxima take one cycle, which
//   shortens the serial Y chain of each row;
// - the Y gaps that run from one lane into the next (the striped fill's lazy
//   corrections, a data-dependent loop of up to L passes) become one
//   log2(L)-step scan over the lanes and a carry folded into the next row's
//   reads (fill_whole_row).
//
// -infinity becomes kWholeNegInf (-2^29), below every real value (at most
// 2^27 in magnitude). Where the floating-point fill would add or subtract
// costs to -infinity, the integer values drift a little further down
// instead, and stay far below every real value and far above the int32
// limit: M is never below the stand-in (global: raised to it; local: to 0),
// so H, X and Y stay within a few costs of it. No real value is -infinity:
// row 0 and column 0 are the only cells with -infinity states, and their
// largest states are finite.
//
// Rows: the fill keeps, per column, the cell maximum H = max(M, X, Y) (as
// the first pass leaves it; the next row raises it by the carried Y gaps as
// it reads it, see whole_exact_h) and X, all the next row reads (its
// diagonal maxima and the sources of its X). The
// rows lie in the buffer's rolling score rows and the profile in its query
// profile, whose element type is T; these units touch that storage only
// through vector loads, stores and gathers and byte copies, which may alias.
//
// The recurrences are those of the plain-cost score fill (see
// fill_plain_segments in striped_fill.h), on exact values.
namespace tavelo::simd {

constexpr int32_t kWholeNegInf = -(int32_t{1} << 29);

// Largest magnitude a cell value may reach on this route: 2^27 for double
// (far inside int32 beside the stand-in for -infinity), 2^22 for float
// (inside float's 2^24 exact integers).
template <typename W, typename T>
int64_t whole_value_limit() {
    return sizeof(T) == sizeof(float) ? int64_t{1} << 22 : int64_t{1} << 27;
}

// 1.5 * 2^p, p the precision's fraction bits: adding it and subtracting it
// again rounds a value of magnitude below 2^(p - 1) to a whole number.
template <typename W, typename T>
T whole_round() {
    return sizeof(T) == sizeof(float) ? T(12582912.0f) : T(6755399441055744.0);
}

// Whether v is a whole number of magnitude at most `limit` (at most the
// route's limit): the rounding of whole_round gives v back exactly then. NaN
// and infinities fail the range test.
template <typename W, typename T>
bool whole_within(T v, T limit) {
    const T round = whole_round<W, T>();
    return (v >= -limit) & (v <= limit) & ((v + round) - round == v);
}

// Whether the record's problem runs on whole-number lanes: the matrix and
// the four costs whole numbers, opens >= 0, extends >= 1, and
// (len_a + len_b + 4) steps of the largest substitution magnitude plus every
// cost within the limit. A path of i + j steps scores at most that much in
// magnitude, and every value of the fill is such a score or one cost away
// from one. The matrix is checked L entries at a time in the unit's
// floating-point vectors V, with no branch per entry.
template <typename V, typename W>
bool whole_number_costs(const StripedFillArgs<typename V::T>& args) {
    using T = typename V::T;
    constexpr int64_t L = V::kLanes;
    const int64_t limit = whole_value_limit<W, T>();
    if (args.subst == nullptr) return false;
    if (!(whole_within<W>(args.gap_open_a, T(limit)) &&
          whole_within<W>(args.gap_extend_a, T(limit)) &&
          whole_within<W>(args.gap_open_b, T(limit)) &&
          whole_within<W>(args.gap_extend_b, T(limit)) &&
          args.gap_open_a >= T(0) && args.gap_open_b >= T(0) && args.gap_extend_a >= T(1) &&
          args.gap_extend_b >= T(1)))
        return false;
    // The largest substitution magnitude the bound allows, exactly.
    const int64_t steps = int64_t{args.len_a} + args.len_b + 4;
    const int64_t costs =
        static_cast<int64_t>(args.gap_open_a) + static_cast<int64_t>(args.gap_extend_a) +
        static_cast<int64_t>(args.gap_open_b) + static_cast<int64_t>(args.gap_extend_b);
    const int64_t largest = limit / steps - costs;
    if (largest < 0) return false;
    const T bound = T(largest);
    const typename V::V above = V::splat(bound);
    const typename V::V below = V::splat(-bound);
    const typename V::V round = V::splat(whole_round<W, T>());
    const uint32_t every_lane = (uint32_t{1} << L) - 1;
    uint32_t missing = 0;
    const int64_t entries = int64_t{args.k} * args.k;
    int64_t e = 0;
    for (; e + L <= entries; e += L) {
        const typename V::V v = V::load(args.subst + e);
        const typename V::Mask whole = V::both(V::both(V::ge(v, below), V::le(v, above)),
                                               V::eq(V::sub(V::add(v, round), round), v));
        missing |= V::bits(whole) ^ every_lane;
    }
    bool whole = missing == 0;
    for (; e < entries; ++e) whole &= whole_within<W>(args.subst[e], bound);
    return whole;
}

// One int32 at element `at` of storage of another type.
template <typename W>
inline int32_t whole_get(const int32_t* row, int64_t at) {
    int32_t v;
    __builtin_memcpy(&v, row + at, sizeof v);
    return v;
}

template <typename W>
inline void whole_put(int32_t* row, int64_t at, int32_t v) {
    __builtin_memcpy(row + at, &v, sizeof v);
}

// The four costs as int32, splatted, and the constants of the lanes.
template <typename W>
struct WholeCosts {
    int32_t open_a, extend_a, open_b, extend_b;
    typename W::V v_open_a, v_extend_a, v_open_b, v_extend_b, neg_inf, zero;

    template <typename T>
    explicit WholeCosts(const StripedFillArgs<T>& args)
        : open_a(static_cast<int32_t>(args.gap_open_a)),
          extend_a(static_cast<int32_t>(args.gap_extend_a)),
          open_b(static_cast<int32_t>(args.gap_open_b)),
          extend_b(static_cast<int32_t>(args.gap_extend_b)),
          v_open_a(W::splat(open_a)),
          v_extend_a(W::splat(extend_a)),
          v_open_b(W::splat(open_b)),
          v_extend_b(W::splat(extend_b)),
          neg_inf(W::splat(kWholeNegInf)),
          zero(W::splat(0)) {}
};

// Elements per row of the int32 matrix of the profile build: the k entries
// of a matrix row and an entry k for spare columns, rounded up to whole
// vectors.
template <typename W>
int64_t whole_matrix_stride(int64_t k) {
    return (k + W::kLanes) / W::kLanes * W::kLanes;
}

// Scratch of the profile build, after the profile in the same storage: the
// int32 matrix, then per segment the L columns of b the lanes take, as
// matrix columns (k for a spare column).
template <typename W>
int64_t whole_profile_scratch(int64_t k, int64_t seg_len) {
    return k * whole_matrix_stride<W>(k) + seg_len * W::kLanes;
}

// Striped query profile in int32: element (c * seg_len + s) * L + l holds
// subst[c * k + b[l * seg_len + s]], kWholeNegInf for a spare column; each
// vector is one table lookup in the int32 matrix row of c, whose entry k
// (and padding) holds kWholeNegInf.
template <typename W, typename T>
void build_whole_profile(const StripedFillArgs<T>& args, int64_t seg_len, int32_t* profile) {
    constexpr int64_t L = W::kLanes;
    const int64_t k = args.k;
    const int64_t stride = whole_matrix_stride<W>(k);
    int32_t* matrix = profile + k * seg_len * L;
    int32_t* columns = matrix + k * stride;
    for (int64_t l = 0; l < L; ++l)
        for (int64_t s = 0; s < seg_len; ++s) {
            const int64_t column = l * seg_len + s;
            whole_put<W>(columns, s * L + l,
                         column < args.len_b ? int32_t{args.b[column]} : static_cast<int32_t>(k));
        }
    for (int64_t c = 0; c < k; ++c) {
        int32_t* row = matrix + c * stride;
        const T* scores = args.subst + c * k;
        for (int64_t v = 0; v < stride; v += L) W::store(row + v, W::splat(kWholeNegInf));
        int64_t d = 0;
        for (; d + L <= k; d += L) W::store(row + d, W::convert(scores + d));
        for (; d < k; ++d) whole_put<W>(row, d, static_cast<int32_t>(scores[d]));
    }
    for (int64_t c = 0; c < k; ++c)
        for (int64_t s = 0; s < seg_len; ++s)
            W::store(profile + (c * seg_len + s) * L,
                     W::lookup(matrix + c * stride, k + 1, W::load(columns + s * L)));
}

// Row 0: H(0, 0) = 0, X -infinity; H of the real columns global Y,
// -(j * gap_extend_a + gap_open_a), local M, 0; every other element
// -infinity.
template <typename W, bool kLocal>
void write_whole_row0(int32_t* h, int32_t* x, int64_t n, int64_t seg_len,
                      const WholeCosts<W>& c) {
    constexpr int64_t L = W::kLanes;
    for (int64_t v = 1; v <= seg_len; ++v) {
        W::store(h + v * L, c.neg_inf);
        W::store(x + v * L, c.neg_inf);
    }
    whole_put<W>(h, 0, 0);
    whole_put<W>(x, 0, kWholeNegInf);
    for (int64_t l = 0; l < L; ++l)
        for (int64_t s = 0; s < seg_len; ++s) {
            const int64_t j = l * seg_len + s + 1;
            if (j > n) break;
            whole_put<W>(h, (s + 1) * L + l,
                         kLocal ? 0 : -(static_cast<int32_t>(j) * c.extend_a + c.open_a));
        }
}

// Each lane's Y carried into its first column, from the open candidates
// `a` of the first pass (lane l: T of its last segment less extend_a,
// computed from -infinity in lanes >= 1) and `run`, seg_len * extend_a:
// the seed of lane l + 1 is max(a(l), seed(l) - run) (the lane's own
// opening, or its seed carried along its whole run), lane 0's is -infinity
// (the first pass is exact there). So seed(l) is the maximum over k < l of
// a(k) - (l - 1 - k) * run, taken in log2(L) steps, the first from two
// shifts of `a` at once; exact arithmetic makes (x - d) - d the same as
// x - 2d.
template <typename W>
typename W::V whole_lane_seeds(typename W::V a, typename W::V run, typename W::V neg_inf) {
    constexpr int32_t L = W::kLanes;
    typename W::V seeds = W::max(W::template shift_up<1>(a, neg_inf),
                                 W::sub(W::template shift_up<2>(a, neg_inf), run));
    run = W::add(run, run);
    seeds = W::max(seeds, W::sub(W::template shift_up<2>(seeds, neg_inf), run));
    if constexpr (L >= 8) {
        run = W::add(run, run);
        seeds = W::max(seeds, W::sub(W::template shift_up<4>(seeds, neg_inf), run));
    }
    if constexpr (L >= 16) {
        run = W::add(run, run);
        seeds = W::max(seeds, W::sub(W::template shift_up<8>(seeds, neg_inf), run));
    }
    return seeds;
}

// Row i >= 1, columns 1..n and the spare columns; column 0 is written and
// `y1` is Y at column 1 (formed from column 0). Returns the row's seeds
// (whole_lane_seeds). Local mode folds the row's M into `top_m`. Inlined
// into the loop over rows, which keeps the costs in registers across rows.
//
// The first pass runs each lane's Y chain along its run from -infinity in
// lanes >= 1 (lane 0 starts exact). The exact Y is max(Y, C) where the
// carry C of the lane's seed reaches, C = seed - s * extend_a at segment s,
// and the exact H is max(H, C); so the rows keep the first pass's H and the
// next row raises each value it reads by the carry of `prev_seeds`. The
// first pass's H is the exact H where it equals the row's best M (Y there is
// below that M), which is all the local search reads.
//
// At segment s, `diag` is H of the diagonal (segment s - 1 of row i - 1;
// for segment 0 the last segment one lane down, column 0 in lane 0) and `y`
// the first pass's Y:
//   M = diag + S (global: at least -infinity's stand-in; local: at least 0),
//   X = max(H(up) - open_b, X(up)) - extend_b,
//   T = max(Y, max(X, M) - open_a), H = max(max(X, M), T), next Y = T - extend_a.
template <typename W, bool kLocal>
[[gnu::always_inline]] inline typename W::V fill_whole_row(
    const int32_t* prev_h, const int32_t* prev_x, int32_t* cur_h, int32_t* cur_x,
    const int32_t* profile, int64_t seg_len, const WholeCosts<W>& costs, int32_t y1,
    typename W::V prev_seeds, typename W::V& top_m) {
    using Vec = typename W::V;
    constexpr int64_t L = W::kLanes;
    // Local copies: no store into the rows can alias them (vector stores
    // may alias anything), so they stay in registers.
    const WholeCosts<W> c = costs;
    const Vec floor_m = kLocal ? c.zero : c.neg_inf;
    Vec top = top_m;
    const Vec last_carry =
        W::sub(prev_seeds, W::splat(static_cast<int32_t>(seg_len - 1) * c.extend_a));
    Vec diag = W::shift_in(W::max(W::load(prev_h + seg_len * L), last_carry),
                           whole_get<W>(prev_h, 0));
    Vec carry = prev_seeds;
    Vec y = W::shift_in(c.neg_inf, y1);
    for (int64_t s = 0; s < seg_len; ++s) {
        const int64_t at = (s + 1) * L;
        const Vec up_h = W::max(W::load(prev_h + at), carry);
        carry = W::sub(carry, c.v_extend_a);
        const Vec up_x = W::load(prev_x + at);
        const Vec m = W::max(W::add(diag, W::load(profile + s * L)), floor_m);
        diag = up_h;
        const Vec x = W::sub(W::max(W::sub(up_h, c.v_open_b), up_x), c.v_extend_b);
        const Vec xm = W::max(x, m);
        const Vec t = W::max(y, W::sub(xm, c.v_open_a));
        W::store(cur_h + at, W::max(xm, t));
        W::store(cur_x + at, x);
        if constexpr (kLocal) top = W::max(m, top);
        y = W::sub(t, c.v_extend_a);
    }
    if constexpr (kLocal) top_m = top;
    return whole_lane_seeds<W>(y, W::splat(static_cast<int32_t>(seg_len) * c.extend_a), c.neg_inf);
}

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
        int32_t* const h = prev_h;
        prev_h = cur_h;
        cur_h = h;
        int32_t* const x = prev_x;
        prev_x = cur_x;
        cur_x = x;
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
