"""Linear-space (Hirschberg) traceback of the affine full engines, global and
local, through SeqPair / SeqPairDouble with traceback "hirschberg" or
"hirschberg_pmax", with a small hb_cutoff and with the default one beyond
512 rows.

Every path must be a valid alignment whose own step-by-step sum is the
reported score and whose counts are the hard gradient. With whole-number
parameters every sum is exact, so "hirschberg" with gap costs >= 0 must
reach the optimum of traceback "pointers" exactly; "hirschberg_pmax" may fall
below it but never above. With A no longer than hb_cutoff the pointers route
runs and every result equals that of traceback "pointers".
"""

from __future__ import annotations

import numpy as np
import pytest

import brute_force as bf
import tavelo_ext as tv
from helpers import ALPHABET, MODES, ext_params, gapped_counts, vec

CLASSES = {"float": tv.SeqPair, "double": tv.SeqPairDouble}
PRECISIONS = list(CLASSES)
TRACEBACKS = ["hirschberg", "hirschberg_pmax"]


def pair_of(precision, a, b, params, mode, traceback, hb_cutoff=None):
    pair = CLASSES[precision](a, b, params, "affine", mode, traceback=traceback)
    if hb_cutoff is not None:
        pair.hb_cutoff = hb_cutoff
    return pair


def check_path(pair, a, b, p, mode, score, grad, tolerance=0.0):
    """The pair's path is an alignment of a and b (global) or of a substring
    of each (local), the gradient is its counts and the score its own sum
    (exactly, or within `tolerance` where the sums round)."""
    aligned_a, aligned_b = pair.aligned()
    assert len(aligned_a) == len(aligned_b)
    assert all(x != "-" or y != "-" for x, y in zip(aligned_a, aligned_b))
    residues_a, residues_b = aligned_a.replace("-", ""), aligned_b.replace("-", "")
    if mode == "global":
        assert (residues_a, residues_b) == (a, b)
    else:
        assert residues_a in a and residues_b in b
    counts = gapped_counts(aligned_a, aligned_b, affine=True)
    assert np.array_equal(vec(grad), counts)
    assert abs(float(np.dot(counts, p.vector())) - score) <= tolerance


def check_against_pointers(pair, a, b, p, mode, traceback, optimum):
    """A valid path; "hirschberg" reaches the optimum of traceback
    "pointers", "hirschberg_pmax" never exceeds it."""
    score, grad = pair.score_and_grad()
    check_path(pair, a, b, p, mode, score, grad)
    if traceback == "hirschberg":
        assert score == optimum
    else:
        assert score <= optimum


def random_problems(gen, count, low, high, gap_low=0):
    for _ in range(count):
        a = gen.seq(int(gen.rng.integers(low, high + 1)))
        b = gen.seq(int(gen.rng.integers(0, high + 1)))
        yield a, b, gen.int_params(-3, 3, gap_low, 3)


@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("traceback", TRACEBACKS)
@pytest.mark.parametrize("hb_cutoff", [1, 2, 3, 4])
def test_short_pairs_against_pointers(gen, precision, mode, traceback, hb_cutoff):
    for a, b, p in random_problems(gen, 12, hb_cutoff + 1, 45):
        ep = ext_params(p)
        optimum, _ = pair_of(precision, a, b, ep, mode, "pointers").score_and_grad()
        pair = pair_of(precision, a, b, ep, mode, traceback, hb_cutoff)
        check_against_pointers(pair, a, b, p, mode, traceback, optimum)


# X M(A,T) X X X X X X is the best path. The upper half of the first split
# (rows 0..4, crossed inside the vertical run) must end in X; there the path
# X X X M(A,T), which reaches row 4 by a diagonal step, is worth as much once
# the open cost of the run below it is left out. A join that let it end the
# block took its split and forced a path through it that scores far below.
TALL_FIXTURE = (
    "CACAACCG", "T",
    bf.Params(np.array([[1.5818536185735212, -0.2670912737022551, -1.394570417480395, 2.7769373321800686],
                        [-0.8875769617190611, -0.039761199785005974, -0.4674685665102894, 2.3779439979587544],
                        [0.4804649309628849, 0.7443885871793937, 0.22270297814278048, 0.1316146676853219],
                        [0.7389504955646837, -2.5651546791618194, 0.6154980199913731, -0.5616105609966686]]),
              1.5661347655072566, 0.1868818257587912, 0.3017560137954247, 0.4117043727311199))


