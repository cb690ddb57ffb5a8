/*
 * Fills one IsaKernels table with the avx512 entry points and hands it to register_isa_kernels
 * under IsaLevel::avx512. The work hangs on a namespace-scope constant, so no caller has to start
 * it. Filling the table only names the kernels and runs none of them.
 */
#include "engine/isa/isa_level.h"
#include "engine/isa/kernel_table.h"
#include "simd/avx512/kernels_avx512.h"

// Compiled without the unit's instruction-set flags: this initialiser runs
// on every x86-64 processor while the module loads, so the entry is written
// whether or not the processor can run the level.
namespace tavelo {

namespace {

void register_level_kernels() {
    // Value-initialised, so a member left without an assignment below does not hold an
    // indeterminate value.
    IsaKernels kernels{};
    kernels.row_kernel_global = simd::avx512::row_kernel_global;
    kernels.row_kernel_local = simd::avx512::row_kernel_local;
    kernels.striped_fill_scores_d = simd::avx512::striped_fill_scores_d;
    kernels.striped_fill_scores_f = simd::avx512::striped_fill_scores_f;
    kernels.striped_fill_pointers_d = simd::avx512::striped_fill_pointers_d;
    kernels.striped_fill_pointers_f = simd::avx512::striped_fill_pointers_f;
    kernels.hb_half_pass_exact_d = simd::avx512::hb_half_pass_exact_d;
    kernels.hb_half_pass_exact_f = simd::avx512::hb_half_pass_exact_f;
    kernels.hb_half_pass_pmax_d = simd::avx512::hb_half_pass_pmax_d;
    kernels.hb_half_pass_pmax_f = simd::avx512::hb_half_pass_pmax_f;
    kernels.hb_base_case_pointers_d = simd::avx512::hb_base_case_pointers_d;
    kernels.hb_base_case_pointers_f = simd::avx512::hb_base_case_pointers_f;
    kernels.hb_locate_best_cell_d = simd::avx512::hb_locate_best_cell_d;
    kernels.hb_locate_best_cell_f = simd::avx512::hb_locate_best_cell_f;
    kernels.striped_fill_score_only_d = simd::avx512::striped_fill_score_only_d;
    kernels.striped_fill_score_only_f = simd::avx512::striped_fill_score_only_f;
    kernels.block_width = 64;
    kernels.interpair_fill = simd::avx512::interpair_fill;
    // Must equal kLanes of the fill's vector types: both InterpairF64x8 and its int32 counterpart
    // hold eight problems, one per lane.
    kernels.interpair_lanes = 8;
    kernels.soft_forward = simd::avx512::soft_forward;
    kernels.soft_backward = simd::avx512::soft_backward;
    kernels.soft_gradient = simd::avx512::soft_gradient;
    register_isa_kernels(IsaLevel::avx512, kernels);
}

// The call returns void, so the comma expression supplies the true that initialises the constant.
const bool registered = (register_level_kernels(), true);

}  // namespace

}  // namespace tavelo
