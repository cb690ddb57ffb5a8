"""One-shot functions: nw/sw score, hard gradient and soft gradient, linear
and affine gaps, in single and double precision, against the exhaustive
reference. The tables of every function (errors, accepted arguments, wide
bands, kernel levels) cover both gap models; the affine model's own checks
are in test_stateless_affine.py."""

from __future__ import annotations

import math

import numpy as np
import pytest

import brute_force as bf
import tavelo_ext as tv
from helpers import (GAPS, MODES, PRECISIONS, TINY, assert_kernel_levels_agree, central_differences,
                     ext_params, fn, oracle, same, tiny_problems, vec)

ALL_FUNCTIONS = [
    pytest.param(fn(kind, mode, prec, gap), id=fn(kind, mode, prec, gap).__name__)
    for gap in GAPS
    for kind in ("score", "grad", "soft_grad")
    for mode in MODES
    for prec in PRECISIONS
]


# --- tiny pairs against the reference -----------------------------------------


@pytest.mark.parametrize("kind", ["int", "int-rewarded-gaps", "real"])
@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("gap", GAPS)
def test_score_matches_reference(gen, gap, mode, precision, kind):
    score = fn("score", mode, precision, gap)
    for a, b, p in tiny_problems(gen, kind):
        expected = oracle(a, b, p, mode, gap).score
        got = score(a, b, ext_params(p))
        if kind.startswith("int"):
            assert got == expected, (a, b, p)
        else:
            tol = 1e-12 if precision == "double" else 1e-5
            assert got == pytest.approx(expected, abs=tol), (a, b, p)


@pytest.mark.parametrize("kind", ["int", "int-rewarded-gaps"])
@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("gap", GAPS)
def test_hard_grad_is_tie_order_path(gen, gap, mode, precision, kind):
    grad = fn("grad", mode, precision, gap)
    for a, b, p in tiny_problems(gen, kind):
        ref = oracle(a, b, p, mode, gap)
        score, g = grad(a, b, ext_params(p))
        g = vec(g)
        assert score == ref.score, (a, b, p)
        # The counts of one alignment reproduce its score exactly.
        assert np.dot(g, p.vector()) == score, (a, b, p)
        assert tuple(g) in ref.optimal_grads, (a, b, p, g)
        np.testing.assert_array_equal(g, ref.grad, err_msg=f"{a!r} {b!r} {p}")


@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("gap", GAPS)
def test_hard_grad_real_params(gen, gap, mode, precision):
    grad = fn("grad", mode, precision, gap)
    tol = 1e-12 if precision == "double" else 1e-5
    for a, b, p in tiny_problems(gen, "real"):
        ref = oracle(a, b, p, mode, gap)
        score, g = grad(a, b, ext_params(p))
        g = vec(g)
        assert score == pytest.approx(ref.score, abs=tol)
        assert np.dot(g, p.vector()) == pytest.approx(ref.score, abs=tol), (a, b, p)
        assert np.all(g == np.round(g))  # whole counts
        # Every run opens once: no more opens than gap columns on either side.
        assert -g[-4] <= -g[-3] and -g[-2] <= -g[-1]
        if gap == "linear":
            assert g[-4] == 0 and g[-2] == 0  # the linear model never charges an open


