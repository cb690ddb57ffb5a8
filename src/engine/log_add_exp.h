#pragma once

#include <cmath>
#include <limits>

namespace tavelo {

// log(exp(x) + exp(y)), the one log-sum of every forward-backward pass and
// soft gradient. Only a value equal to -infinity is absorbed (a NaN counts as
// finite and propagates); the larger operand is factored out, so swapping the
// operands gives the same bits, and a tie gives x + log1p(1).
inline double log_add_exp(double x, double y) {
    constexpr double kNegInf = -std::numeric_limits<double>::infinity();
    if (x == kNegInf) return y;
    if (y == kNegInf) return x;
    if (x > y) return x + std::log1p(std::exp(y - x));
    return y + std::log1p(std::exp(x - y));
}

}  // namespace tavelo
