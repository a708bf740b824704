#!/usr/bin/env bash
# The developer loop: an incremental build of the extension module and the C++
# tests into build/dev (nothing is installed), then the line that points Python
# at the fresh module. Extra arguments go to `cmake --build`, e.g. `--target test_pld`.
#   bash scripts/dev-build.sh && PYTHONPATH=build/dev python3 -m pytest tests/python/test_pld.py -k compose
#   ctest --test-dir build/dev -R Compose
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/dev -DKESTO_BUILD_TESTS=ON -DKESTO_WERROR=ON >/dev/null
cmake --build build/dev -j "${KESTO_JOBS:-$(nproc)}" "$@"
echo "export PYTHONPATH=$PWD/build/dev"
