"""DP-SGD accounting: Poisson-subsampled Gaussian composed T times, kesto_accounting
against the peer package dp-accounting (run as a black box), step by step.

    python3 benchmarks/bench_dpsgd.py [--sigma 1.1] [--rate 0.01] [--steps 10000]
                                      [--delta 1e-5] [--repeat 5]

Each side runs in its own fresh process, so that its peak resident memory is
its own. Step times are the best of --repeat runs. The peer has no transform
of an existing PLD: its Poisson step builds the subsampled PLD from scratch,
and its build step is the plain Gaussian PLD, which its task does not need.
"""

import argparse
import json
import resource
import subprocess
import sys
import time

INTERVAL = 1e-4  # the default discretization of both libraries' configurations


def best_of(repeat, fn):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        value = fn()
        best = min(best, time.perf_counter() - start)
    return value, best


def run_ours(args):
    import kesto_accounting as dp

    config = dp.DiscretizationConfig()
    base, build = best_of(args.repeat, lambda: dp.gaussian_pld(args.sigma, config))
    step, poisson = best_of(args.repeat, lambda: dp.poisson_pld(base, args.rate))
    composed, compose = best_of(args.repeat, lambda: step.self_compose(args.steps))
    epsilon, query = best_of(args.repeat, lambda: composed.epsilon_at(args.delta))
    return {"build": build, "poisson": poisson, "self_compose": compose, "epsilon": query,
            "end_to_end": build + poisson + compose + query, "value": epsilon}


def run_peer(args):
    from dp_accounting.pld import privacy_loss_distribution as peer

    def gaussian(sampling_prob):
        return peer.from_gaussian_mechanism(
            standard_deviation=args.sigma, sensitivity=1.0, value_discretization_interval=INTERVAL,
            pessimistic_estimate=True, use_connect_dots=True, log_mass_truncation_bound=-50,
            sampling_prob=sampling_prob,
        )

    _, build = best_of(args.repeat, lambda: gaussian(1.0))
    step, poisson = best_of(args.repeat, lambda: gaussian(args.rate))
    composed, compose = best_of(args.repeat, lambda: step.self_compose(args.steps))
    epsilon, query = best_of(args.repeat, lambda: composed.get_epsilon_for_delta(args.delta))
    return {"build": build, "poisson": poisson, "self_compose": compose, "epsilon": query,
            "end_to_end": poisson + compose + query, "value": epsilon}


def in_fresh_process(side, argv):
    out = subprocess.run([sys.executable, __file__, "--side", side, *argv], check=True, capture_output=True,
                         text=True).stdout
    return json.loads(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sigma", type=float, default=1.1)
    parser.add_argument("--rate", type=float, default=0.01)
    parser.add_argument("--steps", type=int, default=10000)
    parser.add_argument("--delta", type=float, default=1e-5)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--side", choices=["ours", "peer"], help=argparse.SUPPRESS)
    args = parser.parse_args()

    if args.side:
        result = run_ours(args) if args.side == "ours" else run_peer(args)
        result["peak_rss_mib"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
        print(json.dumps(result))
        return

    argv = [f"--sigma={args.sigma}", f"--rate={args.rate}", f"--steps={args.steps}", f"--delta={args.delta}",
            f"--repeat={args.repeat}"]
    ours = in_fresh_process("ours", argv)
    peer = in_fresh_process("peer", argv)

    print(f"DP-SGD: sigma={args.sigma} q={args.rate} T={args.steps} delta={args.delta} interval={INTERVAL}")
    print(f"{'step':<14}{'kesto (s)':>12}{'peer (s)':>12}{'peer/kesto':>12}")
    for name in ["build", "poisson", "self_compose", "epsilon", "end_to_end"]:
        print(f"{name:<14}{ours[name]:>12.4f}{peer[name]:>12.4f}{peer[name] / ours[name]:>12.2f}")
    print(f"{'epsilon':<14}{ours['value']:>12.6f}{peer['value']:>12.6f}"
          f"{'  rel diff ' + format((ours['value'] - peer['value']) / peer['value'], '.2e'):>12}")
    print(f"{'peak RSS MiB':<14}{ours['peak_rss_mib']:>12.1f}{peer['peak_rss_mib']:>12.1f}")


if __name__ == "__main__":
    main()
