#pragma once

#include <emmintrin.h>

#include <cstdint>

// The vector types of the sse2 unit: 128-bit vectors of two doubles or four
// floats. Every operation is one IEEE operation per lane; max(p, q) is p
// where p > q and q otherwise (MAXPD/MAXPS with p first), so equal values
// and NaN yield q, as in the engine's scalar code; comparisons other than
// nle are ordered (false when a lane holds NaN). Masks hold all-ones or
// all-zero lanes. Pointer codes (0 M, 1 X, 2 Y, 3 start) are integer lanes as
// wide as T.
namespace tavelo::simd::sse2 {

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
    // max(p, q) for values that are not NaN and not -0.0, one of them >= +0
    // (a level with an integer maximum of this width may take it on the
    // bits; SSE2 has none, so this is the floating-point one).
    static V max_by_bits(V p, V q) { return _mm_max_pd(p, q); }
    // Lane l takes lane l - 1 of v, lane 0 takes `first`.
    static V shift_in(V v, T first) { return _mm_unpacklo_pd(_mm_set_sd(first), v); }
    static Mask lt(V p, V q) { return _mm_cmplt_pd(p, q); }
    static Mask le(V p, V q) { return _mm_cmple_pd(p, q); }
    static Mask gt(V p, V q) { return _mm_cmpgt_pd(p, q); }
    static Mask ge(V p, V q) { return _mm_cmpge_pd(p, q); }
    // Not p <= q: true where p > q or either is NaN.
    static Mask nle(V p, V q) { return _mm_cmpnle_pd(p, q); }
    static Mask eq(V p, V q) { return _mm_cmpeq_pd(p, q); }
    static Mask both(Mask p, Mask q) { return _mm_and_pd(p, q); }
    static Mask either(Mask p, Mask q) { return _mm_or_pd(p, q); }
    static Mask none() { return _mm_setzero_pd(); }
    static bool any(Mask m) { return _mm_movemask_pd(m) != 0; }
    // Bit l set when lane l is set.
    static uint32_t bits(Mask m) { return static_cast<uint32_t>(_mm_movemask_pd(m)); }
    static V select(Mask m, V if_true, V if_false) {
        return _mm_or_pd(_mm_and_pd(m, if_true), _mm_andnot_pd(m, if_false));
    }
    // Lanes 0 .. count - 1 set (0 <= count <= kLanes).
    static Mask first_lanes(int32_t count) {
        return _mm_cmplt_pd(_mm_setr_pd(0.0, 1.0), _mm_set1_pd(static_cast<T>(count)));
    }
    // The largest lane by max: lane 1 against lane 0, max(lane 1, lane 0).
    static T reduce_max(V v) {
        const T high = _mm_cvtsd_f64(_mm_unpackhi_pd(v, v));
        const T low = _mm_cvtsd_f64(v);
        return high > low ? high : low;
    }

    using Code = __m128i;  // two 64-bit lanes
    static Code code_splat(int32_t code) { return _mm_set1_epi64x(code); }
    // 2 where to_y is set, else 1 where to_x is set, else 0: a set lane is
    // -1, so -(to_y + (to_x | to_y)) is the code.
    static Code code_of(Mask to_y, Mask to_x) {
        const __m128i y = _mm_castpd_si128(to_y);
        const __m128i x_or_y = _mm_or_si128(_mm_castpd_si128(to_x), y);
        return _mm_sub_epi64(_mm_setzero_si128(), _mm_add_epi64(y, x_or_y));
    }
    static Code code_select(Mask m, Code if_true, Code if_false) {
        const __m128i lanes = _mm_castpd_si128(m);
        return _mm_or_si128(_mm_and_si128(lanes, if_true), _mm_andnot_si128(lanes, if_false));
    }
    // The codes as kLanes bytes, lane 0 first.
    static void store_codes(uint8_t* out, Code codes) {
        const __m128i low = _mm_shuffle_epi32(codes, _MM_SHUFFLE(2, 2, 2, 0));
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(low, low), low);
        const uint16_t two = static_cast<uint16_t>(_mm_cvtsi128_si32(bytes));
        __builtin_memcpy(out, &two, sizeof two);
    }
    // `code` into the bytes of the lanes that m marks (rare: corrections).
    static void store_code_where(uint8_t* out, Mask m, uint8_t code) {
        for (uint32_t set = bits(m); set != 0; set &= set - 1) out[__builtin_ctz(set)] = code;
    }
};

