"""Our accountant inside Opacus (PyTorch): the mechanism name ``"kesto"``.

Importing this module registers :class:`KestoAccountant` with Opacus's accountant
registry, so every Opacus entry point that takes an accountant name takes ours::

    import kesto.opacus  # registers "kesto"
    from opacus import PrivacyEngine

    engine = PrivacyEngine(accountant="kesto")

The accountant keeps Opacus's history, a list of ``(noise_multiplier,
sample_rate, steps)``, and composes it with :class:`kesto.PLDAccountant`.
:func:`get_noise_multiplier` answers Opacus's calibration question with our
certified search. Needs the ``opacus`` extra.
"""

from __future__ import annotations

import math
import operator
import warnings
from typing import Any

import kesto_accounting as dp

from .extras import needs_extra

with needs_extra("kesto.opacus", "opacus"):
    import dp_accounting
    from opacus.accountants import IAccountant, register_accountant

from . import calibrate
from .checks import MAX_SELF_COMPOSE_COUNT, as_float, check_count, check_noise, check_probability, check_rate, invalid
from .run_cache import RunCache
from .schemes import Gaussian, Poisson, Scheme

MECHANISM = "kesto"

HistoryEntry = tuple[float, float, int]


class KestoAccountant(IAccountant):  # type: ignore[misc]
    """Opacus accountant that composes the training history over our PLDs.

    ``history`` is Opacus's own: ``(noise_multiplier, sample_rate, steps)``
    entries, consecutive steps with equal parameters merged into one entry.
    The history is composed as :class:`kesto.PLDAccountant` composes the same
    events, entries with equal parameters as one. Its PLD is kept, and so is
    the PLD of one step of a history of one entry, so reading epsilon again, at
    another delta or after more steps, builds only what changed.

    Args:
        config: The discretization of the PLDs (default ``DiscretizationConfig()``).

    Examples:
        >>> import kesto_accounting as dp
        >>> from kesto.opacus import KestoAccountant
        >>> accountant = KestoAccountant(config=dp.DiscretizationConfig(discretization=1e-3))
        >>> for _ in range(100):
        ...     accountant.step(noise_multiplier=1.0, sample_rate=0.01)
        >>> accountant.history
        [(1.0, 0.01, 100)]
        >>> round(accountant.get_epsilon(1e-5), 4)
        0.7181

        Importing ``kesto.opacus`` registers it with Opacus under the name ``"kesto"``:

        >>> from opacus.accountants import create_accountant
        >>> type(create_accountant("kesto")).__name__
        'KestoAccountant'
    """

    def __init__(self, config: dp.DiscretizationConfig | None = None) -> None:
        self.history: list[HistoryEntry] = []
        self._config = dp.DiscretizationConfig() if config is None else config
        self._runs = RunCache()

    def step(self, *, noise_multiplier: float, sample_rate: float) -> None:
        """Record one optimizer step.

        Args:
            noise_multiplier: The step's noise multiplier, >= 0 (infinity allowed).
            sample_rate: The step's sampling rate, in (0, 1); 1 is a step on every record.

        Raises:
            ValueError: On a negative noise multiplier or a rate outside (0, 1].
        """
        noise_multiplier, sample_rate = _checked_step(noise_multiplier, sample_rate)
        if self.history and self.history[-1][:2] == (noise_multiplier, sample_rate):
            last_sigma, last_rate, steps = self.history.pop()
            self.history.append((last_sigma, last_rate, steps + 1))
        else:
            self.history.append((noise_multiplier, sample_rate, 1))

    def get_epsilon(self, delta: float, **kwargs: Any) -> float:
        """Epsilon of the whole history at ``delta``: an upper bound.

        Args:
            delta: The delta at which epsilon is read, in (0, 1).
            **kwargs: Accepted and ignored. Opacus's own accountants take tuning
                keywords here (``eps_error``, ``delta_error``, ``alphas``) and its
                calibration passes them through; this accountant's accuracy is
                set by its ``config`` instead.

        Returns:
            The smallest epsilon the composed PLD certifies (0 for an empty history).

        Raises:
            ValueError: On delta outside (0, 1) or a malformed history entry.
        """
        check_probability(delta, "delta")
        # Entries with equal parameters are one self-composition: fewer roundings.
        totals: dict[tuple[float, float], int] = {}
        for noise_multiplier, sample_rate, steps in map(_checked_entry, self.history):
            totals[noise_multiplier, sample_rate] = totals.get((noise_multiplier, sample_rate), 0) + steps
        for steps in totals.values():
            check_count(steps, "steps of one (noise_multiplier, sample_rate)")
        run = tuple(
            (dp_accounting.PoissonSampledDpEvent(rate, dp_accounting.GaussianDpEvent(sigma)), steps)
            for (sigma, rate), steps in totals.items()
            if steps > 0
        )
        pld = self._runs.run_pld(self._config, run)
        return 0.0 if pld is None else pld.epsilon_at(delta)

    def __len__(self) -> int:
        return len(self.history)

    @classmethod
    def mechanism(cls) -> str:
        """The name Opacus knows this accountant by: ``"kesto"``."""
        return MECHANISM

    def load_state_dict(self, state_dict: Any) -> None:
        """Load a checkpoint of this accountant or of Opacus's PRV, RDP or GDP accountant.

        Every one of them saves the same history, so a run can switch to this
        accountant mid-training.

        Args:
            state_dict: A mapping with a ``history`` of ``(noise_multiplier,
                sample_rate, steps)`` entries.

        Raises:
            ValueError: If the state holds no such history; the accountant is
                left unchanged.
        """
        history = state_dict.get("history") if hasattr(state_dict, "get") else None
        mechanism = state_dict.get("mechanism") if hasattr(state_dict, "get") else None
        try:
            entries = [_checked_entry(entry) for entry in history]  # type: ignore[union-attr]
        except (TypeError, ValueError) as problem:
            raise ValueError(
                f"state_dict of {mechanism} cannot be loaded into the accountant with mechanism {MECHANISM}: "
                f"its history is not a list of (noise_multiplier, sample_rate, steps) ({problem})"
            ) from None
        self.history = entries


