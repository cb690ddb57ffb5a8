#pragma once

#include <cstdint>

#include "simd/soft_math.h"

namespace tavelo::simd {

// exp(x), log1p(x) and log_add_exp(x, y) for count arguments, whole vectors
// and a tail padded with zeros, and the fold's log_add_exp(x, y) one pair at
// a time: what a test compares with the scalar functions bit for bit.
template <class V>
void soft_math_probe(const double* x, const double* y, int64_t count, double* exp_out,
                     double* log1p_out, double* log_add_exp_out, double* fold_out) {
    constexpr int L = V::kLanes;
    for (int64_t i = 0; i < count; i += L) {
        alignas(64) double xs[L];
        alignas(64) double ys[L];
        alignas(64) double out[3][L];
        for (int l = 0; l < L; ++l) {
            xs[l] = i + l < count ? x[i + l] : 0.0;
            ys[l] = i + l < count ? y[i + l] : 0.0;
        }
        // One vector through the kernels' many-vector forms.
        const typename V::D xv[1] = {V::load(xs)};
        const typename V::D yv[1] = {V::load(ys)};
        typename V::D results[3][1];
        vec_exp_n<V, 1>(xv, results[0]);
        vec_log1p_n<V, 1>(xv, results[1]);
        vec_log_add_exp_n<V, 1>(xv, yv, results[2]);
        for (int f = 0; f < 3; ++f) V::store(out[f], results[f][0]);
        for (int l = 0; l < L && i + l < count; ++l) {
            exp_out[i + l] = out[0][l];
            log1p_out[i + l] = out[1][l];
            log_add_exp_out[i + l] = out[2][l];
            fold_out[i + l] = fold_log_add_exp<V>(x[i + l], y[i + l]);
        }
    }
}

// V::ieq of count pairs of 64-bit integers, whole vectors and a padded
// tail: equal[i] is 1 where the lane of pair i reads as set, 0 elsewhere.
// The log1p's entry selection takes ieq's mask; a later caller may test it
// with all, any or lane.
template <class V>
void soft_vec_ieq_probe(const int64_t* a, const int64_t* b, int64_t count, uint8_t* equal) {
    constexpr int L = V::kLanes;
    for (int64_t i = 0; i < count; i += L) {
        alignas(64) int64_t as[L];
        alignas(64) int64_t bs[L];
        for (int l = 0; l < L; ++l) {
            as[l] = i + l < count ? a[i + l] : 0;
            bs[l] = i + l < count ? b[i + l] : 0;
        }
        const auto mask = V::ieq(V::bits(V::load(reinterpret_cast<const double*>(as))),
                                 V::bits(V::load(reinterpret_cast<const double*>(bs))));
        for (int l = 0; l < L && i + l < count; ++l) equal[i + l] = V::lane(mask, l) ? 1 : 0;
    }
}

}  // namespace tavelo::simd
