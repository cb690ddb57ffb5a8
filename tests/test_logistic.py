"""The logistic link: probabilities and log-likelihood of per-pair scores,
the intercept fit and the training step over a pair batch.

Oracles are written here in plain Python with the math module (the same C
library exp, log and log1p), summed in the documented order: blocks of 4096
elements, each in element order, blocks in block order; the results must
equal them bit for bit for every thread count. The fit is checked against a
bisection on an exactly summed derivative, against finite differences of
the log-likelihood and bit for bit against its steps written out here; the
step against the functions it is made of."""

from __future__ import annotations

import math
import os
import shutil
import subprocess
import sys

import numpy as np
import pytest

import tavelo_ext

logistic = tavelo_ext.logistic

BLOCK = 4096
EPS = 2.0 ** -52


def expit(alpha: float, s: float) -> float:
    x = -(alpha + s)
    try:
        e = math.exp(x)
    except OverflowError:  # the C library returns +inf here
        e = math.inf
    return 1.0 / (e + 1.0)


def clipped_term(p: float, y: float) -> float:
    c = min(max(p, EPS), 1.0 - EPS)
    return math.log(c) * y + math.log1p(-c) * (1.0 - y)


def block_sum(terms: list[float]) -> float:
    """The sum in the link's fixed order."""
    total = 0.0
    for start in range(0, len(terms), BLOCK):
        block = 0.0
        for t in terms[start:start + BLOCK]:
            block += t
        total += block
    return total


def oracle_loglik(scores, labels, alpha: float) -> float:
    return block_sum([clipped_term(expit(alpha, s), y) for s, y in zip(scores.tolist(), labels.tolist())])


def scores_and_labels(gen, n: int, spread: float = 2.0) -> tuple[np.ndarray, np.ndarray]:
    """Labels of both classes, with scores that separate them only partly."""
    labels = (gen.rng.random(n) < 0.4).astype(float)
    labels[0], labels[-1] = 1.0, 0.0
    scores = gen.rng.normal(0.0, spread, n) + labels
    return scores, labels


# ---------------------------------------------------------------- probabilities


def test_probabilities_are_the_expit_of_alpha_plus_score(gen):
    scores = np.concatenate([gen.rng.normal(0.0, 5.0, 50), [0.0, -0.0, 800.0, -800.0, np.inf, -np.inf]])
    probs = logistic.probabilities(scores, 0.25)
    assert probs.dtype == np.float64 and probs.shape == scores.shape
    assert probs.tolist() == [expit(0.25, s) for s in scores.tolist()]
    assert probs[-4:].tolist() == [1.0, 0.0, 1.0, 0.0]  # saturated, exactly


def test_probabilities_of_an_empty_array_is_empty():
    probs = logistic.probabilities(np.zeros(0), 1.0)
    assert probs.dtype == np.float64 and probs.shape == (0,)


def test_probabilities_pass_nan_through():
    probs = logistic.probabilities(np.array([0.0, np.nan, 1.0]), 0.0)
    assert math.isnan(probs[1]) and probs[0] == 0.5


@pytest.mark.parametrize("n_threads", [1, 3, 64, 0, -2])
def test_probabilities_do_not_depend_on_thread_count(gen, n_threads):
    scores = gen.rng.normal(0.0, 3.0, 3 * BLOCK + 17)
    assert logistic.probabilities(scores, -0.5, n_threads).tolist() == \
        [expit(-0.5, s) for s in scores.tolist()]


def test_read_only_arrays_are_accepted():
    scores = np.array([0.5, -0.5, 2.0])
    labels = np.array([1.0, 0.0, 1.0])
    scores.flags.writeable = False
    labels.flags.writeable = False
    assert logistic.probabilities(scores, 0.0)[0] == expit(0.0, 0.5)
    assert logistic.log_likelihood(scores, labels, 0.0) == oracle_loglik(scores, labels, 0.0)


# ---------------------------------------------------------------- log-likelihood


@pytest.mark.parametrize("n", [2, 4096, 4097, 3 * 4096 + 5, 100_000], ids=lambda n: f"n{n}")
def test_log_likelihood_in_block_order_for_every_thread_count(gen, n):
    scores, labels = scores_and_labels(gen, n)
    expected = oracle_loglik(scores, labels, 0.3)
    for n_threads in (1, 2, 64, 0):
        assert logistic.log_likelihood(scores, labels, 0.3, n_threads) == expected, n_threads


