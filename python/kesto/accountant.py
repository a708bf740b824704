"""A privacy accountant for dp-accounting's ``DpEvent`` objects, built on our PLDs.

``PLDAccountant`` implements dp-accounting's ``PrivacyAccountant`` interface, so it
can replace that package's own accountants, including inside
``dp_accounting.mechanism_calibration.calibrate_dp_mechanism``. dp-accounting is
an optional dependency (the ``peer`` extra); this module imports it.

Example::

    import dp_accounting
    import kesto
    event = dp_accounting.PoissonSampledDpEvent(0.01, dp_accounting.GaussianDpEvent(1.1))
    accountant = kesto.PLDAccountant()
    accountant.compose(event, 1000)
    print(accountant.get_epsilon(1e-5))
"""

from __future__ import annotations

import math
from collections.abc import Callable
from typing import Any

import attr  # dp-accounting's own dependency, for an event like its own
import dp_accounting
from dp_accounting import dp_event

import kesto_accounting as dp

from . import _native
from .checks import (
    MAX_SELF_COMPOSE_COUNT,
    SMALLEST_NOISE_MULTIPLIER,
    count_problem,
    invalid,
    noise_problem,
    rate_problem,
)
from .composition import compose_all
from .degenerate_noise import noisy_pld
from .gaussian_fold import gaussian_runs_pld
from .infinite_epsilon import epsilon_at
from .poisson_gaussian import poisson_gaussian_plds, truncated_poisson_gaussian_pld
from .schemes import composed_rounds

NeighboringRelation = dp_accounting.NeighboringRelation
ADD_OR_REMOVE_ONE = NeighboringRelation.ADD_OR_REMOVE_ONE
REPLACE_ONE = NeighboringRelation.REPLACE_ONE


@attr.define(frozen=True)
class EpsilonDeltaDpEvent(dp_event.DpEvent):  # type: ignore[misc]
    """A mechanism known only to be (epsilon, delta)-differentially private.

    dp-accounting has no event for it; this one composes like the others in
    ``PLDAccountant`` (other accountants do not know it).

    Args:
        epsilon: The mechanism's epsilon, >= 0.
        delta: The mechanism's delta, in [0, 1].

    Examples:
        >>> import kesto
        >>> from kesto.accountant import EpsilonDeltaDpEvent
        >>> accountant = kesto.PLDAccountant(value_discretization_interval=1e-3)
        >>> _ = accountant.compose(EpsilonDeltaDpEvent(epsilon=1.0, delta=1e-6), 2)
        >>> round(accountant.get_epsilon(1e-5), 4)
        2.0
        >>> accountant.supports(EpsilonDeltaDpEvent(epsilon=-1.0, delta=1e-6))
        False
    """

    epsilon: float
    delta: float


