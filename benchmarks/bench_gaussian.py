"""Gaussian mechanism composed 1000 times: kesto_accounting against the peer
package dp-accounting (run as a black box), step by step, plus the FFT floor
of the self-composition.

    python3 benchmarks/bench_gaussian.py [--sigma 1.1] [--count 1000] [--delta 1e-5]

Builds benchmarks/fft_floor.cpp (CMake, KESTO_BUILD_BENCHMARKS=ON) for the floor.
"""

import argparse
import json
import os
import resource
import subprocess
import sys
import time
from pathlib import Path

import kesto_accounting as dp

ROOT = Path(__file__).resolve().parent.parent


def timed(fn):
    start = time.perf_counter()
    value = fn()
    return value, time.perf_counter() - start


def peak_rss_mib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def ours(sigma, count, delta):
    config = dp.DiscretizationConfig()
    pld, build = timed(lambda: dp.gaussian_pld(sigma, config))
    composed, compose = timed(lambda: pld.self_compose(count))
    epsilon, query = timed(lambda: composed.epsilon_at(delta))
    return {"build": build, "self_compose": compose, "epsilon": query, "value": epsilon, "bins": repr(pld)}


def peer(sigma, count, delta):
    from dp_accounting.pld import privacy_loss_distribution as peer_pld

    pld, build = timed(
        lambda: peer_pld.from_gaussian_mechanism(
            standard_deviation=sigma, sensitivity=1.0, value_discretization_interval=1e-4,
            pessimistic_estimate=True, use_connect_dots=True, log_mass_truncation_bound=-50,
        )
    )
    composed, compose = timed(lambda: pld.self_compose(count))
    epsilon, query = timed(lambda: composed.get_epsilon_for_delta(delta))
    return {"build": build, "self_compose": compose, "epsilon": query, "value": epsilon}


def fft_floor(sigma, count):
    build = ROOT / "build" / "bench"
    subprocess.run(
        ["cmake", "-S", str(ROOT), "-B", str(build), "-DKESTO_BUILD_BENCHMARKS=ON", "-DKESTO_BUILD_MODULE=OFF"],
        check=True, stdout=subprocess.DEVNULL,
    )
    subprocess.run(["cmake", "--build", str(build), "--target", "fft_floor", "-j", str(os.cpu_count())],
                   check=True, stdout=subprocess.DEVNULL)
    out = subprocess.run([str(build / "fft_floor"), str(sigma), str(count)], check=True, capture_output=True,
                         text=True).stdout
    return json.loads(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sigma", type=float, default=1.1)
    parser.add_argument("--count", type=int, default=1000)
    parser.add_argument("--delta", type=float, default=1e-5)
    args = parser.parse_args()

    mine = ours(args.sigma, args.count, args.delta)
    ours_peak = peak_rss_mib()
    theirs = peer(args.sigma, args.count, args.delta)
    floor = fft_floor(args.sigma, args.count)

    print(f"Gaussian sigma={args.sigma}, {args.count} compositions, delta={args.delta}; {mine['bins']}")
    print(f"{'step':<14}{'kesto (s)':>12}{'peer (s)':>12}{'peer/kesto':>12}")
    total_mine = total_theirs = 0.0
    for step in ("build", "self_compose", "epsilon"):
        total_mine += mine[step]
        total_theirs += theirs[step]
        print(f"{step:<14}{mine[step]:>12.4f}{theirs[step]:>12.4f}{theirs[step] / mine[step]:>12.1f}")
    print(f"{'end to end':<14}{total_mine:>12.4f}{total_theirs:>12.4f}{total_theirs / total_mine:>12.1f}")
    print(f"epsilon: kesto {mine['value']:.6f}, peer {theirs['value']:.6f}")
    bare = floor["bare_fft_pair_estimate_in_place_s"]
    print(
        f"self-composition FFT length {floor['fft_length']}: self_compose {floor['self_compose_s']:.4f} s (C++), "
        f"bare r2c+c2r pair {bare:.4f} s, ratio {floor['self_compose_s'] / bare:.2f}"
    )
    fft_buffer_mib = floor["fft_length"] * 8 / 2**20
    print(f"peak RSS after kesto steps: {ours_peak:.0f} MiB (largest FFT buffer {fft_buffer_mib:.1f} MiB real, "
          f"{2 * fft_buffer_mib:.1f} MiB complex)")
    print(f"peak RSS after peer steps: {peak_rss_mib():.0f} MiB")


if __name__ == "__main__":
    sys.exit(main())
