"""Composition of many different PLDs."""

from __future__ import annotations

from collections.abc import Iterable

import kesto_accounting as dp


def compose_all(plds: Iterable[dp.Pld]) -> dp.Pld:
    """Compose a list of PLDs as a balanced tree of pairwise compositions.

    A left fold convolves an ever wider accumulated PLD with each new one, so its
    cost grows with the square of the list; pairing neighbours level by level keeps
    both operands of every convolution of similar width. Composition is
    commutative and associative, so the result bounds the same privacy loss.

    Args:
        plds: The PLDs to compose, at least one, all on the same grid step.

    Returns:
        The composed PLD.
    """
    level = list(plds)
    if not level:
        raise ValueError("compose_all needs at least one PLD")
    for pld in level:
        if not isinstance(pld, dp.Pld):
            raise TypeError(f"compose_all takes Pld objects, got {type(pld).__name__}")
    while len(level) > 1:
        paired = [level[i].compose(level[i + 1]) for i in range(0, len(level) - 1, 2)]
        if len(level) % 2:
            paired.append(level[-1])
        level = paired
    return level[0]
