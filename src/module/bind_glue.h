#pragma once

#include <memory>

#include <nanobind/nanobind.h>

#include "module/align_params.h"

namespace tavelo {

// The AlignParams held by a Python object, borrowed without conversion. When
// the object holds none, the pending Python error is raised, else nanobind's
// cast error (a std::bad_cast).
const AlignParams& cast_align_params(nanobind::handle obj);

// A strong reference to obj, released (under the interpreter lock) when the
// last copy of the returned pointer goes: core objects that borrow a value
// owned by a Python object keep it alive with one.
std::shared_ptr<const void> python_reference(nanobind::handle obj);

}  // namespace tavelo
