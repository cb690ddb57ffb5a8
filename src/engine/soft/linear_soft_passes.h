#pragma once

#include <cstdint>

#include "engine/core/band_geometry.h"
#include "engine/core/engine_core.h"
#include "module/align_params.h"

namespace tavelo {

// The soft mode of the linear gap model, shared by the full and banded
// engines of both precisions. `band` is null for a full pass. Vertical steps
// consume a residue of A and cost gap_extend_b; horizontal steps consume a
// residue of B and cost gap_extend_a.

// What the forward-backward passes and soft gradients read: everything in
// double from the parameters' double matrix, so both precisions compute the
// same bits.
struct LinearSoftProblem {
    const uint8_t* a;
    const uint8_t* b;
    int32_t m;
    int32_t n;
    int64_t stride;
    const double* subst;  // K x K, entry code_a * K + code_b
    int32_t k;
    double extend_a;
    double extend_b;
};

template <typename T>
LinearSoftProblem linear_soft_problem(const EngineCore<T>& engine) {
    return LinearSoftProblem{engine.a,       engine.b, engine.rows,
                             engine.cols,    engine.stride, engine.subst_d,
                             engine.k,       engine.params->gap_extend_a,
                             engine.params->gap_extend_b};
}

// Fills F (fwd) and B (bwd), each at least (m + 1) * stride doubles, and
// returns log Z.
double linear_forward_backward(const LinearSoftProblem& problem, const BandGeometry* band,
                               bool local, double* fwd, double* bwd);

// Adds the posterior expected step counts: matrix entries up, extend costs
// down. Adds nothing when log_z is -infinity.
void linear_soft_gradient(const LinearSoftProblem& problem, const BandGeometry* band, bool local,
                          double log_z, const double* fwd, const double* bwd, double* matrix,
                          AlignParams& grad);

}  // namespace tavelo
