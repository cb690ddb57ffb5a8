"""One-shot affine-gap functions: nw/sw score, hard gradient and soft gradient,
in single and double precision, on hand-made cases and against a three-state
dynamic programme written here for longer pairs (the tiny pairs against the
exhaustive reference are in test_stateless.py, for both gap models).

Conventions checked: a run of k gap columns costs open + k * extend of its
side (costs subtracted); an X run directly followed by a Y run (or the
reverse) is two runs, each paying its own open; local alignments start at any
cell, every step lands on an interior cell, and the empty alignment scores 0.
"""

from __future__ import annotations

import numpy as np
import pytest

import brute_force as bf
import tavelo_ext as tv
from helpers import (ALPHABET, MODES, PRECISIONS, assert_kernel_levels_agree, central_differences,
                     ext_params, fn, oracle, same, tiny_problems, vec)

HB_CUTOFF = 512  # rows beyond which the global full engine traces back in linear space


def afn(kind: str, mode: str, precision: str):
    return fn(kind, mode, precision, "affine")


AFFINE_FUNCTIONS = [
    pytest.param(afn(kind, mode, prec), id=afn(kind, mode, prec).__name__)
    for kind in ("score", "grad", "soft_grad")
    for mode in MODES
    for prec in PRECISIONS
]


# --- three-state dynamic programme ---------------------------------------------
#
# Row by row over the (m + 1) x (n + 1) grid, one vector per state: M (last
# step diagonal), X (last step vertical: a_i against a gap in B) and Y (last
# step horizontal: b_j against a gap in A). Within a row, Y is a run from an
# earlier column k of the same row, so Y[j] = best_k<j (O[k] - open - (j - k)
# * extend), a prefix maximum (or prefix log-sum-exp) of O[k] + k * extend.


def _semiring(log_space: bool):
    if log_space:
        def plus(*xs):
            out = xs[0]
            for x in xs[1:]:
                out = np.logaddexp(out, x)
            return out

        return plus, np.logaddexp.accumulate
    return (lambda *xs: np.maximum.reduce(xs)), np.maximum.accumulate


def three_state(a: str, b: str, p: bf.Params, mode: str, log_space: bool = False) -> float:
    """The best score (or, in log space, log Z) of the alignments of a and b."""
    plus, prefix = _semiring(log_space)
    local = mode == "local"
    ca, cb = np.array(bf.encode(a, ALPHABET), dtype=int), np.array(bf.encode(b, ALPHABET), dtype=int)
    m, n = len(ca), len(cb)
    subst = np.asarray(p.matrix, dtype=float)[ca][:, cb] if m and n else np.zeros((m, n))
    oa, ea, ob, eb = p.gap_open_a, p.gap_extend_a, p.gap_open_b, p.gap_extend_b
    cols = np.arange(n + 1, dtype=float)
    neg = np.full(n + 1, -np.inf)
    zero = np.zeros(n + 1)  # the empty alignment, a start at every cell (local)

    def run_y(open_from):
        y = neg.copy()
        if n:
            y[1:] = prefix(open_from + ea * cols)[:-1] - oa - ea * cols[1:]
        return y

    def gather(ends):
        return float(np.logaddexp.reduce(ends)) if log_space else float(ends.max())

    m_row, x_row, y_row = neg.copy(), neg.copy(), neg.copy()
    if local:
        total = gather(zero)  # row 0 holds only empty alignments
    else:
        m_row[0] = 0.0
        y_row = run_y(m_row)
    for i in range(1, m + 1):
        from_prev = plus(zero, m_row, x_row, y_row) if local else plus(m_row, x_row, y_row)
        open_x = plus(zero, m_row, y_row) if local else plus(m_row, y_row)
        new_m, new_x = neg.copy(), neg.copy()
        new_m[1:] = from_prev[:-1] + subst[i - 1]
        new_x[1:] = plus(open_x[1:] - ob - eb, x_row[1:] - eb)
        if not local:
            new_x[0] = -(ob + i * eb)
        new_y = run_y(plus(zero, new_m, new_x) if local else plus(new_m, new_x))
        m_row, x_row, y_row = new_m, new_x, new_y
        if local:
            total = gather(np.array([total, gather(plus(zero, m_row, x_row, y_row))]))
    if local:
        return total
    return float(plus(m_row, x_row, y_row)[n])


