"""Results under flush-to-zero and denormals-are-zero, which other code in the
process (a library built with fast math, when it loads) may set: every vector
level keeps scalar_fallback's bits, the worker threads flush as the calling
thread does, and the module leaves the environment as it found it."""

from __future__ import annotations

import contextlib
import ctypes
import platform
import struct

import numpy as np
import pytest

import tavelo_ext as tv
from helpers import bits

pytestmark = pytest.mark.skipif(
    platform.machine() != "x86_64" or platform.libc_ver()[0] != "glibc",
    reason="sets MXCSR through glibc's x86-64 fenv_t")

FLUSH_BITS = 0x8040  # flush-to-zero and denormals-are-zero
EXCEPTION_MASKS = 0x1f80  # all set while Python runs
STICKY_FLAGS = 0x3f  # the exception flags, which any arithmetic may raise
MXCSR_OFFSET = 28  # in glibc's x86-64 fenv_t

SOFT_FUNCTIONS = ["nw_soft_grad_double", "sw_soft_grad_double", "nw_affine_soft_grad_double",
                  "sw_affine_soft_grad_double"]
SHAPES = [(0, 5), (1, 1), (7, 9), (17, 16), (33, 40), (64, 70)]


class FloatEnvironment:
    """The calling thread's floating-point environment, read and written as
    whole fenv_t values."""

    def __init__(self):
        self.libm = ctypes.CDLL("libm.so.6")

    def get(self) -> ctypes.Array:
        env = ctypes.create_string_buffer(64)
        assert self.libm.fegetenv(env) == 0
        return env

    def set(self, env: ctypes.Array) -> None:
        assert self.libm.fesetenv(env) == 0

    def mxcsr(self) -> int:
        return struct.unpack_from("<I", self.get().raw, MXCSR_OFFSET)[0]

    @contextlib.contextmanager
    def flushing(self, on: bool):
        """Flush-to-zero and denormals-are-zero on or off inside the block."""
        saved = self.get()
        env = self.get()
        mxcsr = self.mxcsr()
        struct.pack_into("<I", env, MXCSR_OFFSET, mxcsr | FLUSH_BITS if on else mxcsr & ~FLUSH_BITS)
        try:
            self.set(env)
            yield
        finally:
            self.set(saved)


@pytest.fixture
def flush_to_zero():
    """Sets flush-to-zero and denormals-are-zero for the test, then restores
    the environment."""
    fe = FloatEnvironment()
    if fe.mxcsr() & EXCEPTION_MASKS != EXCEPTION_MASKS:
        pytest.skip("MXCSR not found where glibc's x86-64 fenv_t keeps it")
    with fe.flushing(True):
        if fe.mxcsr() & FLUSH_BITS != FLUSH_BITS:  # valgrind's processor model drops them
            pytest.skip("the processor does not keep flush-to-zero and denormals-are-zero")
        yield fe


def sharp_params(rng) -> tv.AlignParams:
    """A mismatch, or a gap in each sequence, costs about 720 more than a
    match: many alignments differ from others by 708 to 745, where exp gives
    subnormal numbers, and posteriors are subnormal too."""
    matrix = np.where(np.eye(4) > 0, rng.uniform(0.0, 2.0, (4, 4)), rng.uniform(-725.0, -715.0, (4, 4)))
    return tv.AlignParams(matrix, "ACGT", *rng.uniform(355.0, 365.0, 4))


def subnormal_params(rng) -> tv.AlignParams:
    matrix = rng.normal(0.0, 1.0, (4, 4)) + 2.0 * np.eye(4)
    return tv.AlignParams(matrix * 1e-310, "ACGT", 3e-310, 1e-311, 2e-310, 5e-311)


def problems(gen):
    for m, n in SHAPES:
        a, b = gen.seq(m), gen.seq(n)
        for band in (0, 3):
            yield a, b, band


@pytest.mark.parametrize("name", SOFT_FUNCTIONS)
def test_every_level_keeps_the_scalar_bits(flush_to_zero, gen, name):
    f = getattr(tv, name)
    cases = [(a, b, band, p) for p in (sharp_params(gen.rng), subnormal_params(gen.rng))
             for a, b, band in problems(gen)]
    with flush_to_zero.flushing(False):
        unflushed = [bits(f(a, b, p, band=band)) for a, b, band, p in cases]
    changed = 0
    for (a, b, band, p), before in zip(cases, unflushed):
        want = bits(f(a, b, p, band=band, kernel="scalar_fallback"))
        changed += not np.array_equal(want, before)
        for level in tv.available_isa_levels():
            got = bits(f(a, b, p, band=band, kernel=level))
            assert np.array_equal(got, want), (level, len(a), len(b), band)
    # Flushing changed some of these results, so the levels were compared
    # where it matters.
    assert changed > 0


@pytest.mark.parametrize("gap_model, mode", [("linear", "global"), ("affine", "local")])
def test_worker_threads_flush_as_the_caller(flush_to_zero, gen, gap_model, mode):
    p = sharp_params(gen.rng)
    # Enough pairs that the workers take some of them while the calling
    # thread works.
    seqs = [(gen.seq(gen.rng.integers(5, 40)), gen.seq(gen.rng.integers(5, 40))) for _ in range(64)]

    def run(n_threads):
        """The sum of scores, and each pair's score and gradient (a row per
        pair), as 64-bit patterns."""
        batch = tv.SeqPairBatchDouble(n_threads=n_threads)
        batch.add_many([a for a, _ in seqs], [b for _, b in seqs], p, gap_model, mode, "soft")
        total = batch.score_and_grad()
        matrices, gaps = batch.grads()
        rows = np.column_stack([batch.scores(), matrices.reshape(len(seqs), -1), gaps])
        return np.float64(total).view(np.int64), rows.view(np.int64)

    total, rows = run(1)
    threaded_total, threaded_rows = run(4)
    assert threaded_total == total and np.array_equal(threaded_rows, rows)
    # Flushing changes nearly every pair's result, so the pairs aligned by a
    # worker that did not flush would give other bits.
    with flush_to_zero.flushing(False):
        _, unflushed_rows = run(1)
    assert (unflushed_rows != rows).any(axis=1).mean() > 0.75


@pytest.mark.parametrize("flushing", [True, False], ids=["flushing", "not-flushing"])
def test_the_module_leaves_the_environment_as_it_was(flush_to_zero, gen, flushing):
    p = sharp_params(gen.rng)
    a, b = gen.seq(33), gen.seq(30)
    with flush_to_zero.flushing(flushing):
        before = flush_to_zero.mxcsr()
        for level in tv.available_isa_levels():
            tv.nw_affine_soft_grad_double(a, b, p, kernel=level)
            tv.sw_affine_grad(a, b, p, kernel=level)
        tv.BatchAlignerDouble(p, grad_mode="soft", n_threads=3).align([a, b, a], [b, a, a])
        assert flush_to_zero.mxcsr() & ~STICKY_FLAGS == before & ~STICKY_FLAGS
