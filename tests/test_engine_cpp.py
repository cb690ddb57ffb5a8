"""Runs the engine's C++ test programs (tests/cpp): the linear engines against
an exhaustive enumeration of alignments, their state rules and messages, and
the allocation policy of the DP tables, including TAVELO_HUGEPAGE.

The programs are built with CMake (-DTAVELO_BUILD_CPP_TESTS=ON) into a
temporary directory, or taken from TAVELO_CPP_TEST_BUILD_DIR when that names a
build directory that already holds them.
"""

import os
import pathlib
import shutil
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
PROGRAMS = ("test_engine", "test_huge_vector")
SKIP_EXIT = 77  # the kernel cannot take huge-page advice


@pytest.fixture(scope="session")
def cpp_build(tmp_path_factory):
    given = os.environ.get("TAVELO_CPP_TEST_BUILD_DIR")
    if given:
        build = pathlib.Path(given)
        if all((build / name).is_file() for name in PROGRAMS):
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
        f"-Dnanobind_DIR={nanobind.cmake_dir()}",
        f"-DPython_EXECUTABLE={sys.executable}",
    ]
    if shutil.which("ninja"):
        configure += ["-G", "Ninja"]
    subprocess.run(configure, check=True, capture_output=True)
    built = subprocess.run(
        ["cmake", "--build", str(build), "--target", *PROGRAMS, "-j", "2"],
        capture_output=True, text=True)
    assert built.returncode == 0, built.stdout[-4000:] + built.stderr[-4000:]
    return build


def run(build, *args, env_value=None):
    env = {k: v for k, v in os.environ.items() if k != "TAVELO_HUGEPAGE"}
    if env_value is not None:
        env["TAVELO_HUGEPAGE"] = env_value
    return subprocess.run([str(build / args[0]), *args[1:]], env=env,
                          capture_output=True, text=True, timeout=600)


def test_engine_program(cpp_build):
    done = run(cpp_build, "test_engine")
    assert done.returncode == 0, done.stderr


def test_table_allocation_rules(cpp_build):
    done = run(cpp_build, "test_huge_vector", "layout")
    assert done.returncode == 0, done.stderr


@pytest.mark.parametrize("value, advised", [
    (None, "yes"),
    ("", "yes"),
    ("1", "yes"),
    ("off", "yes"),
    ("no", "yes"),
    ("0", "no"),
    ("0x", "no"),
], ids=["unset", "empty", "1", "off", "no", "0", "0x"])
def test_hugepage_switch(cpp_build, value, advised):
    done = run(cpp_build, "test_huge_vector", "advice", advised, env_value=value)
    if done.returncode == SKIP_EXIT:
        pytest.skip("this kernel does not record huge-page advice")
    assert done.returncode == 0, done.stderr


def test_hugepage_switch_is_read_once(cpp_build):
    done = run(cpp_build, "test_huge_vector", "late-env")
    if done.returncode == SKIP_EXIT:
        pytest.skip("this kernel does not record huge-page advice")
    assert done.returncode == 0, done.stderr
