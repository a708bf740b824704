"""Monte Carlo accounting on a cluster: the sample shards run on an executor, the merge here.

The Monte Carlo accountants draw their privacy losses in shards of 1024 samples,
shard ``c`` of a direction from the generator seeded with ``seed + 2c + stream``.
A shard depends on nothing else, so it can be computed in any process. The
functions here send ranges of shards to an executor (a ``dask.distributed.Client``
or any ``concurrent.futures.Executor``), gather the losses where the call is made,
and merge each direction exactly as the local call does. The result is
bit-identical to ``kesto_accounting``'s own call, whatever the number of workers
or of shards per task.

What crosses the network: into each task, the parameters and the seed (the Gram
matrix of a balls-in-bins run is sent to the cluster once); out of it, 8 bytes
per privacy loss. The client holds one direction's losses at a time.

:func:`sweep` runs many independent accountings over the same executor.

A Monte Carlo PLD certifies no delta at or below the mass its samples leave
unresolved (at most ``mc_resolution``): its ``epsilon_at`` is ``inf`` there.
:func:`kesto.epsilon_at` reads the same epsilon and warns why, naming the setting.

Example::

    from dask.distributed import Client
    import kesto_accounting as dp
    from kesto import distributed

    client = Client("tcp://scheduler:8786")
    gram = dp.toeplitz_gram_matrix(...)
    pld = distributed.bnb_mc_pld(gram, 100, 1.0, dp.DiscretizationConfig(), executor=client)
"""

from __future__ import annotations

import array
import concurrent.futures
import math
import sys
import time
from collections.abc import Callable, Iterable, Iterator, Mapping, Sequence
from typing import Any, Protocol, TypeVar, cast

import kesto_accounting as dp

from . import _native

__all__ = ["SHARD_SIZE", "DEFAULT_SHARDS_PER_TASK", "Progress", "bnb_mc_pld", "bandmf_b_min_sep_warm_mc_pld", "sweep"]

SHARD_SIZE: int = _native.SHARD_SIZE
"""Samples per shard, fixed by the accountants (independent of any worker count)."""

DEFAULT_SHARDS_PER_TASK = 64
"""Shards per task: 64 shards of b = 100, band 64 take about a third of a second."""

Progress = bool | Callable[[int, int], None]
"""True shows a bar on a terminal's standard error, False nothing; a callable
receives (tasks done, tasks in all) after each finished task."""

R = TypeVar("R")


class _Future(Protocol):
    def done(self) -> bool: ...

    def result(self) -> Any: ...

    def cancel(self) -> Any: ...


class _Pool:
    """One interface over a Dask client and a concurrent.futures executor."""

    def __init__(self, executor: Any) -> None:
        self.dask = _is_dask_client(executor)
        if not self.dask and not isinstance(executor, concurrent.futures.Executor):
            raise TypeError(
                "executor must be a dask.distributed.Client or a concurrent.futures.Executor, "
                f"not {type(executor).__name__!r}"
            )
        self.executor = executor

    def submit(self, function: Callable[..., Any], *args: Any) -> _Future:
        if self.dask:
            # Each call's tasks are its own: two calls never share (or cancel) each other's futures.
            future: _Future = self.executor.submit(function, *args, pure=False)
            return future
        return self.executor.submit(function, *args)  # type: ignore[no-any-return]

    def share(self, data: bytes) -> Any:
        """A large argument of many tasks: on Dask, sent to the cluster once."""
        if self.dask:
            return self.executor.scatter(data, hash=False)
        return data

    def completed(self, futures: list[_Future], redraw: Callable[[], None]) -> Iterator[_Future]:
        """The futures as they finish, taken out of `futures` (so that a finished
        one lives only as long as its reader holds it); `redraw` runs now and then
        while none finishes."""
        if self.dask:
            # Dask's own iterator waits on a condition, interruptible, without a round trip per poll.
            from distributed import as_completed

            finishing = as_completed(futures)  # type: ignore[no-untyped-call]
            futures.clear()
            yield from finishing
            return
        pending = cast(set[concurrent.futures.Future[Any]], set(futures))
        futures.clear()
        while pending:
            done, pending = concurrent.futures.wait(
                pending, timeout=0.2, return_when=concurrent.futures.FIRST_COMPLETED
            )
            yield from cast(set[_Future], done)
            del done
            # A future cancelled behind our back (an executor shut down with
            # cancel_futures=True) is never reported done by wait: it would be waited on forever.
            if any(future.cancelled() for future in pending):
                raise concurrent.futures.CancelledError(
                    "a task was cancelled outside this call (was the executor shut down?)"
                )
            redraw()

    def cancel(self, futures: Iterable[_Future]) -> None:
        futures = list(futures)
        if self.dask:
            # Finished but unread results are released too, freeing the workers' memory.
            if futures:
                self.executor.cancel(futures)
            return
        for future in futures:
            future.cancel()


