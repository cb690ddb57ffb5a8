"""Peak memory and time of the linear-space (Hirschberg) traceback.

Aligns one random DNA pair of 20,000 x 20,000 residues globally under the
affine gap model in double precision (SeqPairDouble, score and hard gradient)
with traceback "hirschberg" and "hirschberg_pmax", each in a fresh
subprocess, and prints the subprocess's peak resident size (getrusage
ru_maxrss) next to that of a subprocess that only imports the module and
builds the same sequences. The difference is what the alignment itself
needed: a dozen rows of the sequence width plus one base block of at most
hb_cutoff rows. Traceback "pointers" would need three pointer bytes per cell
of the whole matrix; that estimate is printed, not run.

Run with the built extension on the path, for example
    PYTHONPATH=build python bench/bench_hirschberg.py [length]
"""

import json
import subprocess
import sys

LENGTH = 20_000
SEED = 20240731

CHILD = r"""
import json, resource, sys, time
import numpy as np
import tavelo_ext as tv

length, seed, traceback = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
rng = np.random.default_rng(seed)
a = "".join(rng.choice(list("ACGT"), size=length))
# B: A with about one change in ten, so the path is long and gapped.
b = list(a)
for at in sorted(rng.choice(length, size=length // 10, replace=False), reverse=True):
    kind = rng.integers(0, 3)
    if kind == 0:
        b[at] = "ACGT"[rng.integers(0, 4)]
    elif kind == 1:
        del b[at]
    else:
        b.insert(at, "ACGT"[rng.integers(0, 4)])
b = "".join(b)
matrix = np.full((4, 4), -2.0) + np.eye(4) * 4.0
params = tv.AlignParams(matrix, "ACGT", 4.0, 1.0, 4.0, 1.0)
seconds = 0.0
score = None
if traceback != "none":
    pair = tv.SeqPairDouble(a, b, params, "affine", "global", traceback=traceback)
    start = time.perf_counter()
    score, _ = pair.score_and_grad()
    seconds = time.perf_counter() - start
peak_kib = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print(json.dumps({"peak_kib": peak_kib, "seconds": seconds, "score": score,
                  "len_b": len(b)}))
"""


def child(length: int, traceback: str) -> dict:
    done = subprocess.run([sys.executable, "-c", CHILD, str(length), str(SEED), traceback],
                          capture_output=True, text=True, check=True)
    return json.loads(done.stdout)


def main() -> None:
    length = int(sys.argv[1]) if len(sys.argv) > 1 else LENGTH
    base = child(length, "none")
    len_b = base["len_b"]
    pointers_bytes = 3 * (length + 1) * (len_b + 1)
    print(f"global affine, double precision, {length} x {len_b} residues")
    print(f"  baseline process (import, sequences): peak RSS {base['peak_kib'] / 1024:8.1f} MiB")
    for traceback in ("hirschberg", "hirschberg_pmax"):
        run = child(length, traceback)
        extra = (run["peak_kib"] - base["peak_kib"]) / 1024
        print(f"  {traceback:<16} peak RSS {run['peak_kib'] / 1024:8.1f} MiB "
              f"(+{extra:6.1f} MiB)  {run['seconds']:7.2f} s  score {run['score']:.1f}")
    print(f"  pointers (not run): about {pointers_bytes / 1e9:.2f} GB of pointer planes "
          f"(3 bytes per cell of the {length + 1} x {len_b + 1} matrix)")


if __name__ == "__main__":
    main()
