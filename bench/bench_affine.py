"""Throughput of the affine-gap one-shot functions.

For random protein pairs of several lengths, prints cells per second of
nw_score_affine_double, sw_score_affine_double, nw_affine_grad_double and
nw_affine_soft_grad_double (full DP, kernel "auto"), and the time of the two
score functions relative to Biopython's PairwiseAligner computing the same
global and local affine scores with the same per-sequence gap costs on the
same pairs. It does so twice: with whole-number costs (BLOSUM62, gap costs
10 and 1 on A, 9 and 2 on B), which put both scores and the global hard
gradient beyond 512 rows on the exact int32-lane kernels, and with learned
costs, the same values moved by non-integer amounts as a training loop
leaves them (Biopython gets the same non-integer matrix).

Global score and hard gradient of more than 512 rows take the linear-space
traceback. The scores of both modes are checked against Biopython's at
every length. Every program is built and timed in a process of its own, on the
pair the script passes in, because a process's C heap depends on what ran
before (after another program's large frees a one-shot call's fresh tables
may come without page faults).

Run pinned to one core with the extension installed (see the README), for
example
    taskset -c 2 python bench/bench_affine.py
Needs the `bench` extra (biopython, numpy).
"""

import numpy as np
from Bio.Align import PairwiseAligner, substitution_matrices

import tavelo_ext as tv
from _common import (AMINO_ACIDS, argument_parser, blosum62, random_protein,
                     run_in_fresh_process, whole_costs_line)

# Costs per side; tavelo subtracts them, a run of k columns costing
# open + k * extend. Different sides so that the sanity check sees the mapping.
GAP_OPEN_A, GAP_EXTEND_A = 10.0, 1.0
GAP_OPEN_B, GAP_EXTEND_B = 9.0, 2.0
SEED = 20240612
# Calls per timing round and rounds per measurement, by sequence length; the
# best round counts. The largest case runs few times so the script stays short.
REPEATS = {100: (50, 5), 500: (4, 3), 2000: (1, 2)}
TAVELO = {"nw_score": tv.nw_score_affine_double, "sw_score": tv.sw_score_affine_double,
          "nw_grad": tv.nw_affine_grad_double, "nw_soft": tv.nw_affine_soft_grad_double}
BIOPYTHON = {"bio_global": "global", "bio_local": "local"}


# The learned costs: the whole ones moved by at most a quarter, the matrix
# kept symmetric, drawn once from a seed of their own.
LEARNED_SEED = 20261217
COSTS = ("whole", "learned")


def cost_values(costs):
    """The matrix (rows and columns in the order of AMINO_ACIDS) and the four
    gap costs, whole or learned."""
    _, matrix = blosum62()
    gaps = np.array([GAP_OPEN_A, GAP_EXTEND_A, GAP_OPEN_B, GAP_EXTEND_B])
    if costs == "learned":
        rng = np.random.default_rng(LEARNED_SEED)
        noise = rng.uniform(-0.25, 0.25, matrix.shape)
        matrix = matrix + (noise + noise.T) / 2
        gaps = gaps + rng.uniform(-0.25, 0.25, 4)
    return matrix, gaps


def tavelo_params(costs):
    matrix, gaps = cost_values(costs)
    return tv.AlignParams(matrix, AMINO_ACIDS, *gaps)


def biopython_aligner(costs, mode):
    """Biopython adds gap scores: its open score is charged on the first
    column of a run and its extend score on each further one, so the first
    column carries tavelo's open plus extend. Sequence A is Biopython's
    target: a gap in A is an insertion, a gap in B a deletion."""
    matrix, (open_a, extend_a, open_b, extend_b) = cost_values(costs)
    aligner = PairwiseAligner()
    aligner.mode = mode
    aligner.substitution_matrix = substitution_matrices.Array(AMINO_ACIDS, dims=2, data=matrix)
    aligner.open_insertion_score = -(open_a + extend_a)
    aligner.extend_insertion_score = -extend_a
    aligner.open_deletion_score = -(open_b + extend_b)
    aligner.extend_deletion_score = -extend_b
    return aligner


