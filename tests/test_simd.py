"""Vector kernels: the striped scores and pointers fills of every ISA level the
processor runs against the scalar code (kernel "scalar_fallback"). Scores and
end cells are always bit-equal to the scalar ones; paths and hard gradients
are equal across the vector levels, and equal to the scalar ones with
whole-number parameters (the vector pointer fills decide a gap-in-A opening
on M and X before the costs are subtracted, which only inexact values can
tell apart). Lengths sit on lane edges, gap runs cross lanes and segments,
and local problems without a positive cell, overflowing float values, NaN and
infinite costs are run at every level. The built module's disassembly holds
the wider instruction sets only in the functions of their own units."""

from __future__ import annotations

import itertools
import math
import re
import shutil
import subprocess

import numpy as np
import pytest

import tavelo_ext as tv
from helpers import ALPHABET, MODES, PRECISIONS, ext_params, fn, vec

VECTOR_LEVELS = [level for level in tv.available_isa_levels() if level != "scalar_fallback"]
CLASSES = {"float": tv.SeqPair, "double": tv.SeqPairDouble}
TRACEBACKS = ["pointers", "scores"]
# Lengths of B on every lane edge of every lane count (L - 1, L, L + 1, 2L,
# 3L for L = 2, 4, 8, 16), the empty sequence, one residue and odd sizes.
EDGE_LENGTHS = sorted({0, 1, 37, 101} | {k for lanes in (2, 4, 8, 16)
                                         for k in (lanes - 1, lanes, lanes + 1, 2 * lanes, 3 * lanes)})


def pair_result(precision, mode, traceback, kernel, a, b, params):
    """Score, hard gradient, guide path and coordinates of a persistent
    pair's full alignment."""
    pair = CLASSES[precision](a, b, params, mode=mode, kernel=kernel, traceback=traceback)
    score, grad = pair.score_and_grad()
    return {"score": score, "grad": vec(grad), "guide": pair.guide_j,
            "coords": pair.coordinates().tolist()}


def end_cell(result):
    return [row[-1] for row in result["coords"]]


def same_score(x: float, y: float) -> bool:
    return x == y or (math.isnan(x) and math.isnan(y))


def assert_same_path(result, reference, what):
    assert np.array_equal(result["grad"], reference["grad"]), what
    assert result["guide"] == reference["guide"], what
    assert result["coords"] == reference["coords"], what


def assert_levels_agree(precision, mode, traceback, a, b, params, whole_numbers, what=""):
    """Every vector level against the scalar code, and the vector levels
    against each other."""
    reference = pair_result(precision, mode, traceback, "scalar_fallback", a, b, params)
    first = None
    for level in VECTOR_LEVELS:
        result = pair_result(precision, mode, traceback, level, a, b, params)
        case = f"{what} level={level} m={len(a)} n={len(b)}"
        assert result["score"] == reference["score"], case
        assert end_cell(result) == end_cell(reference), case
        if whole_numbers or traceback == "scores":
            assert_same_path(result, reference, case)
        if first is None:
            first = result
        else:
            assert_same_path(result, first, case)


COMBOS = [pytest.param(precision, mode, traceback, id=f"{precision}-{mode}-{traceback}")
          for precision, mode, traceback in itertools.product(PRECISIONS, MODES, TRACEBACKS)]


@pytest.mark.parametrize("precision, mode, traceback", COMBOS)
def test_lane_edges_match_scalar(gen, precision, mode, traceback):
    for n in EDGE_LENGTHS:
        for m in (0, 1, 6, 19):
            a, b = gen.seq(m), gen.seq(n)
            assert_levels_agree(precision, mode, traceback, a, b, ext_params(gen.int_params()), True,
                                "whole")
            assert_levels_agree(precision, mode, traceback, a, b, ext_params(gen.real_params()),
                                False, "real")


