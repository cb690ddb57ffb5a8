#pragma once

#include "engine/isa/kernel_table.h"

// The entry points of the sse2 unit, for its registration file only. Their
// bodies are compiled with the unit's instruction-set flags and must never be
// reached from baseline code but through the kernel table.
namespace tavelo::simd::sse2 {

// One DP row of the row-wise planes (the RowKernel slots of IsaKernels).
double row_kernel_global(double* m_cur, double* x_cur, double* y_cur, const double* m_prev,
                         const double* x_prev, const double* y_prev, double open_a,
                         double extend_a, double open_b, double extend_b,
                         const double* subst_row, int32_t j_lo, int32_t j_hi, int32_t block);
double row_kernel_local(double* m_cur, double* x_cur, double* y_cur, const double* m_prev,
                        const double* x_prev, const double* y_prev, double open_a,
                        double extend_a, double open_b, double extend_b, const double* subst_row,
                        int32_t j_lo, int32_t j_hi, int32_t block);

// Soft mode at double, both gap models (soft_passes_sse2.cpp).
void soft_forward(SoftPassArgs* args);
void soft_backward(SoftPassArgs* args);
void soft_gradient(SoftPassArgs* args);

// The striped fills (striped_fill_sse2.cpp).
void striped_fill_scores_d(StripedFillArgs<double>* args);
void striped_fill_scores_f(StripedFillArgs<float>* args);
void striped_fill_pointers_d(StripedFillArgs<double>* args);
void striped_fill_pointers_f(StripedFillArgs<float>* args);
void striped_fill_score_only_d(StripedFillArgs<double>* args);
void striped_fill_score_only_f(StripedFillArgs<float>* args);

// The Hirschberg block kernels (hirschberg_sse2.cpp): half passes with the
// serial and the prefix-max Y carry, the base-case pointers fill and the
// best-cell search.
void hb_half_pass_exact_d(HbBlockArgs<double>* args);
void hb_half_pass_exact_f(HbBlockArgs<float>* args);
void hb_half_pass_pmax_d(HbBlockArgs<double>* args);
void hb_half_pass_pmax_f(HbBlockArgs<float>* args);
void hb_base_case_pointers_d(HbBlockArgs<double>* args);
void hb_base_case_pointers_f(HbBlockArgs<float>* args);
void hb_locate_best_cell_d(HbBlockArgs<double>* args);
void hb_locate_best_cell_f(HbBlockArgs<float>* args);

// The interpair fill, one problem per lane (interpair_fill_sse2.cpp).
void interpair_fill(InterpairArgs* args);

}  // namespace tavelo::simd::sse2
