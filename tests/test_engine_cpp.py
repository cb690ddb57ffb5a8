"""Runs the engine's C++ test programs (tests/cpp): the linear engines against
an exhaustive enumeration of alignments, their state rules and messages, the
affine Viterbi fills, dispatch and hard gradients, the striped vector fills of
every level against the scalar ones, the linear-space traceback,
the affine forward-backward passes and soft gradients, the error of the
deterministic exp and log1p, the allocation policy of the DP tables,
including TAVELO_HUGEPAGE, and the refusal of kernel levels the processor
lacks (on a processor whose detected features the program masks), and the
compiler fault that the build's -fno-tree-loop-distribution works around.

The programs are built by the `cpp_build` fixture of conftest.py, with the
sanitizers of the installed module.
"""

import os
import subprocess

import pytest

from conftest import CPP_PROGRAMS, module_sanitizers, sanitizers_of

SKIP_EXIT = 77  # the kernel cannot take huge-page advice


def run(build, *args, env_value=None):
    env = {k: v for k, v in os.environ.items() if k != "TAVELO_HUGEPAGE"}
    if env_value is not None:
        env["TAVELO_HUGEPAGE"] = env_value
    return subprocess.run([str(build / args[0]), *args[1:]], env=env,
                          capture_output=True, text=True, timeout=600)


def test_programs_carry_the_module_sanitizers(cpp_build):
    """Under the sanitizer recipe of the README the programs run sanitised
    too, and a reused build directory must match the module."""
    expected = module_sanitizers()
    assert {name: sanitizers_of(cpp_build / name) for name in CPP_PROGRAMS} == \
        dict.fromkeys(CPP_PROGRAMS, expected)


# Each program runs its own checks and exits 0 when all of them passed.
@pytest.mark.parametrize("program, args", [
    ("test_engine", ()),
    ("test_affine_viterbi", ()),
    ("test_hirschberg", ()),
    ("test_hirschberg_kernels", ()),
    ("test_deterministic_math", ()),
    ("test_huge_vector", ("layout",)),
    ("test_isa_levels", ()),
    ("test_loop_distribution", ()),
    ("test_soft_math", ()),
    ("test_striped_kernels", ()),
], ids=["engine", "affine-viterbi", "hirschberg", "hirschberg-kernels", "deterministic-math", "table-allocation",
        "isa-levels", "loop-distribution", "soft-math", "striped-kernels"])
def test_program(cpp_build, program, args):
    done = run(cpp_build, program, *args)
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
