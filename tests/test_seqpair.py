"""Persistent pairs SeqPair / SeqPairDouble: construction and option parsing,
properties, the validity flags of every operation (refused ones included),
parameter swaps and their keep-alive references, full alignment, gradients
(bit-identical to the one-shot functions) and the guide path of the traceback
(against the exhaustive reference)."""

from __future__ import annotations

import copy
import gc
import itertools
import subprocess
import sys

import numpy as np
import pytest

import brute_force as bf
import tavelo_ext as tv
from helpers import (ALPHABET, GAPS, MODES, TINY, ext_params, fn, gapped_counts, make_params,
                     one_shot, oracle, vec)

CLASSES = {"float": tv.SeqPair, "double": tv.SeqPairDouble}
PRECISIONS = list(CLASSES)
# Every gap model, mode and precision, with readable ids.
COMBOS = [
    pytest.param(gap, mode, precision, id=f"{gap}-{mode}-{precision}")
    for gap, mode, precision in itertools.product(GAPS, MODES, PRECISIONS)
]
# One set-up per gap model and mode, both gradient modes among them.
SETUPS = [("linear", "global", "hard"), ("linear", "local", "soft"),
          ("affine", "global", "soft"), ("affine", "local", "hard")]

OWN_BUF = ("tavelo: own DP buffer not allocated; call alloc_buf() before compute_viterbi() / "
           "compute_forward_back()")
NOT_ALIGNED = "tavelo: call align_full() or realign_banded() first"
DROPPED = "tavelo: DP tables have been dropped; call align_full() or realign_banded() first"
NO_GRAD = "tavelo: grad_mode is None; construct with Hard or Soft to enable gradients"
LINEAR_HIRSCHBERG = ('tavelo: traceback="hirschberg" is implemented for the affine gap model only '
                     "(the linear model has no gap-open state to carry across a split)")


def dna_params(match=1.0, mismatch=-1.0, open_=1.0, extend=0.5, alphabet=ALPHABET):
    k = len(alphabet)
    matrix = np.full((k, k), mismatch) + np.eye(k) * (match - mismatch)
    return tv.AlignParams(matrix, alphabet, open_, extend, open_, extend)


def same_grad(x: tv.AlignParams, y: tv.AlignParams) -> bool:
    return np.array_equal(vec(x), vec(y))


def flags(pair) -> dict[str, bool]:
    return {name: getattr(pair, name) for name in ("path_valid", "score_valid", "grad_valid", "dp_valid")}


def snapshot(pair):
    """Everything a pair reports, for checking that a refused call changed nothing."""
    grad = pair.grad
    return (flags(pair), pair.score, None if grad is None else tuple(vec(grad)), pair.guide_j,
            pair.hb_cutoff, pair.fill, pair.traceback)


# --- construction ---------------------------------------------------------------


@pytest.mark.parametrize("precision", PRECISIONS)
def test_fresh_pair(precision):
    pair = CLASSES[precision]("ACGT", "AGT", dna_params())
    assert pair.score is None and pair.grad is None and pair.guide_j is None
    assert flags(pair) == dict.fromkeys(flags(pair), False)
    assert pair.hb_cutoff == 512
    assert pair.fill == "striped"
    assert (pair.seq_a, pair.seq_b) == ("ACGT", "AGT")


@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("gap, mode, given, expected", [
    ("linear", "global", "auto", "pointers"),
    ("linear", "local", "auto", "pointers"),
    ("affine", "local", "auto", "pointers"),
    ("affine", "global", "auto", None),  # precision-dependent
    ("affine", "global", "scores", "scores"),
    ("affine", "local", "hirschberg", "hirschberg"),
    ("linear", "global", "hirschberg_pmax", "hirschberg_pmax"),
    ("linear", "local", "scores", "scores"),
])
def test_traceback_resolution(precision, gap, mode, given, expected):
    if expected is None:
        expected = "hirschberg_pmax" if precision == "float" else "hirschberg"
    pair = CLASSES[precision]("ACGT", "AGT", dna_params(), gap, mode, traceback=given)
    assert pair.traceback == expected


