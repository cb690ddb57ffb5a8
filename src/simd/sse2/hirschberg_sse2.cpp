/*
 * Instantiates the shared Hirschberg block templates for sse2, with F64x2 behind the double entry
 * points and F32x4 behind the float ones. Each wrapper dereferences its argument pointer without a
 * check, so callers must pass a valid block. The best-cell search, unlike the passes and the
 * pointers fill, takes no I32x4.
 */
#include "simd/sse2/kernels_sse2.h"
#include "simd/sse2/vec_sse2.h"
#include "simd/sse2/whole_vec_sse2.h"
#include "simd/hb_base_case.h"
#include "simd/hb_half_pass.h"
#include "simd/hb_locate.h"

namespace tavelo::simd::sse2 {

void hb_half_pass_exact_d(HbBlockArgs<double>* args) { hb_half_pass_exact<F64x2, I32x4>(*args); }
void hb_half_pass_exact_f(HbBlockArgs<float>* args) { hb_half_pass_exact<F32x4, I32x4>(*args); }
void hb_half_pass_pmax_d(HbBlockArgs<double>* args) { hb_half_pass_pmax<F64x2, I32x4>(*args); }
void hb_half_pass_pmax_f(HbBlockArgs<float>* args) { hb_half_pass_pmax<F32x4, I32x4>(*args); }
void hb_base_case_pointers_d(HbBlockArgs<double>* args) { hb_base_case_pointers<F64x2, I32x4>(*args); }
void hb_base_case_pointers_f(HbBlockArgs<float>* args) { hb_base_case_pointers<F32x4, I32x4>(*args); }
void hb_locate_best_cell_d(HbBlockArgs<double>* args) { hb_locate_best_cell<F64x2>(*args); }
void hb_locate_best_cell_f(HbBlockArgs<float>* args) { hb_locate_best_cell<F32x4>(*args); }

}  // namespace tavelo::simd::sse2
