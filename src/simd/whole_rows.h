#pragma once

#include <cstdint>

#include "engine/isa/kernel_table.h"

// The int32 lanes of whole-number costs: what the score-only striped fill
// (striped_whole.h), the Hirschberg half passes (hb_whole_pass.h) and base
// cases (hb_whole_base.h) share.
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
//   lanes), and their additions, subtractions and maxima take one
//   instruction each (but the maximum at sse2: a compare and a select), which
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
// diagonal maxima and the sources of its X). Rows and profile lie in
// storage of the buffer whose element type is T; these units touch that
// storage only through vector loads, stores and gathers and byte copies,
// which may alias.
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

// Whether the int32 lanes W fill faster than the floating-point lanes V:
// when they are more per vector, or as many with a maximum of one
// instruction. At sse2 in float they are as many, and the maximum of a
// compare and a select makes them 1.5 to 2 times slower than the float
// lanes; the routes then keep V's lanes.
template <typename V, typename W>
constexpr bool kWholeLanesFaster = W::kLanes > V::kLanes || W::kOneStepMax;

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
// (whole_lane_seeds). Local mode folds the row's M into `top_m`. With
// kStates, M and the first pass's Y of every column also go to `cur_m` and
// `cur_y` (the Hirschberg half passes hand out all three states of some
// rows). Inlined into the loop over rows, which keeps the costs in registers
// across rows.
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
template <typename W, bool kLocal, bool kStates = false>
[[gnu::always_inline]] inline typename W::V fill_whole_row(
    const int32_t* prev_h, const int32_t* prev_x, int32_t* cur_h, int32_t* cur_x,
    const int32_t* profile, int64_t seg_len, const WholeCosts<W>& costs, int32_t y1,
    typename W::V prev_seeds, typename W::V& top_m, int32_t* cur_m = nullptr,
    int32_t* cur_y = nullptr) {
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
        if constexpr (kStates) {
            W::store(cur_m + at, m);
            W::store(cur_y + at, y);
        }
        if constexpr (kLocal) top = W::max(m, top);
        y = W::sub(t, c.v_extend_a);
    }
    if constexpr (kLocal) top_m = top;
    return whole_lane_seeds<W>(y, W::splat(static_cast<int32_t>(seg_len) * c.extend_a), c.neg_inf);
}

// After a row: the row just filled becomes the one the next row reads, and
// the older pair of rows the one it writes.
template <typename W>
[[gnu::always_inline]] inline void swap_whole_rows(int32_t*& prev_h, int32_t*& prev_x,
                                                   int32_t*& cur_h, int32_t*& cur_x) {
    int32_t* const h = prev_h;
    prev_h = cur_h;
    cur_h = h;
    int32_t* const x = prev_x;
    prev_x = cur_x;
    cur_x = x;
}

}  // namespace tavelo::simd
