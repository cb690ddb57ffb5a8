"""Shared fixtures: seeded generators of sequences and parameters, a fixture
that runs a test once per ISA level the processor offers, and the build of the
C++ test programs (with the sanitizers of the installed module)."""

from __future__ import annotations

import os
import pathlib
import shutil
import subprocess
import sys
import zlib

import numpy as np
import pytest

import brute_force as bf

try:
    import tavelo_ext
except ImportError:  # the reference tests run without the extension
    tavelo_ext = None


class Generator:
    """Random sequences and parameter sets from one seeded stream."""

    def __init__(self, seed: int, alphabet: str = "ACGT"):
        self.rng = np.random.default_rng(seed)
        self.alphabet = alphabet

    @property
    def k(self) -> int:
        return len(self.alphabet)

    def seq(self, length: int, symbols: str | None = None) -> str:
        symbols = symbols or self.alphabet
        return "".join(symbols[c] for c in self.rng.integers(0, len(symbols), length))

    def int_params(self, low: int = -3, high: int = 3, gap_low: int = 0, gap_high: int = 2) -> bf.Params:
        """Whole-number matrix entries and gap costs (bounds inclusive): exact
        sums in float and double, and many tied paths."""
        mat = self.rng.integers(low, high + 1, (self.k, self.k)).astype(float)
        gaps = self.rng.integers(gap_low, gap_high + 1, 4).astype(float)
        return bf.Params(mat, *map(float, gaps))

    def real_params(self, gap_low: float = 0.1, gap_high: float = 1.5) -> bf.Params:
        mat = self.rng.normal(0.0, 1.0, (self.k, self.k))
        gaps = self.rng.uniform(gap_low, gap_high, 4)
        return bf.Params(mat, *map(float, gaps))

    def pair_lengths(self, count: int, longest: int):
        """`count` pairs of lengths from 1 to `longest` on both sides; in every
        fourth pair one side, B and A in turn, has only 1 to 5 residues."""
        for k in range(count):
            m, n = (int(x) for x in self.rng.integers(1, longest + 1, 2))
            short = int(self.rng.integers(1, 6))
            if k % 4 == 3:
                m, n = (m, short) if k % 8 == 3 else (short, n)
            yield m, n

    def aligned(self, m: int, n: int) -> tuple[str, str]:
        """Gapped rows of a random global alignment of m and n residues."""
        rows_a, rows_b, i, j = [], [], 0, 0
        while i < m or j < n:
            moves = [op for op, ok in ((bf.M, i < m and j < n), (bf.X, i < m), (bf.Y, j < n)) if ok]
            op = moves[self.rng.integers(0, len(moves))]
            rows_a.append(self.seq(1) if op != bf.Y else "-")
            rows_b.append(self.seq(1) if op != bf.X else "-")
            i, j = i + (op != bf.Y), j + (op != bf.X)
        return "".join(rows_a), "".join(rows_b)


@pytest.fixture
def gen(request) -> Generator:
    """A generator seeded from the test's id: reproducible, and independent of
    which other tests run."""
    return Generator(zlib.crc32(request.node.nodeid.encode()))


ISA_LEVELS = list(tavelo_ext.available_isa_levels()) if tavelo_ext is not None else []


@pytest.fixture(params=ISA_LEVELS)
def isa_level(request):
    """Force each available ISA level as the current one, then restore it."""
    previous = tavelo_ext.get_isa_level()
    tavelo_ext.set_isa_level(request.param)
    try:
        yield request.param
    finally:
        tavelo_ext.set_isa_level(previous)


ROOT = pathlib.Path(__file__).resolve().parent.parent
CPP_PROGRAMS = tuple(sorted(p.stem for p in (ROOT / "tests" / "cpp").glob("test_*.cpp")))


# A sanitizer's runtime entry points, which every binary built with it imports.
SANITIZER_MARKS = (("address", b"__asan_init"), ("undefined", b"__ubsan_handle_"),
                   ("thread", b"__tsan_init"))


def sanitizers_of(binary: pathlib.Path) -> str:
    """The sanitizers a program or module was built with, as a TAVELO_SANITIZE
    value ("" for none)."""
    data = binary.read_bytes()
    return ",".join(name for name, mark in SANITIZER_MARKS if mark in data)


def module_sanitizers() -> str:
    """The sanitizers of the installed extension ("" without one)."""
    return sanitizers_of(pathlib.Path(tavelo_ext.__file__)) if tavelo_ext is not None else ""


@pytest.fixture(scope="session")
def cpp_build(tmp_path_factory):
    """The C++ test programs of tests/cpp, built with CMake
    (-DTAVELO_BUILD_CPP_TESTS=ON) into a temporary directory once per session,
    with the sanitizers the installed module was built with, or taken from
    TAVELO_CPP_TEST_BUILD_DIR when that names a build directory that already
    holds them."""
    given = os.environ.get("TAVELO_CPP_TEST_BUILD_DIR")
    if given:
        build = pathlib.Path(given)
        if all((build / name).is_file() for name in CPP_PROGRAMS):
            return build
    if shutil.which("cmake") is None:
        pytest.skip("cmake is not installed")
    try:
        import nanobind
    except ImportError:
        pytest.skip("nanobind is not installed")
    build = tmp_path_factory.mktemp("cpp-tests")
    configure = [
        "cmake", "-S", str(ROOT), "-B", str(build),
        "-DCMAKE_BUILD_TYPE=Release",
        "-DTAVELO_BUILD_CPP_TESTS=ON",
        f"-DTAVELO_SANITIZE={module_sanitizers()}",
        f"-Dnanobind_DIR={nanobind.cmake_dir()}",
        f"-DPython_EXECUTABLE={sys.executable}",
    ]
    if shutil.which("ninja"):
        configure += ["-G", "Ninja"]
    # CMake and the compiler run without the sanitizer runtime that the
    # sanitizer recipe preloads into the tests.
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    subprocess.run(configure, check=True, capture_output=True, env=env)
    built = subprocess.run(
        ["cmake", "--build", str(build), "--target", *CPP_PROGRAMS, "-j", "2"],
        capture_output=True, text=True, env=env)
    assert built.returncode == 0, built.stdout[-4000:] + built.stderr[-4000:]
    return build
