#pragma once

#include <nanobind/nanobind.h>

namespace tavelo {

// compiled_with, the ISA level functions and guide_j_from_aligned.
void bind_engine_functions(nanobind::module_& m);

}  // namespace tavelo
