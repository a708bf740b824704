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
   second, and timed until it has raised KeyboardInterrupt.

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
    """Every `inline constexpr double name = value;` of the amplification headers that carry weights."""
    found = {}
    for header in ("src/amplification/work_limits.hpp", "src/amplification/random_allocation.hpp"):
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
]

CHILD = """
import json, re, resource, sys, time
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


LONG_CALLS = {
    "b_min_sep long chain": "dp.bandmf_b_min_sep_warm_mc_pld([1.0, 0.624], 50000, 0.0458, 4.32, "
                            "dp.DiscretizationConfig(1e-3, mc_resolution=1e-3))",
    "b_min_sep 10^6 coefficients": "dp.bandmf_b_min_sep_warm_mc_pld([0.1] * 10**6, 2000, 0.0173, 0.51, "
                                   "dp.DiscretizationConfig(1e-3, mc_resolution=1e-3))",
    "bnb 3.5e8 samples": "dp.bnb_mc_pld([1.0], 1, 1.0, dp.DiscretizationConfig(mc_resolution=1e-7))",
    "bnb dense b=1500": "dp.bnb_mc_pld(g, 1500, 1.0, dp.DiscretizationConfig(1e-3, mc_resolution=1e-3))",
    "random allocation": "dp.random_allocation_gaussian_pld(1.0, 1000, 1, dp.DiscretizationConfig())",
    "parallel_poisson": "dp.parallel_poisson_gaussian_pld(1/3, 0.0279, 13, dp.DiscretizationConfig())",
    # Transforms of the largest length a self-composition may use (2^25), without a tail budget.
    "self_compose at 2^25": "dp.gaussian_pld(1.0, dp.DiscretizationConfig(1e-5, tail_mass_truncation=0.0, "
                            "max_grid_size=10**9)).self_compose(16)",
}

INTERRUPTED = """
import signal, sys, time
sys.path.insert(0, {benchmarks!r})
from bench_work_estimates import band_gram
import kesto_accounting as dp
signal.signal(signal.SIGINT, signal.default_int_handler)
g = band_gram(1500, 750, 0.1)
print("ready", flush=True)
try:
    {call}
    print("finished", flush=True)
except KeyboardInterrupt:
    print("interrupted", flush=True)
"""


def interrupts(after):
    print(f"{'long call':32} {'answer to SIGINT s':>18}")
    for name, call in LONG_CALLS.items():
        child = subprocess.Popen([sys.executable, "-c", INTERRUPTED.format(benchmarks=str(ROOT / "benchmarks"), call=call)],
                                 stdout=subprocess.PIPE, text=True)
        assert child.stdout.readline() == "ready\n"
        time.sleep(after)
        sent = time.perf_counter()
        child.send_signal(signal.SIGINT)
        line = child.stdout.readline().strip()
        answered = time.perf_counter() - sent
        child.wait()
        print(f"{name:32} {answered:18.3f} {line}", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--only", help="only the cases whose name contains this text")
    parser.add_argument("--heavy", action="store_true", help="add calls of a minute or more")
    parser.add_argument("--interrupts", action="store_true", help="time the answer to SIGINT instead")
    parser.add_argument("--after", type=float, default=1.0, help="seconds before SIGINT is sent")
    args = parser.parse_args()
    if args.interrupts:
        interrupts(args.after)
        return
    cases = CASES + (HEAVY if args.heavy else [])
    estimates([case for case in cases if args.only is None or args.only in case[0]])


if __name__ == "__main__":
    main()
