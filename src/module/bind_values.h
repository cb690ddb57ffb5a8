#pragma once

#include <nanobind/nanobind.h>

namespace tavelo {

// Alphabet and the ten predefined alphabets.
void bind_alphabet(nanobind::module_& m);
void bind_subst_matrix(nanobind::module_& m);
// AlignParams with its properties and arithmetic.
void bind_align_params(nanobind::module_& m);

}  // namespace tavelo