def test_log_likelihood_is_close_to_an_exact_sum(gen):
    scores, labels = scores_and_labels(gen, 2 * BLOCK + 1)
    exact = math.fsum(clipped_term(expit(-0.2, s), y) for s, y in zip(scores.tolist(), labels.tolist()))
    assert logistic.log_likelihood(scores, labels, -0.2) == pytest.approx(exact, rel=1e-12)


@pytest.mark.parametrize(
    "scores, labels",
    [
        ([1000.0, -1000.0], [0.0, 1.0]),
        ([np.inf, -np.inf], [0.0, 1.0]),
        ([40.0, -40.0], [0.0, 1.0]),
    ],
    ids=["huge", "infinite", "saturated"],
)
def test_each_misclassified_saturated_element_costs_at_most_52_ln2(scores, labels):
    value = logistic.log_likelihood(np.array(scores), np.array(labels), 0.0)
    assert value == 2 * math.log(EPS)
    assert value == pytest.approx(-2 * 52 * math.log(2.0))


def test_log_likelihood_of_a_nan_score_is_nan():
    assert math.isnan(logistic.log_likelihood(np.array([0.0, np.nan]), np.array([1.0, 0.0]), 0.0))


def test_minus_zero_is_class_zero():
    scores, labels = np.array([0.5, -1.0]), np.array([1.0, -0.0])
    assert logistic.log_likelihood(scores, labels, 0.0) == oracle_loglik(scores, np.array([1.0, 0.0]), 0.0)


BOTH_CLASSES = ("tavelo.logistic: labels of both classes are needed: with one class the likelihood "
                "has no finite maximum in alpha")


@pytest.mark.parametrize(
    "scores, labels, message",
    [
        ([], [], BOTH_CLASSES),
        ([0.0, 1.0, 2.0], [1.0, 1.0, 1.0], BOTH_CLASSES),
        ([0.0, 1.0, 2.0], [0.0, 0.0, -0.0], BOTH_CLASSES),
        ([0.0, 1.0, 2.0, 3.0], [1.0, 0.0, 0.5, 2.0], "tavelo.logistic: labels must be 0 or 1 (label 2 is 0.500000)"),
        ([0.0, 1.0, 2.0], [1.0, np.nan, 0.0], "tavelo.logistic: labels must be 0 or 1 (label 1 is nan)"),
        ([0.0, 1.0, 2.0], [0.0, 1.0, -1e20],
         "tavelo.logistic: labels must be 0 or 1 (label 2 is -100000000000000000000.000000)"),
        ([0.0] * 5, [7.0] * 4, "tavelo.logistic: scores and labels must have the same length (5 vs 4)"),
        ([0.0] * 2, [7.0] * 3, "tavelo.logistic: scores and labels must have the same length (2 vs 3)"),
    ],
    ids=["empty", "all-ones", "all-zeros", "half", "nan", "huge", "longer-scores", "longer-labels"],
)
def test_log_likelihood_rejects_bad_labels(scores, labels, message):
    with pytest.raises(ValueError) as info:
        logistic.log_likelihood(np.array(scores, dtype=float), np.array(labels, dtype=float), 0.0)
    assert str(info.value) == message



# ---------------------------------------------------------------- intercept fit


def g_and_h(scores, labels, alpha: float, total=block_sum) -> tuple[float, float]:
    """The derivative of the log-likelihood in alpha and minus its second
    derivative, (1 - p) p per element: summed in the link's order by
    default, exactly with total=math.fsum."""
    probs = [expit(alpha, s) for s in scores.tolist()]
    return (total([y - p for y, p in zip(labels.tolist(), probs)]),
            total([(1.0 - p) * p for p in probs]))


def oracle_root(scores, labels) -> float:
    """The root of g by bisection: g falls from the number of ones to minus
    the number of zeros, so one sign change brackets it."""
    lo, hi = -1.0, 1.0
    while g_and_h(scores, labels, lo, math.fsum)[0] < 0.0:
        lo *= 2.0
    while g_and_h(scores, labels, hi, math.fsum)[0] > 0.0:
        hi *= 2.0
    for _ in range(200):
        mid = 0.5 * (lo + hi)
        if mid in (lo, hi):
            break
        if g_and_h(scores, labels, mid, math.fsum)[0] > 0.0:
            lo = mid
        else:
            hi = mid
    return 0.5 * (lo + hi)


