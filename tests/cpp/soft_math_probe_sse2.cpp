// The vector soft math of the sse2 level over arrays, for test_soft_math:
// compiled with the level's flags, like the kernel units.

#include "simd/sse2/soft_vec_sse2.h"
#include "soft_math_probe.h"

namespace tavelo::simd::sse2 {

void soft_math_probe(const double* x, const double* y, int64_t count, double* exp_out,
                     double* log1p_out, double* log_add_exp_out, double* fold_out) {
    simd::soft_math_probe<SoftVec>(x, y, count, exp_out, log1p_out, log_add_exp_out, fold_out);
}

void soft_vec_ieq_probe(const int64_t* a, const int64_t* b, int64_t count, uint8_t* equal) {
    simd::soft_vec_ieq_probe<SoftVec>(a, b, count, equal);
}

}  // namespace tavelo::simd::sse2
