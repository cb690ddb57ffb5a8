#include "engine/isa/kernel_table.h"

namespace tavelo {

// Constant-initialised (all slots empty), so the registrations of the
// per-level units may run in any order of static initialisation.
IsaKernels isa_kernel_table[kIsaTableEntries] = {};

void register_isa_kernels(int32_t level, StripedFillD striped_fill_scores_d,
                          StripedFillF striped_fill_scores_f,
                          StripedFillD striped_fill_pointers_d,
                          StripedFillF striped_fill_pointers_f, RowKernel row_kernel_global,
                          RowKernel row_kernel_local, HbKernelD hb_half_pass_exact_d,
                          HbKernelF hb_half_pass_exact_f, HbKernelD hb_half_pass_pmax_d,
                          HbKernelF hb_half_pass_pmax_f, HbKernelD hb_base_case_pointers_d,
                          HbKernelF hb_base_case_pointers_f, HbKernelD hb_locate_best_cell_d,
                          HbKernelF hb_locate_best_cell_f, uint32_t block_width,
                          InterpairFill interpair_fill, int32_t interpair_lanes) {
    if (level < 0 || level >= kIsaTableEntries) return;
    isa_kernel_table[level] = IsaKernels{striped_fill_scores_d,
                                         striped_fill_scores_f,
                                         striped_fill_pointers_d,
                                         striped_fill_pointers_f,
                                         row_kernel_global,
                                         row_kernel_local,
                                         hb_half_pass_exact_d,
                                         hb_half_pass_exact_f,
                                         hb_half_pass_pmax_d,
                                         hb_half_pass_pmax_f,
                                         hb_base_case_pointers_d,
                                         hb_base_case_pointers_f,
                                         hb_locate_best_cell_d,
                                         hb_locate_best_cell_f,
                                         block_width,
                                         interpair_fill,
                                         interpair_lanes};
}

}  // namespace tavelo
