"""The example that the README's first set-up command runs: it must finish,
show the log-likelihood rising at every iteration to well above chance, print
the same numbers at kernel level scalar_fallback as at the default one, and
print what the README shows."""

from __future__ import annotations

import os
import pathlib
import re
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
TRAIN = ROOT / "examples" / "train_logistic.py"
ITERATION_LINE = re.compile(r"^iteration \d+: log-likelihood .*$", re.MULTILINE)


def run_example(path: pathlib.Path, **env: str) -> str:
    done = subprocess.run([sys.executable, str(path)], capture_output=True, text=True,
                          timeout=120, env={**os.environ, **env}, cwd=ROOT)
    assert done.returncode == 0, done.stderr
    return done.stdout


@pytest.fixture(scope="module")
def train_output() -> str:
    return run_example(TRAIN)


def test_training_raises_the_log_likelihood(train_output):
    chance = float(re.search(r"chance log-likelihood (-?\d+\.\d+)", train_output).group(1))
    loglik = [float(line.split()[3]) for line in ITERATION_LINE.findall(train_output)]
    assert len(loglik) >= 5, train_output
    assert all(later > earlier for earlier, later in zip(loglik, loglik[1:])), loglik
    assert loglik[-1] > chance / 2, (chance, loglik)


def test_training_prints_the_same_numbers_at_the_scalar_level(train_output):
    assert run_example(TRAIN, TAVELO_ISA="scalar_fallback") == train_output


def test_readme_shows_the_training_output(train_output):
    readme = (ROOT / "README.md").read_text()
    assert "pip install . && python examples/train_logistic.py" in readme
    assert ITERATION_LINE.findall(readme) == ITERATION_LINE.findall(train_output)
