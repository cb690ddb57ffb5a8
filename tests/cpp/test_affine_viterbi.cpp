// The affine-gap Viterbi side of the engines: score and pointer fills, full
// and banded, their dispatch through the kernel table, and the hard gradient
// read from op paths, pointer planes and score planes. Checked against an
// exhaustive enumeration of the alignments of tiny pairs and against each
// other on larger pairs.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "check.h"
#include "engine/core/band_geometry.h"
#include "engine/core/banded_aligner.h"
#include "engine/core/full_aligner.h"
#include "engine/core/table_layout.h"
#include "engine/isa/kernel_table.h"
#include "fixtures.h"
#include "module/align_params.h"
#include "module/alphabet.h"

using namespace tavelo;
using namespace fixtures;
using check::expect;
using check::expect_throw;

namespace {

constexpr int kOpM = 0;
constexpr int kOpX = 1;
constexpr int kOpY = 2;

// Integer-valued parameters make every sum exact, so scores, ties and
// gradients can be compared with ==; a few negative or zero gap costs are
// included on purpose.
AlignParams integer_params(std::mt19937& rng, int lowest_cost = 0) {
    AlignParams p;
    p.alphabet = dna();
    p.matrix.resize(16);
    for (double& v : p.matrix) v = static_cast<double>(static_cast<int>(rng() % 7) - 3);
    auto cost = [&] { return static_cast<double>(lowest_cost + static_cast<int>(rng() % 4)); };
    p.gap_open_a = cost();
    p.gap_extend_a = cost();
    p.gap_open_b = cost();
    p.gap_extend_b = cost();
    return p;
}

// The lower bound of real-valued gap costs.
constexpr double kLowestRealCost = 0.05;

// sum(grad * params): the score of the path a hard gradient counts.
double dot(const AlignParams& grad, const AlignParams& p) {
    double total = 0;
    for (std::size_t e = 0; e < p.matrix.size(); ++e) total += grad.matrix[e] * p.matrix[e];
    return total + grad.gap_open_a * p.gap_open_a + grad.gap_extend_a * p.gap_extend_a +
           grad.gap_open_b * p.gap_open_b + grad.gap_extend_b * p.gap_extend_b;
}

// ---- Exhaustive oracle -------------------------------------------------------

struct Alignment {
    int start_i = 0;
    int start_j = 0;
    std::vector<int> ops;  // 0 M, 1 X, 2 Y
    double score = 0;
};

// The counts of one alignment in gradient form.
AlignParams counts(const Alignment& al, const std::vector<uint8_t>& a,
                   const std::vector<uint8_t>& b, const AlignParams& p) {
    AlignParams g = zero_grad(p);
    int i = al.start_i;
    int j = al.start_j;
    int previous = -1;
    for (const int op : al.ops) {
        if (op == kOpM) {
            g.matrix[a[i] * 4 + b[j]] += 1;
            ++i;
            ++j;
        } else if (op == kOpX) {
            if (previous != kOpX) g.gap_open_b -= 1;
            g.gap_extend_b -= 1;
            ++i;
        } else {
            if (previous != kOpY) g.gap_open_a -= 1;
            g.gap_extend_a -= 1;
            ++j;
        }
        previous = op;
    }
    return g;
}

// Every alignment a problem admits (guide null: the whole matrix). Global
// alignments run from (0, 0) to (m, n) through band cells and the band's
// boundary; local ones start at any cell, step only onto interior band
// cells and are never empty (the empty alignment is the oracle's default).
std::vector<Alignment> enumerate(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                                 const AlignParams& p, bool local,
                                 const std::vector<int32_t>* guide, int32_t w) {
    const int m = static_cast<int>(a.size());
    const int n = static_cast<int>(b.size());
    auto interior = [&](int i, int j) {
        if (i < 1 || j < 1 || i > m || j > n) return false;
        if (guide == nullptr) return true;
        const BandGeometry band{guide->data(), w, m, n};
        return j >= band.first_computed(i) && j <= band.hi(i);
    };
    auto boundary = [&](int i, int j) {
        if (i > m || j > n || (i > 0 && j > 0)) return false;
        if (guide == nullptr || (i == 0 && j == 0)) return true;
        const BandGeometry band{guide->data(), w, m, n};
        return i == 0 ? j <= band.hi(0) : i <= band.column0_rows();
    };
    auto allowed = [&](int i, int j) { return interior(i, j) || (!local && boundary(i, j)); };
    std::vector<Alignment> out;
    Alignment cur;
    std::function<void(int, int)> walk = [&](int i, int j) {
        if (local ? !cur.ops.empty() : (i == m && j == n)) out.push_back(cur);
        const int previous = cur.ops.empty() ? -1 : cur.ops.back();
        const double saved = cur.score;
        if (allowed(i + 1, j + 1)) {
            cur.ops.push_back(kOpM);
            cur.score += p.matrix[a[i] * 4 + b[j]];
            walk(i + 1, j + 1);
            cur.ops.pop_back();
            cur.score = saved;
        }
        if (allowed(i + 1, j)) {
            cur.ops.push_back(kOpX);
            cur.score -= (previous == kOpX ? 0.0 : p.gap_open_b) + p.gap_extend_b;
            walk(i + 1, j);
            cur.ops.pop_back();
            cur.score = saved;
        }
        if (allowed(i, j + 1)) {
            cur.ops.push_back(kOpY);
            cur.score -= (previous == kOpY ? 0.0 : p.gap_open_a) + p.gap_extend_a;
            walk(i, j + 1);
            cur.ops.pop_back();
            cur.score = saved;
        }
    };
    for (int i = 0; i <= m; ++i)
        for (int j = 0; j <= n; ++j) {
            if (!local && (i != 0 || j != 0)) continue;
            if (local && !(i == 0 || j == 0 || interior(i, j))) continue;
            cur = Alignment{i, j, {}, 0.0};
            walk(i, j);
        }
    return out;
}

// The optimal alignment the engines' tie order picks (exact arithmetic): a
// local one ends at the first cell in row-major order reaching the best
// score (the empty alignment at (0, 0) when nothing is above 0); among
// optimal alignments with that end, the backward walk prefers M, then X,
// then Y at every step and stops as soon as it may.
struct Oracle {
    bool any = false;
    Alignment best;
};

Oracle tie_order_optimum(const std::vector<Alignment>& all, bool local, int n) {
    Oracle o;
    auto end_index = [&](const Alignment& al) {
        int i = al.start_i, j = al.start_j;
        for (const int op : al.ops) {
            i += op != kOpY;
            j += op != kOpX;
        }
        return i * (n + 1) + j;
    };
    // Reversed ops, then a start marker below every op.
    auto key = [](const Alignment& al) {
        std::vector<int> k(al.ops.rbegin(), al.ops.rend());
        k.push_back(-1);
        return k;
    };
    for (const Alignment& al : all) {
        if (!o.any || al.score > o.best.score) {
            o.any = true;
            o.best = al;
            continue;
        }
        if (al.score < o.best.score) continue;
        if (local && end_index(al) != end_index(o.best)) {
            if (end_index(al) < end_index(o.best)) o.best = al;
            continue;
        }
        if (key(al) < key(o.best)) o.best = al;
    }
    if (local && (!o.any || o.best.score <= 0)) {
        o.any = true;
        o.best = Alignment{};
    }
    return o;
}

// ---- Engine runs ---------------------------------------------------------------

struct Run {
    double score;
    int32_t end_i;
    int32_t end_j;
    int32_t end_state;
    bool has_pointers;
    AlignParams grad;
};

template <typename Engine, typename T>
Run finish_run(Engine& engine, DpBufferT<T>& buf, const AlignParams& p) {
    engine.compute_viterbi(buf);
    Run r{engine.get_score(), engine.end_i, engine.end_j, engine.end_state, engine.has_pointers,
          zero_grad(p)};
    engine.hard_grad(buf, r.grad);
    return r;
}

template <typename T, AlignMode M>
Run run_full(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, const AlignParams& p,
             Traceback traceback, IsaLevel level = IsaLevel::scalar_fallback,
             bool rowwise = false) {
    FullAligner<T, kAffine, M> engine{};
    engine.traceback = traceback;
    engine.isa_level = level;
    engine.fill_rowwise = rowwise;
    engine.set_problem(a.data(), a.size(), b.data(), b.size(), p);
    DpBufferT<T> buf;
    return finish_run(engine, buf, p);
}

template <typename T, AlignMode M>
Run run_banded(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, const AlignParams& p,
               int32_t w, std::vector<int32_t> guide) {
    BandedAligner<T, kAffine, M> engine{};
    engine.set_problem(a.data(), a.size(), b.data(), b.size(), p, w, std::move(guide));
    DpBufferT<T> buf;
    return finish_run(engine, buf, p);
}

bool same_run(const Run& x, const Run& y) {
    return same_bits(x.score, y.score) && x.end_i == y.end_i && x.end_j == y.end_j &&
           x.end_state == y.end_state && same_params(x.grad, y.grad);
}

std::vector<int32_t> random_guide(std::mt19937& rng, int m, int n) {
    std::vector<int32_t> g(static_cast<std::size_t>(m) + 1);
    for (int i = 1; i <= m; ++i) g[i] = static_cast<int32_t>(rng() % (n + 1));
    g[0] = 0;
    std::sort(g.begin(), g.end());
    return g;
}

// ---- Checks --------------------------------------------------------------------

// Tiny pairs against the enumeration: score, tie-order path counts, and the
// band restricted to its cells (-infinity and no gradient without a path).
template <AlignMode M>
void check_against_oracle(std::mt19937& rng) {
    const bool local = M == kLocal;
    const std::string mode = local ? "local" : "global";
    for (int round = 0; round < 150; ++round) {
        const int m = static_cast<int>(rng() % 5);
        const int n = static_cast<int>(rng() % 5);
        const auto a = random_codes(rng, m);
        const auto b = random_codes(rng, n);
        const bool exact = round % 3 != 2;
        const AlignParams p = exact ? integer_params(rng, round % 5 == 0 ? -1 : 0)
                                    : real_params(rng, kLowestRealCost);
        const std::string what = mode + " m=" + std::to_string(m) + " n=" + std::to_string(n) +
                                 " round " + std::to_string(round);
        const Oracle o = tie_order_optimum(enumerate(a, b, p, local, nullptr, 0), local, n);
        const AlignParams want = counts(o.best, a, b, p);
        for (const Traceback traceback : {kScores, kPointers}) {
            const std::string twhat = what + (traceback == kScores ? " scores" : " pointers");
            const Run d = run_full<double, M>(a, b, p, traceback);
            const Run f = run_full<float, M>(a, b, p, traceback);
            if (exact) {
                expect(d.score == o.best.score && f.score == o.best.score, twhat + ": score");
                expect(same_params(d.grad, want) && same_params(f.grad, want),
                       twhat + ": gradient is the tie-order path's counts");
                expect(dot(d.grad, p) == d.score, twhat + ": sum(grad * params) is the score");
            } else {
                expect(std::fabs(d.score - o.best.score) < 1e-12, twhat + ": score");
                expect(std::fabs(dot(d.grad, p) - d.score) < 1e-12,
                       twhat + ": the gradient counts a path of the score");
            }
        }
        // Narrow bands around random guides.
        for (int32_t w = 0; w <= 2; ++w) {
            std::vector<int32_t> guide = random_guide(rng, m, n);
            const Oracle ob = tie_order_optimum(enumerate(a, b, p, local, &guide, w), local, n);
            const Run r = run_banded<double, M>(a, b, p, w, guide);
            const std::string bwhat = what + " band " + std::to_string(w);
            if (!ob.any) {
                expect(r.score == -kInf && same_params(r.grad, zero_grad(p)),
                       bwhat + ": no path in the band: -infinity and no gradient");
            } else if (exact) {
                expect(r.score == ob.best.score && same_params(r.grad, counts(ob.best, a, b, p)),
                       bwhat + ": banded score and tie-order gradient");
            } else {
                expect(std::fabs(r.score - ob.best.score) < 1e-12, bwhat + ": banded score");
            }
            const Run rf = run_banded<float, M>(a, b, p, w, guide);
            expect((rf.score == -kInf) == (r.score == -kInf), bwhat + ": float agrees on -infinity");
        }
    }
}

// Larger pairs: the two tracebacks and bands that cover the matrix give the
// same score, end and gradient, bit for bit. This program links no kernel
// units and the kernel table is still empty here, so every level and both
// fill choices run the scalar fills: the loop over them checks only that an
// empty entry falls back to them (the striped vector fills are compared
// with the scalar ones in test_striped_kernels).
template <typename T, AlignMode M>
void check_agreement(std::mt19937& rng) {
    for (int round = 0; round < 40; ++round) {
        const int m = static_cast<int>(rng() % 40);
        const int n = static_cast<int>(rng() % 40);
        const auto a = random_codes(rng, m);
        const auto b = random_codes(rng, n);
        const bool exact = round % 2 == 0;
        const AlignParams p = exact ? integer_params(rng, round % 8 == 0 ? -1 : 0)
                                    : real_params(rng, kLowestRealCost);
        const std::string what = std::string(M == kLocal ? "local" : "global") + " m=" +
                                 std::to_string(m) + " n=" + std::to_string(n);
        const Run scores = run_full<T, M>(a, b, p, kScores);
        const Run pointers = run_full<T, M>(a, b, p, kPointers);
        expect(same_run(scores, pointers) && pointers.has_pointers && !scores.has_pointers,
               what + ": pointers and scores tracebacks take the same path");
        if (exact)
            expect(dot(scores.grad, p) == scores.score, what + ": sum(grad * params) is the score");
        for (const IsaLevel level :
             {IsaLevel::auto_, IsaLevel::sse2, IsaLevel::avx2, IsaLevel::avx512})
            for (const bool rowwise : {false, true})
                for (const Traceback traceback : {kScores, kPointers})
                    expect(same_run(run_full<T, M>(a, b, p, traceback, level, rowwise), scores),
                           what + ": level " + isa_level_name(level) +
                               " without kernels falls back to the scalar fill");
        for (const int32_t w : {n, n + 2, INT32_MAX})
            expect(same_run(run_banded<T, M>(a, b, p, w, {}), scores),
                   what + ": band " + std::to_string(w) + " equals the full engine");
    }
}

// The banded planes over the band equal the full planes when the band
// covers the matrix.
void check_banded_planes() {
    std::mt19937 rng(7);
    const auto a = random_codes(rng, 17);
    const auto b = random_codes(rng, 23);
    const AlignParams p = real_params(rng, kLowestRealCost);
    FullAligner<double, kAffine, kLocal> full{};
    BandedAligner<double, kAffine, kLocal> banded{};
    full.traceback = kScores;
    full.set_problem(a.data(), 17, b.data(), 23, p);
    banded.set_problem(a.data(), 17, b.data(), 23, p, 23);
    DpBufferT<double> fb;
    DpBufferT<double> bb;
    full.compute_viterbi(fb);
    banded.compute_viterbi(bb);
    bool same = true;
    for (int64_t c = 0; c < full.cells; ++c)
        same = same && same_bits(fb.m_table[c], bb.m_table[c]) &&
               same_bits(fb.x_table[c], bb.x_table[c]) && same_bits(fb.y_table[c], bb.y_table[c]);
    expect(same, "a covering band leaves the full fill's planes");
}

void check_edge_cases() {
    const std::vector<uint8_t> none;
    const std::vector<uint8_t> three{0, 1, 2};
    const std::vector<uint8_t> two{3, 3};
    const AlignParams p = fixed_params(2, -1, 3, 0.5, 4, 0.25);
    for (const Traceback traceback : {kScores, kPointers}) {
        const std::string tb = traceback == kScores ? " (scores)" : " (pointers)";
        const Run empty = run_full<double, kGlobal>(none, none, p, traceback);
        expect(empty.score == 0 && empty.end_i == 0 && empty.end_j == 0 && empty.end_state == 0,
               "m = n = 0 scores 0 in state M" + tb);
        const Run row = run_full<double, kGlobal>(none, three, p, traceback);
        AlignParams want = zero_grad(p);
        want.gap_open_a = -1;
        want.gap_extend_a = -3;
        expect(row.score == -(3 * 0.5 + 3) && row.end_state == 2 && same_params(row.grad, want),
               "m = 0, n = 3: one run of three gaps in A" + tb);
        const Run column = run_full<double, kGlobal>(two, none, p, traceback);
        want = zero_grad(p);
        want.gap_open_b = -1;
        want.gap_extend_b = -2;
        expect(column.score == -(2 * 0.25 + 4) && column.end_state == 1 &&
                   same_params(column.grad, want),
               "m = 2, n = 0: one run of two gaps in B" + tb);
        const Run local = run_full<double, kLocal>(three, none, p, traceback);
        expect(local.score == 0 && local.end_i == 0 && local.end_state == 0 &&
                   same_params(local.grad, zero_grad(p)),
               "local with n = 0 is the empty alignment" + tb);

        // A against C with a prohibitive mismatch: a gap in A, then a gap in
        // B (the tie at the end cell goes to X), two runs, each paying its
        // open.
        const std::vector<uint8_t> x{0};
        const std::vector<uint8_t> y{1};
        const AlignParams q = fixed_params(1, -100, 1, 1, 1, 1);
        const Run switch_run = run_full<double, kGlobal>(x, y, q, traceback);
        want = zero_grad(q);
        want.gap_open_a = want.gap_extend_a = want.gap_open_b = want.gap_extend_b = -1;
        expect(switch_run.score == -4 && switch_run.end_state == 1 &&
                   same_params(switch_run.grad, want),
               "a Y run directly before an X run opens twice" + tb);

        // Equal local maxima: the first in row-major order ends the path.
        const std::vector<uint8_t> aa{0};
        const std::vector<uint8_t> ab{0, 1, 0};
        const Run first = run_full<double, kLocal>(aa, ab, p, traceback);
        expect(first.score == 2 && first.end_i == 1 && first.end_j == 1,
               "equal local maxima keep the first in row-major order" + tb);
    }

    // Float engines round each cost once: the score is the float result.
    const std::vector<uint8_t> seven(7, 0);
    const AlignParams tenth = fixed_params(1, -1, 0.3, 0.1, 0.7, 0.1);
    const Run f = run_full<float, kGlobal>(seven, none, tenth, kScores);
    expect(f.score == static_cast<double>(-(7.0f * 0.1f + 0.7f)), "float boundary in float");

    // A problem whose only path costs infinitely much adds nothing.
    const AlignParams inf_gaps = fixed_params(1, -1, kInf, 1, kInf, 1);
    for (const Traceback traceback : {kScores, kPointers}) {
        const Run r = run_full<double, kGlobal>(none, three, inf_gaps, traceback);
        expect(r.score == -kInf && same_params(r.grad, zero_grad(inf_gaps)),
               "hard gradient of a -infinity score adds nothing");
    }
    // A band that misses the corner: -infinity and nothing added.
    const std::vector<uint8_t> five{0, 1, 2, 3, 0};
    const Run missed = run_banded<double, kGlobal>(none, five, p, 2, {0});
    expect(missed.score == -kInf && missed.end_state == 0 && same_params(missed.grad, zero_grad(p)),
           "banded corner beyond the band: -infinity, state M, no gradient");
}

void check_dispatch_and_messages() {
    const AlignParams p = fixed_params(1, -1, 1, 1, 1, 1);
    const std::vector<uint8_t> a{0, 1, 2};
    const std::vector<uint8_t> b{0, 2};
    DpBufferT<double> buf;

    // Hirschberg at hb_cutoff is the pointers route; one row more takes the
    // linear-space route, which records an op path.
    FullAligner<double, kAffine, kGlobal> e{};
    e.set_problem(a.data(), 3, b.data(), 2, p);
    e.traceback = Traceback::hirschberg;
    e.hb_cutoff = 3;
    const Run pointers = run_full<double, kGlobal>(a, b, p, kPointers);
    e.compute_viterbi(buf);
    AlignParams g = zero_grad(p);
    e.hard_grad(buf, g);
    expect(same_bits(e.score, pointers.score) && e.has_pointers && same_params(g, pointers.grad),
           "hirschberg with rows = hb_cutoff takes the pointers route");
    e.traceback = Traceback::hirschberg_pmax;
    e.hb_cutoff = 2;
    e.set_problem(a.data(), 3, b.data(), 2, p);
    e.compute_viterbi(buf);
    expect(e.has_path && !e.has_pointers && !e.striped && e.viterbi_score() &&
               e.score == pointers.score && e.path.size() >= 3,
           "hirschberg with rows = hb_cutoff + 1 records an op path");
    e.hb_cutoff = 0;
    expect_throw<std::invalid_argument>([&] { e.run_viterbi_(buf); },
                                        "tavelo: hb_cutoff must be >= 1",
                                        "the linear-space route refuses hb_cutoff 0");

    BandedAligner<float, kAffine, kLocal> banded{};
    banded.traceback = Traceback::hirschberg;
    banded.set_problem(a.data(), 3, b.data(), 2, p, 1);
    DpBufferT<float> fbuf;
    expect_throw<std::logic_error>(
        [&] { banded.compute_viterbi(fbuf); },
        "tavelo: traceback=\"hirschberg\" is implemented for full DP only; a guide band already "
        "bounds memory, which is the only thing Hirschberg buys",
        "hirschberg on a banded engine");

    // The scores route grows the planes to exactly `cells`; the pointers
    // route leaves them alone.
    DpBufferT<double> fresh;
    FullAligner<double, kAffine, kLocal> s{};
    s.traceback = kPointers;
    s.set_problem(a.data(), 3, b.data(), 2, p);
    s.compute_viterbi(fresh);
    expect(fresh.m_table.capacity() == 0 && fresh.ptr_m.size() == 12 && fresh.roll_0.size() == 3,
           "the pointer fill grows only pointer planes and rolling rows");
    s.traceback = kScores;
    s.compute_viterbi(fresh);
    expect(fresh.m_table.size() == 12 && fresh.y_table.size() == 12 && !s.has_pointers,
           "the score fill's planes hold exactly `cells`");

    // A gradient over another alphabet is refused before anything is added.
    AlignParams rna = p;
    rna.alphabet = intern_alphabet("ACGU");
    const AlignParams before = rna;
    expect_throw<std::invalid_argument>(
        [&] { s.hard_grad(fresh, rna); },
        "tavelo: gradient alphabet \"ACGU\" does not match params alphabet \"ACGT\"",
        "gradient alphabet check");
    expect(same_params(rna, before), "a refused gradient is unchanged");

    // The kernel table starts empty.
    bool empty = true;
    for (const IsaKernels& entry : isa_kernel_table)
        empty = empty && entry.striped_fill_scores_d == nullptr && entry.row_kernel_local == nullptr &&
                entry.interpair_fill == nullptr && entry.block_width == 0;
    expect(empty && isa_kernels(IsaLevel::scalar_fallback) == nullptr &&
               isa_kernels(static_cast<IsaLevel>(3)) == nullptr,
           "an empty kernel table and no entry for scalar_fallback");
}

// The guide written by the score-plane walk: entry i the column at which
// the path leaves row i.
void check_guide_from_scores() {
    std::mt19937 rng(11);
    for (int round = 0; round < 30; ++round) {
        const int m = 1 + static_cast<int>(rng() % 4);
        const int n = static_cast<int>(rng() % 5);
        const auto a = random_codes(rng, m);
        const auto b = random_codes(rng, n);
        const AlignParams p = integer_params(rng);
        const Oracle o = tie_order_optimum(enumerate(a, b, p, false, nullptr, 0), false, n);
        std::vector<int32_t> want(static_cast<std::size_t>(m) + 1, 0);
        want[m] = n;
        int i = 0;
        int j = 0;
        for (const int op : o.best.ops) {
            if (op != kOpY) want[i] = j;
            i += op != kOpY;
            j += op != kOpX;
        }
        FullAligner<double, kAffine, kGlobal> e{};
        e.traceback = kScores;
        e.set_problem(a.data(), a.size(), b.data(), b.size(), p);
        DpBufferT<double> buf;
        e.compute_viterbi(buf);
        AlignParams g = zero_grad(p);
        std::vector<int32_t> guide{9, 9};
        e.hard_grad_from_scores_(buf, g, &guide);
        expect(guide == want && same_params(g, counts(o.best, a, b, p)),
               "guide from the score planes, m=" + std::to_string(m) + " n=" + std::to_string(n));
    }
    // A local path that ends at once: end points only, rows interpolated.
    const std::vector<uint8_t> a{0, 0, 0};
    const std::vector<uint8_t> b{1, 1, 1, 1};
    FullAligner<float, kAffine, kLocal> e{};
    e.traceback = kScores;
    const AlignParams negative = fixed_params(-1, -1, 1, 1, 1, 1);
    e.set_problem(a.data(), 3, b.data(), 4, negative);
    DpBufferT<float> buf;
    e.compute_viterbi(buf);
    AlignParams g = zero_grad(negative);
    std::vector<int32_t> guide;
    e.hard_grad_from_scores_(buf, g, &guide);
    expect(guide == std::vector<int32_t>({0, 1, 2, 4}) && same_params(g, zero_grad(negative)),
           "an empty local path: guide interpolated from (0, 0) to (m, n), nothing added");
}

// Stand-ins for vector kernels: they run the scalar fill of a throw-away
// engine and hand its tables over in the striped layout with two lanes, so
// the dispatch and the layout-aware walks can be checked without a vector
// unit.
template <typename T>
void striped_stand_in(StripedFillArgs<T>* args, bool pointers) {
    AlignParams p;
    p.alphabet = dna();
    p.matrix.assign(args->subst, args->subst + 16);
    p.gap_open_a = args->gap_open_a;
    p.gap_extend_a = args->gap_extend_a;
    p.gap_open_b = args->gap_open_b;
    p.gap_extend_b = args->gap_extend_b;
    DpBufferT<T> rowwise;
    EngineCore<T>* core = nullptr;
    FullAligner<T, kAffine, kGlobal> global{};
    FullAligner<T, kAffine, kLocal> local{};
    if (args->local != 0)
        core = &local;
    else
        core = &global;
    core->traceback = pointers ? kPointers : kScores;
    core->isa_level = IsaLevel::scalar_fallback;
    if (args->local != 0) {
        local.set_problem(args->a, args->len_a, args->b, args->len_b, p);
        local.compute_viterbi(rowwise);
    } else {
        global.set_problem(args->a, args->len_a, args->b, args->len_b, p);
        global.compute_viterbi(rowwise);
    }
    // The striped addresses of the same cells.
    EngineCore<T> layout{};
    layout.stride = core->stride;
    layout.striped = true;
    layout.lanes = 2;
    layout.seg_len = (args->len_b + 1) / 2;
    const auto size = static_cast<std::size_t>((int64_t{args->len_a} + 1) * 2 *
                                                (int64_t{layout.seg_len} + 1));
    auto move_plane = [&](const auto& from, auto& to) {
        to.assign(size, 0);
        for (int32_t i = 0; i <= args->len_a; ++i)
            for (int32_t j = 0; j <= args->len_b; ++j)
                to[dp_cell_index(layout, i, j)] = from[i * core->stride + j];
    };
    if (pointers) {
        move_plane(rowwise.ptr_m, args->buf->ptr_m);
        move_plane(rowwise.ptr_x, args->buf->ptr_x);
        move_plane(rowwise.ptr_y, args->buf->ptr_y);
    } else {
        move_plane(rowwise.m_table, args->buf->m_table);
        move_plane(rowwise.x_table, args->buf->x_table);
        move_plane(rowwise.y_table, args->buf->y_table);
    }
    args->score = core->score;
    args->end_i = core->end_i;
    args->end_j = core->end_j;
    args->end_state = core->end_state;
    args->striped = 1;
    args->seg_len = layout.seg_len;
    args->lanes = 2;
}

template <typename T>
void striped_scores_stand_in(StripedFillArgs<T>* args) {
    striped_stand_in(args, false);
}
template <typename T>
void striped_pointers_stand_in(StripedFillArgs<T>* args) {
    striped_stand_in(args, true);
}

template <typename T, AlignMode M>
void check_striped_dispatch(std::mt19937& rng) {
    for (int round = 0; round < 20; ++round) {
        const int m = static_cast<int>(rng() % 12);
        const int n = static_cast<int>(rng() % 12);
        const auto a = random_codes(rng, m);
        const auto b = random_codes(rng, n);
        const AlignParams p = round % 2 == 0 ? integer_params(rng) : real_params(rng, kLowestRealCost);
        const Run reference = run_full<T, M>(a, b, p, kPointers);
        const std::string what = "m=" + std::to_string(m) + " n=" + std::to_string(n);
        // Level sse2 has both striped fills, avx2 only the scores fill.
        const Run striped_pointers = run_full<T, M>(a, b, p, kPointers, IsaLevel::sse2);
        expect(same_run(striped_pointers, reference) && striped_pointers.has_pointers,
               what + ": striped pointer planes give the scalar path");
        const Run striped_scores = run_full<T, M>(a, b, p, kScores, IsaLevel::sse2);
        expect(same_run(striped_scores, reference) && !striped_scores.has_pointers,
               what + ": striped score planes give the scalar path");
        const Run fallback = run_full<T, M>(a, b, p, kPointers, IsaLevel::avx2);
        expect(same_run(fallback, reference) && !fallback.has_pointers,
               what + ": a missing pointers fill falls back to the striped scores fill");
        const Run scalar = run_full<T, M>(a, b, p, kPointers, IsaLevel::scalar_fallback);
        expect(same_run(scalar, reference) && scalar.has_pointers,
               what + ": scalar_fallback consults no entry");
    }
}

void check_with_stand_in_kernels(std::mt19937& rng) {
    IsaKernels both_fills{};
    both_fills.striped_fill_scores_d = &striped_scores_stand_in<double>;
    both_fills.striped_fill_scores_f = &striped_scores_stand_in<float>;
    both_fills.striped_fill_pointers_d = &striped_pointers_stand_in<double>;
    both_fills.striped_fill_pointers_f = &striped_pointers_stand_in<float>;
    both_fills.block_width = 256;
    both_fills.interpair_lanes = 2;
    register_isa_kernels(IsaLevel::sse2, both_fills);
    IsaKernels scores_only{};
    scores_only.striped_fill_scores_d = &striped_scores_stand_in<double>;
    scores_only.striped_fill_scores_f = &striped_scores_stand_in<float>;
    scores_only.block_width = 64;
    scores_only.interpair_lanes = 4;
    register_isa_kernels(IsaLevel::avx2, scores_only);
    register_isa_kernels(static_cast<IsaLevel>(7), both_fills);
    expect(isa_kernel_table[0].block_width == 256 && isa_kernel_table[1].interpair_lanes == 4 &&
               isa_kernel_table[2].striped_fill_scores_d == nullptr,
           "registration fills its own entry and ignores a level without one");
    check_striped_dispatch<double, kGlobal>(rng);
    check_striped_dispatch<double, kLocal>(rng);
    check_striped_dispatch<float, kGlobal>(rng);
    check_striped_dispatch<float, kLocal>(rng);
}

// The op walk counts each run's open once, also across a switch of sides.
void check_op_walk() {
    const std::vector<uint8_t> a{0, 1, 2, 3};
    const std::vector<uint8_t> b{0, 1, 2};
    const AlignParams p = fixed_params(1, -1, 1, 1, 1, 1);
    FullAligner<double, kAffine, kLocal> e{};
    e.set_problem(a.data(), 4, b.data(), 3, p);
    DpBufferT<double> buf;
    e.compute_viterbi(buf);
    // As the linear-space route would leave it.
    e.has_path = true;
    e.has_pointers = false;
    e.path_i = 1;
    e.path_j = 0;
    e.path = {0, 1, 2, 2, 1};  // (1,0) -> (2,1) -> (3,1) -> (3,2) -> (3,3) -> (4,3)
    AlignParams g = zero_grad(p);
    e.hard_grad(buf, g);
    AlignParams want = zero_grad(p);
    want.matrix[1 * 4 + 0] = 1;
    want.gap_open_b = -2;
    want.gap_extend_b = -2;
    want.gap_open_a = -1;
    want.gap_extend_a = -2;
    expect(same_params(g, want), "op walk: pairs, columns and runs from (path_i, path_j)");
}

}  // namespace

int main() {
    std::mt19937 rng(20240613);
    check_against_oracle<kGlobal>(rng);
    check_against_oracle<kLocal>(rng);
    check_agreement<double, kGlobal>(rng);
    check_agreement<double, kLocal>(rng);
    check_agreement<float, kGlobal>(rng);
    check_agreement<float, kLocal>(rng);
    check_banded_planes();
    check_edge_cases();
    check_dispatch_and_messages();
    check_guide_from_scores();
    check_op_walk();
    // Last: it fills the kernel table.
    check_with_stand_in_kernels(rng);
    return check::finish("test_affine_viterbi");
}