def test_three_state_matches_reference(gen):
    """The programme the long tests trust agrees with enumeration."""
    for mode in MODES:
        for a, b, p in tiny_problems(gen, "real", per_size=1):
            ref = oracle(a, b, p, mode, "affine")
            assert three_state(a, b, p, mode) == pytest.approx(ref.score, abs=1e-12)
            assert three_state(a, b, p, mode, log_space=True) == pytest.approx(ref.log_z, abs=1e-12)
        for a, b, p in tiny_problems(gen, "int-rewarded-gaps", per_size=1):
            assert three_state(a, b, p, mode) == oracle(a, b, p, mode, "affine").score


# --- registration ----------------------------------------------------------------


def test_one_shot_registration_order():
    base = ["nw_score", "sw_score", "nw_score_affine", "sw_score_affine", "nw_grad", "sw_grad",
            "nw_affine_grad", "sw_affine_grad", "nw_soft_grad", "sw_soft_grad", "nw_affine_soft_grad",
            "sw_affine_soft_grad"]
    expected = ["guide_j_from_aligned"] + base + [name + "_double" for name in base]
    names = [n for n in vars(tv) if n in expected]
    assert names == expected


@pytest.mark.parametrize(
    "base, doc",
    [
        ("nw_score_affine", "Needleman-Wunsch global alignment score (affine gap penalty)."),
        ("sw_score_affine", "Smith-Waterman local alignment score (affine gap penalty)."),
        ("nw_affine_grad", "NW global: returns (score, AlignParams grad) \u2014 hard subgradient (affine gap)."),
        ("sw_affine_grad", "SW local: returns (score, AlignParams grad) \u2014 hard subgradient (affine gap)."),
        ("nw_affine_soft_grad", "NW global: returns (log_Z, AlignParams grad) \u2014 soft gradient (affine gap)."),
        ("sw_affine_soft_grad", "SW local: returns (log_Z, AlignParams grad) \u2014 soft gradient (affine gap)."),
    ],
)
def test_docstrings_and_signature(base, doc):
    result = "float" if "score" in base else "tuple"
    for name in (base, base + "_double"):
        text = getattr(tv, name).__doc__
        assert text.endswith("\n\n" + doc)
        signature = text.splitlines()[0]
        assert signature.startswith(f"{name}(seq_a: str, seq_b: str, params: ")
        assert signature.endswith(
            f"AlignParams, band: int = 0, aligned_a: str = '', aligned_b: str = '', kernel: str = 'auto') -> {result}"
        )


# --- hand-made cases of the gap conventions ------------------------------------

# Matches score 10 and mismatches -10; opens and extends cost 1 on both sides.
MATCH = bf.Params(np.where(np.eye(4) > 0, 10.0, -10.0), 1.0, 1.0, 1.0, 1.0)
GRAD_FIELDS = ("matches", "gap_open_a", "gap_extend_a", "gap_open_b", "gap_extend_b")


@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize(
    "a, b, score, counts",
    [
        # A-C-A over AGCGA: two separate gap runs in B, two opens.
        pytest.param("AGCGA", "ACA", 26.0, (3, 0, 0, -2, -2), id="two-runs-two-opens"),
        # A--CA over AGGCA: one run of two columns, one open.
        pytest.param("AGGCA", "ACA", 27.0, (3, 0, 0, -1, -2), id="one-run-one-open"),
        # AG- over A-C: a gap in B directly followed by one in A, each opening.
        pytest.param("AG", "AC", 6.0, (1, -1, -1, -1, -1), id="x-run-then-y-run"),
        pytest.param("", "ACG", -4.0, (0, -1, -3, 0, 0), id="a-empty"),
        pytest.param("ACGTA", "", -6.0, (0, 0, 0, -1, -5), id="b-empty"),
        pytest.param("", "", 0.0, (0, 0, 0, 0, 0), id="both-empty"),
    ],
)
def test_global_gap_runs(precision, a, b, score, counts):
    got, g = afn("grad", "global", precision)(a, b, ext_params(MATCH))
    assert got == score == afn("score", "global", precision)(a, b, ext_params(MATCH))
    d = g.to_dict()
    assert (np.trace(d["matrix"]), *(d[f] for f in GRAD_FIELDS[1:])) == counts
    assert np.count_nonzero(d["matrix"] - np.diag(np.diag(d["matrix"]))) == 0


