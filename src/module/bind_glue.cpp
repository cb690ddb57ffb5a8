#include "module/bind_glue.h"

#include <utility>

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

nb::object dict_list_slot(nb::handle obj, nb::handle key) {
    nb::object dict = nb::getattr(obj, "__dict__");
    PyObject* found = PyDict_GetItemWithError(dict.ptr(), key.ptr());  // borrowed
    if (found != nullptr) return nb::borrow(found);
    if (PyErr_Occurred()) throw nb::python_error();
    nb::list created;
    if (PyDict_SetItem(dict.ptr(), key.ptr(), created.ptr()) != 0) throw nb::python_error();
    return std::move(created);
}

void set_dict_float_item(nb::handle mapping, const char* key, double x) {
    nb::object value = nb::steal(PyFloat_FromDouble(x));
    if (!value.is_valid()) throw nb::python_error();
    if (PyObject_SetItem(mapping.ptr(), nb::str(key).ptr(), value.ptr()) != 0)
        throw nb::python_error();
}

nb::object params_cell_of(nb::handle obj) {
    // Interned once and never released. The static's initialisation is
    // thread-safe, and a failed one is tried again by the next call.
    static PyObject* const key = [] {
        PyObject* interned = PyUnicode_InternFromString("_params_cell");
        if (interned == nullptr) throw nb::python_error();
        return interned;
    }();
    nb::object cell = dict_list_slot(obj, key);
    if (nb::len(cell) == 0) cell.attr("append")(nb::none());
    return cell;
}

}  // namespace tavelo
