#pragma once

#include "engine/isa/kernel_table.h"

// The entry points of the avx2 unit, for its registration file only. Their
// bodies are compiled with the unit's instruction-set flags and must never be
// reached from baseline code but through the kernel table.
namespace tavelo::simd::avx2 {

}  // namespace tavelo::simd::avx2
