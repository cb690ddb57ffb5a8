#pragma once

#include <type_traits>

#include "engine/core/engine_core.h"
#include "engine/isa/isa_level.h"
#include "engine/isa/kernel_table.h"

namespace tavelo {

// The kernel-table entry of an engine's level ("auto" resolved anew at
// every call, so it follows the current level), or null at
// "scalar_fallback".
template <typename T>
const IsaKernels* engine_kernels(const EngineCore<T>& engine) {
    return isa_kernels(resolve_isa_level(engine.isa_level));
}

// The slot of an entry at precision T, slot_d at double and slot_f at
// float; null when the entry or the slot is empty.
template <typename T, typename SlotD, typename SlotF>
std::conditional_t<std::is_same_v<T, double>, SlotD, SlotF> kernel_slot(
    const IsaKernels* kernels, SlotD IsaKernels::*slot_d, SlotF IsaKernels::*slot_f) {
    if (kernels == nullptr) return nullptr;
    if constexpr (std::is_same_v<T, double>)
        return kernels->*slot_d;
    else
        return kernels->*slot_f;
}

}  // namespace tavelo
