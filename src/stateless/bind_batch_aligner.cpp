/*
 * Exposes the batch aligner to Python in two precisions that share one result type. A constructor
 * call turns option words into enums and builds the C++ aligner in place; an align call gets its
 * string lists converted to C++ vectors, has build_problems check them and wrap them as views, and
 * runs the aligner on these. The result is moved into a new Python object, whose gradient is
 * handed out by reference. An std::invalid_argument thrown on the way reaches Python as a
 * ValueError.
 */
#include "stateless/bind_batch_aligner.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "engine/isa/isa_level.h"
#include "engine/path/guide_path.h"
#include "module/align_params.h"
#include "module/ndarray_io.h"
#include "module/parse_options.h"
#include "stateless/batch_aligner.h"
#include "stateless/batch_result.h"

namespace tavelo {

namespace nb = nanobind;
using namespace nb::literals;

namespace {

using StringList = std::vector<std::string>;

constexpr const char* kConstructorDoc =
    "Create a BatchAligner.\n"
    "  gap_model : \"linear\" | \"affine\"\n"
    "  mode      : \"global\" | \"local\"\n"
    "  grad_mode : \"hard\" | \"soft\" | \"none\"\n"
    "  band      : 0 = full DP; >0 = banded half-width\n"
    "  kernel    : \"auto\" (default) | \"scalar_fallback\" | \"sse2\" | \"avx2\" |\n"
    "              \"avx512\" | \"neon\" \u2014 bit-exact Viterbi backends; a speed knob.";

// One problem per pair, viewing the call's converted strings, which outlive
// the alignment. Guides are built here, before any worker starts; a pair of
// empty aligned strings gives the guide [0], so through this binding either
// every problem carries a guide or none does.
std::vector<ProblemInstance> build_problems(const StringList& sequences_a,
                                            const StringList& sequences_b,
                                            const StringList& aligned_a,
                                            const StringList& aligned_b) {
    // The length checks come first because the loop below indexes all lists by i without bounds
    // checks.
    if (sequences_a.size() != sequences_b.size())
        throw std::invalid_argument("sequences_a and sequences_b must have the same length");
    // An empty aligned_a list means no guides, and every guide_j then stays empty.
    const bool guided = !aligned_a.empty();
    if (guided && (aligned_a.size() != sequences_a.size() || aligned_b.size() != sequences_a.size()))
        throw std::invalid_argument("aligned_a and aligned_b must have the same length as sequences");
    std::vector<ProblemInstance> problems;
    problems.reserve(sequences_a.size());
    for (std::size_t i = 0; i < sequences_a.size(); ++i) {
        // This reference is used only within its own iteration, and the reserve above keeps the
        // vector from reallocating while it fills.
        ProblemInstance& problem = problems.emplace_back();
        problem.a = sequences_a[i];
        problem.b = sequences_b[i];
        if (guided) problem.guide_j = guide_j_from_aligned(aligned_a[i], aligned_b[i]);
    }
    return problems;
}

// Both precisions get the same signatures and defaults from this template; T changes only the
// aligner type behind the Python name.
template <typename T>
void bind_aligner_class(nb::module_& m, const char* name) {
    nb::class_<BatchAlignerT<T>>(m, name)
        .def(
            "__init__",
            [](BatchAlignerT<T>* self, const AlignParams& params, int32_t band,
               const std::string& gap_model, const std::string& mode,
               const std::string& grad_mode, int32_t n_threads, const std::string& kernel) {
                // Option words are parsed in this order, so the first bad
                // one in it is the one reported.
                const GapModel gaps = parse_gap_model(gap_model);
                const AlignMode align_mode = parse_align_mode(mode);
                const GradMode gradient_mode = parse_grad_mode(grad_mode);
                const IsaLevel level = parse_backend(kernel);
                // nanobind passes uninitialised storage to __init__, so the aligner is built by
                // placement new. It comes after all parsing: a bad option word throws before any
                // object exists.
                new (self) BatchAlignerT<T>(params, band, gaps, align_mode, gradient_mode,
                                            n_threads, level);
            },
            "params"_a, "band"_a = 0, "gap_model"_a = "affine", "mode"_a = "global",
            "grad_mode"_a = "hard", "n_threads"_a = 1, "kernel"_a = "auto", kConstructorDoc)
        .def(
            "align",
            [](const BatchAlignerT<T>& self, const StringList& sequences_a,
               const StringList& sequences_b, const StringList& aligned_a,
               const StringList& aligned_b) {
                // The temporary problem vector lives until the end of this full expression, so the
                // workers can read it throughout align.
                return self.align(build_problems(sequences_a, sequences_b, aligned_a, aligned_b));
            },
            "sequences_a"_a, "sequences_b"_a, "aligned_a"_a = StringList{},
            "aligned_b"_a = StringList{}, nb::rv_policy::move,
            "Align N sequence pairs.  Returns a BatchResult with .scores and .grad.");
}

}  // namespace

void bind_batch_aligner(nb::module_& m) {
    // Both align methods return this type, so it must be registered before one of them is called.
    // reference_internal keeps the result alive while Python holds its grad, which is a view into
    // it and not a copy.
    nb::class_<BatchResult>(m, "BatchResult")
        // The array owns a private copy; a property would otherwise tie it to
        // the result.
        .def_prop_ro(
            "scores",
            [](const BatchResult& r) {
                return owned_array(r.scores.data(), r.scores.size(), {r.scores.size()});
            },
            nb::rv_policy::automatic, "Alignment scores, shape (N,).")
        .def_prop_ro(
            "grad", [](BatchResult& r) -> AlignParams& { return r.grad; },
            nb::rv_policy::reference_internal,
            "Summed gradient over the batch as an AlignParams object.");
    bind_aligner_class<float>(m, "BatchAligner");
    bind_aligner_class<double>(m, "BatchAlignerDouble");
}

}  // namespace tavelo
