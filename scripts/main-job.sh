#!/usr/bin/env bash
# Sets everything up and runs the main accounting job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
python3 examples/main_job.py
