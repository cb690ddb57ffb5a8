/*
 * Finds the highest-scoring cell of a rectangular block under affine gap costs, keeping just two
 * rows of the three state planes, so memory grows with the block's width and not its area. Both
 * member functions pack the block into an HbBlockArgs, run a search on it and copy the score and
 * position back out. One always takes the scalar search; the other prefers a kernel from the
 * engine's table and falls back to the first. Positions count from 1 within the block, and (0, 0)
 * with score 0 means that no cell scored above zero.
 */
#include <cstddef>
#include <limits>
#include <utility>

#include "engine/core/full_aligner.h"
#include "engine/hirschberg/hirschberg_block.h"

namespace tavelo {

namespace {

template <typename T, bool kFreeStart>
void locate(HbBlockArgs<T>& args) {
    // Infinity survives the subtraction of finite costs, so an unreachable state stays unreachable
    // however far a gap is extended from it.
    constexpr T kNegInf = -std::numeric_limits<T>::infinity();
    args.best = T(0);
    args.best_row = 0;
    args.best_col = 0;
    const int32_t rows = args.n_rows;
    const int32_t w = args.n_cols;
    // An empty block keeps the zero result set above and never touches the buffer.
    if (rows == 0 || w == 0) return;
    T* cur[3];
    T* prev[3];
    hb_rolling_rows(*args.buf, static_cast<std::size_t>(w) + 1, cur, prev);
    const AffineCosts<T> c = hb_costs(args);

    // Row 0: a free start may begin anywhere on it; an anchored one only at
    // the first corner, from which Y runs along the row.
    // The cell on the left travels in registers (see the half pass).
    cur[0][0] = T(0);
    cur[1][0] = kNegInf;
    cur[2][0] = kNegInf;
    {
        T left_m = T(0);
        T left_y = kNegInf;
        for (int32_t u = 1; u <= w; ++u) {
            // In the anchored case left_m is 0 at u = 1 and -infinity afterwards, so the gap opens
            // once at the corner and is then only extended. With a free start Y stays closed here,
            // as M is 0 in every column.
            const T y = kFreeStart ? kNegInf : hb_from_left(left_m, kNegInf, left_y, c);
            const T m = kFreeStart ? T(0) : kNegInf;
            cur[0][u] = m;
            cur[1][u] = kNegInf;
            cur[2][u] = y;
            left_m = m;
            left_y = y;
        }
    }

    // Starting from 0 with a strict test below means that only positive cells count and that ties
    // keep the first one met, the smallest row, then the smallest column: 5 at (2, 7) is not
    // displaced by 5 at (3, 1).
    T best = T(0);
    for (int32_t t = 1; t <= rows; ++t) {
        // Swaps the row pointers, not the cells: the row just written becomes the one above, and
        // the older one is overwritten.
        std::swap(prev, cur);
        const T* subst_row = hb_subst_row(args, t);
        const T* up_m = prev[0];
        const T* up_x = prev[1];
        const T* up_y = prev[2];
        T* row_m = cur[0];
        T* row_x = cur[1];
        T* row_y = cur[2];
        row_m[0] = kFreeStart ? T(0) : kNegInf;
        // Column 0 can be entered only from above, which is how an anchored path carries a leading
        // vertical gap down the block.
        row_x[0] = hb_from_above(up_m[0], up_x[0], up_y[0], c);
        row_y[0] = kNegInf;
        T left_m = row_m[0];
        T left_x = row_x[0];
        T left_y = row_y[0];
        // Restarts for every row. Column u reads b[b_start + (u - 1) * b_step]: with b_start 9 and
        // b_step -1, u = 3 reads b[7].
        int64_t b_index = args.b_start;
        for (int32_t u = 1; u <= w; ++u, b_index += args.b_step) {
            T m = hb_diagonal_max(up_m[u - 1], up_x[u - 1], up_y[u - 1]) +
                  subst_row[args.b[b_index]];
            // Only M is clamped, which lets a path begin afresh: 3 from the diagonal with a
            // substitution score of -5 gives -2, stored as 0.
            if constexpr (kFreeStart) m = clamp_at_zero(m);
            const T x = hb_from_above(up_m[u], up_x[u], up_y[u], c);
            const T y = hb_from_left(left_m, left_x, left_y, c);
            row_m[u] = m;
            row_x[u] = x;
            row_y[u] = y;
            left_m = m;
            left_x = x;
            left_y = y;
            const T value = exact_max(y, exact_max(x, m));
            if (value > best) {
                best = value;
                args.best_row = t;
                args.best_col = u;
            }
        }
    }
    args.best = best;
}

}  // namespace

template <typename T>
void hb_locate_best_cell_scalar(HbBlockArgs<T>* args) {
    // Turns the runtime flag into a template argument once, so the inner loops carry no test for
    // it.
    if (args->flag != 0)
        locate<T, true>(*args);
    else
        locate<T, false>(*args);
}

template <typename T, GapModel G, AlignMode M>
void FullAligner<T, G, M>::scan_best_cell_(DpBufferT<T>& table_buf, bool free_start,
                                           bool reverse, int32_t r0, int32_t r1, int32_t c0,
                                           int32_t c1, T* best, int32_t* row,
                                           int32_t* col) const {
    // Depends on G, so it fires only if a linear version of this member is instantiated.
    static_assert(G == GapModel::affine, "the linear-space traceback is affine only");
    HbBlockArgs<T> args = hb_block_args(*this, table_buf, reverse, r0, r1, c0, c1, free_start);
    hb_locate_best_cell_scalar(&args);
    *best = args.best;
    *row = args.best_row;
    *col = args.best_col;
}

template <typename T, GapModel G, AlignMode M>
void FullAligner<T, G, M>::locate_best_cell_(DpBufferT<T>& table_buf, bool free_start,
                                             bool reverse, int32_t r0, int32_t r1, int32_t c0,
                                             int32_t c1, T* best, int32_t* row,
                                             int32_t* col) const {
    static_assert(G == GapModel::affine, "the linear-space traceback is affine only");
    const HbKernel<T> kernel = hb_locate_slot<T>(engine_kernels(*this));
    // A null slot means that the engine's table offers no kernel for this search.
    if (kernel == nullptr) {
        scan_best_cell_(table_buf, free_start, reverse, r0, r1, c0, c1, best, row, col);
        return;
    }
    HbBlockArgs<T> args = hb_block_args(*this, table_buf, reverse, r0, r1, c0, c1, free_start);
    kernel(&args);
    *best = args.best;
    *row = args.best_row;
    *col = args.best_col;
}

template void hb_locate_best_cell_scalar<float>(HbBlockArgs<float>*);
template void hb_locate_best_cell_scalar<double>(HbBlockArgs<double>*);

// Just the affine local engines get these members; use from another mode needs its own
// instantiation here.
template void FullAligner<float, GapModel::affine, AlignMode::local>::scan_best_cell_(
    DpBufferT<float>&, bool, bool, int32_t, int32_t, int32_t, int32_t, float*, int32_t*,
    int32_t*) const;
template void FullAligner<double, GapModel::affine, AlignMode::local>::scan_best_cell_(
    DpBufferT<double>&, bool, bool, int32_t, int32_t, int32_t, int32_t, double*, int32_t*,
    int32_t*) const;
template void FullAligner<float, GapModel::affine, AlignMode::local>::locate_best_cell_(
    DpBufferT<float>&, bool, bool, int32_t, int32_t, int32_t, int32_t, float*, int32_t*,
    int32_t*) const;
template void FullAligner<double, GapModel::affine, AlignMode::local>::locate_best_cell_(
    DpBufferT<double>&, bool, bool, int32_t, int32_t, int32_t, int32_t, double*, int32_t*,
    int32_t*) const;

}  // namespace tavelo
