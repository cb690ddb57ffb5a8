"""score_and_grad() with fill "interpair": double batches fill pairs that
share len_b several at a time, one per vector lane, and every pair ends with
the dynamic schedule's score, guide path and gradient, at every ISA level;
pairs the kernel cannot take run singly; float batches run the dynamic
schedule. The kernel's cells and the plan's grouping and rebuilds are checked
below Python by the test_interpair program."""

from __future__ import annotations

import itertools
import subprocess

import numpy as np
import pytest

import tavelo_ext as tv
from helpers import ALPHABET, MODES, ext_params, vec

BATCHES = {"float": tv.SeqPairBatch, "double": tv.SeqPairBatchDouble}


def results(batch) -> list:
    """(score, guide path, gradient or None) of every pair."""
    return [(p.score, p.guide_j, None if p.grad is None else list(vec(p.grad)))
            for p in (batch[i] for i in range(len(batch)))]


def shared_lengths(gen, n: int) -> tuple[list[str], list[str]]:
    """n pairs over a few lengths of B, so that most share a group, with
    lengths of A spread within each; an empty sequence or two among them."""
    len_b = gen.rng.choice([0, 1, 5, 13, 13, 13, 30], n)
    len_a = gen.rng.integers(0, 40, n)
    return [gen.seq(int(m)) for m in len_a], [gen.seq(int(k)) for k in len_b]


def run(precision, fill, fill_pairs, n_threads=3, traceback="auto", **options):
    """A batch built by add_many(**options) over (seqs_a, seqs_b, params) in
    fill_pairs, with this fill; score_and_grad's sum and the pairs' results."""
    seqs_a, seqs_b, p = fill_pairs
    batch = BATCHES[precision](n_threads, traceback=traceback)
    batch.fill = fill
    batch.add_many(seqs_a, seqs_b, p, **options)
    total = batch.score_and_grad()
    return total, results(batch), list(batch.scores())


def test_interpair_program(cpp_build):
    """Every lane of the kernel against the scalar fill (global, local, 1 to
    8 letters, ragged len_a, zero costs, best cells, the int32 planes of
    whole-number costs and the edges of that route); the plan's singles,
    groups, levels and Hirschberg checks, and its rebuilds."""
    done = subprocess.run([str(cpp_build / "test_interpair")], capture_output=True, text=True,
                          timeout=300)
    assert done.returncode == 0, done.stderr


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("grad_mode", ["hard", "none"])
@pytest.mark.parametrize("traceback", ["auto", "pointers", "scores"])
def test_interpair_equals_dynamic(gen, isa_level, mode, grad_mode, traceback):
    """Integer parameters (exact sums, many tied paths): scores, guides and
    gradients equal, for one and several threads."""
    pairs = (*shared_lengths(gen, 40), ext_params(gen.int_params()))
    options = dict(mode=mode, grad_mode=grad_mode, traceback=traceback)
    expected = run("double", "striped", pairs, **options)
    for n_threads in (1, 3):
        assert run("double", "interpair", pairs, n_threads, **options) == expected, n_threads


@pytest.mark.parametrize("mode", MODES)
def test_interpair_scores_with_real_parameters(gen, isa_level, mode):
    pairs = (*shared_lengths(gen, 40), ext_params(gen.real_params()))
    total, found, scores = run("double", "interpair", pairs, mode=mode)
    expected_total, expected, expected_scores = run("double", "striped", pairs, mode=mode)
    assert [r[0] for r in found] == [r[0] for r in expected]
    assert (total, scores) == (expected_total, expected_scores)


def test_negative_gap_costs_and_zero_costs(gen, isa_level):
    """Local best cells in X or Y, and the +0.0 global boundary of zero costs."""
    seqs_a, seqs_b = shared_lengths(gen, 24)
    negative = ext_params(gen.int_params(gap_low=-1, gap_high=1))
    zero = tv.AlignParams(np.eye(4) * 2 - 1, ALPHABET, 0.0, 0.0, 0.0, 0.0)
    for p, mode in itertools.product([negative, zero], MODES):
        pairs = (seqs_a, seqs_b, p)
        assert run("double", "interpair", pairs, mode=mode) == \
            run("double", "striped", pairs, mode=mode), mode


