#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "batch/interpair_plan.h"
#include "batch/schedule_profile.h"
#include "engine/core/dp_buffer.h"
#include "engine/isa/isa_level.h"
#include "module/align_params.h"
#include "module/alphabet.h"
#include "module/options.h"
#include "seqpair/seq_pair.h"

namespace tavelo {

// A batch of persistent pairs whose operations run on worker threads. The
// pairs stand in `pairs` in insertion order and are never removed or
// reordered. A pair built by add_many is owned here (`owned_pairs`); a pair
// appended by add belongs to its own Python object, which the batch's Python
// object keeps alive. Parameter objects are never copied or owned: the
// pairs' keep-alive references and the Python-side lists keep them alive.
//
// Invariant: every pair refers to parameters over one interned alphabet, the
// alphabet of pair 0's parameters; add, add_many and set_params refuse any
// other.
//
// Threads: every operation runs on the calling thread, which starts at most
// n_threads - 1 more for its own duration; workers write only pair state,
// per-call buffers and their own profile records. Each pair index is handed to exactly one worker, so a
// pair object must not stand in `pairs` twice: check_no_duplicates guards
// every operation that lets workers touch pairs.
template <typename T>
struct SeqPairBatchT {
    std::vector<SeqPairT<T>*> pairs;
    int32_t n_threads = 1;  // largest number of workers, the calling thread included; >= 1
    // Schedule settings, read afresh by each call: schedule "sorted" when
    // set, "dynamic" when clear (score_and_grad and banded_grad), and the
    // cost model of score_and_grad's sorted schedule.
    bool schedule_sorted = false;
    double reserve_frac = 0.0;     // fraction of the work held back as filler
    double long_cost_ratio = 1.0;  // cost weight of a cell of a long pair
    double weight_lo = 500.0;      // effective length below which cells are unweighted
    double weight_hi = 1700.0;     // effective length at which the weight saturates
    bool profile = false;          // record per-worker timings of sorted score_and_grad runs
    // The records of the last profiled sorted run, one per chunk; replaced
    // by the next one, left alone by every other run.
    std::vector<ScheduleProfile> profile_records;
    // The lane groups of the interpair schedule (double batches only), kept
    // between calls and rebuilt by the first call that finds it stale.
    InterpairPlan plan;
    uint64_t epoch = 0;  // +1 per add and per add_many that adds pairs; never decreases
    std::vector<std::unique_ptr<SeqPairT<T>>> owned_pairs;  // built by add_many, in creation order
    Traceback traceback = Traceback::auto_;  // for pairs built by add_many; auto resolves per pair
    bool verified_unique = true;  // no pair stands twice; cleared by add, set by check_no_duplicates
    int32_t hb_cutoff = 512;      // for pairs built by add_many; >= 1
    bool fill_rowwise = false;    // fill "rowwise" (also copied into every pair)
    bool fill_interpair = false;  // fill "interpair" (a batch setting: its pairs stay striped)

    // An empty batch; n_threads <= 0 becomes default_thread_count().
    SeqPairBatchT(int32_t thread_count, Traceback traceback_mode);
    SeqPairBatchT(const SeqPairBatchT&) = delete;
    SeqPairBatchT& operator=(const SeqPairBatchT&) = delete;
    // Member by member: the vectors are handed over and left empty.
    SeqPairBatchT(SeqPairBatchT&&) noexcept = default;
    SeqPairBatchT& operator=(SeqPairBatchT&&) = delete;
    ~SeqPairBatchT() = default;

    std::size_t size() const { return pairs.size(); }
    // The alphabet of pair 0's parameters; std::logic_error on an empty
    // batch.
    const Alphabet& alphabet() const;

    // The fill words as flags: stores both, then copies the rowwise flag
    // into every pair now in the batch (pair and full engine).
    void set_fill(uint16_t fill);
    // Stored for later add_many pairs only; < 1 is refused
    // (std::invalid_argument) and nothing changes.
    void set_hb_cutoff(int32_t value);

