"""Soft mode at every vector level: log Z and every gradient entry bit for bit
those of the scalar passes ("scalar_fallback") over shapes that hit the lane
and strip edges of each level (2, 4 and 8 lanes), full and banded, both gap
models and modes, every entry point; and within rounding of the exhaustive
reference on tiny pairs."""

from __future__ import annotations

import itertools

import numpy as np
import pytest

import tavelo_ext as tv
from helpers import ALPHABET, GAPS, MODES, PRECISIONS, bits, ext_params, fn, oracle, vec

SOFT_LEVELS = [level for level in tv.available_isa_levels() if level != "scalar_fallback"]

# (m, n): empty sides, one residue, L - 1, L, L + 1 rows or columns for
# L = 2, 4, 8 lanes and for strips of three vectors (6, 12, 24 rows), odd
# sizes, and very unequal lengths.
SHAPES = [(0, 0), (0, 5), (6, 0), (1, 1), (1, 9), (9, 1), (2, 3), (3, 4), (4, 5), (5, 7), (7, 8),
          (8, 9), (9, 8), (12, 13), (13, 11), (16, 17), (17, 15), (23, 2), (24, 6), (25, 31),
          (2, 41), (64, 3), (5, 70), (37, 29)]
# Band half-widths: 0 (the full problem), narrower than every vector,
# about a vector, wider than the problem.
BANDS = [0, 1, 3, 9, 100]


def assert_bit_identical(got, want, what):
    assert np.array_equal(bits(got), bits(want)), what


def soft_fn(gap, mode, precision="double"):
    return fn("soft_grad", mode, precision, gap)


COMBOS = [pytest.param(gap, mode, id=f"{gap}-{mode}") for gap, mode in itertools.product(GAPS, MODES)]


@pytest.mark.parametrize("gap, mode", COMBOS)
def test_full_problems_match_scalar(gen, isa_level, gap, mode):
    """The level forced as the current one and named by kernel=, both
    precisions' entry points."""
    p = ext_params(gen.real_params())
    for m, n in SHAPES:
        a, b = gen.seq(m), gen.seq(n)
        for precision in PRECISIONS:
            func = soft_fn(gap, mode, precision)
            want = func(a, b, p, kernel="scalar_fallback")
            assert_bit_identical(func(a, b, p), want, (m, n, precision))
            assert_bit_identical(func(a, b, p, kernel=isa_level), want, (m, n, precision))


@pytest.mark.parametrize("gap, mode", COMBOS)
@pytest.mark.parametrize("level", SOFT_LEVELS)
def test_banded_problems_match_scalar(gen, level, gap, mode):
    """Diagonal guides and guides from aligned strings, bands from one
    diagonal to wider than the problem."""
    func = soft_fn(gap, mode)
    p = ext_params(gen.real_params())
    for m, n in SHAPES:
        a, b = gen.seq(m), gen.seq(n)
        row_a, row_b = gen.aligned(m, n)
        for band in BANDS:
            for guide in ({}, dict(aligned_a=row_a, aligned_b=row_b)):
                want = func(a, b, p, band=band, kernel="scalar_fallback", **guide)
                got = func(a, b, p, band=band, kernel=level, **guide)
                assert_bit_identical(got, want, (m, n, band, bool(guide)))


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("level", SOFT_LEVELS)
def test_linear_strip_heights_match_scalar(gen, level, mode):
    """A banded linear pass runs strips of one vector or of three by the
    band's width: bands on either side of every level's switch (half-widths
    3, 8 and 32 at 2, 4 and 8 lanes), all of them much narrower than the
    pair."""
    func = soft_fn("linear", mode)
    p = ext_params(gen.real_params())
    m, n = 150, 140
    a, b = gen.seq(m), gen.seq(n)
    row_a, row_b = gen.aligned(m, n)
    for band in [2, 3, 4, 8, 9, 16, 32, 33, 48]:
        for guide in ({}, dict(aligned_a=row_a, aligned_b=row_b)):
            want = func(a, b, p, band=band, kernel="scalar_fallback", **guide)
            got = func(a, b, p, band=band, kernel=level, **guide)
            assert_bit_identical(got, want, (band, bool(guide)))


