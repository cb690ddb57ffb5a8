#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/core/huge_vector.h"

namespace tavelo {

// The most bytes of soft tables that share one block (DpBufferT's
// grow_soft_planes): the C library keeps a freed block for reuse up to 32
// MiB, and a block of 2 MiB or more asks for 2 MiB more for its alignment.
constexpr std::size_t kJointSoftPlanesBytes = std::size_t{30} << 20;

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
    // The forward and backward tables (log space, double at both
    // precisions): soft_plane_count planes of soft_plane_size elements,
    // linear F then B, affine M, X and Y forward then M, X and Y backward;
    // all in soft_blocks[0] when soft_planes_joint, else one block each
    // (grow_soft_planes).
    std::array<HugeVector<double>, 6> soft_blocks;
    std::size_t soft_plane_size = 0;
    int soft_plane_count = 0;
    bool soft_planes_joint = false;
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

    // Plane k of the soft tables (grow_soft_planes).
    double* soft_plane(int k) {
        return soft_planes_joint ? soft_blocks[0].data() + k * soft_plane_size : soft_blocks[k].data();
    }
    const double* soft_plane(int k) const {
        return soft_planes_joint ? soft_blocks[0].data() + k * soft_plane_size : soft_blocks[k].data();
    }

    // Makes the soft tables `planes` planes (at most six) of at least
    // `cells` elements each, starting on cache lines; from half a huge page
    // up, each plane is rounded up to whole huge pages (huge_page_rounded)
    // and starts on one. Planes of up to kJointSoftPlanesBytes in all share
    // one block: the C allocator keeps a freed block of that size for the
    // next request of its size, but gives back the pages of several blocks
    // freed together once they pass twice the largest one, so that every
    // one-shot call would take its tables in fresh pages again, each page
    // faulted in and cleared by the system. Larger planes, which the
    // allocator maps afresh anyway, keep a block each: the system may
    // refuse one request for all of them where it grants the parts (a
    // banded problem touches only its band of each). Tables that must grow
    // are replaced without copying: their contents carry no meaning between
    // problems.
    void grow_soft_planes(int planes, int64_t cells);
    // Frees the soft tables' blocks: no planes. Never throws.
    void release_soft_planes() noexcept;

    // Frees the storage of every member (size and capacity 0). A member whose
    // replacement cannot be allocated keeps its block, empty. Never throws.
    void release() noexcept;
};

extern template struct DpBufferT<float>;
extern template struct DpBufferT<double>;

}  // namespace tavelo
