"""Throughput of soft mode (log Z and its gradient) at every kernel level.

The soft one-shot functions (nw_affine_soft_grad_double,
sw_affine_soft_grad_double, nw_soft_grad_double, sw_soft_grad_double) on
random protein pairs of lengths 100 to 3000 at every level this processor
runs, against "scalar_fallback": million DP cells per second and the speed-up
over the scalar passes (goal: the best level at least 8 x, and at least 20
million cells per second for affine pairs of 500 residues or more). Then
BatchAlignerDouble(grad_mode="soft") on one thread at every level, on
batches of pairs of each length: its worker keeps its tables from pair to
pair within a call, so only each call's first pair pays what every one-shot
call pays for fresh memory (the kernel's clearing of each new page), and
with more pairs per call (--level-pairs) the figures approach the passes
themselves. Last, BatchAlignerDouble(grad_mode="soft") at the current
level, one thread against one thread per core (goal: at least 0.8 x the
number of cores), and beside them as many separate one-thread processes,
started together on the same pairs and timed over the same window: they
share nothing but the machine, so their sum is what its cores give at once
(shared caches and memory, the clock under full load and, on a virtual
machine, the host), the ceiling of any threading.

With --bands, one more table times banded re-alignment at every level: a
SeqPairDouble(grad_mode="soft") of two 500-residue proteins, aligned in full
once, then realign_banded(w) and compute_grad() in turn on its own tables,
rated in million band cells per second around the pair's guide. A strip of
the vector passes runs its lanes one column apart, so a band much narrower
than a strip is high leaves most of its lanes idle: there the vector levels
can be slower than "scalar_fallback".

Pin it to one core for the one-shot and per-level figures, for example
    taskset -c 2 python bench/bench_soft.py [--rounds 3] [--lengths 100 500 1000 3000]
(the thread table then runs on the pinned cores only: run it unpinned, with
--batch-only, for the thread figures).
"""

import functools
import multiprocessing
import os
import time

import numpy as np

import tavelo_ext as tv
from _common import (AMINO_ACIDS, argument_parser, band_cells, processor_name, random_protein,
                     seconds_per_call)

SEED = 20240612
BANDED_LENGTH = 500
FUNCTIONS = [
    ("affine", "global", tv.nw_affine_soft_grad_double),
    ("affine", "local", tv.sw_affine_soft_grad_double),
    ("linear", "global", tv.nw_soft_grad_double),
    ("linear", "local", tv.sw_soft_grad_double),
]


def protein_params(rng):
    """A symmetric matrix with a positive diagonal, in nats of the scale of
    BLOSUM62 in third bits; gap costs are subtracted from the score."""
    k = len(AMINO_ACIDS)
    noise = rng.normal(-1.0, 1.5, size=(k, k))
    matrix = np.round((noise + noise.T) / 2) * 0.23
    np.fill_diagonal(matrix, rng.integers(4, 12, size=k) * 0.23)
    return tv.AlignParams(matrix, AMINO_ACIDS, 2.5, 0.25, 2.5, 0.25)


def level_headings(levels):
    """The column headings of a table with one rate per level."""
    return " ".join(f"{level:>15}" for level in levels) + f" {'best/scalar':>11}"


def level_cells(rates, levels):
    """Each level's rate, then the best vector level's over scalar_fallback's."""
    best = max(rates[level] for level in levels if level != "scalar_fallback")
    return (" ".join(f"{rates[level]:>9.1f} Mc/s" for level in levels)
            + f" {best / rates['scalar_fallback']:>10.1f}x")


