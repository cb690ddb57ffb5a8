/*
 * Binds the hb_ block templates to 512-bit vectors, eight doubles (F64x8) in the _d entries and
 * sixteen floats (F32x16) in the _f ones, as plain functions that the kernel table can take by
 * name.
 */
#include "simd/avx512/kernels_avx512.h"
#include "simd/avx512/vec_avx512.h"
#include "simd/avx512/whole_vec_avx512.h"
#include "simd/hb_base_case.h"
#include "simd/hb_half_pass.h"
#include "simd/hb_locate.h"

namespace tavelo::simd::avx512 {

void hb_half_pass_exact_d(HbBlockArgs<double>* args) { hb_half_pass_exact<F64x8, I32x16>(*args); }
void hb_half_pass_exact_f(HbBlockArgs<float>* args) { hb_half_pass_exact<F32x16, I32x16>(*args); }
void hb_half_pass_pmax_d(HbBlockArgs<double>* args) { hb_half_pass_pmax<F64x8, I32x16>(*args); }
void hb_half_pass_pmax_f(HbBlockArgs<float>* args) { hb_half_pass_pmax<F32x16, I32x16>(*args); }
void hb_base_case_pointers_d(HbBlockArgs<double>* args) { hb_base_case_pointers<F64x8, I32x16>(*args); }
void hb_base_case_pointers_f(HbBlockArgs<float>* args) { hb_base_case_pointers<F32x16, I32x16>(*args); }
// Only one vector type here: unlike the entries above, the locate template takes no I32x16.
void hb_locate_best_cell_d(HbBlockArgs<double>* args) { hb_locate_best_cell<F64x8>(*args); }
void hb_locate_best_cell_f(HbBlockArgs<float>* args) { hb_locate_best_cell<F32x16>(*args); }

}  // namespace tavelo::simd::avx512
