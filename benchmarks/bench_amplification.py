"""Parallel Poisson with a huge microbatch count at a tiny rate (2**64-1 samples,
mean count 0.18): the time of the binomial-mixture build at this extreme, next to
one microbatch and plain Poisson subsampling for scale. Prints the best wall time
of several runs of each (the tests check the results, never the time).

    python3 benchmarks/bench_amplification.py [--repeat 5]
"""

import argparse
import time

import kesto_accounting as dp


def best_time(fn, repeat):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    config = dp.DiscretizationConfig(discretization=1e-3)
    cases = {
        "parallel, 2**64-1 microbatches, rate 1e-20": lambda: dp.parallel_poisson_gaussian_pld(
            2.0, 1e-20, 2**64 - 1, config
        ),
        "parallel, 1 microbatch, rate 0.01": lambda: dp.parallel_poisson_gaussian_pld(2.0, 0.01, 1, config),
        "poisson of a gaussian, rate 0.01": lambda: dp.poisson_pld(dp.gaussian_pld(2.0, config), 0.01),
    }
    print(f"best of {args.repeat} runs, discretization 1e-3, sigma 2")
    for name, fn in cases.items():
        print(f"{name:<46}{best_time(fn, args.repeat):>10.4f} s")


if __name__ == "__main__":
    main()
