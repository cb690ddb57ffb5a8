"""The row kernels and their drivers at every ISA level against the scalar
fills (kernel "scalar_fallback"), bit for bit: the row-wise full fill of
SeqPairDouble (fill "rowwise"). Scores, end cells, paths and gradients: the
row kernels write the scalar fill's planes, so the same path is read back
from them.

Lengths are chosen around the kernels' edges: vectors of 2, 4 and 8 doubles
and blocks of 64 and 256 columns."""

from __future__ import annotations

import math

import numpy as np
import pytest

import tavelo_ext as tv
from helpers import MODES, ext_params, vec

# (m, n) pairs whose rows end on and around every vector and block edge.
ROW_LENGTHS = [(0, 0), (3, 0), (0, 5), (1, 1), (4, 7), (5, 9), (7, 15), (6, 17), (9, 63), (8, 64),
               (7, 65), (5, 128), (4, 255), (6, 256), (5, 257), (3, 520)]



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
    """Every cell <= 0: global takes its one path, local the empty alignment."""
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
        for traceback in ("pointers", "scores"):
            pairs = []
            for kernel in ("auto", "scalar_fallback"):
                pair = tv.SeqPairDouble(a, b, params, "affine", mode, kernel=kernel,
                                        traceback=traceback)
                pair.fill = "rowwise"
                pair.alloc_dp()
                pairs.append(pair.score_and_grad())
            assert same_result(*pairs), (case, m, n, traceback)
