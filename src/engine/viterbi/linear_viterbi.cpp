#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>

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

// A global boundary value is one product, (-index) * cost, never a running
// sum, so the walk and every fill agree on it bit for bit.
template <typename T>
T boundary_value(int32_t index, T cost) {
    return -static_cast<T>(index) * cost;
}

// Local: the first strictly best cell in row-major order is the first row,
// in order, whose own best beats the running best `best`.
template <typename T>
void take_best(EngineCore<T>& engine, double& best, const RowCursor<T>& row, int32_t i) {
    if (row.best > best) {
        best = row.best;
        engine.end_i = i;
        engine.end_j = row.best_j;
    }
}

// Where a fill keeps row i of H: in the whole table, or, when only the
// score is wanted, in a ring of a few rows, each reused as the fill moves
// down.
template <typename T>
struct HRows {
    T* base;
    int64_t stride;
    int32_t ring;  // rows in the ring; 0 for the whole table

    T* row(int32_t i) const { return base + (ring == 0 ? i : i % ring) * stride; }
};

template <bool kLocal>
constexpr int32_t kRingRows = kStripRows<kLocal> + 1;

// Rows the score-only fill keeps: a strip and the row above it for the full
// fill, two for the banded one, which runs row by row.
int32_t score_ring_rows(const BandGeometry* band, bool local) {
    if (band != nullptr) return 2;
    return local ? kRingRows<true> : kRingRows<false>;
}

// The full fill, strip by strip; each row's column-0 boundary is written
// just before its strip, so a ring row holds only its current row.
template <typename T, bool kLocal>
void fill_full(EngineCore<T>& engine, const HRows<T>& h) {
    const int32_t m = engine.rows;
    const int32_t n = engine.cols;
    const T extend_a = static_cast<T>(engine.params->gap_extend_a);
    const T extend_b = static_cast<T>(engine.params->gap_extend_b);
    const int64_t k = engine.k;

    T* row0 = h.row(0);
    row0[0] = 0;
    for (int32_t j = 1; j <= n; ++j) row0[j] = kLocal ? T(0) : boundary_value(j, extend_a);

    engine.end_i = 0;
    engine.end_j = 0;
    double best = 0.0;
    for (int32_t i = 1; i <= m; i += kStripRows<kLocal>) {
        const int32_t count = std::min(kStripRows<kLocal>, m - i + 1);
        RowCursor<T> rows[kStripRows<kLocal>];
        for (int32_t r = 0; r < count; ++r) {
            const T* prev = h.row(i + r - 1);
            T* cur = h.row(i + r);
            cur[0] = kLocal ? T(0) : boundary_value(i + r, extend_b);
            rows[r] = RowCursor<T>{prev, cur, engine.subst_matrix() + engine.a[i + r - 1] * k,
                                   cur[0], prev[0], 0.0, 0};
        }
        fill_full_strip<T, kLocal>(rows, count, engine.b, n, extend_a, extend_b);
        if constexpr (kLocal)
            for (int32_t r = 0; r < count; ++r) take_best(engine, best, rows[r], i + r);
    }
    engine.score = kLocal ? best : static_cast<double>(h.row(m)[n]);
}

// The banded fill, row by row over each row's band. Each row's frame (the
// -infinity of its halo outside the computed cells, and its boundary cells)
// is written just before the row, so with two rows a row overwrites what
// the row two above left; every cell a row reads from the row above lies
// in that row's halo, written in its turn.
template <typename T, bool kLocal>
void fill_banded(EngineCore<T>& engine, const BandGeometry& band, const HRows<T>& h) {
    const int32_t m = engine.rows;
    const int32_t n = engine.cols;
    const T extend_a = static_cast<T>(engine.params->gap_extend_a);
    const T extend_b = static_cast<T>(engine.params->gap_extend_b);
    const int64_t k = engine.k;
    constexpr T kNegInf = -std::numeric_limits<T>::infinity();

    T* row0 = h.row(0);
    fill_band_row_margins(band, 0, row0, kNegInf);
    row0[0] = 0;
    if constexpr (kLocal) {
        for (int32_t j = 1; j <= n; ++j) row0[j] = 0;
    } else {
        for (int32_t j = 1; j <= band.hi(0); ++j) row0[j] = boundary_value(j, extend_a);
    }

    engine.end_i = 0;
    engine.end_j = 0;
    double best = 0.0;
    const int32_t column0_rows = band.column0_rows();
    for (int32_t i = 1; i <= m; ++i) {
        T* cur = h.row(i);
        const T* prev = h.row(i - 1);
        fill_band_row_margins(band, i, cur, kNegInf);
        if constexpr (kLocal) {
            int32_t first = 0;
            int32_t last = 0;
            band.halo(i, first, last);
            if (first == 0) cur[0] = 0;
        } else if (i <= column0_rows) {
            cur[0] = boundary_value(i, extend_b);
        }
        const int32_t first = band.first_computed(i);
        RowCursor<T> row{prev, cur, engine.subst_matrix() + engine.a[i - 1] * k, cur[first - 1],
                         prev[first - 1], 0.0, 0};
        for (int32_t j = first, last = band.hi(i); j <= last; ++j)
            viterbi_cell<T, kLocal>(row, engine.b, j, extend_a, extend_b);
        if constexpr (kLocal) take_best(engine, best, row, i);
    }

    if constexpr (kLocal) {
        engine.score = best;
    } else if (!band.corner_in_band()) {
        // The band misses the corner: no global path inside it.
        engine.score = -std::numeric_limits<double>::infinity();
    } else {
        engine.score = static_cast<double>(h.row(m)[n]);
    }
}

// Every linear fill, whichever rows it keeps: reset the layout marks, refuse
// the linear-space traceback, then the full or banded fill of the mode.
template <typename T>
void run_linear_fill(EngineCore<T>& engine, const BandGeometry* band, bool local,
                     const HRows<T>& h) {
    engine.clear_fill_marks();
    if (is_hirschberg(engine.traceback))
        throw std::logic_error(
            "tavelo: traceback=\"hirschberg\" is implemented for the affine gap model only (the "
            "linear model has no gap-open state to carry across a split)");
    if (band != nullptr) {
        if (local)
            fill_banded<T, true>(engine, *band, h);
        else
            fill_banded<T, false>(engine, *band, h);
    } else {
        if (local)
            fill_full<T, true>(engine, h);
        else
            fill_full<T, false>(engine, h);
    }
}

}  // namespace

template <typename T>
void linear_viterbi_fill(EngineCore<T>& engine, const BandGeometry* band, bool local, T* table) {
    run_linear_fill(engine, band, local, HRows<T>{table, engine.stride, 0});
}

int64_t linear_score_ring_cells(int32_t rows, int32_t cols, bool local) {
    return int64_t{std::min(score_ring_rows(nullptr, local), rows + 1)} * (int64_t{cols} + 1);
}

template <typename T>
void linear_viterbi_score_fill(EngineCore<T>& engine, const BandGeometry* band, bool local,
                               T* ring) {
    const int64_t width = int64_t{engine.cols} + 1;
    run_linear_fill(engine, band, local, HRows<T>{ring, width, score_ring_rows(band, local)});
}

template void linear_viterbi_fill<float>(EngineCore<float>&, const BandGeometry*, bool, float*);
template void linear_viterbi_fill<double>(EngineCore<double>&, const BandGeometry*, bool, double*);
template void linear_viterbi_score_fill<float>(EngineCore<float>&, const BandGeometry*, bool,
                                               float*);
template void linear_viterbi_score_fill<double>(EngineCore<double>&, const BandGeometry*, bool,
                                                double*);

}  // namespace tavelo
