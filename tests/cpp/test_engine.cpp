// The linear-gap engines against an exhaustive enumeration of alignments
// (hard score and path, log Z, posterior expectations), their state flags and
// messages, banded set-up, table layouts and copies; banded passes in
// buffers full of stale values; the affine soft mode
// (log Z and posterior expectations) against an enumeration of the
// three-state model and against central differences.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "check.h"
#include "engine/core/band_geometry.h"
#include "engine/core/banded_aligner.h"
#include "engine/core/engine_chooser.h"
#include "engine/core/engine_variant.h"
#include "engine/core/full_aligner.h"
#include "engine/core/table_layout.h"
#include "engine/path/derive_guide_j.h"
#include "engine/soft/deterministic_math.h"
#include "engine/soft/log_add_exp.h"
#include "fixtures.h"
#include "module/align_params.h"
#include "module/alphabet.h"

using namespace tavelo;
using namespace fixtures;
using check::expect;
using check::expect_throw;

namespace {

// ---- Exhaustive oracle ---------------------------------------------------

// One alignment: its score and its parameter counts.
struct PathStats {
    double score = 0;
    std::vector<double> subst_uses;  // K x K
    int gaps_in_a = 0;               // horizontal steps, cost gap_extend_a
    int gaps_in_b = 0;               // vertical steps, cost gap_extend_b
};

// Which cells a path may use. Steps must end on `reachable` cells; a path may
// start on `startable` cells and end on `endable` cells.
struct CellRules {
    // Starting and stepping are separate rules because a local path may begin on a border cell
    // that no step may enter.
    std::function<bool(int, int)> startable;
    std::function<bool(int, int)> reachable;
    std::function<bool(int, int)> endable;
};

// Walks depth first through every path the rules admit and records each with its score and counts.
// The number of paths explodes with the size: a global 4 x 4 problem already has 321, and a local
// one adds every start and end cell. Callers therefore keep both sequences at four residues or
// fewer.
std::vector<PathStats> enumerate_paths(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                                       const AlignParams& p, const CellRules& rules) {
    const int m = static_cast<int>(a.size());
    const int n = static_cast<int>(b.size());
    const int k = p.alphabet->size();
    std::vector<PathStats> paths;
    PathStats cur;
    cur.subst_uses.assign(static_cast<std::size_t>(k * k), 0.0);
    std::function<void(int, int)> walk = [&](int i, int j) {
        // Recorded before the path is extended, so each prefix that stops on an endable cell is a
        // path of its own. A start cell that is also endable gives the empty path with score 0.
        if (rules.endable(i, j)) paths.push_back(cur);
        if (i < m && j < n && rules.reachable(i + 1, j + 1)) {
            const int entry = a[i] * k + b[j];
            cur.score += p.matrix[entry];
            cur.subst_uses[entry] += 1;
            walk(i + 1, j + 1);
            cur.subst_uses[entry] -= 1;
            cur.score -= p.matrix[entry];
        }
        if (i < m && rules.reachable(i + 1, j)) {
            const double saved = cur.score;
            // A vertical step uses up a residue of A against a gap in B, so it pays B's cost. The
            // horizontal step below pays A's.
            cur.score -= p.gap_extend_b;
            ++cur.gaps_in_b;
            walk(i + 1, j);
            --cur.gaps_in_b;
            cur.score = saved;
        }
        if (j < n && rules.reachable(i, j + 1)) {
            const double saved = cur.score;
            cur.score -= p.gap_extend_a;
            ++cur.gaps_in_a;
            walk(i, j + 1);
            --cur.gaps_in_a;
            cur.score = saved;
        }
    };
    // The global rules admit just cell (0, 0) here. In local mode each startable cell begins its
    // own set of paths.
    for (int i = 0; i <= m; ++i)
        for (int j = 0; j <= n; ++j)
            if (rules.startable(i, j)) {
                cur.score = 0;
                walk(i, j);
            }
    return paths;
}

// The cells of a problem, full or banded, in the given mode.
CellRules cell_rules(int m, int n, bool local, const std::vector<int32_t>* guide, int32_t w) {
    // The lambdas copy their captures because they outlive this call, but the guide is captured as
    // a pointer. The caller's vector must stay alive and unchanged while the rules are in use.
    auto in_band = [=](int i, int j) {
        if (guide == nullptr) return true;
        const BandGeometry band{guide->data(), w, m, n};
        // A global path has to leave from (0, 0), so row 0 is open from column 0 even where lo(0)
        // lies further right. With the guide {4}, n = 4 and w = 2 the band starts at column 2, yet
        // columns 0 and 1 are allowed. Column 0 has a similar rule with its own limit.
        if (i == 0 && !local) return j <= band.hi(0);
        if (j == 0 && !local) return i <= band.column0_rows();
        return j >= band.lo(i) && j <= band.hi(i);
    };
    CellRules rules;
    if (local) {
        rules.startable = [=](int i, int j) { return i == 0 || j == 0 || in_band(i, j); };
        // Local steps never enter row 0 or column 0: a path that would run along the border starts
        // further on instead, at no cost.
        rules.reachable = [=](int i, int j) { return i >= 1 && j >= 1 && in_band(i, j); };
        // The plain band limits apply here, without the exception for the border. A border cell
        // outside the band can thus start a path but does not count as an empty alignment of its
        // own.
        rules.endable = [=](int i, int j) {
            if (guide == nullptr) return true;
            const BandGeometry band{guide->data(), w, m, n};
            return j >= band.lo(i) && j <= band.hi(i);
        };
    } else {
        rules.startable = [](int i, int j) { return i == 0 && j == 0; };
        rules.reachable = in_band;
        rules.endable = [=](int i, int j) { return i == m && j == n; };
    }
    return rules;
}

struct Oracle {
    double best = -kInf;
    PathStats best_path;
    double log_z = -kInf;
    std::vector<double> expected_subst;
    double expected_gaps_in_a = 0;
    double expected_gaps_in_b = 0;
};

// Reduces the list of paths to what an engine reports: the best path, log Z, and the expected
// number of uses of each parameter when a path has probability exp(score) / Z.
Oracle solve(const std::vector<PathStats>& paths, int k) {
    Oracle o;
    for (const PathStats& s : paths) {
        // The strict comparison keeps the first of several equally good paths. Comparing an
        // engine's path counts with it is therefore meaningful only where the best path is unique.
        if (s.score > o.best) {
            o.best = s.score;
            o.best_path = s;
        }
    }
    double max_score = o.best;
    double z = 0;
    o.expected_subst.assign(static_cast<std::size_t>(k * k), 0.0);
    for (const PathStats& s : paths) {
        // Weights are taken relative to the best score, so each is at most 1 and nothing
        // overflows. Scores 1 and 0 give weights 1 and 0.3679, and log Z = 1 + ln 1.3679 = 1.3133.
        const double w = std::exp(s.score - max_score);
        z += w;
        for (std::size_t e = 0; e < o.expected_subst.size(); ++e) o.expected_subst[e] += w * s.subst_uses[e];
        o.expected_gaps_in_a += w * s.gaps_in_a;
        o.expected_gaps_in_b += w * s.gaps_in_b;
    }
    // Without a path z is 0, and the divisions below would give NaN. The oracle then keeps log Z
    // at -infinity and all expectations at 0, in arrays of full size that can still be compared.
    if (paths.empty()) return o;
    o.log_z = max_score + std::log(z);
    for (double& e : o.expected_subst) e /= z;
    o.expected_gaps_in_a /= z;
    o.expected_gaps_in_b /= z;
    return o;
}

// ---- Engine runners --------------------------------------------------------

struct Result {
    double score;
    AlignParams hard;
    double log_z;
    AlignParams soft;
    std::vector<double> lin_fwd;
    std::vector<double> lin_bwd;
};

// Runs both steps in one buffer and collects everything the comparisons need. The score is read
// before the forward-backward step, because after that step get_score returns log Z. Each gradient
// is taken right after the step whose tables it reads.
template <typename Engine, typename T>
Result run_engine(Engine& engine, const AlignParams& p) {
    DpBufferT<T> buffer;
    engine.compute_viterbi(buffer);
    Result r{engine.get_score(), zero_grad(p), 0.0, zero_grad(p), {}, {}};
    engine.hard_grad(buffer, r.hard);
    engine.compute_forward_back(buffer);
    r.log_z = engine.get_log_z();
    engine.soft_grad(buffer, r.soft);
    // A soft plane may be longer than the problem, since its size is rounded up to whole cache
    // lines. Only the first `cells` entries belong to the table; they are copied because the
    // buffer ends with this function.
    r.lin_fwd.assign(buffer.soft_plane(0), buffer.soft_plane(0) + engine.cells);
    r.lin_bwd.assign(buffer.soft_plane(1), buffer.soft_plane(1) + engine.cells);
    return r;
}

template <typename T, AlignMode M>
Result run_full(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, const AlignParams& p) {
    FullAligner<T, kLinear, M> engine{};
    engine.set_problem(a.data(), a.size(), b.data(), b.size(), p);
    return run_engine<decltype(engine), T>(engine, p);
}

// An empty guide leaves the choice of the band's center line to the engine. The guide arrives by
// value, so it can be moved on while the caller's vector stays intact.
template <typename T, AlignMode M>
Result run_banded(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, const AlignParams& p,
                  int32_t w, std::vector<int32_t> guide) {
    BandedAligner<T, kLinear, M> engine{};
    engine.set_problem(a.data(), a.size(), b.data(), b.size(), p, w, std::move(guide));
    return run_engine<decltype(engine), T>(engine, p);
}

bool same_tables(const std::vector<double>& x, const std::vector<double>& y) {
    if (x.size() != y.size()) return false;
    for (std::size_t e = 0; e < x.size(); ++e)
        if (!same_bits(x[e], y[e])) return false;
    return true;
}

bool close(double x, double y, double tol) {
    // Two equal infinities must be settled first, since their difference is NaN and would fail any
    // tolerance. Otherwise the tolerance is relative to y once |y| exceeds 1 and absolute below
    // that.
    if (x == y) return true;
    return std::fabs(x - y) <= tol * std::max(1.0, std::fabs(y));
}

// Compares one engine result with the oracle of the same path set.
void compare_with_oracle(const Result& r, const Oracle& o, const AlignParams& p, bool exact_hard,
                         const std::string& what) {
    const double tol = exact_hard ? 1e-12 : 1e-5;
    expect(close(r.score, o.best, tol), what + ": Viterbi score " + std::to_string(r.score) +
                                            " vs " + std::to_string(o.best));
    // The counts are compared in double only. In float, rounding may favour another path of nearly
    // equal score, whose counts would rightly differ.
    if (exact_hard && o.best != -kInf) {
        // The score falls by one unit of cost with each gap step, so the gradient with respect to
        // a cost is minus the number of steps. The linear model has no open costs, and their
        // gradients must stay 0.
        bool ok = r.hard.gap_extend_a == -o.best_path.gaps_in_a &&
                  r.hard.gap_extend_b == -o.best_path.gaps_in_b && r.hard.gap_open_a == 0 &&
                  r.hard.gap_open_b == 0;
        for (std::size_t e = 0; e < p.matrix.size(); ++e)
            ok = ok && r.hard.matrix[e] == o.best_path.subst_uses[e];
        expect(ok, what + ": hard gradient is the optimal path's counts");
    }
    // The tight tolerance applies to float engines as well: their soft results are expected to
    // equal those of the double engine bit for bit.
    expect(close(r.log_z, o.log_z, 1e-12), what + ": log Z " + std::to_string(r.log_z) + " vs " +
                                               std::to_string(o.log_z));
    // A sum, because the gradient carries the opposite sign of the expected count.
    bool ok = std::fabs(r.soft.gap_extend_a + o.expected_gaps_in_a) < 1e-9 &&
              std::fabs(r.soft.gap_extend_b + o.expected_gaps_in_b) < 1e-9 &&
              r.soft.gap_open_a == 0 && r.soft.gap_open_b == 0;
    for (std::size_t e = 0; e < p.matrix.size(); ++e)
        ok = ok && std::fabs(r.soft.matrix[e] - o.expected_subst[e]) < 1e-9;
    expect(ok, what + ": soft gradient is the posterior expectation");
}

// A sorted guide; its first entry is 0 except now and then, when it starts
// to the right of column 0 (a caller's guide need not start at 0).
std::vector<int32_t> any_guide(std::mt19937& rng, int m, int n) {
    std::vector<int32_t> g(static_cast<std::size_t>(m) + 1);
    for (int32_t& v : g) v = static_cast<int32_t>(rng() % (n + 1));
    // set_problem refuses a guide that decreases, so the random entries are sorted. Putting 0 in
    // front afterwards keeps the order, because 0 is the smallest value there is.
    std::sort(g.begin(), g.end());
    if (rng() % 3 != 0) g[0] = 0;
    return g;
}

// Everything a banded alignment reports, in bits.
struct BandedOutcome {
    double score;
    AlignParams hard;
    std::vector<int32_t> guide;
    double log_z;
    AlignParams soft;
};

// Differs from run_engine in that the buffer comes from the caller, who may have filled it with
// old cells. It also reports the guide derived from the Viterbi tables, which shows the path
// itself and not just its counts.
template <typename T, GapModel G, AlignMode M>
BandedOutcome run_banded_in(DpBufferT<T>& buffer, const std::vector<uint8_t>& a,
                            const std::vector<uint8_t>& b, const AlignParams& p, int32_t w,
                            const std::vector<int32_t>& guide) {
    BandedAligner<T, G, M> engine{};
    // set_problem takes over the guide it is given, so it gets a copy; the caller runs the same
    // guide a second time.
    engine.set_problem(a.data(), a.size(), b.data(), b.size(), p, w, std::vector<int32_t>(guide));
    engine.compute_viterbi(buffer);
    BandedOutcome out{engine.get_score(), zero_grad(p), {}, 0.0, zero_grad(p)};
    engine.hard_grad(buffer, out.hard);
    out.guide = derive_guide_j(engine, buffer);
    engine.compute_forward_back(buffer);
    out.log_z = engine.get_log_z();
    engine.soft_grad(buffer, out.soft);
    return out;
}

// Banded passes grow their tables without clearing them and write only the
// halo around the band: every cell they read they write first. In a buffer
// whose tables hold NaN from an earlier problem they report the bits they
// report in a fresh buffer.
template <typename T, GapModel G, AlignMode M>
void check_banded_ignores_stale_cells(std::mt19937& rng) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int round = 0; round < 40; ++round) {
        const int m = static_cast<int>(rng() % 30);
        const int n = static_cast<int>(rng() % 30);
        const auto a = random_codes(rng, m);
        const auto b = random_codes(rng, n);
        const AlignParams p = real_params(rng);
        const auto w = static_cast<int32_t>(rng() % 4);
        // Half of the rounds use the engine's own guide, the other half a random one whose band
        // may leave the diagonal or even miss the end cell.
        const std::vector<int32_t> guide =
            rng() % 2 != 0 ? any_guide(rng, m, n) : std::vector<int32_t>{};
        DpBufferT<T> fresh;
        const BandedOutcome want = run_banded_in<T, G, M>(fresh, a, b, p, w, guide);
        DpBufferT<T> stale;
        const auto cells = static_cast<std::size_t>(m + 1) * static_cast<std::size_t>(n + 1);
        // NaN spreads through additions, so a cell that is read before it is written tends to show
        // in the result. All four tables are soiled for both gap models, which also covers one
        // that a model is not expected to touch.
        for (HugeVector<T>* t : {&stale.lin_table, &stale.m_table, &stale.x_table, &stale.y_table})
            t->assign(cells, static_cast<T>(nan));
        // The soft planes hold doubles whatever T is, so they are filled with the double NaN. The
        // linear model uses two of the six.
        stale.grow_soft_planes(6, static_cast<int64_t>(cells));
        for (int plane = 0; plane < 6; ++plane)
            std::fill(stale.soft_plane(plane), stale.soft_plane(plane) + cells, nan);
        const BandedOutcome got = run_banded_in<T, G, M>(stale, a, b, p, w, guide);
        expect(same_bits(got.score, want.score) && same_params(got.hard, want.hard) &&
                   got.guide == want.guide && same_bits(got.log_z, want.log_z) &&
                   same_params(got.soft, want.soft),
               std::string("banded results do not depend on stale cells: ") +
                   (G == kAffine ? "affine " : "linear ") + (M == kLocal ? "local" : "global") +
                   " m=" + std::to_string(m) + " n=" + std::to_string(n) +
                   " w=" + std::to_string(w));
    }
}