def test_auto_follows_the_forced_level(gen, isa_level):
    """Kernel "auto" runs the current level: forced by set_isa_level, it gives
    the explicit kernel's results, scalar_fallback included."""
    params = ext_params(gen.int_params())
    for precision, mode, traceback in itertools.product(PRECISIONS, MODES, TRACEBACKS):
        for n in (7, 16, 33):
            a, b = gen.seq(11), gen.seq(n)
            result = pair_result(precision, mode, traceback, "auto", a, b, params)
            explicit = pair_result(precision, mode, traceback, isa_level, a, b, params)
            assert result["score"] == explicit["score"]
            assert_same_path(result, explicit, f"{precision} {mode} {traceback} n={n}")


@pytest.mark.parametrize("precision, mode, traceback", COMBOS)
def test_longer_pairs_match_scalar(gen, precision, mode, traceback):
    for m, n in [(150, 233), (97, 64), (40, 300)]:
        a, b = gen.seq(m), gen.seq(n)
        assert_levels_agree(precision, mode, traceback, a, b, ext_params(gen.int_params(-4, 5, 0, 4)),
                            True)
        assert_levels_agree(precision, mode, traceback, a, b, ext_params(gen.real_params()), False)


def dna_params(match, mismatch, open_a, extend_a, open_b=None, extend_b=None):
    matrix = np.full((4, 4), float(mismatch))
    np.fill_diagonal(matrix, float(match))
    open_b = open_a if open_b is None else open_b
    extend_b = extend_a if extend_b is None else extend_b
    return tv.AlignParams(matrix, ALPHABET, float(open_a), float(extend_a), float(open_b),
                          float(extend_b))


# A gap in A that runs through a whole row crosses every lane boundary, so
# the lazy correction needs all its passes; rewarded gaps (negative costs)
# make the chain win in every lane.
GAP_RUNS = [
    pytest.param("A", "A" + "C" * 95, dna_params(5, -4, 3, 1), "global", id="run-after-match"),
    pytest.param("T", "C" * 95 + "T", dna_params(5, -4, 3, 1), "global", id="run-before-match"),
    pytest.param("GA" * 3, "G" + "C" * 60 + "A" + "T" * 33, dna_params(5, -4, 2, 0.5), "global",
                 id="runs-between-matches"),
    pytest.param("ACGT" * 6, "TTTT" * 30, dna_params(1, -1, 1, -1), "local", id="rewarded-extend"),
    pytest.param("ACGT" * 6, "GGCC" * 30, dna_params(1, -1, -2, 1), "global", id="rewarded-open"),
    pytest.param("AC" * 20, "A" + "G" * 64 + "C", dna_params(3, -1, 4, 0), "global", id="free-extend"),
]


@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("traceback", TRACEBACKS)
@pytest.mark.parametrize("a, b, params, mode", GAP_RUNS)
def test_gap_runs_across_lanes(precision, traceback, a, b, params, mode):
    assert_levels_agree(precision, mode, traceback, a, b, params, True)


def test_gap_run_path_is_the_long_run():
    """The first pair of GAP_RUNS aligns A with A and then runs one gap of 95
    columns through every lane: the path reads it back intact."""
    a, b = "A", "A" + "C" * 95
    for level, traceback in itertools.product(VECTOR_LEVELS, TRACEBACKS):
        pair = tv.SeqPairDouble(a, b, dna_params(5, -4, 3, 1), kernel=level, traceback=traceback)
        score, grad = pair.score_and_grad()
        assert score == 5 - (3 + 95)
        assert pair.aligned() == ("A" + "-" * 95, b)
        assert (grad.gap_open_a, grad.gap_extend_a) == (-1.0, -95.0)


@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("traceback", TRACEBACKS)
def test_local_without_positive_cell_is_empty(gen, precision, traceback):
    """Every substitution score negative and every gap cost at least 0: the
    empty alignment at (0, 0), score 0, no counts."""
    params = dna_params(-1, -2, 0, 0, 1, 0.5)
    for n in (0, 1, 7, 16, 33):
        a, b = gen.seq(9), gen.seq(n)
        for level in VECTOR_LEVELS:
            result = pair_result(precision, "local", traceback, level, a, b, params)
            assert result["score"] == 0.0
            assert result["coords"] == [[0, 0], [0, 0]]
            assert not result["grad"].any()


