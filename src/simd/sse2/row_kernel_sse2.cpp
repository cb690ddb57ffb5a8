/*
 * Builds both row kernels from one shared template over F64x2. The bool template argument is all
 * that sets them apart, false for global and true for local, and the template's double result is
 * returned as it is.
 */
#include "simd/row_kernel.h"
#include "simd/sse2/kernels_sse2.h"
#include "simd/sse2/vec_sse2.h"

namespace tavelo::simd::sse2 {

double row_kernel_global(double* m_cur, double* x_cur, double* y_cur, const double* m_prev,
                         const double* x_prev, const double* y_prev, double open_a,
                         double extend_a, double open_b, double extend_b,
                         const double* subst_row, int32_t j_lo, int32_t j_hi, int32_t block) {
    // Arguments go by position: swapping two gap costs or two of the const row pointers would
    // still compile, so keep this order equal to the template's.
    return row_kernel<false, F64x2>(m_cur, x_cur, y_cur, m_prev, x_prev, y_prev, open_a, extend_a,
                                    open_b, extend_b, subst_row, j_lo, j_hi, block);
}

double row_kernel_local(double* m_cur, double* x_cur, double* y_cur, const double* m_prev,
                        const double* x_prev, const double* y_prev, double open_a,
                        double extend_a, double open_b, double extend_b, const double* subst_row,
                        int32_t j_lo, int32_t j_hi, int32_t block) {
    return row_kernel<true, F64x2>(m_cur, x_cur, y_cur, m_prev, x_prev, y_prev, open_a, extend_a,
                                   open_b, extend_b, subst_row, j_lo, j_hi, block);
}

}  // namespace tavelo::simd::sse2
