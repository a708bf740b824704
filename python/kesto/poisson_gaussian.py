"""The Poisson-subsampled Gaussian mechanism, discretized once from its exact curves.

``kesto_accounting.poisson_pld(gaussian_pld(σ), q)`` subsamples an already
discretized Gaussian PLD and projects the result onto the grid again: two
roundings, each towards more privacy loss. Here connect-the-dots runs once on
the closed-form hockey-stick curves of both directions, so the PLD is as tight
as the grid allows. The result is an ordinary :class:`kesto_accounting.Pld`.
"""

from __future__ import annotations

from collections.abc import Sequence

import kesto_accounting as dp

from . import _native


def poisson_gaussian_pld(
    noise_multiplier: float,
    rate: float,
    config: dp.DiscretizationConfig | None = None,
    *,
    sensitivity: float = 1.0,
) -> dp.Pld:
    """The PLD of one step of the Poisson-subsampled Gaussian mechanism.

    Args:
        noise_multiplier: Standard deviation σ of the noise, in the units of ``sensitivity``
            (not divided by it), at least 1e-6.
        rate: Poisson sampling rate, in (0, 1).
        config: Discretization configuration (default ``DiscretizationConfig()``).
        sensitivity: L2 sensitivity, positive and finite.

    Returns:
        The PLD, discretized once, every rounding towards more privacy loss.

    Raises:
        ValueError: If a parameter or the configuration is invalid.

    Examples:
        >>> import kesto
        >>> step = kesto.poisson_gaussian_pld(1.1, 0.01)
        >>> round(step.self_compose(10_000).epsilon_at(1e-5), 4)
        5.1926
    """
    config = dp.DiscretizationConfig() if config is None else config
    return _native.exact_poisson_gaussian_pld(noise_multiplier, rate, sensitivity, config)


def poisson_gaussian_plds(
    steps: Sequence[tuple[float, float]],
    config: dp.DiscretizationConfig | None = None,
    *,
    sensitivity: float = 1.0,
) -> list[dp.Pld]:
    """The PLDs of several different steps, built at once on all cores.

    Args:
        steps: ``(noise_multiplier, rate)`` of each step, the noise multiplier being the
            noise's standard deviation in the units of ``sensitivity``.
        config: Discretization configuration (default ``DiscretizationConfig()``).
        sensitivity: L2 sensitivity, positive and finite.

    Returns:
        One PLD per step, in order, each as :func:`poisson_gaussian_pld` builds it.

    Raises:
        ValueError: If a parameter or the configuration is invalid.

    Examples:
        >>> import kesto
        >>> plds = kesto.poisson_gaussian_plds([(1.1, 0.01), (2.0, 0.02)])
        >>> round(kesto.compose_all(plds).epsilon_at(1e-5), 4)
        0.1447
    """
    config = dp.DiscretizationConfig() if config is None else config
    sigmas = [float(sigma) for sigma, _ in steps]
    rates = [float(rate) for _, rate in steps]
    return _native.exact_poisson_gaussian_plds(sigmas, rates, sensitivity, config)


def truncated_poisson_gaussian_pld(
    noise_multiplier: float,
    rate: float,
    batch_size_max: int,
    dataset_size: int,
    config: dp.DiscretizationConfig | None = None,
) -> dp.Pld:
    """The PLD of one step under truncated Poisson batches.

    Where truncation can never touch the batch (``batch_size_max >= dataset_size``,
    or a truncation probability that rounds to 0) this is :func:`poisson_gaussian_pld`;
    otherwise ``kesto_accounting.truncated_poisson_gaussian_pld``, which discretizes
    its exact curve once too.

    Args:
        noise_multiplier: σ/Δ ratio, at least 1e-6.
        rate: Poisson sampling rate, in (0, 1).
        batch_size_max: Largest batch; larger samples are cut down to it.
        dataset_size: Number of records.
        config: Discretization configuration (default ``DiscretizationConfig()``).

    Returns:
        The PLD, every rounding towards more privacy loss.

    Raises:
        ValueError: If a parameter or the configuration is invalid.

    Examples:
        >>> from kesto.poisson_gaussian import poisson_gaussian_pld, truncated_poisson_gaussian_pld
        >>> whole = truncated_poisson_gaussian_pld(1.1, 0.01, 1000, 1000)
        >>> whole.epsilon_at(1e-5) == poisson_gaussian_pld(1.1, 0.01).epsilon_at(1e-5)
        True
    """
    config = dp.DiscretizationConfig() if config is None else config
    return _native.exact_truncated_poisson_gaussian_pld(noise_multiplier, rate, batch_size_max, dataset_size, config)
