"""Matrix-factorization sensitivities and balls-in-bins Gram matrices at a
realistic training size: n steps, b bins (= min_sep) and a strategy band of
the given width. Prints one row per call with its best time over the repeats.

    PYTHONPATH=build python3 benchmarks/bench_matrix_factorization.py [--steps 2000] [--bins 100] [--band 64]
"""

import argparse
import math
import time

import numpy as np

import kesto_accounting as dp


def best_time(fn, repeats):
    best = math.inf
    for _ in range(repeats):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def cases(n, b, band):
    # A banded strategy with non-negative, non-increasing coefficients (BandMF-like),
    # BISR inverse coefficients of the same width, and lambda-CGD at a typical decay.
    forward = [1.0 / (1.0 + t) for t in range(band)]
    inverse = [1.0] + [-0.5 / (1.0 + t) ** 2 for t in range(band - 1)]
    k = -(-n // b)
    # X = C^T C of the banded strategy, for the bounds that take a whole Gram matrix.
    strategy = np.zeros((n, n))
    for t, c in enumerate(forward[:n]):
        strategy += np.diag(np.full(n - t, c), -t)
    gram = list((strategy.T @ strategy).ravel())
    diag = [sum(c * c for c in forward[: n - t]) for t in range(n)]
    return [
        ("toeplitz_gram_matrix normalized", lambda: dp.toeplitz_gram_matrix(forward, n, b)),
        ("toeplitz_gram_matrix", lambda: dp.toeplitz_gram_matrix(forward, n, b, normalized=False)),
        ("bisr_gram_matrix normalized", lambda: dp.bisr_gram_matrix(inverse, n, b)),
        ("bisr_gram_matrix momentum 0.9", lambda: dp.bisr_gram_matrix(inverse, n, b, None, True, 0.9)),
        ("lambda_cgd_gram_matrix normalized", lambda: dp.lambda_cgd_gram_matrix(0.9, n, b)),
        ("lambda_cgd_gram_matrix momentum 0.5", lambda: dp.lambda_cgd_gram_matrix(0.9, n, b, None, True, 0.5)),
        ("lambda_cgd_gram_matrix coalescing", lambda: dp.lambda_cgd_gram_matrix(0.9, n, b, None, False, 0.9)),
        ("toeplitz_minsep_sensitivity_squared", lambda: dp.toeplitz_minsep_sensitivity_squared(forward, n, b)),
        ("bisr_sensitivity_squared", lambda: dp.bisr_sensitivity_squared(inverse, n, b)),
        ("bisr_normalized_sensitivity_squared", lambda: dp.bisr_normalized_sensitivity_squared(inverse, n, b)),
        ("lambda_cgd_sensitivity_squared", lambda: dp.lambda_cgd_sensitivity_squared(0.9, n, b)),
        ("lambda_cgd_sensitivity_squared min_sep 1", lambda: dp.lambda_cgd_sensitivity_squared(0.9, n, 1)),
        ("lambda_cgd_sensitivity_squared momentum", lambda: dp.lambda_cgd_sensitivity_squared(0.9, n, b, None, 0.5)),
        ("lambda_cgd_normalized_sensitivity_squared", lambda: dp.lambda_cgd_normalized_sensitivity_squared(0.9, n, b)),
        ("lambda_cgd_max_column_norm", lambda: dp.lambda_cgd_max_column_norm(0.9, n)),
        ("blt_sensitivity_squared 4 buffers", lambda: dp.blt_sensitivity_squared([0.99, 0.9, 0.5, 0.1], [0.1] * 4, n)),
        ("banded_sensitivity", lambda: dp.banded_sensitivity(diag, b)),
        ("banded_sensitivity min_sep 1", lambda: dp.banded_sensitivity(diag, 1)),
        ("max_participation_for_linear_fn", lambda: dp.max_participation_for_linear_fn(diag, b, k)),
        ("general_sensitivity_upper_bound", lambda: dp.general_sensitivity_upper_bound(gram, n, b)),
        ("fixed_epoch_sensitivity", lambda: dp.fixed_epoch_sensitivity(gram, n, k if n % b == 0 else 1)),
    ]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--steps", type=int, default=2000)
    parser.add_argument("--bins", type=int, default=100)
    parser.add_argument("--band", type=int, default=64)
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()
    print(f"n = {args.steps} steps, b = {args.bins} bins, band = {args.band}, best of {args.repeats}")
    print(f"{'call':45s} {'seconds':>10s}")
    for name, fn in cases(args.steps, args.bins, args.band):
        print(f"{name:45s} {best_time(fn, args.repeats):10.4f}")


if __name__ == "__main__":
    main()