# Parameters that reach the special lanes of exp and log1p: infinite and NaN
# costs and matrix entries, costs whose sums leave exp's normal range, costs
# that put the gap states 690-746 below cells of M in (-1, 1) (exp of their
# differences subnormal or nearly) or below M cells of about 1e-300, and
# costs that reward gaps.
SPECIAL_PARAMS = {
    "nan-matrix-entry": (dict(entry=np.nan), {}),
    "inf-matrix-entry": (dict(entry=np.inf), {}),
    "minus-inf-matrix-entry": (dict(entry=-np.inf), {}),
    "inf-open": ({}, dict(gap_open_a=np.inf)),
    "minus-inf-open": ({}, dict(gap_open_b=-np.inf)),
    "inf-extend": ({}, dict(gap_extend_b=np.inf)),
    "nan-extend": ({}, dict(gap_extend_a=np.nan)),
    "huge-costs": ({}, dict(gap_open_a=340.0, gap_extend_a=9.0, gap_open_b=351.5, gap_extend_b=7.25)),
    "huge-matrix": (dict(scale=300.0), {}),
    "gaps-far-below": (dict(scale=10.0), dict(gap_open_a=650.0, gap_extend_a=45.0, gap_open_b=660.0,
                                              gap_extend_b=40.0)),
    "gaps-far-below-tiny-cells": (dict(shift=-690.0), dict(gap_open_a=650.0, gap_extend_a=45.0,
                                                           gap_open_b=660.0, gap_extend_b=40.0)),
    "rewarded-gaps": ({}, dict(gap_open_a=-0.5, gap_extend_a=-0.25, gap_open_b=0.5, gap_extend_b=-0.75)),
}


def special_params(gen, name):
    matrix_change, gap_change = SPECIAL_PARAMS[name]
    raw = gen.real_params()
    matrix = np.array(raw.matrix) * matrix_change.get("scale", 1.0) + matrix_change.get("shift", 0.0)
    if "entry" in matrix_change:
        matrix[1, 2] = matrix_change["entry"]
    gaps = dict(gap_open_a=raw.gap_open_a, gap_extend_a=raw.gap_extend_a,
                gap_open_b=raw.gap_open_b, gap_extend_b=raw.gap_extend_b)
    gaps.update(gap_change)
    return tv.AlignParams(matrix, ALPHABET, gaps["gap_open_a"], gaps["gap_extend_a"],
                          gaps["gap_open_b"], gaps["gap_extend_b"])


@pytest.mark.parametrize("name", list(SPECIAL_PARAMS))
@pytest.mark.parametrize("gap, mode", COMBOS)
def test_special_parameters_match_scalar(gen, name, gap, mode):
    func = soft_fn(gap, mode)
    p = special_params(gen, name)
    for m, n in [(0, 3), (1, 1), (7, 9), (19, 12), (33, 40)]:
        a, b = gen.seq(m), gen.seq(n)
        for band in (0, 2):
            want = func(a, b, p, band=band, kernel="scalar_fallback")
            for level in SOFT_LEVELS:
                got = func(a, b, p, band=band, kernel=level)
                assert_bit_identical(got, want, (m, n, band, level))


def test_gradient_near_the_smallest_normal_matches_scalar():
    """A gap gradient of about -2^-1021: terms that round to 2^-1074, half
    its last place, still move it (ties go to even), so no term in reach of
    that may be left out as negligible."""
    matrix = np.zeros((4, 4))
    matrix[2, 0], matrix[2, 1], matrix[2, 3] = 0.3553962040648901, -29.0, -12.0
    matrix[3, 1], matrix[3, 3] = 14.0, 35.192024140820685
    p = tv.AlignParams(matrix, ALPHABET, 0.0, 602.6872507670837, 0.0, 105.91)
    want = tv.nw_soft_grad_double("GT", "ATCTTCC", p, kernel="scalar_fallback")
    assert want[1].to_dict()["gap_extend_b"] == -float.fromhex("0x1.0d196c8bab958p-1021")
    for level in SOFT_LEVELS:
        assert_bit_identical(tv.nw_soft_grad_double("GT", "ATCTTCC", p, kernel=level), want, level)


