"""Exhaustive reference for the alignment of tiny sequences.

Every alignment of two encoded sequences (lengths 0 to about 5) is listed
explicitly as a path of steps through the (m + 1) x (n + 1) grid of prefix
pairs, and every quantity the aligners return is computed from that list:

* the best (Viterbi) score and the count vector of the optimal path that the
  aligners' tie order picks, together with the count vectors of all optimal
  paths;
* log Z, the log-sum-exp of the scores of all alignments;
* the posterior expectations (the soft gradient).

Nothing here uses dynamic programming or the extension; the sequences are
lists of alphabet codes and the parameters a plain matrix plus four costs.

Model
-----
Cell (i, j) stands for the first i residues of A and the first j of B.
Three steps, named by the state they enter:

* ``M`` (diagonal, (i-1, j-1) -> (i, j)) pairs a_i with b_j and adds
  matrix[a_i, b_j];
* ``X`` (vertical, (i-1, j) -> (i, j)) puts a_i against a gap in B and is
  charged ``gap_extend_b`` (plus ``gap_open_b`` on the first column of a run
  under the affine model);
* ``Y`` (horizontal, (i, j-1) -> (i, j)) puts b_j against a gap in A and is
  charged ``gap_extend_a`` (plus ``gap_open_a`` when it opens a run).

Costs are subtracted. Under the affine model a gap run of length L costs
open + L * extend, and an X run directly followed by a Y run (or the reverse)
is two runs, each paying its own open. Under the linear model the opens play
no part.

Global alignments run from (0, 0) to (m, n). Local alignments start at any
cell and end at any cell, but every step must end in an interior cell
(i >= 1 and j >= 1): the first row and column hold only the empty alignment.
The empty alignment counts once at every cell (so Z >= (m + 1)(n + 1)).

Bands (half-width w around a guide g of m + 1 columns) restrict the cells a
path may use: interior cells of row i to columns max(1, lo(i)) .. hi(i), with
lo(i) = max(g[i] - w, 0), hi(i) = min(n, w + max(g[i], g[i+1] - 1)) and
hi(m) = min(n, g[m] + w). A global path may also use row 0 up to column
hi(0) and column 0 down to the last of the leading rows with g[i] <= w; a
local path may start on any cell of row 0 or column 0 or at any interior
band cell, and its empty alignment counts only at band cells (row i,
columns lo(i) .. hi(i)).

Tie order of the optimal path
-----------------------------
The aligners trace the optimal path back from its end, preferring at every
step the diagonal (state M), then the vertical step (X), then the horizontal
one (Y), and a local walk stops as soon as the empty alignment is optimal at
the current cell (in state M). In exact arithmetic (integer-valued
parameters) this is: among the optimal paths, the one whose reversed step
sequence, followed by a "start" marker that beats every step, is
lexicographically first under start < M < X < Y. A local alignment ends at the
first cell in row-major order that reaches the best score, and the empty
alignment is taken when no score is positive.

Gradient layout
---------------
Count and gradient vectors are flat: the K x K matrix in row-major order
(row = residue of A, column = residue of B), then gap_open_a, gap_extend_a,
gap_open_b, gap_extend_b.
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from fractions import Fraction
from functools import lru_cache

import numpy as np

M, X, Y = 0, 1, 2
START = -1  # sorts before every step: a walk that may stop, stops
GAP_FIELDS = ("gap_open_a", "gap_extend_a", "gap_open_b", "gap_extend_b")


@dataclass(frozen=True)
class Params:
    """A K x K substitution matrix (row = residue of A) and four gap costs."""

    matrix: np.ndarray
    gap_open_a: float = 0.0
    gap_extend_a: float = 0.0
    gap_open_b: float = 0.0
    gap_extend_b: float = 0.0

    @property
    def k(self) -> int:
        return self.matrix.shape[0]

    def vector(self) -> np.ndarray:
        """The parameters in gradient layout."""
        gaps = [self.gap_open_a, self.gap_extend_a, self.gap_open_b, self.gap_extend_b]
        return np.concatenate([np.asarray(self.matrix, dtype=float).ravel(), gaps])

    @staticmethod
    def from_vector(vec: np.ndarray, k: int) -> "Params":
        vec = np.asarray(vec, dtype=float)
        return Params(vec[: k * k].reshape(k, k).copy(), *map(float, vec[k * k :]))


def encode(seq: str, alphabet: str) -> list[int]:
    return [alphabet.index(c) for c in seq]


# --- guides and bands -------------------------------------------------------


def diagonal_guide(m: int, n: int) -> list[int]:
    """round(n * i / m) with halves rounded up (away from zero); [0] for m == 0."""
    if m == 0:
        return [0]
    return [math.floor(Fraction(n * i, m) + Fraction(1, 2)) for i in range(m + 1)]


def guide_from_aligned(aligned_a: str, aligned_b: str) -> list[int]:
    """Entry i: the number of residues of B up to the column holding a_i."""
    assert len(aligned_a) == len(aligned_b)
    guide, j = [0], 0
    for x, y in zip(aligned_a, aligned_b):
        assert not (x == "-" and y == "-")
        if y != "-":
            j += 1
        if x != "-":
            guide.append(j)
    return guide


@dataclass(frozen=True)
class Band:
    lo: tuple[int, ...]
    hi: tuple[int, ...]
    col0_rows: int  # column 0 is usable by global paths down to this row

    @staticmethod
    def around(guide: list[int], w: int, n: int) -> "Band":
        m = len(guide) - 1
        assert w >= 0 and all(0 <= g <= n for g in guide)
        assert all(guide[i] <= guide[i + 1] for i in range(m))
        lo = tuple(max(guide[r] - w, 0) for r in range(m + 1))
        hi = tuple(
            min(n, w + max(guide[r], guide[r + 1] - 1)) if r < m else min(n, guide[m] + w)
            for r in range(m + 1)
        )
        rows = 0
        while rows < m and guide[rows + 1] <= w:
            rows += 1
        return Band(lo, hi, rows)


# --- enumeration of paths ---------------------------------------------------


@dataclass(frozen=True)
class Path:
    start: tuple[int, int]
    ops: tuple[int, ...]

    @property
    def cells(self) -> list[tuple[int, int]]:
        i, j = self.start
        out = [(i, j)]
        for op in self.ops:
            i, j = i + (op != Y), j + (op != X)
            out.append((i, j))
        return out

    @property
    def end(self) -> tuple[int, int]:
        return self.cells[-1]


@dataclass
class _Layout:
    """All paths of one (m, n, mode, band), in the aligners' order of preference."""

    paths: list[Path]
    diag: np.ndarray  # (paths, m*n): 1 where the path pairs a_i with b_j
    gaps: np.ndarray  # (paths, 4): Y runs, Y columns, X runs, X columns


