#include <limits>

#include "engine/soft/affine_soft_passes.h"
#include "engine/soft/deterministic_math.h"
#include "engine/soft/log_add_exp.h"

namespace tavelo {

namespace {

constexpr double kNegInf = -std::numeric_limits<double>::infinity();

// Open terms whose log posterior is at or below this are dropped
// (exp(-700) is about 1e-304).
constexpr double kOpenFloor = -700.0;

// Each family below adds the posterior probabilities of one kind of
// transition into a target cell: exp(F at the source + transition weight +
// B at the target - log Z), over its cells row-major. On entry the six
// tables hold a finished forward-backward pass of the same problem, band and
// mode, and log_z is finite. Every gradient field is written by one family
// only, so the order within a family alone fixes its sum: a family that
// counts a gap cost returns the `sum` it was given less each of its terms,
// one at a time.

// Steps of a global path along row 0 reach column hi(0) whatever lo(0) is
// (the forward-backward pass keeps those cells).
int32_t first_in_row(RowSpan span, int32_t i) { return i == 0 ? 1 : span.first(i, false); }

// Substitution: the diagonal step into M at (i, j) pairs a_i with b_j.
// The forward chain is not tested: a -infinity source adds +0. A local
// start at (i, j) is no such column and is not counted.
void add_substitution_terms(const AffineSoftProblem& p, RowSpan span, double log_z,
                            const AffineSoftTablesT<const double>& t, double* matrix) {
    const int32_t m = p.m;
    const int64_t stride = p.stride;
    const int64_t k = p.k;
    for (int32_t i = 1; i <= m; ++i) {
        const double* subst_row = p.subst + p.a[i - 1] * k;
        double* matrix_row = matrix + p.a[i - 1] * k;
        const int64_t row = i * stride;
        const double* up_m = t.fwd_m + (row - stride);
        const double* up_x = t.fwd_x + (row - stride);
        const double* up_y = t.fwd_y + (row - stride);
        const double* back_m = t.bwd_m + row;
        for (int32_t j = span.first(i, false), last = span.last(i); j <= last; ++j) {
            if (back_m[j] == kNegInf) continue;
            const uint8_t code_b = p.b[j - 1];
            const double chain = log_add_exp(log_add_exp(up_m[j - 1], up_x[j - 1]), up_y[j - 1]);
            const double amount =
                deterministic_exp(((chain + subst_row[code_b]) + back_m[j]) - log_z);
            matrix_row[code_b] = amount + matrix_row[code_b];
        }
    }
}

// Gap-in-B extend: every X column at (i, j) pays extend_b once.
double extend_b_terms(const AffineSoftProblem& p, RowSpan span, double log_z,
                      const AffineSoftTablesT<const double>& t, double sum) {
    const int32_t m = p.m;
    const int64_t stride = p.stride;
    for (int32_t i = 1; i <= m; ++i) {
        const int64_t row = i * stride;
        for (int32_t j = span.first(i, true), last = span.last(i); j <= last; ++j) {
            const double fwd = t.fwd_x[row + j];
            const double back = t.bwd_x[row + j];
            if (fwd == kNegInf || back == kNegInf) continue;
            sum = sum - deterministic_exp((back + fwd) - log_z);
        }
    }
    return sum;
}

// Gap-in-A extend: every Y column at (i, j); local passes never put Y in
// row 0.
double extend_a_terms(const AffineSoftProblem& p, RowSpan span, bool local, double log_z,
                      const AffineSoftTablesT<const double>& t, double sum) {
    const int32_t m = p.m;
    const int64_t stride = p.stride;
    for (int32_t i = local ? 1 : 0; i <= m; ++i) {
        const int64_t row = i * stride;
        for (int32_t j = first_in_row(span, i), last = span.last(i); j <= last; ++j) {
            const double fwd = t.fwd_y[row + j];
            const double back = t.bwd_y[row + j];
            if (fwd == kNegInf || back == kNegInf) continue;
            sum = sum - deterministic_exp((back + fwd) - log_z);
        }
    }
    return sum;
}

// Gap-in-B open: X at (i, j) entered from M or Y at (i-1, j). Local
// passes never open into column 0, although local backward values there
// are finite.
double open_b_terms(const AffineSoftProblem& p, RowSpan span, bool local, double log_z,
                    const AffineSoftTablesT<const double>& t, double sum) {
    const int32_t m = p.m;
    const int64_t stride = p.stride;
    const double open_b = p.open_b;
    const double extend_b = p.extend_b;
    for (int32_t i = 1; i <= m; ++i) {
        const int64_t row = i * stride;
        const double* up_m = t.fwd_m + (row - stride);
        const double* up_y = t.fwd_y + (row - stride);
        const double* back_x = t.bwd_x + row;
        for (int32_t j = span.first(i, !local), last = span.last(i); j <= last; ++j) {
            if (back_x[j] == kNegInf) continue;
            const double term =
                (((log_add_exp(up_m[j], up_y[j]) - open_b) - extend_b) + back_x[j]) - log_z;
            if (term > kOpenFloor) sum = sum - deterministic_exp(term);
        }
    }
    return sum;
}

// Gap-in-A open: Y at (i, j) entered from M or X at (i, j-1); local
// passes never open into row 0.
double open_a_terms(const AffineSoftProblem& p, RowSpan span, bool local, double log_z,
                    const AffineSoftTablesT<const double>& t, double sum) {
    const int32_t m = p.m;
    const int64_t stride = p.stride;
    const double open_a = p.open_a;
    const double extend_a = p.extend_a;
    for (int32_t i = local ? 1 : 0; i <= m; ++i) {
        const int64_t row = i * stride;
        const double* cur_m = t.fwd_m + row;
        const double* cur_x = t.fwd_x + row;
        const double* back_y = t.bwd_y + row;
        for (int32_t j = first_in_row(span, i), last = span.last(i); j <= last; ++j) {
            if (back_y[j] == kNegInf) continue;
            const double term =
                (((log_add_exp(cur_m[j - 1], cur_x[j - 1]) - open_a) - extend_a) + back_y[j]) -
                log_z;
            if (term > kOpenFloor) sum = sum - deterministic_exp(term);
        }
    }
    return sum;
}

}  // namespace

// The five families run one after the other in this order.
void affine_soft_gradient(const AffineSoftProblem& p, const BandGeometry* band, bool local,
                          double log_z, const AffineSoftTablesT<const double>& t, double* matrix,
                          AlignParams& grad) {
    // Every term would be exp(x - (-inf)): the problem has no alignment.
    if (log_z == kNegInf) return;
    const RowSpan span{band, p.n};
    add_substitution_terms(p, span, log_z, t, matrix);
    grad.gap_extend_b = extend_b_terms(p, span, log_z, t, grad.gap_extend_b);
    grad.gap_extend_a = extend_a_terms(p, span, local, log_z, t, grad.gap_extend_a);
    grad.gap_open_b = open_b_terms(p, span, local, log_z, t, grad.gap_open_b);
    grad.gap_open_a = open_a_terms(p, span, local, log_z, t, grad.gap_open_a);
}

}  // namespace tavelo
