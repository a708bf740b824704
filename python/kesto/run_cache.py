"""PLDs of training runs, built by :class:`kesto.PLDAccountant` and remembered.

The training frameworks ask for epsilon again and again: Opacus after every
epoch and in its calibration, jax-privacy for every run its calibrations try,
many of them runs of the same step and some the same run twice. A
:class:`RunCache` builds each run's PLD once, and a run of one repeated sampled
step from the step's remembered PLD.
"""

from __future__ import annotations

from collections import OrderedDict
from collections.abc import Callable
from typing import Any

from dp_accounting import dp_event

import kesto_accounting as dp

from .accountant import PLDAccountant
from .checks import rate_problem
from .schemes import composed_rounds

# A run is its (event, count) pairs in the order they were composed.
Run = tuple[tuple[Any, int], ...]


class RunCache:
    """The PLDs of the last ``size`` runs and steps asked for, each exactly as
    :class:`kesto.PLDAccountant` composes it.

    Args:
        size: How many PLDs to keep.

    Examples:
        >>> import dp_accounting, kesto_accounting as dp
        >>> from kesto.run_cache import RunCache
        >>> step = dp_accounting.PoissonSampledDpEvent(0.01, dp_accounting.GaussianDpEvent(1.0))
        >>> config, cache = dp.DiscretizationConfig(discretization=1e-3), RunCache(size=8)
        >>> pld = cache.run_pld(config, ((step, 100),))
        >>> round(pld.epsilon_at(1e-5), 4)
        0.7181
        >>> cache.run_pld(config, ((step, 100),)) is pld  # built once
        True
    """

    def __init__(self, size: int = 64) -> None:
        self._size = size
        self._plds: OrderedDict[tuple[dp.DiscretizationConfig, Run], dp.Pld | None] = OrderedDict()

    def run_pld(self, config: dp.DiscretizationConfig, run: Run) -> dp.Pld | None:
        """The PLD of ``run`` on ``config``'s grid; None when it composes only no-ops."""
        try:
            hash(run)
        except TypeError:  # an event holding a list, such as ComposedDpEvent
            return accountant_pld(config, run)
        return self._remembered((config, run), lambda: self._build(config, run))

    def _build(self, config: dp.DiscretizationConfig, run: Run) -> dp.Pld | None:
        if len(run) == 1 and run[0][1] > 1 and _is_sampled_step(run[0][0]):
            # The accountant self-composes such a step's PLD by its count.
            step, count = run[0]
            once = self._remembered((config, ((step, 1),)), lambda: accountant_pld(config, ((step, 1),)))
            return None if once is None else composed_rounds(once, count)
        return accountant_pld(config, run)

    def _remembered(
        self, key: tuple[dp.DiscretizationConfig, Run], build: Callable[[], dp.Pld | None]
    ) -> dp.Pld | None:
        if key in self._plds:
            self._plds.move_to_end(key)
            return self._plds[key]
        pld = build()
        self._plds[key] = pld
        if len(self._plds) > self._size:
            self._plds.popitem(last=False)
        return pld


def accountant_pld(config: dp.DiscretizationConfig, run: Run) -> dp.Pld | None:
    """The PLD :class:`kesto.PLDAccountant` composes for ``run``.

    Args:
        config: The discretization of the PLD.
        run: The run's ``(event, count)`` pairs, in the order they are composed.

    Returns:
        The accountant's PLD of the run; None when the run composes only no-ops.

    Examples:
        >>> import dp_accounting, kesto_accounting as dp
        >>> from kesto.run_cache import accountant_pld
        >>> config = dp.DiscretizationConfig(discretization=1e-3)
        >>> step = dp_accounting.PoissonSampledDpEvent(0.01, dp_accounting.GaussianDpEvent(1.0))
        >>> round(accountant_pld(config, ((step, 100),)).epsilon_at(1e-5), 4)
        0.7181
        >>> accountant_pld(config, ((dp_accounting.NoOpDpEvent(), 3),)) is None
        True
    """
    accountant = PLDAccountant(config=config)
    for event, count in run:
        accountant.compose(event, count)
    return accountant.pld


def _is_sampled_step(event: Any) -> bool:
    """A Poisson-subsampled Gaussian at a sampling rate, or a truncated one."""
    if isinstance(event, dp_event.TruncatedSubsampledGaussianDpEvent):
        return True
    return (
        isinstance(event, dp_event.PoissonSampledDpEvent)
        and isinstance(event.event, dp_event.GaussianDpEvent)
        and rate_problem(event.sampling_probability) is None
    )
