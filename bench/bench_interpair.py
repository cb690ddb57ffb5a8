"""Throughput of score_and_grad() with fill "interpair" against the dynamic
schedule of the striped fill.

Builds 20,000 random DNA pairs with lengths of A and B uniform in 50-150
(affine gaps, global, hard gradients, traceback "pointers") in a
SeqPairBatchDouble, and times score_and_grad() with fill "striped" (the
dynamic schedule) and fill "interpair" at every ISA level this processor
runs, at one thread and at all cores; checks that both fills give the same
scores and prints pairs per second and the ratio interpair / dynamic (goal:
at least 3x per core at avx512).

The machine may be shared: pin it and take the best of several rounds, e.g.
    taskset -c 0-7 python bench/bench_interpair.py [--pairs 20000] [--rounds 5]
"""

import os

import numpy as np

import tavelo_ext as tv
from _common import argument_parser, random_pairs, seconds_per_call

SEED = 20261214
MIN_LEN, MAX_LEN = 50, 150
DNA = "ACGT"
GOAL = 3.0


def dna_params():
    matrix = np.full((4, 4), -1.0) + np.eye(4) * 3.0
    return tv.AlignParams(matrix, DNA, 3.0, 1.0, 3.0, 1.0)


def best_seconds(batch, rounds):
    batch.score_and_grad()  # builds the plan and warms the allocator
    return seconds_per_call(batch.score_and_grad, 1, rounds)


def main():
    parser = argument_parser(__doc__)
    parser.add_argument("--pairs", type=int, default=20000)
    parser.add_argument("--rounds", type=int, default=5, help="timing rounds; the best counts")
    args = parser.parse_args()

    rng = np.random.default_rng(SEED)
    params = dna_params()
    seqs_a, seqs_b, cells = random_pairs(rng, args.pairs, MIN_LEN, MAX_LEN, DNA)
    cores = len(os.sched_getaffinity(0))
    previous = tv.get_isa_level()
    print(f"{args.pairs} DNA pairs, lengths {MIN_LEN}-{MAX_LEN}, {cells / 1e6:.1f} M cells; "
          f"affine global hard, double, traceback pointers; {cores} cores in affinity; "
          f"load average {os.getloadavg()[0]:.1f}")
    print(f"{'level':>8} {'threads':>7} {'dynamic/s':>10} {'interpair/s':>11} {'ratio':>6} "
          f"{'Mcells/s':>9}")
    try:
        for level in tv.available_isa_levels():
            if level == "scalar_fallback":
                continue
            tv.set_isa_level(level)
            for threads in sorted({1, cores}):
                rates, scores = {}, {}
                for fill in ("striped", "interpair"):
                    batch = tv.SeqPairBatchDouble(threads, traceback="pointers")
                    batch.fill = fill
                    batch.add_many(seqs_a, seqs_b, params)
                    rates[fill] = args.pairs / best_seconds(batch, args.rounds)
                    scores[fill] = np.asarray(batch.scores())
                if not np.array_equal(scores["striped"], scores["interpair"]):
                    raise SystemExit(f"{level}, {threads} threads: the interpair scores differ "
                                     "from the striped ones")
                ratio = rates["interpair"] / rates["striped"]
                goal = f"  (goal {GOAL:.0f}x)" if level == "avx512" and threads == 1 else ""
                mcells = rates["interpair"] * cells / args.pairs / 1e6
                print(f"{level:>8} {threads:>7} {rates['striped']:>10.0f} "
                      f"{rates['interpair']:>11.0f} {ratio:>5.2f}x {mcells:>9.0f}{goal}")
    finally:
        tv.set_isa_level(previous)


if __name__ == "__main__":
    main()
