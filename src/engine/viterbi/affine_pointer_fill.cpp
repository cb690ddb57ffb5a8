#include <cstddef>
#include <initializer_list>
#include <limits>
#include <utility>

#include "engine/viterbi/affine_passes.h"
#include "engine/viterbi/affine_row.h"

namespace tavelo {

namespace {

// Row i >= 1, columns 1..n, values and pointer bytes, one cell at a time
// through affine_cell. On entry row i - 1 (prev) is final and row i (cur)
// holds column 0, which `row` carries as its left cell (and column 0 of row
// i - 1 as its upper-left one); each cell's bytes are the tie rule on the
// candidates affine_cell compared. Local rows keep their first strictly
// best cell in `row`.
template <typename T, bool kLocal>
void pointer_row(AffineRow<T>& row, const uint8_t* b, uint8_t* code_m, uint8_t* code_x,
                 uint8_t* code_y, int32_t n, const AffineCosts<T>& c) {
    for (int32_t j = 1; j <= n; ++j) {
        const T diag_m = row.diag_m;
        const T diag_x = row.diag_x;
        const T diag_y = row.diag_y;
        const T left_m = row.left_m;
        const T left_x = row.left_x;
        const T left_y = row.left_y;
        affine_cell<T, kLocal>(row, b, j, c);
        uint8_t from_diag = tie_code(diag_m, diag_x, diag_y);
        if constexpr (kLocal)
            if (row.cur_m[j] <= T(0)) from_diag = kStartCode;
        code_m[j] = from_diag;
        code_x[j] = tie_code((row.prev_m[j] - c.open_b) - c.extend_b, row.prev_x[j] - c.extend_b,
                             (row.prev_y[j] - c.open_b) - c.extend_b);
        code_y[j] = tie_code((left_m - c.open_a) - c.extend_a, (left_x - c.open_a) - c.extend_a,
                             left_y - c.extend_a);
    }
}

// Grows the three pointer planes to the problem's cells and the six rolling
// rows to its stride; larger ones are left as they are.
template <typename T>
void grow_pointer_buffers(const EngineCore<T>& engine, DpBufferT<T>& buf) {
    const auto cells = static_cast<std::size_t>(engine.cells);
    for (HugeVector<uint8_t>* plane : {&buf.ptr_m, &buf.ptr_x, &buf.ptr_y})
        if (plane->size() < cells) plane->resize(cells);
    const auto row_size = static_cast<std::size_t>(engine.stride);
    for (HugeVector<T>* row : {&buf.roll_0, &buf.roll_1, &buf.roll_2, &buf.roll_3, &buf.roll_4,
                               &buf.roll_5})
        if (row->size() < row_size) row->resize(row_size);
}

// Row 0: the mode's boundary scores (global closed forms, -(index *
// extend + open) with the index converted to T) and their bytes. M starts
// everywhere, X has no predecessor, Y runs back along the row to the M start
// at (0, 0).
template <typename T, bool kLocal>
void pointer_row0(T* const (&row)[3], uint8_t* code_m, uint8_t* code_x, uint8_t* code_y,
                  int32_t n, const AffineCosts<T>& costs) {
    constexpr T kNegInf = -std::numeric_limits<T>::infinity();
    for (int32_t j = 0; j <= n; ++j) {
        row[0][j] = kLocal || j == 0 ? T(0) : kNegInf;
        row[1][j] = kNegInf;
        row[2][j] =
            kLocal || j == 0 ? kNegInf : -(static_cast<T>(j) * costs.extend_a + costs.open_a);
        code_m[j] = kStartCode;
        code_x[j] = 0;
        code_y[j] = j < 2 ? 0 : 2;
    }
}

// Column 0 of row i >= 1 and its bytes: X runs back up the column to the M
// start at (0, 0); a local M starts there.
template <typename T, bool kLocal>
void pointer_column0(T* const (&row)[3], uint8_t* code_m, uint8_t* code_x, uint8_t* code_y,
                     int32_t i, const AffineCosts<T>& costs) {
    constexpr T kNegInf = -std::numeric_limits<T>::infinity();
    row[0][0] = kLocal ? T(0) : kNegInf;
    row[1][0] = kLocal ? kNegInf : -(static_cast<T>(i) * costs.extend_b + costs.open_b);
    row[2][0] = kNegInf;
    code_m[0] = kStartCode;
    code_x[0] = i == 1 ? 0 : 1;
    code_y[0] = 0;
}

template <typename T, bool kLocal>
void fill(EngineCore<T>& engine, DpBufferT<T>& buf) {
    const int32_t m = engine.rows;
    const int32_t n = engine.cols;
    const int64_t stride = engine.stride;
    const int64_t k = engine.k;
    const AffineCosts<T> costs = affine_costs<T>(*engine.params);
    grow_pointer_buffers(engine, buf);
    // Scores of the row being computed and of the row before; they exchange
    // roles after every row.
    T* cur[3] = {buf.roll_0.data(), buf.roll_1.data(), buf.roll_2.data()};
    T* prev[3] = {buf.roll_3.data(), buf.roll_4.data(), buf.roll_5.data()};
    uint8_t* code_m = buf.ptr_m.data();
    uint8_t* code_x = buf.ptr_x.data();
    uint8_t* code_y = buf.ptr_y.data();
    pointer_row0<T, kLocal>(prev, code_m, code_x, code_y, n, costs);

    engine.end_i = 0;
    engine.end_j = 0;
    engine.end_state = 0;
    // Local: the first strictly best cell in row-major order is the first
    // row, in order, whose own best beats the running best.
    T best = 0;
    for (int32_t i = 1; i <= m; ++i) {
        const int64_t row = i * stride;
        pointer_column0<T, kLocal>(cur, code_m + row, code_x + row, code_y + row, i, costs);
        AffineRow<T> values = start_affine_row<T>({prev[0], prev[1], prev[2]},
                                                  {cur[0], cur[1], cur[2]},
                                                  engine.subst_matrix() + engine.a[i - 1] * k, 1);
        pointer_row<T, kLocal>(values, engine.b, code_m + row, code_x + row, code_y + row, n,
                               costs);
        if (kLocal && values.best > best) {
            best = values.best;
            engine.end_i = i;
            engine.end_j = values.best_j;
            engine.end_state = values.best_state;
        }
        std::swap(prev, cur);
    }

    if constexpr (kLocal) {
        engine.score = static_cast<double>(best);
    } else {
        // `prev` holds the last computed row (row 0 when m = 0).
        const T values[3] = {prev[0][n], prev[1][n], prev[2][n]};
        engine.end_state = tie_rule_state(values[0], values[1], values[2]);
        engine.score = static_cast<double>(values[engine.end_state]);
        engine.end_i = m;
        engine.end_j = n;
    }
    engine.has_pointers = true;
}

}  // namespace

template <typename T>
void affine_pointer_fill(EngineCore<T>& engine, bool local, DpBufferT<T>& buf) {
    if (local)
        fill<T, true>(engine, buf);
    else
        fill<T, false>(engine, buf);
}

template void affine_pointer_fill<float>(EngineCore<float>&, bool, DpBufferT<float>&);
template void affine_pointer_fill<double>(EngineCore<double>&, bool, DpBufferT<double>&);

}  // namespace tavelo
