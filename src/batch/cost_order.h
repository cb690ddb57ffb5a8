#pragma once

#include <cstddef>
#include <vector>

namespace tavelo {

// The indices 0 .. costs.size() - 1 ordered by cost, cheapest first
// (ascending) or dearest first (descending). The comparison is a total
// order whatever the costs hold: NaN ranks above every number (+inf
// included) and equal costs go by index, so the sort never meets an
// inconsistent comparison and the order is the same on every run.
std::vector<std::size_t> ascending_cost_order(const std::vector<double>& costs);
std::vector<std::size_t> descending_cost_order(const std::vector<double>& costs);

}  // namespace tavelo
