#pragma once

#include <cstdint>

#include "simd/avx512/intrinsics_avx512.h"

// The eight-lane double vector of the avx512 soft kernels: every operation
// the template bodies in simd/ use, one intrinsic each where the level has
// one. Masks are the level's mask registers.
namespace tavelo::simd::avx512 {

struct SoftVec {
    using D = __m512d;
    using I = __m512i;
    using Mask = __mmask8;
    static constexpr int kLanes = 8;
    static constexpr bool kHasScalef = true;

    static D set1(double v) { return _mm512_set1_pd(v); }
    static D load(const double* p) { return _mm512_loadu_pd(p); }
    static void store(double* p, D v) { _mm512_storeu_pd(p, v); }
    static D add(D a, D b) { return _mm512_add_pd(a, b); }
    static D sub(D a, D b) { return _mm512_sub_pd(a, b); }
    static D mul(D a, D b) { return _mm512_mul_pd(a, b); }
    // MAXPD and MINPD: a > b ? a : b and a < b ? a : b per lane, NaN and
    // ties giving b, as the scalar MAXSD and MINSD.
    static D max(D a, D b) { return _mm512_max_pd(a, b); }
    static D min(D a, D b) { return _mm512_min_pd(a, b); }
    static D bit_and(D a, D b) { return _mm512_and_pd(a, b); }
    // a * 2^floor(b) per lane (VSCALEFPD): exact where the result is normal.
    static D scalef(D a, D b) { return _mm512_scalef_pd(a, b); }