def _is_dask_client(executor: object) -> bool:
    if "distributed" not in sys.modules:
        return False
    from distributed import Client

    return isinstance(executor, Client)


class _Bar:
    """Progress of one call: a callable, a bar on a terminal, or nothing."""

    def __init__(self, progress: Progress, total: int) -> None:
        if not (isinstance(progress, bool) or callable(progress)):
            raise TypeError(f"progress must be a bool or a callable, not {type(progress).__name__!r}")
        self.callback = progress if callable(progress) and not isinstance(progress, bool) else None
        self.terminal = progress is True and sys.stderr.isatty()
        self.total = total
        self.done = 0
        self.start = time.monotonic()
        self.shown = False

    def advance(self) -> None:
        self.done += 1
        if self.callback is not None:
            self.callback(self.done, self.total)
        self.draw()

    def draw(self) -> None:
        if not self.terminal or self.total == 0:
            return
        width = 30
        fraction = min(1.0, self.done / self.total)
        filled = int(fraction * width)
        bar = "#" * filled + "-" * (width - filled)
        seconds = time.monotonic() - self.start
        sys.stderr.write(f"\rkesto.distributed [{bar}] {int(fraction * 100):3d}%  {seconds:.0f} s\x1b[K")
        sys.stderr.flush()
        self.shown = True

    def close(self) -> None:
        if self.shown:
            sys.stderr.write("\r\x1b[K")
            sys.stderr.flush()


class _Run:
    """Futures of one call, drained with progress; Ctrl-C or a failure cancels what is left."""

    def __init__(self, pool: _Pool, bar: _Bar) -> None:
        self.pool = pool
        self.bar = bar
        self.outstanding: set[_Future] = set()

    def submit(self, function: Callable[..., Any], *args: Any) -> _Future:
        future = self.pool.submit(function, *args)
        self.outstanding.add(future)
        return future

    def results(self, futures: list[_Future]) -> Iterable[tuple[int, Any]]:
        """(index in `futures`, result) as each finishes.

        Takes the futures out of `futures` and forgets each once read, so that a
        result (which an executor's future keeps) lives only as long as the caller holds it.
        """
        index = {future: i for i, future in enumerate(futures)}
        futures.clear()
        for future in self.pool.completed(list(index), self.bar.draw):
            result = future.result()  # a task's exception is raised here
            i = index.pop(future)
            self.outstanding.discard(future)
            del future
            self.bar.advance()
            yield i, result
            del result

    def cancel(self) -> None:
        self.pool.cancel(self.outstanding)
        self.outstanding.clear()


def _run(executor: Any, progress: Progress, body: Callable[[_Run], R]) -> R:
    pool = _Pool(executor)
    run = _Run(pool, _Bar(progress, 0))
    try:
        return body(run)
    except BaseException:
        # Ctrl-C (KeyboardInterrupt) or a failed task: nothing of this call keeps running.
        run.cancel()
        raise
    finally:
        run.bar.close()


