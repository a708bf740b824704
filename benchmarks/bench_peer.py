"""kesto_accounting against the peer package dp-accounting (run as a black box), end to end.

    python3 benchmarks/bench_peer.py [--quick] [--repeat 3] [--only NAME ...]
                                     [--before PATH] [--no-peer] [--fft-floor]

Tasks (delta 1e-5, interval 1e-4 on both sides unless the name says otherwise):
  dpsgd_*        Poisson-subsampled Gaussian composed T times
  gaussian_*     plain Gaussian composed T times
  mixed_50       50 different (sigma, q) steps, composed pairwise in a balanced tree
  calibrate_20   noise calibration: bisection on sigma, 20 DP-SGD evaluations
  scale_T=*      the first DP-SGD task for T = 1e2 ... 1e6
  scale_h=*      the first DP-SGD task for intervals 1e-3 ... 1e-5
  equal accuracy the first DP-SGD task at equal epsilon: the side that is looser at 1e-4
                 is run at finer intervals until it is as tight as the other at 1e-4
  --accountants  the two accountants on the same DpEvents (kesto.PLDAccountant against
                 dp-accounting's PLDAccountant, interval 1e-4, one process, best of --repeat),
                 with the peer's optimistic estimate beside them; then the same DP-SGD runs
                 from a fresh process: our command line against a script calling the peer

Every measurement runs in a fresh process (so that its peak resident memory is its
own), the sides interleaved task by task, and the best time of --repeat rounds is
kept. Times cover everything after the import: building, amplifying, composing and
the epsilon query: the wall time and, less disturbed by other load on the machine, the
CPU time of all the process's threads (each the best of the rounds). Peak memory is the
process's maximum resident set, imports included. --before PATH adds a column for
another build of kesto_accounting (the directory holding its extension module),
interleaved the same way; with --no-peer only the two builds run (the peer's column, the
equal-accuracy comparison and the accountants' section are left out). --fft-floor
builds benchmarks/fft_floor.cpp and prints, per self-composing task, its FFT floor:
making the plans in a fresh process plus one bare transform pair per direction.
"""

import argparse
import json
import os
import resource
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
DELTA = 1e-5
INTERVAL = 1e-4


# ---------------------------------------------------------------- the two sides

class Side:
    """What both sides' PLDs share: they compose under the same method names."""

    @staticmethod
    def self_compose(pld, count):
        return pld.self_compose(count)

    @staticmethod
    def compose(a, b):
        return a.compose(b)


class Ours(Side):
    def __init__(self, interval):
        import kesto_accounting as dp

        self.dp = dp
        self.config = dp.DiscretizationConfig(discretization=interval)

    def dpsgd_step(self, sigma, q):
        return self.dp.poisson_pld(self.dp.gaussian_pld(sigma, self.config), q)

    def gaussian(self, sigma):
        return self.dp.gaussian_pld(sigma, self.config)

    @staticmethod
    def epsilon(pld, delta):
        return pld.epsilon_at(delta)


class Peer(Side):
    def __init__(self, interval):
        from dp_accounting.pld import privacy_loss_distribution as peer

        self.peer = peer
        self.interval = interval

    def _gaussian(self, sigma, q):
        return self.peer.from_gaussian_mechanism(
            standard_deviation=sigma, sensitivity=1.0, value_discretization_interval=self.interval,
            pessimistic_estimate=True, use_connect_dots=True, log_mass_truncation_bound=-50, sampling_prob=q)

    def dpsgd_step(self, sigma, q):
        return self._gaussian(sigma, q)

    def gaussian(self, sigma):
        return self._gaussian(sigma, 1.0)

    @staticmethod
    def epsilon(pld, delta):
        return pld.get_epsilon_for_delta(delta)


# ---------------------------------------------------------------- the tasks

def dpsgd(side, sigma, q, steps):
    return side.epsilon(side.self_compose(side.dpsgd_step(sigma, q), steps), DELTA)


def gaussian(side, sigma, steps):
    return side.epsilon(side.self_compose(side.gaussian(sigma), steps), DELTA)


def balanced(side, plds):
    """Composes a list pairwise, level by level: a tree of depth log2(n), not a left fold."""
    while len(plds) > 1:
        paired = [side.compose(plds[i], plds[i + 1]) for i in range(0, len(plds) - 1, 2)]
        plds = paired + plds[len(plds) - len(plds) % 2:]
    return plds[0]


