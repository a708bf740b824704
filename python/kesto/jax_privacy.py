"""Our accountant inside jax-privacy (JAX): :class:`KestoPldAccountantConfig`.

jax-privacy's training accountants take a ``DpAccountantConfig`` and call its
``create_accountant()`` for every epsilon they compute. This config creates
:class:`kesto.PLDAccountant`, so jax-privacy's ``compute_epsilon`` and its
calibrations (``calibrate_noise_multiplier``, ``calibrate_num_updates``,
``calibrate_batch_size``) run on our PLDs, for Poisson, fixed-size and truncated
batches alike. Needs the ``jax`` extra.

Example::

    from jax_privacy.accounting import analysis
    from kesto.jax_privacy import KestoPldAccountantConfig

    accountant = analysis.DpsgdTrainingAccountant(dp_accountant_config=KestoPldAccountantConfig())
    params = analysis.DpParams(noise_multipliers=1.0, num_samples=60_000, batch_size=1000, delta=1e-5)
    accountant.compute_epsilon(num_updates=1000, dp_params=params)
"""

from __future__ import annotations

import dataclasses
from typing import Any

import kesto_accounting as dp

from .extras import needs_extra

with needs_extra("kesto.jax_privacy", "jax"):
    from dp_accounting import dp_event
    from jax_privacy.accounting import accountants

from .accountant import PLDAccountant
from .checks import check_probability, rate_problem
from .run_cache import RunCache

_SAMPLED = (dp_event.PoissonSampledDpEvent, dp_event.TruncatedSubsampledGaussianDpEvent)


@dataclasses.dataclass(kw_only=True)
class KestoPldAccountantConfig(accountants.PldAccountantConfig):  # type: ignore[misc]
    """jax-privacy accountant config whose accountant is :class:`kesto.PLDAccountant`.

    A subclass of jax-privacy's ``PldAccountantConfig``, so every analysis that
    accepts a PLD accountant (truncated batches among them) accepts it.

    The accountants it creates share the PLDs they built (the last 64 runs and
    training steps), so the calibrations, which evaluate many runs of the same
    step and some runs twice, build each step and each run once.

    Attributes:
        value_discretization_interval: The grid step of the privacy-loss axis
            (our ``DiscretizationConfig.discretization``), 1e-4 by default as
            in jax-privacy.

    Examples:
        >>> from jax_privacy.accounting import analysis
        >>> from kesto.jax_privacy import KestoPldAccountantConfig
        >>> config = KestoPldAccountantConfig(value_discretization_interval=1e-3)
        >>> accountant = analysis.DpsgdTrainingAccountant(dp_accountant_config=config)
        >>> params = analysis.DpParams(noise_multipliers=1.0, num_samples=10_000, batch_size=100, delta=1e-5)
        >>> round(accountant.compute_epsilon(num_updates=100, dp_params=params), 4)
        0.7181
        >>> type(config.create_accountant()).__name__
        'TrainingPLDAccountant'
    """

    _runs: RunCache = dataclasses.field(default_factory=RunCache, init=False, repr=False, compare=False)

    def create_accountant(self) -> PLDAccountant:
        """A new, empty accountant on this config's grid."""
        grid = dp.DiscretizationConfig(discretization=self.value_discretization_interval)
        return TrainingPLDAccountant(config=grid, runs=self._runs)


class TrainingPLDAccountant(PLDAccountant):
    """:class:`kesto.PLDAccountant` with the checks a training run's inputs need.

    A training step that samples no records (rate 0) and a delta or epsilon
    outside its range are errors here, where the general accountant answers
    them (with nothing composed, epsilon 0 and infinity).

    Args:
        config: The discretization of the PLDs.
        runs: The PLDs of runs, shared with the other accountants of the same
            config; this one reads and adds to it.

    Examples:
        >>> import dp_accounting, kesto_accounting as dp
        >>> from kesto.jax_privacy import TrainingPLDAccountant
        >>> from kesto.run_cache import RunCache
        >>> accountant = TrainingPLDAccountant(dp.DiscretizationConfig(discretization=1e-3), RunCache())
        >>> step = dp_accounting.PoissonSampledDpEvent(0.01, dp_accounting.GaussianDpEvent(1.0))
        >>> round(accountant.compose(step, 100).get_epsilon(1e-5), 4)
        0.7181
        >>> accountant.supports(dp_accounting.PoissonSampledDpEvent(0.0, dp_accounting.GaussianDpEvent(1.0)))
        False
        >>> accountant.get_epsilon(0.0)
        Traceback (most recent call last):
        ...
        ValueError: Invalid parameter: delta must be in (0, 1), got 0
    """

    def __init__(self, config: dp.DiscretizationConfig, runs: RunCache) -> None:
        super().__init__(config=config)
        self._grid = config
        self._runs = runs
        self._run: list[tuple[Any, int]] = []

    def _maybe_compose(self, event: Any, count: int, do_compose: bool) -> Any:
        empty = _unsampled(event)
        if empty is not None:
            return self.CompositionErrorDetails(
                invalid_event=empty,
                error_message=rate_problem(empty.sampling_probability, "sampling_probability"),
            )
        problem = super()._maybe_compose(event, count, do_compose)
        if problem is None and do_compose and count > 0:
            self._run.append((event, count))
        return problem

    def get_epsilon(self, target_delta: float) -> float:
        """Epsilon at ``target_delta``, which must be in (0, 1)."""
        check_probability(target_delta, "delta")
        pld = self._run_pld()
        return 0.0 if pld is None else pld.epsilon_at(target_delta)

    def get_delta(self, target_epsilon: float) -> float:
        """Delta at ``target_epsilon``, which must be >= 0."""
        if not target_epsilon >= 0.0:
            raise ValueError(f"epsilon must be >= 0, got {target_epsilon:g}")
        pld = self._run_pld()
        return 0.0 if pld is None else pld.delta_at(target_epsilon)

    def _run_pld(self) -> dp.Pld | None:
        return self._runs.run_pld(self._grid, tuple(self._run))


def _unsampled(event: Any) -> Any | None:
    """The first sampled sub-event of ``event`` with sampling probability 0, or None."""
    if isinstance(event, _SAMPLED) and event.sampling_probability == 0:
        return event
    if isinstance(event, (dp_event.SelfComposedDpEvent, dp_event.PoissonSampledDpEvent)):
        return _unsampled(event.event)
    if isinstance(event, dp_event.ComposedDpEvent):
        return next((inner for e in event.events if (inner := _unsampled(e)) is not None), None)
    return None
