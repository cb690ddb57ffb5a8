#include "simd/interpair_fill.h"
#include "simd/sse2/kernels_sse2.h"
#include "simd/sse2/vec_sse2.h"

namespace tavelo::simd::sse2 {

namespace {

// The vector type of the interpair fill: whole aligned cells, and plane
// words that are all ones or zero used directly as select masks.
struct InterpairF64x2 : F64x2 {
    static constexpr bool kSubstLookup = false;  // the blend tree at every P
    static constexpr bool kWholeLanes = false;   // double planes only
    static T neg_inf() { return -__builtin_inf(); }
    static T of_double(double v) { return v; }
    static V load_cell(const double* p) { return _mm_load_pd(p); }
    static void store_cell(double* p, V v) { _mm_store_pd(p, v); }
    static Mask plane_set(const uint64_t* p) {
        return _mm_castsi128_pd(_mm_load_si128(reinterpret_cast<const __m128i*>(p)));
    }
};

}  // namespace

void interpair_fill(InterpairArgs* args) { simd::interpair_fill<InterpairF64x2>(*args); }

}  // namespace tavelo::simd::sse2