@pytest.mark.parametrize("precision", PRECISIONS)
def test_global_empty_side_is_one_run(precision):
    """An empty A against n residues is one Y run: -(open + n * extend), computed in T."""
    p = ext_params(bf.Params(np.zeros((4, 4)), 0.7, 0.3, 2.5, 0.1))
    cast = np.float32 if precision == "float" else np.float64
    assert afn("score", "global", precision)("", "ACGTACG", p) == float(-(cast(7) * cast(0.3) + cast(0.7)))
    assert afn("score", "global", precision)("ACG", "", p) == float(-(cast(3) * cast(0.1) + cast(2.5)))


@pytest.mark.parametrize("precision", PRECISIONS)
def test_local_without_positive_score_is_empty(precision):
    p = ext_params(bf.Params(-np.ones((4, 4)), 0.0, 0.0, 0.0, 0.0))
    assert afn("score", "local", precision)("ACGT", "TGCA", p) == 0.0
    score, g = afn("grad", "local", precision)("ACGT", "TGCA", p)
    assert score == 0.0
    np.testing.assert_array_equal(vec(g), np.zeros(20))


# --- bands and guides -------------------------------------------------------------


@pytest.mark.parametrize("func", AFFINE_FUNCTIONS)
def test_band_covering_the_guide_matrix_is_full_result(gen, func):
    """Aligned strings with a band as wide as B: every cell is in the band."""
    for m, n in [(6, 9), (70, 50)]:
        aligned_a, aligned_b = gen.aligned(m, n)
        a, b = aligned_a.replace("-", ""), aligned_b.replace("-", "")
        p = ext_params(gen.real_params())
        assert same(func(a, b, p, band=n, aligned_a=aligned_a, aligned_b=aligned_b), func(a, b, p))


# --- longer pairs against the three-state programme ---------------------------------


@pytest.fixture
def long_pairs(gen):
    # 760 x 700 takes tables of several MiB, the size that is allocated on
    # huge-page boundaries.
    sizes = [(300, 280), (137, 311), (1, 200), (200, 0), (760, 700)]
    return [(gen.seq(m), gen.seq(n)) for m, n in sizes]


@pytest.mark.parametrize("gaps", ["costs", "rewards"])
@pytest.mark.parametrize("mode", MODES)
def test_long_pairs_whole_number_params(gen, long_pairs, mode, gaps):
    """Whole-number parameters: every sum is exact, so float, double and the
    three-state programme agree exactly, and the gradient's counts rebuild the
    score."""
    p = gen.int_params(-4, 5, 0, 4) if gaps == "costs" else gen.int_params(-4, 3, -1, 1)
    ep = ext_params(p)
    for a, b in long_pairs:
        expected = three_state(a, b, p, mode)
        for prec in PRECISIONS:
            assert afn("score", mode, prec)(a, b, ep) == expected
            score, g = afn("grad", mode, prec)(a, b, ep)
            assert score == expected
            g = vec(g)
            assert np.all(g == np.round(g))
            assert np.dot(g, p.vector()) == score


@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("mode", MODES)
def test_long_pairs_real_params(gen, long_pairs, mode, precision):
    p = gen.real_params()
    ep = ext_params(p)
    tol = 1e-9 if precision == "double" else 2e-3
    for a, b in long_pairs:
        expected = three_state(a, b, p, mode)
        assert afn("score", mode, precision)(a, b, ep) == pytest.approx(expected, abs=tol)
        score, g = afn("grad", mode, precision)(a, b, ep)
        assert np.dot(vec(g), p.vector()) == pytest.approx(score, abs=tol)
        log_z, _ = afn("soft_grad", mode, precision)(a, b, ep)
        assert log_z == pytest.approx(three_state(a, b, p, mode, log_space=True), rel=1e-11)


