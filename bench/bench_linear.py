"""Throughput of the linear-gap one-shot functions.

For random protein pairs of several lengths, prints cells per second of
nw_score_double, nw_grad_double and nw_soft_grad_double (full DP), of
nw_score (float) and of a banded nw_score_double run, and the time of
nw_score_double relative to Biopython's PairwiseAligner computing the same
global score with the same linear gap costs on the same pairs.

Run with the extension installed (see the README), for example
    python bench/bench_linear.py
Needs the `bench` extra (biopython, numpy).
"""

import numpy as np
from Bio.Align import PairwiseAligner

import tavelo_ext as tv
from _common import (AMINO_ACIDS, argument_parser, band_cells, blosum62, diagonal_guide,
                     random_protein, seconds_per_call)

GAP_COST = 8.0
BAND = 50
SEED = 20240611
# Calls per timing round and rounds per measurement, by sequence length; the
# best round counts.
REPEATS = {100: (50, 5), 1000: (2, 3), 3000: (1, 3)}


def blosum62_params():
    blosum, matrix = blosum62()
    # tavelo subtracts gap costs from the score; with equal open and extend
    # costs only the extend costs count under the linear model.
    params = tv.AlignParams(matrix, AMINO_ACIDS, GAP_COST, GAP_COST, GAP_COST, GAP_COST)
    return blosum, params


def biopython_aligner(blosum):
    aligner = PairwiseAligner()
    aligner.mode = "global"
    aligner.substitution_matrix = blosum
    # Biopython adds gap scores, so the costs enter negated; equal open and
    # extend scores make every gap column cost the same, as the linear model does.
    aligner.open_gap_score = -GAP_COST
    aligner.extend_gap_score = -GAP_COST
    return aligner


def main():
    argument_parser(__doc__).parse_args()
    rng = np.random.default_rng(SEED)
    blosum, params = blosum62_params()
    aligner = biopython_aligner(blosum)

    check_a, check_b = random_protein(rng, 200), random_protein(rng, 180)
    ours = tv.nw_score_double(check_a, check_b, params)
    theirs = aligner.score(check_a, check_b)
    if ours != theirs:
        raise SystemExit(f"score mismatch: tavelo {ours} vs Biopython {theirs}")
    print(f"sanity check: nw_score_double = Biopython global score = {ours}")
    print()

    header = (f"{'length':>6}  {'nw_score_double':>15}  {'nw_grad_double':>14}  "
              f"{'nw_soft_grad_double':>19}  {'nw_score (float)':>16}  "
              f"{'banded (w=' + str(BAND) + ')':>14}  {'vs Biopython':>12}")
    print("cells per second (banded: band cells); last column: nw_score_double time / Biopython time")
    print(header)
    for length, (calls, rounds) in REPEATS.items():
        seq_a, seq_b = random_protein(rng, length), random_protein(rng, length)
        cells = (length + 1) * (length + 1)
        timed = {
            "score_double": lambda: tv.nw_score_double(seq_a, seq_b, params),
            "grad_double": lambda: tv.nw_grad_double(seq_a, seq_b, params),
            "soft_double": lambda: tv.nw_soft_grad_double(seq_a, seq_b, params),
            "score_float": lambda: tv.nw_score(seq_a, seq_b, params),
            "banded": lambda: tv.nw_score_double(seq_a, seq_b, params, band=BAND),
            "biopython": lambda: aligner.score(seq_a, seq_b),
        }
        seconds = {name: seconds_per_call(fn, calls, rounds) for name, fn in timed.items()}
        rate = {name: cells / s for name, s in seconds.items()}
        rate["banded"] = band_cells(diagonal_guide(length, length), length, BAND) / seconds["banded"]
        ratio = seconds["score_double"] / seconds["biopython"]
        print(f"{length:>6}  {rate['score_double']:>15.3e}  {rate['grad_double']:>14.3e}  "
              f"{rate['soft_double']:>19.3e}  {rate['score_float']:>16.3e}  "
              f"{rate['banded']:>14.3e}  {ratio:>12.3f}")


if __name__ == "__main__":
    main()
