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
3. Peers, at 1,000, 2,000 and 5,000 residues: the one-shot
   nw_score_affine_double and nw_affine_grad_double (more than 512 rows: the
   Hirschberg route) at every level against Biopython's PairwiseAligner score
   and parasail's 32-bit striped score and 32-bit striped traceback with its
   CIGAR, on the same pairs; every score (the gradient's too) is checked
   against Biopython's. Every program runs in a process of its own, so
   no program times its calls on a C heap that another one's allocations
   have shaped (a peer's large frees raise glibc's trim and mmap thresholds,
   after which a later program's tables stay mapped between calls); each
   process makes two untimed calls first (the score, then one that sizes the
   rounds), as a user's process would have made earlier calls.
   The one-shot float score nw_score_affine is timed too, against
   parasail's 32-bit striped score (compared at avx2, whose float vectors
   hold as many lanes as parasail's AVX2 32-bit ones).
   Prints milliseconds and page faults per call (goals: the one-shot score
   at 2,000 residues at least 4 times Biopython's rate at the best level,
   and at least 5 times from 1,000 to 5,000; the float score at least half
   parasail's 32-bit striped rate).

Run pinned to one core with the extension installed (see the README), for
example
    taskset -c 2 python bench/bench_hirschberg.py [--lengths 2000 5000]
        [--memory-lengths 2000 20000] [--peer-lengths 2000 5000] [--rounds 3]
Needs the `bench` extra (biopython, parasail, numpy).
"""

import json
import os
import subprocess
import sys

import numpy as np
import parasail

import tavelo_ext as tv
from _common import (argument_parser, processor_name, random_protein, run_in_fresh_process,
                     seconds_per_call, whole_costs_line)
from bench_simd import align_params, peer_program, tavelo_program

SEED = 20240731
LENGTHS = [2000, 5000, 10000, 20000]
MEMORY_LENGTHS = [2000, 5000, 10000, 20000]
PEER_LENGTHS = [1000, 2000, 5000]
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
                # One call per round; the first, on fresh tables, is a round too.
                seconds[traceback] = seconds_per_call(pair.score_and_grad, 1, rounds + 1)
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


PEER_PROGRAMS = ["Biopython global score", "parasail nw_striped_32",
                 "parasail nw_trace_striped_32+cigar"]
# name: (route, precision) of bench_simd's programs.
ONE_SHOT = {"score": ("one-shot score", "double"), "float score": ("one-shot score", "float"),
            "grad": ("one-shot grad", "double")}


def one_shot_program(seq_a, seq_b, name, level):
    """The global one-shot program ONE_SHOT[name] on the pair at the level;
    it returns the score (of the gradient's path, for "grad")."""
    program = tavelo_program(seq_a, seq_b, *ONE_SHOT[name], "global", level)
    return (lambda: program()[0]) if name == "grad" else program


def peers(lengths, levels, rng, rounds):
    print("3. one-shot global affine double (Hirschberg route beyond 512 rows) against peers;")
    print("   every program in a process of its own (ms and page faults per call)")
    best = levels[-1]
    for length in lengths:
        seq_a, seq_b = random_protein(rng, length), random_protein(rng, length)
        cells = (length + 1) ** 2
        peer = {name: run_in_fresh_process(peer_program, (seq_a, seq_b, name), rounds)
                for name in PEER_PROGRAMS}
        expected = peer["Biopython global score"]["value"]
        for name, run in peer.items():
            if run["value"] != expected:
                raise SystemExit(f"score mismatch at {length}: {name} {run['value']}, "
                                 f"Biopython {expected}")
        print(f"  length {length} (10^6 cells per second)")
        print("    peers: " + ", ".join(f"{name} {cells / run['seconds'] / 1e6:.0f}"
                                        f" ({run['seconds'] * 1e3:.2f} ms)"
                                        for name, run in peer.items()))
        ratios = {}
        for level in levels:
            runs = {name: run_in_fresh_process(one_shot_program, (seq_a, seq_b, name, level),
                                               rounds) for name in ONE_SHOT}
            for name, run in runs.items():
                if run["value"] != expected:
                    raise SystemExit(f"score mismatch at {length}, {level}: tavelo {name} "
                                     f"{run['value']}, Biopython {expected}")
            score, float_score, grad = runs["score"], runs["float score"], runs["grad"]
            ratios[level] = peer["Biopython global score"]["seconds"] / score["seconds"]
            trace = peer["parasail nw_trace_striped_32+cigar"]["seconds"]
            print(f"    {level:<16} nw_score_affine_double {cells / score['seconds'] / 1e6:6.0f}"
                  f" ({score['seconds'] * 1e3:.2f} ms, {score['faults']:.0f} faults)"
                  f"  nw_affine_grad_double {cells / grad['seconds'] / 1e6:6.0f}"
                  f" ({grad['seconds'] * 1e3:.2f} ms, {grad['faults']:.0f} faults)"
                  f"  score/Biopython {ratios[level]:5.2f}"
                  f"  score/parasail striped_32 "
                  f"{peer['parasail nw_striped_32']['seconds'] / score['seconds']:5.2f}"
                  f"  grad/parasail trace+cigar {trace / grad['seconds']:5.2f}")
            float_rate = cells / float_score['seconds'] / 1e6
            print(f"    {'':<16} nw_score_affine (float) {float_rate:6.0f}"
                  f" ({float_score['seconds'] * 1e3:.2f} ms, {float_score['faults']:.0f} faults)"
                  f"  float score/parasail striped_32 "
                  f"{peer['parasail nw_striped_32']['seconds'] / float_score['seconds']:5.2f}")
        print(f"    goal at {best}: score / Biopython {ratios[best]:.2f} "
              f"(>= 4 at 2,000 residues; >= 5 from 1,000 to 5,000); float score / parasail "
              f"striped_32 at the same lane count (avx2 float, 8 lanes): >= 0.5")


def main():
    parser = argument_parser(__doc__)
    parser.add_argument("--lengths", type=int, nargs="*", default=LENGTHS)
    parser.add_argument("--memory-lengths", type=int, nargs="*", default=MEMORY_LENGTHS)
    parser.add_argument("--peer-lengths", type=int, nargs="*", default=PEER_LENGTHS)
    parser.add_argument("--levels", nargs="+", default=None,
                        help="levels to time (default: every level but scalar_fallback)")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()

    rng = np.random.default_rng(SEED)
    params = align_params()
    levels = args.levels or [level for level in tv.available_isa_levels()
                             if level != "scalar_fallback"]
    print(f"processor: {processor_name()}; load average {os.getloadavg()[0]:.2f}")
    print(f"tavelo levels timed: {', '.join(levels)}; parasail: "
          f"{'avx2' if parasail.can_use_avx2() else 'sse4.1' if parasail.can_use_sse41() else 'sse2'}")
    print(whole_costs_line("every tavelo program here but traceback \"pointers\" (vector levels; "
                           "at sse2 the double ones only)"))
    # No pair of hb_cutoff rows or fewer is split: such lengths time the pointers fill.
    cutoff = tv.SeqPairDouble("A", "A", params).hb_cutoff
    short = sorted({length for length in args.lengths + args.peer_lengths if length <= cutoff})
    if short:
        print(f"note: pairs of {cutoff} rows or fewer ({', '.join(map(str, short))}) take the "
              "pointers fill, under every traceback and in the one-shot functions")
    throughput(args.lengths, levels, params, rng, args.rounds)
    memory(args.memory_lengths, levels[-1])
    peers(args.peer_lengths, levels, rng, args.rounds)
    print(f"load average at the end {os.getloadavg()[0]:.2f}")


if __name__ == "__main__":
    main()