// Compares the engines in three rounds for each small random problem: the full engine with all
// paths, bands at least as wide as the problem with the full engine, and narrow bands with the
// paths that stay inside them. Float engines run beside the double ones.
template <AlignMode M>
void check_against_oracle(std::mt19937& rng) {
    const bool local = M == kLocal;
    const std::string mode = local ? "local" : "global";
    for (int round = 0; round < 60; ++round) {
        // Lengths run from 0 to 4, so empty sequences come up often and the enumeration stays
        // small.
        const int m = static_cast<int>(rng() % 5);
        const int n = static_cast<int>(rng() % 5);
        const auto a = random_codes(rng, m);
        const auto b = random_codes(rng, n);
        const AlignParams p = real_params(rng);
        const std::string what = mode + " m=" + std::to_string(m) + " n=" + std::to_string(n);

        const Oracle full = solve(enumerate_paths(a, b, p, cell_rules(m, n, local, nullptr, 0)), 4);
        const Result d = run_full<double, M>(a, b, p);
        const Result f = run_full<float, M>(a, b, p);
        compare_with_oracle(d, full, p, true, "double full " + what);
        compare_with_oracle(f, full, p, false, "float full " + what);
        // Precision T concerns the Viterbi tables. The soft pass must come out the same in both
        // engines, down to each cell of its tables.
        expect(same_bits(d.log_z, f.log_z) && same_params(d.soft, f.soft) &&
                   same_tables(d.lin_fwd, f.lin_fwd) && same_tables(d.lin_bwd, f.lin_bwd),
               "float and double engines give identical log Z, tables and soft gradient " + what);

        // A band of n or more is the full problem, bit for bit.
        for (int32_t w : {n, n + 3, INT32_MAX}) {
            // A band of n already reaches every column from any guide entry. INT32_MAX adds the
            // case in which guide + w would overflow if it were formed in 32 bits.
            const Result wide = run_banded<double, M>(a, b, p, w, {});
            expect(same_bits(wide.score, d.score) && same_params(wide.hard, d.hard) &&
                       same_bits(wide.log_z, d.log_z) && same_params(wide.soft, d.soft) &&
                       same_tables(wide.lin_fwd, d.lin_fwd) && same_tables(wide.lin_bwd, d.lin_bwd),
                   "band " + std::to_string(w) + " equals the full engine " + what);
        }

        // Narrow bands around random guides, and around the guide that keeps
        // to column n (a global path then starts along row 0 left of lo(0)):
        // the oracle restricted to the band.
        for (int32_t w = 0; w <= 2; ++w) {
            for (const bool rightmost : {false, true}) {
                std::vector<int32_t> guide =
                    rightmost ? std::vector<int32_t>(static_cast<std::size_t>(m) + 1, n)
                              : any_guide(rng, m, n);
                // The rules point into `guide`, which is why it is a named variable of this loop
                // body and why the engine run below gets a copy.
                const Oracle banded =
                    solve(enumerate_paths(a, b, p, cell_rules(m, n, local, &guide, w)), 4);
                const Result r = run_banded<double, M>(a, b, p, w, guide);
                const std::string bwhat = "banded w=" + std::to_string(w) +
                                          (rightmost ? " rightmost guide " : " ") + what;
                // A narrow band can cut off the end cell, for instance w = 0 around a guide that
                // stops short of n. compare_with_oracle is not used then, and both gradients must
                // come back exactly as they went in.
                if (banded.best == -kInf) {
                    expect(r.score == -kInf && r.log_z == -kInf, bwhat + ": no path in the band");
                    expect(same_params(r.hard, zero_grad(p)) && same_params(r.soft, zero_grad(p)),
                           bwhat + ": gradients of a problem without a path add nothing");
                } else {
                    compare_with_oracle(r, banded, p, true, bwhat);
                }
                // The Viterbi score is left out here because float rounding may change it; the
                // soft results may not differ at all.
                const Result rf = run_banded<float, M>(a, b, p, w, guide);
                expect(same_bits(rf.log_z, r.log_z) && same_params(rf.soft, r.soft),
                       "float banded soft results equal double " + bwhat);
            }
        }
    }
}

// The full fill runs several rows at once; the banded fill runs row by row.
// With a band covering every row they must leave the same table, score, end
// cell and path, also for sizes that exercise partial strips.
template <typename T, AlignMode M>
void check_full_matches_row_by_row(std::mt19937& rng) {
    // Lengths up to 22 give strips of full height as well as a partial one at the end, and now and
    // then a problem too small for a single strip.
    for (int round = 0; round < 40; ++round) {
        const int m = static_cast<int>(rng() % 23);
        const int n = static_cast<int>(rng() % 23);
        const auto a = random_codes(rng, m);
        const auto b = random_codes(rng, n);
        AlignParams p = real_params(rng);
        // With whole-number scores and both extension costs at 1, many cells have several equally
        // good predecessors. The two fills must then also agree on how ties are broken, or the end
        // cell and the path counts would differ.
        if (round % 4 == 0)
            for (double& v : p.matrix) v = std::round(v);  // integer scores: many ties
        if (round % 4 == 0) p.gap_extend_a = p.gap_extend_b = 1;
        FullAligner<T, kLinear, M> full{};
        BandedAligner<T, kLinear, M> banded{};
        DpBufferT<T> full_buf;
        DpBufferT<T> banded_buf;
        full.set_problem(a.data(), a.size(), b.data(), b.size(), p);
        // The width n lets the band cover each row completely, so both engines solve the same
        // problem and their tables can be compared cell by cell.
        banded.set_problem(a.data(), a.size(), b.data(), b.size(), p, n);
        full.compute_viterbi(full_buf);
        banded.compute_viterbi(banded_buf);
        AlignParams gf = zero_grad(p);
        AlignParams gb = zero_grad(p);
        full.hard_grad(full_buf, gf);
        banded.hard_grad(banded_buf, gb);
        bool same = same_bits(full.score, banded.score) && full.end_i == banded.end_i &&
                    full.end_j == banded.end_j && same_params(gf, gb);
        for (int64_t c = 0; c < full.cells; ++c)
            same = same && std::memcmp(&full_buf.lin_table[c], &banded_buf.lin_table[c], sizeof(T)) == 0;
        expect(same, "full fill equals row-by-row fill, m=" + std::to_string(m) + " n=" + std::to_string(n));
    }
}