class PLDAccountant(dp_accounting.PrivacyAccountant):  # type: ignore[misc]
    """Privacy accountant over privacy loss distributions.

    Supported events, under both neighboring relations unless noted:
    ``GaussianDpEvent``, ``LaplaceDpEvent``, ``DiscreteLaplaceDpEvent``,
    ``MixtureOfGaussiansDpEvent`` (``ADD_OR_REMOVE_ONE``),
    ``RandomizedResponseDpEvent`` (``REPLACE_ONE``), ``PoissonSampledDpEvent``
    (of any supported event; of a ``GaussianDpEvent`` only under
    ``REPLACE_ONE``), ``TruncatedSubsampledGaussianDpEvent``
    (``ADD_OR_REMOVE_ONE``), ``SelfComposedDpEvent``, ``ComposedDpEvent``,
    ``NoOpDpEvent``, ``NonPrivateDpEvent`` and :class:`EpsilonDeltaDpEvent`.
    Under ``REPLACE_ONE`` a record's contribution may move by twice its
    sensitivity. ``supports`` says whether a given event is.

    Composed events are kept as a ledger and turned into one PLD on the first
    query after a change: repeats of the same event are folded into one
    self-composition, plain Gaussians into one Gaussian (exactly, before any
    FFT), Poisson-subsampled Gaussians are discretized once from their exact
    curves (:func:`kesto.poisson_gaussian_pld`), and different events are
    composed as a balanced tree.

    Args:
        neighboring_relation: ``ADD_OR_REMOVE_ONE`` (default) or ``REPLACE_ONE``.
        config: The discretization of the PLDs (default ``DiscretizationConfig()``).
        value_discretization_interval: The grid step, as dp-accounting's own
            accountant names it; shorthand for a ``config`` with that
            ``discretization``. Given with ``config``, the two must agree.

    Raises:
        ValueError: For another neighboring relation, or a
            ``value_discretization_interval`` that is not positive or differs
            from ``config.discretization``.

    Examples:
        >>> import dp_accounting, kesto
        >>> accountant = kesto.PLDAccountant(value_discretization_interval=1e-3)
        >>> _ = accountant.compose(dp_accounting.LaplaceDpEvent(1.0), 10)
        >>> round(accountant.get_epsilon(1e-5), 4), round(accountant.get_delta(5.0), 4)
        (9.99, 0.207)
        >>> mixture = dp_accounting.dp_event.MixtureOfGaussiansDpEvent(1.0, [0.0, 1.0], [0.5, 0.5])
        >>> kesto.PLDAccountant().supports(mixture)
        True
        >>> kesto.PLDAccountant(neighboring_relation=dp_accounting.NeighboringRelation.REPLACE_ONE).supports(mixture)
        False
        >>> import kesto_accounting as dp
        >>> kesto.PLDAccountant(config=dp.DiscretizationConfig(discretization=1e-3), value_discretization_interval=1e-4)
        Traceback (most recent call last):
        ...
        ValueError: value_discretization_interval 0.0001 differs from config.discretization 0.001
    """

    def __init__(
        self,
        neighboring_relation: Any = ADD_OR_REMOVE_ONE,
        config: dp.DiscretizationConfig | None = None,
        value_discretization_interval: float | None = None,
    ) -> None:
        if neighboring_relation not in (ADD_OR_REMOVE_ONE, REPLACE_ONE):
            raise ValueError(f"neighboring relation {neighboring_relation} is not supported")
        super().__init__(neighboring_relation)
        self._config = _config_for(config, value_discretization_interval)
        # The ledger: each distinct event with its count; and the PLD of one run of
        # each event built so far (None for a no-op), built once whether at compose or at a query.
        self._leaves: list[tuple[Any, int]] = []
        self._built: list[tuple[Any, dp.Pld | None]] = []
        self._pld: dp.Pld | None = None
        self._current = True

    def _maybe_compose(self, event: Any, count: int, do_compose: bool) -> Any:
        """Refuses what cannot be accounted before it joins the ledger: a refused event leaves it as it was."""
        problem = self._unsupported(event)
        if problem is None and (reason := count_problem(count)) is not None:
            problem = (event, reason)
        if problem is None:
            # (dp-accounting's supports() asks with a count of 0: the event is built all the same.)
            problem = self._unbuildable(event, max(count, 1))
        if problem is not None:
            return self.CompositionErrorDetails(invalid_event=problem[0], error_message=problem[1])
        if do_compose and count > 0:
            self._add(event, count)
        return None

    def _unbuildable(self, event: Any, count: int) -> tuple[Any, str] | None:
        """The first leaf of ``event`` whose PLD cannot be built, or whose runs exceed the composition limit."""
        leaves = list(self._leaves)
        for leaf, times in _leaves(event, count):
            _tally(leaves, leaf, times)
        for leaf, times in leaves:
            if self._folded(leaf) is None and times > MAX_SELF_COMPOSE_COUNT:
                return leaf, invalid("count", f"of one event must total at most {MAX_SELF_COMPOSE_COUNT}", times)
            if self._folded(leaf) is None and self._sampled_gaussian(leaf) is None:
                try:
                    self._leaf_pld(leaf)
                except (ValueError, RuntimeError, OverflowError) as error:
                    return leaf, f"{type(leaf).__name__} cannot be accounted: {error}"
        return None

    def get_epsilon(self, target_delta: float) -> float:
        """The smallest epsilon the composed PLD certifies at ``target_delta`` (0 with nothing composed).

        Args:
            target_delta: The delta at which epsilon is read.

        Returns:
            An upper bound on the epsilon of everything composed so far; ``inf``
            when ``target_delta`` is not above the probability the PLD charges to
            infinite loss. When the tail budget rather than the events put it
            there, an :class:`~kesto.InfiniteEpsilonWarning` names the setting
            that reads further (a warning, not an error: infinity is a valid
            bound, and searches such as dp-accounting's calibration compare it
            with their target).
        """
        pld = self._composed()
        return 0.0 if pld is None else epsilon_at(pld, target_delta, stacklevel=2)

    def get_delta(self, target_epsilon: float) -> float:
        """The delta the composed PLD certifies at ``target_epsilon`` (0 with nothing composed).

        Args:
            target_epsilon: The epsilon at which delta is read.

        Returns:
            An upper bound on the delta of everything composed so far.
        """
        pld = self._composed()
        return 0.0 if pld is None else pld.delta_at(target_epsilon)

    @property
    def pld(self) -> dp.Pld | None:
        """The PLD of everything composed so far (None while only no-ops were)."""
        return self._composed()

    def _add(self, event: Any, count: int) -> None:
        for leaf, times in _leaves(event, count):
            _tally(self._leaves, leaf, times)
        self._current = False

    def _leaf_pld(self, leaf: Any) -> dp.Pld | None:
        """The PLD of one run of ``leaf``, built once per accountant."""
        for seen, pld in self._built:
            if seen == leaf:
                return pld
        pld = self._single_pld(leaf)
        self._built.append((leaf, pld))
        return pld

    def _folded(self, leaf: Any) -> float | None:
        """The noise multiplier of a plain Gaussian that folds with the others, else None."""
        if not isinstance(leaf, dp_event.GaussianDpEvent):
            return None
        sigma = self._sigma(leaf.noise_multiplier)
        return sigma if SMALLEST_NOISE_MULTIPLIER <= sigma < math.inf else None

    def _composed(self) -> dp.Pld | None:
        if not self._current:
            self._pld = self._ledger_pld()
            self._current = True
        return self._pld

    def _ledger_pld(self) -> dp.Pld | None:
        """The PLD of the whole ledger, with the exact folds made before any convolution.

        Plain Gaussians fold into one: composing Gaussians of noise σᵢ is exactly the
        Gaussian with 1/σ² = Σ 1/σᵢ², so they cost one discretization and no FFT.
        Poisson-subsampled Gaussians are discretized once from their exact curves, all
        at once on the pool; every other event builds its own PLD. The PLDs of the
        distinct events, each self-composed by its count, are composed as a balanced tree.
        """
        gaussians: list[tuple[float, int]] = []
        sampled: list[tuple[tuple[float, float], int]] = []
        plds: list[dp.Pld] = []
        for leaf, times in self._leaves:
            if (sigma := self._folded(leaf)) is not None:
                gaussians.append((sigma, times))
            elif (step := self._sampled_gaussian(leaf)) is not None:
                sampled.append((step, times))
            elif (once := self._leaf_pld(leaf)) is not None:
                plds.append(composed_rounds(once, times))
        if gaussians:
            plds.append(gaussian_runs_pld(gaussians, self._config))
        if sampled:
            steps = poisson_gaussian_plds([step for step, _ in sampled], self._config)
            plds += [composed_rounds(pld, times) for pld, (_, times) in zip(steps, sampled, strict=True)]
        return compose_all(plds) if plds else None

    def _sampled_gaussian(self, event: Any) -> tuple[float, float] | None:
        """(σ, q) of a Poisson-subsampled Gaussian the exact curves cover, else None."""
        if not isinstance(event, dp_event.PoissonSampledDpEvent):
            return None
        if not isinstance(event.event, dp_event.GaussianDpEvent):
            return None
        if self.neighboring_relation != NeighboringRelation.ADD_OR_REMOVE_ONE:
            return None
        rate = event.sampling_probability
        sigma = self._folded(event.event)
        if rate_problem(rate) is not None or sigma is None:
            return None
        return sigma, rate

    def _event_pld(self, event: Any, times: int) -> dp.Pld | None:
        """The PLD of ``event`` run ``times`` times; None for a no-op."""
        if isinstance(event, dp_event.SelfComposedDpEvent):
            return None if event.count == 0 else self._event_pld(event.event, event.count * times)
        if isinstance(event, dp_event.ComposedDpEvent):
            parts = [pld for inner in event.events if (pld := self._event_pld(inner, times)) is not None]
            return compose_all(parts) if parts else None
        once = self._single_pld(event)
        return None if once is None else composed_rounds(once, times)

    def _single_pld(self, event: Any) -> dp.Pld | None:
        for event_type, build in _BUILDERS:
            if isinstance(event, event_type):
                return build(self, event)
        raise AssertionError(f"unsupported event reached the accountant: {event}")

    @property
    def _replace(self) -> bool:
        return bool(self.neighboring_relation == REPLACE_ONE)

    def _sigma(self, noise_multiplier: float) -> float:
        """The noise multiplier of a sensitivity-1 Gaussian under this accountant's relation."""
        # Replacing a record moves a sensitivity-1 sum by up to 2.
        return noise_multiplier / (2.0 if self._replace else 1.0)

    def _gaussian_pld(self, noise_multiplier: float) -> dp.Pld:
        return noisy_pld(self._sigma(noise_multiplier), self._config, lambda s: dp.gaussian_pld(s, self._config))

    def _laplace(self, event: Any) -> dp.Pld:
        return noisy_pld(
            self._sigma(event.noise_multiplier),
            self._config,
            lambda scale: _native.laplace_pld(scale, self._config),
        )

    def _discrete_laplace(self, event: Any) -> dp.Pld:
        sensitivity = event.sensitivity * (2 if self._replace else 1)
        if sensitivity == 0:
            return dp.identity_pld(self._config)
        if math.isinf(event.noise_parameter):  # no noise at all
            return dp.non_private_pld(self._config)
        return _native.discrete_laplace_pld(event.noise_parameter, sensitivity, self._config)

    def _epsilon_delta(self, event: Any) -> dp.Pld:
        if math.isinf(event.epsilon):  # no bound at all: the mechanism may release everything
            return dp.non_private_pld(self._config)
        return dp.eps_delta_pld(event.epsilon, event.delta, self._config)

    def _randomized_response(self, event: Any) -> dp.Pld:
        return _native.randomized_response_pld(event.noise_parameter, event.num_buckets, self._config)

    def _mixture_of_gaussians(self, event: Any) -> dp.Pld:
        sensitivities = [float(s) for s in event.sensitivities]
        probabilities = [float(p) for p in event.sampling_probs]
        if (
            sensitivities
            and len(sensitivities) == len(probabilities)
            and not any(s != 0 and p != 0 for s, p in zip(sensitivities, probabilities, strict=True))
        ):
            return dp.identity_pld(self._config)
        return noisy_pld(
            event.standard_deviation,
            self._config,
            lambda sigma: _native.mixture_of_gaussians_pld(sigma, sensitivities, probabilities, self._config),
        )

    def _poisson_sampled(self, event: Any) -> dp.Pld | None:
        rate = event.sampling_probability
        if rate == 0:
            return None
        if rate == 1:
            return self._event_pld(event.event, 1)
        if self._replace:
            # Checked to be a Gaussian: the one pair whose sampled replacement is known exactly.
            return noisy_pld(
                event.event.noise_multiplier,
                self._config,
                lambda sigma: _native.exact_poisson_gaussian_replace_pld(sigma, rate, 1.0, self._config),
            )
        inner = self._event_pld(event.event, 1)
        if inner is None:
            return None
        try:
            return dp.poisson_pld(inner, rate)
        except RuntimeError:
            # The transform of a rate too small for its arithmetic; the bound of the amplified pair stands in.
            return _amplified_pair_pld(inner, rate, self._config)

    def _truncated_subsampled_gaussian(self, event: Any) -> dp.Pld:
        return noisy_pld(
            event.noise_multiplier,
            self._config,
            lambda sigma: truncated_poisson_gaussian_pld(
                sigma, event.sampling_probability, event.truncated_batch_size, event.dataset_size, self._config
            ),
        )

    def _unsupported(self, event: Any) -> tuple[Any, str] | None:
        """The first sub-event this accountant cannot process and why, or None."""
        if isinstance(event, dp_event.SelfComposedDpEvent):
            if event.count < 0:
                return event, "count must be >= 0"
            return self._unsupported(event.event)
        if isinstance(event, dp_event.ComposedDpEvent):
            for inner in event.events:
                problem = self._unsupported(inner)
                if problem is not None:
                    return problem
            return None
        for event_type, relations, check in _CHECKS:
            if isinstance(event, event_type):
                if self.neighboring_relation not in relations:
                    return event, f"{type(event).__name__} is supported only under {relations[0].name}"
                message = check(self, event)
                return None if message is None else (event, message)
        return event, f"{type(event).__name__} is not supported by kesto.PLDAccountant"

    def _sampled_problem(self, event: Any) -> str | None:
        # A rate of 0 is a no-op and a rate of 1 the event itself; any other is a sampling rate.
        rate = event.sampling_probability
        if not (isinstance(rate, (int, float)) and rate in (0, 1)) and rate_problem(rate) is not None:
            return rate_problem(rate, "sampling_probability")
        if isinstance(event, dp_event.TruncatedSubsampledGaussianDpEvent):
            return noise_problem(event.noise_multiplier)
        if self._replace and not isinstance(event.event, dp_event.GaussianDpEvent):
            return "under REPLACE_ONE only a Poisson-sampled GaussianDpEvent is supported"
        problem = self._unsupported(event.event)
        return None if problem is None else problem[1]


