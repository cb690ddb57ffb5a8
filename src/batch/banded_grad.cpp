/*
 * Aligns every pair of a batch again inside a band, computes its gradient and returns the total
 * score. The entry point refuses a bad bandwidth, makes one score slot per pair and passes the
 * slots to one of two schedulers, which differ in the order in which pairs are claimed. Both end
 * in the same per-pair task, which works in a DP buffer lent by its worker and writes only its own
 * pair and slot, so the slots need no lock. The total is taken after the workers are done.
 */
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "batch/cost_order.h"
#include "batch/seq_pair_batch.h"
#include "batch/work_claims.h"
#include "engine/core/dp_buffer.h"

namespace tavelo {

template <typename T>
double SeqPairBatchT<T>::banded_grad(int32_t bandwidth) {
    const std::size_t n = pairs.size();
    // Tested before the bandwidth, so an empty batch returns 0.0 even for a bandwidth of 0.
    if (n == 0) return 0.0;
    if (bandwidth <= 0)
        throw std::invalid_argument("tavelo: banded_grad() needs bandwidth > 0 (got " +
                                    std::to_string(bandwidth) +
                                    "); use score_and_grad() for full DP");
    std::vector<double> scores(n, 0.0);
    if (schedule_sorted)
        banded_grad_lpt_(scores, bandwidth);
    else
        banded_grad_dynamic_(scores, bandwidth);
    return sum_in_pair_order(scores);
}

template <typename T>
void SeqPairBatchT<T>::banded_grad_dynamic_(std::vector<double>& scores, int32_t bandwidth) {
    // The task writes to its pair, so a pair listed twice could be worked on by two threads at
    // once.
    check_no_duplicates();
    const std::size_t n = pairs.size();
    run_claims_with<DpBufferT<T>>(worker_count(n, n_threads), n,
                                  [&](std::size_t i, DpBufferT<T>& lent) {
                                      banded_task_(i, lent, bandwidth, scores);
                                  });
}

template <typename T>
void SeqPairBatchT<T>::banded_grad_lpt_(std::vector<double>& scores, int32_t bandwidth) {
    const std::size_t n = pairs.size();
    // Cells of the band on each row, capped at the row; in double, so
    // 2 * bandwidth + 1 cannot overflow for any int32 bandwidth.
    const double band_width = 2.0 * static_cast<double>(bandwidth) + 1.0;
    std::vector<double> costs(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double rows = static_cast<double>(pairs[i]->a_codes.size() + 1);
        const double columns = static_cast<double>(pairs[i]->b_codes.size() + 1);
        // For lengths 100 and 50 at bandwidth 10 the cost is 101 * min(21, 51) = 2121; with a b of
        // length 12 it is 101 * 13 = 1313.
        costs[i] = rows * std::min(band_width, columns);
    }
    const std::vector<std::size_t> order = descending_cost_order(costs);
    check_no_duplicates();
    run_claims_with<DpBufferT<T>>(worker_count(n, n_threads), n,
                                  [&](std::size_t k, DpBufferT<T>& lent) {
                                      // k is a rank in the cost order and order[k] the pair, so
                                      // the score still lands in the pair's own slot.
                                      banded_task_(order[k], lent, bandwidth, scores);
                                  });
}

template <typename T>
void SeqPairBatchT<T>::banded_task_(std::size_t i, DpBufferT<T>& lent, int32_t bandwidth,
                                    std::vector<double>& scores) {
    SeqPairT<T>& pair = *pairs[i];
    pair.banded_grad_with_dp(lent, bandwidth);
    // The tables stay in `lent`, which the next pair of this worker reuses.
    pair.dp_valid = false;
    // A pair whose mode is none is left without a valid gradient, so the batch's readers of cached
    // gradients refuse it.
    pair.grad_valid = pair.grad_mode != GradMode::none;
    pair.path_valid = true;
    pair.score_valid = true;
    scores[i] = pair.current_score();
}

template double SeqPairBatchT<float>::banded_grad(int32_t);
template double SeqPairBatchT<double>::banded_grad(int32_t);
template void SeqPairBatchT<float>::banded_grad_dynamic_(std::vector<double>&, int32_t);
template void SeqPairBatchT<double>::banded_grad_dynamic_(std::vector<double>&, int32_t);
template void SeqPairBatchT<float>::banded_grad_lpt_(std::vector<double>&, int32_t);
template void SeqPairBatchT<double>::banded_grad_lpt_(std::vector<double>&, int32_t);
template void SeqPairBatchT<float>::banded_task_(std::size_t, DpBufferT<float>&, int32_t,
                                                 std::vector<double>&);
template void SeqPairBatchT<double>::banded_task_(std::size_t, DpBufferT<double>&, int32_t,
                                                  std::vector<double>&);

}  // namespace tavelo
