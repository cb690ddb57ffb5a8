#pragma once

#include <nanobind/nanobind.h>

namespace tavelo {

// Registers the persistent pair of precision T (float or double) as the
// class `name`; both precisions get the same members, signatures and
// docstrings.
template <typename T>
void define_seqpair(nanobind::module_& m, const char* name);

extern template void define_seqpair<float>(nanobind::module_& m, const char* name);
extern template void define_seqpair<double>(nanobind::module_& m, const char* name);

}  // namespace tavelo
