// Entry point of tavelo_ext. NB_MODULE gives multi-phase initialisation: the
// entry point hands out one cached module definition, and the exec step
// initialises nanobind's internals and runs the body below; a Python error
// raised while registering becomes the cause of an ImportError, a standard
// exception an ImportError carrying its message.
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

int module_exec(PyObject *module) {
    return in_main_interpreter() ? nanobind_exec(module) : -1;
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
