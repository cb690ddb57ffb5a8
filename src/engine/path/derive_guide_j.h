#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/banded_aligner.h"
#include "engine/core/dp_buffer.h"
#include "engine/core/full_aligner.h"
#include "module/align_params.h"
#include "module/options.h"

namespace tavelo {

// The guide path of the optimal path an engine's last Viterbi step left in
// `buf` (the buffer that step filled): m + 1 non-decreasing columns in
// [0, n], one per row. The source is, in this order, the recorded op path
// (entry i = the column at which the path enters row i, entry m = n), the
// pointer planes, or the score tables (entry i = the column at which the path
// leaves row i: entry 0 counts the leading gap-in-A columns of a global path,
// entry m is the end column when the path ends in row m, else n). Rows a
// local path does not visit are interpolated toward (0, 0) and (m, n). A
// fill without a path (score -infinity, a band that misses the corner) gives
// the straight line from (0, 0) to (m, n), as its hard gradient counts
// nothing.
//
// The backward walks take every tie the way the fill took it (linear:
// diagonal, then up, then left, by exact equality in T; affine: M, then X,
// then Y, by >=), so the guide, the hard gradient and the aligned strings of
// one fill follow one path. No precondition is tested: callers run this only
// after a successful Viterbi step into `buf`.
template <typename T, GapModel G, AlignMode M>
std::vector<int32_t> derive_guide_j(const FullAligner<T, G, M>& engine, const DpBufferT<T>& buf);
template <typename T, GapModel G, AlignMode M>
std::vector<int32_t> derive_guide_j(const BandedAligner<T, G, M>& engine,
                                    const DpBufferT<T>& buf);

// The hard gradient of an affine full engine together with its guide path,
// both from the same source: `guide` receives what derive_guide_j would give,
// `grad` the counts FullAligner::hard_grad adds (nothing is zeroed). `guide`
// is left unchanged when allocating it fails.
template <typename T, AlignMode M>
void hard_grad_with_guide(const FullAligner<T, GapModel::affine, M>& engine,
                          const DpBufferT<T>& buf, AlignParams& grad,
                          std::vector<int32_t>& guide);

extern template std::vector<int32_t> derive_guide_j(
    const FullAligner<float, GapModel::linear, AlignMode::global>&, const DpBufferT<float>&);
extern template std::vector<int32_t> derive_guide_j(
    const BandedAligner<float, GapModel::linear, AlignMode::global>&, const DpBufferT<float>&);
extern template std::vector<int32_t> derive_guide_j(
    const FullAligner<float, GapModel::linear, AlignMode::local>&, const DpBufferT<float>&);
extern template std::vector<int32_t> derive_guide_j(
    const BandedAligner<float, GapModel::linear, AlignMode::local>&, const DpBufferT<float>&);
extern template std::vector<int32_t> derive_guide_j(
    const FullAligner<float, GapModel::affine, AlignMode::global>&, const DpBufferT<float>&);
extern template std::vector<int32_t> derive_guide_j(
    const BandedAligner<float, GapModel::affine, AlignMode::global>&, const DpBufferT<float>&);
extern template std::vector<int32_t> derive_guide_j(
    const FullAligner<float, GapModel::affine, AlignMode::local>&, const DpBufferT<float>&);
extern template std::vector<int32_t> derive_guide_j(
    const BandedAligner<float, GapModel::affine, AlignMode::local>&, const DpBufferT<float>&);
extern template std::vector<int32_t> derive_guide_j(
    const FullAligner<double, GapModel::linear, AlignMode::global>&, const DpBufferT<double>&);
extern template std::vector<int32_t> derive_guide_j(
    const BandedAligner<double, GapModel::linear, AlignMode::global>&, const DpBufferT<double>&);
extern template std::vector<int32_t> derive_guide_j(
    const FullAligner<double, GapModel::linear, AlignMode::local>&, const DpBufferT<double>&);
extern template std::vector<int32_t> derive_guide_j(
    const BandedAligner<double, GapModel::linear, AlignMode::local>&, const DpBufferT<double>&);
extern template std::vector<int32_t> derive_guide_j(
    const FullAligner<double, GapModel::affine, AlignMode::global>&, const DpBufferT<double>&);
extern template std::vector<int32_t> derive_guide_j(
    const BandedAligner<double, GapModel::affine, AlignMode::global>&, const DpBufferT<double>&);
extern template std::vector<int32_t> derive_guide_j(
    const FullAligner<double, GapModel::affine, AlignMode::local>&, const DpBufferT<double>&);
extern template std::vector<int32_t> derive_guide_j(
    const BandedAligner<double, GapModel::affine, AlignMode::local>&, const DpBufferT<double>&);

extern template void hard_grad_with_guide<float, AlignMode::global>(
    const FullAligner<float, GapModel::affine, AlignMode::global>&, const DpBufferT<float>&,
    AlignParams&, std::vector<int32_t>&);
extern template void hard_grad_with_guide<float, AlignMode::local>(
    const FullAligner<float, GapModel::affine, AlignMode::local>&, const DpBufferT<float>&,
    AlignParams&, std::vector<int32_t>&);
extern template void hard_grad_with_guide<double, AlignMode::global>(
    const FullAligner<double, GapModel::affine, AlignMode::global>&, const DpBufferT<double>&,
    AlignParams&, std::vector<int32_t>&);
extern template void hard_grad_with_guide<double, AlignMode::local>(
    const FullAligner<double, GapModel::affine, AlignMode::local>&, const DpBufferT<double>&,
    AlignParams&, std::vector<int32_t>&);

}  // namespace tavelo
