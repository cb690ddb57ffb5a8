#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <vector>

#include "engine/core/full_aligner.h"
#include "engine/isa/kernel_buffers.h"
#include "engine/isa/kernel_table.h"
#include "engine/viterbi/affine_passes.h"
#include "engine/viterbi/exact_max.h"

namespace tavelo {

namespace {

constexpr uint8_t kOpM = 0;
constexpr uint8_t kOpX = 1;
constexpr uint8_t kOpY = 2;
constexpr uint8_t kNoOp = 3;

// Where a block's path crosses its middle row: column offset s from the
// block's first column and whether it crosses inside a vertical gap run.
struct Split {
    int32_t offset;
    bool gap;
};

// The best split of the middle row from the forward row F (offset t) and
// the reverse row R (offset w - t, the same column). A plain join adds the
// best state of each side; a gap join continues one vertical run across
// the row, whose open cost both sweeps subtracted, so it is added back
// once. (Under the end flag the reverse sweep charges no open to the run
// that reaches the last corner, so a gap join leaves that run unpaid, as
// every plain join that ends the run below the row does; a plain join of two
// X sides pays it once and, with a positive open cost, stays below the gap
// join of its column.) Strict comparisons keep the lowest column, and the
// plain join within a column.
template <typename T>
Split join_halves(const T* fwd_m, const T* fwd_x, const T* fwd_y, const T* rev_m,
                  const T* rev_x, const T* rev_y, int32_t w, T open_b) {
    constexpr T kFinite = std::numeric_limits<T>::max();
    T best = -std::numeric_limits<T>::infinity();
    Split split{0, false};
    for (int32_t t = 0; t <= w; ++t) {
        const int32_t r = w - t;
        const T v = exact_max(fwd_y[t], exact_max(fwd_x[t], fwd_m[t])) +
                    exact_max(rev_y[r], exact_max(rev_x[r], rev_m[r]));
        if (v > best) {
            best = v;
            split = Split{t, false};
        }
        // A run that cannot reach the row from one side (-infinity, NaN)
        // cannot cross it.
        if (fwd_x[t] >= -kFinite && rev_x[r] >= -kFinite) {
            const T u = (fwd_x[t] + rev_x[r]) + open_b;
            if (u > best) {
                best = u;
                split = Split{t, true};
            }
        }
    }
    return split;
}

// Sweep rows kept in the buffer's hb_taps for the blocks split from one
// block: `count` triples of rows (M, X, Y, `width` values each) from element
// `at`, triple j for the j-th block of a chain of nested blocks that share
// the sweep's first corner. The forward sweep over the upper half serves the
// upper block, its upper block and so on; the reverse sweep over the lower
// half the lower block, its lower block and so on. Each such block's own
// sweep from that corner would run the same recurrence over the same
// residues, a prefix of the columns, so its values are the kept ones.
struct TapChain {
    std::size_t at;
    int32_t count;
    std::size_t width;

