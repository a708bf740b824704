#!/usr/bin/env bash
# Sets everything up and runs every test: the C++ unit tests (ctest) and the
# Python tests (pytest). `scripts/test.sh --sanitize` runs the C++ tests built
# with AddressSanitizer and UndefinedBehaviorSanitizer as well.
set -euo pipefail
cd "$(dirname "$0")/.."
export KESTO_WERROR=ON
bash scripts/setup.sh

jobs=$(nproc)
cmake -S . -B build/tests -DKESTO_BUILD_TESTS=ON -DKESTO_BUILD_MODULE=OFF -DKESTO_WERROR=ON >/dev/null
cmake --build build/tests -j "$jobs"
ctest --test-dir build/tests --output-on-failure -j "$jobs"

if [ "${1:-}" = "--sanitize" ]; then
  cmake -S . -B build/sanitize -DKESTO_BUILD_TESTS=ON -DKESTO_BUILD_MODULE=OFF -DKESTO_WERROR=ON \
    -DKESTO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
  cmake --build build/sanitize -j "$jobs"
  ctest --test-dir build/sanitize --output-on-failure -j "$jobs"
fi

python3 -m mypy  # the kesto package's annotations (configured in pyproject.toml)
python3 -m pytest -q tests/python