@pytest.mark.parametrize("a, coords", [
    ("GGAAGG", [[2, 4], [0, 2]]),      # ties in one row: its first column
    ("CCGGAAGG", [[0, 2], [13, 15]]),  # and CC at (2, 15): the earlier row
], ids=["same-row", "earlier-row"])
def test_local_first_best_cell_wins(a, coords):
    """Several cells share the best local score: the first in row-major order
    ends the alignment, at every level."""
    params = dna_params(2, -5, 9, 9)
    b = "AATTTTTTTTTAACCAA"
    for precision, level, traceback in itertools.product(PRECISIONS, VECTOR_LEVELS, TRACEBACKS):
        result = pair_result(precision, "local", traceback, level, a, b, params)
        assert result["score"] == 4.0
        assert result["coords"] == coords


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("traceback", TRACEBACKS)
def test_float_overflow(gen, mode, traceback):
    """Float costs and scores near the largest float: boundary gap runs and
    sums overflow to infinity the same way at every level."""
    big = 3.0e38
    cases = [
        dna_params(big, -big, big, big / 4),  # boundary runs overflow, matches reach +inf
        dna_params(big / 2, -big, 1.0, big / 3, big, big),
        dna_params(-big, -big, 1.0, 1.0, big / 2, big / 2),
    ]
    for params in cases:
        for m, n in [(5, 9), (13, 17), (3, 40)]:
            a, b = gen.seq(m), gen.seq(n)
            reference = pair_result("float", mode, traceback, "scalar_fallback", a, b, params)
            for level in VECTOR_LEVELS:
                result = pair_result("float", mode, traceback, level, a, b, params)
                assert same_score(result["score"], reference["score"]), level
                assert end_cell(result) == end_cell(reference), level


def special_params(field, value):
    params = dna_params(2, -1, 3, 1, 2, 0.5).to_dict()
    if field == "matrix":
        params["matrix"][1, 2] = value
    else:
        params[field] = value
    return tv.AlignParams(params["matrix"], ALPHABET, params["gap_open_a"], params["gap_extend_a"],
                          params["gap_open_b"], params["gap_extend_b"])


SPECIAL_COSTS = [pytest.param(field, value, id=f"{field}={value}")
                 for field in ("gap_open_a", "gap_extend_a", "gap_open_b", "gap_extend_b", "matrix")
                 for value in (math.nan, math.inf, -math.inf)]


@pytest.mark.parametrize("field, value", SPECIAL_COSTS)
@pytest.mark.parametrize("mode", MODES)
def test_nan_and_infinite_costs(gen, field, value, mode):
    """NaN or an infinity in a cost: no crash, and the scalar code's score
    (or NaN with it) and end cell at every level. NaN propagation into the
    path is not fixed, so paths are not compared."""
    params = special_params(field, value)
    for precision, traceback in itertools.product(PRECISIONS, TRACEBACKS):
        for m, n in [(6, 9), (11, 33)]:
            a, b = gen.seq(m), gen.seq(n)
            reference = pair_result(precision, mode, traceback, "scalar_fallback", a, b, params)
            for level in VECTOR_LEVELS:
                result = pair_result(precision, mode, traceback, level, a, b, params)
                assert same_score(result["score"], reference["score"]), (precision, traceback, level)
                assert end_cell(result) == end_cell(reference), (precision, traceback, level)


@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("mode", MODES)
def test_one_shot_functions_match_scalar(gen, precision, mode):
    """The one-shot score and hard gradient with an explicit kernel: the
    scalar code's bits with whole-number costs."""
    score, grad = fn("score", mode, precision, "affine"), fn("grad", mode, precision, "affine")
    params = ext_params(gen.int_params(-4, 5, 0, 3))
    for m, n in [(0, 5), (7, 0), (31, 17), (64, 65), (200, 129)]:
        a, b = gen.seq(m), gen.seq(n)
        want_score = score(a, b, params, kernel="scalar_fallback")
        want_score2, want_grad = grad(a, b, params, kernel="scalar_fallback")
        for level in VECTOR_LEVELS:
            assert score(a, b, params, kernel=level) == want_score
            got_score, got_grad = grad(a, b, params, kernel=level)
            assert got_score == want_score2 and np.array_equal(vec(got_grad), vec(want_grad))


