"""Throughput of the linear-gap one-shot functions.

For random protein pairs of several lengths, prints cells per second of
nw_score_double, nw_grad_double and nw_soft_grad_double (full DP), of
nw_score (float) and of a banded nw_score_double run, and the time of
nw_score_double relative to Biopython's PairwiseAligner and to parasail's
32-bit striped score computing the same global score with the same linear
gap costs on the same pairs, whose three scores it checks.

Run pinned to one core with the extension installed (see the README), for
example
    taskset -c 2 python bench/bench_linear.py
Needs the `bench` extra (biopython, parasail, numpy).
"""

import numpy as np
import parasail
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


def parasail_score(seq_a, seq_b):
    """parasail charges its open cost on a gap's first column and its extend
    cost on each further one: equal costs make every column cost GAP_COST."""
    return parasail.nw_striped_32(seq_a, seq_b, int(GAP_COST), int(GAP_COST),
                                  parasail.blosum62).score


def check_scores(aligner, params, seq_a, seq_b):
    """The score of nw_score_double, which Biopython's and parasail's must
    equal on the pair."""
    ours = tv.nw_score_double(seq_a, seq_b, params)
    theirs = aligner.score(seq_a, seq_b)
    striped = parasail_score(seq_a, seq_b)
    if not ours == theirs == striped:
        raise SystemExit(f"score mismatch at {len(seq_a)} x {len(seq_b)}: tavelo {ours}, "
                         f"Biopython {theirs}, parasail {striped}")
    return ours


def main():
    argument_parser(__doc__).parse_args()
    rng = np.random.default_rng(SEED)
    blosum, params = blosum62_params()
    aligner = biopython_aligner(blosum)

    ours = check_scores(aligner, params, random_protein(rng, 200), random_protein(rng, 180))
    print(f"sanity check: nw_score_double = Biopython global score = parasail nw_striped_32 "
          f"score = {ours}")
    print()

    header = (f"{'length':>6}  {'nw_score_double':>15}  {'nw_grad_double':>14}  "
              f"{'nw_soft_grad_double':>19}  {'nw_score (float)':>16}  "
              f"{'banded (w=' + str(BAND) + ')':>14}  {'vs Biopython':>12}  {'vs parasail':>11}")
    print("cells per second (banded: band cells); last two columns: nw_score_double time / "
          "Biopython time, and / parasail nw_striped_32 time")
    print(header)
    for length, (calls, rounds) in REPEATS.items():
        seq_a, seq_b = random_protein(rng, length), random_protein(rng, length)
        check_scores(aligner, params, seq_a, seq_b)
        cells = (length + 1) * (length + 1)
        timed = {
            "score_double": lambda: tv.nw_score_double(seq_a, seq_b, params),
            "grad_double": lambda: tv.nw_grad_double(seq_a, seq_b, params),
            "soft_double": lambda: tv.nw_soft_grad_double(seq_a, seq_b, params),
            "score_float": lambda: tv.nw_score(seq_a, seq_b, params),
            "banded": lambda: tv.nw_score_double(seq_a, seq_b, params, band=BAND),
            "biopython": lambda: aligner.score(seq_a, seq_b),
            "parasail": lambda: parasail_score(seq_a, seq_b),
        }
        seconds = {name: seconds_per_call(fn, calls, rounds) for name, fn in timed.items()}
        rate = {name: cells / s for name, s in seconds.items()}
        rate["banded"] = band_cells(diagonal_guide(length, length), length, BAND) / seconds["banded"]
        print(f"{length:>6}  {rate['score_double']:>15.3e}  {rate['grad_double']:>14.3e}  "
              f"{rate['soft_double']:>19.3e}  {rate['score_float']:>16.3e}  "
              f"{rate['banded']:>14.3e}  {seconds['score_double'] / seconds['biopython']:>12.3f}  "
              f"{seconds['score_double'] / seconds['parasail']:>11.3f}")


if __name__ == "__main__":
    main()