@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("args, kwargs, message", [
    (("ACGT", "AGT"), {"gap_model": "Affine"},
     'tavelo: unknown gap_model "Affine" (expected "linear" or "affine")'),
    (("ACGT", "AGT"), {"gap_model": "x", "mode": "y"},
     'tavelo: unknown gap_model "x" (expected "linear" or "affine")'),
    (("AXGT", "AGT"), {"mode": "Global"},
     'tavelo: unknown mode "Global" (expected "global" or "local")'),
    (("ACGT", "AGT"), {"grad_mode": "hardest", "traceback": "nope"},
     'tavelo: unknown grad_mode "hardest" (expected "hard", "soft" or "none")'),
    (("ACGT", "AGT"), {"traceback": "nope", "kernel": "nope"},
     'tavelo: unknown traceback "nope" (expected "auto", "pointers", "scores", "hirschberg" or '
     '"hirschberg_pmax")'),
    (("AXGT", "AGT"), {"kernel": "nope"},
     'tavelo: unknown backend "nope" \u2014 expected "auto", "scalar_fallback", "sse2", "avx2", '
     '"avx512" or "neon"'),
    (("AXGT", "AGZ"), {},
     "tavelo: character 'X' (0x58) at position 1 is not in alphabet \"ACGT\""),
    (("ACGT", "AGZ"), {},
     "tavelo: character 'Z' (0x5a) at position 2 is not in alphabet \"ACGT\""),
    (("acgt", "AGT"), {},
     "tavelo: character 'a' (0x61) at position 0 is not in alphabet \"ACGT\""),
], ids=["gap-case", "gap-before-mode", "mode-before-chars", "grad-before-traceback",
        "traceback-before-kernel", "kernel-before-chars", "a-before-b", "b", "case"])
def test_constructor_errors(precision, args, kwargs, message):
    with pytest.raises(ValueError) as info:
        CLASSES[precision](*args, dna_params(), **kwargs)
    assert str(info.value) == message


@pytest.mark.parametrize("precision", PRECISIONS)
def test_neon_and_unavailable_levels_are_refused(precision):
    with pytest.raises(ValueError, match="is not available on this CPU"):
        CLASSES[precision]("ACGT", "AGT", dna_params(), kernel="neon")


@pytest.mark.parametrize("precision", PRECISIONS)
def test_keyword_arguments_and_instance_attributes(precision):
    pair = CLASSES[precision](seq_a="AC", seq_b="AGC", params=dna_params(), gap_model="linear",
                              mode="local", grad_mode="soft", kernel="scalar_fallback",
                              traceback="scores")
    pair.note = [1, 2]
    pair._private = "x"
    assert pair.note == [1, 2] and pair._private == "x"
    assert pair.traceback == "scores"


@pytest.mark.parametrize("precision", PRECISIONS)
def test_python_copy_is_refused(precision):
    pair = CLASSES[precision]("AC", "AGC", dna_params())
    with pytest.raises(TypeError):
        copy.copy(pair)


# --- properties -------------------------------------------------------------------


@pytest.mark.parametrize("precision", PRECISIONS)
def test_hb_cutoff_setter(precision):
    pair = CLASSES[precision]("ACGT", "AGT", dna_params())
    for bad in (0, -5):
        with pytest.raises(ValueError) as info:
            pair.hb_cutoff = bad
        assert str(info.value) == "tavelo: hb_cutoff must be >= 1"
        assert pair.hb_cutoff == 512
    with pytest.raises(TypeError):
        pair.hb_cutoff = 2**31
    pair.hb_cutoff = 1
    assert pair.hb_cutoff == 1


@pytest.mark.parametrize("precision", PRECISIONS)
def test_fill_setter(precision):
    pair = CLASSES[precision]("ACGT", "AGT", dna_params())
    for bad in ("interpair", "Rowwise"):
        with pytest.raises(ValueError) as info:
            pair.fill = bad
        assert str(info.value) == f'tavelo: unknown fill "{bad}" (expected "striped" or "rowwise")'
        assert pair.fill == "striped"
    pair.fill = "rowwise"
    assert pair.fill == "rowwise"
    pair.fill = "striped"
    assert pair.fill == "striped"


