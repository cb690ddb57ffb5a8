#include "engine/viterbi/affine_fill_frame.h"

#include <limits>

#include "engine/viterbi/affine_passes.h"

namespace tavelo {

namespace {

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

// The halo cells outside the computed band (the fill writes the band
// cells itself), then the boundary cells. Local: M only, on row 0 and on
// column 0 where a halo reaches it; X and Y there are halo or never read.
template <typename T, bool kLocal>
void write_banded_boundary(const BandGeometry& band, T* plane_m, T* plane_x, T* plane_y,
                           int64_t stride, const AffineCosts<T>& c) {
    constexpr T kNegInf = -std::numeric_limits<T>::infinity();
    fill_band_margins(band, plane_m, stride, kNegInf);
    fill_band_margins(band, plane_x, stride, kNegInf);
    fill_band_margins(band, plane_y, stride, kNegInf);
    if constexpr (kLocal) {
        for (int32_t j = 0; j <= band.n; ++j) plane_m[j] = 0;
        fill_column0(&band, band.m, plane_m, stride, T(0));
    } else {
        plane_m[0] = 0;
        for (int32_t i = 1, last = band.column0_rows(); i <= last; ++i)
            plane_x[i * stride] = -(static_cast<T>(i) * c.extend_b + c.open_b);
        for (int32_t j = 1, last = band.hi(0); j <= last; ++j)
            plane_y[j] = -(static_cast<T>(j) * c.extend_a + c.open_a);
    }
}

template <typename T, bool kLocal>
void write_frame(const EngineCore<T>& engine, const BandGeometry* band, DpBufferT<T>& buf) {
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

template <typename T>
void write_affine_frame(const EngineCore<T>& engine, const BandGeometry* band, bool local,
                        DpBufferT<T>& buf) {
    if (local)
        write_frame<T, true>(engine, band, buf);
    else
        write_frame<T, false>(engine, band, buf);
}

template <typename T>
void take_corner_result(EngineCore<T>& engine, const BandGeometry* band,
                        const DpBufferT<T>& buf) {
    engine.end_i = engine.rows;
    engine.end_j = engine.cols;
    if (band != nullptr && !band->corner_in_band()) {
        engine.end_state = kStateM;
        engine.score = -std::numeric_limits<double>::infinity();
        return;
    }
    const int64_t corner = engine.rows * engine.stride + engine.cols;
    const T values[3] = {buf.m_table[corner], buf.x_table[corner], buf.y_table[corner]};
    engine.end_state = tie_rule_state(values[0], values[1], values[2]);
    engine.score = static_cast<double>(values[engine.end_state]);
}

template void write_affine_frame<float>(const EngineCore<float>&, const BandGeometry*, bool,
                                        DpBufferT<float>&);
template void write_affine_frame<double>(const EngineCore<double>&, const BandGeometry*, bool,
                                         DpBufferT<double>&);
template void take_corner_result<float>(EngineCore<float>&, const BandGeometry*,
                                        const DpBufferT<float>&);
template void take_corner_result<double>(EngineCore<double>&, const BandGeometry*,
                                         const DpBufferT<double>&);

}  // namespace tavelo
