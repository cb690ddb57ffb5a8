"""Vector Hirschberg kernels: the half passes (exact and prefix-max), the
base-case pointers fill and the best-cell search of every ISA level the
processor runs against the scalar code (kernel "scalar_fallback").

Scores of traceback "hirschberg" and "hirschberg_pmax" are bit-equal at
every level and at scalar_fallback, for every hb_cutoff, global and local,
float and double, and so are paths and hard gradients across the vector
levels; the prefix-max carry's rounding is the scalar prefix-max loop's,
whatever the lane split. Paths equal the scalar ones when every sum is
exact (whole or dyadic parameters): the vector base case decides a gap-in-A
opening on M and X before the costs are subtracted, which only inexact
values can tell apart. Widths sit
on and beside lane edges, blocks get zero rows or columns, gap runs cross the
split rows (so blocks start in X), and the one-shot global affine functions
beyond 512 rows and BatchAligner with long pairs agree at every level."""

from __future__ import annotations

import itertools

import numpy as np
import pytest

import tavelo_ext as tv
from helpers import ALPHABET, MODES, PRECISIONS, ext_params, fn, vec

VECTOR_LEVELS = [level for level in tv.available_isa_levels() if level != "scalar_fallback"]
CLASSES = {"float": tv.SeqPair, "double": tv.SeqPairDouble}
TRACEBACKS = ["hirschberg", "hirschberg_pmax"]
CUTOFFS = [1, 7, 64, None]  # None: the default, 512


def pair_result(precision, mode, traceback, kernel, a, b, params, hb_cutoff):
    pair = CLASSES[precision](a, b, params, "affine", mode, kernel=kernel, traceback=traceback)
    if hb_cutoff is not None:
        pair.hb_cutoff = hb_cutoff
    score, grad = pair.score_and_grad()
    return {"score": score, "grad": vec(grad).tolist(), "guide": pair.guide_j,
            "coords": pair.coordinates().tolist()}


def assert_levels_agree(precision, mode, traceback, a, b, params, hb_cutoff, exact_sums,
                        what=""):
    reference = pair_result(precision, mode, traceback, "scalar_fallback", a, b, params, hb_cutoff)
    first = None
    for level in VECTOR_LEVELS:
        result = pair_result(precision, mode, traceback, level, a, b, params, hb_cutoff)
        case = f"{what} level={level} m={len(a)} n={len(b)}"
        assert result["score"] == reference["score"], case
        if exact_sums:
            assert result == reference, case
        first = first or result
        assert result == first, case


def dna_params(match, mismatch, open_a, extend_a, open_b=None, extend_b=None):
    matrix = np.full((4, 4), float(mismatch))
    np.fill_diagonal(matrix, float(match))
    open_b = open_a if open_b is None else open_b
    extend_b = extend_a if extend_b is None else extend_b
    return tv.AlignParams(matrix, ALPHABET, float(open_a), float(extend_a), float(open_b),
                          float(extend_b))


# Widths of B beside every lane count (2, 4, 8, 16), the empty sequence and a
# few odd sizes; A long enough to split at every cutoff below the default.
SHAPES = [(m, n) for m in (9, 70, 130) for n in (0, 1, 3, 7, 9, 15, 17, 33, 100)]


@pytest.mark.parametrize("hb_cutoff", CUTOFFS, ids=lambda c: f"cutoff{c or 'default'}")
@pytest.mark.parametrize("traceback", TRACEBACKS)
@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("precision", PRECISIONS)
def test_levels_match_scalar(gen, precision, mode, traceback, hb_cutoff):
    for m, n in SHAPES:
        a, b = gen.seq(m), gen.seq(n)
        assert_levels_agree(precision, mode, traceback, a, b, ext_params(gen.int_params()),
                            hb_cutoff, True, "whole")
        assert_levels_agree(precision, mode, traceback, a, b, ext_params(gen.real_params()),
                            hb_cutoff, False, "real")