@pytest.mark.parametrize("kind", ["int", "int-rewarded-gaps", "real"])
@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("gap", GAPS)
def test_soft_grad_matches_reference(gen, gap, mode, precision, kind):
    soft = fn("soft_grad", mode, precision, gap)
    for a, b, p in tiny_problems(gen, kind):
        ref = oracle(a, b, p, mode, gap)
        log_z, g = soft(a, b, ext_params(p))
        assert log_z == pytest.approx(ref.log_z, rel=1e-12, abs=1e-12), (a, b, p)
        np.testing.assert_allclose(vec(g), ref.soft_grad, rtol=1e-9, atol=1e-12, err_msg=f"{a!r} {b!r} {p}")


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("gap, sizes", [
    pytest.param("linear", [(3, 7), (9, 6)], id="linear"),
    pytest.param("affine", [(3, 7), (9, 6), (25, 31)], id="affine"),
])
def test_soft_grad_is_finite_difference_of_log_z(gen, gap, sizes, mode):
    soft = fn("soft_grad", mode, "double", gap)
    for m, n in sizes:
        a, b, p = gen.seq(m), gen.seq(n), gen.real_params()
        _, g = soft(a, b, ext_params(p))
        fd = central_differences(lambda v: soft(a, b, ext_params(bf.Params.from_vector(v, 4)))[0],
                                 p.vector(), 1e-5)
        np.testing.assert_allclose(vec(g), fd, rtol=1e-6, atol=1e-7)


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("gap, sizes", [
    pytest.param("linear", [(0, 0), (0, 4), (5, 3), (40, 55)], id="linear"),
    pytest.param("affine", [(0, 0), (0, 4), (5, 3), (40, 55), (530, 20)], id="affine"),
])
def test_soft_float_and_double_bit_identical(gen, gap, sizes, mode):
    for m, n in sizes:
        aligned_a, aligned_b = gen.aligned(m, n)
        a, b = aligned_a.replace("-", ""), aligned_b.replace("-", "")
        p = ext_params(gen.real_params())
        for extra in ({}, {"band": 3}, {"band": 0, "aligned_a": aligned_a, "aligned_b": aligned_b}):
            lf, gf = fn("soft_grad", mode, "float", gap)(a, b, p, **extra)
            ld, gd = fn("soft_grad", mode, "double", gap)(a, b, p, **extra)
            assert lf == ld
            np.testing.assert_array_equal(vec(gf), vec(gd))


# --- bands and guides ---------------------------------------------------------


def assert_banded_matches_reference(a, b, p, mode, precision, gap, ref, what, **kw):
    """Score, hard gradient, log Z and soft gradient of one banded problem."""
    assert fn("score", mode, precision, gap)(a, b, ext_params(p), **kw) == ref.score
    score, g = fn("grad", mode, precision, gap)(a, b, ext_params(p), **kw)
    assert score == ref.score
    np.testing.assert_array_equal(vec(g), ref.grad, err_msg=what)
    log_z, g = fn("soft_grad", mode, precision, gap)(a, b, ext_params(p), **kw)
    assert log_z == pytest.approx(ref.log_z, rel=1e-12, abs=1e-12)
    np.testing.assert_allclose(vec(g), ref.soft_grad, rtol=1e-9, atol=1e-12)


@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("band", [0, 1, 2])
@pytest.mark.parametrize("gap", GAPS)
def test_banded_around_guide_matches_reference(gen, gap, mode, precision, band):
    """Aligned strings give the guide; band 0 with a guide is still banded."""
    for m, n in TINY:
        aligned_a, aligned_b = gen.aligned(m, n)
        a, b = aligned_a.replace("-", ""), aligned_b.replace("-", "")
        p = gen.int_params()
        ref = oracle(a, b, p, mode, gap, band=band, guide=bf.guide_from_aligned(aligned_a, aligned_b))
        assert_banded_matches_reference(a, b, p, mode, precision, gap, ref, f"{aligned_a} {aligned_b} {p}",
                                        band=band, aligned_a=aligned_a, aligned_b=aligned_b)


@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("band", [1, 2])
@pytest.mark.parametrize("gap, gap_low", [
    pytest.param("linear", 0, id="linear"),
    pytest.param("linear", -1, id="linear-rewarded-gaps"),
    pytest.param("affine", -1, id="affine-rewarded-gaps"),
])
def test_banded_around_diagonal_matches_reference(gen, gap, gap_low, mode, precision, band):
    for m, n in TINY:
        a, b, p = gen.seq(m), gen.seq(n), gen.int_params(gap_low=gap_low)
        ref = oracle(a, b, p, mode, gap, band=band)
        assert_banded_matches_reference(a, b, p, mode, precision, gap, ref, f"{a!r} {b!r} {p}", band=band)


@pytest.mark.parametrize("func", ALL_FUNCTIONS)
def test_wide_band_is_full_result(gen, func):
    for m, n in [(0, 3), (4, 0), (5, 5), (30, 45), (45, 30)]:
        a, b, p = gen.seq(m), gen.seq(n), ext_params(gen.real_params())
        full = func(a, b, p)
        for band in (n, n + 7):
            assert same(func(a, b, p, band=band), full)