@pytest.mark.parametrize("gap", GAPS)
def test_local_log_z_far_above_most_cells_matches_scalar(gen, gap):
    """Long, nearly equal sequences and a rewarding match: log Z grows far
    above the state sums away from the common diagonal, which then can no
    longer move it (the local fold leaves such cells out), while the cells
    near the diagonal and those a little below the cut still do."""
    func = soft_fn(gap, "local")
    raw = gen.real_params()
    matrix = np.array(raw.matrix) - 1.0 + 2.0 * np.eye(len(ALPHABET))
    p = tv.AlignParams(matrix, ALPHABET, raw.gap_open_a, raw.gap_extend_a, raw.gap_open_b,
                       raw.gap_extend_b)
    for length, every in [(60, 3), (60, 9), (150, 3), (150, 9)]:
        a = gen.seq(length)
        b = "".join(gen.seq(1) if k % every == 1 else c for k, c in enumerate(a[5:]))
        for band in (0, 20):
            want = func(a, b, p, band=band, kernel="scalar_fallback")
            for level in SOFT_LEVELS:
                got = func(a, b, p, band=band, kernel=level)
                assert_bit_identical(got, want, (length, every, band, level))


@pytest.mark.parametrize("gap", GAPS)
def test_local_log_z_infinite_before_more_infinite_cells_matches_scalar(gen, gap):
    """One letter pair scores +infinity and meets only at the last column
    of one row: log Z becomes +infinity there, and the cells below it that
    are +infinity too turn it into NaN when folded (inf - inf); no state sum
    may be left out of the fold as unable to move an infinite log Z."""
    func = soft_fn(gap, "local")
    raw = gen.real_params()
    matrix = np.array(raw.matrix)
    rare = ALPHABET[-1]
    code = len(ALPHABET) - 1
    matrix[code, code] = np.inf
    p = tv.AlignParams(matrix, ALPHABET, raw.gap_open_a, raw.gap_extend_a, raw.gap_open_b,
                       raw.gap_extend_b)
    common = ALPHABET[:-1]
    for m, n, at in [(12, 16, 3), (30, 24, 10), (30, 40, 20), (9, 9, 8)]:
        a = gen.seq(m, common)
        a = a[:at] + rare + a[at + 1:]
        b = gen.seq(n - 1, common) + rare
        for band in (0, 40):
            want = func(a, b, p, band=band, kernel="scalar_fallback")
            for level in SOFT_LEVELS:
                got = func(a, b, p, band=band, kernel=level)
                assert_bit_identical(got, want, (m, n, at, band, level))


def poison_params():
    """NaN everywhere: a call with them leaves NaN in every table cell it
    writes, and a later call of the same size mostly gets that memory."""
    return tv.AlignParams(np.full((len(ALPHABET), len(ALPHABET)), np.nan), ALPHABET,
                          *[np.nan] * 4)


@pytest.mark.parametrize("gap, mode", COMBOS)
def test_tables_over_a_dirty_heap_match_scalar(gen, gap, mode):
    """Each call grows fresh tables without clearing them: after a call with
    NaN parameters and the sides swapped has left NaN in the cells of its
    tables, a call of the same size (whose tables then mostly reuse that
    memory, with rows of another length) gives the bits of a clean run, so
    no pass reads a cell it did not write."""
    func = soft_fn(gap, mode)
    p = ext_params(gen.real_params())
    poison = poison_params()
    for m, n in [(1, 1), (7, 9), (19, 12), (33, 40)]:
        a, b = gen.seq(m), gen.seq(n)
        for band in (0, 2):
            want = func(a, b, p, band=band, kernel="scalar_fallback")
            for level in ["scalar_fallback", *SOFT_LEVELS]:
                func(b, a, poison, band=band, kernel=level)
                got = func(a, b, p, band=band, kernel=level)
                assert_bit_identical(got, want, (m, n, band, level))


def long_problem_params(gen, kind):
    """Parameters for the long problems: real ones; a sharp matrix that
    concentrates the posterior near a few paths; gap costs so large that the
    gap accumulators stay tiny (far below 1 in magnitude); a NaN entry for a
    letter that only the later rows of A hold."""
    if kind == "huge-costs":
        return special_params(gen, kind)
    raw = gen.real_params()
    matrix = np.array(raw.matrix)
    if kind == "sharp":
        matrix = 4.0 * matrix + 3.0 * np.eye(len(ALPHABET))
    if kind == "nan-late":
        matrix[len(ALPHABET) - 1, 0] = np.nan
    return tv.AlignParams(matrix, ALPHABET, raw.gap_open_a, raw.gap_extend_a, raw.gap_open_b,
                          raw.gap_extend_b)


