#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "engine/core/table_layout.h"
#include "engine/viterbi/exact_max.h"
#include "engine/viterbi/linear_passes.h"
#include "module/options.h"

namespace tavelo {

namespace {

// One row of the linear recurrence while it is being filled, with the two
// values the next cell shares with the previous one kept in registers; local
// rows keep their first strictly best cell (best starts at 0, so only
// positive cells count).
template <typename T>
struct RowCursor {
    const T* prev;       // row i - 1
    T* cur;              // row i
    const T* subst_row;  // S[a_i][.]
    T left;              // H[i][j-1] of the next cell
    T upper_left;        // H[i-1][j-1] of the next cell
    double best;
    int32_t best_j;
};

// Cell (i, j) of the cursor's row. On entry H[i-1][j-1], H[i-1][j] and
// H[i][j-1] are final (computed, boundary or halo). The cell takes
// the best of up = H[i-1][j] - e_b, diag = S[a_i][b_j] + H[i-1][j-1] and
// left - e_a, ties going to diag over up and to that winner over left; local
// cells clamp at 0.
template <typename T, bool kLocal>
inline void viterbi_cell(RowCursor<T>& row, const uint8_t* b, int32_t j, T extend_a, T extend_b) {
    const T above = row.prev[j];
    const T up = above - extend_b;
    const T diag = row.subst_row[b[j - 1]] + row.upper_left;
    row.upper_left = above;
    const T t = up > diag ? up : diag;
    const T from_left = row.left - extend_a;
    T v = from_left > t ? from_left : t;
    if constexpr (kLocal) {
        v = clamp_at_zero(v);
        if (static_cast<double>(v) > row.best) {
            row.best = static_cast<double>(v);
            row.best_j = j;
        }
    }
    row.cur[j] = v;
    row.left = v;
}

// Rows filled together by the full fill. Each row carries its own serial
// dependency through `left`; running several rows skewed by one column each
// lets their chains overlap, while every cell is computed exactly as in a
// row-by-row fill. Local cells have the longer chain (the clamp), so they
// take more rows.
template <bool kLocal>
constexpr int32_t kStripRows = kLocal ? 6 : 4;

// One strip of `count` consecutive rows over columns 1..n; a short last
// strip runs row by row.
template <typename T, bool kLocal>
void fill_full_strip(RowCursor<T>* rows, int32_t count, const uint8_t* b, int32_t n, T extend_a,
                     T extend_b) {
    constexpr int32_t kRows = kStripRows<kLocal>;
    if (count < kRows) {
        for (int32_t r = 0; r < count; ++r)
            for (int32_t j = 1; j <= n; ++j) viterbi_cell<T, kLocal>(rows[r], b, j, extend_a, extend_b);
        return;
    }
    // Each row runs one column behind the row above, so the cells it reads
    // from there are final. Lead-in: row r takes columns 1 .. kRows - 1 - r.
    int32_t next[kRows];
    for (int32_t r = 0; r < kRows; ++r) {
        const int32_t last = std::min(kRows - 1 - r, n);
        for (int32_t j = 1; j <= last; ++j) viterbi_cell<T, kLocal>(rows[r], b, j, extend_a, extend_b);
        next[r] = last + 1;
    }
    // Steady state: at step c row r takes column c - r.
    for (int32_t c = kRows; c <= n; ++c) {
        for (int32_t r = 0; r < kRows; ++r)
            viterbi_cell<T, kLocal>(rows[r], b, c - r, extend_a, extend_b);
    }
    if (n >= kRows)
        for (int32_t r = 0; r < kRows; ++r) next[r] = n - r + 1;
    // Lead-out: each row finishes after the row above has.
    for (int32_t r = 0; r < kRows; ++r)
        for (int32_t j = next[r]; j <= n; ++j) viterbi_cell<T, kLocal>(rows[r], b, j, extend_a, extend_b);
}

template <typename T, bool kLocal>
void fill(EngineCore<T>& engine, const BandGeometry* band, T* table) {
    const int32_t m = engine.rows;
    const int32_t n = engine.cols;
    const int64_t stride = engine.stride;
    const T extend_a = static_cast<T>(engine.params->gap_extend_a);
    const T extend_b = static_cast<T>(engine.params->gap_extend_b);
    const int64_t k = engine.k;

    // A banded pass writes its computed cells itself, so only the halo
    // around them needs the -infinity.
    if (band != nullptr)
        fill_band_margins(*band, table, stride, -std::numeric_limits<T>::infinity());
    // Global boundary values are one product each, (-index) * cost, never a
    // running sum, so the walk and every fill agree on them bit for bit.
    if constexpr (kLocal) {
        fill_column0(band, m, table, stride, T(0));
        for (int32_t j = 0; j <= n; ++j) table[j] = 0;
    } else {
        const int32_t last_row = band != nullptr ? band->column0_rows() : m;
        const int32_t last_col = band != nullptr ? band->hi(0) : n;
        table[0] = 0;
        for (int32_t i = 1; i <= last_row; ++i) table[i * stride] = -static_cast<T>(i) * extend_b;
        for (int32_t j = 1; j <= last_col; ++j) table[j] = -static_cast<T>(j) * extend_a;
    }

    engine.end_i = 0;
    engine.end_j = 0;
    // Local: the first strictly best cell in row-major order is the first
    // row, in order, whose own best beats the running best.
    double best = 0.0;
    auto cursor = [&](int32_t i) {
        return RowCursor<T>{table + (i - 1) * stride, table + i * stride,
                            engine.subst_matrix() + engine.a[i - 1] * k, table[i * stride],
                            table[(i - 1) * stride], 0.0, 0};
    };
    auto take_best = [&](const RowCursor<T>& row, int32_t i) {
        if (row.best > best) {
            best = row.best;
            engine.end_i = i;
            engine.end_j = row.best_j;
        }
    };
    if (band == nullptr) {
        for (int32_t i = 1; i <= m; i += kStripRows<kLocal>) {
            const int32_t count = std::min(kStripRows<kLocal>, m - i + 1);
            RowCursor<T> rows[kStripRows<kLocal>];
            for (int32_t r = 0; r < count; ++r) rows[r] = cursor(i + r);
            fill_full_strip<T, kLocal>(rows, count, engine.b, n, extend_a, extend_b);
            if constexpr (kLocal)
                for (int32_t r = 0; r < count; ++r) take_best(rows[r], i + r);
        }
    } else {
        for (int32_t i = 1; i <= m; ++i) {
            RowCursor<T> row = cursor(i);
            const int32_t first = band->first_computed(i);
            row.left = table[i * stride + first - 1];
            row.upper_left = table[(i - 1) * stride + first - 1];
            for (int32_t j = first, last = band->hi(i); j <= last; ++j)
                viterbi_cell<T, kLocal>(row, engine.b, j, extend_a, extend_b);
            if constexpr (kLocal) take_best(row, i);
        }
    }

    if constexpr (kLocal) {
        engine.score = best;
    } else if (band != nullptr && !band->corner_in_band()) {
        // The band misses the corner: no global path inside it.
        engine.score = -std::numeric_limits<double>::infinity();
    } else {
        engine.score = static_cast<double>(dp_cell_value(engine, table, m, n));
    }
}

}  // namespace

template <typename T>
void linear_viterbi_fill(EngineCore<T>& engine, const BandGeometry* band, bool local, T* table) {
    engine.clear_fill_marks();
    if (is_hirschberg(engine.traceback))
        throw std::logic_error(
            "tavelo: traceback=\"hirschberg\" is implemented for the affine gap model only (the "
            "linear model has no gap-open state to carry across a split)");
    if (local)
        fill<T, true>(engine, band, table);
    else
        fill<T, false>(engine, band, table);
}

template void linear_viterbi_fill<float>(EngineCore<float>&, const BandGeometry*, bool, float*);
template void linear_viterbi_fill<double>(EngineCore<double>&, const BandGeometry*, bool, double*);

}  // namespace tavelo
