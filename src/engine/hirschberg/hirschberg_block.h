#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "engine/core/dp_buffer.h"
#include "engine/core/engine_core.h"
#include "engine/isa/kernel_slots.h"
#include "engine/isa/kernel_table.h"
#include "engine/viterbi/affine_passes.h"
#include "engine/viterbi/exact_max.h"

namespace tavelo {

// What the block passes of the linear-space traceback share (the half
// passes, the base case and the best-cell search). Each pass works on
// one HbBlockArgs record, whether a kernel of the table or the scalar code
// below runs it, so both see exactly the same inputs.
//
// A block pass walks n_rows rows after its first row and n_cols columns
// after its first column; row t (1-based) consumes
// a[a_start + (t - 1) * a_step] and column u consumes
// b[b_start + (u - 1) * b_step], so a reverse pass is the forward
// recurrence on the reversed sub-sequences. Costs are subtracted one after
// the other, (v - open) - extend, in T.

// The three recurrences of a cell, with the operand order of the full
// fills (see exact_max): the best predecessor of a diagonal step,
// X from the cell above and Y from the cell on the left.
template <typename T>
inline T hb_diagonal_max(T m, T x, T y) {
    return exact_max(y, exact_max(x, m));
}

template <typename T>
inline T hb_from_above(T up_m, T up_x, T up_y, const AffineCosts<T>& c) {
    const T u = exact_max(up_x - c.extend_b, (up_m - c.open_b) - c.extend_b);
    return exact_max((up_y - c.open_b) - c.extend_b, u);
}

template <typename T>
inline T hb_from_left(T left_m, T left_x, T left_y, const AffineCosts<T>& c) {
    const T v = exact_max((left_x - c.open_a) - c.extend_a, (left_m - c.open_a) - c.extend_a);
    return exact_max(left_y - c.extend_a, v);
}

template <typename T>
inline AffineCosts<T> hb_costs(const HbBlockArgs<T>& args) {
    return AffineCosts<T>{args.gap_open_a, args.gap_extend_a, args.gap_open_b, args.gap_extend_b};
}

// The rolling rows of a scalar block pass, work_0 .. work_5 of buf grown to
// `width` values: cur receives M, X, Y of the row being computed, prev holds
// those of the row above.
template <typename T>
void hb_rolling_rows(DpBufferT<T>& buf, std::size_t width, T* (&cur)[3], T* (&prev)[3]) {
    for (HugeVector<T>* row : {&buf.work_0, &buf.work_1, &buf.work_2, &buf.work_3, &buf.work_4,
                               &buf.work_5})
        if (row->size() < width) row->resize(width);
    cur[0] = buf.work_0.data();
    cur[1] = buf.work_1.data();
    cur[2] = buf.work_2.data();
    prev[0] = buf.work_3.data();
    prev[1] = buf.work_4.data();
    prev[2] = buf.work_5.data();
}

// The substitution scores of the residue row t (1-based) of a pass consumes,
// indexed by the code of the residue of B.
template <typename T>
inline const T* hb_subst_row(const HbBlockArgs<T>& args, int32_t t) {
    return args.subst + args.a[args.a_start + static_cast<int64_t>(t - 1) * args.a_step] *
                            int64_t{args.k};
}

// The record of one pass over the block of rows r0..r1 and columns c0..c1
// of the engine's problem: forward from (r0, c0), or in reverse from
// (r1, c1). The result tail is zero.
template <typename T>
HbBlockArgs<T> hb_block_args(const EngineCore<T>& engine, DpBufferT<T>& buf, bool reverse,
                             int32_t r0, int32_t r1, int32_t c0, int32_t c1, bool flag) {
    HbBlockArgs<T> args{};
    args.a = engine.a;
    args.b = engine.b;
    args.subst = engine.subst_matrix();
    args.k = engine.k;
    const AffineCosts<T> costs = affine_costs<T>(*engine.params);
    args.gap_open_a = costs.open_a;
    args.gap_extend_a = costs.extend_a;
    args.gap_open_b = costs.open_b;
    args.gap_extend_b = costs.extend_b;
    args.a_start = reverse ? r1 - 1 : r0;
    args.a_step = reverse ? -1 : 1;
    args.b_start = reverse ? c1 - 1 : c0;
    args.b_step = reverse ? -1 : 1;
    args.n_rows = r1 - r0;
    args.n_cols = c1 - c0;
    args.flag = flag ? 1 : 0;
    args.buf = &buf;
    return args;
}

template <typename T>
using HbKernel = void (*)(HbBlockArgs<T>*);

// The block-pass slots of an entry at precision T; null when the entry or
// the slot is empty.
template <typename T>
HbKernel<T> hb_half_pass_slot(const IsaKernels* kernels, bool prefix_max) {
    return prefix_max ? kernel_slot<T>(kernels, &IsaKernels::hb_half_pass_pmax_d,
                                       &IsaKernels::hb_half_pass_pmax_f)
                      : kernel_slot<T>(kernels, &IsaKernels::hb_half_pass_exact_d,
                                       &IsaKernels::hb_half_pass_exact_f);
}

template <typename T>
HbKernel<T> hb_base_case_slot(const IsaKernels* kernels) {
    return kernel_slot<T>(kernels, &IsaKernels::hb_base_case_pointers_d,
                          &IsaKernels::hb_base_case_pointers_f);
}

template <typename T>
HbKernel<T> hb_locate_slot(const IsaKernels* kernels) {
    return kernel_slot<T>(kernels, &IsaKernels::hb_locate_best_cell_d,
                          &IsaKernels::hb_locate_best_cell_f);
}

// The scalar passes, the reference every kernel of the same slot matches
// bit for bit.
//
// Half pass: out_m, out_x, out_y (n_cols + 1 values each) receive M, X, Y
// of the pass's last row. The first corner is M = 0 (flag 0) or X = 0
// (flag 1: a vertical run whose open cost was counted elsewhere goes on);
// Y is carried along each row by the serial chain or, with prefix_max, by
// the prefix maximum over a ramp of extend costs (pmax_ramp), whose
// rounding differs in the last bits. Rolls through work_0 .. work_5.
template <typename T>
void hb_half_pass_scalar(HbBlockArgs<T>* args, bool prefix_max);

// Base case: the three pointer planes of the block, row-major, one after
// the other in base_ptr ((n_rows + 1) x (n_cols + 1) bytes each; 0 from M,
// 1 from X, 2 from Y, 3 start), ties to M, then X, then Y; end_m, end_x,
// end_y receive the last cell's values; seg_len and lanes stay 0 (the
// row-major layout).
template <typename T>
void hb_base_case_scalar(HbBlockArgs<T>* args);

// Best-cell search: best, best_row, best_col receive the value and cell of
// the largest max(Y, max(X, M)) over rows and columns 1.., the first such
// cell in the pass's row-major order, when it is above 0 (0, 0, 0 when no
// cell is). Free start (flag 1): M = 0 on row 0 and column 0 and clamped at
// 0 inside; anchored (flag 0): every path starts at the first corner in
// state M.
template <typename T>
void hb_locate_best_cell_scalar(HbBlockArgs<T>* args);

extern template void hb_half_pass_scalar<float>(HbBlockArgs<float>*, bool);
extern template void hb_half_pass_scalar<double>(HbBlockArgs<double>*, bool);
extern template void hb_base_case_scalar<float>(HbBlockArgs<float>*);
extern template void hb_base_case_scalar<double>(HbBlockArgs<double>*);
extern template void hb_locate_best_cell_scalar<float>(HbBlockArgs<float>*);
extern template void hb_locate_best_cell_scalar<double>(HbBlockArgs<double>*);

}  // namespace tavelo
