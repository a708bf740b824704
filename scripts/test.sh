#!/usr/bin/env bash
# Sets everything up and runs every test: the C++ unit tests (ctest), the Python
# tests (pytest) against the wheel installed in the project's venv (.venv), then
# the wheels themselves, for every CPython 3.11 to 3.13 here, and installed on bare
# Debian systems. `scripts/test.sh --sanitize` also runs the C++ tests,
# and the Python tests that feed the extension hostile input, against a build
# with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
export KESTO_WERROR=ON
bash scripts/setup.sh --test
# The venv's python3 runs everything below, with its pytest, ruff and mypy.
export PATH="$PWD/.venv/bin:$PATH"

jobs=$(nproc)
cmake -S . -B build/tests -DKESTO_BUILD_TESTS=ON -DKESTO_BUILD_MODULE=OFF -DKESTO_WERROR=ON >/dev/null
cmake --build build/tests -j "$jobs"
ctest --test-dir build/tests --output-on-failure -j "$jobs"

if [ "${1:-}" = "--sanitize" ]; then
  cmake -S . -B build/sanitize -DKESTO_BUILD_TESTS=ON -DKESTO_BUILD_MODULE=ON -DKESTO_WERROR=ON \
    -DKESTO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DPython_EXECUTABLE="$PWD/.venv/bin/python" >/dev/null
  cmake --build build/sanitize -j "$jobs"
  ctest --test-dir build/sanitize --output-on-failure -j "$jobs"
  # The extension itself under the sanitizers, fed hostile input by the Python tests:
  # the interpreter loads the ASan runtime first (with the C++ runtime, so that ASan
  # finds the exception functions it intercepts), allocates with malloc so that
  # ASan sees its objects, and the fuzz worker runs without an address-space cap
  # (ASan reserves far more than it uses), its allocations bounded by ASan instead.
  ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1:max_allocation_size_mb=3072 \
  UBSAN_OPTIONS=print_stacktrace=1 \
  LD_PRELOAD="$(${CXX:-g++} -print-file-name=libasan.so) $(${CXX:-g++} -print-file-name=libstdc++.so)" \
  PYTHONMALLOC=malloc KESTO_FUZZ_MEMORY=0 KESTO_FUZZ_CALL_SECONDS=10 KESTO_FUZZ_RUNAWAY_SECONDS=60 \
  PYTHONPATH="$PWD/build/sanitize${PYTHONPATH:+:$PYTHONPATH}" \
    python3 -m pytest -q -p no:cacheprovider tests/python/module/test_hostile_input.py tests/python/module/test_pickle.py \
    tests/python/module/test_fuzz.py tests/python/module/test_module.py
fi

python3 scripts/check-layers.py  # no include runs up the layers of src/
python3 -m ruff check python  # lint and format of the kesto package (configured in pyproject.toml)
python3 -m ruff format --check python
python3 -m mypy  # the kesto package's annotations (configured in pyproject.toml)
python3 -m pytest -q --doctest-modules python/kesto  # the docstrings' examples
python3 -m pytest -q tests/python

bash scripts/build-wheels.sh  # the venv's is up to date already
python3 -m pytest -q -p no:cacheprovider tests/wheel
