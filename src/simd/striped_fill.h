#pragma once

#include <cstdint>

#include "engine/isa/kernel_buffers.h"
#include "engine/isa/kernel_table.h"
#include "simd/striped_whole.h"

// The striped affine Viterbi fills (scores and pointers), written once over
// a vector type V and instantiated by each per-level unit over its own type
// (simd/<isa>/vec_<isa>.h). Every function template here takes V, so each
// unit's instantiations are symbols of their own, built with that unit's
// instruction set only; nothing here may be a plain inline function or a
// template over the element type alone.
//
// V provides: T (float or double), kLanes (L), vector V::V and mask V::Mask,
// load/store (unaligned), splat, add, sub, max(p, q) = p where p > q else q,
// max_by_bits (max for values that are not NaN nor -0.0, one of them >= +0),
// shift_in (lanes moved up by one, a scalar into lane 0), ordered compares
// lt/le/gt/ge/eq, both/either/none/any/bits on masks, select and
// first_lanes, nle (not p <= q); and for pointer codes (0 M, 1 X, 2 Y,
// 3 start) a code vector V::Code with code_splat, code_of (2 where a first
// mask is set, else 1 where a second one is, else 0), code_select,
// store_codes (L bytes) and store_code_where.
//
// Striped layout (seg_len = ceil(n / L) vectors per segment, n = len_b):
// row i holds R = L * (seg_len + 1) elements from i * R. Its leading vector
// holds column 0 in lane 0 (lanes 1 .. L - 1 are never written or read);
// vector s + 1 holds column l * seg_len + s + 1 in lane l, so lane l carries
// the run of columns l * seg_len + 1 .. (l + 1) * seg_len. Columns beyond n
// (spare columns, in the last lanes only) get -infinity substitution scores
// and never feed a real cell. The diagonal and left neighbours of segment
// s >= 1 are segment s - 1 of the same lane; those of segment 0 are the last
// segment of the lane below (column 0 for lane 0).
//
// Values are those of the engine's scalar fill in T. The general row
// routine takes its operations one for one: costs are subtracted one at a
// time, (v - open) - extend; every maximum keeps the scalar operand order.
// Under plain costs the score fills take shorter forms that give the same
// values (fill_plain_segments). Sizes and indices are 64-bit.
namespace tavelo::simd {

template <typename V>
constexpr typename V::T striped_neg_inf() {
    return static_cast<typename V::T>(-__builtin_inf());
}

// p where p > q, else q: the scalar maximum of the engine.
template <typename V>
inline typename V::T striped_max1(typename V::T p, typename V::T q) {
    return p > q ? p : q;
}

// The state the engine's tie rule picks among three candidates: 0 when the
// first is >= both others, else 1 when the second is >= the third, else 2.
template <typename V>
inline int32_t striped_tie_state(typename V::T from_m, typename V::T from_x,
                                 typename V::T from_y) {
    const int32_t m_wins = (from_m >= from_x) & (from_m >= from_y);
    const int32_t x_beats_y = from_x >= from_y;
    return (1 - m_wins) * (2 - x_beats_y);
}

// Element of column j >= 1 within a striped row.
template <typename V>
inline int64_t striped_column(int64_t j, int64_t seg_len) {
    return V::kLanes * ((j - 1) % seg_len + 1) + (j - 1) / seg_len;
}

// Whether a problem has plain costs: every substitution score and gap cost
// finite, both open costs >= 0 and both extend costs > 0. Then no real cell
// is NaN (values are sums of finite terms and -infinity or +infinity, never
// of both), a cost never raises a value, and a candidate that subtracts
// extend_b is 0 only as +0 (x - x). False when the record carries no matrix.
template <typename V>
bool striped_plain_costs(const StripedFillArgs<typename V::T>& args) {
    using T = typename V::T;
    auto finite = [](T v) { return v - v == T(0); };
    if (args.subst == nullptr) return false;
    if (!(finite(args.gap_open_a) && finite(args.gap_open_b) && args.gap_open_a >= T(0) &&
          args.gap_open_b >= T(0) && finite(args.gap_extend_a) && finite(args.gap_extend_b) &&
          args.gap_extend_a > T(0) && args.gap_extend_b > T(0)))
        return false;
    const int64_t entries = int64_t{args.k} * args.k;
    for (int64_t e = 0; e < entries; ++e)
        if (!finite(args.subst[e])) return false;
    return true;
}

// The four costs, as scalars and splatted, and whether they are plain
// (striped_plain_costs; the row routine then takes its shorter forms).
template <typename V>
struct StripedCosts {
    using T = typename V::T;
    T open_a, extend_a, open_b, extend_b;
    typename V::V v_open_a, v_extend_a, v_open_b, v_extend_b;
    typename V::V zero, neg_inf;
    bool plain;