@pytest.mark.parametrize("mode", MODES)
def test_reused_buffer_gives_fresh_results(gen, mode):
    """A batch worker reuses one buffer for all its problems: a smaller
    problem after a larger one, at every level, gives the one-shot result."""
    params = ext_params(gen.int_params())
    sizes = [(90, 140), (5, 3), (33, 17), (0, 4), (70, 1), (12, 12)]
    seqs_a = [gen.seq(m) for m, _ in sizes]
    seqs_b = [gen.seq(n) for _, n in sizes]
    one_shot = fn("grad", mode, "double", "affine")
    for level in VECTOR_LEVELS:
        aligner = tv.BatchAlignerDouble(params, mode=mode, kernel=level, n_threads=1)
        result = aligner.align(seqs_a, seqs_b)
        singles = [one_shot(a, b, params, kernel="scalar_fallback") for a, b in zip(seqs_a, seqs_b)]
        assert list(result.scores) == [score for score, _ in singles]
        # Whole-number costs: the summed path counts are exact in any order.
        assert np.array_equal(vec(result.grad), sum(vec(grad) for _, grad in singles))


# --- the score-only fill: one-shot scores and batches without gradient -------

# The one-shot score functions and a batch under grad_mode "none" need the
# score alone: at every vector level their fill keeps rolling rows only (up
# to 512 rows for global alignment, whose longer problems take the
# linear-space traceback). Its score must be the scalar fill's bits; a local
# score is the value at the end cell, so a wrong end cell shows as well.

def one_shot_scores(precision, mode, kernel, pairs, params):
    score = fn("score", mode, precision, "affine")
    return [score(a, b, params, kernel=kernel) for a, b in pairs]


def assert_score_only_matches_scalar(precision, mode, pairs, params, what=""):
    want = one_shot_scores(precision, mode, "scalar_fallback", pairs, params)
    aligner_class = {"float": tv.BatchAligner, "double": tv.BatchAlignerDouble}[precision]
    seqs_a, seqs_b = [a for a, _ in pairs], [b for _, b in pairs]
    for level in VECTOR_LEVELS:
        got = one_shot_scores(precision, mode, level, pairs, params)
        assert all(map(same_score, got, want)), (what, level, got, want)
        batch = aligner_class(params, mode=mode, grad_mode="none", kernel=level, n_threads=1)
        batch_scores = batch.align(seqs_a, seqs_b).scores.tolist()
        assert all(map(same_score, batch_scores, want)), (what, level, "batch")


@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("mode", MODES)
def test_score_only_lane_edges_match_scalar(gen, precision, mode):
    pairs = [(gen.seq(m), gen.seq(n)) for n in EDGE_LENGTHS for m in (0, 1, 6, 19)]
    pairs += [(gen.seq(m), gen.seq(n)) for m, n in [(150, 233), (40, 300), (512, 77)]]
    assert_score_only_matches_scalar(precision, mode, pairs, ext_params(gen.int_params()), "whole")
    assert_score_only_matches_scalar(precision, mode, pairs, ext_params(gen.real_params()), "real")


# With whole-number costs the score-only fill runs on int32 lanes (at every
# vector level but sse2 in float, which keeps its float lanes) as long as no
# value can pass 2^27 (double) or 2^22 (float) in magnitude: (len_a + len_b
# + 4) steps of the largest substitution magnitude plus the four costs. Costs
# scaled by `unit` put that sum just inside the bound, just outside it, and
# far outside (values near 2^33 at double, which int32 lanes could not hold;
# near 2^28 at float, past float's exact integers). Gap runs through several
# lanes and a partial last lane included.
WHOLE_LIMITS = {"float": 2 ** 22, "double": 2 ** 27}