@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("grad_mode", ["hard", "soft"])
def test_fill_and_hb_cutoff_change_no_result(gen, precision, mode, grad_mode):
    """hb_cutoff below len(a) sends an affine pair with traceback "hirschberg"
    down the linear-space route, which may trace another optimal path (some
    guide below must differ, or the knob changed nothing); the reference,
    within its cutoff, fills with fill "rowwise", which asks for the row
    kernels. With whole-number costs >= 0 the score stays exact; the soft
    gradient does not depend on the path, and the hard one counts the pair's
    own path."""
    guides_differ = False
    for _ in range(6):
        raw = gen.int_params()
        p = ext_params(raw)
        a, b = gen.seq(40), gen.seq(33)
        reference = CLASSES[precision](a, b, p, "affine", mode, grad_mode, traceback="hirschberg")
        reference.fill = "rowwise"
        expected = reference.score_and_grad()
        pair = CLASSES[precision](a, b, p, "affine", mode, grad_mode, traceback="hirschberg")
        pair.hb_cutoff = 3
        score, grad = pair.score_and_grad()
        assert score == expected[0]
        if grad_mode == "soft":
            assert same_grad(grad, expected[1])
        else:
            counts = gapped_counts(*pair.aligned(), affine=True)
            assert np.array_equal(vec(grad), counts) and float(np.dot(counts, raw.vector())) == score
        guides_differ = guides_differ or pair.guide_j != reference.guide_j
    assert guides_differ


@pytest.mark.parametrize("precision", PRECISIONS)
def test_results_are_new_objects(precision):
    pair = CLASSES[precision]("ACGTA", "AGTT", dna_params())
    score, grad = pair.score_and_grad()
    assert pair.score == score
    first = pair.grad
    assert first is not grad and pair.grad is not first
    assert same_grad(first, grad)
    grad.gap_open_a = 99.0
    first.gap_extend_b = 42.0
    assert pair.grad.gap_open_a != 99.0 and pair.grad.gap_extend_b != 42.0
    again = pair.score_and_grad()
    assert again[0] == score and same_grad(again[1], pair.grad)
    guide = pair.guide_j
    guide.append(7)
    assert pair.guide_j != guide


# --- the flag table ---------------------------------------------------------------


def _other_alphabet_params():
    return dna_params(alphabet="TGCA")


# Each step: (name, action, expected exception type and message or None,
# flags after the step as "path score grad dp" in 0/1). A refused step must
# leave everything the pair reports unchanged.
FLAG_WALK = [
    ("compute_grad-fresh", lambda p: p.compute_grad(), (RuntimeError, NOT_ALIGNED), "0000"),
    ("align_full-no-buffer", lambda p: p.align_full(), (RuntimeError, OWN_BUF), "0000"),
    ("hb_cutoff-0", lambda p: setattr(p, "hb_cutoff", 0),
     (ValueError, "tavelo: hb_cutoff must be >= 1"), "0000"),
    ("alloc_dp", lambda p: p.alloc_dp(), None, "0000"),
    ("drop_dp-unaligned", lambda p: p.drop_dp(), None, "0000"),
    ("align_full", lambda p: p.align_full(), None, "1101"),
    ("compute_grad", lambda p: p.compute_grad(), None, "1111"),
    ("compute_grad-again", lambda p: p.compute_grad(), None, "1111"),
    ("align_full-again", lambda p: p.align_full(), None, "1101"),
    ("compute_grad-3", lambda p: p.compute_grad(), None, "1111"),
    ("drop_dp", lambda p: p.drop_dp(), None, "1110"),
    ("compute_grad-dropped", lambda p: p.compute_grad(), (RuntimeError, DROPPED), "1110"),
    ("drop_dp-again", lambda p: p.drop_dp(), None, "1110"),
    ("set_params-alphabet", lambda p: p.set_params(_other_alphabet_params()),
     (ValueError, 'tavelo: set_params() cannot change the alphabet ("ACGT" -> "TGCA"); '
                  "construct a new SeqPair instead"), "1110"),
    ("fill-bad", lambda p: setattr(p, "fill", "interpair"),
     (ValueError, 'tavelo: unknown fill "interpair" (expected "striped" or "rowwise")'), "1110"),
    ("fill", lambda p: setattr(p, "fill", "rowwise"), None, "1110"),
    ("hb_cutoff", lambda p: setattr(p, "hb_cutoff", 300), None, "1110"),
    ("align_full-after-drop", lambda p: p.align_full(), None, "1101"),
    ("set_params", lambda p: p.set_params(dna_params(2.0, -2.0)), None, "1000"),
    ("compute_grad-after-set_params", lambda p: p.compute_grad(), (RuntimeError, NOT_ALIGNED), "1000"),
    ("score_and_grad", lambda p: p.score_and_grad(), None, "1111"),
    ("set_params-2", lambda p: p.set_params(dna_params(1.0, -3.0)), None, "1000"),
    ("align_full-new-params", lambda p: p.align_full(), None, "1101"),
]


