#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/grad_mode_runner.h"
#include "engine/path/derive_guide_j.h"
#include "module/options.h"

namespace tavelo {

// The alignment steps a SeqPairT runs on one of its engines once a problem
// is loaded. Each may throw; the pair commits what they return only after
// the last of them succeeded.

// The Viterbi step in the engine's own buffer (which needs the own-buffer
// permission), the guide path of its path into `guide`, then the score of
// grad_mode's score step after that Viterbi step: the Viterbi score, or
// under soft log Z of a forward-backward pass also in the own buffer.
template <typename Engine>
double align_in_own_buffer(Engine& engine, GradMode grad_mode, std::vector<int32_t>& guide) {
    engine.compute_viterbi();
    engine.require_viterbi();
    guide = derive_guide_j(engine, engine.buf);
    return run_score_step(engine, grad_mode, ViterbiStep::done);
}

}  // namespace tavelo
