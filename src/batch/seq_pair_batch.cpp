/*
 * Keeps a batch's settings and turns the schedule words into a flag. A fill change reaches the
 * pairs already in the batch, while a new cutoff is only stored. The explicit instantiations at
 * the end provide the code for float and double that the header declares extern.
 */
#include "batch/seq_pair_batch.h"

#include <stdexcept>

#include "batch/core_count.h"
#include "engine/core/engine_core.h"

namespace tavelo {

template <typename T>
SeqPairBatchT<T>::SeqPairBatchT(int32_t thread_count, Traceback traceback_mode)
    : n_threads(thread_count > 0 ? thread_count : default_thread_count()),
      traceback(traceback_mode) {}

template <typename T>
const Alphabet& SeqPairBatchT<T>::alphabet() const {
    // front() on an empty vector is undefined, so this test must come first.
    if (pairs.empty()) throw std::logic_error("tavelo: empty batch has no alphabet");
    // Pair 0 can answer for the whole batch because all pairs share one interned alphabet.
    return *pairs.front()->params->alphabet;
}

template <typename T>
void SeqPairBatchT<T>::set_fill(uint16_t fill) {
    fill_rowwise = (fill & kFillRowwise) != 0;
    fill_interpair = (fill & kFillInterpair) != 0;
    for (SeqPairT<T>* pair : pairs) pair->set_fill(fill_rowwise);
}

template <typename T>
void SeqPairBatchT<T>::set_hb_cutoff(int32_t value) {
    check_hb_cutoff(value);
    hb_cutoff = value;
}

bool parse_schedule(std::string_view word) {
    if (word == "dynamic") return false;
    if (word == "sorted") return true;
    throw std::invalid_argument("tavelo: unknown schedule \"" + std::string(word) +
                                "\" (expected \"dynamic\" or \"sorted\")");
}

template struct SeqPairBatchT<float>;
template struct SeqPairBatchT<double>;

}  // namespace tavelo