    explicit StripedCosts(const StripedFillArgs<T>& args)
        : open_a(args.gap_open_a),
          extend_a(args.gap_extend_a),
          open_b(args.gap_open_b),
          extend_b(args.gap_extend_b),
          v_open_a(V::splat(args.gap_open_a)),
          v_extend_a(V::splat(args.gap_extend_a)),
          v_open_b(V::splat(args.gap_open_b)),
          v_extend_b(V::splat(args.gap_extend_b)),
          zero(V::splat(T(0))),
          neg_inf(V::splat(striped_neg_inf<V>())),
          plain(striped_plain_costs<V>(args)) {}
};

// Problem sizes of one fill, all 64-bit.
template <typename V>
struct StripedShape {
    int64_t m;         // rows after row 0
    int64_t n;         // real columns after column 0
    int64_t seg_len;   // ceil(n / L); 0 when n is 0
    int64_t row;       // elements per striped row: L * (seg_len + 1)
    int64_t full_segments;  // segments s < full_segments hold real columns in every lane

    StripedShape(int32_t len_a, int32_t len_b)
        : m(len_a),
          n(len_b),
          seg_len((int64_t{len_b} + V::kLanes - 1) / V::kLanes),
          row(V::kLanes * (seg_len + 1)),
          full_segments(0) {
        const int64_t last_lane_columns = n - (V::kLanes - 1) * seg_len;
        full_segments = last_lane_columns < 0 ? 0 : last_lane_columns;
    }

