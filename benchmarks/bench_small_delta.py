"""Tightness at small delta: Poisson-subsampled Gaussians composed T times, against the peer dp-accounting.

    python3 benchmarks/bench_small_delta.py [--quick] [--sigmas 0.8 1.1 ...] [--rates 0.001 ...]
                                            [--counts 100 1000 ...] [--deltas 1e-5 1e-10 ...]

For every (sigma, q) x T the table gives our epsilon at each delta between the peer's
optimistic estimate (no connect-the-dots) and its pessimistic one (connect-the-dots), both
at the same interval 1e-4 and run in this process as black boxes, and flags each cell:
  BELOW   ours is below the optimistic estimate (a soundness alarm);
  LOOSE   ours is more than 1% above the pessimistic estimate;
  NONMONO ours fell from the previous, smaller T (or rose above the previous, larger delta).
It also reports the time of our composition. The soundness suite runs a small part of this
table; this script is for the wider sweep (a few minutes with the defaults).

A second table (alone with --rare) takes the rarely sampled cases of tests/python/product/test_small_delta.py
(q from 1e-5 to 1e-3, delta down to 1e-14, its tail budget) against the certified brackets
stored there (prv-accountant's, eps_error 1e-3): our epsilon at the interval 1e-4 and at half of it on
both subsampled-Gaussian paths (kesto.poisson_gaussian_pld, discretized once, and
poisson_pld(gaussian_pld)), the excess over the bracket's estimate, and the time of the
first at 1e-4. Flags as above: BELOW the bracket's lower end, LOOSE above its estimate by
more than the test allows (1% for the first path, 5% for the second, which rounds twice),
NONMONO risen by more than a relative 1e-6 at the finer interval while the mass charged to
infinite loss did not rise.
"""

import argparse
import importlib.util
import sys
import time
from pathlib import Path

from dp_accounting.pld import privacy_loss_distribution as peer

import kesto
import kesto_accounting as dp

INTERVAL = 1e-4
SLACK = 0.01


def peer_estimate(sigma, q, steps, pessimistic):
    step = peer.from_gaussian_mechanism(sigma, sensitivity=1.0, pessimistic_estimate=pessimistic,
                                        value_discretization_interval=INTERVAL, sampling_prob=q,
                                        use_connect_dots=pessimistic)
    return step.self_compose(steps)


def sweep(args, flags):
    """The (sigma, q) x T sweep against the peer's two estimates."""
    if args.quick:
        args.sigmas, args.rates, args.counts = [0.8, 1.1], [0.001, 0.01], [100, 300, 1000, 3000]

    config = dp.DiscretizationConfig(discretization=INTERVAL)
    print(f"{'sigma':>6}{'q':>8}{'T':>8}{'ours (s)':>10}  " +
          "".join(f"{f'delta {d:g}: ours [opt, pess]':>44}" for d in args.deltas))
    for sigma in args.sigmas:
        for q in args.rates:
            previous = [0.0] * len(args.deltas)
            for steps in args.counts:
                start = time.perf_counter()
                step = dp.poisson_pld(dp.gaussian_pld(sigma, config), q)
                ours = step if steps == 1 else step.self_compose(steps)
                seconds = time.perf_counter() - start
                low, high = peer_estimate(sigma, q, steps, False), peer_estimate(sigma, q, steps, True)
                cells = []
                last = None  # (delta, epsilon) of the previous column
                for i, delta in enumerate(args.deltas):
                    value = ours.epsilon_at(delta)
                    lower, upper = low.get_epsilon_for_delta(delta), high.get_epsilon_for_delta(delta)
                    marks = []
                    if value < lower:
                        marks.append("BELOW")
                    if value > (1 + SLACK) * upper:
                        marks.append("LOOSE")
                    falls_with_delta = last is None or (value - last[1]) * (delta - last[0]) <= 0
                    if value < previous[i] or not falls_with_delta:
                        marks.append("NONMONO")
                    for mark in marks:
                        flags[mark] += 1
                    previous[i] = value
                    last = (delta, value)
                    cells.append(f"{value:.4f} [{lower:.4f}, {upper:.4f}] {','.join(marks):<8}")
                print(f"{sigma:>6g}{q:>8g}{steps:>8}{seconds:>10.3f}  " + "".join(f"{c:>44}" for c in cells),
                      flush=True)



