"""What a persistent pair reports of its last alignment: the gapped strings of
aligned(), the coordinates (checked with Biopython's Alignment) and the
formatted text. One path per fill: the strings, the guide, the hard gradient
and the coordinates all describe the path the fill chose, full or banded."""

from __future__ import annotations

import gc
import itertools

import numpy as np
import pytest
from Bio.Align import Alignment

import brute_force as bf
from helpers import ALPHABET, GAPS, MODES, ext_params, gapped_counts, vec
from test_seqpair import CLASSES, COMBOS, DROPPED, PRECISIONS, dna_params, snapshot, tiny_pairs

NOT_COMPUTED = "tavelo: alignment not computed; call align_full() first"

OUTPUTS = {
    "aligned": lambda pair: pair.aligned(),
    "coordinates": lambda pair: pair.coordinates(),
    "formatted": lambda pair: pair.formatted(),
}


def path_of(gapped_a: str, gapped_b: str, start: tuple[int, int]) -> bf.Path:
    ops = tuple(bf.Y if x == "-" else bf.X if y == "-" else bf.M for x, y in zip(gapped_a, gapped_b))
    return bf.Path(start, ops)


def rescore(a: str, b: str, path: bf.Path, raw: bf.Params, affine: bool) -> float:
    return bf.path_score(bf.encode(a, ALPHABET), bf.encode(b, ALPHABET), raw, path, affine=affine)


def check_one_path(pair, a: str, b: str, raw: bf.Params, gap: str, mode: str,
                   exact: bool, op_path: bool = False):
    """aligned(), coordinates(), guide_j and the hard gradient of one fill.
    The strings rescore to the pair's score exactly (exact True) or to a
    stated tolerance (False)."""
    gapped_a, gapped_b = pair.aligned()
    coords = pair.coordinates()
    assert coords.dtype == np.int64 and coords.ndim == 2 and coords.shape[0] == 2
    assert len(gapped_a) == len(gapped_b)
    assert all(x != "-" or y != "-" for x, y in zip(gapped_a, gapped_b))
    start = (int(coords[0, 0]), int(coords[1, 0]))
    end = (int(coords[0, -1]), int(coords[1, -1]))
    assert gapped_a.replace("-", "") == a[start[0]:end[0]]
    assert gapped_b.replace("-", "") == b[start[1]:end[1]]
    if mode == "global":
        assert start == (0, 0) and end == (len(a), len(b))
    biopython = Alignment([a, b], coords)
    assert (biopython[0], biopython[1]) == (gapped_a, gapped_b)

    path = path_of(gapped_a, gapped_b, start)
    affine = gap == "affine"
    if exact:
        assert rescore(a, b, path, raw, affine) == pair.score
    else:
        assert rescore(a, b, path, raw, affine) == pytest.approx(pair.score, rel=1e-5, abs=1e-4)
    pair.compute_grad()
    assert np.array_equal(vec(pair.grad), gapped_counts(gapped_a, gapped_b, affine))
    guide = pair.guide_j
    if op_path:
        # From an op path, the column at which the path enters each row
        # after its start row.
        for (i, j), (i_before, _) in zip(path.cells[1:], path.cells):
            if i != i_before and i < len(a):
                assert guide[i] == j, (gapped_a, gapped_b, guide)
        return
    # From tables, the column at which the path leaves each row it crosses
    # (the start cell's row may be interpolated instead).
    for (i, j), (i_next, _) in zip(path.cells[1:], path.cells[2:] + [(None, None)]):
        if i_next != i:
            assert guide[i] == j, (gapped_a, gapped_b, guide)


# --- availability ---------------------------------------------------------------------


@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("gap", GAPS)
@pytest.mark.parametrize("output", list(OUTPUTS))
def test_wrong_state_errors(precision, gap, output):
    call = OUTPUTS[output]
    pair = CLASSES[precision]("ACGTTGCA", "AGTTGGCA", dna_params(), gap)

    def refused(message):
        before = snapshot(pair)
        with pytest.raises(RuntimeError) as info:
            call(pair)
        assert str(info.value) == message
        assert snapshot(pair) == before

    refused(NOT_COMPUTED)
    pair.alloc_dp()
    refused(NOT_COMPUTED)
    pair.align_full()
    first = call(pair)
    pair.drop_dp()
    refused(DROPPED)
    pair.realign_banded(2)
    call(pair)
    pair.set_params(dna_params(2.0, -1.0))
    refused(DROPPED)
    pair.align_full()
    call(pair)
    pair.set_params(dna_params())
    refused(DROPPED)
    pair.score_and_grad()
    again = call(pair)
    if output == "coordinates":
        assert np.array_equal(first, again)
    else:
        assert first == again


# --- aligned strings, coordinates and the one path ---------------------------------------