def converged(step: float, x: float, tol: float) -> bool:
    return abs(step) <= tol * (abs(x) if abs(x) > 1.0 else 1.0)


def bracket_edge(scores, labels, edge: float, direction: float, maxiter: int) -> float:
    """One end of the bracket: steps of 1, 2, 4, ... outward (direction -1
    for the lower end, +1 for the upper) while the derivative says the root
    lies further out."""
    d = 1.0
    for _ in range(maxiter):
        if not direction * g_and_h(scores, labels, edge)[0] > 0.0:
            return edge
        edge, d = edge + direction * d, d + d
    raise RuntimeError("could not bracket the root")


def oracle_fit(scores, labels, alpha: float, tol: float = 1e-12, max_newton: int = 8,
               maxiter: int = 200) -> float:
    """The fit step by step: the plain Newton phase, the bracket, the
    safeguarded Newton phase."""
    if max_newton > 0:
        g, h = g_and_h(scores, labels, alpha)
        for k in range(1, max_newton + 1):
            if not h > 0.0:
                break
            step = g / h
            if not abs(step) <= 1.7976931348623157e308 or abs(step) > 1.0:
                break
            alpha = step + alpha
            if converged(step, alpha, tol):
                return alpha
            if k == max_newton:
                break
            g, h = g_and_h(scores, labels, alpha)
    lo = bracket_edge(scores, labels, alpha - 1.0, -1.0, maxiter)
    hi = bracket_edge(scores, labels, 1.0 + alpha, 1.0, maxiter)
    m = lo if lo > alpha else alpha
    x = hi if hi < m else m
    dxold = dx = hi - lo
    g, h = g_and_h(scores, labels, x)
    for _ in range(maxiter):
        if g == 0.0:
            return x
        with np.errstate(divide="ignore", invalid="ignore"):
            xn = x + float(np.float64(g) / h)  # IEEE: h may be 0
        newton = h > 0.0 and lo <= xn <= hi and abs(dxold * h) >= abs(g + g)
        dxold = dx
        if newton:
            dx, x = g / h, xn
        else:
            dx = (hi - lo) * 0.5
            x = lo + dx
        if converged(dx, x, tol):
            return x
        g, h = g_and_h(scores, labels, x)
        if g > 0.0:
            lo = x
        else:
            hi = x
    raise RuntimeError("did not converge")


@pytest.mark.parametrize("scores, labels, alpha0, max_newton", [
    ([0.1, 1.6], [1.0, 0.0], 5.0, 0),
    ([4.9, -6.6], [0.0, 1.0], 5.0, 0),
    ([0.3, -0.3], [0.0, 1.0], 0.2, 8),
    ([0.3, -0.3], [0.0, 1.0], 40.0, 8),
], ids=["bisection-first", "far-start", "root-at-zero", "root-at-zero-far"])
def test_fit_alpha_takes_the_documented_steps(scores, labels, alpha0, max_newton):
    """Bit for bit: which steps are Newton steps and when the fit stops
    decide the last bits of the root."""
    scores, labels = np.array(scores), np.array(labels)
    assert logistic.fit_alpha(scores, labels, alpha0, max_newton=max_newton) == \
        oracle_fit(scores, labels, alpha0, max_newton=max_newton)


@pytest.mark.parametrize("n, alpha0, max_newton", [(9, 0.0, 8), (300, -20.0, 8), (300, 3.0, 0),
                                                   (BLOCK + 7, 2.0, 8)])
def test_fit_alpha_equals_the_documented_steps_on_random_scores(gen, n, alpha0, max_newton):
    scores, labels = scores_and_labels(gen, n)
    assert logistic.fit_alpha(scores, labels, alpha0, max_newton=max_newton) == \
        oracle_fit(scores, labels, alpha0, max_newton=max_newton)


@pytest.mark.parametrize("alpha0", [0.0, 50.0, -50.0, 1e6])
@pytest.mark.parametrize("ones, n", [(1, 2), (3, 10), (1, 1000), (999, 1000)])
def test_fit_alpha_with_equal_scores_is_the_log_odds(ones, n, alpha0):
    # With every score equal to s the root is log(ones / zeros) - s.
    for s in (0.0, 40.0, -3.5):
        labels = np.array([1.0] * ones + [0.0] * (n - ones))
        alpha = logistic.fit_alpha(np.full(n, s), labels, alpha0)
        assert alpha == pytest.approx(math.log(ones / (n - ones)) - s, rel=1e-11, abs=1e-11), s