@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("hb_cutoff", [1, 2, 3])
def test_fractional_costs_reach_the_optimum(gen, precision, mode, hb_cutoff):
    """Positive fractional costs: the path's own sum is the optimum of
    traceback "pointers" up to rounding. Tall pairs split many blocks inside
    vertical runs, where every block must end in X."""
    tolerance = 1e-9 if precision == "double" else 1e-3
    problems = [TALL_FIXTURE] + [
        (gen.seq(int(gen.rng.integers(hb_cutoff + 1, 41))), gen.seq(int(gen.rng.integers(1, 11))),
         gen.real_params())
        for _ in range(40)]
    for a, b, p in problems:
        ep = ext_params(p)
        optimum, _ = pair_of(precision, a, b, ep, mode, "pointers").score_and_grad()
        pair = pair_of(precision, a, b, ep, mode, "hirschberg", hb_cutoff)
        score, grad = pair.score_and_grad()
        check_path(pair, a, b, p, mode, score, grad, tolerance)
        assert score == pytest.approx(optimum, abs=tolerance), (a, b)


def opens_on_the_boundary(pair) -> bool:
    """Whether the pair's path starts with a gap step down column 0 or along
    row 0, where a local alignment has no gap state."""
    rows, cols = pair.coordinates()
    if len(rows) < 2 or (rows[0], cols[0]) == (rows[1], cols[1]):  # the empty alignment
        return False
    return bool(cols[0] == cols[1] == 0 or rows[0] == rows[1] == 0)


@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("traceback", TRACEBACKS)
def test_negative_gap_costs_keep_a_consistent_path(gen, precision, mode, traceback):
    """A negative cost may mislead a split, never the path's own score, and
    the path stays an alignment of the mode: a local one never opens with a
    gap on row 0 or column 0, which could score above the optimum, and never
    scores below the empty alignment."""
    for a, b, p in random_problems(gen, 40, 3, 30, gap_low=-2):
        ep = ext_params(p)
        optimum, _ = pair_of(precision, a, b, ep, mode, "pointers").score_and_grad()
        pair = pair_of(precision, a, b, ep, mode, traceback, 2)
        score, grad = pair.score_and_grad()
        check_path(pair, a, b, p, mode, score, grad)
        assert score <= optimum
        if mode == "local":
            assert score >= 0.0 and not opens_on_the_boundary(pair)


# Rewarded gaps. In the first, the sweeps' best path runs X, Y, X from
# (0, 0) and scores 1.8, above the optimum 1.6. In the second they value a
# Y, Y run along row 0; without it the path is one X step, below 0. In the
# third the forward sweep's best cell ends a run of rewarded gaps down
# column 1 that opens on row 0, and the reverse sweep, anchored there, finds
# no path into it above 0: the alignment is the empty one.
BOUNDARY_FIXTURES = {
    "above-the-optimum": ("AA", "A", np.eye(4) * 2 - 1, (-0.5, -0.1, -0.5, -0.1)),
    "below-zero": (
        "CCC", "AT",
        np.array([
            [0.6926491002381523, -0.8222079459424827, -0.2773000066443658, 0.9554876056849602],
            [0.28607199767632396, -0.2858553293368189, -1.234053480806113, -0.22455691536737055],
            [1.0479830636122704, -0.5238017556747367, 0.7244469483576284, -0.7136816684880416],
            [-1.4702235995076656, 1.135283697029993, -1.882996971961635, -1.0846636851768445]]),
        (0.9278268634388507, -1.0555782314363236, 0.8979741246529152, -0.18166068828231996)),
    "no-path-into-the-end": ("AAAAAA", "C", np.full((4, 4), -5.0), (5.0, 5.0, 0.0, -1.0)),
}


