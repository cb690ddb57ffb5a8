#pragma once

#include <cstdint>

#include "simd/avx512/intrinsics_avx512.h"

// The vector types of the avx512 unit: 512-bit vectors of eight doubles or
// sixteen floats, and the 256-bit vector of four doubles that the row kernels
// step down to, all with mask registers. Every operation is one IEEE
// operation per lane; max(p, q) is p where p > q and q otherwise
// (VMAXPD/VMAXPS with p first), so equal values and NaN yield q, as in the
// engine's scalar code; comparisons other than nle are ordered and quiet
// (false when a lane holds NaN). Pointer codes (0 M, 1 X, 2 Y, 3 start) are
// stored one byte per lane, lane 0 first.
namespace tavelo::simd::avx512 {

// Four doubles in a YMM register, comparisons into mask registers: the row
// kernels' step after the eight-double one, with the operations they use
// only.
struct F64x4 {
    using T = double;
    using V = __m256d;
    using Mask = __mmask8;  // bits 0 .. 3
    static constexpr int32_t kLanes = 4;

    static V load(const T* p) { return _mm256_loadu_pd(p); }
    static void store(T* p, V v) { _mm256_storeu_pd(p, v); }
    static V splat(T v) { return _mm256_set1_pd(v); }
    static V add(V p, V q) { return _mm256_add_pd(p, q); }
    static V sub(V p, V q) { return _mm256_sub_pd(p, q); }
    static V max(V p, V q) { return _mm256_max_pd(p, q); }
    static Mask ge(V p, V q) { return _mm256_cmp_pd_mask(p, q, _CMP_GE_OQ); }
    static Mask both(Mask p, Mask q) { return static_cast<Mask>(p & q); }
    static V select(Mask m, V if_true, V if_false) {
        return _mm256_mask_blend_pd(m, if_false, if_true);
    }
    // The largest lane by max: the high half against the low half, then
    // lane 1 against lane 0 of that.
    static T reduce_max(V v) {
        const __m128d half = _mm_max_pd(_mm256_extractf128_pd(v, 1), _mm256_castpd256_pd128(v));
        const T high = _mm_cvtsd_f64(_mm_unpackhi_pd(half, half));
        const T low = _mm_cvtsd_f64(half);
        return high > low ? high : low;
    }
};

struct F64x8 {
    using T = double;
    using V = __m512d;
    using Mask = __mmask8;
    static constexpr int32_t kLanes = 8;

    static V load(const T* p) { return _mm512_loadu_pd(p); }
    static void store(T* p, V v) { _mm512_storeu_pd(p, v); }
    static V splat(T v) { return _mm512_set1_pd(v); }
    static V add(V p, V q) { return _mm512_add_pd(p, q); }
    static V sub(V p, V q) { return _mm512_sub_pd(p, q); }
    static V max(V p, V q) { return _mm512_max_pd(p, q); }
    // max(p, q) for values that are not NaN and not -0.0, one of them >= +0:
    // then the order of their bits read as signed integers is theirs, so the
    // integer maximum gives it, on the integer units, which the
    // floating-point adds and maxima leave idle.
    static V max_by_bits(V p, V q) {
        return _mm512_castsi512_pd(
            _mm512_max_epi64(_mm512_castpd_si512(p), _mm512_castpd_si512(q)));
    }
    // Lane l takes lane l - 1 of v, lane 0 takes `first` (index 8: lane 0
    // of the second table).
    static V shift_in(V v, T first) {
        return _mm512_permutex2var_pd(v, _mm512_setr_epi64(8, 0, 1, 2, 3, 4, 5, 6),
                                      _mm512_set1_pd(first));
    }
    static Mask lt(V p, V q) { return _mm512_cmp_pd_mask(p, q, _CMP_LT_OQ); }
    static Mask le(V p, V q) { return _mm512_cmp_pd_mask(p, q, _CMP_LE_OQ); }
    static Mask gt(V p, V q) { return _mm512_cmp_pd_mask(p, q, _CMP_GT_OQ); }
    static Mask ge(V p, V q) { return _mm512_cmp_pd_mask(p, q, _CMP_GE_OQ); }
    // Not p <= q: true where p > q or either is NaN.
    static Mask nle(V p, V q) { return _mm512_cmp_pd_mask(p, q, _CMP_NLE_UQ); }
    static Mask eq(V p, V q) { return _mm512_cmp_pd_mask(p, q, _CMP_EQ_OQ); }
    static Mask both(Mask p, Mask q) { return static_cast<Mask>(p & q); }
    static Mask either(Mask p, Mask q) { return static_cast<Mask>(p | q); }
    static Mask none() { return 0; }
    static bool any(Mask m) { return m != 0; }
    // Bit l set when lane l is set.
    static uint32_t bits(Mask m) { return m; }
    static V select(Mask m, V if_true, V if_false) {
        return _mm512_mask_blend_pd(m, if_false, if_true);
    }
    // Lanes 0 .. count - 1 set (0 <= count <= kLanes).
    static Mask first_lanes(int32_t count) {
        return static_cast<Mask>((uint32_t{1} << count) - 1);
    }
    // The largest lane by max: the high half against the low half, then on
    // down as F64x4 does.
    static T reduce_max(V v) {
        return F64x4::reduce_max(
            F64x4::max(_mm512_extractf64x4_pd(v, 1), _mm512_castpd512_pd256(v)));
    }

