#!/usr/bin/env bash
# Sets up a fresh machine: system packages, then the package itself with the
# test and benchmark extras.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-system-deps.sh
# Installing into the system interpreter as root is what this script is for.
export PIP_ROOT_USER_ACTION=ignore
python3 -m pip install --quiet --upgrade pip
python3 -m pip install --quiet ".[test,bench]"
