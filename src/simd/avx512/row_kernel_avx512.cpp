/*
 * Instantiates the row_kernel template for global and local rows of doubles. The template receives
 * three lane types from widest to narrowest, eight, four and one double, which share the same
 * operations so that one body can be written for all of them. Lanes2 is not passed to it and
 * serves only as a step in reduce_max. The lane types have to agree on ties, NaN and operand
 * order, or a cell's value could depend on the width that computed it.
 */
#include <immintrin.h>

#include "simd/avx512/kernels_avx512.h"
#include "simd/row_kernel.h"

namespace tavelo::simd::avx512 {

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
    // Ties and NaN in either operand give q, the rule of MAXPD, so the scalar lane matches the
    // vector ones. Swapping p and q would change which value survives.
    static Vec max(Vec p, Vec q) { return p > q ? p : q; }
    static Mask ge(Vec p, Vec q) { return p >= q; }
    static Mask both(Mask p, Mask q) { return p & q; }
    static Vec select(Mask mask, Vec p, Vec q) { return mask ? p : q; }
    static double reduce_max(Vec v) { return v; }
};

// Two doubles in an XMM register (only to reduce wider vectors).
struct Lanes2 {
    using Vec = __m128d;
    static Vec max(Vec p, Vec q) { return _mm_max_pd(p, q); }
    // Lane 1 goes first and lane 0 second, so a tie resolves to lane 0.
    static double reduce_max(Vec v) {
        return Lanes1::max(_mm_cvtsd_f64(_mm_unpackhi_pd(v, v)), _mm_cvtsd_f64(v));
    }
};

// Four doubles in a YMM register, with mask registers for comparisons.
struct Lanes4 {
    using Vec = __m256d;
    using Mask = __mmask8;  // bit i set where lane i is true
    static constexpr int64_t kWidth = 4;
    // Unaligned load: a row may be read from any column, not just from multiples of 32 bytes.
    static Vec load(const double* p) { return _mm256_loadu_pd(p); }
    static void store(double* p, Vec v) { _mm256_storeu_pd(p, v); }
    static Vec splat(double v) { return _mm256_set1_pd(v); }
    static Vec add(Vec p, Vec q) { return _mm256_add_pd(p, q); }
    static Vec sub(Vec p, Vec q) { return _mm256_sub_pd(p, q); }
    static Vec max(Vec p, Vec q) { return _mm256_max_pd(p, q); }
    // Ordered comparison: a lane with NaN gives false, as >= does in Lanes1. Bits 4 to 7 of the
    // mask are zero.
    static Mask ge(Vec p, Vec q) { return _mm256_cmp_pd_mask(p, q, _CMP_GE_OQ); }
    static Mask both(Mask p, Mask q) { return static_cast<Mask>(p & q); }
    // The blend takes the value for clear bits first, hence q before p: mask 0b0101 gives p in
    // lanes 0 and 2, q in lanes 1 and 3.
    static Vec select(Mask mask, Vec p, Vec q) { return _mm256_mask_blend_pd(mask, q, p); }
    static double reduce_max(Vec v) {
        return Lanes2::reduce_max(
            Lanes2::max(_mm256_extractf128_pd(v, 1), _mm256_castpd256_pd128(v)));
    }
};

// Eight doubles in a ZMM register.
struct Lanes8 {
    using Vec = __m512d;
    using Mask = __mmask8;  // bit i set where lane i is true
    static constexpr int64_t kWidth = 8;
    static Vec load(const double* p) { return _mm512_loadu_pd(p); }
    static void store(double* p, Vec v) { _mm512_storeu_pd(p, v); }
    static Vec splat(double v) { return _mm512_set1_pd(v); }
    static Vec add(Vec p, Vec q) { return _mm512_add_pd(p, q); }
    static Vec sub(Vec p, Vec q) { return _mm512_sub_pd(p, q); }
    static Vec max(Vec p, Vec q) { return _mm512_max_pd(p, q); }
    static Mask ge(Vec p, Vec q) { return _mm512_cmp_pd_mask(p, q, _CMP_GE_OQ); }
    static Mask both(Mask p, Mask q) { return static_cast<Mask>(p & q); }
    static Vec select(Mask mask, Vec p, Vec q) { return _mm512_mask_blend_pd(mask, q, p); }
    // Halves the width at each step. For lanes 1 9 3 4 5 6 7 8, the high half against the low
    // gives 5 9 7 8, Lanes4 reduces that to 7 9, and Lanes2 returns 9.
    static double reduce_max(Vec v) {
        return Lanes4::reduce_max(
            Lanes4::max(_mm512_extractf64x4_pd(v, 1), _mm512_castpd512_pd256(v)));
    }
};

}  // namespace

double row_kernel_global(double* m_cur, double* x_cur, double* y_cur, const double* m_prev,
                         const double* x_prev, const double* y_prev, double open_a,
                         double extend_a, double open_b, double extend_b,
                         const double* subst_row, int32_t j_lo, int32_t j_hi, int32_t block) {
    return row_kernel<false, Lanes8, Lanes4, Lanes1>(m_cur, x_cur, y_cur, m_prev, x_prev, y_prev,
                                                     open_a, extend_a, open_b, extend_b,
                                                     subst_row, j_lo, j_hi, block);
}

// Differs from row_kernel_global only in the template's first argument, true here and false there.
double row_kernel_local(double* m_cur, double* x_cur, double* y_cur, const double* m_prev,
                        const double* x_prev, const double* y_prev, double open_a,
                        double extend_a, double open_b, double extend_b, const double* subst_row,
                        int32_t j_lo, int32_t j_hi, int32_t block) {
    return row_kernel<true, Lanes8, Lanes4, Lanes1>(m_cur, x_cur, y_cur, m_prev, x_prev, y_prev,
                                                    open_a, extend_a, open_b, extend_b,
                                                    subst_row, j_lo, j_hi, block);
}

}  // namespace tavelo::simd::avx512
