#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "batch/core_count.h"
#include "stateless/run_workers.h"

// The logistic link over per-pair alignment scores: P(y_i = 1) =
// expit(alpha + s_i), one intercept alpha shared by all pairs. Every sum is
// taken over fixed blocks of kBlockSize consecutive elements, each block in
// element order and the blocks in block order, so results are the same bit
// for bit whatever the number of threads.
namespace tavelo::logistic {

inline constexpr std::size_t kBlockSize = 4096;

// The one form of the logistic function used throughout the link, so that
// probabilities, fits and step weights agree bit for bit. Callers pass
// alpha + s with alpha as the left operand.
inline double expit(double x) { return 1.0 / (std::exp(-x) + 1.0); }

// Sums over the elements at one alpha: g = sum (y_i - p_i), the derivative
// of the log-likelihood in alpha; h = sum p_i (1 - p_i), minus its second
// derivative; loglik = the clipped log-likelihood, 0.0 when not asked for.
struct LogisticSums {
    double g = 0.0;
    double h = 0.0;
    double loglik = 0.0;
};

namespace detail {

// Runs body(block, begin, end) once for every block of n elements, with
// begin < end element indices, on min(blocks, n_threads) workers (the
// default thread count for n_threads <= 0); each block goes to exactly one
// worker. Returns after every worker has ended and rethrows the first
// exception a body threw.
template <typename Body>
void for_blocks(std::size_t n, int n_threads, const Body& body) {
    const uint64_t blocks = (static_cast<uint64_t>(n) + (kBlockSize - 1)) / kBlockSize;
    if (blocks == 0) return;
    if (n_threads <= 0) n_threads = default_thread_count();
    const int workers =
        blocks < static_cast<uint64_t>(n_threads) ? static_cast<int>(blocks) : n_threads;
    std::atomic<uint64_t> next_block{0};
    run_workers_guarded(workers, [&] {
        for (;;) {
            const uint64_t block = next_block.fetch_add(1);
            if (block >= blocks) return;
            const std::size_t begin = static_cast<std::size_t>(block) * kBlockSize;
            body(static_cast<std::size_t>(block), begin, std::min(n, begin + kBlockSize));
        }
    });
}

}  // namespace detail

// g, h and (when with_loglik) the log-likelihood over n scores and labels
// at the intercept alpha. Each log-likelihood term uses p clipped to
// [2^-52, 1 - 2^-52], so it is at least -52 ln 2 even where the sigmoid
// saturates. NaN inputs are not rejected: they give NaN sums.
LogisticSums evaluate(const double* scores, const double* labels, std::size_t n, double alpha,
                      bool with_loglik, int n_threads);

// out[i] = expit(alpha + scores[i]) for the n elements.
void probabilities(const double* scores, std::size_t n, double alpha, double* out,
                   int n_threads);

// std::invalid_argument unless the two arrays have the same length.
void check_same_length(std::size_t scores_length, std::size_t labels_length);

// std::invalid_argument unless every label is 0.0 or 1.0 (-0.0 counts as
// 0.0) and both classes occur; the first offending label is named.
void check_labels(const double* labels, std::size_t n);

}  // namespace tavelo::logistic
