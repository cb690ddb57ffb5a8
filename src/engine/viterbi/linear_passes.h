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

// Adds the subgradient along the path re-derived from H by exact equality
// in T (diagonal, then vertical, then horizontal); `band` is the banded
// problem's geometry, null for a full one.
template <typename T>
void linear_hard_walk(const EngineCore<T>& engine, const BandGeometry* band, bool local,
                      const T* table, double* matrix, AlignParams& grad);

}  // namespace tavelo