@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("gap, mode, grad_mode", SETUPS)
def test_flag_table_walk(precision, gap, mode, grad_mode):
    pair = CLASSES[precision]("ACGTTGCA", "AGTTGGCA", dna_params(), gap, mode, grad_mode)
    for name, action, error, expected in FLAG_WALK:
        before = snapshot(pair)
        if error is None:
            action(pair)
        else:
            with pytest.raises(error[0]) as info:
                action(pair)
            assert str(info.value) == error[1], name
            assert snapshot(pair) == before, name
        path, score, grad, dp = (c == "1" for c in expected)
        assert flags(pair) == {"path_valid": path, "score_valid": score, "grad_valid": grad,
                               "dp_valid": dp}, name
        assert (pair.score is None) != score, name
        assert (pair.grad is None) != grad, name
        assert (pair.guide_j is None) != path, name


@pytest.mark.parametrize("precision", PRECISIONS)
def test_drop_dp_keeps_cached_results(precision):
    pair = CLASSES[precision]("ACGTTGCA", "AGTTGGCA", dna_params())
    score, grad = pair.score_and_grad()
    guide = pair.guide_j
    pair.drop_dp()
    assert pair.score == score and same_grad(pair.grad, grad) and pair.guide_j == guide
    pair.align_full()
    pair.compute_grad()
    assert pair.score == score and same_grad(pair.grad, grad) and pair.guide_j == guide


@pytest.mark.parametrize("precision", PRECISIONS)
def test_grad_mode_none(precision):
    pair = CLASSES[precision]("ACGTTGCA", "AGTTGGCA", dna_params(), grad_mode="none")
    with pytest.raises(RuntimeError) as info:
        pair.score_and_grad()
    assert str(info.value) == NO_GRAD
    assert flags(pair) == {"path_valid": True, "score_valid": True, "grad_valid": False,
                           "dp_valid": True}
    assert pair.score == fn("score", "global", precision, "affine")("ACGTTGCA", "AGTTGGCA", dna_params())
    assert pair.grad is None
    with pytest.raises(RuntimeError) as info:
        pair.compute_grad()
    assert str(info.value) == NO_GRAD
    pair.drop_dp()
    with pytest.raises(RuntimeError) as info:
        pair.compute_grad()
    assert str(info.value) == DROPPED  # the state checks come first


@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("traceback", ["hirschberg", "hirschberg_pmax"])
def test_linear_pair_refuses_hirschberg(precision, traceback):
    pair = CLASSES[precision]("ACGT", "AGT", dna_params(), "linear", traceback=traceback)
    assert pair.traceback == traceback
    for call in (pair.score_and_grad, pair.align_full):
        with pytest.raises(RuntimeError) as info:
            call()
        assert str(info.value) == LINEAR_HIRSCHBERG
        assert flags(pair) == dict.fromkeys(flags(pair), False)


# --- parameters ---------------------------------------------------------------------


@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("gap", GAPS)
def test_set_params_takes_effect(gen, precision, gap):
    p1, p2 = ext_params(gen.real_params()), ext_params(gen.real_params())
    a, b = gen.seq(30), gen.seq(25)
    pair = CLASSES[precision](a, b, p1, gap)
    pair.score_and_grad()
    pair.set_params(p2)
    assert pair._params is p2
    assert pair.score is None and pair.grad is None and isinstance(pair.guide_j, list)
    score, grad = pair.score_and_grad()
    expected = one_shot(gap, "global", "hard", precision)(a, b, p2)
    assert score == expected[0] and same_grad(grad, expected[1])
    # A change made to the parameters object in place is read at the next alignment.
    p2.gap_extend_a = p2.gap_extend_a + 0.25
    score, grad = pair.score_and_grad()
    expected = one_shot(gap, "global", "hard", precision)(a, b, p2)
    assert score == expected[0] and same_grad(grad, expected[1])


