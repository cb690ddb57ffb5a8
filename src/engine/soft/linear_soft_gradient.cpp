#include <limits>

#include "engine/soft/deterministic_math.h"
#include "engine/soft/linear_soft_passes.h"

namespace tavelo {

namespace {

constexpr double kNegInf = -std::numeric_limits<double>::infinity();

}  // namespace

void linear_soft_gradient(const LinearSoftProblem& p, const BandGeometry* band, bool local,
                          double log_z, const double* fwd, const double* bwd, double* matrix,
                          AlignParams& grad) {
    const int32_t m = p.m;
    const int32_t n = p.n;
    // Every amount would be exp(x - (-inf)): the problem has no alignment.
    if (log_z == kNegInf) return;
    // Local paths make no step that ends in row 0 or column 0.
    if (local && (m < 1 || (band == nullptr && n < 1))) return;
    const int64_t stride = p.stride;
    const int64_t k = p.k;
    const RowSpan span{band, n};
    // Steps of a global path along row 0 reach column hi(0) whatever lo(0)
    // is (the forward-backward pass keeps those cells).
    const auto first_in_row = [&](int32_t i) { return i == 0 ? 1 : span.first(i, false); };

    // Match terms: the diagonal step into (i, j); F is not tested, a -inf
    // predecessor adds exp(-inf) = +0.
    for (int32_t i = 1; i <= m; ++i) {
        const double* subst_row = p.subst + p.a[i - 1] * k;
        double* matrix_row = matrix + p.a[i - 1] * k;
        const double* prev = fwd + (i - 1) * stride;
        const double* back = bwd + i * stride;
        for (int32_t j = span.first(i, false), last = span.last(i); j <= last; ++j) {
            if (back[j] == kNegInf) continue;
            const uint8_t code_b = p.b[j - 1];
            const double amount = deterministic_exp(((subst_row[code_b] + prev[j - 1]) + back[j]) - log_z);
            matrix_row[code_b] = amount + matrix_row[code_b];
        }
    }

    // Vertical terms: a residue of A against a gap in B, into (i, j).
    for (int32_t i = 1; i <= m; ++i) {
        const double* prev = fwd + (i - 1) * stride;
        const double* back = bwd + i * stride;
        for (int32_t j = span.first(i, !local), last = span.last(i); j <= last; ++j) {
            if (back[j] == kNegInf || prev[j] == kNegInf) continue;
            const double amount = deterministic_exp(((prev[j] - p.extend_b) + back[j]) - log_z);
            grad.gap_extend_b = grad.gap_extend_b - amount;
        }
    }

    // Horizontal terms: a residue of B against a gap in A, into (i, j);
    // global passes include the steps along row 0.
    for (int32_t i = local ? 1 : 0; i <= m; ++i) {
        const double* cur = fwd + i * stride;
        const double* back = bwd + i * stride;
        for (int32_t j = first_in_row(i), last = span.last(i); j <= last; ++j) {
            if (back[j] == kNegInf || cur[j - 1] == kNegInf) continue;
            const double amount = deterministic_exp(((cur[j - 1] - p.extend_a) + back[j]) - log_z);
            grad.gap_extend_a = grad.gap_extend_a - amount;
        }
    }
}

}  // namespace tavelo
