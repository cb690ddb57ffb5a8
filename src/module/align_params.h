#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "module/alphabet.h"

namespace tavelo {

// A square matrix of substitution scores over one interned alphabet:
// entry (code_a, code_b) at index code_a * N + code_b is the score of
// aligning symbol a of sequence A with symbol b of sequence B.
struct SubstMatrix {
    const Alphabet* alphabet = nullptr;
    std::vector<double> matrix;

    // From a rows x cols row-major block and an alphabet string; checks
    // squareness, then the alphabet length, then interns the alphabet.
    static SubstMatrix from_values(const double* values, std::size_t rows, std::size_t cols,
                                   std::string_view alphabet_symbols);

    int32_t size() const { return alphabet->size(); }
    // Score of two single-character strings; throws std::invalid_argument.
    double score(std::string_view a, std::string_view b) const;
};

// A substitution matrix and four gap costs. Gap costs are subtracted from
// alignment scores: the _a pair charges gaps in sequence A (moves that
// consume a symbol of B only, the Y state), the _b pair gaps in sequence B
// (the X state). Gradients use the same type, one entry per parameter.
struct AlignParams {
    const Alphabet* alphabet = nullptr;
    std::vector<double> matrix;
    double gap_open_a = 0.0;
    double gap_extend_a = 0.0;
    double gap_open_b = 0.0;
    double gap_extend_b = 0.0;

    AlignParams() = default;
    AlignParams(const SubstMatrix& subst, double open_a, double extend_a, double open_b,
                double extend_b);

    int32_t size() const { return alphabet->size(); }
    SubstMatrix subst_matrix() const;
    // Copies the values of a matrix over the same interned alphabet; throws
    // std::invalid_argument (and changes nothing) for another alphabet.
    void set_matrix(const SubstMatrix& subst);

    // Element-wise: += and *= in place, unary - into a new value. += throws
    // std::invalid_argument (and changes nothing) when the alphabets differ.
    // Not locked: callers merging from several threads hold their own mutex.
    AlignParams& operator+=(const AlignParams& other);
    AlignParams& operator*=(double x);
    AlignParams operator-() const;

    // Zero every value, keeping the alphabet.
    void set_zero();
};

}  // namespace tavelo
