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

// The list stored under `key` in obj's attribute dictionary, created empty
// and stored there when the key is missing. Keep-alive lists live there: the
// garbage collector sees them, so cycles through them can be collected.
nanobind::object dict_list_slot(nanobind::handle obj, nanobind::handle key);

// The list under "_params_cell" in obj's attribute dictionary, with one None
// appended when it is empty, so that item 0 always exists: the one slot
// that holds the parameters a batch last installed.
nanobind::object params_cell_of(nanobind::handle obj);

// mapping[key] = a new Python float of x; the pending Python error is raised
// when the float cannot be made or the item cannot be set.
void set_dict_float_item(nanobind::handle mapping, const char* key, double x);

}  // namespace tavelo
