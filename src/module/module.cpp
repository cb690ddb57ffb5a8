// Entry point of tavelo_ext. NB_MODULE gives multi-phase initialisation: the
// entry point hands out one cached module definition, and the first exec step
// initialises nanobind's internals and runs the body below (a later one copies
// the previous module object's attributes); a Python error raised while
// registering becomes the cause of an ImportError, a standard exception an
// ImportError carrying its message.
//
// The module works in the main interpreter only. nanobind keeps the internals
// of the interpreter whose exec step ran last in one process-wide pointer, and
// takes the interpreter lock through PyGILState_Ensure, which knows the main
// interpreter only. Python refuses the module in a subinterpreter with a lock
// of its own, as nanobind's module definition asks, but loads it in one that
// shares the main lock: calls can then hang there, or look up another
// interpreter's types and crash once that interpreter has ended. So the module
// refuses every subinterpreter itself, before nanobind's code runs there.
#include <nanobind/nanobind.h>

#include "batch/bind_batch.h"
#include "logistic/bind_logistic.h"
#include "module/bind_engine.h"
#include "module/bind_values.h"
#include "seqpair/bind_seqpair.h"
#include "stateless/bind_batch_aligner.h"
#include "stateless/bind_stateless.h"

namespace nb = nanobind;

// NB_MODULE defines its entry point as PyInit_tavelo_ext, exported through
// NB_EXPORT: these macros rename it and keep it out of the exported symbols.
#define PyInit_tavelo_ext nanobind_entry_point
#pragma push_macro("NB_EXPORT")
#undef NB_EXPORT
#define NB_EXPORT NB_HIDDEN

// Registration order is part of the interface: overloads are tried in the
// order they were added, and later registrations may refer to earlier types.
NB_MODULE(tavelo_ext, m) {
    m.attr("__doc__") = "tavelo: compiled extension module for differentiable pairwise alignment, built with nanobind";
    tavelo::bind_alphabet(m);
    tavelo::bind_subst_matrix(m);
    tavelo::bind_align_params(m);
    tavelo::bind_engine_functions(m);
    tavelo::define_module_functions<float>(m, "");
    tavelo::define_module_functions<double>(m, "_double");
    tavelo::bind_batch_aligner(m);
    tavelo::define_seqpair<float>(m, "SeqPair");
    tavelo::define_seqpair<double>(m, "SeqPairDouble");
    tavelo::define_seqpair_batch<float>(m, "SeqPairBatch");
    tavelo::define_seqpair_batch<double>(m, "SeqPairBatchDouble");
    tavelo::define_logistic_module(m);
}

#pragma pop_macro("NB_EXPORT")
#undef PyInit_tavelo_ext

namespace {

// True in the main interpreter; otherwise false with an ImportError set.
bool in_main_interpreter() {
    if (PyInterpreterState_Get() == PyInterpreterState_Main()) {
        return true;
    }
    PyErr_SetString(PyExc_ImportError, "module tavelo_ext does not support loading in subinterpreters");
    return false;
}

// nanobind's exec step. The module's own runs it only in the main
// interpreter: Python 3.13 runs every extension's entry point in the main
// interpreter whichever interpreter imports, while the exec step runs in the
// importing one.
int (*nanobind_exec)(PyObject *) = nullptr;

// The key under which the interpreter's state dictionary keeps the dictionary
// of the module object made last. nanobind registers a class once per
// process, so running the body again for a second module object (an import
// after `del sys.modules["tavelo_ext"]`) would leave the classes off it and
// add every method of the first one's classes a second time: a later module
// object takes the interface of the one before instead. Kept by the
// interpreter, the dictionary ends with it, so an embedding program that ends
// Python and starts it again runs the body again, as nanobind makes its
// internals afresh. Finalisation clears the dictionary of the module object in
// sys.modules, so holding it keeps nothing alive at exit. (An earlier module
// object stays alive through its classes, so nanobind reports leaks at the
// exit of a process that imported the module again.)
constexpr const char *kInterfaceKey = "__tavelo_ext_interface__";

// The names the import system gives each module object itself.
bool is_import_attribute(PyObject *name) {
    if (!PyUnicode_Check(name)) {
        return false;
    }
    for (const char *own : {"__name__", "__package__", "__loader__", "__spec__", "__file__", "__cached__"}) {
        if (PyUnicode_CompareWithASCIIString(name, own) == 0) {
            return true;
        }
    }
    return false;
}

int adopt_interface(PyObject *interface, PyObject *module) {
    PyObject *dict = PyModule_GetDict(module);
    PyObject *name = nullptr;
    PyObject *value = nullptr;
    Py_ssize_t position = 0;
    while (PyDict_Next(interface, &position, &name, &value)) {
        if (!is_import_attribute(name) && PyDict_SetItem(dict, name, value) < 0) {
            return -1;
        }
    }
    // The submodule is imported by its full name as well.
    PyObject *logistic = PyDict_GetItemString(interface, "logistic");
    if (logistic && PyModule_Check(logistic)) {
        PyObject *full_name = PyModule_GetNameObject(logistic);
        bool failed = !full_name || PyDict_SetItem(PyImport_GetModuleDict(), full_name, logistic) < 0;
        Py_XDECREF(full_name);
        if (failed) {
            return -1;
        }
    }
    return 0;
}

int module_exec(PyObject *module) {
    if (!in_main_interpreter()) {
        return -1;
    }
    PyObject *state = PyInterpreterState_GetDict(PyInterpreterState_Get());
    if (!state) {
        PyErr_SetString(PyExc_SystemError, "tavelo_ext: the interpreter has no state dictionary");
        return -1;
    }
    PyObject *interface = PyDict_GetItemString(state, kInterfaceKey);
    int done = interface ? adopt_interface(interface, module) : nanobind_exec(module);
    if (done < 0) {
        return -1;
    }
    return PyDict_SetItemString(state, kInterfaceKey, PyModule_GetDict(module));
}

}  // namespace

extern "C" NB_EXPORT PyObject *PyInit_tavelo_ext(void) {
    if (!in_main_interpreter()) {
        return nullptr;
    }
    PyObject *definition = nanobind_entry_point();
    if (definition && !nanobind_exec) {
        for (PyModuleDef_Slot *slot = reinterpret_cast<PyModuleDef *>(definition)->m_slots; slot->slot; ++slot) {
            if (slot->slot == Py_mod_exec) {
                nanobind_exec = reinterpret_cast<int (*)(PyObject *)>(slot->value);
                slot->value = reinterpret_cast<void *>(module_exec);
                break;
            }
        }
    }
    return definition;
}
