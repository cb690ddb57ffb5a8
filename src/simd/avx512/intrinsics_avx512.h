#pragma once

// The intrinsics of the avx512 units. GCC 12's AVX-512 intrinsics start
// each of their undefined vectors with a self-initialisation (`__Y = __Y`),
// which -Wall reports as possibly uninitialised at every inlined use:
// thousands of warnings per build that would bury real ones. The header's
// own lines are read here with those two warnings off (clang has no
// "maybe" group and would warn of an unknown one).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#pragma GCC diagnostic pop