@pytest.mark.parametrize("precision", PRECISIONS)
def test_set_params_refusals_change_nothing(precision):
    p = dna_params()
    pair = CLASSES[precision]("ACGT", "AGT", p)
    pair.score_and_grad()
    before = snapshot(pair)
    assert not hasattr(pair, "_params")
    with pytest.raises(TypeError):
        pair.set_params(None)
    for bad in ("ACGT", 3, tv.SubstMatrix(np.eye(4), "ACGT")):
        with pytest.raises(RuntimeError):
            pair.set_params(bad)
    with pytest.raises(ValueError):
        pair.set_params(dna_params(alphabet="TGCA"))
    assert snapshot(pair) == before
    assert not hasattr(pair, "_params")
    good = dna_params(3.0)
    pair.set_params(good)
    with pytest.raises(ValueError):
        pair.set_params(dna_params(alphabet="ACGTN"))
    assert pair._params is good


@pytest.mark.parametrize("precision", PRECISIONS)
def test_parameters_outlive_every_other_reference(gen, precision):
    raw = gen.real_params()
    a, b = gen.seq(20), gen.seq(18)
    pair = CLASSES[precision](a, b, ext_params(raw))
    gc.collect()
    expected = one_shot("affine", "global", "hard", precision)(a, b, ext_params(raw))
    score, grad = pair.score_and_grad()
    assert score == expected[0] and same_grad(grad, expected[1])

    # The pair holds its own reference: deleting or rebinding "_params" does
    # not free the parameters it points to.
    raw2 = gen.real_params()
    pair.set_params(ext_params(raw2))
    del pair._params
    gc.collect()
    pair.other = [ext_params(gen.real_params()) for _ in range(20)]  # reuse freed memory
    expected = one_shot("affine", "global", "hard", precision)(a, b, ext_params(raw2))
    score, grad = pair.score_and_grad()
    assert score == expected[0] and same_grad(grad, expected[1])
    assert pair.seq_a == a

    raw3 = gen.real_params()
    pair.set_params(ext_params(raw3))
    pair._params = None
    gc.collect()
    expected = one_shot("affine", "global", "hard", precision)(a, b, ext_params(raw3))
    score, grad = pair.score_and_grad()
    assert score == expected[0] and same_grad(grad, expected[1])


@pytest.mark.parametrize("precision", PRECISIONS)
def test_parameters_are_released_with_the_pair(precision):
    p1, p2 = dna_params(), dna_params(2.0)
    base1, base2 = sys.getrefcount(p1), sys.getrefcount(p2)
    pair = CLASSES[precision]("ACGT", "AGT", p1)
    pair.set_params(p2)
    pair.set_params(p2)
    assert sys.getrefcount(p1) > base1 and sys.getrefcount(p2) > base2
    del pair
    gc.collect()
    assert sys.getrefcount(p1) == base1 and sys.getrefcount(p2) == base2


# --- scores and gradients -----------------------------------------------------------


GRAD_COMBOS = [
    pytest.param(gap, mode, grad_mode, precision, id=f"{gap}-{mode}-{grad_mode}-{precision}")
    for gap, mode, grad_mode, precision in itertools.product(GAPS, MODES, ["hard", "soft"], PRECISIONS)
]


@pytest.mark.parametrize("gap, mode, grad_mode, precision", GRAD_COMBOS)
def test_score_and_grad_is_one_shot(gen, gap, mode, grad_mode, precision):
    oneshot = one_shot(gap, mode, grad_mode, precision)
    for m, n in [(0, 0), (0, 4), (5, 0), (1, 1), (17, 23), (60, 41), (120, 130)]:
        a, b = gen.seq(m), gen.seq(n)
        p = ext_params(gen.real_params())
        pair = CLASSES[precision](a, b, p, gap, mode, grad_mode)
        score, grad = pair.score_and_grad()
        expected = oneshot(a, b, p)
        assert score == expected[0], (m, n)
        assert same_grad(grad, expected[1]), (m, n)
        # align_full, then compute_grad, gives the same, and so does a repeat.
        pair.align_full()
        assert pair.score == score and pair.grad is None
        pair.compute_grad()
        assert same_grad(pair.grad, grad)
        pair.compute_grad()
        assert same_grad(pair.grad, grad)


