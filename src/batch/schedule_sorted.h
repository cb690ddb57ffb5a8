#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "batch/schedule_profile.h"
#include "batch/seq_pair_batch.h"
#include "batch/work_claims.h"
#include "engine/core/dp_buffer.h"
#include "stateless/run_workers.h"

namespace tavelo {

// The sorted schedule's estimate of the work of a pair of sequences of
// len_a and len_b residues: its DP cell count (len_a + 1)(len_b + 1), in
// double, weighted once the effective length L = sqrt(cells) passes
// weight_lo: the multiplier rises linearly in L from 1 at weight_lo to
// long_cost_ratio at weight_hi and stays there beyond. The weighting is off
// when long_cost_ratio <= 1.0 or weight_lo >= weight_hi; a NaN in either
// test leaves it on, and the cost may then be NaN.
double sorted_task_cost(uint64_t len_a, uint64_t len_b, double long_cost_ratio,
                        double weight_lo, double weight_hi);

// How a sorted phase shares out n tasks among d chunks.
struct SortedPhasePlan {
    std::vector<std::size_t> order;  // task indices by ascending cost
    // order[0 .. reserve): the smallest tasks, taken one by one while the
    // cost reserved so far is below reserve_frac (clamped to [0, 0.5]) of
    // the total (the last one taken may pass it), and never so many that
    // fewer than d tasks would remain.
    std::size_t reserve = 0;
    // d + 1 entries; chunk k is order[bounds[k] .. bounds[k + 1]),
    // bounds[0] = reserve, bounds[d] = n. Chunk g - 1 ends with the first
    // task after chunk g - 2 that brings the running cost of the chunks to
    // at least g / d of theirs, so one task ends at most one chunk; chunks
    // still open when the tasks run out are empty.
    std::vector<std::size_t> bounds;
};

// The plan for these costs (any values, NaN and infinities included: the
// order is a total one and every index stays in range) and d >= 1 chunks.
SortedPhasePlan plan_sorted_phase(const std::vector<double>& costs, std::size_t chunk_count,
                                  double reserve_frac);

namespace sorted_phase_detail {

inline int64_t steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Integer nanoseconds to seconds.
inline double seconds(int64_t from_ns, int64_t to_ns) {
    return static_cast<double>(to_ns - from_ns) / 1e9;
}

}  // namespace sorted_phase_detail

// Workers claim chunks whole from one counter, the first claim being a
// worker's own chunk and the index of its profile record; each runs a chunk
// from its largest task down, so its lent buffer reaches its size on the
// chunk's first task. After its own chunk a worker takes reserve tasks,
// largest first, then any chunk still unclaimed (a worker that started late,
// or never, leaves its chunk to the others).
template <typename T>
template <typename Task>
void SeqPairBatchT<T>::run_sorted_phase_(const std::vector<double>& costs, int chunk_count,
                                         Task&& task) {
    using sorted_phase_detail::seconds;
    using sorted_phase_detail::steady_ns;
    const std::size_t n = costs.size();
    const auto d = static_cast<std::size_t>(chunk_count);
    const SortedPhasePlan plan = plan_sorted_phase(costs, d, reserve_frac);
    if (profile) profile_records.assign(d, ScheduleProfile{});
    std::atomic<int32_t> next_chunk{0};
    std::atomic<uint64_t> next_reserve{0};
    const bool profiling = profile;
    const int64_t phase_start = steady_ns();
    check_no_duplicates();
    if (n == 0) return;

    run_workers_guarded(worker_count(n, n_threads), [&] {
        // Claims count up from 0, so they convert to indices unchanged.
        const auto claim_chunk = [&] { return static_cast<std::size_t>(next_chunk.fetch_add(1)); };
        const std::size_t own_chunk = claim_chunk();
        DpBufferT<T> lent;
        const int64_t start = steady_ns();
        ScheduleProfile tally;
        const auto run_chunk = [&](std::size_t chunk) {
            for (std::size_t k = plan.bounds[chunk + 1]; k-- > plan.bounds[chunk];) {
                const std::size_t i = plan.order[k];
                task(i, lent);
                tally.chunk_cells += costs[i];
                ++tally.chunk_tasks;
            }
        };
        if (own_chunk < d) run_chunk(own_chunk);
        const int64_t own_chunk_end = steady_ns();
        for (uint64_t j = next_reserve.fetch_add(1); j < plan.reserve;
             j = next_reserve.fetch_add(1)) {
            const std::size_t i = plan.order[plan.reserve - 1 - j];
            task(i, lent);
            tally.reserve_cells += costs[i];
            ++tally.reserve_tasks;
        }
        for (std::size_t chunk = claim_chunk(); chunk < d; chunk = claim_chunk()) run_chunk(chunk);
        const int64_t end = steady_ns();
        // Each worker writes only the record of its own chunk, in a vector
        // sized before the workers started.
        if (profiling && own_chunk < profile_records.size()) {
            tally.chunk_s = seconds(start, own_chunk_end);
            tally.reserve_s = seconds(own_chunk_end, end);
            tally.finish_s = seconds(phase_start, end);
            profile_records[own_chunk] = tally;
        }
    });
}

}  // namespace tavelo
