#include "stateless/batch_aligner.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "engine/core/banded_aligner.h"
#include "engine/core/dp_buffer.h"
#include "engine/core/engine_chooser.h"
#include "engine/core/grad_mode_runner.h"
#include "module/zero_gradient.h"
#include "stateless/run_workers.h"

namespace tavelo {

namespace {

template <typename Engine>
struct IsBanded : std::false_type {};
template <typename T, GapModel G, AlignMode M>
struct IsBanded<BandedAligner<T, G, M>> : std::true_type {};

}  // namespace

void encode_batch_sequence(const Alphabet& alphabet, std::string_view sequence,
                           std::vector<uint8_t>& codes, std::size_t pair, char tag) {
    codes.clear();
    codes.reserve(sequence.size());
    for (std::size_t pos = 0; pos < sequence.size(); ++pos) {
        const auto c = static_cast<unsigned char>(sequence[pos]);
        const int32_t code = alphabet.index_of(static_cast<char>(c));
        if (code < 0)
            throw std::invalid_argument("tavelo: pair " + std::to_string(pair) + ", sequence " +
                                        std::string(1, tag) + ": character '" + quote_byte(c) +
                                        "' at position " + std::to_string(pos) +
                                        " is not in alphabet \"" + alphabet.symbols + "\"");
        codes.push_back(static_cast<uint8_t>(code));
    }
}

template <typename T>
BatchAlignerT<T>::BatchAlignerT(const AlignParams& aligner_params, int32_t band_width,
                                GapModel gaps, AlignMode align_mode, GradMode gradient_mode,
                                int32_t thread_count, IsaLevel kernel_level)
    : params(aligner_params),
      band(band_width),
      gap_model(gaps),
      mode(align_mode),
      grad_mode(gradient_mode),
      n_threads(thread_count),
      isa_level(kernel_level) {}

template <typename T>
BatchResult BatchAlignerT<T>::align(const std::vector<ProblemInstance>& problems) const {
    const std::size_t n = problems.size();
    BatchResult result(n, params);
    if (n == 0) return result;

    const auto guided = [](const ProblemInstance& p) { return !p.guide_j.empty(); };
    const bool any_guided = std::any_of(problems.begin(), problems.end(), guided);
    const bool all_guided = std::all_of(problems.begin(), problems.end(), guided);
    if (band == 0 && any_guided && !all_guided)
        throw std::invalid_argument(
            "tavelo: mixed batch with band == 0 \u2014 some problems carry a guide_j and others "
            "don't. All problems in one align() call must either all supply a guide_j or none "
            "of them; split into separate align() calls, or set band > 0 so an unguided "
            "problem gets an automatic diagonal guide instead.");
    // A guide asks for banded DP, which has no negative half-width. Refused
    // here for the whole batch: when the first problem is unguided the
    // workers would run full DP and drop the other problems' guides unseen.
    if (band < 0 && any_guided)
        throw std::invalid_argument("tavelo: band must be >= 0, got " + std::to_string(band));

    // The affine Viterbi steps read the current kernel level inside the
    // workers; resolving it here, once, spares them racing to detect the
    // processor's features on first use.
    if (isa_level == IsaLevel::auto_) current_isa_level();

    Batch batch{problems, result};
    // Both operands are at most INT32_MAX here, so the count fits an int;
    // n_threads <= 0 leaves the calling thread working alone.
    const int64_t workers =
        std::min<int64_t>(n_threads, static_cast<int64_t>(std::min<std::size_t>(n, INT32_MAX)));
    run_workers_guarded(static_cast<int>(workers), [this, &batch] { align_worker(batch); });
    return result;
}

template <typename T>
void BatchAlignerT<T>::align_worker(Batch& batch) const {
    AlignParams grad = zero_gradient(*params.alphabet);
    // The engine is fixed for the whole batch (its kind by the first
    // problem), so the per-problem path carries no dispatch.
    const bool guided = !batch.problems.empty() && !batch.problems.front().guide_j.empty();
    choose_engine<T>(gap_model, mode, engine_kind(band, guided), isa_level, Traceback::auto_,
                     [this, &batch, &grad](auto& engine) {
                         this->run_problems_(engine, batch, grad);
                     });
    // A loop that threw has ended the worker before this point: its partial
    // gradient is dropped unmerged.
    if (grad_mode == GradMode::hard || grad_mode == GradMode::soft) {
        const std::lock_guard<std::mutex> lock(batch.merge_mutex);
        batch.result.grad += grad;
    }
}

template <typename T>
template <typename Engine>
void BatchAlignerT<T>::run_problems_(Engine& engine, Batch& batch, AlignParams& grad) const {
    // Tables and code vectors only grow, so once the worker has met its
    // largest problem nothing is allocated per problem but the guide copy.
    DpBufferT<T> buf;
    std::vector<uint8_t> codes_a;
    std::vector<uint8_t> codes_b;
    const Alphabet& alphabet = *params.alphabet;
    const std::size_t n = batch.problems.size();
    for (;;) {
        const std::size_t i = batch.next.fetch_add(1);
        if (i >= n) return;
        const ProblemInstance& problem = batch.problems[i];
        encode_batch_sequence(alphabet, problem.a, codes_a, i, 'a');
        encode_batch_sequence(alphabet, problem.b, codes_b, i, 'b');
        // The banded engine takes the copy over; the full engine uses no guide.
        std::vector<int32_t> guide =
            IsBanded<Engine>::value ? problem.guide_j : std::vector<int32_t>{};
        engine.set_problem(codes_a.data(), codes_a.size(), codes_b.data(), codes_b.size(),
                           params, band, std::move(guide));
        // Every step that can fail precedes the write of scores[i], which is
        // written before the gradient is added.
        batch.result.scores[i] = run_score_step(engine, grad_mode, buf);
        add_grad(engine, grad_mode, buf, grad);
    }
}

template struct BatchAlignerT<float>;
template struct BatchAlignerT<double>;

}  // namespace tavelo
