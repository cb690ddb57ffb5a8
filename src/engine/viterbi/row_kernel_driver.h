#pragma once

#include "engine/core/band_geometry.h"
#include "engine/core/dp_buffer.h"
#include "engine/core/engine_core.h"
#include "engine/isa/kernel_table.h"

namespace tavelo {

// Whether an entry can run the row-kernel fill: it holds both row kernels
// (the registration always fills the two together).
inline bool has_row_kernels(const IsaKernels* kernels) {
    return kernels != nullptr && kernels->row_kernel_global != nullptr &&
           kernels->row_kernel_local != nullptr;
}

// The affine score fill at double precision through the row kernels of one
// kernel-table entry: one kernel call per DP row over columns 1..n (band
// null) or over the row's band, in blocks of the entry's block width. Leaves
// what affine_viterbi_fill leaves: the same values in the row-wise planes
// over every cell that fill computes, the same score, end cell and end
// state. Full fills grow m_table, x_table, y_table to `cells` and
// subst_profile to K * stride; banded fills expect the planes grown and
// grow subst_row to stride. Sets no mark. `two_rows` (banded only) as for
// affine_viterbi_fill.
void affine_rowkernel_fill(EngineCore<double>& engine, const BandGeometry* band, bool local,
                           DpBufferT<double>& buf, const IsaKernels& kernels, bool two_rows);

}  // namespace tavelo
