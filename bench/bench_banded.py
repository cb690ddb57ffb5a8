"""Throughput of banded affine alignment beside full DP.

For random protein pairs of several lengths (B a mutated copy of A, so the
diagonal band holds a good path; bench_affine.py's whole-number costs) and
several band half-widths, prints band cells per second of global affine
alignment in a band around the diagonal guide, through three entry points:

- one-shot score: nw_score_affine_double / nw_score_affine with band=w,
  whose score-only fill keeps two rows of the band and no tables;
- one-shot grad: nw_affine_grad_double / nw_affine_grad with band=w, which
  fills the band in tables it takes anew on every call and walks its path,
  timed in a process of its own (what such a call costs depends on the C
  heap that earlier calls left: after large frees glibc raises its mmap and
  trim thresholds, and fresh tables may then come without page faults);
- pair: SeqPairDouble / SeqPair.realign_banded(w), which fills the band in
  the pair's own tables, kept from call to call, and rebuilds the path;

next to the full-DP cells per second of the one-shot score without a band
((m + 1) * (n + 1) cells; global alignments longer than 512 rows take the
linear-space route), at every kernel level, in double and single
precision. The last column is the time of the full one-shot score over that
of the banded one. Band cells are the cells the banded fill computes: in row
i, columns max(1, lo(i)) .. hi(i) of the band around the guide.

Single-precision banded fills are scalar at every level; double-precision
banded fills run the row kernels of the level. Banded tables keep the full
(m + 1) x (n + 1) layout, of which only the band's memory is touched: a pair
pays in proportion to its band cells, while a one-shot gradient, whose
tables the C library maps afresh, also pays a first-touch page fault for
every row of every table the band crosses (a 4 KiB page per row, or every
2 MiB page under transparent huge pages).

Pin the process to one core and run it with the extension installed (see
the README):
    taskset -c 2 python bench/bench_banded.py [lengths...]
"""

import os

import numpy as np

import tavelo_ext as tv
from _common import (AMINO_ACIDS, argument_parser, band_cells, budgeted_seconds_per_call,
                     diagonal_guide, random_protein, seconds_in_fresh_process, whole_costs_line)
from bench_affine import tavelo_params

SEED = 20240815
LENGTHS = [500, 1000, 3000, 5000]
BANDS = [10, 50, 200]
ROUNDS = 5
# Calls per timing round: as many as fit in this many seconds, at most 200.
TARGET_SECONDS = 0.02

FUNCTIONS = {"double": tv.nw_score_affine_double, "float": tv.nw_score_affine}
GRADS = {"double": tv.nw_affine_grad_double, "float": tv.nw_affine_grad}
PAIRS = {"double": tv.SeqPairDouble, "float": tv.SeqPair}


def mutated(rng, seq, rate=0.1):
    """seq with about `rate` of its positions substituted, deleted or given
    an insertion."""
    out = list(seq)
    for at in sorted(rng.choice(len(seq), size=int(len(seq) * rate), replace=False), reverse=True):
        kind = rng.integers(0, 3)
        if kind == 0:
            out[at] = AMINO_ACIDS[rng.integers(0, len(AMINO_ACIDS))]
        elif kind == 1:
            del out[at]
        else:
            out.insert(at, AMINO_ACIDS[rng.integers(0, len(AMINO_ACIDS))])
    return "".join(out)


def timed(function):
    return budgeted_seconds_per_call(function, ROUNDS, TARGET_SECONDS)


def one_shot_grad(seq_a, seq_b, precision, band, level):
    """The one-shot banded gradient on the pair, for a process of its own."""
    function, params = GRADS[precision], tavelo_params("whole")
    return lambda: function(seq_a, seq_b, params, band=band, kernel=level)


def main():
    parser = argument_parser(__doc__)
    parser.add_argument("lengths", type=int, nargs="*", default=LENGTHS,
                        help="lengths of A (default: %(default)s)")
    lengths = parser.parse_args().lengths
    rng = np.random.default_rng(SEED)
    params = tavelo_params("whole")
    pairs = []
    for length in lengths:
        a = random_protein(rng, length)
        pairs.append((a, mutated(rng, a)))
    levels = ["scalar_fallback"]
    levels += [level for level in tv.available_isa_levels() if level != "scalar_fallback"]
    print(f"cpus allowed: {sorted(os.sched_getaffinity(0))}; levels: {levels}")
    print(whole_costs_line("the full column (one-shot score without band) at the vector levels "
                           "(at sse2 in double only), not the banded fills,"))
    print("cells per second (1e6); full = one-shot score without band; "
          "last column: full time / one-shot banded score time")
    print(f"{'prec':>6} {'level':>15} {'m':>5} {'n':>5} {'band':>5} {'band cells':>10} "
          f"{'score':>9} {'grad':>9} {'pair':>9} {'full':>9} {'speedup':>8}")
    for precision in ("double", "float"):
        function = FUNCTIONS[precision]
        for level in levels:
            for a, b in pairs:
                m, n = len(a), len(b)
                full_seconds = timed(lambda: function(a, b, params, kernel=level))
                full_rate = (m + 1) * (n + 1) / full_seconds
                pair = PAIRS[precision](a, b, params, "affine", "global", "none", kernel=level)
                pair.alloc_dp()
                pair.align_full()
                for band in BANDS:
                    cells = band_cells(diagonal_guide(m, n), n, band)
                    one_shot = timed(lambda: function(a, b, params, band=band, kernel=level))
                    grad_seconds = seconds_in_fresh_process(one_shot_grad,
                                                            (a, b, precision, band, level), ROUNDS)
                    # Each call re-aligns around the guide the last one left,
                    # which settles after the first.
                    pair.realign_banded(band)
                    pair_cells = band_cells(pair.guide_j, n, band)
                    pair_seconds = timed(lambda: pair.realign_banded(band))
                    print(f"{precision:>6} {level:>15} {m:>5} {n:>5} {band:>5} {cells:>10} "
                          f"{cells / one_shot / 1e6:>9.1f} {cells / grad_seconds / 1e6:>9.1f} "
                          f"{pair_cells / pair_seconds / 1e6:>9.1f} "
                          f"{full_rate / 1e6:>9.1f} {full_seconds / one_shot:>8.1f}",
                          flush=True)


if __name__ == "__main__":
    main()