@pytest.mark.parametrize("gap, mode, precision", COMBOS)
@pytest.mark.parametrize("traceback", ["pointers", "scores"])
@pytest.mark.parametrize("kind", ["int", "int-rewarded-gaps"])
def test_tiny_pairs_follow_the_tie_order_path(gen, gap, mode, precision, traceback, kind):
    for a, b, raw, pair, _, ref in tiny_pairs(gen, kind, precision, gap, mode, traceback):
        gapped_a, gapped_b = pair.aligned()
        start = tuple(int(v) for v in pair.coordinates()[:, 0])
        if mode == "local" and ref.score == 0:
            assert (gapped_a, gapped_b) == ("", "")
            assert pair.coordinates().tolist() == [[0, 0], [0, 0]]
        else:
            assert path_of(gapped_a, gapped_b, start) == ref.path, (a, b)
        check_one_path(pair, a, b, raw, gap, mode, exact=True)


@pytest.mark.parametrize("gap, mode, precision", COMBOS)
@pytest.mark.parametrize("grad_mode", ["hard", "soft"])
def test_one_path_full_and_banded(gen, gap, mode, precision, grad_mode):
    for m, n in [(60, 52), (35, 80), (1, 30), (30, 1), (0, 7), (7, 0), (0, 0)]:
        a, b = gen.seq(m), gen.seq(n)
        for raw, exact in ((gen.int_params(), True), (gen.real_params(), False)):
            hard = CLASSES[precision](a, b, ext_params(raw), gap, mode)
            hard.score_and_grad()
            check_one_path(hard, a, b, raw, gap, mode, exact)
            # Soft mode reports the same Viterbi path, and log Z as its score.
            soft = CLASSES[precision](a, b, ext_params(raw), gap, mode, "soft")
            soft.score_and_grad()
            assert soft.aligned() == hard.aligned()
            for w in (0, 2):
                hard.realign_banded(w)
                check_one_path(hard, a, b, raw, gap, mode, exact)
                soft.realign_banded(w)
                assert soft.aligned() == hard.aligned()


@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("traceback", ["hirschberg", "hirschberg_pmax"])
def test_op_path_strings(gen, precision, mode, traceback):
    """Above hb_cutoff (1; the 1 x 1 pair takes the pointers route) the
    strings are those of the recorded op path, which the guide and the
    gradient follow too, and whose own sum is the score: whole numbers make
    it exact for both tracebacks."""
    for m, n in [(40, 35), (3, 30), (30, 3), (1, 1)]:
        a, b = gen.seq(m), gen.seq(n)
        raw = gen.int_params()
        pair = CLASSES[precision](a, b, ext_params(raw), "affine", mode, traceback=traceback)
        pair.hb_cutoff = 1
        pair.score_and_grad()
        check_one_path(pair, a, b, raw, "affine", mode, exact=True, op_path=True)


@pytest.mark.parametrize("gap", GAPS)
@pytest.mark.parametrize("mode", MODES)
def test_strings_do_not_depend_on_fill_or_level(gen, isa_level, gap, mode):
    a, b = gen.seq(130), gen.seq(120)
    p = ext_params(gen.real_params())
    for cls in CLASSES.values():
        reference = cls(a, b, p, gap, mode, kernel="scalar_fallback", traceback="pointers")
        reference.score_and_grad()
        for traceback, fill in itertools.product(("pointers", "scores", "auto"),
                                                 ("striped", "rowwise")):
            pair = cls(a, b, p, gap, mode, kernel=isa_level, traceback=traceback)
            pair.fill = fill
            pair.score_and_grad()
            assert pair.aligned() == reference.aligned()
            assert np.array_equal(pair.coordinates(), reference.coordinates())


@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("gap", GAPS)
@pytest.mark.parametrize("a, b, params, mode, strings, coords", [
    ("ACGT", "AGT", dna_params(2.0, -1.0, 1.0, 1.0), "global", ("ACGT", "A-GT"),
     [[0, 1, 2, 4], [0, 1, 1, 3]]),
    ("ACGTA", "ACCTA", dna_params(), "global", ("ACGTA", "ACCTA"), [[0, 5], [0, 5]]),
    ("GGACGTCC", "TACGTA", dna_params(1.0, -3.0, 5.0, 5.0), "local", ("ACGT", "ACGT"),
     [[2, 6], [1, 5]]),
    ("TTACGTT", "ACG", dna_params(1.0, -3.0, 5.0, 5.0), "local", ("ACG", "ACG"),
     [[2, 5], [0, 3]]),
    ("", "", dna_params(), "global", ("", ""), [[0, 0], [0, 0]]),
    ("", "ACG", dna_params(), "global", ("---", "ACG"), [[0, 0], [0, 3]]),
    ("ACG", "", dna_params(), "global", ("ACG", "---"), [[0, 3], [0, 0]]),
    ("AAAA", "CCC", dna_params(1.0, -1.0), "local", ("", ""), [[0, 0], [0, 0]]),
], ids=["gap-in-b", "no-gap", "local-region", "local-flanks", "empty", "a-empty", "b-empty",
        "local-empty"])
