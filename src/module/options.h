#pragma once

#include <cstdint>

namespace tavelo {

// Option values shared by every aligner; their words are parsed by
// parse_options (Python boundary) and kernel names by parse_backend.
enum class GapModel : int32_t { linear = 0, affine = 1 };
enum class AlignMode : int32_t { global = 0, local = 1 };
enum class GradMode : int32_t { none = 0, hard = 1, soft = 2 };
enum class Traceback : int32_t { scores = 0, pointers = 1, hirschberg = 2, hirschberg_pmax = 3, auto_ = 4 };

// The tracebacks that recover the path in linear space (exact or prefix-max
// carry of Y).
constexpr bool is_hirschberg(Traceback traceback) {
    return traceback == Traceback::hirschberg || traceback == Traceback::hirschberg_pmax;
}

// Pair fill: the rowwise flag. Batch fill: low byte rowwise, high byte interpair.
constexpr uint16_t kFillStriped = 0x000;
constexpr uint16_t kFillRowwise = 0x001;
constexpr uint16_t kFillInterpair = 0x100;

}  // namespace tavelo
