"""The main accounting job: prints the default configuration and the Monte
Carlo sample count it resolves."""

import time

import kesto_accounting as dp


def main() -> None:
    start = time.perf_counter()
    config = dp.DiscretizationConfig()
    print(config)
    print("Monte Carlo samples for the default resolution:", config.resolved_num_mc_samples)
    print(f"took {time.perf_counter() - start:.3f} s")


if __name__ == "__main__":
    main()