// A caller that wants only the score gets a fill over a ring of rows: the
// same score bits and end cell (the first strictly best cell of a local
// problem, which integer scores make a matter of ties) as the table fill,
// for sizes around the strip height and the ring's wrap and bands narrower
// than the pair, a ring-sized buffer, and no gradient after it.
template <typename Engine, typename T>
void check_score_only_step(Engine& engine, int64_t ring_cells, const std::string& what) {
    DpBufferT<T> table_buf;
    engine.compute_viterbi(table_buf);
    // Score and end cell are copied out because the score-only step overwrites the same fields of
    // the engine.
    const double score = engine.score;
    const int32_t end_i = engine.end_i;
    const int32_t end_j = engine.end_j;
    DpBufferT<T> ring_buf;
    engine.compute_viterbi_score(ring_buf);
    expect(same_bits(engine.score, score) && engine.end_i == end_i && engine.end_j == end_j,
           "score-only fill gives the table fill's score and end cell" + what);
    // The size of the table shows that the saving in memory is real: the score alone would also be
    // right if the whole table had been filled.
    expect(engine.score_only && static_cast<int64_t>(ring_buf.lin_table.size()) == ring_cells,
           "score-only fill keeps a ring of rows" + what);
    AlignParams grad = zero_grad(*engine.params);
    // After the score-only step most rows have been overwritten, so a walk back through them would
    // read cells of other rows. The engine must throw instead of returning such a gradient.
    expect_throw<std::logic_error>([&] { engine.hard_grad(ring_buf, grad); },
                                   "tavelo: the score-only Viterbi step kept no tables for a gradient",
                                   "no hard gradient after the score-only step" + what);
    // Reuses the ring buffer on purpose: the table fill has to enlarge it to the full size and
    // clear the mark, after which gradients are allowed again.
    engine.compute_viterbi(ring_buf);
    expect(!engine.score_only && same_bits(engine.score, score),
           "the table fill clears the score-only mark" + what);
}

template <typename T, AlignMode M>
void check_score_only_matches_table_fill(std::mt19937& rng) {
    for (int round = 0; round < 60; ++round) {
        const int m = static_cast<int>(rng() % 31);
        const int n = static_cast<int>(rng() % 31);
        const int32_t w = static_cast<int32_t>(rng() % 5);
        const auto a = random_codes(rng, m);
        const auto b = random_codes(rng, n);
        AlignParams p = real_params(rng);
        if (round % 3 == 0) {
            for (double& v : p.matrix) v = std::round(v);
            p.gap_extend_a = p.gap_extend_b = 1;
        }
        const std::string what = " m=" + std::to_string(m) + " n=" + std::to_string(n);
        FullAligner<T, kLinear, M> full{};
        full.set_problem(a.data(), a.size(), b.data(), b.size(), p);
        // The full engine keeps 5 rows in global mode and 7 in local mode, or all m + 1 rows if
        // there are fewer. A global problem with m = n = 30 thus needs 5 * 31 = 155 cells in place
        // of 961, and one with m = 2 keeps its three rows.
        const int64_t ring_rows = std::min<int64_t>(M == kLocal ? 7 : 5, m + 1);
        check_score_only_step<FullAligner<T, kLinear, M>, T>(full, ring_rows * (n + 1), what);
        BandedAligner<T, kLinear, M> banded{};
        banded.set_problem(a.data(), a.size(), b.data(), b.size(), p, w);
        // The banded fill goes row by row, so two rows are enough: the one being written and the
        // one above it.
        check_score_only_step<BandedAligner<T, kLinear, M>, T>(
            banded, 2 * int64_t{n + 1}, what + " band " + std::to_string(w));
    }
    FullAligner<T, kLinear, M> refused{};
    // The score-only step needs no traceback at all, but it must refuse this setting just as the
    // table fill does, so that a caller gets the same error whichever step is chosen.
    refused.traceback = Traceback::hirschberg;
    const auto a = random_codes(rng, 9);
    refused.set_problem(a.data(), a.size(), a.data(), a.size(), real_params(rng));
    DpBufferT<T> buf;
    expect_throw<std::logic_error>(
        [&] { refused.compute_viterbi_score(buf); },
        "tavelo: traceback=\"hirschberg\" is implemented for the affine gap model only (the linear "
        "model has no gap-open state to carry across a split)",
        "the score-only step refuses the linear-space traceback as the table fill does");
}

// ---- Hand-worked cases -----------------------------------------------------

// Linear-model parameters: no open costs.
AlignParams linear_params(double match, double mismatch, double extend_a, double extend_b) {
    // fixed_params takes match, mismatch, then open and extend for A, then open and extend for B.
    // The two zeros are the open costs.
    return fixed_params(match, mismatch, 0.0, extend_a, 0.0, extend_b);
}

// Each block works out one small problem by hand. The double blocks mostly share one buffer, so
// later problems also run over cells that earlier ones left behind.
void check_edge_cases() {
    const std::vector<uint8_t> none;
    const std::vector<uint8_t> three{0, 1, 2};
    const std::vector<uint8_t> seven(7, 0);
    const AlignParams p = linear_params(1, -1, 0.5, 0.75);
    DpBufferT<double> buf;
    {
        FullAligner<double, kLinear, kGlobal> e{};
        e.set_problem(none.data(), 0, none.data(), 0, p);
        e.compute_viterbi(buf);
        expect(e.score == 0 && e.end_i == 0 && e.end_j == 0, "m = n = 0 scores 0");
        e.set_problem(none.data(), 0, three.data(), 3, p);
        e.compute_viterbi(buf);
        // Compared by bits: the border value has to be the single product 3 * e_a, not a sum of
        // three steps that could round differently for other costs.
        expect(same_bits(e.score, -3.0 * 0.5), "global m = 0, n = 3 scores (-3) * e_a");
        AlignParams g = zero_grad(p);
        e.hard_grad(buf, g);
        expect(g.gap_extend_a == -3 && g.gap_extend_b == 0, "m = 0 walk makes three horizontal steps");
        e.compute_forward_back(buf);
        expect(e.get_log_z() == -(3 * 0.5), "m = 0 log Z is -(n * e_a)");
        AlignParams s = zero_grad(p);
        e.soft_grad(buf, s);
        expect(s.gap_extend_a == -2 + -1 && s.gap_extend_b == 0, "m = 0 soft gradient is -n on e_a exactly");
    }
    {
        FullAligner<float, kLinear, kGlobal> e{};
        AlignParams tenth = linear_params(1, -1, 0.5, 0.1);
        DpBufferT<float> fbuf;
        // 0.1 has no exact float value, so subtracting it seven times can round differently from 7
        // * 0.1f. With n = 0 a row has one cell, and index 7 is cell (7, 0), the end of the path.
        e.set_problem(seven.data(), 7, none.data(), 0, tenth);
        e.compute_viterbi(fbuf);
        expect(static_cast<float>(e.score) == -7.0f * 0.1f && e.score == fbuf.lin_table[7],
               "float boundary is one product, not a running difference");
        expect(fbuf.lin_table.size() == 8, "compute_viterbi grows lin_table to exactly cells");
    }
    {
        FullAligner<double, kLinear, kLocal> e{};
        const AlignParams neg = linear_params(-1, -2, 0.5, 0.5);
        e.set_problem(three.data(), 3, three.data(), 3, neg);
        e.compute_viterbi(buf);
        // All matches and mismatches score below 0, so no alignment beats the empty one, and the
        // end cell stays at (0, 0).
        expect(e.score == 0 && e.end_i == 0 && e.end_j == 0, "local with negative scores is the empty alignment");
        AlignParams g = zero_grad(neg);
        e.hard_grad(buf, g);
        expect(same_params(g, zero_grad(neg)), "an empty local alignment adds nothing");
        const std::vector<uint8_t> aa{0};
        const std::vector<uint8_t> ab{0, 1, 0};
        e.set_problem(aa.data(), 1, ab.data(), 3, p);
        e.compute_viterbi(buf);
        // The residue of A matches B at columns 1 and 3, both with score 1. The later cell may not
        // replace the first, because it is not strictly better.
        expect(e.score == 1 && e.end_i == 1 && e.end_j == 1, "equal local maxima keep the first in row-major order");
        AlignParams g2 = zero_grad(p);
        e.hard_grad(buf, g2);
        AlignParams want = zero_grad(p);
        want.matrix[0] = 1;
        expect(same_params(g2, want), "one positive match adds exactly +1 on its entry");
        // No reset in between: gradients add to what the caller passes in, so the entry grows from
        // 1 to 2.
        e.hard_grad(buf, g2);
        expect(g2.matrix[0] == 2, "a second hard_grad adds the counts again");
    }
    {
        // x against y with S = -5 and costs 2: H[1][1] = -4 equals the
        // vertical candidate, so the walk goes up, then left.
        FullAligner<double, kLinear, kGlobal> e{};
        const std::vector<uint8_t> x{0};
        const std::vector<uint8_t> y{1};
        AlignParams q = linear_params(1, -5, 2, 2);
        // Each gap path scores -2 - 2 = -4, better than the mismatch at -5, so the diagonal drops
        // out and the tie is between the last steps of the two gap paths.
        e.set_problem(x.data(), 1, y.data(), 1, q);
        e.compute_viterbi(buf);
        AlignParams g = zero_grad(q);
        e.hard_grad(buf, g);
        expect(g.gap_extend_a == -1 && g.gap_extend_b == -1 && g.matrix[1] == 0,
               "a tie of vertical and horizontal steps: one step of each, no match");
        // Both gap paths have those counts; the guide tells them apart: the
        // path leaves row 0 at column 1 only when the walk went up first.
        expect(derive_guide_j(e, buf) == std::vector<int32_t>({1, 1}),
               "a tie of vertical and horizontal steps takes the vertical step");
        // Diagonal tied with a gap path: the diagonal wins.
        q.matrix[1] = -4;
        e.set_problem(x.data(), 1, y.data(), 1, q);
        e.compute_viterbi(buf);
        AlignParams g3 = zero_grad(q);
        e.hard_grad(buf, g3);
        expect(g3.matrix[1] == 1 && g3.gap_extend_a == 0 && g3.gap_extend_b == 0,
               "a tie with the diagonal takes the diagonal");
    }
    {
        FullAligner<double, kLinear, kLocal> e{};
        const std::vector<uint8_t> x{0};
        const std::vector<uint8_t> y{0};
        const AlignParams q = linear_params(0.3, -1, 0.7, 0.4);
        e.set_problem(x.data(), 1, y.data(), 1, q);
        e.compute_forward_back(buf);
        // Each of the four cells contributes an empty path of weight 1. The other three paths end
        // at (1, 1): the match with 0.3, a vertical step at e_b = 0.4 and a horizontal step at e_a
        // = 0.7.
        const double z = 4 + std::exp(0.3) + std::exp(-0.4) + std::exp(-0.7);
        expect(close(e.log_z, std::log(z), 1e-15), "local 1x1 log Z counts the empty path at four cells");
        e.set_problem(x.data(), 1, none.data(), 0, q);
        e.compute_forward_back(buf);
        // Two cells give Z = 2, and ln 2 is log1p(1). The test calls the engine's own
        // deterministic function so that the values can be compared exactly.
        expect(e.log_z == deterministic_log1p(1.0), "local with n = 0 sums two empty paths");
        AlignParams g = zero_grad(q);
        e.soft_grad(buf, g);
        expect(same_params(g, zero_grad(q)), "local soft gradient with n = 0 adds nothing");
    }
    {
        // m = 0, n = 5: a band of 2 misses the corner, a band of 5 reaches it.
        BandedAligner<double, kLinear, kGlobal> e{};
        const std::vector<uint8_t> five{0, 1, 2, 3, 0};
        // The guide {0} with w = 2 ends the band at column 2, while the path has to reach column
        // 5. The corner therefore keeps -infinity instead of a value from an unwritten cell.
        e.set_problem(none.data(), 0, five.data(), 5, p, 2, std::vector<int32_t>{0});
        e.compute_viterbi(buf);
        expect(e.score == -kInf, "banded corner beyond the halo reads -infinity");
        AlignParams g = zero_grad(p);
        e.hard_grad(buf, g);
        expect(same_params(g, zero_grad(p)), "hard gradient of a -infinity score adds nothing");
        e.compute_forward_back(buf);
        AlignParams s = zero_grad(p);
        e.soft_grad(buf, s);
        expect(e.log_z == -kInf && same_params(s, zero_grad(p)),
               "soft gradient of a -infinity log Z adds nothing");
        e.set_problem(none.data(), 0, five.data(), 5, p, 5, std::vector<int32_t>{0});
        e.compute_viterbi(buf);
        expect(same_bits(e.score, -5.0 * 0.5), "band 5 reaches the corner");
    }
    {
        // m = 0, n = 4, w = 2 around the guide [4]: lo(0) = 2, but the only
        // global path runs along row 0 from column 0, four horizontal steps.
        // The buffer is soiled first so that no pass can lean on zeros.
        BandedAligner<double, kLinear, kGlobal> e{};
        const std::vector<uint8_t> four{0, 1, 2, 3};
        DpBufferT<double> soiled;
        // Seven is a plausible finite value, so a pass that forgot to write cells 0 and 1, left of
        // lo(0), would return a wrong finite result here.
        soiled.lin_table.assign(5, 7.0);
        soiled.grow_soft_planes(2, 5);
        for (int plane = 0; plane < 2; ++plane)
            std::fill(soiled.soft_plane(plane), soiled.soft_plane(plane) + 5, 7.0);
        e.set_problem(none.data(), 0, four.data(), 4, p, 2, std::vector<int32_t>{4});
        e.compute_viterbi(soiled);
        expect(same_bits(e.score, -4.0 * 0.5), "row 0 left of lo(0): Viterbi score");
        AlignParams g = zero_grad(p);
        e.hard_grad(soiled, g);
        expect(g.gap_extend_a == -4 && g.gap_extend_b == 0, "row 0 left of lo(0): hard gradient");
        e.compute_forward_back(soiled);
        expect(e.get_log_z() == -(4 * 0.5), "row 0 left of lo(0): log Z");
        AlignParams s = zero_grad(p);
        e.soft_grad(soiled, s);
        // B(0, 0) covers the whole path from the start cell and must equal log Z. It lies left of
        // lo(0), so this also shows that the backward pass runs on to column 0.
        expect(s.gap_extend_a == -4 && s.gap_extend_b == 0 && soiled.soft_plane(1)[0] == -(4 * 0.5),
               "row 0 left of lo(0): soft gradient counts every step, B(0, 0) = log Z");
    }
    {
        // A full engine whose only path costs infinitely much.
        FullAligner<double, kLinear, kGlobal> e{};
        // Infinite costs leave no path of finite score even without a band. Posterior terms would
        // then subtract one infinity from another and give NaN, so the gradient has to stop before
        // forming them.
        const AlignParams inf_gaps = linear_params(1, -1, kInf, kInf);
        e.set_problem(none.data(), 0, three.data(), 3, inf_gaps);
        e.compute_viterbi(buf);
        AlignParams g = zero_grad(inf_gaps);
        e.hard_grad(buf, g);
        expect(e.score == -kInf && same_params(g, zero_grad(inf_gaps)),
               "full hard gradient of a -infinity score adds nothing");
        e.compute_forward_back(buf);
        AlignParams s = zero_grad(inf_gaps);
        e.soft_grad(buf, s);
        expect(!std::isnan(s.gap_extend_a) && same_params(s, zero_grad(inf_gaps)),
               "full soft gradient of a -infinity log Z adds nothing, never NaN");
    }
}