@pytest.mark.parametrize("gap", GAPS)
@pytest.mark.parametrize("mode", MODES)
def test_kernel_levels_bit_identical(gen, isa_level, gap, mode):
    # The affine vector pointer fills choose a gap-in-A opening on M and X
    # before the costs are subtracted, the scalar fill after: the two
    # choices part only where the subtraction rounds two different values to
    # a tie. With costs drawn from continuous distributions such a tie has
    # next to no chance, so on these seeds the hard gradients agree too.
    # test_simd.py, over many more problems, compares the pointer-traceback
    # paths of such costs only between the vector levels.
    a, b = gen.seq(150), gen.seq(140)
    p = ext_params(gen.real_params())
    for precision in PRECISIONS:
        reference = CLASSES[precision](a, b, p, gap, mode, kernel="scalar_fallback").score_and_grad()
        for kernel in ("auto", isa_level):
            for traceback in ("auto", "pointers", "scores"):
                pair = CLASSES[precision](a, b, p, gap, mode, kernel=kernel, traceback=traceback)
                score, grad = pair.score_and_grad()
                assert score == reference[0] and same_grad(grad, reference[1])


@pytest.mark.parametrize("gap", GAPS)
@pytest.mark.parametrize("mode", MODES)
def test_soft_precisions_agree(gen, gap, mode):
    a, b = gen.seq(50), gen.seq(45)
    p = ext_params(gen.real_params())
    single = tv.SeqPair(a, b, p, gap, mode, "soft").score_and_grad()
    double = tv.SeqPairDouble(a, b, p, gap, mode, "soft").score_and_grad()
    assert single[0] == double[0] and same_grad(single[1], double[1])


@pytest.mark.parametrize("gap", GAPS)
def test_soft_viterbi_guide_is_hard_guide(gen, gap):
    a, b = gen.seq(30), gen.seq(28)
    p = ext_params(gen.real_params())
    for cls in CLASSES.values():
        hard = cls(a, b, p, gap, grad_mode="hard")
        soft = cls(a, b, p, gap, grad_mode="soft")
        hard.score_and_grad()
        soft.score_and_grad()
        assert soft.guide_j == hard.guide_j
        assert soft.score == one_shot(gap, "global", "soft", "double")(a, b, p)[0]


# --- guide paths ------------------------------------------------------------------


def fill_gaps(guide: list[int]) -> list[int]:
    known = [i for i, v in enumerate(guide) if v >= 0]
    for lo, hi in zip(known, known[1:]):
        for t in range(1, hi - lo):
            guide[lo + t] = guide[lo] + (guide[hi] - guide[lo]) * t // (hi - lo)
    return guide


def leaving_guide(path: bf.Path, m: int, n: int) -> list[int]:
    """Entry i: the last column of row i on the path; rows off the path
    interpolated toward (0, 0) and (m, n)."""
    guide = [-1] * (m + 1)
    guide[0], guide[m] = 0, n
    for i in {i for i, _ in path.cells}:
        guide[i] = max(j for r, j in path.cells if r == i)
    return fill_gaps(guide)


def tiny_pairs(gen, kind, precision, gap, mode, traceback):
    """For every tiny size, random sequences and parameters (make_params
    kind): the pair after score_and_grad(), what that returned, and the
    exhaustive reference."""
    for m, n in TINY:
        a, b = gen.seq(m), gen.seq(n)
        raw = make_params(gen, kind)
        pair = CLASSES[precision](a, b, ext_params(raw), gap, mode, traceback=traceback)
        result = pair.score_and_grad()
        yield a, b, raw, pair, result, oracle(a, b, raw, mode, gap)


def check_guide(guide, m, n):
    assert len(guide) == m + 1
    assert all(0 <= g <= n for g in guide)
    assert all(x <= y for x, y in zip(guide, guide[1:]))


@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("gap", GAPS)
@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("traceback", ["pointers", "scores"])
@pytest.mark.parametrize("kind", ["int", "int-rewarded-gaps"])
def test_guide_is_the_path_the_gradient_counted(gen, precision, gap, mode, traceback, kind):
    for a, b, raw, pair, (score, grad), ref in tiny_pairs(gen, kind, precision, gap, mode, traceback):
        assert score == ref.score
        assert np.array_equal(vec(grad), ref.grad), (a, b)
        assert pair.guide_j == leaving_guide(ref.path, len(a), len(b)), (a, b, ref.path)