@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("traceback", TRACEBACKS)
@pytest.mark.parametrize("fixture", list(BOUNDARY_FIXTURES))
def test_local_path_with_rewarded_gaps_is_a_local_alignment(precision, traceback, fixture):
    a, b, matrix, gaps = BOUNDARY_FIXTURES[fixture]
    p = tv.AlignParams(matrix, "ACGT", *gaps)
    optimum, _ = pair_of(precision, a, b, p, "local", "pointers").score_and_grad()
    pair = pair_of(precision, a, b, p, "local", traceback, 1)
    score, grad = pair.score_and_grad()
    assert not opens_on_the_boundary(pair)
    assert score == pytest.approx(float(np.dot(vec(grad), vec(p))), abs=1e-5)
    assert 0.0 <= score <= optimum + 1e-5
    if pair.aligned() == ("", ""):
        assert score == 0.0 and pair.coordinates().tolist() == [[0, 0], [0, 0]]


@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("traceback", TRACEBACKS)
def test_at_most_hb_cutoff_rows_is_the_pointers_route(gen, precision, mode, traceback):
    for a, b, p in random_problems(gen, 6, 1, 30):
        ep = ext_params(p)
        reference = pair_of(precision, a, b, ep, mode, "pointers")
        want_score, want_grad = reference.score_and_grad()
        for hb_cutoff in (len(a), len(a) + 7):
            pair = pair_of(precision, a, b, ep, mode, traceback, hb_cutoff)
            score, grad = pair.score_and_grad()
            assert score == want_score and np.array_equal(vec(grad), vec(want_grad))
            assert pair.aligned() == reference.aligned()
            assert pair.guide_j == reference.guide_j


@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("traceback", TRACEBACKS)
def test_sequence_b_empty(precision, traceback):
    p = bf.Params(np.eye(4), 0.0, 0.0, 2.0, 3.0)
    ep = ext_params(p)
    glob = pair_of(precision, "ACGTAC", "", ep, "global", traceback, 1)
    score, grad = glob.score_and_grad()
    assert score == -(2.0 + 6 * 3.0)
    assert glob.aligned() == ("ACGTAC", "------")
    assert (grad.gap_open_b, grad.gap_extend_b) == (-1.0, -6.0)
    assert glob.guide_j == [0] * 7
    local = pair_of(precision, "ACGTAC", "", ep, "local", traceback, 1)
    score, grad = local.score_and_grad()
    assert score == 0.0 and not np.any(vec(grad))


@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("traceback", TRACEBACKS)
def test_local_without_positive_cell_is_empty(precision, traceback):
    p = bf.Params(np.full((4, 4), -1.0), 1.0, 1.0, 1.0, 1.0)
    pair = pair_of(precision, "ACGTACGT", "TTGCA", ext_params(p), "local", traceback, 2)
    score, grad = pair.score_and_grad()
    assert score == 0.0 and not np.any(vec(grad))
    assert pair.aligned() == ("", "")


@pytest.mark.parametrize("precision", PRECISIONS)
def test_local_single_best_pair(precision):
    # One positive entry (G against T); every gap costs more than it gains.
    matrix = np.full((4, 4), -2.0)
    matrix[2, 3] = 5.0
    p = bf.Params(matrix, 3.0, 1.0, 3.0, 1.0)
    pair = pair_of(precision, "AACAGAAAC", "CCCTCCC", ext_params(p), "local", "hirschberg", 1)
    score, grad = pair.score_and_grad()
    assert score == 5.0
    assert pair.aligned() == ("G", "T")
    assert vec(grad)[2 * 4 + 3] == 1.0 and np.sum(np.abs(vec(grad))) == 1.0


