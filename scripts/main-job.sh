#!/usr/bin/env bash
# Sets everything up and runs the main accounting job in the project's venv.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
.venv/bin/python examples/main_job.py
