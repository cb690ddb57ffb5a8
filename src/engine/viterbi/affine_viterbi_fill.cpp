/*
 * Fills the three affine planes row by row for full or banded, local or global problems, and
 * leaves the score and end cell in the engine. The outer frame is written first, then each row
 * gets its own frame before its cells, which build on the row above and the cell to the left. A
 * local fill tracks its best cell on the way, while a global one takes its result from the corner
 * at the end.
 */
#include "engine/viterbi/affine_fill_frame.h"
#include "engine/viterbi/affine_passes.h"
#include "engine/viterbi/affine_row.h"

namespace tavelo {

namespace {

template <typename T, bool kLocal>
void fill(EngineCore<T>& engine, const BandGeometry* band, PlaneRows rows, DpBufferT<T>& buf) {
    const int32_t m = engine.rows;
    const int32_t n = engine.cols;
    const int64_t k = engine.k;
    const AffineCosts<T> costs = affine_costs<T>(*engine.params);
    // These pointers are taken before the frame is written, so the planes must already have their
    // full size.
    T* plane_m = buf.m_table.data();
    T* plane_x = buf.x_table.data();
    T* plane_y = buf.y_table.data();
    write_affine_frame(engine, band, kLocal, rows, buf);

    engine.end_i = 0;
    engine.end_j = 0;
    engine.end_state = 0;
    // Local: the first strictly best cell in row-major order is the first
    // row, in order, whose own best beats the running best.
    T best = 0;
    auto take_best = [&](const AffineRow<T>& row, int32_t i) {
        // The strict test keeps the earlier row on a tie: row bests 5, 7, 7 end in the second row.
        // With nothing above 0 the end cell stays (0, 0) and the score 0.
        if (row.best > best) {
            best = row.best;
            engine.end_i = i;
            engine.end_j = row.best_j;
            engine.end_state = row.best_state;
        }
    };
    // Rows in increasing order, columns in increasing order within a row:
    // one Y chain per row, carried in registers.
    for (int32_t i = 1; i <= m; ++i) {
        write_affine_row_frame(engine, band, kLocal, i, rows, buf);
        const int32_t first = band != nullptr ? band->first_computed(i) : 1;
        const int32_t last = band != nullptr ? band->hi(i) : n;
        // A band row without cells has still had its frame written, as the next row takes its
        // pointers into this one.
        if (last < first) continue;
        const int64_t above = rows.start(i - 1);
        const int64_t here = rows.start(i);
        const T* const prev[3] = {plane_m + above, plane_x + above, plane_y + above};
        T* const cur[3] = {plane_m + here, plane_x + here, plane_y + here};
        AffineRow<T> row =
            start_affine_row(prev, cur, engine.subst_matrix() + engine.a[i - 1] * k, first);
        for (int32_t j = first; j <= last; ++j) affine_cell<T, kLocal>(row, engine.b, j, costs);
        if constexpr (kLocal) take_best(row, i);
    }

    if constexpr (kLocal) {
        engine.score = static_cast<double>(best);
        return;
    }
    take_corner_result(engine, band, rows, buf);
}

}  // namespace

template <typename T>
void affine_viterbi_fill(EngineCore<T>& engine, const BandGeometry* band, bool local,
                         DpBufferT<T>& buf, bool two_rows) {
    const PlaneRows rows{engine.stride, two_rows};
    if (local)
        fill<T, true>(engine, band, rows, buf);
    else
        fill<T, false>(engine, band, rows, buf);
}

template void affine_viterbi_fill<float>(EngineCore<float>&, const BandGeometry*, bool,
                                         DpBufferT<float>&, bool);
template void affine_viterbi_fill<double>(EngineCore<double>&, const BandGeometry*, bool,
                                          DpBufferT<double>&, bool);

}  // namespace tavelo
