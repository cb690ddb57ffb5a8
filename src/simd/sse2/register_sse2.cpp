/*
 * Collects the addresses of the sse2 kernels in one table and registers it under IsaLevel::sse2
 * while static objects are initialised. No kernel is called here, only its address taken.
 */
#include "engine/isa/isa_level.h"
#include "engine/isa/kernel_table.h"
#include "simd/sse2/kernels_sse2.h"

// Compiled without the unit's instruction-set flags: this initialiser runs
// on every x86-64 processor while the module loads, so the entry is written
// whether or not the processor can run the level.
namespace tavelo {

namespace {

void register_level_kernels() {
    // Value-initialised, so a slot not assigned below holds its default rather than an
    // indeterminate pointer.
    IsaKernels kernels{};
    kernels.row_kernel_global = simd::sse2::row_kernel_global;
    kernels.row_kernel_local = simd::sse2::row_kernel_local;
    kernels.striped_fill_scores_d = simd::sse2::striped_fill_scores_d;
    kernels.striped_fill_scores_f = simd::sse2::striped_fill_scores_f;
    kernels.striped_fill_pointers_d = simd::sse2::striped_fill_pointers_d;
    kernels.striped_fill_pointers_f = simd::sse2::striped_fill_pointers_f;
    kernels.hb_half_pass_exact_d = simd::sse2::hb_half_pass_exact_d;
    kernels.hb_half_pass_exact_f = simd::sse2::hb_half_pass_exact_f;
    kernels.hb_half_pass_pmax_d = simd::sse2::hb_half_pass_pmax_d;
    kernels.hb_half_pass_pmax_f = simd::sse2::hb_half_pass_pmax_f;
    kernels.hb_base_case_pointers_d = simd::sse2::hb_base_case_pointers_d;
    kernels.hb_base_case_pointers_f = simd::sse2::hb_base_case_pointers_f;
    kernels.hb_locate_best_cell_d = simd::sse2::hb_locate_best_cell_d;
    kernels.hb_locate_best_cell_f = simd::sse2::hb_locate_best_cell_f;
    kernels.striped_fill_score_only_d = simd::sse2::striped_fill_score_only_d;
    kernels.striped_fill_score_only_f = simd::sse2::striped_fill_score_only_f;
    kernels.block_width = 256;
    kernels.interpair_fill = simd::sse2::interpair_fill;
    // Must match the lane count of InterpairF64x2, whose __m128d holds two doubles, as the fill
    // runs one problem per lane.
    kernels.interpair_lanes = 2;
    kernels.soft_forward = simd::sse2::soft_forward;
    kernels.soft_backward = simd::sse2::soft_backward;
    kernels.soft_gradient = simd::sse2::soft_gradient;
    register_isa_kernels(IsaLevel::sse2, kernels);
}

// The comma operator drops the void result and yields true, so initialising this constant is what
// runs the registration. Its order relative to initialisers in other translation units is
// unspecified, so they must not count on the entry being there.
const bool registered = (register_level_kernels(), true);

}  // namespace

}  // namespace tavelo