// ---- Set-up, bands, flags, messages ------------------------------------------

void check_setup_and_bands() {
    const AlignParams p = linear_params(1, -1, 1, 1);
    const std::vector<uint8_t> a2{0, 1};
    const std::vector<uint8_t> b3{0, 1, 2};
    const std::vector<uint8_t> b5{0, 1, 2, 3, 0};
    const std::vector<uint8_t> a3{0, 1, 2};
    BandedAligner<double, kLinear, kGlobal> e{};
    // The diagonal through 2 rows and 3 columns is 0, 1.5, 3. The middle value rounds up to 2.
    e.set_problem(a2.data(), 2, b3.data(), 3, p, 1);
    expect(e.guide_j == std::vector<int32_t>({0, 2, 3}), "diagonal guide rounds halves away from zero");
    const BandGeometry band = e.band_geometry();
    expect(band.lo(0) == 0 && band.lo(1) == 1 && band.lo(2) == 2, "band lo");
    // hi(0) is 2 although g[0] + w is only 1: it equals the next guide entry g[1], so a path can
    // go from row 0 into the band of row 1. The upper limits of the other rows stop at n = 3.
    expect(band.hi(0) == 2 && band.hi(1) == 3 && band.hi(2) == 3, "band hi");
    // Column 0 stays open as long as the band still touches it. Here g[1] = 2 exceeds w = 1, so
    // already row 1 has left it.
    expect(band.column0_rows() == 0, "no column-0 rows when g[1] > w");
    for (int32_t r = 0; r <= 2; ++r) {
        int32_t first = -1, last = -1;
        band.halo(r, first, last);
        expect(first == 0 && last == 3, "halo of every row is columns 0..3");
    }
    DpBufferT<double> buf;
    e.compute_viterbi(buf);
    // The row stride is n + 1 = 4. Cell (1, 0) is outside the band but next to it, so the fill
    // must give it a value; otherwise row 1 would read an old cell as its left neighbour.
    expect(buf.lin_table[1 * 4 + 0] == -kInf, "cell (1, 0) outside the boundary reads -infinity");

    // This guide has two errors, a decrease at row 2 and a 9 beyond column 5 at row 3. Rows are
    // checked in order, so the earlier one is reported.
    expect_throw<std::invalid_argument>(
        [&] { e.set_problem(a3.data(), 3, b5.data(), 5, p, 1, std::vector<int32_t>{0, 2, 1, 9}); },
        "tavelo: guide_j decreases at row 2 (2 -> 1)", "order error");
    // The -1 is out of range and also a decrease from 5. Within one row the range is checked
    // before the order.
    expect_throw<std::invalid_argument>(
        [&] { e.set_problem(a2.data(), 2, b5.data(), 5, p, 1, std::vector<int32_t>{0, 5, -1}); },
        "tavelo: guide_j[2] = -1 is outside [0, 5] for sequence B of length 5", "range error");
    expect_throw<std::invalid_argument>(
        [&] { e.set_problem(a3.data(), 3, b5.data(), 5, p, 1, std::vector<int32_t>{0, 1, 2}); },
        "tavelo: guide_j has 3 entries, but sequence A of length 3 needs 4 (do the aligned strings "
        "spell the input sequences?)",
        "size error");
    std::vector<int32_t> bad{0, 9, 9, 9};
    // The band width is tested before the guide is looked at, so the guide's own bad entries are
    // not mentioned.
    expect_throw<std::invalid_argument>(
        [&] { e.set_problem(a3.data(), 3, b5.data(), 5, p, -1, std::move(bad)); },
        "tavelo: band must be >= 0, got -1", "band error before the guide");
    // std::move is only a cast; the vector is emptied when set_problem takes it over. A refused
    // call must leave it whole, so that the caller can still use it.
    expect(bad.size() == 4, "a refused guide is not consumed");
    // The engine held a valid problem earlier. A refused set-up clears it, so that a caller who
    // ignores the exception cannot go on computing with the old sequences.
    expect_throw<std::logic_error>([&] { e.compute_viterbi(buf); },
                                   "tavelo: call set_problem() first",
                                   "a refused set-up leaves no problem");
    std::vector<int32_t> good{0, 1, 1, 4};
    e.set_problem(a3.data(), 3, b5.data(), 5, p, 0, std::move(good));
    expect(e.guide_j == std::vector<int32_t>({0, 1, 1, 4}) && e.problem_set(), "a valid guide is taken over");

    // Band limits stay exact for the largest band.
    BandedAligner<float, kLinear, kLocal> wide{};
    // Adding INT32_MAX to a positive guide entry overflows 32 bits, so the limits must be formed
    // in a wider type or clipped first.
    wide.set_problem(a3.data(), 3, b5.data(), 5, p, INT32_MAX);
    const BandGeometry wb = wide.band_geometry();
    expect(wb.lo(3) == 0 && wb.hi(0) == 5 && wb.column0_rows() == 3, "INT32_MAX band covers every row");
    std::vector<double> table(static_cast<std::size_t>(wide.cells), 1.0);
    // The table starts at 1.0, so a cell that fill_band leaves out would show. The value written
    // is also the return value.
    expect(wide.fill_band(table.data(), -2.0) == -2.0 &&
               std::all_of(table.begin(), table.end(), [](double v) { return v == -2.0; }),
           "fill_band with a full-width band writes every cell");

    // Sequences beyond 32-bit rows are refused, not truncated, and so are
    // those within 1024 of INT32_MAX, where a strip's step would overflow.
    FullAligner<double, kLinear, kGlobal> full{};
    // The pointer still refers to two residues. That is sound only because the length is checked
    // before any residue is read.
    const std::size_t too_long = std::size_t{1} << 31;
    expect_throw<std::invalid_argument>(
        [&] { full.set_problem(a2.data(), too_long, b3.data(), 3, p); },
        "tavelo: sequence A of length 2147483648 is too long (at most 2147482623 residues)",
        "sequence A too long");
    // The limit 2147482623 is INT32_MAX - 1024, and this length is one more.
    expect_throw<std::invalid_argument>(
        [&] { e.set_problem(a2.data(), 2, b3.data(), 2147482624, p, 1); },
        "tavelo: sequence B of length 2147482624 is too long (at most 2147482623 residues)",
        "sequence B one past the limit");
    expect(!full.problem_set() && !e.problem_set(), "a too-long sequence leaves no problem");
}

