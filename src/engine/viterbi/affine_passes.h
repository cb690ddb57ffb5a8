#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "engine/core/band_geometry.h"
#include "engine/core/dp_buffer.h"
#include "engine/core/engine_core.h"
#include "module/align_params.h"

namespace tavelo {

// The Viterbi passes of the affine gap model on the scalar path, shared by
// the full and banded engines. States: M (a residue of A aligned with one of
// B), X (a residue of A against a gap in B: a vertical step, costs
// gap_open_b and gap_extend_b) and Y (a residue of B against a gap in A: a
// horizontal step, costs gap_open_a and gap_extend_a). A gap run pays open
// plus extend on its first column and extend on every further one; costs
// are subtracted one after the other, (v - open) - extend, and every value
// is computed in the engine's precision T, so that every fill, scalar or
// vector, produces the same bits.

// The four gap costs in T: float engines round each double once per pass.
template <typename T>
struct AffineCosts {
    T open_a;
    T extend_a;
    T open_b;
    T extend_b;
};

template <typename T>
AffineCosts<T> affine_costs(const AlignParams& params) {
    return AffineCosts<T>{static_cast<T>(params.gap_open_a), static_cast<T>(params.gap_extend_a),
                          static_cast<T>(params.gap_open_b), static_cast<T>(params.gap_extend_b)};
}

// The states by number, as end_state, the tie rule, the pointer bytes (the
// state of the predecessor) and the ops of a recorded path (the step into
// the state: diagonal, vertical, horizontal) count them; a pointer byte
// kStartCode marks a local start.
constexpr int32_t kStateM = 0;
constexpr int32_t kStateX = 1;
constexpr int32_t kStateY = 2;
constexpr uint8_t kStartCode = 3;

// The state a tie rule picks among three candidates (from M, from X, from
// Y): 0 when the M candidate is >= both others, else 1 when the X candidate
// is >= the Y candidate, else 2. Ties thus go to M, then X, then Y. It
// decides end states, pointer bytes and every step of the re-derivation.
// Comparisons of DP values are data-dependent, so this is arithmetic, not
// branches.
template <typename T>
inline int32_t tie_rule_state(T from_m, T from_x, T from_y) {
    const int32_t m_wins = (from_m >= from_x) & (from_m >= from_y);
    const int32_t x_beats_y = from_x >= from_y;
    return (1 - m_wins) * (2 - x_beats_y);
}

// The state a pointer byte names: X for 1, Y for 2, M for 0 and for the
// start code.
inline int32_t state_of_pointer(uint8_t code) {
    return code == kStateX ? kStateX : (code == kStateY ? kStateY : kStateM);
}

// The move a backward walk makes from (i, j): on row 0 always horizontal,
// on column 0 always vertical, elsewhere the one of the current state.
inline int32_t affine_move(int32_t i, int32_t j, int32_t state) {
    if (i == 0) return kStateY;
    if (j == 0) return kStateX;
    return state;
}

// The pointer byte of the tie rule's pick.
template <typename T>
inline uint8_t tie_code(T from_m, T from_x, T from_y) {
    return static_cast<uint8_t>(tie_rule_state(from_m, from_x, from_y));
}

// Grows each of m_table, x_table and y_table that holds fewer than `cells`
// elements to `cells` (new elements zero, unless the fill overwrites them).
template <typename T>
void grow_affine_planes(DpBufferT<T>& buf, int64_t cells,
                        TableGrowth growth = TableGrowth::zero_filled) {
    const auto count = static_cast<std::size_t>(cells);
    for (HugeVector<T>* plane : {&buf.m_table, &buf.x_table, &buf.y_table})
        grow_table(*plane, count, growth);
}

// Score fill of the planes m_table, x_table and y_table of buf (row-wise,
// each at least `cells` elements), over the whole matrix when `band` is null
// and over the band (with its -infinity halo) otherwise. Stores score, end
// cell and end state; sets no mark. With `two_rows` (banded only) the planes
// hold two rows, 2 * stride elements each, row i at row i mod 2: the same
// score, end cell and end state, and no table left for a walk.
template <typename T>
void affine_viterbi_fill(EngineCore<T>& engine, const BandGeometry* band, bool local,
                         DpBufferT<T>& buf, bool two_rows);

// Full pointer fill: one byte per cell and state in ptr_m, ptr_x, ptr_y
// (0 from M, 1 from X, 2 from Y, 3 start), scores only in the rolling rows
// roll_0 .. roll_5; grows what it uses. Same score, end cell and end state
// as the score fill; sets has_pointers.
template <typename T>
void affine_pointer_fill(EngineCore<T>& engine, bool local, DpBufferT<T>& buf);

// Hard-gradient walks. Each adds +1 to matrix[a_i * K + b_j] per aligned
// pair, -1 to the extend cost of its side per gap column and -1 to the open
// cost of its side per gap run (an X run directly followed by a Y run opens
// twice); nothing is zeroed.

// Along the op path (path from (path_i, path_j)).
template <typename T>
void affine_op_walk(const EngineCore<T>& engine, double* matrix, AlignParams& grad);

// Backwards from the end cell along the pointer planes of buf.
template <typename T>
void affine_pointer_walk(const EngineCore<T>& engine, bool local, const DpBufferT<T>& buf,
                         double* matrix, AlignParams& grad);

// Backwards from the end cell, re-deriving every predecessor from the score
// planes of buf with the fill's own candidates and tie rule, so it takes the
// path of the pointer walk. When guide is not null (m + 1 entries), entry i
// of every row the path leaves by a diagonal or vertical step receives the
// column at which it leaves; the global closure down column 0 sets the rows
// above to 0. Other entries are left to the caller. `band` is the banded
// problem's geometry, null for a full one.
template <typename T>
void affine_score_walk(const EngineCore<T>& engine, const BandGeometry* band, bool local,
                       const DpBufferT<T>& buf, double* matrix, AlignParams& grad,
                       std::vector<int32_t>* guide);

}  // namespace tavelo
