/*
 * Sizes a batch's result before any worker writes: zero scores, zero gradient.
 */
#include "stateless/batch_result.h"

#include "module/zero_gradient.h"

namespace tavelo {

BatchResult::BatchResult(std::size_t n, const AlignParams& params)
    : scores(n, 0.0), grad(zero_gradient(*params.alphabet)) {}

}  // namespace tavelo