void check_flags_and_messages() {
    const AlignParams p = linear_params(1, -1, 1, 1);
    const std::vector<uint8_t> a{0, 1, 2};
    const std::vector<uint8_t> b{0, 2};
    FullAligner<double, kLinear, kGlobal> e{};
    // These defaults are what a directly constructed engine starts with, before any chooser sets a
    // traceback or level.
    expect(e.hb_cutoff == 512 && e.traceback == Traceback::pointers && e.lanes == 1 &&
               e.isa_level == IsaLevel::auto_,
           "engine defaults");
    e.set_problem(a.data(), 3, b.data(), 2, p);
    expect_throw<std::logic_error>([&] { (void)e.get_score(); },
                                   "tavelo: call compute_viterbi() or compute_forward_back() before score()",
                                   "score before any step");
    expect_throw<std::logic_error>([&] { e.compute_viterbi(); },
                                   "tavelo: own DP buffer not allocated; call alloc_buf() before "
                                   "compute_viterbi() / compute_forward_back()",
                                   "own buffer not allocated");
    e.alloc_buf();
    e.compute_viterbi();
    const double viterbi = e.get_score();
    e.compute_forward_back();
    // score() reports the result of the latest step, here log Z. The Viterbi tables stay valid
    // beside the soft ones, so both gradients are still available.
    expect(e.get_score() == e.get_log_z() && e.fb_tables() && e.viterbi_tables(), "score is log Z after both steps");
    e.compute_viterbi();
    expect(e.get_score() == viterbi, "a later Viterbi step makes score the Viterbi score again");
    // The other direction is stricter: a new Viterbi step withdraws log Z, so that the two values
    // cannot be mixed up.
    expect_throw<std::logic_error>([&] { (void)e.get_log_z(); },
                                   "tavelo: call compute_forward_back() before log_z()",
                                   "log_z after a Viterbi step");

    // A lent fill leaves the own buffer unmarked.
    DpBufferT<double> lent;
    e.compute_viterbi(lent);
    // The own buffer was filled for this very problem before, but a later fill into a lent buffer
    // withdraws its mark. Tables and the engine's score would otherwise come from different fills.
    expect_throw<std::logic_error>([&] { e.require_viterbi(); },
                                   "tavelo: call compute_viterbi() first",
                                   "own-buffer traceback after a lent fill");
    e.compute_forward_back(lent);
    expect(e.fb_score() && e.log_z_valid(), "lent forward-backward sets fb_score and log_z_valid");

    FullAligner<double, kLinear, kGlobal> fresh{};
    // Both requirements are missing here. The problem is asked for first, since allocating a
    // buffer would not help without one.
    expect_throw<std::logic_error>([&] { fresh.compute_forward_back(); },
                                   "tavelo: call set_problem() first",
                                   "problem check before the own-buffer check");

    // The own tables belong to the problem that filled them: a new problem,
    // with or without drop_tables() before it, leaves none for a gradient.
    for (const bool drop : {false, true}) {
        e.compute_viterbi();
        e.compute_forward_back();
        if (drop) e.drop_tables();
        // A and B change places, so the new problem has 2 x 3 residues instead of 3 x 2. Reading
        // the old tables with the new stride would give a wrong path without any error.
        e.set_problem(b.data(), 2, a.data(), 3, p);
        const std::string when =
            drop ? " after drop_tables and a new problem" : " after a new problem";
        expect_throw<std::logic_error>([&] { e.require_viterbi(); },
                                       "tavelo: call compute_viterbi() first",
                                       "no Viterbi tables" + when);
        expect_throw<std::logic_error>([&] { e.require_forward_back(); },
                                       "tavelo: call compute_forward_back() first",
                                       "no forward-backward tables" + when);
        // Puts the original problem back, so that the second round and the checks after the loop
        // start from the same state.
        e.set_problem(a.data(), 3, b.data(), 2, p);
    }

    // Hirschberg is refused by the linear fills; layout marks already reset.
    e.traceback = Traceback::hirschberg_pmax;
    // Sets the marks of a striped and interleaved layout by hand, as if an earlier fill had left
    // them. The linear fill must reset them before it throws, or a later reader would look for
    // cells at the wrong addresses.
    e.striped = true;
    e.ip_lanes = 4;
    expect_throw<std::logic_error>(
        [&] { e.compute_viterbi(lent); },
        "tavelo: traceback=\"hirschberg\" is implemented for the affine gap model only (the "
        "linear model has no gap-open state to carry across a split)",
        "hirschberg on the linear model");
    expect(!e.striped && e.ip_lanes == 0, "a refused linear fill has reset the layout marks");

    // A gradient over another alphabet is refused and left unchanged.
    AlignParams rna = linear_params(1, -1, 1, 1);
    rna.alphabet = intern_alphabet("ACGU");
    // A nonzero entry lets the comparison notice both an added term and a cleared matrix.
    rna.matrix[3] = 7;
    const AlignParams before = rna;
    e.traceback = Traceback::pointers;
    e.compute_viterbi(lent);
    expect_throw<std::invalid_argument>(
        [&] { e.hard_grad(lent, rna); },
        "tavelo: gradient alphabet \"ACGU\" does not match params alphabet \"ACGT\"",
        "gradient alphabet check");
    expect(same_params(rna, before), "a refused gradient is unchanged");

    // A linear-only buffer grows nothing else.
    DpBufferT<float> linear_buf;
    FullAligner<float, kLinear, kLocal> fl{};
    fl.set_problem(a.data(), 3, b.data(), 2, p);
    fl.compute_viterbi(linear_buf);
    fl.compute_forward_back(linear_buf);
    // The problem has 4 * 3 = 12 cells. A soft plane is rounded up to whole cache lines of 8
    // doubles, hence 16, and both planes share one block of 32. A capacity of 0 shows that the
    // affine tables were never allocated at all.
    expect(linear_buf.m_table.capacity() == 0 && linear_buf.ptr_m.capacity() == 0 &&
               linear_buf.lin_table.size() == 12 && linear_buf.soft_plane_count == 2 &&
               linear_buf.soft_plane_size == 16 && linear_buf.soft_planes_joint &&
               linear_buf.soft_blocks[0].size() == 2 * 16,
           "a linear-only buffer allocates only its linear tables, two soft planes of a whole "
           "number of cache lines");
    // A larger then a smaller problem reuse the tables.
    const std::vector<uint8_t> hundred(100, 1);
    fl.set_problem(hundred.data(), 100, hundred.data(), 100, p);
    fl.compute_viterbi(linear_buf);
    const float* block = linear_buf.lin_table.data();
    fl.set_problem(hundred.data(), 10, hundred.data(), 10, p);
    fl.compute_viterbi(linear_buf);
    // Tables grow but never shrink, so the old size of 101 * 101 remains. The problem's own size
    // has to come from the engine and not from the length of the vector.
    expect(linear_buf.lin_table.data() == block && linear_buf.lin_table.size() == 101 * 101,
           "a smaller problem reuses the table without reallocation");
    fl.set_problem(hundred.data(), 100, hundred.data(), 100, p);
    fl.compute_forward_back(linear_buf);
    const double* planes = linear_buf.soft_plane(0);
    fl.set_problem(hundred.data(), 10, hundred.data(), 10, p);
    fl.compute_forward_back(linear_buf);
    // 101 * 101 is 10201, and the next multiple of 8 is 10208.
    expect(linear_buf.soft_plane(0) == planes && linear_buf.soft_plane_size == 10208,
           "a smaller problem reuses the soft planes, 101 * 101 cells rounded to cache lines");
    // Soft tables of more than kJointSoftPlanesBytes in all take a block
    // each, rounded to whole huge pages; fewer or smaller planes reuse them.
    DpBufferT<double> large;
    const std::size_t huge_doubles = kHugePageThreshold / sizeof(double);
    // Just large enough that six planes together pass the limit for a shared block.
    const auto over = static_cast<int64_t>(kJointSoftPlanesBytes / sizeof(double) / 6 + 1);
    large.grow_soft_planes(6, over);
    bool apart = !large.soft_planes_joint && large.soft_plane_count == 6 &&
                 large.soft_plane_size % huge_doubles == 0 &&
                 large.soft_plane_size >= static_cast<std::size_t>(over);
    for (int plane = 0; plane < 6; ++plane)
        apart = apart && large.soft_blocks[plane].size() == large.soft_plane_size &&
                large.soft_plane(plane) == large.soft_blocks[plane].data();
    const double* last = large.soft_plane(5);
    // Asks for fewer and smaller planes. The old ones satisfy that, so plane 5 must keep its
    // address and the count must stay at six.
    large.grow_soft_planes(2, 1000);
    expect(apart && large.soft_plane(5) == last && large.soft_plane_count == 6,
           "six large planes take a block each, and a smaller problem keeps them");
    // Released first, because the planes at hand are large enough to be reused and the new layout
    // would never be chosen.
    large.release();
    // With huge pages of 2 MiB a page holds 262144 doubles, so 500000 cells need two pages. Six
    // planes of 4 MiB are the 24 MiB in the message below.
    large.grow_soft_planes(6, 500000);
    expect(large.soft_planes_joint && large.soft_plane_size == 2 * huge_doubles &&
               large.soft_plane(1) == large.soft_plane(0) + 2 * huge_doubles,
           "six planes of two huge pages each (24 MiB) share one block");

    // The affine Viterbi step checks its Hirschberg leaf size first.
    FullAligner<double, kAffine, kGlobal> affine{};
    affine.set_problem(a.data(), 3, b.data(), 2, p);
    // Leaf size 0 would never end a split, so it is refused before any work, and no score may be
    // left behind.
    affine.hb_cutoff = 0;
    expect_throw<std::invalid_argument>([&] { affine.compute_viterbi(lent); },
                                        "tavelo: hb_cutoff must be >= 1", "hb_cutoff below 1");
    expect(!affine.viterbi_score(), "a refused affine step leaves no score");
}

void check_copies() {
    const AlignParams p = linear_params(1, -1, 1, 1);
    const std::vector<uint8_t> a{0, 1, 2, 3};
    const std::vector<uint8_t> b{0, 2, 3};
    FullAligner<float, kLinear, kGlobal> source{};
    source.alloc_buf();
    source.set_problem(a.data(), 4, b.data(), 3, p);
    source.compute_viterbi();
    FullAligner<float, kLinear, kGlobal> copy(source);
    // A float engine converts the matrix into subst_t and reads it through a pointer. Copying that
    // pointer as it is would leave the copy reading the source's storage, which may change or
    // vanish.
    expect(copy.subst_matrix() == copy.subst_t.data() &&
               copy.subst_matrix() != source.subst_matrix(),
           "a copied float engine reads its own converted matrix");
    expect(copy.buf.lin_table.size() == source.buf.lin_table.size() && copy.viterbi_tables(),
           "a copy keeps its tables");
    FullAligner<float, kLinear, kGlobal> assigned{};
    assigned = source;
    expect(assigned.subst_matrix() == assigned.subst_t.data() &&
               assigned.subst_matrix() != source.subst_matrix(),
           "a copy-assigned engine reads its own converted matrix");
    // Gives the source another problem before the copy is used. If the two still shared anything,
    // the copy's gradient would no longer match its score.
    source.set_problem(b.data(), 3, a.data(), 4, p);
    AlignParams g = zero_grad(p);
    copy.require_viterbi();
    copy.hard_grad(copy.buf, g);
    double total = 0;
    for (std::size_t e = 0; e < g.matrix.size(); ++e) total += g.matrix[e] * p.matrix[e];
    // The gap gradients are negative counts, so negating them gives the cost paid. Matches minus
    // costs must be the score, and == is allowed because all parameters are whole numbers.
    total -= -g.gap_extend_a * p.gap_extend_a + -g.gap_extend_b * p.gap_extend_b;
    expect(total == copy.score, "the copy's gradient reproduces its own score");

    FullAligner<float, kLinear, kGlobal> moved(std::move(copy));
    expect(moved.subst_matrix() == moved.subst_t.data() && moved.viterbi_tables(),
           "a moved engine keeps its problem");
    // The moved-from engine is used here on purpose. Its flags must be cleared with its storage;
    // otherwise it would claim tables that the move has carried away.
    expect(!copy.problem_set() && !copy.viterbi_tables() && !copy.fb_tables(),
           "a moved-from engine holds no tables to read");
    expect_throw<std::logic_error>([&] { copy.require_viterbi(); },
                                   "tavelo: call set_problem() first", "moved-from engine refuses");
    FullAligner<float, kLinear, kGlobal> move_assigned{};
    move_assigned = std::move(moved);
    expect(move_assigned.viterbi_tables() && !moved.problem_set() && !moved.viterbi_tables(),
           "move assignment hands the problem over");

    BandedAligner<double, kLinear, kLocal> banded{};
    banded.set_problem(a.data(), 4, b.data(), 3, p, 1);
    BandedAligner<double, kLinear, kLocal> banded_copy(banded);
    // A double engine needs no conversion and reads the parameters' matrix directly. The
    // parameters must therefore outlive the engine and all its copies.
    expect(banded_copy.subst_matrix() == p.matrix.data() && banded_copy.guide_j == banded.guide_j,
           "a double engine copy reads the parameters' matrix");

    EngineVariant<float> variant =
        make_engine_variant<float>(kAffine, kLocal, IsaLevel::sse2, Traceback::auto_);
    // Affine counts as 1 and local as 1, so the index is 1 * 2 + 1 = 3. Linear local is 0 * 2 + 1
    // = 1, the alternative that std::get<1> opens below.
    expect(variant.index() == 3, "variant index is gap model * 2 + mode");
    variant = make_engine_variant<float>(kLinear, kLocal, IsaLevel::auto_, Traceback::scores);
    expect(variant.index() == 1 && std::get<1>(variant).full.hb_cutoff == 512 &&
               std::get<1>(variant).full.lanes == 1 &&
               std::get<1>(variant).full.traceback == Traceback::scores &&
               std::get<1>(variant).banded.traceback == Traceback::scores &&
               std::get<1>(variant).banded.isa_level == IsaLevel::auto_,
           "built engines carry the defaults, the level and their traceback");
}

