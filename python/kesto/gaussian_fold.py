"""Composed Gaussian mechanisms as one Gaussian mechanism.

Running the Gaussian mechanism of noise multiplier σᵢ nᵢ times, for every i, has
exactly the privacy curve of one Gaussian mechanism with 1/σ² = Σ nᵢ/σᵢ²: one
discretization and no convolution, so no composition error at all.
"""

from __future__ import annotations

import math
from collections.abc import Iterable

import kesto_accounting as dp

from .degenerate_noise import noisy_pld


def folded_noise_multiplier(runs: Iterable[tuple[float, int]]) -> float:
    """The noise multiplier of the one Gaussian mechanism that the runs compose to.

    Args:
        runs: ``(noise_multiplier, count)`` pairs, each noise multiplier positive.

    Returns:
        σ with 1/σ² = Σ count/σᵢ², rounded down (``inf`` for no runs).

    Examples:
        >>> folded_noise_multiplier([(20.0, 100)]) <= 2.0
        True
        >>> round(folded_noise_multiplier([(2.0, 1), (2.0, 3)]), 12)
        1.0
    """
    precision = math.fsum(count / (sigma * sigma) for sigma, count in runs)
    if precision == 0:
        return math.inf
    # The quotients, the sum, the root and the division each round; a σ a few ulps
    # smaller than computed keeps the folded mechanism at least as leaky as the true one.
    return (1.0 / math.sqrt(precision)) * (1.0 - 2.0**-48)


def gaussian_runs_pld(runs: Iterable[tuple[float, int]], config: dp.DiscretizationConfig) -> dp.Pld:
    """The PLD of the one Gaussian mechanism that the runs compose to.

    Args:
        runs: ``(noise_multiplier, count)`` pairs, each noise multiplier positive.
        config: The discretization of the PLD.

    Returns:
        The Gaussian PLD of :func:`folded_noise_multiplier`, with the degenerate
        ends of :func:`kesto.degenerate_noise.noisy_pld`.

    Examples:
        >>> import kesto_accounting as dp
        >>> config = dp.DiscretizationConfig(discretization=1e-3)
        >>> round(gaussian_runs_pld([(10.0, 100)], config).epsilon_at(1e-5), 4)
        4.3772
    """
    return noisy_pld(folded_noise_multiplier(runs), config, lambda sigma: dp.gaussian_pld(sigma, config))
