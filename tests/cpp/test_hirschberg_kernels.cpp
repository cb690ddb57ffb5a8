// The Hirschberg block kernels of the kernel table, called directly at every
// level this processor runs, against the engine's scalar block passes on the
// same records: the half passes' out rows (exact and prefix-max), the base
// case's end values and pointer bytes (read through the reported striped
// layout), and the best-cell search's value and cell; forward and reverse
// passes, blocks with zero rows or columns, widths beside every lane count,
// starts in X, the rows a half pass keeps on its way for nested blocks, and
// whole-number costs just inside and just outside the bound of the half
// passes' int32 lanes.
// A float search over a block wider than 2^24 columns reports a column float
// cannot hold. Linked with the kernel units and their registration.

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "check.h"
#include "engine/core/dp_buffer.h"
#include "engine/hirschberg/hirschberg_block.h"
#include "engine/isa/isa_level.h"
#include "engine/isa/kernel_table.h"
#include "fixtures.h"

namespace {

using namespace tavelo;
using namespace fixtures;
using check::expect;

const char* const kLevelNames[] = {"sse2", "avx2", "avx512"};

enum class Pass { exact, prefix_max, base_case, locate };

template <typename T>
HbKernel<T> slot(int32_t level, Pass pass) {
    const IsaKernels* k = &isa_kernel_table[level];
    switch (pass) {
        case Pass::exact: return hb_half_pass_slot<T>(k, false);
        case Pass::prefix_max: return hb_half_pass_slot<T>(k, true);
        case Pass::base_case: return hb_base_case_slot<T>(k);
        case Pass::locate: return hb_locate_slot<T>(k);
    }
    return nullptr;
}

// Equal values, -infinity included; the sign of a zero is not fixed.
template <typename T>
bool same_value(T x, T y) {
    return x == y || (std::isnan(x) && std::isnan(y));
}

// A block of n_rows x n_cols inside sequences of n_rows + 3 and n_cols + 5
// letters, forward from an inner corner or in reverse from the opposite one.
template <typename T>
struct Block {
    std::vector<uint8_t> a, b;
    std::vector<T> subst;
    HbBlockArgs<T> args{};

