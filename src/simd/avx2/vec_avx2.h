#pragma once

#include <immintrin.h>

#include <cstdint>

// The vector types of the avx2 unit: 256-bit vectors of four doubles or
// eight floats, and the 128-bit vector of two doubles that the row kernels
// step down to. Every operation is one IEEE operation per lane; max(p, q) is
// p where p > q and q otherwise (VMAXPD/VMAXPS with p first), so equal values
// and NaN yield q, as in the engine's scalar code; comparisons other than nle
// are ordered and quiet (false when a lane holds NaN). Masks hold all-ones or
// all-zero lanes.
// Pointer codes (0 M, 1 X, 2 Y, 3 start) are integer lanes as wide as T.
namespace tavelo::simd::avx2 {

// Two doubles in an XMM register (VEX-encoded): the row kernels' step after
// the four-double one, with the operations they use only.
struct F64x2 {
    using T = double;
    using V = __m128d;
    using Mask = __m128d;
    static constexpr int32_t kLanes = 2;

    static V load(const T* p) { return _mm_loadu_pd(p); }
    static void store(T* p, V v) { _mm_storeu_pd(p, v); }
    static V splat(T v) { return _mm_set1_pd(v); }
    static V add(V p, V q) { return _mm_add_pd(p, q); }
    static V sub(V p, V q) { return _mm_sub_pd(p, q); }
    static V max(V p, V q) { return _mm_max_pd(p, q); }
    static Mask ge(V p, V q) { return _mm_cmp_pd(p, q, _CMP_GE_OQ); }
    static Mask both(Mask p, Mask q) { return _mm_and_pd(p, q); }
    static V select(Mask m, V if_true, V if_false) { return _mm_blendv_pd(if_false, if_true, m); }
    // The largest lane by max: lane 1 against lane 0, max(lane 1, lane 0).
    static T reduce_max(V v) {
        const T high = _mm_cvtsd_f64(_mm_unpackhi_pd(v, v));
        const T low = _mm_cvtsd_f64(v);
        return high > low ? high : low;
    }
};

struct F64x4 {
    using T = double;
    using V = __m256d;
    using Mask = __m256d;
    static constexpr int32_t kLanes = 4;

    static V load(const T* p) { return _mm256_loadu_pd(p); }
    static void store(T* p, V v) { _mm256_storeu_pd(p, v); }
    static V splat(T v) { return _mm256_set1_pd(v); }
    static V add(V p, V q) { return _mm256_add_pd(p, q); }
    static V sub(V p, V q) { return _mm256_sub_pd(p, q); }
    static V max(V p, V q) { return _mm256_max_pd(p, q); }
    // max(p, q) for values that are not NaN and not -0.0, one of them >= +0
    // (the float type takes the integer maximum of the bits there; AVX2 has
    // no 64-bit integer maximum, and its compare-and-blend is no cheaper).
    static V max_by_bits(V p, V q) { return _mm256_max_pd(p, q); }
    // Lane l takes lane l - 1 of v, lane 0 takes `first`.
    static V shift_in(V v, T first) {
        return _mm256_blend_pd(_mm256_permute4x64_pd(v, _MM_SHUFFLE(2, 1, 0, 0)),
                               _mm256_set1_pd(first), 0x1);
    }
    static Mask lt(V p, V q) { return _mm256_cmp_pd(p, q, _CMP_LT_OQ); }
    static Mask le(V p, V q) { return _mm256_cmp_pd(p, q, _CMP_LE_OQ); }
    static Mask gt(V p, V q) { return _mm256_cmp_pd(p, q, _CMP_GT_OQ); }
    static Mask ge(V p, V q) { return _mm256_cmp_pd(p, q, _CMP_GE_OQ); }
    // Not p <= q: true where p > q or either is NaN.
    static Mask nle(V p, V q) { return _mm256_cmp_pd(p, q, _CMP_NLE_UQ); }
    static Mask eq(V p, V q) { return _mm256_cmp_pd(p, q, _CMP_EQ_OQ); }
    static Mask both(Mask p, Mask q) { return _mm256_and_pd(p, q); }
    static Mask either(Mask p, Mask q) { return _mm256_or_pd(p, q); }
    static Mask none() { return _mm256_setzero_pd(); }
    static bool any(Mask m) { return _mm256_movemask_pd(m) != 0; }
    // Bit l set when lane l is set.
    static uint32_t bits(Mask m) { return static_cast<uint32_t>(_mm256_movemask_pd(m)); }
    static V select(Mask m, V if_true, V if_false) {
        return _mm256_blendv_pd(if_false, if_true, m);
    }
    // Lanes 0 .. count - 1 set (0 <= count <= kLanes).
    static Mask first_lanes(int32_t count) {
        return _mm256_cmp_pd(_mm256_setr_pd(0.0, 1.0, 2.0, 3.0),
                             _mm256_set1_pd(static_cast<T>(count)), _CMP_LT_OQ);
    }
    // The largest lane by max: the high half against the low half, then
    // lane 1 against lane 0 of that.
    static T reduce_max(V v) {
        return F64x2::reduce_max(
            F64x2::max(_mm256_extractf128_pd(v, 1), _mm256_castpd256_pd128(v)));
    }

