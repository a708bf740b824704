"""Balls-in-bins Monte Carlo PLD against its floor, on all cores.

    python3 benchmarks/bench_bnb_mc.py [--mc-resolution 1e-5] [--runs 1] [--cases 100:64,1000:8]

For each (b, band) the Gram matrix is that of b cyclic shifts of a vector whose
`band` leading entries are 0.9^k (see benchmarks/bnb_floor.cpp). The floor of a
call is what its 2N samples of b values cannot avoid (N per direction, N =
resolved_num_mc_samples of the configuration): N*b standard normals from our
generator, N banded matrix-vector products with the Cholesky factor, N*b
exponentials, each timed alone over the same shards by the C++ program
benchmarks/bnb_floor.cpp (built here with CMake, KESTO_BUILD_BENCHMARKS=ON),
which also times the whole bnb_mc_pld in C++, in wall-clock and in processor
time (the steadier figure on a shared machine). This script then times the call
from Python and its peak memory in a fresh interpreter. sigma = 1; the default
configuration unless --mc-resolution is given (run time is linear in N).
"""

import argparse
import json
import os
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent

PYTHON_RUN = """
import json, resource, sys, time
import kesto_accounting as dp
b, band, resolution = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
m = [[0.0] * b for _ in range(b)]
for i in range(b):
    for k in range(min(band, b)):
        m[i][(i + k) % b] += 0.9 ** k
gram = [sum(x * y for x, y in zip(m[i], m[j])) for i in range(b) for j in range(b)]
config = dp.DiscretizationConfig(mc_resolution=resolution)
start = time.perf_counter()
pld = dp.bnb_mc_pld(gram, b, 1.0, config)
seconds = time.perf_counter() - start
print(json.dumps({"seconds": seconds, "peak_rss_mib": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024,
                  "epsilon_at_1e-4": pld.epsilon_at(1e-4), "pld": repr(pld)}))
"""


def build_floor():
    build = ROOT / "build" / "bench"
    subprocess.run(
        ["cmake", "-S", str(ROOT), "-B", str(build), "-DKESTO_BUILD_BENCHMARKS=ON", "-DKESTO_BUILD_MODULE=OFF"],
        check=True, stdout=subprocess.DEVNULL,
    )
    subprocess.run(["cmake", "--build", str(build), "--target", "bnb_floor", "-j", str(os.cpu_count())],
                   check=True, stdout=subprocess.DEVNULL)
    return build / "bnb_floor"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mc-resolution", type=float, default=1e-5)
    parser.add_argument("--runs", type=int, default=1, help="best of this many runs of each floor component")
    parser.add_argument("--cases", default="100:64,1000:8", help="comma-separated b:band pairs")
    args = parser.parse_args()
    floor_program = build_floor()
    for case in args.cases.split(","):
        b, band = (int(x) for x in case.split(":"))
        floor = json.loads(subprocess.run([str(floor_program), str(b), str(band), str(args.mc_resolution),
                                           str(args.runs)], check=True, capture_output=True, text=True).stdout)
        python = json.loads(subprocess.run([sys.executable, "-c", PYTHON_RUN, str(b), str(band),
                                            str(args.mc_resolution)], check=True, capture_output=True,
                                           text=True).stdout)
        print(f"b={b} band={band} (cyclic bandwidth {floor['cyclic_bandwidth']}), "
              f"N={floor['samples_per_direction']} per direction, {floor['workers']} workers")
        for unit, key in (("wall", ""), ("processor", "_cpu")):
            print(f"  floor ({unit} time): normals {floor['normals' + key + '_s']:.3f} s + banded products "
                  f"{floor['banded_products' + key + '_s']:.3f} s + exponentials {floor['exponentials' + key + '_s']:.3f}"
                  f" s = {floor['floor' + key + '_s']:.3f} s; bnb_mc_pld {floor['bnb_mc_pld' + key + '_s']:.3f} s "
                  f"({floor['bnb_mc_pld' + key + '_s'] / floor['floor' + key + '_s']:.2f}x the floor)")
        print(f"  from Python: {python['seconds']:.3f} s wall ({python['seconds'] / floor['floor_s']:.2f}x the floor);"
              f" peak RSS {python['peak_rss_mib']:.0f} MiB; epsilon(1e-4) = {python['epsilon_at_1e-4']:.4f}")

if __name__ == "__main__":
    main()
