/*
 * Instantiates the soft forward, backward and gradient entry templates with the two-lane SoftVec,
 * passing the argument pointer through unchanged.
 */
#include "simd/sse2/kernels_sse2.h"
#include "simd/sse2/soft_vec_sse2.h"
#include "simd/soft_dispatch.h"

namespace tavelo::simd::sse2 {

void soft_forward(SoftPassArgs* args) { soft_forward_entry<SoftVec>(args); }

void soft_backward(SoftPassArgs* args) { soft_backward_entry<SoftVec>(args); }

void soft_gradient(SoftPassArgs* args) { soft_gradient_entry<SoftVec>(args); }

}  // namespace tavelo::simd::sse2
