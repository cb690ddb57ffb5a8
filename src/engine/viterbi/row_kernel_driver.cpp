#include "engine/viterbi/row_kernel_driver.h"

#include <cstddef>
#include <cstdint>

#include "engine/core/banded_aligner.h"
#include "engine/core/full_aligner.h"
#include "engine/viterbi/affine_fill_frame.h"
#include "engine/viterbi/affine_passes.h"

namespace tavelo {

namespace {

// Substitution profile of a full fill: K rows of n + 1 scores, row c
// holding 0 at column 0 and S(c, b_j) at column j, so that DP row i reads
// the contiguous row of its letter a_i.
const double* build_subst_profile(const EngineCore<double>& engine, DpBufferT<double>& buf) {
    const int64_t k = engine.k;
    const int64_t stride = engine.stride;
    const auto needed = static_cast<std::size_t>(k * stride);
    if (buf.subst_profile.size() < needed) buf.subst_profile.resize(needed);
    double* profile = buf.subst_profile.data();
    for (int64_t c = 0; c < k; ++c) {
        double* row = profile + c * stride;
        const double* scores = engine.subst_d + c * k;
        row[0] = 0.0;
        for (int64_t j = 1; j < stride; ++j) row[j] = scores[engine.b[j - 1]];
    }
    return profile;
}

// The substitution scores of DP row i for its columns first..last, in the
// shared substitution row of a banded fill (other columns are not read).
const double* fill_subst_row(const EngineCore<double>& engine, DpBufferT<double>& buf, int32_t i,
                             int32_t first, int32_t last) {
    const auto needed = static_cast<std::size_t>(engine.stride);
    if (buf.subst_row.size() < needed) buf.subst_row.resize(needed);
    double* row = buf.subst_row.data();
    const double* scores = engine.subst_d + int64_t{engine.a[i - 1]} * engine.k;
    for (int64_t j = first; j <= last; ++j) row[j] = scores[engine.b[j - 1]];
    return row;
}

template <bool kLocal>
void fill(EngineCore<double>& engine, const BandGeometry* band, PlaneRows rows,
          DpBufferT<double>& buf, const IsaKernels& kernels) {
    const int32_t m = engine.rows;
    const int32_t n = engine.cols;
    const int64_t stride = engine.stride;
    const RowKernel kernel = kLocal ? kernels.row_kernel_local : kernels.row_kernel_global;
    const auto block = static_cast<int32_t>(kernels.block_width);
    const AffineCosts<double> costs = affine_costs<double>(*engine.params);
    if (band == nullptr) grow_affine_planes(buf, engine.cells);
    write_affine_frame(engine, band, kLocal, rows, buf);
    const double* profile =
        band == nullptr && n >= 1 ? build_subst_profile(engine, buf) : nullptr;
    double* plane_m = buf.m_table.data();
    double* plane_x = buf.x_table.data();
    double* plane_y = buf.y_table.data();

    engine.end_i = 0;
    engine.end_j = 0;
    engine.end_state = kStateM;
    // Local: the first cell in row-major order whose tie value is strictly
    // the largest and above 0. A row can hold it only when its largest tie
    // value beats the best so far; then it is the row's first column with
    // that value.
    double best = 0.0;
    for (int32_t i = 1; i <= m; ++i) {
        write_affine_row_frame(engine, band, kLocal, i, rows, buf);
        const int32_t first = band != nullptr ? band->first_computed(i) : 1;
        const int32_t last = band != nullptr ? band->hi(i) : n;
        if (last < first) continue;
        const double* subst_row = band != nullptr
                                      ? fill_subst_row(engine, buf, i, first, last)
                                      : profile + int64_t{engine.a[i - 1]} * stride;
        const int64_t here = rows.start(i);
        const int64_t above = rows.start(i - 1);
        double* cur_m = plane_m + here;
        double* cur_x = plane_x + here;
        double* cur_y = plane_y + here;
        const double row_best =
            kernel(cur_m, cur_x, cur_y, plane_m + above, plane_x + above, plane_y + above,
                   costs.open_a, costs.extend_a, costs.open_b, costs.extend_b, subst_row, first,
                   last, block);
        if constexpr (kLocal) {
            if (!(row_best > best)) continue;
            for (int64_t j = first; j <= last; ++j) {
                const int32_t state = tie_rule_state(cur_m[j], cur_x[j], cur_y[j]);
                const double value =
                    state == kStateM ? cur_m[j] : (state == kStateX ? cur_x[j] : cur_y[j]);
                if (value == row_best) {
                    best = row_best;
                    engine.end_i = i;
                    engine.end_j = static_cast<int32_t>(j);
                    engine.end_state = state;
                    break;
                }
            }
        }
    }

    if constexpr (kLocal)
        engine.score = best;
    else
        take_corner_result(engine, band, rows, buf);
}

}  // namespace

void affine_rowkernel_fill(EngineCore<double>& engine, const BandGeometry* band, bool local,
                           DpBufferT<double>& buf, const IsaKernels& kernels, bool two_rows) {
    const PlaneRows rows{engine.stride, two_rows};
    if (local)
        fill<true>(engine, band, rows, buf, kernels);
    else
        fill<false>(engine, band, rows, buf, kernels);
}

template <typename T, GapModel G, AlignMode M>
void FullAligner<T, G, M>::fill_viterbi_rowkernel_(DpBufferT<T>& table_buf,
                                                   const IsaKernels& kernels) {
    affine_rowkernel_fill(*this, nullptr, M == AlignMode::local, table_buf, kernels, false);
}

template <typename T, GapModel G, AlignMode M>
void BandedAligner<T, G, M>::fill_viterbi_rowkernel_(DpBufferT<T>& table_buf,
                                                     const IsaKernels& kernels, bool two_rows) {
    const BandGeometry band = this->band_geometry();
    affine_rowkernel_fill(*this, &band, M == AlignMode::local, table_buf, kernels, two_rows);
}

// The row kernels exist for the affine model at double precision only.
template void FullAligner<double, GapModel::affine, AlignMode::global>::fill_viterbi_rowkernel_(
    DpBufferT<double>&, const IsaKernels&);
template void FullAligner<double, GapModel::affine, AlignMode::local>::fill_viterbi_rowkernel_(
    DpBufferT<double>&, const IsaKernels&);
template void BandedAligner<double, GapModel::affine, AlignMode::global>::fill_viterbi_rowkernel_(
    DpBufferT<double>&, const IsaKernels&, bool);
template void BandedAligner<double, GapModel::affine, AlignMode::local>::fill_viterbi_rowkernel_(
    DpBufferT<double>&, const IsaKernels&, bool);

}  // namespace tavelo
