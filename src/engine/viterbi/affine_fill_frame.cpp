/*
 * Prepares the M, X and Y planes for an affine Viterbi fill by writing -infinity, the start cells
 * and the costs of leading gaps, and afterwards reads a global result from the corner. Whole
 * planes are framed in one go by write_affine_frame. When only two rows are kept, that call frames
 * row 0 and write_affine_row_frame has to frame each later row before it is computed. The local
 * flag and the element type are turned into template arguments, so both storage forms share the
 * same banded row writer.
 */
#include "engine/viterbi/affine_fill_frame.h"

#include <limits>

#include "engine/viterbi/affine_passes.h"

namespace tavelo {

namespace {

// Writes row 0 and column 0 of unbanded planes. A global path starts in M at (0, 0) or with one
// leading gap: Y along row 0, X down column 0. With open 10 and extend 1, a leading gap of 3 gives
// -(3 * 1 + 10) = -13. A local path may start in M at any boundary cell for 0, and no gap is open
// there.
template <typename T, bool kLocal>
void write_full_boundary(T* plane_m, T* plane_x, T* plane_y, int32_t m, int32_t n, int64_t stride,
                         const AffineCosts<T>& c) {
    constexpr T kNegInf = -std::numeric_limits<T>::infinity();
    for (int32_t j = 0; j <= n; ++j) {
        plane_m[j] = kLocal || j == 0 ? T(0) : kNegInf;
        plane_x[j] = kNegInf;
        // Column 0 is kept apart because the formula would give -open_a for j = 0, the price of a
        // gap with no residue in it.
        plane_y[j] = kLocal || j == 0 ? kNegInf : -(static_cast<T>(j) * c.extend_a + c.open_a);
    }
    // Starts at row 1 because the loop above has already written (0, 0).
    for (int32_t i = 1; i <= m; ++i) {
        const int64_t cell = i * stride;
        plane_m[cell] = kLocal ? T(0) : kNegInf;
        plane_x[cell] = kLocal ? kNegInf : -(static_cast<T>(i) * c.extend_b + c.open_b);
        plane_y[cell] = kNegInf;
    }
}

// Row r of the banded frame, its three planes' rows at row_m, row_x and
// row_y (column 0): the halo cells outside the computed band (the fill
// writes the band cells itself), then the boundary cells of the row.
// Local: M only, on the whole of row 0 and on column 0 where the row's
// halo reaches it; X and Y there are halo or never read.
template <typename T, bool kLocal>
void write_banded_row_frame(const BandGeometry& band, int32_t r, T* row_m, T* row_x, T* row_y,
                            const AffineCosts<T>& c) {
    constexpr T kNegInf = -std::numeric_limits<T>::infinity();
    // The margins come first: the boundary cells written below may lie inside them, and filling
    // afterwards would erase those starts.
    fill_band_row_margins(band, r, row_m, kNegInf);
    fill_band_row_margins(band, r, row_x, kNegInf);
    fill_band_row_margins(band, r, row_y, kNegInf);
    if constexpr (kLocal) {
        if (r == 0) {
            for (int32_t j = 0; j <= band.n; ++j) row_m[j] = 0;
        } else {
            int32_t first = 0;
            int32_t last = 0;
            band.halo(r, first, last);
            if (first == 0) row_m[0] = 0;
        }
    } else if (r == 0) {
        // Written whatever lo(0) is, as are the Y cells up to hi(0), so a global path can always
        // leave (0, 0) along row 0.
        row_m[0] = 0;
        for (int32_t j = 1, last = band.hi(0); j <= last; ++j)
            row_y[j] = -(static_cast<T>(j) * c.extend_a + c.open_a);
    } else if (int64_t{band.guide[r]} <= band.w) {
        // Column 0 lies in the band down to the last row whose guide entry
        // is <= w (column0_rows).
        row_x[0] = -(static_cast<T>(r) * c.extend_b + c.open_b);
    }
}

// Every row of the banded frame of whole planes.
template <typename T, bool kLocal>
void write_banded_boundary(const BandGeometry& band, T* plane_m, T* plane_x, T* plane_y,
                           int64_t stride, const AffineCosts<T>& c) {
    // Each row has its own place at r * stride, so all of them can be framed before the fill
    // begins.
    for (int32_t r = 0; r <= band.m; ++r)
        write_banded_row_frame<T, kLocal>(band, r, plane_m + r * stride, plane_x + r * stride,
                                          plane_y + r * stride, c);
}

template <typename T, bool kLocal>
void write_frame(const EngineCore<T>& engine, const BandGeometry* band, DpBufferT<T>& buf) {
    // The costs are converted to T once, so every boundary cell is computed in the precision of
    // the fill.
    const AffineCosts<T> costs = affine_costs<T>(*engine.params);
    T* plane_m = buf.m_table.data();
    T* plane_x = buf.x_table.data();
    T* plane_y = buf.y_table.data();
    if (band == nullptr)
        write_full_boundary<T, kLocal>(plane_m, plane_x, plane_y, engine.rows, engine.cols,
                                       engine.stride, costs);
    else
        write_banded_boundary<T, kLocal>(*band, plane_m, plane_x, plane_y, engine.stride, costs);
}

}  // namespace

// Frames row r at the place rows.start(r) gives it. With two-row storage, band must not be null,
// since it is dereferenced without a test, and the call belongs just before row r is computed.
template <typename T>
void write_affine_row_frame(const EngineCore<T>& engine, const BandGeometry* band, bool local,
                            int32_t r, PlaneRows rows, DpBufferT<T>& buf) {
    // Whole planes were already framed by write_affine_frame, so a caller may make this call for
    // every row in either storage form.
    if (!rows.two_rows) return;
    const AffineCosts<T> costs = affine_costs<T>(*engine.params);
    const int64_t start = rows.start(r);
    T* row_m = buf.m_table.data() + start;
    T* row_x = buf.x_table.data() + start;
    T* row_y = buf.y_table.data() + start;
    if (local)
        write_banded_row_frame<T, true>(*band, r, row_m, row_x, row_y, costs);
    else
        write_banded_row_frame<T, false>(*band, r, row_m, row_x, row_y, costs);
}

template <typename T>
void write_affine_frame(const EngineCore<T>& engine, const BandGeometry* band, bool local,
                        PlaneRows rows, DpBufferT<T>& buf) {
    // Only row 0 is written here; later rows do not have storage of their own yet.
    if (rows.two_rows)
        write_affine_row_frame(engine, band, local, 0, rows, buf);
    else if (local)
        write_frame<T, true>(engine, band, buf);
    else
        write_frame<T, false>(engine, band, buf);
}

// Sets the end cell, state and score of a global alignment once the fill is done. The last row
// must still be in buf.
template <typename T>
void take_corner_result(EngineCore<T>& engine, const BandGeometry* band, PlaneRows rows,
                        const DpBufferT<T>& buf) {
    engine.end_i = engine.rows;
    engine.end_j = engine.cols;
    // The end stays at (rows, cols) even without an alignment; the -infinity score is what tells
    // the caller that none exists.
    if (band != nullptr && !band->corner_in_band()) {
        engine.end_state = kStateM;
        engine.score = -std::numeric_limits<double>::infinity();
        return;
    }
    // Going through rows.start finds the last row in both storage forms.
    const int64_t corner = rows.start(engine.rows) + engine.cols;
    const T values[3] = {buf.m_table[corner], buf.x_table[corner], buf.y_table[corner]};
    // The returned state is used as an index into values, so their order has to match the state
    // codes: state 1 takes the score from X.
    engine.end_state = tie_rule_state(values[0], values[1], values[2]);
    engine.score = static_cast<double>(values[engine.end_state]);
}

// The templates are defined in this source file, so other sources can link only against the float
// and double versions instantiated here.
template void write_affine_frame<float>(const EngineCore<float>&, const BandGeometry*, bool,
                                        PlaneRows, DpBufferT<float>&);
template void write_affine_frame<double>(const EngineCore<double>&, const BandGeometry*, bool,
                                         PlaneRows, DpBufferT<double>&);
template void write_affine_row_frame<float>(const EngineCore<float>&, const BandGeometry*, bool,
                                            int32_t, PlaneRows, DpBufferT<float>&);
template void write_affine_row_frame<double>(const EngineCore<double>&, const BandGeometry*,
                                             bool, int32_t, PlaneRows, DpBufferT<double>&);
template void take_corner_result<float>(EngineCore<float>&, const BandGeometry*, PlaneRows,
                                        const DpBufferT<float>&);
template void take_corner_result<double>(EngineCore<double>&, const BandGeometry*, PlaneRows,
                                         const DpBufferT<double>&);

}  // namespace tavelo
