/*
 * Instantiates the striped fill templates for SSE2, two double or four float lanes per vector, as
 * plain functions that write score, end cell and layout back into the caller's record.
 */
#include "simd/sse2/kernels_sse2.h"
#include "simd/sse2/vec_sse2.h"
#include "simd/sse2/whole_vec_sse2.h"
#include "simd/striped_fill.h"

namespace tavelo::simd::sse2 {

void striped_fill_scores_d(StripedFillArgs<double>* args) { striped_fill_scores<F64x2>(*args); }
void striped_fill_scores_f(StripedFillArgs<float>* args) { striped_fill_scores<F32x4>(*args); }
void striped_fill_pointers_d(StripedFillArgs<double>* args) { striped_fill_pointers<F64x2>(*args); }
void striped_fill_pointers_f(StripedFillArgs<float>* args) { striped_fill_pointers<F32x4>(*args); }
// I32x4 replaces the floating-point lanes only if kWholeLanesFaster holds for the pair and
// whole_number_costs accepts the record; otherwise rolling rows of F64x2 run.
void striped_fill_score_only_d(StripedFillArgs<double>* args) { striped_fill_score_only<F64x2, I32x4>(*args); }
void striped_fill_score_only_f(StripedFillArgs<float>* args) { striped_fill_score_only<F32x4, I32x4>(*args); }

}  // namespace tavelo::simd::sse2
