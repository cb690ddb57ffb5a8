"""The exhaustive reference checked on cases small enough to work by hand."""

import math

import numpy as np
import pytest

import brute_force as bf
from brute_force import M, X, Y, Path
from helpers import central_differences

ALPHABET = "ACGT"


def params(pairs=None, default=0.0, go_a=0.0, ge_a=0.0, go_b=0.0, ge_b=0.0):
    """A matrix over ACGT holding `default` except for the given pairs ("AC": score)."""
    mat = np.full((4, 4), float(default))
    for pair, value in (pairs or {}).items():
        mat[ALPHABET.index(pair[0]), ALPHABET.index(pair[1])] = value
    return bf.Params(mat, go_a, ge_a, go_b, ge_b)


def grad(pairs=None, go_a=0.0, ge_a=0.0, go_b=0.0, ge_b=0.0):
    """A gradient vector over ACGT with the given matrix entries and gap fields."""
    return params(pairs, 0.0, go_a, ge_a, go_b, ge_b).vector()


def run(a, b, p, **kw):
    return bf.analyse(bf.encode(a, ALPHABET), bf.encode(b, ALPHABET), p, **kw)


def lse(*xs):
    return math.log(sum(math.exp(x) for x in xs))


# Each row: sequences, model, parameters, then the hand-worked best score,
# the count vector of the tie order's path, and log Z.
HAND_CASES = [
    pytest.param("", "", {}, params(), 0.0, grad(), 0.0, id="global-both-empty"),
    # Gaps in A are horizontal steps and cost gap_extend_a; the costs differ.
    pytest.param("", "ACC", {}, params(ge_a=1.5, ge_b=7.0), -4.5, grad(ge_a=-3), -4.5, id="global-gaps-in-a"),
    pytest.param("AA", "", {}, params(ge_a=7.0, ge_b=1.5), -3.0, grad(ge_b=-2), -3.0, id="global-gaps-in-b"),
    # A residue of A against a gap costs gap_extend_b: two such (3 each) and
    # one gap in A (1) beat the pair A-A (-10, the default entry) plus one
    # gap in B.
    pytest.param(
        "AA", "A", {}, params(default=-10, ge_a=1, ge_b=3), -7.0, grad(ge_a=-1, ge_b=-2),
        lse(-13, -13, -7, -7, -7), id="global-asymmetric-gaps",
    ),
    # A tie of the diagonal with two gaps goes to the diagonal.
    pytest.param("A", "A", {}, params({"AA": -2}, ge_a=1, ge_b=1), -2.0, grad({"AA": 1}), lse(-2, -2, -2),
                 id="global-diagonal-wins-tie"),
    # Two optimal paths with different counts: the walk from the end takes the
    # diagonal into (2, 1) first, so C is paired and the first A is the gap.
    pytest.param("AC", "A", {}, params({"AA": 1, "CA": 1}, default=-5, ge_a=2, ge_b=2), -1.0,
                 grad({"CA": 1}, ge_b=-1), lse(-1, -1, -6, -6, -6), id="global-tie-order"),
    # Local: the empty alignment, counted once per cell.
    pytest.param("", "", {"local": True}, params(), 0.0, grad(), 0.0, id="local-both-empty"),
    # Steps along row 0 are not alignments, even when a gap pays.
    pytest.param("", "AC", {"local": True}, params(ge_a=-1.0), 0.0, grad(), math.log(3), id="local-row0-no-steps"),
    pytest.param(
        "A", "A", {"local": True}, params({"AA": 0.5}, ge_a=1.0, ge_b=2.0), 0.5, grad({"AA": 1}),
        math.log(4 + math.exp(0.5) + math.exp(-1.0) + math.exp(-2.0)), id="local-one-by-one",
    ),
    # A rewarded gap in A: start on column 0, two horizontal steps in row 1.
    pytest.param("A", "AC", {"local": True}, params(default=-5, ge_a=-1, ge_b=5), 2.0, grad(ge_a=-2), None,
                 id="local-negative-gap-in-a"),
    # All-negative matrix, positive gaps: the empty alignment.
    pytest.param("AC", "CA", {"local": True}, params(default=-1, ge_a=1, ge_b=1), 0.0, grad(), None,
                 id="local-all-negative"),
    # Two cells reach the best score 2: the first in row-major order, (1, 2), ends it.
    pytest.param("AC", "CA", {"local": True}, params({"AA": 2, "CC": 2}, default=-5, ge_a=5, ge_b=5), 2.0,
                 grad({"AA": 1}), None, id="local-first-best-cell"),
    # G-G (+1) then T-C (-1) make a zero prefix: the walk stops before it.
    pytest.param("GTA", "GCA", {"local": True}, params({"GG": 1, "TC": -1, "AA": 2}, default=-9, ge_a=5, ge_b=5),
                 2.0, grad({"AA": 1}), None, id="local-stops-at-zero"),
    # Affine: a run pays open + length * extend, each side its own costs.
    pytest.param("", "ACG", {"affine": True}, params(go_a=2, ge_a=0.5, go_b=9, ge_b=9), -3.5,
                 grad(go_a=-1, ge_a=-3), -3.5, id="affine-global-gap-in-a"),
    pytest.param("AC", "", {"affine": True}, params(go_a=9, ge_a=9, go_b=2, ge_b=0.5), -3.0,
                 grad(go_b=-1, ge_b=-2), -3.0, id="affine-global-gap-in-b"),
    # An X run directly followed by a Y run: two opens.
    pytest.param("A", "C", {"affine": True}, params(default=-20, go_a=1, ge_a=2, go_b=3, ge_b=4), -10.0,
                 grad(go_a=-1, ge_a=-1, go_b=-1, ge_b=-1), lse(-20, -10, -10), id="affine-x-then-y"),
    # One run of two gaps in B (-4) beats two runs (-6).
    pytest.param("AAA", "A", {"affine": True}, params({"AA": 1}, go_a=1, ge_a=1, go_b=2, ge_b=1), -3.0,
                 grad({"AA": 1}, go_b=-1, ge_b=-2), None, id="affine-one-run"),
    # The affine walk also takes the diagonal into (2, 1) first.
    pytest.param("AC", "A", {"affine": True}, params({"AA": 1, "CA": 1}, default=-5, go_a=1, ge_a=1, go_b=1, ge_b=1),
                 -1.0, grad({"CA": 1}, go_b=-1, ge_b=-1), None, id="affine-tie-order"),
    # A local alignment may end in a gap: one rewarded run of two gaps in A.
    pytest.param("A", "AC", {"affine": True, "local": True}, params(default=-5, go_a=0.5, ge_a=-1, go_b=5, ge_b=5),
                 1.5, grad(go_a=-1, ge_a=-2), None, id="affine-local-ends-in-gap"),
    pytest.param(
        "A", "A", {"affine": True, "local": True}, params({"AA": 0.5}, go_a=1, ge_a=2, go_b=3, ge_b=4), 0.5,
        grad({"AA": 1}), math.log(4 + math.exp(0.5) + math.exp(-3) + math.exp(-7)), id="affine-local-one-by-one",
    ),
]