def zero_params(ge_a=0.0, ge_b=0.0):
    return bf.Params(np.zeros((4, 4)), 0.0, ge_a, 0.0, ge_b)


@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize(
    "a, b, kw, n_paths",
    [
        # Diagonal guide [0, 2, 3], half-width 1: row 1 keeps columns 1-3,
        # row 2 columns 2-3, row 0 columns 0-2, column 0 only row 0.
        pytest.param("AC", "GTA", {"band": 1}, 15, id="diagonal-guide-2x3"),
        pytest.param("AC", "GTA", {}, 25, id="full-2x3"),
        # Guide [0, 1, 1, 3, 4] with half-width 0: the guide path and the
        # all-diagonal path are the only ones left.
        pytest.param("ACGT", "ATGT", {"band": 0, "aligned_a": "AC-GT", "aligned_b": "A-TGT"}, 2, id="guide-band-0"),
        # Only the gap pattern of the aligned strings counts.
        pytest.param("ACGT", "ATGT", {"band": 0, "aligned_a": "GG-GG", "aligned_b": "T-TTT"}, 2,
                     id="guide-other-letters"),
        # Only one aligned string: no guide, band 0 means full DP.
        pytest.param("ACGT", "ATGT", {"aligned_a": "AC-GT"}, 321, id="one-aligned-string"),
        pytest.param("ACGT", "ATGT", {"band": -1}, 321, id="negative-band-full"),
    ],
)
def test_band_path_counts(precision, a, b, kw, n_paths):
    """With all parameters zero every path scores 0, so Z counts paths."""
    log_z, _ = fn("soft_grad", "global", precision)(a, b, ext_params(zero_params()), **kw)
    assert math.exp(log_z) == pytest.approx(n_paths, rel=1e-12)


@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize(
    "a, b, band, expected",
    [
        pytest.param("", "ACGTA", 2, -math.inf, id="m0-corner-beyond-band"),
        pytest.param("", "ACGTA", 5, -5 * 1.5, id="m0-corner-in-band"),
        pytest.param("ACG", "", 1, -3 * 0.25, id="n0-whole-column"),
    ],
)
def test_banded_global_boundary(precision, a, b, band, expected):
    p = ext_params(zero_params(ge_a=1.5, ge_b=0.25))
    assert fn("score", "global", precision)(a, b, p, band=band) == expected
    assert fn("soft_grad", "global", precision)(a, b, p, band=band)[0] == expected


@pytest.mark.parametrize("kind", ["grad", "soft_grad"])
@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("gap", GAPS)
def test_global_band_without_path(gap, precision, kind):
    """A guide ending in a gap run longer than the band leaves the corner
    outside: no alignment, score -inf and nothing in the gradient."""
    a, b = "AC", "ACGTT"
    p = ext_params(bf.Params(np.eye(4), 1.0, 1.0, 1.0, 1.0))
    kw = dict(band=1, aligned_a="AC---", aligned_b="ACGTT")
    score, g = fn(kind, "global", precision, gap)(a, b, p, **kw)
    assert score == -math.inf
    np.testing.assert_array_equal(vec(g), np.zeros(20))
    assert fn("score", "global", precision, gap)(a, b, p, **kw) == -math.inf


# --- errors -------------------------------------------------------------------

VALID = dict(seq_a="ACGT", seq_b="AGT")
UNKNOWN_BACKEND = ('tavelo: unknown backend "{}" \u2014 expected "auto", "scalar_fallback", "sse2", "avx2", '
                   '"avx512" or "neon"')
NOT_AVAILABLE = ('tavelo: backend "{}" is not available on this CPU \u2014 expected "scalar_fallback", "auto", '
                 'or a simd level this CPU runs (see available_isa_levels())')
INCOMPATIBLE = "incompatible function arguments"

