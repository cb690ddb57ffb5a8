// The linear-space traceback of the affine full engines: the half passes
// against a plain table of the block, the base case's flags and walk, the
// local start and end cells against a search over all rectangles, the
// memory it keeps, and the dispatch of every pass through the kernel table
// (stand-in kernels, one of them with a striped pointer layout).

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "check.h"
#include "engine/core/full_aligner.h"
#include "engine/hirschberg/hirschberg_block.h"
#include "engine/isa/isa_level.h"
#include "engine/isa/kernel_table.h"
#include "fixtures.h"
#include "module/align_params.h"
#include "module/alphabet.h"

using namespace tavelo;
using namespace fixtures;
using check::expect;

namespace {

constexpr Traceback kExact = Traceback::hirschberg;
constexpr Traceback kPrefixMax = Traceback::hirschberg_pmax;

// Whole numbers: every sum is exact in float and double, so values can be
// compared with == whatever the order of operations.
AlignParams integer_params(std::mt19937& rng) {
    // Matrix entries fall in -3..4, opens in 0..3 and extends in 0..2. The two sides are drawn
    // separately, so mixing up the costs of A and B shows as a wrong value, and zero costs make
    // ties common.
    AlignParams p;
    p.alphabet = dna();
    p.matrix.resize(16);
    // The draw is unsigned, so it becomes int before 3 is taken off; otherwise a draw of 0 would
    // wrap to a huge positive number instead of giving -3.
    for (double& v : p.matrix) v = static_cast<double>(static_cast<int>(rng() % 8) - 3);
    p.gap_open_a = static_cast<double>(rng() % 4);
    p.gap_extend_a = static_cast<double>(rng() % 3);
    p.gap_open_b = static_cast<double>(rng() % 4);
    p.gap_extend_b = static_cast<double>(rng() % 3);
    return p;
}

// --- half passes ----------------------------------------------------------------

struct Triple {
    // One value per column 0..w for each state: m ends in a pair, x in a vertical step (a letter
    // of A against a gap), y in a horizontal step (a letter of B against a gap).
    std::vector<double> m, x, y;
};

// The last row of a block from its corner, by the recurrences written out
// over a whole table; a reverse pass is the same on reversed copies.
Triple block_table(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                   const AlignParams& p, bool flag) {
    const std::size_t h = a.size();
    const std::size_t w = b.size();
    auto best3 = [](double u, double v, double z) { return std::max(u, std::max(v, z)); };
    // Cells start unreachable, so states without a predecessor, such as m along row 0 and column
    // 0, need no case of their own below.
    std::vector<Triple> rows(h + 1, Triple{std::vector<double>(w + 1, -kInf),
                                           std::vector<double>(w + 1, -kInf),
                                           std::vector<double>(w + 1, -kInf)});
    const double oa = p.gap_open_a, ea = p.gap_extend_a, ob = p.gap_open_b, eb = p.gap_extend_b;
    for (std::size_t i = 0; i <= h; ++i) {
        Triple& r = rows[i];
        for (std::size_t j = 0; j <= w; ++j) {
            if (i == 0 && j == 0) {
                // The flag starts the block inside X, as if a vertical run came in from above.
                // With open 3 and extend 1, x in row 1, column 0 is then -1 instead of -4, because
                // the run is only extended.
                r.m[0] = flag ? -kInf : 0.0;
                r.x[0] = flag ? 0.0 : -kInf;
                continue;
            }
            if (i > 0) {
                const Triple& up = rows[i - 1];
                // A vertical step leaves a gap in B and so pays B's costs. Opening charges open
                // plus extend, so a gap of n letters costs open + n * extend.
                r.x[j] = best3(up.m[j] - ob - eb, up.x[j] - eb, up.y[j] - ob - eb);
                if (j > 0)
                    r.m[j] = best3(up.m[j - 1], up.x[j - 1], up.y[j - 1]) +
                             p.matrix[a[i - 1] * 4 + b[j - 1]];
            }
            // y reads the current row one column to the left, so columns must run left to right
            // with m and x of that column already final.
            if (j > 0) r.y[j] = best3(r.m[j - 1] - oa - ea, r.x[j - 1] - oa - ea, r.y[j - 1] - ea);
        }
    }
    return rows[h];
}

// The pass under test gets index ranges into the full sequences and a direction, while the
// reference gets the letters cut out and, for a reverse pass, turned round. Offsets and steps are
// thereby tested against code that has neither. The buffer is kept over the trials, so a small
// block also runs on what a larger one left behind.
template <typename T>
void check_half_passes(std::mt19937& rng) {
    const std::vector<uint8_t> a = random_codes(rng, 14);
    const std::vector<uint8_t> b = random_codes(rng, 12);
    DpBufferT<T> buf;
    for (int trial = 0; trial < 200; ++trial) {
        const AlignParams p = integer_params(rng);
        const std::vector<T> subst(p.matrix.begin(), p.matrix.end());
        // The remainders include the lengths 14 and 12 themselves, so a range can reach the end of
        // its sequence. Equal bounds give blocks with no rows or no columns.
        int32_t r0 = static_cast<int32_t>(rng() % 15), r1 = static_cast<int32_t>(rng() % 15);
        int32_t c0 = static_cast<int32_t>(rng() % 13), c1 = static_cast<int32_t>(rng() % 13);
        if (r0 > r1) std::swap(r0, r1);
        if (c0 > c1) std::swap(c0, c1);
        const bool reverse = rng() % 2 == 1;
        const bool flag = rng() % 2 == 1;
        std::vector<uint8_t> sub_a(a.begin() + r0, a.begin() + r1);
        std::vector<uint8_t> sub_b(b.begin() + c0, b.begin() + c1);
        if (reverse) {
            std::reverse(sub_a.begin(), sub_a.end());
            std::reverse(sub_b.begin(), sub_b.end());
        }
        const Triple want = block_table(sub_a, sub_b, p, flag);
        // Both kinds of pass must match the same table, since with whole-number costs they may not
        // differ even in rounding.
        for (const bool prefix_max : {false, true}) {
            EngineCore<T> core{};
            core.a = a.data();
            core.b = b.data();
            core.subst_d = p.matrix.data();
            // The double matrix is always passed by pointer; only the float core also receives a
            // converted copy.
            if constexpr (std::is_same_v<T, float>) core.subst_t = subst;
            core.k = 4;
            core.params = &p;
            HbBlockArgs<T> args = hb_block_args(core, buf, reverse, r0, r1, c0, c1, flag);
            // The rows start at 7, so a cell the pass forgets to write will very likely differ
            // from the table.
            std::vector<T> m(static_cast<std::size_t>(c1 - c0) + 1, T(7));
            std::vector<T> x(m), y(m);
            args.out_m = m.data();
            args.out_x = x.data();
            args.out_y = y.data();
            hb_half_pass_scalar(&args, prefix_max);
            bool same = true;
            for (std::size_t u = 0; u < m.size(); ++u)
                same = same && m[u] == static_cast<T>(want.m[u]) &&
                       x[u] == static_cast<T>(want.x[u]) && y[u] == static_cast<T>(want.y[u]);
            expect(same, "half pass (" + std::string(reverse ? "reverse" : "forward") +
                             (prefix_max ? ", prefix max" : ", exact") + ", flag " +
                             std::to_string(flag) + ") equals the block's table");
        }
    }
}

// --- base case --------------------------------------------------------------------

std::vector<uint8_t> base_ops(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                              const AlignParams& p, bool start_flag, bool end_flag) {
    // Calls the base case directly on the whole problem as a single block, without any recursion.
    // In the returned path 0 is a diagonal op, 1 a vertical and 2 a horizontal one.
    FullAligner<double, kAffine, kGlobal> e{};
    e.set_problem(a.data(), a.size(), b.data(), b.size(), p);
    DpBufferT<double> buf;
    e.base_case_(buf, 0, e.rows, 0, e.cols, start_flag, end_flag);
    return e.path;
}

// The same open and extend costs on both sides.
AlignParams dna_params(double match, double mismatch, double open, double extend) {
    return fixed_params(match, mismatch, open, extend, open, extend);
}

void check_base_case() {
    const AlignParams p = dna_params(2, -2, 3, 1);
    const std::vector<uint8_t> none;
    const std::vector<uint8_t> ac{0, 1};
    expect(base_ops(none, none, p, false, false).empty(), "empty block: no ops");
    expect(base_ops(ac, none, p, false, false) == std::vector<uint8_t>{1, 1},
           "one column: vertical ops only");
    expect(base_ops(none, ac, p, false, false) == std::vector<uint8_t>{2, 2},
           "one row: horizontal ops only");
    expect(base_ops(ac, ac, p, false, false) == std::vector<uint8_t>{0, 0},
           "matching pair: two diagonal ops");
    // The end flag forces the last step into X although the diagonal path
    // is better.
    const std::vector<uint8_t> forced = base_ops(ac, ac, p, false, true);
    // By the recurrences above, the best path ending in X scores 2 - 4 - 4 = -6 against 4 for two
    // matches, so only the flag can bring about a vertical last op.
    expect(!forced.empty() && forced.back() == 1, "end flag: the block's last op is vertical");
    // A free vertical first step under the start flag: A against "C" after
    // a run opened above is cheaper (one extend) than any diagonal start.
    const std::vector<uint8_t> a_c{0, 1};
    const std::vector<uint8_t> c{1};
    // Continuing the run costs 1 and the match then gives 2, a total of 1. Starting with the
    // diagonal gives -2 for the mismatch and -4 for a new gap, a total of -6.
    expect(base_ops(a_c, c, p, true, false) == std::vector<uint8_t>{1, 0},
           "start flag: the vertical first step continues the run");
    // Without the flag the vertical step pays 3 + 1, so vertical first scores -2 and diagonal
    // first -6. The check only asks for one op of each kind, in either order.
    expect(base_ops(a_c, c, p, false, false) == std::vector<uint8_t>{0, 1} ||
               base_ops(a_c, c, p, false, false) == std::vector<uint8_t>{1, 0},
           "no start flag: a valid path");
}

// --- whole route --------------------------------------------------------------------

struct Outcome {
    double score;
    // The end cell and its state say where the path stops; path_i and path_j give the cell where
    // it starts.
    int32_t end_i, end_j, end_state, path_i, path_j;
    std::vector<uint8_t> path;
    bool operator==(const Outcome& o) const {
        // The score is compared bit by bit, which is stricter than ==: 0.0 and -0.0 count as
        // different.
        return std::memcmp(&score, &o.score, sizeof score) == 0 && end_i == o.end_i &&
               end_j == o.end_j && end_state == o.end_state && path_i == o.path_i &&
               path_j == o.path_j && path == o.path;
    }
};

template <typename T, AlignMode M>
Outcome run(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, const AlignParams& p,
            Traceback traceback, int32_t cutoff, IsaLevel level, DpBufferT<T>* keep = nullptr) {
    // A caller that wants to look at the working memory afterwards passes its own buffer as keep;
    // otherwise a local one is used and freed on return.
    FullAligner<T, kAffine, M> e{};
    e.traceback = traceback;
    e.hb_cutoff = cutoff;
    e.isa_level = level;
    e.set_problem(a.data(), a.size(), b.data(), b.size(), p);
    DpBufferT<T> buf;
    DpBufferT<T>& use = keep != nullptr ? *keep : buf;
    e.compute_viterbi(use);
    return Outcome{e.score, e.end_i, e.end_j, e.end_state, e.path_i, e.path_j, e.path};
}

// Global optimum of a[r0..r1) against b[c0..c1) by the pointers route.
double rectangle_optimum(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                         const AlignParams& p, int32_t r0, int32_t r1, int32_t c0, int32_t c1) {
    // The rectangle becomes a problem of its own and is aligned globally, so the score belongs to
    // paths that run from its first corner to its last.
    const std::vector<uint8_t> sub_a(a.begin() + r0, a.begin() + r1);
    const std::vector<uint8_t> sub_b(b.begin() + c0, b.begin() + c1);
    return run<double, kGlobal>(sub_a, sub_b, p, kPointers, 1, IsaLevel::scalar_fallback).score;
}

// End cell: the pointers route's (first best cell in row-major order).
// Start cell: among the starts of the best paths into the end cell, the
// fewest rows back, then the fewest columns.
void check_local_frame(std::mt19937& rng) {
    // The sequences have at most 12 and 10 letters because the reference aligns one rectangle
    // after another until it finds the start. Cutoffs of 1 and 2 make the route divide even such
    // small blocks.
    for (int trial = 0; trial < 150; ++trial) {
        const std::vector<uint8_t> a = random_codes(rng, 3 + static_cast<int>(rng() % 10));
        const std::vector<uint8_t> b = random_codes(rng, 1 + static_cast<int>(rng() % 10));
        const AlignParams p = integer_params(rng);
        const Outcome want = run<double, kLocal>(a, b, p, kPointers, 1, IsaLevel::scalar_fallback);
        for (const int32_t cutoff : {1, 2}) {
            const Outcome got = run<double, kLocal>(a, b, p, kExact, cutoff, IsaLevel::scalar_fallback);
            bool ok = got.score == want.score && got.end_i == want.end_i &&
                      got.end_j == want.end_j;
            // A positive score needs at least one pair, as gap costs are never negative here, so
            // the search can begin one row and one column back. A score of 0 means the empty
            // alignment, reported at cell (0, 0) in state 0.
            if (want.score > 0) {
                int32_t start_i = -1, start_j = -1;
                // Both loops stop once start_i is set, so the first hit wins: fewest rows, then
                // fewest columns. With the end at (5, 4), a hit 2 rows and 3 columns back gives
                // the start (3, 1).
                for (int32_t back_i = 1; back_i <= want.end_i && start_i < 0; ++back_i)
                    for (int32_t back_j = 1; back_j <= want.end_j && start_i < 0; ++back_j)
                        if (rectangle_optimum(a, b, p, want.end_i - back_i, want.end_i,
                                              want.end_j - back_j, want.end_j) == want.score) {
                            start_i = want.end_i - back_i;
                            start_j = want.end_j - back_j;
                        }
                ok = ok && got.path_i == start_i && got.path_j == start_j;
            } else {
                ok = ok && got.end_i == 0 && got.end_j == 0 && got.path.empty() &&
                     got.end_state == 0;
            }
            expect(ok, "local frame: end cell, start cell and score (trial " +
                           std::to_string(trial) + ", cutoff " + std::to_string(cutoff) + ")");
        }
    }
}

void check_edge_routes() {
    const AlignParams p = dna_params(2, -1, 2, 1);
    const std::vector<uint8_t> a{0, 1, 2, 3, 0};
    const std::vector<uint8_t> none;
    // The five letters form one gap, so the open cost is paid once: -(2 + 5) = -7. The end state
    // is 1, that is X.
    const Outcome column = run<float, kGlobal>(a, none, p, kExact, 1, IsaLevel::scalar_fallback);
    expect(column.path == std::vector<uint8_t>(5, 1) && column.score == -(2.0 + 5 * 1.0) &&
               column.end_state == 1 && column.end_i == 5 && column.end_j == 0,
           "B empty: five vertical ops in one run");
    const Outcome local = run<double, kLocal>(a, none, p, kPrefixMax, 1, IsaLevel::scalar_fallback);
    expect(local.score == 0 && local.path.empty() && local.end_i == 0 && local.end_state == 0,
           "local, B empty: the empty alignment");
}

// The route keeps no table of the whole matrix: only rows of the block
// width and one base block of at most hb_cutoff rows.
void check_memory(std::mt19937& rng) {
    const std::vector<uint8_t> a = random_codes(rng, 300);
    const std::vector<uint8_t> b = random_codes(rng, 280);
    const AlignParams p = integer_params(rng);
    // The buffer is new, so its sizes afterwards show what this one run allocated. The pointers
    // run below must not share it, as it would grow the tables that have to stay empty.
    DpBufferT<double> buf;
    const Outcome got = run<double, kGlobal>(a, b, p, kExact, 16, IsaLevel::scalar_fallback, &buf);
    const Outcome want = run<double, kGlobal>(a, b, p, kPointers, 16, IsaLevel::scalar_fallback);
    expect(got.score == want.score, "300 x 280: the optimum");
    expect(buf.ptr_m.size() == 0 && buf.m_table.size() == 0 && buf.roll_0.size() == 0,
           "no pointer planes, score planes or pointer-fill rows");
    // With a cutoff of 16 a base block has 17 rows counting row 0, so three planes take at most 3
    // * 17 * 281 = 14331 bytes. Planes for the whole matrix would take 3 * 301 * 281 = 253743.
    expect(buf.base_ptr.size() <= 3u * 17u * 281u && buf.work_0.size() <= 281u &&
               buf.half_m.size() <= 281u && buf.rev_y.size() <= 281u,
           "rows of at most n + 1 values and one base block of at most 17 rows");
}

// --- kernel table ---------------------------------------------------------------------

// Calls of each slot, by precision (0 float, 1 double) and, for the half
// passes, by kind (0 exact, 1 prefix max).
int half_pass_calls[2][2] = {};
int base_case_calls[2] = {};
int locate_calls[2] = {};

template <typename T>
constexpr int kPrecision = std::is_same_v<T, double> ? 1 : 0;

int total_calls() {
    int total = 0;
    for (int t = 0; t < 2; ++t)
        total += half_pass_calls[t][0] + half_pass_calls[t][1] + base_case_calls[t] + locate_calls[t];
    return total;
}

// Here kPrefixMax is the template's own bool and hides the Traceback constant of the same name.
// The kind is a template argument because a kernel takes only the block's record. The work is left
// to the scalar pass, so results must stay identical.
template <typename T, bool kPrefixMax>
void half_pass_stand_in(HbBlockArgs<T>* args) {
    ++half_pass_calls[kPrecision<T>][kPrefixMax ? 1 : 0];
    hb_half_pass_scalar(args, kPrefixMax);
}

template <typename T>
void locate_stand_in(HbBlockArgs<T>* args) {
    ++locate_calls[kPrecision<T>];
    hb_locate_best_cell_scalar(args);
}

// The scalar base case, its planes then rewritten in the striped layout
// with three lanes (cells beyond the block filled with a byte no walk may
// read).
template <typename T>
void base_case_stand_in(HbBlockArgs<T>* args) {
    ++base_case_calls[kPrecision<T>];
    hb_base_case_scalar(args);
    const int64_t h = args->n_rows;
    const int64_t w = args->n_cols;
    const int32_t lanes = 3;
    // Rounded up so that the lanes cover the width, with one more group per row for column 0. For
    // w = 7 the segment length is 3 and a row takes 3 * (3 + 1) = 12 bytes.
    const int32_t seg_len = static_cast<int32_t>((w + lanes - 1) / lanes);
    const int64_t row_bytes = lanes * (static_cast<int64_t>(seg_len) + 1);
    // A copy is needed because the new layout is written over the same buffer. Only the bytes of
    // this block are taken, as the buffer may be larger.
    const std::vector<uint8_t> rowwise(args->buf->base_ptr.begin(),
                                       args->buf->base_ptr.begin() + 3 * (h + 1) * (w + 1));
    HugeVector<uint8_t>& out = args->buf->base_ptr;
    if (out.size() < static_cast<std::size_t>(3 * (h + 1) * row_bytes))
        out.resize(static_cast<std::size_t>(3 * (h + 1) * row_bytes));
    std::fill(out.begin(), out.end(), uint8_t{9});
    for (int64_t plane = 0; plane < 3; ++plane)
        for (int64_t i = 0; i <= h; ++i)
            for (int64_t j = 0; j <= w; ++j) {
                // Column j goes to lane (j - 1) / seg_len, at position (j - 1) % seg_len within
                // it. For w = 7, column 5 lands at 3 * 2 + 1 = 7. With w = 0 the segment length is
                // 0, but only column 0 is visited, so nothing is divided by it.
                const int64_t at = j == 0 ? 0 : lanes * ((j - 1) % seg_len + 1) + (j - 1) / seg_len;
                out[static_cast<std::size_t>(plane * (h + 1) * row_bytes + i * row_bytes + at)] =
                    rowwise[static_cast<std::size_t>(plane * (h + 1) * (w + 1) + i * (w + 1) + j)];
            }
    // These two fields tell the walk how the planes are laid out; left unset, the striped bytes
    // would be read as plain rows.
    args->seg_len = seg_len;
    args->lanes = lanes;
}

template <typename T, AlignMode M>
void check_kernel_dispatch(std::mt19937& rng) {
    for (int trial = 0; trial < 40; ++trial) {
        const std::vector<uint8_t> a = random_codes(rng, 2 + static_cast<int>(rng() % 30));
        const std::vector<uint8_t> b = random_codes(rng, static_cast<int>(rng() % 30));
        const AlignParams p = integer_params(rng);
        const int32_t cutoff = 1 + static_cast<int32_t>(rng() % 3);
        for (const Traceback traceback : {kExact, kPrefixMax}) {
            const Outcome scalar = run<T, M>(a, b, p, traceback, cutoff, IsaLevel::scalar_fallback);
            const Outcome kernels = run<T, M>(a, b, p, traceback, cutoff, IsaLevel::sse2);
            expect(scalar == kernels, "stand-in kernels give the scalar route's path and score");
        }
    }
}

void check_with_stand_in_kernels(std::mt19937& rng) {
    IsaKernels hirschberg_only{};
    hirschberg_only.hb_half_pass_exact_d = &half_pass_stand_in<double, false>;
    hirschberg_only.hb_half_pass_exact_f = &half_pass_stand_in<float, false>;
    hirschberg_only.hb_half_pass_pmax_d = &half_pass_stand_in<double, true>;
    hirschberg_only.hb_half_pass_pmax_f = &half_pass_stand_in<float, true>;
    hirschberg_only.hb_base_case_pointers_d = &base_case_stand_in<double>;
    hirschberg_only.hb_base_case_pointers_f = &base_case_stand_in<float>;
    hirschberg_only.hb_locate_best_cell_d = &locate_stand_in<double>;
    hirschberg_only.hb_locate_best_cell_f = &locate_stand_in<float>;
    hirschberg_only.block_width = 256;
    hirschberg_only.interpair_lanes = 2;
    register_isa_kernels(IsaLevel::sse2, hirschberg_only);
    check_kernel_dispatch<double, kGlobal>(rng);
    check_kernel_dispatch<double, kLocal>(rng);
    check_kernel_dispatch<float, kGlobal>(rng);
    check_kernel_dispatch<float, kLocal>(rng);
    // The counters add up over the four calls above, which together have to reach both precisions
    // and both kinds of half pass.
    bool every_slot = true;
    for (int t = 0; t < 2; ++t)
        every_slot = every_slot && half_pass_calls[t][0] > 0 && half_pass_calls[t][1] > 0 &&
                     base_case_calls[t] > 0 && locate_calls[t] > 0;
    expect(every_slot, "every Hirschberg slot is called when filled");
    const int before = total_calls();
    const std::vector<uint8_t> a{0, 1, 2, 3, 0, 1};
    // The table is still filled at this point, so unchanged counters show that the level alone
    // keeps the run away from it.
    run<double, kLocal>(a, a, dna_params(2, -1, 1, 1), kExact, 1, IsaLevel::scalar_fallback);
    expect(total_calls() == before, "scalar_fallback never consults the table");
}

}  // namespace

int main() {
    // The fixed seed repeats the same cases on each run. The checks share one generator, so an
    // added draw or a changed order gives the later checks different inputs.
    std::mt19937 rng(20240731);
    check_half_passes<double>(rng);
    check_half_passes<float>(rng);
    check_base_case();
    check_local_frame(rng);
    check_edge_routes();
    check_memory(rng);
    // Last: it fills the kernel table.
    check_with_stand_in_kernels(rng);
    return check::finish("test_hirschberg");
}
