#pragma once

#include <type_traits>

#include "module/align_params.h"
#include "module/options.h"

namespace tavelo {

// Engine settings shared by the one-shot functions and the batch aligner,
// neither of which offers a traceback option.

// The traceback of a full engine: affine global alignment traces back in
// linear space beyond hb_cutoff rows (prefix-max carry in float, exact in
// double); everything else keeps pointers. Banded engines keep pointers, as
// their default says.
template <typename T, GapModel G, AlignMode M>
constexpr Traceback full_traceback() {
    if (G == GapModel::affine && M == AlignMode::global)
        return std::is_same_v<T, float> ? Traceback::hirschberg_pmax : Traceback::hirschberg;
    return Traceback::pointers;
}

// A gradient over the alphabet of params with every entry zero, ready for
// the engines' gradient steps to add into.
AlignParams zero_gradient(const AlignParams& params);

}  // namespace tavelo
