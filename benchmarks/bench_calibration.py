"""Noise calibration: kesto.calibrate against plain bisection on the fine grid and
against the peer's dp_accounting.mechanism_calibration, side by side in one run.

    python3 benchmarks/bench_calibration.py [--no-peer] [--repeat 2]

For each task (a sampling scheme, steps, a target epsilon at delta 1e-5, grid
step 1e-4) it reports:
- one epsilon evaluation at the calibrated noise multiplier on the fine grid
  (the unit of cost; best of --repeat),
- kesto.calibrate.noise_multiplier (best of --repeat), its cost in units and its
  evaluations on the fine grid and on the coarser ones,
- plain bisection on the fine grid to the same relative tolerance 1e-3, from
  the bracket [0.25, 64] (one run),
- the peer: calibrate_dp_mechanism over its own PLD accountant at the same grid
  step, absolute tolerance 1e-3 times our answer (one run), and the same
  calibration over kesto.PLDAccountant (one run).
Timings are wall clock on a shared machine: read the ratios, not the last digit.
"""

import argparse
import math
import time

import kesto
import kesto.accounting as dp
from kesto import calibrate

DELTA = 1e-5
TOLERANCE = 1e-3
CONFIG = dp.DiscretizationConfig()

# The last field says whether the peer's calibration runs on the task: on the
# plain Gaussian it had not finished after four minutes, and its truncated
# Poisson model is not ours (see docs/comparison.md).
TASKS = [
    ("Poisson q=0.01, 1000 steps, eps 3", kesto.Poisson(0.01), 1000, 3.0, True),
    ("Poisson q=0.01, 10000 steps, eps 5", kesto.Poisson(0.01), 10000, 5.0, True),
    ("Poisson q=0.001, 100000 steps, eps 1", kesto.Poisson(0.001), 100000, 1.0, True),
    ("Gaussian, 100 steps, eps 10", kesto.Gaussian(), 100, 10.0, False),
    ("truncated Poisson q=0.01 B=150 N=10000, 1000 steps, eps 2", kesto.TruncatedPoisson(0.01, 150, 10000), 1000, 2.0, False),
]


def timed(fn):
    start = time.perf_counter()
    value = fn()
    return value, time.perf_counter() - start


def best_of(repeat, fn):
    results = [timed(fn) for _ in range(repeat)]
    return results[0][0], min(seconds for _, seconds in results)


def epsilon(scheme, sigma, steps):
    return kesto.run_pld(scheme, sigma, steps, CONFIG).epsilon_at(DELTA)


def plain_bisection(scheme, steps, target):
    """Bisection in log sigma on the fine grid, stopping when the bracket's ratio is within the tolerance."""
    low, high, evaluations = 0.25, 64.0, 0
    while high / low > 1 + TOLERANCE:
        middle = math.sqrt(low * high)
        evaluations += 1
        if epsilon(scheme, middle, steps) <= target:
            high = middle
        else:
            low = middle
    return high, evaluations


def peer_calibration(scheme, steps, target, accountant, tol):
    from dp_accounting import mechanism_calibration

    return mechanism_calibration.calibrate_dp_mechanism(
        accountant, lambda sigma: kesto.schemes.peer_event(scheme, sigma, steps), target, DELTA, tol=tol
    )


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--no-peer", action="store_true", help="skip the peer's calibration")
    parser.add_argument("--repeat", type=int, default=2)
    args = parser.parse_args()
    for name, scheme, steps, target, with_peer in TASKS:
        result, ours = best_of(args.repeat, lambda: calibrate.noise_multiplier(
            scheme, target_epsilon=target, delta=DELTA, steps=steps, config=CONFIG))
        _, unit = best_of(args.repeat, lambda: epsilon(scheme, result.value, steps))
        (sigma_bisect, bisect_evals), bisect = timed(lambda: plain_bisection(scheme, steps, target))
        print(f"{name}")
        print(f"  one evaluation at sigma {result.value:.6g}: {unit:.3f} s")
        print(f"  kesto.calibrate:  sigma {result.value:.6g} (eps {result.epsilon:.6g}), {ours:.3f} s = "
              f"{ours / unit:.2f} evaluations; {result.evaluations} fine + {result.coarse_evaluations} coarse")
        print(f"  plain bisection:  sigma {sigma_bisect:.6g}, {bisect:.3f} s = {bisect / unit:.2f} evaluations; "
              f"{bisect_evals} fine")
        if args.no_peer or not with_peer:
            continue
        from dp_accounting.pld import PLDAccountant

        tol = TOLERANCE * result.value
        sigma_peer, peer = timed(lambda: peer_calibration(
            scheme, steps, target, lambda: PLDAccountant(value_discretization_interval=CONFIG.discretization), tol))
        print(f"  peer calibration, peer accountant: sigma {sigma_peer:.6g}, {peer:.3f} s = {peer / unit:.2f} evaluations")
        sigma_mixed, mixed = timed(lambda: peer_calibration(scheme, steps, target, kesto.PLDAccountant, tol))
        print(f"  peer calibration, kesto.PLDAccountant: sigma {sigma_mixed:.6g}, {mixed:.3f} s = "
              f"{mixed / unit:.2f} evaluations")


if __name__ == "__main__":
    main()
