"""The up-front work estimates against the processor time the calls take, and
how fast long calls answer Ctrl-C.

    PYTHONPATH=build/dev python3 benchmarks/bench_work_estimates.py [--only NAME] [--heavy] [--interrupts]

1. Estimates: for each estimated path, a few calls below the limit. The
   estimate is recomputed here from the weights in the sources (in weighted
   operations of about a nanosecond of one core), and set beside the call's
   processor time (all threads; on a shared machine the steadier figure), each
   call in a fresh interpreter. The estimates should be within 3x of the time.
   --heavy adds calls of a minute or more of processor time.
2. --interrupts: each long call is started in a child, sent SIGINT after a
   second (--after), and timed until it has raised KeyboardInterrupt. The
   matrix-factorization calls there have estimates above 30 s, within the limit.

The paths whose estimate counts grid points (parallel and truncated Poisson)
take the points from the result's bins, which the grid's trimming can only
make fewer: their estimates here are a floor of the library's own.
"""

import argparse
import json
import math
import re
import signal
import subprocess
import sys
import time
from pathlib import Path

from scipy.stats import norm

ROOT = Path(__file__).resolve().parent.parent


def weights():
    """Every `inline constexpr double name = value;` of the headers that carry weights."""
    found = {}
    for header in ("src/base/work_limit.hpp", "src/pld/pmf/self_composition_work.hpp",
                   "src/amplification/work_limits.hpp", "src/amplification/random_allocation.hpp",
                   "src/matrix_factorization/work_limits.hpp"):
        text = (ROOT / header).read_text()
        for name, value in re.findall(r"inline constexpr double (\w+) = ([0-9.e+-]+);", text):
            found[name] = float(value)
    return found


W = weights()

# ---------------------------------------------------------------- the estimates, as the sources compute them


def b_min_sep(samples, n, k, per_step):
    return W["b_min_sep_operations_per_coefficient"] * k + 2 * samples * n * (
        per_step + W["b_min_sep_operations_per_band_entry"] * min(k, n)
    )


def bnb(b, width, samples, per_bin, factors):
    operations = W["bnb_operations_per_gram_entry"] * b * b
    if factors:
        operations += W["bnb_operations_per_factor_unit"] * b * (width + 1) ** 2
    band = W["bnb_operations_per_band_entry"] * width if factors else 0.0
    return operations + 2 * samples * b * (per_bin + band)


def self_conv_count(t):
    return (t.bit_length() - 1) + (t.bit_count() - 1)


def random_allocation(sigma, t, discretization=1e-4, log_mass_truncation_bound=-50.0, max_conv_grid=32768):
    # One block of t steps (k = 1).
    if t == 1:
        return 0.0
    beta = min(max(math.exp(log_mass_truncation_bound) * 0.5 / t, 1e-300), 0.49)
    span = -2 * norm.ppf(beta) / sigma
    step = max(discretization, span / max_conv_grid)
    points = span / step + 2

    def equivalents(count):
        full = W["full_convolutions_per_chain"]
        return min(count, full) + W["concentrated_convolution_share"] * max(0.0, count - full)

    chains = equivalents(self_conv_count(t - 1) + 1) + equivalents(self_conv_count(t))
    return chains * points * points * W["convolution_operations_per_pair_update"]


def self_composition(masses, count, index_spread, budget=1e-15):
    """The library's estimate for a PMF whose masses have this standard deviation in grid steps,
    under its default tail budget (both sides)."""
    if masses < 2 or count < 2:
        return 0.0
    full = (count - 1) * (masses - 1) + masses
    full_length = 2 ** math.ceil(math.log2(full))
    length = min(full_length, 2**25)
    window = max(2 * math.sqrt(count) * index_spread * math.sqrt(2 * math.log(1 / budget)) + 1, masses)
    window_length = 2 ** math.ceil(math.log2(min(window, count * (masses - 1) + 1)))
    if window_length <= 2**25 and (full_length > 2**25 or window_length <= full_length / 4):
        length = window_length
    return masses * 40 * W["tilt_operations_per_mass"] + length * math.log2(length) * W["fft_operations_per_unit"]


