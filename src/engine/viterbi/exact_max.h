#pragma once

#include <emmintrin.h>

namespace tavelo {

// The one maximum of every Viterbi recurrence: p when p > q, otherwise q.
// Equal values (+0 against -0 included) and any comparison with NaN yield q,
// so the operand order is part of the result; it is also exactly what
// MAXSS/MAXSD compute with p as first operand.
template <typename T>
inline T exact_max(T p, T q) {
    return p > q ? p : q;
}

// Local cells: v < 0 becomes +0, while -0 and NaN stay. Local values fall
// below 0 unpredictably, so this must not be a branch; MAXSS/MAXSD with +0
// as first operand return it exactly when +0 > v.
inline float clamp_at_zero(float v) {
    return _mm_cvtss_f32(_mm_max_ss(_mm_setzero_ps(), _mm_set_ss(v)));
}
inline double clamp_at_zero(double v) {
    return _mm_cvtsd_f64(_mm_max_sd(_mm_setzero_pd(), _mm_set_sd(v)));
}

}  // namespace tavelo
