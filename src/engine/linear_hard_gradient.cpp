#include "engine/linear_passes.h"
#include "engine/table_layout.h"

namespace tavelo {

template <typename T>
void linear_hard_walk(const EngineCore<T>& engine, bool local, const T* table, double* matrix,
                      AlignParams& grad) {
    const T extend_b = static_cast<T>(engine.params->gap_extend_b);
    const int64_t k = engine.k;
    int32_t i = local ? engine.end_i : engine.rows;
    int32_t j = local ? engine.end_j : engine.cols;
    // Each step re-derives the fill's choice by exact equality on values
    // formed with the fill's own operations in T: diagonal first, then the
    // vertical step; the horizontal step needs no test. A local path starts
    // at the first cell not above 0.
    while (i != 0 || j != 0) {
        const T here = dp_cell_value(engine, table, i, j);
        if (local && here <= 0) break;
        if (i == 0) {
            grad.gap_extend_a -= 1.0;
            --j;
        } else if (j == 0) {
            grad.gap_extend_b -= 1.0;
            --i;
        } else {
            const int64_t entry = engine.a[i - 1] * k + engine.b[j - 1];
            if (here == engine.subst[entry] + dp_cell_value(engine, table, i - 1, j - 1)) {
                matrix[entry] += 1.0;
                --i;
                --j;
            } else if (here == dp_cell_value(engine, table, i - 1, j) - extend_b) {
                grad.gap_extend_b -= 1.0;
                --i;
            } else {
                grad.gap_extend_a -= 1.0;
                --j;
            }
        }
    }
}

template void linear_hard_walk<float>(const EngineCore<float>&, bool, const float*, double*,
                                      AlignParams&);
template void linear_hard_walk<double>(const EngineCore<double>&, bool, const double*, double*,
                                       AlignParams&);

}  // namespace tavelo
