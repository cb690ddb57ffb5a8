#pragma once

#include <cstddef>
#include <stdexcept>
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
// Visiting a valueless variant throws std::bad_variant_access.
template <typename T>
using EngineVariant = std::variant<EnginePair<T, GapModel::linear, AlignMode::global>,
                                   EnginePair<T, GapModel::linear, AlignMode::local>,
                                   EnginePair<T, GapModel::affine, AlignMode::global>,
                                   EnginePair<T, GapModel::affine, AlignMode::local>>;

constexpr std::size_t engine_variant_index(GapModel gap_model, AlignMode mode) {
    return static_cast<std::size_t>(gap_model) * 2 + static_cast<std::size_t>(mode);
}

// Replaces the active alternative (its banded engine destroyed first) by new
// engines of the given gap model and mode, with the engine defaults.
template <typename T>
void emplace_engines(EngineVariant<T>& engines, GapModel gap_model, AlignMode mode) {
    switch (engine_variant_index(gap_model, mode)) {
        case 0: engines.template emplace<0>(); break;
        case 1: engines.template emplace<1>(); break;
        case 2: engines.template emplace<2>(); break;
        case 3: engines.template emplace<3>(); break;
        default: throw std::invalid_argument("tavelo: unknown gap model or alignment mode");
    }
}

}  // namespace tavelo