def program(seq_a, seq_b, name, costs):
    """The timed program `name`, a key of TAVELO or BIOPYTHON, on the pair
    with whole or learned costs."""
    if name in BIOPYTHON:
        aligner = biopython_aligner(costs, BIOPYTHON[name])
        return lambda: aligner.score(seq_a, seq_b)
    function, params = TAVELO[name], tavelo_params(costs)
    return lambda: function(seq_a, seq_b, params)


def same_score(ours, theirs, costs):
    """Whole costs give both programs exact sums; learned ones may round
    differently in the two programs' orders of addition."""
    return ours == theirs if costs == "whole" else abs(ours - theirs) <= 1e-9 * max(1.0, abs(theirs))


def sanity_check(rng):
    """Both scores equal Biopython's on one pair, the gap costs of the two
    sides apart, so that a swapped mapping shows."""
    seq_a, seq_b = random_protein(rng, 230), random_protein(rng, 170)
    pairs = {"global": tv.nw_score_affine_double, "local": tv.sw_score_affine_double}
    for costs in COSTS:
        for mode, function in pairs.items():
            ours = function(seq_a, seq_b, tavelo_params(costs))
            theirs = biopython_aligner(costs, mode).score(seq_a, seq_b)
            if not same_score(ours, theirs, costs):
                raise SystemExit(f"{mode} score mismatch, {costs} costs: tavelo {ours} vs "
                                 f"Biopython {theirs}")
            print(f"sanity check, {costs} costs: {function.__name__} = Biopython {mode} score "
                  f"= {ours}")


def main():
    argument_parser(__doc__).parse_args()
    rng = np.random.default_rng(SEED)
    sanity_check(rng)
    print(f"kernel level: {tv.get_isa_level()}")
    print(whole_costs_line("both scores and nw_affine_grad_double beyond 512 rows") +
          "; learned costs: non-integer")
    print()
    print("cells per second, (m + 1) * (n + 1) cells per call, every program in a process of its "
          "own; last two columns: tavelo time / Biopython time")
    print(f"{'costs':>7}  {'length':>6}  {'nw_score_affine_double':>22}  "
          f"{'sw_score_affine_double':>22}  {'nw_affine_grad_double':>21}  "
          f"{'nw_affine_soft_grad_double':>26}  {'global vs Bio':>13}  {'local vs Bio':>12}")
    for length, (calls, rounds) in REPEATS.items():
        seq_a, seq_b = random_protein(rng, length), random_protein(rng, length)
        cells = (length + 1) * (length + 1)
        soft_calls = max(1, calls // 10)
        for costs in COSTS:
            runs = {
                name: run_in_fresh_process(program, (seq_a, seq_b, name, costs), rounds,
                                           soft_calls if name == "nw_soft" else calls)
                for name in [*TAVELO, *BIOPYTHON]
            }
            for ours, theirs in (("nw_score", "bio_global"), ("sw_score", "bio_local")):
                if not same_score(runs[ours]["value"], runs[theirs]["value"], costs):
                    raise SystemExit(f"length {length}, {costs} costs: {ours} "
                                     f"{runs[ours]['value']} differs from Biopython's "
                                     f"{runs[theirs]['value']}")
            seconds = {name: run["seconds"] for name, run in runs.items()}
            rate = {name: cells / s for name, s in seconds.items()}
            print(f"{costs:>7}  {length:>6}  {rate['nw_score']:>22.3e}  {rate['sw_score']:>22.3e}  "
                  f"{rate['nw_grad']:>21.3e}  {rate['nw_soft']:>26.3e}  "
                  f"{seconds['nw_score'] / seconds['bio_global']:>13.3f}  "
                  f"{seconds['sw_score'] / seconds['bio_local']:>12.3f}")
            print(f"{'':>7}  {'':>6}  Biopython: global {rate['bio_global']:.3e}, "
                  f"local {rate['bio_local']:.3e} cells/s")


if __name__ == "__main__":
    main()
