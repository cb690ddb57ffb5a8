/*
 * Walks the best path of the linear gap model through a filled score table and adds its
 * subgradient to the caller's matrix and gap fields.
 */
#include <cstdint>

#include "engine/viterbi/linear_passes.h"
#include "engine/path/path_walks.h"

namespace tavelo {

template <typename T>
void linear_hard_walk(const EngineCore<T>& engine, const BandGeometry* band, bool local,
                      const T* table, double* matrix, AlignParams& grad) {
    const int64_t k = engine.k;
    walk_linear_path(engine, band, local, table, [&](int32_t move, int32_t i, int32_t j) {
        // The cell (i, j) is one-based, hence the -1 on both residue indices. Without an open
        // cost, a gap of three residues just subtracts 3 from its extend field.
        if (move == kStateM)
            matrix[engine.a[i - 1] * k + engine.b[j - 1]] += 1.0;
        else if (move == kStateX)
            grad.gap_extend_b -= 1.0;
        else
            grad.gap_extend_a -= 1.0;
    });
}

template void linear_hard_walk<float>(const EngineCore<float>&, const BandGeometry*, bool,
                                      const float*, double*, AlignParams&);
template void linear_hard_walk<double>(const EngineCore<double>&, const BandGeometry*, bool,
                                       const double*, double*, AlignParams&);

}  // namespace tavelo
