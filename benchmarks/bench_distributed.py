"""Balls-in-bins Monte Carlo on a Dask cluster: speed-up, client memory, and the projection to many workers.

    python3 benchmarks/bench_distributed.py [--bins 100] [--band 64] [--workers 1,2] [--runs 1]
                                            [--shards-per-task 64] [--project-resolution 1e-6]
                                            [--project-workers 100]

The workload is that of bench_bnb_mc.py: b cyclic shifts of a vector whose
`band` leading entries are 0.9^k, sigma = 1, the default configuration. Measured:

1. Wall time of kesto.distributed.bnb_mc_pld on a LocalCluster of W worker
   processes with one thread each, on 127.0.0.1, for each W of --workers (best of
   --runs, after a warm-up call that imports the module on every worker), and the
   speed-up over the first W. On a machine that others share, wall time says
   little: the processor time of each worker and of the client during the call
   are measured too, and "on idle cores" is the busiest worker's processor time
   plus that of the client's calling thread (its merges and copies), the time
   the call would take with a core per process.
   The result is checked bit for bit against the local call.
2. Peak memory added by the call, in a fresh interpreter: the local
   kesto_accounting.bnb_mc_pld against the distributed call from a client
   connected to the cluster by its address (the peak resident set is reset just
   before the call through /proc/self/clear_refs, so imports and the client's
   own set-up do not count).
3. Processor time of one shard (1024 samples) of each direction, computed by
   the shard kernel on one thread, and processor time of the merge (all its
   threads together, so at most its time on one idle core) (the confidence band of both
   directions and their PLD) at the benchmark's sample count and at the
   projected one. The merge's losses are the measured shards' losses repeated
   to the full count: the same range of values, so the same grid and about the
   same number of distinct buckets. The workers' processor time per shard in
   step 1 is shown beside the kernel's; the projection takes the larger.
4. The projection for --project-workers workers at --project-resolution:
   shard time x shards / workers + the merge of the last direction (the first
   one's merge overlaps with the sampling of the second), and the worker count
   beyond which the merge of a direction takes longer than sampling it.
"""

import argparse
import array
import json
import math
import pickle
import resource
import subprocess
import sys
import time

import kesto_accounting as dp

GRAM = """
def gram_of(b, band):
    m = [[0.0] * b for _ in range(b)]
    for i in range(b):
        for k in range(min(band, b)):
            m[i][(i + k) % b] += 0.9 ** k
    return [sum(x * y for x, y in zip(m[i], m[j])) for i in range(b) for j in range(b)]
"""
exec(GRAM)

# Peak memory of one call in a fresh interpreter: the resident set's high-water mark is
# reset just before the call, and the figure is what the call added above the set before it.
MEMORY_RUN = GRAM + """
import json, sys
import kesto_accounting as dp
b, band, address = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
gram = gram_of(b, band)
config = dp.DiscretizationConfig()
def kib(field):
    return next(int(line.split()[1]) for line in open("/proc/self/status") if line.startswith(field + ":"))
if address == "local":
    call = lambda: dp.bnb_mc_pld(gram, b, 1.0, config)
else:
    from dask.distributed import Client
    from kesto import distributed
    client = Client(address)
    call = lambda: distributed.bnb_mc_pld(gram, b, 1.0, config, executor=client, progress=False)
    distributed.bnb_mc_pld(gram_of(4, 2), 4, 1.0, dp.DiscretizationConfig(mc_resolution=0.01), executor=client,
                           progress=False)
with open("/proc/self/clear_refs", "w") as reset:
    reset.write("5")
before = kib("VmRSS")
call()
print(json.dumps({"added_mib": (kib("VmHWM") - before) / 1024}))
"""


def best_of(runs, call, clock=time.perf_counter):
    best = math.inf
    result = None
    for _ in range(runs):
        start = clock()
        result = call()
        best = min(best, clock() - start)
    return best, result


def cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def time_cluster(workers, gram, b, config, shards_per_task, runs):
    """(best wall seconds, the PLD, processor seconds of each worker, of the client process and of its calling
    thread in that run)."""
    from dask.distributed import Client, LocalCluster

    from kesto import distributed

    with LocalCluster(
        n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1", dashboard_address="127.0.0.1:0"
    ) as cluster, Client(cluster) as client:
        small = gram_of(4, 2)
        distributed.bnb_mc_pld(small, 4, 1.0, dp.DiscretizationConfig(mc_resolution=0.01), executor=client,
                               progress=False)
        best = (math.inf, None, [], 0.0, 0.0)
        for _ in range(runs):
            workers_before = client.run(cpu_seconds)
            client_before = cpu_seconds()
            caller_before = time.thread_time()
            start = time.perf_counter()
            pld = distributed.bnb_mc_pld(gram, b, 1.0, config, executor=client, shards_per_task=shards_per_task,
                                         progress=False)
            seconds = time.perf_counter() - start
            caller_cpu = time.thread_time() - caller_before
            client_cpu = cpu_seconds() - client_before
            workers_after = client.run(cpu_seconds)
            worker_cpu = [workers_after[w] - workers_before[w] for w in workers_before]
            if seconds < best[0]:
                best = (seconds, pld, worker_cpu, client_cpu, caller_cpu)
        return best


def memory_added(b, band, address):
    out = subprocess.run([sys.executable, "-c", MEMORY_RUN, str(b), str(band), address], check=True,
                         capture_output=True, text=True).stdout
    return json.loads(out)["added_mib"]


