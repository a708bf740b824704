"""Every code example of the README and of docs/ runs.

Python blocks of a page run in order in one namespace; each `$ kesto-accounting`
line of a console block runs through the command line and must exit 0, and print
exactly the lines that follow it in the block, when there are any.
"""

import re
import shlex
from pathlib import Path

import pytest

from kesto.cli import main

ROOT = Path(__file__).resolve().parents[3]
PAGES = [ROOT / "README.md", *sorted((ROOT / "docs").glob("*.md"))]
BLOCK = re.compile(r"^```(\w+)\n(.*?)^```", re.DOTALL | re.MULTILINE)


def blocks(page, language):
    return [body for lang, body in BLOCK.findall(page.read_text()) if lang == language]


def examples(page):
    """(command, the output shown under it) for each `$ kesto-accounting` line of the page."""
    found = []
    for body in blocks(page, "console"):
        for line in body.splitlines():
            if line.startswith("$ "):
                found.append((line[2:], []))
            elif found:
                found[-1][1].append(line)
    return [(command, "\n".join(shown)) for command, shown in found if command.startswith("kesto-accounting ")]


def commands(page):
    return [command for command, _ in examples(page)]


def test_the_guide_has_examples():
    assert len(PAGES) >= 7
    assert sum(len(blocks(page, "python")) for page in PAGES) >= 10
    assert commands(ROOT / "README.md")[0].startswith("kesto-accounting epsilon")


@pytest.mark.parametrize("page", [p for p in PAGES if blocks(p, "python")], ids=lambda p: p.name)
def test_python_examples_run(page, tmp_path, monkeypatch):
    for framework in ("dp_accounting", "opacus", "jax_privacy"):
        if framework in page.read_text():
            pytest.importorskip(framework)
    monkeypatch.chdir(tmp_path)
    namespace = {"__name__": "__doc_example__"}
    for number, body in enumerate(blocks(page, "python")):
        exec(compile(body, f"{page.name}[{number}]", "exec"), namespace)


@pytest.mark.parametrize(
    "command, output",
    [pytest.param(c, o, id=f"{p.name}:{c[17:60]}") for p in PAGES for c, o in examples(p)],
)
def test_command_line_examples_succeed(command, output, tmp_path, monkeypatch, capsys):
    if "--plot" in command:
        pytest.importorskip("matplotlib")
    if "--peer" in command:
        pytest.importorskip("dp_accounting")
    monkeypatch.chdir(tmp_path)
    assert main(shlex.split(command)[1:]) == 0
    if output:
        assert capsys.readouterr().out.rstrip("\n") == output