def mixed(side, count):
    steps = [side.dpsgd_step(1.5 + 0.05 * i, 0.001 + 0.001 * (i % 10)) for i in range(count)]
    return side.epsilon(balanced(side, steps), DELTA)


def calibrate(side, target, q, steps, evaluations):
    """The smallest sigma in [0.5, 10] whose DP-SGD epsilon meets the target, by bisection."""
    low, high = 0.5, 10.0
    for _ in range(evaluations):
        middle = 0.5 * (low + high)
        if dpsgd(side, middle, q, steps) <= target:
            high = middle
        else:
            low = middle
    return high


TASKS = {
    "dpsgd_1.1_0.01_1e4": lambda side: dpsgd(side, 1.1, 0.01, 10_000),
    "dpsgd_0.8_0.001_1e5": lambda side: dpsgd(side, 0.8, 0.001, 100_000),
    "dpsgd_4_0.02048_1e4": lambda side: dpsgd(side, 4.0, 0.02048, 10_000),
    "gaussian_20_1e5": lambda side: gaussian(side, 20.0, 100_000),
    "mixed_50": lambda side: mixed(side, 50),
    "calibrate_20": lambda side: calibrate(side, 2.0, 0.01, 1000, 20),
}
# The scaling series vary the first task; its own row stands for T = 1e4 and interval 1e-4.
FIRST = "dpsgd_1.1_0.01_1e4"
for _exponent in (2, 3, 5, 6):
    TASKS[f"scale_T=1e{_exponent}"] = lambda side, t=10**_exponent: dpsgd(side, 1.1, 0.01, t)
SCALE_INTERVALS = [1e-3, 3e-4, 3e-5, 1e-5]
QUICK = ["dpsgd_1.1_0.01_1e4", "gaussian_20_1e5", "mixed_50", "scale_T=1e2", "scale_T=1e3"]
# The peer's intervals tried for the equal-accuracy comparison, coarsest first.
EQUAL_ACCURACY_INTERVALS = [1e-4, 7e-5, 5e-5, 3e-5, 2e-5, 1.5e-5, 1e-5, 7e-6, 5e-6]


def run_one(side_name, task, interval):
    """The body of a fresh process: one task on one side, as JSON on stdout."""
    side = (Ours if side_name == "ours" else Peer)(interval)
    if task.startswith("scale_h="):
        task = FIRST
    start = time.perf_counter()
    start_cpu = time.process_time()
    value = TASKS[task](side)
    seconds = time.perf_counter() - start
    cpu_seconds = time.process_time() - start_cpu
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(json.dumps({"seconds": seconds, "cpu_seconds": cpu_seconds, "value": value, "peak_mib": peak}))


# ---------------------------------------------------------------- the driver

def in_fresh_process(side, task, interval, ours_path):
    env = dict(os.environ)
    if ours_path is not None:
        env["PYTHONPATH"] = os.pathsep.join(filter(None, [ours_path, env.get("PYTHONPATH")]))
    side_name = "peer" if side == "peer" else "ours"
    out = subprocess.run([sys.executable, __file__, "--run", side_name, task, repr(interval)], check=True,
                         capture_output=True, text=True, env=env).stdout
    return json.loads(out)


class Table:
    """Best time, its value and the largest peak memory per (task, column) over the rounds."""

    def __init__(self, columns):
        self.columns = columns
        self.cells = {}

    def record(self, task, column, result):
        best = self.cells.get((task, column))
        if best is None:
            self.cells[(task, column)] = dict(result)
        else:
            best["peak_mib"] = max(best["peak_mib"], result["peak_mib"])
            if result["seconds"] < best["seconds"]:
                best["seconds"] = result["seconds"]
            best["cpu_seconds"] = min(best["cpu_seconds"], result["cpu_seconds"])
            if result["value"] != best["value"]:
                best["value_varies"] = True

    def get(self, task, column):
        return self.cells[(task, column)]


def measure(jobs, columns, repeat, paths):
    """jobs: (row name, task, interval) triples; every round runs each job on each column, interleaved."""
    table = Table(columns)
    for round_index in range(repeat):
        for row, task, interval in jobs:
            for column in columns:
                result = in_fresh_process(column, task, interval, paths.get(column))
                table.record(row, column, result)
                print(f"  round {round_index + 1}/{repeat} {row:<22} {column:<6} {result['seconds']:9.3f} s "
                      f"{result['peak_mib']:8.0f} MiB  {result['value']!r}", file=sys.stderr, flush=True)
    return table


