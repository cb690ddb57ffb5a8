/*
 * Estimates a cost for each pair from its sequence lengths, sorts the pairs by it and cuts the
 * order into a reserve of cheap pairs followed by contiguous chunks of about equal cost. The batch
 * method at the end passes the costs to run_sorted_phase_, which builds the plan and runs
 * score_task_ on the workers. Costs decide only which worker runs a pair and when, since each
 * score is stored under its pair index.
 */
#include "batch/schedule_sorted.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "batch/cost_order.h"

namespace tavelo {

double sorted_task_cost(uint64_t len_a, uint64_t len_b, double long_cost_ratio,
                        double weight_lo, double weight_hi) {
    const double cells = static_cast<double>(len_a + 1) * static_cast<double>(len_b + 1);
    if (long_cost_ratio <= 1.0 || weight_lo >= weight_hi) return cells;
    // u: where the effective length stands between weight_lo (0) and
    // weight_hi (1); a NaN passes both clamps unchanged.
    double u = (std::sqrt(cells) - weight_lo) / (weight_hi - weight_lo);
    if (u < 0.0) u = 0.0;
    if (u > 1.0) u = 1.0;
    // With a ratio of 3 and weights 500 and 1700, an effective length of 1100 gives u = 0.5 and
    // doubles the cell count.
    return cells * (u * (long_cost_ratio - 1.0) + 1.0);
}

SortedPhasePlan plan_sorted_phase(const std::vector<double>& costs, std::size_t chunk_count,
                                  double reserve_frac) {
    const std::size_t n = costs.size();
    const std::size_t d = chunk_count;
    SortedPhasePlan plan;
    plan.order = ascending_cost_order(costs);
    const auto cost_at = [&](std::size_t k) { return costs[plan.order[k]]; };

    double total = 0.0;
    for (double cost : costs) total += cost;
    double r = reserve_frac;
    if (r < 0.0) r = 0.0;
    if (r > 0.5) r = 0.5;
    const double target = r * total;
    // A NaN target takes no reserve. A NaN cost makes `work` NaN and every
    // threshold test below false, which puts every task into chunk 0.
    double reserved = 0.0;
    while (target > reserved && plan.reserve + d < n) reserved += cost_at(plan.reserve++);

    double work = 0.0;
    for (std::size_t k = plan.reserve; k < n; ++k) work += cost_at(k);
    plan.bounds.assign(d + 1, plan.reserve);
    // Costs 1, 2, 3, 4 with d = 2 and no reserve: work is 10, the running sum first reaches the
    // threshold 5 at 6, after three tasks, so the bounds become 0, 3, 4.
    std::size_t g = 1;
    double running = 0.0;
    for (std::size_t k = plan.reserve; g < d && k < n;) {
        running += cost_at(k++);
        if (running >= (static_cast<double>(g) * work) / static_cast<double>(d))
            plan.bounds[g++] = k;
    }
    for (; g <= d; ++g) plan.bounds[g] = n;
    return plan;
}

template <typename T>
void SeqPairBatchT<T>::score_and_grad_sorted_(std::vector<double>& scores) {
    std::vector<double> costs(pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i)
        costs[i] = sorted_task_cost(pairs[i]->a_codes.size(), pairs[i]->b_codes.size(),
                                    long_cost_ratio, weight_lo, weight_hi);
    // The chunk count is the same worker_count that run_sorted_phase_ starts, so there is one
    // chunk per worker.
    run_sorted_phase_(costs, worker_count(pairs.size(), n_threads),
                      [&](std::size_t i, DpBufferT<T>& lent) { score_task_(i, lent, scores); });
}

template void SeqPairBatchT<float>::score_and_grad_sorted_(std::vector<double>&);
template void SeqPairBatchT<double>::score_and_grad_sorted_(std::vector<double>&);

}  // namespace tavelo
