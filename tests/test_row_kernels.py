"""The row kernels and their drivers at every ISA level against the scalar
fills (kernel "scalar_fallback"), bit for bit: the row-wise full fill of
SeqPairDouble (fill "rowwise") and every banded Viterbi fill at double
precision (one-shot functions with a band or a guide, SeqPairDouble's
banded re-alignment, BatchAlignerDouble with a band). Scores, end cells,
paths and gradients: the row kernels write the scalar fill's planes, so the
same path is read back from them.

Lengths are chosen around the kernels' edges: vectors of 2, 4 and 8 doubles
and blocks of 64 and 256 columns."""

from __future__ import annotations

import math

import numpy as np
import pytest

import brute_force as bf
import tavelo_ext as tv
from helpers import MODES, TINY, ext_params, oracle, vec

# (m, n) pairs whose rows end on and around every vector and block edge.
ROW_LENGTHS = [(0, 0), (3, 0), (0, 5), (1, 1), (4, 7), (5, 9), (7, 15), (6, 17), (9, 63), (8, 64),
               (7, 65), (5, 128), (4, 255), (6, 256), (5, 257), (3, 520)]

SCORE = {"global": tv.nw_score_affine_double, "local": tv.sw_score_affine_double}
HARD = {"global": tv.nw_affine_grad_double, "local": tv.sw_affine_grad_double}


def params_of(gen, kind: str) -> tv.AlignParams:
    """Whole numbers (many tied paths) or reals."""
    if kind == "int":
        return ext_params(gen.int_params(gap_low=0, gap_high=3))
    return ext_params(gen.real_params())


def same_value(x: float, y: float) -> bool:
    """Equal, or both NaN (which operand a maximum passes on is fixed, so a
    NaN result is one too)."""
    return x == y or (math.isnan(x) and math.isnan(y))


def same_result(x, y) -> bool:
    """Equal one-shot results: a score, or a score and a gradient."""
    if isinstance(x, tuple):
        return same_value(x[0], y[0]) and np.array_equal(vec(x[1]), vec(y[1]), equal_nan=True)
    return same_value(x, y)


def pair_outcome(pair) -> tuple:
    """Everything a pair reports about its last alignment."""
    return (pair.score, vec(pair.grad).tolist(), pair.guide_j, pair.aligned(),
            pair.coordinates().tolist())


def assert_one_shot_levels_agree(function, a, b, params, **options):
    got = function(a, b, params, **options)
    want = function(a, b, params, kernel="scalar_fallback", **options)
    assert same_result(got, want), (len(a), len(b), options)


# --- full DP, fill "rowwise" ----------------------------------------------------------


@pytest.mark.parametrize("kind", ["int", "real"])
@pytest.mark.parametrize("traceback", ["pointers", "scores", "hirschberg"])
@pytest.mark.parametrize("mode", MODES)
def test_rowwise_fill_equals_the_scalar_fill(gen, isa_level, mode, traceback, kind):
    """Traceback "hirschberg" on fewer rows than hb_cutoff takes the same fill."""
    params = params_of(gen, kind)
    for m, n in ROW_LENGTHS:
        a, b = gen.seq(m), gen.seq(n)
        reference = tv.SeqPairDouble(a, b, params, "affine", mode, "hard",
                                     kernel="scalar_fallback", traceback=traceback)
        rowwise = tv.SeqPairDouble(a, b, params, "affine", mode, "hard", traceback=traceback)
        reference.fill = rowwise.fill = "rowwise"
        for pair in (reference, rowwise):
            pair.alloc_dp()
            pair.score_and_grad()
        assert pair_outcome(rowwise) == pair_outcome(reference), (m, n)


@pytest.mark.parametrize("mode", MODES)
def test_rowwise_fill_of_a_local_problem_without_a_positive_cell(isa_level, mode):
    """Every cell <= 0: global takes the scalar fill's path, local the empty
    alignment."""
    params = tv.AlignParams(np.full((4, 4), -2.0), "ACGT", 1.0, 1.0, 1.0, 1.0)
    outcomes = []
    for kernel in ("auto", "scalar_fallback"):
        pair = tv.SeqPairDouble("ACGTTGCA" * 9, "TTGACG" * 11, params, "affine", mode,
                                kernel=kernel)
        pair.fill = "rowwise"
        pair.alloc_dp()
        pair.score_and_grad()
        outcomes.append(pair_outcome(pair))
    assert outcomes[0] == outcomes[1]
    if mode == "local":
        assert outcomes[0][0] == 0.0 and not any(outcomes[0][1])


