/*
 * Exposes the logistic link to Python as a submodule, through thin wrappers that turn input arrays
 * into pointers and a length and call the numeric code. Three of the functions work on plain score
 * vectors, while the training step takes a batch with cached scores and gradients and returns a
 * read-only result object. Where scores and labels share one length, the wrapper compares the two
 * before passing it on.
 */
#include "logistic/bind_logistic.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include <nanobind/stl/string.h>

#include "logistic/block_evaluation.h"
#include "logistic/fixed_text.h"
#include "logistic/intercept_fit.h"
#include "logistic/training_step.h"
#include "module/ndarray_io.h"

namespace tavelo {

namespace nb = nanobind;
using namespace nb::literals;

namespace {

constexpr const char* kModuleDoc =
    "Binary logistic link over per-pair alignment scores: P(y = 1) = expit(alpha + score).\n"
    "\n"
    "Its log-likelihood is what discriminative training maximises. Every sum is taken over\n"
    "fixed blocks of elements, so results do not depend on n_threads (0 = tavelo's default\n"
    "thread count).";

nb::ndarray<nb::numpy, double> probabilities_of(VectorIn scores, double alpha, int32_t n_threads) {
    const std::size_t n = scores.shape(0);
    double* values = nullptr;
    // The array is allocated at its final size and values is set to its storage, so the
    // probabilities are written in place with no copy afterwards.
    nb::ndarray<nb::numpy, double> result = owned_blank_array(n, {n}, values);
    logistic::probabilities(scores.data(), n, alpha, values, n_threads);
    return result;
}

double log_likelihood_of(VectorIn scores, VectorIn labels, double alpha, int32_t n_threads) {
    const std::size_t n = scores.shape(0);
    // Lengths come first: check_labels is given n from the scores, so a shorter label array would
    // be read past its end. In the sum, a pair with label 1 and alpha + score = 0 contributes
    // log(0.5), about -0.693.
    logistic::check_same_length(n, labels.shape(0));
    logistic::check_labels(labels.data(), n);
    return logistic::evaluate(scores.data(), labels.data(), n, alpha, true, n_threads).loglik;
}

double fit_alpha_of(VectorIn scores, VectorIn labels, double alpha0, int32_t n_threads,
                    double tol, int32_t max_newton, int32_t maxiter) {
    const std::size_t n = scores.shape(0);
    // The callee gets one n for both arrays, so a mismatch has to be caught here.
    logistic::check_same_length(n, labels.shape(0));
    // The argument order differs from the Python signature: max_newton and maxiter come before
    // alpha0 and tol. Numbers convert implicitly between these types, so a swap would still
    // compile.
    return logistic::fit_alpha(scores.data(), labels.data(), n, n_threads, max_newton, maxiter,
                               alpha0, tol, nullptr);
}

constexpr const char* kStepDoc =
    "One iteration's logistic work over a batch whose scores and gradients are cached\n"
    "(call score_and_grad() first).  Returns a Step with the log-likelihood at alpha0\n"
    "(loglik_at_alpha0), the fitted intercept (alpha, as fit_alpha() computes it) and\n"
    "grad = sum_i (labels[i] - expit(alpha + score_i)) * grad_i, as weighted_grad()\n"
    "would return it.  labels: float64 array of 0s and 1s, one per pair, both classes\n"
    "present.  Uses the batch's n_threads; the result does not depend on it.";

// Shows the two scalars; the gradient is left out of the text.
std::string step_repr(const logistic::Step& step) {
    return "Step(alpha=" + logistic::fixed_text(step.alpha) +
           ", loglik_at_alpha0=" + logistic::fixed_text(step.loglik_at_alpha0) + ")";
}

// One body serves both batch precisions; alpha0 stays double even for a float batch.
template <typename T>
logistic::Step step_of(const SeqPairBatchT<T>& batch, VectorIn labels, double alpha0) {
    return logistic::step(batch, labels.data(), labels.shape(0), alpha0);
}

}  // namespace

void define_logistic_module(nb::module_& m) {
    nb::module_ logistic = m.def_submodule("logistic", kModuleDoc);
    // No constructor: Steps come only from step(). grad is the Step's own
    // member; the AlignParams object keeps its Step alive.
    nb::class_<logistic::Step>(logistic, "Step")
        .def_ro("alpha", &logistic::Step::alpha, "The fitted intercept.")
        .def_ro("loglik_at_alpha0", &logistic::Step::loglik_at_alpha0,
                "The log-likelihood at the starting intercept alpha0.")
        .def_ro("grad", &logistic::Step::grad, nb::rv_policy::reference_internal,
                "sum_i (y_i - p_i) grad_i at the fitted alpha, as an AlignParams.")
        .def("__repr__", &step_repr);
    logistic.def("probabilities", &probabilities_of, "scores"_a, "alpha"_a, "n_threads"_a = 0,
                 "expit(alpha + scores) as a float64 array.");
    logistic.def("log_likelihood", &log_likelihood_of, "scores"_a, "labels"_a, "alpha"_a,
                 "n_threads"_a = 0,
                 "sum_i y_i log(c_i) + (1 - y_i) log1p(-c_i), c_i = expit(alpha + score_i)\n"
                 "clipped to [eps, 1 - eps].  labels: float64 0s and 1s, both classes present.");
    // Names and defaults bind to the parameters of fit_alpha_of by position, so both lists must
    // keep the same order.
    logistic.def("fit_alpha", &fit_alpha_of, "scores"_a, "labels"_a, "alpha0"_a,
                 "n_threads"_a = 0, "tol"_a = 1e-12, "max_newton"_a = 8, "maxiter"_a = 200,
                 "The intercept maximising the likelihood, from alpha0: plain Newton steps\n"
                 "while |step| <= 1, otherwise a bracketed safeguarded Newton (rtsafe).\n"
                 "Exact to rounding from any start.  Raises ValueError unless labels are 0/1\n"
                 "with both classes present.");
    // Both precisions share one Python name as overloads; the batch's type picks the instance,
    // since the other arguments are alike.
    logistic.def("step", &step_of<float>, "batch"_a, "labels"_a, "alpha0"_a, kStepDoc);
    logistic.def("step", &step_of<double>, "batch"_a, "labels"_a, "alpha0"_a, kStepDoc);
}

}  // namespace tavelo
