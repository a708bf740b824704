#!/usr/bin/env bash
# Sets up a fresh machine: the system packages the build needs, the project's venv
# (.venv, from the python3 on the PATH), and the package in it: the wheel for that
# Python, built (incrementally) by scripts/build-wheels.sh and installed.
# `scripts/setup.sh --test` also installs the test and benchmark extras.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-system-deps.sh
[ -x .venv/bin/python ] || python3 -m venv .venv
version=$(.venv/bin/python -c 'import sys; print("%d.%d" % sys.version_info[:2])')
bash scripts/build-wheels.sh "$version"
tag=cp${version/./}
wheel=$(ls dist/kesto_accounting-*-"$tag"-"$tag"-*.whl)
extras=
[ "${1:-}" != "--test" ] || extras="[test,bench]"
export PIP_ROOT_USER_ACTION=ignore PIP_DISABLE_PIP_VERSION_CHECK=1
.venv/bin/pip install --quiet "$wheel$extras"
# The same version may be installed from an earlier build: this one replaces it.
.venv/bin/pip install --quiet --force-reinstall --no-deps "$wheel"
