"""The Python versions the package declares: pyproject's requires-python,
the version CMake asks for, and what the build requirements installed here
accept. An install on a Python the build tools refuse fails in the resolver
with a message that never names Python, so the declared floor must be one
that every build requirement runs on."""

from __future__ import annotations

import importlib.metadata
import pathlib
import re
import sys

import pytest
from packaging.requirements import Requirement
from packaging.specifiers import SpecifierSet
from packaging.version import Version

if sys.version_info >= (3, 11):
    import tomllib
else:
    import tomli as tomllib

ROOT = pathlib.Path(__file__).resolve().parent.parent
PYPROJECT = tomllib.loads((ROOT / "pyproject.toml").read_text())
REQUIRES_PYTHON = SpecifierSet(PYPROJECT["project"]["requires-python"])


def floor(specifiers: SpecifierSet) -> Version:
    """The version of the one ">=" clause."""
    lower = [Version(s.version) for s in specifiers if s.operator == ">="]
    assert len(lower) == 1, f"expected one '>=' clause in {specifiers}"
    return lower[0]


def test_running_python_is_declared():
    running = ".".join(map(str, sys.version_info[:3]))
    assert REQUIRES_PYTHON.contains(running), (running, str(REQUIRES_PYTHON))


def test_cmake_asks_for_the_declared_floor():
    cmake = (ROOT / "CMakeLists.txt").read_text()
    asked = re.search(r"find_package\(Python (\d+\.\d+) ", cmake)
    assert asked is not None
    assert Version(asked.group(1)) == floor(REQUIRES_PYTHON)


@pytest.mark.parametrize("requirement", PYPROJECT["build-system"]["requires"])
def test_build_requirements_run_on_the_declared_floor(requirement):
    """The build requirement as installed here (when it is, in a version the
    pin admits) accepts the oldest Python the package declares."""
    req = Requirement(requirement)
    try:
        dist = importlib.metadata.distribution(req.name)
    except importlib.metadata.PackageNotFoundError:
        pytest.skip(f"{req.name} is not installed here")
    if not req.specifier.contains(dist.version, prereleases=True):
        pytest.skip(f"{req.name} {dist.version} is outside the pin {req.specifier}")
    accepted = SpecifierSet(dist.metadata.get("Requires-Python") or "")
    assert accepted.contains(floor(REQUIRES_PYTHON)), (
        f"{req.name} {dist.version} requires Python {accepted}; "
        f"pyproject declares {REQUIRES_PYTHON}")