# Each row: argument overrides, then the exception and its message. Rows with
# two faults check which one is reported first.
ERRORS = [
    pytest.param(dict(band=2.0), TypeError, INCOMPATIBLE, id="band-float"),
    pytest.param(dict(band=2**31), TypeError, INCOMPATIBLE, id="band-beyond-int32"),
    pytest.param(dict(params=None), TypeError, INCOMPATIBLE, id="params-none"),
    pytest.param(dict(seq_a=b"ACGT"), TypeError, INCOMPATIBLE, id="seq-bytes"),
    pytest.param(dict(kernel=None), TypeError, INCOMPATIBLE, id="kernel-none"),
    pytest.param(dict(seq_a="AXGT", band=2.0), TypeError, INCOMPATIBLE, id="type-before-character"),
    pytest.param(dict(aligned_a="AC", aligned_b="A"), ValueError, "aligned strings must have equal length",
                 id="aligned-lengths"),
    pytest.param(dict(aligned_a="AC", aligned_b="A", seq_a="AXGT"), ValueError,
                 "aligned strings must have equal length", id="aligned-before-character"),
    pytest.param(dict(aligned_a="A-CGT", aligned_b="A-GT-"), ValueError,
                 "aligned strings have a column with two gaps", id="aligned-double-gap"),
    pytest.param(dict(seq_a="ACxT"), ValueError,
                 "tavelo: character 'x' (0x78) at position 2 is not in alphabet \"ACGT\"", id="char-in-a"),
    pytest.param(dict(seq_b="AGN"), ValueError,
                 "tavelo: character 'N' (0x4e) at position 2 is not in alphabet \"ACGT\"", id="char-in-b"),
    pytest.param(dict(seq_a="AC T", seq_b="N"), ValueError,
                 "tavelo: character ' ' (0x20) at position 2 is not in alphabet \"ACGT\"", id="a-before-b"),
    pytest.param(dict(seq_b="AGN", kernel="sse3"), ValueError,
                 "tavelo: character 'N' (0x4e) at position 2 is not in alphabet \"ACGT\"", id="character-before-kernel"),
    pytest.param(dict(kernel="AVX2"), ValueError, UNKNOWN_BACKEND.format("AVX2"), id="kernel-case"),
    pytest.param(dict(kernel=""), ValueError, UNKNOWN_BACKEND.format(""), id="kernel-empty"),
    pytest.param(dict(kernel="neon"), ValueError, NOT_AVAILABLE.format("neon"), id="kernel-neon"),
    pytest.param(dict(kernel="neon", band=-1, aligned_a="ACGT", aligned_b="A-GT"), ValueError,
                 NOT_AVAILABLE.format("neon"), id="kernel-before-band"),
    pytest.param(dict(band=-1, aligned_a="ACGT", aligned_b="A-GT"), ValueError, "tavelo: band must be >= 0, got -1",
                 id="negative-band-with-guide"),
    pytest.param(dict(band=-3, aligned_a="AC", aligned_b="AG"), ValueError, "tavelo: band must be >= 0, got -3",
                 id="band-before-guide"),
    pytest.param(dict(aligned_a="AC-GT", aligned_b="A-GT-", seq_a="ACG"), ValueError,
                 "tavelo: guide_j has 5 entries, but sequence A of length 3 needs 4 "
                 "(do the aligned strings spell the input sequences?)", id="guide-size"),
    pytest.param(dict(band=2, aligned_a="ACGT", aligned_b="AGTT", seq_b="AG"), ValueError,
                 "tavelo: guide_j[3] = 3 is outside [0, 2] for sequence B of length 2", id="guide-range"),
    pytest.param(dict(aligned_a="ACG", aligned_b="AGT", seq_a="ACGT", seq_b="A"), ValueError,
                 "tavelo: guide_j has 4 entries, but sequence A of length 4 needs 5 "
                 "(do the aligned strings spell the input sequences?)", id="guide-size-before-range"),
] + [
    pytest.param(dict(kernel=level), ValueError, NOT_AVAILABLE.format(level), id=f"kernel-{level}-unavailable")
    for level in ("sse2", "avx2", "avx512")
    if level not in tv.available_isa_levels()
]


