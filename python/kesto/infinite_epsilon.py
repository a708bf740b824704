"""Reading epsilon, and saying why when it is infinite.

A PLD certifies no finite epsilon at a delta that is not above the probability
it charges to infinite loss. When that mass comes from the settings, infinity is
still the correct upper bound and is returned, and an :class:`InfiniteEpsilonWarning`
names the setting that reads further: for a Monte Carlo PLD, the mass its samples
leave unresolved (at most ``mc_resolution``); for an exact PLD, the tails cut off
and the tail budget (``tail_mass_truncation``). A larger mass is the mechanisms'
own (a step without noise, an (epsilon, delta) event): their epsilon really is
infinite there, no setting changes it, and calibration searches probe such runs
on purpose, so it passes without a warning.
"""

from __future__ import annotations

import math
import warnings

import kesto_accounting as dp

from .rounding import exact, shown

# The most an exact PLD charges to infinite loss by its numerics alone: the tail
# budget (1e-15 by default) once per composition, and tails cut below e^-50. A
# larger mass is the mechanisms' own.
NUMERICAL_INFINITY_MASS = 1e-9


class InfiniteEpsilonWarning(UserWarning):
    """An epsilon read is infinite: the delta asked is not above what the PLD can certify.

    Infinity is a valid upper bound and is still returned. A search that probes
    such deltas on purpose can silence this category with ``warnings.filterwarnings``.
    """


def epsilon_at(pld: dp.Pld, delta: float, *, stacklevel: int = 1) -> float:
    """``pld.epsilon_at(delta)``, with an :class:`InfiniteEpsilonWarning` when the settings make it infinite.

    Args:
        pld: Any PLD, exact or Monte Carlo.
        delta: The delta at which epsilon is read.
        stacklevel: As ``warnings.warn``'s, counted from the caller: a wrapper passes 2.

    Returns:
        The same epsilon as ``pld.epsilon_at(delta)``, ``inf`` included.

    Examples:
        >>> import warnings, kesto, kesto.accounting as dp
        >>> pld = dp.gaussian_pld(1.0, dp.DiscretizationConfig(discretization=1e-3))
        >>> round(kesto.epsilon_at(pld, 1e-5), 3)
        4.377
        >>> with warnings.catch_warnings(record=True) as caught:
        ...     warnings.simplefilter("always")
        ...     kesto.epsilon_at(pld, 1e-300)
        inf
        >>> print(caught[0].message)  # doctest: +ELLIPSIS
        epsilon is infinite at delta 1e-300: ... ask for a larger delta, or set a smaller tail_mass_truncation
        >>> kesto.epsilon_at(dp.non_private_pld(dp.DiscretizationConfig()), 1e-5)  # the true answer: no warning
        inf
    """
    epsilon = pld.epsilon_at(delta)
    from_settings = pld.mc_failure_probability > 0 or pld.infinity_mass <= NUMERICAL_INFINITY_MASS
    if math.isinf(epsilon) and from_settings:
        warnings.warn(infinite_epsilon_message(pld, delta), InfiniteEpsilonWarning, stacklevel=stacklevel + 1)
    return epsilon


def infinite_epsilon_message(pld: dp.Pld, delta: float) -> str:
    """Why ``pld`` certifies no finite epsilon at ``delta``, and the setting of ``DiscretizationConfig`` to change."""
    unresolved = shown(pld.infinity_mass, "up")
    if pld.mc_failure_probability > 0:
        return (
            f"epsilon is infinite at delta {exact(delta)}: it is not above the {unresolved} of probability this "
            "Monte Carlo PLD's samples leave unresolved (at most its mc_resolution); ask for a larger delta, or set "
            "mc_resolution below the delta (the samples grow as 1/mc_resolution), with mc_failure_probability "
            f"(now {exact(pld.mc_failure_probability)}, the chance the bound is wrong) well below it too"
        )
    return (
        f"epsilon is infinite at delta {exact(delta)}: it is not above the {unresolved} of probability the PLD "
        "charges to infinite loss (the tails cut off and the tail budget); ask for a larger delta, or set a "
        "smaller tail_mass_truncation"
    )
