"""Every code example of the README and of docs/ runs.

Python blocks of a page run in order in one namespace; each `$ kesto-accounting`
line of a console block runs through the command line and must exit 0, and print
exactly the lines that follow it in the block, when there are any. A value a
Python comment gives as `1.516...` is the start of what the line prints: its
digits cut, never rounded. Every server a page starts listens on 127.0.0.1 only.
"""

import ast
import builtins
import re
import shlex
import sys
from collections import defaultdict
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


# A number a comment shows cut short ("1.516..."), and every number a line prints.
CUT = re.compile(r"(?<![\w.])(-?\d+(?:\.\d+)?(?:e-?\d+)?)\.\.\.")
NUMBER = re.compile(r"-?\d+(?:\.\d+)?(?:e[-+]?\d+)?")


def shown_values(body):
    """(line, the values cut short) of each print line's comment, and of the comment lines right under it."""
    found, line_of_print = [], None
    for number, line in enumerate(body.splitlines(), start=1):
        code, _, comment = line.partition("#")
        if "print(" in code:
            line_of_print = number
        elif code.strip():
            line_of_print = None
        if line_of_print is not None and CUT.search(comment):
            found.append((line_of_print, CUT.findall(comment)))
    return found


def test_cut_values_are_checked_by_their_digits():
    body = "print(x)  # 0.43..., 12...\nfor d in ds:\n    print(d)\n# 1.5162...\n# 1.5156...\ny = 2  # 3.1...\n"
    assert shown_values(body) == [(1, ["0.43", "12"]), (3, ["1.5162"]), (3, ["1.5156"])]
    assert not starts_every_value(["0.43"], "0.42956") and starts_every_value(["0.42", "1.0"], "0.42956 1.0")


def starts_every_value(cut, printed):
    """Each value, in order, is the start of one of the numbers printed after the previous one's."""
    numbers = iter(NUMBER.findall(printed))
    return all(any(number.startswith(value) for number in numbers) for value in cut)


@pytest.mark.parametrize("page", [p for p in PAGES if blocks(p, "python")], ids=lambda p: p.name)
def test_python_examples_run(page, tmp_path, monkeypatch):
    for framework in ("dp_accounting", "opacus", "jax_privacy"):
        if framework in page.read_text():
            pytest.importorskip(framework)
    monkeypatch.chdir(tmp_path)
    printed = defaultdict(list)

    def recording_print(*args, **kwargs):
        caller = sys._getframe(1)
        printed[caller.f_code.co_filename, caller.f_lineno].append(" ".join(map(str, args)))
        builtins.print(*args, **kwargs)

    namespace = {"__name__": "__doc_example__", "print": recording_print}
    for number, body in enumerate(blocks(page, "python")):
        name = f"{page.name}[{number}]"
        exec(compile(body, name, "exec"), namespace)
        for line, cut in shown_values(body):
            text = " ".join(printed[name, line])
            assert starts_every_value(cut, text), f"{name}, line {line}: {text!r} does not start with {cut}"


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


# Commands that start a server, and in-process clusters; each must listen on 127.0.0.1 only.
SERVER_COMMAND = re.compile(r"\bdask[ -](scheduler|worker)\b")
CLUSTER_CALLS = {"Client", "LocalCluster"}


def listens_on_loopback_only(command):
    """Its own port and its dashboard's on 127.0.0.1 (a worker's --no-dashboard still listens everywhere)."""
    words = shlex.split(command)
    pairs = list(zip(words, words[1:], strict=False))
    dashboard = any(a == "--dashboard-address" and b.startswith("127.0.0.1:") for a, b in pairs)
    return ("--host", "127.0.0.1") in pairs and dashboard


def test_servers_listen_on_loopback_only():
    assert not listens_on_loopback_only("dask scheduler --port 8786")
    assert not listens_on_loopback_only("dask scheduler --host 127.0.0.1")
    assert not listens_on_loopback_only("dask worker tcp://127.0.0.1:8786 --host 127.0.0.1 --no-dashboard")
    started = 0
    for page in PAGES:
        text = page.read_text()
        for body in [body for _, body in BLOCK.findall(text)]:
            for line in body.splitlines():
                command = line.partition("$ ")[2] if "$ " in line else line
                if SERVER_COMMAND.search(command):
                    started += 1
                    assert listens_on_loopback_only(command), f"{page.name}: {line}"
        for body in blocks(page, "python"):
            for call in ast.walk(ast.parse(body)):
                if isinstance(call, ast.Call) and getattr(call.func, "id", None) in CLUSTER_CALLS and not call.args:
                    started += 1
                    given = {k.arg: k.value.value for k in call.keywords if isinstance(k.value, ast.Constant)}
                    where = f"{page.name}: {ast.unparse(call)}"
                    assert given.get("host") == "127.0.0.1", where
                    assert str(given.get("dashboard_address")).startswith("127.0.0.1:"), where
    assert started >= 3
