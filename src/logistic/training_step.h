#pragma once

#include <cstddef>

#include "batch/seq_pair_batch.h"
#include "module/align_params.h"

namespace tavelo::logistic {

// One iteration of discriminative training over a batch.
struct Step {
    double alpha = 0.0;             // the fitted intercept
    double loglik_at_alpha0 = 0.0;  // clipped log-likelihood at the starting intercept
    AlignParams grad;               // sum_i (y_i - p_i) grad_i at the fitted alpha
};

// From the pairs' cached scores and gradients and one label per pair: the
// log-likelihood at alpha0, the intercept fitted from alpha0 (fit_alpha with
// tol 1e-12, max_newton 8, maxiter 200) and the gradient of the
// log-likelihood in the alignment parameters at that intercept, formed by
// the batch's weighted_grad. Every stage runs on the batch's n_threads and
// sums in a fixed order, so the Step does not depend on it. Reads the batch
// and changes nothing. Throws std::invalid_argument for a label count other
// than the pair count and for bad labels, std::logic_error for a pair
// without a cached score or gradient, and the fit's errors.
template <typename T>
Step step(const SeqPairBatchT<T>& batch, const double* labels, std::size_t n, double alpha0);

extern template Step step<float>(const SeqPairBatchT<float>&, const double*, std::size_t, double);
extern template Step step<double>(const SeqPairBatchT<double>&, const double*, std::size_t, double);

}  // namespace tavelo::logistic
