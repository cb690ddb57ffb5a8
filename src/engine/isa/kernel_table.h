#pragma once

#include <cstdint>

// Plain records only: the per-level kernel units include this header, and
// nothing of the standard library or the engine may reach them.

namespace tavelo {

template <typename T>
struct DpBufferT;
enum class IsaLevel : int32_t;  // engine/isa/isa_level.h

// The record of one striped fill (scores, pointers or score-only) of a whole affine
// problem. The caller zero-fills it before storing the inputs, so an output
// the kernel does not write reads as 0.
template <typename T>
struct StripedFillArgs {
    const uint8_t* a;  // in: letter codes of sequence A
    int32_t len_a;     // in: m
    const uint8_t* b;  // in: letter codes of sequence B
    int32_t len_b;     // in: n
    const T* subst;    // in: K x K matrix in T, entry code_a * K + code_b
    int32_t k;         // in: K
    T gap_open_a;      // in: costs, subtracted; float engines round each once
    T gap_extend_a;
    T gap_open_b;
    T gap_extend_b;
    int32_t local;     // in: 1 local, 0 global
    DpBufferT<T>* buf; // in: the buffer whose tables the kernel grows and fills
    double score;      // out: Viterbi score
    int32_t end_i;     // out: end cell
    int32_t end_j;
    int32_t end_state; // out: 0 M, 1 X, 2 Y
    int32_t striped;   // out: 1 when the tables left are striped
    int32_t seg_len;   // out: vectors per row after the leading boundary vector
    int32_t lanes;     // out: values per vector (of T; int32 lanes on the
                       // score-only fill's whole-number route)
};

// A row a Hirschberg half pass keeps on its way besides its last one: M, X
// and Y of pass row `row`, n_cols + 1 values each, laid out like the out
// rows. A block split from the pass's block shares its first corner, so such
// a row is that block's own half pass (its first columns).
template <typename T>
struct HbRowTap {
    int32_t row;  // 1 .. n_rows
    T* m;
    T* x;
    T* y;
};

// The record of one Hirschberg kernel call over a block: a half pass, a
// base case or a best-cell search. Row t (1..n_rows) of the pass consumes
// a[a_start + (t - 1) * a_step], column u (1..n_cols) b[b_start + (u - 1) *
// b_step]; the caller guarantees that every such index lies inside the
// sequences. Each kernel writes only its own result fields.
template <typename T>
struct HbBlockArgs {
    const uint8_t* a;
    const uint8_t* b;
    const T* subst;  // K x K matrix in T
    int32_t k;
    T gap_open_a;
    T gap_extend_a;
    T gap_open_b;
    T gap_extend_b;
    int32_t a_start;
    int32_t a_step;  // +1 or -1
    int32_t b_start;
    int32_t b_step;  // +1 or -1
    int32_t n_rows;  // rows after the block's first row
    int32_t n_cols;  // columns after the block's first column
    int32_t flag;    // half pass, base case: 1 first corner in state X; locate: 1 free start
    DpBufferT<T>* buf;
    // Half passes: n_cols + 1 values of M, X, Y of the pass's last row.
    T* out_m;
    T* out_x;
    T* out_y;
    // Half passes: n_taps rows to keep besides the last, in increasing row
    // order (none when n_taps is 0).
    const HbRowTap<T>* taps;
    int32_t n_taps;
    // Base case: the last cell's values and the striped layout of base_ptr.
    T end_m;
    T end_x;
    T end_y;
    int32_t seg_len;
    int32_t lanes;
    // Best-cell search: the best value and its cell in block coordinates.
    T best;
    int32_t best_row;
    int32_t best_col;
};

// The record of one interpair fill: the affine Viterbi score planes of one
// problem per lane (lanes = the entry's interpair_lanes), all lanes sharing
// len_b, the matrix, the costs and the mode. Tables are in the interpair
// layout: cell (i, j) of lane l is element (i * (len_b + 1) + j) * lanes + l,
// rows 0 .. n_rows, each holding at least (n_rows + 1) * (len_b + 1) * lanes
// doubles, 64-byte aligned. The elements are doubles, or int32 cells (the
// same values, -infinity as kWholeNegInf, at most -2^29) when the kernel
// sets planes_whole: a level may do so when every cost is a whole number
// and no value can grow past 2^27 in magnitude. The caller guarantees
// k <= 8, every code below k, len_a[l] <= n_rows and a valid problem in
// every lane (spare lanes repeat one); the kernel checks nothing.
struct InterpairArgs {
    const uint8_t* const* a;  // in: per lane, the letter codes of sequence A
    const int32_t* len_a;     // in: per lane, the length of A
    const uint8_t* const* b;  // in: per lane, the letter codes of sequence B
    int32_t len_b;            // in: the common length of B
    int32_t n_rows;           // in: rows after row 0, the largest len_a
    const double* subst;      // in: K x K, entry code_a * K + code_b
    int32_t k;                // in: K <= 8
    double gap_open_a;        // in: costs, subtracted
    double gap_extend_a;
    double gap_open_b;
    double gap_extend_b;
    int32_t local;   // in: 1 local, else global
    double* m_table; // out: the three planes
    double* x_table;
    double* y_table;
    double* best_score;  // out, local only: per lane, the best cell's value
    int32_t* best_i;     // out, local only: per lane, its row and column
    int32_t* best_j;
    int32_t planes_whole;  // out: 1 when the tables hold int32 cells, else 0
};

// The record of one soft-mode kernel call at double over a whole problem:
// the forward pass, the backward pass (a local problem's log Z comes out of
// the backward pass, which finishes the fold its forward pass began, or of
// the forward pass of a banded affine problem) or the gradient. Tables are
// row-wise with the problem's stride, full or banded alike; costs are
// subtracted. The caller sets the boundary of the forward tables before the
// forward kernel (the backward kernel needs none), and lends kSoftWorkRows *
// (n + kSoftWorkPad) doubles of scratch.
struct SoftPassArgs {
    const uint8_t* a;      // in: letter codes of sequence A
    int32_t m;
    const uint8_t* b;      // in: letter codes of sequence B
    int32_t n;
    int64_t stride;        // in: doubles per table row, at least n + 1
    const double* subst;   // in: K x K, entry code_a * K + code_b
    int32_t k;
    double open_a;         // in: the affine model reads all four costs,
    double extend_a;       //     the linear one the extends
    double open_b;
    double extend_b;
    int32_t affine;        // in: 1 affine (six tables), 0 linear (F in fwd_m, B in bwd_m)
    int32_t local;         // in: 1 local, 0 global
    const int32_t* guide;  // in: m + 1 guide columns of a banded problem, null when full
    int64_t band_w;        // in: the band's half-width
    int32_t row0_last;     // in: last column of row 0 a global path may use
    double* fwd_m;
    double* fwd_x;
    double* fwd_y;
    double* bwd_m;
    double* bwd_x;
    double* bwd_y;
    double* work;          // in: scratch
    double log_z;          // out of a local backward pass (the forward pass of a banded
                           // affine one); in to the gradient; a local forward pass that
                           // leaves the fold to the backward pass leaves its partial
                           // fold here
    int32_t fold_row;      // out of such a local forward pass, in to its backward pass:
    int32_t fold_next;     //     where the fold of log Z stopped (row, first column not
                           //     folded), with log_z
    double* matrix;        // gradient: K x K accumulators, added to
    double grad_open_a;    // gradient: in and out, added to in the scalar order
    double grad_extend_a;
    double grad_open_b;
    double grad_extend_b;
};

constexpr int64_t kSoftWorkRows = 6;
constexpr int64_t kSoftWorkPad = 64;

using StripedFillD = void (*)(StripedFillArgs<double>*);
using StripedFillF = void (*)(StripedFillArgs<float>*);
// One DP row of the row-wise M, X, Y planes at double precision: current
// rows, previous rows (each at column 0), open_a, extend_a, open_b,
// extend_b, the substitution scores indexed by column, first column, last
// column, block width. The local kernel returns the largest cell value it
// wrote (-infinity for an empty range); the global kernel's result is not
// read.
using RowKernel = double (*)(double*, double*, double*, const double*, const double*,
                             const double*, double, double, double, double, const double*,
                             int32_t, int32_t, int32_t);
using HbKernelD = void (*)(HbBlockArgs<double>*);
using HbKernelF = void (*)(HbBlockArgs<float>*);
using InterpairFill = void (*)(InterpairArgs*);
using SoftPass = void (*)(SoftPassArgs*);

// The kernels of one instruction-set level, registered as one value. An
// empty member (null pointer, or 0 for the sizes) is a kernel the level does
// not have: the engine runs its scalar code there.
struct IsaKernels {
    StripedFillD striped_fill_scores_d;
    StripedFillF striped_fill_scores_f;
    StripedFillD striped_fill_pointers_d;
    StripedFillF striped_fill_pointers_f;
    // The same fill keeping rolling rows only: score and end cell, no tables
    // (for callers that need nothing else).
    StripedFillD striped_fill_score_only_d;
    StripedFillF striped_fill_score_only_f;
    RowKernel row_kernel_global;  // double only; registered together with the local one
    RowKernel row_kernel_local;
    HbKernelD hb_half_pass_exact_d;
    HbKernelF hb_half_pass_exact_f;
    HbKernelD hb_half_pass_pmax_d;
    HbKernelF hb_half_pass_pmax_f;
    HbKernelD hb_base_case_pointers_d;
    HbKernelF hb_base_case_pointers_f;
    HbKernelD hb_locate_best_cell_d;
    HbKernelF hb_locate_best_cell_f;
    uint32_t block_width;  // columns per block of the row kernels
    InterpairFill interpair_fill;
    int32_t interpair_lanes;  // doubles per vector
    // Soft mode, both gap models: registered together or not at all.
    SoftPass soft_forward;
    SoftPass soft_backward;  // a local pass also returns log Z (a banded affine one: the
                             // forward pass)
    SoftPass soft_gradient;
};

constexpr int32_t kIsaTableEntries = 3;

// One entry per level, at kernel_table_index of the level (0 sse2, 1 avx2,
// 2 avx512). Zero in the loaded image; the per-level units fill it while
// the module is loaded, before anything can run, and it is only read
// afterwards, without a lock.
extern IsaKernels isa_kernel_table[kIsaTableEntries];

// Writes the kernels of one level into its entry, whether or not this
// processor runs the level. A level without an entry is ignored.
void register_isa_kernels(IsaLevel level, const IsaKernels& kernels);

// The entry of a resolved level, or null for "scalar_fallback" (and any
// other level without an entry): no kernel runs then.
const IsaKernels* isa_kernels(IsaLevel level);

}  // namespace tavelo
