#pragma once

#include <nanobind/nanobind.h>

namespace tavelo {

// The submodule `logistic` of the module m, with every function of the
// logistic link; the last registration of the module body.
void define_logistic_module(nanobind::module_& m);

}  // namespace tavelo
