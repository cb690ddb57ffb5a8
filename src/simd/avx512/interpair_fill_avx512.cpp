#include "simd/avx512/kernels_avx512.h"
#include "simd/avx512/vec_avx512.h"
#include "simd/interpair_fill.h"

namespace tavelo::simd::avx512 {

namespace {

// The vector type of the interpair fill: whole aligned cells, and the
// mask of the non-zero plane words.
struct InterpairF64x8 : F64x8 {
    static V load_cell(const double* p) { return _mm512_load_pd(p); }
    static void store_cell(double* p, V v) { _mm512_store_pd(p, v); }
    static Mask plane_set(const uint64_t* p) {
        const __m512i words = _mm512_load_si512(p);
        return _mm512_test_epi64_mask(words, words);
    }
};

}  // namespace

void interpair_fill(InterpairArgs* args) { simd::interpair_fill<InterpairF64x8>(*args); }

}  // namespace tavelo::simd::avx512
