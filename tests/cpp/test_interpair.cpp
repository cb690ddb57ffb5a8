// The interpair fill of every level this processor runs, lane by lane
// against the scalar affine fill of each lane's problem alone (global and
// local, different len_a per lane, alphabets of 1 to 8 letters, local best
// cells, the int32 planes of whole-number costs and the edges of that
// route), and the interpair plan of a double batch: which pairs run singly,
// how candidates are grouped, and when a plan is rebuilt.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "batch/interpair_plan.h"
#include "batch/seq_pair_batch.h"
#include "check.h"
#include "engine/core/dp_buffer.h"
#include "engine/core/full_aligner.h"
#include "engine/isa/isa_level.h"
#include "engine/isa/kernel_table.h"
#include "fixtures.h"
#include "module/align_params.h"
#include "module/alphabet.h"
#include "seqpair/seq_pair.h"
#include "simd/whole_rows.h"

using namespace tavelo;
using check::expect;
using fixtures::kAffine;
using fixtures::kGlobal;
using fixtures::kLocal;
using fixtures::kScores;

namespace {

using Batch = SeqPairBatchT<double>;
using Codes = std::vector<uint8_t>;

const char* const kLevelNames[] = {"sse2", "avx2", "avx512"};

// k letters: the first k of "ACGTNRYS".
AlignParams params_over(int32_t k, std::mt19937& rng, double lowest_cost) {
    std::uniform_int_distribution<int> score(-3, 3);
    std::uniform_real_distribution<double> cost(lowest_cost, 1.5);
    AlignParams p;
    p.alphabet = intern_alphabet(std::string("ACGTNRYS").substr(0, static_cast<std::size_t>(k)));
    p.matrix.resize(static_cast<std::size_t>(k) * static_cast<std::size_t>(k));
    for (double& v : p.matrix) v = score(rng);
    p.gap_open_a = cost(rng);
    p.gap_extend_a = cost(rng);
    p.gap_open_b = cost(rng);
    p.gap_extend_b = cost(rng);
    return p;
}

Codes random_codes(std::mt19937& rng, int32_t k, int32_t length) {
    Codes codes(static_cast<std::size_t>(length));
    for (uint8_t& c : codes) c = static_cast<uint8_t>(rng() % static_cast<uint32_t>(k));
    return codes;
}

// The scalar score fill of one problem (row-wise planes in buf).
template <AlignMode M>
FullAligner<double, kAffine, M> scalar_fill(const Codes& a, const Codes& b, const AlignParams& p,
                                            DpBufferT<double>& buf) {
    FullAligner<double, kAffine, M> engine{};
    engine.isa_level = IsaLevel::scalar_fallback;
    engine.traceback = kScores;
    engine.set_problem(a.data(), a.size(), b.data(), b.size(), p);
    engine.compute_viterbi(buf);
    return engine;
}

// Element `at` of a plane as a double: the double itself, or an int32 cell
// of whole-number planes, whose stand-in for -infinity reads as -infinity.
double plane_value(const HugeVector<double>& plane, std::size_t at, bool whole) {
    if (!whole) return plane[at];
    int32_t cell;
    std::memcpy(&cell, reinterpret_cast<const unsigned char*>(plane.data()) + at * 4, sizeof cell);
    return cell == simd::kWholeNegInf ? -INFINITY : static_cast<double>(cell);
}

// One call of a level's kernel over `as` (one A per lane) and `bs`, every
// cell of every lane in rows 0..len_a of its lane against the scalar fill,
// and in local mode the lane's best cell against the scalar end cell; the
// kernel took the whole-number route exactly when `whole` says so.
template <AlignMode M>
void check_lanes(int32_t level, const std::vector<Codes>& as, const std::vector<Codes>& bs,
                 const AlignParams& p, const std::string& what, bool whole = false) {
    const IsaKernels& entry = isa_kernel_table[level];
    const int32_t lanes = entry.interpair_lanes;
    std::vector<const uint8_t*> a_ptr;
    std::vector<const uint8_t*> b_ptr;
    std::vector<int32_t> len_a;
    int32_t n_rows = 0;
    for (int32_t l = 0; l < lanes; ++l) {
        a_ptr.push_back(as[l].data());
        b_ptr.push_back(bs[l].data());
        len_a.push_back(static_cast<int32_t>(as[l].size()));
        n_rows = std::max(n_rows, len_a.back());
    }
    const int64_t n = static_cast<int64_t>(bs[0].size());
    const auto plane = static_cast<std::size_t>((n + 1) * (n_rows + 1) * lanes);
    DpBufferT<double> buf;
    buf.m_table.resize(plane);
    buf.x_table.resize(plane);
    buf.y_table.resize(plane);
    std::vector<double> best(lanes, -1.0);
    std::vector<int32_t> best_i(lanes, -1);
    std::vector<int32_t> best_j(lanes, -1);
    InterpairArgs args{};
    args.a = a_ptr.data();
    args.len_a = len_a.data();
    args.b = b_ptr.data();
    args.len_b = static_cast<int32_t>(n);
    args.n_rows = n_rows;
    args.subst = p.matrix.data();
    args.k = p.size();
    args.gap_open_a = p.gap_open_a;
    args.gap_extend_a = p.gap_extend_a;
    args.gap_open_b = p.gap_open_b;
    args.gap_extend_b = p.gap_extend_b;
    args.local = M == kLocal ? 1 : 0;
    args.m_table = buf.m_table.data();
    args.x_table = buf.x_table.data();
    args.y_table = buf.y_table.data();
    args.best_score = best.data();
    args.best_i = best_i.data();
    args.best_j = best_j.data();
    args.planes_whole = -1;
    entry.interpair_fill(&args);
    expect(args.planes_whole == (whole ? 1 : 0),
           what + (whole ? ": int32 planes" : ": double planes"));
    for (int32_t l = 0; l < lanes; ++l) {
        DpBufferT<double> scalar_buf;
        const auto engine = scalar_fill<M>(as[l], bs[l], p, scalar_buf);
        bool same = true;
        for (int64_t i = 0; i <= len_a[l]; ++i)
            for (int64_t j = 0; j <= n; ++j) {
                const std::size_t at = static_cast<std::size_t>((i * (n + 1) + j) * lanes + l);
                const std::size_t row_at = static_cast<std::size_t>(i * (n + 1) + j);
                same = same &&
                       plane_value(buf.m_table, at, whole) == scalar_buf.m_table[row_at] &&
                       plane_value(buf.x_table, at, whole) == scalar_buf.x_table[row_at] &&
                       plane_value(buf.y_table, at, whole) == scalar_buf.y_table[row_at];
            }
        const std::string lane = what + ", lane " + std::to_string(l);
        expect(same, lane + ": every cell equals the scalar fill's");
        if (M == kLocal)
            expect(best[l] == engine.score && best_i[l] == engine.end_i &&
                       best_j[l] == engine.end_j,
                   lane + ": the best cell is the scalar fill's end cell");
        else
            expect(best[l] == -1.0 && best_i[l] == -1 && best_j[l] == -1,
                   lane + ": global mode leaves the best arrays alone");
    }
}

template <AlignMode M>
void check_random_groups(int32_t level, std::mt19937& rng) {
    const int32_t lanes = isa_kernel_table[level].interpair_lanes;
    const std::string mode = M == kLocal ? "local" : "global";
    for (int32_t k = 1; k <= 8; ++k) {
        // Negative gap costs in local mode let X or Y cells be best cells.
        const AlignParams p = params_over(k, rng, M == kLocal && k % 2 == 0 ? -0.5 : 0.0);
        // 33 and 100 columns: rows filled in several strips, the last one
        // partial.
        for (const int32_t n : {0, 1, 7, 23, 33, 100}) {
            std::vector<Codes> as;
            std::vector<Codes> bs;
            for (int32_t l = 0; l < lanes; ++l) {
                as.push_back(random_codes(rng, k, static_cast<int32_t>(rng() % 30)));
                bs.push_back(random_codes(rng, k, n));
            }
            check_lanes<M>(level, as, bs, p,
                           std::string(kLevelNames[level]) + " " + mode + " k=" +
                               std::to_string(k) + " n=" + std::to_string(n));
        }
    }
    // Zero gap costs: the global boundary is +0.0 along row 0 and column 0.
    AlignParams zero = params_over(4, rng, 0.0);
    zero.gap_open_a = zero.gap_extend_a = zero.gap_open_b = zero.gap_extend_b = 0.0;
    std::vector<Codes> as(static_cast<std::size_t>(lanes), random_codes(rng, 4, 9));
    std::vector<Codes> bs(static_cast<std::size_t>(lanes), random_codes(rng, 4, 6));
    check_lanes<M>(level, as, bs, zero, std::string(kLevelNames[level]) + " " + mode + " zero costs");
    // All scores negative, positive gaps: the empty local alignment.
    AlignParams negative = params_over(4, rng, 0.5);
    for (double& v : negative.matrix) v = -1.0;
    check_lanes<M>(level, as, bs, negative,
                   std::string(kLevelNames[level]) + " " + mode + " negative scores");
}

// Whole-number costs: int32 planes at avx2 and avx512 (whole numbers, opens
// >= 0, extends >= 1, every value within 2^27), double planes at sse2 and
// just outside: a cost of 1.5, an extend of 0, and matrix entries one above the
// largest the bound allows for the call's rows and columns (the entries at
// that largest keep values near 2^27 on the int32 route).
template <AlignMode M>
void check_whole_number_route(int32_t level, std::mt19937& rng) {
    const int32_t lanes = isa_kernel_table[level].interpair_lanes;
    const bool has_route = kLevelNames[level] != std::string("sse2");
    const std::string name = std::string(kLevelNames[level]) + (M == kLocal ? " local" : " global");
    std::uniform_int_distribution<int> open(0, 3);
    std::uniform_int_distribution<int> extend(1, 2);
    for (int32_t k = 1; k <= 8; ++k) {
        AlignParams p = params_over(k, rng, 0.0);
        p.gap_open_a = open(rng);
        p.gap_extend_a = extend(rng);
        p.gap_open_b = open(rng);
        p.gap_extend_b = extend(rng);
        for (const int32_t n : {1, 33, 100}) {
            std::vector<Codes> as;
            std::vector<Codes> bs;
            for (int32_t l = 0; l < lanes; ++l) {
                as.push_back(random_codes(rng, k, 1 + static_cast<int32_t>(rng() % 70)));
                bs.push_back(random_codes(rng, k, n));
            }
            check_lanes<M>(level, as, bs, p,
                           name + " whole k=" + std::to_string(k) + " n=" + std::to_string(n),
                           has_route);
        }
    }
    // Every lane 40 x 30: the bound allows entries up to 2^27 / 74 - costs.
    std::vector<Codes> as;
    std::vector<Codes> bs;
    for (int32_t l = 0; l < lanes; ++l) {
        as.push_back(random_codes(rng, 4, 40));
        bs.push_back(random_codes(rng, 4, 30));
    }
    AlignParams p = params_over(4, rng, 0.0);
    p.gap_open_a = 3.0;
    p.gap_extend_a = 1.0;
    p.gap_open_b = 2.0;
    p.gap_extend_b = 1.0;
    const double largest = std::floor(134217728.0 / 74.0) - 7.0;
    for (double& v : p.matrix) v = v >= 0 ? largest : -largest;
    check_lanes<M>(level, as, bs, p, name + " entries at the bound", has_route);
    AlignParams above = p;
    for (double& v : above.matrix) v = v >= 0 ? largest + 1.0 : -largest - 1.0;
    check_lanes<M>(level, as, bs, above, name + " entries past the bound");
    AlignParams half = p;
    for (double& v : half.matrix) v = v >= 0 ? 2.0 : -1.0;
    half.gap_extend_b = 1.5;
    check_lanes<M>(level, as, bs, half, name + " a cost of 1.5");
    half.gap_extend_b = 0.0;
    check_lanes<M>(level, as, bs, half, name + " an extend of 0");
}

void add_pairs(Batch& batch, const std::vector<std::string>& seqs_a,
               const std::vector<std::string>& seqs_b, const AlignParams& params,
               GapModel gap = kAffine, AlignMode mode = kGlobal, GradMode grad = GradMode::hard,
               IsaLevel kernel = IsaLevel::auto_) {
    batch.add_many(seqs_a, seqs_b, params, nullptr, gap, mode, grad, kernel);
}

std::vector<std::size_t> group_sizes(const InterpairPlan& plan) {
    std::vector<std::size_t> sizes;
    for (const InterpairGroup& g : plan.groups) sizes.push_back(g.end - g.begin);
    return sizes;
}

// Pairs that cannot share a fill run singly; candidates group by level,
// mode and len_b, at most `lanes` per group.
void check_plan_grouping() {
    set_isa_level("avx2");
    const AlignParams params = fixtures::fixed_params(1, -1, 1, 0.5, 1, 0.5);
    AlignParams wide = params;
    wide.alphabet = intern_alphabet("ACDEFGHIK");
    wide.matrix.assign(81, -1.0);
    Batch batch(2, Traceback::auto_);
    const std::vector<std::string> nine(9, "ACGTA");
    add_pairs(batch, nine, std::vector<std::string>(9, "ACG"), params);  // 0..8
    add_pairs(batch, {"ACG"}, {"ACG"}, params, GapModel::linear);        // 9
    add_pairs(batch, {"ACG"}, {"ACG"}, params, kAffine, kGlobal, GradMode::soft);  // 10
    add_pairs(batch, {""}, {"ACG"}, params);                                       // 11
    add_pairs(batch, {"ACG"}, {""}, params);                                       // 12
    add_pairs(batch, {"ACG"}, {"ACG"}, params, kAffine, kGlobal, GradMode::hard,
              IsaLevel::scalar_fallback);                                          // 13
    add_pairs(batch, {"ACG"}, {"ACG"}, params, kAffine, kLocal);                   // 14
    add_pairs(batch, {"ACG"}, {"ACG"}, params, kAffine, kGlobal, GradMode::hard,
              IsaLevel::sse2);                                                     // 15
    batch.fill_interpair = true;
    std::vector<double> scores(batch.size());
    batch.score_and_grad_inter_(scores);
    const InterpairPlan& plan = batch.plan;
    expect((plan.singles == std::vector<std::size_t>{9, 10, 11, 12, 13}),
           "linear, soft, empty and scalar_fallback pairs run singly");
    expect((group_sizes(plan) == std::vector<std::size_t>{1, 4, 4, 1, 1}),
           "sse2 first, then 9 avx2 global pairs in 4, 4, 1, then the local pair");
    expect(plan.levels[15] == 0 && plan.levels[0] == 1 && plan.levels[9] == -1,
           "levels: the pair's kernel level, -1 for singles");
    expect(plan.largest_plane == std::size_t{4} * 6 * 4,
           "the largest group's plane: 4 lanes x 6 rows x 4 columns");
    expect(plan.plan_isa == 1 && plan.plan_n_pairs == batch.size() &&
               plan.plan_epoch == batch.epoch,
           "the plan's key");
    // Traceback auto is hirschberg for affine global pairs: each eligible
    // one is checked against its hb_cutoff (512), the local pair is not.
    expect(plan.checks.size() == 10 && plan.checks.front().index == 0 &&
               plan.checks.back().index == 15 && plan.checks.back().hb_short,
           "the Hirschberg checks of the eligible global pairs");

    Batch wide_pairs(1, Traceback::auto_);
    add_pairs(wide_pairs, {"ACDK"}, {"KDE"}, wide);
    wide_pairs.fill_interpair = true;
    std::vector<double> wide_scores(1);
    wide_pairs.score_and_grad_inter_(wide_scores);
    expect(wide_pairs.plan.singles == std::vector<std::size_t>{0},
           "an alphabet of 9 letters runs singly");
}

// Rebuilt after a level change, an add and a Hirschberg test that changes;
// kept on an unchanged batch.
void check_plan_rebuilds() {
    set_isa_level("sse2");
    const AlignParams params = fixtures::fixed_params(1, -1, 1, 0.5, 1, 0.5);
    Batch batch(1, Traceback::hirschberg);
    batch.hb_cutoff = 3;
    add_pairs(batch, {"ACGTA", "ACG"}, {"ACG", "ACG"}, params);
    batch.fill_interpair = true;
    batch.score_and_grad();
    InterpairPlan& plan = batch.plan;
    expect(plan.singles == std::vector<std::size_t>{0} && plan.checks.size() == 2 &&
               !plan.checks[0].hb_short && plan.checks[1].hb_short,
           "a Hirschberg pair longer than hb_cutoff runs singly");
    plan.order.push_back(12345);  // a mark that only a rebuild removes
    batch.score_and_grad();
    expect(plan.order.back() == 12345, "an unchanged batch keeps its plan");
    batch.pairs[0]->set_hb_cutoff(5);
    batch.score_and_grad();
    expect(plan.order == std::vector<std::size_t>{1, 0} && plan.singles.empty(),
           "raising hb_cutoff to len_a packs the pair");
    plan.order.push_back(12345);
    set_isa_level("avx2");
    batch.score_and_grad();
    expect(plan.plan_isa == 1 && plan.order.size() == 2, "a level change rebuilds the plan");
    add_pairs(batch, {"AC"}, {"ACG"}, params);
    batch.score_and_grad();
    expect(plan.order.size() == 3 && group_sizes(plan) == std::vector<std::size_t>{3},
           "an add rebuilds the plan");
}

// Plane sizes in 64 bits: the largest sequences fit, products past the
// largest plane are refused before anything is allocated.
void check_plane_sizes() {
    expect(interpair_plane_size(8, 149, 99) == std::size_t{8} * 150 * 100,
           "lanes x (n_rows + 1) x (len_b + 1)");
    expect(interpair_plane_size(2, 2147483646, 0) == std::size_t{2} * 2147483647,
           "one column of the longest A, past 32 bits");
    expect(interpair_plane_size(2, 1 << 20, 1 << 20) == (std::size_t{2} << 40) + (std::size_t{4} << 20) + 2,
           "a product past 32 bits");
    check::expect_throw<std::length_error>([] { interpair_plane_size(8, 2147483646, 2147483646); },
                                           "vector::_M_default_append",
                                           "a product past the largest plane");
}

}  // namespace

int main() {
    std::mt19937 rng(20261214);
    for (const IsaLevel level : detect_isa_levels()) {
        check_random_groups<kGlobal>(kernel_table_index(level), rng);
        check_random_groups<kLocal>(kernel_table_index(level), rng);
        check_whole_number_route<kGlobal>(kernel_table_index(level), rng);
        check_whole_number_route<kLocal>(kernel_table_index(level), rng);
    }
    check_plane_sizes();
    const std::vector<IsaLevel> levels = detect_isa_levels();
    if (std::find(levels.begin(), levels.end(), IsaLevel::avx2) != levels.end()) {
        check_plan_grouping();
        check_plan_rebuilds();
    }
    return check::finish("test_interpair");
}
