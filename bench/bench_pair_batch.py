r"""Throughput of SeqPairBatchDouble on worker threads.

Uniform mix: builds 2,000 random protein pairs of lengths 50-500 with
add_many (affine gaps, global, hard gradients), then times align_full() +
compute_grad() and realign_banded(16) + compute_grad() at 1, 2, 4 and the
default thread count, and prints pairs per second, DP cells per second (for
the banded rows the cells of the bands) and the speed-up over one thread,
next to the BatchAlignerDouble figure for the full DP. The default thread
count is the module's (the physical cores), capped at the processors the
process may run on, so that a run under taskset does not put several
threads on one core.

Tailed mix: 5,000 random protein pairs whose lengths are mostly 50-300,
one pair in a hundred 2,000-5,000 (affine gaps, global, double), timed with
score_and_grad() under the schedules "dynamic" and "sorted", grad modes
"hard" and "soft", at 1 thread and at that default thread count (and with
the sorted schedule's reserve of small pairs and its long-pair weighting as
further rows). It prints
pairs per second, the speed-up over one thread of the same schedule against
the goal of 0.8 x threads, the throughput of the schedule relative to
"dynamic", and the throughput relative to BatchAlignerDouble on the same
problems. Soft mode runs on the whole mix by default (about 40 seconds per
one-thread row; --soft-pairs times only the first pairs, --soft-rounds sets
its rounds). The column "bound" is the most speed-up any schedule of whole
pairs can reach: the thread count, or the share of the mix's cells in its
largest pair when that is the smaller (no schedule can end before the
largest pair does; on the first 300 pairs that pair holds almost a quarter
of the cells, so about 4.4 x).

Why the reserve row: the sorted schedule cuts chunks of equal cell count,
but a short pair costs more per cell than a long one (per-pair work around a
small fill), so the chunk of the smallest pairs ends last. Holding the
smallest pairs back as a reserve (reserve_frac) hands them out to whichever
worker finishes first, while every chunk still runs from its largest pair
down and the reserve never grows a worker's buffer.

The machine's load average is printed before and after: other work on the
processors lowers every multi-thread figure. Pin the run for steadier
numbers, for example
    taskset -c 0-7 python bench/bench_pair_batch.py \
        [--pairs 2000] [--rounds 3] [--tailed-pairs 5000] [--soft-pairs N] \
        [--soft-rounds 1] [--mix uniform|tailed|both]
"""

import os

import numpy as np

import tavelo_ext as tv
from _common import (argument_parser, band_cells, pairs_of_lengths, random_pairs,
                     seconds_per_call)
from bench_batch import MAX_LEN, MIN_LEN, protein_params

SEED = 20240611
BANDWIDTH = 16
SHORT_LENGTHS = (50, 300)
LONG_LENGTHS = (2000, 5000)
LONG_SHARE = 0.01
# (label, schedule settings): the two schedules with their defaults, and the
# sorted schedule with long-pair weighting from weight_lo 500 to weight_hi
# 600, near the default hb_cutoff of 512 beyond which the default traceback
# of affine global DP at double precision is Hirschberg (about twice the cell
# work).
# The sorted schedule also with a fifth of the work held back as reserve.
SCHEDULES = (("dynamic", {"schedule": "dynamic"}), ("sorted", {"schedule": "sorted"}),
             ("sorted-r", {"schedule": "sorted", "reserve_frac": 0.2}),
             ("sorted-w2", {"schedule": "sorted", "long_cost_ratio": 2.0, "weight_lo": 500.0,
                            "weight_hi": 600.0}))


def tailed_pairs(rng, count):
    """count random protein pairs: each pair is long (both lengths in
    LONG_LENGTHS) with probability LONG_SHARE, else short (SHORT_LENGTHS)."""
    long = rng.random(count) < LONG_SHARE
    lengths = np.where(long[:, None], rng.integers(LONG_LENGTHS[0], LONG_LENGTHS[1] + 1, (count, 2)),
                       rng.integers(SHORT_LENGTHS[0], SHORT_LENGTHS[1] + 1, (count, 2)))
    return pairs_of_lengths(rng, lengths)


def cell_count(seqs_a, seqs_b):
    return sum((len(a) + 1) * (len(b) + 1) for a, b in zip(seqs_a, seqs_b))


def max_cell_count(seqs_a, seqs_b):
    return max((len(a) + 1) * (len(b) + 1) for a, b in zip(seqs_a, seqs_b))


def thread_counts_line():
    """(threads, text): the module's default thread count, capped at the
    processors this process may run on (a batch made with the default under
    taskset would run its threads on fewer cores), and a heading that names
    both."""
    default_threads = tv.SeqPairBatchDouble().n_threads
    allowed = len(os.sched_getaffinity(0))
    threads = min(default_threads, allowed)
    return threads, f"threads {threads} (module default {default_threads}, cpus allowed {allowed})"


def banded_cell_count(batch, seqs_b):
    """Cells the banded fills of the batch's pairs compute around their
    current guides."""
    return sum(band_cells(list(batch[i].guide_j), len(b), BANDWIDTH) for i, b in enumerate(seqs_b))


def load():
    return "load average " + " ".join(f"{x:.1f}" for x in os.getloadavg())


