#pragma once

#include <variant>

#include "engine/core/banded_aligner.h"
#include "engine/core/full_aligner.h"
#include "module/options.h"

namespace tavelo {

// The two engines of one variant, full first (so the banded engine is
// destroyed first).
template <typename T, GapModel G, AlignMode M>
struct EnginePair {
    FullAligner<T, G, M> full;
    BandedAligner<T, G, M> banded;
};

// One alternative per (gap model, mode); index = gap model * 2 + mode.
// Visiting a valueless variant throws std::bad_variant_access. Built by
// make_engine_variant (engine_chooser.h).
template <typename T>
using EngineVariant = std::variant<EnginePair<T, GapModel::linear, AlignMode::global>,
                                   EnginePair<T, GapModel::linear, AlignMode::local>,
                                   EnginePair<T, GapModel::affine, AlignMode::global>,
                                   EnginePair<T, GapModel::affine, AlignMode::local>>;

}  // namespace tavelo