@pytest.mark.parametrize("func", ALL_FUNCTIONS)
@pytest.mark.parametrize("overrides, exc, message", ERRORS)
def test_errors(func, overrides, exc, message):
    kwargs = dict(VALID, params=ext_params(zero_params(1.0, 1.0)))
    kwargs.update(overrides)
    with pytest.raises(exc) as info:
        func(**kwargs)
    if exc is TypeError:
        assert message in str(info.value)
    else:
        assert str(info.value) == message


@pytest.mark.parametrize("func", ALL_FUNCTIONS)
def test_accepted_edge_arguments(func):
    p = ext_params(zero_params(1.0, 1.0))
    full = func("ACGT", "AGT", p)
    # A negative band without aligned strings, or one aligned string alone,
    # is full DP; so is a keyword call in another order.
    for kw in (dict(band=-1), dict(aligned_a="ACGT"), dict(aligned_b="A-GT", band=0)):
        assert same(func("ACGT", "AGT", p, **kw), full)
    assert same(func(kernel="scalar_fallback", params=p, seq_b="AGT", seq_a="ACGT"), full)


@pytest.mark.parametrize("func", [f for f in ALL_FUNCTIONS if "grad" in f.id])
def test_gradient_is_a_new_object(func):
    p = ext_params(bf.Params(np.eye(4), 0.0, 1.0, 0.0, 2.0))
    before = vec(p)
    score, g = func("ACGT", "AGGT", p)
    again, g2 = func("ACGT", "AGGT", p)
    assert g is not g2 and g is not p
    g.gap_extend_a = 99.0
    np.testing.assert_array_equal(vec(p), before)
    assert func("ACGT", "AGGT", p)[0] == score == again
    np.testing.assert_array_equal(vec(func("ACGT", "AGGT", p)[1]), vec(g2))


# --- longer pairs: precisions, kernel levels and entry points -------------------


@pytest.fixture
def long_pairs(gen):
    sizes = [(300, 280), (257, 311), (1, 200)]
    return [(gen.seq(m), gen.seq(n), gen.int_params(-4, 5, 0, 3)) for m, n in sizes]


@pytest.mark.parametrize("mode", MODES)
def test_long_pairs_precisions_and_entry_points(long_pairs, mode):
    for a, b, p in long_pairs:
        ep = ext_params(p)
        scores = {prec: fn("score", mode, prec)(a, b, ep) for prec in PRECISIONS}
        for prec in PRECISIONS:
            score, g = fn("grad", mode, prec)(a, b, ep)
            assert score == scores[prec]
            # Whole-number costs: float and double are exact and agree.
            assert np.dot(vec(g), p.vector()) == score
        assert scores["float"] == scores["double"]
        # The soft functions compute in double at both precisions.
        lf, gf = fn("soft_grad", mode, "float")(a, b, ep)
        ld, gd = fn("soft_grad", mode, "double")(a, b, ep)
        assert lf == ld and np.isfinite(lf)
        np.testing.assert_array_equal(vec(gf), vec(gd))


# The linear score functions and a batch under grad_mode "none" keep only a
# ring of rows of the table: a strip of 4 (global) or 6 (local) rows and the
# row above it for full DP, two rows for a band, whose frame each row writes
# over what the row two above left. Lengths around the strip and the ring,
# bands narrower than the pair and guides that wander, fractional and
# special costs: the score of the gradient functions, which fill the whole
# table, bit for bit.
RING_LENGTHS = [0, 1, 3, 4, 5, 6, 7, 8, 12, 13, 14, 29]
LINEAR_SPECIAL = [(math.nan, 1.0, 1.0), (2.0, math.inf, 1.0), (2.0, 1.0, -math.inf),
                  (-math.inf, 0.5, 0.5), (2.0, -0.75, 0.5)]


@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("band, guided", [(0, False), (2, False), (1, True)],
                         ids=["full", "diagonal-band-2", "guide-band-1"])