@pytest.mark.parametrize(
    "n, alpha0, spread", [(7, 0.0, 1.0), (500, -3.0, 4.0), (2 * BLOCK + 3, 20.0, 2.0), (300, 0.0, 60.0)],
    ids=["tiny", "spread", "blocks", "saturating"],
)
def test_fit_alpha_drives_the_derivative_to_zero(gen, n, alpha0, spread):
    scores, labels = scores_and_labels(gen, n, spread)
    alpha = logistic.fit_alpha(scores, labels, alpha0)
    g, h = g_and_h(scores, labels, alpha, math.fsum)
    assert abs(g) <= 1e-9 * h, (g, h)
    assert alpha == pytest.approx(oracle_root(scores, labels), rel=1e-10, abs=1e-10)
    # Where no probability is clipped, the root is the maximum of the
    # exposed log-likelihood (a clipped term no longer moves with alpha).
    probs = logistic.probabilities(scores, alpha)
    if probs.min() > 1e-3 and probs.max() < 1.0 - 1e-3:
        best = logistic.log_likelihood(scores, labels, alpha)
        for delta in (1e-3, -1e-3):
            assert logistic.log_likelihood(scores, labels, alpha + delta) < best


def test_fit_alpha_derivative_matches_finite_differences(gen):
    # g, whose root the fit finds, is the slope of log_likelihood: half a
    # unit either side of the root the central difference matches it and
    # points back towards the root.
    scores, labels = scores_and_labels(gen, 400)
    alpha = logistic.fit_alpha(scores, labels, 0.0)
    step = 1e-5
    for offset, sign in ((-0.5, 1.0), (0.5, -1.0)):
        a = alpha + offset
        slope = (logistic.log_likelihood(scores, labels, a + step)
                 - logistic.log_likelihood(scores, labels, a - step)) / (2 * step)
        assert slope == pytest.approx(g_and_h(scores, labels, a, math.fsum)[0], rel=1e-5)
        assert math.copysign(1.0, slope) == sign


@pytest.mark.parametrize("n", [5, 4097, 3 * BLOCK + 1], ids=lambda n: f"n{n}")
def test_fit_alpha_does_not_depend_on_thread_count(gen, n):
    scores, labels = scores_and_labels(gen, n)
    results = {logistic.fit_alpha(scores, labels, 7.0, n_threads) for n_threads in (1, 2, 64, 0, -1)}
    assert len(results) == 1


def test_fit_alpha_without_newton_phase_finds_the_same_root(gen):
    scores, labels = scores_and_labels(gen, 200)
    with_newton = logistic.fit_alpha(scores, labels, 0.0)
    assert logistic.fit_alpha(scores, labels, 0.0, max_newton=0) == pytest.approx(with_newton, rel=1e-11, abs=1e-11)


def test_fit_alpha_with_zero_tolerance_stops_on_an_exact_zero():
    # Scores 0, labels one of each: g is exactly 0 where p rounds to 0.5.
    scores, labels = np.zeros(2), np.array([1.0, 0.0])
    assert logistic.fit_alpha(scores, labels, 0.0, tol=0.0) == 0.0
    alpha = logistic.fit_alpha(scores, labels, 0.3, tol=0.0)
    p = expit(alpha, 0.0)
    assert (0.0 + (1.0 - p)) + (0.0 - p) == 0.0


def test_fit_alpha_with_separated_saturated_scores_keeps_alpha0():
    # Every p is exactly 0 or 1 and every label matches: g is 0 for every
    # moderate alpha, so the start already maximises the likelihood.
    scores, labels = np.array([1e300, 1e300, -1e300]), np.array([1.0, 1.0, 0.0])
    assert logistic.fit_alpha(scores, labels, 2.5) == 2.5


BRACKET = "tavelo.logistic.fit_alpha: could not bracket the root"
NOT_CONVERGED = "tavelo.logistic.fit_alpha: did not converge"
ZEROS4, LABELS4 = [0.0] * 4, [1.0, 0.0, 0.0, 0.0]


