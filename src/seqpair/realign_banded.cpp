/*
 * Re-aligns a pair inside a band around its cached guide path, either in the banded engine's own
 * buffer or in one the caller supplies. Both routes load the problem, run the Viterbi fill, derive
 * the new guide path, take the score, and only then replace the cached results. The new path
 * becomes the centre of the next band, so repeated calls can follow a drifting alignment.
 */
#include <stdexcept>
#include <utility>
#include <variant>
#include <vector>

#include "engine/core/engine_core.h"
#include "engine/core/grad_mode_runner.h"
#include "engine/path/derive_guide_j.h"
#include "seqpair/pair_alignment.h"
#include "seqpair/seq_pair.h"

namespace tavelo {

template <typename T>
void SeqPairT<T>::realign_banded(int32_t bandwidth) {
    if (!path_valid) throw std::logic_error("tavelo: call align_full() before realign_banded()");
    std::visit(
        [this, bandwidth](auto& pair) {
            auto& engine = pair.banded;
            // Checked outside the try block, so a bad bandwidth leaves dp_valid alone: the engine
            // still holds whatever it held.
            check_band(bandwidth);
            try {
                // The engine receives a copy of the guide path, so guide_j stays intact if a later
                // step fails.
                engine.set_problem(a_codes.data(), a_codes.size(), b_codes.data(),
                                   b_codes.size(), *params, bandwidth,
                                   std::vector<int32_t>(guide_j));
                std::vector<int32_t> guide;
                const double new_score = align_in_own_buffer(engine, grad_mode, guide);
                // Nothing below can fail: a failure above leaves score and
                // guide path as they were.
                guide_j = std::move(guide);
                score = new_score;
            } catch (...) {
                // The banded engine has been re-set: when it held the current
                // alignment, its tables are gone.
                if (banded_active) dp_valid = false;
                throw;
            }
        },
        engines);
    score_valid = true;
    banded_active = true;
    // The cached gradient belongs to the previous alignment.
    grad_valid = false;
    dp_valid = true;
}

template <typename T>
void SeqPairT<T>::banded_grad_with_dp(DpBufferT<T>& buf, int32_t bandwidth) {
    if (!path_valid)
        throw std::logic_error(
            "tavelo: banded_grad_with_dp() needs a guide path; run the full "
            "score_and_grad_with_dp() (or align_full()) at least once first");
    std::visit(
        [this, &buf, bandwidth](auto& pair) {
            auto& engine = pair.banded;
            check_band(bandwidth);
            std::vector<int32_t> guide;
            double new_score = 0.0;
            try {
                engine.set_problem(a_codes.data(), a_codes.size(), b_codes.data(),
                                   b_codes.size(), *params, bandwidth,
                                   std::vector<int32_t>(guide_j));
                engine.compute_viterbi(buf);
                // The path is read before the score step, which in soft mode runs a further pass
                // using the same buffer.
                guide = derive_guide_j(engine, buf);
                new_score = run_score_step(engine, grad_mode, buf, ViterbiStep::done);
            } catch (...) {
                if (banded_active) dp_valid = false;
                throw;
            }
            // Nothing below can fail. The tables of this alignment lie in
            // the caller's buffer, not in the banded engine's own.
            guide_j = std::move(guide);
            score = new_score;
            banded_active = true;
            dp_valid = false;
            if (grad_mode == GradMode::none) return;
            // add_grad adds to what is there, so grad is zeroed first, and the flag is cleared
            // before its old contents go.
            grad_valid = false;
            grad.set_zero();
            add_grad(engine, grad_mode, buf, grad);
        },
        engines);
}

// Explicit instantiation of the class in seq_pair.cpp covers only members defined there, so these
// two need their own.
template void SeqPairT<float>::realign_banded(int32_t);
template void SeqPairT<double>::realign_banded(int32_t);
template void SeqPairT<float>::banded_grad_with_dp(DpBufferT<float>&, int32_t);
template void SeqPairT<double>::banded_grad_with_dp(DpBufferT<double>&, int32_t);

}  // namespace tavelo
