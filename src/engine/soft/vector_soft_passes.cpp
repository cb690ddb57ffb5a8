/*
 * Runs the soft forward-backward and gradient passes of the affine and linear gap models through
 * vector kernels that take their input and return their results in one SoftPassArgs. A
 * forward-backward call writes the starts of the forward tables, runs soft_forward and then
 * soft_backward on the same args, and takes log Z from args when local or from the corner cell
 * when global. A gradient call needs those finished tables and that log Z. The args and the
 * scratch memory last for one call, so no state is kept between calls.
 */
#include "engine/soft/vector_soft_passes.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "engine/soft/log_add_exp.h"

namespace tavelo {

namespace {

constexpr double kNegInf = -std::numeric_limits<double>::infinity();

// Scratch of the kernels: O(n) doubles per call, never per cell.
std::vector<double> kernel_work(int32_t n) {
    // n is widened before the addition, so the size is worked out in 64 bits.
    return std::vector<double>(static_cast<std::size_t>(kSoftWorkRows * (int64_t{n} + kSoftWorkPad)));
}

// Fills the arguments the four passes share. The braces zero the rest, so a field the caller does
// not set afterwards, such as the open costs of a linear pass, goes in as 0 or null. Arrays go in
// as pointers: the sequences, the guide and work must outlive the kernel calls made with args.
SoftPassArgs soft_args(const uint8_t* a, const uint8_t* b, int32_t m, int32_t n, int64_t stride,
                       const double* subst, int32_t k, const BandGeometry* band, bool local,
                       bool affine, double* work) {
    SoftPassArgs args{};
    args.a = a;
    args.m = m;
    args.b = b;
    args.n = n;
    args.stride = stride;
    args.subst = subst;
    args.k = k;
    args.affine = affine ? 1 : 0;
    args.local = local ? 1 : 0;
    args.guide = band != nullptr ? band->guide : nullptr;
    args.band_w = band != nullptr ? band->w : 0;
    // The forward-backward calls hand this same value to the edge writers, so kernels and edges
    // agree on how far row 0 reaches.
    args.row0_last = band != nullptr ? band->hi(0) : n;
    args.work = work;
    return args;
}

// Writes value over every cell of a forward plane that the kernels may read
// without computing it: the band's whole halo (its band cells, which the
// kernels then overwrite, included), or row 0 and column 0 of a full problem
// (its interior is computed whole).
void fill_plane_boundary(const BandGeometry* band, int32_t m, int32_t n, int64_t stride,
                         double* plane, double value) {
    if (band != nullptr) {
        fill_band_halo(*band, plane, stride, value);
        return;
    }
    // With m = 2, n = 3 and stride = 5 this writes cells 0 to 3, and the loop then writes cells 5
    // and 10.
    std::fill(plane, plane + n + 1, value);
    for (int32_t i = 1; i <= m; ++i) plane[i * stride] = value;
}

}  // namespace

// The forward boundary is that of the scalar pass: -infinity over the
// cells no kernel computes, then the starts of affine_forward_edges. The
// kernels fold a local log Z.
double vector_affine_forward_backward(const IsaKernels& kernels, const AffineSoftProblem& p,
                                      const BandGeometry* band, bool local,
                                      const AffineSoftTablesT<double>& t) {
    const int32_t m = p.m;
    const int32_t n = p.n;
    const int64_t stride = p.stride;
    std::vector<double> work = kernel_work(n);
    SoftPassArgs args = soft_args(p.a, p.b, m, n, stride, p.subst, p.k, band, local, true,
                                  work.data());
    args.open_a = p.open_a;
    args.extend_a = p.extend_a;
    args.open_b = p.open_b;
    args.extend_b = p.extend_b;
    args.fwd_m = t.fwd_m;
    args.fwd_x = t.fwd_x;
    args.fwd_y = t.fwd_y;
    args.bwd_m = t.bwd_m;
    args.bwd_x = t.bwd_x;
    args.bwd_y = t.bwd_y;

    // The -infinity goes in before the edges, which overwrite part of it with starts; the other
    // order would wipe the starts out.
    for (double* plane : {t.fwd_m, t.fwd_x, t.fwd_y})
        fill_plane_boundary(band, m, n, stride, plane, kNegInf);
    affine_forward_edges(p, band, local, args.row0_last, t);
    kernels.soft_forward(&args);
    kernels.soft_backward(&args);
    if (local) return args.log_z;
    // A corner outside the band is not a computed cell, so it is not read. The -infinity returned
    // here also makes the gradient call stop at once.
    if (band != nullptr && !band->corner_in_band()) return kNegInf;
    const int64_t corner = int64_t{m} * stride + n;
    // A global path may end in any of the three states. Each log-sum rounds, so folding M with X
    // first and Y last is part of the exact result.
    return log_add_exp(log_add_exp(t.fwd_m[corner], t.fwd_x[corner]), t.fwd_y[corner]);
}

void vector_affine_soft_gradient(const IsaKernels& kernels, const AffineSoftProblem& p,
                                 const BandGeometry* band, bool local, double log_z,
                                 const AffineSoftTablesT<const double>& t, double* matrix,
                                 AlignParams& grad) {
    // There is no path to count, so matrix and grad stay as they are.
    if (log_z == kNegInf) return;
    std::vector<double> work = kernel_work(p.n);
    SoftPassArgs args = soft_args(p.a, p.b, p.m, p.n, p.stride, p.subst, p.k, band, local, true,
                                  work.data());
    args.open_a = p.open_a;
    args.extend_a = p.extend_a;
    args.open_b = p.open_b;
    args.extend_b = p.extend_b;
    // The kernel only reads the tables.
    args.fwd_m = const_cast<double*>(t.fwd_m);
    args.fwd_x = const_cast<double*>(t.fwd_x);
    args.fwd_y = const_cast<double*>(t.fwd_y);
    args.bwd_m = const_cast<double*>(t.bwd_m);
    args.bwd_x = const_cast<double*>(t.bwd_x);
    args.bwd_y = const_cast<double*>(t.bwd_y);
    args.log_z = log_z;
    args.matrix = matrix;
    // The totals go in with grad's current values and come back by plain assignment, so the kernel
    // continues the running sums. Starting from 0 would lose what earlier calls added to grad.
    args.grad_open_a = grad.gap_open_a;
    args.grad_extend_a = grad.gap_extend_a;
    args.grad_open_b = grad.gap_open_b;
    args.grad_extend_b = grad.gap_extend_b;
    kernels.soft_gradient(&args);
    grad.gap_open_a = args.grad_open_a;
    grad.gap_extend_a = args.grad_extend_a;
    grad.gap_open_b = args.grad_open_b;
    grad.gap_extend_b = args.grad_extend_b;
}

// The forward boundary is that of the scalar pass.
double vector_linear_forward_backward(const IsaKernels& kernels, const LinearSoftProblem& p,
                                      const BandGeometry* band, bool local, double* fwd,
                                      double* bwd) {
    const int32_t m = p.m;
    const int32_t n = p.n;
    const int64_t stride = p.stride;
    std::vector<double> work = kernel_work(n);
    SoftPassArgs args = soft_args(p.a, p.b, m, n, stride, p.subst, p.k, band, local, false,
                                  work.data());
    args.extend_a = p.extend_a;
    args.extend_b = p.extend_b;
    // The single table of each direction uses the M slot; the X and Y pointers stay null.
    args.fwd_m = fwd;
    args.bwd_m = bwd;

    // A full problem needs no fill here: linear_forward_edges gives every cell of row 0 and column
    // 0 a start value. The affine planes differ, since some of their boundary cells must stay
    // -infinity.
    if (band != nullptr) fill_band_halo(*band, fwd, stride, kNegInf);
    linear_forward_edges(p, band, local, args.row0_last, fwd);
    kernels.soft_forward(&args);
    kernels.soft_backward(&args);
    if (local) return args.log_z;
    if (band != nullptr && !band->corner_in_band()) return kNegInf;
    // With one state per cell, the corner alone is log Z.
    return fwd[int64_t{m} * stride + n];
}

void vector_linear_soft_gradient(const IsaKernels& kernels, const LinearSoftProblem& p,
                                 const BandGeometry* band, bool local, double log_z,
                                 const double* fwd, const double* bwd, double* matrix,
                                 AlignParams& grad) {
    if (log_z == kNegInf) return;
    std::vector<double> work = kernel_work(p.n);
    SoftPassArgs args = soft_args(p.a, p.b, p.m, p.n, p.stride, p.subst, p.k, band, local, false,
                                  work.data());
    args.extend_a = p.extend_a;
    args.extend_b = p.extend_b;
    // The kernel only reads the tables.
    args.fwd_m = const_cast<double*>(fwd);
    args.bwd_m = const_cast<double*>(bwd);
    args.log_z = log_z;
    args.matrix = matrix;
    // Only the extend totals make the round trip; the linear model has no open cost, so grad's
    // open entries are left untouched.
    args.grad_extend_a = grad.gap_extend_a;
    args.grad_extend_b = grad.gap_extend_b;
    kernels.soft_gradient(&args);
    grad.gap_extend_a = args.grad_extend_a;
    grad.gap_extend_b = args.grad_extend_b;
}

}  // namespace tavelo
