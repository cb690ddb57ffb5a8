"""The logistic link: probabilities and log-likelihood of per-pair scores.

Oracles are written here in plain Python with the math module (the same C
library exp, log and log1p), summed in the documented order: blocks of 4096
elements, each in element order, blocks in block order. The results must
equal them bit for bit for every thread count."""

from __future__ import annotations

import math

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
    assert np.array_equal(logistic.probabilities(scores, -0.5, n_threads),
                          logistic.probabilities(scores, -0.5, 1))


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

