// The pair batch's C++ side that Python cannot see: the change counter and
// the duplicate-check mark through every pair-management step, the move of a
// batch, the keep-alive references of the pairs (released on the calling
// thread, never on a worker), and the alphabet checks of the gradient sums.

#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "batch/seq_pair_batch.h"
#include "check.h"
#include "fixtures.h"
#include "module/align_params.h"
#include "module/alphabet.h"
#include "seqpair/seq_pair.h"

using namespace tavelo;
using check::expect;
using check::expect_throw;
using fixtures::fixed_params;

namespace {

using Batch = SeqPairBatchT<double>;
using Pair = SeqPairT<double>;
using Strings = std::vector<std::string>;

// Fixes the four mode arguments so that tests vary only sequences, parameters and `hold`; with the
// default null `hold`, no keep-alive reference is counted.
void add_many(Batch& batch, const Strings& seqs_a, const Strings& seqs_b,
              const AlignParams& params, std::shared_ptr<const void> hold = nullptr) {
    batch.add_many(seqs_a, seqs_b, params, hold, GapModel::affine, AlignMode::global,
                   GradMode::hard, IsaLevel::auto_);
}

// The pair belongs to the caller. `batch.add` lists its address without taking it into
// `owned_pairs`, so it has to outlive the batch's use of it.
Pair make_pair(const AlignParams& params, const char* seq_a, const char* seq_b) {
    return Pair(seq_a, seq_b, params, GapModel::affine, AlignMode::global, GradMode::hard,
                IsaLevel::auto_, Traceback::auto_);
}

// One batch is carried through all the steps, so each expected count builds on the one before: the
// epoch runs 0, 0, 1, 2, 3, and refused calls leave it where it was.
void epoch_and_duplicate_mark() {
    const AlignParams params = fixed_params(1, -1, 1, 0.5, 1, 0.5);
    Batch batch(3, Traceback::auto_);
    expect(batch.epoch == 0 && batch.verified_unique, "a new batch");
    add_many(batch, {}, {}, params);
    expect(batch.epoch == 0 && batch.size() == 0, "empty lists change nothing");
    add_many(batch, {"AC", "G", "T"}, {"A", "GG", "T"}, params);
    expect(batch.epoch == 1 && batch.size() == 3 && batch.owned_pairs.size() == 3,
           "one step for three pairs");
    // The first pair, AC with A, is valid and only the second fails, so the size staying at 3 also
    // shows that no part of a refused list is kept.
    expect_throw<std::invalid_argument>(
        [&] { add_many(batch, {"AC", "AXC"}, {"A", "A"}, params); },
        "tavelo: character 'X' (0x58) at position 1 is not in alphabet \"ACGT\"", "a foreign character");
    expect(batch.epoch == 1 && batch.size() == 3, "a failed add_many changes nothing");

    Pair own = make_pair(params, "ACGT", "AGT");
    batch.add(own);
    expect(batch.epoch == 2 && !batch.verified_unique, "add steps and clears the mark");
    // The check is not a change of the pairs: the next add brings the epoch from 2 to 3, so the
    // check itself took no step.
    batch.check_no_duplicates();
    expect(batch.verified_unique, "the check sets the mark");
    // The three pairs from `add_many` hold indices 0 to 2, so `own` sits at 3 and now also at 4,
    // the two indices the message below names.
    batch.add(own);
    expect(batch.epoch == 3 && !batch.verified_unique, "the same pair again");
    expect_throw<std::invalid_argument>(
        [&] { batch.check_no_duplicates(); },
        "tavelo: the same SeqPair is in this batch more than once (at indices 3 and 4); "
        "workers would align it concurrently.  Add each pair once.",
        "the repeated pair");
    expect(!batch.verified_unique, "a failed check leaves the mark clear");

    // Both alphabets have four letters, so a comparison of sizes could not tell them apart; the
    // refusal has to rest on the letters or the interned alphabet.
    const AlignParams rna = [] {
        AlignParams p = fixed_params(1, -1, 1, 0.5, 1, 0.5);
        p.alphabet = intern_alphabet("ACGU");
        return p;
    }();
    Pair foreign = make_pair(rna, "ACGU", "AGU");
    expect_throw<std::invalid_argument>(
        [&] { batch.add(foreign); },
        "tavelo: SeqPair over alphabet \"ACGU\" cannot join a batch over alphabet \"ACGT\"",
        "add over another alphabet");
    expect(batch.epoch == 3 && batch.size() == 5, "a refused add changes nothing");

    // Size 5 is the three owned pairs plus `own` listed twice, which is why `owned_pairs` stays at
    // 3.
    Batch moved(std::move(batch));
    expect(moved.size() == 5 && moved.owned_pairs.size() == 3 && moved.epoch == 3 &&
               moved.n_threads == 3,
           "the move hands over pairs and settings");
    // The moved-from batch is read on purpose: its lists must be empty, so that no pair is left
    // listed in both batches.
    expect(batch.pairs.empty() && batch.owned_pairs.empty(), "the source's vectors are empty");
}

// The references the pairs held before set_params are released after the
// workers have ended, on the calling thread: releasing one may run code that
// needs the thread that waits for the workers.
void replaced_references_are_released_by_the_caller() {
    // Both parameter sets are declared before the batch and so are destroyed after it; the pairs
    // keep plain pointers to them.
    const AlignParams first = fixed_params(1, -1, 1, 0.5, 1, 0.5);
    const AlignParams second = fixed_params(2, -1, 1, 0.5, 1, 0.5);
    std::atomic<bool> released{false};
    std::thread::id releasing_thread;
    // The deleter frees nothing, since `first` lives on the stack. It stores the thread id before
    // setting the atomic flag, so whoever sees the flag set can also read the id.
    auto hold = std::shared_ptr<const void>(&first, [&](const void*) {
        releasing_thread = std::this_thread::get_id();
        released = true;
    });
    Batch batch(4, Traceback::auto_);
    const Strings seqs_a(9000, "ACG");
    const Strings seqs_b(9000, "AG");
    add_many(batch, seqs_a, seqs_b, first, hold);
    expect(hold.use_count() == 9001, "every new pair holds a reference");
    // Without this reset the test's own reference would keep the count at 1 after `set_params`,
    // and the deleter would not run before the check.
    hold.reset();
    auto second_hold = std::make_shared<int>(0);
    batch.set_params(second, second_hold);
    expect(released && releasing_thread == std::this_thread::get_id(),
           "released once, on the calling thread");
    expect(second_hold.use_count() == 9001, "every pair holds the new reference");
    bool repointed = true;
    // Compares addresses, not values: a pair pointing at an equal copy would fail.
    for (Pair* pair : batch.pairs) repointed = repointed && pair->params == &second;
    expect(repointed, "every pair points at the new parameters");
}

void sums_refuse_a_gradient_over_another_alphabet() {
    const AlignParams params = fixed_params(1, -1, 1, 0.5, 1, 0.5);
    Batch batch(2, Traceback::auto_);
    add_many(batch, {"ACGT", "AC"}, {"AGT", "C"}, params);
    batch.alloc_dp();
    batch.align_full();
    // This first call succeeds while the alphabets agree, so the later refusals come from the
    // change to pair 1 alone.
    batch.compute_grad();
    Pair& pair = *batch.pairs[1];
    // Only the label of this one gradient changes; pair 0 and the batch's parameters stay over
    // ACGT, hence the order of the two names in the message.
    pair.grad.alphabet = intern_alphabet("ACGU");
    const std::string message =
        "tavelo: cannot combine matrices over different alphabets (\"ACGT\" vs \"ACGU\")";
    const double weights[2] = {1.0, 2.0};
    // Room for two pairs: a 4 x 4 matrix each makes 32 values, four gap values each make 8.
    std::vector<double> matrices(2 * 16), gaps(2 * 4);
    expect_throw<std::invalid_argument>([&] { batch.compute_grad(); }, message, "compute_grad");
    expect_throw<std::invalid_argument>([&] { batch.weighted_grad(weights, 2); }, message,
                                        "weighted_grad");
    expect_throw<std::invalid_argument>([&] { batch.copy_grads(matrices.data(), gaps.data()); },
                                        message, "copy_grads");
}

}  // namespace

int main() {
    epoch_and_duplicate_mark();
    replaced_references_are_released_by_the_caller();
    sums_refuse_a_gradient_over_another_alphabet();
    return check::finish("test_seq_pair_batch");
}
