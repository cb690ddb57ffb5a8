#pragma once

#include <nanobind/nanobind.h>

namespace tavelo {

// Registers the one-shot alignment functions of precision T (float or
// double), each under its base name followed by `suffix`.
template <typename T>
void define_module_functions(nanobind::module_& m, const char* suffix);

extern template void define_module_functions<float>(nanobind::module_& m, const char* suffix);
extern template void define_module_functions<double>(nanobind::module_& m, const char* suffix);

}  // namespace tavelo
