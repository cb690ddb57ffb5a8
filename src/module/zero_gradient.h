#pragma once

#include "module/align_params.h"

namespace tavelo {

// A gradient over the alphabet of params with every entry zero, ready for
// the engines' gradient steps to add into.
AlignParams zero_gradient(const AlignParams& params);

}  // namespace tavelo