// What an engine type is: gap model, mode and kind.
struct EngineWhat {
    GapModel gap_model;
    AlignMode mode;
    EngineKind kind;
};

// The overloads read gap model and mode from the engine's type by template deduction. The test
// thus checks the type that was really built and not a value stored in it.
template <typename T, GapModel G, AlignMode M>
EngineWhat what_engine(const FullAligner<T, G, M>&) {
    return {G, M, EngineKind::full};
}

template <typename T, GapModel G, AlignMode M>
EngineWhat what_engine(const BandedAligner<T, G, M>&) {
    return {G, M, EngineKind::banded};
}

// Every runtime choice reaches the engine type it names, with the traceback
// of the rule: full engines "auto" resolved (linear space for affine global
// only), banded engines scores.
template <typename T>
void check_engine_chooser() {
    // Zero and negative widths mean no band, but a guide asks for the banded engine even with
    // width 0.
    expect(engine_kind(0, false) == EngineKind::full &&
               engine_kind(-1, false) == EngineKind::full &&
               engine_kind(1, false) == EngineKind::banded &&
               engine_kind(0, true) == EngineKind::banded,
           "the banded engine for a positive band or a guide");
    // The variant of the linear-space traceback depends on the precision: the float engine gets
    // hirschberg_pmax, the double engine hirschberg.
    const Traceback linear_space =
        sizeof(T) == 4 ? Traceback::hirschberg_pmax : Traceback::hirschberg;
    for (const GapModel g : {kLinear, kAffine})
        for (const AlignMode m : {kGlobal, kLocal})
            for (const EngineKind kind : {EngineKind::full, EngineKind::banded}) {
                const bool full = kind == EngineKind::full;
                const Traceback want = !full ? Traceback::scores
                                       : g == kAffine && m == kGlobal ? linear_space
                                                                      : Traceback::pointers;
                // choose_engine hands the callback an engine of concrete type and returns the
                // callback's result. The generic lambda is compiled for each type the chooser can
                // reach, so its body must be valid for all of them.
                const bool right = choose_engine<T>(
                    g, m, kind, IsaLevel::sse2, Traceback::auto_, [&](const auto& engine) {
                        const EngineWhat got = what_engine(engine);
                        return got.gap_model == g && got.mode == m && got.kind == kind &&
                               engine.traceback == want && engine.isa_level == IsaLevel::sse2 &&
                               engine.hb_cutoff == 512 && !engine.problem_set();
                    });
                expect(right, std::string("chooser: ") + (full ? "full " : "banded ") +
                                  (g == kAffine ? "affine " : "linear ") +
                                  (m == kLocal ? "local" : "global"));
            }
    // Gap model and mode are template arguments here and only the kind is chosen at run time. The
    // request for pointers overrides the linear-space choice that auto would make for affine
    // global.
    const Traceback asked = choose_engine<T, kAffine, kGlobal>(
        EngineKind::full, IsaLevel::auto_, Traceback::pointers,
        [](const auto& engine) { return engine.traceback; });
    expect(asked == Traceback::pointers, "a full engine keeps a traceback other than auto");
}

void check_layouts() {
    FullAligner<double, kAffine, kGlobal> e{};
    e.stride = 11;
    e.striped = true;
    e.lanes = 4;
    e.seg_len = 3;
    // A striped row has seg_len + 1 = 4 groups of 4 lanes, the first for column 0, so row 2 starts
    // at 32. Column j sits in group 1 + (j - 1) % 3 and lane (j - 1) / 3: column 4 is group 1,
    // lane 1, at 32 + 4 + 1 = 37, and column 10 is group 1, lane 3, at 39.
    expect(dp_cell_index(e, 2, 0) == 32 && dp_cell_index(e, 2, 1) == 36 &&
               dp_cell_index(e, 2, 3) == 44 && dp_cell_index(e, 2, 4) == 37 &&
               dp_cell_index(e, 2, 10) == 39,
           "striped cell addresses");
    e.ip_lanes = 4;
    e.ip_lane = 2;
    // Interleaved pairs keep the row-wise cell number and multiply it by the number of pairs: (1 *
    // 11 + 3) * 4 + 2 = 58. The striped mark is still set here and must be ignored.
    expect(dp_cell_index(e, 1, 3) == 58, "interpair address wins over striped");
    e.ip_lanes = 0;
    e.lanes = 1;
    e.seg_len = 10;
    // With one lane, each group is a single cell and seg_len + 1 is 11, the row-wise stride, so
    // both formulas agree.
    expect(dp_cell_index(e, 3, 7) == 3 * 11 + 7, "striped with one lane is row-wise");
    const std::vector<double> table{5.0, 6.0, 7.0};
    e.striped = false;
    e.stride = 3;
    expect(dp_cell_value(e, table.data(), 0, 2) == 7.0, "row-wise value");

    // A gap between two known entries is interpolated and truncated toward zero: from 0 to 5 in
    // three steps gives 1.67 and 3.33, stored as 1 and 3, and from 5 to 2 the change of -1.5 gives
    // 4. Trailing gaps repeat the last entry, and leading gaps have nothing to start from and stay
    // -1.
    const std::vector<std::pair<std::vector<int32_t>, std::vector<int32_t>>> cases{
        {{0, -1, -1, 5}, {0, 1, 3, 5}}, {{2, -1, -1}, {2, 2, 2}}, {{-1, 3, -1, 7}, {-1, 3, 5, 7}},
        {{5, -1, 2}, {5, 4, 2}},        {{-1, -1}, {-1, -1}},     {{}, {}}};
    for (const auto& [given, expected] : cases) {
        std::vector<int32_t> g = given;
        fill_guide_gaps(g);
        expect(g == expected, "fill_guide_gaps");
    }
    std::vector<int32_t> far{0, -1, 2000000000};
    fill_guide_gaps(far);
    expect(far[1] == 1000000000, "fill_guide_gaps forms products in 64 bits");

    // Equal arguments double the weight, so the result is the argument plus ln 2, with ln 2 taken
    // from the deterministic function to match the bits.
    expect(log_add_exp(0.25, 0.25) == 0.25 + deterministic_log1p(1.0), "log_add_exp tie");
    expect(same_bits(log_add_exp(1.5, -3.25), log_add_exp(-3.25, 1.5)), "log_add_exp is symmetric");
    expect(log_add_exp(-kInf, 2.0) == 2.0 && log_add_exp(2.0, -kInf) == 2.0, "log_add_exp absorbs -inf");
}

// ---- Affine soft mode --------------------------------------------------------

// One affine alignment: its score and how often it uses each parameter.
struct AffinePathStats {
    // Runs and columns are counted apart because each has its own cost: one gap of three columns
    // is one open and three extends.
    double score = 0;
    std::vector<double> subst_uses;  // K x K
    int extend_a = 0;                // Y columns (gaps in A)
    int extend_b = 0;                // X columns (gaps in B)
    int open_a = 0;                  // Y runs
    int open_b = 0;                  // X runs
};

// Every alignment of the three-state model within the cell rules; a path
// starts in state M and ends in any state.
std::vector<AffinePathStats> enumerate_affine_paths(const std::vector<uint8_t>& a,
                                                    const std::vector<uint8_t>& b,
                                                    const AlignParams& p, const CellRules& rules) {
    const int m = static_cast<int>(a.size());
    const int n = static_cast<int>(b.size());
    const int k = p.alphabet->size();
    std::vector<AffinePathStats> paths;
    AffinePathStats cur;
    cur.subst_uses.assign(static_cast<std::size_t>(k * k), 0.0);
    // States are 0 for M, 1 for X (a residue of A against a gap) and 2 for Y (a residue of B
    // against a gap). The state has to travel with the walk, because the price of the next gap
    // step depends on it.
    std::function<void(int, int, int)> walk = [&](int i, int j, int state) {
        if (rules.endable(i, j)) paths.push_back(cur);
        // A full copy, including the counts, restored after each branch. It costs time, but the
        // score comes back exactly, without rounding left over from adding and subtracting.
        const AffinePathStats saved = cur;
        if (i < m && j < n && rules.reachable(i + 1, j + 1)) {
            const int entry = a[i] * k + b[j];
            cur.score += p.matrix[entry];
            cur.subst_uses[entry] += 1;
            walk(i + 1, j + 1, 0);
            cur = saved;
        }
        if (i < m && rules.reachable(i + 1, j)) {
            // The open cost is due whenever the step does not continue the same kind of gap. Going
            // directly from Y to X therefore opens a new gap, just as coming from M does.
            cur.score -= p.gap_extend_b + (state == 1 ? 0.0 : p.gap_open_b);
            ++cur.extend_b;
            if (state != 1) ++cur.open_b;
            walk(i + 1, j, 1);
            cur = saved;
        }
        if (j < n && rules.reachable(i, j + 1)) {
            cur.score -= p.gap_extend_a + (state == 2 ? 0.0 : p.gap_open_a);
            ++cur.extend_a;
            if (state != 2) ++cur.open_a;
            walk(i, j + 1, 2);
            cur = saved;
        }
    };
    for (int i = 0; i <= m; ++i)
        for (int j = 0; j <= n; ++j)
            if (rules.startable(i, j)) {
                cur.score = 0;
                // Each path starts in state M, so a gap at the very beginning pays its open cost
                // as well.
                walk(i, j, 0);
            }
    return paths;
}

// log Z and the soft gradient as posterior expectations of the counts.
struct AffineOracle {
    double log_z = -kInf;
    AlignParams grad;
};

