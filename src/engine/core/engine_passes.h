#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/core/band_geometry.h"
#include "engine/core/dp_buffer.h"
#include "engine/core/engine_core.h"
#include "engine/soft/affine_soft_passes.h"
#include "engine/soft/linear_soft_passes.h"
#include "engine/soft/vector_soft_passes.h"
#include "engine/isa/kernel_slots.h"
#include "engine/viterbi/affine_passes.h"
#include "engine/viterbi/linear_passes.h"
#include "module/align_params.h"
#include "module/options.h"

namespace tavelo {

// The passes of gap model G behind one call each, as FullAligner (band
// null) and BandedAligner (its band) run them: the scalar ones, and for
// forward-backward and the soft gradient the level's soft kernels where it
// has them.

// Grows the Viterbi score tables to `cells` elements: lin_table (linear);
// m_table, x_table and y_table (affine). Banded passes write every cell
// they read (halo, boundary, band) and grow for overwrite, so memory the
// band never reaches stays untouched; the full Viterbi steps grow
// zero-filled. (The full score-only steps size their few rows themselves;
// the banded one grows its two rows, 2 * stride elements, here.)
template <GapModel G, typename T>
void grow_viterbi_tables(DpBufferT<T>& buf, int64_t cells, TableGrowth growth) {
    if constexpr (G == GapModel::affine)
        grow_affine_planes(buf, cells, growth);
    else
        grow_table(buf.lin_table, static_cast<std::size_t>(cells), growth);
}

// Score fill of those tables; stores score and end cell.
template <GapModel G, typename T>
void viterbi_fill(EngineCore<T>& engine, const BandGeometry* band, bool local,
                  DpBufferT<T>& buf) {
    if constexpr (G == GapModel::affine)
        affine_viterbi_fill(engine, band, local, buf, false);
    else
        linear_viterbi_fill(engine, band, local, buf.lin_table.data());
}

// Grows the forward and backward tables to `cells` doubles each: two soft
// planes (linear F and B) or six (affine M, X and Y forward and backward).
template <GapModel G, typename T>
void grow_forward_back_tables(DpBufferT<T>& buf, int64_t cells) {
    buf.grow_soft_planes(G == GapModel::affine ? 6 : 2, cells);
}

// Forward-backward pass into those tables; returns log Z. The engine's
// level runs its soft kernels where it has them, with the same bits.
template <GapModel G, typename T>
double forward_backward(const EngineCore<T>& engine, const BandGeometry* band, bool local,
                        DpBufferT<T>& buf) {
    if (const IsaKernels* kernels = soft_kernels(engine_kernels(engine))) {
        if constexpr (G == GapModel::affine)
            return vector_affine_forward_backward(*kernels, affine_soft_problem(engine), band,
                                                  local, affine_soft_tables(buf));
        else
            return vector_linear_forward_backward(*kernels, linear_soft_problem(engine), band,
                                                  local, buf.soft_plane(0), buf.soft_plane(1));
    }
    if constexpr (G == GapModel::affine)
        return affine_forward_backward(affine_soft_problem(engine), band, local,
                                       affine_soft_tables(buf));
    else
        return linear_forward_backward(linear_soft_problem(engine), band, local,
                                       buf.soft_plane(0), buf.soft_plane(1));
}

// Adds the derivative of log Z from the tables of that pass.
template <GapModel G, typename T>
void soft_gradient(const EngineCore<T>& engine, const BandGeometry* band, bool local,
                   double log_z, const DpBufferT<T>& buf, double* matrix, AlignParams& grad) {
    if (const IsaKernels* kernels = soft_kernels(engine_kernels(engine))) {
        if constexpr (G == GapModel::affine)
            vector_affine_soft_gradient(*kernels, affine_soft_problem(engine), band, local, log_z,
                                        affine_soft_tables(buf), matrix, grad);
        else
            vector_linear_soft_gradient(*kernels, linear_soft_problem(engine), band, local, log_z,
                                        buf.soft_plane(0), buf.soft_plane(1), matrix, grad);
        return;
    }
    if constexpr (G == GapModel::affine)
        affine_soft_gradient(affine_soft_problem(engine), band, local, log_z,
                             affine_soft_tables(buf), matrix, grad);
    else
        linear_soft_gradient(linear_soft_problem(engine), band, local, log_z,
                             buf.soft_plane(0), buf.soft_plane(1), matrix, grad);
}

}  // namespace tavelo
