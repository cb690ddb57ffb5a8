"""Time and peak memory of the linear-space (Hirschberg) traceback.

Three parts, all on random sequences:

1. Throughput, per ISA level this processor runs: random protein pairs
   (BLOSUM62; gap open 10 and extend 1 on both sides) of 2,000 to 20,000
   residues, global affine score and hard gradient in double precision
   through a persistent pair (SeqPairDouble.score_and_grad) with traceback
   "hirschberg", "hirschberg_pmax" and "pointers" (the striped pointers
   fill and its walk, 3 bytes per cell). Prints 10^6 cells per second,
   (m + 1) * (n + 1) cells per call, and the time of each Hirschberg
   traceback over that of the pointers fill at the same level (goal: at
   most 2).
2. Peak memory: one DNA pair per length (B is A with about one change in
   ten, so the path is long and gapped), aligned in a fresh subprocess at
   the best level with traceback "hirschberg" and "hirschberg_pmax"; prints
   the subprocess's peak resident size (VmHWM) over that of a
   subprocess that only imports the module and builds the sequences: a dozen
   rows of the sequence width plus one base block of at most hb_cutoff rows
   (goal: linear in the length, a few MB at 20,000 x 20,000). Traceback
   "pointers" would need three pointer bytes per cell; that estimate is
   printed, not run.
3. Peers, at 2,000 and 5,000 residues: the one-shot nw_score_affine_double
   and nw_affine_grad_double (more than 512 rows: the Hirschberg route) at
   every level against Biopython's PairwiseAligner score and parasail's
   32-bit striped score and 32-bit striped traceback with its CIGAR, on the
   same pairs in the same run (goal: the one-shot score at 2,000 residues at
   least 4 times Biopython's rate at the best level).

Run pinned to one core with the built extension on the path, for example
    taskset -c 2 python bench/bench_hirschberg.py [--lengths 2000 5000]
        [--memory-lengths 2000 20000] [--peer-lengths 2000 5000] [--rounds 3]
Needs the `bench` extra (biopython, parasail, numpy).
"""

import argparse
import json
import os
import subprocess
import sys

import numpy as np
import parasail

import tavelo_ext as tv
from _common import AMINO_ACIDS, blosum62, random_protein
from bench_simd import (PARASAIL_EXTEND, PARASAIL_OPEN, biopython_aligner, processor_name,
                        seconds_per_call)

GAP_OPEN, GAP_EXTEND = 10.0, 1.0
SEED = 20240731
LENGTHS = [2000, 5000, 10000, 20000]
MEMORY_LENGTHS = [2000, 5000, 10000, 20000]
PEER_LENGTHS = [2000, 5000]
TRACEBACKS = ["hirschberg", "hirschberg_pmax", "pointers"]

CHILD = r"""
import json, sys, time
import numpy as np
import tavelo_ext as tv

length, seed, traceback, level = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
rng = np.random.default_rng(seed)
a = "".join(rng.choice(list("ACGT"), size=length))
b = list(a)
for at in sorted(rng.choice(length, size=length // 10, replace=False), reverse=True):
    kind = rng.integers(0, 3)
    if kind == 0:
        b[at] = "ACGT"[rng.integers(0, 4)]
    elif kind == 1:
        del b[at]
    else:
        b.insert(at, "ACGT"[rng.integers(0, 4)])
b = "".join(b)
matrix = np.full((4, 4), -2.0) + np.eye(4) * 4.0
params = tv.AlignParams(matrix, "ACGT", 4.0, 1.0, 4.0, 1.0)
seconds = 0.0
score = None
if traceback != "none":
    pair = tv.SeqPairDouble(a, b, params, "affine", "global", kernel=level, traceback=traceback)
    start = time.perf_counter()
    score, _ = pair.score_and_grad()
    seconds = time.perf_counter() - start
# VmHWM, the peak of this process image: ru_maxrss would carry over the
# parent's peak through fork and exec.
with open("/proc/self/status") as status:
    peak_kib = next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))
print(json.dumps({"peak_kib": peak_kib, "seconds": seconds, "score": score,
                  "len_b": len(b)}))
"""


def child(length, traceback, level):
    done = subprocess.run([sys.executable, "-c", CHILD, str(length), str(SEED), traceback, level],
                          capture_output=True, text=True, check=True)
    return json.loads(done.stdout)


def throughput(lengths, levels, params, rng, rounds):
    print("1. throughput: global affine score + hard gradient, double, SeqPairDouble")
    print("   rates in 10^6 cells per second; ratio = time / time of \"pointers\" at the level")
    for length in lengths:
        seq_a, seq_b = random_protein(rng, length), random_protein(rng, length)
        cells = (length + 1) ** 2
        print(f"  length {length}")
        print(f"    {'level':<16}" + "".join(f" {tb:>16}" for tb in TRACEBACKS) +
              "  hb/ptr  pmax/ptr")
        for level in levels:
            seconds = {}
            for traceback in TRACEBACKS:
                pair = tv.SeqPairDouble(seq_a, seq_b, params, "affine", "global", kernel=level,
                                        traceback=traceback)
                seconds[traceback] = seconds_per_call(pair.score_and_grad, rounds, budget=0.0)
                del pair
            print(f"    {level:<16}" +
                  "".join(f" {cells / seconds[tb] / 1e6:>16.0f}" for tb in TRACEBACKS) +
                  f"  {seconds['hirschberg'] / seconds['pointers']:6.2f}"
                  f"  {seconds['hirschberg_pmax'] / seconds['pointers']:8.2f}")


