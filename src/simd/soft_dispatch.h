#pragma once

#include "engine/isa/kernel_table.h"
#include "simd/soft_forward_backward.h"
#include "simd/soft_gradient.h"
#include "simd/soft_wrapped_passes.h"

// The soft kernels' entry points: each picks the instantiation of its pass
// for the record's gap model and mode. Templates over the unit's soft vector
// type V, so that each level's unit gets its own copies.

namespace tavelo::simd {

// Vectors per strip: an affine cell has three independent log-sums already
// (more vectors only spill registers); a linear cell has one chain, and on
// wide rows three vectors' chains overlap best at every level.
constexpr int kLinearSoftVectors = 3;

// Whether a pass runs its lanes on from row to row
// (soft_wrapped_passes.h): full problems whose rows are at least as long
// as a strip is high, linear or global affine (a local affine pass keeps
// the state sums of its strips' rows for the fold of log Z).
template <class V>
bool rows_wrap(const SoftPassArgs& args, int strip_vectors) {
    return args.guide == nullptr && args.m >= 1 && args.n >= strip_vectors * V::kLanes &&
           (args.affine == 0 || args.local == 0);
}

// Vectors per strip of a linear pass; with three, full problems whose rows
// are long enough wrap them (rows_wrap). A strip's lanes run one column
// apart, so a strip of R rows takes W + s * (R - 1) steps over rows of W
// cells (s = 2 for a band that moves a column a row, as one around a guide
// near the diagonal does; 1 for whole rows): on narrow rows a tall strip
// leaves most lanes idle, on wide ones the chains of three vectors overlap.
// Where strips of one vector run faster was measured at each level (Ice
// Lake Xeon, 500-residue pairs): bands up to a half-width of 3, 8 and 32
// at 2, 4 and 8 lanes, and whole rows of up to 3, 6 and 23 cells (every
// row too short to wrap at 8 lanes). A problem of one vector's rows or
// fewer takes one vector whatever its rows: the other vectors would hold
// no row (1.4-1.6 times faster for one or two rows against 100-500
// columns, at every level). At 8 lanes a full local problem of up to 80
// rows does too: its passes then take more steps and fold more of log Z
// beside their own log-sums, leaving less of the fold's chain to run alone
// (mostly 1.05-1.3 times faster at 20-80 rows against 30-2000 columns,
// even near 100 rows; global problems of 9-16 rows ran 0.8-0.9 times as
// fast that way, and at the other levels these problems lose).
template <class V>
int linear_strip_vectors(const SoftPassArgs& args) {
    constexpr int L = V::kLanes;
    constexpr int64_t widest_band = L == 2 ? 3 : L == 4 ? 8 : 32;
    constexpr int64_t widest_row = L == 2 ? 3 : L == 4 ? 6 : 23;
    constexpr int32_t tallest_local = L == 8 ? 80 : L;
    const bool band_within_row =
        args.guide != nullptr && args.band_w < args.n && 2 * args.band_w + 1 < args.n;
    const bool short_problem =
        args.m <= L || (args.local != 0 && args.guide == nullptr && args.m <= tallest_local);
    const bool one = short_problem ||
                     (band_within_row ? args.band_w <= widest_band : args.n <= widest_row);
    return one ? 1 : kLinearSoftVectors;
}

template <class V>
void soft_forward_entry(SoftPassArgs* args) {
    if (args->affine != 0) {
        if (args->local != 0)
            soft_forward<V, true, true, 1>(*args);
        else if (rows_wrap<V>(*args, 1))
            soft_forward_wrapped<V, true, false, 1>(*args);
        else
            soft_forward<V, true, false, 1>(*args);
    } else if (linear_strip_vectors<V>(*args) == 1) {
        if (args->local != 0)
            soft_forward<V, false, true, 1>(*args);
        else
            soft_forward<V, false, false, 1>(*args);
    } else if (rows_wrap<V>(*args, kLinearSoftVectors)) {
        if (args->local != 0)
            soft_forward_wrapped<V, false, true, kLinearSoftVectors>(*args);
        else
            soft_forward_wrapped<V, false, false, kLinearSoftVectors>(*args);
    } else if (args->local != 0) {
        soft_forward<V, false, true, kLinearSoftVectors>(*args);
    } else {
        soft_forward<V, false, false, kLinearSoftVectors>(*args);
    }
}

template <class V>
void soft_backward_entry(SoftPassArgs* args) {
    if (args->affine != 0) {
        if (args->local != 0)
            soft_backward<V, true, true, 1>(*args);
        else if (rows_wrap<V>(*args, 1))
            soft_backward_wrapped<V, true, false, 1>(*args);
        else
            soft_backward<V, true, false, 1>(*args);
    } else if (linear_strip_vectors<V>(*args) == 1) {
        if (args->local != 0)
            soft_backward<V, false, true, 1>(*args);
        else
            soft_backward<V, false, false, 1>(*args);
    } else if (rows_wrap<V>(*args, kLinearSoftVectors)) {
        if (args->local != 0)
            soft_backward_wrapped<V, false, true, kLinearSoftVectors>(*args);
        else
            soft_backward_wrapped<V, false, false, kLinearSoftVectors>(*args);
    } else if (args->local != 0) {
        soft_backward<V, false, true, kLinearSoftVectors>(*args);
    } else {
        soft_backward<V, false, false, kLinearSoftVectors>(*args);
    }
}

template <class V>
void soft_gradient_entry(SoftPassArgs* args) {
    if (args->affine != 0) {
        if (args->local != 0)
            soft_gradient_affine<V, true>(*args);
        else
            soft_gradient_affine<V, false>(*args);
    } else if (args->local != 0) {
        soft_gradient_linear<V, true>(*args);
    } else {
        soft_gradient_linear<V, false>(*args);
    }
}

}  // namespace tavelo::simd