    Block(std::mt19937& rng, const AlignParams& p, int32_t n_rows, int32_t n_cols, bool reverse,
          int32_t flag)
        : a(random_codes(rng, n_rows + 3)),
          b(random_codes(rng, n_cols + 5)),
          subst(p.matrix.begin(), p.matrix.end()) {
        args.a = a.data();
        args.b = b.data();
        args.subst = subst.data();
        args.k = 4;
        args.gap_open_a = static_cast<T>(p.gap_open_a);
        args.gap_extend_a = static_cast<T>(p.gap_extend_a);
        args.gap_open_b = static_cast<T>(p.gap_open_b);
        args.gap_extend_b = static_cast<T>(p.gap_extend_b);
        args.a_start = reverse ? n_rows + 1 : 2;
        args.a_step = reverse ? -1 : 1;
        args.b_start = reverse ? n_cols + 2 : 3;
        args.b_step = reverse ? -1 : 1;
        args.n_rows = n_rows;
        args.n_cols = n_cols;
        args.flag = flag;
    }
};

template <typename T>
void check_half_pass(int32_t level, bool prefix_max, const Block<T>& block,
                     const std::string& what) {
    const auto width = static_cast<std::size_t>(block.args.n_cols) + 1;
    std::vector<T> want[3] = {std::vector<T>(width), std::vector<T>(width),
                              std::vector<T>(width)};
    std::vector<T> got[3] = {std::vector<T>(width, T(7)), std::vector<T>(width, T(7)),
                             std::vector<T>(width, T(7))};
    DpBufferT<T> scalar_buf, kernel_buf;
    HbBlockArgs<T> scalar = block.args;
    scalar.buf = &scalar_buf;
    scalar.out_m = want[0].data();
    scalar.out_x = want[1].data();
    scalar.out_y = want[2].data();
    hb_half_pass_scalar(&scalar, prefix_max);
    HbBlockArgs<T> args = block.args;
    args.buf = &kernel_buf;
    args.out_m = got[0].data();
    args.out_x = got[1].data();
    args.out_y = got[2].data();
    slot<T>(level, prefix_max ? Pass::prefix_max : Pass::exact)(&args);
    bool same = true;
    for (int32_t s = 0; s < 3; ++s)
        for (std::size_t u = 0; u < width; ++u) same = same && same_value(got[s][u], want[s][u]);
    expect(same, what + ": the out rows are the scalar pass's");
    if (block.args.n_rows == 0)
        expect(kernel_buf.work_0.size() == 0 && kernel_buf.hb_profile.size() == 0,
               what + ": a pass of row 0 only grows nothing");
}

// Rows kept on the way (first, middle and last row): each holds what a pass
// of the same block stopping at that row leaves in its out rows, also over
// the first columns only (the nested blocks of the engine's recursion), and
// the kept rows change nothing in the pass's own out rows. level -1: the
// scalar pass.
template <typename T>
void check_taps(int32_t level, bool prefix_max, const Block<T>& block, const std::string& what) {
    const int32_t h = block.args.n_rows;
    const int32_t w = block.args.n_cols;
    if (h == 0) return;
    std::vector<int32_t> rows = {1};
    if ((h + 1) / 2 > rows.back()) rows.push_back((h + 1) / 2);
    if (h > rows.back()) rows.push_back(h);
    const auto width = static_cast<std::size_t>(w) + 1;
    std::vector<std::vector<T>> kept(3 * rows.size(), std::vector<T>(width, T(7)));
    std::vector<HbRowTap<T>> taps;
    for (std::size_t r = 0; r < rows.size(); ++r)
        taps.push_back(HbRowTap<T>{rows[r], kept[3 * r].data(), kept[3 * r + 1].data(),
                                   kept[3 * r + 2].data()});
    auto run = [&](HbBlockArgs<T> args, std::vector<T> (&out)[3], bool with_taps,
                   bool scalar) {
        DpBufferT<T> buf;
        args.buf = &buf;
        args.out_m = out[0].data();
        args.out_x = out[1].data();
        args.out_y = out[2].data();
        if (with_taps) {
            args.taps = taps.data();
            args.n_taps = static_cast<int32_t>(taps.size());
        }
        if (scalar)
            hb_half_pass_scalar(&args, prefix_max);
        else
            slot<T>(level, prefix_max ? Pass::prefix_max : Pass::exact)(&args);
    };
    std::vector<T> whole[3] = {std::vector<T>(width), std::vector<T>(width),
                               std::vector<T>(width)};
    std::vector<T> with_taps[3] = {std::vector<T>(width), std::vector<T>(width),
                                   std::vector<T>(width)};
    run(block.args, whole, false, true);
    run(block.args, with_taps, true, level < 0);
    bool same = true;
    for (int32_t s = 0; s < 3; ++s)
        for (std::size_t u = 0; u < width; ++u)
            same = same && same_value(with_taps[s][u], whole[s][u]);
    expect(same, what + ": keeping rows leaves the out rows alone");
    for (const int32_t narrow : {w, w - w / 3}) {
        for (std::size_t r = 0; r < rows.size(); ++r) {
            HbBlockArgs<T> shorter = block.args;
            shorter.n_rows = rows[r];
            shorter.n_cols = narrow;
            std::vector<T> want[3] = {std::vector<T>(width), std::vector<T>(width),
                                      std::vector<T>(width)};
            run(shorter, want, false, true);
            bool equal = true;
            for (int32_t s = 0; s < 3; ++s)
                for (int32_t u = 0; u <= narrow; ++u)
                    equal = equal && same_value(kept[3 * r + s][u], want[s][u]);
            expect(equal, what + ": the row kept at " + std::to_string(rows[r]) +
                              " is the pass stopping there, over " + std::to_string(narrow) +
                              " columns");
        }
    }
}

// The byte of cell (i, j) of a plane in the striped layout the kernel reports.
template <typename T>
int64_t striped_byte(const HbBlockArgs<T>& args, int64_t plane, int64_t i, int64_t j) {
    const int64_t lanes = args.lanes;
    const int64_t seg_len = args.seg_len;
    const int64_t row = lanes * (seg_len + 1);
    const int64_t at = j == 0 ? 0 : lanes * ((j - 1) % seg_len + 1) + (j - 1) / seg_len;
    return plane * (args.n_rows + int64_t{1}) * row + i * row + at;
}

// The pointer bytes of a base case, row-major like the scalar fill's
// (cells (i, j), 0 <= i <= n_rows, 0 <= j <= n_cols, plane after plane).
template <typename T>
std::vector<uint8_t> row_major_bytes(const HbBlockArgs<T>& args, const DpBufferT<T>& buf) {
    std::vector<uint8_t> bytes;
    for (int64_t p = 0; p < 3; ++p)
        for (int64_t i = 0; i <= args.n_rows; ++i)
            for (int64_t j = 0; j <= args.n_cols; ++j)
                bytes.push_back(args.lanes == 0
                                    ? buf.base_ptr[(p * (args.n_rows + int64_t{1}) + i) *
                                                       (args.n_cols + int64_t{1}) + j]
                                    : buf.base_ptr[striped_byte(args, p, i, j)]);
    return bytes;
}

// The base case at every level: the reported layout, the last cell's values
// (the scalar fill's), and the same pointer bytes at every level. The bytes
// are also the scalar fill's with whole-number parameters; otherwise a
// gap-in-A opening may name X where the scalar fill names M, when X exceeds
// M by less than the rounding of the subtracted costs.
template <typename T>
void check_base_case(const std::vector<IsaLevel>& levels, const Block<T>& block, bool whole,
                     const std::string& what) {
    DpBufferT<T> scalar_buf;
    HbBlockArgs<T> scalar = block.args;
    scalar.buf = &scalar_buf;
    hb_base_case_scalar(&scalar);
    const std::vector<uint8_t> want = row_major_bytes(scalar, scalar_buf);
    std::vector<uint8_t> first;
    for (const IsaLevel isa : levels) {
        const int32_t level = kernel_table_index(isa);
        const std::string case_name = std::string(kLevelNames[level]) + " " + what;
        DpBufferT<T> kernel_buf;
        HbBlockArgs<T> args = block.args;
        args.buf = &kernel_buf;
        slot<T>(level, Pass::base_case)(&args);
        // Lanes of T, or int32 lanes (as many as float's) for whole-number
        // costs within the exact bound.
        const int32_t lanes = std::is_same_v<T, double> ? (2 << level) : (4 << level);
        const int32_t whole_lanes = 4 << level;
        expect((args.lanes == lanes || args.lanes == whole_lanes) &&
                   args.seg_len == (args.n_cols + args.lanes - 1) / args.lanes,
               case_name + ": the layout is reported");
        expect(same_value(args.end_m, scalar.end_m) && same_value(args.end_x, scalar.end_x) &&
                   same_value(args.end_y, scalar.end_y),
               case_name + ": the last cell's values are the scalar fill's");
        const std::vector<uint8_t> got = row_major_bytes(args, kernel_buf);
        if (whole) expect(got == want, case_name + ": the pointer bytes are the scalar fill's");
        if (first.empty()) first = got;
        expect(got == first, case_name + ": the pointer bytes are the same at every level");
    }
}

template <typename T>
void check_locate(int32_t level, const Block<T>& block, const std::string& what) {
    DpBufferT<T> scalar_buf, kernel_buf;
    HbBlockArgs<T> scalar = block.args;
    scalar.buf = &scalar_buf;
    hb_locate_best_cell_scalar(&scalar);
    HbBlockArgs<T> args = block.args;
    args.buf = &kernel_buf;
    args.best = T(5);
    args.best_row = args.best_col = 9;
    slot<T>(level, Pass::locate)(&args);
    expect(args.best == scalar.best && args.best_row == scalar.best_row &&
               args.best_col == scalar.best_col,
           what + ": the best cell is the scalar search's");
    if (block.args.n_rows == 0 || block.args.n_cols == 0)
        expect(kernel_buf.work_0.size() == 0 && args.best == T(0) && args.best_row == 0 &&
                   args.best_col == 0,
               what + ": an empty block reports (0, 0, 0) and grows nothing");
}

// The largest substitution magnitude with which whole-number costs summing
// to `costs` keep a block of h x w on int32 lanes: (h + w + 4) x (that
// magnitude + costs) within 2^27 (double) or 2^22 (float).
template <typename T>
int64_t whole_bound_score(int32_t h, int32_t w, int64_t costs) {
    const int64_t limit = std::is_same_v<T, double> ? int64_t{1} << 27 : int64_t{1} << 22;
    return limit / (int64_t{h} + w + 4) - costs;
}

template <typename T>
void check_level(int32_t level, std::mt19937& rng) {
    const std::string name = std::string(kLevelNames[level]) +
                             (std::is_same_v<T, double> ? " double" : " float");
    const int32_t widths[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 64, 101};
    const int32_t heights[] = {0, 1, 2, 9, 40};
    for (const int32_t w : widths)
        for (const int32_t h : heights)
            for (const bool reverse : {false, true})
                for (const int32_t flag : {0, 1}) {
                    // Fractional costs (the first: some rewarded; the
                    // second: plain costs, which the exact pass runs on
                    // compact rows), whole numbers (with a zero extend),
                    // rewarded gaps (long runs across every lane), and
                    // whole numbers the half passes run on int32 lanes:
                    // small ones, then scores at the largest magnitude the
                    // bound allows for this block and one above it (back
                    // in T).
                    const int64_t largest = whole_bound_score<T>(h, w, 3 + 1 + 2 + 1);
                    const double edge = static_cast<double>(largest);
                    const AlignParams params[] = {
                        real_params(rng, -1.0), real_params(rng), fixed_params(2, -3, 1, 0, 2, 1),
                        fixed_params(1, -1, 2, -1, 1, -1), fixed_params(3, -2, 2, 1, 4, 0),
                        fixed_params(2, -3, 3, 1, 2, 1), fixed_params(edge, -edge, 3, 1, 2, 1),
                        fixed_params(edge + 1, -edge - 1, 3, 1, 2, 1)};
                    for (const AlignParams& p : params) {
                        const Block<T> block(rng, p, h, w, reverse, flag);
                        const std::string what = name + " h=" + std::to_string(h) +
                                                 " w=" + std::to_string(w) +
                                                 (reverse ? " reverse" : " forward") +
                                                 " flag=" + std::to_string(flag);
                        check_half_pass<T>(level, false, block, what + " exact");
                        check_half_pass<T>(level, true, block, what + " prefix-max");
                        check_taps<T>(level, false, block, what + " exact kept rows");
                        check_taps<T>(level, true, block, what + " prefix-max kept rows");
                        if (level == 0) {
                            check_taps<T>(-1, false, block, what + " scalar exact kept rows");
                            check_taps<T>(-1, true, block, what + " scalar prefix-max kept rows");
                        }
                        if (!reverse && level == 0)
                            check_base_case<T>(detect_isa_levels(), block, &p - params >= 2,
                                               what + " base case");
                        check_locate<T>(level, block, what + " locate");
                    }
                }
}

// A block of two rows (C, C) and 2^24 + 64 columns (A but one C, at column
// 2^24 + 21, which float cannot hold: it rounds to 2^24 + 20): the float
// search still reports that column. Needs about 0.7 GB.
void check_wide_float_locate(int32_t level) {
    const int32_t width = (int32_t{1} << 24) + 64;
    const int32_t match_column = (int32_t{1} << 24) + 21;
    const std::vector<uint8_t> a = {1, 1};
    std::vector<uint8_t> b(static_cast<std::size_t>(width), 0);
    b[static_cast<std::size_t>(match_column - 1)] = 1;
    const std::vector<float> subst = {-1, -1, -1, -1, -1, 5, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    DpBufferT<float> buf;
    HbBlockArgs<float> args{};
    args.a = a.data();
    args.b = b.data();
    args.subst = subst.data();
    args.k = 4;
    args.gap_open_a = args.gap_open_b = 10.0f;
    args.gap_extend_a = args.gap_extend_b = 10.0f;
    args.a_step = args.b_step = 1;
    args.n_rows = 2;
    args.n_cols = width;
    args.flag = 1;
    args.buf = &buf;
    slot<float>(level, Pass::locate)(&args);
    static_assert(static_cast<int32_t>(static_cast<float>(match_column)) != match_column,
                  "the wide column is not a float");
    expect(args.best == 5.0f && args.best_row == 1 && args.best_col == match_column,
           std::string(kLevelNames[level]) +
               " float: a block wider than 2^24 columns reports the exact column");
}

void check_registration() {
    for (int32_t level = 0; level < kIsaTableEntries; ++level)
        for (const Pass pass : {Pass::exact, Pass::prefix_max, Pass::base_case, Pass::locate})
            expect(slot<double>(level, pass) != nullptr && slot<float>(level, pass) != nullptr,
                   std::string(kLevelNames[level]) + ": the Hirschberg kernels are registered");
}

}  // namespace

int main() {
    std::mt19937 rng(20261214);
    check_registration();
    const std::vector<IsaLevel> levels = detect_isa_levels();
    for (const IsaLevel level : levels) {
        check_level<double>(kernel_table_index(level), rng);
        check_level<float>(kernel_table_index(level), rng);
    }
    if (!levels.empty()) check_wide_float_locate(kernel_table_index(levels.back()));
    return check::finish("test_hirschberg_kernels");
}
