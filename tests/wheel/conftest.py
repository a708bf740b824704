"""The wheels under test: those in dist/, written by scripts/build-wheels.sh."""

import os
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
DIST = ROOT / "dist"


def wheels():
    return sorted(DIST.glob("kesto_accounting-*.whl"))


def wheel_for(python_tag):
    """The wheel for one CPython (e.g. "cp311"); CI must have it, elsewhere its test is skipped."""
    found = [wheel for wheel in wheels() if f"-{python_tag}-" in wheel.name]
    if not found:
        message = f"no {python_tag} wheel in dist/: bash scripts/build-wheels.sh {python_tag[2]}.{python_tag[3:]}"
        if os.environ.get("CI"):
            pytest.fail(message)
        pytest.skip(message)
    return found[-1]
