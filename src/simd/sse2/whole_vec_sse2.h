#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "simd/sse2/vec_sse2.h"

// The whole-number lanes of the sse2 unit: four int32 per 128-bit vector,
// for fills whose every cell value is an integer well inside int32 (see
// simd/whole_rows.h), where integer arithmetic gives the exact values the
// floating-point fill would. SSE2 has no 32-bit integer maximum; it is a
// compare and a bitwise select. Loads and stores may touch storage of any
// element type (the intrinsic vector types may alias).
namespace tavelo::simd::sse2 {

struct I32x4 {
    using V = __m128i;
    using Mask = __m128i;
    static constexpr int32_t kLanes = 4;
    // Whether max is one instruction (SSE2 has no 32-bit integer maximum).
    static constexpr bool kOneStepMax = false;

    static V load(const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void store(int32_t* p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    // L values of T truncated to int32 (whole numbers within range here).
    static V convert(const double* p) {
        return _mm_unpacklo_epi64(_mm_cvttpd_epi32(_mm_loadu_pd(p)),
                                  _mm_cvttpd_epi32(_mm_loadu_pd(p + 2)));
    }
    static V convert(const float* p) { return _mm_cvttps_epi32(_mm_loadu_ps(p)); }
    static V splat(int32_t v) { return _mm_set1_epi32(v); }
    static V add(V p, V q) { return _mm_add_epi32(p, q); }
    static V sub(V p, V q) { return _mm_sub_epi32(p, q); }
    static V max(V p, V q) {
        const __m128i p_above = _mm_cmpgt_epi32(p, q);
        return _mm_or_si128(_mm_and_si128(p_above, p), _mm_andnot_si128(p_above, q));
    }
    // Lane l takes lane l - 1 of v, lane 0 takes `first`.
    static V shift_in(V v, int32_t first) {
        return _mm_or_si128(_mm_slli_si128(v, 4), _mm_cvtsi32_si128(first));
    }
    // Lane l takes lane l - D of v, lanes below D take `fill` (a splat).
    template <int D>
    static V shift_up(V v, V fill) {
        return _mm_or_si128(_mm_slli_si128(v, 4 * D), _mm_srli_si128(fill, 16 - 4 * D));
    }
    // Lane l takes table[idx lane l] (SSE2 has no gather: four loads).
    static V gather(const int32_t* table, V idx) {
        alignas(16) int32_t at[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(at), idx);
        int32_t v[4];
        for (int32_t l = 0; l < 4; ++l) __builtin_memcpy(&v[l], table + at[l], sizeof v[l]);
        return _mm_setr_epi32(v[0], v[1], v[2], v[3]);
    }
    // Lane l takes table[idx lane l], idx below the table's entry count.
    static V lookup(const int32_t* table, int64_t, V idx) { return gather(table, idx); }
    static Mask lt(V p, V q) { return _mm_cmplt_epi32(p, q); }
    static Mask gt(V p, V q) { return _mm_cmpgt_epi32(p, q); }
    static Mask eq(V p, V q) { return _mm_cmpeq_epi32(p, q); }
    static bool any(Mask m) { return _mm_movemask_epi8(m) != 0; }
    // Bit l set when lane l is set.
    static uint32_t bits(Mask m) {
        return static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(m)));
    }

    // Pointer codes (0 M, 1 X, 2 Y per lane), formed and stored as the
    // unit's float lanes of the same count do.
    using Code = F32x4::Code;
    static Code code_of(Mask to_y, Mask to_x) {
        return F32x4::code_of(_mm_castsi128_ps(to_y), _mm_castsi128_ps(to_x));
    }
    static void store_codes(uint8_t* out, Code codes) { F32x4::store_codes(out, codes); }
    static void store_code_where(uint8_t* out, Mask m, uint8_t code) {
        F32x4::store_code_where(out, _mm_castsi128_ps(m), code);
    }
};

}  // namespace tavelo::simd::sse2
