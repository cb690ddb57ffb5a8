"""Throughput of the vector kernels.

For random protein pairs (BLOSUM62; gap open 10 and extend 1 on both sides)
of lengths 100 to 5000, prints cells per second of the affine global and local
score and hard gradient, single and double precision, at every kernel level
this processor runs (scalar_fallback included), and, on the same pairs in the
same run, the rates of Biopython's PairwiseAligner score and of parasail's
16-bit and 32-bit striped scores and its 32-bit striped traceback with CIGAR.
Last, per length, the goal ratios at the best level:
- score in double against Biopython's score (goal: at least 5);
- score in float against parasail's 32-bit striped score (goal: at least 0.5
  with the same lane count; parasail's widest build here is AVX2, 8 lanes of
  32 bits, as tavelo's avx2 float; the best level is printed too);
- hard gradient (score and path counts) in float against parasail's 32-bit
  striped traceback with its CIGAR (goal: at least 1).

Routes timed for tavelo:
- pair score: a persistent pair (grad_mode "none", traceback "pointers")
  re-aligned on its own warm buffer (align_full): the striped pointers fill;
- pair grad: the same pair with grad_mode "hard" (score_and_grad: the fill,
  the walk along the pointer bytes and the counts);
- one-shot score and one-shot grad: nw/sw_score_affine and nw/sw_affine_grad
  with an explicit kernel, each call building its own buffer. The one-shot
  score needs no table, so at the vector levels it runs the score-only fill
  (rolling rows; when every cost is a whole number, as here, and no value
  can grow past the exact bound, on int32 lanes, except at sse2 in float,
  whose float lanes are as many and faster); global ones of more than 512
  rows take the linear-space traceback instead, as do global one-shot
  gradients, whose half passes and base cases run as kernels of the level
  (bench_hirschberg.py times it).
The score goals are printed for both score routes: the pair (which keeps its
pointer planes for the path) and the one-shot score (score-only fill, where
it runs).
Cells per call are (m + 1) * (n + 1) for every program.
Every program (each route, precision, mode and level, and each peer) is
built and timed in a process of its own, on the pair the script passes in,
because a process's C heap depends on what ran before (after a peer's large
frees a one-shot call's fresh tables may come without page faults).

Run pinned to one core with the extension installed (see the README), for
example
    taskset -c 2 python bench/bench_simd.py [--lengths 100 1000] [--rounds 3]
Needs the `bench` extra (biopython, parasail, numpy).
"""


import numpy as np
import parasail
from Bio.Align import PairwiseAligner

import tavelo_ext as tv
from _common import (AMINO_ACIDS, argument_parser, blosum62, processor_name, random_protein,
                     seconds_in_fresh_process, whole_costs_line)

GAP_OPEN, GAP_EXTEND = 10.0, 1.0  # tavelo: a run of k columns costs open + k * extend
SEED = 20240918
LENGTHS = [100, 300, 1000, 2000, 5000]
PRECISIONS = {"float": (tv.SeqPair, ""), "double": (tv.SeqPairDouble, "_double")}
MODES = {"global": "nw", "local": "sw"}
ROUTES = ["pair score", "pair grad", "one-shot score", "one-shot grad"]


def align_params():
    _, matrix = blosum62()
    return tv.AlignParams(matrix, AMINO_ACIDS, GAP_OPEN, GAP_EXTEND, GAP_OPEN, GAP_EXTEND)


def biopython_aligner(blosum, mode):
    """Biopython adds gap scores and charges its open score on a run's first
    column: tavelo's open plus extend."""
    aligner = PairwiseAligner()
    aligner.mode = mode
    aligner.substitution_matrix = blosum
    aligner.open_gap_score = -(GAP_OPEN + GAP_EXTEND)
    aligner.extend_gap_score = -GAP_EXTEND
    return aligner


# parasail charges open on a run's first column and extend on each further
# one: tavelo's open plus extend, and extend.
PARASAIL_OPEN, PARASAIL_EXTEND = int(GAP_OPEN + GAP_EXTEND), int(GAP_EXTEND)


def parasail_programs(seq_a, seq_b):
    matrix = parasail.blosum62
    def striped(name):
        function = getattr(parasail, name)
        return lambda: function(seq_a, seq_b, PARASAIL_OPEN, PARASAIL_EXTEND, matrix).score
    def traced(name):
        function = getattr(parasail, name)
        def run():
            result = function(seq_a, seq_b, PARASAIL_OPEN, PARASAIL_EXTEND, matrix)
            result.cigar.decode  # the CIGAR string, as a caller of the traceback reads it
            return result.score
        return run
    return {
        "parasail nw_striped_16": striped("nw_striped_16"),
        "parasail nw_striped_32": striped("nw_striped_32"),
        "parasail nw_trace_striped_32+cigar": traced("nw_trace_striped_32"),
        "parasail sw_striped_16": striped("sw_striped_16"),
        "parasail sw_striped_32": striped("sw_striped_32"),
        "parasail sw_trace_striped_32+cigar": traced("sw_trace_striped_32"),
    }


def peer_program(seq_a, seq_b, name):
    """Biopython's score ("Biopython <mode> score") or one of
    parasail_programs on the pair."""
    if name.startswith("Biopython"):
        aligner = biopython_aligner(blosum62()[0], name.split()[1])
        return lambda: aligner.score(seq_a, seq_b)
    return parasail_programs(seq_a, seq_b)[name]


