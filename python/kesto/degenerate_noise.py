"""Mechanisms whose noise is at either end of what can be discretized.

Infinite noise releases nothing (the identity PLD); noise below the smallest
noise multiplier the core takes is accounted as releasing everything (the
non-private PLD, an upper bound on any mechanism). Noise so large that every
loss is far below any grid step is built at :data:`LARGEST_NOISE` instead: less
noise only adds privacy loss, and the core's bounds stay finite there.
"""

from __future__ import annotations

import math
from collections.abc import Callable

import kesto_accounting as dp

from .checks import SMALLEST_NOISE_MULTIPLIER

LARGEST_NOISE = 1e100
"""Beyond it a mechanism is built at this noise: its losses (about 1e-200) round to one grid step anyway."""


def noisy_pld(noise: float, config: dp.DiscretizationConfig, build: Callable[[float], dp.Pld]) -> dp.Pld:
    """The PLD of a mechanism of ``noise`` (a noise multiplier or scale, >= 0).

    Args:
        noise: The mechanism's noise, >= 0 (infinity allowed).
        config: The discretization of the PLD.
        build: Builds the mechanism's PLD at a noise from the smallest noise multiplier to :data:`LARGEST_NOISE`.

    Returns:
        The identity PLD for infinite noise, the non-private PLD below the smallest
        noise multiplier, else ``build`` at the noise (at most :data:`LARGEST_NOISE`).

    Examples:
        >>> import kesto_accounting as dp
        >>> config = dp.DiscretizationConfig(discretization=1e-3)
        >>> noisy_pld(float("inf"), config, lambda s: dp.gaussian_pld(s, config)).epsilon_at(0.0)
        0.0
        >>> noisy_pld(1e-9, config, lambda s: dp.gaussian_pld(s, config)).epsilon_at(0.5)
        inf
        >>> noisy_pld(1e308, config, lambda s: dp.gaussian_pld(s, config)).epsilon_at(1e-5)
        0.0
    """
    if math.isinf(noise):
        return dp.identity_pld(config)
    if noise < SMALLEST_NOISE_MULTIPLIER:
        return dp.non_private_pld(config)
    return build(min(noise, LARGEST_NOISE))