def print_table(table, rows):
    columns = table.columns
    head = f"{'task':<22}" + "".join(f"{c + ' (s)':>12}" for c in columns)
    if "peer" in columns:
        head += f"{'peer/ours':>11}"
    if "before" in columns:
        head += f"{'before/ours':>13}"
    head += "".join(f"{c + ' cpu (s)':>16}" for c in columns)
    head += "".join(f"{c + ' MiB':>12}" for c in columns)
    head += "  " + "".join(f"{'epsilon ' + c:>20}" for c in columns if c != "before")
    if "before" in columns:
        head += f"{'ours == before':>16}"
    print(head)
    for row in rows:
        cells = {c: table.get(row, c) for c in columns}
        line = f"{row:<22}" + "".join(f"{cells[c]['seconds']:>12.3f}" for c in columns)
        if "peer" in columns:
            line += f"{cells['peer']['seconds'] / cells['ours']['seconds']:>11.2f}"
        if "before" in columns:
            line += f"{cells['before']['seconds'] / cells['ours']['seconds']:>13.2f}"
        line += "".join(f"{cells[c]['cpu_seconds']:>16.3f}" for c in columns)
        line += "".join(f"{cells[c]['peak_mib']:>12.0f}" for c in columns)
        line += "  " + "".join(f"{cells[c]['value']!r:>20}" for c in columns if c != "before")
        if "before" in columns:
            line += f"{str(cells['ours']['value'] == cells['before']['value']):>16}"
        print(line)


def equal_accuracy(repeat, paths, ours_seconds, ours_epsilon):
    """Times at equal accuracy on the first task. When the peer at 1e-4 is looser than we
    are, its time at the coarsest interval where it is as tight as we are at 1e-4; when
    it is already tighter, our time at the coarsest interval where we are as tight as it is."""
    def best(side, interval):
        results = [in_fresh_process(side, FIRST, interval, paths.get(side)) for _ in range(repeat)]
        seconds = min(r["seconds"] for r in results)
        print(f"  {side} interval {interval:g}: epsilon {results[0]['value']!r}, {seconds:.3f} s", file=sys.stderr,
              flush=True)
        return results[0]["value"], seconds

    peer_epsilon, peer_seconds = best("peer", INTERVAL)
    if peer_epsilon > ours_epsilon:
        for interval in EQUAL_ACCURACY_INTERVALS[1:]:
            epsilon, seconds = best("peer", interval)
            if epsilon <= ours_epsilon:
                print(f"equal accuracy ({FIRST}): ours at {INTERVAL:g} {ours_seconds:.3f} s (epsilon "
                      f"{ours_epsilon!r}); peer at {interval:g} {seconds:.3f} s (epsilon {epsilon!r}); "
                      f"peer/ours {seconds / ours_seconds:.2f}")
                return
        print(f"equal accuracy ({FIRST}): the peer stays looser than ours down to {EQUAL_ACCURACY_INTERVALS[-1]:g}")
        return
    for interval in EQUAL_ACCURACY_INTERVALS[1:]:
        epsilon, seconds = best("ours", interval)
        if epsilon <= peer_epsilon:
            print(f"equal accuracy ({FIRST}): the peer is tighter at {INTERVAL:g} ({peer_epsilon!r} against ours "
                  f"{ours_epsilon!r}); peer at {INTERVAL:g} {peer_seconds:.3f} s, ours at {interval:g} {seconds:.3f} s "
                  f"(epsilon {epsilon!r}); peer/ours {peer_seconds / seconds:.2f}")
            return
    print(f"equal accuracy ({FIRST}): ours stays looser than the peer's {peer_epsilon!r} down to "
          f"{EQUAL_ACCURACY_INTERVALS[-1]:g}")


# The self-composing tasks as (sigma, count, rate or None), for the FFT floor.
FLOOR_TASKS = {
    "gaussian_20_1e5": (20.0, 100_000, None),
    "dpsgd_1.1_0.01_1e4": (1.1, 10_000, 0.01),
    "dpsgd_0.8_0.001_1e5": (0.8, 100_000, 0.001),
    "dpsgd_4_0.02048_1e4": (4.0, 10_000, 0.02048),
    "scale_T=1e5": (1.1, 100_000, 0.01),
    "scale_T=1e6": (1.1, 1_000_000, 0.01),
}