    // Lanes of segment s that hold real columns: the first ones.
    int32_t real_lanes(int64_t s) const {
        const int64_t lanes = (n - s - 1) / seg_len + 1;
        return static_cast<int32_t>(lanes < V::kLanes ? lanes : V::kLanes);
    }
};

// Striped query profile: element (c * seg_len + s) * L + l holds
// subst[c * k + b[l * seg_len + s]], -infinity for a spare column.
template <typename V>
void build_query_profile(const StripedFillArgs<typename V::T>& args,
                         const StripedShape<V>& shape, typename V::T* profile) {
    using T = typename V::T;
    constexpr int64_t L = V::kLanes;
    const int64_t k = args.k;
    for (int64_t c = 0; c < k; ++c) {
        const T* scores = args.subst + c * k;
        T* out = profile + c * shape.seg_len * L;
        for (int64_t s = 0; s < shape.seg_len; ++s)
            for (int64_t l = 0; l < L; ++l) {
                const int64_t column = l * shape.seg_len + s;
                out[s * L + l] = column < shape.n ? scores[args.b[column]] : striped_neg_inf<V>();
            }
    }
}

// Row 0 of M, X, Y (each given at its column 0). (0, 0): M 0, X and Y
// -infinity; every other element of the row -infinity, except global Y,
// -(j * gap_extend_a + gap_open_a) with j converted to T (closed form, as the
// scalar fill), and local M, 0, at the real columns j = 1..n.
template <typename V, bool kLocal>
void write_striped_row0(typename V::T* m, typename V::T* x, typename V::T* y,
                        const StripedShape<V>& shape, const StripedCosts<V>& c) {
    using T = typename V::T;
    constexpr int64_t L = V::kLanes;
    m[0] = T(0);
    x[0] = striped_neg_inf<V>();
    y[0] = striped_neg_inf<V>();
    for (int64_t v = 1; v <= shape.seg_len; ++v) {
        V::store(m + v * L, c.neg_inf);
        V::store(x + v * L, c.neg_inf);
        V::store(y + v * L, c.neg_inf);
    }
    for (int64_t l = 0; l < L; ++l)
        for (int64_t s = 0; s < shape.seg_len; ++s) {
            const int64_t j = l * shape.seg_len + s + 1;
            if (j > shape.n) break;
            const int64_t at = (s + 1) * L + l;
            if constexpr (kLocal)
                m[at] = T(0);
            else
                y[at] = -(static_cast<T>(j) * c.extend_a + c.open_a);
        }
}

// Column 0 of row i >= 1: global M -infinity, X -(i * gap_extend_b +
// gap_open_b), Y -infinity; local M 0, X and Y -infinity.
template <typename V, bool kLocal>
void write_striped_column0(typename V::T* m, typename V::T* x, typename V::T* y, int64_t i,
                           const StripedCosts<V>& c) {
    using T = typename V::T;
    m[0] = kLocal ? T(0) : striped_neg_inf<V>();
    x[0] = kLocal ? striped_neg_inf<V>() : -(static_cast<T>(i) * c.extend_b + c.open_b);
    y[0] = striped_neg_inf<V>();
}

// The tables of one row of the fill. Score rows point at column 0 of rows
// i - 1 and i; code rows (pointers fill only) at column 0 of row i.
template <typename V>
struct StripedRow {
    using T = typename V::T;
    const T* prev_m;
    const T* prev_x;
    const T* prev_y;
    T* cur_m;
    T* cur_x;
    T* cur_y;
    const T* profile;  // the profile rows of the letter a_i: seg_len vectors
    uint8_t* code_m;
    uint8_t* code_x;
    uint8_t* code_y;
};

// Stores kLanes bytes of pointer codes at the position of segment s.
template <typename V>
inline void store_segment_codes(uint8_t* row, int64_t s, typename V::Code codes) {
    V::store_codes(row + (s + 1) * V::kLanes, codes);
}

// Code 2 (Y extends) into the lanes of segment s that `lanes` marks.
template <typename V>
inline void mark_extended(uint8_t* row, int64_t s, typename V::Mask lanes) {
    V::store_code_where(row + (s + 1) * V::kLanes, lanes, 2);
}

// Lane-wise maxima of one row's M, X and Y values over the real columns
// (local mode); NaN values are left out.
template <typename V>
struct StripedRowMax {
    typename V::V m;
    typename V::V x;
    typename V::V y;
};

// Folds segment s of one state into its lane-wise maximum, leaving out the
// lanes of spare columns. max(v, top) keeps top where v is NaN.
template <typename V>
inline void fold_row_max(typename V::V& top, typename V::V v, int64_t s,
                         const StripedShape<V>& shape, const StripedCosts<V>& c) {
    if (s >= shape.full_segments) v = V::select(V::first_lanes(shape.real_lanes(s)), v, c.neg_inf);
    top = V::max(v, top);
}

// The loop over the segments of a row of a score fill (no pointer codes)
// under plain costs (StripedCosts::plain), with the values of the general
// loop in fill_striped_row_as and fewer operations. Plain costs leave no
// real cell NaN or -0.0 (a cost subtraction gives 0 only as +0, a sum is
// -0.0 only from two -0.0 terms, and M starts from +0 or -infinity), so
// maxima may be taken in any order and x -> x - c, monotone, may be applied
// before a maximum or after it:
// - X = max((Y - open_b) - extend_b, X - extend_b, (M - open_b) - extend_b)
//   of the cell above is max(max(Y, X, M) - open_b, X) - extend_b, as
//   (X - open_b) - extend_b <= X - extend_b; max(Y, X, M) is the next
//   segment's diagonal maximum anyway.
// - Y = max(Y(left) - extend_a, (max(X, M)(left) - open_a) - extend_a) is
//   max(Y(left), max(X, M)(left) - open_a) - extend_a.
// - Local mode: M is never below +0, so a maximum that meets an M is the
//   integer maximum of the bits (V::max_by_bits); the row's maximum is
//   folded from M alone (fill_striped_row).
// On entry `diag_max` is segment 0's diagonal maximum and `open` segment
// 0's provisional Y (column 1 in lane 0, -infinity elsewhere); on return
// `open` is the open candidate W of the last segment. The Y stored is the
// first pass of fill_striped_row_as, segment by segment.
template <typename V, bool kLocal>
void fill_plain_segments(const StripedRow<V>& r, int64_t seg_len, const StripedCosts<V>& c,
                         typename V::V diag_max, typename V::V& open, typename V::V& top_m) {
    using Vec = typename V::V;
    constexpr int64_t L = V::kLanes;
    auto max_with_m = [](Vec p, Vec q) {
        if constexpr (kLocal)
            return V::max_by_bits(p, q);
        else
            return V::max(p, q);
    };
    Vec next_y = open;
    Vec opened = c.neg_inf;  // W + extend_a of the segment
    for (int64_t s = 0; s < seg_len; ++s) {
        const int64_t at = (s + 1) * L;
        const Vec up_m = V::load(r.prev_m + at);
        const Vec up_x = V::load(r.prev_x + at);
        const Vec up_y = V::load(r.prev_y + at);
        Vec m = V::add(diag_max, V::load(r.profile + s * L));
        if constexpr (kLocal) m = max_with_m(c.zero, m);
        diag_max = max_with_m(up_y, max_with_m(up_x, up_m));
        const Vec x = V::sub(V::max(V::sub(diag_max, c.v_open_b), up_x), c.v_extend_b);
        const Vec y = next_y;
        V::store(r.cur_m + at, m);
        V::store(r.cur_x + at, x);
        V::store(r.cur_y + at, y);
        if constexpr (kLocal) top_m = max_with_m(m, top_m);
        opened = V::sub(max_with_m(x, m), c.v_open_a);
        next_y = V::sub(V::max(y, opened), c.v_extend_a);
    }
    open = V::sub(opened, c.v_extend_a);
}

// Row i >= 1, columns 1..n (and the spare columns), column 0 already
// written. On entry row i - 1 is final. In local mode the lane-wise maxima
// of the row's values go to `row_max`.
//
// Cell recurrences (those of the scalar fill, with its operand order):
//   M = max(Y(diag), max(X(diag), M(diag))) + S, local: max(0, M);
//   X = max((Y(up) - open_b) - extend_b, max(X(up) - extend_b, (M(up) - open_b) - extend_b));
//   Y = max(Y(left) - extend_a, W(left)), W = (max(X, M) - open_a) - extend_a,
// W being the scalar fill's maximum of the two subtracted open candidates
// (subtracting is monotone, so the value is the same). M and X read row
// i - 1 only and are computed a whole vector at a time; the diagonal of
// segment s is segment s - 1 of row i - 1, so its maximum and its M code are
// formed one segment ahead.
//
// Pointer codes of M and X come from the maxima the values form: Y where the
// Y candidate is above max(X, M), else X where the X candidate is above M,
// else M. Without NaN that is the scalar fill's tie rule (M over X over Y);
// where NaN meets a maximum the path is not fixed.
//
// Y is a chain along the row. Within the loop over segments each lane
// carries it along its own run of columns: the first pass Y(s) = max(Y(s - 1)
// - extend_a, W(s - 1)), a tie taking the opening. Segment 0 starts there
// from the open candidate of the column before each lane's run, W of the last
// segment, one lane down; that is known only after the loop, so the loop
// starts the chain with -infinity in those lanes (Y at column 1, lane 0, is
// exact) and segment 0 is set afterwards and carried along the segments
// while some lane of a segment is still below the carry (strict, so an equal
// extension keeps the opening). Where a lane is not below, the rest of its
// run already holds the first pass's values, which the chain makes only
// larger; so the loop's values and codes become exactly those of a first
// pass started from segment 0.
//
// Lazy correction: lane l >= 1 then still lacks gaps that run in from lane
// l - 1. Each pass carries the last segment's values up one lane, less
// extend_a, along the segments while some lane is below the carry; a pass
// that stops early leaves the row exact, since x -> x - extend_a is monotone
// and the last segment did not change. Each full pass makes one more lane
// exact, so L passes always suffice. A lane the carry raises extends: code 2.
template <typename V, bool kLocal, bool kPointers, bool kPlain>
void fill_striped_row_as(const StripedRow<V>& row, const StripedShape<V>& row_shape,
                         const StripedCosts<V>& costs, StripedRowMax<V>& row_max) {
    using T = typename V::T;
    using Vec = typename V::V;
    using Mask = typename V::Mask;
    using Code = typename V::Code;
    constexpr int64_t L = V::kLanes;
    // Local copies: no store into the tables can alias them, so they stay
    // in registers through the loops.
    const StripedRow<V> r = row;
    const StripedShape<V> shape = row_shape;
    const StripedCosts<V> c = costs;
    StripedRowMax<V> top = row_max;
    const int64_t seg_len = shape.seg_len;

    // Y at column 1 exactly as the scalar recurrence forms it from column 0.
    const T from_m0 = (r.cur_m[0] - c.open_a) - c.extend_a;
    const T from_x0 = (r.cur_x[0] - c.open_a) - c.extend_a;
    const T extend0 = r.cur_y[0] - c.extend_a;
    const T y1 = striped_max1<V>(extend0, striped_max1<V>(from_x0, from_m0));

    // The diagonal of segment 0: the last segment of row i - 1 moved up one
    // lane, column 0 of row i - 1 into lane 0.
    Vec diag_max;
    Code diag_code{};
    {
        const Vec diag_m = V::shift_in(V::load(r.prev_m + seg_len * L), r.prev_m[0]);
        const Vec diag_x = V::shift_in(V::load(r.prev_x + seg_len * L), r.prev_x[0]);
        const Vec diag_y = V::shift_in(V::load(r.prev_y + seg_len * L), r.prev_y[0]);
        const Vec diag_xm = V::max(diag_x, diag_m);
        diag_max = V::max(diag_y, diag_xm);
        if constexpr (kPointers)
            diag_code = V::code_of(V::gt(diag_y, diag_xm), V::gt(diag_x, diag_m));
    }
    // Segment 0's provisional Y comes out of the first step as this open
    // candidate: column 1 in lane 0, -infinity elsewhere.
    Vec y = c.neg_inf;
    Vec open = V::shift_in(c.neg_inf, y1);  // W of the segment before
    Mask open_from_x = V::none();           // where that W's source is X (not X <= M)
    if constexpr (kPlain && !kPointers) {
        fill_plain_segments<V, kLocal>(r, seg_len, c, diag_max, open, top.m);
    } else {
        for (int64_t s = 0; s < seg_len; ++s) {
            const int64_t at = (s + 1) * L;
            const Vec up_m = V::load(r.prev_m + at);
            const Vec up_x = V::load(r.prev_x + at);
            const Vec up_y = V::load(r.prev_y + at);
            Vec m = V::add(diag_max, V::load(r.profile + s * L));
            if constexpr (kLocal) m = V::max(c.zero, m);
            const Vec from_m = V::sub(V::sub(up_m, c.v_open_b), c.v_extend_b);
            const Vec from_x = V::sub(up_x, c.v_extend_b);
            const Vec from_y = V::sub(V::sub(up_y, c.v_open_b), c.v_extend_b);
            const Vec from_xm = V::max(from_x, from_m);
            const Vec x = V::max(from_y, from_xm);
            const Vec extend = V::sub(y, c.v_extend_a);
            y = V::max(extend, open);
            V::store(r.cur_m + at, m);
            V::store(r.cur_x + at, x);
            V::store(r.cur_y + at, y);
            if constexpr (kPointers) {
                Code code_m = diag_code;
                // A local path may start at any M not above 0.
                if constexpr (kLocal)
                    code_m = V::code_select(V::le(m, c.zero), V::code_splat(3), code_m);
                store_segment_codes<V>(r.code_m, s, code_m);
                store_segment_codes<V>(
                    r.code_x, s, V::code_of(V::gt(from_y, from_xm), V::gt(from_x, from_m)));
                // Y extends where the extension is not at most the opening.
                store_segment_codes<V>(r.code_y, s,
                                       V::code_of(V::nle(extend, open), open_from_x));
            }
            if constexpr (kLocal && kPlain) {
                // Spare lanes hold +0 in M (the clamp of their -infinity),
                // never above the best value, which starts at 0
                // (update_striped_best).
                top.m = V::max(m, top.m);
            } else if constexpr (kLocal) {
                fold_row_max<V>(top.m, m, s, shape, c);
                fold_row_max<V>(top.x, x, s, shape, c);
                fold_row_max<V>(top.y, y, s, shape, c);
            }
            // The source of W is decided on M and X before the costs are
            // subtracted: X unless X <= M.
            open = V::sub(V::sub(V::max(x, m), c.v_open_a), c.v_extend_a);
            if constexpr (kPointers) open_from_x = V::nle(x, m);
            const Vec up_xm = V::max(up_x, up_m);
            diag_max = V::max(up_y, up_xm);
            if constexpr (kPointers)
                diag_code = V::code_of(V::gt(up_y, up_xm), V::gt(up_x, up_m));
        }
    }

    // Segment 0: column 1 in lane 0, elsewhere the open candidate of the
    // column before the lane's run (the last segment, one lane down).
    y = V::shift_in(open, y1);
    V::store(r.cur_y + L, y);
    if constexpr (kPointers) {
        uint8_t* at = r.code_y + L;
        at[0] = static_cast<uint8_t>(striped_tie_state<V>(from_m0, from_x0, extend0));
        const uint32_t from_x = V::bits(open_from_x);
        for (int32_t l = 1; l < L; ++l) at[l] = static_cast<uint8_t>((from_x >> (l - 1)) & 1u);
    }
    if constexpr (kLocal && !kPlain) fold_row_max<V>(top.y, y, 0, shape, c);
    Vec carry = V::sub(y, c.v_extend_a);
    for (int32_t pass = 0; pass <= L; ++pass) {
        // Pass 0 carries segment 0 from segment 1 on; the lazy passes carry
        // the last segment into segment 0.
        int64_t s = pass == 0 ? 1 : 0;
        if (pass > 0)
            carry = V::sub(V::shift_in(V::load(r.cur_y + seg_len * L), striped_neg_inf<V>()),
                           c.v_extend_a);
        for (; s < seg_len; ++s) {
            const int64_t at = (s + 1) * L;
            const Vec old = V::load(r.cur_y + at);
            const Mask below = V::lt(old, carry);
            if (!V::any(below)) break;
            if constexpr (kPlain) {
                // Where a lane is not below, its carry would continue from
                // the segment's own value, which the chain keeps at least
                // one extension above the next segment's; the carry alone,
                // less extend_a once more, is then below that segment too
                // (subtraction is monotone). So the carry runs down a chain
                // of its own, off the loop's path through the maximum.
                V::store(r.cur_y + at, V::max(old, carry));
                if constexpr (kPointers) mark_extended<V>(r.code_y, s, below);
                carry = V::sub(carry, c.v_extend_a);
            } else {
                const Vec fixed = V::select(below, carry, old);
                V::store(r.cur_y + at, fixed);
                if constexpr (kPointers) mark_extended<V>(r.code_y, s, below);
                if constexpr (kLocal) fold_row_max<V>(top.y, fixed, s, shape, c);
                carry = V::sub(fixed, c.v_extend_a);
            }
        }
        if (pass > 0 && s < seg_len) break;
    }
    if constexpr (kLocal) row_max = top;
}

// Row i >= 1 as above. With plain costs (StripedCosts::plain) the values are
// the same and the work is less:
// - the score fills run fill_plain_segments (the pointer fills compare the
//   candidates themselves for their codes);
// - the corrections of Y carry a chain of their own;
// - local mode folds M alone: X is at most a value of the row above and Y at
//   most an M or X further left in the row (or 0 from column 0), so a value
//   above every earlier row's (and above 0) is an M, and the row's largest
//   value, when it beats them, is its largest M; `top` x and y stay
//   -infinity.
template <typename V, bool kLocal, bool kPointers>
void fill_striped_row(const StripedRow<V>& row, const StripedShape<V>& row_shape,
                      const StripedCosts<V>& costs, StripedRowMax<V>& row_max) {
    if (costs.plain)
        fill_striped_row_as<V, kLocal, kPointers, true>(row, row_shape, costs, row_max);
    else
        fill_striped_row_as<V, kLocal, kPointers, false>(row, row_shape, costs, row_max);
}

// The first strictly best cell so far, in row-major order (local mode).
template <typename V>
struct StripedBest {
    typename V::T value;
    int32_t i;
    int32_t j;
    int32_t state;
};

// The value of each lane's cell by the tie rule: M where M >= X and M >= Y,
// else X where X >= Y, else Y; -infinity in the lanes of spare columns.
template <typename V>
inline typename V::V striped_cell_values(const typename V::T* m, const typename V::T* x,
                                         const typename V::T* y, int64_t s,
                                         const StripedShape<V>& shape,
                                         const StripedCosts<V>& c) {
    using Vec = typename V::V;
    const int64_t at = (s + 1) * V::kLanes;
    const Vec vm = V::load(m + at);
    const Vec vx = V::load(x + at);
    const Vec vy = V::load(y + at);
    const Vec value = V::select(V::both(V::ge(vm, vx), V::ge(vm, vy)), vm,
                                V::select(V::ge(vx, vy), vx, vy));
    if (s < shape.full_segments) return value;
    return V::select(V::first_lanes(shape.real_lanes(s)), value, c.neg_inf);
}

// The first real column of a row, in column order, whose lanes `hits(s)`
// marks (as bits, lane l in bit l); 0 when there is none. Lane l covers the
// columns before lane l + 1's, so it is the first hit of the lowest lane
// that has one.
template <typename V, typename Hits>
int64_t first_striped_column(const StripedShape<V>& shape, Hits&& hits) {
    constexpr int32_t L = V::kLanes;
    uint32_t hit_lanes = 0;
    int64_t first_hit[L];
    for (int64_t s = 0; s < shape.seg_len && (hit_lanes & 1u) == 0; ++s) {
        uint32_t fresh = hits(s) & ~hit_lanes;
        if (s >= shape.full_segments) fresh &= (uint32_t{1} << shape.real_lanes(s)) - 1;
        hit_lanes |= fresh;
        for (; fresh != 0; fresh &= fresh - 1) first_hit[__builtin_ctz(fresh)] = s;
    }
    if (hit_lanes == 0) return 0;
    const int32_t lane = __builtin_ctz(hit_lanes);
    return lane * shape.seg_len + first_hit[lane] + 1;
}

// Local mode, row i (score rows at column 0, lane-wise maxima `top`): moves
// `best` to the first cell of the row, in column order, whose value by the
// tie rule is strictly greater than every earlier cell's, as the scalar
// fill's cell-by-cell scan does: the row's largest value when it beats
// `best`, at its first column.
//
// kMOnly: a whole-problem local fill under plain costs, whose `top` holds M
// alone (fill_striped_row). A value above `best` is then an M above X (X is
// at most `best`) and at least Y (Y is at most an M further left), so the
// first cell that holds it is the first M equal to it, in state M.
template <typename V, bool kMOnly = false>
void update_striped_best(const typename V::T* m, const typename V::T* x, const typename V::T* y,
                         int64_t i, const StripedShape<V>& shape, const StripedCosts<V>& c,
                         const StripedRowMax<V>& top, StripedBest<V>& best) {
    using T = typename V::T;
    using Vec = typename V::V;
    constexpr int32_t L = V::kLanes;
    auto largest = [&](Vec lanes_max) {
        T lanes[L];
        V::store(lanes, lanes_max);
        T value = best.value;
        for (int32_t l = 0; l < L; ++l) value = striped_max1<V>(lanes[l], value);
        return value;
    };
    if constexpr (kMOnly) {
        // The first column is in the lowest lane that holds the value (no
        // spare lane does: their M is -infinity, NaN or clamped to +0), at
        // that lane's first segment that holds it.
        const T value = largest(top.m);
        if (!(value > best.value)) return;
        const Vec wanted = V::splat(value);
        const int32_t lane = __builtin_ctz(V::bits(V::eq(top.m, wanted)));
        int64_t s = 0;
        while (((V::bits(V::eq(V::load(m + (s + 1) * L), wanted)) >> lane) & 1u) == 0) ++s;
        best.value = value;
        best.i = static_cast<int32_t>(i);
        best.j = static_cast<int32_t>(lane * shape.seg_len + s + 1);
        best.state = 0;
        return;
    }
    auto rule_state = [&](int64_t j) {
        const int64_t cell = striped_column<V>(j, shape.seg_len);
        return striped_tie_state<V>(m[cell], x[cell], y[cell]);
    };
    auto state_value = [&](int64_t j, int32_t state) {
        const int64_t cell = striped_column<V>(j, shape.seg_len);
        return state == 0 ? m[cell] : (state == 1 ? x[cell] : y[cell]);
    };
    T value = largest(V::max(top.y, V::max(top.x, top.m)));
    if (!(value > best.value)) return;

    // Without NaN the largest state value is the largest cell value, and a
    // cell holds it exactly when one of its states does.
    Vec wanted = V::splat(value);
    int64_t j = first_striped_column<V>(shape, [&](int64_t s) {
        const int64_t at = (s + 1) * L;
        return V::bits(V::either(V::eq(V::load(m + at), wanted),
                                 V::either(V::eq(V::load(x + at), wanted),
                                           V::eq(V::load(y + at), wanted))));
    });
    int32_t state = j == 0 ? 0 : rule_state(j);
    if (j == 0 || !(state_value(j, state) == value)) {
        // A NaN state made the tie rule pick a smaller value somewhere: take
        // the largest value by the rule itself.
        Vec rule_max = V::splat(best.value);
        for (int64_t s = 0; s < shape.seg_len; ++s)
            rule_max = V::max(striped_cell_values<V>(m, x, y, s, shape, c), rule_max);
        value = largest(rule_max);
        if (!(value > best.value)) return;
        wanted = V::splat(value);
        j = first_striped_column<V>(shape, [&](int64_t s) {
            return V::bits(V::eq(striped_cell_values<V>(m, x, y, s, shape, c), wanted));
        });
        state = rule_state(j);
    }
    best.value = value;
    best.i = static_cast<int32_t>(i);
    best.j = static_cast<int32_t>(j);
    best.state = state;
}

// The row's update of `best` for a whole-problem local fill: the M-only
// search under plain costs (where fill_striped_row folded M alone), the
// general one otherwise.
template <typename V>
void update_row_best(const typename V::T* m, const typename V::T* x, const typename V::T* y,
                     int64_t i, const StripedShape<V>& shape, const StripedCosts<V>& c,
                     const StripedRowMax<V>& top, StripedBest<V>& best) {
    if (c.plain)
        update_striped_best<V, true>(m, x, y, i, shape, c, top, best);
    else
        update_striped_best<V>(m, x, y, i, shape, c, top, best);
}

// Score, end cell, end state and layout into the record. Global: the corner
// (len_a, len_b) of the score rows holding row len_a (each at column 0),
// in the state the tie rule picks; local: the best cell.
template <typename V, bool kLocal>
void finish_striped_fill(StripedFillArgs<typename V::T>& args, const typename V::T* m,
                         const typename V::T* x, const typename V::T* y,
                         const StripedShape<V>& shape, const StripedBest<V>& best) {
    if constexpr (kLocal) {
        args.score = static_cast<double>(best.value);
        args.end_i = best.i;
        args.end_j = best.j;
        args.end_state = best.state;
    } else {
        const int64_t at = shape.n == 0 ? 0 : striped_column<V>(shape.n, shape.seg_len);
        const int32_t state = striped_tie_state<V>(m[at], x[at], y[at]);
        args.score = static_cast<double>(state == 0 ? m[at] : (state == 1 ? x[at] : y[at]));
        args.end_i = args.len_a;
        args.end_j = args.len_b;
        args.end_state = state;
    }
    args.striped = 1;
    args.seg_len = static_cast<int32_t>(shape.seg_len);
    args.lanes = V::kLanes;
}

template <typename V, bool kLocal>
void striped_scores(StripedFillArgs<typename V::T>& args) {
    using T = typename V::T;
    constexpr int64_t L = V::kLanes;
    const StripedShape<V> shape(args.len_a, args.len_b);
    const StripedScoreTables<T> tables = grow_striped_score_tables(
        args.buf, shape.row * (shape.m + 1), L * shape.seg_len * args.k);
    build_query_profile<V>(args, shape, tables.profile);
    const StripedCosts<V> c(args);
    write_striped_row0<V, kLocal>(tables.m, tables.x, tables.y, shape, c);

    StripedBest<V> best{T(0), 0, 0, 0};
    for (int64_t i = 1; i <= shape.m; ++i) {
        T* m = tables.m + i * shape.row;
        T* x = tables.x + i * shape.row;
        T* y = tables.y + i * shape.row;
        write_striped_column0<V, kLocal>(m, x, y, i, c);
        if (shape.seg_len == 0) continue;
        const StripedRow<V> row{m - shape.row, x - shape.row, y - shape.row, m, x, y,
                                tables.profile + args.a[i - 1] * shape.seg_len * L,
                                nullptr, nullptr, nullptr};
        StripedRowMax<V> top{c.neg_inf, c.neg_inf, c.neg_inf};
        fill_striped_row<V, kLocal, false>(row, shape, c, top);
        if constexpr (kLocal) update_row_best<V>(m, x, y, i, shape, c, top, best);
    }
    const int64_t last = shape.m * shape.row;
    finish_striped_fill<V, kLocal>(args, tables.m + last, tables.x + last, tables.y + last, shape,
                                   best);
}

// Pointer bytes of row 0 at column 0 and at every segment position (spare
// columns too): M 3 (start), X 0, Y 0 at columns 0 and 1 and 2 beyond, so a
// walk along row 0 runs in Y back to (0, 1) and from there to M at (0, 0).
template <typename V>
void write_striped_row0_codes(uint8_t* code_m, uint8_t* code_x, uint8_t* code_y,
                              const StripedShape<V>& shape) {
    constexpr int64_t L = V::kLanes;
    code_m[0] = 3;
    code_x[0] = 0;
    code_y[0] = 0;
    for (int64_t s = 0; s < shape.seg_len; ++s)
        for (int64_t l = 0; l < L; ++l) {
            const int64_t at = (s + 1) * L + l;
            code_m[at] = 3;
            code_x[at] = 0;
            code_y[at] = l * shape.seg_len + s + 1 < 2 ? 0 : 2;
        }
}

// The fill over rolling score rows: with kPointers, one pointer byte per
// cell and state into ptr_m, ptr_x, ptr_y; without, nothing but the score
// and the end cell (the score-only fill: O(n) memory, no table the size of
// the problem is touched).
template <typename V, bool kLocal, bool kPointers>
void striped_rolling(StripedFillArgs<typename V::T>& args) {
    using T = typename V::T;
    constexpr int64_t L = V::kLanes;
    const StripedShape<V> shape(args.len_a, args.len_b);
    // A plane of 0 bytes leaves the pointer planes as they are.
    const StripedPointerTables<T> tables = grow_striped_pointer_tables(
        args.buf, kPointers ? shape.row * (shape.m + 1) : 0, shape.row,
        L * shape.seg_len * args.k);
    build_query_profile<V>(args, shape, tables.profile);
    const StripedCosts<V> c(args);

    // Scores of row i - 1 and of row i; the triples exchange roles after
    // every row, so `prev` holds row 0 first and the last row at the end.
    T* prev[3] = {tables.prev_m, tables.prev_x, tables.prev_y};
    T* cur[3] = {tables.cur_m, tables.cur_x, tables.cur_y};
    write_striped_row0<V, kLocal>(prev[0], prev[1], prev[2], shape, c);
    if constexpr (kPointers)
        write_striped_row0_codes<V>(tables.ptr_m, tables.ptr_x, tables.ptr_y, shape);

    StripedBest<V> best{T(0), 0, 0, 0};
    for (int64_t i = 1; i <= shape.m; ++i) {
        const int64_t base = i * shape.row;
        write_striped_column0<V, kLocal>(cur[0], cur[1], cur[2], i, c);
        if constexpr (kPointers) {
            // Column 0: M starts, X runs up the column to (1, 0) and then
            // to M at (0, 0).
            tables.ptr_m[base] = 3;
            tables.ptr_x[base] = i == 1 ? 0 : 1;
            tables.ptr_y[base] = 0;
        }
        if (shape.seg_len != 0) {
            const StripedRow<V> row{prev[0],
                                    prev[1],
                                    prev[2],
                                    cur[0],
                                    cur[1],
                                    cur[2],
                                    tables.profile + args.a[i - 1] * shape.seg_len * L,
                                    kPointers ? tables.ptr_m + base : nullptr,
                                    kPointers ? tables.ptr_x + base : nullptr,
                                    kPointers ? tables.ptr_y + base : nullptr};
            StripedRowMax<V> top{c.neg_inf, c.neg_inf, c.neg_inf};
            fill_striped_row<V, kLocal, kPointers>(row, shape, c, top);
            if constexpr (kLocal)
                update_row_best<V>(cur[0], cur[1], cur[2], i, shape, c, top, best);
        }
        for (int32_t t = 0; t < 3; ++t) {
            T* const row = prev[t];
            prev[t] = cur[t];
            cur[t] = row;
        }
    }
    finish_striped_fill<V, kLocal>(args, prev[0], prev[1], prev[2], shape, best);
}

// The affine Viterbi fill of the record's problem keeping the M, X and Y
// planes in the striped layout.
template <typename V>
void striped_fill_scores(StripedFillArgs<typename V::T>& args) {
    if (args.local != 0)
        striped_scores<V, true>(args);
    else
        striped_scores<V, false>(args);
}

// The same fill keeping scores in rolling rows and one pointer byte per
// cell and state in ptr_m, ptr_x, ptr_y, in the striped layout.
template <typename V>
void striped_fill_pointers(StripedFillArgs<typename V::T>& args) {
    if (args.local != 0)
        striped_rolling<V, true, true>(args);
    else
        striped_rolling<V, false, true>(args);
}

// The same fill keeping only its rolling rows, for callers that need the
// score and end cell alone: the cell values come from the very operations
// of the other two fills, so score and end cell are theirs, but no table
// is left for a traceback. Whole-number costs run on the unit's int32 lanes
// W instead, where those are faster, with the same values
// (simd/striped_whole.h).
template <typename V, typename W>
void striped_fill_score_only(StripedFillArgs<typename V::T>& args) {
    if constexpr (kWholeLanesFaster<V, W>) {
        if (whole_number_costs<V, W>(args)) {
            if (args.local != 0)
                striped_whole_fill<W, true>(args);
            else
                striped_whole_fill<W, false>(args);
            return;
        }
    }
    if (args.local != 0)
        striped_rolling<V, true, false>(args);
    else
        striped_rolling<V, false, false>(args);
}

}  // namespace tavelo::simd