@pytest.mark.parametrize("a, b, kw, p, score, counts, log_z", HAND_CASES)
def test_hand_worked(a, b, kw, p, score, counts, log_z):
    r = run(a, b, p, **kw)
    assert r.score == score
    np.testing.assert_array_equal(r.grad, counts)
    if log_z is not None:
        assert r.log_z == pytest.approx(log_z, rel=1e-12, abs=1e-12)


@pytest.mark.parametrize(
    "a, b, kw, p, path",
    [
        # S = -5, gaps 2: the vertical step into (1, 1), then the boundary.
        pytest.param("A", "C", {}, params(default=-5, ge_a=2, ge_b=2), Path((0, 0), (Y, X)), id="vertical-before-horizontal"),
        pytest.param("AC", "A", {}, params({"AA": 1, "CA": 1}, default=-5, ge_a=2, ge_b=2), Path((0, 0), (X, M)),
                     id="diagonal-first"),
        pytest.param("AC", "A", {"affine": True}, params({"AA": 1, "CA": 1}, default=-5, go_a=1, ge_a=1, go_b=1, ge_b=1),
                     Path((0, 0), (X, M)), id="affine-diagonal-first"),
        pytest.param("A", "AC", {"affine": True, "local": True},
                     params(default=-5, go_a=0.5, ge_a=-1, go_b=5, ge_b=5), Path((1, 0), (Y, Y)),
                     id="affine-local-ends-in-y"),
        pytest.param("AAA", "A", {"affine": True}, params({"AA": 1}, go_a=1, ge_a=1, go_b=2, ge_b=1),
                     Path((0, 0), (X, X, M)), id="affine-end-state-m"),
        pytest.param("A", "AC", {"local": True}, params(default=-5, ge_a=-1, ge_b=5), Path((1, 0), (Y, Y)),
                     id="local-start-on-column-0"),
        pytest.param("GTA", "GCA", {"local": True}, params({"GG": 1, "TC": -1, "AA": 2}, default=-9, ge_a=5, ge_b=5),
                     Path((2, 2), (M,)), id="local-short-path"),
        pytest.param("AC", "CA", {"local": True}, params(default=-1, ge_a=1, ge_b=1), Path((0, 0), ()),
                     id="local-empty"),
    ],
)
def test_tie_order_path(a, b, kw, p, path):
    assert run(a, b, p, **kw).path == path


