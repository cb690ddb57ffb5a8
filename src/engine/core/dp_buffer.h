#pragma once

#include <cstdint>

#include "engine/core/huge_vector.h"

namespace tavelo {

// The scratch tables of one alignment at precision T. No member is sized at
// construction: each fill, traceback or gradient grows the members it needs
// (resize when a member holds fewer elements than the problem needs; members
// grown together are then set to one size), so one buffer serves problems of
// any size and reuses its storage.
// Contents carry no meaning between problems: every user writes each cell it
// later reads for the current problem. The banded passes rely on that to
// grow their tables without writing them (grow_for_overwrite): they touch
// the band, its halo and the boundary only, so a banded call costs in
// proportion to its band, not to the (m + 1) * (n + 1) cells of its tables.
//
// Sizes below: m, n the sequence lengths, K the alphabet size,
// stride = n + 1, cells = (m + 1) * stride, all counted in elements.
template <typename T>
struct DpBufferT {
    HugeVector<T> lin_table;  // linear Viterbi table H, row-wise; cells (score-only: a few rows)
    HugeVector<T> m_table;    // affine Viterbi plane M (last step diagonal)
    HugeVector<T> x_table;    // affine Viterbi plane X (gap in B, consumed a residue of A)
    HugeVector<T> y_table;    // affine Viterbi plane Y (gap in A, consumed a residue of B)
    // Forward and backward tables are double at both precisions.
    HugeVector<double> lin_fwd;  // linear forward table F (log space); cells
    HugeVector<double> lin_bwd;  // linear backward table B (log space); cells
    HugeVector<double> fwd_m;
    HugeVector<double> fwd_x;
    HugeVector<double> fwd_y;
    HugeVector<double> bwd_m;
    HugeVector<double> bwd_x;
    HugeVector<double> bwd_y;
    HugeVector<T> subst_profile;  // K rows of stride values: 0, then matrix[c][b_j]
    HugeVector<T> subst_row;      // matrix[a_i][b_j] for one row's columns
    HugeVector<T> striped_work;   // scratch rows for the striped fills (the fills here need none)
    HugeVector<T> query_profile;  // striped query profile
    HugeVector<uint8_t> ptr_m;    // pointer planes, one byte per cell:
    HugeVector<uint8_t> ptr_x;    // 0 from M, 1 from X, 2 from Y, 3 start
    HugeVector<uint8_t> ptr_y;
    HugeVector<T> roll_0;  // rolling score rows of the pointer fills
    HugeVector<T> roll_1;
    HugeVector<T> roll_2;
    HugeVector<T> roll_3;
    HugeVector<T> roll_4;
    HugeVector<T> roll_5;
    HugeVector<T> work_0;  // rolling rows of the Hirschberg sweeps and scans
    HugeVector<T> work_1;
    HugeVector<T> work_2;
    HugeVector<T> work_3;
    HugeVector<T> work_4;
    HugeVector<T> work_5;
    HugeVector<T> rev_m;  // last row of the reverse Hirschberg half sweep
    HugeVector<T> rev_x;
    HugeVector<T> rev_y;
    HugeVector<T> half_m;  // last row of the forward Hirschberg half sweep
    HugeVector<T> half_x;
    HugeVector<T> half_y;
    HugeVector<uint8_t> base_ptr;  // three pointer planes of one Hirschberg base block
    HugeVector<T> hb_profile;      // substitution profile of a Hirschberg block
    HugeVector<T> open_scratch;    // gap-open candidates for the Hirschberg kernels (left empty)
    HugeVector<T> pmax_ramp;       // ramp row of the prefix-max half pass
    HugeVector<T> hb_taps;         // sweep rows the Hirschberg recursion keeps for nested blocks

    // Frees the storage of every member (size and capacity 0). A member whose
    // replacement cannot be allocated keeps its block, empty. Never throws.
    void release() noexcept;
};

extern template struct DpBufferT<float>;
extern template struct DpBufferT<double>;

}  // namespace tavelo
