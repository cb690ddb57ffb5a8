#pragma once

#include <nanobind/nanobind.h>

namespace tavelo {

// Registers the threaded pair batch of precision T (float or double) as the
// class `name`; both precisions get the same members, signatures and
// docstrings. The pair class of the same precision must be registered first.
template <typename T>
void define_seqpair_batch(nanobind::module_& m, const char* name);

extern template void define_seqpair_batch<float>(nanobind::module_& m, const char* name);
extern template void define_seqpair_batch<double>(nanobind::module_& m, const char* name);

}  // namespace tavelo