def test_soft_counts_by_hand():
    # "AA" against "A", S = -10, gap in A 1, gap in B 3: two paths pair A-A
    # (one X column each, score -13), three use two X columns and a Y (-7).
    r = run("AA", "A", params(default=-10, ge_a=1, ge_b=3))
    z = 2 * math.exp(-13) + 3 * math.exp(-7)
    expected = grad({"AA": 2 * math.exp(-13) / z}, ge_a=-3 * math.exp(-7) / z,
                    ge_b=-(2 * math.exp(-13) + 6 * math.exp(-7)) / z)
    np.testing.assert_allclose(r.soft_grad, expected, rtol=1e-12, atol=1e-15)


def test_soft_local_and_affine_by_hand():
    s = 0.5
    r = run("A", "A", params({"AA": s}, ge_a=1.0, ge_b=2.0), local=True)
    z = 4 + math.exp(s) + math.exp(-1.0) + math.exp(-2.0)
    np.testing.assert_allclose(r.soft_grad, grad({"AA": math.exp(s) / z}, ge_a=-math.exp(-1.0) / z,
                                                 ge_b=-math.exp(-2.0) / z), rtol=1e-12)
    # Global affine one-by-one: each gap-first path pays all four costs once.
    c = 1 + 2 + 3 + 4
    r = run("A", "C", params(default=-3, go_a=1, ge_a=2, go_b=3, ge_b=4), affine=True)
    z = math.exp(-3) + 2 * math.exp(-c)
    g = -2 * math.exp(-c) / z
    np.testing.assert_allclose(r.soft_grad, grad({"AC": math.exp(-3) / z}, go_a=g, ge_a=g, go_b=g, ge_b=g),
                               rtol=1e-12)


def test_global_path_counts_are_delannoy_numbers():
    delannoy = [[1, 1, 1, 1], [1, 3, 5, 7], [1, 5, 13, 25], [1, 7, 25, 63]]
    for m in range(4):
        for n in range(4):
            assert run("A" * m, "C" * n, params()).n_paths == delannoy[m][n]


def test_band_limits_around_diagonal_guide():
    # m = 2, n = 3: the guide is [0, 2, 3] (1.5 rounds up).
    assert bf.diagonal_guide(2, 3) == [0, 2, 3]
    band = bf.Band.around([0, 2, 3], 1, 3)
    assert (band.lo, band.hi, band.col0_rows) == ((0, 1, 2), (2, 3, 3), 0)
    # Usable cells: row 0 columns 0-2, row 1 columns 1-3, row 2 columns 2-3;
    # counting paths through them by hand gives 15 of the 25.
    assert run("AC", "GTA", params(), band=1).n_paths == 15


def test_guide_from_aligned_strings():
    assert bf.guide_from_aligned("AC-GT", "A-TGT") == [0, 1, 1, 3, 4]
    assert bf.guide_from_aligned("-AC", "GAC") == [0, 2, 3]
    assert bf.guide_from_aligned("AC--", "ACGT") == [0, 1, 2]