# Whole or dyadic parameters throughout. Long gaps in B across the split rows make blocks start (and end) in X; long
# gaps in A cross every lane of a block's rows; rewarded gaps win in every
# lane; a block may be all one column (zero columns once split).
GAP_RUNS = [
    pytest.param("A" * 40 + "C" * 90 + "G" * 40, "A" * 40 + "G" * 40, dna_params(5, -4, 3, 1),
                 "global", id="vertical-run-across-splits"),
    pytest.param("A" * 3 + "C" * 120, "A" * 3, dna_params(5, -4, 3, 1), "global",
                 id="vertical-tail"),
    pytest.param("GA" * 40, "G" + "C" * 150 + "A" + "T" * 33, dna_params(5, -4, 2, 0.5), "global",
                 id="horizontal-runs"),
    pytest.param("ACGT" * 30, "TTTT" * 30, dna_params(1, -1, 1, -1), "local",
                 id="rewarded-extend"),
    pytest.param("ACGT" * 30, "GGCC" * 40, dna_params(1, -1, -2, 1), "global",
                 id="rewarded-open"),
    pytest.param("AC" * 60, "A" + "G" * 64 + "C", dna_params(3, -1, 4, 0), "global",
                 id="free-extend"),
    pytest.param("T" * 20 + "ACGTACGTAC" + "T" * 100, "G" * 30 + "ACGTACGTAC" + "G" * 37,
                 dna_params(4, -3, 0.75, 0.25, 1.25, 0.5), "local", id="local-island"),
]


@pytest.mark.parametrize("hb_cutoff", [1, 7], ids=lambda c: f"cutoff{c}")
@pytest.mark.parametrize("traceback", TRACEBACKS)
@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("a, b, params, mode", GAP_RUNS)
def test_gap_runs_match_scalar(precision, traceback, hb_cutoff, a, b, params, mode):
    assert_levels_agree(precision, mode, traceback, a, b, params, hb_cutoff, True)


def test_vertical_run_is_read_back_through_the_splits():
    """The run of 90 C in A spans many split rows at cutoff 1: every level
    returns it as one gap (one open), so the blocks it crosses start in X."""
    a, b = "A" * 40 + "C" * 90 + "G" * 40, "A" * 40 + "G" * 40
    for level, traceback in itertools.product(VECTOR_LEVELS, TRACEBACKS):
        pair = tv.SeqPairDouble(a, b, dna_params(5, -4, 3, 1), kernel=level, traceback=traceback)
        pair.hb_cutoff = 1
        score, grad = pair.score_and_grad()
        assert score == 80 * 5 - (3 + 90)
        assert pair.aligned() == (a, "A" * 40 + "-" * 90 + "G" * 40)
        assert (grad.gap_open_b, grad.gap_extend_b) == (-1.0, -90.0)


@pytest.mark.parametrize("traceback", TRACEBACKS)
@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("precision", PRECISIONS)
def test_hirschberg_reaches_the_pointers_optimum(gen, precision, mode, traceback):
    """Whole-number parameters and gap costs >= 0 make every sum exact:
    "hirschberg" scores what "pointers" scores at every level, and
    "hirschberg_pmax" never more."""
    for _ in range(6):
        a, b = gen.seq(int(gen.rng.integers(20, 150))), gen.seq(int(gen.rng.integers(0, 150)))
        params = ext_params(gen.int_params(-3, 3, 0, 3))
        for level in VECTOR_LEVELS:
            optimum, _ = CLASSES[precision](a, b, params, "affine", mode, kernel=level,
                                            traceback="pointers").score_and_grad()
            got = pair_result(precision, mode, traceback, level, a, b, params, 7)["score"]
            assert got == optimum if traceback == "hirschberg" else got <= optimum


def test_prefix_max_rounding_is_the_same_at_every_level(gen):
    """Fractional costs on rows of hundreds of columns in float: the
    prefix-max carry rounds each candidate three times, unlike the serial
    chain, and does so identically at every level and in the scalar loop."""
    params = dna_params(1.1, -0.7, 0.37, 0.013, 0.29, 0.017)
    for _ in range(3):
        a, b = gen.seq(600), gen.seq(900)
        assert_levels_agree("float", "global", "hirschberg_pmax", a, b, params, 64, False)


