#pragma once

#include <cstdint>

#include "engine/isa/kernel_table.h"
#include "simd/striped_fill.h"

// What the Hirschberg block kernels (half passes, base case, best-cell
// search) share, written over a vector type V like striped_fill.h and
// instantiated by each per-level unit over its own type.
//
// A block pass keeps its rows in the striped layout of the striped fills
// (column 0 in element 0, column l * seg_len + s + 1 in lane l of vector
// s + 1) and runs the striped fills' row routine on them, so every cell gets
// the scalar block pass's value: its operations in its operand order, or
// under plain costs the shorter forms of fill_plain_segments. Unlike the
// whole-problem fills, row t (1-based) consumes a[a_start + (t - 1) *
// a_step] and column u consumes b[b_start + (u - 1) * b_step], and row 0 and
// column 0 are built step by step from the first corner, as the scalar pass
// builds them, never by the closed form.
namespace tavelo::simd {

// The four costs of a block record, as scalars and splatted; the record's
// matrix goes along, so the row routine sees the whole cost model of the
// block as it sees that of a whole problem.
template <typename V>
StripedCosts<V> hb_striped_costs(const HbBlockArgs<typename V::T>& args) {
    StripedFillArgs<typename V::T> costs{};
    costs.subst = args.subst;
    costs.k = args.k;
    costs.gap_open_a = args.gap_open_a;
    costs.gap_extend_a = args.gap_extend_a;
    costs.gap_open_b = args.gap_open_b;
    costs.gap_extend_b = args.gap_extend_b;
    return StripedCosts<V>(costs);
}

// Block profile: element (x * seg_len + s) * L + l holds
// subst[x * k + b[b_start + (l * seg_len + s) * b_step]] for a real column,
// -infinity for a spare one.
template <typename V>
void build_hb_profile(const HbBlockArgs<typename V::T>& args, const StripedShape<V>& shape,
                      typename V::T* profile) {
    using T = typename V::T;
    constexpr int64_t L = V::kLanes;
    const int64_t k = args.k;
    for (int64_t x = 0; x < k; ++x) {
        const T* scores = args.subst + x * k;
        T* out = profile + x * shape.seg_len * L;
        for (int64_t s = 0; s < shape.seg_len; ++s)
            for (int64_t l = 0; l < L; ++l) {
                const int64_t column = l * shape.seg_len + s;
                out[s * L + l] = column < shape.n
                                     ? scores[args.b[args.b_start + column * args.b_step]]
                                     : striped_neg_inf<V>();
            }
    }
}

// The profile rows of the letter that block row t (1-based) consumes.
template <typename V>
inline const typename V::T* hb_profile_row(const HbBlockArgs<typename V::T>& args,
                                           const StripedShape<V>& shape,
                                           const typename V::T* profile, int64_t t) {
    const int64_t letter = args.a[args.a_start + (t - 1) * args.a_step];
    return profile + letter * shape.seg_len * V::kLanes;
}

// Every segment element of a striped row set to -infinity (column 0 is left
// alone): spare columns then hold -infinity in all three states.
template <typename V>
void clear_hb_row(typename V::T* m, typename V::T* x, typename V::T* y,
                  const StripedShape<V>& shape, const StripedCosts<V>& c) {
    constexpr int64_t L = V::kLanes;
    for (int64_t v = 1; v <= shape.seg_len; ++v) {
        V::store(m + v * L, c.neg_inf);
        V::store(x + v * L, c.neg_inf);
        V::store(y + v * L, c.neg_inf);
    }
}

// Y leaving (M, X, Y) of the cell on the left: the scalar block pass's
// max(Y - extend_a, max((X - open_a) - extend_a, (M - open_a) - extend_a)).
template <typename V>
inline typename V::T hb_from_left(typename V::T m, typename V::T x, typename V::T y,
                                  const StripedCosts<V>& c) {
    const typename V::T open_x = (x - c.open_a) - c.extend_a;
    const typename V::T open_m = (m - c.open_a) - c.extend_a;
    return striped_max1<V>(y - c.extend_a, striped_max1<V>(open_x, open_m));
}

// X below (M, X, Y) of the cell above: the scalar block pass's
// max((Y - open_b) - extend_b, max(X - extend_b, (M - open_b) - extend_b)).
template <typename V>
inline typename V::T hb_from_above(typename V::T m, typename V::T x, typename V::T y,
                                   const StripedCosts<V>& c) {
    const typename V::T open_m = (m - c.open_b) - c.extend_b;
    const typename V::T open_y = (y - c.open_b) - c.extend_b;
    return striped_max1<V>(open_y, striped_max1<V>(x - c.extend_b, open_m));
}

// The row routine's view of rows t - 1 (prev) and t (cur) of a block pass,
// each given at column 0; code rows (base case only) at column 0 of row t.
template <typename V>
inline StripedRow<V> hb_striped_row(typename V::T* const (&prev)[3], typename V::T* const (&cur)[3],
                                    const typename V::T* profile_row, uint8_t* code_m = nullptr,
                                    uint8_t* code_x = nullptr, uint8_t* code_y = nullptr) {
    return StripedRow<V>{prev[0], prev[1], prev[2], cur[0], cur[1], cur[2],
                         profile_row, code_m,  code_x,  code_y};
}

template <typename V>
inline void swap_hb_rows(typename V::T* (&prev)[3], typename V::T* (&cur)[3]) {
    for (int32_t t = 0; t < 3; ++t) {
        typename V::T* const row = prev[t];
        prev[t] = cur[t];
        cur[t] = row;
    }
}

}  // namespace tavelo::simd