def _leaves(event: Any, times: int) -> list[tuple[Any, int]]:
    """The events ``event`` run ``times`` times is made of, with their counts (no-ops left out)."""
    if isinstance(event, dp_event.NoOpDpEvent) or times == 0:
        return []
    if isinstance(event, dp_event.SelfComposedDpEvent):
        return _leaves(event.event, event.count * times)
    if isinstance(event, dp_event.ComposedDpEvent):
        return [leaf for inner in event.events for leaf in _leaves(inner, times)]
    if isinstance(event, dp_event.PoissonSampledDpEvent):
        if event.sampling_probability == 0:
            return []
        if event.sampling_probability == 1:
            return _leaves(event.event, times)
    return [(event, times)]


def _tally(leaves: list[tuple[Any, int]], event: Any, times: int) -> None:
    """Adds ``times`` runs of ``event`` to the list of distinct events and their counts."""
    for index, (seen, total) in enumerate(leaves):
        if seen == event:
            leaves[index] = (seen, total + times)
            return
    leaves.append((event, times))


def _config_for(config: dp.DiscretizationConfig | None, interval: float | None) -> dp.DiscretizationConfig:
    """The configuration that ``config`` and ``value_discretization_interval`` name together."""
    if interval is None:
        return dp.DiscretizationConfig() if config is None else config
    if not interval > 0 or math.isinf(interval):
        raise ValueError(f"value_discretization_interval must be positive and finite, got {interval}")
    if config is None:
        return dp.DiscretizationConfig(discretization=interval)
    if config.discretization != interval:
        raise ValueError(
            f"value_discretization_interval {interval} differs from config.discretization {config.discretization}"
        )
    return config