// Works like solve for the linear model but stores the expectations as a gradient. Gap terms are
// subtracted, since a higher cost lowers the score. Weights are relative to the best score, so a
// first pass has to find that.
AffineOracle solve_affine(const std::vector<AffinePathStats>& paths, const AlignParams& p) {
    AffineOracle o{-kInf, zero_grad(p)};
    // Leaves log Z at -infinity and the gradient at zero, which is also what an engine must report
    // when no path exists.
    if (paths.empty()) return o;
    double best = -kInf;
    for (const AffinePathStats& s : paths) best = std::max(best, s.score);
    double z = 0;
    for (const AffinePathStats& s : paths) {
        const double w = std::exp(s.score - best);
        z += w;
        for (std::size_t e = 0; e < s.subst_uses.size(); ++e) o.grad.matrix[e] += w * s.subst_uses[e];
        o.grad.gap_extend_a -= w * s.extend_a;
        o.grad.gap_extend_b -= w * s.extend_b;
        o.grad.gap_open_a -= w * s.open_a;
        o.grad.gap_open_b -= w * s.open_b;
    }
    o.log_z = best + std::log(z);
    for (double& e : o.grad.matrix) e /= z;
    o.grad.gap_extend_a /= z;
    o.grad.gap_extend_b /= z;
    o.grad.gap_open_a /= z;
    o.grad.gap_open_b /= z;
    return o;
}

struct SoftResult {
    double log_z;
    AlignParams grad;
    std::vector<double> tables;  // the six soft planes' first `cells` entries, forward M to backward Y
};

// The six tables of a full pass; of a banded pass the halo cells, which
// are all it writes and reads (the other cells keep whatever the buffer's
// storage held and read here as 0).
template <typename Engine, typename T>
SoftResult run_soft(Engine& engine, const AlignParams& p, const BandGeometry* band) {
    DpBufferT<T> buffer;
    engine.compute_forward_back(buffer);
    SoftResult r{engine.get_log_z(), zero_grad(p), {}};
    engine.soft_grad(buffer, r.grad);
    // Planes 0 to 2 are forward M, X and Y, and planes 3 to 5 are the backward ones.
    for (int plane = 0; plane < 6; ++plane) {
        const double* t = buffer.soft_plane(plane);
        for (int32_t row = 0; row <= engine.rows; ++row) {
            int32_t first = 0;
            int32_t last = engine.cols;
            // halo overwrites both limits, so the full width set above holds only for the full
            // engine.
            if (band != nullptr) band->halo(row, first, last);
            for (int32_t col = 0; col <= engine.cols; ++col) {
                // Cells that a banded pass never wrote are entered as 0 without being read. Two
                // runs can then be compared position by position, and all tables have the same
                // length whatever the band.
                const bool written = col >= first && col <= last;
                r.tables.push_back(written ? t[row * engine.stride + col] : 0.0);
            }
        }
    }
    return r;
}

template <typename T, AlignMode M>
SoftResult run_affine_full(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                           const AlignParams& p) {
    FullAligner<T, kAffine, M> engine{};
    engine.set_problem(a.data(), a.size(), b.data(), b.size(), p);
    return run_soft<decltype(engine), T>(engine, p, nullptr);
}

template <typename T, AlignMode M>
SoftResult run_affine_banded(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                             const AlignParams& p, int32_t w, std::vector<int32_t> guide) {
    BandedAligner<T, kAffine, M> engine{};
    engine.set_problem(a.data(), a.size(), b.data(), b.size(), p, w, std::move(guide));
    // Taken after set_problem, because the geometry refers to the guide stored in the engine. The
    // engine must stay alive while the band is used.
    const BandGeometry band = engine.band_geometry();
    return run_soft<decltype(engine), T>(engine, p, &band);
}

// The tolerance is absolute. It bounds expected counts, which stay small for the short sequences
// tested here.
bool grads_close(const AlignParams& x, const AlignParams& y, double tol) {
    bool ok = std::fabs(x.gap_open_a - y.gap_open_a) <= tol &&
              std::fabs(x.gap_extend_a - y.gap_extend_a) <= tol &&
              std::fabs(x.gap_open_b - y.gap_open_b) <= tol &&
              std::fabs(x.gap_extend_b - y.gap_extend_b) <= tol;
    for (std::size_t e = 0; e < x.matrix.size(); ++e)
        ok = ok && std::fabs(x.matrix[e] - y.matrix[e]) <= tol;
    return ok;
}

// The same plan as for the linear engines, with the forward and backward tables of all three
// states compared as well: full engine with all paths, wide bands with the full engine, narrow
// bands with the paths inside them.
template <AlignMode M>
void check_affine_soft_against_oracle(std::mt19937& rng) {
    const bool local = M == kLocal;
    const std::string mode = local ? "affine local" : "affine global";
    for (int round = 0; round < 80; ++round) {
        const int m = static_cast<int>(rng() % 5);
        const int n = static_cast<int>(rng() % 5);
        const auto a = random_codes(rng, m);
        const auto b = random_codes(rng, n);
        const AlignParams p = real_params(rng);
        const std::string what = mode + " m=" + std::to_string(m) + " n=" + std::to_string(n);

        const AffineOracle full =
            solve_affine(enumerate_affine_paths(a, b, p, cell_rules(m, n, local, nullptr, 0)), p);
        const SoftResult d = run_affine_full<double, M>(a, b, p);
        const SoftResult f = run_affine_full<float, M>(a, b, p);
        expect(close(d.log_z, full.log_z, 1e-12),
               what + ": log Z " + std::to_string(d.log_z) + " vs " + std::to_string(full.log_z));
        expect(grads_close(d.grad, full.grad, 1e-9), what + ": soft gradient is the posterior expectation");
        expect(same_bits(d.log_z, f.log_z) && same_params(d.grad, f.grad) && same_tables(d.tables, f.tables),
               "float and double engines give identical log Z, tables and soft gradient " + what);

        for (int32_t w : {n, n + 2, INT32_MAX}) {
            const SoftResult wide = run_affine_banded<double, M>(a, b, p, w, {});
            // A band covering the whole width has a halo of all columns, so each cell of the
            // tables is really compared and none is replaced by 0.
            expect(same_bits(wide.log_z, d.log_z) && same_params(wide.grad, d.grad) &&
                       same_tables(wide.tables, d.tables),
                   "band " + std::to_string(w) + " equals the full engine " + what);
        }

        for (int32_t w = 0; w <= 2; ++w) {
            std::vector<int32_t> guide = any_guide(rng, m, n);
            const AffineOracle banded =
                solve_affine(enumerate_affine_paths(a, b, p, cell_rules(m, n, local, &guide, w)), p);
            const SoftResult r = run_affine_banded<double, M>(a, b, p, w, guide);
            std::string bwhat = "banded w=" + std::to_string(w) + " guide";
            // The guide is random, so its entries go into the message; a failing band could not be
            // worked out by hand without them.
            for (int32_t g : guide) bwhat += " " + std::to_string(g);
            bwhat += " " + what;
            expect(close(r.log_z, banded.log_z, 1e-12),
                   bwhat + ": log Z " + std::to_string(r.log_z) + " vs " + std::to_string(banded.log_z));
            expect(grads_close(r.grad, banded.grad, 1e-9),
                   bwhat + ": soft gradient is the posterior expectation in the band");
            const SoftResult rf = run_affine_banded<float, M>(a, b, p, w, guide);
            expect(same_bits(rf.log_z, r.log_z) && same_params(rf.grad, r.grad) &&
                       same_tables(rf.tables, r.tables),
                   "float banded soft results equal double " + bwhat);
        }
    }
}

// Central differences of log Z in double against the soft gradient, on
// sequences too long to enumerate.
template <AlignMode M>
void check_affine_soft_finite_differences(std::mt19937& rng) {
    const std::string mode = M == kLocal ? "affine local" : "affine global";
    for (int round = 0; round < 4; ++round) {
        // Lengths from 6 to 13 are out of reach for the enumeration, but log Z is still quick to
        // compute dozens of times.
        const int m = 6 + static_cast<int>(rng() % 8);
        const int n = 6 + static_cast<int>(rng() % 8);
        const auto a = random_codes(rng, m);
        const auto b = random_codes(rng, n);
        const AlignParams p = real_params(rng);
        const bool banded = round % 2 == 1;
        const int32_t w = 2;
        // Computes log Z for changed parameters in a fresh buffer each time, so that no run can
        // profit from another's tables. The gradient is formed only if a place for it is given.
        auto log_z_of = [&](const AlignParams& q, AlignParams* grad) {
            DpBufferT<double> buffer;
            if (banded) {
                BandedAligner<double, kAffine, M> e{};
                e.set_problem(a.data(), a.size(), b.data(), b.size(), q, w);
                e.compute_forward_back(buffer);
                if (grad != nullptr) e.soft_grad(buffer, *grad);
                return e.get_log_z();
            }
            FullAligner<double, kAffine, M> e{};
            e.set_problem(a.data(), a.size(), b.data(), b.size(), q);
            e.compute_forward_back(buffer);
            if (grad != nullptr) e.soft_grad(buffer, *grad);
            return e.get_log_z();
        };
        AlignParams grad = zero_grad(p);
        log_z_of(p, &grad);
        // The error of a central difference falls with h squared, about 1e-10 here, while rounding
        // grows as 1/h and also adds very little at this step. Both stay well below the tolerance
        // of 1e-6.
        const double h = 1e-5;
        // The pointer to member lets one function vary any of the four gap costs. Both copies
        // start from p, so just one parameter differs between the two runs.
        auto central = [&](double AlignParams::*field) {
            AlignParams up = p;
            AlignParams down = p;
            up.*field += h;
            down.*field -= h;
            return (log_z_of(up, nullptr) - log_z_of(down, nullptr)) / (2 * h);
        };
        const std::string what = mode + (banded ? " banded" : " full") + " m=" + std::to_string(m) +
                                 " n=" + std::to_string(n);
        expect(std::fabs(central(&AlignParams::gap_open_a) - grad.gap_open_a) < 1e-6 &&
                   std::fabs(central(&AlignParams::gap_extend_a) - grad.gap_extend_a) < 1e-6 &&
                   std::fabs(central(&AlignParams::gap_open_b) - grad.gap_open_b) < 1e-6 &&
                   std::fabs(central(&AlignParams::gap_extend_b) - grad.gap_extend_b) < 1e-6,
               what + ": gap-cost gradient matches central differences");
        bool ok = true;
        // Each matrix entry is varied alone and needs two more passes. Entries for residue pairs
        // that no path can use must have gradient 0, and the difference confirms that too.
        for (std::size_t e = 0; e < p.matrix.size(); ++e) {
            AlignParams up = p;
            AlignParams down = p;
            up.matrix[e] += h;
            down.matrix[e] -= h;
            const double diff = (log_z_of(up, nullptr) - log_z_of(down, nullptr)) / (2 * h);
            ok = ok && std::fabs(diff - grad.matrix[e]) < 1e-6;
        }
        expect(ok, what + ": matrix gradient matches central differences");
    }
}