    // Eight 16-bit lanes, so that the blends take the compares' 8-bit masks
    // as they are.
    using Code = __m128i;
    static Code code_splat(int32_t code) { return _mm_set1_epi16(static_cast<short>(code)); }
    // 2 where to_y is set, else 1 where to_x is set, else 0.
    static Code code_of(Mask to_y, Mask to_x) {
        const __m128i x = _mm_maskz_mov_epi16(to_x, _mm_set1_epi16(1));
        return _mm_mask_blend_epi16(to_y, x, _mm_set1_epi16(2));
    }
    static Code code_select(Mask m, Code if_true, Code if_false) {
        return _mm_mask_blend_epi16(m, if_false, if_true);
    }
    static void store_codes(uint8_t* out, Code codes) {
        const __m128i bytes = _mm_cvtepi16_epi8(codes);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
    }
    // `code` into the bytes of the lanes that m marks.
    static void store_code_where(uint8_t* out, Mask m, uint8_t code) {
        _mm_mask_storeu_epi8(out, m, _mm_set1_epi8(static_cast<char>(code)));
    }
};

struct F32x16 {
    using T = float;
    using V = __m512;
    using Mask = __mmask16;
    static constexpr int32_t kLanes = 16;

    static V load(const T* p) { return _mm512_loadu_ps(p); }
    static void store(T* p, V v) { _mm512_storeu_ps(p, v); }
    static V splat(T v) { return _mm512_set1_ps(v); }
    static V add(V p, V q) { return _mm512_add_ps(p, q); }
    static V sub(V p, V q) { return _mm512_sub_ps(p, q); }
    static V max(V p, V q) { return _mm512_max_ps(p, q); }
    // max(p, q) for values that are not NaN and not -0.0, one of them >= +0:
    // then the order of their bits read as signed integers is theirs, so the
    // integer maximum gives it, on the integer units, which the
    // floating-point adds and maxima leave idle.
    static V max_by_bits(V p, V q) {
        return _mm512_castsi512_ps(
            _mm512_max_epi32(_mm512_castps_si512(p), _mm512_castps_si512(q)));
    }
    static V shift_in(V v, T first) {
        const __m512i up =
            _mm512_setr_epi32(16, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14);
        return _mm512_permutex2var_ps(v, up, _mm512_set1_ps(first));
    }
    static Mask lt(V p, V q) { return _mm512_cmp_ps_mask(p, q, _CMP_LT_OQ); }
    static Mask le(V p, V q) { return _mm512_cmp_ps_mask(p, q, _CMP_LE_OQ); }
    static Mask gt(V p, V q) { return _mm512_cmp_ps_mask(p, q, _CMP_GT_OQ); }
    static Mask ge(V p, V q) { return _mm512_cmp_ps_mask(p, q, _CMP_GE_OQ); }
    static Mask nle(V p, V q) { return _mm512_cmp_ps_mask(p, q, _CMP_NLE_UQ); }
    static Mask eq(V p, V q) { return _mm512_cmp_ps_mask(p, q, _CMP_EQ_OQ); }
    static Mask both(Mask p, Mask q) { return static_cast<Mask>(p & q); }
    static Mask either(Mask p, Mask q) { return static_cast<Mask>(p | q); }
    static Mask none() { return 0; }
    static bool any(Mask m) { return m != 0; }
    static uint32_t bits(Mask m) { return m; }
    static V select(Mask m, V if_true, V if_false) {
        return _mm512_mask_blend_ps(m, if_false, if_true);
    }
    static Mask first_lanes(int32_t count) {
        return static_cast<Mask>((uint32_t{1} << count) - 1);
    }

    using Code = __m128i;  // bytes 0 .. 15
    static Code code_splat(int32_t code) { return _mm_set1_epi8(static_cast<char>(code)); }
    static Code code_of(Mask to_y, Mask to_x) {
        const __m128i x = _mm_maskz_mov_epi8(to_x, _mm_set1_epi8(1));
        return _mm_mask_blend_epi8(to_y, x, _mm_set1_epi8(2));
    }
    static Code code_select(Mask m, Code if_true, Code if_false) {
        return _mm_mask_blend_epi8(m, if_false, if_true);
    }
    static void store_codes(uint8_t* out, Code codes) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), codes);
    }
    static void store_code_where(uint8_t* out, Mask m, uint8_t code) {
        _mm_mask_storeu_epi8(out, m, _mm_set1_epi8(static_cast<char>(code)));
    }
};

}  // namespace tavelo::simd::avx512
