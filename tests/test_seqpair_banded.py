"""Banded re-alignment of persistent pairs: its checks, messages and flags, a
refused re-alignment that leaves the pair as it was, the banded score and path
against the exhaustive reference restricted to the band around the cached
guide, its relation to the full score, the gradient of the banded path (soft:
against central differences), and re-alignment after set_params."""

from __future__ import annotations

import itertools

import numpy as np
import pytest

import brute_force as bf
from helpers import GAPS, MODES, TINY, central_differences, ext_params, make_params, oracle, vec
from test_seqpair import (CLASSES, COMBOS, DROPPED, PRECISIONS, SETUPS, dna_params, flags, hirschberg_pair,
                          leaving_guide, same_grad, snapshot)

NOT_ALIGNED = "tavelo: call align_full() before realign_banded()"


def hard_reference(ref: bf.Result, local: bool, m: int, n: int):
    """The counts and the guide a pair reports for the reference's optimal
    path. A local problem whose best score is 0 is the empty alignment (no
    counts) even when its band leaves out cell (0, 0), where the reference
    would list a path of score 0; its guide is not compared then."""
    if local and ref.score == 0:
        return np.zeros_like(ref.grad), None
    return ref.grad, leaving_guide(ref.path, m, n)


def gap_runs(gapped: str) -> list[int]:
    """Lengths of the runs of '-' in one gapped string."""
    runs, current = [], 0
    for ch in gapped + "x":
        if ch == "-":
            current += 1
        elif current:
            runs.append(current)
            current = 0
    return runs


# --- checks, messages and flags --------------------------------------------------


@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("gap", GAPS)
def test_needs_a_previous_alignment(precision, gap):
    pair = CLASSES[precision]("ACGT", "AGT", dna_params(), gap)
    for step in (lambda: None, pair.alloc_dp):
        step()
        for bandwidth in (3, -1):  # the missing path is reported before the band
            with pytest.raises(RuntimeError) as info:
                pair.realign_banded(bandwidth)
            assert str(info.value) == NOT_ALIGNED
            assert flags(pair) == dict.fromkeys(flags(pair), False)


@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("gap, mode, grad_mode", SETUPS)
def test_refused_bandwidth_changes_nothing(precision, gap, mode, grad_mode):
    pair = CLASSES[precision]("ACGTTGCAAC", "AGTTGGCA", dna_params(), gap, mode, grad_mode)
    for realigned in (False, True):
        pair.score_and_grad()
        if realigned:
            pair.realign_banded(1)
            pair.compute_grad()
        before = snapshot(pair)
        strings = pair.aligned()
        for bad in (-1, -(2**31)):
            with pytest.raises(ValueError) as info:
                pair.realign_banded(bad)
            assert str(info.value) == f"tavelo: band must be >= 0, got {bad}"
            assert snapshot(pair) == before
        # The engine that made the alignment still holds its tables.
        assert pair.aligned() == strings
        pair.compute_grad()
        assert snapshot(pair) == before
    with pytest.raises(TypeError):
        pair.realign_banded(2**31)


@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("gap", GAPS)
@pytest.mark.parametrize("mode", MODES)
def test_flags_and_engine_choice(gen, precision, gap, mode):
    a, b = gen.seq(40), gen.seq(36)
    p = ext_params(gen.int_params())
    pair = CLASSES[precision](a, b, p, gap, mode)
    full_score, full_grad = pair.score_and_grad()
    full_strings = pair.aligned()
    pair.realign_banded(0)
    assert flags(pair) == {"path_valid": True, "score_valid": True, "grad_valid": False,
                           "dp_valid": True}
    assert pair.grad is None and pair.score <= full_score
    banded = (pair.score, pair.guide_j, pair.aligned())
    pair.compute_grad()
    banded_grad = pair.grad
    # align_full makes the full engine current again; its tables were kept.
    pair.align_full()
    assert pair.score == full_score and pair.aligned() == full_strings
    pair.compute_grad()
    assert same_grad(pair.grad, full_grad)
    # drop_dp keeps the guide: the band is built again around it.
    pair.drop_dp()
    pair.realign_banded(0)
    assert (pair.score, pair.guide_j, pair.aligned()) == banded and pair.dp_valid
    pair.compute_grad()
    assert same_grad(pair.grad, banded_grad)


# --- the banded alignment against the reference -----------------------------------