def _runs(ops: tuple[int, ...], kind: int) -> int:
    return sum(1 for t, op in enumerate(ops) if op == kind and (t == 0 or ops[t - 1] != kind))


@lru_cache(maxsize=None)
def _layout(m: int, n: int, local: bool, band: Band | None) -> _Layout:
    def interior(i: int, j: int) -> bool:
        if i < 1 or j < 1 or i > m or j > n:
            return False
        return band is None or max(1, band.lo[i]) <= j <= band.hi[i]

    def global_boundary(i: int, j: int) -> bool:
        if i > m or j > n or (i > 0 and j > 0):
            return False
        if band is None or (i, j) == (0, 0):
            return True
        return j <= band.hi[0] if i == 0 else i <= band.col0_rows

    def counts_empty(i: int, j: int) -> bool:
        return band is None or band.lo[i] <= j <= band.hi[i]

    paths: list[Path] = []
    steps = ((M, 1, 1), (X, 1, 0), (Y, 0, 1))

    def walk(start, i, j, ops, allowed, record):
        if record(i, j, ops):
            paths.append(Path(start, tuple(ops)))
        for op, di, dj in steps:
            if allowed(i + di, j + dj):
                ops.append(op)
                walk(start, i + di, j + dj, ops, allowed, record)
                ops.pop()

    if local:
        for i in range(m + 1):
            for j in range(n + 1):
                if counts_empty(i, j):
                    paths.append(Path((i, j), ()))
                if i == 0 or j == 0 or interior(i, j):
                    walk((i, j), i, j, [], interior, lambda i, j, ops: bool(ops))
    else:
        walk(
            (0, 0), 0, 0, [],
            lambda i, j: interior(i, j) or global_boundary(i, j),
            lambda i, j, ops: (i, j) == (m, n),
        )

    def preference(p: Path):
        key = tuple(reversed(p.ops))
        if not local:
            return key
        if not p.ops:  # the empty alignment: only taken when nothing scores above 0
            return (0, 0) if p.start == (0, 0) else (2, p.start)
        i, j = p.end
        return (1, i * (n + 1) + j) + key + (START,)

    paths.sort(key=preference)
    diag = np.zeros((len(paths), m * n))
    gaps = np.zeros((len(paths), 4))
    for r, p in enumerate(paths):
        for (i, j), op in zip(p.cells[1:], p.ops):
            if op == M:
                diag[r, (i - 1) * n + (j - 1)] = 1.0
        gaps[r] = (_runs(p.ops, Y), p.ops.count(Y), _runs(p.ops, X), p.ops.count(X))
    return _Layout(paths, diag, gaps)


