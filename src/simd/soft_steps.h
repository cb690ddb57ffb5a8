#pragma once

#include "engine/isa/kernel_table.h"
#include "simd/soft_math.h"

// The cells of one step of the soft passes: K vectors of cells, each cell
// formed from its neighbours with the operations of the scalar pass in its
// order, the K vectors' independent log-sums in lockstep. The passes that
// run strips (soft_forward_backward.h) and those that run their lanes on
// from row to row (soft_wrapped_passes.h) differ only in where a step's
// cells lie. Costs are subtracted one at a time, (v - open) - extend;
// `between` runs inside each log-sum stage (vec_log_add_exp_n).

namespace tavelo::simd {

// The state sum of an affine cell, log_add_exp(log_add_exp(M, X), Y), as a
// step forms it for the cell below and to the right.
template <class V>
double state_sum(double m, double x, double y) {
    return scalar_log_add_exp<V>(scalar_log_add_exp<V>(m, x), y);
}

// The state sums of N vectors of cells whose first three columns hold M, X
// and Y: state_sum in every lane, the N vectors' log-sums in lockstep.
template <class V, int N, int C>
[[gnu::always_inline]] inline void vec_state_sums_n(const typename V::D (&cells)[N][C],
                                                    typename V::D (&sums)[N]) {
    static_assert(C >= 3, "a state sum takes M, X and Y");
    using D = typename V::D;
    D m[N];
    D x[N];
    D y[N];
    for (int v = 0; v < N; ++v) {
        m[v] = cells[v][0];
        x[v] = cells[v][1];
        y[v] = cells[v][2];
    }
    D partial[N];
    vec_log_add_exp_n<V, N>(m, x, partial);
    vec_log_add_exp_n<V, N>(partial, y, sums);
}

// The four gap costs, as vectors.
template <class V>
struct SoftCosts {
    typename V::D open_a;
    typename V::D extend_a;
    typename V::D open_b;
    typename V::D extend_b;

