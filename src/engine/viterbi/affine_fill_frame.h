#pragma once

#include "engine/core/band_geometry.h"
#include "engine/core/dp_buffer.h"
#include "engine/core/engine_core.h"

namespace tavelo {

// What every affine score fill writes around its cell recurrences, shared by
// the scalar fill and the row-kernel fill so that both leave the same
// planes and results. Planes are m_table, x_table and y_table of the buffer,
// row-wise, each holding at least `cells` elements.

// Full fill (band null): row 0 and column 0. Global: M[0][0] = 0,
// X[i][0] = -(i * extend_b + open_b), Y[0][j] = -(j * extend_a + open_a),
// every other cell of row 0 and column 0 -infinity; local: M = 0 there, X
// and Y -infinity. Banded fill: -infinity in the halo cells outside the
// cells the fill computes (fill_band_margins: once the fill has run, the
// halo holds what a -infinity halo under the computed cells gives), then
// the boundary cells the band can reach (global: row 0 up to hi(0) and
// column 0 down to the last row whose guide entry is <= w; local: M = 0 on
// the whole of row 0 and on column 0 where a halo reaches it). Row 0 of a
// local fill aside, nothing outside the halos is written, and no pass reads
// there. Boundary values are closed forms in T, the index converted to T,
// never a running sum.
//
// A banded fill that keeps two rows (PlaneRows below) gets row 0's frame
// here and each later row's from write_affine_row_frame just before it
// computes the row, over what the row two above left there.

// Where a fill keeps row i of its planes: row i of whole planes, or row
// i mod 2 for a banded score fill that keeps two rows (it leaves no table
// for a walk, only score and end cell).
struct PlaneRows {
    int64_t stride;
    bool two_rows;
    int64_t start(int32_t i) const { return (two_rows ? (i & 1) : int64_t{i}) * stride; }
};

template <typename T>
void write_affine_frame(const EngineCore<T>& engine, const BandGeometry* band, bool local,
                        PlaneRows rows, DpBufferT<T>& buf);

// Row r's frame where `rows` keeps row r, when the fill keeps two rows: what
// write_affine_frame writes in that row of whole planes. Nothing for whole
// planes, whose frame write_affine_frame wrote already.
template <typename T>
void write_affine_row_frame(const EngineCore<T>& engine, const BandGeometry* band, bool local,
                            int32_t r, PlaneRows rows, DpBufferT<T>& buf);

// The global result read at the corner (m, n): end cell (m, n), the state
// the tie rule picks there and its value as the score. A band that misses
// the corner leaves no path: score -infinity, end state M.
template <typename T>
void take_corner_result(EngineCore<T>& engine, const BandGeometry* band, PlaneRows rows,
                        const DpBufferT<T>& buf);

extern template void write_affine_frame<float>(const EngineCore<float>&, const BandGeometry*,
                                               bool, PlaneRows, DpBufferT<float>&);
extern template void write_affine_frame<double>(const EngineCore<double>&, const BandGeometry*,
                                                bool, PlaneRows, DpBufferT<double>&);
extern template void write_affine_row_frame<float>(const EngineCore<float>&,
                                                   const BandGeometry*, bool, int32_t, PlaneRows,
                                                   DpBufferT<float>&);
extern template void write_affine_row_frame<double>(const EngineCore<double>&,
                                                    const BandGeometry*, bool, int32_t,
                                                    PlaneRows, DpBufferT<double>&);
extern template void take_corner_result<float>(EngineCore<float>&, const BandGeometry*,
                                               PlaneRows, const DpBufferT<float>&);
extern template void take_corner_result<double>(EngineCore<double>&, const BandGeometry*,
                                                PlaneRows, const DpBufferT<double>&);

}  // namespace tavelo