@pytest.mark.parametrize(
    "a, b, w, score",
    [
        pytest.param("", "ACGTA", 2, -math.inf, id="corner-beyond-band"),
        pytest.param("", "ACGTA", 5, -5.0, id="corner-in-band"),
        pytest.param("ACG", "", 0, -3.0, id="whole-column-0"),
    ],
)
def test_banded_global_corner(a, b, w, score):
    r = run(a, b, params(ge_a=1, ge_b=1), band=w)
    assert r.score == score
    assert r.log_z == score
    if score == -math.inf:
        assert not r.grad.any() and not r.soft_grad.any()


# --- consistency of the reference with itself -------------------------------

MODELS = [
    pytest.param(False, False, id="global-linear"),
    pytest.param(True, False, id="local-linear"),
    pytest.param(False, True, id="global-affine"),
    pytest.param(True, True, id="local-affine"),
]


def random_problem(rng, m, n):
    a = list(rng.integers(0, 4, m))
    b = list(rng.integers(0, 4, n))
    p = bf.Params(rng.normal(0, 1, (4, 4)), *rng.uniform(-0.3, 1.5, 4))
    return a, b, p


@pytest.mark.parametrize("local, affine", MODELS)
def test_soft_grad_is_derivative_of_log_z(local, affine):
    rng = np.random.default_rng(7)
    h = 1e-6
    for m, n in [(0, 2), (1, 1), (2, 3), (3, 2)]:
        a, b, p = random_problem(rng, m, n)
        r = bf.analyse(a, b, p, local=local, affine=affine)
        fd = central_differences(
            lambda v: bf.analyse(a, b, bf.Params.from_vector(v, 4), local=local, affine=affine).log_z,
            p.vector(), h)
        np.testing.assert_allclose(r.soft_grad, fd, rtol=1e-6, atol=1e-8)


@pytest.mark.parametrize("local, affine", MODELS)
def test_optimal_counts_reproduce_score(local, affine):
    rng = np.random.default_rng(11)
    for m, n in [(0, 3), (2, 0), (3, 3), (4, 2), (2, 5)]:
        a = list(rng.integers(0, 4, m))
        b = list(rng.integers(0, 4, n))
        p = bf.Params(rng.integers(-3, 4, (4, 4)).astype(float), *rng.integers(-1, 3, 4).astype(float))
        r = bf.analyse(a, b, p, local=local, affine=affine)
        assert tuple(r.grad) in r.optimal_grads
        for g in r.optimal_grads:
            assert np.dot(g, p.vector()) == r.score
        assert bf.path_score(a, b, p, r.path, affine=affine) == r.score


def test_global_expected_columns():
    # Every global alignment has m columns that consume A and n that consume B.
    rng = np.random.default_rng(3)
    a, b, p = random_problem(rng, 4, 3)
    g = bf.analyse(a, b, p).soft_grad
    assert g[:16].sum() - g[19] == pytest.approx(4, abs=1e-12)
    assert g[:16].sum() - g[17] == pytest.approx(3, abs=1e-12)


@pytest.mark.parametrize("local, affine", MODELS)
def test_wide_band_equals_full(local, affine):
    rng = np.random.default_rng(5)
    for m, n in [(0, 0), (0, 3), (3, 0), (3, 4), (5, 2)]:
        a, b, p = random_problem(rng, m, n)
        full = bf.analyse(a, b, p, local=local, affine=affine)
        banded = bf.analyse(a, b, p, local=local, affine=affine, band=n)
        assert (banded.n_paths, banded.score, banded.log_z) == (full.n_paths, full.score, full.log_z)


def test_local_log_z_counts_every_empty_alignment():
    rng = np.random.default_rng(9)
    a, b, p = random_problem(rng, 3, 4)
    r = bf.analyse(a, b, p, local=True)
    assert r.log_z > math.log(4 * 5)
    # In a band the empty alignment counts only at band cells.
    assert bf.analyse([], [0, 1, 2], p, local=True, band=1).log_z == pytest.approx(math.log(2))
