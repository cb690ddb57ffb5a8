"""BatchAligner and BatchAlignerDouble against the one-shot functions, which
align the same problems one at a time: scores bit for bit, hard gradients as
the exact sum of the one-shot gradients, soft gradients within rounding.
Also the independence of the results from n_threads, BatchResult, and the
argument checks with their exact messages."""

from __future__ import annotations

import gc
import math
import subprocess

import numpy as np
import pytest

import brute_force as bf
import tavelo_ext as tv
from helpers import ALPHABET, GAPS, MODES, PRECISIONS, ext_params, one_shot, vec

GRAD_MODES = ["none", "hard", "soft"]
ALIGNERS = {"float": tv.BatchAligner, "double": tv.BatchAlignerDouble}
SOFT_TOL = dict(rel=1e-12, abs=1e-12)

# Layouts of a batch: (band, whether every problem carries aligned strings).
LAYOUTS = {
    "full": (0, False),
    "negative-band-unguided": (-1, False),
    "band3-diagonal": (3, False),
    "guided-band0": (0, True),
    "guided-band2": (2, True),
}


def make_batch(gen, count: int, max_len: int, guided: bool):
    """(sequences_a, sequences_b, aligned_a, aligned_b); pairs with an empty
    side come first so that small batches include them."""
    lengths = [(0, 0), (0, 3), (4, 0)] + [
        tuple(int(x) for x in gen.rng.integers(1, max_len + 1, 2)) for _ in range(count - 3)]
    seqs_a, seqs_b, aligned_a, aligned_b = [], [], [], []
    for m, n in lengths:
        seqs_a.append(gen.seq(m))
        seqs_b.append(gen.seq(n))
        if guided:
            # Only the gap pattern of the aligned strings counts, not their letters.
            row_a, row_b = gen.aligned(m, n)
            aligned_a.append(row_a)
            aligned_b.append(row_b)
    return seqs_a, seqs_b, aligned_a, aligned_b


def expected(function, batch, params, band=0, kernel="auto"):
    """Scores and summed gradient of the batch, one one-shot call per problem."""
    seqs_a, seqs_b, aligned_a, aligned_b = batch
    scores, total = [], None
    for i, (a, b) in enumerate(zip(seqs_a, seqs_b)):
        guide = dict(aligned_a=aligned_a[i], aligned_b=aligned_b[i]) if aligned_a else {}
        result = function(a, b, params, band=band, kernel=kernel, **guide)
        if isinstance(result, float):
            scores.append(result)
            continue
        scores.append(result[0])
        total = vec(result[1]) if total is None else total + vec(result[1])
    if total is None:
        total = np.zeros(len(ALPHABET) ** 2 + 4)
    return np.array(scores), total


def run_batch(precision, params, batch, **options):
    aligner = ALIGNERS[precision](params, **options)
    result = aligner.align(*batch)
    return result.scores, vec(result.grad)


def assert_same_batch(got, want, grad_mode):
    scores, grad = got
    want_scores, want_grad = want
    assert scores.tolist() == want_scores.tolist()
    if grad_mode == "soft":
        assert grad == pytest.approx(want_grad, **SOFT_TOL)
    else:
        assert grad.tolist() == want_grad.tolist()


# --- every problem loop against the one-shot functions -------------------------


@pytest.mark.parametrize("layout", list(LAYOUTS))
@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("grad_mode", GRAD_MODES)
@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("gap_model", GAPS)
@pytest.mark.parametrize("kind", ["int", "real"])
def test_matches_one_shot(gen, kind, gap_model, mode, grad_mode, precision, layout):
    band, guided = LAYOUTS[layout]
    p = gen.int_params(gap_low=0, gap_high=3) if kind == "int" else gen.real_params()
    params = ext_params(p)
    batch = make_batch(gen, 14, 25, guided)
    want = expected(one_shot(gap_model, mode, grad_mode, precision), batch, params, band=band)
    got = run_batch(precision, params, batch, band=band, gap_model=gap_model, mode=mode,
                    grad_mode=grad_mode, n_threads=3)
    assert_same_batch(got, want, grad_mode)
    if grad_mode == "none":
        assert not got[1].any()


