#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavelo {

// Kernel levels. 0, 1 and 2 also index the kernel table.
enum IsaLevel : int32_t {
    kIsaAuto = -2,            // a request only: use the current level at every fill
    kIsaScalarFallback = -1,  // no vector kernels
    kIsaSse2 = 0,
    kIsaAvx2 = 1,
    kIsaAvx512 = 2,
};

// The levels this processor runs, weakest first; always starts with sse2.
// avx512 is offered only together with avx2, since its kernels use both.
std::vector<int32_t> detect_isa_levels();

// Parses a kernel name; throws std::invalid_argument for a name that is
// unknown or names a level this processor does not run.
int32_t parse_backend(std::string_view name);

// The current level, never kIsaAuto: resolved once from TAVELO_ISA (or the
// best level) and changed afterwards only by set_isa_level. Safe to call from
// several threads; the level must not be changed while work is in flight.
int32_t current_isa_level();

// Stores a parsed level as the current one; "auto" stores the best level.
void set_isa_level(std::string_view name);

const char* isa_level_name(int32_t level);

}  // namespace tavelo
