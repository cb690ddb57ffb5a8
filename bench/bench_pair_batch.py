"""Throughput of SeqPairBatchDouble's per-pair operations on worker threads.

Builds 2,000 random protein pairs of lengths 50-500 with add_many (affine
gaps, global, hard gradients), then times align_full() + compute_grad() and
realign_banded(16) + compute_grad() at 1, 2, 4 and all default threads, and
prints pairs per second, DP cells per second and the speed-up over one
thread, next to the BatchAlignerDouble figure for the same work.

Run with the built extension on the path, for example
    PYTHONPATH=build python bench/bench_pair_batch.py [--pairs 2000] [--rounds 3]
"""

import argparse

import numpy as np

import tavelo_ext as tv
from _common import seconds_per_call
from bench_batch import protein_params, random_pairs

SEED = 20240611
BANDWIDTH = 16


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pairs", type=int, default=2000)
    parser.add_argument("--rounds", type=int, default=3, help="timing rounds; the best counts")
    args = parser.parse_args()

    rng = np.random.default_rng(SEED)
    params = protein_params(rng)
    seqs_a, seqs_b, cells = random_pairs(rng, args.pairs)
    default_threads = tv.SeqPairBatchDouble().n_threads
    thread_counts = sorted({1, 2, 4, default_threads})

    print(f"{args.pairs} pairs, {cells / 1e6:.1f} M cells; affine global hard, double; "
          f"default threads {default_threads}; ISA {tv.get_isa_level()}")
    print(f"{'operation':>18} {'threads':>7} {'seconds':>8} {'pairs/s':>9} {'Mcells/s':>9} "
          f"{'speed-up':>8}")
    base = {}
    for threads in thread_counts:
        batch = tv.SeqPairBatchDouble(threads)
        build = seconds_per_call(lambda: tv.SeqPairBatchDouble(threads).add_many(seqs_a, seqs_b, params),
                                 1, args.rounds)
        batch.add_many(seqs_a, seqs_b, params)
        batch.alloc_dp()
        aligner = tv.BatchAlignerDouble(params, n_threads=threads)

        def full():
            batch.align_full()
            batch.compute_grad()

        def banded():
            batch.realign_banded(BANDWIDTH)
            batch.compute_grad()

        timings = [("add_many", build), ("full + grad", seconds_per_call(full, 1, args.rounds)),
                   ("banded + grad", seconds_per_call(banded, 1, args.rounds)),
                   ("BatchAligner full", seconds_per_call(lambda: aligner.align(seqs_a, seqs_b), 1,
                                                          args.rounds))]
        for name, seconds in timings:
            base.setdefault(name, seconds)
            print(f"{name:>18} {threads:>7} {seconds:>8.3f} {args.pairs / seconds:>9.0f} "
                  f"{cells / seconds / 1e6:>9.1f} {base[name] / seconds:>8.2f}")


if __name__ == "__main__":
    main()
