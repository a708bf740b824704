"""mypy sees the installed package's types from a user's project: the module's
stub-only package, the typed ``kesto`` package, and every Python example of the
guide, checked with --strict as files of a project that knows nothing of this
repository (no mypy_path, no PYTHONPATH, its own directory)."""

import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[3]
PAGES = [ROOT / "README.md", *sorted((ROOT / "docs").glob("*.md"))]
BLOCK = re.compile(r"^```python\n(.*?)^```", re.DOTALL | re.MULTILINE)

# A user's file: the types must reach it, and a wrong annotation must be flagged.
USER_FILE = '''\
import kesto
import kesto.accounting as acc
import kesto_accounting as dp

config = dp.DiscretizationConfig(discretization=1e-3)
pld = dp.gaussian_pld(1.1, config)
reveal_type(pld)
reveal_type(acc.poisson_pld(pld, 0.01).self_compose(10).epsilon_at(1e-5))
reveal_type(kesto.compose_all([pld, pld]))
wrong: str = pld.delta_at(1.0)
'''


def outside_environment():
    """The environment of a user's shell: nothing points into this repository."""
    return {key: value for key, value in os.environ.items() if key not in ("PYTHONPATH", "MYPYPATH")}


@pytest.fixture(scope="module")
def mypy_report(tmp_path_factory):
    project = tmp_path_factory.mktemp("user_project")
    env = outside_environment()
    installed = subprocess.run([sys.executable, "-c", "import kesto_accounting, kesto._native"], cwd=project, env=env)
    if installed.returncode != 0:
        pytest.skip("needs the package installed (pip install .), as scripts/setup.sh does")
    pytest.importorskip("mypy")
    (project / "user_file.py").write_text(USER_FILE)
    docs = []
    for page in PAGES:
        bodies = BLOCK.findall(page.read_text())
        if bodies:
            name = f"doc_{page.stem.replace('-', '_').lower()}.py"
            (project / name).write_text("\n".join(bodies))
            docs.append(name)
    # dp-accounting ships no types; a user of it silences that for it alone.
    command = [sys.executable, "-m", "mypy", "--strict", "--no-incremental", "--disable-error-code", "import-untyped",
               "--python-executable", sys.executable, "user_file.py", *docs]
    result = subprocess.run(command, cwd=project, env=env, capture_output=True, text=True)
    return result.stdout.splitlines()


def test_a_users_file_sees_the_types_and_a_wrong_annotation_is_flagged(mypy_report):
    # mypy names builtins with or without their module, as its version has it.
    lines = [line.replace('"builtins.', '"') for line in mypy_report if line.startswith("user_file.py")]
    assert lines == [
        'user_file.py:7: note: Revealed type is "kesto_accounting.Pld"',
        'user_file.py:8: note: Revealed type is "float"',
        'user_file.py:9: note: Revealed type is "kesto_accounting.Pld"',
        'user_file.py:10: error: Incompatible types in assignment (expression has type "float", variable has type'
        ' "str")  [assignment]',
    ]


def test_the_guides_python_examples_are_clean_under_strict(mypy_report):
    assert [line for line in mypy_report if line.startswith("doc_")] == []