@pytest.mark.parametrize(
    "scores, labels, kwargs, error, message",
    [
        # Root log(1/3): from 50, alpha0 - 2^5 is the last lower point tried.
        (ZEROS4, LABELS4, dict(alpha0=50.0, maxiter=6), RuntimeError, BRACKET),
        (ZEROS4, LABELS4, dict(alpha0=50.0, maxiter=0), RuntimeError, BRACKET),
        (ZEROS4, LABELS4, dict(alpha0=-50.0, maxiter=6), RuntimeError, BRACKET),
        (ZEROS4, LABELS4, dict(alpha0=50.0, maxiter=-1), RuntimeError, NOT_CONVERGED),
        (ZEROS4, LABELS4, dict(alpha0=math.nan), RuntimeError, NOT_CONVERGED),
        (ZEROS4, LABELS4, dict(alpha0=math.nan, maxiter=2**31 - 1), RuntimeError, NOT_CONVERGED),
        (ZEROS4, LABELS4, dict(alpha0=math.inf), RuntimeError, BRACKET),
        # Every score saturates the sigmoid: g is minus the number of zeros
        # (scores +1e300) or the number of ones (scores -1e300) at every
        # alpha within reach of the doublings.
        ([1e300] * 4, LABELS4, dict(alpha0=0.0), RuntimeError, BRACKET),
        ([-1e300] * 4, LABELS4, dict(alpha0=0.0), RuntimeError, BRACKET),
        ([0.0, math.nan, 1.0], [1.0, 0.0, 0.0], dict(alpha0=0.0), ValueError,
         "tavelo.logistic.fit_alpha: scores must not be NaN (score 1 is nan)"),
        ([0.0, math.nan], [1.0, 1.0], dict(alpha0=0.0), ValueError, BOTH_CLASSES),
        ([], [], dict(alpha0=0.0), ValueError, BOTH_CLASSES),
        ([0.0, 1.0], [1.0, 0.0, 1.0], dict(alpha0=0.0), ValueError,
         "tavelo.logistic: scores and labels must have the same length (2 vs 3)"),
        ([0.0, 1.0], [1.0, math.nan], dict(alpha0=0.0), ValueError,
         "tavelo.logistic: labels must be 0 or 1 (label 1 is nan)"),
    ],
    ids=["below-reach", "maxiter-0", "above-reach", "maxiter-negative", "nan-alpha0", "nan-alpha0-huge-maxiter",
         "infinite-alpha0", "saturated-high", "saturated-low", "nan-score", "one-class-before-nan-score", "empty",
         "lengths", "nan-label"],
)
def test_fit_alpha_errors(scores, labels, kwargs, error, message):
    with pytest.raises(error) as info:
        logistic.fit_alpha(np.array(scores, dtype=float), np.array(labels, dtype=float), **kwargs)
    assert str(info.value) == message


def test_fit_alpha_brackets_a_root_within_reach():
    # alpha0 - 2^6 = -14 lies below the root log(1/3): the bracket is found
    # and, with 200 iterations, the fit converges.
    scores, labels = np.zeros(4), np.array(LABELS4)
    with pytest.raises(RuntimeError, match="did not converge"):
        logistic.fit_alpha(scores, labels, 50.0, maxiter=7)
    assert logistic.fit_alpha(scores, labels, 50.0) == pytest.approx(math.log(1 / 3), abs=1e-11)


def test_fit_alpha_newton_phase_converges_even_with_maxiter_zero():
    scores, labels = np.zeros(4), np.array(LABELS4)
    assert logistic.fit_alpha(scores, labels, -1.0, maxiter=0) == pytest.approx(math.log(1 / 3), abs=1e-11)


# ---------------------------------------------------------------- training step


BATCHES = {"float": tavelo_ext.SeqPairBatch, "double": tavelo_ext.SeqPairBatchDouble}


DNA_MATRIX = np.eye(4) * 2.5 - 1.0
DNA_GAPS = np.array([1.5, 0.5, 1.2, 0.4])


def dna_params(matrix=DNA_MATRIX, gaps=DNA_GAPS) -> tavelo_ext.AlignParams:
    return tavelo_ext.AlignParams(matrix, "ACGT", *map(float, gaps))


def mutated(gen, seq: str) -> str:
    return "".join(c if gen.rng.random() < 0.8 else gen.seq(1) for c in seq)


