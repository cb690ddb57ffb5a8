#include <algorithm>
#include <limits>

#include "engine/soft/linear_soft_passes.h"
#include "engine/soft/log_add_exp.h"

namespace tavelo {

namespace {

constexpr double kNegInf = -std::numeric_limits<double>::infinity();

// F[i][j]: log of the summed exp(score) of the paths the mode lets end at
// (i, j); local passes add the empty path that starts there. B[i][j]: the
// same over the continuations from (i, j) to an allowed end. Tables are
// row-wise with the full stride also in banded passes; -infinity is the
// empty sum.

// On entry F holds anything; on return every cell a forward step may read
// outside the cells it computes is -infinity except the mode's starts
// (linear_forward_edges).
template <bool kLocal>
void forward_boundary(const LinearSoftProblem& p, const BandGeometry* band, RowSpan span,
                      double* fwd) {
    // The forward pass writes its computed cells itself: only the halo
    // around them needs the -infinity.
    if (band != nullptr) fill_band_margins(*band, fwd, p.stride, kNegInf);
    linear_forward_edges(p, band, kLocal, span.last(0), fwd);
}

// Forward interior, row-major: on entry to cell (i, j) its three
// predecessors are final; the diagonal and vertical terms are combined
// first.
template <bool kLocal>
void forward_interior(const LinearSoftProblem& p, const BandGeometry* band, double* fwd) {
    const int32_t m = p.m;
    const int32_t n = p.n;
    const int64_t stride = p.stride;
    const int64_t k = p.k;
    const double extend_a = p.extend_a;
    const double extend_b = p.extend_b;
    for (int32_t i = 1; i <= m; ++i) {
        const int32_t first = band != nullptr ? band->first_computed(i) : 1;
        const int32_t last = band != nullptr ? band->hi(i) : n;
        const double* subst_row = p.subst + p.a[i - 1] * k;
        const double* prev = fwd + (i - 1) * stride;
        double* cur = fwd + i * stride;
        for (int32_t j = first; j <= last; ++j) {
            const double diag = subst_row[p.b[j - 1]] + prev[j - 1];
            const double up = prev[j] - extend_b;
            const double left = cur[j - 1] - extend_a;
            double v = log_add_exp(log_add_exp(diag, up), left);
            if constexpr (kLocal) v = log_add_exp(v, 0.0);
            cur[j] = v;
        }
    }
}

// log Z from the final F. Local: every band cell ends alignments, folded
// row-major. Global: F at the corner (m, n), -infinity when the band does
// not reach it.
template <bool kLocal>
double forward_log_z(const LinearSoftProblem& p, const BandGeometry* band, const double* fwd) {
    const int32_t m = p.m;
    const int32_t n = p.n;
    const int64_t stride = p.stride;
    double log_z = kNegInf;
    if constexpr (kLocal) {
        for (int32_t i = 0; i <= m; ++i) {
            const int32_t first = band != nullptr ? band->lo(i) : 0;
            const int32_t last = band != nullptr ? band->hi(i) : n;
            for (int32_t j = first; j <= last; ++j) log_z = log_add_exp(log_z, fwd[i * stride + j]);
        }
    } else if (band == nullptr || band->corner_in_band()) {
        log_z = fwd[m * stride + n];
    }
    return log_z;
}

// On entry B holds anything; on return every end the mode allows starts at
// log 1 = 0: every cell a backward step may read when local, the corner
// (m, n) when global, every other cell -infinity (row 0 up to hi(0)
// included, as in the forward boundary).
template <bool kLocal>
void backward_boundary(const LinearSoftProblem& p, const BandGeometry* band, RowSpan span,
                       double* bwd) {
    const int32_t m = p.m;
    const int64_t stride = p.stride;
    const int64_t cells = stride * (int64_t{m} + 1);
    const double start = kLocal ? 0.0 : kNegInf;
    if (band != nullptr)
        fill_band_halo(*band, bwd, stride, start);
    else
        std::fill(bwd, bwd + cells, start);
    if constexpr (!kLocal) {
        if (band != nullptr) std::fill(bwd, bwd + span.last(0) + 1, kNegInf);
        bwd[m * stride + p.n] = 0.0;
    }
}

// Pushes of rows m .. 1, rows and columns descending: a visited cell is
// final (its successors were visited before it), and each cell receives its
// diagonal, then vertical, then horizontal term. Cells outside the band
// never push.
void backward_interior(const LinearSoftProblem& p, const BandGeometry* band, double* bwd) {
    const int32_t m = p.m;
    const int32_t n = p.n;
    const int64_t stride = p.stride;
    const int64_t k = p.k;
    const double extend_a = p.extend_a;
    const double extend_b = p.extend_b;
    for (int32_t r = m; r >= 1; --r) {
        const int32_t first = band != nullptr ? band->lo(r) : 0;
        const int32_t last = band != nullptr ? band->hi(r) : n;
        const double* subst_row = p.subst + p.a[r - 1] * k;
        double* above = bwd + (r - 1) * stride;
        double* cur = bwd + r * stride;
        for (int32_t j = last; j >= first; --j) {
            const double v = cur[j];
            if (v == kNegInf) continue;
            if (j >= 1) above[j - 1] = log_add_exp(above[j - 1], v + subst_row[p.b[j - 1]]);
            above[j] = log_add_exp(above[j], v - extend_b);
            if (j >= 1) cur[j - 1] = log_add_exp(cur[j - 1], v - extend_a);
        }
    }
}

// Pushes of row 0, columns descending. On entry every row below has pushed,
// so a visited cell is final; row 0 has only horizontal predecessors.
template <bool kLocal>
void backward_row0(const LinearSoftProblem& p, RowSpan span, double* bwd) {
    const double extend_a = p.extend_a;
    const int32_t row0_first = kLocal ? std::max(span.first(0, true), 1) : 1;
    for (int32_t j = span.last(0); j >= row0_first; --j) {
        const double v = bwd[j];
        if (v == kNegInf) continue;
        bwd[j - 1] = log_add_exp(bwd[j - 1], v - extend_a);
    }
}

// The steps of one pass in order; each starts from the cells the steps
// before it finished.
template <bool kLocal>
double pass(const LinearSoftProblem& p, const BandGeometry* band, double* fwd, double* bwd) {
    const RowSpan span{band, p.n};
    forward_boundary<kLocal>(p, band, span, fwd);
    forward_interior<kLocal>(p, band, fwd);
    const double log_z = forward_log_z<kLocal>(p, band, fwd);
    backward_boundary<kLocal>(p, band, span, bwd);
    backward_interior(p, band, bwd);
    backward_row0<kLocal>(p, span, bwd);
    return log_z;
}

}  // namespace

void linear_forward_edges(const LinearSoftProblem& p, const BandGeometry* band, bool local,
                          int32_t row0_last, double* fwd) {
    const int32_t m = p.m;
    const int64_t stride = p.stride;
    if (local) {
        fill_column0(band, m, fwd, stride, 0.0);
        for (int32_t j = 0; j <= p.n; ++j) fwd[j] = 0.0;
        return;
    }
    const int32_t last_row = band != nullptr ? band->column0_rows() : m;
    fwd[0] = 0.0;
    for (int32_t i = 1; i <= last_row; ++i) fwd[i * stride] = -(static_cast<double>(i) * p.extend_b);
    for (int32_t j = 1; j <= row0_last; ++j) fwd[j] = -(static_cast<double>(j) * p.extend_a);
}

double linear_forward_backward(const LinearSoftProblem& problem, const BandGeometry* band,
                               bool local, double* fwd, double* bwd) {
    return local ? pass<true>(problem, band, fwd, bwd) : pass<false>(problem, band, fwd, bwd);
}

}  // namespace tavelo
