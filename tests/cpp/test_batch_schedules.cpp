// The schedules of the pair batch below what Python sees: the flags a pair
// keeps when its task fails, the cost model, cost order and plan of the
// sorted schedule (NaN and infinite costs included), and the order in which
// a sorted phase runs its tasks, with its profile records.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <limits>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "batch/cost_order.h"
#include "batch/schedule_sorted.h"
#include "batch/seq_pair_batch.h"
#include "check.h"
#include "fixtures.h"
#include "module/align_params.h"
#include "module/alphabet.h"
#include "seqpair/seq_pair.h"

using namespace tavelo;
using check::expect;
using check::expect_throw;
using fixtures::fixed_params;

namespace {

using Batch = SeqPairBatchT<double>;
using Pair = SeqPairT<double>;
using Strings = std::vector<std::string>;
using Indices = std::vector<std::size_t>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

void add_many(Batch& batch, const Strings& seqs_a, const Strings& seqs_b,
              const AlignParams& params) {
    batch.add_many(seqs_a, seqs_b, params, nullptr, GapModel::affine, AlignMode::global,
                   GradMode::hard, IsaLevel::auto_);
}

// (path_valid, score_valid, grad_valid, dp_valid)
std::tuple<bool, bool, bool, bool> flags(const Pair& pair) {
    // The expected tuples below list their values in this order: path, score, gradient, tables.
    // Four bare bools would not warn about a swap, so both sides must change together.
    return {pair.path_valid, pair.score_valid, pair.grad_valid, pair.dp_valid};
}

// A pair whose gradient cannot be formed (its gradient is over another
// alphabet, so the engine refuses to add into it) fails after its Viterbi
// fill: it must then claim neither a score nor a gradient nor tables, while
// the pair aligned before it keeps its new results and, with one worker,
// the pair after it is not touched.
void failing_score_task_claims_nothing() {
    const AlignParams params = fixed_params(1, -1, 1, 0.5, 1, 0.5);
    // One worker takes the pairs strictly in turn, so pair 0 is finished before pair 1 throws and
    // pair 2 is never begun. With more workers pair 2 could be scored anyway, and the last check
    // would depend on timing.
    Batch batch(1, Traceback::auto_);
    add_many(batch, {"ACGT", "GATTACA", "AC"}, {"AGT", "GATACA", "C"}, params);
    batch.alloc_dp();
    batch.align_full();
    // State after align_full alone: path, score and tables hold, but no gradient has been formed.
    // Pair 2 must still show exactly this after the failure.
    const auto aligned = std::make_tuple(true, true, false, true);
    // Changed only after align_full, so that the alignment itself succeeds and path_valid stays
    // true. "ACGU" has as many letters as "ACGT", so the matrix sizes still agree and it is the
    // comparison of alphabets that refuses the pair.
    batch.pairs[1]->grad.alphabet = intern_alphabet("ACGU");
    expect_throw<std::invalid_argument>(
        [&] { batch.score_and_grad(); },
        "tavelo: gradient alphabet \"ACGU\" does not match params alphabet \"ACGT\"",
        "the failing pair's error");
    // A pair that was scored successfully gives up dp_valid too. What sets the failing pair apart
    // from it is the loss of score_valid and grad_valid.
    expect(flags(*batch.pairs[0]) == std::make_tuple(true, true, true, false),
           "the pair before it is scored");
    expect(flags(*batch.pairs[1]) == std::make_tuple(true, false, false, false),
           "the failing pair claims no score, gradient or tables");
    expect(flags(*batch.pairs[2]) == aligned, "the pair after it is untouched");
}

// The tasks of each chunk, in order.
std::vector<Indices> chunks_of(const SortedPhasePlan& plan) {
    std::vector<Indices> chunks;
    // Chunk k is the half-open range from bounds[k] to bounds[k + 1] of the order, so d chunks
    // need d + 1 bounds. Writing k + 1 < size() rather than k < size() - 1 keeps an empty bounds
    // vector from wrapping around. Reserve tasks lie outside the bounds: ten tasks with a reserve
    // of 3 give chunks of 4 and 3.
    for (std::size_t k = 0; k + 1 < plan.bounds.size(); ++k)
        chunks.emplace_back(plan.order.begin() + static_cast<std::ptrdiff_t>(plan.bounds[k]),
                            plan.order.begin() + static_cast<std::ptrdiff_t>(plan.bounds[k + 1]));
    return chunks;
}

std::vector<std::size_t> chunk_sizes(const SortedPhasePlan& plan) {
    std::vector<std::size_t> sizes;
    for (const Indices& chunk : chunks_of(plan)) sizes.push_back(chunk.size());
    return sizes;
}

void plans_of_the_sorted_schedule() {
    const std::vector<double> ten_equal(10, 1.0);
    // Work is 10, so the first two chunks end once the running sum reaches 10/3 and 20/3. That
    // happens at tasks 4 and 7, which leaves sizes 4, 3 and 3.
    SortedPhasePlan plan = plan_sorted_phase(ten_equal, 3, 0.0);
    expect(plan.reserve == 0 && chunk_sizes(plan) == std::vector<std::size_t>{4, 3, 3},
           "equal costs: chunk g - 1 ends after task ceil(g n / d)");
    expect(plan.order == Indices{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, "equal costs go by index");
    plan = plan_sorted_phase(ten_equal, 2, 0.0);
    expect(chunk_sizes(plan) == std::vector<std::size_t>{5, 5},
           "a chunk ends on the task that brings it to g/d of the work exactly");
    // A quarter of the work is 2.5, and three tasks of cost 1 are the fewest that reach it. The
    // remaining work of 7 is then halved at 3.5, so the first chunk takes four tasks and the
    // second three.
    plan = plan_sorted_phase(ten_equal, 2, 0.25);
    expect(plan.reserve == 3 && chunk_sizes(plan) == std::vector<std::size_t>{4, 3},
           "a reserve of 3 (work 3 against a target of 2.5)");
    for (double frac : {0.5, 0.75, 2.0, kInf}) {
        plan = plan_sorted_phase(ten_equal, 2, frac);
        expect(plan.reserve == 5, "reserve_frac " + std::to_string(frac) + " acts as 0.5");
    }
    // NaN belongs with the fractions that take no reserve. Each comparison with NaN is false, so
    // clamping it like an ordinary number could let it through to the target.
    for (double frac : {0.0, -1.0, -kInf, kNaN}) {
        plan = plan_sorted_phase(ten_equal, 3, frac);
        expect(plan.reserve == 0 && chunk_sizes(plan) == std::vector<std::size_t>{4, 3, 3},
               "reserve_frac " + std::to_string(frac) + " takes no reserve");
    }
    // In ascending order the running sums are 1, 2 and 102, against thresholds of 34 and 68. The
    // last task passes both thresholds at once but closes just chunk 0, so chunks 1 and 2 stay
    // empty.
    plan = plan_sorted_phase({100.0, 1.0, 1.0}, 3, 0.5);
    expect(plan.reserve == 0 && chunks_of(plan) == std::vector<Indices>{{1, 2, 0}, {}, {}},
           "n <= d: no reserve, and one task ends at most one chunk");
    plan = plan_sorted_phase({5.0}, 1, 0.5);
    expect(plan.reserve == 0 && chunks_of(plan) == std::vector<Indices>{{0}}, "one pair");

    // NaN costs (a NaN long_cost_ratio makes every cost NaN; an infinite
    // one makes the costs of short pairs NaN and those of long pairs +inf):
    // no reserve, every task in chunk 0, every index once.
    std::mt19937 rng(7);
    for (const std::vector<double>& weights :
         {std::vector<double>(40, kNaN), std::vector<double>{kNaN, kInf, 3.0}}) {
        std::vector<double> costs(200);
        for (double& cost : costs) cost = weights[rng() % weights.size()];
        plan = plan_sorted_phase(costs, 6, 0.3);
        // A plain < over NaN is not a strict weak ordering, and a sort using it may lose or repeat
        // indices. Sorting the resulting order and comparing it with 0 to 199 shows that no task
        // is dropped or run twice.
        Indices sorted = plan.order;
        std::sort(sorted.begin(), sorted.end());
        Indices all(200);
        for (std::size_t i = 0; i < 200; ++i) all[i] = i;
        expect(sorted == all, "the order is a permutation");
        expect(plan.reserve == 0 && plan.bounds.front() == 0 && plan.bounds[1] == 200 &&
                   plan.bounds.back() == 200,
               "NaN work: no reserve, everything in chunk 0");
    }
}

void costs_and_their_order() {
    const auto cells = [](double side) { return side * side; };
    // The cost counts table cells including the border row and column, hence 2000 squared for
    // length 1999. The weight grows from 1 at side 500 to the ratio at side 1700: side 1100 lies
    // half way and gives 1.5, and side 400 gives 1.
    expect(sorted_task_cost(1999, 1999, 2.0, 500.0, 1700.0) == 2.0 * cells(2000),
           "saturated weight");
    expect(sorted_task_cost(1099, 1099, 2.0, 500.0, 1700.0) == 1.5 * cells(1100),
           "half way");
    expect(sorted_task_cost(399, 399, 2.0, 500.0, 1700.0) == cells(400), "below weight_lo");
    expect(sorted_task_cost(1999, 1999, 1.0, 500.0, 1700.0) == cells(2000), "ratio 1.0 is off");
    expect(sorted_task_cost(1999, 1999, 2.0, 1700.0, 1700.0) == cells(2000),
           "weight_lo >= weight_hi is off");
    expect(sorted_task_cost(0, 4, 2.0, 500.0, 1700.0) == 5.0, "an empty sequence");
    expect(std::isnan(sorted_task_cost(9, 9, kNaN, 500.0, 1700.0)), "a NaN ratio");
    expect(std::isnan(sorted_task_cost(9, 9, 2.0, kNaN, 1700.0)), "a NaN weight_lo");
    // In IEEE arithmetic 0 times infinity is NaN. A pair below weight_lo therefore gets NaN from
    // an infinite ratio, while a pair above weight_hi gets +infinity.
    expect(std::isnan(sorted_task_cost(9, 9, kInf, 500.0, 1700.0)) &&
               sorted_task_cost(1999, 1999, kInf, 500.0, 1700.0) == kInf,
           "an infinite ratio");

    const std::vector<double> costs{3.0, kNaN, -kInf, 3.0, kInf, -0.0, 0.0, kNaN, 1.0};
    // -0.0 and 0.0 compare equal, so indices 5 and 6 stay in index order, as do the two costs of
    // 3.0 at 0 and 3. The descending order keeps ties by rising index too, so it is not simply
    // this list reversed.
    expect(ascending_cost_order(costs) == Indices{2, 5, 6, 8, 0, 3, 4, 1, 7},
           "ascending: NaN last, equal costs by index");
    expect(descending_cost_order(costs) == Indices{1, 7, 4, 0, 3, 8, 5, 6, 2},
           "descending: NaN first, equal costs by index");
}

// Costs 1 .. 9 at indices 0 .. 8, reserve_frac 0.1, three chunks: the
// reserve is {1, 2, 3} (work 6 against a target of 4.5), the chunks {4, 5, 6},
// {7, 8} and {9} (work 39: thresholds 13 and 26).
const std::vector<double> kNineCosts{1, 2, 3, 4, 5, 6, 7, 8, 9};

void one_worker_runs_every_chunk_in_order() {
    Batch batch(1, Traceback::auto_);
    batch.reserve_frac = 0.1;
    batch.profile = true;
    Indices ran;
    // The plain vector can be filled without a lock because this batch has a single worker. The
    // buffer argument is ignored, as only the sequence of indices matters here.
    batch.run_sorted_phase_(kNineCosts, 3, [&](std::size_t i, DpBufferT<double>&) {
        ran.push_back(i);
    });
    expect(ran == Indices{5, 4, 3, 2, 1, 0, 7, 6, 8},
           "own chunk largest first, the reserve largest first, then the other chunks");
    expect(batch.profile_records.size() == 3, "one record per chunk");
    const ScheduleProfile& first = batch.profile_records[0];
    // The work of the chunks taken over is booked to the worker that ran it, not to the chunk's
    // own record: 3 + 2 + 1 tasks with 15 + 15 + 9 cells. The three reserve tasks are kept apart.
    expect(first.chunk_tasks == 6 && first.reserve_tasks == 3 && first.chunk_cells == 39.0 &&
               first.reserve_cells == 6.0,
           "the worker's record counts every task it ran");
    // The small slack absorbs rounding when the separately measured times are added.
    expect(first.finish_s >= first.chunk_s + first.reserve_s - 1e-9 && first.chunk_s >= 0.0,
           "finish time");
    expect(batch.profile_records[1].chunk_tasks == 0 && batch.profile_records[2].finish_s == 0.0,
           "chunks no worker claimed first keep zero records");

    batch.profile = false;
    // Two chunks instead of three, so that a run which wrongly reset the records would also show
    // in their number.
    batch.run_sorted_phase_(kNineCosts, 2, [](std::size_t, DpBufferT<double>&) {});
    expect(batch.profile_records.size() == 3 && batch.profile_records[0].chunk_tasks == 6,
           "a run without profiling keeps the last records");
}

void many_workers_run_every_task_once() {
    Batch batch(8, Traceback::auto_);
    batch.reserve_frac = 0.3;
    batch.profile = true;
    std::vector<double> costs(500);
    std::mt19937 rng(11);
    for (double& cost : costs) cost = static_cast<double>(rng() % 1000);
    // Workers count at the same time, so each counter is atomic. A task run twice shows as 2 and a
    // lost one as 0.
    std::vector<std::atomic<int>> runs(costs.size());
    batch.run_sorted_phase_(costs, 8, [&](std::size_t i, DpBufferT<double>&) { ++runs[i]; });
    expect(std::all_of(runs.begin(), runs.end(), [](const std::atomic<int>& r) { return r == 1; }),
           "every task once");
    int64_t tasks = 0;
    double work = 0.0, total = 0.0;
    for (const ScheduleProfile& record : batch.profile_records) {
        tasks += record.chunk_tasks + record.reserve_tasks;
        work += record.chunk_cells + record.reserve_cells;
    }
    for (double cost : costs) total += cost;
    // The costs are whole numbers below 1000 and their sum stays below 500000, so double addition
    // is exact in any order. That allows == although the workers add their shares in varying
    // order.
    expect(batch.profile_records.size() == 8 && tasks == 500 && work == total,
           "the records account for every task and its cost");
}

void a_failing_task_ends_its_worker() {
    Batch batch(1, Traceback::auto_);
    batch.reserve_frac = 0.1;
    batch.profile = true;
    Indices ran;
    expect_throw<std::runtime_error>(
        [&] {
            batch.run_sorted_phase_(kNineCosts, 3, [&](std::size_t i, DpBufferT<double>&) {
                // The first chunk runs its largest task first, so index 5 completes before index 4
                // throws. Nothing after it may run, neither the rest of the chunk nor the reserve
                // nor the later chunks.
                if (i == 4) throw std::runtime_error("task 4");
                ran.push_back(i);
            });
        },
        "task 4", "the task's exception");
    expect(ran == Indices{5}, "the worker stops at the failing task");
    // One task did finish, yet the record shows none: a worker ended by an exception reports no
    // partial counts.
    expect(batch.profile_records.size() == 3 && batch.profile_records[0].chunk_tasks == 0,
           "its record stays zero");
}

}  // namespace

int main() {
    failing_score_task_claims_nothing();
    plans_of_the_sorted_schedule();
    costs_and_their_order();
    one_worker_runs_every_chunk_in_order();
    many_workers_run_every_task_once();
    a_failing_task_ends_its_worker();
    return check::finish("test_batch_schedules");
}
