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
"""

import argparse
import sys
import time

import kesto_accounting as dp
from dp_accounting.pld import privacy_loss_distribution as peer

INTERVAL = 1e-4
SLACK = 0.01


def peer_estimate(sigma, q, steps, pessimistic):
    step = peer.from_gaussian_mechanism(sigma, sensitivity=1.0, pessimistic_estimate=pessimistic,
                                        value_discretization_interval=INTERVAL, sampling_prob=q,
                                        use_connect_dots=pessimistic)
    return step.self_compose(steps)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="the cases of the soundness suite only")
    parser.add_argument("--sigmas", type=float, nargs="+", default=[0.5, 0.8, 1.1, 2.0, 5.0])
    parser.add_argument("--rates", type=float, nargs="+", default=[1e-4, 1e-3, 1e-2, 0.1])
    parser.add_argument("--counts", type=int, nargs="+", default=[1, 100, 300, 1000, 3000, 10_000])
    parser.add_argument("--deltas", type=float, nargs="+", default=[1e-5, 1e-8, 1e-10, 1e-12])
    args = parser.parse_args()
    if args.quick:
        args.sigmas, args.rates, args.counts = [0.8, 1.1], [0.001, 0.01], [100, 300, 1000, 3000]

    config = dp.DiscretizationConfig(discretization=INTERVAL)
    flags = {"BELOW": 0, "LOOSE": 0, "NONMONO": 0}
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
    print("flags: " + ", ".join(f"{name} {count}" for name, count in flags.items()))
    return 1 if flags["BELOW"] else 0


if __name__ == "__main__":
    sys.exit(main())