def tavelo_program(seq_a, seq_b, route, precision, mode, level):
    """One of ROUTES on the pair; only its own pair or function is built, so
    nothing else has allocated in the process that times it."""
    pair_class, suffix = PRECISIONS[precision]
    params = align_params()
    if route == "pair score":
        pair = pair_class(seq_a, seq_b, params, mode=mode, grad_mode="none", kernel=level,
                          traceback="pointers")
        pair.alloc_dp()
        return pair.align_full
    if route == "pair grad":
        pair = pair_class(seq_a, seq_b, params, mode=mode, grad_mode="hard", kernel=level,
                          traceback="pointers")
        return pair.score_and_grad
    name = "score_affine" if route == "one-shot score" else "affine_grad"
    function = getattr(tv, f"{MODES[mode]}_{name}{suffix}")
    return lambda: function(seq_a, seq_b, params, kernel=level)


def sanity_check(rng, params, aligners):
    """tavelo, Biopython and parasail give the same scores on one pair."""
    seq_a, seq_b = random_protein(rng, 230), random_protein(rng, 170)
    for mode, prefix in MODES.items():
        ours = getattr(tv, f"{prefix}_score_affine_double")(seq_a, seq_b, params)
        bio = aligners[mode].score(seq_a, seq_b)
        theirs = getattr(parasail, f"{prefix}_striped_32")(seq_a, seq_b, PARASAIL_OPEN,
                                                           PARASAIL_EXTEND, parasail.blosum62).score
        if not ours == bio == theirs:
            raise SystemExit(f"{mode} score mismatch: tavelo {ours}, Biopython {bio}, "
                             f"parasail {theirs}")
    print("sanity check: global and local scores equal Biopython's and parasail's")


def main():
    parser = argument_parser(__doc__)
    parser.add_argument("--lengths", type=int, nargs="+", default=LENGTHS)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()

    rng = np.random.default_rng(SEED)
    blosum, _ = blosum62()
    aligners = {mode: biopython_aligner(blosum, mode) for mode in MODES}
    sanity_check(rng, align_params(), aligners)
    levels = tv.available_isa_levels()
    best = levels[-1]
    print(f"processor: {processor_name()}")
    print(f"tavelo levels: {', '.join(levels)} (best {best}); parasail: "
          f"{'avx2' if parasail.can_use_avx2() else 'sse4.1' if parasail.can_use_sse41() else 'sse2'}")
    print(whole_costs_line("the one-shot score and the global one-shot grad beyond 512 rows "
                           "(vector levels; at sse2 in double only)"))
    print("rates in 10^6 cells per second; (m + 1) * (n + 1) cells per call; "
          "every program in a process of its own")

    for length in args.lengths:
        seq_a, seq_b = random_protein(rng, length), random_protein(rng, length)
        cells = (length + 1) ** 2

        def rate(build, *key):
            return cells / seconds_in_fresh_process(build, (seq_a, seq_b, *key),
                                                    args.rounds) / 1e6

        peer_names = ([f"Biopython {mode} score" for mode in MODES] +
                      list(parasail_programs(seq_a, seq_b)))
        peers = {name: rate(peer_program, name) for name in peer_names}
        ours = {}
        print()
        print(f"length {length}")
        print(f"  {'route':<15} {'precision':<9} {'mode':<6}" +
              "".join(f" {level:>15}" for level in levels))
        for precision in PRECISIONS:
            for mode in MODES:
                for route in ROUTES:
                    by_level = {level: rate(tavelo_program, route, precision, mode, level)
                                for level in levels}
                    ours[(route, precision, mode)] = by_level
                    print(f"  {route:<15} {precision:<9} {mode:<6}" +
                          "".join(f" {by_level[level]:>15.0f}" for level in levels))
        print("  peers: " + ", ".join(f"{name} {value:.0f}" for name, value in peers.items()))
        # On short pairs the cost of a call, not the rate of its fill, is
        # what a user sees: microseconds per call of the one-shot double
        # score at every vector level beside Biopython's.
        for mode, prefix in MODES.items():
            by_level = ours[("one-shot score", "double", mode)]
            print(f"  per call, {prefix}_score_affine_double, microseconds: " + ", ".join(
                f"{level} {cells / by_level[level]:.2f}" for level in levels
                if level != "scalar_fallback") +
                f"; Biopython {cells / peers[f'Biopython {mode} score']:.2f}")
        for mode, prefix in MODES.items():
            bio = peers[f"Biopython {mode} score"]
            striped32 = peers[f"parasail {prefix}_striped_32"]
            traced32 = peers[f"parasail {prefix}_trace_striped_32+cigar"]
            for route in ("pair score", "one-shot score"):
                double_score = ours[(route, "double", mode)][best]
                float_score = ours[(route, "float", mode)]
                same_lanes = (f"avx2 float {float_score['avx2'] / striped32:.2f}, "
                              if "avx2" in float_score else "")
                print(f"  goals, {mode} {route} at {best}: double / Biopython "
                      f"{double_score / bio:.2f} (>= 5); float / parasail 32-bit striped: "
                      f"{same_lanes}{best} float {float_score[best] / striped32:.2f} (>= 0.5)")
            float_grad = ours[("pair grad", "float", mode)][best]
            print(f"  goals, {mode} at {best}: float hard grad / parasail 32-bit trace+cigar "
                  f"{float_grad / traced32:.2f} (>= 1)")


if __name__ == "__main__":
    main()
