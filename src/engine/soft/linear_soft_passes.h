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

// F's starts, which the recurrences do not compute, for the scalar and the
// vector passes alike; the caller has made every other cell a forward step
// may read outside the computed ones -infinity. Local: F is 0 on row 0 and
// on column 0 (banded: where a halo reaches it). Global: F is 0 at (0, 0)
// and one product each, -(index * cost), down column 0 and along row 0 up
// to `row0_last` (hi(0), or n). A global path may run along row 0 up to
// hi(0) whatever lo(0) is: those cells belong to the problem in both
// directions, also when a guide starts right of the band's reach of
// column 0.
void linear_forward_edges(const LinearSoftProblem& p, const BandGeometry* band, bool local,
                          int32_t row0_last, double* fwd);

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
