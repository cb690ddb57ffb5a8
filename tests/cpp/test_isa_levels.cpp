// Kernel levels the processor lacks, on any processor: the program clears
// feature bits in the record that the compiler runtime's processor detection
// fills at start-up (the words __builtin_cpu_supports reads), so that the
// engine's detection sees a processor without AVX-512, then one without AVX2.
// Such a level must be missing from the detected levels, refused by name with
// the message of an unavailable backend (leaving the level in force as it
// was), never chosen by "auto", and ignored in TAVELO_ISA; AVX-512 is offered
// only together with AVX2.

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "check.h"
#include "engine/isa/isa_level.h"

using namespace tavelo;
using check::expect;

// The compiler runtime's processor record (libgcc's cpuinfo, and
// compiler-rt's with the same layout): __builtin_cpu_init fills it once, and
// __builtin_cpu_supports tests bits of its feature word.
extern "C" {
struct __processor_model {
    unsigned int __cpu_vendor;
    unsigned int __cpu_type;
    unsigned int __cpu_subtype;
    unsigned int __cpu_features[1];
};
extern struct __processor_model __cpu_model;
}

namespace {

// The compiler sees its own declaration of the record, not ours: the barrier
// makes it read the record again after every change.
void barrier() { asm volatile("" ::: "memory"); }

// Clears the bit of the feature word that supported() tests; the bit is found
// by trying each set bit in turn. Returns the cleared mask (0 when the
// processor lacks the feature, or its bit lies elsewhere).
template <typename Supported>
unsigned int clear_feature(Supported supported) {
    unsigned int& word = __cpu_model.__cpu_features[0];
    for (int bit = 0; bit < 32; ++bit) {
        const unsigned int mask = 1u << bit;
        if ((word & mask) == 0) continue;
        word &= ~mask;
        barrier();
        if (!supported()) return mask;
        word |= mask;
        barrier();
    }
    return 0;
}

void set_masked(unsigned int mask, bool masked) {
    unsigned int& word = __cpu_model.__cpu_features[0];
    word = masked ? word & ~mask : word | mask;
    barrier();
}

std::vector<std::string> detected() {
    std::vector<std::string> names;
    for (auto level : detect_isa_levels()) names.push_back(isa_level_name(level));
    return names;
}

std::string current() { return isa_level_name(current_isa_level()); }

std::string unavailable(const std::string& name) {
    return "tavelo: backend \"" + name +
           "\" is not available on this CPU \u2014 expected \"scalar_fallback\", \"auto\", or a "
           "simd level this CPU runs (see available_isa_levels())";
}

// Every lacking level: refused by parse_backend and set_isa_level with the
// unavailable message, the current level kept; every offered level and
// "scalar_fallback" accepted; "auto" stores the best offered level.
void check_levels(const std::vector<std::string>& expected, const std::string& what) {
    expect(detected() == expected, what + ": detected levels");
    for (const std::string name : {"sse2", "avx2", "avx512"}) {
        bool offered = false;
        for (const std::string& level : expected) offered = offered || level == name;
        if (offered) {
            set_isa_level(name);
            expect(current() == name, what + ": " + name + " is stored");
            continue;
        }
        set_isa_level("scalar_fallback");
        check::expect_throw<std::invalid_argument>([&] { parse_backend(name); },
                                                   unavailable(name), what + ": parse " + name);
        check::expect_throw<std::invalid_argument>([&] { set_isa_level(name); },
                                                   unavailable(name), what + ": set " + name);
        expect(current() == "scalar_fallback", what + ": refused " + name + " keeps the level");
    }
    set_isa_level("auto");
    expect(current() == expected.back(), what + ": auto takes the best offered level");
}

}  // namespace

int main() {
    __builtin_cpu_init();
    expect(__cpu_model.__cpu_vendor != 0, "the processor record is filled at start-up");
    const std::vector<std::string> all = detected();
    const bool had_avx2 = __builtin_cpu_supports("avx2");
    const unsigned int avx512f = clear_feature([] { return __builtin_cpu_supports("avx512f"); });
    const unsigned int avx2 = clear_feature([] { return __builtin_cpu_supports("avx2"); });
    expect(!__builtin_cpu_supports("avx2") && !__builtin_cpu_supports("avx512f"),
           "AVX2 and AVX-512F are masked");

    // The first resolution of the current level reads TAVELO_ISA; a level
    // the processor lacks is ignored there.
    setenv("TAVELO_ISA", "avx512", 1);
    expect(current() == "sse2", "TAVELO_ISA naming a lacking level: the best level runs");

    check_levels({"sse2"}, "without AVX2 and AVX-512");
    set_masked(avx512f, false);
    check_levels({"sse2"}, "AVX-512 without AVX2");
    set_masked(avx2, false);
    set_masked(avx512f, true);
    if (had_avx2)
        check_levels({"sse2", "avx2"}, "AVX2 without AVX-512");
    else
        check_levels({"sse2"}, "AVX-512 masked on a processor without AVX2");
    set_masked(avx512f, false);
    expect(detected() == all, "every feature restored: the levels detected at start");
    return check::finish("test_isa_levels");
}
