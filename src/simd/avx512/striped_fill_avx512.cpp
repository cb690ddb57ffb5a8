/*
 * Instantiates the striped fill templates, each for eight doubles (F64x8) and for sixteen floats
 * (F32x16), as plain functions for the kernel table.
 */
#include "simd/avx512/kernels_avx512.h"
#include "simd/avx512/vec_avx512.h"
#include "simd/avx512/whole_vec_avx512.h"
#include "simd/striped_fill.h"

namespace tavelo::simd::avx512 {

void striped_fill_scores_d(StripedFillArgs<double>* args) { striped_fill_scores<F64x8>(*args); }
void striped_fill_scores_f(StripedFillArgs<float>* args) { striped_fill_scores<F32x16>(*args); }
void striped_fill_pointers_d(StripedFillArgs<double>* args) { striped_fill_pointers<F64x8>(*args); }
void striped_fill_pointers_f(StripedFillArgs<float>* args) { striped_fill_pointers<F32x16>(*args); }
// The score-only fills also take I32x16 as a second vector type, the same one for doubles and
// floats.
void striped_fill_score_only_d(StripedFillArgs<double>* args) { striped_fill_score_only<F64x8, I32x16>(*args); }
void striped_fill_score_only_f(StripedFillArgs<float>* args) { striped_fill_score_only<F32x16, I32x16>(*args); }

}  // namespace tavelo::simd::avx512
