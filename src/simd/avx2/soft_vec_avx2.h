#pragma once

#include <immintrin.h>

#include <cstdint>

// The four-lane double vector of the avx2 soft kernels: every operation the
// template bodies in simd/ use, one intrinsic each where the level has one.
// Masks are vectors whose lanes are all ones (true) or all zeros.
namespace tavelo::simd::avx2 {

struct SoftVec {
    using D = __m256d;
    using I = __m256i;
    using Mask = __m256d;
    static constexpr int kLanes = 4;
    static constexpr bool kHasScalef = false;

    static D set1(double v) { return _mm256_set1_pd(v); }
    static D load(const double* p) { return _mm256_loadu_pd(p); }
    static void store(double* p, D v) { _mm256_storeu_pd(p, v); }
    static D add(D a, D b) { return _mm256_add_pd(a, b); }
    static D sub(D a, D b) { return _mm256_sub_pd(a, b); }
    static D mul(D a, D b) { return _mm256_mul_pd(a, b); }
    // MAXPD and MINPD: a > b ? a : b and a < b ? a : b per lane, NaN and
    // ties giving b, as the scalar MAXSD and MINSD.
    static D max(D a, D b) { return _mm256_max_pd(a, b); }
    static D min(D a, D b) { return _mm256_min_pd(a, b); }
    static D bit_and(D a, D b) { return _mm256_and_pd(a, b); }

    // Ordered comparisons: false when either lane is NaN.
    static Mask eq(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
    static Mask lt(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
    static Mask le(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_LE_OQ); }
    static Mask gt(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
    static Mask ge(D a, D b) { return _mm256_cmp_pd(a, b, _CMP_GE_OQ); }
    static Mask is_nan(D a) { return _mm256_cmp_pd(a, a, _CMP_UNORD_Q); }
    static Mask mask_and(Mask a, Mask b) { return _mm256_and_pd(a, b); }
    static Mask mask_or(Mask a, Mask b) { return _mm256_or_pd(a, b); }
    static Mask mask_not(Mask a) {
        return _mm256_xor_pd(a, _mm256_castsi256_pd(_mm256_set1_epi64x(-1)));
    }
    static bool all(Mask a) { return _mm256_movemask_pd(a) == 0xf; }
    static bool any(Mask a) { return _mm256_movemask_pd(a) != 0; }
    static bool lane(Mask a, int l) { return ((_mm256_movemask_pd(a) >> l) & 1) != 0; }
    // if_true where the mask is set, if_false elsewhere.
    static D select(Mask m, D if_true, D if_false) { return _mm256_blendv_pd(if_false, if_true, m); }

    static I bits(D a) { return _mm256_castpd_si256(a); }
    static D from_bits(I a) { return _mm256_castsi256_pd(a); }
    static I iset1(int64_t v) { return _mm256_set1_epi64x(v); }
    static I iadd(I a, I b) { return _mm256_add_epi64(a, b); }
    static I isub(I a, I b) { return _mm256_sub_epi64(a, b); }
    static I iand(I a, I b) { return _mm256_and_si256(a, b); }
    static I ixor(I a, I b) { return _mm256_xor_si256(a, b); }
    static Mask ieq(I a, I b) { return _mm256_castsi256_pd(_mm256_cmpeq_epi64(a, b)); }
    template <int kShift>
    static I srl(I a) { return _mm256_srli_epi64(a, kShift); }
    template <int kShift>
    static I sll(I a) { return _mm256_slli_epi64(a, kShift); }
    // base[index] per lane, index counted in doubles: lane by lane loads,
    // which run faster than the gather instruction.
    [[gnu::always_inline]]
    static D gather(const double* base, I index) {
        alignas(32) int64_t at[4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(at), index);
        const auto two = [&](int l) {
            return _mm_loadh_pd(_mm_load_sd(base + at[l]), base + at[l + 1]);
        };
        return _mm256_insertf128_pd(_mm256_castpd128_pd256(two(0)), two(2), 1);
    }

    // Entries of two doubles (table + 2 * index): their first and second
    // members per lane. Lane by lane loads and a transpose: gathers are
    // slower than the loads.
    static void lookup_pairs(const double* table, I index, D& first, D& second) {
        alignas(32) int64_t at[4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(at), index);
        const auto pair = [&](int l) { return _mm_loadu_pd(table + 2 * at[l]); };
        const D even = _mm256_insertf128_pd(_mm256_castpd128_pd256(pair(0)), pair(2), 1);
        const D odd = _mm256_insertf128_pd(_mm256_castpd128_pd256(pair(1)), pair(3), 1);
        first = _mm256_unpacklo_pd(even, odd);
        second = _mm256_unpackhi_pd(even, odd);
    }

    // Entries of four doubles (table + 4 * index): all four members per lane.
    static void lookup_quads(const double* table, I index, D& first, D& second, D& third,
                             D& fourth) {
        alignas(32) int64_t at[4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(at), index);
        const D r0 = _mm256_loadu_pd(table + 4 * at[0]);
        const D r1 = _mm256_loadu_pd(table + 4 * at[1]);
        const D r2 = _mm256_loadu_pd(table + 4 * at[2]);
        const D r3 = _mm256_loadu_pd(table + 4 * at[3]);
        const D low_01 = _mm256_unpacklo_pd(r0, r1);
        const D high_01 = _mm256_unpackhi_pd(r0, r1);
        const D low_23 = _mm256_unpacklo_pd(r2, r3);
        const D high_23 = _mm256_unpackhi_pd(r2, r3);
        first = _mm256_permute2f128_pd(low_01, low_23, 0x20);
        second = _mm256_permute2f128_pd(high_01, high_23, 0x20);
        third = _mm256_permute2f128_pd(low_01, low_23, 0x31);
        fourth = _mm256_permute2f128_pd(high_01, high_23, 0x31);
    }

    // Entries of four doubles (table + 4 * index): their first three
    // members per lane (lookup_quads with its fourth member unused, which
    // the compiler drops once the call is inlined).
    static void lookup_triples(const double* table, I index, D& first, D& second, D& third) {
        D unused;
        lookup_quads(table, index, first, second, third, unused);
    }

    // [first, v0, v1, v2]: the vector moved up one lane.
    static D shift_in(D v, double first) {
        const D rotated = _mm256_permute4x64_pd(v, _MM_SHUFFLE(2, 1, 0, 3));
        return _mm256_blend_pd(rotated, _mm256_set1_pd(first), 1);
    }
    static I ishift_in(I v, int64_t first) {
        const I rotated = _mm256_permute4x64_epi64(v, _MM_SHUFFLE(2, 1, 0, 3));
        return _mm256_blend_epi32(rotated, _mm256_set1_epi64x(first), 3);
    }
    // [prev[3], v0, v1, v2]: v moved up one lane, prev's last lane entering.
    static D shift_from(D v, D prev) {
        return _mm256_blend_pd(_mm256_permute4x64_pd(v, _MM_SHUFFLE(2, 1, 0, 3)),
                               _mm256_permute4x64_pd(prev, _MM_SHUFFLE(2, 1, 0, 3)), 1);
    }
    static I ishift_from(I v, I prev) {
        return _mm256_blend_epi32(_mm256_permute4x64_epi64(v, _MM_SHUFFLE(2, 1, 0, 3)),
                                  _mm256_permute4x64_epi64(prev, _MM_SHUFFLE(2, 1, 0, 3)), 3);
    }
};

}  // namespace tavelo::simd::avx2