def one_shot_table(params, rng, lengths, rounds, timer):
    levels = list(tv.available_isa_levels())
    print(f"{'gap':>6} {'mode':>6} {'length':>6} " + level_headings(levels))
    for gap, mode, function in FUNCTIONS:
        for length in lengths:
            a, b = random_protein(rng, length), random_protein(rng, length)
            cells = (length + 1) * (length + 1)
            calls = max(1, int(2e6 // cells))
            rates = {}
            for level in levels:
                seconds = timer(lambda: function(a, b, params, kernel=level), calls, rounds)
                rates[level] = cells / seconds / 1e6
            print(f"{gap:>6} {mode:>6} {length:>6} " + level_cells(rates, levels))


def level_batch_table(params, rng, lengths, rounds, timer, fewest_pairs):
    """One thread at every level, batches of equal-length pairs of about
    4 million cells and at least `fewest_pairs` pairs: only each call's
    first pair grows the worker's tables, the others reuse them."""
    levels = list(tv.available_isa_levels())
    print("\nBatchAlignerDouble(grad_mode='soft'), one thread, per level")
    print(f"{'gap':>6} {'mode':>6} {'length':>6} {'pairs':>5} " + level_headings(levels))
    for gap, mode, _ in FUNCTIONS:
        for length in lengths:
            cells_per_pair = (length + 1) * (length + 1)
            pairs = max(fewest_pairs, int(4e6 // cells_per_pair))
            seqs_a = [random_protein(rng, length) for _ in range(pairs)]
            seqs_b = [random_protein(rng, length) for _ in range(pairs)]
            rates = {}
            for level in levels:
                aligner = tv.BatchAlignerDouble(params, gap_model=gap, mode=mode,
                                                grad_mode="soft", n_threads=1, kernel=level)
                seconds = timer(lambda: aligner.align(seqs_a, seqs_b), 1, rounds)
                rates[level] = pairs * cells_per_pair / seconds / 1e6
            print(f"{gap:>6} {mode:>6} {length:>6} {pairs:>5} " + level_cells(rates, levels))


def grad_bytes(grad):
    """A gradient's matrix and gap costs as bytes, to compare them bit for bit."""
    fields = grad.to_dict()
    gaps = [fields[key] for key in ("gap_open_a", "gap_extend_a", "gap_open_b", "gap_extend_b")]
    return np.asarray(fields["matrix"]).tobytes() + np.asarray(gaps, dtype=np.float64).tobytes()


def banded_table(params, rng, bands, rounds, timer):
    """One pair per gap model and mode, re-aligned within each band at every
    level on the tables its full alignment grew; every level's log Z and
    gradient are checked against scalar_fallback's, bit for bit."""
    levels = list(tv.available_isa_levels())
    print(f"\nSeqPairDouble(grad_mode='soft'), {BANDED_LENGTH} x {BANDED_LENGTH} residues, "
          "realign_banded(w) + compute_grad(), band cells")
    print(f"{'gap':>6} {'mode':>6} {'w':>6} " + level_headings(levels))
    for gap, mode, _ in FUNCTIONS:
        a, b = random_protein(rng, BANDED_LENGTH), random_protein(rng, BANDED_LENGTH)
        pairs = {}
        for level in levels:
            pair = tv.SeqPairDouble(a, b, params, gap_model=gap, mode=mode, grad_mode="soft",
                                    kernel=level)
            pair.alloc_dp()
            pair.align_full()
            pairs[level] = pair
        guide = list(pairs["scalar_fallback"].guide_j)
        for w in bands:
            cells = band_cells(guide, len(b), w)
            calls = max(1, int(2e6 // cells))
            rates = {}
            for level, pair in pairs.items():
                def realign(pair=pair):
                    pair.realign_banded(w)
                    pair.compute_grad()
                seconds = timer(realign, calls, rounds)
                rates[level] = cells / seconds / 1e6
            results = {(pair.score.hex(), grad_bytes(pair.grad)) for pair in pairs.values()}
            assert len(results) == 1, f"the levels' log Z or gradients differ at w = {w}"
            print(f"{gap:>6} {mode:>6} {w:>6} " + level_cells(rates, levels))


def process_rate(params, gap, mode, seqs_a, seqs_b, seconds, start, results):
    """One process of the ceiling row: million cells per second of a
    one-thread batch on slices of the pairs, from the shared start for
    `seconds` (the call under way at the end counts whole)."""
    aligner = tv.BatchAlignerDouble(params, gap_model=gap, mode=mode, grad_mode="soft",
                                    n_threads=1)
    slice_pairs = 5
    start.wait()
    began = time.perf_counter()
    cells = 0
    at = 0
    while time.perf_counter() - began < seconds:
        part_a, part_b = seqs_a[at:at + slice_pairs], seqs_b[at:at + slice_pairs]
        aligner.align(part_a, part_b)
        cells += sum((len(a) + 1) * (len(b) + 1) for a, b in zip(part_a, part_b))
        at = (at + slice_pairs) % len(seqs_a)
    results.put(cells / (time.perf_counter() - began) / 1e6)


def processes_rate(params, gap, mode, seqs_a, seqs_b, processes, seconds):
    """The summed rate of `processes` one-thread processes started together."""
    # Forked: the children inherit the parameters and pairs without pickling.
    context = multiprocessing.get_context("fork")
    start = context.Barrier(processes)
    results = context.Queue()
    workers = [context.Process(target=process_rate,
                               args=(params, gap, mode, seqs_a, seqs_b, seconds, start, results))
               for _ in range(processes)]
    for worker in workers:
        worker.start()
    # A child that fails never reports: wait for it no longer than its window allows.
    total = sum(results.get(timeout=seconds + 120) for _ in workers)
    for worker in workers:
        worker.join()
    return total


def batch_table(params, rng, pairs, rounds):
    lengths = rng.integers(100, 501, size=(pairs, 2))
    seqs_a = [random_protein(rng, m) for m, _ in lengths]
    seqs_b = [random_protein(rng, n) for _, n in lengths]
    cells = int(sum((m + 1) * (n + 1) for m, n in lengths))
    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    print(f"\nBatchAlignerDouble(grad_mode='soft'), {pairs} pairs of 100-500 residues, "
          f"{cells / 1e6:.1f} M cells, level {tv.get_isa_level()}, {cores} cores")
    print(f"{'gap':>6} {'mode':>6} {'run':>12} {'Mcells/s':>9} {'speed-up':>8} {'goal':>6}")
    for gap, mode, _ in FUNCTIONS:
        base = None
        for threads in sorted({1, cores}):
            aligner = tv.BatchAlignerDouble(params, gap_model=gap, mode=mode, grad_mode="soft",
                                            n_threads=threads)
            seconds = seconds_per_call(lambda: aligner.align(seqs_a, seqs_b), 1, rounds)
            rate = cells / seconds / 1e6
            base = base or rate
            goal = 0.8 * threads if threads > 1 else 1.0
            run = f"{threads} thread" + ("s" if threads > 1 else "")
            print(f"{gap:>6} {mode:>6} {run:>12} {rate:>9.1f} {rate / base:>7.2f}x {goal:>6.1f}")
        if cores > 1:
            # About as long as the threaded rounds at the goal's rate, a second at least.
            window = max(1.0, rounds * cells / (0.8 * cores * base * 1e6))
            rate = processes_rate(params, gap, mode, seqs_a, seqs_b, cores, window)
            print(f"{gap:>6} {mode:>6} {f'{cores} processes':>12} {rate:>9.1f} "
                  f"{rate / base:>7.2f}x {'-':>6}")


def main():
    parser = argument_parser(__doc__)
    parser.add_argument("--rounds", type=int, default=3, help="timing rounds; the best counts")
    parser.add_argument("--lengths", type=int, nargs="+", default=[100, 500, 1000, 3000])
    parser.add_argument("--pairs", type=int, default=200, help="pairs of the batch")
    parser.add_argument("--batch-only", action="store_true",
                        help="only the thread table")
    parser.add_argument("--no-batch", action="store_true", help="no thread table")
    parser.add_argument("--no-level-batch", action="store_true",
                        help="no per-level batch table")
    parser.add_argument("--level-pairs", type=int, default=2,
                        help="fewest pairs per call in the per-level batch table (more pairs "
                             "leave out more of the cost of each call's fresh tables)")
    parser.add_argument("--bands", type=int, nargs="+", default=[],
                        help="half-widths of the banded table (default: no banded table)")
    parser.add_argument("--clock", choices=["wall", "cpu"], default="wall",
                        help="one-shot and per-level timing: elapsed time, or the process's "
                             "processor time")
    args = parser.parse_args()

    rng = np.random.default_rng(SEED)
    params = protein_params(rng)
    print(f"{processor_name()}; levels {', '.join(tv.available_isa_levels())}; "
          f"current {tv.get_isa_level()}; load average {os.getloadavg()[0]:.1f}")
    if not args.batch_only:
        # The process's processor time counts every thread of it, a batch's worker
        # included, and leaves out the time spent waiting for a core on a shared machine.
        clock = time.process_time if args.clock == "cpu" else time.perf_counter
        timer = functools.partial(seconds_per_call, clock=clock)
        one_shot_table(params, rng, args.lengths, args.rounds, timer)
        if not args.no_level_batch:
            # Each table draws its pairs from its own generator, so that it times the
            # same pairs whichever of the others run (--no-level-batch, --batch-only).
            level_batch_table(params, np.random.default_rng(SEED + 1), args.lengths, args.rounds,
                              timer, max(1, args.level_pairs))
        if args.bands:
            banded_table(params, np.random.default_rng(SEED + 3), args.bands, args.rounds, timer)
    if not args.no_batch:
        batch_table(params, np.random.default_rng(SEED + 2), args.pairs, args.rounds)


if __name__ == "__main__":
    main()
