#include <cstddef>
#include <limits>
#include <utility>

#include "engine/core/full_aligner.h"
#include "engine/hirschberg/hirschberg_block.h"

namespace tavelo {

namespace {

// Row 0 runs from the first corner (M = 0, or X = 0 under the flag) along
// the row, serially under both carries; only Y is finite past the corner.
// The cell on the left travels in registers: a loop that reads back what it
// stored one column before is miscompiled by the loop distribution of some
// compilers at -O3.
template <typename T>
void half_row0(const HbBlockArgs<T>& args, const AffineCosts<T>& c, T* const (&cur)[3]) {
    constexpr T kNegInf = -std::numeric_limits<T>::infinity();
    cur[0][0] = args.flag != 0 ? kNegInf : T(0);
    cur[1][0] = args.flag != 0 ? T(0) : kNegInf;
    cur[2][0] = kNegInf;
    T left_m = cur[0][0];
    T left_x = cur[1][0];
    T left_y = cur[2][0];
    const int32_t w = args.n_cols;
    for (int32_t u = 1; u <= w; ++u) {
        const T y = hb_from_left(left_m, left_x, left_y, c);
        cur[0][u] = kNegInf;
        cur[1][u] = kNegInf;
        cur[2][u] = y;
        left_m = kNegInf;
        left_x = kNegInf;
        left_y = y;
    }
}

// ramp[q] = q * extend_a for q in 0 .. n_cols, in pmax_ramp: adding it to the
// open candidate of column q makes Y a plain running maximum along the row.
template <typename T>
const T* prefix_max_ramp(DpBufferT<T>& buf, int32_t n_cols, const AffineCosts<T>& c) {
    const auto width = static_cast<std::size_t>(n_cols) + 1;
    if (buf.pmax_ramp.size() < width) buf.pmax_ramp.resize(width);
    T* ramp = buf.pmax_ramp.data();
    for (int32_t q = 0; q <= n_cols; ++q) ramp[q] = static_cast<T>(q) * c.extend_a;
    return ramp;
}

// Row t >= 1 of the pass: on entry `prev` holds row t - 1 whole; column 0
// is reached only from above, then every column u from (t-1, u-1), (t-1, u)
// and (t, u-1). Y is the serial chain, or under kPrefixMax the running
// maximum of the ramped open candidates less the ramp.
template <typename T, bool kPrefixMax>
void half_row(const HbBlockArgs<T>& args, const T* subst_row, const AffineCosts<T>& c,
              const T* ramp, const T* const (&prev)[3], T* const (&cur)[3]) {
    constexpr T kNegInf = -std::numeric_limits<T>::infinity();
    const T* up_m = prev[0];
    const T* up_x = prev[1];
    const T* up_y = prev[2];
    T* row_m = cur[0];
    T* row_x = cur[1];
    T* row_y = cur[2];
    row_m[0] = kNegInf;
    row_x[0] = hb_from_above(up_m[0], up_x[0], up_y[0], c);
    row_y[0] = kNegInf;
    T left_m = row_m[0];
    T left_x = row_x[0];
    T left_y = row_y[0];
    T run = kNegInf;
    const int32_t w = args.n_cols;
    int64_t b_index = args.b_start;
    for (int32_t u = 1; u <= w; ++u, b_index += args.b_step) {
        const T m = hb_diagonal_max(up_m[u - 1], up_x[u - 1], up_y[u - 1]) +
                    subst_row[args.b[b_index]];
        const T x = hb_from_above(up_m[u], up_x[u], up_y[u], c);
        T y;
        if constexpr (kPrefixMax) {
            const T open = ((exact_max(left_x, left_m) - c.open_a) - c.extend_a) + ramp[u - 1];
            run = exact_max(run, open);
            y = run - ramp[u - 1];
        } else {
            y = hb_from_left(left_m, left_x, left_y, c);
        }
        row_m[u] = m;
        row_x[u] = x;
        row_y[u] = y;
        left_m = m;
        left_x = x;
        left_y = y;
    }
}

// Columns 0 .. w of M, X, Y of a row into m, x, y.
template <typename T>
void copy_row(T* const (&row)[3], int32_t w, T* m, T* x, T* y) {
    for (int32_t u = 0; u <= w; ++u) {
        m[u] = row[0][u];
        x[u] = row[1][u];
        y[u] = row[2][u];
    }
}

template <typename T, bool kPrefixMax>
void half_pass(HbBlockArgs<T>& args) {
    const int32_t w = args.n_cols;
    const auto width = static_cast<std::size_t>(w) + 1;
    DpBufferT<T>& buf = *args.buf;
    T* cur[3];
    T* prev[3];
    hb_rolling_rows(buf, width, cur, prev);
    const AffineCosts<T> c = hb_costs(args);
    half_row0(args, c, cur);
    const T* ramp = kPrefixMax ? prefix_max_ramp(buf, w, c) : nullptr;
    int32_t next_tap = 0;
    for (int32_t t = 1; t <= args.n_rows; ++t) {
        std::swap(prev, cur);
        half_row<T, kPrefixMax>(args, hb_subst_row(args, t), c, ramp, prev, cur);
        if (next_tap < args.n_taps && args.taps[next_tap].row == t) {
            const HbRowTap<T>& tap = args.taps[next_tap++];
            copy_row(cur, w, tap.m, tap.x, tap.y);
        }
    }

    // cur holds the last computed row (row 0 when n_rows is 0).
    copy_row(cur, w, args.out_m, args.out_x, args.out_y);
}

}  // namespace

template <typename T>
void hb_half_pass_scalar(HbBlockArgs<T>* args, bool prefix_max) {
    if (prefix_max)
        half_pass<T, true>(*args);
    else
        half_pass<T, false>(*args);
}

template <typename T, GapModel G, AlignMode M>
void FullAligner<T, G, M>::half_sweep_(DpBufferT<T>& table_buf, bool reverse, int32_t r_from,
                                       int32_t r_to, int32_t c0, int32_t c1, bool flag, T* out_m,
                                       T* out_x, T* out_y, const HbRowTap<T>* taps,
                                       int32_t n_taps) const {
    static_assert(G == GapModel::affine, "the linear-space traceback is affine only");
    const bool prefix_max = this->traceback == Traceback::hirschberg_pmax;
    HbBlockArgs<T> args = hb_block_args(*this, table_buf, reverse, r_from, r_to, c0, c1, flag);
    args.out_m = out_m;
    args.out_x = out_x;
    args.out_y = out_y;
    args.taps = taps;
    args.n_taps = n_taps;
    if (const HbKernel<T> kernel = hb_half_pass_slot<T>(engine_kernels(*this), prefix_max))
        kernel(&args);
    else
        hb_half_pass_scalar(&args, prefix_max);
}

template void hb_half_pass_scalar<float>(HbBlockArgs<float>*, bool);
template void hb_half_pass_scalar<double>(HbBlockArgs<double>*, bool);

template void FullAligner<float, GapModel::affine, AlignMode::global>::half_sweep_(
    DpBufferT<float>&, bool, int32_t, int32_t, int32_t, int32_t, bool, float*, float*,
    float*, const HbRowTap<float>*, int32_t) const;
template void FullAligner<float, GapModel::affine, AlignMode::local>::half_sweep_(
    DpBufferT<float>&, bool, int32_t, int32_t, int32_t, int32_t, bool, float*, float*,
    float*, const HbRowTap<float>*, int32_t) const;
template void FullAligner<double, GapModel::affine, AlignMode::global>::half_sweep_(
    DpBufferT<double>&, bool, int32_t, int32_t, int32_t, int32_t, bool, double*, double*,
    double*, const HbRowTap<double>*, int32_t) const;
template void FullAligner<double, GapModel::affine, AlignMode::local>::half_sweep_(
    DpBufferT<double>&, bool, int32_t, int32_t, int32_t, int32_t, bool, double*, double*,
    double*, const HbRowTap<double>*, int32_t) const;

}  // namespace tavelo
