#include <algorithm>
#include <limits>

#include "engine/soft/affine_soft_passes.h"
#include "engine/soft/log_add_exp.h"

namespace tavelo {

namespace {

constexpr double kNegInf = -std::numeric_limits<double>::infinity();

// Every value is the log of a sum of path weights (exp of the score, costs
// subtracted); -infinity is the empty sum. Chains of log_add_exp are folded
// left to right, and a difference of a value and two costs is taken one
// cost at a time, (v - open) - extend: that order fixes the bits.

// Writes value over the cells a pass may read: the whole table of a full
// pass, the band halo of a banded one. The forward pass writes every cell
// it computes before it reads it, so there the halo around the computed
// cells is enough (`computed_overwrite`); the backward pass adds into its
// cells and needs the whole halo.
void clear_planes(const BandGeometry* band, int64_t stride, int64_t cells,
                  std::initializer_list<double*> planes, double value, bool computed_overwrite) {
    for (double* plane : planes) {
        if (band == nullptr)
            std::fill(plane, plane + cells, value);
        else if (computed_overwrite)
            fill_band_margins(*band, plane, stride, value);
        else
            fill_band_halo(*band, plane, stride, value);
    }
}

// On entry the forward tables hold anything; on return every cell a forward
// step may read outside the cells it computes is -infinity except the
// mode's starts (affine_forward_edges).
template <bool kLocal>
void forward_boundary(const AffineSoftProblem& p, const BandGeometry* band, RowSpan span,
                      const AffineSoftTablesT<double>& t) {
    const int64_t cells = p.stride * (int64_t{p.m} + 1);
    clear_planes(band, p.stride, cells, {t.fwd_m, t.fwd_x, t.fwd_y}, kNegInf, true);
    affine_forward_edges(p, band, kLocal, span.last(0), t);
}

// Forward interior and log Z of the full local pass in one sweep. On entry
// the boundary of the forward tables is set: F_M is 0 on row 0 and column 0,
// where F_X and F_Y are -infinity, so the state sum there is exactly 0. The
// state sum of a cell, log_add_exp(log_add_exp(F_M, F_X), F_Y), is both the
// diagonal source of the next row and the cell's term of log Z; it is kept
// in `totals` (the backward M table, which the backward boundary then
// overwrites whole), so each is computed once. The fold runs row-major over
// every cell.
double full_local_forward(const AffineSoftProblem& p, const AffineSoftTablesT<double>& t,
                          double* totals) {
    const int32_t m = p.m;
    const int32_t n = p.n;
    const int64_t stride = p.stride;
    const int64_t k = p.k;
    const double open_a = p.open_a;
    const double extend_a = p.extend_a;
    const double open_b = p.open_b;
    const double extend_b = p.extend_b;
    double log_z = kNegInf;
    for (int32_t j = 0; j <= n; ++j) {
        totals[j] = 0.0;
        log_z = log_add_exp(log_z, 0.0);
    }
    for (int32_t i = 1; i <= m; ++i) {
        const double* subst_row = p.subst + p.a[i - 1] * k;
        const int64_t row = i * stride;
        const double* up_m = t.fwd_m + (row - stride);
        const double* up_x = t.fwd_x + (row - stride);
        const double* up_y = t.fwd_y + (row - stride);
        const double* up_total = totals + (row - stride);
        double* cur_m = t.fwd_m + row;
        double* cur_x = t.fwd_x + row;
        double* cur_y = t.fwd_y + row;
        double* cur_total = totals + row;
        cur_total[0] = 0.0;
        log_z = log_add_exp(log_z, 0.0);
        for (int32_t j = 1; j <= n; ++j) {
            const double to_m = log_add_exp(up_total[j - 1] + subst_row[p.b[j - 1]], 0.0);
            const double to_x = log_add_exp(
                log_add_exp(up_m[j] - open_b - extend_b, up_x[j] - extend_b),
                up_y[j] - open_b - extend_b);
            const double to_y = log_add_exp(
                log_add_exp(cur_m[j - 1] - open_a - extend_a, cur_x[j - 1] - open_a - extend_a),
                cur_y[j - 1] - extend_a);
            cur_m[j] = to_m;
            cur_x[j] = to_x;
            cur_y[j] = to_y;
            const double total = log_add_exp(log_add_exp(to_m, to_x), to_y);
            cur_total[j] = total;
            log_z = log_add_exp(log_z, total);
        }
    }
    return log_z;
}

// Forward interior, row-major. On entry to cell (i, j) the cells
// (i-1, j-1), (i-1, j) and (i, j-1) hold final values in all three states
// (computed, boundary or -infinity halo).
template <bool kLocal>
void forward_interior(const AffineSoftProblem& p, RowSpan span,
                      const AffineSoftTablesT<double>& t) {
    const int32_t m = p.m;
    const int64_t stride = p.stride;
    const int64_t k = p.k;
    const double open_a = p.open_a;
    const double extend_a = p.extend_a;
    const double open_b = p.open_b;
    const double extend_b = p.extend_b;
    for (int32_t i = 1; i <= m; ++i) {
        const double* subst_row = p.subst + p.a[i - 1] * k;
        const int64_t row = i * stride;
        const double* up_m = t.fwd_m + (row - stride);
        const double* up_x = t.fwd_x + (row - stride);
        const double* up_y = t.fwd_y + (row - stride);
        double* cur_m = t.fwd_m + row;
        double* cur_x = t.fwd_x + row;
        double* cur_y = t.fwd_y + row;
        for (int32_t j = span.first(i, false), last = span.last(i); j <= last; ++j) {
            double to_m = log_add_exp(log_add_exp(up_m[j - 1], up_x[j - 1]), up_y[j - 1]) +
                          subst_row[p.b[j - 1]];
            if constexpr (kLocal) to_m = log_add_exp(to_m, 0.0);  // a start at (i, j)
            cur_m[j] = to_m;
            cur_x[j] = log_add_exp(log_add_exp(up_m[j] - open_b - extend_b, up_x[j] - extend_b),
                                   up_y[j] - open_b - extend_b);
            cur_y[j] = log_add_exp(
                log_add_exp(cur_m[j - 1] - open_a - extend_a, cur_x[j - 1] - open_a - extend_a),
                cur_y[j - 1] - extend_a);
        }
    }
}

// log Z from the final forward tables. Local: every band cell ends
// alignments in every state, folded row-major. Global: the state sum at the
// corner (m, n), -infinity when the band does not reach it.
template <bool kLocal>
double forward_log_z(const AffineSoftProblem& p, const BandGeometry* band, RowSpan span,
                     const AffineSoftTablesT<double>& t) {
    const int32_t m = p.m;
    const int64_t stride = p.stride;
    double log_z = kNegInf;
    if constexpr (kLocal) {
        for (int32_t i = 0; i <= m; ++i) {
            const int64_t row = i * stride;
            for (int32_t j = span.first(i, true), last = span.last(i); j <= last; ++j) {
                const int64_t cell = row + j;
                const double total =
                    log_add_exp(log_add_exp(t.fwd_m[cell], t.fwd_x[cell]), t.fwd_y[cell]);
                log_z = log_add_exp(log_z, total);
            }
        }
    } else if (band == nullptr || band->corner_in_band()) {
        const int64_t corner = int64_t{m} * stride + p.n;
        log_z = log_add_exp(log_add_exp(t.fwd_m[corner], t.fwd_x[corner]), t.fwd_y[corner]);
    }
    return log_z;
}

// On entry the backward tables hold anything (the full local forward sweep
// leaves its state sums in bwd_m); on return every end the mode allows
// starts at log 1 = 0: every cell a backward step may read when local, the
// corner (m, n) in all three states when global, every other cell -infinity
// (row 0 up to hi(0) included, as in the forward boundary).
template <bool kLocal>
void backward_boundary(const AffineSoftProblem& p, const BandGeometry* band, RowSpan span,
                       const AffineSoftTablesT<double>& t) {
    const int32_t m = p.m;
    const int64_t stride = p.stride;
    const int64_t cells = stride * (int64_t{m} + 1);
    const double start = kLocal ? 0.0 : kNegInf;
    clear_planes(band, stride, cells, {t.bwd_m, t.bwd_x, t.bwd_y}, start, false);
    if constexpr (!kLocal) {
        const int64_t corner = int64_t{m} * stride + p.n;
        if (band != nullptr)
            for (double* plane : {t.bwd_m, t.bwd_x, t.bwd_y})
                std::fill(plane, plane + span.last(0) + 1, kNegInf);
        t.bwd_m[corner] = 0.0;
        t.bwd_x[corner] = 0.0;
        t.bwd_y[corner] = 0.0;
    }
}

// Pushes of rows m .. 1, rows descending and columns descending: a visited
// cell's successors were all visited before it, so on entry to cell (r, j)
// its three values are final. Each target receives its diagonal, then
// vertical, then horizontal term. Cells outside the band are never visited
// and never push.
void backward_interior(const AffineSoftProblem& p, RowSpan span,
                       const AffineSoftTablesT<double>& t) {
    const int32_t m = p.m;
    const int64_t stride = p.stride;
    const int64_t k = p.k;
    const double open_a = p.open_a;
    const double extend_a = p.extend_a;
    const double open_b = p.open_b;
    const double extend_b = p.extend_b;
    for (int32_t r = m; r >= 1; --r) {
        const double* subst_row = p.subst + p.a[r - 1] * k;
        const int64_t row = r * stride;
        double* up_m = t.bwd_m + (row - stride);
        double* up_x = t.bwd_x + (row - stride);
        double* up_y = t.bwd_y + (row - stride);
        double* cur_m = t.bwd_m + row;
        double* cur_x = t.bwd_x + row;
        double* cur_y = t.bwd_y + row;
        for (int32_t j = span.last(r), first = span.first(r, true); j >= first; --j) {
            const double from_m = cur_m[j];
            const double from_x = cur_x[j];
            const double from_y = cur_y[j];
            if (from_m != kNegInf && j >= 1) {
                const double z = subst_row[p.b[j - 1]] + from_m;
                up_m[j - 1] = log_add_exp(up_m[j - 1], z);
                up_x[j - 1] = log_add_exp(up_x[j - 1], z);
                up_y[j - 1] = log_add_exp(up_y[j - 1], z);
            }
            if (from_x != kNegInf) {
                const double opened = from_x - open_b - extend_b;
                up_m[j] = log_add_exp(up_m[j], opened);
                up_x[j] = log_add_exp(up_x[j], from_x - extend_b);
                up_y[j] = log_add_exp(up_y[j], opened);
            }
            if (from_y != kNegInf && j >= 1) {
                const double opened = from_y - open_a - extend_a;
                cur_m[j - 1] = log_add_exp(cur_m[j - 1], opened);
                cur_x[j - 1] = log_add_exp(cur_x[j - 1], opened);
                cur_y[j - 1] = log_add_exp(cur_y[j - 1], from_y - extend_a);
            }
        }
    }
}

// Pushes of row 0, columns descending. On entry every row below has pushed,
// so the row's cells hold all their diagonal and vertical terms, and a
// visited cell is final; row 0 has only horizontal predecessors.
template <bool kLocal>
void backward_row0(const AffineSoftProblem& p, RowSpan span, const AffineSoftTablesT<double>& t) {
    const double open_a = p.open_a;
    const double extend_a = p.extend_a;
    const int32_t row0_first = kLocal ? std::max(span.first(0, true), 1) : 1;
    for (int32_t j = span.last(0); j >= row0_first; --j) {
        const double from_y = t.bwd_y[j];
        if (from_y == kNegInf) continue;
        const double opened = from_y - open_a - extend_a;
        t.bwd_m[j - 1] = log_add_exp(t.bwd_m[j - 1], opened);
        t.bwd_x[j - 1] = log_add_exp(t.bwd_x[j - 1], opened);
        t.bwd_y[j - 1] = log_add_exp(t.bwd_y[j - 1], from_y - extend_a);
    }
}

// The steps of one pass in order; each starts from the cells the steps
// before it finished.
template <bool kLocal>
double pass(const AffineSoftProblem& p, const BandGeometry* band,
            const AffineSoftTablesT<double>& t) {
    const RowSpan span{band, p.n};
    forward_boundary<kLocal>(p, band, span, t);
    double log_z = kNegInf;
    if (kLocal && band == nullptr) {
        log_z = full_local_forward(p, t, t.bwd_m);
    } else {
        forward_interior<kLocal>(p, span, t);
        log_z = forward_log_z<kLocal>(p, band, span, t);
    }
    backward_boundary<kLocal>(p, band, span, t);
    backward_interior(p, span, t);
    backward_row0<kLocal>(p, span, t);
    return log_z;
}

}  // namespace

void affine_forward_edges(const AffineSoftProblem& p, const BandGeometry* band, bool local,
                          int32_t row0_last, const AffineSoftTablesT<double>& t) {
    const int32_t m = p.m;
    const int64_t stride = p.stride;
    if (local) {
        fill_column0(band, m, t.fwd_m, stride, 0.0);
        std::fill(t.fwd_m, t.fwd_m + p.n + 1, 0.0);
        return;
    }
    if (band != nullptr)
        for (double* plane : {t.fwd_m, t.fwd_x, t.fwd_y})
            std::fill(plane, plane + row0_last + 1, kNegInf);
    t.fwd_m[0] = 0.0;
    const int32_t column0_last = band != nullptr ? band->column0_rows() : m;
    for (int32_t i = 1; i <= column0_last; ++i)
        t.fwd_x[i * stride] = -(static_cast<double>(i) * p.extend_b + p.open_b);
    for (int32_t j = 1; j <= row0_last; ++j)
        t.fwd_y[j] = -(static_cast<double>(j) * p.extend_a + p.open_a);
}

double affine_forward_backward(const AffineSoftProblem& problem, const BandGeometry* band,
                               bool local, const AffineSoftTablesT<double>& tables) {
    return local ? pass<true>(problem, band, tables) : pass<false>(problem, band, tables);
}

}  // namespace tavelo
