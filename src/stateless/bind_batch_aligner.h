#pragma once

#include <nanobind/nanobind.h>

namespace tavelo {

// Registers BatchResult, then BatchAligner (single precision) and
// BatchAlignerDouble (double precision).
void bind_batch_aligner(nanobind::module_& m);

}  // namespace tavelo
