#include <emmintrin.h>

#include "simd/row_kernel.h"
#include "simd/sse2/kernels_sse2.h"

namespace tavelo::simd::sse2 {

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
    static Vec max(Vec p, Vec q) { return p > q ? p : q; }
    static Mask ge(Vec p, Vec q) { return p >= q; }
    static Mask both(Mask p, Mask q) { return p & q; }
    static Vec select(Mask mask, Vec p, Vec q) { return mask ? p : q; }
    static double reduce_max(Vec v) { return v; }
};

// Two doubles, one per 64-bit lane of an XMM register.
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
    static Mask ge(Vec p, Vec q) { return _mm_cmpge_pd(p, q); }
    static Mask both(Mask p, Mask q) { return _mm_and_pd(p, q); }
    static Vec select(Mask mask, Vec p, Vec q) {
        return _mm_or_pd(_mm_and_pd(mask, p), _mm_andnot_pd(mask, q));
    }
    static double reduce_max(Vec v) {
        return Lanes1::max(_mm_cvtsd_f64(_mm_unpackhi_pd(v, v)), _mm_cvtsd_f64(v));
    }
};

}  // namespace

double row_kernel_global(double* m_cur, double* x_cur, double* y_cur, const double* m_prev,
                         const double* x_prev, const double* y_prev, double open_a,
                         double extend_a, double open_b, double extend_b,
                         const double* subst_row, int32_t j_lo, int32_t j_hi, int32_t block) {
    return row_kernel<false, Lanes2, Lanes1>(m_cur, x_cur, y_cur, m_prev, x_prev, y_prev, open_a,
                                             extend_a, open_b, extend_b, subst_row, j_lo, j_hi,
                                             block);
}

double row_kernel_local(double* m_cur, double* x_cur, double* y_cur, const double* m_prev,
                        const double* x_prev, const double* y_prev, double open_a,
                        double extend_a, double open_b, double extend_b, const double* subst_row,
                        int32_t j_lo, int32_t j_hi, int32_t block) {
    return row_kernel<true, Lanes2, Lanes1>(m_cur, x_cur, y_cur, m_prev, x_prev, y_prev, open_a,
                                            extend_a, open_b, extend_b, subst_row, j_lo, j_hi,
                                            block);
}

}  // namespace tavelo::simd::sse2
