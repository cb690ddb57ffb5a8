/*
 * Scores double pairs by packing those of equal kernel level, mode and len_b into groups that one
 * kernel call fills side by side, a pair per lane. score_and_grad_inter_ brings the cached plan up
 * to date, then hands out groups and single pairs as tasks; the plan is only read while workers
 * run. Tasks of one worker reuse its lent buffer, so a group's planes last only until that
 * worker's next task. Each lane's score, path and optional gradient are therefore moved into its
 * pair before the group task ends.
 */
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "batch/interpair_plan.h"
#include "batch/interpair_walk.h"
#include "batch/seq_pair_batch.h"
#include "batch/work_claims.h"
#include "engine/core/dp_buffer.h"
#include "engine/core/full_aligner.h"
#include "engine/core/huge_vector.h"
#include "engine/core/table_layout.h"
#include "engine/isa/isa_level.h"
#include "engine/isa/kernel_table.h"
#include "engine/path/derive_guide_j.h"
#include "engine/viterbi/affine_passes.h"
#include "module/options.h"

namespace tavelo {

bool interpair_candidate_less(const InterpairCandidate& p, const InterpairCandidate& q) {
    if (p.level != q.level) return p.level < q.level;
    if (p.mode != q.mode) return p.mode < q.mode;
    if (p.len_b != q.len_b) return p.len_b < q.len_b;
    // Within a group only len_a may differ, and this puts the longest A last, where
    // build_interpair_plan_ looks for the group's row count.
    if (p.len_a != q.len_a) return p.len_a < q.len_a;
    return p.index < q.index;
}

std::size_t interpair_plane_size_or_max(int32_t lanes, int32_t n_rows, int32_t len_b) noexcept {
    // Widened before adding 1, so a length of 2^31 - 1 does not overflow.
    const uint64_t width = uint64_t{static_cast<uint32_t>(len_b)} + 1;
    const uint64_t height = uint64_t{static_cast<uint32_t>(n_rows)} + 1;
    const uint64_t limit = HugePageAllocator<double>::max_size();
    const uint64_t lane_count = static_cast<uint32_t>(lanes);
    // The limits are divided rather than the sizes multiplied, and width * height is formed only
    // once the first test has shown that it fits. For 4 lanes, 2 rows and len_b 3 the result is 4
    // * 3 * 4 = 48. A lane count of zero would divide by zero.
    if (width > limit / height || width * height > limit / lane_count) return SIZE_MAX;
    return static_cast<std::size_t>(width * height * lane_count);
}

std::size_t interpair_plane_size(int32_t lanes, int32_t n_rows, int32_t len_b) {
    const std::size_t size = interpair_plane_size_or_max(lanes, n_rows, len_b);
    // Planning uses the variant that does not throw, so an oversized group raises its error only
    // when it is run.
    if (size == SIZE_MAX) throw std::length_error("vector::_M_default_append");
    return size;
}

namespace {

// The entry of a kernel level that can run an interpair group, or null.
const IsaKernels* interpair_entry(int32_t level) {
    // A negative level names no kernel table, so it is turned away before the cast.
    if (level < 0) return nullptr;
    const IsaKernels* entry = isa_kernels(static_cast<IsaLevel>(level));
    if (entry == nullptr || entry->interpair_fill == nullptr || entry->interpair_lanes <= 0)
        return nullptr;
    return entry;
}

// Grows the three planes of a group together when one holds fewer than
// `needed` doubles: each is freed (its cells are never read again, so
// nothing is copied) and grown to twice the M plane's old size, at least
// `needed` and at most `largest`, the plan's largest group. Groups come in
// candidate order, nearly each larger than the one before, and fresh memory
// costs a page fault per 4 KiB on its first write: growing to exactly each
// group's size faulted the planes in anew for almost every group, doubling
// does so a few times per worker, and the cap keeps a worker's planes within
// what the call's largest group needs. A plane of half a huge page or more
// is grown to whole huge pages (huge_page_rounded, possibly past `largest`),
// which the allocator backs with huge pages: one fault per 2 MiB and fewer
// TLB misses. The
// kernel writes every cell before it reads it, so the new elements stay
// unwritten.
void grow_group_planes(DpBufferT<double>& lent, std::size_t needed, std::size_t largest) {
    // All three sizes are tested because a growth that threw half-way can leave the planes
    // unequal.
    if (lent.m_table.size() >= needed && lent.x_table.size() >= needed &&
        lent.y_table.size() >= needed)
        return;
    const std::size_t had = lent.m_table.size();
    // Comparing with half of largest keeps 2 * had from overflowing, even when largest is
    // SIZE_MAX. With largest 5000, an old size of 1000 gives 2000 and one of 3000 gives 5000.
    const std::size_t doubled = had <= largest / 2 ? 2 * had : largest;
    const std::size_t target = huge_page_rounded<double>(std::max(needed, doubled));
    // All planes are released before the first is grown, so old and new storage need not exist
    // together.
    for (HugeVector<double>* plane : {&lent.m_table, &lent.x_table, &lent.y_table}) {
        plane->clear();
        plane->shrink_to_fit();
    }
    for (HugeVector<double>* plane : {&lent.m_table, &lent.x_table, &lent.y_table})
        grow_for_overwrite(*plane, target);
}

}  // namespace

template <typename T>
bool SeqPairBatchT<T>::interpair_plan_valid_(int32_t level) const {
    // The pair count is compared before the loop below uses stored indices into pairs.
    if (plan.plan_epoch != epoch || plan.plan_isa != level || plan.plan_n_pairs != pairs.size())
        return false;
    for (const PlanCheck& check : plan.checks) {
        const SeqPairT<T>& pair = *pairs[check.index];
        // A negative cutoff is raised to 0 before the cast; otherwise -1 would become a huge
        // unsigned value and cover any length.
        const bool hb_short = static_cast<std::size_t>(std::max(pair.hb_cutoff, 0)) >=
                              pair.a_codes.size();
        if (hb_short != check.hb_short) return false;
    }
    return true;
}

// Splits the pairs into candidates and singles, sorts the candidates, then cuts the sorted run
// into groups. The work is done in a local plan, so an exception on the way leaves the old one in
// place.
template <typename T>
void SeqPairBatchT<T>::build_interpair_plan_(int32_t level) {
    const std::size_t n = pairs.size();
    InterpairPlan fresh;
    fresh.plan_epoch = epoch;
    fresh.plan_isa = level;
    fresh.plan_n_pairs = n;
    fresh.levels.assign(n, -1);
    std::vector<InterpairCandidate> candidates;
    for (std::size_t i = 0; i < n; ++i) {
        const SeqPairT<T>& pair = *pairs[i];
        // A pair with a level of its own keeps it, so one batch can hold groups for different
        // kernels.
        const int32_t pair_level = pair.isa_level == IsaLevel::auto_
                                       ? level
                                       : static_cast<int32_t>(pair.isa_level);
        // All of these must hold for a pair to share a fill. The last one also guarantees that
        // interpair_entry is not null when the groups are cut and run.
        const bool eligible = pair.gap_model == GapModel::affine &&
                              pair.grad_mode != GradMode::soft && !pair.a_codes.empty() &&
                              !pair.b_codes.empty() && pair.params->size() <= 8 &&
                              interpair_entry(pair_level) != nullptr;
        if (!eligible) {
            fresh.singles.push_back(i);
            continue;
        }
        // Set ahead of the Hirschberg test, which puts it back to -1 if the pair has to run alone.
        fresh.levels[i] = pair_level;
        // A pair whose traceback would split it (Hirschberg over more rows
        // than hb_cutoff) records its path another way: it runs alone.
        if (is_hirschberg(pair.traceback())) {
            const bool hb_short = static_cast<std::size_t>(std::max(pair.hb_cutoff, 0)) >=
                                  pair.a_codes.size();
            // Recorded for either answer, since a later cutoff can move a pair into a group as
            // well as out of one. With a cutoff of 64, a len_a of 64 is packed and 65 runs alone.
            fresh.checks.push_back(PlanCheck{i, hb_short});
            if (!hb_short) {
                fresh.levels[i] = -1;
                fresh.singles.push_back(i);
                continue;
            }
        }
        candidates.push_back(InterpairCandidate{pair_level, static_cast<int32_t>(pair.mode),
                                                pair.b_codes.size(), pair.a_codes.size(), i});
    }
    std::sort(candidates.begin(), candidates.end(), interpair_candidate_less);
    fresh.order.reserve(candidates.size());
    for (const InterpairCandidate& candidate : candidates) fresh.order.push_back(candidate.index);
    // Each group starts where the last one ended and takes matching neighbours until its lanes are
    // full. With 8 lanes, 10 candidates alike in level, mode and len_b give [0, 8) and [8, 10).
    for (std::size_t j = 0; j < candidates.size();) {
        const InterpairCandidate& first = candidates[j];
        const auto lanes = static_cast<std::size_t>(interpair_entry(first.level)->interpair_lanes);
        std::size_t end = j + 1;
        while (end < candidates.size() && end - j < lanes &&
               candidates[end].level == first.level && candidates[end].mode == first.mode &&
               candidates[end].len_b == first.len_b)
            ++end;
        // A candidate without a match still forms a group of one; only ineligible or split pairs
        // are singles.
        fresh.groups.push_back(InterpairGroup{j, end});
        // The group's rows are its longest A (the last, in candidate order).
        fresh.largest_plane = std::max(
            fresh.largest_plane,
            interpair_plane_size_or_max(static_cast<int32_t>(lanes),
                                        static_cast<int32_t>(candidates[end - 1].len_a),
                                        static_cast<int32_t>(first.len_b)));
        j = end;
    }
    plan = std::move(fresh);
}

template <typename T>
void SeqPairBatchT<T>::score_and_grad_inter_(std::vector<double>& scores) {
    const int32_t level = static_cast<int32_t>(current_isa_level());
    // The plan has to be current before its group and task counts are read.
    if (!interpair_plan_valid_(level)) build_interpair_plan_(level);
    // Runs before any worker starts, because two tasks or lanes holding the same pair would both
    // write its results.
    check_no_duplicates();
    const std::size_t n_groups = plan.groups.size();
    const std::size_t tasks = n_groups + plan.singles.size();
    if (tasks == 0) return;
    run_claims_with<DpBufferT<T>>(
        worker_count(tasks, n_threads), tasks, [&](std::size_t t, DpBufferT<T>& lent) {
            // Tasks number the groups first, then the singles: with 3 groups and 2 singles, task 4
            // is singles[1].
            if (t >= n_groups) {
                score_task_(plan.singles[t - n_groups], lent, scores);
                return;
            }
            const InterpairGroup& group = plan.groups[t];
            // The plan ignores parameters, so they are compared at each run. The kernel takes one
            // matrix and one set of gap costs for all lanes, so a mixed group is scored pair by
            // pair. The test is by address: equal values in two objects also count as mixed.
            const AlignParams* shared = pairs[plan.order[group.begin]]->params;
            bool one_params = true;
            for (std::size_t pos = group.begin + 1; pos < group.end; ++pos)
                one_params = one_params && pairs[plan.order[pos]]->params == shared;
            if (!one_params) {
                for (std::size_t pos = group.begin; pos < group.end; ++pos)
                    score_task_(plan.order[pos], lent, scores);
                return;
            }
            interpair_group_task_(t, lent, scores);
        });
}

// Fills one group with a single kernel call, then turns each used lane into its pair's results.
// The caller must have checked that the whole group shares one params object, since the costs are
// read from the first pair alone.
template <typename T>
void SeqPairBatchT<T>::interpair_group_task_(std::size_t g, DpBufferT<T>& lent,
                                             std::vector<double>& scores) {
    static_assert(std::is_same_v<T, double>, "the interpair fill is double only");
    const InterpairGroup& group = plan.groups[g];
    const std::size_t count = group.end - group.begin;
    SeqPairT<T>& first = *pairs[plan.order[group.begin]];
    const int32_t level = plan.levels[plan.order[group.begin]];
    const IsaKernels& entry = *interpair_entry(level);
    const int32_t lanes = entry.interpair_lanes;
    const auto lane_count = static_cast<std::size_t>(lanes);

    // Sized by the kernel's lanes, not by the pairs present, because a partly filled group still
    // runs at full width.
    std::vector<const uint8_t*> lane_a(lane_count, nullptr);
    std::vector<const uint8_t*> lane_b(lane_count, nullptr);
    std::vector<int32_t> lane_len_a(lane_count, 0);
    std::vector<double> best_score(lane_count, 0.0);
    std::vector<int32_t> best_i(lane_count, 0);
    std::vector<int32_t> best_j(lane_count, 0);
    int32_t n_rows = 0;
    for (std::size_t lane = 0; lane < lane_count; ++lane) {
        // Spare lanes repeat the group's last pair; their results are not read.
        const SeqPairT<T>& pair = *pairs[plan.order[group.begin + std::min(lane, count - 1)]];
        lane_a[lane] = pair.a_codes.data();
        lane_b[lane] = pair.b_codes.data();
        lane_len_a[lane] = static_cast<int32_t>(pair.a_codes.size());
        // The planes take the height of the longest A; a spare lane repeats a pair already counted
        // and cannot raise it.
        n_rows = std::max(n_rows, lane_len_a[lane]);
    }
    const auto len_b = static_cast<int32_t>(first.b_codes.size());
    // An oversized group throws here, before the buffer or any pair is touched.
    const std::size_t needed = interpair_plane_size(lanes, n_rows, len_b);
    grow_group_planes(lent, needed, plan.largest_plane);

    const AlignParams& params = *first.params;
    InterpairArgs args{};
    args.a = lane_a.data();
    args.len_a = lane_len_a.data();
    args.b = lane_b.data();
    args.len_b = len_b;
    args.n_rows = n_rows;
    args.subst = params.matrix.data();
    args.k = params.size();
    args.gap_open_a = params.gap_open_a;
    args.gap_extend_a = params.gap_extend_a;
    args.gap_open_b = params.gap_open_b;
    args.gap_extend_b = params.gap_extend_b;
    args.local = first.mode == AlignMode::local ? 1 : 0;
    // Taken after grow_group_planes, which may have replaced the storage.
    args.m_table = lent.m_table.data();
    args.x_table = lent.x_table.data();
    args.y_table = lent.y_table.data();
    args.best_score = best_score.data();
    args.best_i = best_i.data();
    args.best_j = best_j.data();
    entry.interpair_fill(&args);
    // Readable only after the fill. When set, the storage of the double planes holds int32 cells,
    // so every read below must go through the whole_cell layout instead.
    const bool whole = args.planes_whole == 1;

    // Stops at count, so a spare lane never writes to the pair it repeats.
    for (std::size_t lane = 0; lane < count; ++lane) {
        const std::size_t index = plan.order[group.begin + lane];
        SeqPairT<T>& pair = *pairs[index];
        // The flags are lowered first and raised again only once the results are stored, so an
        // exception in between leaves no stale score or gradient marked valid.
        pair.score_valid = false;
        pair.grad_valid = false;
        pair.dp_valid = false;
        std::visit(
            [&](auto& engines) {
                auto& engine = engines.full;
                using Engine = std::decay_t<decltype(engine)>;
                // std::visit compiles this body for each engine type, and the compile-time test
                // keeps the grouped code to the two affine aligners.
                if constexpr (std::is_same_v<Engine,
                                             FullAligner<T, GapModel::affine, AlignMode::global>> ||
                              std::is_same_v<Engine,
                                             FullAligner<T, GapModel::affine, AlignMode::local>>) {
                    // The engine must hold this pair's problem before any cell is read, since the
                    // cell index uses its stride.
                    engine.set_problem(pair.a_codes.data(), pair.a_codes.size(),
                                       pair.b_codes.data(), pair.b_codes.size(), *pair.params, 0);
                    // The planes are the group's: this problem is lane `lane`
                    // of them, read through the interpair layout.
                    engine.clear_fill_marks();
                    engine.own_viterbi_tables_stale();
                    engine.ip_lanes = lanes;
                    engine.ip_lane = static_cast<int32_t>(lane);
                    const WholeLanePlanes whole_planes{lent.m_table.data(), lent.x_table.data(),
                                                       lent.y_table.data(), lanes,
                                                       static_cast<int32_t>(lane)};
                    // M, X and Y of cell (i, j) of this lane as doubles.
                    auto cell = [&](int32_t i, int32_t j, double& m, double& x, double& y) {
                        // The int32 values convert to double exactly, so both layouts feed the
                        // same comparisons below.
                        if (whole) {
                            m = whole_cell(engine, whole_planes, whole_planes.m, i, j);
                            x = whole_cell(engine, whole_planes, whole_planes.x, i, j);
                            y = whole_cell(engine, whole_planes, whole_planes.y, i, j);
                            return;
                        }
                        m = dp_cell_value(engine, lent.m_table.data(), i, j);
                        x = dp_cell_value(engine, lent.x_table.data(), i, j);
                        y = dp_cell_value(engine, lent.y_table.data(), i, j);
                    };
                    const int32_t rows = engine.rows;
                    const int32_t cols = engine.cols;
                    if (pair.mode == AlignMode::global) {
                        double m, x, y;
                        // The corner comes from the pair's own size, so a lane shorter than n_rows
                        // ends above the last row of the planes.
                        cell(rows, cols, m, x, y);
                        engine.end_state = tie_rule_state(m, x, y);
                        // States 0, 1 and 2 stand for M, X and Y.
                        engine.score = engine.end_state == 0 ? m : engine.end_state == 1 ? x : y;
                        engine.end_i = rows;
                        engine.end_j = cols;
                    } else {
                        // A local alignment can end anywhere, so the score and end cell come from
                        // the best the kernel kept for this lane.
                        engine.score = best_score[lane];
                        engine.end_i = best_i[lane];
                        engine.end_j = best_j[lane];
                        engine.end_state = 0;
                        // The empty local alignment (0, 0) reads no plane.
                        if (engine.end_i > 0) {
                            double m, x, y;
                            cell(engine.end_i, engine.end_j, m, x, y);
                            // M keeps a tie, and X wins one against Y: (7, 7, 3) stays in state 0,
                            // while (5, 7, 7) gives 1.
                            if (m < x || m < y) engine.end_state = x >= y ? 1 : 2;
                        }
                    }
                    // Follows the end cell, state and score, and precedes the tracebacks that
                    // start from them.
                    engine.viterbi_done();
                    pair.banded_active = false;
                    if (pair.grad_mode == GradMode::hard) {
                        // The traceback adds step counts to what grad holds, so counts of an
                        // earlier run must go first.
                        pair.grad.set_zero();
                        if (whole)
                            whole_lane_traceback(engine, pair.mode == AlignMode::local,
                                                 whole_planes, &pair.grad, pair.guide_j);
                        else
                            engine.hard_grad_from_scores_(lent, pair.grad, &pair.guide_j);
                    } else if (whole) {
                        // No gradient is wanted here, so the null leaves the guide as the only
                        // output.
                        whole_lane_traceback(engine, pair.mode == AlignMode::local, whole_planes,
                                             nullptr, pair.guide_j);
                    } else {
                        pair.guide_j = derive_guide_j(engine, lent);
                    }
                    pair.score = engine.score;
                } else {
                    // The plan admits only affine pairs, so this is reached only if a pair's
                    // engine disagrees with its gap_model.
                    throw std::logic_error("tavelo: interpair group holds a linear pair");
                }
            },
            pair.engines);
        pair.path_valid = true;
        pair.score_valid = true;
        // With no gradient requested, grad was not written in this run and stays marked invalid.
        pair.grad_valid = pair.grad_mode != GradMode::none;
        // The planes belong to the worker's buffer and the next task may overwrite them, so the
        // pair must not claim to have tables.
        pair.dp_valid = false;
        // Indexed by the pair's place in the batch, not by its lane; distinct pairs make each slot
        // the property of one task.
        scores[index] = pair.current_score();
    }
}

// Only double is instantiated; the static_assert in interpair_group_task_ would reject float.
template void SeqPairBatchT<double>::score_and_grad_inter_(std::vector<double>&);
template void SeqPairBatchT<double>::build_interpair_plan_(int32_t);
template bool SeqPairBatchT<double>::interpair_plan_valid_(int32_t) const;
template void SeqPairBatchT<double>::interpair_group_task_(std::size_t, DpBufferT<double>&,
                                                           std::vector<double>&);

}  // namespace tavelo