@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("place", ["inside", "outside", "far"])
def test_score_only_whole_number_bound(gen, precision, mode, place):
    a = gen.seq(60)
    b = a[:20] + gen.seq(37) + a[20:] + "ACGT"
    per_unit = 5 + (4 + 1 + 3 + 2)  # largest |substitution| plus the four costs
    unit = WHOLE_LIMITS[precision] // ((len(a) + len(b) + 4) * per_unit)
    unit = {"inside": unit, "outside": unit + 1, "far": unit * 64}[place]
    params = dna_params(5 * unit, -4 * unit, 4 * unit, 1 * unit, 3 * unit, 2 * unit)
    assert_score_only_matches_scalar(precision, mode, [(a, b), (b, a)], params, place)


def test_score_only_float_sums_past_exact_integers():
    """Whole-number float costs whose sums pass 2^24, where float rounds,
    with a value bound under 2^25: int32 lanes would keep the exact integers
    the scalar fill rounds away, so the float route must decline them."""
    params = dna_params(-94335, -94335, 0, 1, 0, 200001)
    a, b = "A" * 100, "C" * 10
    assert (len(a) + len(b) + 4) * (94335 + 1 + 200001) < 2 ** 25
    want = one_shot_scores("float", "global", "scalar_fallback", [(a, b)], params)
    assert abs(want[0]) > 2 ** 24
    assert_score_only_matches_scalar("float", "global", [(a, b)], params, "past 2^24")


# The int32 route builds its query profile by table lookups whose form
# depends on the alphabet size (one permute, several slices, two tables,
# gathers): alphabets of 9, 17 and 33 letters reach the wider forms.
@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("k", [9, 17, 33])
def test_score_only_whole_numbers_over_large_alphabets(precision, mode, k):
    rng = np.random.default_rng(k)
    letters = "".join(chr(ord("A") + i) if i < 26 else chr(ord("a") + i - 26) for i in range(k))
    matrix = rng.integers(-6, 7, (k, k)).astype(np.float64)
    np.fill_diagonal(matrix, rng.integers(3, 9, k))
    params = tv.AlignParams(matrix, letters, 5.0, 1.0, 4.0, 2.0)
    pairs = [("".join(rng.choice(list(letters), m)), "".join(rng.choice(list(letters), n)))
             for m, n in [(1, 1), (17, 40), (64, 65), (150, 121)]]
    assert_score_only_matches_scalar(precision, mode, pairs, params, f"k={k}")


@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("a, b, params, mode", GAP_RUNS)
def test_score_only_gap_runs_across_lanes(precision, a, b, params, mode):
    assert_score_only_matches_scalar(precision, mode, [(a, b), (b, a)], params)


@pytest.mark.parametrize("mode", MODES)
def test_score_only_special_values(gen, mode):
    """NaN and infinite costs, overflowing float sums and local problems
    without a positive cell: the scalar score at every level."""
    big = 3.0e38
    cases = [special_params(field, value) for field, value in
             itertools.product(("gap_open_a", "gap_extend_a", "gap_open_b", "gap_extend_b", "matrix"),
                               (math.nan, math.inf, -math.inf))]
    cases += [dna_params(big, -big, big, big / 4), dna_params(-big, -big, 1.0, 1.0, big / 2, big / 2),
              dna_params(-1, -2, 0, 0, 1, 0.5)]
    pairs = [(gen.seq(m), gen.seq(n)) for m, n in [(6, 9), (11, 33), (3, 40), (0, 7)]]
    for precision, params in itertools.product(PRECISIONS, cases):
        assert_score_only_matches_scalar(precision, mode, pairs, params, params.to_dict())


