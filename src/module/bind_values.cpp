/*
 * Registers the alphabet, substitution matrix and alignment parameter classes with Python, along
 * with the predefined alphabets. Constructors read the NumPy argument through its pointer and two
 * extents and hand them to `SubstMatrix::from_values`; exports go the other way through
 * `matrix_array`, which copies, so Python never holds a view into a live parameter object.
 * Alphabets are passed out by reference instead, because their equality is identity. The parameter
 * class takes the matrix class in a constructor and a property, so the matrix class is registered
 * before it.
 */
#include "module/bind_values.h"

#include <string>
#include <vector>

#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>
#include <nanobind/stl/vector.h>

#include "module/align_params.h"
#include "module/alphabet.h"
#include "module/ndarray_io.h"

namespace tavelo {

namespace nb = nanobind;
using namespace nb::literals;

namespace {

// The 20 letters fix the default row and column order: A is index 0, C is 1 and Y is 19.
// Reordering them would silently change the meaning of every matrix passed without an alphabet.
constexpr const char* kProteinSymbols = "ACDEFGHIKLMNPQRSTVWY";

// `matrix` must hold n * n values in row order, since the count copied comes from the vector and
// the shape from `n`: 400 values for n = 20, shaped (20, 20). The sizes are not compared here.
nb::ndarray<nb::numpy, double> matrix_array(const std::vector<double>& matrix, int32_t n) {
    const auto size = static_cast<std::size_t>(n);
    return owned_array(matrix.data(), matrix.size(), {size, size});
}

// Scales a copy, so the operand keeps its values. It serves both `p * 2.0` and `2.0 * p`: Python
// tries the float's own multiplication first and then falls back to `__rmul__`.
AlignParams scaled(const AlignParams& params, double x) {
    AlignParams product = params;
    product *= x;
    return product;
}

}  // namespace

// Instances come from `get` or the constants below; no `__init__` is bound. The reference policy
// leaves ownership with C++, so Python never deletes an interned alphabet, and `__eq__` can
// compare addresses instead of strings.
void bind_alphabet(nb::module_& m) {
    nb::class_<Alphabet>(m, "Alphabet")
        .def_static(
            "get", [](const std::string& symbols) { return intern_alphabet(symbols); },
            "symbols"_a, nb::rv_policy::reference,
            "Return the interned alphabet for the symbols, creating it if new; two calls "
            "with the same symbols return the same object.")
        .def_prop_ro(
            "symbols", [](const Alphabet& a) { return a.symbols; },
            "The symbol string in index order.")
        .def_prop_ro("size", &Alphabet::size, "The number of symbols N.")
        .def("index_of", &Alphabet::index_of, "c"_a,
             "The index of character c, or -1 if it is not in the alphabet.")
        .def("contains", &Alphabet::contains, "c"_a)
        .def("encode", &Alphabet::encode, "s"_a,
             "Validate and encode s to alphabet indices; raises ValueError on any character "
             "outside the alphabet. Case is significant: 'd' is not 'D'.")
        .def("decode", &Alphabet::decode, "indices"_a)
        .def("__len__", &Alphabet::size)
        .def(
            "__eq__", [](const Alphabet& a, const Alphabet& b) { return &a == &b; },
            nb::is_operator())
        .def("__repr__",
             [](const Alphabet& a) { return "Alphabet(\"" + a.symbols + "\")"; });

    // A `std::string` rather than the raw constant, so that `+` can append the extra letters
    // below.
    const std::string protein = kProteinSymbols;
    // Order matters as much as content: PROTEIN_UOX and NCBI_PROTEIN both have 23 symbols but
    // index them differently, so matrices over the two are not interchangeable.
    const std::pair<const char*, std::string> predefined[] = {
        {"DNA", "ACGT"},
        {"DNA_N", "ACGTN"},
        {"RNA", "ACGU"},
        {"RNA_N", "ACGUN"},
        {"PROTEIN", protein},
        {"PROTEIN_X", protein + "X"},
        {"PROTEIN_UO", protein + "UO"},
        {"PROTEIN_UOX", protein + "UOX"},
        {"NCBI_PROTEIN", "ARNDCQEGHILKMFPSTWYVBZX"},
        {"IUPAC_DNA", "ATGCSWRYKMBVHDN"},
    };
    // Interning makes each constant the same object that `Alphabet.get` returns for its symbols,
    // so `Alphabet.get("ACGT") == DNA` holds under the address comparison.
    for (const auto& [name, symbols] : predefined)
        m.attr(name) = nb::cast(intern_alphabet(symbols), nb::rv_policy::reference);
}

void bind_subst_matrix(nb::module_& m) {
    nb::class_<SubstMatrix>(m, "SubstMatrix")
        .def(
            "__init__",
            [](SubstMatrix* self, MatrixIn matrix, const std::string& alphabet) {
                // nanobind passes `self` as allocated but unconstructed storage, hence placement
                // new; assigning to it would use an object that does not exist yet. `MatrixIn`
                // guarantees two dimensions, so both extents can be read, but not that they are
                // equal, which is why both are passed on.
                new (self) SubstMatrix(
                    SubstMatrix::from_values(matrix.data(), matrix.shape(0), matrix.shape(1), alphabet));
            },
            "matrix"_a, "alphabet"_a = kProteinSymbols,
            "Construct from an (N, N) float64 array; `alphabet` is the string of N symbols in "
            "row and column order, by default the canonical amino-acid order.")
        .def("score", &SubstMatrix::score, "a"_a, "b"_a,
             "The substitution score of two single-character strings.")
        .def(
            "to_matrix", [](const SubstMatrix& s) { return matrix_array(s.matrix, s.size()); },
            "Export in alphabet order.")
        .def_prop_ro("size", &SubstMatrix::size, "The alphabet size N.")
        .def_prop_ro(
            "alphabet", [](const SubstMatrix& s) { return s.alphabet->symbols; },
            "The alphabet string (length N) that orders rows and columns.");
}

// Two constructors share the keyword `matrix` and are tried in order: the array form first, then
// the one taking a `SubstMatrix`.
void bind_align_params(nb::module_& m) {
    nb::class_<AlignParams>(m, "AlignParams")
        .def(
            "__init__",
            [](AlignParams* self, MatrixIn matrix, const std::string& alphabet, double open_a,
               double extend_a, double open_b, double extend_b) {
                // The gap values follow the order open_a, extend_a, open_b, extend_b. All four are
                // doubles, so swapping two would still compile.
                new (self) AlignParams(
                    SubstMatrix::from_values(matrix.data(), matrix.shape(0), matrix.shape(1), alphabet),
                    open_a, extend_a, open_b, extend_b);
            },
            "matrix"_a, "alphabet"_a = kProteinSymbols, "gap_open_a"_a = 0.0,
            "gap_extend_a"_a = 0.0, "gap_open_b"_a = 0.0, "gap_extend_b"_a = 0.0,
            "Parameters bundling a substitution matrix with asymmetric gap costs. The _a pair "
            "are penalties for gaps in sequence A (Y state), the _b pair for gaps in sequence B "
            "(X state); all gap values default to 0.0. Every AlignParams has an alphabet, so a "
            "zero gradient accumulator is built from one of the matrices in use rather than "
            "from a default object.")
        .def(nb::init<const SubstMatrix&, double, double, double, double>(), "matrix"_a,
             "gap_open_a"_a = 0.0, "gap_extend_a"_a = 0.0, "gap_open_b"_a = 0.0,
             "gap_extend_b"_a = 0.0,
             "Construct from a SubstMatrix, which carries its own alphabet; preferred over the "
             "array form because no alphabet mismatch can arise.")
        .def(
            "to_dict",
            [](const AlignParams& p) {
                // The keys equal the keyword names of the array constructor, so
                // `AlignParams(**p.to_dict())` rebuilds the parameters. Renaming a key breaks that
                // round trip.
                nb::dict d;
                d["matrix"] = matrix_array(p.matrix, p.size());
                d["alphabet"] = p.alphabet->symbols;
                d["gap_open_a"] = p.gap_open_a;
                d["gap_extend_a"] = p.gap_extend_a;
                d["gap_open_b"] = p.gap_open_b;
                d["gap_extend_b"] = p.gap_extend_b;
                return d;
            },
            "The parameters as a dict: 'matrix' (N x N array), 'alphabet' and the four gap "
            "fields; convenient for inspecting a gradient.")
        .def_prop_rw("matrix", &AlignParams::subst_matrix, &AlignParams::set_matrix)
        .def_rw("gap_open_a", &AlignParams::gap_open_a)
        .def_rw("gap_extend_a", &AlignParams::gap_extend_a)
        .def_rw("gap_open_b", &AlignParams::gap_open_b)
        .def_rw("gap_extend_b", &AlignParams::gap_extend_b)
        // Ordinary methods, not operators: an operand of another type raises
        // TypeError instead of returning NotImplemented.
        .def("__add__",
             [](const AlignParams& self, const AlignParams& other) {
                 AlignParams sum = self;
                 sum += other;
                 return sum;
             }, "other"_a)
        // The in-place forms take self as a reference, so that the dispatcher
        // refuses an instance whose __init__ never ran, and hand back the
        // object that wraps it.
        .def("__iadd__",
             [](AlignParams& self, const AlignParams& other) {
                 self += other;
                 // Python rebinds the left-hand name to whatever this returns, so returning a new
                 // object would leave other references to the old one out of step with the name.
                 return nb::find(self);
             }, "other"_a)
        .def("__mul__", &scaled, "x"_a)
        .def("__rmul__", &scaled, "x"_a)
        .def("__imul__",
             [](AlignParams& self, double x) {
                 self *= x;
                 return nb::find(self);
             }, "x"_a)
        .def("__neg__", [](const AlignParams& self) { return -self; })
        .def("__sub__",
             [](const AlignParams& self, const AlignParams& other) {
                 AlignParams difference = self;
                 // Subtraction is negation followed by `+=`, so it follows whatever rules those
                 // two operators apply to their operands.
                 difference += -other;
                 return difference;
             }, "other"_a)
        .def("__isub__",
             [](AlignParams& self, const AlignParams& other) {
                 self += -other;
                 return nb::find(self);
             }, "other"_a);
}

}  // namespace tavelo