def time_shard_and_merge(gram, b, config, num_samples, projected_samples, runs):
    from kesto import _native

    values = array.array("d", gram).tobytes()
    shards = 16
    per_shard = []
    losses = []
    for stream in (0, 1):
        seconds, chunk = best_of(runs, lambda: _native.bnb_mc_shard_losses(
            values, b, 1.0, config.seed, stream, 0, shards, num_samples), clock=time.thread_time)
        per_shard.append(seconds / shards)
        losses.append(chunk)

    def merge_seconds(count):
        """(slower direction's band, combination) in seconds, best of the runs."""
        best_direction = best_combine = math.inf
        for _ in range(runs):
            states = []
            direction = 0.0
            for chunk in losses:
                buffer = bytearray((chunk * (8 * count // len(chunk) + 1))[: 8 * count])
                start = time.process_time()
                states.append(_native.mc_direction_pld(buffer, config))
                direction = max(direction, time.process_time() - start)
                del buffer
            start = time.process_time()
            _native.mc_pld_from_directions(states[0], states[1], config)
            best_combine = min(best_combine, time.process_time() - start)
            best_direction = min(best_direction, direction)
        return best_direction, best_combine

    return per_shard, merge_seconds(num_samples), merge_seconds(projected_samples)


def main():
    from kesto import _native

    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bins", type=int, default=100)
    parser.add_argument("--band", type=int, default=64)
    parser.add_argument("--workers", default="1,2", help="comma-separated worker counts")
    parser.add_argument("--runs", type=int, default=1, help="best of this many runs")
    parser.add_argument("--shards-per-task", type=int, default=64)
    parser.add_argument("--project-resolution", type=float, default=1e-6)
    parser.add_argument("--project-workers", type=int, default=100)
    args = parser.parse_args()

    b = args.bins
    gram = gram_of(b, args.band)
    config = dp.DiscretizationConfig()
    values = array.array("d", gram).tobytes()
    num_samples = _native.bnb_mc_num_samples(values, b, 1.0, config)
    projected_config = dp.DiscretizationConfig(mc_resolution=args.project_resolution)
    projected_samples = _native.bnb_mc_num_samples(values, b, 1.0, projected_config)
    print(f"b={b} band={args.band}, N={num_samples} per direction ({math.ceil(num_samples / 1024)} shards), "
          f"{args.shards_per_task} shards per task")

    local = pickle.dumps(dp.bnb_mc_pld(gram, b, 1.0, config))
    wall = {}
    worker_shard_s = 0.0
    modelled = {}
    for workers in (int(w) for w in args.workers.split(",")):
        seconds, pld, worker_cpu, client_cpu, caller_cpu = time_cluster(
            workers, gram, b, config, args.shards_per_task, args.runs)
        wall[workers] = seconds
        # On cores of its own each worker would take its processor time. The calling thread's (the merges, the
        # copies of the losses) is added as if it never overlapped with them, though the first direction's merge
        # runs while the second is sampled; the client's other threads (Dask's messages) run beside the workers.
        modelled[workers] = max(worker_cpu) + caller_cpu
        worker_shard_s = max(worker_shard_s, sum(worker_cpu) / (2 * math.ceil(num_samples / 1024)))
        same = pickle.dumps(pld) == local
        first = next(iter(wall))
        print(f"  {workers} worker process(es): {seconds:.2f} s wall ({wall[first] / seconds:.2f}x the first); "
              f"processor time per worker {', '.join(f'{t:.1f}' for t in worker_cpu)} s, client {client_cpu:.2f} s "
              f"({caller_cpu:.2f} s in the calling thread); "
              f"on idle cores {modelled[workers]:.1f} s ({modelled[first] / modelled[workers]:.2f}x the first); "
              f"bit-identical to the local call: {same}")

    from dask.distributed import LocalCluster

    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                      dashboard_address="127.0.0.1:0") as cluster:
        local_mib = memory_added(b, args.band, "local")
        client_mib = memory_added(b, args.band, cluster.scheduler_address)
    print(f"  peak memory added: local call {local_mib:.0f} MiB, distributed client {client_mib:.0f} MiB "
          f"({client_mib / local_mib:.2f}x)")

    per_shard, (direction_s, combine_s), (projected_direction_s, projected_combine_s) = time_shard_and_merge(
        gram, b, config, num_samples, projected_samples, args.runs)
    # The kernel alone, or a worker's whole processor time per shard (its share of the task
    # overhead, and of a shared core's slowdown): the projection takes the larger.
    shard_s = max(sum(per_shard) / 2, worker_shard_s)
    print(f"  one shard on one thread: remove {per_shard[0] * 1e3:.2f} ms, add {per_shard[1] * 1e3:.2f} ms; "
          f"on the workers {worker_shard_s * 1e3:.2f} ms")
    print(f"  merge at N={num_samples}: {direction_s:.3f} s per direction + {combine_s * 1e3:.1f} ms to combine")
    print(f"  merge at N={projected_samples}: {projected_direction_s:.3f} s per direction + "
          f"{projected_combine_s * 1e3:.1f} ms to combine")

    shards = 2 * math.ceil(projected_samples / 1024)
    workers = args.project_workers
    sampling = shard_s * shards / workers
    total = sampling + projected_direction_s + projected_combine_s
    print(f"projection, mc_resolution={args.project_resolution:g}, {workers} workers: {shards} shards x "
          f"{shard_s * 1e3:.2f} ms / {workers} = {sampling:.1f} s sampling + {projected_direction_s:.2f} s merging the "
          f"last direction = {total:.1f} s (one thread: {shard_s * shards:.0f} s)")
    # A direction's sampling takes shard_s * shards / 2 / W; its merge takes projected_direction_s.
    crossover = shard_s * (shards / 2) / projected_direction_s
    print(f"  the merge of a direction outlasts its sampling beyond {crossover:.0f} workers; "
          f"{8 * 2 * projected_samples / 2**20:.0f} MiB of losses reach the client per call")


if __name__ == "__main__":
    main()
