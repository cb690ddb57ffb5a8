"""Threaded pair batches SeqPairBatch / SeqPairBatchDouble: the default thread
count, construction and settings, pair management (add, add_many, indexing,
set_params, the duplicate guard), the keep-alive references that let pairs
and parameters outlive every other reference, the per-pair operations on
worker threads (against independently built pairs, with sums that do not
depend on the thread count), and the cached results: scores, gradient sums,
weighted sums in a fixed order, and all gradients as arrays."""

from __future__ import annotations

import itertools
import math
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import tavelo_ext as tv
from helpers import ALPHABET, GAPS, MODES, ext_params, vec

BATCHES = {"float": tv.SeqPairBatch, "double": tv.SeqPairBatchDouble}
PAIRS = {"float": tv.SeqPair, "double": tv.SeqPairDouble}
PRECISIONS = list(BATCHES)

EMPTY = "tavelo: empty batch has no alphabet"
INDEX = "SeqPairBatch index out of range"
OWN_BUF = ("tavelo: own DP buffer not allocated; call alloc_buf() before compute_viterbi() / "
           "compute_forward_back()")
NOT_ALIGNED = "tavelo: call align_full() before realign_banded()"
NEVER_ALIGNED = "tavelo: call align_full() or realign_banded() first"
NO_SCORE = "tavelo: score not valid; call align_full() or realign_banded() first"
NO_GRAD = "tavelo: gradient not computed; call compute_grad() first"
DROPPED = "tavelo: DP tables have been dropped; call align_full() or realign_banded() first"
GRAD_NONE = "tavelo: grad_mode is None; construct with Hard or Soft to enable gradients"
THREAD_COUNTS = [1, 2, 7, 64]
# Every gap model, mode, gradient mode and precision, with readable ids.
COMBOS = [
    pytest.param(gap, mode, grad_mode, precision, id=f"{gap}-{mode}-{grad_mode}-{precision}")
    for gap, mode, grad_mode, precision in itertools.product(GAPS, MODES, ["hard", "soft", "none"],
                                                             PRECISIONS)
]


def dna_params(match=1.0, mismatch=-1.0, open_=1.0, extend=0.5, alphabet=ALPHABET):
    k = len(alphabet)
    matrix = np.full((k, k), mismatch) + np.eye(k) * (match - mismatch)
    return tv.AlignParams(matrix, alphabet, open_, extend, open_, extend)


def duplicate_message(i: int, j: int) -> str:
    return (f"tavelo: the same SeqPair is in this batch more than once (at indices {i} and {j}); "
            "workers would align it concurrently.  Add each pair once.")


def flags(pair) -> tuple[bool, bool, bool, bool]:
    return pair.path_valid, pair.score_valid, pair.grad_valid, pair.dp_valid


def random_lists(gen, n: int, low: int = 0, high: int = 40) -> tuple[list[str], list[str]]:
    """n pairs of random sequences with lengths in [low, high)."""
    lengths = gen.rng.integers(low, high, (n, 2))
    return [gen.seq(int(m)) for m, _ in lengths], [gen.seq(int(k)) for _, k in lengths]


def left_to_right(values) -> float:
    total = 0.0
    for value in values:
        total += value
    return total


def grad_rows(batch) -> np.ndarray:
    """Every pair's gradient from its own object, one row per pair in the
    layout of vec()."""
    return np.array([vec(batch[i].grad) for i in range(len(batch))])