    // std::invalid_argument naming both symbol strings when the batch has
    // pairs and `joining` is not their alphabet.
    void check_joins(const Alphabet& joining) const;
    // Appends a pair the caller owns. std::invalid_argument, and nothing
    // changes, when the batch has pairs over another alphabet. A pair
    // already present is appended again; check_no_duplicates refuses it
    // before the next threaded operation.
    void add(SeqPairT<T>& pair);
    // Builds one pair per (seqs_a[i], seqs_b[i]) on the workers, with the
    // batch's traceback, hb_cutoff and rowwise fill, and appends them in
    // input order; all or nothing. The strings are the caller's for the
    // whole call. std::invalid_argument for lists of different lengths,
    // params over another alphabet than the batch's, or a pair already
    // standing twice in the batch (check_no_duplicates); a sequence the pair
    // constructor refuses throws its error after every worker has ended.
    // Each new pair takes a copy of `hold`, the keep-alive reference of
    // params.
    void add_many(const std::vector<std::string>& seqs_a, const std::vector<std::string>& seqs_b,
                  const AlignParams& params, const std::shared_ptr<const void>& hold,
                  GapModel gap_model, AlignMode mode, GradMode grad_mode, IsaLevel kernel);
    // The tests set_params makes before it changes anything: the alphabet
    // (unless the batch is empty; std::invalid_argument), then
    // check_no_duplicates.
    void check_params_change(const AlignParams& params);
    // After those tests, points every pair at params on the workers, in
    // blocks of kSmallItemBlock pairs, and gives each the keep-alive
    // reference `hold`; clears score_valid, grad_valid and dp_valid and
    // leaves the guide path, cached values and engines. The references the
    // pairs held before are released on the calling thread once the workers
    // have ended, since releasing one may run Python code.
    void set_params(const AlignParams& params, const std::shared_ptr<const void>& hold);
    // std::invalid_argument naming the first two positions of the repeated
    // pair with the lowest address when a pair object stands in the batch
    // twice; sets verified_unique otherwise. A single flag test while
    // verified_unique holds.
    void check_no_duplicates();

    // Each pair on its own engines and its own DP buffers, one pair per
    // claim; a failing pair stops its worker, the pairs others claimed go
    // on, nothing is rolled back and the first exception is rethrown.
    // Full DP of every pair; returns the left-to-right sum of the new pair
    // scores in pair order, bit-identical for every n_threads.
    double align_full();
    // Banded DP of half-width `bandwidth` around each pair's cached guide
    // path (the pairs check the bandwidth); the sum as above.
    double realign_banded(int32_t bandwidth);
    // Lets both engines of every pair grow their own buffers.
    void alloc_dp();
    // Frees the DP tables of every pair; cached results stay.
    void drop_dp();

    // Full DP and gradient of every pair, each aligned in a DP buffer that
    // its worker lends it (one per worker, alive for the call), so the pairs'
    // own buffers are neither needed nor touched. Every pair keeps its new
    // score, guide path and (unless its grad_mode is none) gradient, with
    // path_valid and score_valid set, dp_valid and banded_active clear (its
    // tables lived in the lent buffer) and grad_valid = (grad_mode is not
    // none). Returns the left-to-right sum of the pair scores in pair order,
    // bit-identical for every schedule and n_threads; 0.0 for an empty batch,
    // which is left untouched. A failing pair stops its worker, the others
    // go on, and the first exception is rethrown after all have ended.
    double score_and_grad();
    // The schedules of score_and_grad; each writes scores[i] for pair i.
    // Dynamic: pairs claimed one at a time in insertion order.
    void score_and_grad_dynamic_(std::vector<double>& scores);
    // Sorted: the pairs' estimated costs (sorted_task_cost) cut into
    // min(n, n_threads) chunks of about equal work by run_sorted_phase_.
    void score_and_grad_sorted_(std::vector<double>& scores);
    // Interpair (double batches with fill "interpair"): eligible pairs that
    // share kernel level, mode, len_b and params object filled together, one
    // per vector lane, and traced back from the shared score planes; every
    // other pair runs the score task on its own. Groups are claimed first,
    // in candidate order, then the singles in index order. Rebuilds the plan
    // when it is stale, then checks for duplicate pairs.
    void score_and_grad_inter_(std::vector<double>& scores);
    // A complete new plan for current ISA level `level`, then installed;
    // nothing changes when it throws (std::bad_variant_access for a pair
    // without engines).
    void build_interpair_plan_(int32_t level);
    // True when the plan was built for this epoch, level and pair count and
    // every Hirschberg test it depended on still gives the same answer.
    bool interpair_plan_valid_(int32_t level) const;
    // Fills group g of the plan with one kernel call in `lent` and finishes
    // every pair of it as the score task would.
    void interpair_group_task_(std::size_t g, DpBufferT<T>& lent, std::vector<double>& scores);
    // Runs task(i, lent) once for every index i of `costs` on
    // min(n, n_threads) workers, each lending its own DP buffer: the
    // indices sorted by cost and cut into chunk_count (>= 1) chunks after a
    // reserve of the smallest (plan_sorted_phase), one chunk per worker,
    // largest task first. With `profile` set, profile_records is replaced by
    // chunk_count zero records before the duplicate check, and each worker
    // that ends without an exception fills the record of its first chunk.
    // Defined in batch/schedule_sorted.h.
    template <typename Task>
    void run_sorted_phase_(const std::vector<double>& costs, int chunk_count, Task&& task);
    // The per-pair unit every schedule runs: score_and_grad_with_dp of pair
    // i in `lent`, its four flags set once that has succeeded, and its score
    // stored in scores[i]. Score, gradient and table validity are cleared
    // first, so a pair whose task fails claims none of them.
    void score_task_(std::size_t i, DpBufferT<T>& lent, std::vector<double>& scores);

