#pragma once

#include <cstdint>

#include "simd/avx512/intrinsics_avx512.h"
#include "simd/avx512/vec_avx512.h"

// The whole-number lanes of the avx512 unit: sixteen int32 per 512-bit
// vector, for fills whose every cell value is an integer well inside int32
// (see simd/whole_rows.h), where integer arithmetic gives the exact values
// the floating-point fill would. Loads and stores may touch storage of any
// element type (the intrinsic vector types may alias).
namespace tavelo::simd::avx512 {

struct I32x16 {
    using V = __m512i;
    using Mask = __mmask16;
    static constexpr int32_t kLanes = 16;
    // Whether max is one instruction.
    static constexpr bool kOneStepMax = true;

    static V load(const int32_t* p) { return _mm512_loadu_si512(p); }
    static void store(int32_t* p, V v) { _mm512_storeu_si512(p, v); }
    // L values of T truncated to int32 (whole numbers within range here).
    static V convert(const double* p) {
        return _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvttpd_epi32(_mm512_loadu_pd(p))),
                                  _mm512_cvttpd_epi32(_mm512_loadu_pd(p + 8)), 1);
    }
    static V convert(const float* p) { return _mm512_cvttps_epi32(_mm512_loadu_ps(p)); }
    static V splat(int32_t v) { return _mm512_set1_epi32(v); }
    static V add(V p, V q) { return _mm512_add_epi32(p, q); }
    static V sub(V p, V q) { return _mm512_sub_epi32(p, q); }
    static V max(V p, V q) { return _mm512_max_epi32(p, q); }
    // Lane l takes lane l - 1 of v, lane 0 takes `first` (index 16: lane 0
    // of the second table).
    static V shift_in(V v, int32_t first) {
        return _mm512_permutex2var_epi32(
            v, _mm512_setr_epi32(16, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14),
            _mm512_set1_epi32(first));
    }
    // Lane l takes lane l - D of v, lanes below D take `fill` (a splat): one
    // VALIGND of fill below v.
    template <int D>
    static V shift_up(V v, V fill) {
        return _mm512_alignr_epi32(v, fill, 16 - D);
    }
    // Lane l takes table[idx lane l].
    static V gather(const int32_t* table, V idx) { return _mm512_i32gather_epi32(idx, table, 4); }
    // Lane l takes table[idx lane l], idx below `entries`; `table` holds
    // `entries` rounded up to 16 elements. Up to 32 entries, by one permute
    // of its one or two 16-element halves.
    static V lookup(const int32_t* table, int64_t entries, V idx) {
        if (entries <= 16) return _mm512_permutexvar_epi32(idx, load(table));
        if (entries <= 32) return _mm512_permutex2var_epi32(load(table), idx, load(table + 16));
        return gather(table, idx);
    }
    static Mask lt(V p, V q) { return _mm512_cmplt_epi32_mask(p, q); }
    static Mask gt(V p, V q) { return _mm512_cmpgt_epi32_mask(p, q); }
    static Mask eq(V p, V q) { return _mm512_cmpeq_epi32_mask(p, q); }
    static bool any(Mask m) { return m != 0; }
    // Bit l set when lane l is set.
    static uint32_t bits(Mask m) { return m; }

    // Pointer codes (0 M, 1 X, 2 Y per lane), formed and stored as the
    // unit's float lanes of the same count do.
    using Code = F32x16::Code;
    static Code code_of(Mask to_y, Mask to_x) { return F32x16::code_of(to_y, to_x); }
    static void store_codes(uint8_t* out, Code codes) { F32x16::store_codes(out, codes); }
    static void store_code_where(uint8_t* out, Mask m, uint8_t code) {
        F32x16::store_code_where(out, m, code);
    }
};

}  // namespace tavelo::simd::avx512
