#include "engine/isa/kernel_table.h"

namespace tavelo {

// Constant-initialised (all slots empty), so the registrations of the
// per-level units may run in any order of static initialisation.
IsaKernels isa_kernel_table[kIsaTableEntries] = {};

void register_isa_kernels(int32_t level, const IsaKernels& kernels) {
    if (level < 0 || level >= kIsaTableEntries) return;
    isa_kernel_table[level] = kernels;
}

}  // namespace tavelo