@pytest.mark.parametrize("mode", MODES)
def test_local_best_cell_ties(mode):
    """Two equally good local alignments in one row, in different lanes, and
    in different rows: the first in row-major order is found at every level
    (the forward search) and the start that reaches back least far (the
    reverse one)."""
    params = dna_params(2, -3, 5, 2)
    a = "T" * 30 + "ACGTAC" + "T" * 40 + "ACGTAC" + "T" * 30
    b = "G" * 7 + "ACGTAC" + "G" * 51 + "ACGTAC" + "G" * 20
    for precision, traceback in itertools.product(PRECISIONS, TRACEBACKS):
        assert_levels_agree(precision, mode, traceback, a, b, params, 3, True)


@pytest.mark.parametrize("precision", PRECISIONS)
def test_one_shot_global_beyond_512_rows(gen, precision):
    """The one-shot global affine score and hard gradient take the linear-space
    route beyond 512 rows: the same bits at every level."""
    score, grad = fn("score", "global", precision, "affine"), fn("grad", "global", precision, "affine")
    for params in (ext_params(gen.int_params()), ext_params(gen.real_params())):
        a, b = gen.seq(700), gen.seq(650)
        want_score = score(a, b, params, kernel="scalar_fallback")
        want_grad_score, want_grad = grad(a, b, params, kernel="scalar_fallback")
        for level in VECTOR_LEVELS:
            assert score(a, b, params, kernel=level) == want_score
            got_score, got_grad = grad(a, b, params, kernel=level)
            assert got_score == want_grad_score
            assert vec(got_grad).tolist() == vec(want_grad).tolist()


WHOLE_LIMITS = {"float": 2 ** 22, "double": 2 ** 27}


# Whole-number costs run the half passes on int32 lanes (at every level but
# sse2 in float, whose float lanes are as many and faster) while no value can
# leave a bound: (rows + columns + 4) x (largest |substitution| plus the four
# costs) within 2^22 in float, 2^27 in double, for each pass's block. Costs
# scaled to the whole problem's bound, one unit beyond it (the top blocks'
# passes then run in T, smaller blocks still on int32 lanes) and far beyond
# (every pass in T; in float the sums round there).
@pytest.mark.parametrize("place", ["inside", "outside", "far"])
@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("precision", PRECISIONS)
def test_whole_number_bound(gen, precision, mode, place):
    # A gap of 45 in A (a run of Y across lanes along row 150) and one of 30
    # in B across the split row 300 (blocks that start in X).
    a = gen.seq(149) + "AA" + gen.seq(449)
    b = a[:150] + "C" * 45 + a[150:290] + a[320:]
    per_unit = 5 + (4 + 1 + 3 + 2)  # largest |substitution| plus the four costs
    unit = WHOLE_LIMITS[precision] // ((len(a) + len(b) + 4) * per_unit)
    unit = {"inside": unit, "outside": unit + 1, "far": unit * 64}[place]
    params = dna_params(5 * unit, -4 * unit, 4 * unit, 1 * unit, 3 * unit, 2 * unit)
    exact_sums = place != "far" or precision == "double"
    for traceback in TRACEBACKS:
        assert_levels_agree(precision, mode, traceback, a, b, params, 64, exact_sums, place)
    if mode == "global":
        score = fn("score", mode, precision, "affine")
        want = score(a, b, params, kernel="scalar_fallback")
        for level in VECTOR_LEVELS:
            assert score(a, b, params, kernel=level) == want, (place, level)


@pytest.mark.parametrize("precision", PRECISIONS)
def test_batch_aligner_long_pairs(gen, precision):
    aligners = {"float": tv.BatchAligner, "double": tv.BatchAlignerDouble}
    params = ext_params(gen.real_params())
    seqs_a = [gen.seq(600), gen.seq(530), gen.seq(40)]
    seqs_b = [gen.seq(580), gen.seq(700), gen.seq(33)]
    want = aligners[precision](params, kernel="scalar_fallback", n_threads=2).align(seqs_a, seqs_b)
    for level in VECTOR_LEVELS:
        got = aligners[precision](params, kernel=level, n_threads=2).align(seqs_a, seqs_b)
        assert got.scores.tolist() == want.scores.tolist()
        assert vec(got.grad).tolist() == vec(want.grad).tolist()
