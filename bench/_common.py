"""Helpers shared by the throughput scripts: their command-line parser,
random protein sequences and pairs, the BLOSUM62 matrix over the 20 amino
acids, the processor's name, best-of-rounds timing, with a given number of
calls per round or as many as fit in a time budget, in this process or in a
fresh one (with its page faults and first result), and the line that says a
script's costs are whole numbers."""

import argparse
import inspect
import json
import math
import os
import platform
import subprocess
import sys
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


def pairs_of_lengths(rng, lengths, alphabet=AMINO_ACIDS):
    """(seqs_a, seqs_b): random sequences over the alphabet, pair k of
    lengths lengths[k]; every A is drawn before the first B."""
    letters = np.array(list(alphabet))
    seqs_a = ["".join(rng.choice(letters, size=m)) for m, _ in lengths]
    seqs_b = ["".join(rng.choice(letters, size=n)) for _, n in lengths]
    return seqs_a, seqs_b


def random_pairs(rng, count, min_len, max_len, alphabet=AMINO_ACIDS):
    """(seqs_a, seqs_b, cells): count random pairs over the alphabet, each
    length uniform in min_len..max_len, and their (m + 1) * (n + 1) cells."""
    lengths = rng.integers(min_len, max_len + 1, size=(count, 2))
    seqs_a, seqs_b = pairs_of_lengths(rng, lengths, alphabet)
    cells = int(sum((m + 1) * (n + 1) for m, n in lengths))
    return seqs_a, seqs_b, cells


def blosum62():
    """Biopython's BLOSUM62 and the same scores as a float64 array, rows and
    columns in the order of AMINO_ACIDS."""
    blosum = substitution_matrices.load("BLOSUM62")
    matrix = np.array([[blosum[a][b] for b in AMINO_ACIDS] for a in AMINO_ACIDS], dtype=np.float64)
    return blosum, matrix


def processor_name():
    """The processor's model name, for the heading of a table of figures,
    with its family and model numbers: virtual machines often report a bare
    name ("AMD EPYC") that does not tell one generation from another."""
    fields = {}
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                key, _, value = line.partition(":")
                key = key.strip()
                if key in ("model name", "cpu family", "model"):
                    fields[key] = value.strip()
                # The first processor's block ends at the first blank line.
                if not line.strip() and fields:
                    break
    except OSError:
        pass
    name = fields.get("model name") or platform.processor() or "unknown processor"
    if "cpu family" in fields and "model" in fields:
        name += f" (family {fields['cpu family']}, model {fields['model']})"
    return name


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


# One program timed in a process of its own. argv: the scripts' directory,
# the module and name of the function that builds the program, rounds, calls
# per round (0: as many as fit in the budget); standard input: the
# function's arguments as JSON (an argument of the command line may hold no
# more than 128 KiB, less than two sequences of 65,000 residues). Makes one
# untimed call, whose result it reports when it is a number, and prints
# JSON: seconds per call, page faults per timed call, that value.
FRESH_CHILD = r"""
import importlib, json, resource, sys
sys.path.insert(0, sys.argv[1])
from _common import calls_in_budget, seconds_per_call
build = getattr(importlib.import_module(sys.argv[2]), sys.argv[3])
rounds, calls = int(sys.argv[4]), int(sys.argv[5])
function = build(*json.load(sys.stdin))
value = function()
calls = calls or calls_in_budget(function)[0]
faults = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
seconds = seconds_per_call(function, calls, rounds)
faults = (resource.getrusage(resource.RUSAGE_SELF).ru_minflt - faults) / (calls * rounds)
print(json.dumps({"seconds": seconds, "faults": faults,
                  "value": value if isinstance(value, (int, float)) else None}))
"""


def run_in_fresh_process(build, args, rounds, calls=None):
    """The program build(*args) returns, built and timed in a new Python
    process, as a dict: "seconds" per call, the fastest of `rounds` rounds
    of `calls` calls (or of as many calls as fit in the budget when calls
    is None); minor page "faults" per timed call; and the "value" of its
    first, untimed call when that is a number, else None. `build` is a
    function of a script in this directory, `args` plain values such as
    the sequences. A process's C heap depends on what ran before it (after
    large frees glibc raises its mmap and trim thresholds, so a later
    program's fresh tables may come without page faults), so no program
    shares one with another."""
    script = os.path.abspath(inspect.getfile(build))
    module = os.path.splitext(os.path.basename(script))[0]
    # stderr is not captured, so a failing child's traceback shows.
    done = subprocess.run([sys.executable, "-c", FRESH_CHILD, os.path.dirname(script), module,
                           build.__name__, str(rounds), str(calls or 0)],
                          input=json.dumps(args), stdout=subprocess.PIPE, text=True, check=True)
    return json.loads(done.stdout)


def seconds_in_fresh_process(build, args, rounds, calls=None):
    """Seconds per call of run_in_fresh_process."""
    return run_in_fresh_process(build, args, rounds, calls)["seconds"]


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
