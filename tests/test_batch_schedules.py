"""The training-loop operations of the pair batches: score_and_grad() under
the dynamic and sorted schedules (every reserve and cost setting, NaN and
infinite ones included) and banded_grad(bw) under the dynamic and LPT
schedules, against independently aligned SeqPair objects, with sums that
depend neither on the schedule nor on the thread count; the schedule
profile; the errors; and the flags each operation leaves on the pairs."""

from __future__ import annotations

import gc
import itertools
import subprocess
import sys

import numpy as np
import pytest

import tavelo_ext as tv
from helpers import ALPHABET, GAPS, MODES, ext_params, vec

BATCHES = {"float": tv.SeqPairBatch, "double": tv.SeqPairBatchDouble}
PAIRS = {"float": tv.SeqPair, "double": tv.SeqPairDouble}
PRECISIONS = list(BATCHES)
GRAD_MODES = ["hard", "soft", "none"]

NO_GUIDE = ("tavelo: banded_grad_with_dp() needs a guide path; run the full "
            "score_and_grad_with_dp() (or align_full()) at least once first")
DROPPED = "tavelo: DP tables have been dropped; call align_full() or realign_banded() first"

COMBOS = [
    pytest.param(gap, mode, grad_mode, precision, id=f"{gap}-{mode}-{grad_mode}-{precision}")
    for gap, mode, grad_mode, precision in itertools.product(GAPS, MODES, GRAD_MODES, PRECISIONS)
]

NAN, INF = float("nan"), float("inf")
SORTED = {"schedule": "sorted"}
# The pairs of mixed_lengths() have effective lengths (square roots of their
# cell counts) of 1 to 90: weight_lo 10 and weight_hi 40 weight some of them.
WEIGHTED = {**SORTED, "weight_lo": 10.0, "weight_hi": 40.0}
# Batch settings that decide only which worker aligns which pair, never a
# result.
SCHEDULES = {
    "dynamic": {"schedule": "dynamic"},
    "dynamic-with-sorted-settings": {"reserve_frac": 0.4, "long_cost_ratio": 3.0, "profile": True},
    "sorted": SORTED,
    "sorted-reserve-0.25": {**SORTED, "reserve_frac": 0.25},
    "sorted-reserve-clamped": {**SORTED, "reserve_frac": 3.0},
    "sorted-reserve-negative": {**SORTED, "reserve_frac": -1.0},
    "sorted-reserve-nan": {**SORTED, "reserve_frac": NAN},
    "sorted-weighted": {**WEIGHTED, "long_cost_ratio": 4.0, "reserve_frac": 0.2, "profile": True},
    "sorted-weight-off": {**WEIGHTED, "long_cost_ratio": 4.0, "weight_lo": 40.0},
    "sorted-ratio-inf": {**WEIGHTED, "long_cost_ratio": INF, "reserve_frac": 0.3},
    "sorted-ratio-nan": {**WEIGHTED, "long_cost_ratio": NAN, "reserve_frac": 0.3},
    "sorted-weight-lo-nan": {**WEIGHTED, "long_cost_ratio": 2.0, "weight_lo": NAN},
    "sorted-weight-lo-minus-inf": {**WEIGHTED, "long_cost_ratio": 2.0, "weight_lo": -INF},
}
THREAD_COUNTS = [1, 3, 64]


def dna_params(match=1.0, mismatch=-1.0, open_=1.0, extend=0.5):
    k = len(ALPHABET)
    matrix = np.full((k, k), mismatch) + np.eye(k) * (match - mismatch)
    return tv.AlignParams(matrix, ALPHABET, open_, extend, open_, extend)


def duplicate_message(i: int, j: int) -> str:
    return (f"tavelo: the same SeqPair is in this batch more than once (at indices {i} and {j}); "
            "workers would align it concurrently.  Add each pair once.")


def flags(pair) -> tuple[bool, bool, bool, bool]:
    return pair.path_valid, pair.score_valid, pair.grad_valid, pair.dp_valid


def left_to_right(values) -> float:
    total = 0.0
    for value in values:
        total += value
    return total