def fft_floor():
    """Per self-composing task: its FFT length, the plans' making in a fresh process, one bare transform
    pair per direction, and the C++ self-composition (no Python, no Poisson transform, plans already
    made: best of 3 in one process) against those pairs."""
    build = ROOT / "build" / "bench"
    # fft_floor times FFTW's own plans, so its build links FFTW.
    subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), "-DKESTO_BUILD_BENCHMARKS=ON",
                    "-DKESTO_BUILD_MODULE=OFF", "-DKESTO_FFT=fftw"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(build), "--target", "fft_floor", "-j2"], check=True,
                   stdout=subprocess.DEVNULL)
    print(f"{'FFT floor':<22}{'length':>10}{'dirs':>6}{'plans (s)':>11}{'pairs (s)':>11}"
          f"{'self_compose (s)':>18}{'/ pairs':>9}")
    for task, (sigma, count, rate) in FLOOR_TASKS.items():
        command = [str(build / "fft_floor"), str(sigma), str(count)] + ([str(rate)] if rate else [])
        floor = json.loads(subprocess.run(command, check=True, capture_output=True, text=True).stdout)
        pairs = floor["bare_fft_pair_estimate_in_place_s"]
        print(f"{task:<22}{floor['fft_length']:>10}{floor['directions']:>6}{floor['planning_s']:>11.4f}"
              f"{pairs:>11.4f}{floor['self_compose_s']:>18.4f}{floor['self_compose_s'] / pairs:>9.2f}")


# ---------------------------------------------------------------- the accountants

def accountant_events():
    """(name, event, delta) of the equal-accuracy section, and the (sigma, q, count) parts of each."""
    import dp_accounting as E

    def dpsgd_event(sigma, q, count):
        return E.SelfComposedDpEvent(E.PoissonSampledDpEvent(q, E.GaussianDpEvent(sigma)), count)

    rows = []
    for sigma, q, count, delta in [(1.1, 0.01, 10_000, 1e-5), (0.8, 0.001, 100_000, 1e-5),
                                   (4.0, 0.02048, 10_000, 1e-5), (9.66, 0.1, 512, 1e-6), (20.0, 0.01, 1000, 1e-5)]:
        rows.append((f"dpsgd_{sigma:g}_{q:g}_{count:g}", dpsgd_event(sigma, q, count), delta, [(sigma, q, count)]))
    rows.append(("gaussian_20_1e5", E.SelfComposedDpEvent(E.GaussianDpEvent(20.0), 100_000), DELTA,
                 [(20.0, 1.0, 100_000)]))
    steps = [(1.5 + 0.05 * i, 0.001 + 0.001 * (i % 10)) for i in range(50)]
    rows.append(("mixed_50", E.ComposedDpEvent([dpsgd_event(s, q, 1) for s, q in steps]), DELTA,
                 [(s, q, 1) for s, q in steps]))
    return rows


def peer_optimistic(parts, delta):
    from dp_accounting.pld import privacy_loss_distribution as peer

    composed = None
    for sigma, q, count in parts:
        pld = peer.from_gaussian_mechanism(sigma, pessimistic_estimate=False, value_discretization_interval=INTERVAL,
                                           sampling_prob=q, use_connect_dots=True, log_mass_truncation_bound=-50)
        pld = pld.self_compose(count) if count > 1 else pld
        composed = pld if composed is None else composed.compose(pld)
    return composed.get_epsilon_for_delta(delta)