def test_local_best_cell_tied_between_x_and_y(gen, isa_level):
    """Equal sequences and one rewarded cost for all four gaps: the best
    cells hold X = Y above M, and the tie rule's state decides the path."""
    p = tv.AlignParams(np.eye(4) * 2 - 1, ALPHABET, -1.0, -1.0, -1.0, -1.0)
    seqs = ["AC", "ACGT", "GATTACA", "ACGTTGCA"] + [gen.seq(int(n)) for n in gen.rng.integers(1, 30, 8)]
    for grad_mode in ("hard", "none"):
        pairs = (seqs * 2, seqs * 2, p)
        options = dict(mode="local", grad_mode=grad_mode, traceback="pointers")
        assert run("double", "interpair", pairs, **options) == \
            run("double", "striped", pairs, **options), grad_mode


def bound_params(gen, past: int) -> tv.AlignParams:
    """Whole costs (opens 3 and 2, extends 1) and matrix entries of +-(the
    largest magnitude the whole-number route allows for 40 x 30 pairs, plus
    `past`): values near 2^27 on the int32 planes at 0, the double planes at 1."""
    largest = (1 << 27) // (40 + 30 + 4) - 7 + past
    signs = np.where(gen.rng.integers(0, 2, (4, 4)) == 1, 1.0, -1.0)
    return tv.AlignParams(signs * largest, ALPHABET, 3.0, 1.0, 2.0, 1.0)


WHOLE_ROUTE = {
    "whole": lambda gen: ext_params(gen.int_params(gap_low=1, gap_high=3)),
    "at-bound": lambda gen: bound_params(gen, 0),
    "past-bound": lambda gen: bound_params(gen, 1),
    "extend-0": lambda gen: tv.AlignParams(np.eye(4) * 3 - 1, ALPHABET, 2.0, 0.0, 1.0, 1.0),
    # Mismatches cost more than two gaps: gap runs in A and B meet.
    "gap-runs-meet": lambda gen: tv.AlignParams(np.eye(4) * 23 - 20, ALPHABET, 1.0, 1.0, 2.0, 1.0),
}


@pytest.mark.parametrize("case", WHOLE_ROUTE)
@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("grad_mode", ["hard", "none"])
def test_whole_number_costs(gen, isa_level, case, mode, grad_mode):
    """Whole-number costs, which avx2 and avx512 fill on int32 planes and
    trace back on them (sse2 keeps double planes), and costs just outside
    that route: scores, guides and gradients equal the dynamic schedule's."""
    if case in ("at-bound", "past-bound"):
        seqs_a, seqs_b = [gen.seq(40) for _ in range(12)], [gen.seq(30) for _ in range(12)]
    else:
        seqs_a, seqs_b = shared_lengths(gen, 30)
    pairs = (seqs_a, seqs_b, WHOLE_ROUTE[case](gen))
    options = dict(mode=mode, grad_mode=grad_mode, traceback="pointers")
    assert run("double", "interpair", pairs, **options) == \
        run("double", "striped", pairs, **options)


SINGLES = {
    "linear": ({"gap_model": "linear"}, "auto"),
    "soft": ({"grad_mode": "soft"}, "auto"),
    "scalar_fallback": ({"kernel": "scalar_fallback"}, "auto"),
    "hirschberg-split": ({}, "hirschberg"),
}


@pytest.mark.parametrize("case", SINGLES)
def test_pairs_that_run_singly(gen, isa_level, case):
    """Pairs the kernel cannot take, beside pairs it can, give the dynamic
    schedule's results (Hirschberg pairs longer than hb_cutoff included,
    whose tied paths the interpair traceback could resolve otherwise)."""
    seqs_a, seqs_b = shared_lengths(gen, 30)
    p = ext_params(gen.int_params())
    options, traceback = SINGLES[case]
    found = []
    for fill in ("striped", "interpair"):
        batch = tv.SeqPairBatchDouble(3, traceback=traceback)
        batch.fill = fill
        batch.hb_cutoff = 4
        batch.add_many(seqs_a, seqs_b, p, **options)
        batch.add_many(seqs_a[:8], seqs_b[:8], p)
        found.append((batch.score_and_grad(), results(batch)))
    assert found[0] == found[1]


