/*
 * Instantiates the forward, backward and gradient soft pass templates with SoftVec, so all three
 * work on eight double lanes.
 */
#include "simd/avx512/kernels_avx512.h"
#include "simd/avx512/soft_vec_avx512.h"
#include "simd/soft_dispatch.h"

namespace tavelo::simd::avx512 {

void soft_forward(SoftPassArgs* args) { soft_forward_entry<SoftVec>(args); }

void soft_backward(SoftPassArgs* args) { soft_backward_entry<SoftVec>(args); }

void soft_gradient(SoftPassArgs* args) { soft_gradient_entry<SoftVec>(args); }

}  // namespace tavelo::simd::avx512
