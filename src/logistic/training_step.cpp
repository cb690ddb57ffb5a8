#include "logistic/training_step.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "logistic/block_evaluation.h"
#include "logistic/intercept_fit.h"

namespace tavelo::logistic {

template <typename T>
Step step(const SeqPairBatchT<T>& batch, const double* labels, std::size_t n, double alpha0) {
    if (n != batch.pairs.size())
        throw std::invalid_argument("tavelo.logistic.step: needs one label per pair (got " +
                                    std::to_string(n) + " labels for " +
                                    std::to_string(batch.pairs.size()) + " pairs)");
    check_labels(labels, n);
    const int n_threads = batch.n_threads;
    const std::vector<double> scores = batch.scores();

    // The evaluation at alpha0 serves twice: its log-likelihood is reported
    // and its g and h make the fit's first Newton step.
    const LogisticSums at_alpha0 = evaluate(scores.data(), labels, n, alpha0, true, n_threads);
    Step result;
    result.loglik_at_alpha0 = at_alpha0.loglik;
    result.alpha = fit_alpha(scores.data(), labels, n, n_threads, 8, 200, alpha0, 1e-12, &at_alpha0);

    // d loglik / d score_i = y_i - p_i at the fitted alpha.
    std::vector<double> weights(n);
    const double alpha = result.alpha;
    detail::for_blocks(n, n_threads, [&](std::size_t, std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) weights[i] = labels[i] - expit(alpha + scores[i]);
    });
    result.grad = batch.weighted_grad(weights.data(), n);
    return result;
}

template Step step<float>(const SeqPairBatchT<float>&, const double*, std::size_t, double);
template Step step<double>(const SeqPairBatchT<double>&, const double*, std::size_t, double);

}  // namespace tavelo::logistic
