#include <cstddef>
#include <type_traits>
#include <vector>

#include "batch/seq_pair_batch.h"
#include "batch/work_claims.h"
#include "engine/core/dp_buffer.h"

namespace tavelo {

template <typename T>
double SeqPairBatchT<T>::score_and_grad() {
    const std::size_t n = pairs.size();
    if (n == 0) return 0.0;
    std::vector<double> scores(n, 0.0);
    // Fill "interpair" replaces the schedule setting: double batches pack
    // their eligible pairs into lane groups, float batches (which have no
    // interpair kernel) take the dynamic schedule; no profile record is
    // written either way.
    if (fill_interpair) {
        if constexpr (std::is_same_v<T, double>)
            score_and_grad_inter_(scores);
        else
            score_and_grad_dynamic_(scores);
    } else if (schedule_sorted) {
        score_and_grad_sorted_(scores);
    } else {
        score_and_grad_dynamic_(scores);
    }
    return sum_in_pair_order(scores);
}

template <typename T>
void SeqPairBatchT<T>::score_and_grad_dynamic_(std::vector<double>& scores) {
    check_no_duplicates();
    const std::size_t n = pairs.size();
    run_claims_with<DpBufferT<T>>(worker_count(n, n_threads), n,
                                  [&](std::size_t i, DpBufferT<T>& lent) {
                                      score_task_(i, lent, scores);
                                  });
}

template <typename T>
void SeqPairBatchT<T>::score_task_(std::size_t i, DpBufferT<T>& lent,
                                   std::vector<double>& scores) {
    SeqPairT<T>& pair = *pairs[i];
    pair.score_valid = false;
    pair.grad_valid = false;
    pair.dp_valid = false;
    pair.score_and_grad_with_dp(lent);
    pair.path_valid = true;
    pair.score_valid = true;
    pair.grad_valid = pair.grad_mode != GradMode::none;
    // The tables stay in `lent`, which the next pair of this worker reuses.
    pair.dp_valid = false;
    scores[i] = pair.current_score();
}

template double SeqPairBatchT<float>::score_and_grad();
template double SeqPairBatchT<double>::score_and_grad();
template void SeqPairBatchT<float>::score_and_grad_dynamic_(std::vector<double>&);
template void SeqPairBatchT<double>::score_and_grad_dynamic_(std::vector<double>&);
template void SeqPairBatchT<float>::score_task_(std::size_t, DpBufferT<float>&,
                                                std::vector<double>&);
template void SeqPairBatchT<double>::score_task_(std::size_t, DpBufferT<double>&,
                                                 std::vector<double>&);

}  // namespace tavelo
