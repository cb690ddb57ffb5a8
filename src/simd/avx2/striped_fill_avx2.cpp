/*
 * Binds the shared striped fill templates to AVX2 lanes, four doubles or eight floats per vector,
 * with args dereferenced at once and so never null.
 */
#include "simd/avx2/kernels_avx2.h"
#include "simd/avx2/vec_avx2.h"
#include "simd/avx2/whole_vec_avx2.h"
#include "simd/striped_fill.h"

namespace tavelo::simd::avx2 {

void striped_fill_scores_d(StripedFillArgs<double>* args) { striped_fill_scores<F64x4>(*args); }
void striped_fill_scores_f(StripedFillArgs<float>* args) { striped_fill_scores<F32x8>(*args); }
void striped_fill_pointers_d(StripedFillArgs<double>* args) { striped_fill_pointers<F64x4>(*args); }
void striped_fill_pointers_f(StripedFillArgs<float>* args) { striped_fill_pointers<F32x8>(*args); }
// Both element types pair with the same eight int32 lanes, whose convert has an overload for each.
void striped_fill_score_only_d(StripedFillArgs<double>* args) { striped_fill_score_only<F64x4, I32x8>(*args); }
void striped_fill_score_only_f(StripedFillArgs<float>* args) { striped_fill_score_only<F32x8, I32x8>(*args); }

}  // namespace tavelo::simd::avx2
