// Entry point of tavelo_ext. NB_MODULE gives multi-phase initialisation: the
// entry point hands out one cached module definition, and the exec step
// initialises nanobind's internals and runs the body below; a Python error
// raised while registering becomes the cause of an ImportError, a standard
// exception an ImportError carrying its message.
#include <nanobind/nanobind.h>

#include "batch/bind_batch.h"
#include "logistic/bind_logistic.h"
#include "module/bind_engine.h"
#include "module/bind_values.h"
#include "seqpair/bind_seqpair.h"
#include "stateless/bind_batch_aligner.h"
#include "stateless/bind_stateless.h"

namespace nb = nanobind;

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
