#pragma once

#include <string>

#include "engine/core/band_geometry.h"
#include "engine/core/dp_buffer.h"
#include "engine/core/engine_core.h"

namespace tavelo {

// Walks that spell the optimal path of an engine's last Viterbi fill as two
// gapped strings ('-' for a gap, residues as the symbols of the engine's
// alphabet), one column per step, first column first. `buf` (or `table`) is
// the buffer that fill wrote. The walks take every step the way the fill
// took it, so they follow the path of derive_guide_j and of the hard
// gradient:
// - linear table H, backwards from the corner (global) or the end cell
//   (local): diagonal when S[a_i][b_j] + H[i-1][j-1] equals H[i][j] exactly
//   in T, else vertical when i > 0 and (j = 0 or H[i-1][j] - e_b equals
//   H[i][j]), else horizontal; a local walk stops at the first cell not
//   above 0;
// - affine: the recorded op path forward when there is one; else backwards
//   along the pointer planes, or along the score planes re-deriving each
//   state with the fill's candidates and tie order (M, then X, then Y). Row
//   0 forces horizontal and column 0 vertical steps; a local walk stops in
//   state M at a start pointer or at an M value not above 0.
// `band` is the banded problem's geometry, null for a full one. The output
// strings are overwritten. No precondition is tested: the caller checks that
// the engine holds its Viterbi tables.
template <typename T>
void trace_linear_strings(const EngineCore<T>& engine, const BandGeometry* band, bool local,
                          const T* table, std::string& gapped_a, std::string& gapped_b);
template <typename T>
void trace_affine_strings(const EngineCore<T>& engine, const BandGeometry* band, bool local,
                          const DpBufferT<T>& buf, std::string& gapped_a, std::string& gapped_b);

extern template void trace_linear_strings<float>(const EngineCore<float>&, const BandGeometry*,
                                                 bool, const float*, std::string&, std::string&);
extern template void trace_linear_strings<double>(const EngineCore<double>&, const BandGeometry*,
                                                  bool, const double*, std::string&,
                                                  std::string&);
extern template void trace_affine_strings<float>(const EngineCore<float>&, const BandGeometry*,
                                                 bool, const DpBufferT<float>&, std::string&,
                                                 std::string&);
extern template void trace_affine_strings<double>(const EngineCore<double>&, const BandGeometry*,
                                                  bool, const DpBufferT<double>&, std::string&,
                                                  std::string&);

}  // namespace tavelo
