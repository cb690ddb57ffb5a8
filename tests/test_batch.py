"""Threaded pair batches SeqPairBatch / SeqPairBatchDouble, and the default
thread count they use."""

from __future__ import annotations

import subprocess


def test_core_count_program(cpp_build):
    """Made-up topology trees: SMT siblings, two packages, unreadable files,
    processors beyond the count, the fall-backs, concurrent first calls."""
    done = subprocess.run([str(cpp_build / "test_core_count")], capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr
