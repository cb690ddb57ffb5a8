#pragma once

#include <emmintrin.h>

#include <limits>

#include "engine/soft/deterministic_math.h"

namespace tavelo {

// log(exp(x) + exp(y)), the one log-sum of every forward-backward pass and
// soft gradient. Only a value equal to -infinity is absorbed (a NaN counts as
// finite and propagates); the larger operand is factored out, so swapping the
// operands gives the same bits, and a tie gives x + log1p(1). exp and log1p are
// the deterministic ones, the same bits on every processor.
inline double log_add_exp(double x, double y) {
    constexpr double kNegInf = -std::numeric_limits<double>::infinity();
    if (x == kNegInf) return y;
    if (y == kNegInf) return x;
    // MAXSD and MINSD rather than a branch: which operand is larger is
    // unpredictable in a DP sweep. larger is x > y ? x : y and smaller is
    // x > y ? y : x, NaN and ties included.
    const __m128d xv = _mm_set_sd(x);
    const __m128d yv = _mm_set_sd(y);
    const double larger = _mm_cvtsd_f64(_mm_max_sd(xv, yv));
    const double smaller = _mm_cvtsd_f64(_mm_min_sd(yv, xv));
    return larger + deterministic_log1p(deterministic_exp(smaller - larger));
}

}  // namespace tavelo
