#pragma once

#include <cstdint>

#include "engine/isa/kernel_table.h"

// Plain declarations only, like kernel_table.h: the per-level kernel units
// include this header. They must not instantiate HugeVector or any other
// template of the standard library, since a copy compiled with their
// instruction sets could be the one the linker keeps for baseline code. So
// the members of a DpBufferT that a kernel uses are grown here, in baseline
// code, and handed to the kernel as raw pointers.
//
// Every count is a number of elements, computed by the caller in 64 bits.
// Growth is HugeVector::resize (new elements zero, storage never given back);
// a member that already holds enough elements is not touched. Failures
// propagate: std::bad_alloc, or std::length_error for a count beyond the
// vector's maximum. The functions run before the kernel writes anything, so a
// failure leaves every table as a valid (if larger) buffer.

namespace tavelo {

// The tables of a striped scores fill.
template <typename T>
struct StripedScoreTables {
    T* m;  // score planes M, X, Y in the striped layout
    T* x;
    T* y;
    T* profile;  // query_profile: the striped query profile
};

// query_profile grown to at least `profile` elements; then, when m_table,
// x_table or y_table holds fewer than `plane` elements, the three are each
// resized to exactly `plane`.
StripedScoreTables<double> grow_striped_score_tables(DpBufferT<double>* buf, int64_t plane,
                                                     int64_t profile);
StripedScoreTables<float> grow_striped_score_tables(DpBufferT<float>* buf, int64_t plane,
                                                    int64_t profile);

}  // namespace tavelo
