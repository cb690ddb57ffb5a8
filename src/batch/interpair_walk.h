#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/engine_core.h"
#include "module/align_params.h"

namespace tavelo {

// The int32 score planes an interpair fill wrote for a group whose costs
// are whole numbers (InterpairArgs::planes_whole), read for one lane: cell
// (i, j) of the lane is int32 element lanes * (i * (len_b + 1) + j) + lane
// of each plane's storage, -infinity a value at or below -2^29.
struct WholeLanePlanes {
    const void* m;
    const void* x;
    const void* y;
    int32_t lanes;
    int32_t lane;
};

// Cell (i, j) of one plane of the lane, for an engine whose stride is
// len_b + 1.
int32_t whole_cell(const EngineCore<double>& engine, const WholeLanePlanes& planes,
                   const void* plane, int32_t i, int32_t j);

// The score-plane traceback of the engine's problem over the lane's int32
// planes: the engine's score-plane walk (walk_affine_values) from its end
// cell and state, run on int32 values, so it gives the path, guide and hard
// gradient it gives over the same values as doubles. Every value is exact
// there, so the tie decisions, formed in int32 with the costs subtracted
// open first, then extend, are the same; a
// -infinity candidate loses to the finite one every boundary cell has in
// both. With a gradient (grad_mode hard): grad, set to zero by the caller,
// gets the step counts (its alphabet checked first, as the engine does) and
// `guide` the guide; without (grad_mode none), `guide` only.
void whole_lane_traceback(const EngineCore<double>& engine, bool local,
                          const WholeLanePlanes& planes, AlignParams* grad,
                          std::vector<int32_t>& guide);

}  // namespace tavelo
