/*
 * Collects the scores and gradients that the pairs of a batch hold, as a list, a sum, a weighted
 * sum or flat arrays. Only compute_grad() changes pairs, filling in gradients that are not valid
 * yet; the other methods are const and throw when a pair lacks the result they need. The parallel
 * methods either give each item a slot of its own or sum privately and merge under a mutex. Cached
 * gradients are reached through one checked accessor, so a stale one is never summed or copied.
 */
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "batch/seq_pair_batch.h"
#include "batch/work_claims.h"
#include "module/zero_gradient.h"
#include "stateless/run_workers.h"

namespace tavelo {

namespace {

// Returns a reference into the pair, not a copy, so a caller that wants to change the values must
// copy them first.
template <typename T>
const AlignParams& cached_grad(const SeqPairT<T>& pair) {
    if (!pair.grad_valid)
        throw std::logic_error("tavelo: gradient not computed; call compute_grad() first");
    return pair.grad;
}

}  // namespace

template <typename T>
std::vector<double> SeqPairBatchT<T>::scores() const {
    const std::size_t n = pairs.size();
    std::vector<double> out(n, 0.0);
    if (n == 0) return out;
    const std::size_t blocks = block_count(n);
    run_claims(worker_count(blocks, n_threads), blocks, [&](std::size_t block) {
        // The last block is cut at n: if a block held 64 pairs, block 2 of 150 pairs would cover
        // 128 to 149.
        const std::size_t end = std::min(n, (block + 1) * kSmallItemBlock);
        for (std::size_t i = block * kSmallItemBlock; i < end; ++i)
            out[i] = pairs[i]->current_score();
    });
    return out;
}

template <typename T>
AlignParams SeqPairBatchT<T>::compute_grad() {
    const Alphabet& batch_alphabet = alphabet();
    AlignParams result = zero_gradient(batch_alphabet);
    check_no_duplicates();
    const std::size_t n = pairs.size();
    std::atomic<std::size_t> next{0};
    std::mutex merge_mutex;  // guards result
    run_workers_guarded(worker_count(n, n_threads), [&] {
        // Each worker sums privately and takes the mutex once at its end, not once per pair.
        AlignParams sum = zero_gradient(batch_alphabet);
        // fetch_add gives each index to one worker; a worker stops when the index it draws is n or
        // more.
        for (std::size_t i = next.fetch_add(1); i < n; i = next.fetch_add(1)) {
            SeqPairT<T>& pair = *pairs[i];
            if (!pair.grad_valid) pair.compute_grad();
            // Refuses a gradient over another alphabet.
            sum += cached_grad(pair);
        }
        // A worker that threw merges nothing.
        const std::lock_guard<std::mutex> lock(merge_mutex);
        result += sum;
    });
    return result;
}

template <typename T>
AlignParams SeqPairBatchT<T>::weighted_grad(const double* weights, std::size_t n_weights) const {
    // An empty batch is refused here, before the number of weights is compared.
    const Alphabet& batch_alphabet = alphabet();
    const std::size_t n = pairs.size();
    if (n_weights != n)
        throw std::invalid_argument("tavelo: weighted_grad() needs one weight per pair (got " +
                                    std::to_string(n_weights) + " weights for " +
                                    std::to_string(n) + " pairs)");
    // Block b's sum, written only by the worker that claimed b.
    const std::size_t blocks = block_count(n);
    // One sum per fixed block, not per worker, keeps the grouping of the additions the same
    // whichever thread claims a block, and so keeps the rounding the same.
    std::vector<AlignParams> block_sums(blocks, zero_gradient(batch_alphabet));
    std::atomic<std::size_t> next{0};
    run_workers_guarded(worker_count(blocks, n_threads), [&] {
        AlignParams scaled;  // reused for every pair: its matrix keeps its storage
        for (std::size_t b = next.fetch_add(1); b < blocks; b = next.fetch_add(1)) {
            const std::size_t end = std::min(n, (b + 1) * kSmallItemBlock);
            for (std::size_t i = b * kSmallItemBlock; i < end; ++i) {
                // Scaling happens on this copy, since the pair's cached gradient must stay
                // unweighted for later calls.
                scaled = cached_grad(*pairs[i]);
                scaled *= weights[i];
                // Refuses a gradient over another alphabet.
                block_sums[b] += scaled;
            }
        }
    });
    AlignParams result = zero_gradient(batch_alphabet);
    for (const AlignParams& block_sum : block_sums) result += block_sum;
    return result;
}

template <typename T>
void SeqPairBatchT<T>::copy_grads(double* matrices, double* gaps) const {
    const Alphabet& batch_alphabet = alphabet();
    const auto kk = static_cast<std::size_t>(batch_alphabet.size()) *
                    static_cast<std::size_t>(batch_alphabet.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const AlignParams& grad = cached_grad(*pairs[i]);
        // Compared by address, so a second Alphabet object is refused even if its symbols are the
        // same.
        if (grad.alphabet != &batch_alphabet)
            throw std::invalid_argument(
                "tavelo: cannot combine matrices over different alphabets (\"" +
                batch_alphabet.symbols + "\" vs \"" + grad.alphabet->symbols + "\")");
        // With 4 symbols kk is 16, so pair 2 starts at matrices + 32 and at gaps + 8. The caller
        // must provide n * kk and 4 * n doubles.
        std::copy(grad.matrix.begin(), grad.matrix.begin() + kk, matrices + i * kk);
        double* row = gaps + 4 * i;
        row[0] = grad.gap_open_a;
        row[1] = grad.gap_extend_a;
        row[2] = grad.gap_open_b;
        row[3] = grad.gap_extend_b;
    }
}

template std::vector<double> SeqPairBatchT<float>::scores() const;
template std::vector<double> SeqPairBatchT<double>::scores() const;
template AlignParams SeqPairBatchT<float>::compute_grad();
template AlignParams SeqPairBatchT<double>::compute_grad();
template AlignParams SeqPairBatchT<float>::weighted_grad(const double*, std::size_t) const;
template AlignParams SeqPairBatchT<double>::weighted_grad(const double*, std::size_t) const;
template void SeqPairBatchT<float>::copy_grads(double*, double*) const;
template void SeqPairBatchT<double>::copy_grads(double*, double*) const;

}  // namespace tavelo