def _check_shards_per_task(shards_per_task: int) -> None:
    if isinstance(shards_per_task, bool) or not isinstance(shards_per_task, int) or shards_per_task < 1:
        raise ValueError(f"shards_per_task must be a positive integer, got {shards_per_task!r}")


def _shard_ranges(num_samples: int, shards_per_task: int) -> list[tuple[int, int]]:
    num_shards = math.ceil(num_samples / SHARD_SIZE)
    return [(first, min(first + shards_per_task, num_shards)) for first in range(0, num_shards, shards_per_task)]


def _monte_carlo_pld(
    run: _Run,
    num_samples: int,
    shards_per_task: int,
    config: dp.DiscretizationConfig,
    task: Callable[[int, int, int], tuple[Callable[..., bytes], tuple[Any, ...]]],
) -> dp.Pld:
    """Both directions' shard ranges submitted at once; each direction merged as soon as it is complete.

    `task(stream, first, last)` gives the kernel and its arguments for one range.
    Every task's answer is checked before it is merged: a worker that answers for
    the wrong shards or with too few losses fails the call instead of making its
    answer optimistic (and the merge refuses a loss that is not finite).
    """
    ranges = _shard_ranges(num_samples, shards_per_task)
    directions = [
        [run.submit(_shard_task, (stream, first, last), *_flatten(task(stream, first, last))) for first, last in ranges]
        for stream in (0, 1)
    ]
    run.bar.total = 2 * len(ranges)
    direction_plds = []
    for stream, futures in enumerate(directions):
        # One direction's losses in sample order; on Dask the other direction's stay on the workers meanwhile.
        losses = bytearray(8 * num_samples)
        for i, answer in run.results(futures):
            first, last = ranges[i]
            begin, end = first * SHARD_SIZE, min(last * SHARD_SIZE, num_samples)
            losses[8 * begin : 8 * end] = _checked_answer(answer, (stream, first, last), end - begin)
            del answer
        direction_plds.append(_native.mc_direction_pld(losses, config))
        del losses
    return _native.mc_pld_from_directions(direction_plds[0], direction_plds[1], config)


Shards = tuple[int, int, int]  # (stream, first, last): a task's range of shards of one direction


def _shard_task(shards: Shards, kernel: Callable[..., bytes], *args: Any) -> tuple[Shards, bytes]:
    """Runs on a worker: the losses of one range of shards, labelled with the (stream, first, last) asked for."""
    return shards, kernel(*args)


def _checked_answer(answer: Any, shards: Shards, samples: int) -> bytes | bytearray:
    """The losses of a task's answer, after checking it answers for ``shards`` with ``samples`` losses.

    (The merge refuses a loss that is not a finite number.)
    """
    stream, first, last = shards
    where = f"the task for shards [{first}, {last}) of direction {stream}"
    if not (isinstance(answer, tuple) and len(answer) == 2 and answer[0] == shards):
        raise RuntimeError(f"{where} answered for other shards: {str(answer)[:80]}")
    losses = answer[1]
    if not isinstance(losses, (bytes, bytearray)) or len(losses) != 8 * samples:
        size = len(losses) if isinstance(losses, (bytes, bytearray)) else type(losses).__name__
        raise RuntimeError(f"{where} returned {size} bytes where {8 * samples} ({samples} losses) were expected")
    return losses


def _flatten(call: tuple[Callable[..., bytes], tuple[Any, ...]]) -> tuple[Any, ...]:
    function, args = call
    return (function, *args)


