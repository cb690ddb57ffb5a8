#pragma once

#include "engine/core/band_geometry.h"
#include "engine/core/engine_core.h"
#include "module/align_params.h"

namespace tavelo {

// The passes of the linear gap model, shared by the full and banded engines.
// `band` is null for a full pass. Vertical steps consume a residue of A and
// cost gap_extend_b; horizontal steps consume a residue of B and cost
// gap_extend_a.

// Viterbi fill of the score table H (row-wise, at least `cells` elements) in
// the engine's precision; stores score and end cell. Resets the layout marks
// first and refuses the Hirschberg tracebacks with std::logic_error.
template <typename T>
void linear_viterbi_fill(EngineCore<T>& engine, const BandGeometry* band, bool local, T* table);

// Elements the full score-only fill below needs: a ring of a few rows of H.
int64_t linear_score_ring_cells(int32_t rows, int32_t cols, bool local);

// The fill for a caller that wants the score and nothing else: the same
// cells in the same order as linear_viterbi_fill, so the same score and end
// cell bit for bit, but H lives in a ring of rows (at least
// linear_score_ring_cells elements for a full fill, two rows of cols + 1 for
// a banded one); the caller's step sets the score_only mark.
template <typename T>
void linear_viterbi_score_fill(EngineCore<T>& engine, const BandGeometry* band, bool local,
                               T* ring);

// Adds the subgradient along the path re-derived from H by exact equality
// in T (diagonal, then vertical, then horizontal); `band` is the banded
// problem's geometry, null for a full one.
template <typename T>
void linear_hard_walk(const EngineCore<T>& engine, const BandGeometry* band, bool local,
                      const T* table, double* matrix, AlignParams& grad);

}  // namespace tavelo
