#include <algorithm>

#include "engine/path/path_walks.h"
#include "engine/viterbi/affine_passes.h"

namespace tavelo {

namespace {

// Adds the counts of one step of a backward walk that leaves (i, j) and
// goes on in state `next`: a gap run is counted as opened where the walk
// leaves it.
template <typename T>
struct AffineStepCounts {
    const EngineCore<T>& engine;
    double* matrix;
    AlignParams& grad;

    void operator()(int32_t move, int32_t i, int32_t j, int32_t next) const {
        if (move == kStateM) {
            matrix[engine.a[i - 1] * int64_t{engine.k} + engine.b[j - 1]] += 1.0;
        } else if (move == kStateX) {
            grad.gap_extend_b -= 1.0;
            if (next != kStateX) grad.gap_open_b -= 1.0;
        } else {
            grad.gap_extend_a -= 1.0;
            if (next != kStateY) grad.gap_open_a -= 1.0;
        }
    }
};

}  // namespace

template <typename T>
void affine_op_walk(const EngineCore<T>& engine, double* matrix, AlignParams& grad) {
    const int64_t k = engine.k;
    int64_t i = engine.path_i;
    int64_t j = engine.path_j;
    uint8_t previous = kStartCode;  // no op yet
    for (const uint8_t op : engine.path) {
        if (op == kStateM) {
            matrix[engine.a[i] * k + engine.b[j]] += 1.0;
            ++i;
            ++j;
        } else if (op == kStateX) {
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
    const AffineStepCounts<T> counts{engine, matrix, grad};
    auto step = [&](int32_t move, int32_t i, int32_t j, int32_t next) {
        counts(move, i, j, next);
        if (guide != nullptr) record_guide_step(*guide, move, i, j);
    };
    auto boundary = [&](int32_t i, int32_t j) {
        if (i == 0) {
            grad.gap_open_a -= 1.0;
            grad.gap_extend_a -= static_cast<double>(j);
        } else {
            grad.gap_open_b -= 1.0;
            grad.gap_extend_b -= static_cast<double>(i);
            if (guide != nullptr) std::fill(guide->begin(), guide->begin() + i, 0);
        }
    };
    walk_affine_scores(engine, band, local, buf, step, boundary);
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