def bnb_mc_pld(
    gram: Sequence[float],
    num_bins: int,
    sigma: float,
    config: dp.DiscretizationConfig,
    *,
    executor: Any,
    shards_per_task: int = DEFAULT_SHARDS_PER_TASK,
    progress: Progress = True,
) -> dp.Pld:
    """The balls-in-bins Monte Carlo PLD of ``kesto_accounting.bnb_mc_pld``, its shards on an executor.

    Args:
        gram: Flattened row-major b×b Gram matrix.
        num_bins: Number of bins b.
        sigma: Noise multiplier σ, must be > 0.
        config: Discretization and Monte Carlo confidence configuration.
        executor: A ``dask.distributed.Client`` or a ``concurrent.futures.Executor``
            whose workers can import ``kesto``.
        shards_per_task: Shards of 1024 samples computed by one task.
        progress: True for a bar on a terminal, False for none, or a callable
            given (tasks done, tasks in all).

    Returns:
        The same ``Pld`` as ``kesto_accounting.bnb_mc_pld(gram, num_bins, sigma, config)``, bit for bit;
        its epsilon may be ``inf`` at a delta not above ``mc_resolution`` (:func:`kesto.epsilon_at` says why).

    Raises:
        ValueError: If parameters or configuration are invalid (the local call's messages).
        RuntimeError: If the Gram matrix cannot be factored or the confidence construction fails.
        TypeError: If ``executor`` is neither a Dask client nor an executor.
        KeyboardInterrupt: On Ctrl-C, after the outstanding tasks are cancelled.

    Examples:
        >>> import pickle
        >>> from concurrent.futures import ThreadPoolExecutor
        >>> import kesto_accounting as dp
        >>> config = dp.DiscretizationConfig(mc_resolution=0.01, mc_failure_probability=0.1)
        >>> gram = [1.0, 0.5, 0.5, 1.0]
        >>> with ThreadPoolExecutor(2) as pool:
        ...     pld = bnb_mc_pld(gram, 2, 1.0, config, executor=pool, shards_per_task=1)
        >>> pickle.dumps(pld) == pickle.dumps(dp.bnb_mc_pld(gram, 2, 1.0, config))
        True
    """
    _check_shards_per_task(shards_per_task)
    gram_values = array.array("d", gram).tobytes()
    num_samples = _native.bnb_mc_num_samples(gram_values, num_bins, sigma, config)
    seed = config.seed

    def body(run: _Run) -> dp.Pld:
        shared = run.pool.share(gram_values)
        return _monte_carlo_pld(
            run,
            num_samples,
            shards_per_task,
            config,
            lambda stream, first, last: (
                _native.bnb_mc_shard_losses,
                (shared, num_bins, sigma, seed, stream, first, last, num_samples),
            ),
        )

    return _run(executor, progress, body)


def bandmf_b_min_sep_warm_mc_pld(
    strategy_coef: Sequence[float],
    n_steps: int,
    p: float,
    sigma: float,
    config: dp.DiscretizationConfig,
    *,
    executor: Any,
    shards_per_task: int = DEFAULT_SHARDS_PER_TASK,
    progress: Progress = True,
) -> dp.Pld:
    """The BandMF b-min-sep Monte Carlo PLD of ``kesto_accounting.bandmf_b_min_sep_warm_mc_pld``, shards on an executor.

    Args:
        strategy_coef: First column of the BandMF strategy matrix C (length = bandwidth).
        n_steps: Total training iterations n.
        p: Per-iteration Poisson inclusion probability.
        sigma: Raw noise multiplier σ.
        config: Discretization and Monte Carlo confidence configuration.
        executor: A ``dask.distributed.Client`` or a ``concurrent.futures.Executor``
            whose workers can import ``kesto``.
        shards_per_task: Shards of 1024 samples computed by one task.
        progress: True for a bar on a terminal, False for none, or a callable
            given (tasks done, tasks in all).

    Returns:
        The same ``Pld`` as the local call with the same arguments, bit for bit; its epsilon may be ``inf``
        at a delta not above ``mc_resolution`` (:func:`kesto.epsilon_at` says why).

    Raises:
        ValueError: If parameters or configuration are invalid (the local call's messages).
        RuntimeError: If the confidence construction fails.
        TypeError: If ``executor`` is neither a Dask client nor an executor.
        KeyboardInterrupt: On Ctrl-C, after the outstanding tasks are cancelled.

    Examples:
        >>> import pickle
        >>> from concurrent.futures import ThreadPoolExecutor
        >>> import kesto_accounting as dp
        >>> config = dp.DiscretizationConfig(mc_resolution=0.01, mc_failure_probability=0.1)
        >>> with ThreadPoolExecutor(2) as pool:
        ...     pld = bandmf_b_min_sep_warm_mc_pld([1.0, 0.5], 8, 0.2, 1.0, config, executor=pool)
        >>> pickle.dumps(pld) == pickle.dumps(dp.bandmf_b_min_sep_warm_mc_pld([1.0, 0.5], 8, 0.2, 1.0, config))
        True
    """
    _check_shards_per_task(shards_per_task)
    coef = list(array.array("d", strategy_coef))
    num_samples = _native.bandmf_b_min_sep_warm_mc_num_samples(coef, n_steps, p, sigma, config)
    seed = config.seed
    return _run(
        executor,
        progress,
        lambda run: _monte_carlo_pld(
            run,
            num_samples,
            shards_per_task,
            config,
            lambda stream, first, last: (
                _native.bandmf_b_min_sep_shard_losses,
                (coef, n_steps, p, sigma, seed, stream, first, last, num_samples),
            ),
        ),
    )


