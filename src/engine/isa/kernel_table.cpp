#include "engine/isa/kernel_table.h"

#include "engine/isa/isa_level.h"

namespace tavelo {

// Constant-initialised (all slots empty), so the registrations of the
// per-level units may run in any order of static initialisation.
IsaKernels isa_kernel_table[kIsaTableEntries] = {};

void register_isa_kernels(IsaLevel level, const IsaKernels& kernels) {
    const int32_t index = kernel_table_index(level);
    if (index < 0) return;
    isa_kernel_table[index] = kernels;
}

const IsaKernels* isa_kernels(IsaLevel level) {
    const int32_t index = kernel_table_index(level);
    return index < 0 ? nullptr : &isa_kernel_table[index];
}

}  // namespace tavelo
