#include <limits>

#include "engine/viterbi/affine_passes.h"
#include "engine/viterbi/affine_row.h"

namespace tavelo {

namespace {

// Row 0 and column 0 of a full fill. Global boundary values are closed
// forms, -(index * extend + open) with the index converted to T, never a
// running sum.
template <typename T, bool kLocal>
void write_full_boundary(T* plane_m, T* plane_x, T* plane_y, int32_t m, int32_t n, int64_t stride,
                         const AffineCosts<T>& c) {
    constexpr T kNegInf = -std::numeric_limits<T>::infinity();
    for (int32_t j = 0; j <= n; ++j) {
        plane_m[j] = kLocal || j == 0 ? T(0) : kNegInf;
        plane_x[j] = kNegInf;
        plane_y[j] = kLocal || j == 0 ? kNegInf : -(static_cast<T>(j) * c.extend_a + c.open_a);
    }
    for (int32_t i = 1; i <= m; ++i) {
        const int64_t cell = i * stride;
        plane_m[cell] = kLocal ? T(0) : kNegInf;
        plane_x[cell] = kLocal ? kNegInf : -(static_cast<T>(i) * c.extend_b + c.open_b);
        plane_y[cell] = kNegInf;
    }
}

// Halo, then the boundary cells of a banded fill: global row 0 up to hi(0)
// and column 0 down to the last row whose guide entry is <= w; local the
// whole of row 0 and column 0 (M only; X and Y there are halo or never read).
template <typename T, bool kLocal>
void write_banded_boundary(const BandGeometry& band, T* plane_m, T* plane_x, T* plane_y,
                           int64_t stride, const AffineCosts<T>& c) {
    constexpr T kNegInf = -std::numeric_limits<T>::infinity();
    fill_band_halo(band, plane_m, stride, kNegInf);
    fill_band_halo(band, plane_x, stride, kNegInf);
    fill_band_halo(band, plane_y, stride, kNegInf);
    if constexpr (kLocal) {
        for (int32_t j = 0; j <= band.n; ++j) plane_m[j] = 0;
        for (int32_t i = 1; i <= band.m; ++i) plane_m[i * stride] = 0;
    } else {
        plane_m[0] = 0;
        for (int32_t i = 1, last = band.column0_rows(); i <= last; ++i)
            plane_x[i * stride] = -(static_cast<T>(i) * c.extend_b + c.open_b);
        for (int32_t j = 1, last = band.hi(0); j <= last; ++j)
            plane_y[j] = -(static_cast<T>(j) * c.extend_a + c.open_a);
    }
}

template <typename T, bool kLocal>
void fill(EngineCore<T>& engine, const BandGeometry* band, DpBufferT<T>& buf) {
    const int32_t m = engine.rows;
    const int32_t n = engine.cols;
    const int64_t stride = engine.stride;
    const int64_t k = engine.k;
    const AffineCosts<T> costs = affine_costs<T>(*engine.params);
    T* plane_m = buf.m_table.data();
    T* plane_x = buf.x_table.data();
    T* plane_y = buf.y_table.data();

    if (band == nullptr)
        write_full_boundary<T, kLocal>(plane_m, plane_x, plane_y, m, n, stride, costs);
    else
        write_banded_boundary<T, kLocal>(*band, plane_m, plane_x, plane_y, stride, costs);

    engine.end_i = 0;
    engine.end_j = 0;
    engine.end_state = 0;
    // Local: the first strictly best cell in row-major order is the first
    // row, in order, whose own best beats the running best.
    T best = 0;
    auto take_best = [&](const AffineRow<T>& row, int32_t i) {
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
        const int32_t first = band != nullptr ? band->first_computed(i) : 1;
        const int32_t last = band != nullptr ? band->hi(i) : n;
        if (last < first) continue;
        const T* const prev[3] = {plane_m + (i - 1) * stride, plane_x + (i - 1) * stride,
                                  plane_y + (i - 1) * stride};
        T* const cur[3] = {plane_m + i * stride, plane_x + i * stride, plane_y + i * stride};
        AffineRow<T> row =
            start_affine_row(prev, cur, engine.subst_matrix() + engine.a[i - 1] * k, first);
        for (int32_t j = first; j <= last; ++j) affine_cell<T, kLocal>(row, engine.b, j, costs);
        if constexpr (kLocal) take_best(row, i);
    }

    if constexpr (kLocal) {
        engine.score = static_cast<double>(best);
        return;
    }
    engine.end_i = m;
    engine.end_j = n;
    if (band != nullptr && !band->corner_in_band()) {
        // The band misses the corner: no global path inside it.
        engine.score = -std::numeric_limits<double>::infinity();
        return;
    }
    const int64_t corner = m * stride + n;
    const T values[3] = {plane_m[corner], plane_x[corner], plane_y[corner]};
    engine.end_state = tie_rule_state(values[0], values[1], values[2]);
    engine.score = static_cast<double>(values[engine.end_state]);
}

}  // namespace

template <typename T>
void affine_viterbi_fill(EngineCore<T>& engine, const BandGeometry* band, bool local,
                         DpBufferT<T>& buf) {
    if (local)
        fill<T, true>(engine, band, buf);
    else
        fill<T, false>(engine, band, buf);
}

template void affine_viterbi_fill<float>(EngineCore<float>&, const BandGeometry*, bool,
                                         DpBufferT<float>&);
template void affine_viterbi_fill<double>(EngineCore<double>&, const BandGeometry*, bool,
                                          DpBufferT<double>&);

}  // namespace tavelo