# --- banded DP at double precision ----------------------------------------------------


# Bands narrower and wider than a vector, one wider than a block, and the
# whole matrix.
BANDS = [0, 1, 3, 7, 9, 65, 300]


@pytest.mark.parametrize("kind", ["int", "real"])
@pytest.mark.parametrize("mode", MODES)
def test_banded_one_shot_around_the_diagonal(gen, isa_level, mode, kind):
    params = params_of(gen, kind)
    for (m, n), band in zip([(40, 37), (65, 70), (200, 9), (300, 520), (12, 200), (130, 90),
                             (257, 256)], BANDS):
        a, b = gen.seq(m), gen.seq(n)
        for function in (SCORE[mode], HARD[mode]):
            assert_one_shot_levels_agree(function, a, b, params, band=max(band, 1))


@pytest.mark.parametrize("kind", ["int", "real"])
@pytest.mark.parametrize("mode", MODES)
def test_banded_one_shot_around_guides_far_from_the_diagonal(gen, isa_level, mode, kind):
    """Guides from aligned strings that open with a long gap on one side, so
    the band runs far from the diagonal, and a random guide; band 0 too."""
    params = params_of(gen, kind)
    for m, n, lead_a, lead_b in [(60, 150, 90, 0), (150, 60, 0, 90), (70, 90, 0, 0),
                                 (300, 310, 5, 200)]:
        a, b = gen.seq(m), gen.seq(n)
        body_a, body_b = gen.aligned(m - lead_b, n - lead_a)
        aligned_a = "-" * lead_a + a[:lead_b] + body_a
        aligned_b = b[:lead_a] + "-" * lead_b + body_b
        for band in BANDS[:5]:
            for function in (SCORE[mode], HARD[mode]):
                assert_one_shot_levels_agree(function, a, b, params, band=band,
                                             aligned_a=aligned_a, aligned_b=aligned_b)


@pytest.mark.parametrize("grad_mode", ["hard", "soft"])
@pytest.mark.parametrize("mode", MODES)
def test_realign_banded_equals_the_scalar_fill(gen, isa_level, mode, grad_mode):
    """The banded Viterbi fill gives the score (hard) and the new guide path
    (both modes) of the re-alignment."""
    params = params_of(gen, "int")
    a, b = gen.seq(333), gen.seq(301)
    outcomes = {}
    for kernel in ("auto", "scalar_fallback"):
        pair = tv.SeqPairDouble(a, b, params, "affine", mode, grad_mode, kernel=kernel)
        pair.alloc_dp()
        pair.align_full()
        steps = []
        for band in (2, 8, 70, 0, 300):
            pair.realign_banded(band)
            pair.compute_grad()
            steps.append((pair.score, vec(pair.grad).tolist(), pair.guide_j, pair.aligned()))
        outcomes[kernel] = steps
    assert outcomes["auto"] == outcomes["scalar_fallback"]


@pytest.mark.parametrize("guided", [False, True], ids=["diagonal", "guided"])
@pytest.mark.parametrize("mode", MODES)
def test_banded_batch_equals_the_scalar_fill(gen, isa_level, mode, guided):
    params = params_of(gen, "real")
    lengths = [(0, 4), (5, 0), (9, 8), (64, 70), (130, 129), (257, 200)]
    seqs_a = [gen.seq(m) for m, _ in lengths]
    seqs_b = [gen.seq(n) for _, n in lengths]
    aligned_a, aligned_b = [], []
    if guided:
        for m, n in lengths:
            row_a, row_b = gen.aligned(m, n)
            aligned_a.append(row_a)
            aligned_b.append(row_b)
    results = {}
    for kernel in ("auto", "scalar_fallback"):
        aligner = tv.BatchAlignerDouble(params, band=6, gap_model="affine", mode=mode,
                                        grad_mode="hard", kernel=kernel, n_threads=2)
        result = aligner.align(seqs_a, seqs_b, aligned_a, aligned_b)
        results[kernel] = (result.scores.tolist(), vec(result.grad).tolist())
    assert results["auto"] == results["scalar_fallback"]