@pytest.mark.parametrize("precision, mode, m, n", [
    ("double", "global", 1500, 1400),
    ("float", "local", 700, 650),
], ids=["double-global-1500", "float-local-700"])
def test_long_pairs_default_cutoff(gen, precision, mode, m, n):
    a = gen.seq(m)
    b = a[40:40 + n // 2] + gen.seq(n - n // 2)  # a long related stretch
    p = gen.int_params(-3, 4, 0, 3)
    p.matrix[np.diag_indices(4)] = 4.0
    ep = ext_params(p)
    optimum, _ = pair_of(precision, a, b, ep, mode, "pointers").score_and_grad()
    for traceback in TRACEBACKS:
        pair = pair_of(precision, a, b, ep, mode, traceback)
        assert pair.hb_cutoff == 512
        check_against_pointers(pair, a, b, p, mode, traceback, optimum)


def own_path_sum(aligned_a: str, aligned_b: str, p: bf.Params, precision: str) -> float:
    """The path's sum in the engine's precision, one operation per term in
    path order: a pair's matrix entry added, a gap's open (when the gap
    starts) and extend subtracted one after the other. A residue of A
    against a gap costs the B-side costs, and a gap in A directly after one
    in B opens anew."""
    t = {"float": np.float32, "double": np.float64}[precision]
    total, previous = t(0), None
    for x, y in zip(aligned_a, aligned_b):
        if x != "-" and y != "-":
            total += t(p.matrix[ALPHABET.index(x), ALPHABET.index(y)])
            step = "M"
        else:
            step = "X" if y == "-" else "Y"
            open_, extend = ((p.gap_open_b, p.gap_extend_b) if step == "X"
                             else (p.gap_open_a, p.gap_extend_a))
            if previous != step:
                total -= t(open_)
            total -= t(extend)
        previous = step
    return float(total)


@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("traceback", TRACEBACKS)
def test_real_params_score_is_own_path_sum(gen, precision, mode, traceback):
    """Beyond whole numbers the score is the path's sum in the engine's
    precision, to the last bit; it equals the optimum up to rounding."""
    for a, b, _ in random_problems(gen, 6, 5, 40):
        p = gen.real_params()
        ep = ext_params(p)
        optimum, _ = pair_of(precision, a, b, ep, mode, "pointers").score_and_grad()
        pair = pair_of(precision, a, b, ep, mode, traceback, 3)
        score, grad = pair.score_and_grad()
        assert score == own_path_sum(*pair.aligned(), p, precision), (a, b)
        assert float(np.dot(vec(grad), p.vector())) == pytest.approx(score, abs=1e-4)
        assert score == pytest.approx(optimum, abs=1e-4)


def test_pmax_carry_takes_its_own_path(isa_level):
    """Three co-optimal paths in exact arithmetic, apart in float: the
    prefix-max carry rounds its running maxima otherwise than the exact half
    pass, and picks another path than traceback "hirschberg", at every
    level, each scored by its own float sum."""
    matrix = np.full((4, 4), -0.5)
    np.fill_diagonal(matrix, 1.0)
    p = bf.Params(matrix, 0.0, 0.1, 0.3, 0.1)
    expected = {"hirschberg": ("C-A", "CTT"), "hirschberg_pmax": ("C--A", "CTT-")}
    for traceback, path in expected.items():
        pair = pair_of("float", "CA", "CTT", ext_params(p), "global", traceback, 1)
        score, _ = pair.score_and_grad()
        assert pair.aligned() == path, traceback
        assert score == own_path_sum(*path, p, "float")


# Pairs with co-optimal paths where the split rule decides which one is
# taken: the first best column of the middle row, by a strict comparison,
# the plain join before the gap join; and in float the gap join's sum
# (F + R) + open rounded in that order, which here lets the split take a
# path the pointers route does not.
SPLIT_FIXTURES = {
    "first-best-column": (
        "double", "GGA", "AG",
        [[-1, -2, -2, 3], [3, -2, 3, 0], [-2, 1, -2, 0], [-1, -2, -2, -1]], (0, 3, 3, 0),
        ("GGA", "-AG")),
    "float-gap-join": (
        "float", "GAGTTCGG", "CTCCTT",
        [[1.3, -1.8, -3, -0.3], [0.7, 0.8, -0.7, -1], [-0.2, -0.5, -0.5, 0.3],
         [0.2, -0.3, -0.3, 0.2]], (1.2, 0.8, 1.4, 0.8),
        ("GAGTTCGG", "C--TCCTT")),
}


@pytest.mark.parametrize("traceback", TRACEBACKS)
@pytest.mark.parametrize("fixture", list(SPLIT_FIXTURES))
def test_split_rule_picks_the_path(isa_level, fixture, traceback):
    precision, a, b, matrix, gaps, expected = SPLIT_FIXTURES[fixture]
    p = tv.AlignParams(np.array(matrix, dtype=float), "ACGT", *gaps)
    for hb_cutoff in (1, 2):
        pair = pair_of(precision, a, b, p, "global", traceback, hb_cutoff)
        pair.score_and_grad()
        assert pair.aligned() == expected, hb_cutoff