def rare_references():
    """The test that checks the rarely sampled steps: its cases, brackets and tail budget."""
    path = Path(__file__).resolve().parent.parent / "tests" / "python" / "product" / "test_small_delta.py"
    loader_spec = importlib.util.spec_from_file_location("test_small_delta", path)
    module = importlib.util.module_from_spec(loader_spec)
    loader_spec.loader.exec_module(module)
    return module


def rare_table(flags):
    paths = {"exact": lambda sigma, q, config: kesto.poisson_gaussian_pld(sigma, q, config),
             "poisson_pld": lambda sigma, q, config: dp.poisson_pld(dp.gaussian_pld(sigma, config), q)}
    print(f"{'sigma':>6}{'q':>8}{'T':>7}{'delta':>8}{'bracket [lower, estimate]':>28}"
          + "".join(f"{f'{name} 1e-4 (excess)':>30}{'at 5e-5':>11}" for name in paths) + f"{'time (s)':>10}")
    references = rare_references()
    for (sigma, q, steps, delta), (lower, estimate) in references.REFERENCES.items():
        cells = []
        seconds = None
        for name, step in paths.items():
            results = []
            for interval in (INTERVAL, INTERVAL / 2):
                start = time.perf_counter()
                config = dp.DiscretizationConfig(discretization=interval, tail_mass_truncation=references.TAIL_MASS)
                pld = step(sigma, q, config).self_compose(steps)
                value = pld.epsilon_at(delta)
                if name == "exact" and interval == INTERVAL:
                    seconds = time.perf_counter() - start
                results.append((value, pld.infinity_mass))
            (coarse, coarse_mass), (fine, fine_mass) = results
            marks = []
            if min(coarse, fine) < lower:
                marks.append("BELOW")
            if coarse > (1 + references.SLACK[name]) * estimate:
                marks.append("LOOSE")
            if fine > (1 + 1e-6) * coarse and fine_mass <= coarse_mass:
                marks.append("NONMONO")
            for mark in marks:
                flags[mark] += 1
            cell = f"{coarse:.6f} ({100 * (coarse / estimate - 1):+.3f}%) " + ",".join(marks)
            cells.append(f"{cell:>30}{fine:>11.6f}")
        print(f"{sigma:>6g}{q:>8g}{steps:>7}{delta:>8g}{f'[{lower:.6f}, {estimate:.6f}]':>28}"
              + "".join(cells) + f"{seconds:>10.3f}", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="the cases of the soundness suite only")
    parser.add_argument("--sigmas", type=float, nargs="+", default=[0.5, 0.8, 1.1, 2.0, 5.0])
    parser.add_argument("--rates", type=float, nargs="+", default=[1e-4, 1e-3, 1e-2, 0.1])
    parser.add_argument("--counts", type=int, nargs="+", default=[1, 100, 300, 1000, 3000, 10_000])
    parser.add_argument("--deltas", type=float, nargs="+", default=[1e-5, 1e-8, 1e-10, 1e-12])
    parser.add_argument("--rare", action="store_true", help="the rarely sampled cases against stored brackets only")
    args = parser.parse_args()
    flags = {"BELOW": 0, "LOOSE": 0, "NONMONO": 0}
    if not args.rare:
        sweep(args, flags)
        print()
    rare_table(flags)
    print("flags: " + ", ".join(f"{name} {count}" for name, count in flags.items()))
    return 1 if flags["BELOW"] else 0


if __name__ == "__main__":
    sys.exit(main())