def accountants(repeat):
    import logging

    import dp_accounting
    from dp_accounting.pld import PLDAccountant as PeerAccountant

    import kesto

    logging.disable(logging.WARNING)  # the peer's note on optimistic connect-the-dots
    print(f"\naccountants on the same events, interval {INTERVAL:g}, one process, best of {repeat}")
    print(f"{'task':<26}{'ours (s)':>10}{'peer (s)':>10}{'peer/ours':>11}  {'ours':>12}{'peer':>12}"
          f"{'optimistic':>12}  ok")
    for name, event, delta, parts in accountant_events():
        timings = {}
        for side, make in (("ours", lambda: kesto.PLDAccountant()),
                           ("peer", lambda: PeerAccountant(value_discretization_interval=INTERVAL))):
            best = None
            for _ in range(repeat):
                start = time.perf_counter()
                epsilon = make().compose(event).get_epsilon(delta)
                seconds = time.perf_counter() - start
                best = seconds if best is None else min(best, seconds)
            timings[side] = (best, epsilon)
        optimistic = peer_optimistic(parts, delta)
        (ours_s, ours), (peer_s, peer) = timings["ours"], timings["peer"]
        ok = optimistic <= ours <= peer + 1e-6
        print(f"{name:<26}{ours_s:>10.4f}{peer_s:>10.4f}{peer_s / ours_s:>11.1f}  {ours:>12.6f}{peer:>12.6f}"
              f"{optimistic:>12.6f}  {'yes' if ok else 'NO'}", flush=True)
    del dp_accounting

    print(f"\nfresh processes: our command line against a script calling the peer, best of {repeat}")
    print(f"{'task':<26}{'ours (s)':>10}{'peer (s)':>10}{'peer/ours':>11}")
    peer_script = ("import sys, dp_accounting as E; from dp_accounting.pld import PLDAccountant as A; "
                   "s, q, n, d = map(float, sys.argv[1:]); "
                   "print(A(value_discretization_interval=1e-4).compose(E.SelfComposedDpEvent("
                   "E.PoissonSampledDpEvent(q, E.GaussianDpEvent(s)), int(n))).get_epsilon(d))")
    for name, _, delta, parts in accountant_events()[:5]:
        sigma, q, count = parts[0]
        ours_command = [sys.executable, "-m", "kesto", "epsilon", "--sigma", repr(sigma), "--rate", repr(q),
                        "--steps", str(count), "--delta", repr(delta)]
        peer_command = [sys.executable, "-c", peer_script, repr(sigma), repr(q), str(count), repr(delta)]
        best = {}
        for _ in range(repeat):
            for side, command in (("ours", ours_command), ("peer", peer_command)):
                start = time.perf_counter()
                subprocess.run(command, check=True, capture_output=True)
                seconds = time.perf_counter() - start
                best[side] = min(best.get(side, seconds), seconds)
        print(f"{name:<26}{best['ours']:>10.3f}{best['peer']:>10.3f}{best['peer'] / best['ours']:>11.1f}",
              flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="a few small tasks, one round")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--only", nargs="+", metavar="NAME", help="run only these rows")
    parser.add_argument("--before", metavar="PATH", help="another build of kesto_accounting to compare")
    parser.add_argument("--no-peer", action="store_true", help="leave the peer out (with --before: our two builds)")
    parser.add_argument("--fft-floor", action="store_true")
    parser.add_argument("--accountants", action="store_true", help="only the accountants' equal-accuracy section")
    parser.add_argument("--run", nargs=3, help=argparse.SUPPRESS)
    args = parser.parse_args()

    if args.run:
        side, task, interval = args.run
        run_one(side, task, float(interval))
        return

    if args.accountants:
        accountants(args.repeat)
        return

    jobs = [(name, name, INTERVAL) for name in TASKS]
    jobs += [(f"scale_h={h:g}", f"scale_h={h:g}", h) for h in SCALE_INTERVALS]
    if args.quick:
        jobs = [job for job in jobs if job[0] in QUICK]
    if args.only:
        jobs = [job for job in jobs if job[0] in args.only]
    repeat = 1 if args.quick else args.repeat
    columns = ["ours"] + ([] if args.no_peer else ["peer"]) + (["before"] if args.before else [])
    paths = {"before": str(Path(args.before).resolve())} if args.before else {}

    print(f"delta {DELTA}, interval {INTERVAL} unless named; best of {repeat} interleaved fresh processes; "
          f"{os.cpu_count()} CPUs, load average {os.getloadavg()[0]:.1f}")
    table = measure(jobs, columns, repeat, paths)
    print_table(table, [job[0] for job in jobs])

    if not args.quick and not args.no_peer and any(job[0] == FIRST for job in jobs):
        cell = table.get(FIRST, "ours")
        equal_accuracy(repeat, paths, cell["seconds"], cell["value"])
    if not args.quick and not args.only and not args.no_peer:
        accountants(args.repeat)
    if args.fft_floor:
        fft_floor()


if __name__ == "__main__":
    sys.exit(main())
