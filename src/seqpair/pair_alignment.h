#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/dp_buffer.h"
#include "engine/path/derive_guide_j.h"
#include "module/options.h"

namespace tavelo {

// The alignment steps a SeqPairT runs on one of its engines once a problem
// is loaded. Each may throw; the pair commits what they return only after
// the last of them succeeded.

// The score the pair reports for the engine's last Viterbi step into buf:
// that score, or under grad_mode soft log Z of a forward-backward pass into
// buf.
template <typename Engine, typename T>
double pair_score_in(Engine& engine, GradMode grad_mode, DpBufferT<T>& buf) {
    if (grad_mode != GradMode::soft) return engine.get_score();
    engine.compute_forward_back(buf);
    return engine.get_log_z();
}

// The Viterbi step in the engine's own buffer (which needs the own-buffer
// permission), the guide path of its path into `guide`, then the score as
// above, the forward-backward pass also in the own buffer.
template <typename Engine>
double align_in_own_buffer(Engine& engine, GradMode grad_mode, std::vector<int32_t>& guide) {
    engine.compute_viterbi();
    engine.require_viterbi();
    guide = derive_guide_j(engine, engine.buf);
    if (grad_mode != GradMode::soft) return engine.get_score();
    engine.compute_forward_back();
    return engine.get_log_z();
}

}  // namespace tavelo