    // Ordered comparisons: false when either lane is NaN.
    static Mask eq(D a, D b) { return _mm512_cmp_pd_mask(a, b, _CMP_EQ_OQ); }
    static Mask lt(D a, D b) { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
    static Mask le(D a, D b) { return _mm512_cmp_pd_mask(a, b, _CMP_LE_OQ); }
    static Mask gt(D a, D b) { return _mm512_cmp_pd_mask(a, b, _CMP_GT_OQ); }
    static Mask ge(D a, D b) { return _mm512_cmp_pd_mask(a, b, _CMP_GE_OQ); }
    static Mask is_nan(D a) { return _mm512_cmp_pd_mask(a, a, _CMP_UNORD_Q); }
    static Mask mask_and(Mask a, Mask b) { return static_cast<Mask>(a & b); }
    static Mask mask_or(Mask a, Mask b) { return static_cast<Mask>(a | b); }
    static Mask mask_not(Mask a) { return static_cast<Mask>(~a); }
    static bool all(Mask a) { return a == 0xff; }
    static bool any(Mask a) { return a != 0; }
    static bool lane(Mask a, int l) { return ((a >> l) & 1) != 0; }
    // if_true where the mask is set, if_false elsewhere.
    static D select(Mask m, D if_true, D if_false) { return _mm512_mask_blend_pd(m, if_false, if_true); }

    static I bits(D a) { return _mm512_castpd_si512(a); }
    static D from_bits(I a) { return _mm512_castsi512_pd(a); }
    static I iset1(int64_t v) { return _mm512_set1_epi64(v); }
    static I iadd(I a, I b) { return _mm512_add_epi64(a, b); }
    static I isub(I a, I b) { return _mm512_sub_epi64(a, b); }
    static I iand(I a, I b) { return _mm512_and_si512(a, b); }
    static I ixor(I a, I b) { return _mm512_xor_si512(a, b); }
    static Mask ieq(I a, I b) { return _mm512_cmpeq_epi64_mask(a, b); }
    template <int kShift>
    static I srl(I a) { return _mm512_srli_epi64(a, kShift); }
    template <int kShift>
    static I sll(I a) { return _mm512_slli_epi64(a, kShift); }
    // base[index] per lane, index counted in doubles: lane by lane loads,
    // which on this level run faster than its gather instruction.
    [[gnu::always_inline]]
    static D gather(const double* base, I index) {
        alignas(64) int64_t at[8];
        _mm512_store_si512(at, index);
        const auto two = [&](int l) {
            return _mm_loadh_pd(_mm_load_sd(base + at[l]), base + at[l + 1]);
        };
        const __m256d low = _mm256_insertf128_pd(_mm256_castpd128_pd256(two(0)), two(2), 1);
        const __m256d high = _mm256_insertf128_pd(_mm256_castpd128_pd256(two(4)), two(6), 1);
        return _mm512_insertf64x4(_mm512_castpd256_pd512(low), high, 1);
    }

    // Entries of two doubles (table + 2 * index, index below 128): their
    // first and second members per lane. Lane by lane loads and a
    // transpose: this level's gathers are slower than the loads. The
    // indices are doubled, so that each byte of one integer (VPMOVQB and
    // one move, instead of a chain of extracts) is a lane's offset in
    // doubles, which the loads' addressing scales: taking the lanes apart
    // then costs the integer units a shift per lane and no mask.
    [[gnu::always_inline]]
    static void lookup_pairs(const double* table, I index, D& first, D& second) {
        uint64_t at = static_cast<uint64_t>(
            _mm_cvtsi128_si64(_mm512_cvtepi64_epi8(_mm512_slli_epi64(index, 1))));
        __m128d pairs[8];
        for (int l = 0; l < 8; l += 2) {
            pairs[l] = _mm_loadu_pd(table + (at & 0xff));
            pairs[l + 1] = _mm_loadu_pd(table + ((at >> 8) & 0xff));
            at >>= 16;
        }
        const auto two = [&](int l, int h) {
            return _mm256_insertf128_pd(_mm256_castpd128_pd256(pairs[l]), pairs[h], 1);
        };
        // even: entries 0, 2, 4, 6 as (first, second) pairs; odd: 1, 3, 5, 7.
        const D even = _mm512_insertf64x4(_mm512_castpd256_pd512(two(0, 2)), two(4, 6), 1);
        const D odd = _mm512_insertf64x4(_mm512_castpd256_pd512(two(1, 3)), two(5, 7), 1);
        first = _mm512_unpacklo_pd(even, odd);
        second = _mm512_unpackhi_pd(even, odd);
    }

    // Entries of four doubles (table + 4 * index, index below 256): all
    // four members per lane. Their offsets in doubles need 16 bits: the
    // words of two integers (VPMOVQW and two moves), taken apart as
    // lookup_pairs takes its bytes.
    [[gnu::always_inline]]
    static void lookup_quads(const double* table, I index, D& first, D& second, D& third,
                             D& fourth) {
        const __m128i words = _mm512_cvtepi64_epi16(_mm512_slli_epi64(index, 2));
        uint64_t at_low = static_cast<uint64_t>(_mm_cvtsi128_si64(words));
        uint64_t at_high = static_cast<uint64_t>(_mm_extract_epi64(words, 1));
        __m256d entries[8];
        for (int l = 0; l < 4; ++l) {
            entries[l] = _mm256_loadu_pd(table + (at_low & 0xffff));
            entries[l + 4] = _mm256_loadu_pd(table + (at_high & 0xffff));
            at_low >>= 16;
            at_high >>= 16;
        }
        const auto two = [&](int l, int h) {
            return _mm512_insertf64x4(_mm512_castpd256_pd512(entries[l]), entries[h], 1);
        };
        const D r02 = two(0, 2);
        const D r13 = two(1, 3);
        const D r46 = two(4, 6);
        const D r57 = two(5, 7);
        const D low_0123 = _mm512_unpacklo_pd(r02, r13);
        const D low_4567 = _mm512_unpacklo_pd(r46, r57);
        const D high_0123 = _mm512_unpackhi_pd(r02, r13);
        const D high_4567 = _mm512_unpackhi_pd(r46, r57);
        first = _mm512_shuffle_f64x2(low_0123, low_4567, 0x88);
        second = _mm512_shuffle_f64x2(high_0123, high_4567, 0x88);
        third = _mm512_shuffle_f64x2(low_0123, low_4567, 0xdd);
        fourth = _mm512_shuffle_f64x2(high_0123, high_4567, 0xdd);
    }

    // Entries of four doubles (table + 4 * index, index below 256): their
    // first three members per lane (lookup_quads with its fourth member
    // unused, which the compiler drops once the call is inlined).
    [[gnu::always_inline]]
    static void lookup_triples(const double* table, I index, D& first, D& second, D& third) {
        D unused;
        lookup_quads(table, index, first, second, third, unused);
    }

    // [first, v0, ..., v6]: the vector moved up one lane.
    static D shift_in(D v, double first) {
        const I up = _mm512_set_epi64(6, 5, 4, 3, 2, 1, 0, 0);
        return _mm512_mask_blend_pd(1, _mm512_permutexvar_pd(up, v), _mm512_set1_pd(first));
    }
    static I ishift_in(I v, int64_t first) {
        const I up = _mm512_set_epi64(6, 5, 4, 3, 2, 1, 0, 0);
        return _mm512_mask_blend_epi64(1, _mm512_permutexvar_epi64(up, v), _mm512_set1_epi64(first));
    }
    // [prev[7], v0, ..., v6]: v moved up one lane, prev's last lane entering.
    static D shift_from(D v, D prev) {
        return _mm512_castsi512_pd(
            _mm512_alignr_epi64(_mm512_castpd_si512(v), _mm512_castpd_si512(prev), 7));
    }
    static I ishift_from(I v, I prev) { return _mm512_alignr_epi64(v, prev, 7); }
};

}  // namespace tavelo::simd::avx512
