#include "simd/sse2/kernels_sse2.h"
#include "simd/sse2/soft_vec_sse2.h"
#include "simd/soft_forward_backward.h"
#include "simd/soft_gradient.h"

namespace tavelo::simd::sse2 {

void soft_forward(SoftPassArgs* args) {
    if (args->affine != 0) {
        if (args->local != 0)
            simd::soft_forward<SoftVec, true, true>(*args);
        else
            simd::soft_forward<SoftVec, true, false>(*args);
    } else if (args->local != 0) {
        simd::soft_forward<SoftVec, false, true>(*args);
    } else {
        simd::soft_forward<SoftVec, false, false>(*args);
    }
}

void soft_backward(SoftPassArgs* args) {
    if (args->affine != 0) {
        if (args->local != 0)
            simd::soft_backward<SoftVec, true, true>(*args);
        else
            simd::soft_backward<SoftVec, true, false>(*args);
    } else if (args->local != 0) {
        simd::soft_backward<SoftVec, false, true>(*args);
    } else {
        simd::soft_backward<SoftVec, false, false>(*args);
    }
}

void soft_gradient(SoftPassArgs* args) {
    if (args->affine != 0) {
        if (args->local != 0)
            simd::soft_gradient_affine<SoftVec, true>(*args);
        else
            simd::soft_gradient_affine<SoftVec, false>(*args);
    } else if (args->local != 0) {
        simd::soft_gradient_linear<SoftVec, true>(*args);
    } else {
        simd::soft_gradient_linear<SoftVec, false>(*args);
    }
}

}  // namespace tavelo::simd::sse2
