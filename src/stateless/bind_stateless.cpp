#include "stateless/bind_stateless.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <nanobind/stl/string_view.h>

#include "module/align_params.h"
#include "module/options.h"
#include "stateless/one_shot.h"

namespace tavelo {

namespace nb = nanobind;
using namespace nb::literals;

namespace {

constexpr GapModel kLinear = GapModel::linear;
constexpr GapModel kAffine = GapModel::affine;
constexpr AlignMode kGlobal = AlignMode::global;
constexpr AlignMode kLocal = AlignMode::local;

// (score, gradient) as a new Python tuple; the gradient moves into a new
// AlignParams object. nb::cast_error (a std::bad_cast) when an object
// cannot be created and no Python error is pending.
nb::tuple make_score_grad_tuple(ScoreAndGrad&& result) {
    return nb::make_tuple(result.score, std::move(result.grad));
}

// The strings are views of the UTF-8 forms that the argument str objects
// keep; those objects outlive the call, so nothing is copied.
template <typename T, GapModel G, AlignMode M>
double score_function(std::string_view seq_a, std::string_view seq_b,
                      const AlignParams& params, int32_t band, std::string_view aligned_a,
                      std::string_view aligned_b, std::string_view kernel) {
    return one_shot_score<T, G, M>({seq_a, seq_b, params, band, aligned_a, aligned_b, kernel});
}

template <typename T, GapModel G, AlignMode M>
nb::tuple hard_grad_function(std::string_view seq_a, std::string_view seq_b,
                             const AlignParams& params, int32_t band,
                             std::string_view aligned_a, std::string_view aligned_b,
                             std::string_view kernel) {
    return make_score_grad_tuple(
        one_shot_hard_grad<T, G, M>({seq_a, seq_b, params, band, aligned_a, aligned_b, kernel}));
}

template <typename T, GapModel G, AlignMode M>
nb::tuple soft_grad_function(std::string_view seq_a, std::string_view seq_b,
                             const AlignParams& params, int32_t band,
                             std::string_view aligned_a, std::string_view aligned_b,
                             std::string_view kernel) {
    return make_score_grad_tuple(
        one_shot_soft_grad<T, G, M>({seq_a, seq_b, params, band, aligned_a, aligned_b, kernel}));
}

// Every one-shot function takes the same seven arguments, by position or by
// keyword.
template <typename Function>
void def_one_shot(nb::module_& m, const char* base_name, const char* suffix, Function function,
                  const char* doc) {
    const std::string name = std::string(base_name) + suffix;
    m.def(name.c_str(), function, "seq_a"_a, "seq_b"_a, "params"_a, "band"_a = 0,
          "aligned_a"_a = "", "aligned_b"_a = "", "kernel"_a = "auto", doc);
}

}  // namespace

// Registration order is part of the interface: scores, then hard gradients,
// then soft gradients; within each, the linear global and local functions
// come before their affine counterparts.
template <typename T>
void define_module_functions(nb::module_& m, const char* suffix) {
    def_one_shot(m, "nw_score", suffix, &score_function<T, kLinear, kGlobal>,
                 "Needleman-Wunsch global alignment score (linear gap penalty).");
    def_one_shot(m, "sw_score", suffix, &score_function<T, kLinear, kLocal>,
                 "Smith-Waterman local alignment score (linear gap penalty).");
    def_one_shot(m, "nw_score_affine", suffix, &score_function<T, kAffine, kGlobal>,
                 "Needleman-Wunsch global alignment score (affine gap penalty).");
    def_one_shot(m, "sw_score_affine", suffix, &score_function<T, kAffine, kLocal>,
                 "Smith-Waterman local alignment score (affine gap penalty).");
    def_one_shot(m, "nw_grad", suffix, &hard_grad_function<T, kLinear, kGlobal>,
                 "NW global: returns (score, AlignParams grad) — hard subgradient (linear gap).");
    def_one_shot(m, "sw_grad", suffix, &hard_grad_function<T, kLinear, kLocal>,
                 "SW local: returns (score, AlignParams grad) — hard subgradient (linear gap).");
    def_one_shot(m, "nw_affine_grad", suffix, &hard_grad_function<T, kAffine, kGlobal>,
                 "NW global: returns (score, AlignParams grad) — hard subgradient (affine gap).");
    def_one_shot(m, "sw_affine_grad", suffix, &hard_grad_function<T, kAffine, kLocal>,
                 "SW local: returns (score, AlignParams grad) — hard subgradient (affine gap).");
    def_one_shot(m, "nw_soft_grad", suffix, &soft_grad_function<T, kLinear, kGlobal>,
                 "NW global: returns (log_Z, AlignParams grad) — soft gradient (linear gap).");
    def_one_shot(m, "sw_soft_grad", suffix, &soft_grad_function<T, kLinear, kLocal>,
                 "SW local: returns (log_Z, AlignParams grad) — soft gradient (linear gap).");
    def_one_shot(m, "nw_affine_soft_grad", suffix, &soft_grad_function<T, kAffine, kGlobal>,
                 "NW global: returns (log_Z, AlignParams grad) — soft gradient (affine gap).");
    def_one_shot(m, "sw_affine_soft_grad", suffix, &soft_grad_function<T, kAffine, kLocal>,
                 "SW local: returns (log_Z, AlignParams grad) — soft gradient (affine gap).");
}

template void define_module_functions<float>(nb::module_& m, const char* suffix);
template void define_module_functions<double>(nb::module_& m, const char* suffix);

}  // namespace tavelo
