"""Helpers shared by the test modules: the one-shot functions by name parts,
conversions between the reference's parameters and the extension's, the
exhaustive reference on strings, result comparisons and central
differences."""

from __future__ import annotations

import itertools
from typing import Callable, Iterable

import numpy as np

import brute_force as bf

try:
    import tavelo_ext as tv
except ImportError:  # the reference tests run without the extension
    tv = None

ALPHABET = "ACGT"
TINY = list(itertools.product(range(6), repeat=2))  # every (len_a, len_b) up to 5
MODES = ["global", "local"]
PRECISIONS = ["float", "double"]
GAPS = ["linear", "affine"]


def fn(kind: str, mode: str, precision: str, gap: str = "linear"):
    """kind: "score", "grad" or "soft_grad"; gap: "linear" or "affine"."""
    if gap == "affine":
        kind = "score_affine" if kind == "score" else "affine_" + kind
    name = ("nw_" if mode == "global" else "sw_") + kind
    return getattr(tv, name + ("_double" if precision == "double" else ""))


def one_shot(gap: str, mode: str, grad_mode: str, precision: str):
    """The one-shot function that computes one problem of a pair or a batch
    with this grad_mode ("none": the score alone)."""
    return fn({"none": "score", "hard": "grad", "soft": "soft_grad"}[grad_mode], mode, precision, gap)


def ext_params(p: bf.Params) -> tv.AlignParams:
    return tv.AlignParams(np.array(p.matrix, dtype=float), ALPHABET, p.gap_open_a, p.gap_extend_a,
                          p.gap_open_b, p.gap_extend_b)


def vec(g: tv.AlignParams) -> np.ndarray:
    """Parameters or a gradient in the reference's flat layout."""
    d = g.to_dict()
    return np.concatenate([d["matrix"].ravel(), [d[f] for f in bf.GAP_FIELDS]])


def same(x, y) -> bool:
    """Bit-equal results of a one-shot function: a score, or a pair of a
    score and a gradient."""
    if isinstance(x, tuple):
        return x[0] == y[0] and np.array_equal(vec(x[1]), vec(y[1]))
    return x == y


def bits(result) -> np.ndarray:
    """log Z and the gradient as 64-bit patterns, every NaN as one pattern."""
    values = np.concatenate([[result[0]], vec(result[1])])
    values[np.isnan(values)] = np.nan
    return values.view(np.int64)


def oracle(a: str, b: str, p: bf.Params, mode: str, gap: str = "linear", **kw) -> bf.Result:
    """The exhaustive reference for two strings over ALPHABET."""
    return bf.analyse(bf.encode(a, ALPHABET), bf.encode(b, ALPHABET), p, local=mode == "local",
                      affine=gap == "affine", **kw)


def make_params(gen, kind: str) -> bf.Params:
    if kind == "int":
        return gen.int_params()
    if kind == "int-rewarded-gaps":  # negative gap costs: gaps pay, local paths grow
        return gen.int_params(gap_low=-1, gap_high=1)
    return gen.real_params()


def tiny_problems(gen, kind: str, per_size: int = 2):
    """Random pairs of every tiny size, each with its own parameters."""
    for m, n in TINY:
        for _ in range(per_size):
            yield gen.seq(m), gen.seq(n), make_params(gen, kind)


def gapped_counts(gapped_a: str, gapped_b: str, affine: bool) -> np.ndarray:
    """The hard gradient of one alignment given as gapped strings: +1 per
    aligned pair on its matrix entry, -1 per gap column on its side's extend
    cost and (affine) -1 per run on its side's open cost; a gap in A directly
    after one in B (or the reverse) starts a new run."""
    k = len(ALPHABET)
    g = np.zeros(k * k + 4)
    previous = None
    for x, y in zip(gapped_a, gapped_b):
        if x != "-" and y != "-":
            g[ALPHABET.index(x) * k + ALPHABET.index(y)] += 1
            op = bf.M
        else:
            op = bf.Y if x == "-" else bf.X
            opens, extend = (k * k, k * k + 1) if op == bf.Y else (k * k + 2, k * k + 3)
            g[extend] -= 1
            if affine and previous != op:
                g[opens] -= 1
        previous = op
    return g + 0.0  # no negative zeros


def central_differences(f: Callable[[np.ndarray], float], base: np.ndarray, h: float,
                        indices: Iterable[int] | None = None) -> np.ndarray:
    """(f(base + h e_t) - f(base - h e_t)) / 2h for each index t (all when
    None); entries not asked for stay 0."""
    fd = np.zeros_like(base)
    for t in range(len(base)) if indices is None else indices:
        up, down = base.copy(), base.copy()
        up[t] += h
        down[t] -= h
        fd[t] = (f(up) - f(down)) / (2 * h)
    return fd


def assert_kernel_levels_agree(func, a: str, b: str, p: tv.AlignParams, isa_level: str):
    """The current level (kernel "auto") and an explicit kernel name give the
    bits of the scalar code, full and banded."""
    reference = func(a, b, p, kernel="scalar_fallback")
    assert same(func(a, b, p), reference)
    assert same(func(a, b, p, kernel=isa_level), reference)
    assert same(func(a, b, p, band=20, kernel=isa_level), func(a, b, p, band=20, kernel="scalar_fallback"))
