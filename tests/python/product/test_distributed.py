"""Monte Carlo accounting on an executor: bit-identical to the local call for
any executor, worker count and shards per task; the local call's errors; Ctrl-C
cancels what is left; a worker killed mid-run changes nothing. The Dask engine is
real: a LocalCluster of worker processes, and a scheduler and two workers
started as separate commands on the loopback."""

import array
import os
import pickle
import signal
import subprocess
import sys
import time
from concurrent.futures import ProcessPoolExecutor, ThreadPoolExecutor
from pathlib import Path

import pytest

import kesto
import kesto_accounting as dp
from kesto import _native, distributed

dask_distributed = pytest.importorskip("distributed")
psutil = pytest.importorskip("psutil")  # a dependency of distributed

# About six shards per direction (the last one partial).
CONFIG = dp.DiscretizationConfig(1e-3, mc_resolution=0.002, mc_failure_probability=0.1, seed=2**64 - 5)
# A cyclic band of width 1 over 6 bins.
B = 6
GRAM = [1.0 if i == j else 0.3 if min(abs(i - j), B - abs(i - j)) == 1 else 0.0 for i in range(B) for j in range(B)]
COEF = [1.0, 0.6, 0.3]

RUNS = {
    "bnb": (distributed.bnb_mc_pld, dp.bnb_mc_pld, (GRAM, B, 0.8)),
    "b_min_sep": (distributed.bandmf_b_min_sep_warm_mc_pld, dp.bandmf_b_min_sep_warm_mc_pld, (COEF, 12, 0.2, 0.9)),
}


def local_state(name, config=CONFIG):
    _, local, args = RUNS[name]
    return pickle.dumps(local(*args, config))


# Workers started by the tests import kesto from wherever this process does.
IMPORT_PATH = os.pathsep.join(
    str(Path(module.__file__).resolve().parents[depth]) for module, depth in ((kesto, 1), (dp, 0))
)
WORKER_ENV = {**os.environ, "PYTHONPATH": IMPORT_PATH + os.pathsep + os.environ.get("PYTHONPATH", "")}


@pytest.fixture(scope="module")
def cluster():
    with pytest.MonkeyPatch.context() as patch:
        # Worker processes import kesto as this one does.
        patch.setenv("PYTHONPATH", WORKER_ENV["PYTHONPATH"])
        with dask_distributed.LocalCluster(
            n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1", dashboard_address="127.0.0.1:0"
        ) as local_cluster, dask_distributed.Client(local_cluster) as client:
            yield client


@pytest.mark.parametrize("name", sorted(RUNS))
@pytest.mark.parametrize("shards_per_task", [1, 2, 4, 1000])
def test_a_dask_cluster_gives_the_local_pld_bit_for_bit(cluster, name, shards_per_task):
    function, _, args = RUNS[name]
    pld = function(*args, CONFIG, executor=cluster, shards_per_task=shards_per_task, progress=False)
    assert pickle.dumps(pld) == local_state(name)


@pytest.mark.parametrize("name", sorted(RUNS))
@pytest.mark.parametrize(
    "make_executor", [lambda: ThreadPoolExecutor(1), lambda: ThreadPoolExecutor(3), lambda: ProcessPoolExecutor(2)]
)
def test_any_executor_gives_the_local_pld_bit_for_bit(name, make_executor):
    function, _, args = RUNS[name]
    with make_executor() as executor:
        for shards_per_task in (1, 3):
            pld = function(*args, CONFIG, executor=executor, shards_per_task=shards_per_task, progress=False)
            assert pickle.dumps(pld) == local_state(name)


BAD_ARGS = [
    ("bnb", (GRAM[:-1], B, -1.0), {}),  # the Gram size before sigma
    ("bnb", (GRAM, B, 0.0), {}),
    ("bnb", ([-1.0], 1, 1.0), {}),
    ("b_min_sep", ([], 0, 0.2, 0.9), {}),  # the coefficients before the steps
    ("b_min_sep", (COEF, 0, 0.2, 0.9), {}),
    ("b_min_sep", (COEF, 12, 1.5, 0.9), {}),
    ("b_min_sep", (COEF, 12, 0.2, float("nan")), {}),
]


@pytest.mark.parametrize("name, args, config_change", BAD_ARGS)
def test_bad_arguments_raise_the_local_calls_error_before_any_task(name, args, config_change):
    function, local, _ = RUNS[name]
    fields = {"discretization": 1e-3, "mc_resolution": 0.002, "mc_failure_probability": 0.1, **config_change}
    config = dp.DiscretizationConfig(**fields)
    with pytest.raises((ValueError, RuntimeError)) as expected:
        local(*args, config)
    submitted = []

    class Recording(ThreadPoolExecutor):
        def submit(self, *call, **kwargs):
            submitted.append(call)
            return super().submit(*call, **kwargs)

    with Recording(1) as executor, pytest.raises(expected.type) as raised:
        function(*args, config, executor=executor)
    assert str(raised.value) == str(expected.value)
    assert submitted == []


