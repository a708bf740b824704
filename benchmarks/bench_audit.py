"""kesto.audit against jax-privacy's auditor (run as a black box): bounds and times.

    python3 benchmarks/bench_audit.py [--sizes 1000 10000 100000] [--settings NAME ...]

Each setting simulates the exact likelihood-ratio attack on a mechanism whose
accounted run is known, with half of the canaries held in; both auditors read
the same scores (significance 0.05, delta 1e-5). For every shared method the
table gives both lower bounds and both times; then the methods only we have,
which test the run's own accounted curve: the p-value of the accounted claim,
the empirical noise multiplier and the one-run f-DP bound against the run's
curves. Times are wall times of one call, in one process, after a warm-up call
on small data.
"""

import argparse
import time
import warnings

import numpy as np

import kesto
from kesto.audit import AccountedRun, CanaryScoreAuditor

SIGNIFICANCE = 0.05
DELTA = 1e-5

SETTINGS = {
    # name: (scheme, noise multiplier, steps)
    "gaussian": (kesto.Gaussian(), 1.0, 1),
    "poisson_q0.2_T10": (kesto.Poisson(0.2), 0.8, 10),
    "poisson_q0.05_T50": (kesto.Poisson(0.05), 0.6, 50),
}


def scores(scheme, sigma, steps, held, rng):
    """Held-in and held-out scores of the likelihood-ratio attack on the run, ``held`` of each."""
    rate = getattr(scheme, "rate", 1.0)

    def log_ratio(x):
        return np.sum(np.log1p(rate * np.expm1((x - 0.5) / sigma**2)), axis=-1)

    held_in = log_ratio(rng.normal(rng.random((held, steps)) < rate, sigma))
    held_out = log_ratio(rng.normal(0, sigma, (held, steps)))
    return held_in, held_out


def timed(call):
    start = time.perf_counter()
    value = call()
    return value, time.perf_counter() - start


SHARED = {
    "clopper_pearson": lambda a: a.epsilon_clopper_pearson(SIGNIFICANCE, DELTA),
    "one_run": lambda a: a.epsilon_one_run(SIGNIFICANCE, DELTA),
    "one_run_fdp": lambda a: a.epsilon_one_run_fdp(SIGNIFICANCE, DELTA),
    "gdp": lambda a: a.epsilon_from_gdp(SIGNIFICANCE, DELTA),
    "auroc": lambda a: a.attack_auroc(),
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[1000, 10000, 100000], help="canaries in all")
    parser.add_argument("--settings", nargs="+", choices=list(SETTINGS), default=list(SETTINGS))
    parser.add_argument("--no-peer", action="store_true", help="leave jax-privacy's auditor out")
    args = parser.parse_args()
    peer = None
    if not args.no_peer:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            import jax_privacy.auditing as peer
    warm = np.random.default_rng(0)
    for method in SHARED.values():  # first calls pay for imports
        method(CanaryScoreAuditor(warm.normal(1, 1, 50), warm.normal(0, 1, 50)))
        if peer is not None:
            method(peer.CanaryScoreAuditor(warm.normal(1, 1, 50), warm.normal(0, 1, 50)))

    print("| setting | canaries | true eps | method | kesto | jax-privacy | kesto - peer | kesto s | peer s |")
    print("| --- | ---: | ---: | --- | ---: | ---: | ---: | ---: | ---: |")
    for name in args.settings:
        scheme, sigma, steps = SETTINGS[name]
        run = AccountedRun(scheme, steps)
        accounted = run.pld(sigma)
        true_epsilon = accounted.epsilon_at(DELTA)
        for size in args.sizes:
            held_in, held_out = scores(scheme, sigma, steps, size // 2, np.random.default_rng(size))
            ours = CanaryScoreAuditor(held_in, held_out)
            theirs = None if peer is None else peer.CanaryScoreAuditor(held_in, held_out)
            for method, call in SHARED.items():
                mine, my_time = timed(lambda: call(ours))
                if theirs is None:
                    other, other_time = float("nan"), float("nan")
                else:
                    other, other_time = timed(lambda: call(theirs))
                print(
                    f"| {name} | {size} | {true_epsilon:.3f} | {method} | {mine:.4f} | {other:.4f} | "
                    f"{mine - other:+.4f} | {my_time:.3f} | {other_time:.3f} |"
                )
            for method, call in {
                "p_value (accounted)": lambda: ours.p_value(accounted),
                f"noise multiplier (used {sigma})": lambda: ours.empirical_noise_multiplier(run),
                "one_run_fdp (run's curves)": lambda: ours.epsilon_one_run_fdp(SIGNIFICANCE, DELTA, run=run),
            }.items():
                value, seconds = timed(call)
                print(f"| {name} | {size} | {true_epsilon:.3f} | {method} | {value:.4f} | | | {seconds:.3f} | |")


if __name__ == "__main__":
    main()
