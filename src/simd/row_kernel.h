#pragma once

#include <cstdint>

// The row kernels' body: one row of the affine Viterbi DP at double
// precision over columns j_lo..j_hi of the row-wise M, X, Y planes. Only
// templates live here, instantiated by each per-level unit over its own
// vector types (simd/<isa>/vec_<isa>.h), so no code of this header is ever
// shared between units compiled with different instruction sets.
//
// A unit passes its double vector types from the widest down (the widths it
// steps through); the single column after them is OneColumn of the widest,
// which makes it a type of that unit too. Each type V offers: T = double,
// `V` and `Mask`; `kLanes` (doubles per V); load and store (unaligned),
// splat, add, sub; max(p, q), lane by lane p when p > q and otherwise q
// (MAXPD's rule, so equal values and NaN yield q); ge(p, q) (an ordered
// p >= q, false with NaN), both(mask, mask), select(mask, p, q) (p where the
// mask is set); reduce_max (the largest lane, by max, halves folded high
// against low).
//
// Every value is the scalar fill's: each subtraction is one IEEE operation
// in the order written, costs are subtracted one after the other,
// (v - open) - extend, and every maximum takes its operands in the scalar
// recurrence's order, which fixes which operand a tie or a NaN yields.
namespace tavelo::simd {

// The six row pointers of one call, each at column 0 of its row.
struct RowPlanes {
    double* m_cur;
    double* x_cur;
    double* y_cur;
    const double* m_prev;
    const double* x_prev;
    const double* y_prev;
};

// The four gap costs, subtracted from scores.
struct RowCosts {
    double open_a;
    double extend_a;
    double open_b;
    double extend_b;
};

// M and X of the columns j.. of one step of V::kLanes columns, from the
// previous row only:
//   M[j] = max(Y'[j-1], max(X'[j-1], M'[j-1])) + S[j]   (local: max(+0, M))
//   X[j] = max((Y'[j] - ob) - eb, max(X'[j] - eb, (M'[j] - ob) - eb))
// Y's open candidate from this column, max((X[j] - oa) - ea, (M[j] - oa) -
// ea), is parked in Y[j] for the serial pass that follows, which reads it
// before it writes Y[j].
template <typename V, bool kLocal>
inline void match_and_vertical_step(const RowPlanes& r, const RowCosts& c,
                                    const double* subst_row, int64_t j) {
    using Vec = typename V::V;
    const Vec open_b = V::splat(c.open_b);
    const Vec extend_b = V::splat(c.extend_b);
    const Vec open_a = V::splat(c.open_a);
    const Vec extend_a = V::splat(c.extend_a);
    Vec d = V::max(V::load(r.x_prev + (j - 1)), V::load(r.m_prev + (j - 1)));
    d = V::max(V::load(r.y_prev + (j - 1)), d);
    Vec m = V::add(d, V::load(subst_row + j));
    if constexpr (kLocal) m = V::max(V::splat(0.0), m);
    const Vec up_m = V::load(r.m_prev + j);
    const Vec up_x = V::load(r.x_prev + j);
    const Vec up_y = V::load(r.y_prev + j);
    const Vec u = V::max(V::sub(up_x, extend_b), V::sub(V::sub(up_m, open_b), extend_b));
    const Vec x = V::max(V::sub(V::sub(up_y, open_b), extend_b), u);
    V::store(r.m_cur + j, m);
    V::store(r.x_cur + j, x);
    V::store(r.y_cur + j, V::max(V::sub(V::sub(x, open_a), extend_a),
                                 V::sub(V::sub(m, open_a), extend_a)));
}

// Columns j..last of a block in steps of the first type while a whole step
// fits, then of each narrower one; j ends past last.
template <bool kLocal, typename V, typename... Narrower>
inline void match_and_vertical(const RowPlanes& r, const RowCosts& c, const double* subst_row,
                               int64_t j, int64_t last) {
    for (; j + (V::kLanes - 1) <= last; j += V::kLanes)
        match_and_vertical_step<V, kLocal>(r, c, subst_row, j);
    if constexpr (sizeof...(Narrower) > 0)
        match_and_vertical<kLocal, Narrower...>(r, c, subst_row, j, last);
}

// Y of columns first..last, left to right, from the final Y of column
// first - 1 and the open candidates that the vector pass parked:
//   Y[j] = max(Y[j-1] - ea, max((X[j-1] - oa) - ea, (M[j-1] - oa) - ea)).
// The chain's start, column first - 1, holds final M, X and Y.
template <typename S>
inline void horizontal_chain(const RowPlanes& r, const RowCosts& c, int64_t first, int64_t last) {
    double y = r.y_cur[first - 1];
    double open = S::max((r.x_cur[first - 1] - c.open_a) - c.extend_a,
                         (r.m_cur[first - 1] - c.open_a) - c.extend_a);
    for (int64_t j = first; j <= last; ++j) {
        const double next_open = r.y_cur[j];
        y = S::max(y - c.extend_a, open);
        r.y_cur[j] = y;
        open = next_open;
    }
}

// The value of each column for the local best cell: the state the tie rule
// picks (M when M >= X and M >= Y, else X when X >= Y, else Y), lane by
// lane. For values without NaN it is the largest of the three.
template <typename V>
inline typename V::V tie_value(typename V::V m, typename V::V x, typename V::V y) {
    const typename V::Mask m_wins = V::both(V::ge(m, x), V::ge(m, y));
    return V::select(m_wins, m, V::select(V::ge(x, y), x, y));
}

// The largest tie value over columns j..last, at least `best`; a NaN value
// never wins. Steps as in match_and_vertical.
template <typename V, typename... Narrower>
inline double best_tie_value(const RowPlanes& r, int64_t j, int64_t last, double best) {
    typename V::V run = V::splat(best);
    for (; j + (V::kLanes - 1) <= last; j += V::kLanes) {
        const typename V::V value =
            tie_value<V>(V::load(r.m_cur + j), V::load(r.x_cur + j), V::load(r.y_cur + j));
        run = V::max(value, run);
    }
    best = V::reduce_max(run);
    if constexpr (sizeof...(Narrower) > 0)
        return best_tie_value<Narrower...>(r, j, last, best);
    else
        return best;
}

// One double: the single-column step after a unit's vector widths and the
// serial Y chain. A template over the unit's widest vector type only so that
// each unit instantiates its own copy, compiled with its own flags.
template <typename Widest>
struct OneColumn {
    using T = double;
    using V = double;
    using Mask = bool;
    static constexpr int32_t kLanes = 1;
    static V load(const T* p) { return *p; }
    static void store(T* p, V v) { *p = v; }
    static V splat(T v) { return v; }
    static V add(V p, V q) { return p + q; }
    static V sub(V p, V q) { return p - q; }
    static V max(V p, V q) { return p > q ? p : q; }
    static Mask ge(V p, V q) { return p >= q; }
    static Mask both(Mask p, Mask q) { return p & q; }
    static V select(Mask m, V if_true, V if_false) { return m ? if_true : if_false; }
    static T reduce_max(V v) { return v; }
};

// One row: blocks of `block` columns from j_lo, the last cut at j_hi; in
// each block M and X of all columns, a vector at a time, then Y serially.
// Widths change only the order of work, never a value. Global returns
// -infinity; local clamps M at +0 and returns the largest tie value of the
// row (-infinity for an empty range). Writes columns j_lo..j_hi of the
// current rows only; reads column j_lo - 1 of the current rows and
// columns j_lo - 1..j_hi of the previous ones. Column numbers and offsets
// are 64-bit. Widest, Narrower...: the unit's vector steps, widest first.
template <bool kLocal, typename Widest, typename... Narrower>
double row_kernel(double* m_cur, double* x_cur, double* y_cur, const double* m_prev,
                  const double* x_prev, const double* y_prev, double open_a, double extend_a,
                  double open_b, double extend_b, const double* subst_row, int32_t j_lo,
                  int32_t j_hi, int32_t block) {
    using Single = OneColumn<Widest>;
    constexpr double kNegInf = -__builtin_inf();
    const RowPlanes r{m_cur, x_cur, y_cur, m_prev, x_prev, y_prev};
    const RowCosts c{open_a, extend_a, open_b, extend_b};
    const int64_t first = j_lo;
    const int64_t last = j_hi;
    const int64_t width = block;
    for (int64_t start = first; start <= last; start += width) {
        const int64_t stop = last - start < width ? last : start + (width - 1);
        match_and_vertical<kLocal, Widest, Narrower..., Single>(r, c, subst_row, start, stop);
        horizontal_chain<Single>(r, c, start, stop);
    }
    if constexpr (kLocal)
        return best_tie_value<Widest, Narrower..., Single>(r, first, last, kNegInf);
    else
        return kNegInf;
}

}  // namespace tavelo::simd