def _check_noise(_: PLDAccountant, event: Any) -> str | None:
    return noise_problem(event.noise_multiplier)


def _check_epsilon_delta(_: PLDAccountant, event: Any) -> str | None:
    if not event.epsilon >= 0 or not 0 <= event.delta <= 1:
        return "epsilon must be >= 0 and delta in [0, 1]"
    return None


def _amplified_pair_pld(inner: dp.Pld, rate: float, config: dp.DiscretizationConfig) -> dp.Pld:
    """A bound on ``inner`` Poisson-subsampled at ``rate``, from one (epsilon, delta) pair of ``inner``.

    ``inner`` is (ε, δ)-DP at any δ above its infinite-loss mass, so the sampled
    mechanism is (log(1 + q(e^ε - 1)), qδ)-DP; both are rounded up.
    """
    delta = min(1.0, max(2.0 * inner.infinity_mass, 1e-300))
    epsilon = inner.epsilon_at(delta)
    if math.isinf(epsilon):
        return dp.non_private_pld(config)
    amplified = math.nextafter(math.log1p(rate * math.expm1(epsilon)) * (1.0 + 2.0**-50), math.inf)
    return dp.eps_delta_pld(amplified, min(1.0, math.nextafter(rate * delta, 1.0)), config)


def _check_discrete_laplace(_: PLDAccountant, event: Any) -> str | None:
    if not event.noise_parameter > 0:
        return "noise_parameter must be > 0"
    if not isinstance(event.sensitivity, int) or event.sensitivity < 0:
        return "sensitivity must be an integer >= 0"
    return None