    using Code = __m256i;  // four 64-bit lanes
    static Code code_splat(int32_t code) { return _mm256_set1_epi64x(code); }
    // 2 where to_y is set, else 1 where to_x is set, else 0.
    static Code code_of(Mask to_y, Mask to_x) {
        const __m256i x = _mm256_and_si256(_mm256_castpd_si256(to_x), _mm256_set1_epi64x(1));
        return _mm256_blendv_epi8(x, _mm256_set1_epi64x(2), _mm256_castpd_si256(to_y));
    }
    static Code code_select(Mask m, Code if_true, Code if_false) {
        return _mm256_blendv_epi8(if_false, if_true, _mm256_castpd_si256(m));
    }
    // The codes as kLanes bytes, lane 0 first.
    static void store_codes(uint8_t* out, Code codes) {
        const __m128i low = _mm256_castsi256_si128(
            _mm256_permutevar8x32_epi32(codes, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(low, low), low);
        const int32_t four = _mm_cvtsi128_si32(bytes);
        __builtin_memcpy(out, &four, sizeof four);
    }
    // `code` into the bytes of the lanes that m marks (rare: corrections).
    static void store_code_where(uint8_t* out, Mask m, uint8_t code) {
        for (uint32_t set = bits(m); set != 0; set &= set - 1) out[__builtin_ctz(set)] = code;
    }
};

struct F32x8 {
    using T = float;
    using V = __m256;
    using Mask = __m256;
    static constexpr int32_t kLanes = 8;

    static V load(const T* p) { return _mm256_loadu_ps(p); }
    static void store(T* p, V v) { _mm256_storeu_ps(p, v); }
    static V splat(T v) { return _mm256_set1_ps(v); }
    static V add(V p, V q) { return _mm256_add_ps(p, q); }
    static V sub(V p, V q) { return _mm256_sub_ps(p, q); }
    static V max(V p, V q) { return _mm256_max_ps(p, q); }
    // max(p, q) for values that are not NaN and not -0.0, one of them >= +0:
    // then the order of their bits read as signed integers is theirs, so the
    // integer maximum gives it, on the integer units, which the
    // floating-point adds and maxima leave idle.
    static V max_by_bits(V p, V q) {
        return _mm256_castsi256_ps(
            _mm256_max_epi32(_mm256_castps_si256(p), _mm256_castps_si256(q)));
    }
    static V shift_in(V v, T first) {
        const __m256i up = _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6);
        return _mm256_blend_ps(_mm256_permutevar8x32_ps(v, up), _mm256_set1_ps(first), 0x1);
    }
    static Mask lt(V p, V q) { return _mm256_cmp_ps(p, q, _CMP_LT_OQ); }
    static Mask le(V p, V q) { return _mm256_cmp_ps(p, q, _CMP_LE_OQ); }
    static Mask gt(V p, V q) { return _mm256_cmp_ps(p, q, _CMP_GT_OQ); }
    static Mask ge(V p, V q) { return _mm256_cmp_ps(p, q, _CMP_GE_OQ); }
    static Mask nle(V p, V q) { return _mm256_cmp_ps(p, q, _CMP_NLE_UQ); }
    static Mask eq(V p, V q) { return _mm256_cmp_ps(p, q, _CMP_EQ_OQ); }
    static Mask both(Mask p, Mask q) { return _mm256_and_ps(p, q); }
    static Mask either(Mask p, Mask q) { return _mm256_or_ps(p, q); }
    static Mask none() { return _mm256_setzero_ps(); }
    static bool any(Mask m) { return _mm256_movemask_ps(m) != 0; }
    static uint32_t bits(Mask m) { return static_cast<uint32_t>(_mm256_movemask_ps(m)); }
    static V select(Mask m, V if_true, V if_false) {
        return _mm256_blendv_ps(if_false, if_true, m);
    }
    static Mask first_lanes(int32_t count) {
        return _mm256_cmp_ps(_mm256_setr_ps(0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f),
                             _mm256_set1_ps(static_cast<T>(count)), _CMP_LT_OQ);
    }

    using Code = __m256i;  // eight 32-bit lanes
    static Code code_splat(int32_t code) { return _mm256_set1_epi32(code); }
    static Code code_of(Mask to_y, Mask to_x) {
        const __m256i x = _mm256_and_si256(_mm256_castps_si256(to_x), _mm256_set1_epi32(1));
        return _mm256_blendv_epi8(x, _mm256_set1_epi32(2), _mm256_castps_si256(to_y));
    }
    static Code code_select(Mask m, Code if_true, Code if_false) {
        return _mm256_blendv_epi8(if_false, if_true, _mm256_castps_si256(m));
    }
    static void store_codes(uint8_t* out, Code codes) {
        const __m128i words =
            _mm_packs_epi32(_mm256_castsi256_si128(codes), _mm256_extracti128_si256(codes, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
    }
    // `code` into the bytes of the lanes that m marks (rare: corrections).
    static void store_code_where(uint8_t* out, Mask m, uint8_t code) {
        for (uint32_t set = bits(m); set != 0; set &= set - 1) out[__builtin_ctz(set)] = code;
    }
};

}  // namespace tavelo::simd::avx2
