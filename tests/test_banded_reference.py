"""Banded problems of up to 150 residues against a second reference:
a three-state programme written cell by cell over the band rules of the
exhaustive reference (brute_force.Band), in max-plus for the best score and in
log space for log Z. It is checked against the enumeration on tiny pairs
first, and then stands in for it where enumeration cannot go."""

from __future__ import annotations

import numpy as np
import pytest

import brute_force as bf
import tavelo_ext as tv
from helpers import ALPHABET, GAPS, MODES, PRECISIONS, TINY, ext_params, fn, oracle


def banded_three_state(a: str, b: str, p: bf.Params, mode: str, gap: str, band: bf.Band,
                       log_space: bool = False) -> float:
    """The best score (or log Z) of the alignments of a and b that keep to
    the band. The linear model is the affine one without opens: the same
    paths with the same scores."""
    plus = (lambda *xs: float(np.logaddexp.reduce(xs))) if log_space else max
    local = mode == "local"
    ca, cb = bf.encode(a, ALPHABET), bf.encode(b, ALPHABET)
    m, n = len(ca), len(cb)
    mat = np.asarray(p.matrix, dtype=float)
    affine = gap == "affine"
    oa, ob = (p.gap_open_a, p.gap_open_b) if affine else (0.0, 0.0)
    ea, eb = p.gap_extend_a, p.gap_extend_b
    neg = -np.inf

    def interior(i: int, j: int) -> bool:
        return 1 <= i <= m and 1 <= j <= n and max(1, band.lo[i]) <= j <= band.hi[i]

    def boundary(i: int, j: int) -> bool:  # row 0 and column 0 of a global path
        if i > 0 and j > 0:
            return False
        return j <= band.hi[0] if i == 0 else i <= band.col0_rows

    def start(i: int, j: int) -> float:  # a local path starts here
        return 0.0 if i == 0 or j == 0 or interior(i, j) else neg

    mm, xx, yy = (np.full((m + 1, n + 1), neg) for _ in range(3))
    total = neg
    for i in range(m + 1):
        for j in range(n + 1):
            if local:
                if interior(i, j):
                    s = mat[ca[i - 1], cb[j - 1]]
                    mm[i, j] = s + plus(start(i - 1, j - 1), mm[i - 1, j - 1], xx[i - 1, j - 1],
                                        yy[i - 1, j - 1])
                    xx[i, j] = plus(plus(start(i - 1, j), mm[i - 1, j], yy[i - 1, j]) - ob - eb,
                                    xx[i - 1, j] - eb)
                    yy[i, j] = plus(plus(start(i, j - 1), mm[i, j - 1], xx[i, j - 1]) - oa - ea,
                                    yy[i, j - 1] - ea)
                    total = plus(total, mm[i, j], xx[i, j], yy[i, j])
                if band.lo[i] <= j <= band.hi[i]:
                    total = plus(total, 0.0)  # the empty alignment
            elif (i, j) == (0, 0):
                mm[0, 0] = 0.0
            elif interior(i, j) or boundary(i, j):
                if i and j:
                    mm[i, j] = mat[ca[i - 1], cb[j - 1]] + plus(mm[i - 1, j - 1], xx[i - 1, j - 1],
                                                                yy[i - 1, j - 1])
                if i:
                    xx[i, j] = plus(plus(mm[i - 1, j], yy[i - 1, j]) - ob - eb, xx[i - 1, j] - eb)
                if j:
                    yy[i, j] = plus(plus(mm[i, j - 1], xx[i, j - 1]) - oa - ea, yy[i, j - 1] - ea)
    return total if local else plus(mm[m, n], xx[m, n], yy[m, n])


def guided_pair(gen, m: int, n: int):
    """A random alignment of m and n residues: the two sequences, the guide
    of its path and the keyword arguments that pass it to a one-shot call."""
    aligned_a, aligned_b = gen.aligned(m, n)
    a, b = aligned_a.replace("-", ""), aligned_b.replace("-", "")
    return a, b, bf.guide_from_aligned(aligned_a, aligned_b), dict(aligned_a=aligned_a,
                                                                    aligned_b=aligned_b)


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("gap", GAPS)
def test_programme_matches_enumeration(gen, gap, mode):
    for m, n in TINY:
        for w in (0, 1, 2):
            a, b, guide, _ = guided_pair(gen, m, n)
            p = gen.real_params()
            ref = oracle(a, b, p, mode, gap, band=w, guide=guide)
            band = bf.Band.around(guide, w, n)
            assert banded_three_state(a, b, p, mode, gap, band) == pytest.approx(ref.score, abs=1e-12)
            assert banded_three_state(a, b, p, mode, gap, band, log_space=True) == \
                pytest.approx(ref.log_z, abs=1e-12)


def medium_problems(gen, count: int):
    """Pairs of 1 to 150 residues (gen.pair_lengths); bands of half-width 0
    to 8 around a random alignment's guide, or 1 to 8 around the diagonal
    (where 0 would mean no band)."""
    for k, (m, n) in enumerate(gen.pair_lengths(count, longest=150)):
        if k % 3:
            a, b, guide, guide_kwargs = guided_pair(gen, m, n)
            w = int(gen.rng.integers(0, 9))
            yield a, b, w, bf.Band.around(guide, w, n), guide_kwargs
        else:
            a, b = gen.seq(m), gen.seq(n)
            w = int(gen.rng.integers(1, 9))
            yield a, b, w, bf.Band.around(bf.diagonal_guide(m, n), w, n), {}


@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("gap", GAPS)
def test_medium_banded_scores_and_log_z(gen, gap, mode, precision):
    """Whole-number costs keep the float scores exact; the soft passes run
    in double at either precision."""
    score, soft = fn("score", mode, precision, gap), fn("soft_grad", mode, precision, gap)
    for a, b, w, band, guide_kwargs in medium_problems(gen, 8):
        p = gen.int_params(gap_high=3)
        params = ext_params(p)
        best = banded_three_state(a, b, p, mode, gap, band)
        log_z = banded_three_state(a, b, p, mode, gap, band, log_space=True)
        for level in tv.available_isa_levels():
            what = (len(a), len(b), w, bool(guide_kwargs), level)
            assert score(a, b, params, band=w, kernel=level, **guide_kwargs) == best, what
            z, _ = soft(a, b, params, band=w, kernel=level, **guide_kwargs)
            assert z == pytest.approx(log_z, rel=1e-12, abs=1e-12), what