GRAM_BYTES = array.array("d", GRAM).tobytes()
NUM_SAMPLES = _native.bnb_mc_num_samples(GRAM_BYTES, B, 0.8, CONFIG)


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: _native.bnb_mc_shard_losses(GRAM_BYTES, B, 0.8, 1, 2, 0, 1, NUM_SAMPLES), ValueError,
         "stream must be 0 (remove) or 1 (add), got 2"),
        (lambda: _native.bnb_mc_shard_losses(GRAM_BYTES, B, 0.8, 1, 0, 3, 3, NUM_SAMPLES), ValueError,
         f"shard range [3, 3) is not a non-empty range of the 6 shards of {NUM_SAMPLES} samples"),
        (lambda: _native.bandmf_b_min_sep_shard_losses(COEF, 12, 0.2, 0.9, 1, 1, 5, 7, NUM_SAMPLES), ValueError,
         f"shard range [5, 7) is not a non-empty range of the 6 shards of {NUM_SAMPLES} samples"),
        (lambda: _native.bnb_mc_shard_losses(array.array("f", GRAM), B, 0.8, 1, 0, 0, 1, NUM_SAMPLES), ValueError,
         "a float64 buffer must hold float64 values or raw bytes, not format 'f'"),
        (lambda: _native.bnb_mc_shard_losses(GRAM_BYTES[:-1], B, 0.8, 1, 0, 0, 1, NUM_SAMPLES), ValueError,
         "a float64 buffer must be a multiple of 8 bytes long, got 287 bytes"),
        (lambda: _native.bnb_mc_shard_losses(memoryview(GRAM_BYTES)[1:-7], B, 0.8, 1, 0, 0, 1, NUM_SAMPLES),
         ValueError, "a float64 buffer must be aligned to 8 bytes"),
        (lambda: _native.bnb_mc_shard_losses(GRAM, B, 0.8, 1, 0, 0, 1, NUM_SAMPLES), TypeError, "a bytes-like object is required"),
        # The merge sorts the losses in place: it needs a writable buffer, and all of a direction's losses.
        (lambda: _native.mc_direction_pld(bytes(8 * NUM_SAMPLES), CONFIG), TypeError, "must be writable"),
        (lambda: _native.mc_direction_pld(bytearray(8 * NUM_SAMPLES - 8), CONFIG), ValueError,
         f"{NUM_SAMPLES - 1} samples are insufficient"),
        (lambda: _native.mc_pld_from_directions(b"", b"", CONFIG), TypeError, "'bytes' object is not an instance of 'Pld'"),
        (lambda: _native.mc_pld_from_directions(*[dp.gaussian_pld(1.0, CONFIG)] * 2, CONFIG), ValueError,
         "a direction must be a one-direction Monte Carlo PLD"),
    ],
)
def test_the_kernels_refuse_what_they_cannot_compute_exactly(call, error, message):
    with pytest.raises(error) as raised:
        call()
    assert message in str(raised.value)


def test_a_direction_merges_whatever_the_layout_of_its_losses():
    # The merge sorts: losses gathered in any order (or as a float64 array) give the same direction.
    losses = [
        _native.bnb_mc_shard_losses(GRAM_BYTES, B, 0.8, CONFIG.seed, stream, 0, 6, NUM_SAMPLES) for stream in (0, 1)
    ]
    reversed_remove = array.array("d", losses[0])
    reversed_remove.reverse()
    remove = _native.mc_direction_pld(reversed_remove, CONFIG)
    assert pickle.dumps(remove) == pickle.dumps(_native.mc_direction_pld(bytearray(losses[0]), CONFIG))
    add = _native.mc_direction_pld(bytearray(losses[1]), CONFIG)
    merged = _native.mc_pld_from_directions(remove, add, CONFIG)
    assert pickle.dumps(merged) == pickle.dumps(dp.bnb_mc_pld(GRAM, B, 0.8, CONFIG))


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"executor": object()}, TypeError, "executor must be a dask.distributed.Client or a concurrent.futures"),
        ({"executor": None}, TypeError, "executor must be"),
        ({"shards_per_task": 0}, ValueError, "shards_per_task must be a positive integer, got 0"),
        ({"shards_per_task": 2.0}, ValueError, "shards_per_task must be a positive integer, got 2.0"),
        ({"progress": "yes"}, TypeError, "progress must be a bool or a callable"),
    ],
)
def test_bad_executor_settings_are_refused(kwargs, error, message):
    with ThreadPoolExecutor(1) as executor:
        with pytest.raises(error, match=message.replace(".", r"\.")):
            distributed.bnb_mc_pld(GRAM, B, 0.8, CONFIG, **{"executor": executor, **kwargs})


