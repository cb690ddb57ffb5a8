#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>
#include <variant>

#include "engine/core/banded_aligner.h"
#include "engine/core/engine_variant.h"
#include "engine/core/full_aligner.h"
#include "engine/isa/isa_level.h"
#include "module/options.h"

namespace tavelo {

// Which engine aligns a problem, decided here for every owner: the one-shot
// functions, the batch aligner's workers and the persistent pair (the pair
// batch aligns through its pairs).
//
// Kind: a problem runs on the banded engine when it has a positive band
// half-width or a guide path, on the full engine otherwise (engine_kind).
// The persistent pair names the kind by its operation instead: align_full
// and score_and_grad_with_dp run the full engine, realign_banded and
// banded_grad_with_dp the banded one.
//
// Type: FullAligner<T, G, M> or BandedAligner<T, G, M>, of the owner's
// precision T, gap model G and mode M. A runtime gap model and mode become
// template arguments once, in with_gap_model_and_mode, when a problem or a
// worker starts; everything a visitor runs is compiled for its one engine
// type, so no fill dispatches inside its cell loops.
//
// Settings (make_engine): a value-initialised engine with the defaults
// (hb_cutoff 512, lanes 1), the owner's kernel level, and the traceback
// - of a full engine: the owner's, where "auto" (which owners without a
//   traceback option pass) becomes full_traceback<T, G, M>();
// - of a banded engine: scores, whatever the owner asked: a banded fill
//   keeps its score planes and nothing else, and refuses the Hirschberg
//   tracebacks.

enum class EngineKind { full, banded };

constexpr EngineKind engine_kind(int32_t band, bool guided) {
    return band > 0 || guided ? EngineKind::banded : EngineKind::full;
}

// The traceback "auto" gives a full engine: affine global alignment traces
// back in linear space beyond hb_cutoff rows (prefix-max carry in float,
// exact in double); everything else keeps pointers.
template <typename T, GapModel G, AlignMode M>
constexpr Traceback full_traceback() {
    if (G == GapModel::affine && M == AlignMode::global)
        return std::is_same_v<T, float> ? Traceback::hirschberg_pmax : Traceback::hirschberg;
    return Traceback::pointers;
}

template <typename T, GapModel G, AlignMode M, EngineKind K>
using EngineType =
    std::conditional_t<K == EngineKind::full, FullAligner<T, G, M>, BandedAligner<T, G, M>>;

// A new engine of kind K with the settings above.
template <typename T, GapModel G, AlignMode M, EngineKind K>
EngineType<T, G, M, K> make_engine(IsaLevel level, Traceback traceback) {
    EngineType<T, G, M, K> engine{};
    engine.isa_level = level;
    if constexpr (K == EngineKind::full)
        engine.traceback = traceback == Traceback::auto_ ? full_traceback<T, G, M>() : traceback;
    else
        engine.traceback = Traceback::scores;
    return engine;
}

// Calls visitor(std::integral_constant<GapModel, G>, std::integral_constant<
// AlignMode, M>) with the static gap model and mode of the runtime ones;
// every instantiation of the visitor must return the same type.
template <typename Visitor>
decltype(auto) with_gap_model_and_mode(GapModel gap_model, AlignMode mode, Visitor&& visitor) {
    using Linear = std::integral_constant<GapModel, GapModel::linear>;
    using Affine = std::integral_constant<GapModel, GapModel::affine>;
    using Global = std::integral_constant<AlignMode, AlignMode::global>;
    using Local = std::integral_constant<AlignMode, AlignMode::local>;
    if (gap_model == GapModel::linear) {
        if (mode == AlignMode::global) return visitor(Linear{}, Global{});
        return visitor(Linear{}, Local{});
    }
    if (mode == AlignMode::global) return visitor(Affine{}, Global{});
    return visitor(Affine{}, Local{});
}

// Builds the engine of kind `kind` (static gap model and mode) with
// make_engine and returns visitor(engine); the engine lives for the call.
template <typename T, GapModel G, AlignMode M, typename Visitor>
decltype(auto) choose_engine(EngineKind kind, IsaLevel level, Traceback traceback,
                             Visitor&& visitor) {
    if (kind == EngineKind::banded) {
        auto engine = make_engine<T, G, M, EngineKind::banded>(level, traceback);
        return visitor(engine);
    }
    auto engine = make_engine<T, G, M, EngineKind::full>(level, traceback);
    return visitor(engine);
}

// The same for a runtime gap model and mode.
template <typename T, typename Visitor>
decltype(auto) choose_engine(GapModel gap_model, AlignMode mode, EngineKind kind,
                             IsaLevel level, Traceback traceback, Visitor&& visitor) {
    return with_gap_model_and_mode(gap_model, mode, [&](auto g, auto m) -> decltype(auto) {
        return choose_engine<T, decltype(g)::value, decltype(m)::value>(kind, level, traceback,
                                                                        visitor);
    });
}

// The engines of a persistent pair: the alternative of (gap model, mode)
// holding one engine of each kind with the settings above.
template <typename T>
EngineVariant<T> make_engine_variant(GapModel gap_model, AlignMode mode, IsaLevel level,
                                     Traceback traceback) {
    return with_gap_model_and_mode(gap_model, mode, [&](auto g, auto m) {
        constexpr GapModel G = decltype(g)::value;
        constexpr AlignMode M = decltype(m)::value;
        return EngineVariant<T>(
            std::in_place_type<EnginePair<T, G, M>>,
            EnginePair<T, G, M>{make_engine<T, G, M, EngineKind::full>(level, traceback),
                                make_engine<T, G, M, EngineKind::banded>(level, traceback)});
    });
}

}  // namespace tavelo