@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("grad_mode", ["hard", "soft"])
def test_affine_global_either_side_of_the_hirschberg_cutoff(gen, precision, grad_mode):
    """Hard: sequence A of 512 residues takes the pointers fill, 513 the
    linear-space traceback; soft runs forward-backward, which has no cutoff,
    on the same problems. The batch takes the same route as the one-shot
    function."""
    params = ext_params(gen.real_params())
    batch = ([gen.seq(512), gen.seq(513), gen.seq(600)],
             [gen.seq(500), gen.seq(520), gen.seq(580)], [], [])
    want = expected(one_shot("affine", "global", grad_mode, precision), batch, params)
    got = run_batch(precision, params, batch, gap_model="affine", grad_mode=grad_mode, n_threads=2)
    assert_same_batch(got, want, grad_mode)


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("gap_model", GAPS)
def test_soft_mode_is_the_same_at_both_precisions(gen, gap_model, mode):
    """Forward-backward runs in double at both precisions."""
    params = ext_params(gen.real_params())
    batch = make_batch(gen, 12, 30, False)
    options = dict(gap_model=gap_model, mode=mode, grad_mode="soft", n_threads=1)
    single = run_batch("float", params, batch, **options)
    double = run_batch("double", params, batch, **options)
    assert single[0].tolist() == double[0].tolist()
    assert single[1].tolist() == double[1].tolist()


@pytest.mark.parametrize("grad_mode", ["hard", "soft"])
@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("gap_model", GAPS)
def test_problems_without_a_path_add_nothing(gen, gap_model, mode, grad_mode):
    """Infinite gap costs leave global problems of unequal lengths without a
    finite path (score -inf): they add nothing, and the sum stays finite."""
    p = gen.real_params()
    params = ext_params(bf.Params(p.matrix, math.inf, math.inf, math.inf, math.inf))
    batch = (["ACGT", "ACG", "", "TTAG", "A"], ["AGT", "TCA", "G", "TAGC", ""], [], [])
    want = expected(one_shot(gap_model, mode, grad_mode, "double"), batch, params)
    got = run_batch("double", params, batch, gap_model=gap_model, mode=mode,
                    grad_mode=grad_mode, n_threads=2)
    if mode == "global":
        assert [math.isinf(s) for s in got[0]] == [True, False, True, False, True]
    assert np.isfinite(got[1]).all()
    assert_same_batch(got, want, grad_mode)


@pytest.mark.parametrize("gap_model", GAPS)
@pytest.mark.parametrize("precision", PRECISIONS)
def test_kernel_level_changes_nothing(gen, precision, gap_model):
    params = ext_params(gen.real_params())
    batch = make_batch(gen, 10, 40, False)
    results = {}
    for kernel in ["auto", "scalar_fallback", *tv.available_isa_levels()]:
        for band in (0, 4):
            results[kernel, band] = run_batch(precision, params, batch, band=band,
                                              gap_model=gap_model, kernel=kernel, n_threads=2)
    for (kernel, band), got in results.items():
        assert_same_batch(got, results["scalar_fallback", band], "hard")


# --- the number of threads ------------------------------------------------------

THREAD_COUNTS = [1, 2, 3, 8, 200, 0, -1, -(2**31)]


@pytest.mark.parametrize("grad_mode", ["hard", "soft"])
@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("gap_model", GAPS)
@pytest.mark.parametrize("precision", PRECISIONS)
def test_results_do_not_depend_on_n_threads(gen, precision, gap_model, mode, grad_mode):
    """Scores and hard gradients bit for bit, soft gradients within rounding;
    0 and negative counts (down to the smallest int32) run on the calling
    thread alone, more threads than problems run one worker per problem."""
    params = ext_params(gen.real_params())
    batch = make_batch(gen, 40, 60, False)
    options = dict(gap_model=gap_model, mode=mode, grad_mode=grad_mode)
    reference = run_batch(precision, params, batch, n_threads=1, **options)
    for n_threads in THREAD_COUNTS:
        got = run_batch(precision, params, batch, n_threads=n_threads, **options)
        assert_same_batch(got, reference, grad_mode)


@pytest.mark.parametrize("n_threads", [1, 4, -3])
@pytest.mark.parametrize("precision", PRECISIONS)
def test_empty_batch(precision, n_threads):
    params = tv.AlignParams(np.eye(4), ALPHABET, 1.0, 1.0, 1.0, 1.0)
    result = ALIGNERS[precision](params, n_threads=n_threads).align([], [])
    assert result.scores.shape == (0,)
    assert result.scores.dtype == np.float64
    assert result.grad.to_dict()["alphabet"] == ALPHABET
    assert not vec(result.grad).any()


# --- BatchResult and the aligner's own parameters -------------------------------


def linear_aligner(**options):
    params = tv.AlignParams(np.eye(4) * 2 - 1, ALPHABET, 0.0, 1.0, 0.0, 1.0)
    return params, tv.BatchAlignerDouble(params, gap_model="linear", **options)


