#pragma once

#include "engine/core/dp_buffer.h"
#include "module/align_params.h"
#include "module/options.h"

namespace tavelo {

// What a grad mode runs on an engine that holds a problem, decided here for
// every owner (the one-shot functions, the batch aligner's workers and the
// persistent pair, through which the pair batch aligns):
// - none: the Viterbi step; the score is the Viterbi score;
// - hard: the Viterbi step; its score, then the hard gradient (the
//   subgradient along the optimal path) from its tables;
// - soft: the forward-backward pass; the score is log Z, then the soft
//   gradient (posterior expectations) from its tables.
// An owner runs the score step, takes the score, then adds the gradient.
// Owners that need the Viterbi path in every mode (the persistent pair
// derives its guide path from it) run the Viterbi step themselves and pass
// ViterbiStep::done: none and hard then take its score, and soft adds the
// forward-backward pass. Engine is a FullAligner or BandedAligner of
// precision T.

enum class ViterbiStep { run, done };

// The score step into the lent buffer `buf`; returns the score. Under none
// no gradient follows and these owners read nothing but the score, so the
// engine may keep no tables (compute_viterbi_score); buf then holds nothing
// a walk could read, and the engine's score_only mark says so.
template <typename Engine, typename T>
double run_score_step(Engine& engine, GradMode grad_mode, DpBufferT<T>& buf,
                      ViterbiStep viterbi = ViterbiStep::run) {
    if (grad_mode == GradMode::soft) {
        engine.compute_forward_back(buf);
        return engine.get_log_z();
    }
    if (viterbi == ViterbiStep::run) {
        if (grad_mode == GradMode::none)
            engine.compute_viterbi_score(buf);
        else
            engine.compute_viterbi(buf);
    }
    return engine.get_score();
}

// The same into the engine's own buffer, whose tables the steps then mark
// (they require alloc_buf).
template <typename Engine>
double run_score_step(Engine& engine, GradMode grad_mode,
                      ViterbiStep viterbi = ViterbiStep::run) {
    if (grad_mode == GradMode::soft) {
        engine.compute_forward_back();
        return engine.get_log_z();
    }
    if (viterbi == ViterbiStep::run) engine.compute_viterbi();
    return engine.get_score();
}

// Checks that the own buffer still holds the tables the gradient step of
// grad_mode reads (the engine's require_viterbi under hard,
// require_forward_back under soft; std::logic_error); nothing under none.
template <typename Engine>
void require_grad_tables(const Engine& engine, GradMode grad_mode) {
    if (grad_mode == GradMode::hard)
        engine.require_viterbi();
    else if (grad_mode == GradMode::soft)
        engine.require_forward_back();
}

// The gradient step: adds the gradient of grad_mode into grad from the
// tables the score step left in buf; nothing under none. grad must be over
// the parameters' alphabet (else std::invalid_argument, nothing added).
template <typename Engine, typename T>
void add_grad(const Engine& engine, GradMode grad_mode, const DpBufferT<T>& buf,
              AlignParams& grad) {
    if (grad_mode == GradMode::hard)
        engine.hard_grad(buf, grad);
    else if (grad_mode == GradMode::soft)
        engine.soft_grad(buf, grad);
}

}  // namespace tavelo