@pytest.mark.parametrize("mode", MODES)
def test_score_only_call_leaves_nothing_behind(gen, mode):
    """A score-only call hands out the score and nothing else (a plain float;
    a batch under grad_mode "none" has an all-zero gradient), and the
    gradient call that follows on the same pair gets its own tables: the
    scalar gradient."""
    params = ext_params(gen.int_params(-4, 5, 0, 3))
    a, b = gen.seq(70), gen.seq(95)
    want = fn("grad", mode, "double", "affine")(a, b, params, kernel="scalar_fallback")
    for level in VECTOR_LEVELS:
        score = fn("score", mode, "double", "affine")(a, b, params, kernel=level)
        assert type(score) is float and score == want[0]
        batch = tv.BatchAlignerDouble(params, mode=mode, grad_mode="none", kernel=level)
        assert not vec(batch.align([a], [b]).grad).any()
        got = fn("grad", mode, "double", "affine")(a, b, params, kernel=level)
        assert got[0] == want[0] and np.array_equal(vec(got[1]), vec(want[1]))


# --- the built module: wider instruction sets only in their own units ---------

# Instructions a processor without AVX (or AVX-512) cannot run: VEX and EVEX
# encodings (mnemonics with a leading "v", the mask-register operations and
# the VEX-encoded BMI integer instructions) and any ymm, zmm or mask register.
BMI = {"andn", "bextr", "blsi", "blsmsk", "blsr", "bzhi", "mulx", "pdep", "pext", "rorx", "sarx",
       "shlx", "shrx"}
WIDE_REGISTER = re.compile(r"%(?:[yz]mm\d+|k[0-7])\b")
WIDE_UNITS = ("tavelo::simd::avx2::", "tavelo::simd::avx512::")


def needs_wider_isa(mnemonic: str, operands: str) -> bool:
    vex = mnemonic.startswith("v") and mnemonic not in ("verr", "verw")
    mask = mnemonic.startswith("k") and "%k" in operands
    return vex or mask or mnemonic in BMI or WIDE_REGISTER.search(operands) is not None


def disassembly_by_symbol() -> dict[str, list[tuple[str, str]]]:
    """(mnemonic, operands) of every instruction of the installed module,
    grouped under its demangled symbol."""
    objdump = shutil.which("objdump")
    if objdump is None:
        pytest.skip("objdump is not installed")
    listing = subprocess.run([objdump, "-d", "-C", "--no-show-raw-insn", tv.__file__],
                             capture_output=True, text=True, check=True).stdout
    symbols: dict[str, list[tuple[str, str]]] = {}
    current = symbols.setdefault("", [])
    for line in listing.splitlines():
        header = re.match(r"^[0-9a-f]+ <(.*)>:$", line)
        if header:
            current = symbols.setdefault(header.group(1), [])
            continue
        instruction = re.match(r"^\s+[0-9a-f]+:\s+(\S+)\s*(.*)$", line)
        if instruction:
            current.append((instruction.group(1), instruction.group(2)))
    if not any("tavelo::simd::" in name for name in symbols):
        pytest.skip("the module was built without its symbol table")
    return symbols


def test_wider_instruction_sets_only_in_their_units():
    """AVX, AVX2 and AVX-512 instructions appear only in functions of the
    avx2 and avx512 units, so baseline code (registration included) runs on
    any x86-64 processor; the sse2 unit's kernels are SSE2 code, and the wider
    units do use their registers."""
    symbols = disassembly_by_symbol()
    outside = sorted({name for name, code in symbols.items()
                      if not any(unit in name for unit in WIDE_UNITS)
                      and any(needs_wider_isa(*ins) for ins in code)})
    assert outside == [], outside[:10]
    sse2 = [code for name, code in symbols.items() if "tavelo::simd::sse2::" in name]
    assert sse2 and any(mnemonic in ("maxpd", "maxps") for code in sse2 for mnemonic, _ in code)
    for unit, register in (("avx2", "%ymm"), ("avx512", "%zmm")):
        code = [ins for name, ins_list in symbols.items() if f"tavelo::simd::{unit}::" in name
                for ins in ins_list]
        assert any(register in operands for _, operands in code), unit
