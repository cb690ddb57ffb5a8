#include "module/zero_gradient.h"

#include <cstddef>

namespace tavelo {

AlignParams zero_gradient(const AlignParams& params) {
    AlignParams grad;
    grad.alphabet = params.alphabet;
    const std::size_t n = static_cast<std::size_t>(params.alphabet->size());
    grad.matrix.assign(n * n, 0.0);
    return grad;
}

}  // namespace tavelo