@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("gap", GAPS)
@pytest.mark.parametrize("mode", MODES)
def test_guide_invariants_long_pairs(gen, precision, gap, mode):
    for m, n in [(200, 150), (90, 300), (1, 250), (250, 1)]:
        a, b = gen.seq(m), gen.seq(n)
        p = ext_params(gen.real_params())
        guides = []
        for traceback in ("pointers", "scores"):
            pair = CLASSES[precision](a, b, p, gap, mode, traceback=traceback)
            pair.score_and_grad()
            check_guide(pair.guide_j, m, n)
            guides.append(pair.guide_j)
        assert guides[0] == guides[1]


# Costs of one decimal are inexact in binary: near-ties between paths whose
# sums round apart by the order of their terms. The score walk recomputes
# each step's candidates from the tables and must sum them as the fill did,
# or it leaves the path the pointers record. Real costs also lead global
# paths down column 0 for several rows before B's first residue, which the
# whole-number tests never reached; half the matrices lie mostly below zero,
# so that such paths are common.
def one_decimal_params(gen) -> tv.AlignParams:
    matrix = np.round(gen.rng.normal(gen.rng.choice([0.0, -2.0]), 1.0, (gen.k, gen.k)), 1)
    gaps = np.round(gen.rng.uniform(0.0, 1.0, 4), 1)
    return ext_params(bf.Params(matrix, *map(float, gaps)))


def walk_outputs(cls, a, b, p, gap, mode, kernel):
    """What traceback "pointers", then "scores", report for one pair."""
    outputs = []
    for traceback in ("pointers", "scores"):
        pair = cls(a, b, p, gap, mode, kernel=kernel, traceback=traceback)
        score, grad = pair.score_and_grad()
        outputs.append((score, vec(grad).tolist(), pair.guide_j, pair.aligned(),
                        pair.coordinates().tolist()))
    return outputs


@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("gap", GAPS)
@pytest.mark.parametrize("mode", MODES)
def test_score_walk_follows_pointers_with_inexact_costs(gen, precision, gap, mode):
    for m, n in TINY + [(8, 3), (3, 8), (9, 9)]:
        for _ in range(3):
            a, b, p = gen.seq(m), gen.seq(n), one_decimal_params(gen)
            for kernel in ("scalar_fallback", "auto"):
                want, got = walk_outputs(CLASSES[precision], a, b, p, gap, mode, kernel)
                assert got == want, (a, b, vec(p).tolist(), kernel)


@pytest.mark.parametrize("precision, a, b, matrix, gaps, guide", [
    # Out of an X step the walk compares M's candidate (M - open) - extend,
    # which here rounds apart from (M - extend) - open.
    ("double", "CCCTTCCA", "AGA",
     [[-1.1, -1.4, 2.2, -0.4], [2.1, 0.5, 0.1, 0.5], [0.6, 1.2, 0.4, 0.1], [0.2, 1.4, 0.8, -1.0]],
     (0.2, 0.2, 0.7, 0.1), [0, 1, 2, 3, 3, 3, 3, 3, 3]),
    # A's three residues against gaps, then B's: the path runs down column 0
    # to row 3, so rows 0 to 2 leave from column 0.
    ("float", "CTA", "AT",
     [[-3.5, -1.8, -2.0, -1.5], [-1.8, -2.5, -1.8, -1.8], [-2.0, -3.9, -5.0, -2.8],
      [-3.6, -1.7, -1.3, -1.7]],
     (0.2, 0.6, 0.7, 0.9), [0, 0, 0, 2]),
], ids=["x-step-candidates", "column-0-entry"])
def test_score_walk_fixtures(precision, a, b, matrix, gaps, guide):
    p = tv.AlignParams(np.array(matrix), ALPHABET, *gaps)
    want, got = walk_outputs(CLASSES[precision], a, b, p, "affine", "global", "scalar_fallback")
    assert got == want
    assert got[2] == guide


