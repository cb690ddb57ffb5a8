#include "simd/avx2/kernels_avx2.h"
#include "simd/avx2/vec_avx2.h"
#include "simd/interpair_fill.h"

namespace tavelo::simd::avx2 {

namespace {

// The int32 cells of the whole-number planes: four lanes in an XMM
// register, one problem per lane as in the double type, with vector masks
// (all ones or zero per lane) for the blend tree.
struct InterpairI32x4 {
    using T = int32_t;
    using V = __m128i;
    using Mask = __m128i;
    static constexpr int32_t kLanes = 4;

    static V load_cell(const T* p) { return _mm_load_si128(reinterpret_cast<const V*>(p)); }
    static void store_cell(T* p, V v) { _mm_store_si128(reinterpret_cast<V*>(p), v); }
    static T neg_inf() { return kWholeNegInf; }
    // A whole number within the route's bound, exactly.
    static T of_double(double v) { return static_cast<T>(v); }
    static V splat(T v) { return _mm_set1_epi32(v); }
    static V add(V p, V q) { return _mm_add_epi32(p, q); }
    static V sub(V p, V q) { return _mm_sub_epi32(p, q); }
    static V max(V p, V q) { return _mm_max_epi32(p, q); }
    static V max_by_bits(V p, V q) { return _mm_max_epi32(p, q); }
    static Mask lt(V p, V q) { return _mm_cmplt_epi32(p, q); }
    static V select(Mask m, V if_true, V if_false) { return _mm_blendv_epi8(if_false, if_true, m); }
    // The low halves of the four 64-bit plane words, each all ones or zero.
    static Mask plane_set(const uint64_t* p) {
        const __m256i words = _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
        return _mm256_castsi256_si128(
            _mm256_permutevar8x32_epi32(words, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
    }
    static constexpr bool kSubstLookup = false;  // the blend tree at every P
};

// The vector type of the interpair fill: whole aligned cells, plane words
// that are all ones or zero used directly as blend masks, and the int32
// type of whole-number calls.
struct InterpairF64x4 : F64x4 {
    static constexpr bool kSubstLookup = false;  // the blend tree at every P
    static constexpr bool kWholeLanes = true;
    using Whole = InterpairI32x4;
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
