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
// Growth is HugeVector::resize (new elements zero, storage never given back),
// except for query_profile and base_ptr: the striped fills write every
// element of the profile before they read any, and a Hirschberg base case
// writes every pointer byte its walk reads, so these grow without their new
// elements being written (grow_for_overwrite). A member that already holds
// enough elements is not touched. Failures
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

// The tables of a striped pointers fill.
template <typename T>
struct StripedPointerTables {
    uint8_t* ptr_m;  // pointer planes in the striped layout
    uint8_t* ptr_x;
    uint8_t* ptr_y;
    T* cur_m;  // roll_0, roll_1, roll_2: the first row computed (row 1)
    T* cur_x;
    T* cur_y;
    T* prev_m;  // roll_3, roll_4, roll_5: row 0
    T* prev_x;
    T* prev_y;
    T* profile;  // query_profile
};

// The most elements of T per vector of any level (float at avx512): a
// kernel's striped row of w columns holds L * (ceil(w / L) + 1) elements,
// fewer than w + 2 * kWidestLanes.
constexpr int64_t kWidestLanes = 16;

// The scratch of one Hirschberg block kernel (half pass, base case or
// best-cell search).
template <typename T>
struct HbBlockTables {
    T* rows[6];     // work_0 .. work_5: M, X, Y of two rolling rows
    T* profile;     // hb_profile: the block's striped substitution profile
    T* ramp;        // pmax_ramp: the extend ramp of the prefix-max pass
    uint8_t* ptr;   // base_ptr: the three pointer planes of a base block
};

// Each of work_0 .. work_5 grown to at least `row` elements, hb_profile to
// `profile`, pmax_ramp to `ramp` and base_ptr to `ptr` bytes as
// grow_base_case_planes grows it; a count of 0 leaves its member alone (its
// pointer is then whatever the member holds). All growth happens before any
// pointer is handed out, so none of them is invalidated by a later resize.
HbBlockTables<double> grow_hb_block_tables(DpBufferT<double>* buf, int64_t row, int64_t profile,
                                           int64_t ramp, int64_t ptr);
HbBlockTables<float> grow_hb_block_tables(DpBufferT<float>* buf, int64_t row, int64_t profile,
                                          int64_t ramp, int64_t ptr);

// base_ptr grown to hold at least `bytes` bytes, for the pointer planes of
// Hirschberg base blocks. Every fill of a block (scalar or kernel) writes
// each byte the walk reads, so the new bytes are left unwritten
// (grow_for_overwrite): pages of the table that no block reaches are never
// touched. Returns base_ptr's data.
uint8_t* grow_base_case_planes(DpBufferT<double>* buf, int64_t bytes);
uint8_t* grow_base_case_planes(DpBufferT<float>* buf, int64_t bytes);

// query_profile grown to at least `profile` elements; then, when m_table,
// x_table or y_table holds fewer than `plane` elements, the three are each
// resized to exactly `plane`.
StripedScoreTables<double> grow_striped_score_tables(DpBufferT<double>* buf, int64_t plane,
                                                     int64_t profile);
StripedScoreTables<float> grow_striped_score_tables(DpBufferT<float>* buf, int64_t plane,
                                                    int64_t profile);

// query_profile grown to at least `profile` elements; when ptr_m, ptr_x or
// ptr_y holds fewer than `plane` bytes, the three are each resized to exactly
// `plane`; when a rolling row holds fewer than `row` elements, the six are
// resized to `row`.
StripedPointerTables<double> grow_striped_pointer_tables(DpBufferT<double>* buf, int64_t plane,
                                                         int64_t row, int64_t profile);
StripedPointerTables<float> grow_striped_pointer_tables(DpBufferT<float>* buf, int64_t plane,
                                                        int64_t row, int64_t profile);

// The calling thread's scratch words of the interpair fill with `lanes`
// doubles per vector (2, 4 or 8: one vector per level): the bit planes of
// the columns, then the state of each row. Grown to at least `words`
// 64-bit words by resize: new words zero; beyond the capacity the storage
// becomes max(2 * size, words) words.
// Storage is 64-byte aligned, never shrinks and is freed when the thread
// ends. Words past the caller's use hold stale values.
uint64_t* grow_interpair_bitplanes(int32_t lanes, int64_t words);

}  // namespace tavelo
