/*
 * Instantiates the shared row_kernel template for AVX2 with lane types of four, two and one
 * doubles. The three types offer the same static operations under the same names, so one template
 * body can run at any of these widths. Both entry points pass their arguments through unchanged
 * and return the template's double; they differ only in the leading bool template argument.
 * Reductions fold downwards, Lanes4 through Lanes2 and Lanes2 through Lanes1, so the types must be
 * declared narrowest first.
 */
#include <immintrin.h>

#include "simd/avx2/kernels_avx2.h"
#include "simd/row_kernel.h"

namespace tavelo::simd::avx2 {

namespace {

// One double.
struct Lanes1 {
    using Vec = double;
    using Mask = bool;
    static constexpr int64_t kWidth = 1;
    static Vec load(const double* p) { return *p; }
    static void store(double* p, Vec v) { *p = v; }
    static Vec splat(double v) { return v; }
    static Vec add(Vec p, Vec q) { return p + q; }
    static Vec sub(Vec p, Vec q) { return p - q; }
    // Equal values and NaN yield q, exactly as MAXPD does with p first: max(NaN, 1) is 1, but
    // max(1, NaN) is NaN. Swapping the operands here alone would make results depend on the lane
    // width.
    static Vec max(Vec p, Vec q) { return p > q ? p : q; }
    static Mask ge(Vec p, Vec q) { return p >= q; }
    static Mask both(Mask p, Mask q) { return p & q; }
    static Vec select(Mask mask, Vec p, Vec q) { return mask ? p : q; }
    static double reduce_max(Vec v) { return v; }
};

// Two doubles in an XMM register.
struct Lanes2 {
    using Vec = __m128d;
    using Mask = __m128d;  // all ones where true
    static constexpr int64_t kWidth = 2;
    static Vec load(const double* p) { return _mm_loadu_pd(p); }
    static void store(double* p, Vec v) { _mm_storeu_pd(p, v); }
    static Vec splat(double v) { return _mm_set1_pd(v); }
    static Vec add(Vec p, Vec q) { return _mm_add_pd(p, q); }
    static Vec sub(Vec p, Vec q) { return _mm_sub_pd(p, q); }
    static Vec max(Vec p, Vec q) { return _mm_max_pd(p, q); }
    // Ordered and quiet, so a NaN on either side gives false, as the scalar >= of Lanes1 does.
    static Mask ge(Vec p, Vec q) { return _mm_cmp_pd(p, q, _CMP_GE_OQ); }
    static Mask both(Mask p, Mask q) { return _mm_and_pd(p, q); }
    // The blend takes its second operand where the mask is set, hence q goes first.
    static Vec select(Mask mask, Vec p, Vec q) { return _mm_blendv_pd(q, p, mask); }
    static double reduce_max(Vec v) {
        // The unpack brings lane 1 down to lane 0 so it can be read as a scalar. Lane 1 is p, so
        // lane 0 wins ties.
        return Lanes1::max(_mm_cvtsd_f64(_mm_unpackhi_pd(v, v)), _mm_cvtsd_f64(v));
    }
};

// Four doubles in a YMM register.
struct Lanes4 {
    using Vec = __m256d;
    using Mask = __m256d;  // all ones where true
    static constexpr int64_t kWidth = 4;
    // Unaligned access, so p needs no 32-byte boundary and a row can be entered at any column.
    static Vec load(const double* p) { return _mm256_loadu_pd(p); }
    static void store(double* p, Vec v) { _mm256_storeu_pd(p, v); }
    static Vec splat(double v) { return _mm256_set1_pd(v); }
    static Vec add(Vec p, Vec q) { return _mm256_add_pd(p, q); }
    static Vec sub(Vec p, Vec q) { return _mm256_sub_pd(p, q); }
    static Vec max(Vec p, Vec q) { return _mm256_max_pd(p, q); }
    static Mask ge(Vec p, Vec q) { return _mm256_cmp_pd(p, q, _CMP_GE_OQ); }
    static Mask both(Mask p, Mask q) { return _mm256_and_pd(p, q); }
    static Vec select(Mask mask, Vec p, Vec q) { return _mm256_blendv_pd(q, p, mask); }
    static double reduce_max(Vec v) {
        // The high half goes against the low half, then lane 1 against lane 0: {1, 7, 3, 5}
        // becomes {3, 7}, which gives 7.
        return Lanes2::reduce_max(
            Lanes2::max(_mm256_extractf128_pd(v, 1), _mm256_castpd256_pd128(v)));
    }
};

}  // namespace

double row_kernel_global(double* m_cur, double* x_cur, double* y_cur, const double* m_prev,
                         const double* x_prev, const double* y_prev, double open_a,
                         double extend_a, double open_b, double extend_b,
                         const double* subst_row, int32_t j_lo, int32_t j_hi, int32_t block) {
    return row_kernel<false, Lanes4, Lanes2, Lanes1>(m_cur, x_cur, y_cur, m_prev, x_prev, y_prev,
                                                     open_a, extend_a, open_b, extend_b,
                                                     subst_row, j_lo, j_hi, block);
}

double row_kernel_local(double* m_cur, double* x_cur, double* y_cur, const double* m_prev,
                        const double* x_prev, const double* y_prev, double open_a,
                        double extend_a, double open_b, double extend_b, const double* subst_row,
                        int32_t j_lo, int32_t j_hi, int32_t block) {
    return row_kernel<true, Lanes4, Lanes2, Lanes1>(m_cur, x_cur, y_cur, m_prev, x_prev, y_prev,
                                                    open_a, extend_a, open_b, extend_b,
                                                    subst_row, j_lo, j_hi, block);
}

}  // namespace tavelo::simd::avx2
