"""BandMF b-min-sep warm-start Monte Carlo against its floor, and a transcript
corpus against direct sampling for a sigma calibration.

    PYTHONPATH=build/dev python3 benchmarks/bench_b_min_sep_mc.py [--repeats 1] [--corpus-resolution 1e-3]

The floor (benchmarks/b_min_sep_floor.cpp, built with CMake and
KESTO_BUILD_BENCHMARKS=ON) is what any sampler of the same draws must do on all
cores: the 2 N n standard normals and the 2 N n dot products of length k. Times
are wall-clock and process CPU time (all threads); on a shared machine the CPU
time is the steadier figure. Each row is the best over the repeats.
"""

import argparse
import json
import os
import resource
import subprocess
import time
from pathlib import Path

import kesto_accounting as dp

ROOT = Path(__file__).resolve().parent.parent


def best(fn, repeats):
    wall, cpu = float("inf"), float("inf")
    for _ in range(repeats):
        start, cpu_start = time.perf_counter(), time.process_time()
        fn()
        wall = min(wall, time.perf_counter() - start)
        cpu = min(cpu, time.process_time() - cpu_start)
    return wall, cpu


def floor(samples, steps, bandwidth, repeats):
    build = ROOT / "build" / "bench"
    subprocess.run(
        ["cmake", "-S", str(ROOT), "-B", str(build), "-DKESTO_BUILD_BENCHMARKS=ON", "-DKESTO_BUILD_MODULE=OFF"],
        check=True, stdout=subprocess.DEVNULL,
    )
    subprocess.run(["cmake", "--build", str(build), "--target", "b_min_sep_floor", "-j", str(os.cpu_count())],
                   check=True, stdout=subprocess.DEVNULL)
    out = subprocess.run([str(build / "b_min_sep_floor"), str(samples), str(steps), str(bandwidth), str(repeats)],
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def coefficients(bandwidth):
    return [1.0 / (1.0 + j) for j in range(bandwidth)]


def against_floor(steps, bandwidth, repeats):
    config = dp.DiscretizationConfig(mc_resolution=1e-4)
    samples = config.resolved_num_mc_samples
    coef = coefficients(bandwidth)
    wall, cpu = best(lambda: dp.bandmf_b_min_sep_warm_mc_pld(coef, steps, 0.01, 1.0, config), repeats)
    parts = floor(samples, steps, bandwidth, repeats)
    floor_wall = parts["normals"] + parts["dots"]
    floor_cpu = parts["normals_cpu"] + parts["dots_cpu"]
    print(f"n={steps} k={bandwidth} N={samples} workers={parts['workers']}")
    print(f"  normals     wall {parts['normals']:8.3f} s   cpu {parts['normals_cpu']:8.3f} s")
    print(f"  dots        wall {parts['dots']:8.3f} s   cpu {parts['dots_cpu']:8.3f} s")
    print(f"  floor       wall {floor_wall:8.3f} s   cpu {floor_cpu:8.3f} s")
    print(f"  whole call  wall {wall:8.3f} s   cpu {cpu:8.3f} s   "
          f"ratio wall {wall / floor_wall:.2f}x  cpu {cpu / floor_cpu:.2f}x")


def calibration(steps, bandwidth, resolution):
    config = dp.DiscretizationConfig(mc_resolution=resolution)
    samples = config.resolved_num_mc_samples
    coef = coefficients(bandwidth)
    sigmas = [0.6 + 0.05 * i for i in range(20)]

    def from_corpus():
        handle = dp.register_b_min_sep_transcript_corpus(coef, steps, 0.01, samples, config.seed)
        for sigma in sigmas:
            dp.bandmf_b_min_sep_pld_from_transcript_handle(handle, coef, 0.01, sigma, config)
        dp.drop_b_min_sep_transcript_corpus(handle)

    def direct():
        for sigma in sigmas:
            dp.bandmf_b_min_sep_warm_mc_pld(coef, steps, 0.01, sigma, config)

    corpus_wall, corpus_cpu = best(from_corpus, 1)
    direct_wall, direct_cpu = best(direct, 1)
    print(f"calibration over 20 sigmas, n={steps} k={bandwidth} N={samples} "
          f"(corpus {3 * samples * steps * 8 / 2**20:.0f} MiB)")
    print(f"  corpus + 20 queries  wall {corpus_wall:8.3f} s   cpu {corpus_cpu:8.3f} s")
    print(f"  20 direct calls      wall {direct_wall:8.3f} s   cpu {direct_cpu:8.3f} s   "
          f"speed-up wall {direct_wall / corpus_wall:.2f}x  cpu {direct_cpu / corpus_cpu:.2f}x")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=1)
    parser.add_argument("--corpus-resolution", type=float, default=1e-3)
    args = parser.parse_args()
    for steps, bandwidth in ((1000, 16), (2000, 64)):
        against_floor(steps, bandwidth, args.repeats)
    calibration(1000, 16, args.corpus_resolution)
    print(f"peak RSS {resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024:.0f} MiB")


if __name__ == "__main__":
    main()
