/*
 * Sizes the matrix to n * n zeros, 16 for four symbols, and borrows `alphabet`, which must outlive
 * the gradient.
 */
#include "module/zero_gradient.h"

#include <cstddef>

namespace tavelo {

AlignParams zero_gradient(const Alphabet& alphabet) {
    AlignParams grad;
    grad.alphabet = &alphabet;
    const std::size_t n = static_cast<std::size_t>(alphabet.size());
    grad.matrix.assign(n * n, 0.0);
    return grad;
}

}  // namespace tavelo