def test_scores_are_a_fresh_copy_on_each_read():
    _, aligner = linear_aligner()
    result = aligner.align(["ACGT", "AC"], ["ACT", "AC"])
    first, second = result.scores, result.scores
    assert first is not second
    assert first.tolist() == second.tolist() == [2.0, 2.0]
    first[0] = 99.0
    assert result.scores.tolist() == [2.0, 2.0]


def test_grad_refers_into_the_result_and_keeps_it_alive():
    _, aligner = linear_aligner()
    grad = aligner.align(["ACGT"], ["ACT"]).grad  # the result has no other reference
    gc.collect()
    assert grad.gap_extend_b == -1.0
    grad.gap_open_a = 7.5
    grad += grad
    result = aligner.align(["ACGT"], ["ACT"])
    result.grad.gap_open_a = 7.5
    assert result.grad.gap_open_a == 7.5
    assert grad.gap_open_a == 15.0 and grad.gap_extend_b == -2.0


def test_aligner_keeps_its_own_copy_of_params():
    params, aligner = linear_aligner()
    before = aligner.align(["ACGT"], ["ACT"]).scores.tolist()
    params.gap_extend_b = 100.0
    del params
    gc.collect()
    assert aligner.align(["ACGT"], ["ACT"]).scores.tolist() == before


def test_only_aligned_b_given_means_no_guides(gen):
    _, aligner = linear_aligner()
    batch = make_batch(gen, 6, 20, False)[:2]
    plain = aligner.align(*batch)
    ignored = aligner.align(*batch, aligned_b=["garbage"])
    assert plain.scores.tolist() == ignored.scores.tolist()


def test_arguments_by_keyword(gen):
    _, aligner = linear_aligner()
    a, b = ["ACGT", "GG"], ["AGT", "G"]
    by_keyword = aligner.align(aligned_b=[], sequences_b=b, sequences_a=a, aligned_a=[])
    assert by_keyword.scores.tolist() == aligner.align(a, b).scores.tolist()


# --- argument checks and worker errors ------------------------------------------


@pytest.mark.parametrize("options, message", [
    (dict(gap_model="Affine", mode="sideways"),
     'tavelo: unknown gap_model "Affine" (expected "linear" or "affine")'),
    (dict(mode="sideways", grad_mode="x"),
     'tavelo: unknown mode "sideways" (expected "global" or "local")'),
    (dict(grad_mode="x", kernel="AVX2"),
     'tavelo: unknown grad_mode "x" (expected "hard", "soft" or "none")'),
    (dict(kernel="AVX2"),
     'tavelo: unknown backend "AVX2" \u2014 expected "auto", "scalar_fallback", "sse2", '
     '"avx2", "avx512" or "neon"'),
    (dict(kernel="neon"),
     'tavelo: backend "neon" is not available on this CPU \u2014 expected "scalar_fallback", '
     '"auto", or a simd level this CPU runs (see available_isa_levels())'),
], ids=["gap_model-first", "mode", "grad_mode", "unknown-kernel", "unavailable-kernel"])
@pytest.mark.parametrize("precision", PRECISIONS)
def test_constructor_option_errors(precision, options, message):
    params = tv.AlignParams(np.eye(4), ALPHABET)
    with pytest.raises(ValueError) as error:
        ALIGNERS[precision](params, **options)
    assert str(error.value) == message


@pytest.mark.parametrize("arguments, message", [
    ((["A", "C"], ["A"]), "sequences_a and sequences_b must have the same length"),
    ((["A", "C"], ["A", "C"], ["A"], ["A", "C"]),
     "aligned_a and aligned_b must have the same length as sequences"),
    ((["A", "C"], ["A", "C"], ["A", "C"], ["A"]),
     "aligned_a and aligned_b must have the same length as sequences"),
    ((["A", "C"], ["A", "C"], ["A", "C"], ["A", "C-"]), "aligned strings must have equal length"),
    ((["A", "C"], ["A", "C"], ["A", "C-"], ["A", "A-"]),
     "aligned strings have a column with two gaps"),
    ((["A", "CG"], ["A", "C"], ["A", "CG-"], ["A", "C--"]),
     "aligned strings have a column with two gaps"),
    ((["A", "CG"], ["A", "C"], ["A", "C"], ["A", "C"]),
     "tavelo: guide_j has 2 entries, but sequence A of length 2 needs 3 (do the aligned "
     "strings spell the input sequences?)"),
    ((["A", "CG"], ["A", "C"], ["A", ""], ["A", ""]),
     "tavelo: guide_j has 1 entries, but sequence A of length 2 needs 3 (do the aligned "
     "strings spell the input sequences?)"),
    ((["A", "CG"], ["A", ""], ["A", "CG"], ["A", "TT"]),
     "tavelo: guide_j[1] = 1 is outside [0, 0] for sequence B of length 0"),
], ids=["sequence-lists", "aligned_a-short", "aligned_b-short", "aligned-pair-lengths",
        "two-gaps", "two-gaps-later", "guide-size", "empty-aligned-pair", "guide-range"])