void check_affine_soft_edges() {
    const std::vector<uint8_t> none;
    const std::vector<uint8_t> one{0};
    const std::vector<uint8_t> two{1};
    const std::vector<uint8_t> three{0, 1, 2};
    const AlignParams p = fixed_params(1, -1, 2, 0.5, 3, 0.25);
    DpBufferT<double> buf;
    {
        FullAligner<double, kAffine, kGlobal> e{};
        e.set_problem(none.data(), 0, none.data(), 0, p);
        e.compute_forward_back(buf);
        AlignParams g = zero_grad(p);
        e.soft_grad(buf, g);
        expect(e.get_log_z() == 0 && buf.soft_plane(3)[0] == 0 && same_params(g, zero_grad(p)),
               "affine m = n = 0: log Z 0, B_M(0, 0) 0, nothing added");
        e.set_problem(none.data(), 0, three.data(), 3, p);
        e.compute_forward_back(buf);
        // Three columns at 0.5 and one open at 2 make -3.5.
        expect(e.get_log_z() == -(3 * 0.5 + 2), "affine m = 0 log Z is -(n * ge_a + go_a)");
        e.soft_grad(buf, g);
        AlignParams want = zero_grad(p);
        want.gap_open_a = -1;
        want.gap_extend_a = -3;
        expect(same_params(g, want), "affine m = 0 opens one gap in A of n columns");
        e.set_problem(three.data(), 3, none.data(), 0, p);
        e.compute_forward_back(buf);
        // With the roles exchanged it is 3 * 0.25 + 3, so -3.75. Different costs for A and B would
        // expose a swap of the two.
        expect(e.get_log_z() == -(3 * 0.25 + 3), "affine n = 0 log Z is -(m * ge_b + go_b)");
        AlignParams gb = zero_grad(p);
        e.soft_grad(buf, gb);
        AlignParams want_b = zero_grad(p);
        want_b.gap_open_b = -1;
        want_b.gap_extend_b = -3;
        expect(same_params(gb, want_b), "affine n = 0 opens one gap in B of m columns");

        // m = n = 1: the match and the two orders of one gap in each sequence.
        e.set_problem(one.data(), 1, two.data(), 1, p);
        e.compute_forward_back(buf);
        // The residues differ, so the diagonal path scores the mismatch -1. Each gap path costs c
        // = 5.75, which makes Z = 0.3679 + 2 * 0.0032 = 0.3742.
        const double s = -1;
        const double c = 2 + 0.5 + 3 + 0.25;
        const double z = std::exp(s) + 2 * std::exp(-c);
        // With two columns, index 3 is cell (1, 1). State X is reached there by a gap in A
        // followed by a gap in B, and Y by the reverse order. The costs are subtracted in the
        // order of the recurrence, so that == holds.
        expect(buf.soft_plane(1)[3] == -(0.5 + 2) - 3 - 0.25 &&
                   buf.soft_plane(2)[3] == -(0.25 + 3) - 2 - 0.5 && buf.soft_plane(0)[3] == s,
               "affine 1x1 forward values");
        expect(close(e.get_log_z(), std::log(z), 1e-15), "affine 1x1 log Z");
        AlignParams g1 = zero_grad(p);
        e.soft_grad(buf, g1);
        // Both gap paths open and extend one gap in each sequence, so all four gap gradients equal
        // minus the joint probability of the two.
        const double gap_share = 2 * std::exp(-c) / z;
        expect(close(g1.matrix[1], std::exp(s) / z, 1e-14) &&
                   close(g1.gap_open_a, -gap_share, 1e-14) && close(g1.gap_extend_a, -gap_share, 1e-14) &&
                   close(g1.gap_open_b, -gap_share, 1e-14) && close(g1.gap_extend_b, -gap_share, 1e-14),
               "affine 1x1 soft gradient");
        e.soft_grad(buf, g1);
        expect(close(g1.matrix[1], 2 * std::exp(s) / z, 1e-14) && close(g1.gap_open_b, -2 * gap_share, 1e-14),
               "a second soft_grad adds the terms again");
    }
    {
        FullAligner<float, kAffine, kLocal> e{};
        DpBufferT<float> fbuf;
        e.set_problem(one.data(), 1, none.data(), 0, p);
        e.compute_forward_back(fbuf);
        AlignParams g = zero_grad(p);
        e.soft_grad(fbuf, g);
        expect(e.get_log_z() == deterministic_log1p(1.0) && same_params(g, zero_grad(p)),
               "affine local n = 0: two empty alignments, nothing added");
        // Two cells are rounded up to one cache line of 8 doubles for each plane, 48 in all.
        // m_table stays untouched because a soft pass needs no Viterbi tables.
        expect(fbuf.m_table.capacity() == 0 && fbuf.soft_plane_count == 6 &&
                   fbuf.soft_plane_size == 8 && fbuf.soft_blocks[0].size() == 6 * 8,
               "the affine pass grows only its six soft planes, a cache line each for two cells");
        e.set_problem(one.data(), 1, one.data(), 1, p);
        e.compute_forward_back(fbuf);
        // Four empty alignments of weight 1, the match at +1, and one single gap of each kind
        // ending at (1, 1), each paying its open and its extend cost.
        const double z = 4 + std::exp(1.0) + std::exp(-(3 + 0.25)) + std::exp(-(2 + 0.5));
        expect(close(e.get_log_z(), std::log(z), 1e-15), "affine local 1x1 log Z");
    }
    {
        // Open terms at exactly -700 are dropped, just above they count.
        FullAligner<double, kAffine, kGlobal> e{};
        // The match scores 0, so log Z is practically 0. A path through both gaps costs 100 + 100
        // + 250 + 250 = 700, which puts its terms exactly on the limit.
        const AlignParams far = fixed_params(0, 0, 100, 100, 250, 250);
        e.set_problem(one.data(), 1, one.data(), 1, far);
        e.compute_forward_back(buf);
        AlignParams g = zero_grad(far);
        e.soft_grad(buf, g);
        expect(g.gap_open_a == 0 && g.gap_open_b == 0 && g.gap_extend_a < 0 && g.gap_extend_b < 0,
               "open terms at -700 are dropped, extend terms are not");
        // Lowering one open cost by 0.01 moves the same terms to -699.99, and now they must be
        // counted. Together the two cases fix the limit and show that it is itself excluded.
        const AlignParams near = fixed_params(0, 0, 100, 100, 249.99, 250);
        e.set_problem(one.data(), 1, one.data(), 1, near);
        e.compute_forward_back(buf);
        AlignParams g2 = zero_grad(near);
        e.soft_grad(buf, g2);
        expect(g2.gap_open_a < 0 && g2.gap_open_b < 0, "open terms above -700 count");
    }
    {
        // No alignment at all: -infinity log Z adds nothing and never NaN.
        const std::vector<uint8_t> five{0, 1, 2, 3, 0};
        BandedAligner<double, kAffine, kGlobal> e{};
        e.set_problem(none.data(), 0, five.data(), 5, p, 2, std::vector<int32_t>{0});
        e.compute_forward_back(buf);
        AlignParams g = zero_grad(p);
        e.soft_grad(buf, g);
        expect(e.get_log_z() == -kInf && same_params(g, zero_grad(p)),
               "affine banded corner beyond the band: log Z -infinity, nothing added");
        const std::vector<uint8_t> four{0, 1, 2, 3};
        // With w = 0 the band of the last row ends at the guide's 3, so column 5 is never reached.
        // Forward values inside the band are still finite, which makes this a harder case than an
        // empty band.
        e.set_problem(four.data(), 4, five.data(), 5, p, 0, std::vector<int32_t>{0, 1, 2, 2, 3});
        e.compute_forward_back(buf);
        bool band_neg_inf = true;
        const BandGeometry band = e.band_geometry();
        for (int32_t i = 0; i <= 4; ++i)
            for (int32_t j = band.lo(i); j <= band.hi(i); ++j)
                band_neg_inf = band_neg_inf && buf.soft_plane(3)[i * e.stride + j] == -kInf &&
                               buf.soft_plane(4)[i * e.stride + j] == -kInf &&
                               buf.soft_plane(5)[i * e.stride + j] == -kInf;
        expect(e.get_log_z() == -kInf && band_neg_inf, "every backward value in the band is -infinity");
        AlignParams g2 = zero_grad(p);
        e.soft_grad(buf, g2);
        expect(same_params(g2, zero_grad(p)), "a guide ending short of n adds nothing");

        FullAligner<double, kAffine, kGlobal> full{};
        // Extending stays cheap while opening costs infinity. The border then has no finite path,
        // because a gap cannot exist without being opened.
        const AlignParams inf_open = fixed_params(1, -1, kInf, 0.5, kInf, 0.5);
        full.set_problem(none.data(), 0, three.data(), 3, inf_open);
        full.compute_forward_back(buf);
        AlignParams s = zero_grad(inf_open);
        full.soft_grad(buf, s);
        expect(full.get_log_z() == -kInf && !std::isnan(s.gap_open_a) && same_params(s, zero_grad(inf_open)),
               "affine soft gradient of a -infinity log Z adds nothing, never NaN");
    }
    {
        // Refused gradient, own buffer flags.
        FullAligner<double, kAffine, kLocal> e{};
        e.set_problem(three.data(), 3, three.data(), 3, p);
        // The soft pass asks for the own buffer just as the Viterbi step does, and throws rather
        // than allocating it silently.
        expect_throw<std::logic_error>([&] { e.compute_forward_back(); },
                                       "tavelo: own DP buffer not allocated; call alloc_buf() before "
                                       "compute_viterbi() / compute_forward_back()",
                                       "affine own buffer not allocated");
        e.alloc_buf();
        e.compute_forward_back();
        expect(e.fb_tables() && e.fb_score() && e.log_z_valid(), "affine own-buffer pass sets its flags");
        AlignParams rna = zero_grad(p);
        rna.alphabet = intern_alphabet("ACGU");
        const AlignParams before = rna;
        expect_throw<std::invalid_argument>(
            [&] { e.soft_grad(e.buf, rna); },
            "tavelo: gradient alphabet \"ACGU\" does not match params alphabet \"ACGT\"",
            "affine soft gradient alphabet check");
        // The alphabet is checked before the first term is added, so a refused call leaves no
        // partial sums behind.
        expect(same_params(rna, before), "a refused affine soft gradient is unchanged");
    }
}

}  // namespace

int main() {
    // One generator runs through all the checks in turn. The problems each check sees depend on
    // how much the earlier ones drew, so adding or moving a call changes the inputs of those after
    // it.
    std::mt19937 rng(20240611);
    check_against_oracle<kGlobal>(rng);
    check_against_oracle<kLocal>(rng);
    check_full_matches_row_by_row<float, kGlobal>(rng);
    check_full_matches_row_by_row<float, kLocal>(rng);
    check_full_matches_row_by_row<double, kGlobal>(rng);
    check_full_matches_row_by_row<double, kLocal>(rng);
    check_score_only_matches_table_fill<float, kGlobal>(rng);
    check_score_only_matches_table_fill<float, kLocal>(rng);
    check_score_only_matches_table_fill<double, kGlobal>(rng);
    check_score_only_matches_table_fill<double, kLocal>(rng);
    check_edge_cases();
    check_setup_and_bands();
    check_flags_and_messages();
    check_copies();
    check_engine_chooser<float>();
    check_engine_chooser<double>();
    check_layouts();
    check_affine_soft_against_oracle<kGlobal>(rng);
    check_affine_soft_against_oracle<kLocal>(rng);
    check_affine_soft_finite_differences<kGlobal>(rng);
    check_affine_soft_finite_differences<kLocal>(rng);
    check_affine_soft_edges();
    check_banded_ignores_stale_cells<float, kLinear, kGlobal>(rng);
    check_banded_ignores_stale_cells<float, kLinear, kLocal>(rng);
    check_banded_ignores_stale_cells<float, kAffine, kGlobal>(rng);
    check_banded_ignores_stale_cells<float, kAffine, kLocal>(rng);
    check_banded_ignores_stale_cells<double, kLinear, kGlobal>(rng);
    check_banded_ignores_stale_cells<double, kLinear, kLocal>(rng);
    check_banded_ignores_stale_cells<double, kAffine, kGlobal>(rng);
    check_banded_ignores_stale_cells<double, kAffine, kLocal>(rng);
    return check::finish("test_engine");
}
