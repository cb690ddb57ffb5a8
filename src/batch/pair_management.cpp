/*
 * Manages which pairs a batch holds and which parameters they use. The batch works through raw
 * pointers in pairs, while owned_pairs keeps alive those it built itself. Additions raise epoch,
 * which makes a cached interpair plan stale. Bulk construction and parameter changes first check
 * the alphabet and that no pair occurs twice, then let workers handle distinct pairs without
 * locking.
 */
#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "batch/work_claims.h"
#include "batch/seq_pair_batch.h"

namespace tavelo {

template <typename T>
void SeqPairBatchT<T>::check_joins(const Alphabet& joining) const {
    // An empty batch has no pair to disagree with, so the first to join may bring any alphabet.
    if (pairs.empty()) return;
    const Alphabet& own = alphabet();
    // Alphabets are compared by address: two objects with the same symbols still count as
    // different.
    if (&joining != &own)
        throw std::invalid_argument("tavelo: SeqPair over alphabet \"" + joining.symbols +
                                    "\" cannot join a batch over alphabet \"" + own.symbols +
                                    "\"");
}

// Stores only the address, so the caller must keep the pair alive while the batch uses it. The
// alphabet check comes first, so a refused pair leaves the batch unchanged.
template <typename T>
void SeqPairBatchT<T>::add(SeqPairT<T>& pair) {
    check_joins(*pair.params->alphabet);
    pairs.push_back(&pair);
    ++epoch;
    // The pair may already be in the batch, so an earlier proof of uniqueness no longer holds.
    verified_unique = false;
}

template <typename T>
void SeqPairBatchT<T>::add_many(const std::vector<std::string>& seqs_a,
                                const std::vector<std::string>& seqs_b,
                                const AlignParams& params,
                                const std::shared_ptr<const void>& hold, GapModel gap_model,
                                AlignMode mode, GradMode grad_mode, IsaLevel kernel) {
    if (seqs_a.size() != seqs_b.size())
        throw std::invalid_argument(
            "tavelo: add_many() needs seqs_a and seqs_b of equal length (got " +
            std::to_string(seqs_a.size()) + " and " + std::to_string(seqs_b.size()) + ")");
    check_joins(*params.alphabet);
    const std::size_t n = seqs_a.size();
    // An empty call stops before the duplicate check and leaves epoch as it was.
    if (n == 0) return;

    // Slot i receives pair i from whichever worker builds it; a failure
    // anywhere destroys every slot here, on the calling thread, and leaves
    // the batch as it was.
    std::vector<std::unique_ptr<SeqPairT<T>>> built(n);
    // Proves the present pairs distinct, so verified_unique can stay true after the appends: the
    // new pairs are separate objects with addresses of their own. It also fails before anything is
    // built.
    check_no_duplicates();
    run_claims(worker_count(n, n_threads), n, [&](std::size_t i) {
        built[i] = std::make_unique<SeqPairT<T>>(seqs_a[i], seqs_b[i], params, gap_model, mode,
                                                 grad_mode, kernel, traceback);
        SeqPairT<T>& pair = *built[i];
        // Each pair keeps a copy of hold, so what it owns lives at least as long as the pair keeps
        // that reference.
        pair.params_hold = hold;
        pair.set_hb_cutoff(hb_cutoff);
        pair.set_fill(fill_rowwise);
    });

    // Room first, so that the appends below cannot fail half-way.
    pairs.reserve(pairs.size() + n);
    owned_pairs.reserve(owned_pairs.size() + n);
    for (std::unique_ptr<SeqPairT<T>>& pair : built) {
        // The raw pointer is taken before the move below empties the slot.
        pairs.push_back(pair.get());
        owned_pairs.push_back(std::move(pair));
    }
    ++epoch;
}

template <typename T>
void SeqPairBatchT<T>::check_params_change(const AlignParams& params) {
    if (pairs.empty()) return;
    const Alphabet& own = alphabet();
    // Tested by address, as in check_joins.
    if (params.alphabet != &own)
        throw std::invalid_argument("tavelo: set_params() cannot change the alphabet (\"" +
                                    own.symbols + "\" -> \"" + params.alphabet->symbols +
                                    "\"); construct new pairs instead");
    // A pair listed twice could be changed by two workers at once in set_params.
    check_no_duplicates();
}

// Leaves epoch alone: the pairs are the same, and the interpair schedule compares their params
// pointers on each run.
template <typename T>
void SeqPairBatchT<T>::set_params(const AlignParams& params,
                                  const std::shared_ptr<const void>& hold) {
    check_params_change(params);
    const std::size_t n = pairs.size();
    if (n == 0) return;
    // Each worker moves the references it replaces into this list; they are
    // released here, after the join.
    std::vector<std::shared_ptr<const void>> replaced(n);
    const std::size_t blocks = block_count(n);
    run_claims(worker_count(blocks, n_threads), blocks, [&](std::size_t block) {
        // The last block may be short: with blocks of 4 and n = 10, block 2 covers only 8 and 9.
        const std::size_t end = std::min(n, (block + 1) * kSmallItemBlock);
        for (std::size_t i = block * kSmallItemBlock; i < end; ++i) {
            SeqPairT<T>& pair = *pairs[i];
            // Slot i is written only by the worker that claimed its block. What the old reference
            // owns stays alive while set_params runs.
            replaced[i] = std::move(pair.params_hold);
            pair.set_params(params, hold);
        }
    });
}

// Sorts a copy of the addresses so that equal ones stand side by side, and remembers a clean
// result until add() clears it. The order of pairs itself is untouched.
template <typename T>
void SeqPairBatchT<T>::check_no_duplicates() {
    if (verified_unique) return;
    std::vector<SeqPairT<T>*> sorted(pairs);
    // std::less orders pointers to unrelated objects totally, which the built-in < does not
    // promise.
    std::sort(sorted.begin(), sorted.end(), std::less<SeqPairT<T>*>());
    const auto repeated = std::adjacent_find(sorted.begin(), sorted.end());
    if (repeated == sorted.end()) {
        verified_unique = true;
        return;
    }
    // The repeated pair with the lowest address, reported at its first two
    // positions.
    const SeqPairT<T>* const duplicate = *repeated;
    std::size_t found[2] = {0, 0};
    std::size_t seen = 0;
    // For pairs p, q, p, q with p at the lower address, this stops with 0 and 2.
    for (std::size_t i = 0; i < pairs.size() && seen < 2; ++i)
        if (pairs[i] == duplicate) found[seen++] = i;
    throw std::invalid_argument("tavelo: the same SeqPair is in this batch more than once (at indices " +
                                std::to_string(found[0]) + " and " + std::to_string(found[1]) +
                                "); workers would align it concurrently.  Add each pair once.");
}

// The bodies are visible only here, so both element types are instantiated for other translation
// units to link against.
template void SeqPairBatchT<float>::check_joins(const Alphabet&) const;
template void SeqPairBatchT<double>::check_joins(const Alphabet&) const;
template void SeqPairBatchT<float>::add(SeqPairT<float>&);
template void SeqPairBatchT<double>::add(SeqPairT<double>&);
template void SeqPairBatchT<float>::add_many(const std::vector<std::string>&,
                                             const std::vector<std::string>&, const AlignParams&,
                                             const std::shared_ptr<const void>&, GapModel,
                                             AlignMode, GradMode, IsaLevel);
template void SeqPairBatchT<double>::add_many(const std::vector<std::string>&,
                                              const std::vector<std::string>&, const AlignParams&,
                                              const std::shared_ptr<const void>&, GapModel,
                                              AlignMode, GradMode, IsaLevel);
template void SeqPairBatchT<float>::check_params_change(const AlignParams&);
template void SeqPairBatchT<double>::check_params_change(const AlignParams&);
template void SeqPairBatchT<float>::set_params(const AlignParams&,
                                               const std::shared_ptr<const void>&);
template void SeqPairBatchT<double>::set_params(const AlignParams&,
                                                const std::shared_ptr<const void>&);
template void SeqPairBatchT<float>::check_no_duplicates();
template void SeqPairBatchT<double>::check_no_duplicates();

}  // namespace tavelo