    explicit SoftCosts(const SoftPassArgs& p)
        : open_a(V::set1(p.open_a)), extend_a(V::set1(p.extend_a)), open_b(V::set1(p.open_b)),
          extend_b(V::set1(p.extend_b)) {}
};

// Forward, affine: M, X and Y of the cells from those above (up) and to the
// left, and the state sums of the cells above (m_sums: on entry those of the
// cells above and to the left, on return those of the cells above, the next
// step's diagonal ones). In lockstep: the start at the cell (M, local passes
// only), the first two terms of the vertical (X) and horizontal (Y) chains,
// and those of the next step's diagonal state sum; then the chains' third
// terms. A global cell's M is its diagonal state sum plus the substitution
// score.
template <class V, bool kLocal, int K, class Between>
[[gnu::always_inline]] inline void affine_forward_cells(
    const SoftCosts<V>& c, const typename V::D (&up)[K][3], const typename V::D (&left)[K][3],
    const typename V::D (&subst)[K], typename V::D (&m_sums)[K], typename V::D (&cur)[K][3],
    Between between) {
    using D = typename V::D;
    constexpr int F = kLocal ? 4 : 3;
    constexpr int c0 = F - 3;
    D firsts[F * K];
    D seconds[F * K];
    D thirds[3 * K];
    for (int k = 0; k < K; ++k) {
        if constexpr (kLocal) {
            firsts[F * k] = V::add(m_sums[k], subst[k]);
            seconds[F * k] = V::set1(0.0);
        }
        firsts[F * k + c0] = V::sub(V::sub(up[k][0], c.open_b), c.extend_b);
        seconds[F * k + c0] = V::sub(up[k][1], c.extend_b);
        thirds[3 * k] = V::sub(V::sub(up[k][2], c.open_b), c.extend_b);
        firsts[F * k + c0 + 1] = V::sub(V::sub(left[k][0], c.open_a), c.extend_a);
        seconds[F * k + c0 + 1] = V::sub(V::sub(left[k][1], c.open_a), c.extend_a);
        thirds[3 * k + 1] = V::sub(left[k][2], c.extend_a);
        firsts[F * k + c0 + 2] = up[k][0];
        seconds[F * k + c0 + 2] = up[k][1];
        thirds[3 * k + 2] = up[k][2];
    }
    D first_sums[F * K];
    vec_log_add_exp_n<V, F * K>(firsts, seconds, first_sums, between);
    D partial[3 * K];
    for (int k = 0; k < K; ++k)
        for (int s = 0; s < 3; ++s) partial[3 * k + s] = first_sums[F * k + c0 + s];
    D sums[3 * K];
    vec_log_add_exp_n<V, 3 * K>(partial, thirds, sums, between);
    for (int k = 0; k < K; ++k) {
        cur[k][0] = kLocal ? first_sums[F * k] : V::add(m_sums[k], subst[k]);
        cur[k][1] = sums[3 * k];
        cur[k][2] = sums[3 * k + 1];
        m_sums[k] = sums[3 * k + 2];
    }
}

// Forward, linear: F of the cells from those above and to the left (diag),
// above (up) and to the left, and for a local pass the start at the cell.
// The cells above and to the left and the result are in the passes' layout
// of one plane.
template <class V, bool kLocal, int K, class Between>
[[gnu::always_inline]] inline void linear_forward_cells(
    const SoftCosts<V>& c, const typename V::D (&diag)[K], const typename V::D (&up)[K][1],
    const typename V::D (&left)[K][1], const typename V::D (&subst)[K],
    typename V::D (&cur)[K][1], Between between) {
    using D = typename V::D;
    D from_diag[K];
    D from_up[K];
    D from_left[K];
    for (int k = 0; k < K; ++k) {
        from_diag[k] = V::add(subst[k], diag[k]);
        from_up[k] = V::sub(up[k][0], c.extend_b);
        from_left[k] = V::sub(left[k][0], c.extend_a);
    }
    D partial[K];
    vec_log_add_exp_n<V, K>(from_diag, from_up, partial, between);
    D chained[K];
    vec_log_add_exp_n<V, K>(partial, from_left, chained, between);
    if constexpr (kLocal) {
        D zeros[K];
        D started[K];
        for (int k = 0; k < K; ++k) zeros[k] = V::set1(0.0);
        vec_log_add_exp_n<V, K>(chained, zeros, started, between);
        for (int k = 0; k < K; ++k) cur[k][0] = started[k];
    } else {
        for (int k = 0; k < K; ++k) cur[k][0] = chained[k];
    }
}

// Backward, affine: the gap terms of a step's cells, the vertical ones from
// X of the cells below (the opening M and Y share, X's extension) and the
// horizontal ones from Y of the cells to the right (the opening M and X
// share, Y's extension); -infinity where that X or Y is.
template <class V, int K>
[[gnu::always_inline]] inline void affine_backward_gap_terms(const SoftCosts<V>& c,
                                                             const typename V::D (&below)[K][3],
                                                             const typename V::D (&right)[K][3],
                                                             typename V::D (&up_terms)[2 * K],
                                                             typename V::D (&left_terms)[3 * K]) {
    using D = typename V::D;
    const D neg_inf = V::set1(-__builtin_inf());
    for (int k = 0; k < K; ++k) {
        const auto up_empty = V::eq(below[k][1], neg_inf);
        const auto left_empty = V::eq(right[k][2], neg_inf);
        const D left_opened =
            V::select(left_empty, neg_inf, V::sub(V::sub(right[k][2], c.open_a), c.extend_a));
        up_terms[2 * k] =
            V::select(up_empty, neg_inf, V::sub(V::sub(below[k][1], c.open_b), c.extend_b));
        up_terms[2 * k + 1] = V::select(up_empty, neg_inf, V::sub(below[k][1], c.extend_b));
        left_terms[3 * k] = left_opened;
        left_terms[3 * k + 1] = left_opened;
        left_terms[3 * k + 2] = V::select(left_empty, neg_inf, V::sub(right[k][2], c.extend_a));
    }
}

// Backward, affine: the last stage of a step, the horizontal terms
// (affine_backward_gap_terms' left_terms) added to M's and X's sums of the
// earlier terms; Y's earlier terms are M's, so Y goes on from M's sum.
template <class V, int K, class Between>
[[gnu::always_inline]] inline void affine_backward_left_stage(
    const typename V::D (&m_prefix)[K], const typename V::D (&x_prefix)[K],
    const typename V::D (&left_terms)[3 * K], typename V::D (&cur)[K][3], Between between) {
    using D = typename V::D;
    D before_left[3 * K];
    for (int k = 0; k < K; ++k) {
        before_left[3 * k] = m_prefix[k];
        before_left[3 * k + 1] = x_prefix[k];
        before_left[3 * k + 2] = m_prefix[k];
    }
    D sums[3 * K];
    vec_log_add_exp_n<V, 3 * K>(before_left, left_terms, sums, between);
    for (int k = 0; k < K; ++k)
        for (int s = 0; s < 3; ++s) cur[k][s] = sums[3 * k + s];
}

// Backward, global affine: M, X and Y of the cells from the start, the
// diagonal term (M of the cells below and to the right, diag_m), then the
// vertical and horizontal terms. M, X and Y receive the same diagonal term,
// M and Y the same vertical one: their common prefixes are computed once,
// and the independent log-sums in lockstep.
template <class V, int K, class Between>
[[gnu::always_inline]] inline void affine_backward_global_cells(
    const SoftCosts<V>& c, const typename V::D (&start)[K], const typename V::D (&diag_m)[K],
    const typename V::D (&below)[K][3], const typename V::D (&right)[K][3],
    const typename V::D (&subst)[K], typename V::D (&cur)[K][3], Between between) {
    using D = typename V::D;
    const D neg_inf = V::set1(-__builtin_inf());
    D from_diag[K];
    for (int k = 0; k < K; ++k)
        from_diag[k] = V::select(V::eq(diag_m[k], neg_inf), neg_inf, V::add(subst[k], diag_m[k]));
    D up_terms[2 * K];
    D left_terms[3 * K];
    affine_backward_gap_terms<V, K>(c, below, right, up_terms, left_terms);
    D after_diag[K];
    vec_log_add_exp_n<V, K>(start, from_diag, after_diag, between);
    D before_up[2 * K];
    for (int k = 0; k < K; ++k) before_up[2 * k] = before_up[2 * k + 1] = after_diag[k];
    D after_up[2 * K];
    vec_log_add_exp_n<V, 2 * K>(before_up, up_terms, after_up, between);
    D m_prefix[K];
    D x_prefix[K];
    for (int k = 0; k < K; ++k) {
        m_prefix[k] = after_up[2 * k];
        x_prefix[k] = after_up[2 * k + 1];
    }
    affine_backward_left_stage<V, K>(m_prefix, x_prefix, left_terms, cur, between);
}

// Backward, linear: B of the cells from the start and the terms from the
// cells below and to the right (diag), below and to the right, each
// -infinity where its source is. The cells below and to the right and the
// result are in the passes' layout of one plane.
template <class V, int K, class Between>
[[gnu::always_inline]] inline void linear_backward_cells(
    const SoftCosts<V>& c, const typename V::D (&start)[K], const typename V::D (&diag)[K],
    const typename V::D (&below)[K][1], const typename V::D (&right)[K][1],
    const typename V::D (&subst)[K], typename V::D (&cur)[K][1], Between between) {
    using D = typename V::D;
    const D neg_inf = V::set1(-__builtin_inf());
    D terms[3][K];
    for (int k = 0; k < K; ++k) {
        terms[0][k] = V::select(V::eq(diag[k], neg_inf), neg_inf, V::add(diag[k], subst[k]));
        terms[1][k] =
            V::select(V::eq(below[k][0], neg_inf), neg_inf, V::sub(below[k][0], c.extend_b));
        terms[2][k] =
            V::select(V::eq(right[k][0], neg_inf), neg_inf, V::sub(right[k][0], c.extend_a));
    }
    D sum[K];
    for (int k = 0; k < K; ++k) sum[k] = start[k];
    for (int term = 0; term < 3; ++term) {
        D before[K];
        for (int k = 0; k < K; ++k) before[k] = sum[k];
        vec_log_add_exp_n<V, K>(before, terms[term], sum, between);
    }
    for (int k = 0; k < K; ++k) cur[k][0] = sum[k];
}

}  // namespace tavelo::simd