def test_linear_score_only_is_the_table_fill_score(gen, precision, mode, band, guided):
    shapes = [(m, n) for m in RING_LENGTHS for n in (0, 1, 6, 31)]
    if guided:
        rows = [gen.aligned(m, n) for m, n in shapes]
        pairs = [(x.replace("-", ""), y.replace("-", "")) for x, y in rows]
        guides = {"aligned_a": [x for x, _ in rows], "aligned_b": [y for _, y in rows]}
    else:
        pairs = [(gen.seq(m), gen.seq(n)) for m, n in shapes]
        guides = {}
    per_pair = [{key: value[i] for key, value in guides.items()} for i in range(len(pairs))]
    params = [ext_params(gen.real_params()), ext_params(gen.int_params(-4, 5, 0, 3))]
    for entry, extend_a, extend_b in LINEAR_SPECIAL:
        matrix = np.full((4, 4), -1.0)
        np.fill_diagonal(matrix, 2.0)
        matrix[0, 1] = entry
        params.append(tv.AlignParams(matrix, "ACGT", 0.0, extend_a, 0.0, extend_b))
    score, grad = fn("score", mode, precision), fn("grad", mode, precision)
    aligner_class = {"float": tv.BatchAligner, "double": tv.BatchAlignerDouble}[precision]
    for p in params:
        want = [grad(a, b, p, band=band, **kw)[0].hex() for (a, b), kw in zip(pairs, per_pair)]
        got = [score(a, b, p, band=band, **kw).hex() for (a, b), kw in zip(pairs, per_pair)]
        assert got == want, p
        batch = aligner_class(p, band=band, mode=mode, gap_model="linear", grad_mode="none",
                              n_threads=1)
        scores = batch.align([a for a, _ in pairs], [b for _, b in pairs], **guides).scores
        assert [x.hex() for x in scores.tolist()] == want, p


@pytest.mark.parametrize("func", ALL_FUNCTIONS)
def test_kernel_levels_bit_identical(long_pairs, isa_level, func):
    """The current level (kernel "auto") and each explicit kernel name give the
    bits of the scalar code."""
    for a, b, p in long_pairs[:2]:
        assert_kernel_levels_agree(func, a, b, ext_params(p), isa_level)


# The soft passes compute exp and log1p themselves in a fixed order of IEEE
# double operations: these bits must not depend on the processor or the C
# library. Values: log Z, then the gradient's entries for the substitution
# A->C, gap_extend_a and gap_extend_b.
PINNED_SOFT = [
    pytest.param("linear", "global", ("0x1.6f367d9881301p+5", "0x1.262ac39139802p-2",
                                      "-0x1.9b6c52cfa86b4p+2", "-0x1.2db62967d434bp+3"), id="linear-global"),
    pytest.param("linear", "local", ("0x1.77cdae379b2ddp+5", "0x1.2a64dbdb489b6p-2",
                                     "-0x1.aa321cce923bfp+2", "-0x1.14884e50c7fc0p+3"), id="linear-local"),
    pytest.param("affine", "global", ("0x1.e844589980887p+4", "0x1.6beaa2cab5665p-1",
                                      "-0x1.cd15ca4fc8802p+1", "-0x1.a68ae527e4418p+2"), id="affine-global"),
    pytest.param("affine", "local", ("0x1.08e33fd42b569p+5", "0x1.6c36db24698a4p-1",
                                     "-0x1.03a9cb1f8872dp+2", "-0x1.244b738a9c8fdp+2"), id="affine-local"),
]


@pytest.mark.parametrize("gap, mode, expected", PINNED_SOFT)
def test_soft_results_pinned_bits(gap, mode, expected):
    matrix = np.array([[2.0, -1.0, -1.5, -1.0], [-1.0, 2.5, -1.0, -2.0],
                       [-1.5, -1.0, 2.0, -1.0], [-1.0, -2.0, -1.0, 1.5]])
    p = ext_params(bf.Params(matrix, 1.25, 0.5, 1.5, 0.75))
    log_z, g = fn("soft_grad", mode, "double", gap)("ACGTTGCAGTACCGATTGACGGTACTGATC",
                                                    "AGTTCAGGTACGCATTGCCGTAGCTAC", p)
    d = g.to_dict()
    got = (log_z, d["matrix"][0, 1], d["gap_extend_a"], d["gap_extend_b"])
    assert tuple(v.hex() for v in map(float, got)) == expected
