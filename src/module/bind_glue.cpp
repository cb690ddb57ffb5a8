#include "module/bind_glue.h"

namespace tavelo {

namespace nb = nanobind;

const AlignParams& cast_align_params(nb::handle obj) {
    return nb::cast<const AlignParams&>(obj, false);
}

std::shared_ptr<const void> python_reference(nb::handle obj) {
    // If the control block cannot be allocated, shared_ptr runs the deleter
    // itself, so the reference taken here is never leaked.
    return std::shared_ptr<const void>(obj.inc_ref().ptr(), [](PyObject* ptr) {
        nb::gil_scoped_acquire gil;
        nb::handle(ptr).dec_ref();
    });
}

}  // namespace tavelo