def mixed_lengths(gen, n: int) -> tuple[list[str], list[str]]:
    """n pairs whose cell counts spread over three orders of magnitude, so
    that a length-sorted schedule reorders them; short lengths start at 0,
    so most draws hold an empty sequence or two (not every one does)."""
    lengths = np.concatenate([gen.rng.integers(0, 12, (n - n // 3, 2)),
                              gen.rng.integers(30, 90, (n // 3, 2))])
    gen.rng.shuffle(lengths)
    return [gen.seq(int(m)) for m, _ in lengths], [gen.seq(int(k)) for _, k in lengths]


def results(pairs) -> list:
    """(score, guide path, gradient or None) of every pair."""
    return [(pair.score, pair.guide_j, None if pair.grad is None else list(vec(pair.grad)))
            for pair in pairs]


def single_results(seqs_a, seqs_b, p, precision, **options) -> list:
    """Each pair aligned on its own: SeqPair.score_and_grad(), or with
    grad_mode "none" align_full()."""
    singles = [PAIRS[precision](a, b, p, **options) for a, b in zip(seqs_a, seqs_b)]
    for single in singles:
        if options.get("grad_mode") == "none":
            single.alloc_dp()
            single.align_full()
        else:
            single.score_and_grad()
    return results(singles)


def configured(precision, n_threads, settings, traceback="auto"):
    batch = BATCHES[precision](n_threads, traceback=traceback)
    for name, value in settings.items():
        setattr(batch, name, value)
    return batch


def test_batch_schedules_program(cpp_build):
    """The flags of a pair whose task fails; the sorted schedule's costs,
    their order (NaN and infinities included) and its plans; the order in
    which a sorted phase runs its tasks and the records it leaves."""
    done = subprocess.run([str(cpp_build / "test_batch_schedules")], capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, done.stderr


# --- score_and_grad ---------------------------------------------------------------


@pytest.mark.parametrize("gap, mode, grad_mode, precision", COMBOS)
def test_score_and_grad_matches_single_pairs(gen, gap, mode, grad_mode, precision):
    p = ext_params(gen.real_params())
    seqs_a, seqs_b = mixed_lengths(gen, 24)
    options = dict(gap_model=gap, mode=mode, grad_mode=grad_mode)
    expected = single_results(seqs_a, seqs_b, p, precision, **options)
    expected_sum = left_to_right(score for score, _, _ in expected)
    for (name, settings), n_threads in itertools.product(SCHEDULES.items(), THREAD_COUNTS):
        batch = configured(precision, n_threads, settings)
        batch.add_many(seqs_a, seqs_b, p, **options)
        total = batch.score_and_grad()
        case = f"{name}, {n_threads} threads"
        assert results(batch[i] for i in range(len(batch))) == expected, case
        assert total == expected_sum, case
        assert list(batch.scores()) == [score for score, _, _ in expected], case


@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("traceback, hb_cutoff, fill", [
    ("pointers", 512, "striped"), ("scores", 512, "striped"), ("hirschberg", 8, "striped"),
    ("hirschberg_pmax", 8, "striped"), ("auto", 512, "rowwise"), ("auto", 512, "interpair"),
], ids=["pointers", "scores", "hirschberg-split", "pmax-split", "rowwise", "interpair"])
def test_score_and_grad_keeps_each_pairs_traceback_and_fill(gen, precision, traceback, hb_cutoff,
                                                            fill):
    """Hirschberg tracebacks that split, and the fills, in the lent buffers:
    the results of single pairs built the same way."""
    p = ext_params(gen.real_params())
    seqs_a, seqs_b = mixed_lengths(gen, 18)
    singles = [PAIRS[precision](a, b, p, traceback=traceback) for a, b in zip(seqs_a, seqs_b)]
    for single in singles:
        single.hb_cutoff = hb_cutoff
        single.fill = "rowwise" if fill == "rowwise" else "striped"
        single.score_and_grad()
    expected = results(singles)
    for name, settings in SCHEDULES.items():
        batch = configured(precision, 4, settings, traceback=traceback)
        batch.hb_cutoff = hb_cutoff
        batch.fill = fill
        batch.add_many(seqs_a, seqs_b, p)
        batch.score_and_grad()
        assert results(batch[i] for i in range(len(batch))) == expected, name


def test_score_and_grad_agrees_across_isa_levels(gen, isa_level):
    p = ext_params(gen.real_params())
    seqs_a, seqs_b = mixed_lengths(gen, 12)
    for precision, mode in itertools.product(PRECISIONS, MODES):
        batch = BATCHES[precision](4)
        batch.add_many(seqs_a, seqs_b, p, mode=mode)
        batch.score_and_grad()
        scalar = BATCHES[precision](4)
        scalar.add_many(seqs_a, seqs_b, p, mode=mode, kernel="scalar_fallback")
        scalar.score_and_grad()
        assert [batch[i].score for i in range(12)] == [scalar[i].score for i in range(12)]


@pytest.mark.parametrize("precision", PRECISIONS)
def test_score_and_grad_on_an_empty_batch(precision):
    for fill, name in itertools.product(["striped", "rowwise", "interpair"], SCHEDULES):
        batch = configured(precision, 4, SCHEDULES[name])
        batch.fill = fill
        assert batch.score_and_grad() == 0.0


@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("grad_mode", GRAD_MODES)
def test_flags_after_score_and_grad(precision, grad_mode):
    batch = BATCHES[precision](3)
    batch.add_many(["ACGTTGCA", "GATTACA", ""], ["AGTTGGCA", "GATACA", "ACG"], dna_params(),
                   grad_mode=grad_mode)
    own = PAIRS[precision]("ACGT", "AGT", dna_params(), grad_mode=grad_mode)
    own.alloc_dp()
    own.align_full()
    assert flags(own) == (True, True, False, True)
    batch.add(own)
    batch.score_and_grad()
    has_grad = grad_mode != "none"
    assert [flags(batch[i]) for i in range(4)] == [(True, True, has_grad, False)] * 4
    # The tables lay in a worker's buffer, which is gone: the pair needs a
    # new alignment before anything reads them.
    with pytest.raises(RuntimeError) as info:
        own.compute_grad()
    assert str(info.value) == DROPPED
    if has_grad:  # the cached gradients, summed in an order that may vary
        assert np.allclose(vec(batch.compute_grad()), sum(vec(batch[i].grad) for i in range(4)),
                           rtol=1e-12, atol=1e-12)


@pytest.mark.parametrize("precision", PRECISIONS)
def test_score_and_grad_refuses_a_duplicate_before_any_work(precision):
    batch = BATCHES[precision]()
    pair = PAIRS[precision]("ACGT", "AGT", dna_params())
    batch.add_many(["GATTACA"], ["GATACA"], dna_params())
    batch.add(pair)
    batch.add(pair)
    for (name, settings), fill in itertools.product(SCHEDULES.items(), ["striped", "interpair"]):
        batch.fill = fill
        for key, value in settings.items():
            setattr(batch, key, value)
        with pytest.raises(ValueError) as info:
            batch.score_and_grad()
        assert str(info.value) == duplicate_message(1, 2), (name, fill)
        assert flags(batch[0]) == flags(pair) == (False,) * 4, (name, fill)


# --- the schedule profile ---------------------------------------------------------

PROFILE_KEYS = ["chunk_s", "reserve_s", "chunk_cells", "reserve_cells", "chunk_tasks",
                "reserve_tasks", "finish_s"]


def cells_of(seqs_a, seqs_b) -> list[float]:
    return [float((len(a) + 1) * (len(b) + 1)) for a, b in zip(seqs_a, seqs_b)]


@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("n_threads, reserve_frac", [(1, 0.0), (3, 0.0), (4, 0.3), (64, 0.3)])
def test_profile_accounts_for_every_pair(gen, precision, n_threads, reserve_frac):
    seqs_a, seqs_b = mixed_lengths(gen, 30)
    batch = configured(precision, n_threads, {**SORTED, "profile": True,
                                              "reserve_frac": reserve_frac})
    batch.add_many(seqs_a, seqs_b, ext_params(gen.real_params()))
    assert batch.schedule_profile() == []
    batch.score_and_grad()
    records = batch.schedule_profile()
    assert len(records) == min(30, n_threads)
    for record in records:
        assert list(record) == PROFILE_KEYS
        assert [type(record[key]) for key in PROFILE_KEYS] == [float] * 4 + [int] * 2 + [float]
        assert record["finish_s"] >= record["chunk_s"] + record["reserve_s"] - 1e-9
    assert sum(r["chunk_tasks"] + r["reserve_tasks"] for r in records) == 30
    # Whole cell counts: their sums are exact in any order.
    assert sum(r["chunk_cells"] + r["reserve_cells"] for r in records) == sum(
        cells_of(seqs_a, seqs_b))
    if n_threads >= 30 or reserve_frac == 0.0:
        assert all(r["reserve_tasks"] == 0 for r in records)
    else:
        assert sum(r["reserve_tasks"] for r in records) > 0


@pytest.mark.parametrize("precision", PRECISIONS)
def test_profile_counts_weighted_costs(gen, precision):
    seqs_a, seqs_b = mixed_lengths(gen, 30)
    batch = configured(precision, 3, {**WEIGHTED, "long_cost_ratio": 2.5, "profile": True})
    batch.add_many(seqs_a, seqs_b, ext_params(gen.real_params()))
    batch.score_and_grad()
    expected = 0.0
    for cells in cells_of(seqs_a, seqs_b):
        u = min(max((cells ** 0.5 - 10.0) / 30.0, 0.0), 1.0)
        expected += cells * (u * 1.5 + 1.0)
    recorded = sum(r["chunk_cells"] + r["reserve_cells"] for r in batch.schedule_profile())
    assert recorded == pytest.approx(expected, rel=1e-12)
    assert recorded > sum(cells_of(seqs_a, seqs_b))


@pytest.mark.parametrize("precision", PRECISIONS)
def test_profile_is_left_by_other_runs(gen, precision):
    seqs_a, seqs_b = mixed_lengths(gen, 12)
    batch = configured(precision, 2, {**SORTED, "profile": True})
    batch.add_many(seqs_a, seqs_b, ext_params(gen.real_params()))
    batch.score_and_grad()
    records = batch.schedule_profile()
    assert len(records) == 2
    batch.profile = False
    batch.score_and_grad()
    batch.profile = True
    batch.schedule = "dynamic"
    batch.score_and_grad()
    batch.schedule = "sorted"
    batch.fill = "interpair"  # the sorted schedule never runs for this fill
    batch.score_and_grad()
    batch.fill = "striped"
    batch.banded_grad(4)
    assert batch.schedule_profile() == records


@pytest.mark.parametrize("precision", PRECISIONS)
def test_profile_of_a_refused_run(precision):
    """The records are replaced before the duplicate check refuses the run."""
    batch = configured(precision, 2, {**SORTED, "profile": True})
    pair = PAIRS[precision]("ACGT", "AGT", dna_params())
    batch.add_many(["GATTACA"], ["GATACA"], dna_params())
    batch.score_and_grad()
    batch.add(pair)
    batch.add(pair)
    with pytest.raises(ValueError) as info:
        batch.score_and_grad()
    assert str(info.value) == duplicate_message(1, 2)
    assert batch.schedule_profile() == [dict.fromkeys(PROFILE_KEYS, 0)] * 2
    assert flags(batch[0]) == (True, True, True, False) and flags(pair) == (False,) * 4


class _RerunOnCollection:
    """Garbage in a reference cycle whose finalizer runs `action`."""

    def __init__(self, action):
        self.action = action
        self.cycle = self

    def __del__(self):
        self.action()


@pytest.mark.skipif(sys.version_info >= (3, 12),
                    reason="the collector runs finalizers between bytecodes only, never "
                           "inside a call")
def test_profile_survives_a_run_started_while_it_is_built(gen):
    """A finalizer run by the garbage collector while schedule_profile()
    builds its dicts may start a profiled run that replaces the records:
    the list returned is still the one asked for."""
    batch = configured("double", 8, {**SORTED, "profile": True})
    batch.add_many(["GATTACA"], ["GATACA"], dna_params())
    batch.score_and_grad()
    asked_for = batch.schedule_profile()
    assert len(asked_for) == 1
    more_a, more_b = mixed_lengths(gen, 16)
    calling = True
    reruns = []

    def rerun():
        try:
            batch.add_many(more_a, more_b, dna_params())
            batch.score_and_grad()
            reruns.append((calling, len(batch.schedule_profile())))
        except Exception as error:  # a finalizer's exception would only be printed
            reruns.append((calling, error))

    was_enabled = gc.isenabled()
    threshold = gc.get_threshold()
    gc.collect()
    gc.disable()
    try:
        _RerunOnCollection(rerun)
        # Fresh dicts and lists come from the collector's allocator, not
        # from a free list, so the first one schedule_profile() builds
        # runs a collection.
        held = [({}, []) for _ in range(300)]
        gc.set_threshold(1)
        gc.enable()
        returned = batch.schedule_profile()
    finally:
        calling = False
        gc.set_threshold(*threshold)
        gc.collect()
        if was_enabled:
            gc.enable()
        else:
            gc.disable()
    del held
    if reruns and not reruns[0][0]:
        pytest.skip("this interpreter ran no collection inside the call")
    assert reruns == [(True, 8)]
    assert returned == asked_for


# --- banded_grad ------------------------------------------------------------------

BANDED_SCHEDULES = {"dynamic": {"schedule": "dynamic"}, "lpt": SORTED}


def band_bad_message(bandwidth: int) -> str:
    return (f"tavelo: banded_grad() needs bandwidth > 0 (got {bandwidth}); "
            "use score_and_grad() for full DP")


@pytest.mark.parametrize("gap, mode, grad_mode, precision", COMBOS)
def test_banded_grad_matches_single_pairs(gen, gap, mode, grad_mode, precision):
    """Two training steps, each with new parameters: the guide paths move
    with the alignments, as they do for single pairs re-aligned in their own
    buffers."""
    first, *steps = [ext_params(gen.real_params()) for _ in range(3)]
    seqs_a, seqs_b = mixed_lengths(gen, 20)
    options = dict(gap_model=gap, mode=mode, grad_mode=grad_mode)
    singles = [PAIRS[precision](a, b, first, **options) for a, b in zip(seqs_a, seqs_b)]
    expected = []
    for single in singles:
        single.alloc_dp()
        single.align_full()
    for step, bandwidth in zip(steps, (3, 1)):
        for single in singles:
            single.set_params(step)
            single.realign_banded(bandwidth)
            if grad_mode != "none":
                single.compute_grad()
        expected.append(results(singles))
    for (name, settings), n_threads in itertools.product(BANDED_SCHEDULES.items(), THREAD_COUNTS):
        batch = configured(precision, n_threads, settings)
        batch.add_many(seqs_a, seqs_b, first, **options)
        batch.score_and_grad()
        for step_expected, step, bandwidth in zip(expected, steps, (3, 1)):
            batch.set_params(step)
            total = batch.banded_grad(bandwidth)
            case = f"{name}, {n_threads} threads, bandwidth {bandwidth}"
            assert results(batch[i] for i in range(len(batch))) == step_expected, case
            assert total == left_to_right(score for score, _, _ in step_expected), case


@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("schedule", BANDED_SCHEDULES)
def test_banded_grad_takes_any_positive_bandwidth(gen, precision, schedule):
    """A band at least as wide as a row covers the whole matrix: the hard
    scores of full DP, up to the largest int32 bandwidth."""
    p = ext_params(gen.real_params())
    seqs_a, seqs_b = mixed_lengths(gen, 12)
    batch = configured(precision, 4, BANDED_SCHEDULES[schedule])
    batch.add_many(seqs_a, seqs_b, p)
    full = batch.score_and_grad()
    full_scores = list(batch.scores())
    for bandwidth in (90, 2**31 - 1):
        assert batch.banded_grad(bandwidth) == full
        assert list(batch.scores()) == full_scores
    with pytest.raises(TypeError):
        batch.banded_grad(2**31)


@pytest.mark.parametrize("precision", PRECISIONS)
def test_banded_grad_on_an_empty_batch(precision):
    for name, bandwidth in itertools.product(BANDED_SCHEDULES, (5, 0, -3)):
        batch = configured(precision, 4, BANDED_SCHEDULES[name])
        assert batch.banded_grad(bandwidth) == 0.0


@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("schedule", BANDED_SCHEDULES)
def test_banded_grad_errors(precision, schedule):
    batch = configured(precision, 4, BANDED_SCHEDULES[schedule])
    batch.add_many(["ACGTTGCA", "GATTACA"], ["AGTTGGCA", "GATACA"], dna_params())
    with pytest.raises(RuntimeError) as info:
        batch.banded_grad(2)
    assert str(info.value) == NO_GUIDE
    assert [flags(batch[i]) for i in range(2)] == [(False,) * 4] * 2
    batch.score_and_grad()
    before = [(batch[i].score, batch[i].guide_j) for i in range(2)]
    for bandwidth in (0, -7, -2**31):
        with pytest.raises(ValueError) as info:
            batch.banded_grad(bandwidth)
        assert str(info.value) == band_bad_message(bandwidth)
    assert [(batch[i].score, batch[i].guide_j) for i in range(2)] == before
    batch.drop_dp()
    batch.banded_grad(2)  # the pairs' own buffers are not needed

    pair = PAIRS[precision]("ACGT", "AGT", dna_params())
    batch.add(pair)
    batch.add(pair)
    with pytest.raises(ValueError) as info:
        batch.banded_grad(2)
    assert str(info.value) == duplicate_message(2, 3)
    assert flags(pair) == (False,) * 4


@pytest.mark.parametrize("precision", PRECISIONS)
def test_banded_grad_finishes_the_pairs_after_a_failure(precision):
    """A pair without a guide path fails alone and stays as it was; with one
    worker the pairs after it are not reached, with many they are."""
    p, q = dna_params(), dna_params(2.0)
    for n_threads in (1, 8):
        batch = BATCHES[precision](n_threads)
        batch.add_many(["GATTACA"] * 3, ["GATACA"] * 3, p)
        batch.score_and_grad()
        batch.add_many(["ACGT"], ["AGT"], p)
        batch.add_many(["TTGCA"] * 30, ["TGCA"] * 30, p)
        for i in range(4, 34):
            batch[i].score_and_grad()
        batch.set_params(q)
        with pytest.raises(RuntimeError) as info:
            batch.banded_grad(2)
        assert str(info.value) == NO_GUIDE
        assert flags(batch[3]) == (False,) * 4
        reached = [batch[i].score_valid for i in range(len(batch))]
        assert reached[:3] == [True] * 3
        assert reached[4:] == [n_threads > 1] * 30


@pytest.mark.parametrize("precision", PRECISIONS)
@pytest.mark.parametrize("grad_mode", GRAD_MODES)
def test_flags_after_banded_grad(precision, grad_mode):
    batch = BATCHES[precision](3)
    batch.add_many(["ACGTTGCA", "GATTACA", ""], ["AGTTGGCA", "GATACA", "ACG"], dna_params(),
                   grad_mode=grad_mode)
    own = PAIRS[precision]("ACGT", "AGT", dna_params(), grad_mode=grad_mode)
    batch.add(own)
    batch.alloc_dp()
    batch.align_full()  # guide paths from the pairs' own buffers
    batch.set_params(dna_params(0.5))
    assert [flags(batch[i]) for i in range(4)] == [(True, False, False, False)] * 4
    batch.banded_grad(2)
    has_grad = grad_mode != "none"
    assert [flags(batch[i]) for i in range(4)] == [(True, True, has_grad, False)] * 4
    with pytest.raises(RuntimeError) as info:
        own.compute_grad()
    assert str(info.value) == DROPPED
