#include "engine/isa/isa_level.h"

#include <atomic>
#include <cstdlib>
#include <exception>
#include <initializer_list>
#include <stdexcept>
#include <string>

namespace tavelo {

namespace {

// Outside every level: the current level has not been resolved yet.
constexpr IsaLevel kUnresolved = static_cast<IsaLevel>(-1000);

// Read from worker threads; written by the first resolution and by
// set_isa_level.
std::atomic<IsaLevel> resolved_isa_level{kUnresolved};

// The highest level the processor runs; every level below it runs too
// (avx512 is offered only with avx2). Reads the runtime's feature words at
// every call and allocates nothing, so that parse_backend stays cheap on the
// path of every one-shot call.
IsaLevel best_isa_level() {
    // The runtime's feature words also check that the operating system saves
    // the wider registers before it reports AVX2 or AVX-512.
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2")) return IsaLevel::sse2;
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
        __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq"))
        return IsaLevel::avx512;
    return IsaLevel::avx2;
}

}  // namespace

std::vector<IsaLevel> detect_isa_levels() {
    const IsaLevel best = best_isa_level();
    std::vector<IsaLevel> levels{IsaLevel::sse2};
    if (best >= IsaLevel::avx2) levels.push_back(IsaLevel::avx2);
    if (best >= IsaLevel::avx512) levels.push_back(IsaLevel::avx512);
    return levels;
}

const char* isa_level_name(IsaLevel level) {
    switch (level) {
        case IsaLevel::scalar_fallback: return "scalar_fallback";
        case IsaLevel::auto_: return "auto";
        case IsaLevel::avx2: return "avx2";
        case IsaLevel::avx512: return "avx512";
        default: return "sse2";
    }
}

IsaLevel parse_backend(std::string_view name) {
    if (name == "scalar_fallback") return IsaLevel::scalar_fallback;
    if (name == "auto") return IsaLevel::auto_;
    const IsaLevel best = best_isa_level();
    for (const IsaLevel level : {IsaLevel::sse2, IsaLevel::avx2, IsaLevel::avx512})
        if (level <= best && name == isa_level_name(level)) return level;
    const std::string quoted = "\"" + std::string(name) + "\"";
    if (name == "sse2" || name == "avx2" || name == "avx512" || name == "neon")
        throw std::invalid_argument(
            "tavelo: backend " + quoted +
            " is not available on this CPU \u2014 expected \"scalar_fallback\", \"auto\", or a "
            "simd level this CPU runs (see available_isa_levels())");
    throw std::invalid_argument("tavelo: unknown backend " + quoted +
                                " \u2014 expected \"auto\", \"scalar_fallback\", \"sse2\", "
                                "\"avx2\", \"avx512\" or \"neon\"");
}

IsaLevel current_isa_level() {
    IsaLevel level = resolved_isa_level.load(std::memory_order_acquire);
    if (level != kUnresolved) return level;
    IsaLevel chosen = best_isa_level();
    if (const char* env = std::getenv("TAVELO_ISA")) {
        try {
            const IsaLevel parsed = parse_backend(env);
            if (parsed != IsaLevel::auto_) chosen = parsed;
        } catch (const std::exception&) {
            // An unusable TAVELO_ISA is ignored: the best level runs.
        }
    }
    // The first resolution wins; a level stored meanwhile by set_isa_level
    // or by another resolving thread is kept.
    if (resolved_isa_level.compare_exchange_strong(level, chosen, std::memory_order_acq_rel))
        return chosen;
    return level;
}

void set_isa_level(std::string_view name) {
    IsaLevel level = parse_backend(name);
    if (level == IsaLevel::auto_) level = best_isa_level();
    resolved_isa_level.store(level, std::memory_order_release);
}

}  // namespace tavelo