def aligned_batch(gen, precision: str, n: int, n_threads: int = 2, grad_mode: str = "soft",
                  gradients: bool = True):
    """n short pairs, label 1 for a mutated copy and 0 for an unrelated
    sequence, with scores (and gradients) cached."""
    labels = (gen.rng.random(n) < 0.5).astype(float)
    labels[0], labels[-1] = 1.0, 0.0
    seqs_a = [gen.seq(int(gen.rng.integers(3, 9))) for _ in range(n)]
    seqs_b = [mutated(gen, a) if y else gen.seq(len(a)) for a, y in zip(seqs_a, labels)]
    batch = BATCHES[precision](n_threads=n_threads)
    batch.add_many(seqs_a, seqs_b, dna_params(), grad_mode=grad_mode)
    batch.alloc_dp()
    batch.align_full()
    if gradients:
        batch.compute_grad()
    return batch, labels


def grad_values(g: tavelo_ext.AlignParams) -> list[float]:
    d = g.to_dict()
    return d["matrix"].ravel().tolist() + [d[f] for f in ("gap_open_a", "gap_extend_a", "gap_open_b", "gap_extend_b")]


@pytest.mark.parametrize("precision", ["float", "double"])
@pytest.mark.parametrize("n, alpha0", [(40, 0.0), (2 * BLOCK + 5, -4.0)], ids=["one-block", "three-blocks"])
def test_step_is_fit_log_likelihood_and_weighted_grad(gen, precision, n, alpha0):
    batch, labels = aligned_batch(gen, precision, n)
    result = logistic.step(batch, labels, alpha0)
    scores = batch.scores()
    assert result.alpha == logistic.fit_alpha(scores, labels, alpha0)
    assert result.loglik_at_alpha0 == logistic.log_likelihood(scores, labels, alpha0)
    weights = labels - logistic.probabilities(scores, result.alpha)
    assert grad_values(result.grad) == grad_values(batch.weighted_grad(weights))
    assert result.grad.to_dict()["alphabet"] == "ACGT"


def test_step_does_not_depend_on_the_batch_thread_count(gen):
    one, labels = aligned_batch(gen, "double", 2 * BLOCK + 5, n_threads=1)
    many = tavelo_ext.SeqPairBatchDouble(n_threads=16)
    for i in range(len(one)):
        many.add(one[i])
    results = [logistic.step(b, labels, 1.0) for b in (one, many)]
    assert results[0].alpha == results[1].alpha
    assert results[0].loglik_at_alpha0 == results[1].loglik_at_alpha0
    assert grad_values(results[0].grad) == grad_values(results[1].grad)


def test_step_leaves_the_batch_unchanged(gen):
    batch, labels = aligned_batch(gen, "double", 30)
    before = (batch.scores().tolist(), [grad_values(batch[i].grad) for i in range(len(batch))],
              [(batch[i].path_valid, batch[i].score_valid, batch[i].grad_valid, batch[i].dp_valid)
               for i in range(len(batch))])
    logistic.step(batch, labels, 0.0)
    after = (batch.scores().tolist(), [grad_values(batch[i].grad) for i in range(len(batch))],
             [(batch[i].path_valid, batch[i].score_valid, batch[i].grad_valid, batch[i].dp_valid)
              for i in range(len(batch))])
    assert before == after


def test_step_gradient_is_the_derivative_of_the_log_likelihood(gen):
    # Moving the parameters along the step's gradient raises the
    # log-likelihood at the fitted alpha at the rate |grad|^2.
    batch, labels = aligned_batch(gen, "double", 60)
    result = logistic.step(batch, labels, 0.0)
    direction = np.array(grad_values(result.grad))
    h = 1e-6

    def loglik_at(t: float) -> float:
        batch.set_params(dna_params(DNA_MATRIX + t * direction[:16].reshape(4, 4), DNA_GAPS + t * direction[16:]))
        batch.align_full()
        return logistic.log_likelihood(batch.scores(), labels, result.alpha)

    slope = (loglik_at(h) - loglik_at(-h)) / (2 * h)
    assert slope == pytest.approx(float(direction @ direction), rel=1e-5)


SCORE_NOT_VALID = "tavelo: score not valid; call align_full() or realign_banded() first"
NO_GRADIENT = "tavelo: gradient not computed; call compute_grad() first"