    // Banded re-alignment and gradient of every pair in a band of half-width
    // `bandwidth` around its cached guide path, each pair in a DP buffer
    // its worker lends it: every pair keeps the banded score, the guide path
    // of the banded alignment and (unless its grad_mode is none) its
    // gradient, with path_valid, score_valid and banded_active set, dp_valid
    // clear and grad_valid = (grad_mode is not none). Returns the
    // left-to-right sum of the scores in pair order, bit-identical for both
    // schedules and every n_threads; 0.0 for an empty batch, whatever the
    // bandwidth. std::invalid_argument for bandwidth <= 0, before anything
    // changes; a pair without a guide path (std::logic_error) or any other
    // failing pair stops its worker, the others go on, and the first
    // exception is rethrown after all have ended. Schedule "sorted" hands
    // out the pairs longest first, "dynamic" in insertion order.
    double banded_grad(int32_t bandwidth);
    void banded_grad_dynamic_(std::vector<double>& scores, int32_t bandwidth);
    // Longest processing time first: pairs by descending band cell count
    // (len_a + 1) * min(2 bandwidth + 1, len_b + 1).
    void banded_grad_lpt_(std::vector<double>& scores, int32_t bandwidth);
    // The per-pair unit of both: banded_grad_with_dp of pair i in `lent`,
    // then its four flags, and its score stored in scores[i].
    void banded_task_(std::size_t i, DpBufferT<T>& lent, int32_t bandwidth,
                      std::vector<double>& scores);

    // The pairs' cached scores in pair order, gathered on the workers in
    // blocks of kSmallItemBlock pairs; std::logic_error for a pair without
    // a valid score (with one worker, the lowest such index).
    std::vector<double> scores() const;
    // The sum of every pair's gradient, over the batch alphabet
    // (std::logic_error on an empty batch). Pairs without a cached gradient
    // compute it first (SeqPairT::compute_grad, whose errors propagate).
    // Each worker sums the pairs it claims and adds that into the result
    // under a mutex, so the last bits may differ with the number of threads.
    AlignParams compute_grad();
    // sum_i weights[i] * grad_i over the cached gradients (std::logic_error
    // for a pair without one; no gradient is computed): each product rounded
    // to double, summed in pair order within blocks of kSmallItemBlock pairs
    // from zero, then over the blocks in block order from zero, so the
    // result is bit-identical for every n_threads. std::logic_error on an
    // empty batch, std::invalid_argument unless n_weights is the number of
    // pairs.
    AlignParams weighted_grad(const double* weights, std::size_t n_weights) const;
    // Writes the cached gradients on the calling thread: pair i's K x K
    // matrix (row = letter of A, column = letter of B, alphabet order) to
    // matrices[i*K*K ..], its gap_open_a, gap_extend_a, gap_open_b,
    // gap_extend_b to gaps[4*i ..]. std::logic_error on an empty batch or for
    // a pair without a cached gradient, std::invalid_argument for a gradient
    // over another alphabet; the arrays are then partly written.
    void copy_grads(double* matrices, double* gaps) const;

    // Runs body(i) once for every pair index i in [0, n) on min(n, n_threads)
    // workers claiming one index at a time, after check_no_duplicates (which
    // runs also when n is 0); rethrows the first exception a worker threw
    // once all have ended. Defined in batch/work_claims.h.
    template <typename Body>
    void parallel_for(std::size_t n, const Body& body);
};

// Work over many cheap items (pairs to repoint, scores to gather, gradients
// to scale) is handed out in blocks of this many consecutive items; block
// results are combined in block order, so sums do not depend on n_threads.
inline constexpr std::size_t kSmallItemBlock = 4096;

// The schedule words: true for "sorted", false for "dynamic"; any other word
// throws std::invalid_argument naming it.
bool parse_schedule(std::string_view word);

extern template struct SeqPairBatchT<float>;
extern template struct SeqPairBatchT<double>;

}  // namespace tavelo
