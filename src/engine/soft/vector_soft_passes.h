#pragma once

#include "engine/core/band_geometry.h"
#include "engine/isa/kernel_table.h"
#include "engine/soft/affine_soft_passes.h"
#include "engine/soft/linear_soft_passes.h"
#include "module/align_params.h"

namespace tavelo {

// The soft passes through a level's vector kernels: the same tables, log Z
// and gradient bits as the scalar passes of this folder, which stay the
// reference ("scalar_fallback"). `kernels` must hold the soft slots.

// The entry's soft kernels, or null when it has none.
inline const IsaKernels* soft_kernels(const IsaKernels* kernels) {
    return kernels != nullptr && kernels->soft_forward != nullptr ? kernels : nullptr;
}

double vector_affine_forward_backward(const IsaKernels& kernels, const AffineSoftProblem& problem,
                                      const BandGeometry* band, bool local,
                                      const AffineSoftTablesT<double>& tables);

void vector_affine_soft_gradient(const IsaKernels& kernels, const AffineSoftProblem& problem,
                                 const BandGeometry* band, bool local, double log_z,
                                 const AffineSoftTablesT<const double>& tables, double* matrix,
                                 AlignParams& grad);

double vector_linear_forward_backward(const IsaKernels& kernels, const LinearSoftProblem& problem,
                                      const BandGeometry* band, bool local, double* fwd,
                                      double* bwd);

void vector_linear_soft_gradient(const IsaKernels& kernels, const LinearSoftProblem& problem,
                                 const BandGeometry* band, bool local, double log_z,
                                 const double* fwd, const double* bwd, double* matrix,
                                 AlignParams& grad);

}  // namespace tavelo
