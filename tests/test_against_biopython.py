"""Hard results against Biopython's PairwiseAligner, an aligner written
independently of this one, on pairs far beyond the reach of the exhaustive
reference: scores with gap costs that differ between the two sequences, and
the paths of the tracebacks that promise an optimal one (Hirschberg splits
included) and the hard gradients, which must score Biopython's optimum."""

from __future__ import annotations

import numpy as np
import pytest
from Bio.Align import PairwiseAligner, substitution_matrices

import brute_force as bf
import tavelo_ext as tv
from helpers import ALPHABET, GAPS, MODES, PRECISIONS, ext_params, fn, gapped_counts, vec

LEVELS = tv.available_isa_levels()

# Biopython names a gap in sequence A (the target) an insertion and one in
# sequence B (the query) a deletion; older releases name them by side.
if hasattr(PairwiseAligner, "open_insertion_score"):
    GAP_SCORES = ("open_insertion_score", "extend_insertion_score",
                  "open_deletion_score", "extend_deletion_score")
else:
    GAP_SCORES = ("target_open_gap_score", "target_extend_gap_score",
                  "query_open_gap_score", "query_extend_gap_score")


def biopython_aligner(p: bf.Params, mode: str, gap: str) -> PairwiseAligner:
    """Biopython adds its scores and charges its open score on a run's first
    column: tavelo's open plus extend, negated."""
    aligner = PairwiseAligner()
    aligner.mode = mode
    aligner.substitution_matrix = substitution_matrices.Array(
        alphabet=ALPHABET, dims=2, data=np.array(p.matrix, dtype=float))
    opens = (p.gap_open_a, p.gap_open_b) if gap == "affine" else (0.0, 0.0)
    extends = (p.gap_extend_a, p.gap_extend_b)
    for name, score in zip(GAP_SCORES, (-(opens[0] + extends[0]), -extends[0],
                                        -(opens[1] + extends[1]), -extends[1])):
        setattr(aligner, name, score)
    return aligner


def half_params(gen) -> bf.Params:
    """Multiples of 1/2, the gap costs of A and B drawn apart: exact sums in
    float and double."""
    mat = gen.rng.integers(-6, 9, (4, 4)) / 2.0
    opens = gen.rng.integers(0, 5, 2) / 2.0
    extends = gen.rng.integers(1, 5, 2) / 2.0
    return bf.Params(mat, float(opens[0]), float(extends[0]), float(opens[1]), float(extends[1]))


@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("gap", GAPS)
def test_scores_equal_biopython(gen, gap, mode, precision):
    score = fn("score", mode, precision, gap)
    for m, n in gen.pair_lengths(12, longest=250):
        a, b, p = gen.seq(m), gen.seq(n), half_params(gen)
        expected = biopython_aligner(p, mode, gap).score(a, b)
        params = ext_params(p)
        for level in LEVELS:
            assert score(a, b, params, kernel=level) == expected, (m, n, level)


# Hirschberg tracebacks carry the gap-open state across a split: affine only.
TRACEBACKS = [(gap, traceback) for gap in GAPS for traceback in ("pointers", "scores", "hirschberg")
              if gap == "affine" or traceback != "hirschberg"]


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("gap, traceback", TRACEBACKS)
def test_paths_and_gradients_are_optimal(gen, gap, mode, traceback):
    """Real-valued costs leave many optimal alignments (a gap may stand
    anywhere along a run of equal letters), so the check is that the path
    scores Biopython's optimum: its counts are the hard gradient, their
    product with the parameters is the best score, and so is the score the
    pair reports. A Hirschberg cutoff of a few rows makes that traceback
    split its pairs many times."""
    for m, n in gen.pair_lengths(8, longest=250):
        a, b, p = gen.seq(m), gen.seq(n), gen.real_params()
        best = biopython_aligner(p, mode, gap).score(a, b)
        params = ext_params(p)
        values = vec(params)
        for level in LEVELS:
            pair = tv.SeqPairDouble(a, b, params, gap_model=gap, mode=mode, kernel=level,
                                    traceback=traceback)
            pair.hb_cutoff = 3
            pair.score_and_grad()
            counts = gapped_counts(*pair.aligned(), affine=gap == "affine")
            assert np.array_equal(vec(pair.grad), counts), (m, n, level)
            assert counts @ values == pytest.approx(best, rel=1e-12, abs=1e-9), (m, n, level)
            assert pair.score == pytest.approx(best, rel=1e-12, abs=1e-9), (m, n, level)


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("gap", GAPS)
def test_one_shot_gradients_are_optimal(gen, gap, mode):
    """The hard gradient holds the counts of an optimal path: its product
    with the parameters is Biopython's best score."""
    grad_of = fn("grad", mode, "double", gap)
    for m, n in gen.pair_lengths(8, longest=250):
        a, b, p = gen.seq(m), gen.seq(n), gen.real_params()
        best = biopython_aligner(p, mode, gap).score(a, b)
        params = ext_params(p)
        for level in LEVELS:
            _, grad = grad_of(a, b, params, kernel=level)
            assert vec(grad) @ vec(params) == pytest.approx(best, rel=1e-12, abs=1e-9), (m, n, level)