def memory(lengths, level):
    print(f"2. peak memory: global affine, double, DNA, level {level}")
    for length in lengths:
        base = child(length, "none", level)
        len_b = base["len_b"]
        print(f"  {length} x {len_b}: baseline process peak RSS {base['peak_kib'] / 1024:.1f} MiB")
        for traceback in ("hirschberg", "hirschberg_pmax"):
            run = child(length, traceback, level)
            extra = (run["peak_kib"] - base["peak_kib"]) / 1024
            print(f"    {traceback:<16} +{extra:7.1f} MiB  {run['seconds']:7.2f} s  "
                  f"score {run['score']:.1f}")
        pointers_bytes = 3 * (length + 1) * (len_b + 1)
        print(f"    pointers (not run): about {pointers_bytes / 2**20:.0f} MiB of pointer planes")


def peers(lengths, levels, params, blosum, rng, rounds):
    print("3. one-shot global affine double (Hirschberg route beyond 512 rows) against peers")
    bio = biopython_aligner(blosum, "global")
    best = levels[-1]
    for length in lengths:
        seq_a, seq_b = random_protein(rng, length), random_protein(rng, length)
        cells = (length + 1) ** 2

        def rate(function):
            return cells / seconds_per_call(function, rounds) / 1e6

        ours = tv.nw_score_affine_double(seq_a, seq_b, params)
        theirs = bio.score(seq_a, seq_b)
        if ours != theirs:
            raise SystemExit(f"score mismatch at {length}: tavelo {ours}, Biopython {theirs}")
        matrix = parasail.blosum62
        peer_rates = {
            "Biopython score": rate(lambda: bio.score(seq_a, seq_b)),
            "parasail nw_striped_32": rate(lambda: parasail.nw_striped_32(
                seq_a, seq_b, PARASAIL_OPEN, PARASAIL_EXTEND, matrix).score),
            "parasail nw_trace_striped_32+cigar": rate(lambda: parasail.nw_trace_striped_32(
                seq_a, seq_b, PARASAIL_OPEN, PARASAIL_EXTEND, matrix).cigar.decode),
        }
        print(f"  length {length} (10^6 cells per second)")
        print("    peers: " + ", ".join(f"{name} {value:.0f}" for name, value in peer_rates.items()))
        score_rates = {}
        for level in levels:
            score_rates[level] = rate(lambda: tv.nw_score_affine_double(seq_a, seq_b, params,
                                                                        kernel=level))
            grad = rate(lambda: tv.nw_affine_grad_double(seq_a, seq_b, params, kernel=level))
            print(f"    {level:<16} nw_score_affine_double {score_rates[level]:6.0f}"
                  f"  nw_affine_grad_double {grad:6.0f}"
                  f"  score/Biopython {score_rates[level] / peer_rates['Biopython score']:5.2f}"
                  f"  score/parasail striped_32 "
                  f"{score_rates[level] / peer_rates['parasail nw_striped_32']:5.2f}"
                  f"  grad/parasail trace+cigar "
                  f"{grad / peer_rates['parasail nw_trace_striped_32+cigar']:5.2f}")
        print(f"    goal at {best}: score / Biopython "
              f"{score_rates[best] / peer_rates['Biopython score']:.2f} (>= 4 at 2,000 residues)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--lengths", type=int, nargs="*", default=LENGTHS)
    parser.add_argument("--memory-lengths", type=int, nargs="*", default=MEMORY_LENGTHS)
    parser.add_argument("--peer-lengths", type=int, nargs="*", default=PEER_LENGTHS)
    parser.add_argument("--levels", nargs="+", default=None,
                        help="levels to time (default: every level but scalar_fallback)")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()

    rng = np.random.default_rng(SEED)
    blosum, matrix = blosum62()
    params = tv.AlignParams(matrix, AMINO_ACIDS, GAP_OPEN, GAP_EXTEND, GAP_OPEN, GAP_EXTEND)
    levels = args.levels or [level for level in tv.available_isa_levels()
                             if level != "scalar_fallback"]
    print(f"processor: {processor_name()}; load average {os.getloadavg()[0]:.2f}")
    print(f"tavelo levels timed: {', '.join(levels)}; parasail: "
          f"{'avx2' if parasail.can_use_avx2() else 'sse4.1' if parasail.can_use_sse41() else 'sse2'}")
    throughput(args.lengths, levels, params, rng, args.rounds)
    memory(args.memory_lengths, levels[-1])
    peers(args.peer_lengths, levels, params, blosum, rng, args.rounds)
    print(f"load average at the end {os.getloadavg()[0]:.2f}")


if __name__ == "__main__":
    main()
