// The worker pool and the checks of BatchAlignerT::align that the Python
// binding cannot reach: worker counts (zero, negative, the smallest int),
// the sharing of a counter among workers, the first exception rethrown only
// after every worker has ended, threads the system refuses to start, and
// batches that mix guided and unguided problems.
//
// Usage: test_batch_aligner

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "check.h"
#include "module/align_params.h"
#include "stateless/batch_aligner.h"
#include "stateless/run_workers.h"

using namespace tavelo;

namespace {

// A body that takes tasks from a counter until they run out, counting how
// often each task ran and which threads ran any.
struct CountedTasks {
    explicit CountedTasks(int count) : runs(static_cast<std::size_t>(count)) {}

    std::atomic<int> next{0};
    std::vector<std::atomic<int>> runs;
    std::mutex ids_mutex;
    std::set<std::thread::id> ids;

    void work() {
        {
            const std::lock_guard<std::mutex> lock(ids_mutex);
            ids.insert(std::this_thread::get_id());
        }
        for (;;) {
            const int task = next.fetch_add(1);
            if (task >= static_cast<int>(runs.size())) return;
            runs[static_cast<std::size_t>(task)].fetch_add(1);
        }
    }

    bool each_ran_once() const {
        for (const auto& r : runs)
            if (r.load() != 1) return false;
        return true;
    }
};

void check_calling_thread_alone() {
    for (int n : {1, 0, -1, -7, INT_MIN}) {
        const std::string what = "n = " + std::to_string(n);
        CountedTasks tasks(50);
        run_workers_guarded(n, [&] { tasks.work(); });
        check::expect(tasks.each_ran_once(), what + ": every task once");
        check::expect(tasks.ids.size() == 1 && *tasks.ids.begin() == std::this_thread::get_id(),
                      what + ": only the calling thread ran the body");
    }
}

void check_counter_shared_by_workers() {
    CountedTasks tasks(5000);
    run_workers_guarded(4, [&] { tasks.work(); });
    check::expect(tasks.each_ran_once(), "4 workers: every task once");
    check::expect(tasks.ids.size() >= 1 && tasks.ids.size() <= 4, "4 workers: at most 4 threads");
    check::expect(tasks.ids.count(std::this_thread::get_id()) == 1,
                  "4 workers: the calling thread works too");
}

void check_rethrow_after_every_worker_ended() {
    // The calling thread fails at once while the started threads still work:
    // their work must be over when the exception arrives.
    std::atomic<int> finished{0};
    const auto caller = std::this_thread::get_id();
    int seen_finished = -1;
    check::expect_throw<std::runtime_error>(
        [&] {
            try {
                run_workers_guarded(4, [&] {
                    if (std::this_thread::get_id() == caller) throw std::runtime_error("caller failed");
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    finished.fetch_add(1);
                });
            } catch (...) {
                seen_finished = finished.load();
                throw;
            }
        },
        "caller failed", "exception of the calling thread");
    check::expect(seen_finished == 3, "the three started workers ended before the rethrow");

    check::expect_throw<std::invalid_argument>(
        [] { run_workers_guarded(6, [] { throw std::invalid_argument("every worker"); }); },
        "every worker", "every worker throws: one exception, type and message unchanged");

    // One task fails; the workers do not stop, so every other task still runs.
    CountedTasks tasks(300);
    std::atomic<int> failed_task_runs{0};
    check::expect_throw<std::out_of_range>(
        [&] {
            run_workers_guarded(3, [&] {
                for (;;) {
                    const int task = tasks.next.fetch_add(1);
                    if (task >= 300) return;
                    if (task == 17) {
                        failed_task_runs.fetch_add(1);
                        throw std::out_of_range("task 17");
                    }
                    tasks.runs[static_cast<std::size_t>(task)].fetch_add(1);
                }
            });
        },
        "task 17", "one failing task");
    int ran = 0;
    for (const auto& r : tasks.runs) ran += r.load();
    check::expect(ran == 299 && failed_task_runs.load() == 1,
                  "the other workers finished the remaining tasks");
}

// Threads the system refuses to start, provoked by an address-space limit
// too small for another thread stack. Sanitizer runtimes abort on a failed
// mapping instead of reporting it, so the check runs only without them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
void check_refused_threads() {}
#else
std::size_t mapped_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

void check_refused_threads() {
    rlimit old_limit{};
    if (getrlimit(RLIMIT_AS, &old_limit) != 0) return;
    CountedTasks probe(1);  // reserves the main arena's room for the sets below
    run_workers_guarded(1, [&] { probe.work(); });

    CountedTasks tasks(2000);
    rlimit tight = old_limit;
    tight.rlim_cur = mapped_bytes() + (1u << 20);
    if (tight.rlim_cur > old_limit.rlim_max) return;
    if (setrlimit(RLIMIT_AS, &tight) != 0) return;
    run_workers_guarded(8, [&] { tasks.work(); });
    setrlimit(RLIMIT_AS, &old_limit);
    check::expect(tasks.each_ran_once(), "no thread starts: every task still runs once");
    check::expect(tasks.ids.size() == 1 && *tasks.ids.begin() == std::this_thread::get_id(),
                  "no thread starts: the calling thread does all the work");
}
#endif

AlignParams make_params() {
    const double values[16] = {1, -1, -1, -1, -1, 1, -1, -1, -1, -1, 1, -1, -1, -1, -1, 1};
    return AlignParams(SubstMatrix::from_values(values, 4, 4, "ACGT"), 2.0, 1.0, 2.0, 1.0);
}

std::vector<ProblemInstance> problems_with_guides(bool first_guided, bool second_guided) {
    std::vector<ProblemInstance> problems(3);
    problems[0] = {"ACGT", "AGT", first_guided ? std::vector<int32_t>{0, 1, 1, 2, 3}
                                               : std::vector<int32_t>{}};
    problems[1] = {"GGA", "GA", second_guided ? std::vector<int32_t>{0, 0, 1, 2}
                                              : std::vector<int32_t>{}};
    problems[2] = {"T", "TT", std::vector<int32_t>{}};
    return problems;
}

void check_mixed_batches() {
    const AlignParams params = make_params();
    const auto aligner = [&](int32_t band) {
        return BatchAlignerT<double>(params, band, GapModel::linear, AlignMode::global,
                                     GradMode::hard, 2, IsaLevel::auto_);
    };
    const std::string mixed =
        "tavelo: mixed batch with band == 0 \u2014 some problems carry a guide_j and others "
        "don't. All problems in one align() call must either all supply a guide_j or none of "
        "them; split into separate align() calls, or set band > 0 so an unguided problem gets "
        "an automatic diagonal guide instead.";
    check::expect_throw<std::invalid_argument>(
        [&] { aligner(0).align(problems_with_guides(true, false)); }, mixed,
        "band 0, first problem guided, others not");
    check::expect_throw<std::invalid_argument>(
        [&] { aligner(0).align(problems_with_guides(false, true)); }, mixed,
        "band 0, a later problem guided");
    // A negative band with guides would otherwise run full DP from the first
    // (unguided) problem and drop the later guide unseen.
    check::expect_throw<std::invalid_argument>(
        [&] { aligner(-1).align(problems_with_guides(false, true)); },
        "tavelo: band must be >= 0, got -1", "negative band, a later problem guided");
    check::expect_throw<std::invalid_argument>(
        [&] { aligner(-1).align(problems_with_guides(true, false)); },
        "tavelo: band must be >= 0, got -1", "negative band, first problem guided");

    const BatchResult full = aligner(0).align(problems_with_guides(false, false));
    const BatchResult negative = aligner(-5).align(problems_with_guides(false, false));
    check::expect(full.scores == negative.scores && full.grad.matrix == negative.grad.matrix,
                  "negative band without guides: full DP");
    // With band > 0 unguided problems take the diagonal guide beside guided ones.
    const BatchResult banded = aligner(3).align(problems_with_guides(true, false));
    check::expect(banded.scores.size() == 3, "band 3, mixed guides accepted");
}

void check_extreme_thread_counts() {
    const AlignParams params = make_params();
    const auto problems = problems_with_guides(false, false);
    std::vector<std::vector<double>> scores;
    for (int32_t n_threads : {1, INT32_MAX, INT32_MIN, 0}) {
        const BatchAlignerT<float> aligner(params, 0, GapModel::linear, AlignMode::local,
                                           GradMode::hard, n_threads, IsaLevel::auto_);
        scores.push_back(aligner.align(problems).scores);
    }
    for (const auto& s : scores) check::expect(s == scores.front(), "extreme n_threads");
}

}  // namespace

int main() {
    // First, before any thread has run: the C library keeps the stacks of
    // ended threads for reuse, and a reused stack needs no new mapping.
    check_refused_threads();
    check_calling_thread_alone();
    check_counter_shared_by_workers();
    check_rethrow_after_every_worker_ended();
    check_mixed_batches();
    check_extreme_thread_counts();
    return check::finish("test_batch_aligner");
}