def _call(index: int, function: Callable[..., R], case: Any) -> tuple[int, R]:
    """Runs on a worker: one case's result, labelled with the case's index."""
    if isinstance(case, Mapping):
        return index, function(**case)
    if isinstance(case, tuple):
        return index, function(*case)
    return index, function(case)


def sweep(
    function: Callable[..., R],
    cases: Iterable[Any],
    *,
    executor: Any,
    progress: Progress = True,
) -> list[R]:
    """Runs ``function`` once per case on the executor: many independent accountings at once.

    A case that is a tuple is passed as positional arguments, a mapping as keyword
    arguments, anything else as the one argument. Each case runs whole on one
    worker, so this suits grids of accountings that each fit a worker (a
    calibration grid, epsilon over a table of noise, rate and steps); a single
    large Monte Carlo accounting is better cut into shards by :func:`bnb_mc_pld`.

    Args:
        function: A picklable function (defined at the top level of an importable
            module, or a ``kesto_accounting`` function). It may return ``Pld`` objects.
        cases: The argument sets, one per accounting.
        executor: A ``dask.distributed.Client`` or a ``concurrent.futures.Executor``.
        progress: True for a bar on a terminal, False for none, or a callable
            given (cases done, cases in all).

    Returns:
        The results, in the order of the cases.

    Raises:
        TypeError: If ``executor`` is neither a Dask client nor an executor.
        KeyboardInterrupt: On Ctrl-C, after the outstanding cases are cancelled.
        Exception: The first failing case's own exception; the others are cancelled.

    Examples:
        >>> from concurrent.futures import ThreadPoolExecutor
        >>> import kesto_accounting as dp
        >>> def epsilon(sigma, rate, steps):
        ...     step = dp.poisson_pld(dp.gaussian_pld(sigma, dp.DiscretizationConfig(1e-3)), rate)
        ...     return step.self_compose(steps).epsilon_at(1e-5)
        >>> with ThreadPoolExecutor(2) as pool:
        ...     table = sweep(epsilon, [(1.0, 0.01, 100), (2.0, 0.01, 100)], executor=pool, progress=False)
        >>> table[0] > table[1]
        True
    """
    cases = list(cases)

    def body(run: _Run) -> list[R]:
        futures = [run.submit(_call, i, function, case) for i, case in enumerate(cases)]
        run.bar.total = len(futures)
        results: list[Any] = [None] * len(futures)
        for i, answer in run.results(futures):
            if not (isinstance(answer, tuple) and len(answer) == 2 and answer[0] == i):
                raise RuntimeError(f"the task of case {i} answered for another case: {str(answer)[:80]}")
            results[i] = answer[1]
        return results

    return _run(executor, progress, body)