# --- results ----------------------------------------------------------------


@dataclass
class Result:
    n_paths: int
    score: float  # best path score, -inf when no path exists
    path: Path | None  # the optimal path of the tie order
    grad: np.ndarray  # its counts in gradient layout (+pairs, -gap columns, -gap runs)
    optimal_grads: set[tuple[float, ...]]  # the count vectors of all optimal paths
    log_z: float
    soft_grad: np.ndarray  # d log Z / d params: posterior expectations


def analyse(
    a: list[int],
    b: list[int],
    params: Params,
    *,
    local: bool = False,
    affine: bool = False,
    band: int | None = None,
    guide: list[int] | None = None,
) -> Result:
    """Every quantity of one problem. ``band`` None means the whole matrix; a
    band without a guide lies around the diagonal guide."""
    m, n, k = len(a), len(b), params.k
    region = None
    if band is not None:
        region = Band.around(guide if guide is not None else diagonal_guide(m, n), band, n)
    lay = _layout(m, n, local, region)

    # Path weights: substitution scores of the paired cells, gap costs
    # subtracted per column and (affine) per run.
    cell_entry = (np.asarray(a, dtype=int)[:, None] * k + np.asarray(b, dtype=int)[None, :]).ravel()
    cell_score = np.asarray(params.matrix, dtype=float).ravel()[cell_entry]
    open_on = 1.0 if affine else 0.0
    gap_weight = -np.array(
        [open_on * params.gap_open_a, params.gap_extend_a, open_on * params.gap_open_b, params.gap_extend_b]
    )
    scores = lay.diag @ cell_score + lay.gaps @ gap_weight

    def to_grad(diag_use: np.ndarray, gap_use: np.ndarray) -> np.ndarray:
        g = np.zeros(k * k + 4)
        np.add.at(g, cell_entry, diag_use)
        g[k * k :] = -gap_use * np.array([open_on, 1.0, open_on, 1.0])
        return g + 0.0  # no negative zeros

    if len(lay.paths) == 0:
        zero = np.zeros(k * k + 4)
        return Result(0, -math.inf, None, zero, set(), -math.inf, zero.copy())

    best = scores.max()
    optimal = np.flatnonzero(scores == best)
    chosen = optimal[0]  # paths are sorted by preference
    grads = {tuple(to_grad(lay.diag[r], lay.gaps[r])) for r in optimal}

    log_z = best + math.log(np.exp(scores - best).sum())
    post = np.exp(scores - log_z)
    soft = to_grad(post @ lay.diag, post @ lay.gaps)
    return Result(
        n_paths=len(lay.paths),
        score=float(best),
        path=lay.paths[chosen],
        grad=to_grad(lay.diag[chosen], lay.gaps[chosen]),
        optimal_grads=grads,
        log_z=float(log_z),
        soft_grad=soft,
    )


def path_score(a: list[int], b: list[int], params: Params, path: Path, *, affine: bool = False) -> float:
    """The score of one path, summed step by step (for hand-written checks)."""
    total, prev = 0.0, None
    for (i, j), op in zip(path.cells[1:], path.ops):
        if op == M:
            total += params.matrix[a[i - 1], b[j - 1]]
        elif op == X:
            total -= params.gap_extend_b + (params.gap_open_b if affine and prev != X else 0.0)
        else:
            total -= params.gap_extend_a + (params.gap_open_a if affine and prev != Y else 0.0)
        prev = op
    return total
