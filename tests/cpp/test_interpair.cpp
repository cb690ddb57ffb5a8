// The interpair fill of every level this processor runs, lane by lane
// against the scalar affine fill of each lane's problem alone (global and
// local, different len_a per lane, alphabets of 1 to 8 letters, local best
// cells).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "check.h"
#include "engine/core/dp_buffer.h"
#include "engine/core/full_aligner.h"
#include "engine/isa/isa_level.h"
#include "engine/isa/kernel_table.h"
#include "fixtures.h"
#include "module/align_params.h"
#include "module/alphabet.h"

using namespace tavelo;
using check::expect;
using fixtures::kAffine;
using fixtures::kGlobal;
using fixtures::kLocal;
using fixtures::kScores;

namespace {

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

// One call of a level's kernel over `as` (one A per lane) and `bs`, every
// cell of every lane in rows 0..len_a of its lane against the scalar fill,
// and in local mode the lane's best cell against the scalar end cell.
template <AlignMode M>
void check_lanes(int32_t level, const std::vector<Codes>& as, const std::vector<Codes>& bs,
                 const AlignParams& p, const std::string& what) {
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
    entry.interpair_fill(&args);
    for (int32_t l = 0; l < lanes; ++l) {
        DpBufferT<double> scalar_buf;
        const auto engine = scalar_fill<M>(as[l], bs[l], p, scalar_buf);
        bool same = true;
        for (int64_t i = 0; i <= len_a[l]; ++i)
            for (int64_t j = 0; j <= n; ++j) {
                const std::size_t at = static_cast<std::size_t>((i * (n + 1) + j) * lanes + l);
                const std::size_t row_at = static_cast<std::size_t>(i * (n + 1) + j);
                same = same && buf.m_table[at] == scalar_buf.m_table[row_at] &&
                       buf.x_table[at] == scalar_buf.x_table[row_at] &&
                       buf.y_table[at] == scalar_buf.y_table[row_at];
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
        for (const int32_t n : {0, 1, 7, 23}) {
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

}  // namespace

int main() {
    std::mt19937 rng(20261214);
    for (const IsaLevel level : detect_isa_levels()) {
        check_random_groups<kGlobal>(kernel_table_index(level), rng);
        check_random_groups<kLocal>(kernel_table_index(level), rng);
    }
    return check::finish("test_interpair");
}
