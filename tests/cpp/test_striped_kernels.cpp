// The striped fills of the kernel table, called directly at every level this
// processor runs: their registration, the cells and pointer bytes they leave
// (compared, cell by cell through the striped index, with the scalar fills'
// row-wise tables), the layout they report, and the growth of the buffer
// members they use; the score-only fill's results and the marks the engine
// sets after it. Linked with the kernel units and their registration.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "check.h"
#include "engine/core/dp_buffer.h"
#include "engine/core/full_aligner.h"
#include "engine/isa/isa_level.h"
#include "engine/isa/kernel_table.h"
#include "fixtures.h"

namespace {

using namespace tavelo;
using namespace fixtures;
using check::expect;

const char* const kLevelNames[] = {"sse2", "avx2", "avx512"};

template <typename T>
const char* precision_name() {
    return std::is_same_v<T, double> ? "double" : "float";
}

// Values of T per vector at each level.
template <typename T>
int32_t lanes_of(int32_t level) {
    const int32_t doubles = int32_t{2} << level;
    return std::is_same_v<T, double> ? doubles : 2 * doubles;
}

template <typename T>
using StripedSlot = void (*)(StripedFillArgs<T>*);

template <typename T>
StripedSlot<T> slot(int32_t level, bool pointers) {
    const IsaKernels& k = isa_kernel_table[level];
    if constexpr (std::is_same_v<T, double>)
        return pointers ? k.striped_fill_pointers_d : k.striped_fill_scores_d;
    else
        return pointers ? k.striped_fill_pointers_f : k.striped_fill_scores_f;
}

template <typename T>
StripedSlot<T> score_only_slot(int32_t level) {
    const IsaKernels& k = isa_kernel_table[level];
    if constexpr (std::is_same_v<T, double>)
        return k.striped_fill_score_only_d;
    else
        return k.striped_fill_score_only_f;
}

// One striped fill of (a, b) under p into buf.
template <typename T>
StripedFillArgs<T> run_fill(StripedSlot<T> fill, bool local, const std::vector<uint8_t>& a,
                            const std::vector<uint8_t>& b, const std::vector<T>& subst,
                            const AlignParams& p, DpBufferT<T>& buf) {
    StripedFillArgs<T> args{};
    args.a = a.data();
    args.len_a = static_cast<int32_t>(a.size());
    args.b = b.data();
    args.len_b = static_cast<int32_t>(b.size());
    args.subst = subst.data();
    args.k = 4;
    args.gap_open_a = static_cast<T>(p.gap_open_a);
    args.gap_extend_a = static_cast<T>(p.gap_extend_a);
    args.gap_open_b = static_cast<T>(p.gap_open_b);
    args.gap_extend_b = static_cast<T>(p.gap_extend_b);
    args.local = local ? 1 : 0;
    args.buf = &buf;
    fill(&args);
    return args;
}

// The scores (pointers false) or pointers fill of a level.
template <typename T>
StripedFillArgs<T> run_kernel(int32_t level, bool pointers, bool local,
                              const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                              const std::vector<T>& subst, const AlignParams& p,
                              DpBufferT<T>& buf) {
    return run_fill<T>(slot<T>(level, pointers), local, a, b, subst, p, buf);
}

// The scalar fill of the same problem (row-wise tables).
template <typename T, AlignMode M>
FullAligner<T, kAffine, M> run_scalar(bool pointers, const std::vector<uint8_t>& a,
                                      const std::vector<uint8_t>& b, const AlignParams& p,
                                      DpBufferT<T>& buf) {
    FullAligner<T, kAffine, M> engine{};
    engine.isa_level = IsaLevel::scalar_fallback;
    engine.traceback = pointers ? kPointers : kScores;
    engine.set_problem(a.data(), a.size(), b.data(), b.size(), p);
    engine.compute_viterbi(buf);
    return engine;
}

// Element of cell (i, j) in a striped table with the reported layout.
template <typename T>
int64_t striped_index(const StripedFillArgs<T>& args, int64_t i, int64_t j) {
    const int64_t lanes = args.lanes;
    const int64_t seg_len = args.seg_len;
    const int64_t row = i * lanes * (seg_len + 1);
    if (j == 0) return row;
    return row + lanes * ((j - 1) % seg_len + 1) + (j - 1) / seg_len;
}

template <typename T>
std::vector<T> subst_in(const AlignParams& p) {
    return std::vector<T>(p.matrix.begin(), p.matrix.end());
}

// Score, end cell, end state, layout, and every real cell's values (scores
// fill) or bytes (pointers fill) against the scalar fill.
template <typename T, AlignMode M>
void check_against_scalar(int32_t level, bool pointers, const std::vector<uint8_t>& a,
                          const std::vector<uint8_t>& b, const AlignParams& p,
                          const std::string& what) {
    constexpr bool local = M == kLocal;
    DpBufferT<T> scalar_buf;
    const auto engine = run_scalar<T, M>(pointers, a, b, p, scalar_buf);
    DpBufferT<T> buf;
    const std::vector<T> subst = subst_in<T>(p);
    const StripedFillArgs<T> args = run_kernel<T>(level, pointers, local, a, b, subst, p, buf);
    const int32_t lanes = lanes_of<T>(level);
    const int64_t m = static_cast<int64_t>(a.size());
    const int64_t n = static_cast<int64_t>(b.size());
    expect(same_bits(args.score, engine.score) && args.end_i == engine.end_i &&
               args.end_j == engine.end_j && args.end_state == engine.end_state,
           what + ": score, end cell and end state of the scalar fill");
    expect(args.striped == 1 && args.lanes == lanes && args.seg_len == (n + lanes - 1) / lanes,
           what + ": striped layout, lanes and seg_len = ceil(n / lanes)");
    bool same = true;
    for (int64_t i = 0; i <= m; ++i)
        for (int64_t j = 0; j <= n; ++j) {
            const int64_t at = striped_index(args, i, j);
            const int64_t row_at = i * (n + 1) + j;
            if (pointers) {
                same = same && buf.ptr_m[at] == scalar_buf.ptr_m[row_at] &&
                       buf.ptr_x[at] == scalar_buf.ptr_x[row_at] &&
                       buf.ptr_y[at] == scalar_buf.ptr_y[row_at];
            } else {
                // Equal values; the sign of a zero is not fixed.
                same = same && buf.m_table[at] == scalar_buf.m_table[row_at] &&
                       buf.x_table[at] == scalar_buf.x_table[row_at] &&
                       buf.y_table[at] == scalar_buf.y_table[row_at];
            }
        }
    expect(same, what + (pointers ? ": every pointer byte" : ": every cell value"));
}

// The score-only fill: the scalar fill's score, end cell and end state,
// with no plane of the problem's size grown.
template <typename T, AlignMode M>
void check_score_only(int32_t level, const std::vector<uint8_t>& a,
                      const std::vector<uint8_t>& b, const AlignParams& p,
                      const std::string& what) {
    DpBufferT<T> scalar_buf;
    const auto engine = run_scalar<T, M>(true, a, b, p, scalar_buf);
    DpBufferT<T> buf;
    const std::vector<T> subst = subst_in<T>(p);
    const StripedFillArgs<T> args =
        run_fill<T>(score_only_slot<T>(level), M == kLocal, a, b, subst, p, buf);
    expect(same_bits(args.score, engine.score) && args.end_i == engine.end_i &&
               args.end_j == engine.end_j && args.end_state == engine.end_state,
           what + ": score-only fill: score, end cell and end state of the scalar fill");
    expect(buf.ptr_m.empty() && buf.ptr_y.empty() && buf.m_table.empty() && buf.y_table.empty(),
           what + ": the score-only fill grows no plane");
}

template <typename T, AlignMode M>
void check_random_problems(int32_t level, std::mt19937& rng) {
    const int32_t lanes = lanes_of<T>(level);
    const int lengths[] = {0, 1, lanes - 1, lanes, lanes + 1, 2 * lanes, 3 * lanes, 37};
    for (const int n : lengths)
        for (const int m : {0, 1, 5, 23}) {
            const auto a = random_codes(rng, m);
            const auto b = random_codes(rng, n);
            // Whole numbers: the vector and scalar pointer fills compare
            // equal candidates, so every byte agrees.
            AlignParams p = real_params(rng);
            for (double& v : p.matrix) v = std::round(v * 2);
            p.gap_open_a = std::round(p.gap_open_a * 2);
            p.gap_extend_a = std::round(p.gap_extend_a);
            p.gap_open_b = std::round(p.gap_open_b * 2);
            p.gap_extend_b = std::round(p.gap_extend_b);
            const std::string what = std::string(kLevelNames[level]) + " " + precision_name<T>() +
                                     (M == kLocal ? " local" : " global") + " m=" +
                                     std::to_string(m) + " n=" + std::to_string(n);
            check_against_scalar<T, M>(level, true, a, b, p, what);
            check_against_scalar<T, M>(level, false, a, b, p, what);
            const AlignParams real = real_params(rng);
            check_against_scalar<T, M>(level, false, a, b, real, what + " real");
            check_score_only<T, M>(level, a, b, p, what);
            check_score_only<T, M>(level, a, b, real, what + " real");
        }
}

// X above M by less than the open cost can resolve: at cell (2, 1) M is 1
// and X the next value above 1; both open candidates of Y(2, 2) round to -4
// (gap_open_a 5, gap_extend_a 0). Y(2, 2) takes the opening; the scalar fill
// compares the rounded candidates (tie: M, byte 0), the vector fills compare
// M and X before subtracting (X, byte 1).
template <typename T>
void check_open_source_before_subtraction(int32_t level) {
    AlignParams p = fixed_params(-9, -9, 5, 0, 0, 0);
    const T above_one = std::nextafter(T(1), T(2));
    p.matrix[0 * 4 + 0] = static_cast<double>(above_one);  // A with A
    p.matrix[1 * 4 + 0] = 1.0;                              // C with A
    const std::vector<uint8_t> a{0, 1};                      // A C
    const std::vector<uint8_t> b{0, 2};                      // A G
    DpBufferT<T> scalar_buf;
    run_scalar<T, kGlobal>(true, a, b, p, scalar_buf);
    DpBufferT<T> buf;
    const std::vector<T> subst = subst_in<T>(p);
    const auto args = run_kernel<T>(level, true, false, a, b, subst, p, buf);
    const std::string what = std::string(kLevelNames[level]) + " " + precision_name<T>();
    expect(scalar_buf.ptr_y[2 * 3 + 2] == 0 && buf.ptr_y[striped_index(args, 2, 2)] == 1,
           what + ": the open source of Y is decided on M and X before subtraction");
}

// Local problem without a positive cell: every M byte is the start code.
template <typename T>
void check_local_start_bytes(int32_t level, std::mt19937& rng) {
    const AlignParams p = fixed_params(-1, -2, 0, 0.5, 1, 0);
    const auto a = random_codes(rng, 7);
    const auto b = random_codes(rng, 19);
    DpBufferT<T> buf;
    const std::vector<T> subst = subst_in<T>(p);
    const auto args = run_kernel<T>(level, true, true, a, b, subst, p, buf);
    bool starts = true;
    for (int64_t i = 0; i <= 7; ++i)
        for (int64_t j = 0; j <= 19; ++j) starts = starts && buf.ptr_m[striped_index(args, i, j)] == 3;
    expect(starts && args.score == 0 && args.end_i == 0 && args.end_j == 0 && args.end_state == 0,
           std::string(kLevelNames[level]) + " " + precision_name<T>() +
               ": local without a positive cell: score 0 at (0, 0), every M byte 3");
}

// Buffer members grow only, keyed on the first of a group; a smaller problem
// after a larger one finds every member at its size and gives the results of
// a fresh buffer.
template <typename T>
void check_buffer_growth(int32_t level, std::mt19937& rng) {
    const std::string what = std::string(kLevelNames[level]) + " " + precision_name<T>();
    const AlignParams p = real_params(rng);
    const std::vector<T> subst = subst_in<T>(p);
    const auto big_a = random_codes(rng, 60);
    const auto big_b = random_codes(rng, 75);
    const auto small_a = random_codes(rng, 9);
    const auto small_b = random_codes(rng, 5);
    const int64_t lanes = lanes_of<T>(level);
    const int64_t row = lanes * ((75 + lanes - 1) / lanes + 1);
    for (const bool pointers : {false, true}) {
        DpBufferT<T> buf;
        run_kernel<T>(level, pointers, false, big_a, big_b, subst, p, buf);
        const std::size_t plane = static_cast<std::size_t>(row * 61);
        if (pointers)
            expect(buf.ptr_m.size() == plane && buf.ptr_y.size() == plane &&
                       buf.roll_0.size() == static_cast<std::size_t>(row) &&
                       buf.roll_5.size() == static_cast<std::size_t>(row) && buf.m_table.empty(),
                   what + ": pointer planes and rolling rows of the pointers fill");
        else
            expect(buf.m_table.size() == plane && buf.y_table.size() == plane &&
                       buf.ptr_m.empty(),
                   what + ": score planes of the scores fill");
        const auto again = run_kernel<T>(level, pointers, true, small_a, small_b, subst, p, buf);
        expect(pointers ? buf.ptr_m.size() == plane && buf.ptr_x.size() == plane &&
                              buf.ptr_y.size() == plane &&
                              buf.roll_0.size() == static_cast<std::size_t>(row) &&
                              buf.roll_5.size() == static_cast<std::size_t>(row)
                        : buf.m_table.size() == plane && buf.x_table.size() == plane &&
                              buf.y_table.size() == plane,
               what + ": a smaller problem shrinks nothing");
        DpBufferT<T> fresh;
        const auto first = run_kernel<T>(level, pointers, true, small_a, small_b, subst, p, fresh);
        expect(same_bits(again.score, first.score) && again.end_i == first.end_i &&
                   again.end_j == first.end_j && again.end_state == first.end_state,
               what + ": a reused buffer gives the fresh buffer's result");
    }
}

void check_registration() {
    const uint32_t widths[] = {256, 64, 64};
    for (int32_t level = 0; level < kIsaTableEntries; ++level) {
        const IsaKernels& k = isa_kernel_table[level];
        expect(k.striped_fill_scores_d != nullptr && k.striped_fill_scores_f != nullptr &&
                   k.striped_fill_pointers_d != nullptr && k.striped_fill_pointers_f != nullptr &&
                   k.striped_fill_score_only_d != nullptr &&
                   k.striped_fill_score_only_f != nullptr,
               std::string(kLevelNames[level]) + ": the six striped fills are registered");
        expect(k.block_width == widths[level] && k.interpair_lanes == (int32_t{2} << level),
               std::string(kLevelNames[level]) + ": block width and double lanes");
    }
    // Distinct units: no level borrows another's entry points.
    expect(isa_kernel_table[0].striped_fill_pointers_f != isa_kernel_table[1].striped_fill_pointers_f &&
               isa_kernel_table[1].striped_fill_pointers_f !=
                   isa_kernel_table[2].striped_fill_pointers_f,
           "each level registers its own kernels");
}

// The engine's score-only step: at a vector level it keeps no table and
// says so (score_only set, no striped or pointer marks), refuses a hard
// gradient, and the next Viterbi step clears the mark; at scalar_fallback,
// and for a global problem beyond hb_cutoff rows (the linear-space
// traceback), it is the plain Viterbi step.
template <typename T>
void check_engine_score_step(IsaLevel level, std::mt19937& rng) {
    const std::string what = std::string(kLevelNames[kernel_table_index(level)]) + " " +
                             precision_name<T>() + " engine";
    const AlignParams p = real_params(rng);
    const auto a = random_codes(rng, 40);
    const auto b = random_codes(rng, 33);
    FullAligner<T, kAffine, kLocal> engine{};
    engine.isa_level = level;
    engine.set_problem(a.data(), a.size(), b.data(), b.size(), p);
    DpBufferT<T> buf;
    engine.compute_viterbi_score(buf);
    const double score = engine.score;
    expect(engine.score_only && !engine.striped && !engine.has_pointers && !engine.has_path &&
               buf.ptr_m.empty() && buf.m_table.empty(),
           what + ": the score-only step keeps no table and marks none");
    AlignParams grad = p;
    bool refused = false;
    try {
        engine.hard_grad(buf, grad);
    } catch (const std::logic_error&) {
        refused = true;
    }
    expect(refused, what + ": no hard gradient after the score-only step");
    engine.compute_viterbi(buf);
    expect(!engine.score_only && engine.has_pointers && same_bits(engine.score, score),
           what + ": the full step clears the mark, same score");

    FullAligner<T, kAffine, kLocal> scalar{};
    scalar.isa_level = IsaLevel::scalar_fallback;
    scalar.set_problem(a.data(), a.size(), b.data(), b.size(), p);
    DpBufferT<T> scalar_buf;
    scalar.compute_viterbi_score(scalar_buf);
    expect(!scalar.score_only && scalar.has_pointers && same_bits(scalar.score, score),
           what + ": scalar_fallback runs the plain step");

    FullAligner<T, kAffine, kGlobal> tall{};
    tall.isa_level = level;
    tall.traceback = Traceback::hirschberg;
    tall.hb_cutoff = 8;
    tall.set_problem(a.data(), a.size(), b.data(), b.size(), p);
    DpBufferT<T> tall_buf;
    tall.compute_viterbi_score(tall_buf);
    expect(!tall.score_only && tall.has_path,
           what + ": beyond hb_cutoff rows the linear-space traceback runs");
}

template <typename T>
void check_level(int32_t level, std::mt19937& rng) {
    check_random_problems<T, kGlobal>(level, rng);
    check_random_problems<T, kLocal>(level, rng);
    check_open_source_before_subtraction<T>(level);
    check_local_start_bytes<T>(level, rng);
    check_buffer_growth<T>(level, rng);
}

}  // namespace

int main() {
    std::mt19937 rng(20240917);
    check_registration();
    // Only the levels this processor runs; the others are registered all the
    // same (check_registration).
    for (const IsaLevel level : detect_isa_levels()) {
        check_level<double>(kernel_table_index(level), rng);
        check_level<float>(kernel_table_index(level), rng);
        check_engine_score_step<double>(level, rng);
        check_engine_score_step<float>(level, rng);
    }
    return check::finish("test_striped_kernels");
}
