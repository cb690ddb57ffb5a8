/*
 * Runs one operation on the pairs of a batch in parallel, one task per index. The two aligning
 * methods collect each score in its pair's slot and add them up after the loop, so the total does
 * not depend on which worker finishes first.
 */
#include <cstddef>
#include <vector>

#include "batch/seq_pair_batch.h"
#include "batch/work_claims.h"

namespace tavelo {

template <typename T>
double SeqPairBatchT<T>::align_full() {
    std::vector<double> scores(pairs.size(), 0.0);
    parallel_for(pairs.size(), [&](std::size_t i) {
        SeqPairT<T>& pair = *pairs[i];
        pair.align_full();
        // Read in the task that aligned the pair; each task writes only its own slot, so no lock
        // is needed.
        scores[i] = pair.current_score();
    });
    return sum_in_pair_order(scores);
}

template <typename T>
double SeqPairBatchT<T>::realign_banded(int32_t bandwidth) {
    std::vector<double> scores(pairs.size(), 0.0);
    parallel_for(pairs.size(), [&](std::size_t i) {
        SeqPairT<T>& pair = *pairs[i];
        pair.realign_banded(bandwidth);
        // Taken after the realignment, so the sum reflects the banded result.
        scores[i] = pair.current_score();
    });
    return sum_in_pair_order(scores);
}

template <typename T>
void SeqPairBatchT<T>::alloc_dp() {
    parallel_for(pairs.size(), [this](std::size_t i) { pairs[i]->alloc_dp(); });
}

template <typename T>
void SeqPairBatchT<T>::drop_dp() {
    parallel_for(pairs.size(), [this](std::size_t i) { pairs[i]->drop_dp(); });
}

// Instantiated for both element types, as the bodies are visible only here.
template double SeqPairBatchT<float>::align_full();
template double SeqPairBatchT<double>::align_full();
template double SeqPairBatchT<float>::realign_banded(int32_t);
template double SeqPairBatchT<double>::realign_banded(int32_t);
template void SeqPairBatchT<float>::alloc_dp();
template void SeqPairBatchT<double>::alloc_dp();
template void SeqPairBatchT<float>::drop_dp();
template void SeqPairBatchT<double>::drop_dp();

}  // namespace tavelo