def long_problem_pair(gen, kind, m, n):
    if kind != "nan-late":
        return gen.seq(m), gen.seq(n)
    common = ALPHABET[:-1]
    late = (2 * m) // 3
    return gen.seq(late, common) + gen.seq(m - late), gen.seq(n)


@pytest.mark.parametrize("kind", ["real", "sharp", "huge-costs", "nan-late"])
@pytest.mark.parametrize("gap, mode", COMBOS)
def test_long_problems_match_scalar(gen, gap, mode, kind):
    """Posteriors spanning hundreds of nats: once an accumulator has grown,
    most terms are too small to move it and the vector gradient leaves them
    out, while the terms near that cut, on either side, still count; tiny
    accumulators move the cut far down, and an accumulator turning NaN in the
    middle of a row keeps its bits."""
    func = soft_fn(gap, mode)
    p = long_problem_params(gen, kind)
    for m, n in [(150, 171), (243, 200)]:
        a, b = long_problem_pair(gen, kind, m, n)
        for band in (0, 25):
            want = func(a, b, p, band=band, kernel="scalar_fallback")
            for level in SOFT_LEVELS:
                got = func(a, b, p, band=band, kernel=level)
                assert_bit_identical(got, want, (m, n, band, level))


@pytest.mark.parametrize("gap", GAPS)
@pytest.mark.parametrize("level", SOFT_LEVELS)
def test_local_fold_handed_over_matches_scalar(gen, level, gap):
    """A local forward pass folds only part of log Z and the backward pass
    finishes the fold, taking each row's state sums before a strip writes
    over them; folded a row late, log Z changes. Rows around one and a few
    strips of every level, rows wide enough for the fold to fall behind."""
    func = soft_fn(gap, "local")
    p = long_problem_params(gen, "sharp")
    for m in [1, 2, 3, 4, 5, 7, 8, 9, 10, 16, 17, 25, 32, 56]:
        a = gen.seq(m)
        for n in (47, 62, 72):
            b = gen.seq(n)
            want = func(a, b, p, kernel="scalar_fallback")
            assert_bit_identical(func(a, b, p, kernel=level), want, (m, n))


# Lanes per vector of each level, and the passes that run their lanes on
# from row to row in full problems, with their vectors per strip.
LANES = {"sse2": 2, "avx2": 4, "avx512": 8}
ROW_WRAPPING_PASSES = [pytest.param(gap, mode, vectors, id=f"{gap}-{mode}")
                       for gap, mode, vectors in [("linear", "global", 3), ("linear", "local", 3),
                                                  ("affine", "global", 1)]]


@pytest.mark.parametrize("gap, mode, vectors", ROW_WRAPPING_PASSES)
@pytest.mark.parametrize("level", SOFT_LEVELS)
def test_lanes_running_on_to_their_next_row_match_scalar(gen, level, gap, mode, vectors):
    """A full problem whose rows are at least as long as a strip is high runs
    each lane on to the row a strip further on once it finishes one. Rows
    exactly a strip long, where the next strip's first lane reads each cell
    of the row above one step after the last lane wrote it (forward); a
    column more or less (less runs separate strips); one to a few strips of
    rows, the last one full, one row into it or nearly full; costs sharp
    enough that a cell read before it is final, or a lane's first cell given
    the wrong neighbours, shows. Each call follows one that left NaN in the
    memory its tables then take, so that a cell read before it is written
    shows too."""
    strip = vectors * LANES[level]
    func = soft_fn(gap, mode)
    poison = poison_params()
    for kind in ("real", "sharp"):
        p = long_problem_params(gen, kind)
        for n in (strip - 1, strip, strip + 1, 2 * strip - 1, 3 * strip + 5):
            b = gen.seq(n)
            for m in (1, strip - 1, strip, strip + 1, 2 * strip, 2 * strip + 1, 4 * strip - 3):
                a = gen.seq(m)
                want = func(a, b, p, kernel="scalar_fallback")
                func(a, b, poison, kernel=level)
                assert_bit_identical(func(a, b, p, kernel=level), want, (kind, m, n))


