#include "simd/avx512/kernels_avx512.h"
#include "simd/avx512/soft_vec_avx512.h"
#include "simd/soft_forward_backward.h"
#include "simd/soft_gradient.h"

namespace tavelo::simd::avx512 {

namespace {

// Vectors per strip: an affine cell has three independent log-sums already
// (more vectors only spill registers); a linear cell has one chain, and three
// vectors' chains overlap best at every level.
constexpr int kLinearVectors = 3;

}  // namespace

void soft_forward(SoftPassArgs* args) {
    if (args->affine != 0) {
        if (args->local != 0)
            simd::soft_forward<SoftVec, true, true, 1>(*args);
        else
            simd::soft_forward<SoftVec, true, false, 1>(*args);
    } else if (args->local != 0) {
        simd::soft_forward<SoftVec, false, true, kLinearVectors>(*args);
    } else {
        simd::soft_forward<SoftVec, false, false, kLinearVectors>(*args);
    }
}

void soft_backward(SoftPassArgs* args) {
    if (args->affine != 0) {
        if (args->local != 0)
            simd::soft_backward<SoftVec, true, true, 1>(*args);
        else
            simd::soft_backward<SoftVec, true, false, 1>(*args);
    } else if (args->local != 0) {
        simd::soft_backward<SoftVec, false, true, kLinearVectors>(*args);
    } else {
        simd::soft_backward<SoftVec, false, false, kLinearVectors>(*args);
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

}  // namespace tavelo::simd::avx512
