#pragma once

#include <cstdint>
#include <string_view>

#include "module/align_params.h"
#include "module/options.h"

namespace tavelo {

// The arguments of one one-shot alignment, borrowed from the caller for the
// duration of the call. Sequence A runs down the rows of the DP matrix,
// sequence B across the columns. Gap costs of `params` are subtracted.
struct OneShotArgs {
    std::string_view seq_a;
    std::string_view seq_b;
    const AlignParams& params;
    // Half-width of the band; <= 0 asks for full DP unless a guide is given.
    int32_t band;
    // Gapped rows ('-' for a gap) of an alignment whose path guides the band;
    // a guide is derived only when both are non-empty.
    std::string_view aligned_a;
    std::string_view aligned_b;
    // Kernel level name, as parse_backend accepts it.
    std::string_view kernel;
};

// A score (Viterbi score or log Z) and its gradient over the alphabet of the
// parameters.
struct ScoreAndGrad {
    double score;
    AlignParams grad;
};

// One pair aligned by a fresh engine of precision T, gap model G and mode M
// into a buffer of its own; nothing is kept between calls. The banded engine
// runs when `band` > 0 or a guide was derived, the full engine otherwise.
// Checks run in the order: aligned strings, seq_a, seq_b, kernel name, band
// and guide; all throw std::invalid_argument with the message shown to the
// user. Tables that cannot be allocated throw std::bad_alloc or
// std::length_error.

// The Viterbi score, in T widened to double.
template <typename T, GapModel G, AlignMode M>
double one_shot_score(const OneShotArgs& args);

// The Viterbi score and its subgradient along the optimal path.
template <typename T, GapModel G, AlignMode M>
ScoreAndGrad one_shot_hard_grad(const OneShotArgs& args);

// log Z over all alignments the engine counts and its gradient (posterior
// expected uses of each parameter, negated for gap costs); computed in double
// at both precisions.
template <typename T, GapModel G, AlignMode M>
ScoreAndGrad one_shot_soft_grad(const OneShotArgs& args);

extern template double one_shot_score<float, GapModel::linear, AlignMode::global>(const OneShotArgs&);
extern template double one_shot_score<float, GapModel::linear, AlignMode::local>(const OneShotArgs&);
extern template double one_shot_score<double, GapModel::linear, AlignMode::global>(const OneShotArgs&);
extern template double one_shot_score<double, GapModel::linear, AlignMode::local>(const OneShotArgs&);
extern template double one_shot_score<float, GapModel::affine, AlignMode::global>(const OneShotArgs&);
extern template double one_shot_score<float, GapModel::affine, AlignMode::local>(const OneShotArgs&);
extern template double one_shot_score<double, GapModel::affine, AlignMode::global>(const OneShotArgs&);
extern template double one_shot_score<double, GapModel::affine, AlignMode::local>(const OneShotArgs&);

extern template ScoreAndGrad one_shot_hard_grad<float, GapModel::linear, AlignMode::global>(const OneShotArgs&);
extern template ScoreAndGrad one_shot_hard_grad<float, GapModel::linear, AlignMode::local>(const OneShotArgs&);
extern template ScoreAndGrad one_shot_hard_grad<double, GapModel::linear, AlignMode::global>(const OneShotArgs&);
extern template ScoreAndGrad one_shot_hard_grad<double, GapModel::linear, AlignMode::local>(const OneShotArgs&);
extern template ScoreAndGrad one_shot_hard_grad<float, GapModel::affine, AlignMode::global>(const OneShotArgs&);
extern template ScoreAndGrad one_shot_hard_grad<float, GapModel::affine, AlignMode::local>(const OneShotArgs&);
extern template ScoreAndGrad one_shot_hard_grad<double, GapModel::affine, AlignMode::global>(const OneShotArgs&);
extern template ScoreAndGrad one_shot_hard_grad<double, GapModel::affine, AlignMode::local>(const OneShotArgs&);

extern template ScoreAndGrad one_shot_soft_grad<float, GapModel::linear, AlignMode::global>(const OneShotArgs&);
extern template ScoreAndGrad one_shot_soft_grad<float, GapModel::linear, AlignMode::local>(const OneShotArgs&);
extern template ScoreAndGrad one_shot_soft_grad<double, GapModel::linear, AlignMode::global>(const OneShotArgs&);
extern template ScoreAndGrad one_shot_soft_grad<double, GapModel::linear, AlignMode::local>(const OneShotArgs&);
extern template ScoreAndGrad one_shot_soft_grad<float, GapModel::affine, AlignMode::global>(const OneShotArgs&);
extern template ScoreAndGrad one_shot_soft_grad<float, GapModel::affine, AlignMode::local>(const OneShotArgs&);
extern template ScoreAndGrad one_shot_soft_grad<double, GapModel::affine, AlignMode::global>(const OneShotArgs&);
extern template ScoreAndGrad one_shot_soft_grad<double, GapModel::affine, AlignMode::local>(const OneShotArgs&);

}  // namespace tavelo