struct F32x4 {
    using T = float;
    using V = __m128;
    using Mask = __m128;
    static constexpr int32_t kLanes = 4;

    static V load(const T* p) { return _mm_loadu_ps(p); }
    static void store(T* p, V v) { _mm_storeu_ps(p, v); }
    static V splat(T v) { return _mm_set1_ps(v); }
    static V add(V p, V q) { return _mm_add_ps(p, q); }
    static V sub(V p, V q) { return _mm_sub_ps(p, q); }
    static V max(V p, V q) { return _mm_max_ps(p, q); }
    // max(p, q) for values that are not NaN and not -0.0, one of them >= +0
    // (a level with an integer maximum of this width may take it on the
    // bits; SSE2 has none, so this is the floating-point one).
    static V max_by_bits(V p, V q) { return _mm_max_ps(p, q); }
    static V shift_in(V v, T first) {
        const __m128 up = _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(v), 4));
        return _mm_move_ss(up, _mm_set_ss(first));
    }
    static Mask lt(V p, V q) { return _mm_cmplt_ps(p, q); }
    static Mask le(V p, V q) { return _mm_cmple_ps(p, q); }
    static Mask gt(V p, V q) { return _mm_cmpgt_ps(p, q); }
    static Mask ge(V p, V q) { return _mm_cmpge_ps(p, q); }
    static Mask nle(V p, V q) { return _mm_cmpnle_ps(p, q); }
    static Mask eq(V p, V q) { return _mm_cmpeq_ps(p, q); }
    static Mask both(Mask p, Mask q) { return _mm_and_ps(p, q); }
    static Mask either(Mask p, Mask q) { return _mm_or_ps(p, q); }
    static Mask none() { return _mm_setzero_ps(); }
    static bool any(Mask m) { return _mm_movemask_ps(m) != 0; }
    static uint32_t bits(Mask m) { return static_cast<uint32_t>(_mm_movemask_ps(m)); }
    static V select(Mask m, V if_true, V if_false) {
        return _mm_or_ps(_mm_and_ps(m, if_true), _mm_andnot_ps(m, if_false));
    }
    static Mask first_lanes(int32_t count) {
        return _mm_cmplt_ps(_mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f),
                            _mm_set1_ps(static_cast<T>(count)));
    }

    using Code = __m128i;  // four 32-bit lanes
    static Code code_splat(int32_t code) { return _mm_set1_epi32(code); }
    static Code code_of(Mask to_y, Mask to_x) {
        const __m128i y = _mm_castps_si128(to_y);
        const __m128i x_or_y = _mm_or_si128(_mm_castps_si128(to_x), y);
        return _mm_sub_epi32(_mm_setzero_si128(), _mm_add_epi32(y, x_or_y));
    }
    static Code code_select(Mask m, Code if_true, Code if_false) {
        const __m128i lanes = _mm_castps_si128(m);
        return _mm_or_si128(_mm_and_si128(lanes, if_true), _mm_andnot_si128(lanes, if_false));
    }
    static void store_codes(uint8_t* out, Code codes) {
        const __m128i words = _mm_packs_epi32(codes, codes);
        const int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
        __builtin_memcpy(out, &bytes, sizeof bytes);
    }
    // `code` into the bytes of the lanes that m marks (rare: corrections).
    static void store_code_where(uint8_t* out, Mask m, uint8_t code) {
        for (uint32_t set = bits(m); set != 0; set &= set - 1) out[__builtin_ctz(set)] = code;
    }
};

}  // namespace tavelo::simd::sse2