def test_progress_counts_every_task_of_both_directions():
    seen = []
    with ThreadPoolExecutor(2) as executor:
        distributed.bnb_mc_pld(GRAM, B, 0.8, CONFIG, executor=executor, shards_per_task=4, progress=lambda *p: seen.append(p))
    # Six shards per direction in ranges of four: two tasks each.
    assert seen == [(1, 4), (2, 4), (3, 4), (4, 4)]


def test_ctrl_c_cancels_the_outstanding_tasks_on_dask(cluster):
    def interrupt(done, total):
        raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        distributed.bnb_mc_pld(GRAM, B, 0.8, CONFIG, executor=cluster, shards_per_task=1, progress=interrupt)
    # The scheduler forgets cancelled tasks: nothing of the call is left on it.
    deadline = time.monotonic() + 10
    while cluster.run_on_scheduler(lambda dask_scheduler: len(dask_scheduler.tasks)) and time.monotonic() < deadline:
        time.sleep(0.05)
    assert cluster.run_on_scheduler(lambda dask_scheduler: len(dask_scheduler.tasks)) == 0


def test_ctrl_c_cancels_the_outstanding_futures_of_an_executor():
    futures = []

    class Recording(ThreadPoolExecutor):
        def submit(self, *call, **kwargs):
            future = super().submit(*call, **kwargs)
            futures.append(future)
            return future

    def interrupt(done, total):
        raise KeyboardInterrupt

    with Recording(1) as executor:
        with pytest.raises(KeyboardInterrupt):
            distributed.bandmf_b_min_sep_warm_mc_pld(
                COEF, 12, 0.2, 0.9, CONFIG, executor=executor, shards_per_task=1, progress=interrupt
            )
        assert len(futures) == 12
        assert all(future.done() for future in futures[:1])
        # A single thread ran at most a couple of tasks before the interrupt; the rest never ran.
        assert sum(future.cancelled() for future in futures) >= 9