def band_gram(b, width, rho=0.3):
    def entry(i, j):
        d = min(abs(i - j), b - abs(i - j))
        return 1.0 if d == 0 else (rho / (1 + d) if d <= width else 0.0)

    return [entry(i, j) for i in range(b) for j in range(b)]


# ---------------------------------------------------------------- matrix factorization


def effective_k(n, min_sep, cap=None):
    k = -(-n // min_sep)
    return k if cap is None else min(cap, k)


def pattern_sum(length, k):
    return k * (length + 1) * W["pattern_sum_operations_per_cell"]


def reading(values):
    return values * W["mf_operations_per_value_read"]


def linear_fn(length, min_sep=1):
    return pattern_sum(length, effective_k(length, min_sep)) + reading(length)


def general(n, min_sep=1):
    return (n + 1) * pattern_sum(n, effective_k(n, min_sep)) + reading(n * n)


def blt(buffers, infinite):
    return buffers**2 * W["blt_operations_per_infinite_pair" if infinite else "blt_operations_per_pair"]


def bisr_column(width, n):
    return n * (W["bisr_column_operations_per_row"] + min(n, width - 1) * W["bisr_column_operations_per_term"])


def gram_columns(n, b, cap=None):
    return min(n, effective_k(n, b, cap) * b)


def visited(columns):
    return columns * columns / 2 + columns


def pairs(columns):
    return visited(columns) * W["gram_operations_per_pair"]


def bisr_gram(width, n, b, cap=None, normalized=True):
    c = gram_columns(n, b, cap)
    products = c * c * (n - 2 * c / 3) / 2 + (c * n if normalized else 0)
    return bisr_column(width, n) + products * W["bisr_gram_operations_per_product"] + pairs(c)


def toeplitz_gram(width, n, b, cap=None, normalized=True):
    c, w = gram_columns(n, b, cap), min(width, n)
    products = min(visited(c) * w, c * w * (w / 2 + 1))
    norms = c * w * W["toeplitz_gram_operations_per_hypot"] if normalized else 0
    return products * W["toeplitz_gram_operations_per_product"] + pairs(c) + norms


def inner_product(n, lam, momentum):
    per_bit = W["recurrence_operations_per_bit" if lam and momentum else "closed_form_operations_per_bit"]
    return per_bit * (1 + math.log2(max(n, 1)))


def lambda_gram(lam, n, b, cap=None, normalized=True, momentum=0.0):
    c, rate = gram_columns(n, b, cap), max(lam, momentum)
    product = inner_product(n, lam, momentum)
    kept = visited(c)
    if rate > 0:
        reach = math.floor(math.log(1e-15 * (1 - rate * rate)) / math.log(rate)) + 1
        kept = min(kept, c * max(reach, 1))
    skip = visited(c) * (1 + math.log2(n)) * W["skip_test_operations_per_bit"]
    return pairs(c) + skip + kept * product + (c * product if normalized else c)


def earliest_pattern(lam, n, b, momentum):
    return effective_k(n, b) ** 2 * inner_product(n, lam, momentum)


def pattern_bound(lam, n, b, momentum, normalized):
    """The bound over every pattern: its cutoff and settled rows searched as the sources search them."""
    k, beta = effective_k(n, b), momentum

    subnormal_distance = math.ceil(math.log(sys.float_info.min) / math.log(lam))
    subnormal = W["pattern_bound_operations_per_subnormal_pair"]

    def scan(near, cutoff):
        onset = min(cutoff, subnormal_distance)
        if not normalized:
            return k * (W["pattern_bound_operations_per_plain_pair"] * onset + subnormal * (cutoff - onset))

        def below(d):  # entries at distances below d
            return d * (near - d / 2)

        normal = W["pattern_bound_operations_per_normalized_pair"]
        return normal * below(onset) + subnormal * (below(cutoff) - below(onset))

    def beyond(near, cutoff):
        return scan(near, cutoff) > W["max_call_operations"] or near > W["max_buffer_entries"]

    beta_limit = 1 / ((1 - beta * beta) * (1 - lam * beta))
    square_limit = (1 + lam * beta) / ((1 - lam * lam) * (1 - beta * beta) * (1 - lam * beta))
    before, at, power, past, cutoff = 1.0, lam + beta, lam, False, 1
    while cutoff < n and not beyond(cutoff, cutoff):
        past = past or not at > before
        tail = 2 * (at if normalized else beta * before * beta_limit + power * square_limit)
        if past and tail <= 1e-17 / k:
            break
        power *= lam
        before, at = at, beta * at + power
        cutoff += 1
    near = n
    if normalized:
        previous, power, squares, rows = 0.0, 1.0, 0.0, 0
        while rows < n and not squares >= (1 - 1e-14) * square_limit and not beyond(rows + cutoff, cutoff):
            previous = beta * previous + power
            squares += previous * previous
            power *= lam
            rows += 1
        near = min(n, rows + cutoff)
    return (scan(near, cutoff) + k * W["pattern_bound_operations_per_step"]
            + near * W["pattern_bound_operations_per_prefix_row"])


# ---------------------------------------------------------------- the cases: (name, setup, call, estimate from the setup's values)

MC = "dp.DiscretizationConfig(1e-2, mc_resolution=0.01, mc_failure_probability=0.01)"  # 1236 samples
MC_FINE = "dp.DiscretizationConfig(1e-3, mc_resolution=1e-3)"  # 24608 samples
FEW = "dp.DiscretizationConfig(1e-3, mc_resolution=0.3, mc_failure_probability=0.3)"  # 13 samples
GRAM = "from bench_work_estimates import band_gram\n"

CASES = [
    ("b_min_sep direct k=2 n=1e4", f"c = {MC}", "dp.bandmf_b_min_sep_warm_mc_pld([1.0, 0.624], 10**4, 0.0458, 4.32, c)",
     lambda: b_min_sep(1236, 10**4, 2, W["b_min_sep_operations_per_step"])),
    ("b_min_sep direct k=1000 n=1e5", f"c = {FEW}", "dp.bandmf_b_min_sep_warm_mc_pld([1.0] * 1000, 10**5, 0.05, 4.0, c)",
     lambda: b_min_sep(13, 10**5, 1000, W["b_min_sep_operations_per_step"])),
    ("b_min_sep direct k=2 n=1e6", f"c = {FEW}", "dp.bandmf_b_min_sep_warm_mc_pld([1.0, 0.624], 10**6, 0.0458, 4.32, c)",
     lambda: b_min_sep(13, 10**6, 2, W["b_min_sep_operations_per_step"])),
    ("b_min_sep direct k=10^6 n=20", f"c = {MC}", "dp.bandmf_b_min_sep_warm_mc_pld([0.1] * 10**6, 20, 0.0173, 0.51, c)",
     lambda: b_min_sep(1236, 20, 10**6, W["b_min_sep_operations_per_step"])),
    ("b_min_sep corpus k=300 n=1e4", "", "dp.register_b_min_sep_transcript_corpus([1.0] * 300, 10**4, 0.0458, 1236, 1)",
     lambda: b_min_sep(1236, 10**4, 0, W["b_min_sep_corpus_operations_per_step"])),
    ("b_min_sep stored k=300 n=1e4",
     f"c = {MC}\nh = dp.register_b_min_sep_transcript_corpus([1.0] * 300, 10**4, 0.0458, 1236, 1)",
     "dp.bandmf_b_min_sep_pld_from_transcript_handle(h, [1.0] * 300, 0.0458, 4.32, c)",
     lambda: b_min_sep(1236, 10**4, 300, W["b_min_sep_stored_operations_per_step"])),
    ("bnb direct b=300 w=0", f"{GRAM}c = {MC_FINE}\ng = band_gram(300, 0)", "dp.bnb_mc_pld(g, 300, 1.0, c)",
     lambda: bnb(300, 0, 24608, W["bnb_operations_per_bin"], True)),
    ("bnb direct b=300 w=150", f"{GRAM}c = {MC_FINE}\ng = band_gram(300, 150)", "dp.bnb_mc_pld(g, 300, 1.0, c)",
     lambda: bnb(300, 150, 24608, W["bnb_operations_per_bin"], True)),
    ("bnb direct b=1500 w=750", f"{GRAM}c = {FEW}\ng = band_gram(1500, 750, 0.1)", "dp.bnb_mc_pld(g, 1500, 1.0, c)",
     lambda: bnb(1500, 750, 13, W["bnb_operations_per_bin"], True)),
    ("bnb direct b=4000 w=0", f"{GRAM}c = {FEW}\ng = band_gram(4000, 0)", "dp.bnb_mc_pld(g, 4000, 1.0, c)",
     lambda: bnb(4000, 0, 13, W["bnb_operations_per_bin"], True)),
    ("bnb corpus b=300 w=150", f"{GRAM}g = band_gram(300, 150)", "dp.register_bnb_transcript_corpus(g, 300, 24608, 1)",
     lambda: bnb(300, 150, 24608, W["bnb_corpus_operations_per_bin"], True)),
    ("bnb stored b=300 w=150",
     f"{GRAM}c = {MC_FINE}\ng = band_gram(300, 150)\nh = dp.register_bnb_transcript_corpus(g, 300, 24608, 1)",
     "dp.bnb_pld_from_transcript_handle(h, g, 300, 1.0, c)",
     lambda: bnb(300, 150, 24608, W["bnb_stored_operations_per_bin"], False)),
    ("random allocation t=2", "", "dp.random_allocation_gaussian_pld(1.0, 2, 1, dp.DiscretizationConfig())",
     lambda: random_allocation(1.0, 2)),
    ("random allocation t=64", "", "dp.random_allocation_gaussian_pld(1.0, 64, 1, dp.DiscretizationConfig())",
     lambda: random_allocation(1.0, 64)),
    ("random allocation t=1000", "", "dp.random_allocation_gaussian_pld(1.0, 1000, 1, dp.DiscretizationConfig())",
     lambda: random_allocation(1.0, 1000)),
    ("random allocation t=2^47-1", "",
     "dp.random_allocation_gaussian_pld(1.0, 2**47 - 1, 1, dp.DiscretizationConfig())",
     lambda: random_allocation(1.0, 2**47 - 1)),
    ("self_compose m=315k x2", "p = dp.gaussian_pld(0.5, dp.DiscretizationConfig(1e-4))", "p.self_compose(2)",
     lambda: self_composition(314863, 2, 1 / (0.5 * 1e-4))),
    ("self_compose m=1.5M x2", "p = dp.gaussian_pld(1.0, dp.DiscretizationConfig(1e-5))", "p.self_compose(2)",
     lambda: self_composition(1504653, 2, 1 / 1e-5)),
    ("self_compose m=1.5M x16", "p = dp.gaussian_pld(1.0, dp.DiscretizationConfig(1e-5))", "p.self_compose(16)",
     lambda: self_composition(1504653, 16, 1 / 1e-5)),
    ("poisson_pld of 2 x 3.0M masses", "p = dp.gaussian_pld(1.0, dp.DiscretizationConfig(1e-5)).self_compose(2)",
     "dp.poisson_pld(p, 0.1)", lambda: 2 * 3009305 * W["poisson_operations_per_point"]),
    ("parallel_poisson m=11 d=1e-3", "", "dp.parallel_poisson_gaussian_pld(1.0, 0.3385, 11, dp.DiscretizationConfig(1e-3))",
     "mixture 11"),
    ("truncated_poisson d=1e-5", "",
     "dp.truncated_poisson_gaussian_pld(1.0, 0.05, 40, 1000, dp.DiscretizationConfig(1e-5, max_grid_size=10**8))",
     "truncated"),
    # Matrix factorization.
    ("linear_fn n=6e4 k=n", "x = [1.0] * 60000", "dp.max_participation_for_linear_fn(x)", lambda: linear_fn(60000)),
    ("linear_fn n=5e7 k=1 (reading)", "x = [1.0] * (5 * 10**7)", "dp.max_participation_for_linear_fn(x, 10**8)",
     lambda: linear_fn(5 * 10**7, 10**8)),
    ("banded_sensitivity n=6e4 k=n", "x = [1.0] * 60000", "dp.banded_sensitivity(x)", lambda: linear_fn(60000)),
    ("general_sensitivity n=1500 k=n", "g = [1.0] * 1500**2", "dp.general_sensitivity_upper_bound(g, 1500)",
     lambda: general(1500)),
    ("general_sensitivity n=6000 k=1", "g = [1.0] * 6000**2", "dp.general_sensitivity_upper_bound(g, 6000, 6000)",
     lambda: general(6000, 6000)),
    ("blt 2e4 buffers n=1000", "d, s = [0.5] * 20000, [0.1] * 20000", "dp.blt_sensitivity_squared(d, s, 1000.0)",
     lambda: blt(20000, False)),
    ("blt 3e4 buffers n=inf", "d, s = [0.5] * 30000, [0.1] * 30000", "dp.blt_sensitivity_squared(d, s, math.inf)",
     lambda: blt(30000, True)),
    ("bisr coefficients p=1000 n=5e6", "c = [1.0] + [0.01] * 999", "dp.bisr_strategy_coefficients(c, 5 * 10**6)",
     lambda: bisr_column(1000, 5 * 10**6)),
    ("bisr sensitivity p=1000 n=5e6 k=n", "c = [1.0] + [0.01] * 999", "dp.bisr_sensitivity_squared(c, 5 * 10**6)",
     lambda: bisr_column(1000, 5 * 10**6)),
    ("bisr sensitivity p=2 n=4e7 k=3", "", "dp.bisr_sensitivity_squared([1.0, -0.5], 4 * 10**7, 3)",
     lambda: bisr_column(2, 4 * 10**7)),
    ("bisr sensitivity p=2 n=4e7 subnormal", "", "dp.bisr_sensitivity_squared([1.0, -0.99], 4 * 10**7, 3)",
     lambda: bisr_column(2, 4 * 10**7)),
    ("bisr normalized p=2 n=4e7 k=3", "", "dp.bisr_normalized_sensitivity_squared([1.0, -0.5], 4 * 10**7, 3)",
     lambda: bisr_column(2, 4 * 10**7)),
    ("bisr_gram n=3000 b=100", "", "dp.bisr_gram_matrix([1.0, -0.5], 3000, 100, None, False)",
     lambda: bisr_gram(2, 3000, 100, normalized=False)),
    ("bisr_gram normalized n=5000 b=1000 k=2", "", "dp.bisr_gram_matrix([1.0, -0.5], 5000, 1000, 2, True, 0.3)",
     lambda: bisr_gram(2, 5000, 1000, 2)),
    ("bisr_gram n=2e7 b=20 k=1", "", "dp.bisr_gram_matrix([1.0, -0.5], 2 * 10**7, 20, 1)",
     lambda: bisr_gram(2, 2 * 10**7, 20, 1)),
    ("toeplitz_gram w=1 n=4e4 b=1000", "", "dp.toeplitz_gram_matrix([1.0], 40000, 1000, None, False)",
     lambda: toeplitz_gram(1, 40000, 1000, normalized=False)),
    ("toeplitz_gram w=1000 n=2e4 b=1000", "c = [1 / (i + 1) for i in range(1000)]",
     "dp.toeplitz_gram_matrix(c, 20000, 1000, None, False)",
     lambda: toeplitz_gram(1000, 20000, 1000, normalized=False)),
    ("toeplitz_gram normalized w=4e5 b=100 k=1", "c = [1 / (i + 1) for i in range(400000)]",
     "dp.toeplitz_gram_matrix(c, 400000, 100, 1)", lambda: toeplitz_gram(400000, 400000, 100, 1)),
    ("lambda_cgd_gram 0.5 n=1.4e4 b=1000", "", "dp.lambda_cgd_gram_matrix(0.5, 14000, 1000, None, False)",
     lambda: lambda_gram(0.5, 14000, 1000, normalized=False)),
    ("lambda_cgd_gram 0.999 n=8000 normalized", "", "dp.lambda_cgd_gram_matrix(0.999, 8000, 1000)",
     lambda: lambda_gram(0.999, 8000, 1000)),
    ("lambda_cgd_gram 0.999 mom 0.5 n=8000", "", "dp.lambda_cgd_gram_matrix(0.999, 8000, 1000, None, True, 0.5)",
     lambda: lambda_gram(0.999, 8000, 1000, momentum=0.5)),
    ("lambda_cgd earliest 0.5 mom 0.3 n=4000", "", "dp.lambda_cgd_sensitivity_squared(0.5, 4000, 1, None, 0.3)",
     lambda: earliest_pattern(0.5, 4000, 1, 0.3)),
    ("lambda_cgd earliest 0 mom 0.3 n=6000", "", "dp.lambda_cgd_sensitivity_squared(0.0, 6000, 1, None, 0.3)",
     lambda: earliest_pattern(0.0, 6000, 1, 0.3)),
    ("lambda_cgd normalized 0.5 n=5000", "", "dp.lambda_cgd_normalized_sensitivity_squared(0.5, 5000, 1)",
     lambda: earliest_pattern(0.5, 5000, 1, 0.0)),
    ("lambda_cgd normalized 0 mom 0.5 n=5000", "",
     "dp.lambda_cgd_normalized_sensitivity_squared(0.0, 5000, 1, None, 0.5)",
     lambda: earliest_pattern(0.0, 5000, 1, 0.5)),
    ("lambda_cgd bound 0.9 mom 0.9 n=3e6", "", "dp.lambda_cgd_sensitivity_squared(0.9, 3 * 10**6, 1, None, 0.9)",
     lambda: pattern_bound(0.9, 3 * 10**6, 1, 0.9, False)),
    ("lambda_cgd bound 0.9 mom 0.9 n=3e7 k=30", "",
     "dp.lambda_cgd_sensitivity_squared(0.9, 3 * 10**7, 10**6, None, 0.9)",
     lambda: pattern_bound(0.9, 3 * 10**7, 10**6, 0.9, False)),
    ("lambda_cgd bound 0.62 mom 0.99 n=3e5 b=5", "",
     "dp.lambda_cgd_sensitivity_squared(0.62, 3 * 10**5, 5, None, 0.99)",
     lambda: pattern_bound(0.62, 3 * 10**5, 5, 0.99, False)),
    ("lambda_cgd normalized bound 0.62 mom 0.999", "",
     "dp.lambda_cgd_normalized_sensitivity_squared(0.62, 20000, 100, None, 0.999)",
     lambda: pattern_bound(0.62, 20000, 100, 0.999, True)),
    ("lambda_cgd normalized bound 0.999 n=1e5", "",
     "dp.lambda_cgd_normalized_sensitivity_squared(0.999, 10**5, 100, None, 0.999)",
     lambda: pattern_bound(0.999, 10**5, 100, 0.999, True)),
    ("lambda_cgd normalized bound k=2^31-1", "",
     "dp.lambda_cgd_normalized_sensitivity_squared(0.5, 2**31 - 1, 1, None, 0.5)",
     lambda: pattern_bound(0.5, 2**31 - 1, 1, 0.5, True)),
]

HEAVY = [
    ("random allocation t=500 grid=1e5", "",
     "dp.random_allocation_gaussian_pld(1.0, 500, 1, dp.DiscretizationConfig(max_conv_grid=100000))",
     lambda: random_allocation(1.0, 500, max_conv_grid=100000)),
    ("self_compose m=14M x2", "p = dp.gaussian_pld(1.0, dp.DiscretizationConfig(1e-6, max_grid_size=10**9))",
     "p.self_compose(2)", lambda: self_composition(14091250, 2, 1 / 1e-6)),
    ("b_min_sep direct k=2 n=5e4", f"c = {MC_FINE}",
     "dp.bandmf_b_min_sep_warm_mc_pld([1.0, 0.624], 50000, 0.0458, 4.32, c)",
     lambda: b_min_sep(24608, 50000, 2, W["b_min_sep_operations_per_step"])),
    ("bisr_gram n=6e7 b=60 k=1", "", "dp.bisr_gram_matrix([1.0, -0.5], 6 * 10**7, 60, 1)",
     lambda: bisr_gram(2, 6 * 10**7, 60, 1)),
    ("toeplitz_gram w=1 n=2e5 b=1000", "", "dp.toeplitz_gram_matrix([1.0], 200000, 1000)",
     lambda: toeplitz_gram(1, 200000, 1000)),
    ("lambda_cgd bound 0.99 mom 0.99 n=5e6", "", "dp.lambda_cgd_sensitivity_squared(0.99, 5 * 10**6, 1, None, 0.99)",
     lambda: pattern_bound(0.99, 5 * 10**6, 1, 0.99, False)),
]

CHILD = """
import json, math, re, resource, sys, time
sys.path.insert(0, {benchmarks!r})
import kesto_accounting as dp
{setup}
def cpu():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime
start, cpu_start = time.perf_counter(), cpu()
result = {call}
seconds, cpu_seconds = time.perf_counter() - start, cpu() - cpu_start
bins = [int(b) for b in re.findall(r"(\\d+) bins", repr(result))] if isinstance(result, dp.Pld) else []
print(json.dumps({{"wall": seconds, "cpu": cpu_seconds, "bins": bins, "repr": repr(result)[:120]}}))
"""


def measure(setup, call):
    code = CHILD.format(benchmarks=str(ROOT / "benchmarks"), setup=setup, call=call)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    return json.loads(out)


def grid_estimate(kind, bins):
    points = sum(bins) * (2 if len(bins) == 1 else 1)
    if kind == "mixture 11":
        return points * 11 * W["mixture_operations_per_point_and_component"]
    return points * W["truncated_poisson_operations_per_point"]


def estimates(cases):
    print(f"{'path':36} {'estimate s':>10} {'cpu s':>8} {'cpu/est':>8} {'wall s':>8}")
    for name, setup, call, estimate in cases:
        got = measure(setup, call)
        seconds = (grid_estimate(estimate, got["bins"]) if isinstance(estimate, str) else estimate()) * 1e-9
        print(f"{name:36} {seconds:10.2f} {got['cpu']:8.2f} {got['cpu'] / seconds:8.2f} {got['wall']:8.2f}", flush=True)


# (name, setup, call, estimate or None): the matrix-factorization calls' estimates are above 30 s, within the limit.
LONG_CALLS = [
    ("b_min_sep long chain", "", "dp.bandmf_b_min_sep_warm_mc_pld([1.0, 0.624], 50000, 0.0458, 4.32, "
                                 "dp.DiscretizationConfig(1e-3, mc_resolution=1e-3))", None),
    ("b_min_sep 10^6 coefficients", "", "dp.bandmf_b_min_sep_warm_mc_pld([0.1] * 10**6, 2000, 0.0173, 0.51, "
                                        "dp.DiscretizationConfig(1e-3, mc_resolution=1e-3))", None),
    ("bnb 3.5e8 samples", "", "dp.bnb_mc_pld([1.0], 1, 1.0, dp.DiscretizationConfig(mc_resolution=1e-7))", None),
    ("bnb dense b=1500", "g = band_gram(1500, 750, 0.1)",
     "dp.bnb_mc_pld(g, 1500, 1.0, dp.DiscretizationConfig(1e-3, mc_resolution=1e-3))", None),
    ("random allocation", "", "dp.random_allocation_gaussian_pld(1.0, 1000, 1, dp.DiscretizationConfig())", None),
    ("parallel_poisson", "", "dp.parallel_poisson_gaussian_pld(1/3, 0.0279, 13, dp.DiscretizationConfig())", None),
    # Transforms of the largest length a self-composition may use (2^25), without a tail budget.
    ("self_compose at 2^25",
     "p = dp.gaussian_pld(1.0, dp.DiscretizationConfig(1e-5, tail_mass_truncation=0.0, max_grid_size=10**9))",
     "p.self_compose(16)", None),
    ("linear_fn n=3e5", "x = [1.0] * 300000", "dp.max_participation_for_linear_fn(x)", lambda: linear_fn(300000)),
    ("general_sensitivity n=4000", "g = [1.0] * 4000**2", "dp.general_sensitivity_upper_bound(g, 4000)",
     lambda: general(4000)),
    ("blt 8e4 buffers", "d, s = [0.5] * 80000, [0.1] * 80000", "dp.blt_sensitivity_squared(d, s, 1000.0)",
     lambda: blt(80000, False)),
    ("bisr column p=1e4 n=1e7", "c = [1.0] + [0.01] * 9999", "dp.bisr_sensitivity_squared(c, 10**7)",
     lambda: bisr_column(10**4, 10**7)),
    ("bisr_gram n=8000 b=100", "", "dp.bisr_gram_matrix([1.0, -0.5], 8000, 100, None, False)",
     lambda: bisr_gram(2, 8000, 100, normalized=False)),
    ("bisr_gram n=6e7 b=60 k=1", "", "dp.bisr_gram_matrix([1.0, -0.5], 6 * 10**7, 60, 1)",
     lambda: bisr_gram(2, 6 * 10**7, 60, 1)),
    ("toeplitz_gram n=2e5 b=1000", "", "dp.toeplitz_gram_matrix([1.0], 200000, 1000)",
     lambda: toeplitz_gram(1, 200000, 1000)),
    ("lambda_cgd_gram 0.5 n=4e4", "", "dp.lambda_cgd_gram_matrix(0.5, 40000, 1000, None, False)",
     lambda: lambda_gram(0.5, 40000, 1000, normalized=False)),
    ("lambda_cgd earliest n=1.5e4", "", "dp.lambda_cgd_sensitivity_squared(0.5, 15000, 1, None, 0.3)",
     lambda: earliest_pattern(0.5, 15000, 1, 0.3)),
    ("lambda_cgd bound 0.99 n=5e6", "", "dp.lambda_cgd_sensitivity_squared(0.99, 5 * 10**6, 1, None, 0.99)",
     lambda: pattern_bound(0.99, 5 * 10**6, 1, 0.99, False)),
    ("lambda_cgd normalized bound n=2e5", "",
     "dp.lambda_cgd_normalized_sensitivity_squared(0.999, 2 * 10**5, 100, None, 0.999)",
     lambda: pattern_bound(0.999, 2 * 10**5, 100, 0.999, True)),
]

INTERRUPTED = """
import math, signal, sys, time
sys.path.insert(0, {benchmarks!r})
from bench_work_estimates import band_gram
import kesto_accounting as dp
signal.signal(signal.SIGINT, signal.default_int_handler)
{setup}
print("ready", flush=True)
try:
    {call}
    print("finished", flush=True)
except KeyboardInterrupt:
    print("interrupted", flush=True)
"""


def interrupts(calls, after):
    print(f"{'long call':36} {'estimate s':>10} {'answer to SIGINT s':>18}")
    for name, setup, call, estimate in calls:
        code = INTERRUPTED.format(benchmarks=str(ROOT / "benchmarks"), setup=setup, call=call)
        child = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, text=True)
        assert child.stdout.readline() == "ready\n"
        time.sleep(after)
        sent = time.perf_counter()
        child.send_signal(signal.SIGINT)
        line = child.stdout.readline().strip()
        answered = time.perf_counter() - sent
        child.wait()
        seconds = f"{estimate() * 1e-9:10.1f}" if estimate else f"{'-':>10}"
        print(f"{name:36} {seconds} {answered:18.3f} {line}", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--only", help="only the cases whose name contains one of these comma-separated texts")
    parser.add_argument("--heavy", action="store_true", help="add calls of a minute or more")
    parser.add_argument("--interrupts", action="store_true", help="time the answer to SIGINT instead")
    parser.add_argument("--after", type=float, default=1.0, help="seconds before SIGINT is sent")
    args = parser.parse_args()
    def chosen(cases):
        return [case for case in cases if args.only is None or any(t in case[0] for t in args.only.split(","))]

    if args.interrupts:
        interrupts(chosen(LONG_CALLS), args.after)
        return
    estimates(chosen(CASES + (HEAVY if args.heavy else [])))


if __name__ == "__main__":
    main()