# --- values the recurrences must carry exactly ----------------------------------------


def special_params(case: str) -> tv.AlignParams:
    matrix = np.array([[2.0, -1.0, -1.5, -1.0], [-1.0, 2.5, -1.0, -2.0],
                       [-1.5, -1.0, 1.5, -1.0], [-1.0, -2.0, -1.0, 2.0]])
    gaps = [1.5, 0.5, 2.0, 0.25]
    if case == "all-negative":
        matrix = -np.abs(matrix) - 0.5
    elif case == "nan-entry":
        matrix[1, 2] = math.nan
    elif case == "inf-entries":
        matrix[0, 0], matrix[3, 1] = math.inf, -math.inf
    elif case == "inf-open-a":
        gaps[0] = math.inf
    elif case == "nan-extend-b":
        gaps[3] = math.nan
    elif case == "negative-costs":
        gaps = [-0.5, -0.25, -1.0, 0.5]
    return tv.AlignParams(matrix, "ACGT", *gaps)


SPECIAL = ["all-negative", "nan-entry", "inf-entries", "inf-open-a", "nan-extend-b",
           "negative-costs"]


@pytest.mark.parametrize("case", SPECIAL)
@pytest.mark.parametrize("mode", MODES)
def test_special_values_give_the_scalar_result(gen, isa_level, mode, case):
    """No crash, and the scalar fill's result (NaN where it gives NaN)."""
    params = special_params(case)
    for m, n in [(1, 1), (9, 17), (70, 66), (40, 300)]:
        a, b = gen.seq(m), gen.seq(n)
        for band in (2, 9, 70):
            for function in (SCORE[mode], HARD[mode]):
                assert_one_shot_levels_agree(function, a, b, params, band=band)
        for traceback in ("pointers", "scores"):
            pairs = []
            for kernel in ("auto", "scalar_fallback"):
                pair = tv.SeqPairDouble(a, b, params, "affine", mode, kernel=kernel,
                                        traceback=traceback)
                pair.fill = "rowwise"
                pair.alloc_dp()
                pairs.append(pair.score_and_grad())
            assert same_result(*pairs), (case, m, n, traceback)


@pytest.mark.parametrize("mode", MODES)
def test_all_negative_local_problems_align_nothing(gen, isa_level, mode):
    """Local: every cell <= 0 gives the empty alignment at (0, 0); global the
    scalar fill's path."""
    params = special_params("all-negative")
    a, b = gen.seq(90), gen.seq(80)
    for band in (1, 8, 100):
        result = HARD[mode](a, b, params, band=band)
        assert same_result(result, HARD[mode](a, b, params, band=band, kernel="scalar_fallback"))
        if mode == "local":
            assert result[0] == 0.0 and not vec(result[1]).any()


@pytest.mark.parametrize("band", [0, 1, 2])
@pytest.mark.parametrize("mode", MODES)
def test_tiny_banded_problems_match_the_reference(gen, isa_level, mode, band):
    """An independent oracle: every path inside the band, enumerated."""
    for m, n in TINY:
        aligned_a, aligned_b = gen.aligned(m, n)
        a, b = aligned_a.replace("-", ""), aligned_b.replace("-", "")
        p = gen.int_params(gap_low=-1)
        ref = oracle(a, b, p, mode, "affine", band=band,
                     guide=bf.guide_from_aligned(aligned_a, aligned_b))
        score, grad = HARD[mode](a, b, ext_params(p), band=band, aligned_a=aligned_a,
                                 aligned_b=aligned_b)
        assert score == ref.score, (aligned_a, aligned_b)
        assert vec(grad).tolist() == ref.grad.tolist(), (aligned_a, aligned_b)


# --- banded passes read only the cells they write --------------------------------------