    TapChain rest() const { return TapChain{at + 3 * width, count - 1, width}; }
    // M, X, Y of the chain's first kept row in `taps`.
    template <typename T>
    void first_rows(const T* taps, const T* (&rows)[3]) const {
        rows[0] = taps + at;
        rows[1] = rows[0] + width;
        rows[2] = rows[1] + width;
    }
    std::size_t end() const { return at + 3 * width * static_cast<std::size_t>(count); }
};

// How many nested blocks one sweep keeps rows for. Each kept row costs
// three rows of the sweep's width until its block is reached, so the deeper
// blocks of a chain, whose sweeps are small, run their own. Square
// 20,000-row problems, split near the middle column: with 1, about 1.5 MB
// kept, and the half sweeps cover 1.58 times the cells of the matrix; with
// 2, 3 MB for 1.51 (5,000 rows: 1.45 instead of 1.52); whole chains: 6 MB
// for 1.48; none: 1.97.
constexpr int32_t kKeptRowsPerSweep = 2;

// Middle rows of the nested blocks of a chain, as rows of the sweep that
// serves them (counted from its first row), nearest block first. Upper
// chain of the sweep over rows r0..mid: the block r0..mid, if it splits, at
// r0 + (mid - r0) / 2, then its upper block, and so on. Lower chain of the
// reverse sweep over mid..r1: mid..r1 at mid + (r1 - mid) / 2, counted back
// from the sweep's first row `rev_from` (see reverse_sweep_from), then its
// lower block, and so on.
struct ChainRows {
    int32_t rows[kKeptRowsPerSweep] = {};
    int32_t count = 0;
};

ChainRows upper_chain_rows(int32_t r0, int32_t mid, int32_t cutoff) {
    ChainRows chain;
    for (int32_t end = mid; end - r0 > cutoff && chain.count < kKeptRowsPerSweep;
         end = r0 + (end - r0) / 2)
        chain.rows[chain.count++] = (end - r0) / 2;
    return chain;
}

ChainRows lower_chain_rows(int32_t mid, int32_t r1, int32_t rev_from, int32_t cutoff) {
    ChainRows chain;
    for (int32_t start = mid; r1 - start > cutoff && chain.count < kKeptRowsPerSweep;
         start += (r1 - start) / 2) {
        // A sweep keeps rows after its first; a block whose middle row is
        // that first row (and every block below it) sweeps on its own.
        const int32_t row = rev_from - (start + (r1 - start) / 2);
        if (row < 1) break;
        chain.rows[chain.count++] = row;
    }
    return chain;
}

// The row a block's reverse sweep starts from. Under the end flag the
// block's path must reach its last corner (r1, c1) by a vertical step, in a
// run the next block goes on with. A sweep started in X at the corner itself
// would also let a diagonal or horizontal step end there, free of the open
// cost such a run then owes, and the join could take a split that only such
// a path reaches. So the sweep takes the vertical step as given and starts
// in X one row up, at (r1 - 1, c1): every path it values ends in that step,
// and every candidate of the join lacks the same costs (the step's extend
// and its run's open), which leaves the best split unchanged. A block that
// splits has at least two rows, so r1 - 1 is not above its middle row.
int32_t reverse_sweep_from(int32_t r1, bool end_flag) { return end_flag ? r1 - 1 : r1; }

// The tap records of a chain laid out in `taps` from element `at`, in the
// increasing row order of the sweep (so the farthest nested block first).
template <typename T>
int32_t chain_taps(const ChainRows& rows, T* taps, std::size_t at, std::size_t width,
                   HbRowTap<T>* out) {
    for (int32_t j = 0; j < rows.count; ++j) {
        T* const m = taps + at + 3 * width * static_cast<std::size_t>(j);
        out[rows.count - 1 - j] = HbRowTap<T>{rows.rows[j], m, m + width, m + 2 * width};
    }
    return rows.count;
}

template <typename T>
void grow_taps(DpBufferT<T>& buf, std::size_t elements) {
    if (buf.hb_taps.size() < elements) buf.hb_taps.resize(elements);
}

// The recursion of FullAligner::hirschberg_ over the block r0..r1 x c0..c1:
// `upper` holds the forward rows of the block that its caller kept (none
// when its count is 0), and elements of hb_taps from `top` on are free.
template <typename T, GapModel G, AlignMode M>
void split_blocks(FullAligner<T, G, M>& engine, DpBufferT<T>& table_buf, int32_t r0,
                  int32_t r1, int32_t c0, int32_t c1, bool start_flag, bool end_flag,
                  TapChain upper, std::size_t top) {
    static_assert(G == GapModel::affine, "the linear-space traceback is affine only");
    const T open_b = static_cast<T>(engine.params->gap_open_b);
    // The forward rows of this call's first block, if its caller kept them;
    // the reverse rows of the lower blocks, once the first block's reverse
    // sweep has kept them at `top` (every block of the loop ends at (r1, c1)
    // under the same end flag, so their reverse sweeps share a first row).
    TapChain given_fwd = upper;
    TapChain given_rev{top, 0, 0};
    std::size_t rev_end = top;
    HbRowTap<T> taps[kKeptRowsPerSweep];
    // Only the upper half of a split is a nested call; the lower half is
    // the next round of this loop, so the nesting depth is the number of
    // halvings, not the number of blocks.
    while (r1 - r0 > engine.hb_cutoff) {
        const int32_t w = c1 - c0;
        const auto width = static_cast<std::size_t>(w) + 1;
        for (HugeVector<T>* row :
             {&table_buf.work_0, &table_buf.work_1, &table_buf.work_2, &table_buf.work_3,
              &table_buf.work_4, &table_buf.work_5, &table_buf.rev_m, &table_buf.rev_x,
              &table_buf.rev_y, &table_buf.half_m, &table_buf.half_x, &table_buf.half_y})
            if (row->size() < width) row->resize(width);
        const int32_t mid = r0 + (r1 - r0) / 2;

        // Room first, pointers after: growing hb_taps moves it.
        const bool fwd_sweep = given_fwd.count == 0;
        const bool rev_sweep = given_rev.count == 0;
        const ChainRows upper_rows =
            fwd_sweep ? upper_chain_rows(r0, mid, engine.hb_cutoff) : ChainRows{};
        const int32_t rev_from = reverse_sweep_from(r1, end_flag);
        const ChainRows lower_rows =
            rev_sweep ? lower_chain_rows(mid, r1, rev_from, engine.hb_cutoff) : ChainRows{};
        if (rev_sweep) {
            given_rev = TapChain{top, lower_rows.count, width};
            rev_end = given_rev.end();
        }
        const TapChain kept_fwd{rev_end, upper_rows.count, width};
        grow_taps(table_buf, fwd_sweep ? kept_fwd.end() : rev_end);

        const T* fwd[3];
        if (fwd_sweep) {
            const int32_t n_taps =
                chain_taps(upper_rows, table_buf.hb_taps.data(), kept_fwd.at, width, taps);
            engine.half_sweep_(table_buf, false, r0, mid, c0, c1, start_flag,
                               table_buf.half_m.data(), table_buf.half_x.data(),
                               table_buf.half_y.data(), taps, n_taps);
            fwd[0] = table_buf.half_m.data();
            fwd[1] = table_buf.half_x.data();
            fwd[2] = table_buf.half_y.data();
        } else {
            given_fwd.first_rows(table_buf.hb_taps.data(), fwd);
        }
        const T* rev[3];
        if (rev_sweep) {
            const int32_t n_taps =
                chain_taps(lower_rows, table_buf.hb_taps.data(), given_rev.at, width, taps);
            engine.half_sweep_(table_buf, true, mid, rev_from, c0, c1, end_flag,
                               table_buf.rev_m.data(), table_buf.rev_x.data(),
                               table_buf.rev_y.data(), taps, n_taps);
            rev[0] = table_buf.rev_m.data();
            rev[1] = table_buf.rev_x.data();
            rev[2] = table_buf.rev_y.data();
        } else {
            given_rev.first_rows(table_buf.hb_taps.data(), rev);
            given_rev = given_rev.rest();
        }
        const Split split =
            join_halves(fwd[0], fwd[1], fwd[2], rev[0], rev[1], rev[2], w, open_b);
        // A run crossing the split is opened (and charged) in the upper
        // block, which must end in X; the lower block continues it.
        const TapChain nested = fwd_sweep ? kept_fwd : given_fwd.rest();
        split_blocks(engine, table_buf, r0, mid, c0, c0 + split.offset, start_flag, split.gap,
                     nested, fwd_sweep ? kept_fwd.end() : rev_end);
        given_fwd = TapChain{0, 0, 0};
        r0 = mid;
        c0 += split.offset;
        start_flag = split.gap;
    }
    engine.base_case_(table_buf, r0, r1, c0, c1, start_flag, end_flag);
}

// A local alignment has no gap state on row 0 or column 0, but with a
// negative gap cost the sweeps may value gap steps there (their boundary
// follows the recurrences), and so may the path. Such steps can only lead
// it, since its row and column never decrease: they are dropped, and
// (from_i, from_j) moves from the path's first cell to the cell after them.
void drop_boundary_gaps(std::vector<uint8_t>& path, int32_t& from_i, int32_t& from_j) {
    std::size_t lead = 0;
    for (; lead < path.size(); ++lead) {
        const uint8_t op = path[lead];
        if (op == kOpX && from_j == 0)
            ++from_i;
        else if (op == kOpY && from_i == 0)
            ++from_j;
        else
            break;
    }
    path.erase(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(lead));
}

}  // namespace

template <typename T, GapModel G, AlignMode M>
void FullAligner<T, G, M>::hirschberg_(DpBufferT<T>& table_buf, int32_t r0, int32_t r1,
                                       int32_t c0, int32_t c1, bool start_flag, bool end_flag) {
    // The pointer planes of every base block of the recursion, sized once:
    // a block is split into rows (h / 2) and h - h / 2 until it has at most
    // hb_cutoff rows, and no block is wider than this one. The growth leaves
    // the table unwritten, so the part no block reaches costs no memory, and
    // no block of the call grows the table again (the base cases still grow
    // it themselves should it be short).
    int32_t tallest_leaf = r1 - r0;
    while (tallest_leaf > this->hb_cutoff) tallest_leaf -= tallest_leaf / 2;
    const int64_t widest_row = int64_t{c1} - c0 + 2 * kWidestLanes;
    grow_base_case_planes(&table_buf, 3 * (int64_t{tallest_leaf} + 1) * widest_row);
    split_blocks(*this, table_buf, r0, r1, c0, c1, start_flag, end_flag, TapChain{0, 0, 0},
                 0);
}

template <typename T, GapModel G, AlignMode M>
void FullAligner<T, G, M>::score_op_path_(int32_t start_i, int32_t start_j, int32_t stop_i,
                                          int32_t stop_j) {
    static_assert(G == GapModel::affine, "the linear-space traceback is affine only");
    const AffineCosts<T> c = affine_costs<T>(*this->params);
    const int64_t k = this->k;
    // Every term is one operation in T, in path order, open and extend
    // subtracted one after the other as in the recurrences.
    T sum = T(0);
    int64_t i = start_i;
    int64_t j = start_j;
    uint8_t previous = kNoOp;
    for (const uint8_t op : this->path) {
        if (op == kOpM) {
            sum += this->subst_matrix()[this->a[i] * k + this->b[j]];
            ++i;
            ++j;
        } else if (op == kOpX) {
            if (previous != kOpX) sum -= c.open_b;
            sum -= c.extend_b;
            ++i;
        } else {
            if (previous != kOpY) sum -= c.open_a;
            sum -= c.extend_a;
            ++j;
        }
        previous = op;
    }
    this->score = static_cast<double>(sum);
    this->end_i = stop_i;
    this->end_j = stop_j;
    this->end_state = this->path.empty() ? 0 : this->path.back();
    this->has_path = true;
}

template <typename T, GapModel G, AlignMode M>
void FullAligner<T, G, M>::hirschberg_route_(DpBufferT<T>& table_buf) {
    static_assert(G == GapModel::affine, "the linear-space traceback is affine only");
    // Blocks of fewer than one row would never stop splitting.
    check_hb_cutoff(this->hb_cutoff);
    this->path.clear();
    this->path_i = 0;
    this->path_j = 0;
    const int32_t m = this->rows;
    const int32_t n = this->cols;
    const auto empty_alignment = [this] {
        this->path.clear();
        this->path_i = 0;
        this->path_j = 0;
        score_op_path_(0, 0, 0, 0);
    };
    if constexpr (M == AlignMode::global) {
        this->path.reserve(static_cast<std::size_t>(m) + static_cast<std::size_t>(n));
        hirschberg_(table_buf, 0, m, 0, n, false, false);
        score_op_path_(0, 0, m, n);
    } else {
        // The end cell: the first best cell of a sweep with a free start.
        T best = T(0);
        int32_t end_i = 0;
        int32_t end_j = 0;
        locate_best_cell_(table_buf, true, false, 0, m, 0, n, &best, &end_i, &end_j);
        if (!(best > T(0)) || end_i <= 0 || end_j <= 0) {
            empty_alignment();
            return;
        }
        // The start cell: the first best cell of a reverse sweep anchored
        // at the end cell, counted back from it.
        T back_best = T(0);
        int32_t back_i = 0;
        int32_t back_j = 0;
        locate_best_cell_(table_buf, false, true, 0, end_i, 0, end_j, &back_best, &back_i,
                          &back_j);
        if (back_i <= 0 || back_j <= 0) {
            // No path into the end cell scores above 0 (only possible when
            // rounding or negative costs part the two sweeps).
            empty_alignment();
            return;
        }
        const int32_t start_i = end_i - back_i;
        const int32_t start_j = end_j - back_j;
        this->path.reserve(static_cast<std::size_t>(back_i) + static_cast<std::size_t>(back_j));
        hirschberg_(table_buf, start_i, end_i, start_j, end_j, false, false);
        // What remains is a local alignment, its own sum at or below the
        // optimum; should that sum fall below 0, the empty one scores better.
        int32_t from_i = start_i;
        int32_t from_j = start_j;
        drop_boundary_gaps(this->path, from_i, from_j);
        this->path_i = from_i;
        this->path_j = from_j;
        score_op_path_(from_i, from_j, end_i, end_j);
        if (this->score < 0.0) empty_alignment();
    }
}

template void FullAligner<float, GapModel::affine, AlignMode::global>::hirschberg_(
    DpBufferT<float>&, int32_t, int32_t, int32_t, int32_t, bool, bool);
template void FullAligner<float, GapModel::affine, AlignMode::local>::hirschberg_(
    DpBufferT<float>&, int32_t, int32_t, int32_t, int32_t, bool, bool);
template void FullAligner<double, GapModel::affine, AlignMode::global>::hirschberg_(
    DpBufferT<double>&, int32_t, int32_t, int32_t, int32_t, bool, bool);
template void FullAligner<double, GapModel::affine, AlignMode::local>::hirschberg_(
    DpBufferT<double>&, int32_t, int32_t, int32_t, int32_t, bool, bool);

template void FullAligner<float, GapModel::affine, AlignMode::global>::score_op_path_(
    int32_t, int32_t, int32_t, int32_t);
template void FullAligner<float, GapModel::affine, AlignMode::local>::score_op_path_(
    int32_t, int32_t, int32_t, int32_t);
template void FullAligner<double, GapModel::affine, AlignMode::global>::score_op_path_(
    int32_t, int32_t, int32_t, int32_t);
template void FullAligner<double, GapModel::affine, AlignMode::local>::score_op_path_(
    int32_t, int32_t, int32_t, int32_t);

template void FullAligner<float, GapModel::affine, AlignMode::global>::hirschberg_route_(
    DpBufferT<float>&);
template void FullAligner<float, GapModel::affine, AlignMode::local>::hirschberg_route_(
    DpBufferT<float>&);
template void FullAligner<double, GapModel::affine, AlignMode::global>::hirschberg_route_(
    DpBufferT<double>&);
template void FullAligner<double, GapModel::affine, AlignMode::local>::hirschberg_route_(
    DpBufferT<double>&);

}  // namespace tavelo
