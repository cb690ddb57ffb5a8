#include <limits>

#include "engine/core/full_aligner.h"
#include "engine/core/table_layout.h"
#include "engine/path/path_walks.h"
#include "engine/viterbi/affine_passes.h"

namespace tavelo {

template <typename T, GapModel G, AlignMode M>
void FullAligner<T, G, M>::hard_grad_from_scores_(const DpBufferT<T>& table_buf,
                                                  AlignParams& grad,
                                                  std::vector<int32_t>* guide) const {
    static_assert(G == GapModel::affine, "score planes belong to the affine model");
    double* matrix = this->check_grad_alphabet_(grad);
    // The guide is sized before anything is added, so a failed allocation
    // leaves the gradient as it was.
    if (guide != nullptr) start_walk_guide(*this, M == AlignMode::local, *guide);
    // A problem without a path adds nothing; its guide is interpolated
    // between the end points.
    if (this->score != -std::numeric_limits<double>::infinity())
        affine_score_walk(*this, nullptr, M == AlignMode::local, table_buf, matrix, grad, guide);
    if (guide != nullptr) fill_guide_gaps(*guide);
}

template void FullAligner<float, GapModel::affine, AlignMode::global>::hard_grad_from_scores_(
    const DpBufferT<float>&, AlignParams&, std::vector<int32_t>*) const;
template void FullAligner<float, GapModel::affine, AlignMode::local>::hard_grad_from_scores_(
    const DpBufferT<float>&, AlignParams&, std::vector<int32_t>*) const;
template void FullAligner<double, GapModel::affine, AlignMode::global>::hard_grad_from_scores_(
    const DpBufferT<double>&, AlignParams&, std::vector<int32_t>*) const;
template void FullAligner<double, GapModel::affine, AlignMode::local>::hard_grad_from_scores_(
    const DpBufferT<double>&, AlignParams&, std::vector<int32_t>*) const;

}  // namespace tavelo
