"""The interpair fill: every lane of every level's kernel against the scalar
fill of its problem alone, checked by the test_interpair program."""

from __future__ import annotations

import subprocess


def test_interpair_program(cpp_build):
    """Every lane of the kernel against the scalar fill (global, local, 1 to
    8 letters, ragged len_a, zero costs, best cells)."""
    done = subprocess.run([str(cpp_build / "test_interpair")], capture_output=True, text=True,
                          timeout=300)
    assert done.returncode == 0, done.stderr
