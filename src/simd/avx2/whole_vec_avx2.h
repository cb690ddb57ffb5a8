#pragma once

#include <immintrin.h>

#include <cstdint>

#include "simd/avx2/vec_avx2.h"

// The whole-number lanes of the avx2 unit: eight int32 per 256-bit vector,
// for fills whose every cell value is an integer well inside int32 (see
// simd/whole_rows.h), where integer arithmetic gives the exact values the
// floating-point fill would. Loads and stores may touch storage of any
// element type (the intrinsic vector types may alias).
namespace tavelo::simd::avx2 {

struct I32x8 {
    using V = __m256i;
    using Mask = __m256i;
    static constexpr int32_t kLanes = 8;
    // Whether max is one instruction.
    static constexpr bool kOneStepMax = true;

    static V load(const int32_t* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    static void store(int32_t* p, V v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    // L values of T truncated to int32 (whole numbers within range here).
    static V convert(const double* p) {
        return _mm256_set_m128i(_mm256_cvttpd_epi32(_mm256_loadu_pd(p + 4)),
                                _mm256_cvttpd_epi32(_mm256_loadu_pd(p)));
    }
    static V convert(const float* p) { return _mm256_cvttps_epi32(_mm256_loadu_ps(p)); }
    static V splat(int32_t v) { return _mm256_set1_epi32(v); }
    static V add(V p, V q) { return _mm256_add_epi32(p, q); }
    static V sub(V p, V q) { return _mm256_sub_epi32(p, q); }
    static V max(V p, V q) { return _mm256_max_epi32(p, q); }
    // Lane l takes lane l - 1 of v, lane 0 takes `first`.
    static V shift_in(V v, int32_t first) {
        const __m256i up =
            _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6));
        return _mm256_blend_epi32(up, _mm256_set1_epi32(first), 0x1);
    }
    // Lane l takes lane l - D of v, lanes below D take `fill`.
    template <int D>
    static V shift_up(V v, V fill) {
        const __m256i up = _mm256_permutevar8x32_epi32(
            v, _mm256_setr_epi32(-D & 7, (1 - D) & 7, (2 - D) & 7, (3 - D) & 7, (4 - D) & 7,
                                 (5 - D) & 7, (6 - D) & 7, (7 - D) & 7));
        return _mm256_blend_epi32(up, fill, (1 << D) - 1);
    }
    // Lane l takes table[idx lane l].
    static V gather(const int32_t* table, V idx) {
        return _mm256_i32gather_epi32(reinterpret_cast<const int*>(table), idx, 4);
    }
    // Lane l takes table[idx lane l], idx below `entries`; `table` holds
    // `entries` rounded up to 8 elements. Up to 32 entries, by permutes of
    // its 8-element slices (cheaper than a gather), each slice taken where
    // the index reaches it.
    static V lookup(const int32_t* table, int64_t entries, V idx) {
        if (entries > 32) return gather(table, idx);
        V v = _mm256_permutevar8x32_epi32(load(table), idx);
        for (int32_t slice = 8; slice < entries; slice += 8)
            v = _mm256_blendv_epi8(v, _mm256_permutevar8x32_epi32(load(table + slice), idx),
                                   _mm256_cmpgt_epi32(idx, _mm256_set1_epi32(slice - 1)));
        return v;
    }
    static Mask lt(V p, V q) { return _mm256_cmpgt_epi32(q, p); }
    static Mask gt(V p, V q) { return _mm256_cmpgt_epi32(p, q); }
    static Mask eq(V p, V q) { return _mm256_cmpeq_epi32(p, q); }
    static bool any(Mask m) { return _mm256_testz_si256(m, m) == 0; }
    // Bit l set when lane l is set.
    static uint32_t bits(Mask m) {
        return static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(m)));
    }

    // Pointer codes (0 M, 1 X, 2 Y per lane), formed and stored as the
    // unit's float lanes of the same count do.
    using Code = F32x8::Code;
    static Code code_of(Mask to_y, Mask to_x) {
        return F32x8::code_of(_mm256_castsi256_ps(to_y), _mm256_castsi256_ps(to_x));
    }
    static void store_codes(uint8_t* out, Code codes) { F32x8::store_codes(out, codes); }
    // `code` into the bytes of the lanes that m marks: the lanes' masks
    // packed to bytes select between the eight bytes there and `code`.
    static void store_code_where(uint8_t* out, Mask m, uint8_t code) {
        const __m128i words =
            _mm_packs_epi32(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1));
        const __m128i lanes = _mm_packs_epi16(words, words);
        const __m128i old = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(out));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out),
                         _mm_blendv_epi8(old, _mm_set1_epi8(static_cast<char>(code)), lanes));
    }
};

}  // namespace tavelo::simd::avx2