register_accountant(MECHANISM, KestoAccountant, force=True)


def get_noise_multiplier(
    *,
    target_epsilon: float,
    target_delta: float,
    sample_rate: float,
    epochs: float | None = None,
    steps: int | None = None,
    accountant: str = MECHANISM,
    epsilon_tolerance: float = 0.01,
    tolerance: float = calibrate.DEFAULT_TOLERANCE,
    config: dp.DiscretizationConfig | None = None,
    **kwargs: Any,
) -> float:
    """The smallest noise multiplier that provably meets (target_epsilon, target_delta).

    Takes the arguments of Opacus's ``get_noise_multiplier`` and answers with
    our certified search (:func:`kesto.calibrate.noise_multiplier`): epsilon at
    the returned noise multiplier is at most ``target_epsilon``, and a noise
    multiplier ``1 + tolerance`` times smaller misses the target. Pass the
    result to ``PrivacyEngine.make_private(noise_multiplier=...)``.

    Args:
        target_epsilon: The epsilon budget, > 0.
        target_delta: The delta at which epsilon is read, in (0, 1).
        sample_rate: The Poisson sampling rate of every step, in (0, 1].
        epochs: Epochs of training; the steps are ``int(epochs / sample_rate)``,
            as Opacus counts them. Give either this or ``steps``.
        steps: Optimizer steps of training.
        accountant: Accepted for Opacus's signature and ignored: the search
            always uses our accounting.
        epsilon_tolerance: Accepted and ignored: our search ends within
            ``tolerance`` of the optimum in the noise multiplier, with epsilon
            never above the target.
        tolerance: Relative distance in the noise multiplier to the best one
            the discretization can certify, in [1e-9, 0.5].
        config: The discretization to certify at (default ``DiscretizationConfig()``).
        **kwargs: Accepted and ignored, as Opacus's accountants' keywords.

    Returns:
        The noise multiplier. When the search stopped where epsilon could not be
        computed (a run too wide for the FFT, say), it still meets the target, and
        a :class:`kesto.calibrate.CalibrationWarning` says the certificate is incomplete.

    Raises:
        ValueError: On invalid arguments, or when not exactly one of ``epochs``
            and ``steps`` is given.
        kesto.CalibrationError: When even a noise multiplier of 1000 misses the target.

    Examples:
        >>> import kesto_accounting as dp
        >>> from kesto.opacus import get_noise_multiplier
        >>> coarse = dp.DiscretizationConfig(discretization=1e-3)
        >>> round(get_noise_multiplier(target_epsilon=3.0, target_delta=1e-5, sample_rate=0.01, steps=100,
        ...                            tolerance=0.01, config=coarse), 4)
        0.656
        >>> get_noise_multiplier(target_epsilon=3.0, target_delta=1e-5, sample_rate=0.01, steps=100, epochs=1)
        Traceback (most recent call last):
        ...
        ValueError: get_noise_multiplier takes exactly one of steps and epochs
    """
    _, sample_rate = _checked_step(0.0, sample_rate)
    if (epochs is None) == (steps is None):
        raise ValueError("get_noise_multiplier takes exactly one of steps and epochs")
    if steps is None:
        assert epochs is not None
        if not 0 < epochs < math.inf:
            raise ValueError(invalid("epochs", "must be positive and finite", epochs))
        if epochs / sample_rate > MAX_SELF_COMPOSE_COUNT:
            raise ValueError(invalid("epochs", f"must give at most {MAX_SELF_COMPOSE_COUNT} steps", epochs))
        steps = int(epochs / sample_rate)
    scheme: Scheme = Gaussian() if sample_rate == 1.0 else Poisson(rate=sample_rate)
    result = calibrate.noise_multiplier(
        scheme,
        target_epsilon=target_epsilon,
        delta=target_delta,
        steps=steps,
        config=config,
        tolerance=tolerance,
    )
    if not result.complete:
        warnings.warn(
            f"the certificate of this noise multiplier could not be completed: {result}",
            calibrate.CalibrationWarning,
            stacklevel=2,
        )
    return float(result.value)


def _checked_step(noise_multiplier: Any, sample_rate: Any) -> tuple[float, float]:
    """The step's parameters as floats; Opacus steps on every record with a rate of 1, the unsampled Gaussian."""
    check_noise(noise_multiplier)
    if sample_rate != 1:
        check_rate(sample_rate, "sample_rate")
    return as_float(noise_multiplier), float(sample_rate)


def _checked_entry(entry: Any) -> HistoryEntry:
    noise_multiplier, sample_rate, steps = entry
    check_count(steps, "steps")
    return (*_checked_step(noise_multiplier, sample_rate), operator.index(steps))