def tailed_mix(params, seqs_a, seqs_b, soft_pairs, rounds, soft_rounds):
    most_threads, threads_text = thread_counts_line()
    print(f"\ntailed mix, score_and_grad(): {len(seqs_a)} pairs (hard), first {soft_pairs} (soft); "
          f"lengths {SHORT_LENGTHS[0]}-{SHORT_LENGTHS[1]}, "
          f"{sum(len(a) >= LONG_LENGTHS[0] for a in seqs_a)} long pairs of "
          f"{LONG_LENGTHS[0]}-{LONG_LENGTHS[1]}; affine global, double; {threads_text}; "
          f"ISA {tv.get_isa_level()}; "
          f"best of {rounds} (soft {soft_rounds}); {load()}")
    print(f"{'grad':>5} {'pairs':>6} {'Mcells':>7} {'schedule':>9} {'threads':>7} {'seconds':>8} "
          f"{'pairs/s':>8} {'speed-up':>8} {'goal':>5} {'bound':>5} {'vs dynamic':>10} "
          f"{'vs BatchAligner':>15}")
    for grad_mode, count, mode_rounds in (("hard", len(seqs_a), rounds),
                                          ("soft", soft_pairs, soft_rounds)):
        a, b = seqs_a[:count], seqs_b[:count]
        cells = cell_count(a, b)
        largest_share = max_cell_count(a, b) / cells
        one_thread = {}
        for threads in sorted({1, most_threads}):
            aligner = tv.BatchAlignerDouble(params, gap_model="affine", mode="global",
                                            grad_mode=grad_mode, n_threads=threads)
            peer = seconds_per_call(lambda: aligner.align(a, b), 1, mode_rounds)
            dynamic = None
            for schedule, settings in SCHEDULES:
                batch = tv.SeqPairBatchDouble(threads)
                for name, value in settings.items():
                    setattr(batch, name, value)
                batch.add_many(a, b, params, grad_mode=grad_mode)
                seconds = seconds_per_call(batch.score_and_grad, 1, mode_rounds)
                one_thread.setdefault(schedule, seconds)
                dynamic = dynamic or seconds
                print(f"{grad_mode:>5} {count:>6} {cells / 1e6:>7.0f} {schedule:>9} {threads:>7} "
                      f"{seconds:>8.3f} {count / seconds:>8.0f} {one_thread[schedule] / seconds:>8.2f} "
                      f"{0.8 * threads:>5.1f} {min(threads, 1 / largest_share):>5.1f} "
                      f"{dynamic / seconds:>10.2f} {peer / seconds:>15.2f}")
    print(load())


def uniform_mix(params, rng, pairs, rounds):
    seqs_a, seqs_b, cells = random_pairs(rng, pairs, MIN_LEN, MAX_LEN)
    most_threads, threads_text = thread_counts_line()
    thread_counts = sorted({t for t in (1, 2, 4) if t < most_threads} | {most_threads})

    print(f"uniform mix: {pairs} pairs, {cells / 1e6:.1f} M cells; affine global hard, double; "
          f"{threads_text}; ISA {tv.get_isa_level()}")
    print(f"Mcells/s: (m + 1) * (n + 1) cells per pair, and for the banded rows the cells of "
          f"the band of half-width {BANDWIDTH} around each pair's guide")
    print(f"{'operation':>18} {'threads':>7} {'seconds':>8} {'pairs/s':>9} {'Mcells/s':>9} "
          f"{'speed-up':>8}")
    base = {}
    for threads in thread_counts:
        batch = tv.SeqPairBatchDouble(threads)
        build = seconds_per_call(lambda: tv.SeqPairBatchDouble(threads).add_many(seqs_a, seqs_b, params),
                                 1, rounds)
        batch.add_many(seqs_a, seqs_b, params)
        batch.alloc_dp()
        aligner = tv.BatchAlignerDouble(params, n_threads=threads)

        def full():
            batch.align_full()
            batch.compute_grad()

        def banded():
            batch.realign_banded(BANDWIDTH)
            batch.compute_grad()

        full_seconds = seconds_per_call(full, 1, rounds)
        banded_seconds = seconds_per_call(banded, 1, rounds)
        timings = [("add_many", build, cells), ("full + grad", full_seconds, cells),
                   ("banded + grad", banded_seconds, banded_cell_count(batch, seqs_b)),
                   ("BatchAligner full", seconds_per_call(lambda: aligner.align(seqs_a, seqs_b), 1,
                                                          rounds), cells)]
        for name, seconds, timed_cells in timings:
            base.setdefault(name, seconds)
            print(f"{name:>18} {threads:>7} {seconds:>8.3f} {pairs / seconds:>9.0f} "
                  f"{timed_cells / seconds / 1e6:>9.1f} {base[name] / seconds:>8.2f}")


def main():
    parser = argument_parser(__doc__)
    parser.add_argument("--pairs", type=int, default=2000, help="pairs of the uniform mix")
    parser.add_argument("--tailed-pairs", type=int, default=5000, help="pairs of the tailed mix")
    parser.add_argument("--soft-pairs", type=int, default=None,
                        help="pairs of the tailed mix timed in soft mode (default: all)")
    parser.add_argument("--soft-rounds", type=int, default=1,
                        help="timing rounds in soft mode; the best counts")
    parser.add_argument("--rounds", type=int, default=3, help="timing rounds; the best counts")
    parser.add_argument("--mix", choices=("uniform", "tailed", "both"), default="both")
    args = parser.parse_args()

    rng = np.random.default_rng(SEED)
    params = protein_params(rng)
    if args.mix != "tailed":
        uniform_mix(params, rng, args.pairs, args.rounds)
    if args.mix != "uniform":
        # A stream of its own: the same mix whichever parts run.
        seqs_a, seqs_b = tailed_pairs(np.random.default_rng(SEED + 1), args.tailed_pairs)
        soft_pairs = len(seqs_a) if args.soft_pairs is None else min(args.soft_pairs, len(seqs_a))
        tailed_mix(params, seqs_a, seqs_b, soft_pairs, args.rounds, args.soft_rounds)


if __name__ == "__main__":
    main()