@pytest.mark.parametrize("letters", ["A", "ACGTN", "ACDEFGHI"])
@pytest.mark.parametrize("costs", ["whole", "real"])
@pytest.mark.parametrize("mode", MODES)
def test_wide_groups_and_other_alphabets(gen, isa_level, letters, costs, mode):
    """Groups whose B spans several of the kernel's strips, over alphabets
    of 1, 5 and 8 letters (no bit plane per residue, and three): the dynamic
    schedule's results."""
    k = len(letters)
    if costs == "whole":
        matrix = gen.rng.integers(-3, 4, (k, k)).astype(float)
        p = tv.AlignParams(matrix, letters, 3.0, 1.0, 2.0, 1.0)
    else:
        matrix = gen.rng.normal(0.0, 1.5, (k, k))
        p = tv.AlignParams(matrix, letters, 2.25, 0.5, 1.75, 0.625)
    len_b = gen.rng.choice([33, 65, 130], 18)
    seqs_a = [gen.seq(int(m), letters) for m in gen.rng.integers(0, 90, 18)]
    seqs_b = [gen.seq(int(n), letters) for n in len_b]
    options = dict(mode=mode, grad_mode="hard", traceback="pointers")
    assert run("double", "interpair", (seqs_a, seqs_b, p), **options) == \
        run("double", "striped", (seqs_a, seqs_b, p), **options)


def test_alphabet_of_nine_letters_runs_singly(gen, isa_level):
    letters = "ACDEFGHIK"
    matrix = gen.rng.integers(-3, 4, (9, 9)).astype(float)
    p = tv.AlignParams(matrix, letters, 1.0, 1.0, 2.0, 0.0)
    seqs_a = [gen.seq(int(m), letters) for m in gen.rng.integers(1, 20, 12)]
    seqs_b = [gen.seq(7, letters) for _ in range(12)]
    assert run("double", "interpair", (seqs_a, seqs_b, p)) == \
        run("double", "striped", (seqs_a, seqs_b, p))


def test_float_batch_runs_the_dynamic_schedule(gen):
    pairs = (*shared_lengths(gen, 20), ext_params(gen.real_params()))
    assert run("float", "interpair", pairs) == run("float", "striped", pairs)


def test_groups_of_distinct_parameter_objects(gen, isa_level):
    """Pairs of one group with different parameter objects: they run one by
    one, each with its own parameters."""
    p, q = ext_params(gen.int_params()), ext_params(gen.int_params())
    seqs_a = [gen.seq(int(m)) for m in gen.rng.integers(1, 20, 10)]
    seqs_b = [gen.seq(9) for _ in range(10)]
    found, expected = [], []
    for fill, out in (("interpair", found), ("striped", expected)):
        batch = tv.SeqPairBatchDouble(2)
        batch.fill = fill
        for i, (a, b) in enumerate(zip(seqs_a, seqs_b)):
            batch.add(tv.SeqPairDouble(a, b, p if i % 2 else q))
        out.append((batch.score_and_grad(), results(batch)))
    assert found == expected


def test_changes_between_calls(gen):
    """set_isa_level, a pair's hb_cutoff and add between calls: each call
    still gives the dynamic schedule's results."""
    pairs = (*shared_lengths(gen, 16), ext_params(gen.int_params()))
    seqs_a, seqs_b, p = pairs
    batches = {}
    for fill in ("striped", "interpair"):
        batches[fill] = tv.SeqPairBatchDouble(2, traceback="hirschberg")
        batches[fill].hb_cutoff = 6
        batches[fill].fill = fill
        batches[fill].add_many(seqs_a, seqs_b, p)
    previous = tv.get_isa_level()
    try:
        for step, level in enumerate(tv.available_isa_levels()):
            tv.set_isa_level(level)
            for batch in batches.values():
                batch[step].hb_cutoff = 64
                if step % 2:
                    batch.add(tv.SeqPairDouble(seqs_a[step], seqs_b[0], p))
            sums = {fill: batch.score_and_grad() for fill, batch in batches.items()}
            assert sums["striped"] == sums["interpair"], level
            assert results(batches["striped"]) == results(batches["interpair"]), level
    finally:
        tv.set_isa_level(previous)


def test_flags_and_empty_local_alignment():
    """A local pair without a positive cell scores 0.0 with an empty path;
    every pair's flags are those of the dynamic schedule."""
    p = tv.AlignParams(-np.ones((4, 4)), ALPHABET, 1.0, 1.0, 1.0, 1.0)
    batch = tv.SeqPairBatchDouble(2)
    batch.fill = "interpair"
    batch.add_many(["ACGT", "GG"], ["TTT", "AAA"], p, mode="local")
    assert batch.score_and_grad() == 0.0
    for pair in (batch[0], batch[1]):
        assert pair.score == 0.0 and not vec(pair.grad).any()
        assert (pair.path_valid, pair.score_valid, pair.grad_valid, pair.dp_valid) == \
            (True, True, True, False)