@pytest.mark.parametrize("kind", ["real", "sharp", "huge-costs"])
@pytest.mark.parametrize("gap, mode", COMBOS)
def test_batch_gradient_over_long_problems_matches_scalar(gen, gap, mode, kind):
    """One thread adds every problem's gradient into one accumulator, so all
    problems after the first start from grown (and, for the gap costs,
    negative) values, which let more terms drop out from the first row."""
    p = long_problem_params(gen, kind)
    lengths = [(130, 121), (3, 90), (201, 180), (64, 64)]
    seqs_a = [gen.seq(m) for m, _ in lengths]
    seqs_b = [gen.seq(n) for _, n in lengths]
    results = {}
    for kernel in ["scalar_fallback", *SOFT_LEVELS]:
        aligner = tv.BatchAlignerDouble(p, gap_model=gap, mode=mode, grad_mode="soft",
                                        n_threads=1, kernel=kernel)
        result = aligner.align(seqs_a, seqs_b)
        results[kernel] = (np.asarray(result.scores).view(np.int64), vec(result.grad).view(np.int64))
    for kernel in SOFT_LEVELS:
        assert np.array_equal(results[kernel][0], results["scalar_fallback"][0]), kernel
        assert np.array_equal(results[kernel][1], results["scalar_fallback"][1]), kernel


@pytest.mark.parametrize("gap, mode", COMBOS)
@pytest.mark.parametrize("precision", PRECISIONS)
def test_seq_pair_matches_scalar(gen, isa_level, gap, mode, precision):
    """Full alignment, then a banded re-alignment around the pair's guide."""
    cls = tv.SeqPairDouble if precision == "double" else tv.SeqPair
    a, b = gen.seq(45), gen.seq(38)
    p = ext_params(gen.real_params())
    results = {}
    for kernel in ("scalar_fallback", "auto", isa_level):
        pair = cls(a, b, p, gap, mode, "soft", kernel=kernel)
        full = pair.score_and_grad()
        pair.realign_banded(3)
        pair.compute_grad()
        results[kernel] = (full, (pair.score, pair.grad))
    for kernel, (full, banded) in results.items():
        assert_bit_identical(full, results["scalar_fallback"][0], kernel)
        assert_bit_identical(banded, results["scalar_fallback"][1], kernel)


@pytest.mark.parametrize("gap, mode", COMBOS)
@pytest.mark.parametrize("band", [0, 3])
def test_batch_aligner_matches_scalar(gen, isa_level, gap, mode, band):
    """One thread: the gradient sums the problems in order, so it is bit for
    bit that of the scalar passes too."""
    p = ext_params(gen.real_params())
    lengths = [(0, 0), (0, 3), (4, 0), (1, 1), (9, 7), (17, 30), (40, 33)]
    seqs_a = [gen.seq(m) for m, _ in lengths]
    seqs_b = [gen.seq(n) for _, n in lengths]
    for cls in (tv.BatchAligner, tv.BatchAlignerDouble):
        results = {}
        for kernel in ("scalar_fallback", isa_level):
            aligner = cls(p, band=band, gap_model=gap, mode=mode, grad_mode="soft", n_threads=1,
                          kernel=kernel)
            result = aligner.align(seqs_a, seqs_b)
            results[kernel] = (np.asarray(result.scores).view(np.int64), vec(result.grad).view(np.int64))
        assert np.array_equal(results[isa_level][0], results["scalar_fallback"][0])
        assert np.array_equal(results[isa_level][1], results["scalar_fallback"][1])


@pytest.mark.parametrize("gap, mode", COMBOS)
@pytest.mark.parametrize("level", SOFT_LEVELS)
def test_tiny_pairs_match_brute_force(gen, level, gap, mode):
    """log Z and the posterior expectations of tiny pairs, full and in a band
    of half-width 1, against the exhaustive enumeration."""
    func = soft_fn(gap, mode)
    for m, n in [(0, 0), (0, 2), (2, 0), (1, 1), (2, 3), (3, 2), (4, 4), (5, 3)]:
        raw = gen.real_params()
        p = ext_params(raw)
        a, b = gen.seq(m), gen.seq(n)
        for band in (0, 1):
            extra = dict(band=band) if band else {}
            ref = oracle(a, b, raw, mode, gap, **extra)
            log_z, grad = func(a, b, p, kernel=level, **extra)
            assert log_z == pytest.approx(ref.log_z, rel=1e-12, abs=1e-12), (m, n, band)
            assert vec(grad) == pytest.approx(ref.soft_grad, rel=1e-9, abs=1e-12), (m, n, band)
