// The schedules of the pair batch below what Python sees: the flags a pair
// keeps when its task fails.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <tuple>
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

void add_many(Batch& batch, const Strings& seqs_a, const Strings& seqs_b,
              const AlignParams& params) {
    batch.add_many(seqs_a, seqs_b, params, nullptr, GapModel::affine, AlignMode::global,
                   GradMode::hard, IsaLevel::auto_);
}

// (path_valid, score_valid, grad_valid, dp_valid)
std::tuple<bool, bool, bool, bool> flags(const Pair& pair) {
    return {pair.path_valid, pair.score_valid, pair.grad_valid, pair.dp_valid};
}

// A pair whose gradient cannot be formed (its gradient is over another
// alphabet, so the engine refuses to add into it) fails after its Viterbi
// fill: it must then claim neither a score nor a gradient nor tables, while
// the pair aligned before it keeps its new results and, with one worker,
// the pair after it is not touched.
void failing_score_task_claims_nothing() {
    const AlignParams params = fixed_params(1, -1, 1, 0.5, 1, 0.5);
    Batch batch(1, Traceback::auto_);
    add_many(batch, {"ACGT", "GATTACA", "AC"}, {"AGT", "GATACA", "C"}, params);
    batch.alloc_dp();
    batch.align_full();
    const auto aligned = std::make_tuple(true, true, false, true);
    batch.pairs[1]->grad.alphabet = intern_alphabet("ACGU");
    expect_throw<std::invalid_argument>(
        [&] { batch.score_and_grad(); },
        "tavelo: gradient alphabet \"ACGU\" does not match params alphabet \"ACGT\"",
        "the failing pair's error");
    expect(flags(*batch.pairs[0]) == std::make_tuple(true, true, true, false),
           "the pair before it is scored");
    expect(flags(*batch.pairs[1]) == std::make_tuple(true, false, false, false),
           "the failing pair claims no score, gradient or tables");
    expect(flags(*batch.pairs[2]) == aligned, "the pair after it is untouched");
}

}  // namespace

int main() {
    failing_score_task_claims_nothing();
    return check::finish("test_batch_schedules");
}
