"""The main accounting job: epsilon of DP-SGD training, a Poisson-subsampled
Gaussian mechanism (noise multiplier 1.1, sampling rate 0.01) composed over
10 000 steps, at delta 1e-5; and the Gaussian mechanism composed 1000 times."""

import time

import kesto
import kesto_accounting as dp


def dp_sgd(config: dp.DiscretizationConfig) -> None:
    sigma, rate, steps, delta = 1.1, 0.01, 10_000, 1e-5
    start = time.perf_counter()
    # One step discretized once from the exact subsampled-Gaussian curves (the module's
    # dp.poisson_pld(dp.gaussian_pld(sigma, config), rate) rounds twice: a looser bound).
    step = kesto.poisson_gaussian_pld(sigma, rate, config)
    epsilon = step.self_compose(steps).epsilon_at(delta)
    elapsed = time.perf_counter() - start
    print(f"DP-SGD: sigma={sigma}, q={rate}, T={steps}: epsilon={epsilon:.6f} at delta={delta} "
          f"({step!r} per step, {elapsed:.3f} s)")


def gaussian(config: dp.DiscretizationConfig) -> None:
    sigma, count, delta = 1.1, 1000, 1e-5
    start = time.perf_counter()
    base = dp.gaussian_pld(sigma, config)
    composed = base.self_compose(count)
    epsilon = composed.epsilon_at(delta)
    elapsed = time.perf_counter() - start
    print(f"Gaussian: sigma={sigma} composed {count} times: epsilon={epsilon:.6f} at delta={delta} "
          f"({base!r} -> {composed!r}, {elapsed:.3f} s)")


def main() -> None:
    config = dp.DiscretizationConfig()
    print(config)
    dp_sgd(config)
    gaussian(config)


if __name__ == "__main__":
    main()
