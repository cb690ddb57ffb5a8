"""Throughput of BatchAlignerDouble on worker threads.

Aligns 2,000 random protein pairs of lengths 50-500 (affine gaps, global,
full DP) in grad modes "hard" and "soft" at 1, 2, 4 and all cores, and prints
pairs per second, DP cells per second and the speed-up over one thread
(the goal is at least 0.8 x the number of threads).

Run with the extension installed (see the README), for example
    python bench/bench_batch.py [--pairs 2000] [--rounds 2]
"""

import os

import numpy as np

import tavelo_ext as tv
from _common import AMINO_ACIDS, argument_parser, random_pairs, seconds_per_call

SEED = 20240611
MIN_LEN, MAX_LEN = 50, 500


def protein_params(rng):
    # A symmetric matrix with a positive diagonal, scaled like BLOSUM62 in
    # half bits; gap costs are subtracted from the score.
    k = len(AMINO_ACIDS)
    noise = rng.normal(-1.0, 1.5, size=(k, k))
    matrix = np.round((noise + noise.T) / 2)
    np.fill_diagonal(matrix, rng.integers(4, 12, size=k))
    return tv.AlignParams(matrix.astype(np.float64), AMINO_ACIDS, 11.0, 1.0, 11.0, 1.0)


def main():
    parser = argument_parser(__doc__)
    parser.add_argument("--pairs", type=int, default=2000)
    parser.add_argument("--rounds", type=int, default=2, help="timing rounds; the best counts")
    args = parser.parse_args()

    rng = np.random.default_rng(SEED)
    params = protein_params(rng)
    seqs_a, seqs_b, cells = random_pairs(rng, args.pairs, MIN_LEN, MAX_LEN)
    cores = len(os.sched_getaffinity(0))
    thread_counts = sorted({t for t in (1, 2, 4) if t <= cores} | {cores})

    print(f"{args.pairs} pairs, lengths {MIN_LEN}-{MAX_LEN}, {cells / 1e6:.1f} M cells; "
          f"affine global, double, full DP; {cores} cores; ISA {tv.get_isa_level()}")
    print(f"{'grad':>5} {'threads':>7} {'seconds':>8} {'pairs/s':>9} {'Mcells/s':>9} "
          f"{'speed-up':>8} {'goal':>6}")
    for grad_mode in ("hard", "soft"):
        base = None
        for threads in thread_counts:
            aligner = tv.BatchAlignerDouble(params, gap_model="affine", mode="global",
                                            grad_mode=grad_mode, n_threads=threads)
            seconds = seconds_per_call(lambda: aligner.align(seqs_a, seqs_b), 1, args.rounds)
            base = base or seconds
            print(f"{grad_mode:>5} {threads:>7} {seconds:>8.3f} {args.pairs / seconds:>9.0f} "
                  f"{cells / seconds / 1e6:>9.1f} {base / seconds:>8.2f} {0.8 * threads:>6.1f}")


if __name__ == "__main__":
    main()
