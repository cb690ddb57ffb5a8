#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <vector>

#include "engine/isa/isa_level.h"
#include "module/align_params.h"
#include "module/alphabet.h"
#include "module/options.h"
#include "stateless/batch_result.h"

namespace tavelo {

// One problem of a batch. The views refer to strings owned by the caller of
// BatchAlignerT::align, which outlive the call.
struct ProblemInstance {
    std::string_view a;            // sequence A, the rows of the DP matrix
    std::string_view b;            // sequence B, the columns
    std::vector<int32_t> guide_j;  // empty (no guide) or one column per row of A, len(a) + 1
};

// Aligns a list of problems with one fixed set of options on worker threads
// and returns every problem's score and the sum of their gradients. Holds
// nothing but its options between calls; `align` may be called any number of
// times, each call independent of the others. T is the precision of the
// Viterbi tables; forward-backward and every gradient compute in double.
template <typename T>
struct BatchAlignerT {
    AlignParams params;  // own copy: later changes to the caller's object do not reach it
    int32_t band = 0;    // band half-width; 0 = full DP unless the problems carry guides
    GapModel gap_model = GapModel::affine;
    AlignMode mode = AlignMode::global;
    GradMode grad_mode = GradMode::hard;
    int32_t n_threads = 1;          // workers asked for; <= 1 means the calling thread alone
    IsaLevel isa_level = IsaLevel::auto_;  // kernel level of the engines' Viterbi steps

    // Stores a copy of params and the other values unchecked.
    BatchAlignerT(const AlignParams& aligner_params, int32_t band_width, GapModel gaps,
                  AlignMode align_mode, GradMode gradient_mode, int32_t thread_count,
                  IsaLevel kernel_level);

    // Element i of the result's scores is problem i's score. Throws
    // std::invalid_argument for a batch that mixes guided and unguided
    // problems with band 0, for guided problems with a negative band, and
    // from the workers for a foreign character (naming the pair), a negative
    // band or a bad guide; std::bad_alloc when a table cannot be allocated.
    // A worker's exception is rethrown after every worker has ended; the
    // partly filled result is then discarded.
    BatchResult align(const std::vector<ProblemInstance>& problems) const;

    // The state one align call shares among its workers.
    struct Batch {
        Batch(const std::vector<ProblemInstance>& batch_problems, BatchResult& batch_result)
            : problems(batch_problems), result(batch_result) {}

        const std::vector<ProblemInstance>& problems;
        BatchResult& result;                // scores[i] written only by the worker that claimed i
        std::atomic<std::size_t> next{0};   // next problem to claim
        std::mutex merge_mutex;             // guards result.grad
    };

    // The body every worker runs: one problem loop over the problems it
    // claims, on the engine choose_engine builds (banded when band > 0 or
    // the first problem carries a guide, full otherwise), then its private
    // gradient added into the result under the merge mutex.
    void align_worker(Batch& batch) const;

    // The problem loop: one engine and one DP buffer, reused for every
    // problem the worker claims; it adds into `grad` and returns when the
    // claims run out.
    template <typename Engine>
    void run_problems_(Engine& engine, Batch& batch, AlignParams& grad) const;
};

// Replaces the contents of `codes` by the alphabet codes of `sequence`.
// Throws std::invalid_argument naming the pair index, the tag ('a' or 'b')
// and the position of the first character outside the alphabet.
void encode_batch_sequence(const Alphabet& alphabet, std::string_view sequence,
                           std::vector<uint8_t>& codes, std::size_t pair, char tag);

extern template struct BatchAlignerT<float>;
extern template struct BatchAlignerT<double>;

}  // namespace tavelo
