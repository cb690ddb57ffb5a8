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
template <bool kLocal>
double pass(const LinearSoftProblem& p, const BandGeometry* band, double* fwd, double* bwd) {
    const int32_t m = p.m;
    const int32_t n = p.n;
    const int64_t stride = p.stride;
    const int64_t k = p.k;
    const double extend_a = p.extend_a;
    const double extend_b = p.extend_b;
    const int64_t cells = stride * (int64_t{m} + 1);
    const RowSpan span{band, n};
    // A global path may run along row 0 up to hi(0) whatever lo(0) is: those
    // cells belong to the problem in both directions, also when a guide
    // starts right of the band's reach of column 0.
    const int32_t row0_last = span.last(0);

    // Forward boundary. Global values are one product each, -(index * cost).
    if (band != nullptr) fill_band_halo(*band, fwd, stride, kNegInf);
    if constexpr (kLocal) {
        for (int32_t i = 0; i <= m; ++i) fwd[i * stride] = 0.0;
        for (int32_t j = 0; j <= n; ++j) fwd[j] = 0.0;
    } else {
        const int32_t last_row = band != nullptr ? band->column0_rows() : m;
        fwd[0] = 0.0;
        for (int32_t i = 1; i <= last_row; ++i)
            fwd[i * stride] = -(static_cast<double>(i) * extend_b);
        for (int32_t j = 1; j <= row0_last; ++j) fwd[j] = -(static_cast<double>(j) * extend_a);
    }

    // Forward interior: on entry to cell (i, j) its three predecessors are
    // final; the diagonal and vertical terms are combined first.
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

    // Backward: every end the mode allows starts at log 1 = 0.
    const double start = kLocal ? 0.0 : kNegInf;
    if (band != nullptr)
        fill_band_halo(*band, bwd, stride, start);
    else
        std::fill(bwd, bwd + cells, start);
    if constexpr (!kLocal) {
        if (band != nullptr) std::fill(bwd, bwd + row0_last + 1, kNegInf);
        bwd[m * stride + n] = 0.0;
    }

    // Pushes: a visited cell is final (its successors were visited before
    // it), and each cell receives its diagonal, then vertical, then
    // horizontal term. Cells outside the band never push.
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
    // Row 0 has only horizontal predecessors.
    const int32_t row0_first = kLocal ? std::max(span.first(0, true), 1) : 1;
    for (int32_t j = row0_last; j >= row0_first; --j) {
        const double v = bwd[j];
        if (v == kNegInf) continue;
        bwd[j - 1] = log_add_exp(bwd[j - 1], v - extend_a);
    }
    return log_z;
}

}  // namespace

double linear_forward_backward(const LinearSoftProblem& problem, const BandGeometry* band,
                               bool local, double* fwd, double* bwd) {
    return local ? pass<true>(problem, band, fwd, bwd) : pass<false>(problem, band, fwd, bwd);
}

}  // namespace tavelo
