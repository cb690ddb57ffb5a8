#include <algorithm>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

#include "engine/core/full_aligner.h"
#include "engine/hirschberg/hirschberg_block.h"
#include "engine/isa/kernel_buffers.h"

namespace tavelo {

namespace {

// Where the walk finds the byte of block cell (i, j) within a plane: the
// row-major layout of the scalar fill (lanes 0) or the striped layout a
// kernel reports, one row of lanes * (seg_len + 1) bytes per block row.
struct BlockLayout {
    int64_t row_bytes;
    int32_t seg_len;
    int32_t lanes;

    int64_t index(int32_t i, int32_t j) const {
        const int64_t row = i * row_bytes;
        if (lanes == 0 || j == 0) return row + (lanes == 0 ? j : 0);
        return row + static_cast<int64_t>(lanes) * ((j - 1) % seg_len + 1) + (j - 1) / seg_len;
    }
};

// Row 0 of the block: the first corner (M, or X under the flag), then Y
// along the row, the only step that stays in row 0. On entry `cur` has room
// for the row; on return it holds the row's values and the planes its bytes.
// The cell on the left travels in registers (see the half pass).
template <typename T>
void base_row0(const HbBlockArgs<T>& args, const AffineCosts<T>& c, T* const (&cur)[3],
               uint8_t* code_m, uint8_t* code_x, uint8_t* code_y) {
    constexpr T kNegInf = -std::numeric_limits<T>::infinity();
    T left_m = args.flag != 0 ? kNegInf : T(0);
    T left_x = args.flag != 0 ? T(0) : kNegInf;
    T left_y = kNegInf;
    cur[0][0] = left_m;
    cur[1][0] = left_x;
    cur[2][0] = left_y;
    code_m[0] = code_x[0] = code_y[0] = kStartCode;
    const int32_t w = args.n_cols;
    for (int32_t j = 1; j <= w; ++j) {
        const T open_m = (left_m - c.open_a) - c.extend_a;
        const T open_x = (left_x - c.open_a) - c.extend_a;
        const T extend = left_y - c.extend_a;
        left_m = kNegInf;
        left_x = kNegInf;
        left_y = exact_max(extend, exact_max(open_x, open_m));
        cur[0][j] = left_m;
        cur[1][j] = left_x;
        cur[2][j] = left_y;
        code_m[j] = kStartCode;
        code_x[j] = kStartCode;
        code_y[j] = tie_code(open_m, open_x, extend);
    }
}

// Column 0 of a row t >= 1: on entry `prev` holds row t - 1; only a vertical
// step reaches the cell, so M and Y are -infinity and X takes the best of
// the three candidates from above. The codes point at this row's cells.
template <typename T>
inline void base_column0(const AffineCosts<T>& c, const T* const (&prev)[3], T* const (&cur)[3],
                         uint8_t* code_m, uint8_t* code_x, uint8_t* code_y) {
    constexpr T kNegInf = -std::numeric_limits<T>::infinity();
    const T open_m = (prev[0][0] - c.open_b) - c.extend_b;
    const T extend = prev[1][0] - c.extend_b;
    const T open_y = (prev[2][0] - c.open_b) - c.extend_b;
    cur[0][0] = kNegInf;
    cur[1][0] = exact_max(open_y, exact_max(extend, open_m));
    cur[2][0] = kNegInf;
    code_m[0] = kStartCode;
    code_x[0] = tie_code(open_m, extend, open_y);
    code_y[0] = kStartCode;
}

// Columns 1 .. n_cols of a row t >= 1: on entry `prev` holds row t - 1 and
// `cur` column 0 of row t. The candidates are those the half passes
// compare, formed with the same operations, and each byte is the tie rule
// on the candidates its value's maximum compared. The codes point at this
// row's cells.
template <typename T>
void base_interior_row(const HbBlockArgs<T>& args, const T* subst_row, const AffineCosts<T>& c,
                       const T* const (&prev)[3], T* const (&cur)[3], uint8_t* code_m,
                       uint8_t* code_x, uint8_t* code_y) {
    T left_m = cur[0][0];
    T left_x = cur[1][0];
    T left_y = cur[2][0];
    const int32_t w = args.n_cols;
    int64_t b_index = args.b_start;
    for (int32_t j = 1; j <= w; ++j, b_index += args.b_step) {
        const T diag_m = prev[0][j - 1];
        const T diag_x = prev[1][j - 1];
        const T diag_y = prev[2][j - 1];
        const T m = hb_diagonal_max(diag_m, diag_x, diag_y) + subst_row[args.b[b_index]];
        const T x_open_m = (prev[0][j] - c.open_b) - c.extend_b;
        const T x_extend = prev[1][j] - c.extend_b;
        const T x_open_y = (prev[2][j] - c.open_b) - c.extend_b;
        const T x = exact_max(x_open_y, exact_max(x_extend, x_open_m));
        const T y_open_m = (left_m - c.open_a) - c.extend_a;
        const T y_open_x = (left_x - c.open_a) - c.extend_a;
        const T y_extend = left_y - c.extend_a;
        const T y = exact_max(y_extend, exact_max(y_open_x, y_open_m));
        cur[0][j] = m;
        cur[1][j] = x;
        cur[2][j] = y;
        code_m[j] = tie_code(diag_m, diag_x, diag_y);
        code_x[j] = tie_code(x_open_m, x_extend, x_open_y);
        code_y[j] = tie_code(y_open_m, y_open_x, y_extend);
        left_m = m;
        left_x = x;
        left_y = y;
    }
}

// The block's pointer planes in base_ptr: by the kernel of the level when
// the table has one, else by the scalar base case. Returns where the walk
// finds each byte; throws std::logic_error when a kernel reports a layout
// that cannot hold the block, which would send the walk outside base_ptr.
template <typename T>
BlockLayout fill_block_pointers(HbBlockArgs<T>& args, HbKernel<T> kernel,
                                const DpBufferT<T>& table_buf) {
    const int32_t h = args.n_rows;
    const int32_t w = args.n_cols;
    if (!kernel) {
        hb_base_case_scalar(&args);
        return BlockLayout{static_cast<int64_t>(w) + 1, 0, 0};
    }
    kernel(&args);
    const BlockLayout layout{
        static_cast<int64_t>(args.lanes) * (static_cast<int64_t>(args.seg_len) + 1), args.seg_len,
        args.lanes};
    const bool fits = args.lanes >= 1 && args.seg_len >= 0 &&
                      static_cast<int64_t>(args.seg_len) * args.lanes >= w &&
                      (w == 0 || args.seg_len >= 1) &&
                      static_cast<int64_t>(table_buf.base_ptr.size()) >=
                          3 * (static_cast<int64_t>(h) + 1) * layout.row_bytes;
    if (!fits)
        throw std::logic_error("tavelo: a Hirschberg base-case kernel reported a layout that "
                               "does not hold its block");
    return layout;
}

// The walk back from the block's last cell (h, w) in `state` to (0, 0),
// appending one op per step to `path`, last step first. On row 0 only
// horizontal steps and on column 0 only vertical ones stay inside the
// block; a state that says otherwise there comes from candidates that are
// all -infinity or NaN.
void walk_block(const uint8_t* const (&planes)[3], const BlockLayout& layout, int32_t h, int32_t w,
                int32_t state, std::vector<uint8_t>& path) {
    int32_t i = h;
    int32_t j = w;
    while (i > 0 || j > 0) {
        const int32_t step = affine_move(i, j, state);
        const uint8_t code = planes[step][layout.index(i, j)];
        path.push_back(static_cast<uint8_t>(step));
        if (step != kStateY) --i;
        if (step != kStateX) --j;
        state = state_of_pointer(code);
    }
}

}  // namespace

template <typename T>
void hb_base_case_scalar(HbBlockArgs<T>* args) {
    const int32_t h = args->n_rows;
    const int32_t w = args->n_cols;
    const int64_t stride = static_cast<int64_t>(w) + 1;
    const int64_t plane = (static_cast<int64_t>(h) + 1) * stride;
    DpBufferT<T>& buf = *args->buf;
    uint8_t* code_m = grow_base_case_planes(&buf, 3 * plane);
    T* cur[3];
    T* prev[3];
    hb_rolling_rows(buf, static_cast<std::size_t>(stride), cur, prev);
    const AffineCosts<T> c = hb_costs(*args);
    uint8_t* code_x = code_m + plane;
    uint8_t* code_y = code_x + plane;

    base_row0(*args, c, cur, code_m, code_x, code_y);
    for (int32_t i = 1; i <= h; ++i) {
        std::swap(prev, cur);
        const int64_t row = i * stride;
        // T written out: deducing it through the const-qualified array
        // references is a step not every compiler takes.
        base_column0<T>(c, prev, cur, code_m + row, code_x + row, code_y + row);
        base_interior_row<T>(*args, hb_subst_row(*args, i), c, prev, cur, code_m + row,
                             code_x + row, code_y + row);
    }

    // cur holds the last computed row (row 0 when h is 0).
    args->end_m = cur[0][w];
    args->end_x = cur[1][w];
    args->end_y = cur[2][w];
    args->seg_len = 0;
    args->lanes = 0;
}

template <typename T, GapModel G, AlignMode M>
void FullAligner<T, G, M>::base_case_(DpBufferT<T>& table_buf, int32_t r0, int32_t r1,
                                      int32_t c0, int32_t c1, bool start_flag, bool end_flag) {
    static_assert(G == GapModel::affine, "the linear-space traceback is affine only");
    const int32_t h = r1 - r0;
    const int32_t w = c1 - c0;
    if (h == 0 && w == 0) return;
    HbBlockArgs<T> args = hb_block_args(*this, table_buf, false, r0, r1, c0, c1, start_flag);
    const BlockLayout layout =
        fill_block_pointers(args, hb_base_case_slot<T>(engine_kernels(*this)), table_buf);
    const int64_t plane = (static_cast<int64_t>(h) + 1) * layout.row_bytes;
    const uint8_t* planes[3] = {table_buf.base_ptr.data(), table_buf.base_ptr.data() + plane,
                                table_buf.base_ptr.data() + 2 * plane};

    // The walk starts in X under the end flag, whatever the last cell's
    // values: the block's last vertical run goes on in the next block.
    const int32_t state =
        end_flag ? kStateX : tie_rule_state(args.end_m, args.end_x, args.end_y);
    const std::size_t first_op = this->path.size();
    walk_block(planes, layout, h, w, state, this->path);
    std::reverse(this->path.begin() + static_cast<std::ptrdiff_t>(first_op), this->path.end());
}

template void hb_base_case_scalar<float>(HbBlockArgs<float>*);
template void hb_base_case_scalar<double>(HbBlockArgs<double>*);

template void FullAligner<float, GapModel::affine, AlignMode::global>::base_case_(
    DpBufferT<float>&, int32_t, int32_t, int32_t, int32_t, bool, bool);
template void FullAligner<float, GapModel::affine, AlignMode::local>::base_case_(
    DpBufferT<float>&, int32_t, int32_t, int32_t, int32_t, bool, bool);
template void FullAligner<double, GapModel::affine, AlignMode::global>::base_case_(
    DpBufferT<double>&, int32_t, int32_t, int32_t, int32_t, bool, bool);
template void FullAligner<double, GapModel::affine, AlignMode::local>::base_case_(
    DpBufferT<double>&, int32_t, int32_t, int32_t, int32_t, bool, bool);

}  // namespace tavelo