@pytest.mark.parametrize("precision", PRECISIONS)
def test_align_argument_errors(precision, arguments, message):
    params = tv.AlignParams(np.eye(4), ALPHABET, 1.0, 1.0, 1.0, 1.0)
    aligner = ALIGNERS[precision](params, gap_model="linear", n_threads=2)
    with pytest.raises(ValueError) as error:
        aligner.align(*arguments)
    assert str(error.value) == message


@pytest.mark.parametrize("band", [-1, -(2**31)])
@pytest.mark.parametrize("n_threads", [1, 4])
def test_negative_band(gen, band, n_threads):
    """Full DP without guides; refused with guides."""
    params = ext_params(gen.real_params())
    batch = make_batch(gen, 8, 20, True)
    aligner = tv.BatchAligner(params, band=band, gap_model="linear", n_threads=n_threads)
    full = tv.BatchAligner(params, band=0, gap_model="linear", n_threads=n_threads)
    assert aligner.align(*batch[:2]).scores.tolist() == full.align(*batch[:2]).scores.tolist()
    with pytest.raises(ValueError) as error:
        aligner.align(*batch)
    assert str(error.value) == f"tavelo: band must be >= 0, got {band}"


@pytest.mark.parametrize("n_threads", [1, 3, 8])
@pytest.mark.parametrize("bad, tag, position, shown", [
    (7, "b", 3, "Z"),
    (0, "a", 0, "n"),
    (19, "a", 5, "\\xc3"),  # the first byte of a two-byte UTF-8 character
], ids=["pair7-b", "pair0-a", "pair19-non-ascii"])
@pytest.mark.parametrize("precision", PRECISIONS)
def test_bad_character_names_its_pair(gen, precision, bad, tag, position, shown, n_threads):
    params = ext_params(gen.real_params())
    seqs_a, seqs_b, _, _ = make_batch(gen, 20, 30, False)
    seqs_a = [s + "ACGTAC" for s in seqs_a]
    seqs_b = [s + "ACGTAC" for s in seqs_b]
    target = seqs_a if tag == "a" else seqs_b
    char = {"Z": "Z", "n": "n", "\\xc3": "\u00e9"}[shown]
    target[bad] = target[bad][:position] + char + target[bad][position + 1:]
    if tag == "a":  # a bad character of sequence b is reported after those of a
        seqs_b[bad] = "Q" + seqs_b[bad]
    aligner = ALIGNERS[precision](params, gap_model="linear", n_threads=n_threads)
    with pytest.raises(ValueError) as error:
        aligner.align(seqs_a, seqs_b)
    assert str(error.value) == (f"tavelo: pair {bad}, sequence {tag}: character '{shown}' at "
                                f"position {position} is not in alphabet \"ACGT\"")
    # The aligner is unchanged by the failure.
    def fixed(seqs):
        return [s.lstrip("Q").replace("\u00e9", "A").replace("Z", "A").replace("n", "A")
                for s in seqs]
    assert aligner.align(fixed(seqs_a), fixed(seqs_b)).scores.shape == (20,)


def test_first_error_of_several_workers(gen):
    """Every problem fails: one of the workers' errors is raised, after all
    workers have ended (an unjoined thread would abort the process)."""
    params = ext_params(gen.real_params())
    seqs = ["ACGTX" * 40] * 64
    aligner = tv.BatchAlignerDouble(params, gap_model="linear", n_threads=8)
    for _ in range(20):
        with pytest.raises(ValueError) as error:
            aligner.align(seqs, seqs)
        assert str(error.value).startswith("tavelo: pair ")
        assert str(error.value).endswith(
            ", sequence a: character 'X' at position 4 is not in alphabet \"ACGT\"")


def test_wrong_argument_types():
    params = tv.AlignParams(np.eye(4), ALPHABET)
    with pytest.raises(TypeError):
        tv.BatchAligner(params, band=2.0)
    with pytest.raises(TypeError):
        tv.BatchAligner(None)
    with pytest.raises(TypeError):
        tv.BatchAligner(params).align(["A"], "A")
    with pytest.raises(TypeError):
        tv.BatchResult()


def test_worker_pool_program(cpp_build):
    """The pool's worker counts, its rethrow after the join and its refused
    threads, and the mixed-guide checks that only the C++ interface reaches."""
    done = subprocess.run([str(cpp_build / "test_batch_aligner")], capture_output=True,
                          text=True, timeout=600)
    assert done.returncode == 0, done.stderr
