"""Random allocation of the Gaussian mechanism: one geometric convolution against
its floor, and whole calls at the default configuration.

    python3 benchmarks/bench_random_allocation.py [--runs 3] [--skip-floor]

1. Pair updates per second of one GeomPmf::conv at n = 32768 (every atom nonzero,
   n^2 updates) against a bare loop of the same number of multiply-adds over two
   arrays in the same 64 chunks on the pool: benchmarks/conv_floor.cpp, built with
   CMake (KESTO_BUILD_BENCHMARKS=ON) into build/bench. Best of --runs, on all CPUs.
2. Wall time and peak resident memory of random_allocation_gaussian_pld(sigma, t, k)
   for three cases, each in a fresh interpreter so that its peak is its own.
"""

import argparse
import json
import os
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
CASES = [(1.0, 1000, 1), (0.8, 10000, 10), (2.0, 100, 100)]

CALL = """
import json, resource, sys, time
import kesto_accounting as dp
sigma, t, k = float(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
config = dp.DiscretizationConfig()
start = time.perf_counter()
pld = dp.random_allocation_gaussian_pld(sigma, t, k, config)
seconds = time.perf_counter() - start
print(json.dumps({"seconds": seconds, "peak_mib": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024,
                  "epsilon": pld.epsilon_at(1e-5), "pld": repr(pld)}))
"""


def conv_floor(runs):
    build = ROOT / "build" / "bench"
    subprocess.run(
        ["cmake", "-S", str(ROOT), "-B", str(build), "-DKESTO_BUILD_BENCHMARKS=ON", "-DKESTO_BUILD_MODULE=OFF"],
        check=True, stdout=subprocess.DEVNULL,
    )
    subprocess.run(["cmake", "--build", str(build), "--target", "conv_floor", "-j", str(os.cpu_count())],
                   check=True, stdout=subprocess.DEVNULL)
    out = subprocess.run([str(build / "conv_floor"), "32768", str(runs)], check=True, capture_output=True,
                         text=True).stdout
    return json.loads(out)


def whole_call(sigma, t, k):
    out = subprocess.run([sys.executable, "-c", CALL, str(sigma), str(t), str(k)], check=True, capture_output=True,
                         text=True).stdout
    return json.loads(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--skip-floor", action="store_true")
    args = parser.parse_args()

    if not args.skip_floor:
        floor = conv_floor(args.runs)
        print(f"conv at n={floor['n']} on {floor['workers']} workers: {floor['conv_s']:.3f} s, "
              f"{floor['conv_pairs_per_s']:.3e} pair updates/s")
        print(f"bare multiply-add floor, same count:  {floor['floor_s']:.3f} s, "
              f"{floor['floor_updates_per_s']:.3e} updates/s; conv / floor = {floor['ratio']:.2f}")
    print(f"{'sigma':>6}{'t':>8}{'k':>6}{'wall (s)':>11}{'peak (MiB)':>12}{'eps(1e-5)':>12}")
    for sigma, t, k in CASES:
        result = whole_call(sigma, t, k)
        print(f"{sigma:>6}{t:>8}{k:>6}{result['seconds']:>11.2f}{result['peak_mib']:>12.0f}"
              f"{result['epsilon']:>12.6f}  {result['pld']}")


if __name__ == "__main__":
    sys.exit(main())
