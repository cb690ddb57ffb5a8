#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace tavelo {

// Kernel levels, as the kernel options and set_isa_level name them.
enum class IsaLevel : int32_t {
    auto_ = -2,            // a request only: use the current level at every fill
    scalar_fallback = -1,  // no vector kernels
    sse2 = 0,
    avx2 = 1,
    avx512 = 2,
};

// The kernel-table entry of a level: sse2 0, avx2 1, avx512 2; -1 for a
// level without an entry (scalar_fallback, and auto, which is resolved
// before the table is read).
constexpr int32_t kernel_table_index(IsaLevel level) {
    switch (level) {
        case IsaLevel::sse2: return 0;
        case IsaLevel::avx2: return 1;
        case IsaLevel::avx512: return 2;
        default: return -1;
    }
}

// The levels this processor runs, weakest first; always starts with sse2.
// avx512 is offered only together with avx2, since its kernels use both.
std::vector<IsaLevel> detect_isa_levels();

// Parses a kernel name; throws std::invalid_argument for a name that is
// unknown or names a level this processor does not run.
IsaLevel parse_backend(std::string_view name);

// The current level, never auto: resolved once from TAVELO_ISA (or the best
// level) and changed afterwards only by set_isa_level. Safe to call from
// several threads; the level must not be changed while work is in flight.
IsaLevel current_isa_level();

// The level a fill runs at: the current level for auto, else `requested`.
inline IsaLevel resolve_isa_level(IsaLevel requested) {
    return requested == IsaLevel::auto_ ? current_isa_level() : requested;
}

// Stores a parsed level as the current one; "auto" stores the best level.
void set_isa_level(std::string_view name);

const char* isa_level_name(IsaLevel level);

}  // namespace tavelo
