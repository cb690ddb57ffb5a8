#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "batch/seq_pair_batch.h"
#include "stateless/run_workers.h"

namespace tavelo {

// Runs body(k) once for every k in [0, n) on `workers` workers (the calling
// thread and workers - 1 new ones) that claim indices one at a time, in
// increasing order of claim, from one atomic counter. An exception ends the
// loop of the worker that threw; the others go on claiming, and the first
// exception is rethrown after every worker has ended.
template <typename Body>
void run_claims(int32_t workers, std::size_t n, const Body& body) {
    std::atomic<std::size_t> next{0};
    run_workers_guarded(workers, [&] {
        for (std::size_t k = next.fetch_add(1); k < n; k = next.fetch_add(1)) body(k);
    });
}

// run_claims with one value of type State per worker, default-constructed
// when the worker starts and destroyed when it ends, whether normally or by
// an exception: body(k, state).
template <typename State, typename Body>
void run_claims_with(int32_t workers, std::size_t n, const Body& body) {
    std::atomic<std::size_t> next{0};
    run_workers_guarded(workers, [&] {
        State state;
        for (std::size_t k = next.fetch_add(1); k < n; k = next.fetch_add(1)) body(k, state);
    });
}

// 0.0 + values[0] + values[1] + ... in one running double, in index order:
// a sum of per-pair results that does not depend on which worker produced
// which value.
inline double sum_in_pair_order(const std::vector<double>& values) {
    double sum = 0.0;
    for (double value : values) sum += value;
    return sum;
}

// min(n, limit) as a worker count.
inline int32_t worker_count(std::size_t n, int32_t limit) {
    return static_cast<int32_t>(std::min<std::size_t>(n, static_cast<std::size_t>(limit)));
}

// The number of kSmallItemBlock blocks that cover n items.
inline std::size_t block_count(std::size_t n) {
    return (n + kSmallItemBlock - 1) / kSmallItemBlock;
}

template <typename T>
template <typename Body>
void SeqPairBatchT<T>::parallel_for(std::size_t n, const Body& body) {
    check_no_duplicates();
    if (n == 0) return;
    run_claims(worker_count(n, n_threads), n, body);
}

}  // namespace tavelo