def _check_randomized_response(_: PLDAccountant, event: Any) -> str | None:
    if not 0 <= event.noise_parameter <= 1:
        return "noise_parameter must be in [0, 1]"
    if not isinstance(event.num_buckets, int) or event.num_buckets < 1:
        return "num_buckets must be an integer >= 1"
    return None


def _check_mixture(_: PLDAccountant, event: Any) -> str | None:
    # The lists are checked by the core, when the event's PLD is built at compose.
    return noise_problem(event.standard_deviation, "standard_deviation")


def _fine(_: PLDAccountant, event: Any) -> str | None:
    return None


BOTH = (ADD_OR_REMOVE_ONE, REPLACE_ONE)

# Each event type: the relations it is accounted under and its own checks (the
# first relation names it in the error), then how its PLD is built.
_CHECKS: list[tuple[type, tuple[Any, ...], Callable[[PLDAccountant, Any], str | None]]] = [
    (dp_event.NoOpDpEvent, BOTH, _fine),
    (dp_event.NonPrivateDpEvent, BOTH, _fine),
    (EpsilonDeltaDpEvent, BOTH, _check_epsilon_delta),
    (dp_event.GaussianDpEvent, BOTH, _check_noise),
    (dp_event.LaplaceDpEvent, BOTH, _check_noise),
    (dp_event.DiscreteLaplaceDpEvent, BOTH, _check_discrete_laplace),
    (dp_event.RandomizedResponseDpEvent, (REPLACE_ONE,), _check_randomized_response),
    (dp_event.MixtureOfGaussiansDpEvent, (ADD_OR_REMOVE_ONE,), _check_mixture),
    (dp_event.PoissonSampledDpEvent, BOTH, PLDAccountant._sampled_problem),
    (dp_event.TruncatedSubsampledGaussianDpEvent, (ADD_OR_REMOVE_ONE,), PLDAccountant._sampled_problem),
]

_BUILDERS: list[tuple[type, Callable[[PLDAccountant, Any], dp.Pld | None]]] = [
    (dp_event.NoOpDpEvent, lambda _, event: None),
    (dp_event.NonPrivateDpEvent, lambda self, event: dp.non_private_pld(self._config)),
    (EpsilonDeltaDpEvent, PLDAccountant._epsilon_delta),
    (dp_event.GaussianDpEvent, lambda self, event: self._gaussian_pld(event.noise_multiplier)),
    (dp_event.LaplaceDpEvent, PLDAccountant._laplace),
    (dp_event.DiscreteLaplaceDpEvent, PLDAccountant._discrete_laplace),
    (dp_event.RandomizedResponseDpEvent, PLDAccountant._randomized_response),
    (dp_event.MixtureOfGaussiansDpEvent, PLDAccountant._mixture_of_gaussians),
    (dp_event.PoissonSampledDpEvent, PLDAccountant._poisson_sampled),
    (dp_event.TruncatedSubsampledGaussianDpEvent, PLDAccountant._truncated_subsampled_gaussian),
]