def run_isolated(code: str) -> None:
    """Runs a lifetime scenario in a fresh interpreter: a freed object there
    cannot corrupt this test session, and a crash shows as a failure."""
    prelude = textwrap.dedent("""\
        import gc
        import numpy as np
        import tavelo_ext as tv

        def params(match, open_=1.0, alphabet="ACGT"):
            k = len(alphabet)
            matrix = np.full((k, k), -1.0) + np.eye(k) * (match + 1.0)
            return tv.AlignParams(matrix, alphabet, open_, 0.5, open_, 0.5)

        def churn():
            # Reuse freed memory, so a dangling pointer reads garbage.
            gc.collect()
            return [params(-7.0, 9.0) for _ in range(200)]

        def reference(cls, a, b, p):
            pair = cls(a, b, p)
            pair.alloc_dp()
            pair.align_full()
            return pair.score
        """)
    done = subprocess.run([sys.executable, "-c", prelude + textwrap.dedent(code)],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr


# --- default thread count ---------------------------------------------------------


def sysfs_core_count() -> int:
    """Distinct (package, core) pairs of the logical processors 0 .. H - 1."""
    cores = set()
    for cpu in range(os.cpu_count() or 0):
        base = f"/sys/devices/system/cpu/cpu{cpu}/topology/"
        try:
            with open(base + "physical_package_id") as package, open(base + "core_id") as core:
                cores.add((int(package.read()), int(core.read())))
        except (OSError, ValueError):
            continue
    return len(cores)


def test_core_count_program(cpp_build):
    """Made-up topology trees: SMT siblings, two packages, unreadable files,
    processors beyond the count, the fall-backs, concurrent first calls."""
    done = subprocess.run([str(cpp_build / "test_core_count")], capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr


def test_seq_pair_batch_program(cpp_build):
    """The change counter and duplicate mark, the move of a batch, the
    release of replaced parameter references on the calling thread, and the
    alphabet checks of the gradient sums."""
    done = subprocess.run([str(cpp_build / "test_seq_pair_batch")], capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr


@pytest.mark.parametrize("precision", PRECISIONS)
def test_default_thread_count(precision):
    expected = sysfs_core_count() or os.cpu_count() or 1
    cls = BATCHES[precision]
    assert cls().n_threads == expected
    assert cls(0).n_threads == expected
    assert cls(n_threads=-3).n_threads == expected
    assert cls(n_threads=7).n_threads == 7
    assert cls(1000).n_threads == 1000


# --- construction and settings ----------------------------------------------------


@pytest.mark.parametrize("precision", PRECISIONS)
def test_new_batch(precision):
    batch = BATCHES[precision]()
    assert len(batch) == 0
    assert (batch.schedule, batch.fill, batch.hb_cutoff, batch.traceback, batch.profile) == (
        "dynamic", "striped", 512, "auto", False)
    assert (batch.reserve_frac, batch.long_cost_ratio, batch.weight_lo, batch.weight_hi) == (
        0.0, 1.0, 500.0, 1700.0)
    with pytest.raises(RuntimeError) as info:
        batch.alphabet
    assert str(info.value) == EMPTY


@pytest.mark.parametrize("precision", PRECISIONS)
def test_constructor_traceback(precision):
    cls = BATCHES[precision]
    for word in ("auto", "pointers", "scores", "hirschberg", "hirschberg_pmax"):
        assert cls(traceback=word).traceback == word
    with pytest.raises(ValueError) as info:
        cls(traceback="fast")
    assert str(info.value) == ('tavelo: unknown traceback "fast" (expected "auto", "pointers", '
                               '"scores", "hirschberg" or "hirschberg_pmax")')
    for args, kwargs in [((2**31,), {}), ((), {"traceback": 5}), (("2",), {})]:
        with pytest.raises(TypeError):
            cls(*args, **kwargs)


@pytest.mark.parametrize("precision", PRECISIONS)
def test_setting_refusals_change_nothing(precision):
    batch = BATCHES[precision]()
    batch.schedule = "sorted"
    with pytest.raises(ValueError) as info:
        batch.schedule = "Sorted"
    assert str(info.value) == 'tavelo: unknown schedule "Sorted" (expected "dynamic" or "sorted")'
    assert batch.schedule == "sorted"
    batch.schedule = "dynamic"
    assert batch.schedule == "dynamic"

    for bad in (0, -4):
        with pytest.raises(ValueError) as info:
            batch.hb_cutoff = bad
        assert str(info.value) == "tavelo: hb_cutoff must be >= 1"
        assert batch.hb_cutoff == 512
    with pytest.raises(TypeError):
        batch.hb_cutoff = 2**31
    batch.hb_cutoff = 1
    assert batch.hb_cutoff == 1

    with pytest.raises(ValueError) as info:
        batch.fill = "Striped"
    assert str(info.value) == ('tavelo: unknown fill "Striped" '
                               '(expected "striped", "rowwise" or "interpair")')
    assert batch.fill == "striped"

    with pytest.raises(TypeError):
        batch.profile = 1
    batch.profile = True
    assert batch.profile is True

    for name, value in [("reserve_frac", 2.5), ("long_cost_ratio", -1.0), ("weight_lo", 3000.0),
                        ("weight_hi", -0.5)]:
        setattr(batch, name, value)
        assert getattr(batch, name) == value
    for name, value in [("n_threads", 4), ("traceback", "auto"), ("alphabet", "ACGT")]:
        with pytest.raises(AttributeError):
            setattr(batch, name, value)


@pytest.mark.parametrize("precision", PRECISIONS)
def test_fill_reaches_every_pair(precision):
    batch = BATCHES[precision]()
    own = PAIRS[precision]("ACGT", "AGT", dna_params())
    batch.add(own)
    batch.add_many(["AC", "GT"], ["A", "GGT"], dna_params())
    batch.fill = "rowwise"
    assert [batch[i].fill for i in range(3)] == ["rowwise"] * 3
    batch.fill = "interpair"
    assert batch.fill == "interpair"
    assert [batch[i].fill for i in range(3)] == ["striped"] * 3
    batch.fill = "rowwise"
    batch.add_many(["A"], ["C"], dna_params())
    assert batch[3].fill == "rowwise"


# --- add_many ---------------------------------------------------------------------


@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("n_threads", [1, 3])
def test_add_many_appends_in_input_order(gen, precision, n_threads):
    batch = BATCHES[precision](n_threads)
    p = dna_params()
    first = [PAIRS[precision](gen.seq(5), gen.seq(6), p) for _ in range(2)]
    for pair in first:
        batch.add(pair)
    seqs_a = [gen.seq(int(n)) for n in gen.rng.integers(0, 30, 40)]
    seqs_b = [gen.seq(int(n)) for n in gen.rng.integers(0, 30, 40)]
    batch.add_many(seqs_a, seqs_b, p)
    assert len(batch) == 42
    assert batch[0] is first[0] and batch[1] is first[1]
    assert [(batch[i].seq_a, batch[i].seq_b) for i in range(2, 42)] == list(zip(seqs_a, seqs_b))
    assert batch._owned_params == [p]


@pytest.mark.parametrize("precision", PRECISIONS)
def test_add_many_applies_the_batch_settings(precision):
    batch = BATCHES[precision](traceback="pointers")
    own = PAIRS[precision]("ACGT", "AGT", dna_params(), traceback="scores")
    batch.add(own)
    batch.hb_cutoff = 100
    batch.fill = "rowwise"
    own.fill = "striped"
    batch.add_many(["ACG", "T"], ["AG", "TT"], dna_params(), gap_model="linear", mode="local")
    assert [(batch[i].hb_cutoff, batch[i].fill, batch[i].traceback) for i in (1, 2)] == [
        (100, "rowwise", "pointers")] * 2
    assert (own.hb_cutoff, own.fill, own.traceback) == (512, "striped", "scores")


@pytest.mark.parametrize("precision, gap, mode, expected", [
    ("float", "affine", "global", "hirschberg_pmax"),
    ("double", "affine", "global", "hirschberg"),
    ("float", "affine", "local", "pointers"),
    ("double", "linear", "global", "pointers"),
])
def test_add_many_resolves_auto_per_pair(precision, gap, mode, expected):
    batch = BATCHES[precision]()
    batch.add_many(["ACG"], ["AG"], dna_params(), gap_model=gap, mode=mode)
    assert batch.traceback == "auto"
    assert batch[0].traceback == expected


@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("kwargs, error, message", [
    ({"gap_model": "Affine", "mode": "both", "grad_mode": "x", "kernel": "y"}, ValueError,
     'tavelo: unknown gap_model "Affine" (expected "linear" or "affine")'),
    ({"mode": "both", "grad_mode": "x", "kernel": "y"}, ValueError,
     'tavelo: unknown mode "both" (expected "global" or "local")'),
    ({"grad_mode": "x", "kernel": "y"}, ValueError,
     'tavelo: unknown grad_mode "x" (expected "hard", "soft" or "none")'),
    ({"kernel": "y"}, ValueError, None),
], ids=["gap_model", "mode", "grad_mode", "kernel"])
def test_add_many_option_errors_in_order(precision, kwargs, error, message):
    batch = BATCHES[precision]()
    with pytest.raises(error) as info:
        batch.add_many(["AC"], ["AG"], dna_params(), **kwargs)
    if message is not None:
        assert str(info.value) == message
    assert len(batch) == 0 and "_owned_params" not in batch.__dict__


@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("n_threads", [1, 4])
def test_add_many_failures_leave_the_batch_unchanged(precision, n_threads):
    batch = BATCHES[precision](n_threads)
    p = dna_params()
    batch.add_many(["AC"], ["AG"], p)
    with pytest.raises(ValueError) as info:
        batch.add_many(["AC", "G"], ["A"], p)
    assert str(info.value) == ("tavelo: add_many() needs seqs_a and seqs_b of equal length "
                               "(got 2 and 1)")
    with pytest.raises(ValueError) as info:
        batch.add_many(["ACGT"] * 20 + ["ACXT"] + ["GG"] * 20, ["AC"] * 41, p)
    assert "'X'" in str(info.value)
    rna = dna_params(alphabet="ACGU")
    for seqs in ([], ["AC"]):
        with pytest.raises(ValueError) as info:
            batch.add_many(seqs, seqs, rna)
        assert str(info.value) == ('tavelo: SeqPair over alphabet "ACGU" cannot join a batch over '
                                   'alphabet "ACGT"')
    with pytest.raises(RuntimeError):
        batch.add_many(["AC"], ["AG"], "not params")
    with pytest.raises(TypeError):
        batch.add_many("AC", "AG", p)  # a str is not taken as a sequence of str
    assert len(batch) == 1 and batch._owned_params == [p]


@pytest.mark.parametrize("precision", PRECISIONS)
def test_add_many_with_empty_lists(precision):
    batch = BATCHES[precision]()
    p, q = dna_params(), dna_params(alphabet="ACGU")
    batch.add_many([], [], q)
    assert len(batch) == 0 and batch._owned_params == [q]
    batch.add_many(["A"], ["A"], p)
    batch.add_many((), (), p)
    assert len(batch) == 1 and batch._owned_params == [q, p, p]


class FreshStrings:
    """A sequence that builds a new string on every access: nothing but the
    call's own conversion holds the strings it hands out."""

    def __init__(self, seqs):
        self.seqs = seqs

    def __len__(self):
        return len(self.seqs)

    def __getitem__(self, i):
        if i >= len(self.seqs):
            raise IndexError(i)
        return "".join(list(self.seqs[i]))


@pytest.mark.parametrize("precision", PRECISIONS)
def test_add_many_copies_the_strings(gen, precision):
    seqs_a = [gen.seq(300) for _ in range(30)]
    seqs_b = [gen.seq(250) for _ in range(30)]
    batch = BATCHES[precision](4)
    batch.add_many(FreshStrings(seqs_a), FreshStrings(seqs_b), dna_params())
    assert [(batch[i].seq_a, batch[i].seq_b) for i in range(30)] == list(zip(seqs_a, seqs_b))


# --- add and indexing -------------------------------------------------------------


@pytest.mark.parametrize("precision", PRECISIONS)
def test_add_refusals_change_nothing(precision):
    other = "double" if precision == "float" else "float"
    batch = BATCHES[precision]()
    for wrong in (PAIRS[other]("AC", "AG", dna_params()), dna_params(), "AC"):
        with pytest.raises(RuntimeError):
            batch.add(wrong)
    with pytest.raises(TypeError):
        batch.add(None)
    assert len(batch) == 0 and "_keepalive" not in batch.__dict__
    first = PAIRS[precision]("AC", "AG", dna_params(alphabet="ACGU"))  # an empty batch takes any
    batch.add(first)
    with pytest.raises(ValueError) as info:
        batch.add(PAIRS[precision]("AC", "AG", dna_params()))
    assert str(info.value) == ('tavelo: SeqPair over alphabet "ACGT" cannot join a batch over '
                               'alphabet "ACGU"')
    assert len(batch) == 1 and batch._keepalive == [first] and batch.alphabet == "ACGU"


@pytest.mark.parametrize("precision", PRECISIONS)
def test_indexing(precision):
    batch = BATCHES[precision]()
    with pytest.raises(IndexError) as info:
        batch[0]
    assert str(info.value) == INDEX
    own = PAIRS[precision]("ACGT", "AGT", dna_params())
    batch.add(own)
    batch.add_many(["AC", "GGT"], ["A", "T"], dna_params())
    assert batch[0] is own and batch[-3] is own
    assert batch[-1].seq_a == "GGT" and batch[2].seq_a == "GGT"
    for bad in (3, -4, 2**31 - 1, -2**31):
        with pytest.raises(IndexError) as info:
            batch[bad]
        assert str(info.value) == INDEX
    with pytest.raises(TypeError):
        batch[2**31]


@pytest.mark.parametrize("precision", PRECISIONS)
def test_wrappers_of_owned_pairs(precision):
    batch = BATCHES[precision]()
    batch.add_many(["AC", "GGT"], ["A", "T"], dna_params())
    first = batch[1]
    assert batch[1] is first and batch[-1] is first
    assert first._owner is batch
    assert batch[0] is not first and batch[0]._owner is batch
    first.tag = "first wrapper"
    del first
    fresh = batch[1]
    assert not hasattr(fresh, "tag") and fresh._owner is batch


# --- the duplicate guard ----------------------------------------------------------


@pytest.mark.parametrize("precision", PRECISIONS)
def test_duplicate_pairs_are_refused_before_any_work(precision):
    batch = BATCHES[precision]()
    pair = PAIRS[precision]("ACGT", "AGT", dna_params())
    pair.alloc_dp()
    pair.align_full()
    batch.add(pair)
    batch.add(pair)
    assert batch._keepalive == [pair, pair]
    before = flags(pair)
    for action in (lambda: batch.set_params(dna_params(2.0)),
                   lambda: batch.add_many(["A"], ["A"], dna_params()),
                   batch.alloc_dp, batch.align_full, lambda: batch.realign_banded(3), batch.drop_dp,
                   batch.compute_grad):
        with pytest.raises(ValueError) as info:
            action()
        assert str(info.value) == duplicate_message(0, 1)
    assert flags(pair) == before and len(batch) == 2


@pytest.mark.parametrize("precision", PRECISIONS)
def test_duplicate_reported_is_the_lowest_address(precision):
    # Pairs made from Python hold their C++ object at a fixed offset inside
    # the Python object, so the order of id() is the order of the addresses.
    x, y = (PAIRS[precision]("AC", "AG", dna_params()) for _ in range(2))
    batch = BATCHES[precision]()
    for pair in (x, y, y, x):
        batch.add(pair)
    with pytest.raises(ValueError) as info:
        batch.set_params(dna_params())
    assert str(info.value) == (duplicate_message(0, 3) if id(x) < id(y) else duplicate_message(1, 2))


# --- set_params -------------------------------------------------------------------


@pytest.mark.parametrize("precision", PRECISIONS)
def test_set_params_on_an_empty_batch(precision):
    batch = BATCHES[precision]()
    q = dna_params(alphabet="ACGU")
    batch.set_params(q)
    assert batch._params_cell == [q] and len(batch) == 0


@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("n_threads", [1, 3])
def test_set_params_repoints_every_pair(gen, precision, n_threads):
    p, q = ext_params(gen.real_params()), ext_params(gen.real_params())
    batch = BATCHES[precision](n_threads)
    own = PAIRS[precision](gen.seq(20), gen.seq(25), p)
    batch.add(own)
    batch.add_many([gen.seq(15) for _ in range(5)], [gen.seq(18) for _ in range(5)], p)
    for i in range(0, 6, 2):  # some pairs aligned, some not
        batch[i].score_and_grad()
    before = [(flags(batch[i]), batch[i].guide_j) for i in range(6)]
    batch.set_params(q)
    assert batch._params_cell == [q]
    for i in range(6):
        path_valid, guide = before[i][0][0], before[i][1]
        assert flags(batch[i]) == (path_valid, False, False, False)
        assert batch[i].guide_j == guide
        pair = batch[i]
        fresh = PAIRS[precision](pair.seq_a, pair.seq_b, q)
        assert pair.score_and_grad()[0] == fresh.score_and_grad()[0]


@pytest.mark.parametrize("precision", PRECISIONS)
def test_set_params_refusal_changes_nothing(precision):
    batch = BATCHES[precision]()
    p = dna_params()
    batch.add_many(["ACGT"], ["AGT"], p)
    batch.set_params(p)
    batch[0].score_and_grad()
    before = flags(batch[0])
    with pytest.raises(ValueError) as info:
        batch.set_params(dna_params(alphabet="ACGU"))
    assert str(info.value) == ('tavelo: set_params() cannot change the alphabet ("ACGT" -> "ACGU"); '
                               'construct new pairs instead')
    with pytest.raises(RuntimeError):
        batch.set_params("not params")
    assert flags(batch[0]) == before and batch._params_cell == [p]


@pytest.mark.parametrize("precision", PRECISIONS)
def test_set_params_releases_the_parameters_it_replaces(precision):
    p, q, r = dna_params(), dna_params(2.0), dna_params(3.0)
    batch = BATCHES[precision](2)
    batch.add_many(["AC"] * 5000, ["AG"] * 5000, p)  # two blocks of pairs
    base_q, base_r = sys.getrefcount(q), sys.getrefcount(r)
    batch.set_params(q)
    assert sys.getrefcount(q) > base_q
    batch.set_params(r)
    assert sys.getrefcount(q) == base_q and sys.getrefcount(r) > base_r
    del batch
    assert sys.getrefcount(r) == base_r


# --- lifetimes (each in its own interpreter) ----------------------------------------


LIFETIMES = {
    "wrapper-keeps-batch": """
        batch = tv.{batch}()
        batch.add_many(["ACGTTGCA", "GATTACA"], ["AGTTGGCA", "GATACA"], params(1.0))
        wrapper = batch[1]
        del batch
        junk = churn()
        wrapper.alloc_dp()
        wrapper.align_full()
        assert wrapper.score == reference(tv.{pair}, "GATTACA", "GATACA", params(1.0))
        """,
    "batch-keeps-added-pair": """
        batch = tv.{batch}()
        batch.add(tv.{pair}("ACGTTGCA", "AGTTGGCA", params(1.0)))
        junk = churn()
        pair = batch[0]
        pair.alloc_dp()
        pair.align_full()
        assert pair.score == reference(tv.{pair}, "ACGTTGCA", "AGTTGGCA", params(1.0))
        """,
    "add-many-keeps-params": """
        batch = tv.{batch}()
        batch.add_many(["ACGTTGCA"], ["AGTTGGCA"], params(2.0))
        junk = churn()
        batch[0].alloc_dp()
        batch[0].align_full()
        assert batch[0].score == reference(tv.{pair}, "ACGTTGCA", "AGTTGGCA", params(2.0))
        """,
    "added-pair-keeps-batch-params": """
        pair = tv.{pair}("ACGTTGCA", "AGTTGGCA", params(1.0))
        batch = tv.{batch}()
        batch.add(pair)
        batch.set_params(params(3.0))
        del batch
        junk = churn()
        pair.alloc_dp()
        pair.align_full()
        assert pair.score == reference(tv.{pair}, "ACGTTGCA", "AGTTGGCA", params(3.0))
        """,
    "wrapper-set-params": """
        batch = tv.{batch}()
        batch.add_many(["ACGTTGCA"], ["AGTTGGCA"], params(1.0))
        batch[0].set_params(params(4.0))
        junk = churn()
        batch[0].alloc_dp()
        batch[0].align_full()
        assert batch[0].score == reference(tv.{pair}, "ACGTTGCA", "AGTTGGCA", params(4.0))
        """,
    "owned-pair-in-another-batch": """
        owner = tv.{batch}()
        owner.add_many(["ACGTTGCA"], ["AGTTGGCA"], params(1.0))
        other = tv.{batch}()
        other.add(owner[0])
        other.set_params(params(5.0))
        del other
        junk = churn()
        owner[0].alloc_dp()
        owner[0].align_full()
        assert owner[0].score == reference(tv.{pair}, "ACGTTGCA", "AGTTGGCA", params(5.0))
        """,
}


@pytest.mark.parametrize("scenario", list(LIFETIMES))
def test_lifetimes(scenario):
    code = "".join(textwrap.dedent(LIFETIMES[scenario]).format(batch=BATCHES[precision].__name__,
                                                               pair=PAIRS[precision].__name__)
                   for precision in PRECISIONS)
    run_isolated(code)


# --- per-pair operations ----------------------------------------------------------


@pytest.mark.parametrize("precision", PRECISIONS)
def test_operations_on_an_empty_batch(precision):
    batch = BATCHES[precision](4)
    assert batch.alloc_dp() is None and batch.drop_dp() is None
    # Each total is +0.0, sign included (no pair to check the band -1).
    totals = [batch.align_full(), batch.realign_banded(5), batch.realign_banded(-1)]
    assert [(total, math.copysign(1.0, total)) for total in totals] == [(0.0, 1.0)] * 3


@pytest.mark.parametrize("gap, mode, grad_mode, precision", COMBOS)
def test_align_full_and_realign_banded_match_single_pairs(gen, gap, mode, grad_mode, precision):
    p = ext_params(gen.real_params())
    seqs_a, seqs_b = random_lists(gen, 12)
    options = dict(gap_model=gap, mode=mode, grad_mode=grad_mode)
    singles = [PAIRS[precision](a, b, p, **options) for a, b in zip(seqs_a, seqs_b)]
    for single in singles:
        single.alloc_dp()
        single.align_full()
    full = [single.score for single in singles]
    aligned = [single.aligned() for single in singles]
    for single in singles:
        single.realign_banded(3)
    banded = [single.score for single in singles]

    sums = set()
    for n_threads in THREAD_COUNTS:
        batch = BATCHES[precision](n_threads)
        batch.add_many(seqs_a, seqs_b, p, **options)
        batch.alloc_dp()
        total = batch.align_full()
        assert [batch[i].score for i in range(12)] == full
        assert [batch[i].aligned() for i in range(12)] == aligned
        assert total == left_to_right(full)
        total_banded = batch.realign_banded(3)
        assert [batch[i].score for i in range(12)] == banded
        assert total_banded == left_to_right(banded)
        sums.add((total, total_banded))
    assert len(sums) == 1


@pytest.mark.parametrize("precision", PRECISIONS)
def test_sums_do_not_depend_on_the_thread_count(gen, precision):
    """Scores of many magnitudes: in double, almost any other order of
    addition would round differently. Float scores, widened to double, sum
    exactly in every order, so for float this checks only that the total is
    the double sum of the scores."""
    seqs_a, seqs_b = random_lists(gen, 300, 0, 60)
    p = ext_params(gen.real_params())
    results = []
    for n_threads in THREAD_COUNTS:
        batch = BATCHES[precision](n_threads)
        batch.add_many(seqs_a, seqs_b, p)
        batch.alloc_dp()
        total = batch.align_full()
        scores = [batch[i].score for i in range(len(batch))]
        assert total == left_to_right(scores)
        results.append((total, batch.realign_banded(2)))
    assert results.count(results[0]) == len(results)


@pytest.mark.parametrize("precision", PRECISIONS)
def test_flags_of_each_operation(precision):
    batch = BATCHES[precision](3)
    batch.add_many(["ACGTTGCA", "GATTACA", ""], ["AGTTGGCA", "GATACA", "ACG"], dna_params())
    own = PAIRS[precision]("ACGT", "AGT", dna_params())
    batch.add(own)

    def all_flags():
        return [flags(batch[i]) for i in range(len(batch))]

    with pytest.raises(RuntimeError) as info:
        batch.realign_banded(4)
    assert str(info.value) == NOT_ALIGNED
    with pytest.raises(RuntimeError) as info:
        batch.align_full()
    assert str(info.value) == OWN_BUF
    assert all_flags() == [(False,) * 4] * 4
    batch.alloc_dp()
    assert all_flags() == [(False,) * 4] * 4
    batch.align_full()
    assert all_flags() == [(True, True, False, True)] * 4
    batch.drop_dp()
    assert all_flags() == [(True, True, False, False)] * 4
    batch.drop_dp()
    assert all_flags() == [(True, True, False, False)] * 4
    batch.realign_banded(0)
    assert all_flags() == [(True, True, False, True)] * 4
    with pytest.raises(ValueError) as info:
        batch.realign_banded(-1)
    assert str(info.value) == "tavelo: band must be >= 0, got -1"
    with pytest.raises(TypeError):
        batch.realign_banded(2**31)


@pytest.mark.parametrize("precision", PRECISIONS)
def test_one_thread_stops_at_the_first_failing_pair(precision):
    batch = BATCHES[precision](1)
    batch.add_many(["ACGT", "GATTACA"], ["AGT", "GATACA"], dna_params())
    batch.alloc_dp()
    batch.add(PAIRS[precision]("ACGT", "AGT", dna_params()))  # no own buffers
    batch.add_many(["TTGA"], ["TGA"], dna_params())
    batch[3].alloc_dp()
    with pytest.raises(RuntimeError) as info:
        batch.align_full()
    assert str(info.value) == OWN_BUF
    assert [batch[i].score_valid for i in range(4)] == [True, True, False, False]


@pytest.mark.parametrize("precision", PRECISIONS)
def test_many_threads_finish_the_other_pairs(precision):
    batch = BATCHES[precision](8)
    batch.add(PAIRS[precision]("ACGT", "AGT", dna_params()))  # no own buffers
    batch.add_many(["GATTACA"] * 40, ["GATACA"] * 40, dna_params())
    for i in range(1, 41):
        batch[i].alloc_dp()
    with pytest.raises(RuntimeError) as info:
        batch.align_full()
    assert str(info.value) == OWN_BUF
    assert [batch[i].score_valid for i in range(41)] == [False] + [True] * 40


@pytest.mark.parametrize("gap", GAPS)
def test_batches_agree_across_isa_levels(gen, isa_level, gap):
    seqs_a, seqs_b = random_lists(gen, 20, 0, 80)
    p = ext_params(gen.real_params())
    batch = tv.SeqPairBatchDouble(4)
    batch.add_many(seqs_a, seqs_b, p, gap_model=gap)
    batch.alloc_dp()
    scalar = tv.SeqPairBatchDouble(4)
    scalar.add_many(seqs_a, seqs_b, p, gap_model=gap, kernel="scalar_fallback")
    scalar.alloc_dp()
    assert batch.align_full() == scalar.align_full()
    assert batch.realign_banded(4) == scalar.realign_banded(4)


# --- cached results and gradient sums ----------------------------------------------


def aligned_batch(gen, precision, n, n_threads=4, params=None, **options):
    seqs_a, seqs_b = random_lists(gen, n, 0, 30)
    batch = BATCHES[precision](n_threads)
    batch.add_many(seqs_a, seqs_b, params or ext_params(gen.real_params()), **options)
    batch.alloc_dp()
    batch.align_full()
    return batch


@pytest.mark.parametrize("precision", PRECISIONS)
def test_results_of_an_empty_batch(precision):
    batch = BATCHES[precision]()
    scores = batch.scores()
    assert scores.dtype == np.float64 and scores.shape == (0,)
    for action in (batch.compute_grad, batch.grads, lambda: batch.weighted_grad(np.zeros(0)),
                   lambda: batch.weighted_grad(np.ones(3))):
        with pytest.raises(RuntimeError) as info:
            action()
        assert str(info.value) == EMPTY


@pytest.mark.parametrize("precision", PRECISIONS)
def test_scores_are_the_cached_scores(gen, precision):
    batch = aligned_batch(gen, precision, 30)
    total = batch.align_full()
    scores = batch.scores()
    assert scores.dtype == np.float64 and scores.shape == (30,)
    assert list(scores) == [batch[i].score for i in range(30)]
    assert left_to_right(scores) == total
    scores[:] = np.nan  # a private copy
    assert list(batch.scores()) == [batch[i].score for i in range(30)]
    batch.set_params(ext_params(gen.real_params()))
    with pytest.raises(RuntimeError) as info:
        batch.scores()
    assert str(info.value) == NO_SCORE


@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("n_threads", [1, 2])
def test_scores_refuse_a_pair_without_a_score_in_any_block(precision, n_threads):
    batch = BATCHES[precision](n_threads)
    batch.add_many(["ACG"] * 5000, ["AG"] * 5000, dna_params())
    batch.alloc_dp()
    batch.align_full()
    batch[4500].set_params(dna_params(2.0))
    batch[4200].set_params(dna_params(2.0))
    with pytest.raises(RuntimeError) as info:
        batch.scores()
    assert str(info.value) == NO_SCORE


@pytest.mark.parametrize("gap, mode, grad_mode, precision",
                         [c for c in COMBOS if c.values[2] != "none"])
def test_gradients_match_single_pairs(gen, gap, mode, grad_mode, precision):
    # Whole-number parameters: every hard gradient sum is exact in any order.
    p = ext_params(gen.int_params() if grad_mode == "hard" else gen.real_params())
    batch = aligned_batch(gen, precision, 25, 1, p, gap_model=gap, mode=mode, grad_mode=grad_mode)
    singles = [PAIRS[precision](batch[i].seq_a, batch[i].seq_b, p, gap_model=gap, mode=mode,
                                grad_mode=grad_mode) for i in range(25)]
    expected = np.array([vec(single.score_and_grad()[1]) for single in singles])

    total = batch.compute_grad()
    assert np.array_equal(grad_rows(batch), expected)
    in_pair_order = np.zeros(expected.shape[1])
    for row in expected:
        in_pair_order = in_pair_order + row
    assert np.array_equal(vec(total), in_pair_order)  # one worker: pair order

    matrices, gaps = batch.grads()
    k = len(ALPHABET)
    assert matrices.shape == (25, k, k) and gaps.shape == (25, 4)
    assert matrices.dtype == np.float64 and gaps.dtype == np.float64
    assert np.array_equal(np.hstack([matrices.reshape(25, k * k), gaps]), expected)

    threaded = aligned_batch(gen, precision, 0, 8)
    for i in range(25):
        threaded.add(batch[i])
    if grad_mode == "hard":
        assert np.array_equal(vec(threaded.compute_grad()), in_pair_order)
    else:
        assert np.allclose(vec(threaded.compute_grad()), in_pair_order, rtol=1e-12, atol=1e-12)


def weighted_in_fixed_order(rows: np.ndarray, weights: np.ndarray, block: int = 4096) -> np.ndarray:
    """Each product rounded, summed in pair order within blocks from zero,
    then the block sums in block order from zero."""
    total = np.zeros(rows.shape[1])
    for start in range(0, len(rows), block):
        block_sum = np.zeros(rows.shape[1])
        for row, weight in zip(rows[start:start + block], weights[start:start + block]):
            block_sum = block_sum + row * weight
        total = total + block_sum
    return total


@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("n", [5, 4096, 4097, 5000])
def test_weighted_grad_is_bit_identical_for_every_thread_count(gen, precision, n):
    p = ext_params(gen.real_params())
    seqs_a, seqs_b = random_lists(gen, n, 0, 12)
    weights = gen.rng.normal(0.0, 1.0, n) * np.exp(gen.rng.uniform(-20, 20, n))
    results = []
    for n_threads in (1, 2, 64):
        batch = BATCHES[precision](n_threads)
        batch.add_many(seqs_a, seqs_b, p, grad_mode="soft")
        batch.alloc_dp()
        batch.align_full()
        total = batch.compute_grad()
        results.append(vec(batch.weighted_grad(weights)))
    rows = np.hstack([m.reshape(n, -1) for m in batch.grads()])
    assert all(np.array_equal(r, results[0]) for r in results)
    # With 5000 pairs the block boundary changes the bits: one block of all
    # pairs would round differently.
    assert np.array_equal(results[0], weighted_in_fixed_order(rows, weights))
    if n <= 4096:  # one block: the pair-order sum that one compute_grad worker forms
        one_worker = BATCHES[precision](1)
        for i in range(n):
            one_worker.add(batch[i])
        assert np.array_equal(vec(batch.weighted_grad(np.ones(n))), vec(one_worker.compute_grad()))
    else:
        assert np.allclose(vec(batch.weighted_grad(np.ones(n))), vec(total), rtol=1e-9, atol=1e-9)


@pytest.mark.parametrize("precision", PRECISIONS)
def test_weighted_grad_needs_one_weight_per_pair(gen, precision):
    batch = aligned_batch(gen, precision, 4)
    batch.compute_grad()
    with pytest.raises(ValueError) as info:
        batch.weighted_grad(np.ones(3))
    assert str(info.value) == "tavelo: weighted_grad() needs one weight per pair (got 3 weights for 4 pairs)"
    for wrong in ([1.0, 1.0, 1.0, 1.0], np.ones((2, 2)), "1111"):
        with pytest.raises(TypeError):
            batch.weighted_grad(wrong)
    assert np.array_equal(vec(batch.weighted_grad(np.zeros(4))), np.zeros(len(ALPHABET) ** 2 + 4))


@pytest.mark.parametrize("precision", PRECISIONS)
def test_sums_need_cached_gradients(gen, precision):
    batch = aligned_batch(gen, precision, 6)
    for action in (lambda: batch.weighted_grad(np.ones(6)), batch.grads):
        with pytest.raises(RuntimeError) as info:
            action()
        assert str(info.value) == NO_GRAD
    batch.compute_grad()
    batch.weighted_grad(np.ones(6))
    batch.grads()


@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("alloc", [False, True], ids=["no-tables", "tables"])
def test_compute_grad_before_any_alignment(gen, precision, alloc):
    seqs_a, seqs_b = random_lists(gen, 3, 1, 20)
    batch = BATCHES[precision]()
    batch.add_many(seqs_a, seqs_b, ext_params(gen.real_params()))
    if alloc:
        batch.alloc_dp()
    with pytest.raises(RuntimeError) as info:
        batch.compute_grad()
    assert str(info.value) == NEVER_ALIGNED
    assert not any(batch[i].grad_valid for i in range(3))


@pytest.mark.parametrize("precision", PRECISIONS)
def test_compute_grad_uses_cached_gradients(gen, precision):
    batch = aligned_batch(gen, precision, 6)
    batch.drop_dp()
    with pytest.raises(RuntimeError) as info:
        batch.compute_grad()
    assert str(info.value) == DROPPED
    batch.align_full()
    first = batch.compute_grad()
    batch.drop_dp()  # the cached gradients stay; nothing is recomputed
    assert np.allclose(vec(batch.compute_grad()), vec(first), rtol=1e-12, atol=1e-12)


@pytest.mark.parametrize("precision", PRECISIONS)
def test_compute_grad_without_a_gradient_mode(gen, precision):
    batch = aligned_batch(gen, precision, 3, grad_mode="none")
    with pytest.raises(RuntimeError) as info:
        batch.compute_grad()
    assert str(info.value) == GRAD_NONE
