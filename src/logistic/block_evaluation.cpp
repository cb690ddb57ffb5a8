#include "logistic/block_evaluation.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "logistic/fixed_text.h"

namespace tavelo::logistic {

namespace {

// p is clipped to [kClipLow, kClipHigh] inside the log-likelihood terms. The
// upper bound is 1 - 2^-52, not the largest double below 1 (1 - 2^-53), so
// that both ends stay the same distance from 0 and 1.
constexpr double kClipLow = 0x1p-52;
constexpr double kClipHigh = 1.0 - 0x1p-52;

// Per-thread work arrays of one block: residuals y - p, curvature terms
// p (1 - p), label terms y log c and complement terms (1 - y) log1p(-c).
// Allocated at a thread's first block and reused for every later block and
// call on that thread.
struct BlockScratch {
    std::vector<double> r;
    std::vector<double> w;
    std::vector<double> a;
    std::vector<double> b;
};

thread_local BlockScratch logistic_block_scratch;

void evaluate_block(const double* scores, const double* labels, std::size_t count,
                    bool with_loglik, double* r, double* w, double alpha, double* a, double* b) {
    for (std::size_t i = 0; i < count; ++i) {
        const double y = labels[i];
        const double p = expit(alpha + scores[i]);
        r[i] = y - p;
        w[i] = (1.0 - p) * p;
        if (with_loglik) {
            // Written so that a NaN p stays NaN.
            double c = kClipLow > p ? kClipLow : p;
            c = kClipHigh < c ? kClipHigh : c;
            a[i] = std::log(c) * y;
            b[i] = std::log1p(-c) * (1.0 - y);
        }
    }
}

// One addition at a time in element order, each sum starting from 0.0.
LogisticSums sum_block(std::size_t count, bool with_loglik, const double* r, const double* w,
                       const double* a, const double* b) {
    LogisticSums sums;
    for (std::size_t i = 0; i < count; ++i) {
        sums.g += r[i];
        sums.h += w[i];
    }
    if (with_loglik) {
        for (std::size_t i = 0; i < count; ++i) sums.loglik += a[i] + b[i];
    }
    return sums;
}

}  // namespace

LogisticSums evaluate(const double* scores, const double* labels, std::size_t n, double alpha,
                      bool with_loglik, int n_threads) {
    const std::size_t blocks = (n + (kBlockSize - 1)) / kBlockSize;
    if (blocks == 0) return {};
    std::vector<LogisticSums> block_sums(blocks);
    detail::for_blocks(n, n_threads, [&](std::size_t block, std::size_t begin, std::size_t end) {
        BlockScratch& scratch = logistic_block_scratch;
        scratch.r.resize(kBlockSize);
        scratch.w.resize(kBlockSize);
        scratch.a.resize(kBlockSize);
        scratch.b.resize(kBlockSize);
        const std::size_t count = end - begin;
        evaluate_block(scores + begin, labels + begin, count, with_loglik, scratch.r.data(),
                       scratch.w.data(), alpha, scratch.a.data(), scratch.b.data());
        block_sums[block] = sum_block(count, with_loglik, scratch.r.data(), scratch.w.data(),
                                      scratch.a.data(), scratch.b.data());
    });
    LogisticSums total;
    for (const LogisticSums& sums : block_sums) {
        total.g += sums.g;
        total.h += sums.h;
        total.loglik += sums.loglik;
    }
    return total;
}

void probabilities(const double* scores, std::size_t n, double alpha, double* out,
                   int n_threads) {
    detail::for_blocks(n, n_threads, [&](std::size_t, std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) out[i] = expit(alpha + scores[i]);
    });
}

void check_same_length(std::size_t scores_length, std::size_t labels_length) {
    if (scores_length != labels_length)
        throw std::invalid_argument("tavelo.logistic: scores and labels must have the same length (" +
                                    std::to_string(scores_length) + " vs " +
                                    std::to_string(labels_length) + ")");
}

void check_labels(const double* labels, std::size_t n) {
    std::size_t ones = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double label = labels[i];
        if (label == 1.0) {
            ++ones;
        } else if (label != 0.0) {  // a NaN is neither
            throw std::invalid_argument("tavelo.logistic: labels must be 0 or 1 (label " +
                                        std::to_string(i) + " is " + fixed_text(label) + ")");
        }
    }
    if (ones == 0 || ones == n)
        throw std::invalid_argument(
            "tavelo.logistic: labels of both classes are needed: with one class the likelihood "
            "has no finite maximum in alpha");
}

}  // namespace tavelo::logistic
