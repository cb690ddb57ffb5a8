"""Every Python snippet of the README runs, and prints exactly the output block
that follows it."""

from __future__ import annotations

import contextlib
import io
import pathlib
import re

import pytest

README = (pathlib.Path(__file__).resolve().parent.parent / "README.md").read_text()
BLOCK = re.compile(r"^```(\w*)\n(.*?)^```", re.MULTILINE | re.DOTALL)


def snippets():
    """(section heading, first line number, code, expected output) of each
    python block; the expected output is the text block right after it."""
    blocks = list(BLOCK.finditer(README))
    for k, block in enumerate(blocks):
        if block.group(1) != "python":
            continue
        after = blocks[k + 1] if k + 1 < len(blocks) else None
        between = README[block.end():after.start()] if after else ""
        expected = after.group(2) if after and after.group(1) == "text" and not between.strip() else None
        heading = re.findall(r"^## (.+)$", README[:block.start()], re.MULTILINE)[-1]
        line = README.count("\n", 0, block.start()) + 2
        yield pytest.param(line, block.group(2), expected, id=f"{heading} (line {line})")


@pytest.mark.parametrize("line, code, expected", list(snippets()))
def test_snippet_prints_its_output_block(line, code, expected):
    assert expected is not None, "a python block needs its output as a text block right after it"
    if "from Bio" in code:
        pytest.importorskip("Bio")
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        exec(compile(code, f"README.md:{line}", "exec"), {"__name__": "readme_snippet"})
    assert out.getvalue() == expected


def test_setup_has_the_two_commands_ci_runs():
    """Set-up holds two commands: install and run the example, install the
    test extras and run the tests (the command .ci/run runs too)."""
    setup = README[README.index("## Set-up"):]
    setup = setup[:setup.index("\n## ", 1)]
    commands = [b.group(2).strip() for b in BLOCK.finditer(setup) if b.group(1) == "sh"]
    ci = (pathlib.Path(__file__).resolve().parent.parent / ".ci" / "run").read_text()
    assert commands == ["pip install . && python examples/train_logistic.py",
                        'pip install ".[test]" && python -m pytest -q']
    assert commands[1] in ci