def test_coordinate_examples(precision, gap, a, b, params, mode, strings, coords):
    pair = CLASSES[precision](a, b, params, gap, mode)
    pair.score_and_grad()
    assert pair.aligned() == strings
    got = pair.coordinates()
    assert got.dtype == np.int64 and got.shape == (2, len(coords[0]))
    assert got.tolist() == coords


@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("gap", GAPS)
def test_gap_runs_of_both_kinds_in_a_row(precision, gap):
    # Every pair of residues costs more than two gap columns.
    pair = CLASSES[precision]("AC", "GT", dna_params(-10.0, -10.0, 0.5, 0.5), gap)
    pair.score_and_grad()
    gapped_a, gapped_b = pair.aligned()
    assert sorted((gapped_a, gapped_b)) == ["--AC", "GT--"] or \
        sorted((gapped_a, gapped_b)) == ["--GT", "AC--"]
    coords = pair.coordinates()
    assert coords.shape == (2, 3)
    assert Alignment(["AC", "GT"], coords)[0] == gapped_a


@pytest.mark.parametrize("precision", PRECISIONS)
def test_coordinates_own_their_data(precision):
    pair = CLASSES[precision]("ACGTTGCA", "AGTTGGCA", dna_params())
    pair.score_and_grad()
    coords = pair.coordinates()
    expected = coords.copy()
    second = pair.coordinates()
    second[0, 0] = 99
    del pair
    gc.collect()
    assert np.array_equal(coords, expected) and coords.flags.c_contiguous


# --- formatted text ------------------------------------------------------------------


def acgt_a_ga(cls):
    """A pair whose alignment is ACGT over A-GA."""
    pair = cls("ACGT", "AGA", dna_params(2.0, -1.0, 1.0, 1.0), "linear")
    pair.score_and_grad()
    assert pair.aligned() == ("ACGT", "A-GA")
    return pair


@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("width, text", [
    (None, "ACGT\n| |.\nA-GA"),
    (2, "AC\n| \nA-\n\nGT\n|.\nGA"),
    (3, "ACG\n| |\nA-G\n\nT\n.\nA"),
    (4, "ACGT\n| |.\nA-GA"),
    (1000, "ACGT\n| |.\nA-GA"),
    (0, "ACGT\n| |.\nA-GA"),
    (-7, "ACGT\n| |.\nA-GA"),
    (1, "A\n|\nA\n\nC\n \n-\n\nG\n|\nG\n\nT\n.\nA"),
], ids=["default", "2", "3", "L", "wide", "0", "negative", "1"])
def test_formatted_examples(precision, width, text):
    pair = acgt_a_ga(CLASSES[precision])
    assert (pair.formatted() if width is None else pair.formatted(width)) == text
    assert pair.formatted(width=width if width is not None else 60) == text


@pytest.mark.parametrize("precision", PRECISIONS)
def test_formatted_wraps_at_sixty(gen, precision):
    a = gen.seq(130)
    pair = CLASSES[precision](a, a, dna_params())
    pair.score_and_grad()
    blocks = pair.formatted().split("\n\n")
    assert [b.split("\n") for b in blocks] == [[a[p:p + 60], "|" * len(a[p:p + 60]), a[p:p + 60]]
                                               for p in (0, 60, 120)]
    assert pair.formatted(0) == "\n".join([a, "|" * 130, a])


@pytest.mark.parametrize("precision", PRECISIONS)
def test_formatted_match_line_ignores_scores(precision):
    # Identical residues that score badly still get '|'; a gap column a space.
    params = dna_params(-1.0, 3.0, 0.5, 0.5)
    pair = CLASSES[precision]("AACG", "AAG", params, "linear")
    pair.score_and_grad()
    gapped_a, gapped_b = pair.aligned()
    lines = pair.formatted().split("\n")
    assert lines[0] == gapped_a and lines[2] == gapped_b
    assert lines[1] == "".join(" " if "-" in (x, y) else "|" if x == y else "."
                               for x, y in zip(gapped_a, gapped_b))


@pytest.mark.parametrize("precision", PRECISIONS)
def test_formatted_empty_and_bad_width(precision):
    pair = CLASSES[precision]("", "", dna_params())
    pair.score_and_grad()
    assert pair.formatted() == "" and pair.formatted(5) == ""
    pair = acgt_a_ga(CLASSES[precision])
    for bad in (2**31, -(2**31) - 1):
        with pytest.raises(TypeError):
            pair.formatted(bad)
