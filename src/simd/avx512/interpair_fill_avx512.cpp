#include "simd/avx512/kernels_avx512.h"
#include "simd/avx512/vec_avx512.h"
#include "simd/interpair_fill.h"

namespace tavelo::simd::avx512 {

namespace {

// The vector type of the interpair fill: whole aligned cells, the mask of
// the non-zero plane words, and the lookup of substitution scores.
struct InterpairF64x8 : F64x8 {
    static V load_cell(const double* p) { return _mm512_load_pd(p); }
    static void store_cell(double* p, V v) { _mm512_store_pd(p, v); }
    static Mask plane_set(const uint64_t* p) {
        const __m512i words = _mm512_load_si512(p);
        return _mm512_test_epi64_mask(words, words);
    }
    // With one or two planes the matrix has at most 16 entries: lane l
    // takes entry key_l of low:high in one permute.
    static constexpr bool kSubstLookup = true;
    using Key = __m512i;
    static Key load_key(const uint64_t* p) { return _mm512_load_si512(p); }
    static Key key_add(Key p, Key q) { return _mm512_add_epi64(p, q); }
    static V lookup(V low, V high, Key key) { return _mm512_permutex2var_pd(low, key, high); }
};

}  // namespace

void interpair_fill(InterpairArgs* args) { simd::interpair_fill<InterpairF64x8>(*args); }

}  // namespace tavelo::simd::avx512