def test_sigint_during_a_run_raises_keyboard_interrupt():
    # A real Ctrl-C, in a child process so that a run ignoring it fails by timeout.
    child_code = f"""
import signal, sys
from concurrent.futures import ThreadPoolExecutor
import kesto_accounting as dp
from kesto import distributed
signal.signal(signal.SIGINT, signal.default_int_handler)
config = dp.DiscretizationConfig(mc_resolution=1e-4, mc_failure_probability=1e-3)
gram = [float(i == j) for i in range(300) for j in range(300)]
with ThreadPoolExecutor(1) as pool:
    print("ready", flush=True)
    try:
        distributed.bnb_mc_pld(gram, 300, 1.0, config, executor=pool, shards_per_task=1)
    except KeyboardInterrupt:
        print("interrupted", flush=True)
        sys.exit(0)
sys.exit(1)
"""
    child = subprocess.Popen([sys.executable, "-c", child_code], env=WORKER_ENV, stdout=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "ready\n"
        time.sleep(1.0)
        child.send_signal(signal.SIGINT)
        out, _ = child.communicate(timeout=30)
    finally:
        child.kill()
    assert out.split() == ["interrupted"]
    assert child.returncode == 0


def epsilon_of(sigma, rate, steps):
    step = dp.poisson_pld(dp.gaussian_pld(sigma, dp.DiscretizationConfig(1e-3)), rate)
    return step.self_compose(steps).epsilon_at(1e-5)


def test_sweep_returns_each_cases_result_in_order(cluster):
    cases = [(1.0, 0.01, 50), {"sigma": 2.0, "rate": 0.01, "steps": 50}, (0.8, 0.05, 10)]
    assert distributed.sweep(epsilon_of, cases, executor=cluster, progress=False) == [
        epsilon_of(1.0, 0.01, 50),
        epsilon_of(2.0, 0.01, 50),
        epsilon_of(0.8, 0.05, 10),
    ]
    # Module functions run on the workers and their PLDs come back whole; a single value is one argument.
    plds = distributed.sweep(dp.gaussian_pld, [(s, CONFIG) for s in (1.0, 2.0)], executor=cluster, progress=False)
    assert [pickle.dumps(p) for p in plds] == [pickle.dumps(dp.gaussian_pld(s, CONFIG)) for s in (1.0, 2.0)]
    assert distributed.sweep(abs, [-2, 3], executor=cluster, progress=False) == [2, 3]
    assert distributed.sweep(abs, [], executor=cluster) == []


def test_sweep_raises_a_failing_cases_own_error():
    with ThreadPoolExecutor(2) as executor:
        with pytest.raises(ValueError, match="noise_multiplier must be >= 0.000001, got -1"):
            distributed.sweep(dp.gaussian_pld, [(1.0, CONFIG), (-1.0, CONFIG)], executor=executor, progress=False)
        with pytest.raises(ZeroDivisionError):
            distributed.sweep(lambda x: 1 / x, [1, 0, 2], executor=executor, progress=False)


def start(command, *args):
    return subprocess.Popen(
        [command, *args], env=WORKER_ENV, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True
    )


@pytest.fixture(scope="module")
def separate_processes(tmp_path_factory):
    """`dask scheduler` and two `dask worker` commands on 127.0.0.1, as a user with a cluster starts them."""
    dask = Path(sys.executable).with_name("dask")
    if not dask.exists():
        pytest.skip("the dask command is not installed beside this interpreter")
    scheduler_file = tmp_path_factory.mktemp("dask") / "scheduler.json"
    # The diagnostics server (a dashboard or not) would otherwise listen on every interface.
    common = ["--no-dashboard", "--dashboard-address", "127.0.0.1:0"]
    processes = [
        start(str(dask), "scheduler", "--host", "127.0.0.1", "--port", "0", "--scheduler-file", str(scheduler_file), *common)
    ]
    try:
        deadline = time.monotonic() + 60
        while not scheduler_file.exists() and time.monotonic() < deadline:
            time.sleep(0.1)
        for _ in range(2):
            processes.append(
                start(
                    str(dask), "worker", "--scheduler-file", str(scheduler_file), "--host", "127.0.0.1",
                    "--nthreads", "1", *common,
                )
            )
        with dask_distributed.Client(scheduler_file=str(scheduler_file), timeout=60) as client:
            client.wait_for_workers(2, timeout=60)
            yield client, processes
    finally:
        for process in processes:
            process.terminate()
        for process in processes:
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()


@pytest.mark.parametrize("name", sorted(RUNS))
def test_a_scheduler_and_workers_started_as_commands_give_the_local_pld(separate_processes, name):
    client, processes = separate_processes
    function, _, args = RUNS[name]
    pld = function(*args, CONFIG, executor=client, shards_per_task=2, progress=False)
    assert pickle.dumps(pld) == local_state(name)
    # Nothing listens beyond the loopback: the scheduler, the nannies and the workers they started.
    started = [psutil.Process(p.pid) for p in processes]
    started += [child for process in started for child in process.children(recursive=True)]
    listening = [c.laddr.ip for p in started for c in p.net_connections("tcp") if c.status == psutil.CONN_LISTEN]
    assert len(listening) >= 5
    assert set(listening) == {"127.0.0.1"}


def test_a_worker_killed_mid_run_leaves_the_result_unchanged(separate_processes):
    client, _ = separate_processes
    # Enough shards that tasks remain after the first one finishes.
    config = dp.DiscretizationConfig(1e-3, mc_resolution=3e-4, mc_failure_probability=0.1, seed=11)
    killed = []

    def kill_a_worker(done, total):
        if not killed:
            # The worker process itself, under its nanny: its results so far are lost too.
            pid = next(iter(client.run(os.getpid).values()))
            os.kill(pid, signal.SIGKILL)
            killed.append(pid)

    pld = distributed.bnb_mc_pld(GRAM, B, 0.8, config, executor=client, shards_per_task=1, progress=kill_a_worker)
    assert killed
    assert pickle.dumps(pld) == pickle.dumps(dp.bnb_mc_pld(GRAM, B, 0.8, config))
    # The nanny replaced the worker.
    client.wait_for_workers(2, timeout=60)
    assert killed[0] not in client.run(os.getpid).values()


def test_the_docstring_examples_run():
    import doctest

    assert doctest.testmod(distributed, raise_on_error=False).failed == 0


def test_work_spread_over_an_executor_is_not_held_to_the_one_call_limit():
    # A run the module refuses as more than two minutes of one core: its shards may still
    # go to a cluster, so planning them only checks what the client must hold.
    b = 100
    gram = [0.9 ** abs(i - j) if abs(i - j) < 64 else 0.0 for i in range(b) for j in range(b)]
    config = dp.DiscretizationConfig(mc_resolution=1e-6)
    with pytest.raises(ValueError, match="above the limit of"):
        dp.bnb_mc_pld(gram, b, 1.0, config)
    assert _native.bnb_mc_num_samples(array.array("d", gram).tobytes(), b, 1.0, config) > 3 * 10**7
