"""Helpers shared by the throughput scripts: their command-line parser,
random protein sequences, the BLOSUM62 matrix over the 20 amino acids, the
processor's name and best-of-rounds timing, with a given number of calls per
round or as many as fit in a time budget, and the line that says a script's
costs are whole numbers."""

import argparse
import math
import platform
import time

import numpy as np
from Bio.Align import substitution_matrices

AMINO_ACIDS = "ARNDCQEGHILKMFPSTWYV"


def argument_parser(doc):
    """A parser whose --help shows the script's docstring as it is written:
    its first paragraph as the description, the rest after the options."""
    summary, _, rest = doc.strip().partition("\n\n")
    return argparse.ArgumentParser(description=summary, epilog=rest,
                                   formatter_class=argparse.RawDescriptionHelpFormatter)


def random_protein(rng, length):
    return "".join(rng.choice(list(AMINO_ACIDS), size=length))


def blosum62():
    """Biopython's BLOSUM62 and the same scores as a float64 array, rows and
    columns in the order of AMINO_ACIDS."""
    blosum = substitution_matrices.load("BLOSUM62")
    matrix = np.array([[blosum[a][b] for b in AMINO_ACIDS] for a in AMINO_ACIDS], dtype=np.float64)
    return blosum, matrix


def processor_name():
    """The processor's model name, for the heading of a table of figures."""
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown processor"


def seconds_per_call(function, calls, rounds, clock=time.perf_counter):
    """Seconds per call of the fastest of `rounds` rounds of `calls` calls,
    read off `clock` (elapsed time by default)."""
    best = float("inf")
    for _ in range(rounds):
        start = clock()
        for _ in range(calls):
            function()
        best = min(best, (clock() - start) / calls)
    return best


def calls_in_budget(function, budget=0.05):
    """(calls, seconds): one call timed alone, and how many calls (at least
    one, at most 200) fit in about `budget` seconds at that pace."""
    first = seconds_per_call(function, 1, 1)
    return max(1, min(200, int(budget / max(first, 1e-9)))), first


def budgeted_seconds_per_call(function, rounds, budget=0.05):
    """Seconds per call of the fastest of `rounds` rounds; a round makes as
    many calls as fit in about `budget` seconds, as the first call, timed
    alone, suggests."""
    calls, first = calls_in_budget(function, budget)
    return min(first, seconds_per_call(function, calls, rounds))


def whole_costs_line(routes):
    """The heading line saying that the script's costs are whole numbers,
    which send `routes` to tavelo's exact int32-lane kernels."""
    return (f"costs: whole numbers (every substitution score and gap cost), which put {routes} "
            "on exact int32 lanes, a faster route than non-integer (learned) costs take")


def diagonal_guide(m, n):
    """The guide a banded problem gets without one: the straight line from
    (0, 0) to (m, n), rounded to the nearest column."""
    return [0] + [int(math.floor(n * i / m + 0.5)) for i in range(1, m + 1)] if m else [0]


def band_cells(guide, n, w):
    """Cells a banded forward fill computes around a guide: in row i,
    columns max(1, lo(i)) .. hi(i)."""
    m = len(guide) - 1
    total = 0
    for i in range(1, m + 1):
        lo = max(guide[i] - w, 0)
        hi = min(n, w + max(guide[i], guide[i + 1] - 1)) if i < m else min(n, guide[m] + w)
        total += max(0, hi - max(1, lo) + 1)
    return total
