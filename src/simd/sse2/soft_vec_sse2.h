#pragma once

#include <emmintrin.h>

#include <cstdint>

// The two-lane double vector of the sse2 soft kernels: every operation the
// template bodies in simd/ use. Masks are vectors whose lanes are all ones
// (true) or all zeros; sse2 has no gather, so table reads go lane by lane.
namespace tavelo::simd::sse2 {

struct SoftVec {
    using D = __m128d;
    using I = __m128i;
    using Mask = __m128d;
    static constexpr int kLanes = 2;
    static constexpr bool kHasScalef = false;

    static D set1(double v) { return _mm_set1_pd(v); }
    static D load(const double* p) { return _mm_loadu_pd(p); }
    static void store(double* p, D v) { _mm_storeu_pd(p, v); }
    static D add(D a, D b) { return _mm_add_pd(a, b); }
    static D sub(D a, D b) { return _mm_sub_pd(a, b); }
    static D mul(D a, D b) { return _mm_mul_pd(a, b); }
    // MAXPD and MINPD: a > b ? a : b and a < b ? a : b per lane, NaN and
    // ties giving b, as the scalar MAXSD and MINSD.
    static D max(D a, D b) { return _mm_max_pd(a, b); }
    static D min(D a, D b) { return _mm_min_pd(a, b); }
    static D bit_and(D a, D b) { return _mm_and_pd(a, b); }

    // Ordered comparisons: false when either lane is NaN.
    static Mask eq(D a, D b) { return _mm_cmpeq_pd(a, b); }
    static Mask lt(D a, D b) { return _mm_cmplt_pd(a, b); }
    static Mask le(D a, D b) { return _mm_cmple_pd(a, b); }
    static Mask gt(D a, D b) { return _mm_cmpgt_pd(a, b); }
    static Mask ge(D a, D b) { return _mm_cmpge_pd(a, b); }
    static Mask is_nan(D a) { return _mm_cmpunord_pd(a, a); }
    static Mask mask_and(Mask a, Mask b) { return _mm_and_pd(a, b); }
    static Mask mask_or(Mask a, Mask b) { return _mm_or_pd(a, b); }
    static Mask mask_not(Mask a) { return _mm_xor_pd(a, _mm_castsi128_pd(_mm_set1_epi32(-1))); }
    static bool all(Mask a) { return _mm_movemask_pd(a) == 0x3; }
    static bool any(Mask a) { return _mm_movemask_pd(a) != 0; }
    static bool lane(Mask a, int l) { return ((_mm_movemask_pd(a) >> l) & 1) != 0; }
    // if_true where the mask is set, if_false elsewhere.
    static D select(Mask m, D if_true, D if_false) {
        return _mm_or_pd(_mm_and_pd(m, if_true), _mm_andnot_pd(m, if_false));
    }

    static I bits(D a) { return _mm_castpd_si128(a); }
    static D from_bits(I a) { return _mm_castsi128_pd(a); }
    static I iset1(int64_t v) { return _mm_set1_epi64x(v); }
    static I iadd(I a, I b) { return _mm_add_epi64(a, b); }
    static I isub(I a, I b) { return _mm_sub_epi64(a, b); }
    static I iand(I a, I b) { return _mm_and_si128(a, b); }
    static I ixor(I a, I b) { return _mm_xor_si128(a, b); }
    // Equal 64-bit lanes: sse2 compares 32-bit halves, so a lane is set
    // where both of its halves compare equal.
    static Mask ieq(I a, I b) {
        const __m128i halves = _mm_cmpeq_epi32(a, b);
        return _mm_castsi128_pd(
            _mm_and_si128(halves, _mm_shuffle_epi32(halves, _MM_SHUFFLE(2, 3, 0, 1))));
    }
    template <int kShift>
    static I srl(I a) { return _mm_srli_epi64(a, kShift); }
    template <int kShift>
    static I sll(I a) { return _mm_slli_epi64(a, kShift); }
    // base[index] per lane, index counted in doubles.
    static D gather(const double* base, I index) {
        const int64_t low = _mm_cvtsi128_si64(index);
        const int64_t high = _mm_cvtsi128_si64(_mm_unpackhi_epi64(index, index));
        return _mm_loadh_pd(_mm_load_sd(base + low), base + high);
    }

    // Entries of two doubles (table + 2 * index): their first and second
    // members per lane.
    static void lookup_pairs(const double* table, I index, D& first, D& second) {
        const D low = _mm_loadu_pd(table + 2 * _mm_cvtsi128_si64(index));
        const D high = _mm_loadu_pd(table + 2 * _mm_cvtsi128_si64(_mm_unpackhi_epi64(index, index)));
        first = _mm_unpacklo_pd(low, high);
        second = _mm_unpackhi_pd(low, high);
    }

    // Entries of four doubles (table + 4 * index): their first three
    // members per lane.
    static void lookup_triples(const double* table, I index, D& first, D& second, D& third) {
        const double* low = table + 4 * _mm_cvtsi128_si64(index);
        const double* high = table + 4 * _mm_cvtsi128_si64(_mm_unpackhi_epi64(index, index));
        const D low_01 = _mm_loadu_pd(low);
        const D high_01 = _mm_loadu_pd(high);
        first = _mm_unpacklo_pd(low_01, high_01);
        second = _mm_unpackhi_pd(low_01, high_01);
        third = _mm_loadh_pd(_mm_load_sd(low + 2), high + 2);
    }

    // Entries of four doubles (table + 4 * index): all four members per lane.
    static void lookup_quads(const double* table, I index, D& first, D& second, D& third,
                             D& fourth) {
        const double* low = table + 4 * _mm_cvtsi128_si64(index);
        const double* high = table + 4 * _mm_cvtsi128_si64(_mm_unpackhi_epi64(index, index));
        const D low_01 = _mm_loadu_pd(low);
        const D high_01 = _mm_loadu_pd(high);
        const D low_23 = _mm_loadu_pd(low + 2);
        const D high_23 = _mm_loadu_pd(high + 2);
        first = _mm_unpacklo_pd(low_01, high_01);
        second = _mm_unpackhi_pd(low_01, high_01);
        third = _mm_unpacklo_pd(low_23, high_23);
        fourth = _mm_unpackhi_pd(low_23, high_23);
    }

    // [first, v0]: the vector moved up one lane.
    static D shift_in(D v, double first) { return _mm_unpacklo_pd(_mm_set_sd(first), v); }
    static I ishift_in(I v, int64_t first) {
        return _mm_unpacklo_epi64(_mm_cvtsi64_si128(first), v);
    }
    // [prev[1], v0]: v moved up one lane, prev's last lane entering.
    static D shift_from(D v, D prev) { return _mm_shuffle_pd(prev, v, 1); }
    static I ishift_from(I v, I prev) {
        return _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(prev), _mm_castsi128_pd(v), 1));
    }
};

}  // namespace tavelo::simd::sse2
