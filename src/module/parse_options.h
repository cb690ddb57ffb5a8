#pragma once

#include <cstdint>
#include <string_view>

#include "module/options.h"

namespace tavelo {

// Exact, case-sensitive matching of option words. Each parser throws
// nanobind's value error (ValueError in Python) naming the word it got and
// the words it accepts. Callers parse in the order gap model, mode, gradient
// mode, traceback, then kernel name.
GapModel parse_gap_model(std::string_view word);
AlignMode parse_align_mode(std::string_view word);
GradMode parse_grad_mode(std::string_view word);
Traceback parse_traceback(std::string_view word);
// The pair fill: true for "rowwise".
bool parse_fill(std::string_view word);
// The batch fill: kFillStriped, kFillRowwise or kFillInterpair.
uint16_t parse_batch_fill(std::string_view word);

// The word of a traceback value; a value outside the enumeration reads as
// "scores".
const char* traceback_word(Traceback traceback);

}  // namespace tavelo