@pytest.mark.parametrize("grad_mode", ["hard", "soft"])
@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("gap", ["linear", "affine"])
@pytest.mark.parametrize("precision", ["float", "double"])
def test_banded_passes_ignore_what_the_buffer_held(gen, precision, gap, mode, grad_mode):
    """The banded tables grow without being cleared and only the halo
    around the band is written: a banded re-alignment in a buffer full of
    NaN from an earlier problem gives what it gives in fresh memory."""
    pair_class = tv.SeqPairDouble if precision == "double" else tv.SeqPair
    a, b = gen.seq(150), gen.seq(140)
    good = params_of(gen, "int")
    poison = tv.AlignParams(np.full((4, 4), math.nan), "ACGT", *[math.nan] * 4)
    outcomes = []
    for fresh in (False, True):
        pair = pair_class(a, b, poison, gap, mode, grad_mode)
        pair.alloc_dp()
        pair.align_full()
        pair.realign_banded(1000)  # NaN in every table cell of the banded engine
        pair.set_params(good)
        pair.align_full()
        if fresh:
            pair.drop_dp()
        pair.realign_banded(6)
        pair.compute_grad()
        outcomes.append((pair.score, vec(pair.grad).tolist(), pair.guide_j, pair.aligned()))
    assert outcomes[0] == outcomes[1]
    assert not math.isnan(outcomes[0][0])


@pytest.mark.parametrize("case", SPECIAL)
@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("gap", ["linear", "affine"])
@pytest.mark.parametrize("precision", ["float", "double"])
def test_banded_walks_with_special_costs_ignore_what_the_buffer_held(gen, precision, gap, mode,
                                                                     case):
    """NaN and infinite costs can lead the walks of the traceback and the
    hard gradient off the band: there they read what lies outside a band,
    never the cells an earlier problem left in the unwritten tables, so a
    banded re-alignment in a buffer full of finite values gives what it gives
    in fresh memory."""
    pair_class = tv.SeqPairDouble if precision == "double" else tv.SeqPair
    good = params_of(gen, "real")
    for m, n in [(70, 66), (40, 90)]:
        a, b = gen.seq(m), gen.seq(n)
        outcomes = []
        for fresh in (False, True):
            pair = pair_class(a, b, good, gap, mode, "hard", traceback="scores")
            pair.alloc_dp()
            pair.align_full()
            pair.realign_banded(1000)  # a finite value in every cell of the banded tables
            pair.set_params(special_params(case))
            pair.align_full()
            if fresh:
                pair.drop_dp()
            pair.realign_banded(3)
            pair.compute_grad()
            outcomes.append(pair_outcome(pair))
        dirty, clean = outcomes
        assert same_value(dirty[0], clean[0]), (m, n)
        assert np.array_equal(dirty[1], clean[1], equal_nan=True), (m, n)
        assert dirty[2:] == clean[2:], (m, n)


SCORE_OF = {("double", "global"): tv.nw_score_affine_double,
            ("double", "local"): tv.sw_score_affine_double,
            ("float", "global"): tv.nw_score_affine, ("float", "local"): tv.sw_score_affine}
HARD_OF = {("double", "global"): tv.nw_affine_grad_double,
           ("double", "local"): tv.sw_affine_grad_double,
           ("float", "global"): tv.nw_affine_grad, ("float", "local"): tv.sw_affine_grad}


@pytest.mark.parametrize("case", ["real", "int", *SPECIAL])
@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("precision", ["float", "double"])
def test_banded_score_on_two_rows_equals_the_table_fill(gen, isa_level, precision, mode, case):
    """A banded score call keeps two rows of each plane instead of the
    tables: its score is bit for bit that of the fill that keeps the tables
    (the gradient call's), for bands of every width around the diagonal or
    an aligned guide, a band that misses the corner included."""
    params = params_of(gen, case) if case in ("real", "int") else special_params(case)
    score_of, hard_of = SCORE_OF[precision, mode], HARD_OF[precision, mode]
    for m, n in [(0, 5), (4, 0), (1, 1), (9, 17), (70, 66), (40, 300), (300, 40)]:
        aligned_a, aligned_b = gen.aligned(m, n)
        for guide in ({}, dict(aligned_a=aligned_a, aligned_b=aligned_b)):
            a, b = aligned_a.replace("-", ""), aligned_b.replace("-", "")
            for band in (0, 1, 2, 9, 70):
                score = score_of(a, b, params, band=band, **guide)
                kept = hard_of(a, b, params, band=band, **guide)[0]
                assert same_value(score, kept), (m, n, band, bool(guide))
