#pragma once

#include <cstddef>

#include "logistic/block_evaluation.h"

namespace tavelo::logistic {

// The intercept alpha that maximises the log-likelihood of the link for
// fixed scores and labels: the one root of g(alpha) = sum (y_i - p_i), which
// falls from the number of ones to minus the number of zeros.
//
// Plain Newton steps from alpha0 while each is at most 1 long (at most
// max_newton of them); otherwise a bracket found by doubling steps (at most
// maxiter at each end) and a safeguarded Newton iteration that falls back to
// bisection (at most maxiter steps). A step dx to x has converged when
// |dx| <= tol * max(|x|, 1). at_alpha0, when given, holds the sums already
// evaluated at alpha0, which spares the first Newton step a pass.
//
// Throws std::invalid_argument for bad labels (check_labels) and for a NaN
// score, std::runtime_error when no bracket is found or the iteration does
// not converge. The result does not depend on n_threads.
double fit_alpha(const double* scores, const double* labels, std::size_t n, int n_threads,
                 int max_newton, int maxiter, double alpha0, double tol,
                 const LogisticSums* at_alpha0);

}  // namespace tavelo::logistic