@pytest.mark.parametrize("mode", MODES)
def test_long_soft_grad_is_finite_difference_of_log_z(gen, mode):
    """Spot checks on a longer pair: the open entries, both extends and the
    substitution entries of the matrix's first row."""
    soft = afn("soft_grad", mode, "double")
    a, b, p = gen.seq(150), gen.seq(170), gen.real_params()
    _, g = soft(a, b, ext_params(p))
    indices = list(range(4)) + list(range(16, 20))
    fd = central_differences(lambda v: soft(a, b, ext_params(bf.Params.from_vector(v, 4)))[0],
                             p.vector(), 1e-5, indices)
    for t in indices:
        assert vec(g)[t] == pytest.approx(fd[t], rel=1e-5, abs=1e-6)


@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("mode", MODES)
def test_wide_diagonal_band_is_full_result(gen, mode, precision):
    """A band of half-width len_b around the diagonal covers every cell, also
    for more than 512 rows, where the global full engine is not involved: the
    banded global result is then checked against the programme."""
    p = gen.int_params(-4, 5, 0, 4)
    ep = ext_params(p)
    for m, n in [(200, 230), (600, 40)]:
        a, b = gen.seq(m), gen.seq(n)
        banded = afn("grad", mode, precision)(a, b, ep, band=n)
        assert banded[0] == three_state(a, b, p, mode)
        assert np.dot(vec(banded[1]), p.vector()) == banded[0]
        if m <= HB_CUTOFF or mode == "local":
            assert same(banded, afn("grad", mode, precision)(a, b, ep))
            assert afn("score", mode, precision)(a, b, ep, band=n + 3) == banded[0]


def test_local_beyond_512_rows_is_optimal(gen):
    """Local functions beyond 512 rows, where global ones switch to the
    linear-space traceback, in both precisions: the optimum, and counts that
    rebuild it."""
    p = gen.int_params(-4, 5, 0, 4)
    a, b = gen.seq(700), gen.seq(90)
    expected = three_state(a, b, p, "local")
    for prec in PRECISIONS:
        assert afn("score", "local", prec)(a, b, ext_params(p)) == expected
        score, g = afn("grad", "local", prec)(a, b, ext_params(p))
        assert score == expected and np.dot(vec(g), p.vector()) == expected


@pytest.mark.parametrize("func", AFFINE_FUNCTIONS)
def test_kernel_levels_bit_identical(gen, isa_level, func):
    """The current level (kernel "auto") and each explicit kernel name give the
    bits of the scalar code, full and banded."""
    p = ext_params(gen.real_params())
    sizes = [(257, 311), (40, 3)]
    if func.__name__.startswith("sw_"):
        sizes.append((600, 70))  # local: pointers route beyond 512 rows
    for m, n in sizes:
        assert_kernel_levels_agree(func, gen.seq(m), gen.seq(n), p, isa_level)


# --- global alignment beyond 512 rows ---------------------------------------------


@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("rows", [HB_CUTOFF, HB_CUTOFF + 1, 700])
def test_global_beyond_cutoff_is_optimal(gen, isa_level, precision, rows):
    """Global score and hard gradient of more than 512 rows run the
    linear-space traceback: double precision gives the optimum and the counts
    of a path that reaches it; single precision (the prefix-max traceback) a
    path at most as good as the optimum with its own score and counts; every
    kernel level the same bits. Up to 512 rows both give the optimum."""
    p = gen.int_params(-4, 5, 0, 4)
    ep = ext_params(p)
    a, b = gen.seq(rows), gen.seq(rows - 60)
    optimum = three_state(a, b, p, "global")
    for kind in ("score", "grad"):
        func = afn(kind, "global", precision)
        reference = func(a, b, ep, kernel="scalar_fallback")
        assert same(func(a, b, ep, kernel=isa_level), reference)
        score = reference[0] if kind == "grad" else reference
        if precision == "double" or rows <= HB_CUTOFF:
            assert score == optimum
        else:
            assert score <= optimum
        if kind == "grad":
            counts = vec(reference[1])
            assert np.dot(counts, p.vector()) == score
            # One open per run, at least one extend per run, and every
            # residue of both sequences used exactly once.
            k = len(ALPHABET)
            pairs = counts[: k * k].sum()
            open_a, extend_a, open_b, extend_b = counts[k * k:]
            assert pairs - extend_b == rows and pairs - extend_a == rows - 60
            assert extend_a <= open_a <= 0 and extend_b <= open_b <= 0
