#pragma once

#include "module/align_params.h"

namespace tavelo {

// A gradient over `alphabet` with every entry zero, ready for the engines'
// gradient steps and the batches' sums to add into.
AlignParams zero_gradient(const Alphabet& alphabet);

}  // namespace tavelo
