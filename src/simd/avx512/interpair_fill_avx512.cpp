#include "simd/avx512/kernels_avx512.h"
#include "simd/avx512/vec_avx512.h"
#include "simd/interpair_fill.h"

namespace tavelo::simd::avx512 {

namespace {

// The int32 cells of the whole-number planes: eight lanes in a YMM
// register, one problem per lane as in the double type, the blend masks of
// the 64-bit plane words as they are, and the lookup of substitution scores
// over sixteen int32 entries.
struct InterpairI32x8 {
    using T = int32_t;
    using V = __m256i;
    using Mask = __mmask8;
    static constexpr int32_t kLanes = 8;

    static V load_cell(const T* p) { return _mm256_load_si256(reinterpret_cast<const V*>(p)); }
    static void store_cell(T* p, V v) { _mm256_store_si256(reinterpret_cast<V*>(p), v); }
    static T neg_inf() { return kWholeNegInf; }
    // A whole number within the route's bound, exactly.
    static T of_double(double v) { return static_cast<T>(v); }
    static V splat(T v) { return _mm256_set1_epi32(v); }
    static V add(V p, V q) { return _mm256_add_epi32(p, q); }
    static V sub(V p, V q) { return _mm256_sub_epi32(p, q); }
    static V max(V p, V q) { return _mm256_max_epi32(p, q); }
    static V max_by_bits(V p, V q) { return _mm256_max_epi32(p, q); }
    static Mask lt(V p, V q) { return _mm256_cmplt_epi32_mask(p, q); }
    static V select(Mask m, V if_true, V if_false) {
        return _mm256_mask_blend_epi32(m, if_false, if_true);
    }
    static Mask plane_set(const uint64_t* p) {
        const __m512i words = _mm512_load_si512(p);
        return _mm512_test_epi64_mask(words, words);
    }
    static constexpr bool kSubstLookup = true;
    using KeyLane = int32_t;
    using Key = __m256i;
    static Key load_key(const uint64_t* p) {
        return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
    }
    static void put_keys(uint64_t* p, const KeyLane* lanes) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(p),
                           _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes)));
    }
    static Key key_add(Key p, Key q) { return _mm256_add_epi32(p, q); }
    static V lookup(V low, V high, Key key) { return _mm256_permutex2var_epi32(low, key, high); }
};

// The vector type of the interpair fill: whole aligned cells, the mask of
// the non-zero plane words, the lookup of substitution scores, and the
// int32 type of whole-number calls.
struct InterpairF64x8 : F64x8 {
    static V load_cell(const double* p) { return _mm512_load_pd(p); }
    static void store_cell(double* p, V v) { _mm512_store_pd(p, v); }
    static T neg_inf() { return -__builtin_inf(); }
    static T of_double(double v) { return v; }
    static Mask plane_set(const uint64_t* p) {
        const __m512i words = _mm512_load_si512(p);
        return _mm512_test_epi64_mask(words, words);
    }
    // With one or two planes the matrix has at most 16 entries: lane l
    // takes entry key_l of low:high in one permute.
    static constexpr bool kSubstLookup = true;
    using KeyLane = uint64_t;
    using Key = __m512i;
    static Key load_key(const uint64_t* p) { return _mm512_load_si512(p); }
    static void put_keys(uint64_t* p, const KeyLane* lanes) {
        _mm512_store_si512(p, _mm512_load_si512(lanes));
    }
    static Key key_add(Key p, Key q) { return _mm512_add_epi64(p, q); }
    static V lookup(V low, V high, Key key) { return _mm512_permutex2var_pd(low, key, high); }
    static constexpr bool kWholeLanes = true;
    using Whole = InterpairI32x8;
};

}  // namespace

void interpair_fill(InterpairArgs* args) { simd::interpair_fill<InterpairF64x8>(*args); }

}  // namespace tavelo::simd::avx512
