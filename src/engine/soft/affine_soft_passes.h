#pragma once

#include <cstdint>

#include "engine/core/band_geometry.h"
#include "engine/core/dp_buffer.h"
#include "engine/core/engine_core.h"
#include "module/align_params.h"

namespace tavelo {

// The soft mode of the affine gap model, shared by the full and banded
// engines of both precisions. `band` is null for a full pass.
//
// States: M pairs a_i with b_j (entered diagonally), X puts a_i against a gap
// in B (entered vertically; opening costs gap_open_b + gap_extend_b, each
// further column gap_extend_b), Y puts b_j against a gap in A (entered
// horizontally; gap_open_a + gap_extend_a, then gap_extend_a). X and Y may
// follow each other directly, each run paying its own open. Costs are
// subtracted from the log weight.

// What the forward-backward pass and soft gradient read: everything in
// double from the parameters' double matrix and costs, so both precisions
// compute the same bits.
struct AffineSoftProblem {
    const uint8_t* a;
    const uint8_t* b;
    int32_t m;
    int32_t n;
    int64_t stride;
    const double* subst;  // K x K, entry code_a * K + code_b
    int32_t k;
    double open_a;
    double extend_a;
    double open_b;
    double extend_b;
};

template <typename T>
AffineSoftProblem affine_soft_problem(const EngineCore<T>& engine) {
    const AlignParams& p = *engine.params;
    return AffineSoftProblem{engine.a,        engine.b,       engine.rows,  engine.cols,
                             engine.stride,   engine.subst_d, engine.k,     p.gap_open_a,
                             p.gap_extend_a,  p.gap_open_b,   p.gap_extend_b};
}

// The six log-space tables of one pass, row-wise with the problem's stride
// (also in banded passes), each at least (m + 1) * stride doubles. V is
// double for the pass that writes them, const double for the gradient.
template <typename V>
struct AffineSoftTablesT {
    V* fwd_m;
    V* fwd_x;
    V* fwd_y;
    V* bwd_m;
    V* bwd_x;
    V* bwd_y;
};

// The tables of a buffer whose six soft planes already hold the problem's
// cells.
template <typename T>
AffineSoftTablesT<double> affine_soft_tables(DpBufferT<T>& buffer) {
    return {buffer.soft_plane(0), buffer.soft_plane(1), buffer.soft_plane(2),
            buffer.soft_plane(3), buffer.soft_plane(4), buffer.soft_plane(5)};
}
template <typename T>
AffineSoftTablesT<const double> affine_soft_tables(const DpBufferT<T>& buffer) {
    return {buffer.soft_plane(0), buffer.soft_plane(1), buffer.soft_plane(2),
            buffer.soft_plane(3), buffer.soft_plane(4), buffer.soft_plane(5)};
}

// The forward tables' starts, which the recurrences do not compute, for the
// scalar and the vector passes alike; the caller has made every other cell
// a forward step may read outside the computed ones -infinity. Local: M is
// 0 (an empty path starts there) on row 0 and on column 0 (banded: where a
// halo reaches it). Global: M is 0 at (0, 0), X runs down column 0 and Y
// along row 0 up to `row0_last` (hi(0), or n), one closed form each, and a
// banded pass's row 0 is -infinity up to there first. A global path may run
// along row 0 up to hi(0) whatever lo(0) is: those cells belong to the
// problem in both directions, also when a guide starts right of the band's
// reach of column 0.
void affine_forward_edges(const AffineSoftProblem& p, const BandGeometry* band, bool local,
                          int32_t row0_last, const AffineSoftTablesT<double>& t);

// Fills the forward tables (log of the summed weights of the partial paths
// from a start to each state and cell) and the backward tables (the same
// over the continuations to an end), and returns log Z. Global: one start,
// M at (0, 0), and the end (m, n) in any state; a banded problem whose
// corner lies outside the last row's band has log Z = -infinity. Local: a
// start in M and an end in every state at every cell (band cells when
// banded), each of weight 1.
double affine_forward_backward(const AffineSoftProblem& problem, const BandGeometry* band,
                               bool local, const AffineSoftTablesT<double>& tables);

// Adds the posterior expected uses of every parameter: matrix entries up,
// gap costs down (extend costs per gap column, open costs per gap run).
// Adds nothing when log_z is -infinity.
void affine_soft_gradient(const AffineSoftProblem& problem, const BandGeometry* band, bool local,
                          double log_z, const AffineSoftTablesT<const double>& tables,
                          double* matrix,
                          AlignParams& grad);

}  // namespace tavelo
