/*
 * Exposes a persistent sequence pair to Python through nanobind, as one class for each
 * floating-point precision. Construction parses the option words and the parameters object first
 * and builds the C++ pair in place afterwards. Later calls go straight to the pair's methods or
 * through small wrappers that turn cleared validity flags into None and results into Python
 * objects. The pair only borrows its parameters, so construction and the parameter swap both hand
 * it a Python reference to hold. An alignment has to come before gradient, strings or coordinates;
 * the pair enforces this by throwing, which nanobind turns into Python exceptions.
 */
#include "seqpair/bind_seqpair.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <nanobind/stl/pair.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include "engine/isa/isa_level.h"
#include "module/align_params.h"
#include "module/bind_glue.h"
#include "module/ndarray_io.h"
#include "module/options.h"
#include "module/parse_options.h"
#include "seqpair/formatted.h"
#include "seqpair/seq_pair.h"

namespace tavelo {

namespace nb = nanobind;
using namespace nb::literals;

namespace {

// The \x escapes spell one dash as its UTF-8 bytes. C++ reads as many hex digits as follow a \x,
// so the space after the last escape matters: a letter from a to f or a digit placed there would
// become part of it.
constexpr const char* kInitDoc =
    "Persistent sequence pair.\n"
    "  gap_model : \"linear\" | \"affine\"\n"
    "  mode      : \"global\" | \"local\"\n"
    "  grad_mode : \"hard\" | \"soft\" | \"none\"\n"
    "  kernel    : \"auto\" (default) | \"scalar_fallback\" | \"sse2\" | \"avx2\" |\n"
    "              \"avx512\" | \"neon\" \xe2\x80\x94 bit-exact speed knob (Viterbi path).\n"
    "  traceback : \"auto\" (default) | \"pointers\" | \"scores\" | \"hirschberg\"\n"
    "              | \"hirschberg_pmax\"\n"
    "     \xe2\x80\x94 see SeqPairBatch.traceback.  \"auto\" = Hirschberg where it applies\n"
    "     (the prefix-max carry at float32, the exact one at double).";

// The getter reads the mode back from the full engine, where "auto" has already been resolved, so
// the word given at construction may differ from the one reported.
constexpr const char* kTracebackDoc =
    "The resolved traceback mode (never \"auto\"): \"pointers\" | \"scores\" |\n"
    "\"hirschberg\" | \"hirschberg_pmax\" \xe2\x80\x94 see SeqPairBatch.traceback.";

// The setter reaches the full engine only, and a value below 1 is refused with a ValueError.
constexpr const char* kHbCutoffDoc =
    "Hirschberg base-case size in rows \xe2\x80\x94 see SeqPairBatch.hb_cutoff.  Settable\n"
    "(unlike traceback) because it changes how the DP divides, not what it\n"
    "retains, so no allocation decision depends on it.";

// Option words are parsed in the order gap_model, mode, grad_mode,
// traceback, kernel, before any character of the sequences is looked at.
// The pair holds a reference to its parameters object from the start, so it
// never depends on the keep-alive tie or on the "_params" attribute alone.
template <typename T>
void init_pair(SeqPairT<T>* self, const std::string& seq_a, const std::string& seq_b,
               nb::handle_t<AlignParams> params, const std::string& gap_model,
               const std::string& mode, const std::string& grad_mode, const std::string& kernel,
               const std::string& traceback) {
    // No object exists yet while these steps run, so an exception from one of them leaves nothing
    // to undo or destroy.
    const GapModel parsed_gap_model = parse_gap_model(gap_model);
    const AlignMode parsed_mode = parse_align_mode(mode);
    const GradMode parsed_grad_mode = parse_grad_mode(grad_mode);
    const Traceback parsed_traceback = parse_traceback(traceback);
    const IsaLevel level = parse_backend(kernel);
    const AlignParams& initial_params = cast_align_params(params);
    std::shared_ptr<const void> hold = python_reference(params);
    // nanobind passes __init__ storage that holds no object yet, so the pair is built with
    // placement new; assigning to *self would work on uninitialised members. The reference was
    // taken before this point, so the only step left afterwards is a move that cannot throw.
    new (self) SeqPairT<T>(seq_a, seq_b, initial_params, parsed_gap_model, parsed_mode,
                           parsed_grad_mode, level, parsed_traceback);
    self->params_hold = std::move(hold);
}

// The reference to the new parameters is stored (in the pair and as the
// attribute "_params") before the pair is repointed, and the alphabet is
// checked before anything changes, so a refused call leaves pair and
// attribute as they were.
template <typename T>
void set_pair_params(nb::handle self, nb::handle params) {
    // The false argument turns implicit conversion off, so the result refers to the pair inside
    // self and not to a converted temporary.
    SeqPairT<T>& pair = nb::cast<SeqPairT<T>&>(self, false);
    const AlignParams& new_params = cast_align_params(params);
    // SeqPairT::set_params makes the same check, but that would come too late here, after the
    // attribute has been overwritten.
    pair.check_params_alphabet(new_params);
    std::shared_ptr<const void> hold = python_reference(params);
    // Setting an attribute can raise in Python. It comes before the pair is touched, so the pair
    // then still uses its old parameters and its old reference.
    nb::setattr(self, "_params", params);
    pair.set_params(new_params, std::move(hold));
}

constexpr const char* kCoordinatesDoc =
    "The alignment as Biopython-style coordinates: an int64 array of shape (2, k),\n"
    "row 0 positions in seq_a and row 1 in seq_b, with a column at the start, at\n"
    "each change between aligned and gap columns, and at the end.  Pass it to\n"
    "Bio.Align.Alignment([seq_a, seq_b], coordinates).  A local alignment starts\n"
    "where its path starts.  Same availability as aligned().";

// Row 0 the positions in A, row 1 those in B, in one block the array owns.
template <typename T>
nb::ndarray<nb::numpy, int64_t> coordinates_of(const SeqPairT<T>& pair) {
    const auto [in_a, in_b] = pair.coordinates();
    const std::size_t k = in_a.size();
    // The two rows are laid end to end, which is the row-major order of shape (2, k). For example,
    // "ACG" over "AC-" from the origin gives {0, 2, 3} and {0, 2, 2}, so k is 3 and the block
    // reads 0, 2, 3, 0, 2, 2.
    std::vector<int64_t> rows(in_a);
    rows.insert(rows.end(), in_b.begin(), in_b.end());
    return owned_array(rows.data(), 2 * k, {2, k});
}

template <typename T>
std::string formatted_of(const SeqPairT<T>& pair, int32_t width) {
    // aligned() throws when the path or its tables are not available, so formatted text has the
    // same preconditions as the gapped strings.
    const auto [gapped_a, gapped_b] = pair.aligned();
    return format_alignment(gapped_a, gapped_b, width);
}

template <typename T>
nb::object score_of(const SeqPairT<T>& pair) {
    // The flag decides, not the number: after a parameter swap pair.score still holds the value
    // computed with the old parameters.
    if (!pair.score_valid) return nb::none();
    return nb::float_(pair.score);
}

template <typename T>
nb::object grad_of(const SeqPairT<T>& pair) {
    if (!pair.grad_valid) return nb::none();
    // Python gets its own copy. compute_grad zeroes and refills pair.grad in place, which would
    // otherwise change an object the caller already holds.
    return nb::cast(AlignParams(pair.grad));
}

template <typename T>
nb::object guide_of(const SeqPairT<T>& pair) {
    // path_valid survives a parameter swap and drop_dp, so this can return a path while the score
    // is None or the tables are gone.
    if (!pair.path_valid) return nb::none();
    return nb::cast(pair.guide_j);
}

}  // namespace

template <typename T>
void define_seqpair(nb::module_& m, const char* name) {
    using Pair = SeqPairT<T>;
    // dynamic_attr gives instances a __dict__, without which storing "_params" in set_pair_params
    // would fail. In keep_alive<1, 4>, 1 is self and 4 is params, counting self, seq_a, seq_b,
    // params; adding an argument before params means changing the 4. The bindings add no call
    // guard that releases the GIL, and the pair has no lock of its own.
    nb::class_<Pair>(m, name, nb::dynamic_attr())
        .def("__init__", &init_pair<T>, "seq_a"_a, "seq_b"_a, "params"_a,
             "gap_model"_a = "affine", "mode"_a = "global", "grad_mode"_a = "hard",
             "kernel"_a = "auto", "traceback"_a = "auto", nb::keep_alive<1, 4>(), kInitDoc)
        .def("alloc_dp", &Pair::alloc_dp, "Pre-allocate own DP tables for the fixed sequences.")
        .def("set_params", &set_pair_params<T>, "params"_a,
             "Swap alignment parameters.  Invalidates cached score, gradient and DP\n"
             "tables (aligned() raises until the next align); guide_j is kept for\n"
             "realign_banded().")
        .def("align_full", &Pair::align_full,
             "Full DP alignment.  Updates score and alignment path; clears gradient cache.")
        .def("realign_banded", &Pair::realign_banded, "bandwidth"_a,
             "Banded DP centred on the current alignment path.")
        .def("compute_grad", &Pair::compute_grad,
             "Compute and cache the gradient from the current alignment.")
        .def("score_and_grad", &Pair::score_and_grad,
             "Allocate DP, align, and compute the gradient in one call.\n"
             "Returns (score, AlignParams grad).  Raises if grad_mode is \"none\".")
        .def("drop_dp", &Pair::drop_dp,
             "Free DP table memory.  Cached score, gradient, and guide_j remain valid.")
        .def("aligned", &Pair::aligned,
             "Return the alignment as a pair of gapped strings (seq_a, seq_b).")
        .def("coordinates", &coordinates_of<T>, kCoordinatesDoc)
        .def("formatted", &formatted_of<T>, "width"_a = 60,
             "Pretty-printed alignment block, wrapped at `width` columns (0 = no wrap).")
        .def_prop_ro("score", &score_of<T>, "Alignment score, or None if not yet computed.")
        .def_prop_ro("grad", &grad_of<T>, "Gradient as an AlignParams object, or None if not computed.")
        .def_prop_ro("guide_j", &guide_of<T>,
                     "Current alignment as a guide_j vector (length m+1), or None.")
        .def_prop_ro(
            "traceback", [](const Pair& pair) { return traceback_word(pair.traceback()); },
            kTracebackDoc)
        .def_ro("path_valid", &Pair::path_valid)
        .def_ro("score_valid", &Pair::score_valid)
        .def_ro("grad_valid", &Pair::grad_valid)
        .def_ro("dp_valid", &Pair::dp_valid)
        .def_prop_rw(
            "hb_cutoff", [](const Pair& pair) { return pair.hb_cutoff; },
            [](Pair& pair, int32_t value) { pair.set_hb_cutoff(value); }, kHbCutoffDoc)
        .def_prop_rw(
            "fill",
            [](const Pair& pair) { return pair.fill_rowwise ? "rowwise" : "striped"; },
            [](Pair& pair, const std::string& word) { pair.set_fill(parse_fill(word)); },
            "Full-DP simd fill at double precision \xe2\x80\x94 see SeqPairBatch.fill.")
        .def_prop_ro("seq_a", &Pair::seq_a)
        .def_prop_ro("seq_b", &Pair::seq_b);
}

// The header declares both precisions extern and the template body is visible only here, so these
// two lines supply the definitions the linker needs.
template void define_seqpair<float>(nb::module_& m, const char* name);
template void define_seqpair<double>(nb::module_& m, const char* name);

}  // namespace tavelo