@pytest.mark.parametrize("gap, mode, precision", COMBOS)
@pytest.mark.parametrize("kind", ["int", "int-rewarded-gaps", "real"])
def test_banded_path_is_the_reference_in_the_band(gen, gap, mode, precision, kind):
    """Score, gradient and guide of each re-alignment are those of the optimal
    path in the band around the guide the pair held before it."""
    for m, n in TINY:
        a, b = gen.seq(m), gen.seq(n)
        raw = make_params(gen, kind)
        hard = CLASSES[precision](a, b, ext_params(raw), gap, mode)
        soft = CLASSES[precision](a, b, ext_params(raw), gap, mode, "soft")
        hard.score_and_grad()
        soft.score_and_grad()
        for w in (0, 1, 0):  # each band lies around the previous path: the second 0 around band 1's
            ref = oracle(a, b, raw, mode, gap, band=w, guide=hard.guide_j)
            soft_ref = oracle(a, b, raw, mode, gap, band=w, guide=soft.guide_j)
            hard.realign_banded(w)
            hard.compute_grad()
            soft.realign_banded(w)
            soft.compute_grad()
            what = (a, b, w)
            if kind != "real":
                counts, guide = hard_reference(ref, mode == "local", m, n)
                assert hard.score == ref.score, what
                assert np.array_equal(vec(hard.grad), counts), what
                assert guide is None or hard.guide_j == guide, what
            else:
                tol = 1e-12 if precision == "double" else 1e-5
                assert hard.score == pytest.approx(ref.score, rel=tol, abs=tol), what
                assert tuple(vec(hard.grad)) in ref.optimal_grads, what
            assert soft.score == pytest.approx(soft_ref.log_z, rel=1e-12, abs=1e-12), what
            np.testing.assert_allclose(vec(soft.grad), soft_ref.soft_grad, rtol=1e-9, atol=1e-9)


@pytest.mark.parametrize("gap, mode, precision", COMBOS)
@pytest.mark.parametrize("grad_mode", ["hard", "soft"])
def test_banded_score_never_exceeds_full(gen, gap, mode, precision, grad_mode):
    for m, n in [(40, 35), (25, 60), (70, 20)]:
        a, b = gen.seq(m), gen.seq(n)
        p = ext_params(gen.real_params())
        pair = CLASSES[precision](a, b, p, gap, mode, grad_mode)
        full, _ = pair.score_and_grad()
        guide = pair.guide_j
        for w in (0, 1, 2, 5):
            pair.set_params(p)  # keeps the guide; realign_banded starts from it
            pair.align_full()
            assert pair.guide_j == guide
            pair.realign_banded(w)
            assert pair.score <= full + (1e-12 * abs(full) if grad_mode == "soft" else 0.0)


# The linear-space tracebacks (affine only) with a cutoff of 2 rows, so that
# even these small pairs take their divide-and-conquer path.
BAND_TRACEBACKS = [
    pytest.param(gap, mode, precision, traceback, id=f"{gap}-{mode}-{precision}-{traceback}")
    for gap, mode, precision in itertools.product(GAPS, MODES, PRECISIONS)
    for traceback in ("auto", "pointers", "scores", "hirschberg", "hirschberg_pmax")
    if gap == "affine" or not traceback.startswith("hirschberg")
]


@pytest.mark.parametrize("gap, mode, precision, traceback", BAND_TRACEBACKS)
def test_band_holding_the_path_reproduces_the_full_score(gen, gap, mode, precision, traceback):
    """A half-width no smaller than the longest gap run of the cached path
    keeps that path in the band (a leading gap in A runs along row 0)."""
    for m, n in [(30, 40), (45, 20), (3, 30), (30, 3), (60, 58)]:
        a, b = gen.seq(m), gen.seq(n)
        raw = gen.int_params(gap_low=0, gap_high=1)
        pair = CLASSES[precision](a, b, ext_params(raw), gap, mode, traceback=traceback)
        pair.hb_cutoff = 2
        full, _ = pair.score_and_grad()
        gapped_a, gapped_b = pair.aligned()
        w = max(gap_runs(gapped_a) + gap_runs(gapped_b) + [0])
        pair.realign_banded(w)
        assert pair.score == full, (m, n, w)
        # The banded hard gradient counts a path of that score (the score is
        # linear in the parameters); with whole numbers the sum is exact.
        pair.compute_grad()
        assert np.dot(vec(pair.grad), raw.vector()) == full


