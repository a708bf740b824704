"""Composition of many different PLDs."""

from __future__ import annotations

from collections.abc import Iterable

import kesto_accounting as dp

from . import _native


def compose_all(plds: Iterable[dp.Pld]) -> dp.Pld:
    """Compose a list of PLDs as a balanced tree of pairwise compositions.

    A left fold convolves an ever wider accumulated PLD with each new one, so its
    cost grows with the square of the list; pairing neighbours level by level keeps
    both operands of every convolution of similar width, and the pairs of a level
    are composed at once on all cores. Composition is commutative and associative,
    so the result bounds the same privacy loss; the pairing depends only on the
    list, so the result is the same on every machine.

    Args:
        plds: The PLDs to compose, at least one, all on the same grid step.

    Returns:
        The composed PLD.

    Raises:
        ValueError: If the list is empty or the grid steps differ.
        TypeError: If an item is not a ``Pld``.

    Examples:
        >>> import kesto, kesto_accounting as dp
        >>> config = dp.DiscretizationConfig()
        >>> pld = kesto.compose_all([dp.gaussian_pld(s, config) for s in (2.0, 3.0, 4.0)])
        >>> round(pld.epsilon_at(1e-5), 3)
        2.68
    """
    level = list(plds)
    if not level:
        raise ValueError("compose_all needs at least one PLD")
    for pld in level:
        if not isinstance(pld, dp.Pld):
            raise TypeError(f"compose_all takes Pld objects, got {type(pld).__name__}")
    if len(level) == 1:
        return level[0]
    return _native.compose_balanced(level)
