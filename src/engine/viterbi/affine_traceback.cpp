/*
 * Turns an affine alignment into the subgradient of its score: plus one for an aligned residue
 * pair, minus one for a gap charge. The alignment comes from stored ops, traceback pointers or a
 * filled score buffer, with one entry point per source. The op walk counts by itself, while the
 * other two hand the counting to callbacks driven by a path walker.
 */
#include "engine/path/path_walks.h"
#include "engine/viterbi/affine_passes.h"
#include "engine/viterbi/affine_step_counts.h"

namespace tavelo {

template <typename T>
void affine_op_walk(const EngineCore<T>& engine, double* matrix, AlignParams& grad) {
    const int64_t k = engine.k;
    // Zero-based indices of the next unconsumed residues; the ops run forward from here.
    int64_t i = engine.path_i;
    int64_t j = engine.path_j;
    uint8_t previous = kStartCode;  // no op yet
    for (const uint8_t op : engine.path) {
        if (op == kStateM) {
            matrix[engine.a[i] * k + engine.b[j]] += 1.0;
            ++i;
            ++j;
        } else if (op == kStateX) {
            // The first op of a run pays open and extend, later ones extend alone: three X ops
            // give -1 and -3. An X right after a Y opens anew.
            if (previous != kStateX) grad.gap_open_b -= 1.0;
            grad.gap_extend_b -= 1.0;
            ++i;
        } else {
            if (previous != kStateY) grad.gap_open_a -= 1.0;
            grad.gap_extend_a -= 1.0;
            ++j;
        }
        previous = op;
    }
}

template <typename T>
void affine_pointer_walk(const EngineCore<T>& engine, bool local, const DpBufferT<T>& buf,
                         double* matrix, AlignParams& grad) {
    walk_affine_pointers(engine, local, buf, AffineStepCounts<T>{engine, matrix, grad});
}

template <typename T>
void affine_score_walk(const EngineCore<T>& engine, const BandGeometry* band, bool local,
                       const DpBufferT<T>& buf, double* matrix, AlignParams& grad,
                       std::vector<int32_t>* guide) {
    // The helper supplies the step and boundary callbacks, and the lambda binds them to this
    // walk's band, mode and buffer.
    count_affine_walk(
        engine,
        [&](auto&& step, auto&& boundary) {
            walk_affine_scores(engine, band, local, buf, step, boundary);
        },
        matrix, &grad, guide);
}

template void affine_op_walk<float>(const EngineCore<float>&, double*, AlignParams&);
template void affine_op_walk<double>(const EngineCore<double>&, double*, AlignParams&);
template void affine_pointer_walk<float>(const EngineCore<float>&, bool, const DpBufferT<float>&,
                                         double*, AlignParams&);
template void affine_pointer_walk<double>(const EngineCore<double>&, bool,
                                          const DpBufferT<double>&, double*, AlignParams&);
template void affine_score_walk<float>(const EngineCore<float>&, const BandGeometry*, bool,
                                       const DpBufferT<float>&, double*, AlignParams&,
                                       std::vector<int32_t>*);
template void affine_score_walk<double>(const EngineCore<double>&, const BandGeometry*, bool,
                                        const DpBufferT<double>&, double*, AlignParams&,
                                        std::vector<int32_t>*);

}  // namespace tavelo