@pytest.mark.parametrize(
    "setup, labels, error, message",
    [
        ("aligned", [1.0, 0.0, np.nan], ValueError,
         "tavelo.logistic.step: needs one label per pair (got 3 labels for 4 pairs)"),
        ("empty", [], ValueError, BOTH_CLASSES),
        ("aligned", [1.0, 1.0, 1.0, 1.0], ValueError, BOTH_CLASSES),
        ("aligned", [1.0, 0.0, 2.0, 0.0], ValueError, "tavelo.logistic: labels must be 0 or 1 (label 2 is 2.000000)"),
        ("never-aligned", [1.0, 0.0, 1.0, 0.0], RuntimeError, SCORE_NOT_VALID),
        ("no-gradients", [1.0, 0.0, 1.0, 0.0], RuntimeError, NO_GRADIENT),
        ("grad-mode-none", [1.0, 0.0, 1.0, 0.0], RuntimeError, NO_GRADIENT),
        ("nan-scores", [1.0, 0.0, 1.0, 0.0], ValueError, "tavelo.logistic.fit_alpha: scores must not be NaN (score 0 is nan)"),
    ],
    ids=["label-count", "empty", "one-class", "bad-label", "never-aligned", "no-gradients", "grad-mode-none",
         "nan-scores"],
)
def test_step_errors(setup, labels, error, message):
    batch = tavelo_ext.SeqPairBatchDouble(n_threads=2)
    if setup != "empty":
        grad_mode = {"grad-mode-none": "none", "nan-scores": "soft"}.get(setup, "hard")
        matrix = DNA_MATRIX.copy()
        if setup == "nan-scores":
            matrix[0, 0] = np.nan  # every alignment of pair 0 may pair A with A
        batch.add_many(["ACGT", "AC", "GGTA", "T"], ["ACGA", "CC", "GTA", "TT"], dna_params(matrix), grad_mode=grad_mode)
        if setup != "never-aligned":
            batch.alloc_dp()
            batch.align_full()
        if setup in ("aligned", "nan-scores"):
            batch.compute_grad()
    with pytest.raises(error) as info:
        logistic.step(batch, np.array(labels, dtype=float), 0.0)
    assert str(info.value) == message


def test_step_repr_and_lifetime(gen):
    import gc

    batch, labels = aligned_batch(gen, "double", 12)
    result = logistic.step(batch, labels, 0.0)
    assert repr(result) == "Step(alpha=%f, loglik_at_alpha0=%f)" % (result.alpha, result.loglik_at_alpha0)
    expected = grad_values(result.grad)
    grad = result.grad
    del result, batch
    gc.collect()
    assert grad_values(grad) == expected
    with pytest.raises(TypeError):
        logistic.Step()


# Run in a child, so that the locale it sets reaches no other test.
DECIMAL_COMMA_SCRIPT = """
import locale
import numpy as np
import tavelo_ext as tv

locale.setlocale(locale.LC_ALL, "de_DE.UTF-8")
print(locale.localeconv()["decimal_point"])
p = tv.AlignParams(np.where(np.eye(4) > 0, 2.0, -1.0), "ACGT", 3.0, 1.0, 3.0, 1.0)
batch = tv.SeqPairBatchDouble(n_threads=2)
batch.add_many(["ACGT", "AGT", "TTGA", "CA"], ["ACT", "AGGT", "TGA", "CCA"], p, "affine", "global", "soft")
batch.score_and_grad()
step = tv.logistic.step(batch, np.array([0.0, 1.0, 0.0, 1.0]), 0.0)
print(repr(step) == "Step(alpha=%f, loglik_at_alpha0=%f)" % (step.alpha, step.loglik_at_alpha0))
try:
    tv.logistic.step(batch, np.array([0.0, 1.0, 0.5, 1.0]), 0.0)
except ValueError as error:
    print(error)
"""


def test_numbers_in_texts_keep_the_decimal_point_under_a_decimal_comma_locale(tmp_path):
    """A program (or its GUI toolkit) may set a locale that writes a decimal
    comma; Step's repr and the messages still write numbers as Python does."""
    localedef = shutil.which("localedef")
    if localedef is None:
        pytest.skip("no localedef to build a locale with a decimal comma")
    subprocess.run([localedef, "-i", "de_DE", "-f", "UTF-8", str(tmp_path / "de_DE.UTF-8")],
                   capture_output=True, timeout=120)
    if not (tmp_path / "de_DE.UTF-8").is_dir():
        pytest.skip("no de_DE locale source to build from")
    done = subprocess.run([sys.executable, "-c", DECIMAL_COMMA_SCRIPT], capture_output=True, text=True,
                          env={**os.environ, "LOCPATH": str(tmp_path)}, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == [
        ",", "True", "tavelo.logistic: labels must be 0 or 1 (label 2 is 0.500000)"]
