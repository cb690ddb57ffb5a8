#include "simd/avx2/kernels_avx2.h"
#include "simd/avx2/vec_avx2.h"
#include "simd/interpair_fill.h"

namespace tavelo::simd::avx2 {

namespace {

// The vector type of the interpair fill: whole aligned cells, and plane
// words that are all ones or zero used directly as blend masks.
struct InterpairF64x4 : F64x4 {
    static constexpr bool kSubstLookup = false;  // the blend tree at every P
    static constexpr bool kWholeLanes = false;   // double planes only
    static T neg_inf() { return -__builtin_inf(); }
    static T of_double(double v) { return v; }
    static V load_cell(const double* p) { return _mm256_load_pd(p); }
    static void store_cell(double* p, V v) { _mm256_store_pd(p, v); }
    static Mask plane_set(const uint64_t* p) {
        return _mm256_castsi256_pd(_mm256_load_si256(reinterpret_cast<const __m256i*>(p)));
    }
};

}  // namespace

void interpair_fill(InterpairArgs* args) { simd::interpair_fill<InterpairF64x4>(*args); }

}  // namespace tavelo::simd::avx2