@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("traceback", ["pointers", "hirschberg", "hirschberg_pmax"])
def test_local_path_ending_on_the_last_row_stays_in_the_band(precision, traceback):
    """The guide's last entry is the end column of a local path that ends on
    the last row, not n: a band around n would leave out the end cell."""
    pair = hirschberg_pair(CLASSES[precision], "GATTACA", "CCCCCCGATTACACCCCCCCCC", dna_params(), "local",
                           traceback)
    assert pair.guide_j[-1] == 13
    pair.realign_banded(3)
    assert pair.aligned() == ("GATTACA", "GATTACA")
    assert pair.guide_j[-1] == 13


@pytest.mark.parametrize("gap, mode, precision", COMBOS)
@pytest.mark.parametrize("grad_mode", ["hard", "soft"])
def test_huge_bandwidth_is_the_full_problem(gen, gap, mode, precision, grad_mode):
    a, b = gen.seq(50), gen.seq(44)
    p = ext_params(gen.real_params())
    pair = CLASSES[precision](a, b, p, gap, mode, grad_mode, traceback="scores")
    full, full_grad = pair.score_and_grad()
    strings = pair.aligned()
    for w in (2**31 - 1, 2**31 - 2, 60):
        pair.realign_banded(w)
        pair.compute_grad()
        assert pair.score == full and same_grad(pair.grad, full_grad)
        assert pair.aligned() == strings


# --- gradients, parameters ----------------------------------------------------------


@pytest.mark.parametrize("gap", GAPS)
@pytest.mark.parametrize("mode", MODES)
def test_banded_soft_gradient_is_finite_difference(gen, gap, mode):
    a, b = gen.seq(14), gen.seq(11)
    raw = gen.real_params()
    base = ext_params(raw)
    w = 1
    pair = CLASSES["double"](a, b, base, gap, mode, "soft")
    pair.alloc_dp()

    def banded_log_z(params) -> float:
        # The full alignment under the base parameters restores the guide.
        pair.set_params(base)
        pair.align_full()
        pair.set_params(params)
        pair.realign_banded(w)
        return pair.score

    banded_log_z(base)
    pair.compute_grad()
    grad = vec(pair.grad)
    k = raw.k
    indices = [0, 5, k * k - 1] + list(range(k * k, k * k + 4))
    if gap == "linear":  # no open costs in the linear model
        for index in (k * k, k * k + 2):
            indices.remove(index)
            assert grad[index] == 0.0
    numeric = central_differences(lambda v: banded_log_z(ext_params(bf.Params.from_vector(v, k))),
                                  raw.vector(), 1e-6, indices)
    for index in indices:
        assert grad[index] == pytest.approx(numeric[index], abs=1e-6), index


@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("gap", GAPS)
def test_leading_gap_run_longer_than_the_band(precision, gap):
    """m = 0, n = 4: the guide [4] and a band of 2 leave lo(0) = 2, but the
    only global path runs along row 0 from column 0."""
    params = dna_params(open_=0.75, extend=0.5)
    for grad_mode in ("hard", "soft"):
        pair = CLASSES[precision]("", "ACGT", params, gap, grad_mode=grad_mode)
        full, full_grad = pair.score_and_grad()
        assert pair.guide_j == [4]
        pair.realign_banded(2)
        pair.compute_grad()
        assert pair.score == full and same_grad(pair.grad, full_grad)
        assert pair.grad.gap_extend_a == -4.0
        assert pair.grad.gap_open_a == (-1.0 if gap == "affine" else 0.0)
        assert pair.aligned() == ("----", "ACGT")


@pytest.mark.parametrize("gap, mode, precision", COMBOS)
def test_set_params_then_realign_uses_the_kept_guide(gen, gap, mode, precision):
    for m, n in [(4, 5), (5, 3), (5, 5)]:
        a, b = gen.seq(m), gen.seq(n)
        raw1, raw2 = gen.int_params(), gen.int_params()
        pair = CLASSES[precision](a, b, ext_params(raw1), gap, mode)
        pair.score_and_grad()
        guide = pair.guide_j
        pair.set_params(ext_params(raw2))
        assert pair.guide_j == guide and pair.score is None
        with pytest.raises(RuntimeError) as info:
            pair.aligned()
        assert str(info.value) == DROPPED
        pair.realign_banded(1)
        assert flags(pair) == {"path_valid": True, "score_valid": True, "grad_valid": False,
                               "dp_valid": True}
        pair.compute_grad()
        ref = oracle(a, b, raw2, mode, gap, band=1, guide=guide)
        counts, expected_guide = hard_reference(ref, mode == "local", m, n)
        assert pair.score == ref.score
        assert np.array_equal(vec(pair.grad), counts)
        assert expected_guide is None or pair.guide_j == expected_guide
