/*
 * Sorts item indices by cost, ascending or descending, without moving the costs. Both orders share
 * one ranking that also places NaN, and break ties by index, so the result is fully determined by
 * the input.
 */
#include "batch/cost_order.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tavelo {

namespace {

// Whether cost a ranks strictly below cost b: numbers by value (-0.0 and
// +0.0 equal), every number below NaN, NaN not below NaN.
bool ranks_below(double a, double b) {
    // Plain < is false both ways for NaN, which would make it tie with every number and break the
    // strict weak ordering std::sort requires.
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
}

std::vector<std::size_t> identity(std::size_t n) {
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    return order;
}

}  // namespace

std::vector<std::size_t> ascending_cost_order(const std::vector<double>& costs) {
    std::vector<std::size_t> order = identity(costs.size());
    std::sort(order.begin(), order.end(), [&costs](std::size_t a, std::size_t b) {
        if (ranks_below(costs[a], costs[b])) return true;
        if (ranks_below(costs[b], costs[a])) return false;
        return a < b;
    });
    return order;
}

std::vector<std::size_t> descending_cost_order(const std::vector<double>& costs) {
    std::vector<std::size_t> order = identity(costs.size());
    std::sort(order.begin(), order.end(), [&costs](std::size_t a, std::size_t b) {
        // Only the cost test is reversed, not the tie-break: costs {2, 5, 2} give 1, 0, 2. NaN
        // costs come first.
        if (ranks_below(costs[b], costs[a])) return true;
        if (ranks_below(costs[a], costs[b])) return false;
        return a < b;
    });
    return order;
}

}  // namespace tavelo