@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("gap", GAPS)
@pytest.mark.parametrize("traceback", ["pointers", "scores"])
@pytest.mark.parametrize("a, b, expected", [
    ("AC", "AGC", [0, 2, 3]),      # gap in A after the first residue: leaving column
    ("C", "GGC", [2, 3]),          # two leading gap-in-A columns
    ("ACGT", "ACGT", [0, 1, 2, 3, 4]),
    ("ACG", "", [0, 0, 0, 0]),
    ("", "ACG", [3]),
    ("", "", [0]),
], ids=["gap-in-row", "leading-gaps", "diagonal", "n0", "m0", "empty"])
def test_guide_edge_cases(precision, gap, traceback, a, b, expected):
    pair = CLASSES[precision](a, b, dna_params(2.0, -2.0, 0.5, 0.5), gap, traceback=traceback)
    pair.score_and_grad()
    assert pair.guide_j == expected


@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("gap", GAPS)
def test_empty_local_alignment_guide(precision, gap):
    # Nothing scores above 0: the guide is the straight line n * i / m.
    pair = CLASSES[precision]("AAAAAAA", "CCC", dna_params(1.0, -1.0), gap, "local")
    score, grad = pair.score_and_grad()
    assert score == 0.0 and not np.any(vec(grad))
    assert pair.guide_j == [3 * i // 7 for i in range(8)]


@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("gap", GAPS)
def test_local_guide_interpolates_off_path_rows(precision, gap):
    # Local path from (3, 2) to (6, 5): GTA against GTA in the middle of both.
    a, b = "CCCGTACCCC", "AAGTAAAAAAAA"
    pair = CLASSES[precision](a, b, dna_params(1.0, -3.0, 5.0, 5.0), gap, "local")
    score, _ = pair.score_and_grad()
    assert score == 3.0
    guide = pair.guide_j
    assert guide[3:7] == [2, 3, 4, 5]
    assert guide[1:3] == [0, 1]  # on the line from (0, 0) to (3, 2)
    assert guide[10] == 12 and guide[7:10] == [5 + 7 * t // 4 for t in (1, 2, 3)]


def hirschberg_pair(cls, a, b, params, mode="global", traceback="hirschberg"):
    """A pair whose full alignment took the Hirschberg route (A longer than
    hb_cutoff)."""
    pair = cls(a, b, params, "affine", mode, traceback=traceback)
    pair.hb_cutoff = 1
    pair.score_and_grad()
    return pair


@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("a, b, aligned_a, aligned_b, local_guide", [
    ("AC", "AGC", "A-C", "AGC", None),
    ("CA", "GGCA", "--CA", "GGCA", [2, 3, 4]),  # the local path starts in row 0
    ("ACGT", "ACGT", "ACGT", "ACGT", None),
    ("ACTTG", "AG", "ACTTG", "A---G", None),
], ids=["gap-in-row", "leading-gaps", "diagonal", "gap-in-b"])
def test_op_path_guide_is_entering_column(precision, mode, a, b, aligned_a, aligned_b,
                                          local_guide):
    pair = hirschberg_pair(CLASSES[precision], a, b, dna_params(4.0, -4.0, 0.5, 0.5), mode)
    expected = tv.guide_j_from_aligned(aligned_a, aligned_b)
    if mode == "local" and local_guide is not None:
        expected = local_guide
    assert pair.guide_j == expected


@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("traceback", ["hirschberg", "hirschberg_pmax"])
def test_op_path_guides_long_pairs(gen, precision, mode, traceback):
    for m, n in [(3, 40), (40, 3), (60, 55)]:
        a, b = gen.seq(m), gen.seq(n)
        pair = hirschberg_pair(CLASSES[precision], a, b, ext_params(gen.real_params()), mode,
                               traceback)
        check_guide(pair.guide_j, m, n)
        # The last entry is where the path ends when it ends on the last row
        # (n for a global path), else n.
        end_i, end_j = np.asarray(pair.coordinates())[:, -1]
        assert pair.guide_j[-1] == (end_j if end_i == m else n)


# --- the C++ side: copies, moves and lent buffers ------------------------------------


def test_seq_pair_program(cpp_build):
    done = subprocess.run([str(cpp_build / "test_seq_pair")], capture_output=True, text=True,
                          timeout=600)
    assert done.returncode == 0, done.stderr
