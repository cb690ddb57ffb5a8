/*
 * Registers Python functions that report the build compiler, query or force the kernel level, and
 * turn aligned strings into a guide path. Both level getters are bound to one helper, so they
 * cannot disagree. The nanobind stl headers supply the conversions between C++ strings or vectors
 * and Python objects, and must stay included for these signatures to work.
 */
#include "module/bind_engine.h"

#include <string>
#include <vector>

#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>
#include <nanobind/stl/vector.h>

#include "engine/isa/isa_level.h"
#include "engine/path/guide_path.h"

namespace tavelo {

namespace nb = nanobind;
using namespace nb::literals;

namespace {

// Two layers are needed: # does not expand its operand, so a single macro would give the text
// "__GNUC__" instead of the number.
#define TAVELO_STR2(x) #x
#define TAVELO_STR(x) TAVELO_STR2(x)
#if defined(__clang__)
// Clang usually defines __GNUC__ as well, so it has to be tested first.
constexpr const char* kCompiledWith = "clang " TAVELO_STR(__clang_major__) "." TAVELO_STR(
    __clang_minor__) "." TAVELO_STR(__clang_patchlevel__);
#elif defined(__GNUC__)
constexpr const char* kCompiledWith = "gcc " TAVELO_STR(__GNUC__) "." TAVELO_STR(
    __GNUC_MINOR__) "." TAVELO_STR(__GNUC_PATCHLEVEL__);
#else
// Keeps the same shape as the other branches, a name followed by three numbers.
constexpr const char* kCompiledWith = "unknown 0.0.0";
#endif
#undef TAVELO_STR
#undef TAVELO_STR2

// Asks for the level on each call, so a level set later shows up.
std::string current_level_name() { return isa_level_name(current_isa_level()); }

}  // namespace

void bind_engine_functions(nb::module_& m) {
    m.def(
        "compiled_with", [] { return std::string(kCompiledWith); },
        "The compiler and version that built this module, captured at build time (for "
        "example \"gcc 15.2.1\" or \"clang 18.1.3\"); the reliable way to tell which "
        "toolchain produced the loaded module.");
    m.def("simd_isa", &current_level_name,
          "Which instruction set the vector kernels are dispatched to; an alias of "
          "get_isa_level(). A processor with only plain AVX runs the sse2 level. TAVELO_ISA or "
          "set_isa_level() forces a level.");
    m.def(
        "available_isa_levels",
        [] {
            // The scalar fallback is put in front by hand, so the list has an entry even when
            // detection returns nothing.
            std::vector<std::string> names{isa_level_name(IsaLevel::scalar_fallback)};
            for (const IsaLevel level : detect_isa_levels())
                names.emplace_back(isa_level_name(level));
            return names;
        },
        "The levels this processor can run, weakest first, for example "
        "[\"scalar_fallback\", \"sse2\", \"avx2\"].");
    m.def("get_isa_level", &current_level_name,
          "The level the striped affine kernel is currently dispatched to.");
    m.def(
        "set_isa_level", [](const std::string& level) { set_isa_level(level); }, "level"_a,
        "Force the kernel level (for testing). Forcing a level this processor cannot run raises "
        "ValueError. Not safe to change while work is in flight. TAVELO_ISA does the same "
        "before the module loads.");
    m.def("guide_j_from_aligned", &guide_j_from_aligned, "a_aligned"_a, "b_aligned"_a,
          "Convert two aligned strings with '-' for gaps to a guide path of length m + 1 whose "
          "entry i is the column j after consuming i characters of a.");
}

}  // namespace tavelo
