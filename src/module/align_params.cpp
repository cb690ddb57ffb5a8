/*
 * Builds, looks up and combines flat row-major score matrices, and does arithmetic on parameter
 * sets made of such a matrix and four gap costs. Each value carries a pointer to its interned
 * alphabet, and two operands fit together when those pointers are equal, with no comparison of
 * symbol strings. Checks run before the first write, so a refused operand leaves the target as it
 * was.
 */
#include "module/align_params.h"

#include <stdexcept>
#include <string>

namespace tavelo {

SubstMatrix SubstMatrix::from_values(const double* values, std::size_t rows, std::size_t cols,
                                     std::string_view alphabet_symbols) {
    if (rows != cols) throw std::invalid_argument("matrix must be square");
    if (alphabet_symbols.size() != rows)
        throw std::invalid_argument("alphabet length must match matrix size");
    SubstMatrix subst;
    subst.alphabet = intern_alphabet(alphabet_symbols);
    // Copies the block, so values must point to rows * cols doubles but need not outlive the call.
    subst.matrix.assign(values, values + rows * cols);
    return subst;
}

double SubstMatrix::score(std::string_view a, std::string_view b) const {
    if (a.size() != 1 || b.size() != 1)
        throw std::invalid_argument("score() expects single-character strings");
    // Plain char may be signed; without the cast a byte of 0x80 or above could become a negative
    // table index.
    const auto ca = static_cast<unsigned char>(a[0]);
    const auto cb = static_cast<unsigned char>(b[0]);
    for (unsigned char c : {ca, cb}) {
        if (alphabet->index[c] < 0)
            throw std::invalid_argument("tavelo: character '" + quote_byte(c) +
                                        "' is not in alphabet \"" + alphabet->symbols + "\"");
    }
    const std::size_t n = static_cast<std::size_t>(size());
    // Row is a's code, column is b's: with n = 4, codes 2 and 1 read entry 9, while the swapped
    // call reads entry 6. The matrix therefore need not be symmetric.
    return matrix[static_cast<std::size_t>(alphabet->index[ca]) * n + alphabet->index[cb]];
}

AlignParams::AlignParams(const SubstMatrix& subst, double open_a, double extend_a,
                         double open_b, double extend_b)
    : alphabet(subst.alphabet),
      matrix(subst.matrix),
      gap_open_a(open_a),
      gap_extend_a(extend_a),
      gap_open_b(open_b),
      gap_extend_b(extend_b) {}

SubstMatrix AlignParams::subst_matrix() const {
    SubstMatrix subst;
    subst.alphabet = alphabet;
    subst.matrix = matrix;
    return subst;
}

void AlignParams::set_matrix(const SubstMatrix& subst) {
    if (subst.alphabet != alphabet)
        throw std::invalid_argument("tavelo: cannot assign a matrix over alphabet \"" +
                                    subst.alphabet->symbols + "\" to params over \"" +
                                    alphabet->symbols + "\"");
    matrix = subst.matrix;
}

AlignParams& AlignParams::operator+=(const AlignParams& other) {
    if (other.alphabet != alphabet)
        throw std::invalid_argument("tavelo: cannot combine matrices over different alphabets (\"" +
                                    alphabet->symbols + "\" vs \"" + other.alphabet->symbols +
                                    "\")");
    // Equal alphabets stand in for equal lengths here; other.matrix must have at least as many
    // entries as this one.
    for (std::size_t k = 0; k < matrix.size(); ++k) matrix[k] += other.matrix[k];
    gap_open_a += other.gap_open_a;
    gap_extend_a += other.gap_extend_a;
    gap_open_b += other.gap_open_b;
    gap_extend_b += other.gap_extend_b;
    return *this;
}

AlignParams& AlignParams::operator*=(double x) {
    for (double& v : matrix) v *= x;
    gap_open_a *= x;
    gap_extend_a *= x;
    gap_open_b *= x;
    gap_extend_b *= x;
    return *this;
}

AlignParams AlignParams::operator-() const {
    AlignParams neg = *this;
    for (double& v : neg.matrix) v = -v;
    neg.gap_open_a = -gap_open_a;
    neg.gap_extend_a = -gap_extend_a;
    neg.gap_open_b = -gap_open_b;
    neg.gap_extend_b = -gap_extend_b;
    return neg;
}

// Assigns instead of scaling by 0.0, which would leave a NaN or infinite entry as NaN. The matrix
// keeps its length, so the result can serve as the starting value of a sum.
void AlignParams::set_zero() {
    for (double& v : matrix) v = 0.0;
    gap_open_a = gap_extend_a = gap_open_b = gap_extend_b = 0.0;
}

}  // namespace tavelo
